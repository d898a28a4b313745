// What the ACK, retransmission and control-segment tests share: the
// transmission tests' established connection (10.0.0.1:5000 to the
// scripted peer at 10.0.0.2:4000) with SACK, a route that always
// rebuilds, the namespace settings these paths read, a congestion
// control that records what it is told, the microsecond clock set by
// hand, and ACK segments built as the input path hands them over.
#pragma once

#include "tcp_fixture.h"
#include "tcp_output_fixture.h"
#include "../../mm/slab_hooks.h"

#include <ovrin/tcp.h>

namespace tcpacktest {

using namespace tcpouttest;

inline int rebuild_ok(struct sock *)
{
	return 0;
}

inline const struct inet_connection_sock_af_ops ack_af_ops = {
	.queue_xmit = ip_queue_xmit,
	.send_check = send_check,
	.rebuild_header = rebuild_ok,
	.net_header_len = 20,
};

// What the congestion control heard.
struct ca_record {
	int in_ack_events;
	u32 last_ack_event;
	int cong_avoids;
	u32 acked;
	int pkts_acked_calls;
	s32 rtt_us;
};
inline ca_record ca_heard;

inline void ca_in_ack_event(struct sock *, u32 flags)
{
	ca_heard.in_ack_events++;
	ca_heard.last_ack_event = flags;
}

inline void ca_cong_avoid(struct sock *, u32, u32 acked)
{
	ca_heard.cong_avoids++;
	ca_heard.acked = acked;
}

inline void ca_pkts_acked(struct sock *, const struct ack_sample *s)
{
	ca_heard.pkts_acked_calls++;
	ca_heard.rtt_us = s->rtt_us;
}

inline u32 ca_ssthresh(struct sock *sk)
{
	return tcp_sk(sk)->snd_cwnd;
}

inline struct tcp_congestion_ops recording_ca = {
	.ssthresh = ca_ssthresh,
	.cong_avoid = ca_cong_avoid,
	.in_ack_event = ca_in_ack_event,
	.undo_cwnd = ca_ssthresh,
	.pkts_acked = ca_pkts_acked,
	.name = "recording",
};

struct ack_conn : conn {
	ack_conn()
	{
		struct inet_connection_sock *icsk = inet_csk(sk);
		icsk->icsk_af_ops = &ack_af_ops;
		icsk->icsk_ca_ops = &recording_ca;
		icsk->icsk_rto_min = TCP_RTO_MIN;
		icsk->icsk_delack_max = TCP_DELACK_MAX;
		struct tcp_sock *tp = c_tp();
		tp->rx_opt.sack_ok = 1;
		// No sample yet, as a new socket starts: a zeroed window would
		// hold a minimum of 0 until the clock is a window past 0.
		minmax_reset(&tp->rtt_min, u32(jiffies), ~0U);
		struct netns_ipv4 *ip = &net()->ipv4;
		ip->sysctl_tcp_early_retrans = 3;
		ip->sysctl_tcp_min_rtt_wlen = 300;
		ip->sysctl_tcp_pacing_ss_ratio = 200;
		ip->sysctl_tcp_pacing_ca_ratio = 120;
		ip->sysctl_tcp_retries2 = 15;
		ip->sysctl_tcp_reordering = 3;
		ip->sysctl_tcp_retrans_collapse = 1;
		ca_heard = {};
		tcp_mstamp_refresh(tp);
		t0 = tp->tcp_mstamp;
		set_clock(t0);
	}
	~ack_conn()
	{
		// Throttled-socket work a freed packet queued runs while the
		// connection still exists.
		tcptest::run_tasklets();
		sk_stop_timer(sk, &inet_csk(sk)->icsk_retransmit_timer);
		sk_stop_timer(sk, &inet_csk(sk)->icsk_delack_timer);
	}
	struct tcp_sock *c_tp() const { return tcp_sk(sk); }

	// The microsecond clock at the start (the real one: later sends
	// refresh it, so a case's clock only moves forward from there).
	u64 t0 = 0;

	// The clocks as the next send or ACK sees them.  Pacing adds nothing
	// as long as no departure was set beyond them.
	void set_clock(u64 us)
	{
		struct tcp_sock *tp = c_tp();
		tp->tcp_mstamp = us;
		tp->tcp_clock_cache = us * 1000;
		tp->tcp_wstamp_ns = us * 1000;
	}

	// Sends n segments of len bytes each, one packet per segment, dated
	// at the case's clock (the send itself reads the real one), and
	// drains them from the device.
	void send_segments(unsigned int n, unsigned int len = 1000)
	{
		struct tcp_sock *tp = c_tp();
		const u64 now = tp->tcp_mstamp;
		const u32 from = tp->snd_nxt;
		for (unsigned int i = 0; i < n; i++) {
			queue(len);
			push(TCP_NAGLE_OFF);
		}
		for (struct rb_node *p = rb_first(&tcp_rtx_queue_root(sk)); p; p = rb_next(p)) {
			struct sk_buff *skb = rb_entry(p, struct sk_buff, rbnode);
			if (!before(TCP_SKB_CB(skb)->seq, from))
				skb->skb_mstamp_ns = now * 1000;
		}
		set_clock(now);
		peer.drain();
	}

	// An ACK from the peer as the input path hands it to tcp_ack: its
	// header in place, the control block filled.
	struct sk_buff *ack_skb(u32 ack, u16 window = 65535, u32 seq = IRS, u8 flags = TCPHDR_ACK, unsigned int len = 0)
	{
		struct sk_buff *skb = alloc_skb(MAX_TCP_HEADER + len, GFP_KERNEL);
		skb_reserve(skb, MAX_TCP_HEADER);
		skb_put(skb, len);
		struct tcphdr *th = static_cast<struct tcphdr *>(skb_push(skb, sizeof(struct tcphdr)));
		memset(th, 0, sizeof *th);
		skb_reset_transport_header(skb);
		th->source = htons(PPORT);
		th->dest = htons(LPORT);
		th->seq = htonl(seq);
		th->ack_seq = htonl(ack);
		th->doff = 5;
		reinterpret_cast<u8 *>(th)[13] = flags;
		th->window = htons(window);
		struct tcp_skb_cb *cb = TCP_SKB_CB(skb);
		memset(cb, 0, sizeof *cb);
		cb->seq = seq;
		cb->end_seq = seq + len;
		cb->ack_seq = ack;
		cb->tcp_flags = flags;
		skb_shinfo(skb)->gso_segs = 1;
		return skb;
	}

	// tcp_ack on such an ACK: its answer.
	int ack(u32 ack_seq, int flag = ACKF_SLOWPATH, u16 window = 65535, u32 seq = IRS)
	{
		struct sk_buff *skb = ack_skb(ack_seq, window, seq);
		const int r = tcp_ack(sk, skb, flag);
		kfree_skb(skb);
		return r;
	}
};

} // namespace tcpacktest
