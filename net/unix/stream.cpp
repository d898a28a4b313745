// Connections of UNIX stream and sequenced-packet sockets, and the byte
// stream itself.  A connect makes the server's end at once (an embryo,
// queued on the listener as a packet until accept takes it), so the
// client may send before it is accepted; a full backlog makes the
// connector wait or fail with -EAGAIN.  Each write becomes packets on the
// peer's receive queue, charged to the writer's send buffer; a read takes
// bytes across packets but never across two senders' credentials, and
// stops at a packet that carried descriptors.
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>

#include "unix_internal.h"

namespace {

// A reader shares its socket's wait queue with writers waiting for room:
// it is woken for data, errors and state changes, never for write space,
// which would only make it run to find nothing and sleep again.
int reader_wake_function(struct wait_queue_entry *wait, unsigned int mode, int sync, void *key)
{
	if (key && !(reinterpret_cast<uintptr_t>(key) & (POLLMASK_IN | POLLMASK_ERR | POLLMASK_HUP | POLLMASK_RDHUP)))
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}

// Waits until the tail of the receive queue is no longer last, or an
// error, shutdown, a signal or the time-out: the time left.
long unix_stream_data_wait(struct sock *sk, long timeo, struct sk_buff *last)
{
	DEFINE_WAIT_FUNC(wait, reader_wake_function);
	unix_state_lock(sk);
	for (;;) {
		prepare_to_wait(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
		if (skb_peek_tail(&sk->sk_receive_queue) != last || sk->sk_err || (sk->sk_shutdown & RCV_SHUTDOWN) ||
		    signal_pending(current) || !timeo)
			break;
		sk_set_bit(SOCKWQ_ASYNC_WAITDATA, sk);
		unix_state_unlock(sk);
		timeo = schedule_timeout(timeo);
		unix_state_lock(sk);
		if (sock_flag(sk, SOCK_DEAD))
			break;
		sk_clear_bit(SOCKWQ_ASYNC_WAITDATA, sk);
	}
	finish_wait(sk_sleep(sk), &wait);
	unix_state_unlock(sk);
	return timeo;
}

// The flags a listener's socket passes on to the sockets it accepts.
void inherit_flags(const struct socket *old, struct socket *nw)
{
	if (test_bit(SOCK_PASSCRED, &old->flags))
		set_bit(SOCK_PASSCRED, &nw->flags);
	if (test_bit(SOCK_PASSSEC, &old->flags))
		set_bit(SOCK_PASSSEC, &nw->flags);
}

} // namespace

extern "C" {

int unix_stream_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags)
{
	auto *sunaddr = reinterpret_cast<struct sockaddr_un *>(uaddr);
	struct sock *sk = sock->sk;
	struct net *net = sock_net(sk);
	int err = unix_mkname(sunaddr, addr_len);
	if (err < 0)
		return err;
	addr_len = err;
	if (test_bit(SOCK_PASSCRED, &sock->flags) && !unix_sk(sk)->addr) {
		err = unix_autobind(sk);
		if (err)
			return err;
	}
	long timeo = sock_sndtimeo(sk, flags & OPEN_NONBLOCK);
	// The server's end and the request that carries it, made first:
	// nothing below waits for memory with a lock held.
	struct sock *newsk = unix_create1(net, nullptr, 0, sock->type);
	if (!newsk)
		return -ENOMEM;
	struct sk_buff *skb = alloc_skb(0, GFP_KERNEL);
	if (!skb) {
		unix_release_sock(newsk, 0);
		return -ENOMEM;
	}
	struct sock *other;
	for (;;) {
		other = unix_find_other(net, sunaddr, addr_len, sk->sk_type, &err);
		if (!other)
			goto out;
		unix_state_lock(other);
		// Closed since the look-up: look again.
		if (sock_flag(other, SOCK_DEAD)) {
			unix_state_unlock(other);
			sock_put(other);
			continue;
		}
		err = -ECONNREFUSED;
		if (other->sk_state != TCP_LISTEN || (other->sk_shutdown & RCV_SHUTDOWN))
			goto out_unlock;
		// A listener that connects to its own name: its lock is the
		// listener's, and a listener connects to nothing.
		err = -EINVAL;
		if (other == sk)
			goto out_unlock;
		if (!unix_recvq_full(other))
			break;
		err = -EAGAIN;
		if (!timeo)
			goto out_unlock;
		timeo = unix_wait_for_peer(other, timeo);
		sock_put(other);
		err = sock_intr_errno(timeo);
		if (signal_pending(current))
			goto out;
	}
	// Both locks: the listener's, then this socket's (never the other
	// way round, as nobody connects to a socket that connects).
	unix_state_lock(sk);
	if (sk->sk_state != TCP_CLOSE) {
		err = sk->sk_state == TCP_ESTABLISHED ? -EISCONN : -EINVAL;
		unix_state_unlock(sk);
		goto out_unlock;
	}
	err = security_unix_stream_connect(sk, other, newsk);
	if (err) {
		unix_state_unlock(sk);
		goto out_unlock;
	}
	{
		struct unix_sock *newu = unix_sk(newsk), *otheru = unix_sk(other);
		// The server's end: connected to this socket, named as the
		// listener, with this process's credentials as its peer's.
		newsk->sk_state = TCP_ESTABLISHED;
		unix_init_peercred(newsk);
		sock_hold(sk);
		newu->peer = sk;
		if (otheru->addr) {
			refcount_inc(&otheru->addr->refcnt);
			newu->addr = otheru->addr;
		}
		if (otheru->path.dentry) {
			path_get(&otheru->path);
			newu->path = otheru->path;
		}
		unix_copy_peercred(sk, other);
		sock->state = SS_CONNECTED;
		sk->sk_state = TCP_ESTABLISHED;
		sock_hold(newsk);
		unix_sk(sk)->peer = newsk;
	}
	unix_state_unlock(sk);
	// The request carries the embryo (and its first reference) until
	// accept takes it.
	skb->sk = newsk;
	skb_queue_tail(&other->sk_receive_queue, skb);
	unix_state_unlock(other);
	other->sk_data_ready(other);
	sock_put(other);
	return 0;
out_unlock:
	unix_state_unlock(other);
	sock_put(other);
out:
	kfree_skb(skb);
	unix_release_sock(newsk, 0);
	return err;
}

int unix_listen(struct socket *sock, int backlog)
{
	struct sock *sk = sock->sk;
	struct unix_sock *u = unix_sk(sk);
	if (sock->type != SOCK_STREAM && sock->type != SOCK_SEQPACKET)
		return -EOPNOTSUPP;
	if (!READ_ONCE(u->addr))
		return -EINVAL;
	int err = -EINVAL;
	unix_state_lock(sk);
	if (sk->sk_state == TCP_CLOSE || sk->sk_state == TCP_LISTEN) {
		// A longer backlog lets waiting connectors in.
		if (u32(backlog) > sk->sk_max_ack_backlog)
			wake_up_interruptible_all(&u->peer_wait);
		sk->sk_max_ack_backlog = u32(backlog);
		sk->sk_state = TCP_LISTEN;
		err = 0;
	}
	unix_state_unlock(sk);
	// Those who connect see the listener's credentials as their peer's.
	if (!err)
		unix_init_peercred(sk);
	return err;
}

int unix_accept(struct socket *sock, struct socket *newsock, int flags, bool)
{
	struct sock *sk = sock->sk;
	if (sock->type != SOCK_STREAM && sock->type != SOCK_SEQPACKET)
		return -EOPNOTSUPP;
	if (sk->sk_state != TCP_LISTEN)
		return -EINVAL;
	int err;
	struct sk_buff *skb = skb_recv_datagram(sk, 0, flags & OPEN_NONBLOCK, &err);
	if (!skb)
		return err ? err : -EINVAL;
	struct sock *tsk = skb->sk;
	skb->sk = nullptr;
	skb_free_datagram(sk, skb);
	// Room in the backlog.
	wake_up_interruptible(&unix_sk(sk)->peer_wait);
	unix_state_lock(tsk);
	newsock->state = SS_CONNECTED;
	inherit_flags(sock, newsock);
	sock_graft(tsk, newsock);
	unix_state_unlock(tsk);
	return 0;
}

int unix_stream_sendmsg(struct socket *sock, struct msghdr *msg, size_t len)
{
	struct sock *sk = sock->sk;
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;
	if (msg->msg_namelen)
		return sk->sk_state == TCP_ESTABLISHED ? -EISCONN : -EOPNOTSUPP;
	unix_gc_if_crowded();
	struct scm_cookie scm;
	int err = scm_send(sock, msg, &scm, false);
	if (err < 0)
		return err;
	struct sock *other = unix_peer_get(sk);
	if (!other) {
		scm_destroy(&scm);
		return -ENOTCONN;
	}
	size_t sent = 0;
	bool fds_sent = false;
	bool noblock = msg->msg_flags & MSG_DONTWAIT;
	if (sk->sk_shutdown & SEND_SHUTDOWN)
		goto pipe_err;
	while (sent < len) {
		// Half the send buffer a packet at most, so that the reader can
		// start on one while the next is written.
		size_t size = len - sent;
		size_t most = size_t(READ_ONCE(sk->sk_sndbuf) / 2 - 64);
		if (size > most)
			size = most;
		if (size > 16 * PAGE_SIZE)
			size = 16 * PAGE_SIZE;
		struct sk_buff *skb = unix_alloc_skb(sk, size, noblock, &err);
		if (!skb) {
			if (err == -EPIPE)
				goto pipe_err;
			goto out_err;
		}
		// Descriptors go with the first packet only.
		err = unix_scm_to_skb(&scm, skb, !fds_sent);
		if (err < 0) {
			kfree_skb(skb);
			goto out_err;
		}
		fds_sent = true;
		err = skb_copy_datagram_from_iter(skb, 0, &msg->msg_iter, int(size));
		if (err) {
			kfree_skb(skb);
			goto out_err;
		}
		unix_state_lock(other);
		if (sock_flag(other, SOCK_DEAD) || (other->sk_shutdown & RCV_SHUTDOWN)) {
			unix_state_unlock(other);
			kfree_skb(skb);
			goto pipe_err;
		}
		unix_maybe_add_creds(skb, sock, other);
		skb_queue_tail(&other->sk_receive_queue, skb);
		unix_state_unlock(other);
		other->sk_data_ready(other);
		sent += size;
	}
	sock_put(other);
	scm_destroy(&scm);
	return int(sent);
pipe_err:
	err = sent ? 0 : unix_pipe_error(msg->msg_flags);
out_err:
	sock_put(other);
	scm_destroy(&scm);
	return sent ? int(sent) : err;
}

int unix_stream_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags)
{
	struct sock *sk = sock->sk;
	struct unix_sock *u = unix_sk(sk);
	if (sk->sk_state != TCP_ESTABLISHED)
		return -EINVAL;
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	int target = sock_rcvlowat(sk, flags & MSG_WAITALL, int(size));
	long timeo = sock_rcvtimeo(sk, flags & MSG_DONTWAIT);
	struct scm_cookie scm = {};
	bool check_creds = false;
	int copied = 0;
	int err = 0;
	mutex_lock(&u->iolock);
	// Where a peek goes on from: the packet, and bytes into it.
	struct sk_buff *peeked = nullptr;
	u32 skip = 0;
	do {
		unix_state_lock(sk);
		if (sock_flag(sk, SOCK_DEAD)) {
			unix_state_unlock(sk);
			err = -ECONNRESET;
			break;
		}
		struct sk_buff *skb = peeked ? peeked : skb_peek(&sk->sk_receive_queue);
		struct sk_buff *last = skb_peek_tail(&sk->sk_receive_queue);
		if (!skb) {
			unix_state_unlock(sk);
			if (copied >= target)
				break;
			err = sock_error(sk);
			if (err)
				break;
			if (sk->sk_shutdown & RCV_SHUTDOWN)
				break;
			if (!timeo) {
				err = -EAGAIN;
				break;
			}
			mutex_unlock(&u->iolock);
			timeo = unix_stream_data_wait(sk, timeo, last);
			if (signal_pending(current)) {
				err = sock_intr_errno(timeo);
				goto out;
			}
			mutex_lock(&u->iolock);
			continue;
		}
		unix_state_unlock(sk);
		if (check_creds) {
			// Never a read across two senders' credentials.
			if (!unix_skb_scm_eq(skb, &scm))
				break;
		} else if (test_bit(SOCK_PASSCRED, &sock->flags)) {
			scm_set_cred(&scm, UNIXCB(skb).pid, UNIXCB(skb).uid, UNIXCB(skb).gid);
			check_creds = true;
		}
		u32 offset = UNIXCB(skb).consumed + skip;
		u32 avail = skb->len - offset;
		u32 chunk = avail < size ? avail : u32(size);
		if (skb_copy_datagram_msg(skb, int(offset), msg, int(chunk))) {
			if (!copied)
				copied = -EFAULT;
			break;
		}
		copied += int(chunk);
		size -= chunk;
		if (!(flags & MSG_PEEK)) {
			UNIXCB(skb).consumed += chunk;
			if (UNIXCB(skb).fp)
				unix_detach_fds(&scm, skb);
			if (unix_skb_len(skb))
				break;
			skb_unlink(skb, &sk->sk_receive_queue);
			consume_skb(skb);
			if (scm.fp)
				break;
		} else {
			// A peek copies the descriptors, and stops after them.
			if (UNIXCB(skb).fp) {
				err = unix_peek_fds(&scm, skb);
				break;
			}
			skip += chunk;
			if (skip < unix_skb_len(skb))
				break;
			{
				ovrin::spin_lock_irqsave_guard lock(sk->sk_receive_queue.lock);
				peeked = skb->next != reinterpret_cast<struct sk_buff *>(&sk->sk_receive_queue)
						 ? skb->next
						 : nullptr;
			}
			skip = 0;
			if (!peeked)
				break;
		}
	} while (size);
	mutex_unlock(&u->iolock);
out:
	if (copied > 0)
		scm_recv(sock, msg, &scm, flags);
	else
		scm_destroy(&scm);
	return copied ? copied : err;
}

} // extern "C"
