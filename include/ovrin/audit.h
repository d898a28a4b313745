// Audit: records of security-relevant events, one line of key=value text
// each, delivered to the audit daemon or the kernel log.  Other subsystems
// start a record of a type, format its text and end it.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/stdarg.h>
#include <ovrin/types.h>

struct audit_buffer;
struct audit_context;
struct cred;
struct mm_struct;
struct mq_attr;
struct ovrin_binprm;
struct path;
struct sigevent;
struct task_struct;
struct timespec64;

// audit_enabled.
#define AUDIT_OFF 0
#define AUDIT_ON 1
#define AUDIT_LOCKED 2

// audit_failure: what a lost record does.
#define AUDIT_FAIL_SILENT 0
#define AUDIT_FAIL_PRINTK 1
#define AUDIT_FAIL_PANIC 2

// Record types this system writes itself.
#define AUDIT_REC_LOGIN 1006
#define AUDIT_REC_CONFIG_CHANGE 1305
#define AUDIT_TTY 1319
#define AUDIT_REC_END_OF_EVENT 1320
#define AUDIT_REC_EXEC_FCAPS 1321
#define AUDIT_REC_LISTENER 1335
#define AUDIT_REC_QFX 1400
#define AUDIT_REC_IPSEC 1415
#define AUDIT_REC_KERNEL_STATE 2000

// The filter lists the record start asks.
#define AUDIT_FILTER_EXCLUDE 5

// The text room a new record has.
#define AUDIT_BUFSIZ 1024

__BEGIN_DECLS
// Settings and counters.
extern int audit_initialized;
extern u32 audit_enabled;
extern bool audit_ever_enabled;
extern u32 audit_default;
extern u32 audit_failure;
extern u32 audit_rate_limit;
extern u32 audit_backlog_limit;
extern u32 audit_backlog_wait_time;
extern u32 audit_backlog_wait_time_actual;
extern atomic_t audit_lost;

// Building one record: start (none before start-up, for an excluded type,
// or when the backlog cannot be relieved), append, end.  Every append and
// the end accept none.
struct audit_buffer *audit_log_start(struct audit_context *ctx, gfp_t gfp_mask, int type);
__printf(2, 3) void audit_log_format(struct audit_buffer *ab, const char *fmt, ...);
void audit_log_vformat(struct audit_buffer *ab, const char *fmt, va_list args);
void audit_log_end(struct audit_buffer *ab);
__printf(4, 5) void audit_log(struct audit_context *ctx, gfp_t gfp_mask, int type, const char *fmt, ...);

// Text forms: upper-case hexadecimal, quoted, and either of them for text
// a user chose (hexadecimal when it holds a quote, a blank or a byte that
// is not printable ASCII).
void audit_log_n_hex(struct audit_buffer *ab, const unsigned char *buf, size_t len);
void audit_log_n_string(struct audit_buffer *ab, const char *string, size_t len);
bool audit_string_contains_control(const char *string, size_t len);
void audit_log_n_untrustedstring(struct audit_buffer *ab, const char *string, size_t len);
void audit_log_untrustedstring(struct audit_buffer *ab, const char *string);
void audit_log_d_path(struct audit_buffer *ab, const char *prefix, const struct path *path);
void audit_log_key(struct audit_buffer *ab, const char *key);
int audit_log_task_context(struct audit_buffer *ab);

// Lost records go through the failure mode.
void audit_log_lost(const char *message);
void audit_panic(const char *message);
// The next serial number (the first is 1).
unsigned int audit_serial(void);
// Whether task belongs to the registered daemon (none without netlink).
bool auditd_test_task(struct task_struct *task);
// The control lock; a holder's records never wait at the backlog.
void audit_ctl_lock(void);
void audit_ctl_unlock(void);
// Switches auditing off, on or locked (0, 1, 2): 0 or -EINVAL, -EPERM when
// locked.
int audit_set_enabled(u32 state);

// Start-up at the postcore level: the cache, the queues, kauditd and the
// start-up record.
int audit_init(void);

// The queue of ended records kauditd has not taken yet, its length, and
// one pass of kauditd over it (the thread's body runs it).
u32 audit_queue_len(void);
void kauditd_pass(void);

// Per-system-call audit contexts (a later subsystem).  Whether the
// current task's call is audited in detail (false: dummy or none).
bool audit_dummy_context(void);
// Records the capability change of an exec with file capabilities: 0 or
// a negative errno that fails the exec.
int __audit_log_bprm_fcaps(struct ovrin_binprm *bprm, const struct cred *nw, const struct cred *old);
// The time stamp and serial of the context's call, when it is inside one.
// Records a module's name in the current task's audit context (called
// only when the task has an active one).
void __audit_log_kern_module(const char *name);
bool auditsc_get_stamp(struct audit_context *ctx, struct timespec64 *t, unsigned int *serial);
// The rules of a filter list for a record type: whether it is made.
bool audit_filter_type(int msgtype, int listtype);
// The arguments of the POSIX message-queue calls, recorded in the current
// task's audit context (called only when it has an active one): open's
// flags, mode and attributes (or null), a send's or receive's descriptor,
// length, priority (0 for a receive) and timeout (or null), a notify
// request (or null) and the new attributes of mq_getsetattr.
void __audit_mq_open(int oflag, umode_t mode, const struct mq_attr *attr);
void __audit_mq_sendrecv(int mqdes, size_t msg_len, unsigned int msg_prio, const struct timespec64 *abs_timeout);
void __audit_mq_notify(int mqdes, const struct sigevent *notification);
void __audit_mq_getsetattr(int mqdes, const struct mq_attr *mqstat);
// The login uid and session of a task (unset: all ones).
unsigned int audit_get_loginuid(struct task_struct *tsk);
unsigned int audit_get_sessionid(struct task_struct *tsk);
// Sets the caller's login uid (all ones: unset) and opens a new session
// for a valid one: 0 or -EPERM.
int audit_set_loginuid(u32 loginuid);
// Secure computing's records: a logged action of a filter (the call, the
// signal it brings, the action), and a write of the logged actions (new
// and old lists of names, whether the write succeeded).
void audit_seccomp(unsigned long syscall, long signr, int code);
void audit_seccomp_actions_logged(const char *names, const char *old_names, int res);
__END_DECLS
