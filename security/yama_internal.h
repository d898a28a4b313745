// Yama's setting, its sysctl entry (kernel.yama.ptrace_scope) and its
// rules, open to the unit tests.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define YAMA_SCOPE_DISABLED 0
#define YAMA_SCOPE_RELATIONAL 1
#define YAMA_SCOPE_CAPABILITY 2
#define YAMA_SCOPE_NO_ATTACH 3

struct ctl_table;

inline constexpr int yama_scope_min = YAMA_SCOPE_DISABLED;

__BEGIN_DECLS
// kernel.yama.ptrace_scope.
extern int ptrace_scope;
// The "yama" sysctl directory's entries (ptrace_scope), ended by an empty one.
extern struct ctl_table yama_sysctl_table[];
int yama_dointvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

struct task_struct;
// Whether tracer may attach to child under the current scope: 0 or -EPERM.
int yama_attach_rule(struct task_struct *tracer, struct task_struct *child);
// Declares that tracer (null: any process) may trace tracee, replacing an
// earlier declaration: 0 or -ENOMEM.  Removal marks the records naming
// tracee, or tracer, and has them unlinked later.
int yama_ptracer_add(struct task_struct *tracer, struct task_struct *tracee);
void yama_ptracer_del(struct task_struct *tracer, struct task_struct *tracee);
__END_DECLS
