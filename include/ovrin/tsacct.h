// Extended task accounting: the fields of a statistics record that
// describe a task, and its memory-time integrals.
#pragma once

#include <ovrin/compiler.h>

struct pid_namespace;
struct task_struct;
struct taskstats;
struct user_namespace;

__BEGIN_DECLS
// The basic fields as the given namespaces see them, and the extended
// (memory and I/O) fields.
void bacct_add_tsk(struct user_namespace *user_ns, struct pid_namespace *pid_ns, struct taskstats *stats,
		   struct task_struct *tsk);
void xacct_add_tsk(struct taskstats *stats, struct task_struct *p);
// Fork: a new task starts its integrals from nothing.
void acct_clear_integrals(struct task_struct *tsk);
__END_DECLS
