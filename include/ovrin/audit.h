// Audit: records of security-relevant events, one line of key=value text
// each, delivered to the audit daemon or the kernel log.  Other subsystems
// start a record of a type, format its text and end it.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/stdarg.h>
#include <ovrin/skbuff.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <uapi/ovrin/audit.h>

struct audit_buffer;
struct audit_context;
struct auditd_connection;
struct net;
struct nlmsghdr;
struct pid;
struct sk_buff;
struct cred;
struct dentry;
struct file;
struct filename;
struct inode;
struct mm_struct;
struct mq_attr;
struct ovrin_binprm;
struct path;
struct kern_ipc_perm;
struct sigevent;
struct task_struct;
struct timespec64;

// The NTP values an adjtimex call may change, old and new, by index.
enum audit_ntp_type {
	AUDIT_NTP_OFFSET,
	AUDIT_NTP_FREQ,
	AUDIT_NTP_STATUS,
	AUDIT_NTP_TAI,
	AUDIT_NTP_TICK,
	AUDIT_NTP_ADJUST,
	AUDIT_NTP_NVALS
};
struct audit_ntp_val {
	long long oldval, newval;
};
struct audit_ntp_data {
	struct audit_ntp_val vals[AUDIT_NTP_NVALS];
};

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
#define AUDIT_REC_FEATURE_CHANGE 1328
#define AUDIT_REC_QFX 1400
#define AUDIT_REC_IPSEC 1415
#define AUDIT_REC_ANOM_LINK 1702
#define AUDIT_REC_ANOM_CREAT 1703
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
// A security module's policy changed: every rule with label tests is
// replaced by a copy whose tests the module compiles anew (0 or the first
// error; a rule that cannot be copied is dropped).
int audit_update_qfx_rules(void);

// Lost records go through the failure mode.
void audit_log_lost(const char *message);
void audit_panic(const char *message);
// The next serial number (the first is 1).
unsigned int audit_serial(void);
// Whether task belongs to the registered daemon.
bool auditd_test_task(struct task_struct *task);
// The control lock; a holder's records never wait at the backlog.
void audit_ctl_lock(void);
void audit_ctl_unlock(void);
// Switches auditing off, on or locked (0, 1, 2): 0 or -EINVAL, -EPERM when
// locked.
int audit_set_enabled(u32 state);

// A multi-part reply being built: the requester's port and namespace
// (referenced) and the messages in order.
struct audit_netlink_list {
	u32 portid;
	struct net *net;
	struct sk_buff_head q;
};

// The feature block and the last task that signalled the daemon.
extern struct audit_features af;
extern pid_t audit_sig_pid;
extern u32 audit_sig_uid;
extern u32 audit_sig_sid;

// The audit socket of a namespace (none before start-up), and the
// namespaces' sockets set up (once; 0 or a negative errno).
struct sock *audit_get_sk(const struct net *net);
int audit_netlink_init(void);
// Input of every namespace's audit socket: the requests of a datagram
// under the control lock, each acknowledged when asked or when it fails.
void audit_receive(struct sk_buff *skb);
// One request: 0, a negative errno, or a counter reset's old count; *ack
// is cleared when the acknowledgement went out early.
int audit_receive_msg(struct sk_buff *skb, struct nlmsghdr *nlh, bool *ack);
// Joining and leaving the read-only group (joining needs audit_read).
int audit_multicast_bind(struct net *net, int group);
void audit_multicast_unbind(struct net *net, int group);
void audit_log_multicast(int group, const char *op, int err);
// A reply message (NLMSG_DONE when done, multi-part when multi), or none.
struct sk_buff *audit_make_reply(int seq, int type, int done, int multi, const void *payload, int size);
// Queues one reply to the request's sender, sent by a thread of its own
// once the control lock is free: 0, or -ENOMEM (or the thread's error)
// when the reply cannot go.
int audit_send_reply(struct sk_buff *request_skb, int seq, int type, const void *payload, int size);
// The thread body that sends an audit_netlink_list and frees it.
int audit_send_list_thread(void *arg);
// The daemon connection: breaks it (only if it is still ac, when given),
// registers a new one, answers its pid in the caller's namespace (0:
// none), sends it one message (-ECONNREFUSED without one), and wakes
// kauditd.
void auditd_reset(const struct auditd_connection *ac);
int auditd_set(struct pid *pid, u32 portid, struct net *net);
pid_t auditd_pid_vnr(void);
int auditd_send_unicast_skb(struct sk_buff *skb);
void kauditd_wake(void);
// A sender that left the backlog over its limit waits for kauditd once.
void audit_backlog_penalty(void);
// A configuration change record (type 1305): 0, or the error of the
// task's security context (the change is then refused).
int audit_log_config_change(const char *function_name, u32 new_value, u32 old_value, int allow_changes);
// " auid=.. ses=.." of the current task, and its whole description.
void audit_log_session_info(struct audit_buffer *ab);
void audit_log_task_info(struct audit_buffer *ab);
void audit_log_d_path_exe(struct audit_buffer *ab, struct mm_struct *mm);
// Notes who signals the daemon (hang-up, termination, the user signals).
int audit_signal_info(int sig, struct task_struct *t);

// Filter rules: a rule request (1011 add, 1012 delete), the listing of
// all rules to the requester, and the user and exclude lists' verdict
// for a record type (1 record, 0 drop).
int audit_rule_change(int type, int seq, void *data, size_t datasz);
int audit_list_rules_send(struct sk_buff *request_skb, int seq);
int audit_filter(int msgtype, unsigned int listtype);
// The next len bytes at *bufp as a new NUL-terminated string, or an error
// pointer (-EINVAL, -ENAMETOOLONG above 4096 bytes, -ENOMEM).
char *audit_unpack_string(void **bufp, size_t *remain, size_t len);
// Directory trees: drop the roots that are gone, tag a tree like another.
void audit_trim_trees(void);
int audit_tag_tree(char *old, char *nw);
// The current task's audit context, or none; what signalling t adds to
// the sender's context (0 or -ENOMEM).
struct audit_context *audit_context(void);
int audit_signal_info_syscall(struct task_struct *t);

// Start-up at the postcore level: the cache, the queues, kauditd and the
// start-up record.
int audit_init(void);

// The queue of ended records kauditd has not taken yet, its length, and
// one pass of kauditd over it (the thread's body runs it).
u32 audit_queue_len(void);
void kauditd_pass(void);

// Per-system-call audit contexts.  Whether the current task's call is
// audited in detail (false: dummy or none).
bool audit_dummy_context(void);
// A new task's context (none while auditing was never on, or when the
// task list disables it): 0 or -ENOMEM.  Freed at exit (an event still
// due is written first).
int audit_alloc(struct task_struct *tsk);
void __audit_free(struct task_struct *tsk);
// A call's entry (its number and first four arguments) and exit (whether
// it succeeded and its result), for a task with a context.
void __audit_syscall_entry(int major, unsigned long a0, unsigned long a1, unsigned long a2, unsigned long a3);
void __audit_syscall_exit(int success, long return_code);
// Records the capability change of an exec with file capabilities: 0 or
// a negative errno that fails the exec.
int __audit_log_bprm_fcaps(struct ovrin_binprm *bprm, const struct cred *nw, const struct cred *old);
// Records a module's name in the current task's audit context (called
// only when the task has an active one).
void __audit_log_kern_module(const char *name);
// The time stamp and serial of the context's call, when it is inside one.
bool auditsc_get_stamp(struct audit_context *ctx, struct timespec64 *t, unsigned int *serial);
// The arguments of the POSIX message-queue calls, recorded in the current
// task's audit context (called only when it has an active one): open's
// flags, mode and attributes (or null), a send's or receive's descriptor,
// length, priority (0 for a receive) and timeout (or null), a notify
// request (or null) and the new attributes of mq_getsetattr.
void __audit_mq_open(int oflag, umode_t mode, const struct mq_attr *attr);
void __audit_mq_sendrecv(int mqdes, size_t msg_len, unsigned int msg_prio, const struct timespec64 *abs_timeout);
void __audit_mq_notify(int mqdes, const struct sigevent *notification);
void __audit_mq_getsetattr(int mqdes, const struct mq_attr *mqstat);
// What a call touched (only inside a call of a task with a live
// context): a looked-up name, the same name looked up again from the same
// user pointer, an inode reached by a name (flags: 1 parent, 2 hidden, 4
// no file capabilities), an open file, a directory entry created (4) or
// deleted (3), the working directory, an exec's argument count, socket
// call arguments (-EINVAL beyond six), a descriptor pair, a socket
// address (-ENOMEM), a ptrace target, capset's new sets, an mmap's
// descriptor and flags.
void __audit_getname(struct filename *name);
struct filename *__audit_reusename(user_ptr<const char> uptr);
void __audit_inode(struct filename *name, const struct dentry *dentry, unsigned int flags);
void __audit_file(const struct file *file);
void __audit_inode_child(struct inode *parent, const struct dentry *dentry, unsigned char type);
void __audit_getcwd(void);
void __audit_bprm(struct ovrin_binprm *bprm);
int __audit_socketcall(int nargs, const unsigned long *args);
void __audit_fd_pair(int fd1, int fd2);
int __audit_sockaddr(int len, void *addr);
void __audit_ptrace(struct task_struct *t);
void __audit_log_capset(const struct cred *nw, const struct cred *old);
void __audit_mmap_fd(int fd, int flags);
// Time changes: an offset injected into the wall clock (settimeofday,
// adjtimex's set-offset mode), and an adjtimex call's NTP values (noted
// only when one of them changed).
void __audit_tk_injoffset(struct timespec64 offset);
void __audit_ntp_log(const struct audit_ntp_data *ad);
// System V IPC: the object a call works on (owner, group, mode), and the
// new owner, group, mode and queue bytes an IPC_SET gives it.
void __audit_ipc_obj(struct kern_ipc_perm *ipcp);
void __audit_ipc_set_perm(unsigned long qbytes, uid_t uid, gid_t gid, umode_t mode);
// A packet-filter table change (operation: an index of the names from
// "xt_register" to "nft_invalid"), for when auditing is on.
void __audit_log_nfcfg(const char *name, u8 af, unsigned int nentries, int op, gfp_t gfp);
// Single records: a fanotify answer, a core dump (none for SIGQUIT).
void __audit_fanotify(u32 response);
void audit_core_dumps(long signr);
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
// A path operation the link or sticky-directory rules refused (type 1702
// or 1703, the operation's name): written only while auditing is on and
// the current call is audited.
void audit_log_path_denied(int type, const char *operation);
__END_DECLS

// The hooks as their callers use them: nothing unless the current task
// has a live context.
inline void audit_getname(struct filename *name)
{
	if (unlikely(!audit_dummy_context()))
		__audit_getname(name);
}
inline void audit_inode(struct filename *name, const struct dentry *dentry, unsigned int flags)
{
	if (unlikely(!audit_dummy_context()))
		__audit_inode(name, dentry, flags);
}
inline void audit_inode_parent_hidden(struct filename *name, const struct dentry *dentry)
{
	if (unlikely(!audit_dummy_context()))
		__audit_inode(name, dentry, 1 | 2);
}
inline void audit_inode_child(struct inode *parent, const struct dentry *dentry, unsigned char type)
{
	if (unlikely(!audit_dummy_context()))
		__audit_inode_child(parent, dentry, type);
}
inline void audit_file(const struct file *file)
{
	if (unlikely(!audit_dummy_context()))
		__audit_file(file);
}
inline void audit_bprm(struct ovrin_binprm *bprm)
{
	if (unlikely(!audit_dummy_context()))
		__audit_bprm(bprm);
}
inline void audit_ptrace(struct task_struct *t)
{
	if (unlikely(!audit_dummy_context()))
		__audit_ptrace(t);
}
inline void audit_fd_pair(int fd1, int fd2)
{
	if (unlikely(!audit_dummy_context()))
		__audit_fd_pair(fd1, fd2);
}
inline int audit_sockaddr(int len, void *addr)
{
	if (unlikely(!audit_dummy_context()))
		return __audit_sockaddr(len, addr);
	return 0;
}
inline void audit_mmap_fd(int fd, int flags)
{
	if (unlikely(!audit_dummy_context()))
		__audit_mmap_fd(fd, flags);
}
inline void audit_log_capset(const struct cred *nw, const struct cred *old)
{
	if (unlikely(!audit_dummy_context()))
		__audit_log_capset(nw, old);
}
inline void audit_ipc_obj(struct kern_ipc_perm *ipcp)
{
	if (unlikely(!audit_dummy_context()))
		__audit_ipc_obj(ipcp);
}
inline void audit_ipc_set_perm(unsigned long qbytes, uid_t uid, gid_t gid, umode_t mode)
{
	if (unlikely(!audit_dummy_context()))
		__audit_ipc_set_perm(qbytes, uid, gid, mode);
}
inline void audit_ntp_init(struct audit_ntp_data *ad)
{
	__builtin_memset(ad, 0, sizeof *ad);
}
inline void audit_ntp_set_old(struct audit_ntp_data *ad, enum audit_ntp_type type, long long val)
{
	ad->vals[type].oldval = val;
}
inline void audit_ntp_set_new(struct audit_ntp_data *ad, enum audit_ntp_type type, long long val)
{
	ad->vals[type].newval = val;
}
