// Stand-in for process accounting until it is built: nothing is recorded.
#include <ovrin/acct.h>

extern "C" void acct_account_cputime(struct task_struct *) {}

extern "C" {
__weak void acct_update_integrals(struct task_struct *) {}
__weak void acct_collect(long, int) {}
__weak void acct_process(void) {}
__weak void acct_exit_ns(struct pid_namespace *) {}
}
