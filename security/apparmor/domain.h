// AppArmor's confinement changes without exec: change_hat into and out of
// a profile's hats under a task-chosen token, and change_profile to
// another label, at once or at the next exec.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define CHANGE_TEST 0x1
#define CHANGE_CHILD 0x2
#define CHANGE_ONEXEC 0x4
#define CHANGE_STACK 0x8

// At most this many hat names are taken from one request.
#define AA_MAX_HATS 16

__BEGIN_DECLS
int aa_change_hat(const char *hats[], int count, u64 token, int flags);
int aa_change_profile(const char *fqname, int flags);
__END_DECLS

struct aa_label;
struct aa_ns;
struct list_head;
struct ovrin_binprm;

__BEGIN_DECLS
int apparmor_bprm_creds_for_exec(struct ovrin_binprm *bprm);
// The label of the profile of head that attaches to name, or null (info
// tells of a conflict).
struct aa_label *find_attach(const struct ovrin_binprm *bprm, struct aa_ns *ns, struct list_head *head,
			     const char *name, const char **info);
void apparmor_bprm_committing_creds(struct ovrin_binprm *bprm);
// 0 when the current task's tracer, if any, may trace to_label.
int may_change_ptraced_domain(struct aa_label *to_label, const char **info);
__END_DECLS
