// Stand-in for the memory-time integrals of extended task accounting
// until task statistics are built: nothing is accumulated.
#include <ovrin/acct.h>

extern "C" void acct_account_cputime(struct task_struct *) {}

extern "C" {
__weak void acct_update_integrals(struct task_struct *) {}
}
