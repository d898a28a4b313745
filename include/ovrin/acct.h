// Process accounting, as CPU-time charging feeds it.
#pragma once

#include <ovrin/compiler.h>

struct task_struct;

__BEGIN_DECLS
void acct_account_cputime(struct task_struct *tsk);
__END_DECLS
