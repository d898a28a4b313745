// AppArmor's resource-limit rules: a profile caps the hard limits of the
// resources it names.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/resource.h>
#include <ovrin/types.h>

struct aa_label;
struct task_struct;

__BEGIN_DECLS
extern const char *const rlim_names[RLIM_NLIMITS];

int aa_map_resource(int resource);
int aa_task_setrlimit(struct aa_label *label, struct task_struct *task, unsigned int resource, struct rlimit *new_rlim);
void __aa_transition_rlimits(struct aa_label *old_l, struct aa_label *new_l);
__END_DECLS
