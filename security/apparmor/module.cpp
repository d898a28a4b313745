// AppArmor's module shell: the descriptor by which the security framework
// starts it, its hooks on credentials, tasks, files and sockets, its
// sysctl, its netfilter hook and the start-up sequence.  The "apparmor."
// parameters and the "apparmor=" boot option are in module_params.cpp.
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <uapi/ovrin/mount.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netfilter.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/qfx_hooks.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/sockptr.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>

#include "capability.h"
#include "context.h"
#include "perms.h"
#include "ipc.h"
#include "domain.h"
#include "file.h"
#include "match.h"
#include "mount.h"
#include "net.h"
#include "policy.h"
#include "policy_ns.h"
#include "policy_unpack.h"
#include "procattr.h"
#include "resource.h"

extern "C" {
constinit int apparmor_enabled;
}

BSS_INIT_WORD(apparmor_enabled, reinterpret_cast<unsigned long *>(&apparmor_enabled), 1);

namespace {

bool unconfined_label(const struct aa_label *l)
{
	return !l || (l->flags & FLAG_UNCONFINED);
}

int apparmor_capget(struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *, kernel_cap_t *permitted)
{
	struct aa_label *label = aa_get_task_label(target);
	if (!unconfined_label(label)) {
		for (int i = 0; i < label->size; i++) {
			struct aa_profile *p = label->vec[i];
			if ((p->label.flags & FLAG_UNCONFINED) || COMPLAIN_MODE(p))
				continue;
			effective->val &= p->caps.allow;
			permitted->val &= p->caps.allow;
		}
	}
	aa_put_label(label);
	return 0;
}

int apparmor_cred_alloc_blank(struct cred *cred, unsigned int)
{
	if (struct aa_label **slot = aa_cred_label_slot(cred))
		*slot = nullptr;
	return 0;
}

void apparmor_cred_free(struct cred *cred)
{
	if (struct aa_label **slot = aa_cred_label_slot(cred)) {
		aa_put_label(*slot);
		*slot = nullptr;
	}
}

int apparmor_cred_prepare(struct cred *nw, const struct cred *old, unsigned int)
{
	struct aa_label **to = aa_cred_label_slot(nw);
	struct aa_label **from = aa_cred_label_slot(old);
	if (to)
		*to = from ? aa_get_newest_label(*from) : nullptr;
	return 0;
}

void apparmor_cred_transfer(struct cred *nw, const struct cred *old)
{
	apparmor_cred_prepare(nw, old, 0);
}

void apparmor_bprm_committed_creds(struct ovrin_binprm *)
{
	if (struct aa_task_ctx *ctx = aa_task_ctx_of(current))
		aa_clear_task_ctx_trans(ctx);
}

void apparmor_task_free(struct task_struct *task)
{
	struct aa_task_ctx *ctx = aa_task_ctx_of(task);
	if (!ctx)
		return;
	aa_put_label(ctx->nnp);
	ctx->nnp = nullptr;
	aa_clear_task_ctx_trans(ctx);
}

int apparmor_task_alloc(struct task_struct *task, unsigned long)
{
	struct aa_task_ctx *child = aa_task_ctx_of(task);
	struct aa_task_ctx *parent = aa_task_ctx_of(current);
	if (!child || !parent)
		return 0;
	child->nnp = aa_get_label(parent->nnp);
	child->onexec = aa_get_label(parent->onexec);
	child->previous = aa_get_label(parent->previous);
	child->token = parent->token;
	return 0;
}

int apparmor_file_alloc_security(struct file *file)
{
	struct aa_file_ctx *ctx = aa_file_ctx_of(file);
	if (!ctx)
		return 0;
	struct aa_label *label = begin_current_label_crit_section();
	ctx->label = aa_get_label(label);
	ctx->allow = 0;
	end_current_label_crit_section(label);
	return 0;
}

void apparmor_file_free_security(struct file *file)
{
	if (struct aa_file_ctx *ctx = aa_file_ctx_of(file)) {
		aa_put_label(ctx->label);
		ctx->label = nullptr;
	}
}

int apparmor_sk_alloc_security(struct sock *sk, int, gfp_t gfp)
{
	auto *ctx = static_cast<struct aa_sk_ctx *>(kzalloc(sizeof(struct aa_sk_ctx), gfp));
	if (!ctx)
		return -ENOMEM;
	sk->sk_security = ctx;
	return 0;
}

void apparmor_sk_free_security(struct sock *sk)
{
	auto *ctx = static_cast<struct aa_sk_ctx *>(sk->sk_security);
	sk->sk_security = nullptr;
	if (!ctx)
		return;
	aa_put_label(ctx->label);
	aa_put_label(ctx->peer);
	kfree(ctx);
}

void apparmor_sk_clone_security(const struct sock *sk, struct sock *newsk)
{
	auto *ctx = static_cast<struct aa_sk_ctx *>(sk->sk_security);
	auto *nw = static_cast<struct aa_sk_ctx *>(newsk->sk_security);
	if (!ctx || !nw)
		return;
	if (nw->label != ctx->label) {
		aa_put_label(nw->label);
		nw->label = aa_get_label(ctx->label);
	}
	if (nw->peer != ctx->peer) {
		aa_put_label(nw->peer);
		nw->peer = aa_get_label(ctx->peer);
	}
}

// A new stream connection: each end learns the label of the other, for
// SO_PEERSEC (the accepted socket the connecting socket's, the connecting
// socket the listener's).  Mediates nothing.
int apparmor_unix_stream_connect(struct sock *sk, struct sock *other, struct sock *newsk)
{
	auto *ctx = static_cast<struct aa_sk_ctx *>(sk->sk_security);
	auto *lctx = static_cast<struct aa_sk_ctx *>(other->sk_security);
	auto *nctx = static_cast<struct aa_sk_ctx *>(newsk->sk_security);
	if (!ctx || !lctx || !nctx)
		return 0;
	aa_put_label(nctx->peer);
	nctx->peer = ctx->label ? aa_get_label(ctx->label) : aa_get_current_label();
	aa_put_label(ctx->peer);
	ctx->peer = lctx->label ? aa_get_label(lctx->label) : nullptr;
	return 0;
}

void apparmor_sock_graft(struct sock *sk, struct socket *)
{
	auto *ctx = static_cast<struct aa_sk_ctx *>(sk->sk_security);
	if (ctx && !ctx->label)
		ctx->label = aa_get_current_label();
}

int apparmor_ptrace_access_check(struct task_struct *child, unsigned int mode)
{
	struct aa_label *tracer = __begin_current_label_crit_section();
	struct aa_label *tracee = aa_get_task_label(child);
	int error = tracer && tracee
			    ? aa_may_ptrace(tracer, tracee, mode & PTRACE_MODE_READ ? AA_PTRACE_READ : AA_PTRACE_TRACE)
			    : 0;
	aa_put_label(tracee);
	end_current_label_crit_section(tracer);
	return error;
}

int apparmor_ptrace_traceme(struct task_struct *parent)
{
	struct aa_label *tracee = __begin_current_label_crit_section();
	struct aa_label *tracer = aa_get_task_label(parent);
	int error = tracer && tracee ? aa_may_ptrace(tracer, tracee, AA_PTRACE_TRACE) : 0;
	aa_put_label(tracer);
	end_current_label_crit_section(tracee);
	return error;
}

int apparmor_capable(const struct cred *cred, struct user_namespace *, int cap, unsigned int opts)
{
	struct aa_label *label = aa_get_newest_cred_label(cred);
	int error = unconfined_label(label) ? 0 : aa_capable(label, cap, opts);
	aa_put_label(label);
	return error;
}

int apparmor_task_setrlimit(struct task_struct *task, unsigned int resource, struct rlimit *new_rlim)
{
	struct aa_label *label = __begin_current_label_crit_section();
	int error = unconfined_label(label) ? 0 : aa_task_setrlimit(label, task, resource, new_rlim);
	end_current_label_crit_section(label);
	return error;
}

int apparmor_task_kill(struct task_struct *target, struct siginfo *, int sig, const struct cred *cred)
{
	struct aa_label *sender = cred ? aa_get_newest_cred_label(cred) : __begin_current_label_crit_section();
	struct aa_label *tl = aa_get_task_label(target);
	int error = sender && tl ? aa_may_signal(sender, tl, sig) : 0;
	aa_put_label(tl);
	if (cred)
		aa_put_label(sender);
	else
		end_current_label_crit_section(sender);
	return error;
}

int apparmor_socket_create(int family, int type, int protocol, int kern)
{
	if (kern)
		return 0;
	struct aa_label *label = begin_current_label_crit_section();
	int error =
		unconfined_label(label) ? 0 : aa_af_perm(label, "create", AA_PERM_CREATE, u16(family), type, protocol);
	end_current_label_crit_section(label);
	return error;
}

int apparmor_socket_post_create(struct socket *sock, int, int, int, int kern)
{
	auto *ctx = sock->sk ? static_cast<struct aa_sk_ctx *>(sock->sk->sk_security) : nullptr;
	if (!ctx)
		return 0;
	struct aa_label *label;
	if (kern) {
		struct aa_label *cur = __begin_current_label_crit_section();
		label = cur ? aa_get_label(&labels_ns(cur)->unconfined->label) : nullptr;
		end_current_label_crit_section(cur);
	} else {
		label = aa_get_current_label();
	}
	aa_put_label(ctx->label);
	ctx->label = label;
	return 0;
}

// The checks on an existing socket.  Every send and receive asks, so an
// unconfined task, the common case, is let through before the critical
// section that may yield.
int sock_perm(const char *op, u32 request, struct socket *sock)
{
	struct aa_label *label = aa_current_raw_label();
	if (!sock->sk || !label || (label->flags & (FLAG_UNCONFINED | FLAG_STALE)) == FLAG_UNCONFINED)
		return 0;
	return aa_sk_perm(op, request, sock->sk);
}

int apparmor_socket_bind(struct socket *sock, struct sockaddr *, int)
{
	return sock_perm("bind", AA_MAY_BIND, sock);
}

int apparmor_socket_connect(struct socket *sock, struct sockaddr *, int)
{
	return sock_perm("connect", AA_MAY_CONNECT, sock);
}

int apparmor_socket_listen(struct socket *sock, int)
{
	return sock_perm("listen", AA_MAY_LISTEN, sock);
}

int apparmor_socket_accept(struct socket *sock, struct socket *)
{
	return sock_perm("accept", AA_MAY_ACCEPT, sock);
}

int apparmor_socket_sendmsg(struct socket *sock, struct msghdr *, int)
{
	return sock_perm("sendmsg", AA_MAY_SEND, sock);
}

int apparmor_socket_recvmsg(struct socket *sock, struct msghdr *, int, int)
{
	return sock_perm("recvmsg", AA_MAY_RECEIVE, sock);
}

int apparmor_socket_getsockname(struct socket *sock)
{
	return sock_perm("getsockname", AA_PERM_GETATTR, sock);
}

int apparmor_socket_getpeername(struct socket *sock)
{
	return sock_perm("getpeername", AA_PERM_GETATTR, sock);
}

int apparmor_socket_getsockopt(struct socket *sock, int, int)
{
	return sock_perm("getsockopt", AA_MAY_GETOPT, sock);
}

int apparmor_socket_setsockopt(struct socket *sock, int, int)
{
	return sock_perm("setsockopt", AA_MAY_SETOPT, sock);
}

int apparmor_socket_shutdown(struct socket *sock, int)
{
	return sock_perm("socket_shutdown", AA_MAY_SHUTDOWN, sock);
}

int apparmor_socket_sock_rcv_skb(struct sock *sk, struct sk_buff *skb)
{
	if (!skb->secmark)
		return 0;
	auto *ctx = static_cast<struct aa_sk_ctx *>(sk->sk_security);
	if (!ctx || !ctx->label)
		return -EACCES;
	return apparmor_secmark_check(ctx->label, "recvmsg", AA_MAY_RECEIVE, skb->secmark, sk);
}

// SO_PEERSEC: the peer's label as the caller's namespace sees it.
int apparmor_socket_getpeersec_stream(struct socket *sock, sockptr_t optval, sockptr_t optlen, unsigned int len)
{
	auto *ctx = sock && sock->sk ? static_cast<struct aa_sk_ctx *>(sock->sk->sk_security) : nullptr;
	if (!ctx || !ctx->peer)
		return -ENOPROTOOPT;
	struct aa_label *label = begin_current_label_crit_section();
	char *name = nullptr;
	int error = 0;
	int slen = aa_label_asxprint(&name, labels_ns(label), ctx->peer,
				     FLAG_SHOW_MODE | FLAG_VIEW_SUBNS | FLAG_HIDDEN_UNCONFINED, GFP_KERNEL);
	if (slen < 0) {
		error = -ENOMEM;
		goto out;
	}
	if (unsigned(slen) > len)
		error = -ERANGE;
	else if (copy_to_sockptr(optval, name, size_t(slen)))
		error = -EFAULT;
	if ((!error || error == -ERANGE) && copy_to_sockptr(optlen, &slen, sizeof(slen)))
		error = -EFAULT;
out:
	kfree(name);
	end_current_label_crit_section(label);
	return error;
}

int apparmor_socket_getpeersec_dgram(struct socket *, struct sk_buff *, u32 *)
{
	return -ENOPROTOOPT;
}

int apparmor_inet_conn_request(const struct sock *sk, struct sk_buff *skb, struct request_sock *)
{
	auto *ctx = static_cast<struct aa_sk_ctx *>(sk->sk_security);
	if (!skb->secmark || !ctx || !ctx->label)
		return 0;
	return apparmor_secmark_check(ctx->label, "connect", AA_MAY_CONNECT, skb->secmark, sk);
}

void apparmor_task_getsecid(struct task_struct *p, u32 *secid)
{
	*secid = aa_task_secid(p);
}

// A label's context is its own, kept for its secid and counted for each
// holder (every audited call's record asks for one); with the debug
// prefix it is printed for the holder alone.
int apparmor_secid_to_secctx(u32 secid, char **secdata, u32 *seclen)
{
	struct aa_label *label = aa_secid_to_label(secid);
	if (!label)
		return -EINVAL;
	if (aa_g_debug) {
		constexpr int flags = FLAG_SHOW_MODE | FLAG_VIEW_SUBNS | FLAG_HIDDEN_UNCONFINED | FLAG_ABS_ROOT;
		int len = aa_label_snxprint(nullptr, 0, root_ns, label, flags);
		if (secdata) {
			auto *c = static_cast<struct aa_secctx *>(
				kmalloc(sizeof(struct aa_secctx) + size_t(len) + 1, GFP_ATOMIC));
			if (!c)
				return -ENOMEM;
			c->label = nullptr;
			c->len = u32(aa_label_snxprint(c->text, size_t(len) + 1, root_ns, label, flags));
			*secdata = c->text;
		}
		*seclen = u32(len);
		return 0;
	}
	struct aa_secctx *c = aa_label_secctx(label);
	if (!c)
		return -ENOMEM;
	if (secdata) {
		// A label on its way out has no context to give.
		if (!kref_get_unless_zero(&label->count))
			return -EINVAL;
		*secdata = c->text;
	}
	*seclen = c->len;
	return 0;
}

int apparmor_secctx_to_secid(const char *secdata, u32 seclen, u32 *secid)
{
	struct aa_label *label =
		aa_label_strn_parse(&root_ns->unconfined->label, secdata, seclen, GFP_KERNEL, false, false);
	if (IS_ERR(label))
		return int(PTR_ERR(label));
	// The reference stays, so that the secid handed out stays mapped.
	*secid = label->secid;
	return 0;
}

void apparmor_release_secctx(char *secdata, u32)
{
	if (!secdata)
		return;
	auto *c = reinterpret_cast<struct aa_secctx *>(secdata - offsetof(struct aa_secctx, text));
	if (c->label)
		aa_put_label(c->label);
	else
		kfree(c);
}

int apparmor_sb_mount(const char *dev_name, const struct path *path, const char *type, unsigned long flags, void *data)
{
	// The old magic in the upper half leaves only the lower half as flags.
	if ((flags & MS_MGC_MSK) == MS_MGC_VAL)
		flags &= ~MS_MGC_MSK;
	flags &= ~0x70400000ul; // kernel mount, no security check, born, active
	struct aa_label *label = __begin_current_label_crit_section();
	int error = 0;
	if (!unconfined_label(label)) {
		if (flags & MS_REMOUNT)
			error = aa_remount(label, path, flags, data);
		else if (flags & MS_BIND)
			error = aa_bind_mount(label, path, dev_name, flags);
		else if (flags & (MS_SHARED | MS_PRIVATE | MS_SLAVE | MS_UNBINDABLE))
			error = aa_mount_change_type(label, path, flags);
		else if (flags & MS_MOVE)
			error = aa_move_mount(label, path, dev_name);
		else
			error = aa_new_mount(label, dev_name, path, type, flags, data);
	}
	end_current_label_crit_section(label);
	return error;
}

// move_mount attaches what fsmount and open_tree made, or moves a mount:
// the mount rules decide it as they decide the classic mount it stands for.
int apparmor_move_mount(const struct path *from_path, const struct path *to_path)
{
	struct aa_label *label = __begin_current_label_crit_section();
	int error = unconfined_label(label) ? 0 : aa_move_mount_tree(label, from_path, to_path);
	end_current_label_crit_section(label);
	return error;
}

int apparmor_sb_reconfigure(struct fs_context *fc)
{
	struct aa_label *label = __begin_current_label_crit_section();
	int error = unconfined_label(label) ? 0 : aa_reconfigure(label, fc);
	end_current_label_crit_section(label);
	return error;
}

int apparmor_sb_umount(struct vfsmount *mnt, int flags)
{
	struct aa_label *label = __begin_current_label_crit_section();
	int error = unconfined_label(label) ? 0 : aa_umount(label, mnt, flags);
	end_current_label_crit_section(label);
	return error;
}

int apparmor_sb_pivotroot(const struct path *old_path, const struct path *new_path)
{
	struct aa_label *label = aa_get_current_label();
	int error = unconfined_label(label) ? 0 : aa_pivotroot(label, old_path, new_path);
	aa_put_label(label);
	return error;
}

// The hooks, kept read-only; start-up copies them into one allocation
// the framework links into its lists.
struct hook_entry {
	struct hlist_head *head;
	union security_list_options hook;
};

#define AA_HOOK(name, fn)                  \
	{                                  \
		&security_hook_heads.name, \
		{                          \
			.name = fn         \
		}                          \
	}

constexpr struct hook_entry apparmor_hooks[] = {
	AA_HOOK(ptrace_access_check, apparmor_ptrace_access_check),
	AA_HOOK(ptrace_traceme, apparmor_ptrace_traceme),
	AA_HOOK(capable, apparmor_capable),
	AA_HOOK(sb_mount, apparmor_sb_mount),
	AA_HOOK(sb_umount, apparmor_sb_umount),
	AA_HOOK(sb_pivotroot, apparmor_sb_pivotroot),
	AA_HOOK(move_mount, apparmor_move_mount),
	AA_HOOK(sb_reconfigure, apparmor_sb_reconfigure),
	AA_HOOK(capget, apparmor_capget),
	AA_HOOK(cred_alloc_blank, apparmor_cred_alloc_blank),
	AA_HOOK(cred_free, apparmor_cred_free),
	AA_HOOK(cred_prepare, apparmor_cred_prepare),
	AA_HOOK(cred_transfer, apparmor_cred_transfer),
	AA_HOOK(bprm_committed_creds, apparmor_bprm_committed_creds),
	AA_HOOK(task_free, apparmor_task_free),
	AA_HOOK(task_alloc, apparmor_task_alloc),
	AA_HOOK(task_setrlimit, apparmor_task_setrlimit),
	AA_HOOK(task_kill, apparmor_task_kill),
	AA_HOOK(task_getsecid, apparmor_task_getsecid),
	AA_HOOK(file_alloc_security, apparmor_file_alloc_security),
	AA_HOOK(file_free_security, apparmor_file_free_security),
	AA_HOOK(sk_alloc_security, apparmor_sk_alloc_security),
	AA_HOOK(sk_free_security, apparmor_sk_free_security),
	AA_HOOK(sk_clone_security, apparmor_sk_clone_security),
	AA_HOOK(unix_stream_connect, apparmor_unix_stream_connect),
	AA_HOOK(sock_graft, apparmor_sock_graft),
	AA_HOOK(socket_create, apparmor_socket_create),
	AA_HOOK(socket_post_create, apparmor_socket_post_create),
	AA_HOOK(socket_bind, apparmor_socket_bind),
	AA_HOOK(socket_connect, apparmor_socket_connect),
	AA_HOOK(socket_listen, apparmor_socket_listen),
	AA_HOOK(socket_accept, apparmor_socket_accept),
	AA_HOOK(socket_sendmsg, apparmor_socket_sendmsg),
	AA_HOOK(socket_recvmsg, apparmor_socket_recvmsg),
	AA_HOOK(socket_getsockname, apparmor_socket_getsockname),
	AA_HOOK(socket_getpeername, apparmor_socket_getpeername),
	AA_HOOK(socket_getsockopt, apparmor_socket_getsockopt),
	AA_HOOK(socket_setsockopt, apparmor_socket_setsockopt),
	AA_HOOK(socket_shutdown, apparmor_socket_shutdown),
	AA_HOOK(socket_sock_rcv_skb, apparmor_socket_sock_rcv_skb),
	AA_HOOK(socket_getpeersec_stream, apparmor_socket_getpeersec_stream),
	AA_HOOK(socket_getpeersec_dgram, apparmor_socket_getpeersec_dgram),
	AA_HOOK(inet_conn_request, apparmor_inet_conn_request),
	AA_HOOK(audit_rule_init, aa_audit_rule_init),
	AA_HOOK(audit_rule_known, aa_audit_rule_known),
	AA_HOOK(audit_rule_match, aa_audit_rule_match),
	AA_HOOK(audit_rule_free, aa_audit_rule_free),
	AA_HOOK(secid_to_secctx, apparmor_secid_to_secctx),
	AA_HOOK(secctx_to_secid, apparmor_secctx_to_secid),
	AA_HOOK(release_secctx, apparmor_release_secctx),
	AA_HOOK(getprocattr, apparmor_getprocattr),
	AA_HOOK(setprocattr, apparmor_setprocattr),
	AA_HOOK(path_link, apparmor_path_link),
	AA_HOOK(path_unlink, apparmor_path_unlink),
	AA_HOOK(path_symlink, apparmor_path_symlink),
	AA_HOOK(path_mkdir, apparmor_path_mkdir),
	AA_HOOK(path_rmdir, apparmor_path_rmdir),
	AA_HOOK(path_mknod, apparmor_path_mknod),
	AA_HOOK(path_rename, apparmor_path_rename),
	AA_HOOK(path_chmod, apparmor_path_chmod),
	AA_HOOK(path_chown, apparmor_path_chown),
	AA_HOOK(path_truncate, apparmor_path_truncate),
	AA_HOOK(inode_getattr, apparmor_inode_getattr),
	AA_HOOK(file_open, apparmor_file_open),
	AA_HOOK(file_receive, apparmor_file_receive),
	AA_HOOK(file_permission, apparmor_file_permission),
	AA_HOOK(mmap_file, apparmor_mmap_file),
	AA_HOOK(file_mprotect, apparmor_file_mprotect),
	AA_HOOK(file_lock, apparmor_file_lock),
	AA_HOOK(bprm_creds_for_exec, apparmor_bprm_creds_for_exec),
	AA_HOOK(bprm_committing_creds, apparmor_bprm_committing_creds),
};

#undef AA_HOOK

__cold int register_hooks()
{
	constexpr int count = int(ARRAY_SIZE(apparmor_hooks));
	auto *list =
		static_cast<struct security_hook_list *>(kcalloc(count, sizeof(struct security_hook_list), GFP_KERNEL));
	if (!list)
		return -ENOMEM;
	for (int i = 0; i < count; i++) {
		list[i].head = apparmor_hooks[i].head;
		list[i].hook = apparmor_hooks[i].hook;
	}
	security_add_hooks(list, count, "apparmor");
	return 0;
}

} // namespace

// kernel.unprivileged_userns_apparmor_policy.
extern "C" __cold int apparmor_dointvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (!policy_admin_capable(nullptr))
		return -EPERM;
	if (!apparmor_enabled)
		return -EINVAL;
	return proc_dointvec(table, write, buffer, lenp, ppos);
}

namespace {

constexpr struct ctl_table apparmor_sysctl_template[] = {
	{.procname = "unprivileged_userns_apparmor_policy",
	 .data = &unprivileged_userns_apparmor_policy,
	 .maxlen = sizeof(int),
	 .mode = 0600,
	 .child = nullptr,
	 .proc_handler = apparmor_dointvec},
	{},
};

constinit bool sysctl_wanted;

// /proc/sys takes tables once the initcalls run, after the modules start;
// the table is writable to the registry, so it is copied out of the
// read-only template.
__cold int apparmor_sysctl_init(void)
{
	if (!sysctl_wanted)
		return 0;
	auto *table = static_cast<struct ctl_table *>(
		kmemdup(apparmor_sysctl_template, sizeof(apparmor_sysctl_template), GFP_KERNEL));
	if (!table || !register_sysctl("kernel", table)) {
		kfree(table);
		pr_err("AppArmor: Unable to register sysctls\n");
	}
	return 0;
}

} // namespace

late_initcall(apparmor_sysctl_init);

namespace {

// Marked packets leaving the host pass the mark rules of their socket's
// label; a refused one is dropped as refused.
unsigned int apparmor_ip_postroute(void *, struct sk_buff *skb, const struct nf_hook_state *)
{
	if (!skb->secmark)
		return NFV_ACCEPT;
	struct sock *sk = sk_to_full_sk(skb->sk);
	auto *ctx = sk ? static_cast<struct aa_sk_ctx *>(sk->sk_security) : nullptr;
	if (ctx && ctx->label && apparmor_secmark_check(ctx->label, "sendmsg", AA_MAY_SEND, skb->secmark, sk))
		return NFV_DROP_ERR(ECONNREFUSED);
	return NFV_ACCEPT;
}

constexpr struct nf_hook_ops apparmor_nf_ops[] = {
	{.hook = apparmor_ip_postroute,
	 .dev = nullptr,
	 .priv = nullptr,
	 .pf = NFPROTO_IPV4,
	 .hooknum = NF_INET_POST_ROUTING,
	 .priority = -225},
	{.hook = apparmor_ip_postroute,
	 .dev = nullptr,
	 .priv = nullptr,
	 .pf = NFPROTO_IPV6,
	 .hooknum = NF_INET_POST_ROUTING,
	 .priority = -225},
};

__cold int apparmor_nf_register(struct net *net)
{
	return nf_register_net_hooks(net, apparmor_nf_ops, ARRAY_SIZE(apparmor_nf_ops));
}

__cold void apparmor_nf_unregister(struct net *net)
{
	nf_unregister_net_hooks(net, apparmor_nf_ops, ARRAY_SIZE(apparmor_nf_ops));
}

// Every network namespace gets the hooks; the operations are allocated so
// that they cost no initialised data.
__cold int apparmor_nf_ip_init(void)
{
	if (!apparmor_enabled)
		return 0;
	auto *ops = static_cast<struct pernet_operations *>(kzalloc(sizeof(struct pernet_operations), GFP_KERNEL));
	int error = ops ? 0 : -ENOMEM;
	if (ops) {
		ops->init = apparmor_nf_register;
		ops->exit = apparmor_nf_unregister;
		error = register_pernet_subsys(ops);
	}
	if (error)
		panic("Apparmor: register_pernet_subsys: error %d\n", error);
	return 0;
}

} // namespace

device_initcall(apparmor_nf_ip_init);

extern "C" __cold int apparmor_init(void)
{
	aa_secids_init();
	int error = aa_setup_dfa_engine();
	if (error) {
		pr_err("AppArmor: Unable to setup dfa engine\n");
		goto fail;
	}
	error = aa_alloc_root_ns();
	if (error) {
		pr_err("AppArmor: Unable to allocate default profile namespace\n");
		goto fail_dfa;
	}
	error = aa_alloc_buffers();
	if (error) {
		pr_err("AppArmor: Unable to allocate work buffers\n");
		goto fail_ns;
	}
	// From here the blobs the framework sized hold AppArmor's parts.
	aa_contexts_ready(true);
	if (struct aa_label **slot = aa_cred_label_slot(current->real_cred))
		*slot = aa_get_label(&root_ns->unconfined->label);
	error = register_hooks();
	if (error) {
		aa_contexts_ready(false);
		goto fail_buffers;
	}
	apparmor_initialized = 1;
	sysctl_wanted = true;
	if (aa_g_profile_mode == APPARMOR_COMPLAIN)
		aa_info_message("AppArmor initialized: complain mode enabled");
	else if (aa_g_profile_mode == APPARMOR_KILL)
		aa_info_message("AppArmor initialized: kill mode enabled");
	else
		aa_info_message("AppArmor initialized");
	return 0;

fail_buffers:
	aa_free_buffers();
fail_ns:
	aa_free_root_ns();
fail_dfa:
	aa_teardown_dfa_engine();
fail:
	apparmor_enabled = 0;
	return error;
}

DEFINE_QFX(apparmor) = {
	.name = "apparmor",
	.order = QFX_ORDER_MUTABLE,
	.flags = QFX_FLAG_LEGACY_MAJOR | QFX_FLAG_EXCLUSIVE,
	.enabled = &apparmor_enabled,
	.init = apparmor_init,
	.blobs = &apparmor_blob_sizes,
};
