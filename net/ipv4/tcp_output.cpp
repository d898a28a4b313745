// TCP segment transmission: the options of each segment and their wire
// layout, building the header and handing a segment to the address
// family, and the send loop that decides how much of the write queue
// may leave now (congestion and peer windows, Nagle, TSO deferral, the
// device-side queue limit, pacing), with the bookkeeping after a send.
#include "tcp_output_internal.h"

#include <ovrin/dst.h>
#include <ovrin/ip.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/math64.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>

using ovrin::max;
using ovrin::min;

namespace {

// The option clock: milliseconds of the packet's departure time.
u32 skb_ts_ms(const struct sk_buff *skb)
{
	return u32(div_u64(skb->skb_mstamp_ns, 1000000));
}

// The options of an active open's SYN: the room they take.
unsigned int syn_options(struct sock *sk, struct sk_buff *skb, struct tcp_out_options *opts)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	unsigned int remaining = MAX_TCP_OPTION_SPACE;
	bool md5 = tcp_md5_key_for(sk);
	if (md5) {
		opts->options |= OPTION_MD5;
		remaining -= TCPOLEN_MD5SIG_ALIGNED;
	}
	// The route may ask for a smaller MSS than the one offered.
	const struct dst_entry *dst = __sk_dst_get(sk);
	if (dst) {
		u32 route_mss = dst_metric_advmss(dst);
		if (route_mss < tp->advmss)
			tp->advmss = u16(route_mss);
	}
	opts->mss = tp->advmss;
	remaining -= TCPOLEN_MSS_ALIGNED;
	// The digest's room leaves none for time stamps next to it.
	if (net->ipv4.sysctl_tcp_timestamps && !md5) {
		opts->options |= OPTION_TS;
		opts->tsval = skb_ts_ms(skb) + tp->tsoffset;
		opts->tsecr = tp->rx_opt.ts_recent;
		remaining -= TCPOLEN_TSTAMP_ALIGNED;
	}
	if (net->ipv4.sysctl_tcp_window_scaling) {
		opts->ws = tp->rx_opt.rcv_wscale;
		opts->options |= OPTION_WSCALE;
		remaining -= TCPOLEN_WSCALE_ALIGNED;
	}
	if (net->ipv4.sysctl_tcp_sack) {
		opts->options |= OPTION_SACK_ADVERTISE;
		// It shares the time stamps' word when they go too.
		if (!(opts->options & OPTION_TS))
			remaining -= TCPOLEN_SACKPERM_ALIGNED;
	}
	// A Fast Open client's cookie, or its request for one, when it fits.
	if (struct tcp_fastopen_request *fo = tp->fastopen_req; unlikely(fo) && fo->cookie.len >= 0) {
		u32 need = u32(fo->cookie.len) + (fo->cookie.exp ? TCPOLEN_EXP_FASTOPEN_BASE : TCPOLEN_FASTOPEN_BASE);
		need = (need + 3) & ~3U;
		if (remaining >= need) {
			opts->options |= OPTION_FAST_OPEN_COOKIE;
			opts->fastopen_cookie = &fo->cookie;
			remaining -= need;
			tp->syn_fastopen = 1;
			tp->syn_fastopen_exp = fo->cookie.exp ? 1 : 0;
		}
	}
	return MAX_TCP_OPTION_SPACE - remaining;
}

// Writes the segment's header fields and options into the pushed room.
void build_header(struct sock *sk, struct sk_buff *skb, unsigned int header_size, u32 rcv_nxt,
		  struct tcp_out_options *opts)
{
	const struct inet_sock *inet = inet_sk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	const struct tcp_skb_cb *tcb = TCP_SKB_CB(skb);
	struct tcphdr *th = tcp_hdr(skb);
	th->source = inet->inet_sport;
	th->dest = inet->inet_dport;
	th->seq = htonl(tcb->seq);
	th->ack_seq = htonl(rcv_nxt);
	reinterpret_cast<__be16 *>(th)[6] = htons(u16(((header_size >> 2) << 12) | tcb->tcp_flags));
	th->check = 0;
	th->urg_ptr = 0;
	// The urgent pointer counts from this segment; beyond 16 bits it says
	// "further than this", as long as the pointed byte is not sent yet.
	if (unlikely(tcp_urg_mode(tp) && before(tcb->seq, tp->snd_up))) {
		if (before(tp->snd_up, tcb->seq + 0x10000)) {
			th->urg_ptr = htons(u16(tp->snd_up - tcb->seq));
			th->urg = 1;
		} else if (after(tcb->seq + 0xFFFF, tp->snd_nxt)) {
			th->urg_ptr = htons(0xFFFF);
			th->urg = 1;
		}
	}
	tcp_options_write(th, tp, opts);
	skb_shinfo(skb)->gso_type = sk->sk_gso_type;
	if (likely(!(tcb->tcp_flags & TCPHDR_SYN))) {
		th->window = htons(tcp_select_window(sk));
		tcp_ecn_send(sk, skb, th, header_size);
	} else {
		// A SYN's window is never scaled.
		th->window = htons(u16(min(tp->rcv_wnd, 65535U)));
	}
}

// The ACK this segment carries answers what was waiting.
void event_ack_sent(struct sock *sk, unsigned int pkts, u32 rcv_nxt)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct inet_connection_sock *icsk = inet_csk(sk);
	if (unlikely(tp->compressed_ack)) {
		NET_ADD_STATS(sock_net(sk), OVRIN_MIB_TCPACKCOMPRESSED, tp->compressed_ack);
		tp->compressed_ack = 0;
		if (hrtimer_try_to_cancel(&tp->compressed_ack_timer) == 1)
			__sock_put(sk);
	}
	if (unlikely(rcv_nxt != tp->rcv_nxt))
		return; // a special ACK sent out of line
	if (icsk->icsk_ack.quick) {
		if (pkts >= icsk->icsk_ack.quick) {
			icsk->icsk_ack.quick = 0;
			icsk->icsk_ack.ato = TCP_ATO_MIN;
		} else {
			icsk->icsk_ack.quick -= u8(pkts);
		}
	}
	inet_csk_clear_xmit_timer(sk, ICSK_TIME_DACK);
}

// The first data after a quiet spell, and interactive mode for a
// connection that answers what it just received.
void event_data_sent(struct tcp_sock *tp, struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	const u32 now = u32(jiffies);
	if (tcp_packets_in_flight(tp) == 0)
		tcp_ca_event(sk, CA_EVENT_TX_START);
	tp->lsndtime = now;
	if (s32(now - icsk->icsk_ack.lrcvtime) < s32(icsk->icsk_ack.ato))
		inet_csk_enter_pingpong_mode(sk);
}

} // namespace

extern "C" {

void tcp_mstamp_refresh(struct tcp_sock *tp)
{
	u64 val = ktime_get_ns();
	tp->tcp_clock_cache = val;
	tp->tcp_mstamp = div_u64(val, 1000);
}

unsigned int tcp_established_options(struct sock *sk, struct sk_buff *skb, struct tcp_out_options *opts)
{
	struct tcp_sock *tp = tcp_sk(sk);
	unsigned int size = 0;
	*opts = {};
	if (tcp_md5_key_for(sk)) {
		opts->options |= OPTION_MD5;
		size += TCPOLEN_MD5SIG_ALIGNED;
	}
	if (likely(tp->rx_opt.tstamp_ok)) {
		opts->options |= OPTION_TS;
		opts->tsval = skb ? skb_ts_ms(skb) + tp->tsoffset : 0;
		opts->tsecr = tp->rx_opt.ts_recent;
		size += TCPOLEN_TSTAMP_ALIGNED;
	}
	unsigned int eff_sacks = tp->rx_opt.num_sacks + tp->rx_opt.dsack;
	if (unlikely(eff_sacks)) {
		const unsigned int remaining = MAX_TCP_OPTION_SPACE - size;
		if (unlikely(remaining < TCPOLEN_SACK_BASE_ALIGNED + TCPOLEN_SACK_PERBLOCK))
			return size;
		opts->num_sack_blocks =
			u8(min(eff_sacks, (remaining - TCPOLEN_SACK_BASE_ALIGNED) / TCPOLEN_SACK_PERBLOCK));
		size += TCPOLEN_SACK_BASE_ALIGNED + opts->num_sack_blocks * TCPOLEN_SACK_PERBLOCK;
	}
	return size;
}

void tcp_options_write(struct tcphdr *th, struct tcp_sock *tp, struct tcp_out_options *opts)
{
	u8 *p = reinterpret_cast<u8 *>(th + 1);
	auto put32 = [&p](u32 v) {
		p[0] = u8(v >> 24);
		p[1] = u8(v >> 16);
		p[2] = u8(v >> 8);
		p[3] = u8(v);
		p += 4;
	};
	auto word = [&put32](u8 a, u8 b, u8 c, u8 d) { put32(u32(a) << 24 | u32(b) << 16 | u32(c) << 8 | d); };
	const u16 options = opts->options;
	if (unlikely(options & OPTION_MD5)) {
		word(TCPOPT_NOP, TCPOPT_NOP, TCPOPT_MD5SIG, TCPOLEN_MD5SIG);
		// The digest goes here once the header is complete.
		opts->hash_location = p;
		memset(p, 0, 16);
		p += 16;
	}
	if (unlikely(opts->mss))
		put32(u32(TCPOPT_MSS) << 24 | u32(TCPOLEN_MSS) << 16 | opts->mss);
	if (likely(options & OPTION_TS)) {
		if (unlikely(options & OPTION_SACK_ADVERTISE))
			word(TCPOPT_SACK_PERM, TCPOLEN_SACK_PERM, TCPOPT_TIMESTAMP, TCPOLEN_TIMESTAMP);
		else
			word(TCPOPT_NOP, TCPOPT_NOP, TCPOPT_TIMESTAMP, TCPOLEN_TIMESTAMP);
		put32(opts->tsval);
		put32(opts->tsecr);
	}
	if (unlikely((options & OPTION_SACK_ADVERTISE) && !(options & OPTION_TS)))
		word(TCPOPT_NOP, TCPOPT_NOP, TCPOPT_SACK_PERM, TCPOLEN_SACK_PERM);
	if (unlikely(options & OPTION_WSCALE))
		word(TCPOPT_NOP, TCPOPT_WINDOW, TCPOLEN_WINDOW, opts->ws);
	if (unlikely(opts->num_sack_blocks)) {
		const bool dsack = tp->rx_opt.dsack;
		word(TCPOPT_NOP, TCPOPT_NOP, TCPOPT_SACK,
		     u8(TCPOLEN_SACK_BASE + opts->num_sack_blocks * TCPOLEN_SACK_PERBLOCK));
		for (unsigned int i = 0; i < opts->num_sack_blocks; i++) {
			const struct tcp_sack_block *b =
				dsack ? (i == 0 ? &tp->duplicate_sack[0] : &tp->selective_acks[i - 1])
				      : &tp->selective_acks[i];
			put32(b->start_seq);
			put32(b->end_seq);
		}
		// A D-SACK is reported once.
		if (dsack)
			tp->rx_opt.dsack = 0;
	}
	if (unlikely(options & OPTION_FAST_OPEN_COOKIE)) {
		struct tcp_fastopen_cookie *foc = opts->fastopen_cookie;
		u8 *start = p;
		unsigned int len;
		if (foc->exp) {
			len = TCPOLEN_EXP_FASTOPEN_BASE + unsigned(foc->len);
			p[0] = TCPOPT_EXP;
			p[1] = u8(len);
			p[2] = u8(TCPOPT_FASTOPEN_MAGIC >> 8);
			p[3] = u8(TCPOPT_FASTOPEN_MAGIC & 0xFF);
			memcpy(p + 4, foc->val, unsigned(foc->len));
		} else {
			len = TCPOLEN_FASTOPEN_BASE + unsigned(foc->len);
			p[0] = TCPOPT_FASTOPEN;
			p[1] = u8(len);
			memcpy(p + 2, foc->val, unsigned(foc->len));
		}
		// Padding: NOPs, so that the option stays readable.
		unsigned int aligned = round_up(len, 4U);
		memset(start + len, TCPOPT_NOP, aligned - len);
		p = start + aligned;
	}
}

int __tcp_transmit_skb(struct sock *sk, struct sk_buff *skb, int clone_it, gfp_t gfp_mask, u32 rcv_nxt)
{
	struct inet_sock *inet = inet_sk(sk);
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	BUG_ON(!skb || !tcp_skb_pcount(skb));
	u64 prior_wstamp = tp->tcp_wstamp_ns;
	tp->tcp_wstamp_ns = max(tp->tcp_wstamp_ns, tp->tcp_clock_cache);
	skb->skb_mstamp_ns = tp->tcp_wstamp_ns;
	struct sk_buff *oskb = nullptr;
	if (likely(clone_it)) {
		oskb = skb;
		TCP_SKB_CB(oskb)->tx.in_flight = TCP_SKB_CB(oskb)->end_seq - tp->snd_una;
		// The queued packet's time-sorted link shares the destination
		// and destructor words: the copy must not inherit it.
		struct list_head anchor = oskb->tcp_tsorted_anchor;
		oskb->_skb_refdst = 0;
		oskb->destructor = nullptr;
		skb = unlikely(skb_cloned(oskb)) ? pskb_copy(oskb, gfp_mask) : skb_clone(oskb, gfp_mask);
		oskb->tcp_tsorted_anchor = anchor;
		if (unlikely(!skb))
			return -ENOBUFS;
		skb->dev = nullptr;
	}
	const struct tcp_skb_cb *tcb = TCP_SKB_CB(skb);
	struct tcp_out_options opts = {};
	unsigned int header_size;
	if (unlikely(tcb->tcp_flags & TCPHDR_SYN)) {
		header_size = syn_options(sk, skb, &opts) + 20;
	} else {
		header_size = tcp_established_options(sk, skb, &opts) + 20;
		// A packet the device cuts gets PSH on every part.
		if (tcp_skb_pcount(skb) > 1)
			TCP_SKB_CB(skb)->tcp_flags |= TCPHDR_PSH;
	}
	// Out-of-order delivery to the device is harmless while little of
	// ours is on the way there.
	skb->ooo_okay = refcount_read(&sk->sk_wmem_alloc) < 449;
	skb->pfmemalloc = 0;
	skb_push(skb, header_size);
	skb_reset_transport_header(skb);
	skb_orphan(skb);
	skb->sk = sk;
	skb->destructor = skb->truesize == 2 ? __sock_wfree : tcp_wfree;
	skb->hash = sk->sk_txhash;
	refcount_add(int(skb->truesize), &sk->sk_wmem_alloc);
	skb->dst_pending_confirm = READ_ONCE(sk->sk_dst_pending_confirm) != 0;

	build_header(sk, skb, header_size, rcv_nxt, &opts);
	if (unlikely(opts.options & OPTION_MD5)) {
		// Signed segments are never cut by the device.
		sk->sk_route_nocaps |= NETIF_F_GSO_MASK;
		sk->sk_route_caps &= ~NETIF_F_GSO_MASK;
		tcp_md5_write_digest(opts.hash_location, sk, skb);
	}
	icsk->icsk_af_ops->send_check(sk, skb);
	if (likely(tcb->tcp_flags & TCPHDR_ACK))
		event_ack_sent(sk, tcp_skb_pcount(skb), rcv_nxt);
	if (skb->len != header_size) {
		event_data_sent(tp, sk);
		tp->data_segs_out += u32(tcp_skb_pcount(skb));
		tp->bytes_sent += skb->len - header_size;
	}
	struct net *net = sock_net(sk);
	if (after(tcb->end_seq, tp->snd_nxt) || tcb->seq == tcb->end_seq)
		__mib_add(net->mib.tcp_statistics, TCP_MIB_OUTSEGS, unsigned(tcp_skb_pcount(skb)));
	tp->segs_out += u32(tcp_skb_pcount(skb));
	skb_shinfo(skb)->gso_segs = u16(tcp_skb_pcount(skb));
	skb_shinfo(skb)->gso_size = u16(tcp_skb_mss(skb));
	// The network layer's control block starts clean.
	memset(skb->cb, 0, 24);
	if (tp->tcp_tx_delay)
		skb->skb_mstamp_ns += u64(tp->tcp_tx_delay) * NSEC_PER_USEC;
	int err = icsk->icsk_af_ops->queue_xmit(sk, skb, &inet->cork.fl);
	if (unlikely(err > 0)) {
		tcp_enter_cwr(sk);
		err = err == NET_XMIT_CN ? 0 : err;
	}
	if (!err && oskb) {
		tcp_update_skb_after_send(sk, oskb, prior_wstamp);
		tcp_rate_skb_sent(sk, oskb);
	}
	return err;
}

int tcp_transmit_skb(struct sock *sk, struct sk_buff *skb, int clone_it, gfp_t gfp_mask)
{
	return __tcp_transmit_skb(sk, skb, clone_it, gfp_mask, tcp_sk(sk)->rcv_nxt);
}

void tcp_event_new_data_sent(struct sock *sk, struct sk_buff *skb)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	unsigned int prior_packets = tp->packets_out;
	tp->snd_nxt = TCP_SKB_CB(skb)->end_seq;
	__skb_unlink(skb, &sk->sk_write_queue);
	tcp_rbtree_insert(&tcp_rtx_queue_root(sk), skb);
	if (!tp->highest_sack)
		tp->highest_sack = skb;
	tp->packets_out += u32(tcp_skb_pcount(skb));
	if (!prior_packets || icsk->icsk_pending == ICSK_TIME_LOSS_PROBE)
		tcp_rearm_rto(sk);
	NET_ADD_STATS(sock_net(sk), OVRIN_MIB_TCPORIGDATASENT, unsigned(tcp_skb_pcount(skb)));
	tcp_check_space(sk);
}

void tcp_rbtree_insert(struct rb_root *root, struct sk_buff *skb)
{
	struct rb_node **p = &root->rb_node;
	struct rb_node *parent = nullptr;
	while (*p) {
		parent = *p;
		struct sk_buff *skb1 = rb_entry(parent, struct sk_buff, rbnode);
		p = before(TCP_SKB_CB(skb)->seq, TCP_SKB_CB(skb1)->seq) ? &parent->rb_left : &parent->rb_right;
	}
	rb_link_node(&skb->rbnode, parent, p);
	rb_insert_color(&skb->rbnode, root);
}

} // extern "C"
