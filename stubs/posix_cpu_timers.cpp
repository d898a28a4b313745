// Stand-in for POSIX CPU-time timers until they are built: there are none
// to check.
#include <ovrin/posix-timers.h>

extern "C" void run_posix_cpu_timers(void) {}

extern "C" {
__weak void exit_itimers(struct task_struct *) {}
__weak void posix_cpu_timers_exit(struct task_struct *) {}
__weak void posix_cpu_timers_exit_group(struct task_struct *) {}
}
