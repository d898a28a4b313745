// Stand-in for process accounting until it is built: nothing is recorded.
#include <ovrin/acct.h>

extern "C" void acct_account_cputime(struct task_struct *) {}
