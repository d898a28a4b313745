// Control messages: appending one to a receive's control buffer (with the
// truncation flag when it does not fit), the time-stamp records, the
// socket-level messages of a send: descriptors (never an io_uring
// instance), credentials checked against the sender's own, and the mark,
// time-stamping and transmit-time settings of one packet; and the
// credentials and descriptors a receiver gets.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/io_uring.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/scm.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <ovrin/user_namespace.h>

namespace {

// A message's value, wherever its data lies.
template <class T>
T cmsg_value(struct cmsghdr *cmsg)
{
	T v;
	memcpy(&v, CMSG_DATA(cmsg), sizeof v);
	return v;
}

int scm_check_creds(struct ucred *creds)
{
	const struct cred *cred = current_cred();
	kuid_t uid = make_kuid(cred->user_ns, creds->uid);
	kgid_t gid = make_kgid(cred->user_ns, creds->gid);
	if (uid_eq(uid, INVALID_UID) || gid_eq(gid, INVALID_GID))
		return -EINVAL;
	// A process may speak only for itself, unless privileged.
	bool pid_ok = pid_t(creds->pid) == task_tgid_vnr(current) ||
		      ns_capable(task_active_pid_ns(current)->user_ns, CAP_SYS_ADMIN);
	bool uid_ok = uid_eq(uid, cred->uid) || uid_eq(uid, cred->euid) || uid_eq(uid, cred->suid) ||
		      ns_capable(cred->user_ns, CAP_SETUID);
	bool gid_ok = gid_eq(gid, cred->gid) || gid_eq(gid, cred->egid) || gid_eq(gid, cred->sgid) ||
		      ns_capable(cred->user_ns, CAP_SETGID);
	return pid_ok && uid_ok && gid_ok ? 0 : -EPERM;
}

} // namespace

extern "C" {

int put_cmsg(struct msghdr *msg, int level, int type, int len, void *data)
{
	if (!msg->msg_control || msg->msg_controllen < sizeof(struct cmsghdr)) {
		msg->msg_flags |= MSG_CTRUNC;
		return 0;
	}
	size_t cmlen = CMSG_LEN(size_t(len));
	if (msg->msg_controllen < cmlen) {
		msg->msg_flags |= MSG_CTRUNC;
		cmlen = msg->msg_controllen;
	}
	struct cmsghdr cmhdr = {cmlen, level, type};
	if (msg->msg_control_is_user) {
		user_ptr<char> cm = msg->msg_control_user.cast<char>();
		if (copy_to_user(cm, &cmhdr, sizeof cmhdr) ||
		    copy_to_user(cm + long(CMSG_ALIGN(sizeof(struct cmsghdr))), data, cmlen - sizeof cmhdr))
			return -EFAULT;
	} else {
		memcpy(msg->msg_control, &cmhdr, sizeof cmhdr);
		memcpy(CMSG_DATA(msg->msg_control), data, cmlen - sizeof cmhdr);
	}
	size_t used = CMSG_SPACE(size_t(len));
	if (used > msg->msg_controllen)
		used = msg->msg_controllen;
	if (msg->msg_control_is_user)
		msg->msg_control_user = msg->msg_control_user.cast<char>() + long(used);
	else
		msg->msg_control = static_cast<char *>(msg->msg_control) + used;
	msg->msg_controllen -= used;
	return 0;
}
EXPORT_SYMBOL_GPL(put_cmsg);

void put_cmsg_scm_timestamping(struct msghdr *msg, struct scm_timestamping *tss)
{
	put_cmsg(msg, SOL_SOCKET, SO_TIMESTAMPING_OLD, sizeof *tss, tss);
}

void put_cmsg_scm_timestamping64(struct msghdr *msg, struct scm_timestamping64 *tss)
{
	put_cmsg(msg, SOL_SOCKET, SO_TIMESTAMPING_NEW, sizeof *tss, tss);
}

int scm_fp_copy(struct cmsghdr *cmsg, struct scm_fp_list **fplp)
{
	int *fdp = reinterpret_cast<int *>(CMSG_DATA(cmsg));
	int num = int((cmsg->cmsg_len - sizeof(struct cmsghdr)) / sizeof(int));
	if (num <= 0)
		return 0;
	if (num > SCM_MAX_FD)
		return -EINVAL;
	struct scm_fp_list *fpl = *fplp;
	if (!fpl) {
		fpl = static_cast<struct scm_fp_list *>(kmalloc(sizeof *fpl, GFP_KERNEL));
		if (!fpl)
			return -ENOMEM;
		*fplp = fpl;
		fpl->count = 0;
		fpl->max = SCM_MAX_FD;
		fpl->user = nullptr;
	}
	if (fpl->count + num > fpl->max)
		return -EINVAL;
	for (int i = 0; i < num; i++) {
		struct file *file;
		if (fdp[i] < 0 || !(file = fget_raw(unsigned(fdp[i]))))
			return -EBADF;
		// An io_uring instance in flight could hold its own receiver:
		// such a reference cycle would never be freed.
		if (io_is_uring_fops(file)) {
			fput(file);
			return -EINVAL;
		}
		fpl->fp[fpl->count++] = file;
	}
	if (!fpl->user)
		fpl->user = get_uid(current_cred()->user);
	return num;
}

void __scm_destroy(struct scm_cookie *scm)
{
	struct scm_fp_list *fpl = scm->fp;
	if (!fpl)
		return;
	scm->fp = nullptr;
	for (int i = fpl->count - 1; i >= 0; i--)
		fput(fpl->fp[i]);
	free_uid(fpl->user);
	kfree(fpl);
}

void scm_destroy(struct scm_cookie *scm)
{
	put_pid(scm->pid);
	scm->pid = nullptr;
	__scm_destroy(scm);
}

int __scm_send(struct socket *sock, struct msghdr *msg, struct scm_cookie *p)
{
	struct cmsghdr *cmsg;
	int err;
	for_each_cmsghdr(cmsg, msg) {
		err = -EINVAL;
		if (!cmsg_ok(cmsg, msg->msg_control, msg->msg_controllen))
			goto error;
		if (cmsg->cmsg_level != SOL_SOCKET)
			continue;
		switch (cmsg->cmsg_type) {
		case SCM_RIGHTS:
			if (!sock->ops || sock->ops->family != PF_UNIX)
				goto error;
			err = scm_fp_copy(cmsg, &p->fp);
			if (err < 0)
				goto error;
			break;
		case SCM_CREDENTIALS: {
			struct ucred creds;
			if (cmsg->cmsg_len != CMSG_LEN(sizeof creds))
				goto error;
			memcpy(&creds, CMSG_DATA(cmsg), sizeof creds);
			err = scm_check_creds(&creds);
			if (err)
				goto error;
			p->creds.pid = creds.pid;
			if (!p->pid || pid_vnr(p->pid) != pid_t(creds.pid)) {
				struct pid *pid = find_get_pid(int(creds.pid));
				err = -ESRCH;
				if (!pid)
					goto error;
				put_pid(p->pid);
				p->pid = pid;
			}
			p->creds.uid = make_kuid(current_cred()->user_ns, creds.uid);
			p->creds.gid = make_kgid(current_cred()->user_ns, creds.gid);
			break;
		}
		default:
			goto error;
		}
	}
	if (p->fp && !p->fp->count) {
		kfree(p->fp);
		p->fp = nullptr;
	}
	return 0;
error:
	scm_destroy(p);
	return err;
}

int scm_send(struct socket *sock, struct msghdr *msg, struct scm_cookie *scm, bool forcecreds)
{
	// Stores, not a call: this runs on every send of a local socket.
	*scm = {.pid = nullptr, .fp = nullptr, .creds = {0, INVALID_UID, INVALID_GID}, .secid = 0};
	if (forcecreds) {
		scm->pid = get_pid(task_tgid(current));
		scm->creds.pid = u32(task_tgid_vnr(current));
		scm->creds.uid = current_uid();
		scm->creds.gid = current_cred()->gid;
	}
	if (msg->msg_controllen <= 0)
		return 0;
	return __scm_send(sock, msg, scm);
}

struct scm_fp_list *scm_fp_dup(const struct scm_fp_list *fpl, gfp_t gfp)
{
	struct scm_fp_list *copy = static_cast<struct scm_fp_list *>(kmalloc(sizeof(struct scm_fp_list), gfp));
	if (!copy)
		return nullptr;
	copy->count = fpl->count;
	copy->max = fpl->max;
	for (int i = 0; i < fpl->count; i++)
		copy->fp[i] = get_file(fpl->fp[i]);
	copy->user = get_uid(fpl->user);
	return copy;
}

void scm_set_cred(struct scm_cookie *scm, struct pid *pid, kuid_t uid, kgid_t gid)
{
	scm->pid = get_pid(pid);
	scm->creds.pid = u32(pid_vnr(pid));
	scm->creds.uid = uid;
	scm->creds.gid = gid;
}

void scm_detach_fds(struct msghdr *msg, struct scm_cookie *scm)
{
	struct scm_fp_list *fpl = scm->fp;
	int fdmax = 0;
	if (msg->msg_control_is_user && msg->msg_controllen > sizeof(struct cmsghdr))
		fdmax = int((msg->msg_controllen - sizeof(struct cmsghdr)) / sizeof(int));
	if (fdmax > fpl->count)
		fdmax = fpl->count;
	unsigned int o_flags = (msg->msg_flags & MSG_CMSG_CLOEXEC) ? OPEN_CLOSE_ON_EXEC : 0;
	user_ptr<char> cm = msg->msg_control_user.cast<char>();
	user_ptr<int> cmdata = (cm + long(CMSG_ALIGN(sizeof(struct cmsghdr)))).cast<int>();
	int i = 0;
	for (; i < fdmax; i++) {
		int err = __receive_fd(-1, fpl->fp[i], cmdata + i, o_flags);
		if (err < 0)
			break;
		__receive_sock(fpl->fp[i]);
	}
	if (i > 0) {
		struct cmsghdr cmhdr = {CMSG_LEN(size_t(i) * sizeof(int)), SOL_SOCKET, SCM_RIGHTS};
		if (!copy_to_user(cm, &cmhdr, sizeof cmhdr)) {
			size_t used = CMSG_SPACE(size_t(i) * sizeof(int));
			if (used > msg->msg_controllen)
				used = msg->msg_controllen;
			msg->msg_control_user = msg->msg_control_user.cast<char>() + long(used);
			msg->msg_controllen -= used;
		}
	}
	// What did not fit is closed with the cookie: the reader learns.
	if (i < fpl->count)
		msg->msg_flags |= MSG_CTRUNC;
}

void scm_recv(struct socket *sock, struct msghdr *msg, struct scm_cookie *scm, int)
{
	if (!msg->msg_control) {
		if (test_bit(SOCK_PASSCRED, &sock->flags) || scm->fp)
			msg->msg_flags |= MSG_CTRUNC;
		scm_destroy(scm);
		return;
	}
	if (test_bit(SOCK_PASSCRED, &sock->flags)) {
		struct user_namespace *ns = current_cred()->user_ns;
		struct ucred ucreds = {scm->creds.pid, from_kuid_munged(ns, scm->creds.uid),
				       from_kgid_munged(ns, scm->creds.gid)};
		put_cmsg(msg, SOL_SOCKET, SCM_CREDENTIALS, sizeof ucreds, &ucreds);
	}
	if (scm->fp)
		scm_detach_fds(msg, scm);
	scm_destroy(scm);
}

int __sock_cmsg_send(struct sock *sk, struct msghdr *, struct cmsghdr *cmsg, struct sockcm_cookie *sockc)
{
	switch (cmsg->cmsg_type) {
	case SO_MARK:
		if (!ns_capable(sock_net(sk)->user_ns, CAP_NET_ADMIN))
			return -EPERM;
		if (cmsg->cmsg_len != CMSG_LEN(sizeof(u32)))
			return -EINVAL;
		sockc->mark = cmsg_value<u32>(cmsg);
		break;
	case SO_TIMESTAMPING_OLD: {
		if (cmsg->cmsg_len != CMSG_LEN(sizeof(u32)))
			return -EINVAL;
		u32 tsflags = cmsg_value<u32>(cmsg);
		if (tsflags & ~u32(SOF_TIMESTAMPING_TX_RECORD_MASK))
			return -EINVAL;
		sockc->tsflags = u16((sockc->tsflags & ~SOF_TIMESTAMPING_TX_RECORD_MASK) | tsflags);
		break;
	}
	case SCM_TXTIME:
		if (!sock_flag(sk, SOCK_TXTIME))
			return -EINVAL;
		if (cmsg->cmsg_len != CMSG_LEN(sizeof(u64)))
			return -EINVAL;
		sockc->transmit_time = cmsg_value<u64>(cmsg);
		break;
	// Descriptors and credentials are the UNIX family's business.
	case SCM_RIGHTS:
	case SCM_CREDENTIALS:
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

int sock_cmsg_send(struct sock *sk, struct msghdr *msg, struct sockcm_cookie *sockc)
{
	struct cmsghdr *cmsg;
	for_each_cmsghdr(cmsg, msg) {
		if (!cmsg_ok(cmsg, msg->msg_control, msg->msg_controllen))
			return -EINVAL;
		if (cmsg->cmsg_level != SOL_SOCKET)
			continue;
		int ret = __sock_cmsg_send(sk, msg, cmsg, sockc);
		if (ret)
			return ret;
	}
	return 0;
}

} // extern "C"
