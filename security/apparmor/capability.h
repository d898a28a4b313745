// AppArmor's capability rules: a profile allows, audits, quiets or kills
// on each capability; a denial repeated by the same profile is recorded
// once.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct aa_label;

#define AA_CAPABILITY_COUNT 41

__BEGIN_DECLS
extern const char *const capability_names[AA_CAPABILITY_COUNT];

// 0, or -EPERM; opts may hold CAP_OPT_NOAUDIT.
int aa_capable(struct aa_label *label, int cap, unsigned int opts);
__END_DECLS
