// ACK processing: what an incoming acknowledgment does to the send side.
// It rejects ACKs of data never sent and blind old ones, moves the send
// window, frees acknowledged packets while taking RTT samples, runs the
// RTT estimator and the retransmission timeout, hands dubious ACKs to
// loss recovery, re-arms the retransmission or loss-probe timer, and
// feeds delivery-rate sampling, congestion control and the pacing rate.
#include "tcp_ack_internal.h"
#include "tcp_output_internal.h"

#include <ovrin/bug.h>
#include <ovrin/dst.h>
#include <ovrin/ip.h>
#include <ovrin/math.h>
#include <ovrin/printk.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/timekeeping.h>
#include <uapi/ovrin/errqueue.h>
#include <uapi/ovrin/rtnetlink.h>
#include <uapi/ovrin/socket.h>

using ovrin::max;
using ovrin::min;
using namespace tcpack;

namespace {

bool is_sack(const struct tcp_sock *tp)
{
	return tp->rx_opt.sack_ok;
}

void in_ack_event(struct sock *sk, u32 flags)
{
	const struct tcp_congestion_ops *ca = inet_csk(sk)->icsk_ca_ops;
	if (ca && ca->in_ack_event)
		ca->in_ack_event(sk, flags);
}

void count_delivered(struct tcp_sock *tp, u32 delivered, bool ece_ack)
{
	tp->delivered += delivered;
	if (ece_ack)
		tp->delivered_ce += delivered;
}

void snd_una_update(struct tcp_sock *tp, u32 ack)
{
	tp->bytes_acked += ack - tp->snd_una;
	tp->snd_una = ack;
}

// PAWS with a window of 0: the time stamp is not older than the one kept,
// or the kept one is stale (24 days) or unset.
bool paws_check(const struct tcp_options_received *rx)
{
	if (s32(rx->ts_recent - rx->rcv_tsval) <= 0)
		return true;
	if (ktime_get_seconds() >= time64_t(rx->ts_recent_stamp) + TCP_PAWS_24DAYS)
		return true;
	return !rx->ts_recent;
}

void replace_ts_recent(struct tcp_sock *tp, u32 seq)
{
	if (tp->rx_opt.saw_tstamp && !after(seq, tp->rcv_wup) && paws_check(&tp->rx_opt)) {
		tp->rx_opt.ts_recent = tp->rx_opt.rcv_tsval;
		tp->rx_opt.ts_recent_stamp = tcp_ts_stamp_now();
	}
}

// Restart after idle: a window left unused for an RTO is not trusted.
void slow_start_after_idle_check(struct sock *sk)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	if (!sock_net(sk)->ipv4.sysctl_tcp_slow_start_after_idle || tp->packets_out ||
	    (icsk->icsk_ca_ops && icsk->icsk_ca_ops->cong_control))
		return;
	const s32 delta = s32(u32(jiffies) - tp->lsndtime);
	if (delta > s32(icsk->icsk_rto))
		tcp_cwnd_restart(sk, delta);
}

// The window may move on a newer ACK, a newer segment, or a larger
// window in the same segment.
bool may_update_window(const struct tcp_sock *tp, u32 ack, u32 ack_seq, u32 nwin)
{
	return after(ack, tp->snd_una) || after(ack_seq, tp->snd_wl1) || (ack_seq == tp->snd_wl1 && nwin > tp->snd_wnd);
}

int ack_update_window(struct sock *sk, const struct sk_buff *skb, u32 ack, u32 ack_seq)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const struct tcphdr *th = tcp_hdr(skb);
	int flag = 0;
	u32 nwin = ntohs(th->window);
	if (likely(!th->syn))
		nwin <<= tp->rx_opt.snd_wscale;
	if (may_update_window(tp, ack, ack_seq, nwin)) {
		flag |= ACKF_WIN_UPDATE;
		tp->snd_wl1 = ack_seq;
		if (tp->snd_wnd != nwin) {
			tp->snd_wnd = nwin;
			// The prediction word holds the window: rebuild it.
			tp->pred_flags = 0;
			tcp_fast_path_check(sk);
			if (tp->write_seq != tp->snd_nxt)
				slow_start_after_idle_check(sk);
			if (nwin > tp->max_window) {
				tp->max_window = nwin;
				tcp_sync_mss(sk, inet_csk(sk)->icsk_pmtu_cookie);
			}
		}
	}
	snd_una_update(tp, ack);
	return flag;
}

bool ecn_rcv_ecn_echo(const struct tcp_sock *tp, const struct tcphdr *th)
{
	return th->ece && !th->syn && (tp->ecn_flags & TCP_ECN_OK);
}

void ecn_accept_cwr(struct sock *sk, const struct sk_buff *skb)
{
	if (tcp_hdr(skb)->cwr) {
		tcp_sk(sk)->ecn_flags &= ~TCP_ECN_DEMAND_CWR;
		if (TCP_SKB_CB(skb)->seq != TCP_SKB_CB(skb)->end_seq)
			inet_csk(sk)->icsk_ack.pending |= ICSK_ACK_NOW;
	}
}

void set_xmit_timer(struct sock *sk)
{
	if (!tcp_schedule_loss_probe(sk, true))
		tcp_rearm_rto(sk);
}

// Packets sent but neither cumulatively nor selectively acknowledged.
bool any_retrans_done(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	if (tp->retrans_out)
		return true;
	const struct sk_buff *skb = tcp_rtx_queue_head(sk);
	return skb && (TCP_SKB_CB(skb)->sacked & TCPCB_EVER_RETRANS);
}

void try_keep_open(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int state = TCP_CA_Open;
	if (tp->sacked_out + tp->lost_out || any_retrans_done(sk))
		state = TCP_CA_Disorder;
	if (inet_csk(sk)->icsk_ca_state != state) {
		tcp_set_ca_state(sk, u8(state));
		tp->high_seq = tp->snd_nxt;
	}
}

// An ACK at or beyond the loss probe's mark settles it.
void process_tlp_ack(struct sock *sk, u32 ack, int flag)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (before(ack, tp->tlp_high_seq))
		return;
	if (!tp->tlp_retrans) {
		// The probe sent new data: nothing to learn.
		tp->tlp_high_seq = 0;
	} else if (flag & ACKF_DSACKING_ACK) {
		// Both the original and the probe arrived.
		tp->tlp_high_seq = 0;
	} else if (after(ack, tp->tlp_high_seq)) {
		// The probe repaired a loss: a window reduction is due.
		tcp_init_cwnd_reduction(sk);
		tcp_set_ca_state(sk, TCP_CA_CWR);
		tcp_end_cwnd_reduction(sk);
		try_keep_open(sk);
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPLOSSPROBERECOVERY);
	} else if (!(flag & (ACKF_SND_UNA_ADVANCED | ACKF_NOT_DUP | ACKF_DATA_SACKED))) {
		// A pure duplicate ACK of the probe.
		tp->tlp_high_seq = 0;
	}
}

// Nothing is out: end the zero-window probing once the first unsent
// packet fits the window, else keep probing at the backed-off interval.
void ack_probe(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	const struct sk_buff *head = tcp_send_head(sk);
	if (!head)
		return;
	if (!after(TCP_SKB_CB(head)->end_seq, tcp_wnd_end(tcp_sk(sk)))) {
		icsk->icsk_backoff = 0;
		icsk->icsk_probes_tstamp = 0;
		inet_csk_clear_xmit_timer(sk, ICSK_TIME_PROBE0);
	} else {
		const unsigned long when = tcp_clamp_probe0_to_user_timeout(sk, u32(tcp_probe0_when(sk, TCP_RTO_MAX)));
		tcp_reset_xmit_timer(sk, ICSK_TIME_PROBE0, when, TCP_RTO_MAX);
	}
}

void ack_tstamp(struct sock *sk, struct sk_buff *skb, u32 prior_snd_una)
{
	if (likely(!TCP_SKB_CB(skb)->txstamp_ack))
		return;
	const struct skb_shared_info *shinfo = skb_shinfo(skb);
	if (!before(shinfo->tskey, prior_snd_una) && before(shinfo->tskey, tcp_sk(sk)->snd_una))
		__skb_tstamp_tx(skb, nullptr, sk, SCM_TSTAMP_ACK);
}

// A data packet retransmitted although the original arrived: its echo
// is older than the retransmission.
bool skb_spurious_retrans(const struct tcp_sock *tp, const struct sk_buff *skb)
{
	return (TCP_SKB_CB(skb)->sacked & TCPCB_EVER_RETRANS) && tp->rx_opt.saw_tstamp && tp->rx_opt.rcv_tsecr &&
	       before(tp->rx_opt.rcv_tsecr, skb_time_stamp_ms(skb));
}

// Trims the acknowledged whole segments off a partly acknowledged
// packet: how many.
u32 tso_acked(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const u32 mss = tcp_skb_mss(skb);
	if (!mss)
		return 0;
	const u32 len = (tp->snd_una - TCP_SKB_CB(skb)->seq) / mss * mss;
	if (!len)
		return 0;
	const u32 packets = u32(tcp_skb_pcount(skb));
	if (tcp_trim_head(sk, skb, len))
		return 0;
	return packets - u32(tcp_skb_pcount(skb));
}

void rtx_queue_unlink_and_free(struct sk_buff *skb, struct sock *sk)
{
	// The time-sorted link shares the words of the destination and the
	// destructor.
	list_del(&skb->tcp_tsorted_anchor);
	skb->_skb_refdst = 0;
	skb->destructor = nullptr;
	rb_erase(&skb->rbnode, &tcp_rtx_queue_root(sk));
	sk_wmem_free_skb(sk, skb);
}

void mtup_probe_success(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct inet_connection_sock *icsk = inet_csk(sk);
	tp->prior_ssthresh = tcp_current_ssthresh(sk);
	u64 val = u64(tp->snd_cwnd) * u64(tcp_mss_to_mtu(sk, int(tp->mss_cache)));
	val = div_u64(val, u32(icsk->icsk_mtup.probe_size));
	WARN_ON_ONCE(u32(val) != val);
	tp->snd_cwnd = max(u32(val), 1U);
	tp->snd_cwnd_cnt = 0;
	tp->snd_cwnd_stamp = u32(jiffies);
	tp->snd_ssthresh = tcp_current_ssthresh(sk);
	icsk->icsk_mtup.search_low = icsk->icsk_mtup.probe_size;
	icsk->icsk_mtup.probe_size = 0;
	tcp_sync_mss(sk, icsk->icsk_pmtu_cookie);
	NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPMTUPSUCCESS);
}

void update_rtt_min(struct sock *sk, u32 rtt_us, int flag)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const u32 wlen = u32(sock_net(sk)->ipv4.sysctl_tcp_min_rtt_wlen) * HZ;
	// A sample that may include the peer's ACK delay does not raise the
	// minimum.
	if ((flag & ACKF_ACK_MAYBE) && rtt_us > minmax_get(&tp->rtt_min))
		return;
	minmax_running_min(&tp->rtt_min, wlen, u32(jiffies), rtt_us ? rtt_us : jiffies_to_usecs(1));
}

// Jacobson/Karels, with the deviation damped when the RTT falls and the
// variance term decaying only once per round trip.
void rtt_estimator(struct sock *sk, long mrtt_us)
{
	struct tcp_sock *tp = tcp_sk(sk);
	long m = mrtt_us;
	u32 srtt = tp->srtt_us;
	if (srtt != 0) {
		m -= long(srtt >> 3);
		srtt += u32(m);
		if (m < 0) {
			m = -m;
			m -= long(tp->mdev_us >> 2);
			if (m > 0)
				m >>= 3;
		} else {
			m -= long(tp->mdev_us >> 2);
		}
		tp->mdev_us += u32(m);
		if (tp->mdev_us > tp->mdev_max_us) {
			tp->mdev_max_us = tp->mdev_us;
			if (tp->mdev_max_us > tp->rttvar_us)
				tp->rttvar_us = tp->mdev_max_us;
		}
		if (after(tp->snd_una, tp->rtt_seq)) {
			if (tp->mdev_max_us < tp->rttvar_us)
				tp->rttvar_us -= (tp->rttvar_us - tp->mdev_max_us) >> 2;
			tp->rtt_seq = tp->snd_nxt;
			tp->mdev_max_us = tcp_rto_min_us(sk);
		}
	} else {
		srtt = u32(m) << 3;
		tp->mdev_us = u32(m) << 1;
		tp->rttvar_us = max(tp->mdev_us, tcp_rto_min_us(sk));
		tp->mdev_max_us = tp->rttvar_us;
		tp->rtt_seq = tp->snd_nxt;
	}
	tp->srtt_us = max(1U, srtt);
}

void set_rto(struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	const unsigned long rto = usecs_to_jiffies((tp->srtt_us >> 3) + tp->rttvar_us);
	inet_csk(sk)->icsk_rto = u32(min(rto, static_cast<unsigned long>(TCP_RTO_MAX)));
}

// Frees what the ACK covers and takes the RTT samples: ACKF_* bits.
int clean_rtx_queue(struct sock *sk, u32 prior_fack, u32 prior_snd_una, struct tcp_sacktag_state *sack, bool ece_ack)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	u64 first_ackt = 0, last_ackt = 0;
	const u32 prior_sacked = tp->sacked_out;
	u32 reord = tp->snd_nxt;
	struct sk_buff *skb = nullptr, *next;
	bool fully_acked = true;
	long sack_rtt_us = -1, seq_rtt_us = -1, ca_rtt_us = -1;
	u32 pkts_acked = 0, last_in_flight = 0;
	int flag = 0;
	for (skb = tcp_rtx_queue_head(sk); skb; skb = next) {
		struct tcp_skb_cb *scb = TCP_SKB_CB(skb);
		const u8 sacked = scb->sacked;
		u32 acked_pcount;
		if (after(scb->end_seq, tp->snd_una)) {
			if (tcp_skb_pcount(skb) == 1 || !after(tp->snd_una, scb->seq))
				break;
			acked_pcount = tso_acked(sk, skb);
			if (!acked_pcount)
				break;
			fully_acked = false;
		} else {
			acked_pcount = u32(tcp_skb_pcount(skb));
		}
		// One division per packet: the send time in microseconds.
		const u64 xmit_us = tcp_skb_timestamp_us(skb);
		if (unlikely(sacked & TCPCB_RETRANS)) {
			if (sacked & TCPCB_SACKED_RETRANS)
				tp->retrans_out -= acked_pcount;
			flag |= ACKF_RETRANS_DATA_ACKED;
		} else if (!(sacked & TCPCB_SACKED_ACKED)) {
			last_ackt = xmit_us;
			WARN_ON_ONCE(last_ackt == 0);
			if (!first_ackt)
				first_ackt = last_ackt;
			last_in_flight = scb->tx.in_flight;
			if (before(scb->seq, reord))
				reord = scb->seq;
			if (!after(scb->end_seq, tp->high_seq))
				flag |= ACKF_ORIG_SACK_ACKED;
		}
		if (sacked & TCPCB_SACKED_ACKED) {
			tp->sacked_out -= acked_pcount;
		} else if (is_sack(tp)) {
			count_delivered(tp, acked_pcount, ece_ack);
			if (!skb_spurious_retrans(tp, skb))
				tcp_rack_advance(tp, sacked, scb->end_seq, xmit_us);
		}
		if (sacked & TCPCB_LOST)
			tp->lost_out -= acked_pcount;
		tp->packets_out -= acked_pcount;
		pkts_acked += acked_pcount;
		tcp_rate_skb_delivered(sk, skb, sack->rate);
		if (likely(!(scb->tcp_flags & TCPHDR_SYN))) {
			flag |= ACKF_DATA_ACKED;
		} else {
			flag |= ACKF_SYN_ACKED;
			tp->retrans_stamp = 0;
		}
		if (!fully_acked)
			break;
		ack_tstamp(sk, skb, prior_snd_una);
		struct rb_node *n = rb_next(&skb->rbnode);
		next = n ? rb_entry(n, struct sk_buff, rbnode) : nullptr;
		if (unlikely(skb == tp->retransmit_skb_hint))
			tp->retransmit_skb_hint = nullptr;
		if (unlikely(skb == tp->lost_skb_hint))
			tp->lost_skb_hint = nullptr;
		if (tp->highest_sack == skb)
			tp->highest_sack = next;
		rtx_queue_unlink_and_free(skb, sk);
	}
	if (!skb)
		tcp_chrono_stop(sk, TCP_CHRONO_BUSY);
	if (likely(between(tp->snd_up, prior_snd_una, tp->snd_una)))
		tp->snd_up = tp->snd_una;
	if (skb) {
		ack_tstamp(sk, skb, prior_snd_una);
		if (TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_ACKED)
			flag |= ACKF_SACK_RENEGING;
	}
	// Karn: nothing retransmitted may give a sample (time stamps aside).
	if (likely(first_ackt) && !(flag & ACKF_RETRANS_DATA_ACKED)) {
		seq_rtt_us = stamp_us_delta(tp->tcp_mstamp, first_ackt);
		ca_rtt_us = stamp_us_delta(tp->tcp_mstamp, last_ackt);
		if (pkts_acked == 1 && last_in_flight < tp->mss_cache && last_in_flight && !prior_sacked &&
		    fully_acked && sack->rate->prior_delivered + 1 == tp->delivered &&
		    !(flag & (ACKF_CA_ALERT | ACKF_SYN_ACKED)))
			flag |= ACKF_ACK_MAYBE;
	}
	if (sack->first_sackt) {
		sack_rtt_us = stamp_us_delta(tp->tcp_mstamp, sack->first_sackt);
		ca_rtt_us = stamp_us_delta(tp->tcp_mstamp, sack->last_sackt);
	}
	const bool rtt_update = tcp_ack_update_rtt(sk, flag, seq_rtt_us, sack_rtt_us, ca_rtt_us, sack->rate);
	if (flag & ACKF_ACKED) {
		flag |= ACKF_SET_XMIT_TIMER;
		if (unlikely(icsk->icsk_mtup.probe_size && !after(tp->mtu_probe.probe_seq_end, tp->snd_una)))
			mtup_probe_success(sk);
		if (!is_sack(tp)) {
			tcp_remove_reno_sacks(sk, int(pkts_acked), ece_ack);
			if (flag & ACKF_RETRANS_DATA_ACKED)
				flag &= ~ACKF_ORIG_SACK_ACKED;
		} else {
			if (before(reord, prior_fack))
				tcp_check_sack_reordering(sk, reord, 0);
			const int delta = int(prior_sacked - tp->sacked_out);
			tp->lost_cnt_hint -= min(tp->lost_cnt_hint, delta);
		}
	} else if (skb && rtt_update && sack_rtt_us >= 0 &&
		   sack_rtt_us > stamp_us_delta(tp->tcp_mstamp, tcp_skb_timestamp_us(skb))) {
		// Only SACKed data was newly delivered, and the head was sent
		// after its RTT: re-arm from now.
		flag |= ACKF_SET_XMIT_TIMER;
	}
	if (icsk->icsk_ca_ops && icsk->icsk_ca_ops->pkts_acked) {
		const struct ack_sample sample = {
			.pkts_acked = pkts_acked,
			.rtt_us = s32(sack->rate->rtt_us),
			.in_flight = last_in_flight,
		};
		icsk->icsk_ca_ops->pkts_acked(sk, &sample);
	}
	// The scoreboard never goes negative; with nothing out it is empty.
	WARN_ON(s32(tp->sacked_out) < 0);
	WARN_ON(s32(tp->lost_out) < 0);
	WARN_ON(s32(tp->retrans_out) < 0);
	if (!tp->packets_out && is_sack(tp)) {
		const unsigned int state = icsk->icsk_ca_state;
		if (tp->lost_out) {
			pr_debug("TCP: Leak l=%u %d\n", tp->lost_out, state);
			tp->lost_out = 0;
		}
		if (tp->sacked_out) {
			pr_debug("TCP: Leak s=%u %d\n", tp->sacked_out, state);
			tp->sacked_out = 0;
		}
		if (tp->retrans_out) {
			pr_debug("TCP: Leak r=%u %d\n", tp->retrans_out, state);
			tp->retrans_out = 0;
		}
	}
	return flag;
}

// Dubious: not clearly a plain advance, or a congestion signal, or not
// in Open.
bool ack_is_dubious(const struct sock *sk, int flag)
{
	return !(flag & ACKF_NOT_DUP) || (flag & ACKF_CA_ALERT) || inet_csk(sk)->icsk_ca_state != TCP_CA_Open;
}

bool may_raise_cwnd(const struct sock *sk, int flag)
{
	if (tcp_sk(sk)->reordering > u32(sock_net(sk)->ipv4.sysctl_tcp_reordering))
		return flag & ACKF_FORWARD_PROGRESS;
	return flag & ACKF_DATA_ACKED;
}

void cong_control(struct sock *sk, u32 ack, u32 acked_sacked, int flag, const struct rate_sample *rs)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	if (icsk->icsk_ca_ops && icsk->icsk_ca_ops->cong_control) {
		icsk->icsk_ca_ops->cong_control(sk, rs);
		return;
	}
	if (tcp_in_cwnd_reduction(sk))
		tcp_cwnd_reduction(sk, int(acked_sacked), flag);
	else if (may_raise_cwnd(sk, flag) && icsk->icsk_ca_ops && icsk->icsk_ca_ops->cong_avoid)
		icsk->icsk_ca_ops->cong_avoid(sk, ack, acked_sacked);
	tcp_update_pacing_rate(sk);
}

} // namespace

extern "C" {

s64 tcp_rto_delta_us(struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	const struct sk_buff *skb = tcp_rtx_queue_head(sk);
	const u32 rto = inet_csk(sk)->icsk_rto;
	if (!skb) {
		WARN_ONCE(1,
			  "rtx queue emtpy: out:%u sacked:%u lost:%u retrans:%u tlp_high_seq:%u sk_state:%u "
			  "ca_state:%u advmss:%u mss_cache:%u pmtu:%u\n",
			  tp->packets_out, tp->sacked_out, tp->lost_out, tp->retrans_out, tp->tlp_high_seq,
			  sk->sk_state, inet_csk(sk)->icsk_ca_state, tp->advmss, tp->mss_cache,
			  inet_csk(sk)->icsk_pmtu_cookie);
		return jiffies_to_usecs(rto);
	}
	return s64(tcp_skb_timestamp_us(skb) + jiffies_to_usecs(rto)) - s64(tp->tcp_mstamp);
}

int tcp_ack(struct sock *sk, const struct sk_buff *skb, int flag)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct rate_sample rs = {};
	struct tcp_sacktag_state sack_state = {};
	sack_state.rate = &rs;
	const u32 prior_snd_una = tp->snd_una;
	const bool is_sack_reneg = tp->is_sack_reneg;
	const u32 ack_seq = TCP_SKB_CB(skb)->seq;
	const u32 ack = TCP_SKB_CB(skb)->ack_seq;
	const u32 prior_packets = tp->packets_out;
	u32 delivered = tp->delivered;
	const u32 prior_lost = tp->lost;
	int num_dupack = 0;
	int rexmit = REXMIT_NONE;

	if (before(ack, prior_snd_una)) {
		// Blind old ACKs (RFC 5961 5.2) get a challenge; recent ones
		// may still carry SACK news.
		const u32 max_window = u32(min(u64(tp->max_window), tp->bytes_acked));
		if (before(ack, prior_snd_una - max_window)) {
			if (!(flag & ACKF_NO_CHALLENGE_ACK))
				tcp_send_challenge_ack(sk, skb);
			return -1;
		}
		if (TCP_SKB_CB(skb)->sacked) {
			flag |= tcp_sacktag_write_queue(sk, skb, prior_snd_una, &sack_state);
			tcp_fastretrans_alert(sk, prior_snd_una, num_dupack, &flag, &rexmit);
			tcp_newly_delivered(sk, delivered, flag);
			tcp_xmit_recovery(sk, rexmit);
		}
		return 0;
	}
	// An ACK of something never sent.
	if (after(ack, tp->snd_nxt))
		return -1;
	if (after(ack, prior_snd_una)) {
		flag |= ACKF_SND_UNA_ADVANCED;
		icsk->icsk_retransmits = 0;
	}
	const u32 prior_fack = is_sack(tp) ? tcp_highest_sack_seq(tp) : tp->snd_una;
	rs.prior_in_flight = tcp_packets_in_flight(tp);
	if (flag & ACKF_UPDATE_TS_RECENT)
		replace_ts_recent(tp, TCP_SKB_CB(skb)->seq);

	if ((flag & (ACKF_SLOWPATH | ACKF_SND_UNA_ADVANCED)) == ACKF_SND_UNA_ADVANCED) {
		// Header-predicted: the window is known not to change.
		tp->snd_wl1 = ack_seq;
		snd_una_update(tp, ack);
		flag |= ACKF_WIN_UPDATE;
		in_ack_event(sk, CA_ACK_WIN_UPDATE);
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPHPACKS);
	} else {
		u32 ack_ev_flags = CA_ACK_SLOWPATH;
		if (ack_seq != TCP_SKB_CB(skb)->end_seq)
			flag |= ACKF_DATA;
		else
			NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPPUREACKS);
		flag |= ack_update_window(sk, skb, ack, ack_seq);
		if (TCP_SKB_CB(skb)->sacked)
			flag |= tcp_sacktag_write_queue(sk, skb, prior_snd_una, &sack_state);
		if (ecn_rcv_ecn_echo(tp, tcp_hdr(skb))) {
			flag |= ACKF_ECE;
			ack_ev_flags |= CA_ACK_ECE;
		}
		if (sack_state.sack_delivered)
			count_delivered(tp, sack_state.sack_delivered, flag & ACKF_ECE);
		if (flag & ACKF_WIN_UPDATE)
			ack_ev_flags |= CA_ACK_WIN_UPDATE;
		in_ack_event(sk, ack_ev_flags);
	}
	ecn_accept_cwr(sk, skb);
	sk->sk_err_soft = 0;
	icsk->icsk_probes_out = 0;
	tp->rcv_tstamp = u32(jiffies);

	if (!prior_packets) {
		if (flag & ACKF_DSACKING_ACK) {
			tcp_fastretrans_alert(sk, prior_snd_una, num_dupack, &flag, &rexmit);
			tcp_newly_delivered(sk, delivered, flag);
		}
		ack_probe(sk);
		if (tp->tlp_high_seq)
			process_tlp_ack(sk, ack, flag);
		return 1;
	}

	flag |= clean_rtx_queue(sk, prior_fack, prior_snd_una, &sack_state, flag & ACKF_ECE);
	tcp_rack_update_reo_wnd(sk, &rs);
	if (tp->tlp_high_seq)
		process_tlp_ack(sk, ack, flag);
	if (ack_is_dubious(sk, flag)) {
		if (!(flag & (ACKF_SND_UNA_ADVANCED | ACKF_NOT_DUP | ACKF_DSACKING_ACK))) {
			// Pure ACKs merged in the backlog count once each.
			num_dupack = max(1, int(skb_shinfo(skb)->gso_segs));
		}
		tcp_fastretrans_alert(sk, prior_snd_una, num_dupack, &flag, &rexmit);
	}
	if (flag & ACKF_SET_XMIT_TIMER)
		set_xmit_timer(sk);
	if ((flag & ACKF_FORWARD_PROGRESS) || !(flag & ACKF_NOT_DUP))
		WRITE_ONCE(sk->sk_dst_pending_confirm, 1U);
	delivered = tcp_newly_delivered(sk, delivered, flag);
	const u32 lost = tp->lost - prior_lost;
	rs.is_ack_delayed = flag & ACKF_ACK_MAYBE;
	tcp_rate_gen(sk, delivered, lost, is_sack_reneg, &rs);
	cong_control(sk, ack, delivered, flag, &rs);
	tcp_xmit_recovery(sk, rexmit);
	return 1;
}

bool tcp_ack_update_rtt(struct sock *sk, const int flag, long seq_rtt_us, long sack_rtt_us, long ca_rtt_us,
			struct rate_sample *rs)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	if (seq_rtt_us < 0)
		seq_rtt_us = sack_rtt_us;
	// Without a sample of our own, the echoed time stamp gives one, even
	// for retransmitted data.
	if (seq_rtt_us < 0 && tp->rx_opt.saw_tstamp && tp->rx_opt.rcv_tsecr && (flag & ACKF_ACKED)) {
		u32 delta = time_stamp_ms(tp) - tp->rx_opt.rcv_tsecr;
		if (likely(delta < 2147483U)) {
			if (!delta)
				delta = 1;
			seq_rtt_us = long(delta) * 1000;
			ca_rtt_us = seq_rtt_us;
		}
	}
	if (rs)
		rs->rtt_us = ca_rtt_us;
	if (seq_rtt_us < 0)
		return false;
	update_rtt_min(sk, u32(ca_rtt_us), flag);
	rtt_estimator(sk, seq_rtt_us);
	set_rto(sk);
	inet_csk(sk)->icsk_backoff = 0;
	return true;
}

void tcp_synack_rtt_meas(struct sock *sk, struct request_sock *req)
{
	struct rate_sample rs = {};
	long rtt_us = -1;
	if (req && !req->num_retrans && tcp_rsk(req)->snt_synack)
		rtt_us = stamp_us_delta(tcp_sk(sk)->tcp_mstamp, tcp_rsk(req)->snt_synack);
	tcp_ack_update_rtt(sk, ACKF_SYN_ACKED, rtt_us, -1L, rtt_us, &rs);
}

u32 tcp_rto_min(struct sock *sk)
{
	const struct dst_entry *dst = __sk_dst_get(sk);
	u32 rto_min = inet_csk(sk)->icsk_rto_min;
	if (dst && dst_metric_locked(dst, RTAX_RTO_MIN))
		rto_min = u32(msecs_to_jiffies(dst_metric(dst, RTAX_RTO_MIN)));
	return rto_min;
}

u32 tcp_rto_min_us(struct sock *sk)
{
	return jiffies_to_usecs(tcp_rto_min(sk));
}

void tcp_rearm_rto(struct sock *sk)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	// A Fast Open child's SYN-ACK retransmissions own the timer.
	if (tp->fastopen_rsk)
		return;
	if (!tp->packets_out) {
		inet_csk_clear_xmit_timer(sk, ICSK_TIME_RETRANS);
		return;
	}
	unsigned long rto = icsk->icsk_rto;
	// After a loss probe or reordering timer the RTO counts from the
	// head's send time, not from now.
	if (icsk->icsk_pending == ICSK_TIME_REO_TIMEOUT || icsk->icsk_pending == ICSK_TIME_LOSS_PROBE) {
		const s64 delta_us = tcp_rto_delta_us(sk);
		rto = usecs_to_jiffies(u32(max(delta_us, s64(1))));
	}
	tcp_reset_xmit_timer(sk, ICSK_TIME_RETRANS, rto, TCP_RTO_MAX);
}

void tcp_reset_xmit_timer(struct sock *sk, const int what, unsigned long when, const unsigned long max_when)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	// Pacing may hold the next departure back: the timer waits as long.
	if (tp->tcp_wstamp_ns > tp->tcp_clock_cache)
		when += nsecs_to_jiffies(tp->tcp_wstamp_ns - tp->tcp_clock_cache);
	if (when > max_when) {
		pr_debug("TCP: reset_xmit_timer: sk=%p %d when=0x%lx, caller=%p\n", sk, what, when,
			 __builtin_return_address(0));
		when = max_when;
	}
	switch (what) {
	case ICSK_TIME_RETRANS:
	case ICSK_TIME_PROBE0:
	case ICSK_TIME_EARLY_RETRANS:
	case ICSK_TIME_LOSS_PROBE:
	case ICSK_TIME_REO_TIMEOUT:
	case ICSK_TIME_DACK:
		inet_csk_reset_xmit_timer(sk, what, when, max_when);
		break;
	default:
		pr_debug("TCP: inet_csk BUG: unknown timer value\n");
	}
}

void tcp_update_pacing_rate(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const struct netns_ipv4 *ip = &sock_net(sk)->ipv4;
	// 2 x cwnd x mss / RTT in slow start, 1.2 x in congestion avoidance
	// (the ratios are percentages, srtt_us is 8 x the RTT).
	u64 rate = u64(tp->mss_cache) * ((USEC_PER_SEC / 100) << 3);
	if (tp->snd_cwnd < tp->snd_ssthresh / 2)
		rate *= u32(ip->sysctl_tcp_pacing_ss_ratio);
	else
		rate *= u32(ip->sysctl_tcp_pacing_ca_ratio);
	rate *= max(tp->snd_cwnd, tp->packets_out);
	static_assert(sizeof(sk->sk_max_pacing_rate) == 4, "cap * srtt_us must fit 64 bits");
	const u64 cap = sk->sk_max_pacing_rate;
	// A quotient at or above the cap (as on "lo", whose RTT is a few
	// microseconds) is the cap: rate / srtt >= cap exactly when
	// rate >= cap * srtt.
	if (tp->srtt_us && rate >= cap * tp->srtt_us) {
		rate = cap;
	} else if (likely(tp->srtt_us)) {
		// The reciprocal costs a long division: it is made only once the
		// same RTT comes a second time, so an RTT that changes on every
		// ACK costs no more than before.
		struct reciprocal_value64 *R = &tp->srtt_recip;
		if (R->divisor == tp->srtt_us && R->norm) {
			rate = reciprocal_divide64(rate, R);
		} else if (R->divisor == tp->srtt_us) {
			*R = reciprocal_value64(tp->srtt_us);
			rate = reciprocal_divide64(rate, R);
		} else {
			R->divisor = tp->srtt_us;
			R->norm = 0;
			rate = div_u64(rate, tp->srtt_us);
		}
	}
	// The queueing discipline reads it without the socket lock.
	WRITE_ONCE(sk->sk_pacing_rate, static_cast<unsigned long>(min(rate, cap)));
}

u32 tcp_newly_delivered(struct sock *sk, u32 prior_delivered, int flag)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	const u32 delivered = tp->delivered - prior_delivered;
	NET_ADD_STATS(net, OVRIN_MIB_TCPDELIVERED, delivered);
	if (flag & ACKF_ECE)
		NET_ADD_STATS(net, OVRIN_MIB_TCPDELIVEREDCE, delivered);
	return delivered;
}

void tcp_xmit_recovery(struct sock *sk, int rexmit)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (rexmit == REXMIT_NONE || sk->sk_state == TCP_SYN_SENT)
		return;
	if (unlikely(rexmit == REXMIT_NEW)) {
		__tcp_push_pending_frames(sk, tcp_current_mss(sk), TCP_NAGLE_OFF);
		if (after(tp->snd_nxt, tp->high_seq))
			return;
		tp->frto = 0;
	}
	tcp_xmit_retransmit_queue(sk);
}

} // extern "C"
