// Audit: records of security-relevant events, one line of key=value text
// each, delivered to the audit daemon or the kernel log.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct cred;
struct ovrin_binprm;

__BEGIN_DECLS
// Whether the current task's system call is audited in detail (false: a
// dummy context, or none).
bool audit_dummy_context(void);
// Records the capability change of an exec with file capabilities: 0 or
// a negative errno that fails the exec.
int __audit_log_bprm_fcaps(struct ovrin_binprm *bprm, const struct cred *nw, const struct cred *old);
__END_DECLS
