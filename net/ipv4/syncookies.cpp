// SYN cookies: when a listener's SYN queue overflows, the SYN-ACK's
// initial sequence number carries what the request needs (the peer's MSS
// as an index into a table, the minute it was made, a keyed hash of the
// connection), no request is kept, and the final ACK rebuilds the request
// and makes the child at once.  Window scale, SACK and ECN travel in the
// low bits of the SYN-ACK's time stamp when time stamps are on.
#include <ovrin/dst.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_sock.h>
#include <ovrin/ip.h>
#include <ovrin/jiffies.h>
#include <ovrin/math64.h>
#include <ovrin/random.h>
#include <ovrin/route.h>
#include <ovrin/secure_seq.h>
#include <ovrin/siphash.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/sock_reuseport.h>
#include <ovrin/tcp.h>
#include <ovrin/time64.h>

namespace {

constexpr u16 msstab[] = {536, 1300, 1440, 1460};

constexpr unsigned int COOKIEBITS = 24;
constexpr u32 COOKIEMASK = (1U << COOKIEBITS) - 1;
// A cookie is good in the minute it was made and the next.
constexpr u32 MAX_SYNCOOKIE_AGE = 2;
constexpr u32 SYNCOOKIE_PERIOD = 60 * HZ;
constexpr u32 SYNCOOKIE_VALID = MAX_SYNCOOKIE_AGE * SYNCOOKIE_PERIOD;

// The time stamp's low bits: the peer's window scale (15: none), SACK
// and ECN.
constexpr u32 TSBITS = 6;
constexpr u32 TS_OPT_WSCALE_MASK = 0xf;
constexpr u32 TS_OPT_SACK = 1U << 4;
constexpr u32 TS_OPT_ECN = 1U << 5;

// The route's feature bit that turns ECN on for its connections.
constexpr u32 route_feature_ecn = 1U << 0;

constinit siphash_key_t syncookie_secret[2];
constinit bool syncookie_secret_ready;

const siphash_key_t *secret(unsigned int c)
{
	if (unlikely(!READ_ONCE(syncookie_secret_ready))) {
		siphash_key_t keys[2];
		get_random_bytes(keys, sizeof keys);
		// Whoever draws first wins; the keys never change afterwards.
		if (!xchg(&syncookie_secret_ready, true))
			memcpy(syncookie_secret, keys, sizeof keys);
	}
	return &syncookie_secret[c];
}

u32 cookie_hash(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport, u32 count, unsigned int c)
{
	return u32(siphash_4u32(u32(saddr), u32(daddr), u32(sport) << 16 | u32(dport), count, secret(c)));
}

u32 secure_tcp_syn_cookie(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport, u32 sseq, u32 data)
{
	const u32 count = tcp_cookie_time();
	return cookie_hash(saddr, daddr, sport, dport, 0, 0) + sseq + (count << COOKIEBITS) +
	       ((cookie_hash(saddr, daddr, sport, dport, count, 1) + data) & COOKIEMASK);
}

// The data value of a cookie made within the last two minutes, or all
// ones.
u32 check_tcp_syn_cookie(u32 cookie, __be32 saddr, __be32 daddr, __be16 sport, __be16 dport, u32 sseq)
{
	const u32 count = tcp_cookie_time();
	cookie -= cookie_hash(saddr, daddr, sport, dport, 0, 0) + sseq;
	const u32 diff = (count - (cookie >> COOKIEBITS)) & (0xffffffffU >> COOKIEBITS);
	if (diff >= MAX_SYNCOOKIE_AGE)
		return 0xffffffffU;
	return (cookie - cookie_hash(saddr, daddr, sport, dport, count - diff, 1)) & COOKIEMASK;
}

// Whether the listener's SYN queue overflowed lately enough for an ACK
// to be a cookie's.
bool tcp_synq_no_recent_overflow(const struct sock *sk)
{
	u32 last_overflow;
	struct sock_reuseport *reuse = READ_ONCE(sk->sk_reuseport_cb);
	if (reuse)
		last_overflow = READ_ONCE(reuse->synq_overflow_ts);
	else
		last_overflow = u32(READ_ONCE(tcp_sk(sk)->rx_opt.ts_recent_stamp));
	const u32 now = u32(jiffies);
	return now - (last_overflow - HZ) > SYNCOOKIE_VALID + HZ;
}

void clear_options(struct tcp_options_received *rx_opt)
{
	rx_opt->tstamp_ok = rx_opt->sack_ok = 0;
	rx_opt->wscale_ok = rx_opt->snd_wscale = 0;
	rx_opt->smc_ok = 0;
}

} // namespace

extern "C" {

u32 tcp_cookie_time(void)
{
	// The minute last computed, checked against the clock with one
	// multiplication: the 64-bit division runs once a minute.
	static u32 minute_seen;
	const u64 now = get_jiffies_64();
	const u32 minute = READ_ONCE(minute_seen);
	const u64 start = u64(minute) * SYNCOOKIE_PERIOD;
	if (now >= start && now - start < SYNCOOKIE_PERIOD)
		return minute;
	u64 val = now;
	do_div(val, SYNCOOKIE_PERIOD);
	WRITE_ONCE(minute_seen, u32(val));
	return u32(val);
}

u32 __cookie_v4_init_sequence(const struct iphdr *iph, const struct tcphdr *th, u16 *mssp)
{
	const u16 mss = *mssp;
	u32 mssind;
	for (mssind = ARRAY_SIZE(msstab) - 1; mssind; mssind--)
		if (mss >= msstab[mssind])
			break;
	*mssp = msstab[mssind];
	return secure_tcp_syn_cookie(iph->saddr, iph->daddr, th->source, th->dest, ntohl(th->seq), mssind);
}

u32 cookie_v4_init_sequence(const struct sk_buff *skb, u16 *mssp)
{
	return __cookie_v4_init_sequence(ip_hdr(skb), tcp_hdr(skb), mssp);
}

int __cookie_v4_check(const struct iphdr *iph, const struct tcphdr *th, u32 cookie)
{
	const u32 seq = ntohl(th->seq) - 1;
	const u32 mssind = check_tcp_syn_cookie(cookie, iph->saddr, iph->daddr, th->source, th->dest, seq);
	return mssind < ARRAY_SIZE(msstab) ? msstab[mssind] : 0;
}

u64 cookie_init_timestamp(struct request_sock *req, u64 now)
{
	const struct inet_request_sock *ireq = inet_rsk(req);
	const u64 ts_now = u32(div_u64(now, NSEC_PER_MSEC));
	u32 options = ireq->wscale_ok ? ireq->snd_wscale : TS_OPT_WSCALE_MASK;
	if (ireq->sack_ok)
		options |= TS_OPT_SACK;
	if (ireq->ecn_ok)
		options |= TS_OPT_ECN;
	u64 ts = (ts_now & ~u64((1U << TSBITS) - 1)) | options;
	// Never ahead of the clock.
	if (ts > ts_now)
		ts -= 1U << TSBITS;
	return ts * NSEC_PER_MSEC;
}

bool cookie_timestamp_decode(const struct net *net, struct tcp_options_received *tcp_opt)
{
	const u32 options = tcp_opt->rcv_tsecr;
	if (!tcp_opt->saw_tstamp) {
		clear_options(tcp_opt);
		return true;
	}
	if (!READ_ONCE(net->ipv4.sysctl_tcp_timestamps))
		return false;
	tcp_opt->sack_ok = (options & TS_OPT_SACK) ? 1 : 0;
	if (tcp_opt->sack_ok && !READ_ONCE(net->ipv4.sysctl_tcp_sack))
		return false;
	if ((options & TS_OPT_WSCALE_MASK) == TS_OPT_WSCALE_MASK)
		return true;
	tcp_opt->wscale_ok = 1;
	tcp_opt->snd_wscale = options & TS_OPT_WSCALE_MASK;
	return READ_ONCE(net->ipv4.sysctl_tcp_window_scaling) != 0;
}

bool cookie_ecn_ok(const struct tcp_options_received *tcp_opt, const struct net *net, const struct dst_entry *dst)
{
	if (!(tcp_opt->rcv_tsecr & TS_OPT_ECN))
		return false;
	if (READ_ONCE(net->ipv4.sysctl_tcp_ecn))
		return true;
	return dst_metric(dst, RTAX_FEATURES) & route_feature_ecn;
}

struct request_sock *cookie_tcp_reqsk_alloc(const struct request_sock_ops *ops,
					    const struct tcp_request_sock_ops *af_ops, struct sock *sk,
					    struct sk_buff *skb)
{
	struct request_sock *req = inet_reqsk_alloc(ops, sk, false);
	if (!req)
		return nullptr;
	struct tcp_request_sock *treq = tcp_rsk(req);
	treq->af_specific = af_ops;
	treq->syn_tos = TCP_SKB_CB(skb)->ip_dsfield;
	return req;
}

struct sock *tcp_get_cookie_sock(struct sock *sk, struct sk_buff *skb, struct request_sock *req, struct dst_entry *dst,
				 u32 tsoff)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	bool own_req;
	struct sock *child = icsk->icsk_af_ops->syn_recv_sock(sk, skb, req, dst, nullptr, &own_req);
	if (child) {
		refcount_set(&req->rsk_refcnt, 1);
		tcp_sk(child)->tsoffset = tsoff;
		if (inet_csk_reqsk_queue_add(sk, req, child))
			return child;
		// The listener stopped listening meanwhile.
		bh_unlock_sock(child);
		sock_put(child);
	}
	__reqsk_free(req);
	return nullptr;
}

struct sock *cookie_v4_check(struct sock *sk, struct sk_buff *skb)
{
	struct net *net = sock_net(sk);
	const struct tcphdr *th = tcp_hdr(skb);
	const u32 cookie = ntohl(th->ack_seq) - 1;
	if (!READ_ONCE(net->ipv4.sysctl_tcp_syncookies) || !th->ack || th->rst)
		return sk;
	if (tcp_synq_no_recent_overflow(sk))
		return sk;
	const int mss = __cookie_v4_check(ip_hdr(skb), th, cookie);
	if (!mss) {
		__NET_INC_STATS(net, OVRIN_MIB_SYNCOOKIESFAILED);
		return sk;
	}
	__NET_INC_STATS(net, OVRIN_MIB_SYNCOOKIESRECV);

	struct tcp_options_received tcp_opt = {};
	tcp_parse_options(net, skb, &tcp_opt, 0, nullptr);
	u32 tsoff = 0;
	if (tcp_opt.saw_tstamp && tcp_opt.rcv_tsecr) {
		tsoff = secure_tcp_ts_off(net, ip_hdr(skb)->daddr, ip_hdr(skb)->saddr);
		tcp_opt.rcv_tsecr -= tsoff;
	}
	if (!cookie_timestamp_decode(net, &tcp_opt))
		return sk;

	// Past the cookie: any failure drops the segment.
	struct request_sock *req = cookie_tcp_reqsk_alloc(&tcp_request_sock_ops, &tcp_request_sock_ipv4_ops, sk, skb);
	if (!req)
		return nullptr;
	struct inet_request_sock *ireq = inet_rsk(req);
	struct tcp_request_sock *treq = tcp_rsk(req);
	treq->rcv_isn = ntohl(th->seq) - 1;
	treq->rcv_nxt = ntohl(th->seq);
	treq->snt_isn = cookie;
	treq->ts_off = 0;
	do {
		treq->txhash = get_random_u32();
	} while (!treq->txhash);
	req->mss = u16(mss);
	ireq->ir_num = ntohs(th->dest);
	ireq->ir_rmt_port = th->source;
	ireq->ir_loc_addr = ip_hdr(skb)->daddr;
	ireq->ir_rmt_addr = ip_hdr(skb)->saddr;
	ireq->ir_mark = inet_request_mark(sk, skb);
	ireq->snd_wscale = tcp_opt.snd_wscale;
	ireq->sack_ok = tcp_opt.sack_ok;
	ireq->wscale_ok = tcp_opt.wscale_ok;
	ireq->tstamp_ok = tcp_opt.saw_tstamp;
	req->ts_recent = tcp_opt.saw_tstamp ? tcp_opt.rcv_tsval : 0;
	treq->snt_synack = 0;
	req->tfo_listener = false;
	ireq->smc_ok = 0;
	ireq->ir_iif = inet_request_bound_dev_if(sk, skb);
	ireq->ireq_opt = tcp_v4_save_options(net, skb);
	req->num_retrans = 0;

	struct flowi4 fl4;
	struct dst_entry *dst = inet_csk_route_req(sk, &fl4, req);
	if (!dst) {
		reqsk_free(req);
		return nullptr;
	}

	// The window the SYN-ACK offered, chosen again (the MSS without the
	// time stamp's room).
	const struct tcp_sock *tp = tcp_sk(sk);
	u32 window_clamp = READ_ONCE(tp->window_clamp);
	if (!window_clamp)
		window_clamp = dst_metric(dst, RTAX_WINDOW);
	const int full_space = tcp_full_space(sk);
	if ((sk->sk_userlocks & SOCK_RCVBUF_LOCK) && (window_clamp > u32(full_space) || window_clamp == 0))
		window_clamp = u32(full_space);
	u32 rcv_wnd = req->__req_common.skc_rcv_wnd;
	u8 rcv_wscale;
	tcp_select_initial_window(sk, full_space, req->mss, &rcv_wnd, &window_clamp, ireq->wscale_ok, &rcv_wscale,
				  dst_metric(dst, RTAX_INITRWND));
	req->__req_common.skc_rcv_wnd = rcv_wnd;
	req->__req_common.skc_window_clamp = window_clamp;
	ireq->rcv_wscale = rcv_wscale;
	ireq->ecn_ok = cookie_ecn_ok(&tcp_opt, net, dst);

	struct sock *ret = tcp_get_cookie_sock(sk, skb, req, dst, tsoff);
	// Later output routes the child by the flow it was made with.
	if (ret)
		inet_sk(ret)->cork.fl.u.ip4 = fl4;
	return ret;
}

} // extern "C"
