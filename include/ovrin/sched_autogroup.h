// Autogroups as the process life cycle drives them: a new session makes
// one, fork shares it, the signal record's end drops it, and an exiting
// thread leaves it.
#pragma once

#include <ovrin/compiler.h>

struct signal_struct;
struct task_struct;

__BEGIN_DECLS
extern unsigned int sysctl_sched_autogroup_enabled;
void sched_autogroup_create_attach(struct task_struct *p);
void sched_autogroup_detach(struct task_struct *p);
void sched_autogroup_fork(struct signal_struct *sig);
void sched_autogroup_exit(struct signal_struct *sig);
void sched_autogroup_exit_task(struct task_struct *p);
__END_DECLS
