// Stand-in for delay accounting until process management builds it: off,
// and no task has a delay record.
#include <ovrin/delayacct.h>

extern "C" {
constinit int delayacct_on;

void __delayacct_blkio_start(void) {}
void __delayacct_blkio_end(struct task_struct *) {}
void __delayacct_thrashing_start(void) {}
void __delayacct_thrashing_end(void) {}
void delayacct_set_flag(int) {}
void delayacct_clear_flag(int) {}
}
