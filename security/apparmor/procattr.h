// AppArmor's process attribute files ("current", "prev", "exec").
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct aa_label;
struct task_struct;

__BEGIN_DECLS
int aa_getprocattr(struct aa_label *label, char **string);
int aa_setprocattr_changehat(char *args, size_t size, int flags);
int apparmor_getprocattr(struct task_struct *task, const char *name, char **value);
int apparmor_setprocattr(const char *name, void *value, size_t size);
__END_DECLS
