// Audit: records of security-relevant events, one line of key=value text
// each, delivered to the audit daemon or the kernel log.  Other subsystems
// start a record of a type, format its text and end it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/types.h>

struct audit_buffer;
struct audit_context;
struct cred;
struct ovrin_binprm;
struct task_struct;

#define AUDIT_TTY 1319

__BEGIN_DECLS
// Whether the current task's system call is audited in detail (false: a
// dummy context, or none).
bool audit_dummy_context(void);
// Records the capability change of an exec with file capabilities: 0 or
// a negative errno that fails the exec.
int __audit_log_bprm_fcaps(struct ovrin_binprm *bprm, const struct cred *nw, const struct cred *old);

// Whether records are kept at all.
extern u32 audit_enabled;
struct audit_buffer *audit_log_start(struct audit_context *ctx, gfp_t gfp_mask, int type);
__printf(2, 3) void audit_log_format(struct audit_buffer *ab, const char *fmt, ...);
void audit_log_n_hex(struct audit_buffer *ab, const unsigned char *buf, size_t len);
void audit_log_n_untrustedstring(struct audit_buffer *ab, const char *string, size_t n);
void audit_log_end(struct audit_buffer *ab);
void audit_log_lost(const char *message);
unsigned int audit_get_loginuid(struct task_struct *tsk);
unsigned int audit_get_sessionid(struct task_struct *tsk);
__END_DECLS
