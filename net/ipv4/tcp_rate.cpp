// Delivery-rate sampling: each sent packet records how much the
// connection had delivered and when; each ACK turns the most recently
// sent of the packets it delivers into one sample (packets delivered
// over the longer of the send and the ACK intervals).  Samples taken
// while the application left the window unused are marked, and replace
// the recorded rate only when faster.
#include "tcp_loss_internal.h"

#include <ovrin/inet_connection_sock.h>
#include <ovrin/math.h>
#include <ovrin/printk.h>
#include <ovrin/sock_helpers.h>

using ovrin::max;
using namespace tcploss;

namespace {

// The true size of an empty buffer: less than this below TCP means the
// device queues are empty.
constexpr int EMPTY_SKB_TRUESIZE = 448;

} // namespace

extern "C" {

void tcp_rate_skb_sent(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	// The first packet of a flight starts the intervals.
	if (!tp->packets_out) {
		const u64 tstamp_us = tcp_skb_timestamp_us(skb);
		tp->first_tx_mstamp = tstamp_us;
		tp->delivered_mstamp = tstamp_us;
	}
	struct tcp_skb_cb *scb = TCP_SKB_CB(skb);
	scb->tx.first_tx_mstamp = tp->first_tx_mstamp;
	scb->tx.delivered_mstamp = tp->delivered_mstamp;
	scb->tx.delivered = tp->delivered;
	scb->tx.is_app_limited = tp->app_limited ? 1 : 0;
}

void tcp_rate_skb_delivered(struct sock *sk, struct sk_buff *skb, struct rate_sample *rs)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct tcp_skb_cb *scb = TCP_SKB_CB(skb);
	if (!scb->tx.delivered_mstamp)
		return;
	const u64 tx_tstamp = tcp_skb_timestamp_us(skb);
	if (!rs->prior_delivered || sent_after(tx_tstamp, tp->first_tx_mstamp, scb->end_seq, rs->last_end_seq)) {
		rs->prior_delivered = scb->tx.delivered;
		rs->prior_mstamp = scb->tx.delivered_mstamp;
		rs->is_app_limited = scb->tx.is_app_limited;
		rs->is_retrans = scb->sacked & TCPCB_RETRANS;
		rs->last_end_seq = scb->end_seq;
		// The send interval: from the first packet of the flight this
		// one belonged to up to this one.
		tp->first_tx_mstamp = tx_tstamp;
		rs->interval_us = long(stamp_us_delta(tp->first_tx_mstamp, scb->tx.first_tx_mstamp));
	}
	// A SACKed packet counts once, not again at its cumulative ACK.
	if (scb->sacked & TCPCB_SACKED_ACKED)
		scb->tx.delivered_mstamp = 0;
}

void tcp_rate_gen(struct sock *sk, u32 delivered, u32 lost, bool is_sack_reneg, struct rate_sample *rs)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (tp->app_limited && after(tp->delivered, tp->app_limited))
		tp->app_limited = 0;
	if (delivered)
		tp->delivered_mstamp = tp->tcp_mstamp;
	rs->acked_sacked = delivered;
	rs->losses = int(lost);
	// Nothing delivered that was sent with a record, or the receiver
	// reneged: no sample.
	if (!rs->prior_mstamp || is_sack_reneg) {
		rs->delivered = -1;
		rs->interval_us = -1;
		return;
	}
	rs->delivered = s32(tp->delivered - rs->prior_delivered);
	const u32 snd_us = u32(rs->interval_us);
	const u32 ack_us = stamp_us_delta(tp->tcp_mstamp, rs->prior_mstamp);
	rs->interval_us = long(max(snd_us, ack_us));
	rs->snd_interval_us = snd_us;
	rs->rcv_interval_us = ack_us;
	// Faster than any RTT: the ACKs were compressed or the clock is off.
	if (rs->interval_us < long(min_rtt(tp))) {
		if (!rs->is_retrans)
			pr_debug("tcp rate: %ld %d %u %u %u\n", rs->interval_us, rs->delivered,
				 inet_csk(sk)->icsk_ca_state, tp->rx_opt.sack_ok, min_rtt(tp));
		rs->interval_us = -1;
		return;
	}
	if (!rs->is_app_limited ||
	    u64(rs->delivered) * tp->rate_interval_us >= u64(tp->rate_delivered) * u64(rs->interval_us)) {
		tp->rate_delivered = u32(rs->delivered);
		tp->rate_interval_us = u32(rs->interval_us);
		tp->rate_app_limited = rs->is_app_limited;
	}
}

void tcp_rate_check_app_limited(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (tp->write_seq - tp->snd_nxt < tp->mss_cache && sk_wmem_alloc_get(sk) <= EMPTY_SKB_TRUESIZE &&
	    tcp_packets_in_flight(tp) < tp->snd_cwnd && tp->lost_out <= tp->retrans_out) {
		const u32 limit = tp->delivered + tcp_packets_in_flight(tp);
		tp->app_limited = limit ? limit : 1;
	}
}

} // extern "C"
