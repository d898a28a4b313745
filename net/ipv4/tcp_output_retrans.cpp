// Retransmission: sending one queued packet again (trimmed to what is
// still unacknowledged, split or merged to the current MSS and the
// peer's window), the walk over the packets marked lost, the tail loss
// probe that makes the peer reveal a lost tail, and the retransmission
// after the path MTU shrank.
#include "tcp_ack_internal.h"
#include "tcp_output_internal.h"

#include <ovrin/bug.h>
#include <ovrin/ip.h>
#include <ovrin/math.h>
#include <ovrin/printk.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/trace_tcp.h>

using ovrin::max;
using ovrin::min;
using namespace tcpack;

namespace {

// An earlier copy still waits in the device queue: sending again now
// would only duplicate it.
bool skb_still_in_host_queue(struct sock *sk, const struct sk_buff *skb)
{
	if (unlikely(skb_fclone_busy(sk, skb))) {
		set_bit(TSQ_THROTTLED, &sk->sk_tsq_flags);
		smp_mb__after_atomic();
		if (skb_fclone_busy(sk, skb)) {
			NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPSPURIOUS_RTX_HOSTQUEUES);
			return true;
		}
	}
	return false;
}

struct sk_buff *rtx_next(struct sk_buff *skb)
{
	struct rb_node *n = rb_next(&skb->rbnode);
	return n ? rb_entry(n, struct sk_buff, rbnode) : nullptr;
}

bool can_collapse(const struct sk_buff *skb)
{
	return tcp_skb_pcount(skb) <= 1 && !skb_cloned(skb) && !(TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_ACKED);
}

// Merges the packet after skb into it.
bool collapse_retrans(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *next_skb = rtx_next(skb);
	const int next_skb_size = int(next_skb->len);
	if (next_skb_size) {
		if (next_skb_size <= skb_availroom(skb))
			skb_copy_bits(next_skb, 0, skb_put(skb, unsigned(next_skb_size)), next_skb_size);
		else if (!tcp_skb_shift(skb, next_skb, 1, next_skb_size))
			return false;
	}
	if (tp->highest_sack == next_skb)
		tp->highest_sack = skb;
	TCP_SKB_CB(skb)->end_seq = TCP_SKB_CB(next_skb)->end_seq;
	TCP_SKB_CB(skb)->tcp_flags |= TCP_SKB_CB(next_skb)->tcp_flags;
	TCP_SKB_CB(skb)->sacked |= TCP_SKB_CB(next_skb)->sacked & TCPCB_EVER_RETRANS;
	TCP_SKB_CB(skb)->eor = TCP_SKB_CB(next_skb)->eor;
	tp->lost_skb_hint = nullptr;
	if (next_skb == tp->retransmit_skb_hint)
		tp->retransmit_skb_hint = skb;
	tcp_adjust_pcount(sk, next_skb, tcp_skb_pcount(next_skb));
	if (TCP_SKB_CB(next_skb)->txstamp_ack) {
		TCP_SKB_CB(skb)->txstamp_ack = 1;
		skb_shinfo(skb)->tx_flags |= skb_shinfo(next_skb)->tx_flags & (SKBTX_HW_TSTAMP | SKBTX_ANY_SW_TSTAMP);
		skb_shinfo(skb)->tskey = skb_shinfo(next_skb)->tskey;
	}
	list_del(&next_skb->tcp_tsorted_anchor);
	next_skb->_skb_refdst = 0;
	next_skb->destructor = nullptr;
	rb_erase(&next_skb->rbnode, &tcp_rtx_queue_root(sk));
	sk_wmem_free_skb(sk, next_skb);
	return true;
}

// A short packet takes in the small ones after it, up to space bytes.
void retrans_try_collapse(struct sock *sk, struct sk_buff *to, int space)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	if (!sock_net(sk)->ipv4.sysctl_tcp_retrans_collapse)
		return;
	if (TCP_SKB_CB(to)->tcp_flags & TCPHDR_SYN)
		return;
	bool first = true;
	for (struct sk_buff *skb = to, *tmp; skb; skb = tmp) {
		tmp = rtx_next(skb);
		if (!can_collapse(skb))
			break;
		if (skb != to && TCP_SKB_CB(to)->eor)
			break;
		space -= int(skb->len);
		if (first) {
			first = false;
			continue;
		}
		if (space < 0)
			break;
		if (after(TCP_SKB_CB(skb)->end_seq, tcp_wnd_end(tp)))
			break;
		if (!collapse_retrans(sk, to))
			break;
	}
}

// Whether the first segment of skb fits the peer's window.
bool snd_wnd_test(const struct tcp_sock *tp, const struct sk_buff *skb, unsigned int cur_mss)
{
	u32 end_seq = TCP_SKB_CB(skb)->end_seq;
	if (skb->len > cur_mss)
		end_seq = TCP_SKB_CB(skb)->seq + cur_mss;
	return !after(end_seq, tcp_wnd_end(tp));
}

} // namespace

extern "C" {

int __tcp_retransmit_skb(struct sock *sk, struct sk_buff *skb, int segs)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	// An unanswered path-MTU probe is given up.
	if (icsk->icsk_mtup.probe_size)
		icsk->icsk_mtup.probe_size = 0;
	// A quarter of what is queued is left for the copying overhead.
	const u32 queued = u32(sk->sk_wmem_queued);
	if (u32(refcount_read(&sk->sk_wmem_alloc)) > min(queued + (queued >> 2), u32(sk->sk_sndbuf)))
		return -EAGAIN;
	if (skb_still_in_host_queue(sk, skb))
		return -EBUSY;
	if (before(TCP_SKB_CB(skb)->seq, tp->snd_una)) {
		if (unlikely(TCP_SKB_CB(skb)->tcp_flags & TCPHDR_SYN)) {
			TCP_SKB_CB(skb)->tcp_flags &= u8(~TCPHDR_SYN);
			TCP_SKB_CB(skb)->seq++;
		}
		if (unlikely(before(TCP_SKB_CB(skb)->end_seq, tp->snd_una))) {
			WARN_ON_ONCE(1);
			return -EINVAL;
		}
		if (tcp_trim_head(sk, skb, tp->snd_una - TCP_SKB_CB(skb)->seq))
			return -ENOMEM;
	}
	if (icsk->icsk_af_ops->rebuild_header(sk))
		return -EHOSTUNREACH;
	const unsigned int cur_mss = tcp_current_mss(sk);
	int avail_wnd = int(tcp_wnd_end(tp) - TCP_SKB_CB(skb)->seq);
	// Beyond a shrunken window only the head may go, as a window probe.
	if (avail_wnd <= 0) {
		if (TCP_SKB_CB(skb)->seq != tp->snd_una)
			return -EAGAIN;
		avail_wnd = int(cur_mss);
	}
	int len = int(cur_mss) * segs;
	if (len > avail_wnd) {
		len = avail_wnd / int(cur_mss) * int(cur_mss);
		if (!len)
			len = avail_wnd;
	}
	if (int(skb->len) > len) {
		if (tcp_fragment(sk, TCP_FRAG_IN_RTX_QUEUE, skb, u32(len), cur_mss, GFP_ATOMIC))
			return -ENOMEM;
	} else {
		if (skb_unclone(skb, GFP_ATOMIC))
			return -ENOMEM;
		const int old = tcp_skb_pcount(skb);
		tcp_set_skb_tso_segs(skb, cur_mss);
		const int diff = old - tcp_skb_pcount(skb);
		if (diff)
			tcp_adjust_pcount(sk, skb, diff);
		avail_wnd = min(avail_wnd, int(cur_mss));
		if (int(skb->len) < avail_wnd)
			retrans_try_collapse(sk, skb, avail_wnd);
	}
	// A peer that dropped the ECN-setup SYN gets a plain one.
	if ((TCP_SKB_CB(skb)->tcp_flags & (TCPHDR_SYN | TCPHDR_ECE | TCPHDR_CWR)) ==
		    (TCPHDR_SYN | TCPHDR_ECE | TCPHDR_CWR) &&
	    sock_net(sk)->ipv4.sysctl_tcp_ecn_fallback) {
		TCP_SKB_CB(skb)->tcp_flags &= u8(~(TCPHDR_ECE | TCPHDR_CWR));
		tp->ecn_flags &= u8(~TCP_ECN_OK);
	}
	segs = tcp_skb_pcount(skb);
	struct net *net = sock_net(sk);
	__mib_add(net->mib.tcp_statistics, TCP_MIB_RETRANSSEGS, unsigned(segs));
	if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_SYN)
		NET_INC_STATS(net, OVRIN_MIB_TCPSYNRETRANS);
	tp->total_retrans += u32(segs);
	tp->bytes_retrans += skb->len;
	int err;
	if (unlikely((reinterpret_cast<unsigned long>(skb->data) & 3) || skb_headroom(skb) >= 0xFFFF)) {
		// A fresh, aligned copy; the queued packet keeps its time-sorted
		// link, which shares the destination and destructor words.
		struct list_head anchor = skb->tcp_tsorted_anchor;
		skb->_skb_refdst = 0;
		skb->destructor = nullptr;
		struct sk_buff *nskb = __pskb_copy_fclone(skb, MAX_TCP_HEADER, GFP_ATOMIC, false);
		skb->tcp_tsorted_anchor = anchor;
		if (nskb) {
			nskb->dev = nullptr;
			err = tcp_transmit_skb(sk, nskb, 0, GFP_ATOMIC);
		} else {
			err = -ENOBUFS;
		}
		if (!err) {
			tcp_update_skb_after_send(sk, skb, tp->tcp_wstamp_ns);
			tcp_rate_skb_sent(sk, skb);
		}
	} else {
		err = tcp_transmit_skb(sk, skb, 1, GFP_ATOMIC);
	}
	TCP_SKB_CB(skb)->sacked |= TCPCB_EVER_RETRANS;
	if (!err)
		trace_event_unpatched(tcp_retransmit_skb, sk, skb);
	else if (err != -EBUSY)
		NET_ADD_STATS(net, OVRIN_MIB_TCPRETRANSFAIL, unsigned(segs));
	return err;
}

int tcp_retransmit_skb(struct sock *sk, struct sk_buff *skb, int segs)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const int err = __tcp_retransmit_skb(sk, skb, segs);
	if (err == 0) {
		if (TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_RETRANS)
			pr_debug("TCP: retrans_out leaked.\n");
		TCP_SKB_CB(skb)->sacked |= TCPCB_RETRANS;
		tp->retrans_out += u32(tcp_skb_pcount(skb));
	}
	// The episode's first retransmission dates it (for undo).
	if (!tp->retrans_stamp)
		tp->retrans_stamp = skb_time_stamp_ms(skb);
	if (tp->undo_retrans < 0)
		tp->undo_retrans = 0;
	tp->undo_retrans += tcp_skb_pcount(skb);
	return err;
}

void tcp_xmit_retransmit_queue(struct sock *sk)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *hole = nullptr;
	bool rearm_timer = false;
	if (!tp->packets_out)
		return;
	struct sk_buff *rtx_head = tcp_rtx_queue_head(sk);
	struct sk_buff *skb = tp->retransmit_skb_hint ? tp->retransmit_skb_hint : rtx_head;
	const int max_segs = int(tcp_tso_segs(sk, tcp_current_mss(sk)));
	for (; skb; skb = rtx_next(skb)) {
		if (sk->sk_pacing_status == SK_PACING_NEEDED && tcp_pacing_check(sk))
			break;
		if (!hole)
			tp->retransmit_skb_hint = skb;
		int segs = int(tp->snd_cwnd) - int(tcp_packets_in_flight(tp));
		if (segs <= 0)
			break;
		const u8 sacked = TCP_SKB_CB(skb)->sacked;
		segs = min(segs, max_segs);
		if (tp->retrans_out >= tp->lost_out)
			break;
		if (!(sacked & TCPCB_LOST)) {
			if (!hole && !(sacked & (TCPCB_SACKED_RETRANS | TCPCB_SACKED_ACKED)))
				hole = skb;
			continue;
		}
		const int mib =
			icsk->icsk_ca_state != TCP_CA_Loss ? OVRIN_MIB_TCPFASTRETRANS : OVRIN_MIB_TCPSLOWSTARTRETRANS;
		if (sacked & (TCPCB_SACKED_ACKED | TCPCB_SACKED_RETRANS))
			continue;
		if (tcp_small_queue_check(sk, skb, 1))
			break;
		if (tcp_retransmit_skb(sk, skb, segs))
			break;
		NET_ADD_STATS(sock_net(sk), mib, unsigned(tcp_skb_pcount(skb)));
		if (tcp_in_cwnd_reduction(sk))
			tp->prr_out += u32(tcp_skb_pcount(skb));
		if (skb == rtx_head && icsk->icsk_pending != ICSK_TIME_REO_TIMEOUT)
			rearm_timer = true;
	}
	if (rearm_timer)
		tcp_reset_xmit_timer(sk, ICSK_TIME_RETRANS, icsk->icsk_rto, TCP_RTO_MAX);
}

bool tcp_schedule_loss_probe(struct sock *sk, bool advancing_rto)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	// A passive Fast Open socket still in its handshake has its SYN-ACK
	// timer.
	if (tp->fastopen_rsk)
		return false;
	const int early_retrans = sock_net(sk)->ipv4.sysctl_tcp_early_retrans;
	if ((early_retrans != 3 && early_retrans != 4) || !tp->packets_out || !tp->rx_opt.sack_ok ||
	    (icsk->icsk_ca_state != TCP_CA_Open && icsk->icsk_ca_state != TCP_CA_CWR))
		return false;
	// Two RTTs, plus room for a delayed ACK when a single packet is out.
	unsigned long timeout;
	if (tp->srtt_us) {
		u32 timeout_us = tp->srtt_us >> 2;
		timeout_us += tp->packets_out == 1 ? tcp_rto_min_us(sk) : TCP_TIMEOUT_MIN_US;
		timeout = usecs_to_jiffies(timeout_us);
	} else {
		timeout = TCP_TIMEOUT_INIT;
	}
	// Never later than the RTO would fire.
	const s64 rto_delta_us = advancing_rto ? s64(jiffies_to_usecs(icsk->icsk_rto)) : tcp_rto_delta_us(sk);
	if (rto_delta_us > 0)
		timeout = min(timeout, usecs_to_jiffies(u32(rto_delta_us)));
	tcp_reset_xmit_timer(sk, ICSK_TIME_LOSS_PROBE, timeout, TCP_RTO_MAX);
	return true;
}

void tcp_send_loss_probe(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const unsigned int mss = tcp_current_mss(sk);
	struct sk_buff *skb;
	// One probe per episode.
	if (tp->tlp_high_seq)
		goto rearm_timer;
	tp->tlp_retrans = 0;
	skb = tcp_send_head(sk);
	if (skb && snd_wnd_test(tp, skb, mss)) {
		const u32 pcount = tp->packets_out;
		tcp_write_xmit(sk, mss, TCP_NAGLE_OFF, TCP_PUSH_LOSS_PROBE, GFP_ATOMIC);
		if (tp->packets_out > pcount)
			goto probe_sent;
		goto rearm_timer;
	}
	skb = tcp_rtx_queue_tail(sk);
	if (unlikely(!skb)) {
		WARN_ONCE(tp->packets_out, "invalid inflight: %u state %u cwnd %u mss %d\n", tp->packets_out,
			  sk->sk_state, tp->snd_cwnd, mss);
		inet_csk(sk)->icsk_pending = 0;
		return;
	}
	if (skb_still_in_host_queue(sk, skb))
		goto rearm_timer;
	{
		const int pcount = tcp_skb_pcount(skb);
		if (WARN_ON(!pcount))
			goto rearm_timer;
		// Only the last segment is probed.
		if (pcount > 1 && skb->len > u32(pcount - 1) * mss) {
			if (unlikely(tcp_fragment(sk, TCP_FRAG_IN_RTX_QUEUE, skb, u32(pcount - 1) * mss, mss,
						  GFP_ATOMIC)))
				goto rearm_timer;
			skb = rtx_next(skb);
		}
	}
	if (WARN_ON(!skb || !tcp_skb_pcount(skb)))
		goto rearm_timer;
	if (__tcp_retransmit_skb(sk, skb, 1))
		goto rearm_timer;
	tp->tlp_retrans = 1;
probe_sent:
	tp->tlp_high_seq = tp->snd_nxt;
	NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPLOSSPROBES);
	// The RTO restarts from now.
	inet_csk(sk)->icsk_pending = 0;
rearm_timer:
	tcp_rearm_rto(sk);
}

void tcp_simple_retransmit(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	const unsigned int mss = tcp_current_mss(sk);
	for (struct sk_buff *skb = tcp_rtx_queue_head(sk); skb; skb = rtx_next(skb)) {
		const unsigned int seglen = tcp_skb_pcount(skb) == 1 ? skb->len : tcp_skb_mss(skb);
		if (seglen > mss)
			tcp_mark_skb_lost(sk, skb);
	}
	tp->retransmit_skb_hint = nullptr;
	if (!tp->lost_out)
		return;
	if (!tp->rx_opt.sack_ok) {
		// The emulated SACK count leaves room for the holes.
		u32 holes = min(max(tp->lost_out, 1U), tp->packets_out);
		if (holes + tp->sacked_out > tp->packets_out)
			tp->sacked_out = tp->packets_out - holes;
	}
	WARN_ON(tp->sacked_out + tp->lost_out > tp->packets_out);
	if (icsk->icsk_ca_state != TCP_CA_Loss) {
		tp->high_seq = tp->snd_nxt;
		tp->snd_ssthresh = tcp_current_ssthresh(sk);
		tp->prior_ssthresh = 0;
		tp->undo_marker = 0;
		tcp_set_ca_state(sk, TCP_CA_Loss);
	}
	tcp_xmit_retransmit_queue(sk);
}

} // extern "C"
