// Messages of UNIX datagram and sequenced-packet sockets: each send is
// one packet on the receiver's queue, whole or not at all, and each read
// takes one (MSG_TRUNC reports its full length).  A receiver holds a
// limited number of messages from senders it is not paired with; they
// wait, or fail with -EAGAIN.  A connected datagram socket takes
// messages only from its peer; connecting again drops what the old peer
// sent.
#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>

#include "unix_internal.h"

namespace {

// The peer sk connected to went away or sk connected elsewhere: what the
// old peer sent is dropped, and a peer still connected here learns.
void unix_dgram_disconnected(struct sock *sk, struct sock *other)
{
	if (!skb_queue_empty(&sk->sk_receive_queue)) {
		skb_queue_purge(&sk->sk_receive_queue);
		wake_up_interruptible_all(&unix_sk(sk)->peer_wait);
		if (!sock_flag(other, SOCK_DEAD) && unix_sk(other)->peer == sk) {
			other->sk_err = ECONNRESET;
			other->sk_error_report(other);
		}
	}
}

} // namespace

extern "C" {

int unix_dgram_connect(struct socket *sock, struct sockaddr *addr, int alen, int)
{
	struct sock *sk = sock->sk;
	struct net *net = sock_net(sk);
	auto *sunaddr = reinterpret_cast<struct sockaddr_un *>(addr);
	if (alen < int(sizeof(addr->sa_family)))
		return -EINVAL;
	struct sock *other = nullptr;
	int err;
	if (addr->sa_family != AF_UNSPEC) {
		err = unix_mkname(sunaddr, alen);
		if (err < 0)
			return err;
		alen = err;
		if (test_bit(SOCK_PASSCRED, &sock->flags) && !unix_sk(sk)->addr) {
			err = unix_autobind(sk);
			if (err)
				return err;
		}
		for (;;) {
			other = unix_find_other(net, sunaddr, alen, sock->type, &err);
			if (!other)
				return err;
			unix_state_double_lock(sk, other);
			if (!sock_flag(other, SOCK_DEAD))
				break;
			unix_state_double_unlock(sk, other);
			sock_put(other);
		}
		err = -EPERM;
		if (!unix_may_send(sk, other))
			goto out_unlock;
		err = security_unix_may_send(sk->sk_socket, other->sk_socket);
		if (err)
			goto out_unlock;
		sk->sk_state = TCP_ESTABLISHED;
	} else {
		// Dissolving the association.
		unix_state_double_lock(sk, nullptr);
	}
	{
		struct sock *old = unix_sk(sk)->peer;
		unix_sk(sk)->peer = other;
		if (!other)
			sk->sk_state = TCP_CLOSE;
		if (old) {
			unix_dgram_peer_wake_disconnect_wakeup(sk, old);
			unix_state_double_unlock(sk, other);
			if (other != old)
				unix_dgram_disconnected(sk, old);
			sock_put(old);
		} else {
			unix_state_double_unlock(sk, other);
		}
	}
	return 0;
out_unlock:
	unix_state_double_unlock(sk, other);
	sock_put(other);
	return err;
}

int unix_dgram_sendmsg(struct socket *sock, struct msghdr *msg, size_t len)
{
	struct sock *sk = sock->sk;
	struct net *net = sock_net(sk);
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;
	unix_gc_if_crowded();
	struct scm_cookie scm;
	int err = scm_send(sock, msg, &scm, false);
	if (err < 0)
		return err;
	auto *sunaddr = static_cast<struct sockaddr_un *>(msg->msg_name);
	int namelen = 0;
	struct sock *other = nullptr;
	struct sk_buff *skb = nullptr;
	bool noblock = msg->msg_flags & MSG_DONTWAIT;
	long timeo;
	if (msg->msg_namelen) {
		err = unix_mkname(sunaddr, msg->msg_namelen);
		if (err < 0)
			goto out;
		namelen = err;
	} else {
		err = -ENOTCONN;
		other = unix_peer_get(sk);
		if (!other)
			goto out;
	}
	if (test_bit(SOCK_PASSCRED, &sock->flags) && !unix_sk(sk)->addr) {
		err = unix_autobind(sk);
		if (err)
			goto out;
	}
	err = -EMSGSIZE;
	if (len > size_t(READ_ONCE(sk->sk_sndbuf) - 32))
		goto out;
	skb = unix_alloc_skb(sk, len, noblock, &err);
	if (!skb)
		goto out;
	err = unix_scm_to_skb(&scm, skb, true);
	if (err < 0)
		goto out_free;
	err = skb_copy_datagram_from_iter(skb, 0, &msg->msg_iter, int(len));
	if (err)
		goto out_free;
	timeo = sock_sndtimeo(sk, noblock);
	for (;;) {
		if (!other) {
			// A name to look up (again, when the one found closed).
			other = unix_find_other(net, sunaddr, namelen, sk->sk_type, &err);
			if (!other)
				goto out_free;
		}
		unix_state_lock(other);
		err = -EPERM;
		if (!unix_may_send(sk, other))
			goto out_unlock;
		if (sock_flag(other, SOCK_DEAD)) {
			// The receiver closed.  If it was the peer, the association
			// ends; a sender by name looks the name up again.
			unix_state_unlock(other);
			unix_state_lock(sk);
			bool was_peer = unix_sk(sk)->peer == other;
			if (was_peer) {
				unix_sk(sk)->peer = nullptr;
				unix_dgram_peer_wake_disconnect_wakeup(sk, other);
				sk->sk_state = TCP_CLOSE;
			}
			unix_state_unlock(sk);
			if (was_peer) {
				unix_dgram_disconnected(sk, other);
				sock_put(other);
			}
			sock_put(other);
			other = nullptr;
			err = -ECONNREFUSED;
			if (!msg->msg_namelen)
				goto out_free;
			continue;
		}
		if (sk->sk_type != SOCK_SEQPACKET) {
			err = security_unix_may_send(sk->sk_socket, other->sk_socket);
			if (err)
				goto out_unlock;
		}
		err = -EPIPE;
		if (other->sk_shutdown & RCV_SHUTDOWN)
			goto out_unlock;
		// A receiver paired with this socket takes what its buffers
		// allow; others hold a limited number of messages.
		if (other != sk && unix_sk(other)->peer != sk && unix_recvq_full(other)) {
			err = -EAGAIN;
			if (!timeo)
				goto out_unlock;
			timeo = unix_wait_for_peer(other, timeo);
			err = sock_intr_errno(timeo);
			if (signal_pending(current))
				goto out_free;
			continue;
		}
		break;
	}
	unix_maybe_add_creds(skb, sock, other);
	skb_queue_tail(&other->sk_receive_queue, skb);
	unix_state_unlock(other);
	other->sk_data_ready(other);
	sock_put(other);
	scm_destroy(&scm);
	return int(len);
out_unlock:
	unix_state_unlock(other);
out_free:
	kfree_skb(skb);
out:
	if (other)
		sock_put(other);
	scm_destroy(&scm);
	if (err == -EPIPE && sk->sk_type == SOCK_SEQPACKET)
		err = unix_pipe_error(msg->msg_flags);
	return err;
}

int unix_dgram_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags)
{
	struct sock *sk = sock->sk;
	struct unix_sock *u = unix_sk(sk);
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	int err;
	mutex_lock(&u->iolock);
	struct sk_buff *skb = skb_recv_datagram(sk, unsigned(flags), flags & MSG_DONTWAIT, &err);
	if (!skb) {
		mutex_unlock(&u->iolock);
		// An empty queue of a socket shut for reading is the end.
		if (err == -EAGAIN && (sk->sk_shutdown & RCV_SHUTDOWN))
			err = 0;
		return err;
	}
	// Room for one more sender.
	__wake_up_sync_key(&u->peer_wait, TASK_INTERRUPTIBLE,
			   reinterpret_cast<void *>(uintptr_t(POLLMASK_OUT | POLLMASK_WRNORM | POLLMASK_WRBAND)));
	if (msg->msg_name)
		unix_copy_addr(msg, skb->sk);
	if (size > skb->len)
		size = skb->len;
	else if (size < skb->len)
		msg->msg_flags |= MSG_TRUNC;
	struct scm_cookie scm = {};
	err = skb_copy_datagram_msg(skb, 0, msg, int(size));
	if (err)
		goto out_free;
	scm_set_cred(&scm, UNIXCB(skb).pid, UNIXCB(skb).uid, UNIXCB(skb).gid);
	if (!(flags & MSG_PEEK)) {
		if (UNIXCB(skb).fp)
			unix_detach_fds(&scm, skb);
	} else if (UNIXCB(skb).fp) {
		err = unix_peek_fds(&scm, skb);
		if (err)
			goto out_free;
	}
	err = (flags & MSG_TRUNC) ? int(skb->len) : int(size);
	scm_recv(sock, msg, &scm, flags);
	skb_free_datagram(sk, skb);
	mutex_unlock(&u->iolock);
	return err;
out_free:
	scm_destroy(&scm);
	skb_free_datagram(sk, skb);
	mutex_unlock(&u->iolock);
	return err;
}

int unix_seqpacket_sendmsg(struct socket *sock, struct msghdr *msg, size_t len)
{
	struct sock *sk = sock->sk;
	if (sk->sk_state != TCP_ESTABLISHED)
		return -ENOTCONN;
	if (msg->msg_namelen)
		return -EISCONN;
	if (sk->sk_shutdown & SEND_SHUTDOWN)
		return unix_pipe_error(msg->msg_flags);
	return unix_dgram_sendmsg(sock, msg, len);
}

int unix_seqpacket_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags)
{
	if (sock->sk->sk_state != TCP_ESTABLISHED)
		return -ENOTCONN;
	return unix_dgram_recvmsg(sock, msg, size, flags);
}

} // extern "C"
