// Input on an established connection: header prediction's fast path, the
// slow path's checks (PAWS, sequence window, RST and SYN with challenge
// ACKs), the delayed-ACK engine (quick ACKs, the adaptive ACK timeout,
// held SACK ACKs), the receiver's RTT estimate, urgent data, ECN marks on
// arriving segments, and waking readers and writers.
#include "tcp_input_internal.h"
#include "tcp_output_internal.h"

#include <ovrin/atomic.h>
#include <ovrin/dst.h>
#include <ovrin/hrtimer.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/jiffies.h>
#include <ovrin/ktime.h>
#include <ovrin/log2.h>
#include <ovrin/ip.h>
#include <ovrin/math.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/prandom.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/rcupdate.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/timekeeping.h>
#include <ovrin/trace_tcp.h>
#include <uapi/ovrin/rtnetlink.h>

namespace {

// The header's fourth word with PSH and the reserved bits left out: what
// header prediction compares with pred_flags.
constexpr u32 TCP_HP_BITS = ~(0x0F000000U | 0x00080000U);

// An ECT or CE codepoint arrived (ecn_flags).
constexpr u8 TCP_ECN_SEEN = 8;

// A segment's smallest size worth growing the window for, the smallest
// estimate of the peer's segments, and the option space beyond a header.
constexpr unsigned int TCP_MIN_RCV_GROW = 128;
constexpr unsigned int TCP_MIN_RCVMSS = 536;

// Duplicate ACKs sent at once for one rcv_nxt before SACK ACKs are held.
constexpr u8 TCP_FASTRETRANS_THRESH = 3;

inline bool tcp_is_sack_on(const struct tcp_sock *tp)
{
	return tp->rx_opt.sack_ok != 0;
}

// The host-wide challenge-ACK budget and the second it belongs to:
// shared by every socket of every namespace; racing updates may be lost.
constinit u32 challenge_second;
constinit u32 challenge_budget;

// The "suspect GRO" warning is printed once per boot.
constinit bool gro_warned;

inline u32 tcp_flag_word(const struct tcphdr *th)
{
	return reinterpret_cast<const __be32 *>(th)[3];
}

inline u32 tcp_receive_window(const struct tcp_sock *tp)
{
	const s32 win = s32(tp->rcv_wup + tp->rcv_wnd - tp->rcv_nxt);
	return win < 0 ? 0 : u32(win);
}

// The NOP, NOP, TIMESTAMP word at the head of a 32-byte header: taken in
// place, true when it is there.
bool tcp_parse_aligned_timestamp(struct tcp_sock *tp, const struct tcphdr *th)
{
	const __be32 *ptr = reinterpret_cast<const __be32 *>(th + 1);
	if (*ptr != htonl((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) | (TCPOPT_TIMESTAMP << 8) | TCPOLEN_TIMESTAMP))
		return false;
	tp->rx_opt.saw_tstamp = 1;
	tp->rx_opt.rcv_tsval = ntohl(ptr[1]);
	tp->rx_opt.rcv_tsecr = ntohl(ptr[2]);
	if (tp->rx_opt.rcv_tsecr)
		tp->rx_opt.rcv_tsecr -= tp->tsoffset;
	return true;
}

// The options of a slow-path segment: in place when they are the usual
// time stamp, else through the full parser.  False when there are none.
bool tcp_fast_parse_options(const struct net *net, const struct sk_buff *skb, const struct tcphdr *th,
			    struct tcp_sock *tp)
{
	if (th->doff == sizeof(*th) / 4) {
		tp->rx_opt.saw_tstamp = 0;
		return false;
	}
	if (tp->rx_opt.tstamp_ok && th->doff == (sizeof(*th) + TCPOLEN_TSTAMP_ALIGNED) / 4) {
		if (tcp_parse_aligned_timestamp(tp, th))
			return true;
	}
	tcp_parse_options(net, skb, &tp->rx_opt, 1, nullptr);
	if (tp->rx_opt.saw_tstamp && tp->rx_opt.rcv_tsecr)
		tp->rx_opt.rcv_tsecr -= tp->tsoffset;
	return true;
}

inline bool tcp_may_update_window(const struct tcp_sock *tp, u32 ack, u32 ack_seq, u32 nwin)
{
	return after(ack, tp->snd_una) || after(ack_seq, tp->snd_wl1) || (ack_seq == tp->snd_wl1 && nwin > tp->snd_wnd);
}

// A pure duplicate ACK that arrived out of order with an older time
// stamp: PAWS lets it through (RFC 7323, within one RTO's worth of ticks).
bool tcp_disordered_ack(const struct sock *sk, const struct sk_buff *skb)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	const struct tcphdr *th = tcp_hdr(skb);
	const u32 seq = TCP_SKB_CB(skb)->seq;
	const u32 ack = TCP_SKB_CB(skb)->ack_seq;
	return th->ack && seq == TCP_SKB_CB(skb)->end_seq && seq == tp->rcv_nxt && ack == tp->snd_una &&
	       !tcp_may_update_window(tp, ack, seq, u32(ntohs(th->window)) << tp->rx_opt.snd_wscale) &&
	       u32(tp->rx_opt.ts_recent - tp->rx_opt.rcv_tsval) <= inet_csk(sk)->icsk_rto * 1024 / HZ;
}

bool tcp_paws_discard(const struct sock *sk, const struct sk_buff *skb)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	return !tcp_paws_check(&tp->rx_opt, TCP_PAWS_WINDOW) && !tcp_disordered_ack(sk, skb);
}

// The segment overlaps the receive window (RFC 793's acceptability test,
// with rcv_wup as the left edge so that a window we announced is honoured).
inline bool tcp_sequence(const struct tcp_sock *tp, u32 seq, u32 end_seq)
{
	return !before(end_seq, tp->rcv_wup) && !after(seq, tp->rcv_nxt + tcp_receive_window(tp));
}

// An RST one below rcv_nxt ends a connection whose peer's FIN we took.
inline bool tcp_reset_check(const struct sock *sk, const struct sk_buff *skb)
{
	return TCP_SKB_CB(skb)->seq == tcp_sk(sk)->rcv_nxt - 1 &&
	       ((1 << sk->sk_state) & (TCPF_CLOSE_WAIT | TCPF_LAST_ACK | TCPF_CLOSING));
}

// The rate limit without the data exemption.
bool __tcp_oow_rate_limited(struct net *net, int mib_idx, u32 *last_oow_ack_time)
{
	const u32 last = READ_ONCE(*last_oow_ack_time);
	if (last) {
		const s32 elapsed = s32(u32(jiffies) - last);
		if (elapsed >= 0 && elapsed < READ_ONCE(net->ipv4.sysctl_tcp_invalid_ratelimit)) {
			NET_INC_STATS(net, mib_idx);
			return true;
		}
	}
	WRITE_ONCE(*last_oow_ack_time, u32(jiffies));
	return false;
}

void tcp_incr_quickack(struct sock *sk, unsigned int max_quickacks)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	unsigned int quickacks = tcp_sk(sk)->rcv_wnd / (2 * icsk->icsk_ack.rcv_mss);
	if (quickacks == 0)
		quickacks = 2;
	quickacks = ovrin::min(quickacks, max_quickacks);
	if (quickacks > icsk->icsk_ack.quick)
		icsk->icsk_ack.quick = u8(quickacks);
}

inline bool tcp_in_quickack_mode(struct sock *sk)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	const struct dst_entry *dst = __sk_dst_get(sk);
	return (dst && dst_metric(dst, RTAX_QUICKACK)) || (icsk->icsk_ack.quick && !inet_csk_in_pingpong_mode(sk));
}

// A receiver RTT sample: the window-based one keeps the smallest, the
// time-stamp one smooths.
void tcp_rcv_rtt_update(struct tcp_sock *tp, u32 sample, int win_dep)
{
	u32 new_sample = tp->rcv_rtt_est.rtt_us;
	long m = sample;
	if (new_sample != 0) {
		if (!win_dep) {
			m -= new_sample >> 3;
			new_sample += u32(m);
		} else {
			m <<= 3;
			if (m < long(new_sample))
				new_sample = u32(m);
		}
	} else {
		new_sample = u32(m << 3);
	}
	tp->rcv_rtt_est.rtt_us = new_sample;
}

void tcp_rcv_rtt_measure(struct tcp_sock *tp)
{
	if (tp->rcv_rtt_est.time == 0)
		goto new_measure;
	if (before(tp->rcv_nxt, tp->rcv_rtt_est.seq))
		return;
	{
		u64 delta_us = tp->tcp_mstamp - tp->rcv_rtt_est.time;
		if (s64(delta_us) <= 0)
			delta_us = 1;
		tcp_rcv_rtt_update(tp, u32(delta_us), 1);
	}
new_measure:
	tp->rcv_rtt_est.seq = tp->rcv_nxt + tp->rcv_wnd;
	tp->rcv_rtt_est.time = tp->tcp_mstamp;
}

// Measures the peer's segment size from what arrives (RFC 1122's
// receiver-side estimate), flagging small segments for the ACK decision.
void tcp_measure_rcv_mss(struct sock *sk, const struct sk_buff *skb)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	const unsigned int lss = icsk->icsk_ack.last_seg_size;
	icsk->icsk_ack.last_seg_size = 0;
	unsigned int len = skb_shinfo(skb)->gso_size ? skb_shinfo(skb)->gso_size : skb->len;
	if (len >= icsk->icsk_ack.rcv_mss) {
		icsk->icsk_ack.rcv_mss = u16(ovrin::min(len, unsigned(tcp_sk(sk)->advmss)));
		if (unlikely(len > unsigned(icsk->icsk_ack.rcv_mss) + MAX_TCP_OPTION_SPACE)) {
			rcu_read_lock();
			struct net_device *dev = skb->dev ? skb->dev : dev_get_by_index_rcu(sock_net(sk), skb->skb_iif);
			if (!dev || len >= dev->mtu) {
				if (!gro_warned) {
					gro_warned = true;
					pr_warn("TCP: %s: Driver has suspect GRO implementation, TCP performance may "
						"be compromised.\n",
						dev ? dev->name : "Unknown driver");
				}
			}
			rcu_read_unlock();
		}
		return;
	}
	len += skb->data - skb_transport_header(skb);
	if (len >= TCP_MSS_DEFAULT + sizeof(struct tcphdr) ||
	    (len >= TCP_MIN_MSS + sizeof(struct tcphdr) &&
	     !(tcp_flag_word(tcp_hdr(skb)) & htonl(0x00010000U | 0x00200000U | 0x00020000U | 0x00080000U)))) {
		len -= tcp_sk(sk)->tcp_header_len;
		icsk->icsk_ack.last_seg_size = u16(len);
		if (len == lss) {
			icsk->icsk_ack.rcv_mss = u16(len);
			return;
		}
	}
	if (icsk->icsk_ack.pending & ICSK_ACK_PUSHED)
		icsk->icsk_ack.pending |= ICSK_ACK_PUSHED2;
	icsk->icsk_ack.pending |= ICSK_ACK_PUSHED;
}

// Send-buffer growth: not when the user fixed the size, memory is short
// or the congestion window is full anyway.
bool tcp_should_expand_sndbuf(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	if (sk->sk_userlocks & SOCK_SNDBUF_LOCK)
		return false;
	if (READ_ONCE(tcp_memory_pressure))
		return false;
	if (sk_memory_allocated(sk) >= sk_prot_mem_limits(sk, 0))
		return false;
	return tcp_packets_in_flight(tp) < tp->snd_cwnd;
}

// Receive memory is short: TCP as a whole is under pressure or the
// socket's buffer is more than 7/8 full.
bool tcp_rmem_pressure(const struct sock *sk)
{
	if (READ_ONCE(tcp_memory_pressure))
		return true;
	const int rcvbuf = READ_ONCE(sk->sk_rcvbuf);
	const int threshold = rcvbuf - (rcvbuf >> 3);
	return atomic_read(&sk->sk_rmem_alloc) > threshold;
}

void tcp_new_space(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (tcp_should_expand_sndbuf(sk)) {
		tcp_sndbuf_expand(sk);
		tp->snd_cwnd_stamp = u32(jiffies);
	}
	sk->sk_write_space(sk);
}

} // namespace

extern "C" {

bool tcp_input_csum_bad(struct sk_buff *skb)
{
	if (skb->ip_summed == CHECKSUM_UNNECESSARY || skb->csum_valid)
		return false;
	const bool bad = __skb_checksum_complete(skb) != 0;
	skb->csum_valid = !bad;
	return bad;
}

void tcp_drop(struct sock *sk, struct sk_buff *skb)
{
	atomic_add(ovrin::max(1, int(skb_shinfo(skb)->gso_segs)), &sk->sk_drops);
	kfree_skb(skb);
}

int tcp_ts_stamp_now(void)
{
	const int now = int(ktime_get_seconds());
	return now ? now : 1;
}

void tcp_store_ts_recent(struct tcp_sock *tp)
{
	tp->rx_opt.ts_recent = tp->rx_opt.rcv_tsval;
	tp->rx_opt.ts_recent_stamp = tcp_ts_stamp_now();
}

bool tcp_paws_check(const struct tcp_options_received *rx_opt, int paws_win)
{
	if (s32(rx_opt->ts_recent - rx_opt->rcv_tsval) <= paws_win)
		return true;
	if (unlikely(ktime_get_seconds() >= rx_opt->ts_recent_stamp + TCP_PAWS_24DAYS))
		return true;
	// A connection that never saw a time stamp in its SYN-ACK.
	return !rx_opt->ts_recent;
}

void tcp_rcv_rtt_measure_ts(struct sock *sk, const struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (tp->rx_opt.rcv_tsecr == tp->rcv_rtt_last_tsecr)
		return;
	tp->rcv_rtt_last_tsecr = tp->rx_opt.rcv_tsecr;
	if (TCP_SKB_CB(skb)->end_seq - TCP_SKB_CB(skb)->seq >= inet_csk(sk)->icsk_ack.rcv_mss) {
		s32 delta = s32(tcp_ts_clock(tp) - tp->rx_opt.rcv_tsecr);
		if (delta >= 0 && delta < 2147483) {
			if (delta == 0)
				delta = 1;
			tcp_rcv_rtt_update(tp, u32(delta) * 1000, 0);
		}
	}
}

bool tcp_oow_rate_limited(struct net *net, const struct sk_buff *skb, int mib_idx, u32 *last_oow_ack_time)
{
	// Data segments are never limited: their ACKs may carry D-SACKs.
	if (TCP_SKB_CB(skb)->seq != TCP_SKB_CB(skb)->end_seq && !tcp_hdr(skb)->syn)
		return false;
	return __tcp_oow_rate_limited(net, mib_idx, last_oow_ack_time);
}

void tcp_send_challenge_ack(struct sock *sk, const struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	if (__tcp_oow_rate_limited(net, OVRIN_MIB_TCPACKSKIPPEDCHALLENGE, &tp->last_oow_ack_time))
		return;
	const u32 now = u32(jiffies) / HZ;
	if (now != READ_ONCE(challenge_second)) {
		const u32 limit = u32(READ_ONCE(net->ipv4.sysctl_tcp_challenge_ack_limit));
		const u32 half = (limit + 1) >> 1;
		WRITE_ONCE(challenge_second, now);
		WRITE_ONCE(challenge_budget, half + (limit ? prandom_u32_max(limit) : 0));
	}
	const u32 count = READ_ONCE(challenge_budget);
	if (count > 0) {
		WRITE_ONCE(challenge_budget, count - 1);
		NET_INC_STATS(net, OVRIN_MIB_TCPCHALLENGEACK);
		tcp_send_ack(sk);
	}
}

void tcp_rcv_spurious_retrans(struct sock *sk, const struct sk_buff *skb)
{
	// The peer resends what we already have: our ACKs may be lost on
	// this path, so let the flow take another one.
	if (TCP_SKB_CB(skb)->seq == tcp_sk(sk)->duplicate_sack[0].start_seq && sk->sk_txhash) {
		u32 hash;
		do
			hash = get_random_u32();
		while (!hash);
		WRITE_ONCE(sk->sk_txhash, hash);
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPDUPLICATEDATAREHASH);
	}
}

void tcp_send_dupack(struct sock *sk, const struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (TCP_SKB_CB(skb)->end_seq != TCP_SKB_CB(skb)->seq && before(TCP_SKB_CB(skb)->seq, tp->rcv_nxt)) {
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_DELAYEDACKLOST);
		tcp_enter_quickack_mode(sk, TCP_MAX_QUICKACKS);
		if (tcp_is_sack_on(tp) && READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_dsack)) {
			u32 end_seq = TCP_SKB_CB(skb)->end_seq;
			tcp_rcv_spurious_retrans(sk, skb);
			if (after(end_seq, tp->rcv_nxt))
				end_seq = tp->rcv_nxt;
			tcp_dsack_set(sk, TCP_SKB_CB(skb)->seq, end_seq);
		}
	}
	tcp_send_ack(sk);
}

void tcp_enter_quickack_mode(struct sock *sk, unsigned int max_quickacks)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	tcp_incr_quickack(sk, max_quickacks);
	inet_csk_exit_pingpong_mode(sk);
	icsk->icsk_ack.ato = TCP_ATO_MIN;
}

void tcp_ecn_check_ce(struct sock *sk, const struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (!(tp->ecn_flags & TCP_ECN_OK))
		return;
	switch (TCP_SKB_CB(skb)->ip_dsfield & TCP_TOS_ECN_MASK) {
	case 0: // Not-ECT
		// The path stopped marking: the sender may have reduced already.
		if (tp->ecn_flags & TCP_ECN_SEEN)
			tcp_enter_quickack_mode(sk, 2);
		break;
	case 3: // CE
		if (tcp_ca_needs_ecn(sk))
			tcp_ca_event(sk, CA_EVENT_ECN_IS_CE);
		if (!(tp->ecn_flags & TCP_ECN_DEMAND_CWR)) {
			// A fresh congestion signal: tell the sender soon.
			tcp_enter_quickack_mode(sk, 2);
			tp->ecn_flags |= TCP_ECN_DEMAND_CWR;
		}
		tp->ecn_flags |= TCP_ECN_SEEN;
		break;
	default: // ECT(0) or ECT(1)
		if (tcp_ca_needs_ecn(sk))
			tcp_ca_event(sk, CA_EVENT_ECN_NO_CE);
		tp->ecn_flags |= TCP_ECN_SEEN;
		break;
	}
}

void tcp_event_data_recv(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct inet_connection_sock *icsk = inet_csk(sk);
	inet_csk_schedule_ack(sk);
	tcp_measure_rcv_mss(sk, skb);
	tcp_rcv_rtt_measure(tp);
	const u32 now = u32(jiffies);
	if (!icsk->icsk_ack.ato) {
		// The first data of the connection: start with quick ACKs so
		// that slow start on the other side is not held back.
		tcp_incr_quickack(sk, TCP_MAX_QUICKACKS);
		icsk->icsk_ack.ato = TCP_ATO_MIN;
	} else {
		const u32 m = now - icsk->icsk_ack.lrcvtime;
		if (m <= TCP_ATO_MIN / 2) {
			// Arrivals this close together: the ACK timeout shrinks.
			icsk->icsk_ack.ato = (icsk->icsk_ack.ato >> 1) + TCP_ATO_MIN / 2;
		} else if (m < icsk->icsk_ack.ato) {
			icsk->icsk_ack.ato = (icsk->icsk_ack.ato >> 1) + m;
			if (icsk->icsk_ack.ato > icsk->icsk_rto)
				icsk->icsk_ack.ato = icsk->icsk_rto;
		} else if (m > icsk->icsk_rto) {
			// Silence longer than an RTO: the sender restarts slowly.
			tcp_incr_quickack(sk, TCP_MAX_QUICKACKS);
			sk_mem_reclaim(sk);
		}
	}
	icsk->icsk_ack.lrcvtime = now;
	tcp_ecn_check_ce(sk, skb);
	if (skb->len >= TCP_MIN_RCV_GROW)
		tcp_grow_window(sk, skb, true);
}

void __tcp_ack_snd_check(struct sock *sk, int ofo_possible)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct inet_connection_sock *icsk = inet_csk(sk);
	// More than one full segment unacknowledged, and the reader keeps up
	// or the window can move: acknowledge at once (RFC 1122 4.2.3.2).
	if ((tp->rcv_nxt - tp->rcv_wup > icsk->icsk_ack.rcv_mss &&
	     (tp->rcv_nxt - tp->copied_seq < u32(READ_ONCE(sk->sk_rcvlowat)) ||
	      __tcp_select_window(sk) >= tp->rcv_wnd)) ||
	    tcp_in_quickack_mode(sk) || (icsk->icsk_ack.pending & ICSK_ACK_NOW)) {
		tcp_send_ack(sk);
		return;
	}
	if (!ofo_possible || RB_EMPTY_ROOT(&tp->out_of_order_queue)) {
		tcp_send_delayed_ack(sk);
		return;
	}
	struct net *net = sock_net(sk);
	if (!tcp_is_sack_on(tp) || tp->compressed_ack >= READ_ONCE(net->ipv4.sysctl_tcp_comp_sack_nr)) {
		tcp_send_ack(sk);
		return;
	}
	if (tp->compressed_ack_rcv_nxt != tp->rcv_nxt) {
		tp->compressed_ack_rcv_nxt = tp->rcv_nxt;
		tp->dup_ack_counter = 0;
	}
	if (tp->dup_ack_counter < TCP_FASTRETRANS_THRESH) {
		tp->dup_ack_counter++;
		tcp_send_ack(sk);
		return;
	}
	tp->compressed_ack++;
	if (hrtimer_is_queued(&tp->compressed_ack_timer))
		return;
	// Hold the ACK for 5 % of the RTT, at most the configured delay.
	u32 rtt = tp->rcv_rtt_est.rtt_us;
	if (tp->srtt_us && tp->srtt_us < rtt)
		rtt = tp->srtt_us;
	const u64 delay = ovrin::min(u64(READ_ONCE(net->ipv4.sysctl_tcp_comp_sack_delay_ns)),
				     u64(rtt) * (NSEC_PER_USEC >> 3) / 20);
	sock_hold(sk);
	hrtimer_start_range_ns(&tp->compressed_ack_timer, ns_to_ktime(delay),
			       READ_ONCE(net->ipv4.sysctl_tcp_comp_sack_slack_ns), HRTIMER_MODE_REL_PINNED_SOFT);
}

void tcp_sack_compress_send_ack(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (!tp->compressed_ack)
		return;
	if (hrtimer_try_to_cancel(&tp->compressed_ack_timer) == 1)
		__sock_put(sk);
	// The first held ACK is sent now; the others were saved.
	NET_ADD_STATS(sock_net(sk), OVRIN_MIB_TCPACKCOMPRESSED, tp->compressed_ack - 1);
	tp->compressed_ack = 0;
	tcp_send_ack(sk);
}

void tcp_urg(struct sock *sk, struct sk_buff *skb, const struct tcphdr *th)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (th->urg) {
		u32 ptr = ntohs(th->urg_ptr);
		if (ptr && !READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_stdurg))
			ptr--;
		ptr += ntohl(th->seq);
		// Ignore what was read already, what is behind us, and a pointer
		// that does not move forward.
		if (!(after(tp->copied_seq, ptr) || before(ptr, tp->rcv_nxt) ||
		      (tp->urg_data && !after(ptr, tp->urg_seq)))) {
			sk_send_sigurg(sk);
			// An earlier urgent byte not read out of band is skipped in
			// the normal stream (the BSD behaviour).
			if (tp->urg_seq == tp->copied_seq && tp->urg_data && !sock_flag(sk, SOCK_URGINLINE) &&
			    tp->copied_seq != tp->rcv_nxt) {
				struct sk_buff *first = skb_peek(&sk->sk_receive_queue);
				tp->copied_seq++;
				if (first && !before(tp->copied_seq, TCP_SKB_CB(first)->end_seq)) {
					__skb_unlink(first, &sk->sk_receive_queue);
					__kfree_skb(first);
				}
			}
			WRITE_ONCE(tp->urg_data, TCP_URG_NOTYET);
			WRITE_ONCE(tp->urg_seq, ptr);
			tp->pred_flags = 0;
		}
	}
	if (unlikely(tp->urg_data == TCP_URG_NOTYET)) {
		u32 ptr = tp->urg_seq - ntohl(th->seq) + (th->doff * 4) - th->syn;
		if (ptr < skb->len) {
			u8 tmp;
			if (skb_copy_bits(skb, int(ptr), &tmp, 1))
				BUG();
			WRITE_ONCE(tp->urg_data, TCP_URG_VALID | tmp);
			if (!sock_flag(sk, SOCK_DEAD))
				sk->sk_data_ready(sk);
		}
	}
}

void tcp_data_ready(struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	const int avail = int(READ_ONCE(tp->rcv_nxt) - READ_ONCE(tp->copied_seq));
	if (avail < READ_ONCE(sk->sk_rcvlowat) && !tcp_rmem_pressure(sk) && !sock_flag(sk, SOCK_DONE) &&
	    tcp_receive_window(tp) > inet_csk(sk)->icsk_ack.rcv_mss)
		return;
	sk->sk_data_ready(sk);
}

void tcp_check_space(struct sock *sk)
{
	// The no-space flag is set by a writer that found the queue full.
	barrier();
	if (sk->sk_socket && test_bit(SOCK_NOSPACE, &sk->sk_socket->flags)) {
		tcp_new_space(sk);
		if (!test_bit(SOCK_NOSPACE, &sk->sk_socket->flags))
			tcp_chrono_stop(sk, TCP_CHRONO_SNDBUF_LIMITED);
	}
}

void tcp_data_snd_check(struct sock *sk)
{
	if (tcp_send_head(sk))
		__tcp_push_pending_frames(sk, tcp_current_mss(sk), tcp_sk(sk)->nonagle);
	tcp_check_space(sk);
}

void tcp_fast_path_on(struct tcp_sock *tp)
{
	tp->pred_flags =
		htonl((u32(tp->tcp_header_len) << 26) | TCP_FLAG_ACK_WORD | (tp->snd_wnd >> tp->rx_opt.snd_wscale));
}

void tcp_fast_path_check(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (RB_EMPTY_ROOT(&tp->out_of_order_queue) && tp->rcv_wnd && atomic_read(&sk->sk_rmem_alloc) < sk->sk_rcvbuf &&
	    !tp->urg_data)
		tcp_fast_path_on(tp);
}

void tcp_sndbuf_expand(struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	const struct tcp_congestion_ops *ca_ops = inet_csk(sk)->icsk_ca_ops;
	// Room for a full segment with its headers and the buffer's overhead.
	int per_mss = int(ovrin::max(u32(tp->rx_opt.mss_clamp), tp->mss_cache)) + MAX_TCP_HEADER + 256;
	per_mss = int(roundup_pow_of_two(u32(per_mss))) + 192;
	// Enough for the window in flight and fast recovery's growth.
	u32 nr_segs = ovrin::max(u32(TCP_INIT_CWND), tp->snd_cwnd);
	nr_segs = ovrin::max(nr_segs, tp->reordering + 1);
	const u32 factor = ca_ops && ca_ops->sndbuf_expand ? ca_ops->sndbuf_expand(sk) : 2;
	const int sndmem = int(factor * nr_segs * u32(per_mss));
	if (sk->sk_sndbuf < sndmem)
		WRITE_ONCE(sk->sk_sndbuf, ovrin::min(sndmem, READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_wmem[2])));
}

void tcp_initialize_rcv_mss(struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	unsigned int hint = ovrin::min(unsigned(tp->advmss), tp->mss_cache);
	hint = ovrin::min(hint, tp->rcv_wnd / 2);
	hint = ovrin::min(hint, TCP_MIN_RCVMSS);
	hint = ovrin::max(hint, TCP_MIN_MSS);
	inet_csk(sk)->icsk_ack.rcv_mss = u16(hint);
}

bool tcp_validate_incoming(struct sock *sk, struct sk_buff *skb, const struct tcphdr *th, int syn_inerr)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	if (tcp_fast_parse_options(net, skb, th, tp) && tp->rx_opt.saw_tstamp && tcp_paws_discard(sk, skb)) {
		if (!th->rst) {
			NET_INC_STATS(net, OVRIN_MIB_PAWSESTABREJECTED);
			if (!tcp_oow_rate_limited(net, skb, OVRIN_MIB_TCPACKSKIPPEDPAWS, &tp->last_oow_ack_time))
				tcp_send_dupack(sk, skb);
			goto discard;
		}
		// An RST goes on to the sequence check despite its stamp.
	}
	if (!tcp_sequence(tp, TCP_SKB_CB(skb)->seq, TCP_SKB_CB(skb)->end_seq)) {
		if (!th->rst) {
			if (th->syn)
				goto syn_challenge;
			if (!tcp_oow_rate_limited(net, skb, OVRIN_MIB_TCPACKSKIPPEDSEQ, &tp->last_oow_ack_time))
				tcp_send_dupack(sk, skb);
		} else if (tcp_reset_check(sk, skb)) {
			tcp_reset(sk);
		}
		goto discard;
	}
	if (th->rst) {
		// RFC 5961 3.2: only an RST at exactly the expected place resets.
		bool exact = TCP_SKB_CB(skb)->seq == tp->rcv_nxt || tcp_reset_check(sk, skb);
		if (!exact && tcp_is_sack_on(tp) && tp->rx_opt.num_sacks > 0) {
			u32 max_sack = tp->selective_acks[0].end_seq;
			for (int i = 1; i < tp->rx_opt.num_sacks; i++) {
				if (after(tp->selective_acks[i].end_seq, max_sack))
					max_sack = tp->selective_acks[i].end_seq;
			}
			exact = TCP_SKB_CB(skb)->seq == max_sack;
		}
		if (exact) {
			tcp_reset(sk);
		} else {
			// A middlebox may be killing Fast Open connections.
			if (tp->syn_fastopen && !tp->data_segs_in && sk->sk_state == TCP_ESTABLISHED)
				tcp_fastopen_active_disable(sk);
			tcp_send_challenge_ack(sk, skb);
		}
		goto discard;
	}
	if (th->syn) {
syn_challenge:
		// RFC 5961 4.2: a SYN on a synchronised connection only draws a
		// challenge ACK.
		if (syn_inerr)
			__mib_add(net->mib.tcp_statistics, TCP_MIB_INERRS, 1);
		NET_INC_STATS(net, OVRIN_MIB_TCPSYNCHALLENGE);
		tcp_send_challenge_ack(sk, skb);
		goto discard;
	}
	return true;

discard:
	tcp_drop(sk, skb);
	return false;
}

void tcp_rcv_established(struct sock *sk, struct sk_buff *skb)
{
	const struct tcphdr *th = reinterpret_cast<const struct tcphdr *>(skb->data);
	struct tcp_sock *tp = tcp_sk(sk);
	const unsigned int len = skb->len;
	struct net *net = sock_net(sk);

	trace_tcp_probe(sk, skb);
	tcp_mstamp_refresh(tp);
	if (unlikely(!sk->sk_rx_dst))
		inet_csk(sk)->icsk_af_ops->sk_rx_dst_set(sk, skb);
	tp->rx_opt.saw_tstamp = 0;

	// Header prediction: an in-order segment whose flags, header length
	// and window are the expected ones, acknowledging nothing unsent.
	if ((tcp_flag_word(th) & htonl(TCP_HP_BITS)) == tp->pred_flags && TCP_SKB_CB(skb)->seq == tp->rcv_nxt &&
	    !after(TCP_SKB_CB(skb)->ack_seq, tp->snd_nxt)) {
		const unsigned int tcp_header_len = tp->tcp_header_len;
		if (tcp_header_len == sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED) {
			if (!tcp_parse_aligned_timestamp(tp, th))
				goto slow_path;
			if (s32(tp->rx_opt.rcv_tsval - tp->rx_opt.ts_recent) < 0)
				goto slow_path;
		}
		if (len <= tcp_header_len) {
			if (len < tcp_header_len) {
				__mib_add(net->mib.tcp_statistics, TCP_MIB_INERRS, 1);
				goto discard;
			}
			// A pure ACK.
			if (tcp_header_len == sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED &&
			    tp->rcv_nxt == tp->rcv_wup)
				tcp_store_ts_recent(tp);
			tcp_ack(sk, skb, 0);
			__kfree_skb(skb);
			tcp_data_snd_check(sk);
			tp->rcv_rtt_last_tsecr = tp->rx_opt.rcv_tsecr;
			return;
		}
		if (tcp_input_csum_bad(skb))
			goto csum_error;
		if (int(skb->truesize) > sk->sk_forward_alloc)
			goto step5;
		if (tcp_header_len == sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED && tp->rcv_nxt == tp->rcv_wup)
			tcp_store_ts_recent(tp);
		tcp_rcv_rtt_measure_ts(sk, skb);
		NET_INC_STATS(net, OVRIN_MIB_TCPHPHITS);
		// The queue outlives the input route's borrowed reference.
		skb_dst_drop(skb);
		__skb_pull(skb, tcp_header_len);
		bool fragstolen = false;
		const int eaten = tcp_queue_rcv(sk, skb, &fragstolen);
		tcp_event_data_recv(sk, skb);
		if (TCP_SKB_CB(skb)->ack_seq != tp->snd_una) {
			tcp_ack(sk, skb, ACKF_DATA);
			tcp_data_snd_check(sk);
			if (!inet_csk_ack_scheduled(sk))
				goto no_ack;
		} else {
			tp->snd_wl1 = TCP_SKB_CB(skb)->seq;
		}
		__tcp_ack_snd_check(sk, 0);
no_ack:
		if (eaten)
			kfree_skb_partial(skb, fragstolen);
		tcp_data_ready(sk);
		return;
	}

slow_path:
	if (len < th->doff * 4u || tcp_input_csum_bad(skb))
		goto csum_error;
	if (!th->ack && !th->rst && !th->syn)
		goto discard;
	if (!tcp_validate_incoming(sk, skb, th, 1))
		return;

step5:
	if (tcp_ack(sk, skb, ACKF_SLOWPATH | ACKF_UPDATE_TS_RECENT) < 0)
		goto discard;
	tcp_rcv_rtt_measure_ts(sk, skb);
	tcp_urg(sk, skb, th);
	tcp_data_queue(sk, skb);
	tcp_data_snd_check(sk);
	if (inet_csk_ack_scheduled(sk))
		__tcp_ack_snd_check(sk, 1);
	return;

csum_error:
	__mib_add(net->mib.tcp_statistics, TCP_MIB_CSUMERRORS, 1);
	__mib_add(net->mib.tcp_statistics, TCP_MIB_INERRS, 1);
discard:
	tcp_drop(sk, skb);
}

} // extern "C"
