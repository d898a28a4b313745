// Connecting IPv4 datagram sockets (UDP, raw, ping): fixing the peer,
// choosing the source and caching the route to the peer; renewing a
// cached route that went stale when the owner lets go of the socket; and
// the common disconnect.
#include <ovrin/errno.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_sock.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/netdevice.h>
#include <ovrin/random.h>
#include <ovrin/route.h>
#include <ovrin/sock.h>
#include <ovrin/sock_reuseport.h>

namespace {

u8 conn_tos(const struct sock *sk)
{
	return u8((inet_sk(sk)->tos & 0x1E) | (sock_flag(sk, SOCK_LOCALROUTE) ? 1 : 0));
}

} // namespace

extern "C" {

int __ip4_datagram_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	struct inet_sock *inet = inet_sk(sk);
	auto *usin = reinterpret_cast<struct sockaddr_in *>(uaddr);
	struct net *net = sock_net(sk);

	if (addr_len < int(sizeof(*usin)))
		return -EINVAL;
	if (usin->sin_family != AF_INET)
		return -EAFNOSUPPORT;

	sk_dst_reset(sk);

	int oif = sk->sk_bound_dev_if;
	__be32 saddr = inet->inet_saddr;
	if (ipv4_is_multicast(usin->sin_addr.s_addr)) {
		if (!oif || l3mdev_index_is_master(net, oif))
			oif = inet->mc_index;
		if (!saddr)
			saddr = inet->mc_addr;
	}

	// The connected flow lives in the socket: later sends reuse it.
	struct flowi4 *fl4 = &inet->cork.fl.u.ip4;
	*fl4 = {};
	fl4->flowi4_oif = oif;
	fl4->flowi4_iif = 1; // loopback: an output look-up
	fl4->flowi4_mark = sk->sk_mark;
	fl4->flowi4_tos = conn_tos(sk);
	fl4->flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4->flowi4_proto = u8(sk->sk_protocol);
	fl4->flowi4_flags = inet->transparent ? FLOWF_ANY_SOURCE : 0;
	fl4->flowi4_uid = sk->sk_uid.val;
	fl4->daddr = usin->sin_addr.s_addr;
	fl4->saddr = saddr;
	fl4->fl4_dport = usin->sin_port;
	fl4->fl4_sport = inet->inet_sport;

	struct rtable *rt;
	if (!fl4->daddr || !fl4->saddr) {
		// Let routing fill in what the caller left open.
		rt = ip_route_output_key_hash(net, fl4, nullptr);
		if (IS_ERR(rt))
			return int(PTR_ERR(rt));
		ip_rt_put(rt);
	}
	rt = ip_route_output_flow(net, fl4, sk);
	if (IS_ERR(rt)) {
		int err = int(PTR_ERR(rt));
		if (err == -ENETUNREACH)
			IP_INC_STATS(net, IPSTATS_MIB_OUTNOROUTES);
		return err;
	}
	if ((rt->rt_flags & RTFLAG_BROADCAST) && !sock_flag(sk, SOCK_BROADCAST)) {
		ip_rt_put(rt);
		return -EACCES;
	}
	if (!inet->inet_saddr)
		inet->inet_saddr = fl4->saddr;
	if (!inet->inet_rcv_saddr) {
		inet->inet_rcv_saddr = fl4->saddr;
		if (sk->sk_prot->rehash)
			sk->sk_prot->rehash(sk);
	}
	inet->inet_daddr = fl4->daddr;
	inet->inet_dport = usin->sin_port;
	reuseport_has_conns(sk, true);
	sk->sk_state = TCP_ESTABLISHED;
	u32 txhash = get_random_u32();
	sk->sk_txhash = txhash ?: 1;
	inet->inet_id = u16(get_random_u32());
	sk_dst_set(sk, &rt->dst);
	return 0;
}

int ip4_datagram_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	lock_sock(sk);
	int res = __ip4_datagram_connect(sk, uaddr, addr_len);
	release_sock(sk);
	return res;
}

void ip4_datagram_release_cb(struct sock *sk)
{
	struct inet_sock *inet = inet_sk(sk);
	rcu_read_lock();
	struct dst_entry *dst = __sk_dst_get(sk);
	if (!dst || !dst->obsolete || dst_check(dst, 0)) {
		rcu_read_unlock();
		return;
	}
	struct ip_options_rcu *inet_opt = inet->inet_opt;
	__be32 daddr = inet->inet_daddr;
	if (inet_opt && inet_opt->opt.srr)
		daddr = inet_opt->opt.faddr;
	struct flowi4 fl4 = {};
	fl4.flowi4_oif = sk->sk_bound_dev_if;
	fl4.flowi4_mark = sk->sk_mark;
	fl4.flowi4_tos = conn_tos(sk);
	fl4.flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4.flowi4_proto = u8(sk->sk_protocol);
	fl4.flowi4_flags = inet_sk_flowi_flags(sk);
	fl4.flowi4_uid = sk->sk_uid.val;
	fl4.daddr = daddr;
	fl4.saddr = inet->inet_saddr;
	fl4.fl4_dport = inet->inet_dport;
	fl4.fl4_sport = inet->inet_sport;
	struct rtable *rt = ip_route_output_flow(sock_net(sk), &fl4, sk);
	sk_dst_set(sk, IS_ERR(rt) ? nullptr : &rt->dst);
	rcu_read_unlock();
}

int __udp_disconnect(struct sock *sk, int flags)
{
	struct inet_sock *inet = inet_sk(sk);
	sk->sk_state = TCP_CLOSE;
	inet->inet_daddr = 0;
	inet->inet_dport = 0;
	sk->sk_bound_dev_if = 0;
	if (!(sk->sk_userlocks & SOCK_BINDADDR_LOCK)) {
		inet->inet_saddr = 0;
		inet->inet_rcv_saddr = 0;
		if ((sk->sk_userlocks & SOCK_BINDPORT_LOCK) && sk->sk_prot->rehash)
			sk->sk_prot->rehash(sk);
	}
	if (!(sk->sk_userlocks & SOCK_BINDPORT_LOCK)) {
		sk->sk_prot->unhash(sk);
		inet->inet_sport = 0;
	}
	sk_dst_reset(sk);
	return 0;
}

} // extern "C"
