// The UNIX family (1): sockets of the stream, datagram and
// sequenced-packet types, made and closed, paired, shut down, named and
// polled; the peer credentials SO_PEERCRED reads; the operations of each
// type; and the family's start-up.  Connections and messages are in
// stream.cpp and dgram.cpp, names in names.cpp, descriptors and
// credentials of messages in scm.cpp, the collector in garbage.cpp.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fcntl.h>
#include <ovrin/init.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/signal.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/ioctl.h>

#include "unix_internal.h"

namespace {

// Zero but for its size and name, set when the family registers it: kept
// out of the initialised data.
constinit struct proto unix_proto;

// Only a sender that found no room, or a poll that saw none, waits for
// it (SOCK_NOSPACE): otherwise the wait queue holds at most the reader,
// which need not be walked to on every packet read.
void unix_write_space(struct sock *sk)
{
	struct socket *sock = READ_ONCE(sk->sk_socket);
	if (!sock || !test_bit(SOCK_NOSPACE, &sock->flags) || !unix_writable(sk))
		return;
	clear_bit(SOCK_NOSPACE, &sock->flags);
	struct socket_wq *wq = sk->sk_wq;
	if (skwq_has_sleeper(wq))
		__wake_up_sync_key(
			&wq->wait, TASK_INTERRUPTIBLE,
			reinterpret_cast<void *>(uintptr_t(POLLMASK_OUT | POLLMASK_WRNORM | POLLMASK_WRBAND)));
	sk_wake_async(sk, SOCK_WAKE_SPACE, POLL_OUT);
}

void unix_sock_destructor(struct sock *sk)
{
	struct unix_sock *u = unix_sk(sk);
	skb_queue_purge(&sk->sk_receive_queue);
	WARN_ON(!hlist_unhashed(&sk->sk_node));
	WARN_ON(sk->sk_socket);
	if (u->addr)
		unix_release_addr(u->addr);
	sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);
}

// A wake-up of the peer's queue of waiting senders: this socket's
// pollers learn there is room, once.
int unix_dgram_peer_wake_relay(struct wait_queue_entry *q, unsigned int, int, void *key)
{
	struct unix_sock *u = container_of(q, struct unix_sock, peer_wake);
	auto *other = static_cast<struct sock *>(q->private_);
	// Called under the peer's queue lock.
	__remove_wait_queue(&unix_sk(other)->peer_wait, q);
	q->private_ = nullptr;
	struct socket_wq *wq = u->sk.sk_wq;
	if (skwq_has_sleeper(wq))
		__wake_up(&wq->wait, TASK_INTERRUPTIBLE, 1, key);
	return 0;
}

bool unix_dgram_peer_wake_connect(struct sock *sk, struct sock *other)
{
	struct unix_sock *u = unix_sk(sk), *u_other = unix_sk(other);
	ovrin::spin_lock_irqsave_guard lock(u_other->peer_wait.lock);
	if (u->peer_wake.private_)
		return false;
	u->peer_wake.private_ = other;
	__add_wait_queue(&u_other->peer_wait, &u->peer_wake);
	return true;
}

int unix_release(struct socket *sock)
{
	struct sock *sk = sock->sk;
	if (!sk)
		return 0;
	unix_release_sock(sk, 0);
	sock->sk = nullptr;
	return 0;
}

int unix_bind(struct socket *sock, struct sockaddr *uaddr, int addr_len)
{
	return unix_bind_name(sock->sk, uaddr, addr_len);
}

int unix_socketpair(struct socket *socka, struct socket *sockb)
{
	struct sock *ska = socka->sk, *skb = sockb->sk;
	sock_hold(ska);
	sock_hold(skb);
	unix_sk(ska)->peer = skb;
	unix_sk(skb)->peer = ska;
	unix_init_peercred(ska);
	unix_init_peercred(skb);
	if (ska->sk_type != SOCK_DGRAM) {
		ska->sk_state = TCP_ESTABLISHED;
		skb->sk_state = TCP_ESTABLISHED;
		socka->state = SS_CONNECTED;
		sockb->state = SS_CONNECTED;
	}
	return 0;
}

int unix_getname(struct socket *sock, struct sockaddr *uaddr, int peer)
{
	struct sock *sk = sock->sk;
	if (peer) {
		sk = unix_peer_get(sk);
		if (!sk)
			return -ENOTCONN;
	} else {
		sock_hold(sk);
	}
	auto *sunaddr = reinterpret_cast<struct sockaddr_un *>(uaddr);
	struct unix_address *addr = READ_ONCE(unix_sk(sk)->addr);
	int len;
	if (!addr) {
		sunaddr->sun_family = AF_UNIX;
		sunaddr->sun_path[0] = 0;
		len = sizeof(short);
	} else {
		len = addr->len;
		memcpy(sunaddr, addr->name, size_t(len));
	}
	sock_put(sk);
	return len;
}

int unix_shutdown(struct socket *sock, int mode)
{
	if (mode < SHUT_RD || mode > SHUT_RDWR)
		return -EINVAL;
	// SHUT_RD (0) is RCV_SHUTDOWN (1), SHUT_WR SEND_SHUTDOWN, SHUT_RDWR
	// both.
	mode = (mode + 1) & SHUTDOWN_MASK;
	struct sock *sk = sock->sk;
	unix_state_lock(sk);
	sk->sk_shutdown |= u8(mode);
	struct sock *other = unix_sk(sk)->peer;
	if (other)
		sock_hold(other);
	unix_state_unlock(sk);
	sk->sk_state_change(sk);
	if (other && sk->sk_type != SOCK_DGRAM) {
		// What one end stopped, the other sees from its side.
		int peer_mode = 0;
		if (mode & RCV_SHUTDOWN)
			peer_mode |= SEND_SHUTDOWN;
		if (mode & SEND_SHUTDOWN)
			peer_mode |= RCV_SHUTDOWN;
		unix_state_lock(other);
		other->sk_shutdown |= u8(peer_mode);
		unix_state_unlock(other);
		other->sk_state_change(other);
		if (peer_mode == SHUTDOWN_MASK)
			sk_wake_async(other, SOCK_WAKE_WAITD, POLL_HUP);
		else if (peer_mode & RCV_SHUTDOWN)
			sk_wake_async(other, SOCK_WAKE_WAITD, POLL_IN);
	}
	if (other)
		sock_put(other);
	return 0;
}

int unix_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg)
{
	struct sock *sk = sock->sk;
	long amount;
	switch (cmd) {
	case TIOCOUTQ:
		amount = sk_wmem_alloc_get(sk);
		break;
	case FIONREAD:
		amount = unix_inq_len(sk);
		if (amount < 0)
			return int(amount);
		break;
	default:
		return -ENOIOCTLCMD;
	}
	return put_user(int(amount), user_ptr<int>(arg)) ? -EFAULT : 0;
}

int unix_create(struct net *net, struct socket *sock, int protocol, int kern)
{
	if (protocol)
		return -EPROTONOSUPPORT;
	sock->state = SS_UNCONNECTED;
	switch (sock->type) {
	case SOCK_STREAM:
		sock->ops = &unix_stream_ops;
		break;
	case SOCK_DGRAM:
		sock->ops = &unix_dgram_ops;
		break;
	case SOCK_SEQPACKET:
		sock->ops = &unix_seqpacket_ops;
		break;
	default:
		return -ESOCKTNOSUPPORT;
	}
	return unix_create1(net, sock, kern, sock->type) ? 0 : -ENOMEM;
}

constinit const struct net_proto_family unix_family_ops = {
	.family = PF_UNIX,
	.create = unix_create,
};

} // namespace

extern "C" {

// Bytes a read would see: a stream's whole queue, a datagram socket's
// next message.
long unix_inq_len(struct sock *sk)
{
	if (sk->sk_state == TCP_LISTEN)
		return -EINVAL;
	long amount = 0;
	ovrin::spin_lock_irqsave_guard lock(sk->sk_receive_queue.lock);
	if (sk->sk_type == SOCK_STREAM) {
		struct sk_buff *skb;
		skb_queue_walk(&sk->sk_receive_queue, skb) amount += unix_skb_len(skb);
	} else {
		struct sk_buff *skb = skb_peek(&sk->sk_receive_queue);
		if (skb)
			amount = skb->len;
	}
	return amount;
}
EXPORT_SYMBOL_GPL(unix_inq_len);

const struct proto_ops unix_stream_ops = {
	.family = PF_UNIX,
	.release = unix_release,
	.bind = unix_bind,
	.connect = unix_stream_connect,
	.socketpair = unix_socketpair,
	.accept = unix_accept,
	.getname = unix_getname,
	.poll = unix_poll,
	.ioctl = unix_ioctl,
	.listen = unix_listen,
	.shutdown = unix_shutdown,
	.sendmsg = unix_stream_sendmsg,
	.recvmsg = unix_stream_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
};

const struct proto_ops unix_dgram_ops = {
	.family = PF_UNIX,
	.release = unix_release,
	.bind = unix_bind,
	.connect = unix_dgram_connect,
	.socketpair = unix_socketpair,
	.accept = sock_no_accept,
	.getname = unix_getname,
	.poll = unix_dgram_poll,
	.ioctl = unix_ioctl,
	.listen = sock_no_listen,
	.shutdown = unix_shutdown,
	.sendmsg = unix_dgram_sendmsg,
	.recvmsg = unix_dgram_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
};

const struct proto_ops unix_seqpacket_ops = {
	.family = PF_UNIX,
	.release = unix_release,
	.bind = unix_bind,
	.connect = unix_stream_connect,
	.socketpair = unix_socketpair,
	.accept = unix_accept,
	.getname = unix_getname,
	.poll = unix_dgram_poll,
	.ioctl = unix_ioctl,
	.listen = unix_listen,
	.shutdown = unix_shutdown,
	.sendmsg = unix_seqpacket_sendmsg,
	.recvmsg = unix_seqpacket_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
};

struct sock *unix_create1(struct net *net, struct socket *sock, int kern, int type)
{
	struct sock *sk = sk_alloc(net, PF_UNIX, GFP_KERNEL, &unix_proto, kern);
	if (!sk)
		return nullptr;
	sock_init_data(sock, sk);
	sk->sk_type = u16(type);
	sk->sk_write_space = unix_write_space;
	sk->sk_max_ack_backlog = UNIX_MAX_DGRAM_QLEN;
	sk->sk_destruct = unix_sock_destructor;
	struct unix_sock *u = unix_sk(sk);
	u->addr = nullptr;
	u->path = {};
	u->peer = nullptr;
	u->inflight = 0;
	u->gc_flags = 0;
	INIT_LIST_HEAD(&u->link);
	spin_lock_init(&u->lock);
	mutex_init(&u->iolock);
	mutex_init(&u->bindlock);
	init_waitqueue_head(&u->peer_wait);
	init_waitqueue_func_entry(&u->peer_wake, unix_dgram_peer_wake_relay);
	u->peer_wake.private_ = nullptr;
	sk_node_init(&sk->sk_node);
	unix_table_insert(sk);
	sock_prot_inuse_add(sock_net(sk), &unix_proto, 1);
	return sk;
}

void unix_release_sock(struct sock *sk, int embrion)
{
	struct unix_sock *u = unix_sk(sk);
	unix_table_remove(sk);
	unix_state_lock(sk);
	sock_orphan(sk);
	sk->sk_shutdown = SHUTDOWN_MASK;
	struct path path = u->path;
	u->path = {};
	struct sock *skpair = u->peer;
	u->peer = nullptr;
	int state = sk->sk_state;
	sk->sk_state = TCP_CLOSE;
	unix_state_unlock(sk);
	// Senders waiting for room here, and connectors of a listener.
	wake_up_interruptible_all(&u->peer_wait);
	if (skpair) {
		if (sk->sk_type == SOCK_STREAM || sk->sk_type == SOCK_SEQPACKET) {
			unix_state_lock(skpair);
			skpair->sk_shutdown = SHUTDOWN_MASK;
			if (!skb_queue_empty(&sk->sk_receive_queue) || embrion)
				skpair->sk_err = ECONNRESET;
			unix_state_unlock(skpair);
			skpair->sk_state_change(skpair);
			sk_wake_async(skpair, SOCK_WAKE_WAITD, POLL_HUP);
		}
		unix_dgram_peer_wake_disconnect(sk, skpair);
		sock_put(skpair);
	}
	struct sk_buff *skb;
	while ((skb = skb_dequeue(&sk->sk_receive_queue)) != nullptr) {
		// A listener's queue holds the embryos of connections never
		// accepted.
		if (state == TCP_LISTEN) {
			struct sock *child = skb->sk;
			skb->sk = nullptr;
			unix_release_sock(child, 1);
		}
		kfree_skb(skb);
	}
	if (path.dentry)
		path_put(&path);
	sock_put(sk);
	// Closing may have left a cycle only in-flight descriptors hold.
	if (unix_inflight_count())
		unix_gc();
}

struct sock *unix_peer_get(struct sock *sk)
{
	unix_state_lock(sk);
	struct sock *peer = unix_sk(sk)->peer;
	if (peer)
		sock_hold(peer);
	unix_state_unlock(sk);
	return peer;
}
EXPORT_SYMBOL_GPL(unix_peer_get);

} // extern "C"

namespace {

// Takes over the references to pid and cred; drops those it replaces.
void unix_set_peercred(struct sock *sk, struct pid *pid, const struct cred *cred)
{
	spin_lock_bh(&sk->sk_callback_lock);
	struct pid *old_pid = sk->sk_peer_pid;
	const struct cred *old_cred = sk->sk_peer_cred;
	sk->sk_peer_pid = pid;
	sk->sk_peer_cred = cred;
	spin_unlock_bh(&sk->sk_callback_lock);
	put_pid(old_pid);
	if (old_cred)
		put_cred(old_cred);
}

} // namespace

extern "C" {

void unix_init_peercred(struct sock *sk)
{
	unix_set_peercred(sk, get_pid(task_tgid(current)), get_cred(current_cred()));
}

void unix_copy_peercred(struct sock *sk, struct sock *peersk)
{
	spin_lock_bh(&peersk->sk_callback_lock);
	struct pid *pid = get_pid(peersk->sk_peer_pid);
	const struct cred *cred = peersk->sk_peer_cred ? get_cred(peersk->sk_peer_cred) : nullptr;
	spin_unlock_bh(&peersk->sk_callback_lock);
	unix_set_peercred(sk, pid, cred);
}

long unix_wait_for_peer(struct sock *other, long timeo)
{
	struct unix_sock *u = unix_sk(other);
	DEFINE_WAIT(wait);
	prepare_to_wait_exclusive(&u->peer_wait, &wait, TASK_INTERRUPTIBLE);
	bool sched = !sock_flag(other, SOCK_DEAD) && !(other->sk_shutdown & RCV_SHUTDOWN) && unix_recvq_full(other);
	unix_state_unlock(other);
	if (sched)
		timeo = schedule_timeout(timeo);
	finish_wait(&u->peer_wait, &wait);
	return timeo;
}

void unix_dgram_peer_wake_disconnect(struct sock *sk, struct sock *other)
{
	struct unix_sock *u = unix_sk(sk), *u_other = unix_sk(other);
	ovrin::spin_lock_irqsave_guard lock(u_other->peer_wait.lock);
	if (u->peer_wake.private_ == other) {
		__remove_wait_queue(&u_other->peer_wait, &u->peer_wake);
		u->peer_wake.private_ = nullptr;
	}
}

void unix_dgram_peer_wake_disconnect_wakeup(struct sock *sk, struct sock *other)
{
	unix_dgram_peer_wake_disconnect(sk, other);
	struct socket_wq *wq = sk->sk_wq;
	if (skwq_has_sleeper(wq))
		__wake_up(&wq->wait, TASK_INTERRUPTIBLE, 1,
			  reinterpret_cast<void *>(uintptr_t(POLLMASK_OUT | POLLMASK_WRNORM | POLLMASK_WRBAND)));
}

bool unix_dgram_peer_wake_me(struct sock *sk, struct sock *other)
{
	bool connected = unix_dgram_peer_wake_connect(sk, other);
	// The queue may have emptied before the relay was in place.
	if (unix_recvq_full(other))
		return true;
	if (connected)
		unix_dgram_peer_wake_disconnect(sk, other);
	return false;
}

bool unix_writable(const struct sock *sk)
{
	return sk->sk_state != TCP_LISTEN && int(refcount_read(&sk->sk_wmem_alloc)) * 4 <= READ_ONCE(sk->sk_sndbuf);
}

} // extern "C"

namespace {

// What every type reports alike: errors, shutdowns and queued data.
__poll_t unix_poll_common(const struct sock *sk)
{
	__poll_t mask = 0;
	u8 shutdown = READ_ONCE(sk->sk_shutdown);
	if (READ_ONCE(sk->sk_err))
		mask |= POLLMASK_ERR;
	if (shutdown == SHUTDOWN_MASK)
		mask |= POLLMASK_HUP;
	if (shutdown & RCV_SHUTDOWN)
		mask |= POLLMASK_RDHUP | POLLMASK_IN | POLLMASK_RDNORM;
	if (!skb_queue_empty(&sk->sk_receive_queue))
		mask |= POLLMASK_IN | POLLMASK_RDNORM;
	return mask;
}

} // namespace

extern "C" {

__poll_t unix_poll(struct file *file, struct socket *sock, poll_table *wait)
{
	struct sock *sk = sock->sk;
	sock_poll_wait(file, sock, wait);
	__poll_t mask = unix_poll_common(sk);
	// Never connected, or no longer.
	if (sk->sk_state == TCP_CLOSE)
		mask |= POLLMASK_HUP;
	if (unix_writable(sk)) {
		mask |= POLLMASK_OUT | POLLMASK_WRNORM | POLLMASK_WRBAND;
	} else {
		sk_set_bit(SOCKWQ_ASYNC_NOSPACE, sk);
		set_bit(SOCK_NOSPACE, &sock->flags);
	}
	return mask;
}

__poll_t unix_dgram_poll(struct file *file, struct socket *sock, poll_table *wait)
{
	struct sock *sk = sock->sk;
	sock_poll_wait(file, sock, wait);
	__poll_t mask = unix_poll_common(sk);
	if (sk->sk_type == SOCK_SEQPACKET && sk->sk_state == TCP_CLOSE)
		mask |= POLLMASK_HUP;
	// The peer's queue is looked at only when writing was asked about.
	if (!(poll_requested_events(wait) & (POLLMASK_OUT | POLLMASK_WRNORM | POLLMASK_WRBAND)))
		return mask;
	bool writable = unix_writable(sk);
	if (writable) {
		unix_state_lock(sk);
		struct sock *other = unix_sk(sk)->peer;
		if (other && unix_sk(other)->peer != sk && unix_recvq_full(other) && unix_dgram_peer_wake_me(sk, other))
			writable = false;
		unix_state_unlock(sk);
	}
	if (writable) {
		mask |= POLLMASK_OUT | POLLMASK_WRNORM | POLLMASK_WRBAND;
	} else {
		sk_set_bit(SOCKWQ_ASYNC_NOSPACE, sk);
		set_bit(SOCK_NOSPACE, &sock->flags);
	}
	return mask;
}

int unix_pipe_error(int flags)
{
	if (!(flags & MSG_NOSIGNAL))
		send_sig(SIGPIPE, current, 0);
	return -EPIPE;
}

struct sk_buff *unix_alloc_skb(struct sock *sk, size_t len, bool noblock, int *err)
{
	// Whole pages of a large message go into page fragments, so that no
	// allocation is bigger than a page.
	size_t data_len = len > SKB_WITH_OVERHEAD(PAGE_SIZE) ? len & ~(PAGE_SIZE - 1) : 0;
	if (data_len > MAX_SKB_FRAGS * PAGE_SIZE)
		data_len = MAX_SKB_FRAGS * PAGE_SIZE;
	struct sk_buff *skb = sock_alloc_send_pskb(sk, len - data_len, data_len, noblock, err, 0);
	if (!skb)
		return nullptr;
	skb_put(skb, unsigned(len - data_len));
	skb->data_len = unsigned(data_len);
	skb->len = unsigned(len);
	return skb;
}

int af_unix_init(void)
{
	static constinit bool ready = false;
	if (ready)
		return 0;
	int err = sock_init();
	if (err)
		return err;
	unix_proto.obj_size = sizeof(struct unix_sock);
	strscpy(unix_proto.name, "UNIX", sizeof(unix_proto.name));
	err = proto_register(&unix_proto, 1);
	if (err)
		return err;
	err = sock_register(&unix_family_ops);
	if (err) {
		proto_unregister(&unix_proto);
		return err;
	}
	unix_proc_init();
	ready = true;
	return 0;
}

} // extern "C"

namespace {

int __init af_unix_initcall(void)
{
	return af_unix_init();
}
fs_initcall(af_unix_initcall);

} // namespace
