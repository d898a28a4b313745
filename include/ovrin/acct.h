// Process accounting, as CPU-time charging and exit feed it.
#pragma once

#include <ovrin/compiler.h>

struct task_struct;

__BEGIN_DECLS
void acct_account_cputime(struct task_struct *tsk);
// At exit: the task's memory integrals, what its record collects, and the
// record written when the group ends.
void acct_update_integrals(struct task_struct *tsk);
void acct_collect(long exitcode, int group_dead);
void acct_process(void);
struct pid_namespace;
// The end of a pid namespace ends its accounting.
void acct_exit_ns(struct pid_namespace *ns);
__END_DECLS
