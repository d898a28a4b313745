// A SYN on a listener: whether it is answered at all (SYN and accept
// queue limits, the flood decision and its one warning per listener, the
// unproven-peer rule), the request socket made from its options, and the
// request's entry in the SYN queue with its first SYN-ACK.
#include <asm/cmpxchg.h>
#include <ovrin/bug.h>
#include <ovrin/dst.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_sock.h>
#include <ovrin/ip.h>
#include <ovrin/net.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/request_sock.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/sock_reuseport.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/ip.h>
#include <uapi/ovrin/rtnetlink.h>

namespace {

// The route's feature bit that turns ECN on for its connections.
constexpr u32 route_feature_ecn = 1U << 0;

void listen_drop(struct sock *sk)
{
	atomic_inc(&sk->sk_drops);
	__NET_INC_STATS(sock_net(sk), OVRIN_MIB_LISTENDROPS);
}

// The SYN queue or the accept queue is past its limit: answer with a
// cookie (true) or drop.  The first time for this listener says so.
bool syn_flood_action(struct sock *sk, const char *proto)
{
	struct request_sock_queue *queue = &inet_csk(sk)->icsk_accept_queue;
	struct net *net = sock_net(sk);
	const u8 syncookies = READ_ONCE(net->ipv4.sysctl_tcp_syncookies);
	const char *msg = "Dropping request";
	bool want_cookie = false;
	if (syncookies) {
		msg = "Sending cookies";
		want_cookie = true;
		__NET_INC_STATS(net, OVRIN_MIB_TCPREQQFULLDOCOOKIES);
	} else {
		__NET_INC_STATS(net, OVRIN_MIB_TCPREQQFULLDROP);
	}
	if (!xchg(&queue->synflood_warned, 1U) && syncookies != 2 && net_ratelimit())
		pr_info("TCP: %s: Possible SYN flooding on port %d. %s.  Check SNMP counters.\n", proto, sk->sk_num,
			msg);
	return want_cookie;
}

u32 syncookies_of(const struct net *net)
{
	return READ_ONCE(net->ipv4.sysctl_tcp_syncookies);
}

void clear_options(struct tcp_options_received *rx_opt)
{
	rx_opt->tstamp_ok = rx_opt->sack_ok = 0;
	rx_opt->wscale_ok = rx_opt->snd_wscale = 0;
	rx_opt->smc_ok = 0;
}

void openreq_init(struct request_sock *req, const struct tcp_options_received *rx_opt, struct sk_buff *skb,
		  const struct sock *sk)
{
	struct inet_request_sock *ireq = inet_rsk(req);
	struct tcp_request_sock *treq = tcp_rsk(req);
	req->__req_common.skc_rcv_wnd = 0;
	treq->rcv_isn = TCP_SKB_CB(skb)->seq;
	treq->rcv_nxt = TCP_SKB_CB(skb)->seq + 1;
	treq->snt_synack = 0;
	treq->last_oow_ack_time = 0;
	req->mss = rx_opt->mss_clamp;
	req->ts_recent = rx_opt->saw_tstamp ? rx_opt->rcv_tsval : 0;
	ireq->tstamp_ok = rx_opt->tstamp_ok;
	ireq->sack_ok = rx_opt->sack_ok;
	ireq->snd_wscale = rx_opt->snd_wscale;
	ireq->wscale_ok = rx_opt->wscale_ok;
	ireq->acked = 0;
	ireq->ecn_ok = 0;
	ireq->ir_rmt_port = tcp_hdr(skb)->source;
	ireq->ir_num = ntohs(tcp_hdr(skb)->dest);
	ireq->ir_mark = inet_request_mark(sk, skb);
	ireq->smc_ok = rx_opt->smc_ok;
}

// ECN is offered back only to a SYN asking for it with ECE and CWR.
void ecn_create_request(struct request_sock *req, const struct sk_buff *skb, const struct sock *listen_sk,
			const struct dst_entry *dst)
{
	const struct tcphdr *th = tcp_hdr(skb);
	if (!th->ece || !th->cwr)
		return;
	const struct net *net = sock_net(listen_sk);
	const bool ect = (TCP_SKB_CB(skb)->ip_dsfield & IPTOS_ECN_MASK) != 0;
	const u32 features = dst_metric(dst, RTAX_FEATURES);
	const bool ecn_ok_dst = features & route_feature_ecn;
	const bool ecn_ok = READ_ONCE(net->ipv4.sysctl_tcp_ecn) || ecn_ok_dst;
	const bool ca_needs_ecn = inet_csk(listen_sk)->icsk_ca_ops && tcp_ca_needs_ecn(listen_sk);
	if (((!ect || th->res1) && ecn_ok) || ca_needs_ecn)
		inet_rsk(req)->ecn_ok = 1;
}

// Keeps the SYN's headers for the save-SYN option (nothing when memory is
// short).
void reqsk_record_syn(const struct sock *sk, struct request_sock *req, const struct sk_buff *skb)
{
	const u8 mode = tcp_sk(sk)->save_syn;
	if (!mode)
		return;
	const u32 network = u32(skb_transport_header(skb) - skb_network_header(skb));
	const u32 tcp = tcp_hdr(skb)->doff * 4U;
	u32 mac = 0;
	const u8 *base = skb_network_header(skb);
	if (mode == 2 && skb_mac_header_was_set(skb)) {
		mac = u32(skb_network_header(skb) - skb_mac_header(skb));
		base = skb_mac_header(skb);
	}
	const u32 len = mac + network + tcp;
	auto *saved = static_cast<struct saved_syn *>(kmalloc(sizeof(struct saved_syn) + len, GFP_ATOMIC));
	if (!saved)
		return;
	saved->mac_hdrlen = mac;
	saved->network_hdrlen = network;
	saved->tcp_hdrlen = tcp;
	memcpy(saved->data, base, len);
	req->saved_syn = saved;
}

// The MSS option alone (kind 2, length 4, nonzero), the listener's
// user_mss winning when smaller; 0 when there is none.
u16 parse_mss_option(const struct tcphdr *th, u16 user_mss)
{
	const u8 *ptr = reinterpret_cast<const u8 *>(th + 1);
	int length = th->doff * 4 - int(sizeof(*th));
	u16 mss = 0;
	while (length > 0) {
		const u8 opcode = *ptr++;
		if (opcode == TCPOPT_EOL)
			return mss;
		if (opcode == TCPOPT_NOP) {
			length--;
			continue;
		}
		if (length < 2)
			return mss;
		const int opsize = *ptr++;
		if (opsize < 2 || opsize > length)
			return mss;
		if (opcode == TCPOPT_MSS && opsize == TCPOLEN_MSS) {
			u16 in_mss = u16((ptr[0] << 8) | ptr[1]);
			if (in_mss) {
				if (user_mss && user_mss < in_mss)
					in_mss = user_mss;
				mss = in_mss;
			}
		}
		ptr += opsize - 2;
		length -= opsize;
	}
	return mss;
}

} // namespace

extern "C" {

// The mark replies and the child carry: the listener's, or the SYN's when
// the namespace says so.
u32 inet_request_mark(const struct sock *sk, const struct sk_buff *skb)
{
	if (!sk->sk_mark && READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_fwmark_accept))
		return skb->mark;
	return sk->sk_mark;
}

// The device a request is bound to: the listener's; an unbound listener
// in a namespace that accepts across L3 domains takes the SYN's master
// device (none: no such devices exist yet).
int inet_request_bound_dev_if(const struct sock *sk, const struct sk_buff *skb)
{
	return sk->sk_bound_dev_if;
}

// The time the SYN queue last overflowed, in the listener's reuseport
// group when it has one, refreshed at most once a second.
void tcp_synq_overflow(const struct sock *sk)
{
	const u32 now = u32(jiffies);
	struct sock_reuseport *reuse = READ_ONCE(sk->sk_reuseport_cb);
	if (reuse) {
		if (now != READ_ONCE(reuse->synq_overflow_ts))
			WRITE_ONCE(reuse->synq_overflow_ts, now);
		return;
	}
	struct tcp_options_received *rx_opt = &const_cast<struct tcp_sock *>(tcp_sk(sk))->rx_opt;
	if (now - u32(READ_ONCE(rx_opt->ts_recent_stamp)) > HZ)
		WRITE_ONCE(rx_opt->ts_recent_stamp, int(now));
}

struct request_sock *inet_reqsk_alloc(const struct request_sock_ops *ops, struct sock *sk_listener,
				      bool attach_listener)
{
	struct request_sock *req = reqsk_alloc(ops, sk_listener, attach_listener);
	if (!req)
		return nullptr;
	// reqsk_alloc cleared the common part; the family's and TCP's follow.
	memset(reinterpret_cast<char *>(req) + sizeof *req, 0, ops->obj_size - sizeof *req);
	struct inet_request_sock *ireq = inet_rsk(req);
	ireq->ireq_opt = nullptr;
	atomic64_set(&ireq->ir_cookie, 0);
	ireq->ireq_state = TCP_NEW_SYN_RECV;
	ireq->ireq_net = sock_net(sk_listener);
	ireq->ireq_family = sk_listener->sk_family;
	req->saved_syn = nullptr;
	req->num_timeout = 0;
	req->num_retrans = 0;
	req->sk = nullptr;
	refcount_set(&req->rsk_refcnt, 0);
	return req;
}

u16 tcp_get_syncookie_mss(struct request_sock_ops *rsk_ops, const struct tcp_request_sock_ops *af_ops, struct sock *sk,
			  struct tcphdr *th)
{
	if (syncookies_of(sock_net(sk)) != 2 && !inet_csk_reqsk_queue_is_full(sk))
		return 0;
	if (!syn_flood_action(sk, rsk_ops->slab_name))
		return 0;
	if (sk_acceptq_is_full(sk)) {
		__NET_INC_STATS(sock_net(sk), OVRIN_MIB_LISTENOVERFLOWS);
		return 0;
	}
	const u16 mss = parse_mss_option(th, tcp_sk(sk)->rx_opt.user_mss);
	return mss ? mss : af_ops->mss_clamp;
}

int tcp_conn_request(struct request_sock_ops *rsk_ops, const struct tcp_request_sock_ops *af_ops, struct sock *sk,
		     struct sk_buff *skb)
{
	struct tcp_fastopen_cookie foc = {.val = {}, .len = -1, .exp = false};
	u32 isn = TCP_SKB_CB(skb)->tcp_tw_isn;
	struct tcp_options_received tmp_opt = {};
	struct net *net = sock_net(sk);
	struct sock *fastopen_sk = nullptr;
	struct request_sock *req;
	struct dst_entry *dst;
	struct flowi fl;
	bool want_cookie = false;
	const u32 syncookies = syncookies_of(net);

	if ((syncookies == 2 || inet_csk_reqsk_queue_is_full(sk)) && !isn) {
		want_cookie = syn_flood_action(sk, rsk_ops->slab_name);
		if (!want_cookie)
			goto drop;
	}
	if (sk_acceptq_is_full(sk)) {
		__NET_INC_STATS(net, OVRIN_MIB_LISTENOVERFLOWS);
		goto drop;
	}

	req = inet_reqsk_alloc(rsk_ops, sk, !want_cookie);
	if (!req)
		goto drop;
	req->syncookie = want_cookie;
	tcp_rsk(req)->af_specific = af_ops;
	tcp_rsk(req)->ts_off = 0;

	tmp_opt.mss_clamp = af_ops->mss_clamp;
	tmp_opt.user_mss = tcp_sk(sk)->rx_opt.user_mss;
	tcp_parse_options(net, skb, &tmp_opt, 0, want_cookie ? nullptr : &foc);
	// A cookie can carry the negotiated options only in a time stamp.
	if (want_cookie && !tmp_opt.saw_tstamp)
		clear_options(&tmp_opt);
	if (want_cookie)
		tmp_opt.smc_ok = 0;
	tmp_opt.tstamp_ok = tmp_opt.saw_tstamp;
	openreq_init(req, &tmp_opt, skb, sk);
	inet_rsk(req)->no_srccheck = inet_sk(sk)->transparent;
	inet_rsk(req)->ir_iif = inet_request_bound_dev_if(sk, skb);
	af_ops->init_req(req, sk, skb);

	if (tmp_opt.tstamp_ok)
		tcp_rsk(req)->ts_off = af_ops->init_ts_off(net, skb);

	// The security modules may refuse the request before it is routed.
	if (security_inet_conn_request(sk, skb, req))
		goto drop_and_free;
	dst = af_ops->route_req(sk, skb, &fl, req);
	if (!dst)
		goto drop_and_free;

	if (!want_cookie && !isn) {
		const int max_syn_backlog = READ_ONCE(net->ipv4.sysctl_max_syn_backlog);
		// Without cookies, the last quarter of the queue is kept for
		// peers that proved themselves earlier.
		if (!syncookies && max_syn_backlog - inet_csk_reqsk_queue_len(sk) < (max_syn_backlog >> 2) &&
		    !tcp_peer_is_proven(req, dst)) {
			pr_debug("TCP: drop open request from %pI4/%u\n", &inet_rsk(req)->ir_rmt_addr,
				 ntohs(tcp_hdr(skb)->source));
			goto drop_and_release;
		}
		isn = af_ops->init_seq(skb);
	}

	ecn_create_request(req, skb, sk, dst);

	if (want_cookie) {
		__NET_INC_STATS(net, OVRIN_MIB_SYNCOOKIESSENT);
		tcp_synq_overflow(sk);
		isn = af_ops->cookie_init_seq(skb, &req->mss);
		if (!tmp_opt.tstamp_ok)
			inet_rsk(req)->ecn_ok = 0;
	}

	tcp_rsk(req)->snt_isn = isn;
	do {
		tcp_rsk(req)->txhash = get_random_u32();
	} while (!tcp_rsk(req)->txhash);
	tcp_rsk(req)->syn_tos = TCP_SKB_CB(skb)->ip_dsfield;
	tcp_openreq_init_rwin(req, sk, dst);
	req->__req_common.skc_rx_queue_mapping = skb->queue_mapping;
	if (!want_cookie) {
		reqsk_record_syn(sk, req, skb);
		fastopen_sk = tcp_try_fastopen(sk, skb, req, &foc, dst);
	}
	if (fastopen_sk) {
		af_ops->send_synack(fastopen_sk, dst, &fl, req, &foc, TCP_SYNACK_FASTOPEN, skb);
		if (!inet_csk_reqsk_queue_add(sk, req, fastopen_sk)) {
			reqsk_fastopen_remove(fastopen_sk, req, false);
			bh_unlock_sock(fastopen_sk);
			sock_put(fastopen_sk);
			goto drop_and_free;
		}
		sk->sk_data_ready(sk);
		bh_unlock_sock(fastopen_sk);
		sock_put(fastopen_sk);
	} else {
		req->tfo_listener = false;
		if (!want_cookie)
			inet_csk_reqsk_queue_hash_add(sk, req, TCP_TIMEOUT_INIT);
		af_ops->send_synack(sk, dst, &fl, req, &foc, want_cookie ? TCP_SYNACK_COOKIE : TCP_SYNACK_NORMAL, skb);
		if (want_cookie) {
			reqsk_free(req);
			return 0;
		}
	}
	reqsk_put(req);
	return 0;

drop_and_release:
	dst_release(dst);
drop_and_free:
	__reqsk_free(req);
drop:
	listen_drop(sk);
	return 0;
}

} // extern "C"
