// TCP over IPv4, active open: the route to the peer (again once the
// local port is chosen), the source address and port, the initial
// sequence number and timestamp offset, and the SYN sent or held back for
// Fast Open's first data.  A failure leaves the socket closed and
// unbound from its peer.
#include <ovrin/errno.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_hashtables.h>
#include <ovrin/inet_sock.h>
#include <ovrin/ip.h>
#include <ovrin/net_namespace.h>
#include <ovrin/random.h>
#include <ovrin/route.h>
#include <ovrin/secure_seq.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/in.h>

extern "C" {

int tcp_v4_pre_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	if (addr_len < int(sizeof(struct sockaddr_in)))
		return -EINVAL;
	return 0;
}

int tcp_v4_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	auto *usin = reinterpret_cast<struct sockaddr_in *>(uaddr);
	struct inet_sock *inet = inet_sk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);

	if (addr_len < int(sizeof(struct sockaddr_in)))
		return -EINVAL;
	if (usin->sin_family != AF_INET)
		return -EAFNOSUPPORT;

	__be32 daddr = usin->sin_addr.s_addr;
	__be32 nexthop = daddr;
	const struct ip_options_rcu *inet_opt = READ_ONCE(inet->inet_opt);
	if (inet_opt && inet_opt->opt.srr) {
		if (!daddr)
			return -EINVAL;
		nexthop = inet_opt->opt.faddr;
	}

	const __be16 orig_sport = inet->inet_sport;
	const __be16 orig_dport = usin->sin_port;
	struct flowi4 *fl4 = &inet->cork.fl.u.ip4;
	auto route = [&](__be32 saddr, __be16 sport) -> struct rtable *
	{
		*fl4 = {};
		fl4->flowi4_oif = sk->sk_bound_dev_if;
		fl4->flowi4_iif = 1; // loopback: an output look-up
		fl4->flowi4_mark = sk->sk_mark;
		fl4->flowi4_tos = u8((inet->tos & 0x1E) | (sock_flag(sk, SOCK_LOCALROUTE) ? 1 : 0));
		fl4->flowi4_scope = RT_SCOPE_UNIVERSE;
		fl4->flowi4_proto = IPPROTO_TCP;
		fl4->flowi4_flags = inet_sk_flowi_flags(sk);
		fl4->flowi4_uid = sk->sk_uid.val;
		fl4->daddr = nexthop;
		fl4->saddr = saddr;
		fl4->fl4_sport = sport;
		fl4->fl4_dport = orig_dport;
		if (!fl4->daddr || !fl4->saddr) {
			struct rtable *rt = ip_route_output_key_hash(net, fl4, nullptr);
			if (IS_ERR(rt))
				return rt;
			ip_rt_put(rt);
		}
		return ip_route_output_flow(net, fl4, sk);
	};

	struct rtable *rt = route(inet->inet_saddr, orig_sport);
	if (IS_ERR(rt)) {
		const int err = int(PTR_ERR(rt));
		if (err == -ENETUNREACH)
			IP_INC_STATS(net, IPSTATS_MIB_OUTNOROUTES);
		return err;
	}
	if (rt->rt_flags & (RTFLAG_MULTICAST | RTFLAG_BROADCAST)) {
		ip_rt_put(rt);
		return -ENETUNREACH;
	}

	if (!inet_opt || !inet_opt->opt.srr)
		daddr = fl4->daddr;
	if (!inet->inet_saddr)
		inet->inet_saddr = fl4->saddr;
	inet->inet_rcv_saddr = inet->inet_saddr;

	if (tp->rx_opt.ts_recent_stamp && inet->inet_daddr != daddr) {
		tp->rx_opt.ts_recent = 0;
		tp->rx_opt.ts_recent_stamp = 0;
		if (likely(!tp->repair))
			WRITE_ONCE(tp->write_seq, 0);
	}

	inet->inet_dport = usin->sin_port;
	inet->inet_daddr = daddr;
	inet_csk(sk)->icsk_ext_hdr_len = inet_opt ? inet_opt->opt.optlen : 0;
	tp->rx_opt.mss_clamp = TCP_MSS_DEFAULT;

	int err;
	tcp_set_state(sk, TCP_SYN_SENT);
	err = inet_hash_connect(&net->ipv4.tcp_death_row, sk);
	if (err)
		goto failure;

	{
		const u32 txhash = get_random_u32();
		sk->sk_txhash = txhash ?: 1;
	}
	if (inet->inet_sport != orig_sport) {
		ip_rt_put(rt);
		rt = route(inet->inet_saddr, inet->inet_sport);
		if (IS_ERR(rt)) {
			err = int(PTR_ERR(rt));
			rt = nullptr;
			goto failure;
		}
	}
	sk->sk_gso_type = SKB_GSO_TCPV4;
	sk_setup_caps(sk, &rt->dst);
	rt = nullptr;

	if (likely(!tp->repair)) {
		if (!tp->write_seq)
			WRITE_ONCE(tp->write_seq, secure_tcp_seq(inet->inet_saddr, inet->inet_daddr, inet->inet_sport,
								 usin->sin_port));
		tp->tsoffset = secure_tcp_ts_off(net, inet->inet_saddr, inet->inet_daddr);
	}
	inet->inet_id = u16(get_random_u32());

	// Fast Open may hold the SYN back for the first send's data.
	if (tcp_fastopen_defer_connect(sk, &err))
		return err;
	if (err)
		goto failure;
	err = tcp_connect(sk);
	if (err)
		goto failure;
	return 0;

failure:
	tcp_set_state(sk, TCP_CLOSE);
	if (!(sk->sk_userlocks & SOCK_BINDADDR_LOCK)) {
		inet->inet_saddr = 0;
		inet->inet_rcv_saddr = 0;
	}
	if (rt)
		ip_rt_put(rt);
	sk->sk_route_caps = 0;
	__sk_dst_reset(sk);
	inet->inet_dport = 0;
	return err;
}
}
