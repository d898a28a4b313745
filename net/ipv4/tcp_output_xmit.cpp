// TCP's send loop and what it decides with: the congestion quota, the
// peer's window, Nagle and cork, TSO deferral and sizing, the per-socket
// limit of bytes below TCP, pacing, busy-time accounting and the
// congestion window's validation after a round.
#include "tcp_output_internal.h"

#include <ovrin/dst.h>
#include <ovrin/hardirq.h>
#include <ovrin/interrupt.h>
#include <ovrin/ip.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/math64.h>
#include <ovrin/sched.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/timekeeping.h>

using ovrin::max;
using ovrin::min;

namespace {

// The Minshall variant of Nagle: is the last small segment still out?
bool minshall_check(const struct tcp_sock *tp)
{
	return after(tp->snd_sml, tp->snd_una) && !after(tp->snd_sml, tp->snd_nxt);
}

// Whether a partial segment is held back.
bool nagle_check(bool partial, const struct tcp_sock *tp, int nonagle)
{
	return partial && ((nonagle & TCP_NAGLE_CORK) || (!nonagle && tp->packets_out && minshall_check(tp)));
}

bool nagle_test(const struct tcp_sock *tp, const struct sk_buff *skb, unsigned int cur_mss, int nonagle)
{
	if (nonagle & TCP_NAGLE_PUSH)
		return true;
	if (tcp_urg_mode(tp) || (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN))
		return true;
	return !nagle_check(skb->len < cur_mss, tp, nonagle);
}

// Segments the congestion window lets go now.
unsigned int cwnd_test(const struct tcp_sock *tp, const struct sk_buff *skb)
{
	// A lone FIN never waits for the window.
	if ((TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN) && tcp_skb_pcount(skb) == 1)
		return 1;
	unsigned int in_flight = tcp_packets_in_flight(tp);
	unsigned int cwnd = tp->snd_cwnd;
	if (in_flight >= cwnd)
		return 0;
	// Half the window per burst at most, so that a window's worth is
	// not sent in one go.
	unsigned int halfcwnd = max(cwnd >> 1, 1U);
	return min(halfcwnd, cwnd - in_flight);
}

bool snd_wnd_test(const struct tcp_sock *tp, const struct sk_buff *skb, unsigned int cur_mss)
{
	u32 end_seq = TCP_SKB_CB(skb)->end_seq;
	if (skb->len > cur_mss)
		end_seq = TCP_SKB_CB(skb)->seq + cur_mss;
	return !after(end_seq, tcp_wnd_end(tp));
}

// Where a multi-segment packet is cut: whole segments within the peer's
// window, and a partial one only when Nagle lets it go.
unsigned int mss_split_point(const struct sock *sk, const struct sk_buff *skb, unsigned int mss_now,
			     unsigned int max_segs, int nonagle)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	u32 window = tcp_wnd_end(tp) - TCP_SKB_CB(skb)->seq;
	u32 max_len = mss_now * max_segs;
	if (likely(max_len <= window && skb != tcp_write_queue_tail(sk)))
		return max_len;
	u32 needed = min(skb->len, window);
	if (max_len <= needed)
		return max_len;
	u32 partial = needed % mss_now;
	if (nagle_check(partial != 0, tp, nonagle))
		return needed - partial;
	return needed;
}

// Whether a TSO packet waits for more room to go out larger.
bool tso_should_defer(struct sock *sk, struct sk_buff *skb, bool *is_cwnd_limited, bool *is_rwnd_limited, u32 max_segs)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	if (icsk->icsk_ca_state >= TCP_CA_Recovery)
		return false;
	// Idle for more than a millisecond: the ACK clock is gone, send.
	if (s64(tp->tcp_clock_cache - tp->tcp_wstamp_ns - NSEC_PER_MSEC) > 0)
		return false;
	unsigned int in_flight = tcp_packets_in_flight(tp);
	BUG_ON(tcp_skb_pcount(skb) <= 1 || tp->snd_cwnd <= in_flight);
	u32 send_win = tcp_wnd_end(tp) - TCP_SKB_CB(skb)->seq;
	u32 cong_win = (tp->snd_cwnd - in_flight) * tp->mss_cache;
	u32 limit = min(send_win, cong_win);
	if (limit >= max_segs * tp->mss_cache)
		return false;
	if (skb != tcp_write_queue_tail(sk) && limit >= skb->len)
		return false;
	int divisor = sock_net(sk)->ipv4.sysctl_tcp_tso_win_divisor;
	if (divisor) {
		u32 chunk = min(tp->snd_wnd, tp->snd_cwnd * tp->mss_cache);
		chunk /= u32(divisor);
		if (limit >= chunk)
			return false;
	} else if (limit > tcp_max_tso_deferred_mss(tp) * tp->mss_cache) {
		return false;
	}
	// The next ACK would come too late to be worth waiting for.
	const struct sk_buff *head = tcp_rtx_queue_head(sk);
	if (!head)
		return false;
	s64 delta = s64(tp->tcp_clock_cache - head->skb_mstamp_ns);
	if (delta - s64(u64(tp->srtt_us >> 4) * NSEC_PER_USEC) < 0)
		return false;
	if (cong_win < send_win) {
		if (cong_win <= skb->len) {
			*is_cwnd_limited = true;
			return true;
		}
	} else {
		if (send_win <= skb->len) {
			*is_rwnd_limited = true;
			return true;
		}
	}
	if ((TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN) || TCP_SKB_CB(skb)->eor)
		return false;
	return true;
}

// A TSO packet cut without copying when its data is all in pages.
int tso_fragment(struct sock *sk, struct sk_buff *skb, unsigned int len, unsigned int mss_now, gfp_t gfp)
{
	if (skb->len != skb->data_len)
		return tcp_fragment(sk, TCP_FRAG_IN_WRITE_QUEUE, skb, len, mss_now, gfp);
	struct sk_buff *buff = tcp_stream_alloc(sk, 0, gfp);
	if (unlikely(!buff))
		return -ENOMEM;
	unsigned int nlen = skb->len - len;
	buff->truesize += nlen;
	skb->truesize -= nlen;
	TCP_SKB_CB(buff)->seq = TCP_SKB_CB(skb)->seq + len;
	TCP_SKB_CB(buff)->end_seq = TCP_SKB_CB(skb)->end_seq;
	TCP_SKB_CB(skb)->end_seq = TCP_SKB_CB(buff)->seq;
	u8 flags = TCP_SKB_CB(skb)->tcp_flags;
	TCP_SKB_CB(skb)->tcp_flags = flags & u8(~(TCPHDR_FIN | TCPHDR_PSH));
	TCP_SKB_CB(buff)->tcp_flags = flags;
	TCP_SKB_CB(buff)->eor = TCP_SKB_CB(skb)->eor;
	TCP_SKB_CB(skb)->eor = 0;
	buff->ip_summed = CHECKSUM_PARTIAL;
	skb_split(skb, buff, len);
	tcp_set_skb_tso_segs(skb, mss_now);
	tcp_set_skb_tso_segs(buff, mss_now);
	tcp_skb_queue_after(&sk->sk_write_queue, skb, buff);
	return 0;
}

void cwnd_application_limited(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (inet_csk(sk)->icsk_ca_state == TCP_CA_Open && sk->sk_socket &&
	    !test_bit(SOCK_NOSPACE, &sk->sk_socket->flags)) {
		u32 init_win = tcp_init_cwnd(tp, __sk_dst_get(sk));
		u32 win_used = max(tp->snd_cwnd_used, init_win);
		if (win_used < tp->snd_cwnd) {
			tp->snd_ssthresh = tcp_current_ssthresh(sk);
			tp->snd_cwnd = (tp->snd_cwnd + win_used) >> 1;
		}
		tp->snd_cwnd_used = 0;
	}
	tp->snd_cwnd_stamp = u32(jiffies);
}

void cwnd_validate(struct sock *sk, bool is_cwnd_limited)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (!before(tp->snd_una, tp->cwnd_usage_seq) || is_cwnd_limited ||
	    (!tp->is_cwnd_limited && tp->packets_out > tp->max_packets_out)) {
		tp->is_cwnd_limited = is_cwnd_limited;
		tp->max_packets_out = tp->packets_out;
		tp->cwnd_usage_seq = tp->snd_nxt;
	}
	if (tp->is_cwnd_limited || (tp->snd_cwnd < tp->snd_ssthresh && tp->snd_cwnd < 2 * tp->max_packets_out)) {
		tp->snd_cwnd_used = 0;
		tp->snd_cwnd_stamp = u32(jiffies);
		return;
	}
	if (tp->packets_out > tp->snd_cwnd_used)
		tp->snd_cwnd_used = tp->packets_out;
	if (sock_net(sk)->ipv4.sysctl_tcp_slow_start_after_idle &&
	    s32(u32(jiffies) - tp->snd_cwnd_stamp) >= s32(inet_csk(sk)->icsk_rto))
		cwnd_application_limited(sk);
	// Nothing left to send while the writer waits for room: the send
	// buffer is the limit.
	if (tcp_write_queue_empty(sk) && sk->sk_socket && test_bit(SOCK_NOSPACE, &sk->sk_socket->flags) &&
	    ((1 << sk->sk_state) & (TCPF_ESTABLISHED | TCPF_CLOSE_WAIT)))
		tcp_chrono_start(sk, TCP_CHRONO_SNDBUF_LIMITED);
}

void chrono_set(struct tcp_sock *tp, enum tcp_chrono type)
{
	const u32 now = u32(jiffies);
	enum tcp_chrono old = static_cast<enum tcp_chrono>(tp->chrono_type);
	if (old > TCP_CHRONO_UNSPEC)
		tp->chrono_stat[old - 1] += now - tp->chrono_start;
	tp->chrono_start = now;
	tp->chrono_type = type;
}

} // namespace

extern "C" {

bool tcp_pacing_check(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (tp->tcp_wstamp_ns <= tp->tcp_clock_cache)
		return false;
	if (!hrtimer_is_queued(&tp->pacing_timer)) {
		hrtimer_start(&tp->pacing_timer, ns_to_ktime(tp->tcp_wstamp_ns), HRTIMER_MODE_ABS_PINNED_SOFT);
		sock_hold(sk);
	}
	return true;
}

u32 tcp_init_cwnd(const struct tcp_sock *tp, const struct dst_entry *dst)
{
	u32 cwnd = dst ? dst_metric(dst, RTAX_INITCWND) : 0;
	if (!cwnd)
		cwnd = TCP_INIT_CWND;
	return min(cwnd, tp->snd_cwnd_clamp);
}

void tcp_set_skb_tso_segs(struct sk_buff *skb, unsigned int mss_now)
{
	if (skb->len <= mss_now) {
		tcp_skb_pcount_set(skb, 1);
		TCP_SKB_CB(skb)->tcp_gso_size = 0;
	} else {
		tcp_skb_pcount_set(skb, int(DIV_ROUND_UP(skb->len, mss_now)));
		TCP_SKB_CB(skb)->tcp_gso_size = u16(mss_now);
	}
}

int tcp_init_tso_segs(struct sk_buff *skb, unsigned int mss_now)
{
	int tso_segs = tcp_skb_pcount(skb);
	if (!tso_segs || (tso_segs > 1 && tcp_skb_mss(skb) != mss_now)) {
		tcp_set_skb_tso_segs(skb, mss_now);
		tso_segs = tcp_skb_pcount(skb);
	}
	return tso_segs;
}

u32 tcp_tso_segs(struct sock *sk, unsigned int mss_now)
{
	u32 min_tso = u32(sock_net(sk)->ipv4.sysctl_tcp_min_tso_segs);
	// About a millisecond of data at the pacing rate, within what the
	// device takes.
	u32 bytes = u32(min(sk->sk_pacing_rate >> sk->sk_pacing_shift,
			    static_cast<unsigned long>(sk->sk_gso_max_size - 1 - MAX_TCP_HEADER)));
	u32 segs = max(bytes / mss_now, min_tso);
	return min(segs, u32(sk->sk_gso_max_segs));
}

void tcp_chrono_start(struct sock *sk, enum tcp_chrono type)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (type > tp->chrono_type)
		chrono_set(tp, type);
}

void tcp_chrono_stop(struct sock *sk, enum tcp_chrono type)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (tcp_rtx_and_write_queues_empty(sk))
		chrono_set(tp, TCP_CHRONO_UNSPEC);
	else if (type == tp->chrono_type)
		chrono_set(tp, TCP_CHRONO_BUSY);
}

void tcp_cwnd_restart(struct sock *sk, s32 delta)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 restart_cwnd = tcp_init_cwnd(tp, __sk_dst_get(sk));
	u32 cwnd = tp->snd_cwnd;
	tcp_ca_event(sk, CA_EVENT_CWND_RESTART);
	tp->snd_ssthresh = tcp_current_ssthresh(sk);
	restart_cwnd = min(restart_cwnd, cwnd);
	u32 rto = inet_csk(sk)->icsk_rto;
	while (rto && (delta -= s32(rto)) > 0 && cwnd > restart_cwnd)
		cwnd >>= 1;
	tp->snd_cwnd = max(cwnd, restart_cwnd);
	tp->snd_cwnd_stamp = u32(jiffies);
	tp->snd_cwnd_used = 0;
}

bool tcp_small_queue_check(struct sock *sk, const struct sk_buff *skb, unsigned int factor)
{
	unsigned long limit = max(2UL * skb->truesize, sk->sk_pacing_rate >> READ_ONCE(sk->sk_pacing_shift));
	if (sk->sk_pacing_status == SK_PACING_NONE)
		limit = min(limit, static_cast<unsigned long>(sock_net(sk)->ipv4.sysctl_tcp_limit_output_bytes));
	limit <<= factor;
	if (tcp_sk(sk)->tcp_tx_delay) {
		u64 extra = u64(sk->sk_pacing_rate) * tcp_sk(sk)->tcp_tx_delay;
		limit += static_cast<unsigned long>(extra >> 19);
	}
	if (refcount_read(&sk->sk_wmem_alloc) > limit) {
		// One packet (or none) below us: it may be the one the device
		// holds; sending more cannot starve the flow.
		const struct sk_buff *head = tcp_rtx_queue_head(sk);
		if (!head || head == skb ||
		    (head->rbnode.rb_right == nullptr && head->rbnode.rb_left == nullptr &&
		     rb_next(&head->rbnode) == nullptr))
			return false;
		set_bit(TSQ_THROTTLED, &sk->sk_tsq_flags);
		smp_mb__after_atomic();
		if (refcount_read(&sk->sk_wmem_alloc) > limit)
			return true;
	}
	return false;
}

void tcp_wfree(struct sk_buff *skb)
{
	struct sock *sk = skb->sk;
	// The socket's own reference stays: one less than the packet.
	WARN_ON(refcount_sub_and_test(int(skb->truesize - 1), &sk->sk_wmem_alloc));
	if (refcount_read(&sk->sk_wmem_alloc) >= 449 && current == ksoftirqd)
		goto out;
	for (unsigned long oval = READ_ONCE(sk->sk_tsq_flags);;) {
		if (!(oval & (1UL << TSQ_THROTTLED)) || (oval & (1UL << TSQ_QUEUED)))
			goto out;
		unsigned long nval = (oval & ~(1UL << TSQ_THROTTLED)) | (1UL << TSQ_QUEUED);
		unsigned long seen = cmpxchg(&sk->sk_tsq_flags, oval, nval);
		if (seen != oval) {
			oval = seen;
			continue;
		}
		// The small-queue handler keeps the packet's reference.
		tcp_tsq_queue(sk);
		return;
	}
out:
	sk_free(sk);
}

enum hrtimer_restart tcp_pace_kick(struct hrtimer *timer)
{
	struct tcp_sock *tp = container_of(timer, struct tcp_sock, pacing_timer);
	struct sock *sk = reinterpret_cast<struct sock *>(tp);
	tcp_tsq_handler(sk);
	sock_put(sk);
	return HRTIMER_NORESTART;
}

void tcp_update_skb_after_send(struct sock *sk, struct sk_buff *skb, u64 prior_wstamp)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (sk->sk_pacing_status != SK_PACING_NONE) {
		unsigned long rate = sk->sk_pacing_rate;
		if (rate != ~0UL && rate && tp->data_segs_out >= 10) {
			u64 len_ns = div64_u64(u64(skb->len) * NSEC_PER_SEC, rate);
			u64 credit = tp->tcp_wstamp_ns - prior_wstamp;
			// Part of the time lost to a late send is won back.
			len_ns -= min(len_ns / 2, credit);
			tp->tcp_wstamp_ns += len_ns;
		}
	}
	list_move_tail(&skb->tcp_tsorted_anchor, &tp->tsorted_sent_queue);
}

void tcp_ecn_send(struct sock *sk, struct sk_buff *skb, struct tcphdr *th, unsigned int header_size)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct inet_sock *inet = inet_sk(sk);
	if (!(tp->ecn_flags & TCP_ECN_OK))
		return;
	if (skb->len != header_size && !before(TCP_SKB_CB(skb)->seq, tp->snd_nxt)) {
		inet->tos = u8((inet->tos & ~TCP_TOS_ECN_MASK) | TCP_TOS_ECT_0);
		if (tp->ecn_flags & TCP_ECN_QUEUE_CWR) {
			tp->ecn_flags &= u8(~TCP_ECN_QUEUE_CWR);
			th->cwr = 1;
			skb_shinfo(skb)->gso_type |= SKB_GSO_TCP_ECN;
		}
	} else {
		inet->tos = u8(inet->tos & ~TCP_TOS_ECN_MASK);
	}
	if (tp->ecn_flags & TCP_ECN_DEMAND_CWR)
		th->ece = 1;
}

bool tcp_write_xmit(struct sock *sk, unsigned int mss_now, int nonagle, int push_one, gfp_t gfp)
{
	struct tcp_sock *tp = tcp_sk(sk);
	unsigned int sent_pkts = 0;
	bool is_cwnd_limited = false, is_rwnd_limited = false;
	tcp_mstamp_refresh(tp);
	if (!push_one) {
		int result = tcp_mtu_probe(sk);
		if (!result)
			return false;
		if (result > 0)
			sent_pkts = 1;
	}
	u32 max_segs = tcp_tso_segs(sk, mss_now);
	struct sk_buff *skb;
	while ((skb = tcp_send_head(sk))) {
		if (unlikely(tp->repair) && tp->repair_queue == TCP_SEND_QUEUE) {
			// Repair mode only accounts what the user queued as sent.
			tp->tcp_wstamp_ns = tp->tcp_clock_cache;
			skb->skb_mstamp_ns = tp->tcp_wstamp_ns;
			list_move_tail(&skb->tcp_tsorted_anchor, &tp->tsorted_sent_queue);
			tcp_init_tso_segs(skb, mss_now);
			goto repair;
		}
		if (sk->sk_pacing_status == SK_PACING_NEEDED && tcp_pacing_check(sk))
			break;
		{
			int tso_segs = tcp_init_tso_segs(skb, mss_now);
			BUG_ON(!tso_segs);
			unsigned int cwnd_quota = cwnd_test(tp, skb);
			if (!cwnd_quota) {
				if (push_one == TCP_PUSH_LOSS_PROBE)
					cwnd_quota = 1;
				else
					break;
			}
			if (unlikely(!snd_wnd_test(tp, skb, mss_now))) {
				is_rwnd_limited = true;
				break;
			}
			if (tso_segs == 1) {
				if (unlikely(!nagle_test(tp, skb, mss_now,
							 tcp_skb_is_last(sk, skb) ? nonagle : TCP_NAGLE_PUSH)))
					break;
			} else if (!push_one &&
				   tso_should_defer(sk, skb, &is_cwnd_limited, &is_rwnd_limited, max_segs)) {
				break;
			}
			unsigned int limit = mss_now;
			if (tso_segs > 1 && !tcp_urg_mode(tp))
				limit = mss_split_point(sk, skb, mss_now, min(cwnd_quota, max_segs), nonagle);
			if (skb->len > limit && unlikely(tso_fragment(sk, skb, limit, mss_now, gfp)))
				break;
			if (tcp_small_queue_check(sk, skb, 0))
				break;
			// An empty packet a writer left while it sleeps holds
			// nothing to send.
			if (TCP_SKB_CB(skb)->end_seq == TCP_SKB_CB(skb)->seq)
				break;
			if (unlikely(tcp_transmit_skb(sk, skb, 1, gfp)))
				break;
		}
repair:
		tcp_event_new_data_sent(sk, skb);
		if (skb->len < u32(tcp_skb_pcount(skb)) * mss_now)
			tp->snd_sml = TCP_SKB_CB(skb)->end_seq;
		sent_pkts += unsigned(tcp_skb_pcount(skb));
		if (push_one)
			break;
	}
	if (is_rwnd_limited)
		tcp_chrono_start(sk, TCP_CHRONO_RWND_LIMITED);
	else
		tcp_chrono_stop(sk, TCP_CHRONO_RWND_LIMITED);
	is_cwnd_limited |= tcp_packets_in_flight(tp) >= tp->snd_cwnd;
	if (likely(sent_pkts || is_cwnd_limited))
		cwnd_validate(sk, is_cwnd_limited);
	if (likely(sent_pkts)) {
		if (inet_csk(sk)->icsk_ca_state == TCP_CA_CWR || inet_csk(sk)->icsk_ca_state == TCP_CA_Recovery)
			tp->prr_out += sent_pkts;
		if (push_one != TCP_PUSH_LOSS_PROBE)
			tcp_schedule_loss_probe(sk, false);
		return false;
	}
	return !tp->packets_out && !tcp_write_queue_empty(sk);
}

void __tcp_push_pending_frames(struct sock *sk, unsigned int cur_mss, int nonagle)
{
	if (unlikely(sk->sk_state == TCP_CLOSE))
		return;
	if (tcp_write_xmit(sk, cur_mss, nonagle, 0, GFP_ATOMIC | (sock_flag(sk, SOCK_MEMALLOC) ? __GFP_MEMALLOC : 0)))
		tcp_check_probe_timer(sk);
}

void tcp_push_one(struct sock *sk, unsigned int mss_now)
{
	struct sk_buff *skb = tcp_send_head(sk);
	BUG_ON(!skb || skb->len < mss_now);
	tcp_write_xmit(sk, mss_now, TCP_NAGLE_PUSH, 1, sk->sk_allocation);
}

} // extern "C"
