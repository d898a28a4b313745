// Stand-in for delay accounting and task statistics until process
// management builds them: off, no task has a delay record, and nobody
// listens for the statistics of an exiting task.
#include <ovrin/delayacct.h>

extern "C" {
constinit int delayacct_on;

void __delayacct_blkio_start(void) {}
void __delayacct_blkio_end(struct task_struct *) {}
void __delayacct_thrashing_start(void) {}
void __delayacct_thrashing_end(void) {}
void delayacct_set_flag(int) {}
void delayacct_clear_flag(int) {}
__weak void taskstats_exit(struct task_struct *, int) {}
}
