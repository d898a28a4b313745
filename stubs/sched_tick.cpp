// Stand-in for the scheduler's part of the tick until the scheduler is
// built: nothing is accounted, no load average kept.
#include <ovrin/kernel_stat.h>
#include <ovrin/loadavg.h>
#include <ovrin/sched.h>

extern "C" void scheduler_tick(void) {}

extern "C" void account_process_tick(struct task_struct *, int) {}

extern "C" void calc_global_load(void) {}
