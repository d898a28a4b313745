// What a UNIX packet carries besides data: the sender's credentials
// (those it stated, or its own when either end asked for them) and the
// descriptors it passes, counted in flight against the sender's
// descriptor limit until the receiver takes them or the packet is freed.
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/pid.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include "unix_internal.h"

namespace {

// More descriptors in flight than the sender may have open, and no
// right to exceed it.
bool too_many_unix_fds(struct task_struct *p)
{
	struct user_struct *user = current_cred()->user;
	return READ_ONCE(user->unix_inflight) > task_rlimit(p, RLIMIT_NOFILE) && !capable(CAP_SYS_RESOURCE) &&
	       !capable(CAP_SYS_ADMIN);
}

int unix_attach_fds(struct scm_cookie *scm, struct sk_buff *skb)
{
	if (too_many_unix_fds(current))
		return -ETOOMANYREFS;
	// The packet takes the cookie's descriptors over.
	struct scm_fp_list *fpl = scm->fp;
	scm->fp = nullptr;
	UNIXCB(skb).fp = fpl;
	for (int i = fpl->count - 1; i >= 0; i--)
		unix_inflight(fpl->user, fpl->fp[i]);
	return 0;
}

} // namespace

extern "C" {

int unix_scm_to_skb(struct scm_cookie *scm, struct sk_buff *skb, bool send_fds)
{
	UNIXCB(skb).pid = get_pid(scm->pid);
	UNIXCB(skb).uid = scm->creds.uid;
	UNIXCB(skb).gid = scm->creds.gid;
	UNIXCB(skb).fp = nullptr;
	UNIXCB(skb).consumed = 0;
	// The destructor puts back what the packet holds, and its charge.
	skb->destructor = unix_destruct_scm;
	if (scm->fp && send_fds)
		return unix_attach_fds(scm, skb);
	return 0;
}

void unix_maybe_add_creds(struct sk_buff *skb, const struct socket *sock, const struct sock *other)
{
	if (UNIXCB(skb).pid)
		return;
	// An embryo has no socket yet: whoever accepts it may ask for them.
	if (test_bit(SOCK_PASSCRED, &sock->flags) || !other->sk_socket ||
	    test_bit(SOCK_PASSCRED, &other->sk_socket->flags)) {
		const struct cred *cred = current_cred();
		UNIXCB(skb).pid = get_pid(task_tgid(current));
		UNIXCB(skb).uid = cred->uid;
		UNIXCB(skb).gid = cred->gid;
	}
}

bool unix_skb_scm_eq(struct sk_buff *skb, struct scm_cookie *scm)
{
	const struct unix_skb_parms *u = &UNIXCB(skb);
	return u->pid == scm->pid && uid_eq(u->uid, scm->creds.uid) && gid_eq(u->gid, scm->creds.gid);
}

void unix_destruct_scm(struct sk_buff *skb)
{
	struct scm_cookie scm = {};
	scm.pid = UNIXCB(skb).pid;
	UNIXCB(skb).pid = nullptr;
	if (UNIXCB(skb).fp)
		unix_detach_fds(&scm, skb);
	scm_destroy(&scm);
	sock_wfree(skb);
}

void unix_detach_fds(struct scm_cookie *scm, struct sk_buff *skb)
{
	struct scm_fp_list *fpl = UNIXCB(skb).fp;
	UNIXCB(skb).fp = nullptr;
	scm->fp = fpl;
	for (int i = fpl->count - 1; i >= 0; i--)
		unix_notinflight(fpl->user, fpl->fp[i]);
}

int unix_peek_fds(struct scm_cookie *scm, struct sk_buff *skb)
{
	// Under the collector's lock: a peek must not hand out a socket the
	// collector is about to judge unreachable.
	ovrin::spin_lock_guard lock(unix_gc_lock);
	scm->fp = scm_fp_dup(UNIXCB(skb).fp, GFP_ATOMIC);
	return scm->fp ? 0 : -ENOMEM;
}

} // extern "C"
