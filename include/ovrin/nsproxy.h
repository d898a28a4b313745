// A task's namespaces (mount, UTS, IPC, pid for children, network, cgroup).
#pragma once

#include <ovrin/compiler.h>

struct task_struct;

__BEGIN_DECLS
// The new task's namespaces after the clone flags: 0 or -errno.
int copy_namespaces(unsigned long flags, struct task_struct *tsk);
// Drops the task's namespaces.
void exit_task_namespaces(struct task_struct *p);
__END_DECLS
