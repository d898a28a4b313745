// The socket calls of IPv4 sockets: the three call tables and what they
// share across transports (address checks on bind, automatic binding
// before the first send, the connect state machine of streams, names,
// the interface and routing ioctls, shutdown), and the family's helpers
// for transports (route rebuild, state changes, the timestamp option's
// clock).
#include <asm/uaccess.h>
#include <ovrin/arp.h>
#include <ovrin/errno.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_sock.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip_fib.h>
#include <ovrin/netdevice.h>
#include <ovrin/printk.h>
#include <ovrin/route.h>
#include <ovrin/sched.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>
#include <ovrin/timekeeping.h>
#include <ovrin/trace_sock.h>
#include <ovrin/udp.h>
#include <uapi/ovrin/route.h>
#include <uapi/ovrin/sockios.h>

namespace {

// The legacy route entry of SIOCADDRT/SIOCDELRT.
constexpr size_t RTENTRY_SIZE = 84;

int inet_autobind(struct sock *sk)
{
	lock_sock(sk);
	struct inet_sock *inet = inet_sk(sk);
	int err = 0;
	if (!inet->inet_num) {
		if (sk->sk_prot->get_port(sk, 0))
			err = -EAGAIN;
		else
			inet->inet_sport = htons(inet->inet_num);
	}
	release_sock(sk);
	return err;
}

// What the socket's TOS and local-route flag add to its flows.
u8 conn_tos(const struct sock *sk)
{
	return u8((inet_sk(sk)->tos & 0x1E) | (sock_flag(sk, SOCK_LOCALROUTE) ? 1 : 0));
}

int inet_sk_reselect_saddr(struct sock *sk)
{
	struct inet_sock *inet = inet_sk(sk);
	__be32 old_saddr = inet->inet_saddr;
	__be32 daddr = inet->inet_daddr;
	struct ip_options_rcu *inet_opt = inet->inet_opt;
	if (inet_opt && inet_opt->opt.srr)
		daddr = inet_opt->opt.faddr;

	struct flowi4 fl4 = {};
	fl4.flowi4_oif = sk->sk_bound_dev_if;
	fl4.flowi4_mark = sk->sk_mark;
	fl4.flowi4_tos = conn_tos(sk);
	fl4.flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4.flowi4_proto = u8(sk->sk_protocol);
	fl4.flowi4_flags = inet->transparent ? FLOWF_ANY_SOURCE : 0;
	fl4.flowi4_uid = sk->sk_uid.val;
	fl4.daddr = daddr;
	fl4.fl4_sport = inet->inet_sport;
	fl4.fl4_dport = inet->inet_dport;
	struct rtable *rt = ip_route_output_flow(sock_net(sk), &fl4, sk);
	if (IS_ERR(rt))
		return int(PTR_ERR(rt));
	sk_setup_caps(sk, &rt->dst);
	__be32 new_saddr = fl4.saddr;
	if (new_saddr == old_saddr)
		return 0;
	if (READ_ONCE(sock_net(sk)->ipv4.sysctl_ip_dynaddr) > 1)
		pr_info("IPv4: %s(): shifting inet->saddr from %pI4 to %pI4\n", "inet_sk_reselect_saddr", &old_saddr,
			&new_saddr);
	inet->inet_saddr = inet->inet_rcv_saddr = new_saddr;
	// A different address: the socket moves to another table slot.
	if (sk->sk_prot->unhash)
		sk->sk_prot->unhash(sk);
	if (sk->sk_prot->hash)
		sk->sk_prot->hash(sk);
	return 0;
}

int ifreq_ioctl(struct net *net, unsigned int cmd, user_ptr<struct ifreq> arg, bool copy_back)
{
	struct ifreq ifr;
	if (copy_from_user(&ifr, arg, sizeof ifr))
		return -EFAULT;
	int err = devinet_ioctl(net, cmd, &ifr);
	if (!err && copy_back && copy_to_user(arg, &ifr, sizeof ifr))
		return -EFAULT;
	return err;
}

} // namespace

extern "C" {

int __inet_bind(struct sock *sk, struct sockaddr *uaddr, int addr_len, u32 flags)
{
	auto *addr = reinterpret_cast<struct sockaddr_in *>(uaddr);
	struct inet_sock *inet = inet_sk(sk);
	struct net *net = sock_net(sk);

	if (addr->sin_family != AF_INET) {
		// Unspecified is taken only for the any address.
		if (addr->sin_family != AF_UNSPEC || addr->sin_addr.s_addr != htonl(INADDR_ANY))
			return -EAFNOSUPPORT;
	}
	u32 tb_id = RT_TABLE_LOCAL;
	u32 l3 = l3mdev_fib_table_by_index(net, sk->sk_bound_dev_if);
	if (l3)
		tb_id = l3;
	unsigned int chk_addr_ret = inet_addr_type_table(net, addr->sin_addr.s_addr, tb_id);

	if (!READ_ONCE(net->ipv4.sysctl_ip_nonlocal_bind) && !(inet->freebind || inet->transparent) &&
	    addr->sin_addr.s_addr != htonl(INADDR_ANY) && chk_addr_ret != RTN_LOCAL && chk_addr_ret != RTN_MULTICAST &&
	    chk_addr_ret != RTN_BROADCAST)
		return -EADDRNOTAVAIL;

	unsigned short snum = ntohs(addr->sin_port);
	if (snum && snum < unsigned(READ_ONCE(net->ipv4.sysctl_ip_prot_sock)) &&
	    !ns_capable(net->user_ns, CAP_NET_BIND_SERVICE))
		return -EACCES;

	if (flags & BIND_WITH_LOCK)
		lock_sock(sk);
	int err = 0;
	if (sk->sk_state != TCP_CLOSE || inet->inet_num) {
		err = -EINVAL;
		goto out_release_sock;
	}
	inet->inet_rcv_saddr = inet->inet_saddr = addr->sin_addr.s_addr;
	if (chk_addr_ret == RTN_MULTICAST || chk_addr_ret == RTN_BROADCAST)
		inet->inet_saddr = 0; // the device's address goes out

	if (snum || !(inet->bind_address_no_port || (flags & BIND_FORCE_ADDRESS_NO_PORT))) {
		if (sk->sk_prot->get_port(sk, snum)) {
			inet->inet_saddr = inet->inet_rcv_saddr = 0;
			err = -EADDRINUSE;
			goto out_release_sock;
		}
	}
	if (inet->inet_rcv_saddr)
		sk->sk_userlocks |= SOCK_BINDADDR_LOCK;
	if (snum)
		sk->sk_userlocks |= SOCK_BINDPORT_LOCK;
	inet->inet_sport = htons(inet->inet_num);
	inet->inet_daddr = 0;
	inet->inet_dport = 0;
	sk_dst_reset(sk);
out_release_sock:
	if (flags & BIND_WITH_LOCK)
		release_sock(sk);
	return err;
}

int inet_bind(struct socket *sock, struct sockaddr *uaddr, int addr_len)
{
	struct sock *sk = sock->sk;
	if (sk->sk_prot->bind)
		return sk->sk_prot->bind(sk, uaddr, addr_len);
	if (addr_len < int(sizeof(struct sockaddr_in)))
		return -EINVAL;
	return __inet_bind(sk, uaddr, addr_len, BIND_WITH_LOCK);
}

int inet_dgram_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags)
{
	struct sock *sk = sock->sk;
	if (addr_len < int(sizeof(uaddr->sa_family)))
		return -EINVAL;
	if (uaddr->sa_family == AF_UNSPEC)
		return sk->sk_prot->disconnect(sk, flags);
	if (!inet_sk(sk)->inet_num && inet_autobind(sk))
		return -EAGAIN;
	return sk->sk_prot->connect(sk, uaddr, addr_len);
}

int __inet_stream_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags, int is_sendmsg)
{
	struct sock *sk = sock->sk;
	int err;
	if (uaddr) {
		if (addr_len < int(sizeof(uaddr->sa_family)))
			return -EINVAL;
		if (uaddr->sa_family == AF_UNSPEC) {
			err = sk->sk_prot->disconnect(sk, flags);
			sock->state = err ? SS_DISCONNECTING : SS_UNCONNECTED;
			return err;
		}
	}
	switch (sock->state) {
	default:
		return -EINVAL;
	case SS_CONNECTED:
		return -EISCONN;
	case SS_CONNECTING:
		if (inet_sk(sk)->defer_connect)
			err = is_sendmsg ? -EINPROGRESS : -EISCONN;
		else
			err = -EALREADY;
		break;
	case SS_UNCONNECTED:
		if (sk->sk_state != TCP_CLOSE)
			return -EISCONN;
		err = sk->sk_prot->connect(sk, uaddr, addr_len);
		if (err < 0)
			return err;
		sock->state = SS_CONNECTING;
		if (!err && inet_sk(sk)->defer_connect)
			return 0;
		err = -EINPROGRESS;
		break;
	}

	long timeo = (flags & O_NONBLOCK) ? 0 : sk->sk_sndtimeo;
	if ((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV)) {
		if (!timeo)
			return err;
		DEFINE_WAIT_FUNC(wait, woken_wake_function);
		// A Fast Open send whose data did not all fit in the SYN is a
		// pending write: the handshake's last ACK waits to go with it.
		const int writebias =
			(sk->sk_protocol == IPPROTO_TCP && tcp_sk(sk)->fastopen_req && tcp_sk(sk)->fastopen_req->data)
				? 1
				: 0;
		add_wait_queue(sk_sleep(sk), &wait);
		sk->sk_write_pending += writebias;
		while ((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV)) {
			release_sock(sk);
			timeo = wait_woken(&wait, TASK_INTERRUPTIBLE, timeo);
			lock_sock(sk);
			if (signal_pending(current) || !timeo)
				break;
		}
		sk->sk_write_pending -= writebias;
		remove_wait_queue(sk_sleep(sk), &wait);
		if ((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV)) {
			if (signal_pending(current))
				return timeo == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR;
			return err;
		}
	}
	if (sk->sk_state == TCP_CLOSE) {
		// Reset, timed out, refused, or disconnected by another task.
		err = sock_error(sk) ?: -ECONNABORTED;
		sock->state = SS_UNCONNECTED;
		if (sk->sk_prot->disconnect(sk, flags))
			sock->state = SS_DISCONNECTING;
		return err;
	}
	sock->state = SS_CONNECTED;
	return 0;
}

int inet_stream_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags)
{
	lock_sock(sock->sk);
	int err = __inet_stream_connect(sock, uaddr, addr_len, flags, 0);
	release_sock(sock->sk);
	return err;
}

int inet_listen(struct socket *sock, int backlog)
{
	struct sock *sk = sock->sk;
	lock_sock(sk);
	int err = -EINVAL;
	if (sock->state == SS_UNCONNECTED && sock->type == SOCK_STREAM) {
		unsigned char old_state = sk->sk_state;
		if ((1 << old_state) & (TCPF_CLOSE | TCPF_LISTEN)) {
			WRITE_ONCE(sk->sk_max_ack_backlog, u32(backlog));
			// With the server on for every listener, one without a Fast
			// Open queue gets one of its backlog, and the namespace a key.
			const int tcp_fastopen = READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_fastopen);
			if (old_state != TCP_LISTEN && (tcp_fastopen & TFO_SERVER_WO_SOCKOPT1) &&
			    (tcp_fastopen & TFO_SERVER_ENABLE) && !inet_csk(sk)->icsk_accept_queue.fastopenq.max_qlen) {
				fastopen_queue_tune(sk, backlog);
				tcp_fastopen_init_key_once(sock_net(sk));
			}
			err = old_state == TCP_LISTEN ? 0 : inet_csk_listen_start(sk, backlog);
		}
	}
	release_sock(sk);
	return err;
}

int inet_accept(struct socket *sock, struct socket *newsock, int flags, bool kern)
{
	struct sock *sk1 = sock->sk;
	int err = -EINVAL;
	struct sock *sk2 = sk1->sk_prot->accept ? sk1->sk_prot->accept(sk1, flags, &err, kern) : nullptr;
	if (!sk2)
		return err;
	lock_sock(sk2);
	WARN_ON(!((1 << sk2->sk_state) & (TCPF_ESTABLISHED | TCPF_SYN_RECV | TCPF_CLOSE_WAIT | TCPF_CLOSE |
					  TCPF_FIN_WAIT1 | TCPF_FIN_WAIT2 | TCPF_CLOSING)));
	WARN_ON(newsock->sk);
	sock_graft(sk2, newsock);
	newsock->state = SS_CONNECTED;
	release_sock(sk2);
	return 0;
}

int inet_getname(struct socket *sock, struct sockaddr *uaddr, int peer)
{
	struct sock *sk = sock->sk;
	struct inet_sock *inet = inet_sk(sk);
	auto *sin = reinterpret_cast<struct sockaddr_in *>(uaddr);
	sin->sin_family = AF_INET;
	if (peer) {
		if (!inet->inet_dport || (((1 << sk->sk_state) & (TCPF_CLOSE | TCPF_SYN_SENT)) && peer == 1))
			return -ENOTCONN;
		sin->sin_port = inet->inet_dport;
		sin->sin_addr.s_addr = inet->inet_daddr;
	} else {
		__be32 addr = inet->inet_rcv_saddr;
		if (!addr)
			addr = inet->inet_saddr;
		sin->sin_port = inet->inet_sport;
		sin->sin_addr.s_addr = addr;
	}
	memset(sin->__pad, 0, sizeof sin->__pad);
	return sizeof(*sin);
}

int inet_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg)
{
	struct sock *sk = sock->sk;
	struct net *net = sock_net(sk);
	user_ptr<void> p(arg);
	switch (cmd) {
	case SIOCADDRT:
	case SIOCDELRT: {
		struct rtentry rt;
		static_assert(sizeof rt == RTENTRY_SIZE);
		if (copy_from_user(&rt, p, sizeof rt))
			return -EFAULT;
		return ip_rt_ioctl(net, cmd, &rt);
	}
	case SIOCRTMSG:
		return -EINVAL;
	case SIOCDARP:
	case SIOCGARP:
	case SIOCSARP:
		return arp_ioctl(net, cmd, p);
	case SIOCGIFADDR:
	case SIOCGIFBRDADDR:
	case SIOCGIFNETMASK:
	case SIOCGIFDSTADDR:
	case SIOCGIFPFLAGS:
		return ifreq_ioctl(net, cmd, p.cast<struct ifreq>(), true);
	case SIOCSIFADDR:
	case SIOCSIFBRDADDR:
	case SIOCSIFNETMASK:
	case SIOCSIFDSTADDR:
	case SIOCSIFPFLAGS:
	case SIOCSIFFLAGS:
		return ifreq_ioctl(net, cmd, p.cast<struct ifreq>(), false);
	default:
		if (sk->sk_prot->ioctl)
			return sk->sk_prot->ioctl(sk, int(cmd), arg);
		return -ENOIOCTLCMD;
	}
}

int inet_shutdown(struct socket *sock, int how)
{
	struct sock *sk = sock->sk;
	// 0 read, 1 write, 2 both become the mask bits 1, 2, 3.
	how++;
	if ((how & ~SHUTDOWN_MASK) || !how)
		return -EINVAL;
	lock_sock(sk);
	if (sock->state == SS_CONNECTING) {
		if ((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV | TCPF_CLOSE))
			sock->state = SS_DISCONNECTING;
		else
			sock->state = SS_CONNECTED;
	}
	int err = 0;
	switch (sk->sk_state) {
	case TCP_CLOSE:
		err = -ENOTCONN;
		// The bits are still recorded: the caller may wait on them.
		[[fallthrough]];
	default:
		WRITE_ONCE(sk->sk_shutdown, u8(sk->sk_shutdown | how));
		if (sk->sk_prot->shutdown)
			sk->sk_prot->shutdown(sk, how);
		break;
	case TCP_LISTEN:
		if (!(how & RCV_SHUTDOWN))
			break;
		[[fallthrough]];
	case TCP_SYN_SENT:
		err = sk->sk_prot->disconnect(sk, O_NONBLOCK);
		sock->state = err ? SS_DISCONNECTING : SS_UNCONNECTED;
		break;
	}
	sk->sk_state_change(sk);
	release_sock(sk);
	return err;
}

int inet_send_prepare(struct sock *sk)
{
	if (!inet_sk(sk)->inet_num && !sk->sk_prot->no_autobind && inet_autobind(sk))
		return -EAGAIN;
	return 0;
}

int inet_sendmsg(struct socket *sock, struct msghdr *msg, size_t size)
{
	struct sock *sk = sock->sk;
	if (inet_send_prepare(sk))
		return -EAGAIN;
	return sk->sk_prot->sendmsg(sk, msg, size);
}

ssize_t inet_sendpage(struct socket *sock, struct page *page, int offset, size_t size, int flags)
{
	struct sock *sk = sock->sk;
	if (inet_send_prepare(sk))
		return -EAGAIN;
	if (sk->sk_prot->sendpage)
		return sk->sk_prot->sendpage(sk, page, offset, size, flags);
	return sock_no_sendpage(sock, page, offset, size, flags);
}

int inet_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags)
{
	struct sock *sk = sock->sk;
	int addr_len = 0;
	int err = sk->sk_prot->recvmsg(sk, msg, size, flags & MSG_DONTWAIT, flags & ~MSG_DONTWAIT, &addr_len);
	if (err >= 0)
		msg->msg_namelen = addr_len;
	return err;
}

int inet_sk_rebuild_header(struct sock *sk)
{
	if (__sk_dst_check(sk, 0))
		return 0;
	struct inet_sock *inet = inet_sk(sk);
	__be32 daddr = inet->inet_daddr;
	struct ip_options_rcu *inet_opt = inet->inet_opt;
	if (inet_opt && inet_opt->opt.srr)
		daddr = inet_opt->opt.faddr;

	struct flowi4 *fl4 = &inet->cork.fl.u.ip4;
	*fl4 = {};
	fl4->flowi4_oif = sk->sk_bound_dev_if;
	fl4->flowi4_mark = sk->sk_mark;
	fl4->flowi4_tos = conn_tos(sk);
	fl4->flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4->flowi4_proto = u8(sk->sk_protocol);
	fl4->flowi4_flags = inet_sk_flowi_flags(sk);
	fl4->flowi4_uid = sk->sk_uid.val;
	fl4->daddr = daddr;
	fl4->saddr = inet->inet_saddr;
	fl4->fl4_dport = inet->inet_dport;
	fl4->fl4_sport = inet->inet_sport;
	struct rtable *rt = ip_route_output_flow(sock_net(sk), fl4, sk);
	int err;
	if (!IS_ERR(rt)) {
		sk_setup_caps(sk, &rt->dst);
		return 0;
	}
	err = int(PTR_ERR(rt));
	sk->sk_route_caps = 0;
	// Only a connecting socket whose address bind did not fix may move.
	if (!READ_ONCE(sock_net(sk)->ipv4.sysctl_ip_dynaddr) || sk->sk_state != TCP_SYN_SENT ||
	    (sk->sk_userlocks & SOCK_BINDADDR_LOCK) || (err = inet_sk_reselect_saddr(sk)) != 0)
		WRITE_ONCE(sk->sk_err_soft, -err);
	return err;
}

void inet_sk_set_state(struct sock *sk, int state)
{
	trace_event_unpatched(inet_sock_set_state, sk, sk->sk_state, state);
	sk->sk_state = u8(state);
}

void inet_sk_state_store(struct sock *sk, int newstate)
{
	trace_event_unpatched(inet_sock_set_state, sk, sk->sk_state, newstate);
	// Readers without the socket lock see what came before the state.
	barrier();
	WRITE_ONCE(sk->sk_state, u8(newstate));
}

__be32 inet_current_timestamp(void)
{
	struct timespec64 ts;
	ktime_get_real_ts64(&ts);
	u32 secs = u32(ts.tv_sec % 86400);
	u32 msecs = secs * MSEC_PER_SEC + u32(ts.tv_nsec / NSEC_PER_MSEC);
	return htonl(msecs);
}

int inet_recv_error(struct sock *sk, struct msghdr *msg, int len, int *addr_len)
{
	if (sk->sk_family == AF_INET)
		return ip_recv_error(sk, msg, len, addr_len);
	return -EINVAL;
}

constinit const struct proto_ops inet_stream_ops = {
	.family = PF_INET,
	.release = inet_release,
	.bind = inet_bind,
	.connect = inet_stream_connect,
	.socketpair = sock_no_socketpair,
	.accept = inet_accept,
	.getname = inet_getname,
	.poll = tcp_poll,
	.ioctl = inet_ioctl,
	.gettstamp = sock_gettstamp,
	.listen = inet_listen,
	.shutdown = inet_shutdown,
	.setsockopt = sock_common_setsockopt,
	.getsockopt = sock_common_getsockopt,
	.sendmsg = inet_sendmsg,
	.recvmsg = inet_recvmsg,
	.mmap = tcp_mmap,
	.sendpage = inet_sendpage,
	.peek_len = tcp_peek_len,
	.sendmsg_locked = tcp_sendmsg_locked,
	.sendpage_locked = tcp_sendpage_locked,
	.set_rcvlowat = tcp_set_rcvlowat,
	.splice_read = tcp_splice_read,
};

constinit const struct proto_ops inet_dgram_ops = {
	.family = PF_INET,
	.release = inet_release,
	.bind = inet_bind,
	.connect = inet_dgram_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = inet_getname,
	.poll = udp_poll,
	.ioctl = inet_ioctl,
	.gettstamp = sock_gettstamp,
	.listen = sock_no_listen,
	.shutdown = inet_shutdown,
	.setsockopt = sock_common_setsockopt,
	.getsockopt = sock_common_getsockopt,
	.sendmsg = inet_sendmsg,
	.recvmsg = inet_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = inet_sendpage,
	.set_peek_off = sk_set_peek_off,
};

// Raw and ping sockets: datagram calls with the generic poll.
constinit const struct proto_ops inet_sockraw_ops = {
	.family = PF_INET,
	.release = inet_release,
	.bind = inet_bind,
	.connect = inet_dgram_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = inet_getname,
	.poll = datagram_poll,
	.ioctl = inet_ioctl,
	.gettstamp = sock_gettstamp,
	.listen = sock_no_listen,
	.shutdown = inet_shutdown,
	.setsockopt = sock_common_setsockopt,
	.getsockopt = sock_common_getsockopt,
	.sendmsg = inet_sendmsg,
	.recvmsg = inet_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = inet_sendpage,
};

} // extern "C"
