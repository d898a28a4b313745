// TCP's request sockets over IPv4: the SYN handed to a listener, the
// request's addresses and echoed IP options, its SYN-ACK and ACK, and the
// child socket made when the handshake completes.
#include <ovrin/dst.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_hashtables.h>
#include <ovrin/inet_sock.h>
#include <ovrin/ip.h>
#include <ovrin/math64.h>
#include <ovrin/netdevice.h>
#include <ovrin/random.h>
#include <ovrin/route.h>
#include <ovrin/secure_seq.h>
#include <ovrin/slab.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>
#include <ovrin/timekeeping.h>
#include <uapi/ovrin/ip.h>

namespace {

void listen_drop(const struct sock *sk)
{
	atomic_inc(&const_cast<struct sock *>(sk)->sk_drops);
	__NET_INC_STATS(sock_net(sk), OVRIN_MIB_LISTENDROPS);
}

struct sock *req_to_sk(struct request_sock *req)
{
	return reinterpret_cast<struct sock *>(req);
}

void tcp_v4_init_req(struct request_sock *req, const struct sock *sk_listener, struct sk_buff *skb)
{
	struct inet_request_sock *ireq = inet_rsk(req);
	ireq->ir_loc_addr = ip_hdr(skb)->daddr;
	ireq->ir_rmt_addr = ip_hdr(skb)->saddr;
	ireq->ireq_opt = tcp_v4_save_options(sock_net(sk_listener), skb);
}

struct dst_entry *tcp_v4_route_req(const struct sock *sk, struct sk_buff *skb, struct flowi *fl,
				   const struct request_sock *req)
{
	return inet_csk_route_req(sk, &fl->u.ip4, req);
}

u32 tcp_v4_init_seq(const struct sk_buff *skb)
{
	return secure_tcp_seq(ip_hdr(skb)->daddr, ip_hdr(skb)->saddr, tcp_hdr(skb)->dest, tcp_hdr(skb)->source);
}

u32 tcp_v4_init_ts_off(const struct net *net, const struct sk_buff *skb)
{
	return secure_tcp_ts_off(net, ip_hdr(skb)->daddr, ip_hdr(skb)->saddr);
}

// The checksum of a reply built for a request: the pseudo-header of its
// two addresses, the rest left to the device or the output path.
void send_check(struct sk_buff *skb, __be32 saddr, __be32 daddr)
{
	struct tcphdr *th = tcp_hdr(skb);
	u64 s = saddr;
	s += daddr;
	s += u64(IPPROTO_TCP + skb->len) << 8;
	s = (s & 0xffffffff) + (s >> 32);
	s = (s & 0xffffffff) + (s >> 32);
	th->check = __sum16(~csum_fold(__wsum(u32(s))));
	skb->csum_start = u16(skb_transport_header(skb) - skb->head);
	skb->csum_offset = 16;
	skb->ip_summed = CHECKSUM_PARTIAL;
}

int tcp_v4_send_synack(const struct sock *sk, struct dst_entry *dst, struct flowi *fl, struct request_sock *req,
		       struct tcp_fastopen_cookie *foc, enum tcp_synack_type synack_type, struct sk_buff *syn_skb)
{
	const struct inet_request_sock *ireq = inet_rsk(req);
	struct flowi4 fl4;
	if (!dst) {
		dst = inet_csk_route_req(sk, &fl4, req);
		if (!dst)
			return -1;
	}
	struct sk_buff *skb = tcp_make_synack(sk, dst, req, foc, synack_type, syn_skb);
	if (!skb)
		return -1;
	send_check(skb, ireq->ir_loc_addr, ireq->ir_rmt_addr);
	const u8 listener_tos = inet_sk(sk)->tos;
	u8 tos = listener_tos;
	if (READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_reflect_tos))
		tos = u8((tcp_rsk(req)->syn_tos & ~IPTOS_ECN_MASK) | (listener_tos & IPTOS_ECN_MASK));
	const int err = ip_build_and_send_pkt(skb, sk, ireq->ir_loc_addr, ireq->ir_rmt_addr, ireq->ireq_opt, tos);
	// A congestion notification from below still sent the packet.
	return err == NET_XMIT_CN ? 0 : err;
}

void tcp_v4_reqsk_send_ack(const struct sock *sk, struct sk_buff *skb, struct request_sock *req)
{
	const u32 seq = sk->sk_state == TCP_LISTEN ? tcp_rsk(req)->snt_isn + 1 : tcp_sk(sk)->snd_nxt;
	const u32 now_ms = u32(div_u64(ktime_get_ns(), 1000000));
	const auto *parm = reinterpret_cast<const struct inet_skb_parm *>(TCP_SKB_CB(skb)->header);
	const int l3index = (parm->flags & IPCB_L3SLAVE) ? skb->skb_iif : 0;
	struct tcp_md5sig_key *key = tcp_md5_do_lookup(sk, l3index, &ip_hdr(skb)->saddr, AF_INET);
	tcp_v4_send_ack(sk, skb, seq, tcp_rsk(req)->rcv_nxt, req->__req_common.skc_rcv_wnd >> inet_rsk(req)->rcv_wscale,
			now_ms + tcp_rsk(req)->ts_off, req->ts_recent, 0, key,
			inet_rsk(req)->no_srccheck ? IP_REPLY_ARG_NOSRCCHECK : 0, ip_hdr(skb)->tos);
}

void tcp_v4_reqsk_destructor(struct request_sock *req)
{
	kfree(inet_rsk(req)->ireq_opt);
}

} // namespace

extern "C" {

constinit struct request_sock_ops tcp_request_sock_ops = {
	.family = PF_INET,
	.obj_size = sizeof(struct tcp_request_sock),
	.rtx_syn_ack = tcp_rtx_synack,
	.send_ack = tcp_v4_reqsk_send_ack,
	.send_reset = tcp_v4_send_reset,
	.destructor = tcp_v4_reqsk_destructor,
	.syn_ack_timeout = tcp_syn_ack_timeout,
};

constinit const struct tcp_request_sock_ops tcp_request_sock_ipv4_ops = {
	.mss_clamp = TCP_MSS_DEFAULT,
	.req_md5_lookup = tcp_v4_md5_lookup,
	.calc_md5_hash = tcp_v4_md5_hash_skb,
	.init_req = tcp_v4_init_req,
	.cookie_init_seq = cookie_v4_init_sequence,
	.route_req = tcp_v4_route_req,
	.init_seq = tcp_v4_init_seq,
	.init_ts_off = tcp_v4_init_ts_off,
	.send_synack = tcp_v4_send_synack,
};

int tcp_v4_conn_request(struct sock *sk, struct sk_buff *skb)
{
	// Never a connection for a broadcast or multicast destination.
	if (skb_rtable(skb)->rt_flags & (RTFLAG_BROADCAST | RTFLAG_MULTICAST)) {
		listen_drop(sk);
		return 0;
	}
	return tcp_conn_request(&tcp_request_sock_ops, &tcp_request_sock_ipv4_ops, sk, skb);
}

struct sock *tcp_v4_syn_recv_sock(const struct sock *sk, struct sk_buff *skb, struct request_sock *req,
				  struct dst_entry *dst, struct request_sock *req_unhash, bool *own_req)
{
	struct inet_request_sock *ireq = inet_rsk(req);
	struct sock *newsk;
	struct inet_sock *newinet;
	struct ip_options_rcu *inet_opt;
	bool found_dup_sk = false;

	if (sk_acceptq_is_full(sk)) {
		__NET_INC_STATS(sock_net(sk), OVRIN_MIB_LISTENOVERFLOWS);
		goto exit_nonewsk;
	}
	newsk = tcp_create_openreq_child(sk, req, skb);
	if (!newsk)
		goto exit_nonewsk;

	newsk->sk_gso_type = SKB_GSO_TCPV4;
	inet_sk_rx_dst_set(newsk, skb);
	newinet = inet_sk(newsk);
	newsk->sk_daddr = ireq->ir_rmt_addr;
	newsk->sk_rcv_saddr = ireq->ir_loc_addr;
	newsk->sk_bound_dev_if = ireq->ir_iif;
	newinet->inet_saddr = ireq->ir_loc_addr;
	inet_opt = ireq->ireq_opt;
	newinet->inet_opt = inet_opt;
	newinet->mc_index = skb->skb_iif;
	newinet->mc_ttl = ip_hdr(skb)->ttl;
	newinet->rcv_tos = ip_hdr(skb)->tos;
	inet_csk(newsk)->icsk_ext_hdr_len = inet_opt ? inet_opt->opt.optlen : 0;
	newinet->inet_id = u16(get_random_u32());
	if (READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_reflect_tos))
		newinet->tos = u8(tcp_rsk(req)->syn_tos & ~IPTOS_ECN_MASK);

	if (!dst) {
		dst = inet_csk_route_child_sock(sk, newsk, req);
		if (!dst)
			goto put_and_exit;
	}
	sk_setup_caps(newsk, dst);
	tcp_ca_openreq_child(newsk, dst);
	tcp_sync_mss(newsk, dst_mtu(dst));
	{
		u16 advmss = u16(dst_metric_advmss(dst));
		const u16 user_mss = tcp_sk(sk)->rx_opt.user_mss;
		if (user_mss && user_mss < advmss)
			advmss = user_mss;
		tcp_sk(newsk)->advmss = advmss;
	}
	tcp_initialize_rcv_mss(newsk);

	{
		// The listener's key for the peer signs the child's segments.
		const int l3index = l3mdev_master_ifindex_by_index(sock_net(sk), ireq->ir_iif);
		const struct tcp_md5sig_key *key = tcp_md5_do_lookup(sk, l3index, &newsk->sk_daddr, AF_INET);
		if (key &&
		    tcp_md5_do_add(newsk, &newsk->sk_daddr, AF_INET, 32, l3index, key->key, key->keylen, GFP_ATOMIC))
			goto put_and_exit;
	}

	if (__inet_inherit_port(sk, newsk) < 0)
		goto put_and_exit;
	*own_req = inet_ehash_nolisten(newsk, req_unhash ? req_to_sk(req_unhash) : nullptr, &found_dup_sk);
	if (*own_req) {
		// The child owns the saved SYN and the IP options from now on.
		tcp_sk(newsk)->saved_syn = req->saved_syn;
		req->saved_syn = nullptr;
		ireq->ireq_opt = nullptr;
	} else {
		newinet->inet_opt = nullptr;
		if (!req_unhash && found_dup_sk) {
			// A cookie's child whose connection exists already.
			bh_unlock_sock(newsk);
			sock_put(newsk);
			newsk = nullptr;
		}
	}
	return newsk;

exit_nonewsk:
	dst_release(dst);
	listen_drop(sk);
	return nullptr;
put_and_exit:
	newinet->inet_opt = nullptr;
	inet_csk_prepare_forced_close(newsk);
	tcp_done(newsk);
	listen_drop(sk);
	return nullptr;
}

// A copy of the SYN's IP options turned round for the replies, or null
// (no options, no memory, or options that cannot be echoed).
struct ip_options_rcu *tcp_v4_save_options(struct net *net, struct sk_buff *skb)
{
	const auto *parm = reinterpret_cast<const struct inet_skb_parm *>(&TCP_SKB_CB(skb)->header);
	const struct ip_options *opt = &parm->opt;
	if (!opt->optlen)
		return nullptr;
	auto *dopt =
		static_cast<struct ip_options_rcu *>(kmalloc(sizeof(struct ip_options_rcu) + opt->optlen, GFP_ATOMIC));
	if (dopt && __ip_options_echo(net, &dopt->opt, skb, opt)) {
		kfree(dopt);
		dopt = nullptr;
	}
	return dopt;
}

u16 tcp_v4_get_syncookie(struct sock *sk, struct iphdr *iph, struct tcphdr *th, u32 *cookie)
{
	u16 mss = tcp_get_syncookie_mss(&tcp_request_sock_ops, &tcp_request_sock_ipv4_ops, sk, th);
	if (mss) {
		*cookie = __cookie_v4_init_sequence(iph, th, &mss);
		tcp_synq_overflow(sk);
	}
	return mss;
}

} // extern "C"
