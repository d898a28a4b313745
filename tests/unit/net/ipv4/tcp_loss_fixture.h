// What the loss-recovery, RACK and rate-sample tests share: the ACK
// tests' established connection with Reno as its congestion control (so
// a reduction halves the window of 10 and an undo restores it and the
// threshold of 8), the recovery
// settings at their defaults (RACK on, F-RTO on, reordering 3), packets
// sent one millisecond apart on the hand-set clock, and ACKs that carry
// SACK blocks.
#pragma once

#include "tcp_ack_fixture.h"

#include <ovrin/math64.h>
#include <ovrin/timekeeping.h>
#include <ovrin/unaligned.h>
#include <ovrin/win_minmax.h>

namespace tcplosstest {

using namespace tcpacktest;

constexpr u32 SEG = 1000;

// How far ahead of the image's run time the hand-set clock starts.
constexpr u64 AHEAD = 1ULL << 40;

struct loss_conn : ack_conn {
	// The time origin is moved far ahead of the clock the send loop
	// reads, so the hand-set clock stays in charge however long the
	// image ran.
	explicit loss_conn(bool sack = true)
	{
		t0 = div_u64(ktime_get_ns(), 1000) + AHEAD;
		set_clock(t0);
		inet_csk(sk)->icsk_ca_ops = &tcp_reno;
		struct tcp_sock *tp = c_tp();
		tp->rx_opt.sack_ok = sack ? 1 : 0;
		tp->undo_retrans = -1;
		tp->snd_ssthresh = 8;
		tp->snd_wl1 = IRS;
		tp->rack.reo_wnd_steps = 1;
		struct netns_ipv4 *ip = &net()->ipv4;
		ip->sysctl_tcp_recovery = TCP_RACK_LOSS_DETECTION;
		ip->sysctl_tcp_frto = 2;
		ip->sysctl_tcp_max_reordering = 300;
	}

	// Sends n one-segment packets, the i-th at t0 + i ms.
	void send_spaced(unsigned int n)
	{
		for (unsigned int i = 0; i < n; i++) {
			set_clock(t0 + u64(i) * 1000);
			queue(SEG);
			push(TCP_NAGLE_OFF);
		}
		peer.drain();
	}

	// The packet starting at ISS + off.
	struct sk_buff *at(u32 off) const
	{
		for (struct sk_buff *skb = tcp_rtx_queue_head(sk); skb; skb = next(skb))
			if (TCP_SKB_CB(skb)->seq == ISS + off)
				return skb;
		return nullptr;
	}
	static struct sk_buff *next(struct sk_buff *skb)
	{
		struct rb_node *n = rb_next(&skb->rbnode);
		return n ? rb_entry(n, struct sk_buff, rbnode) : nullptr;
	}
	u8 marks(u32 off) const { return TCP_SKB_CB(at(off))->sacked; }

	// tcp_ack on an ACK of ISS + ack_off whose SACK option carries the
	// blocks (offsets from ISS).
	template <size_t N>
	int sack(u32 ack_off, const u32 (&blocks)[N][2], int flag = ACKF_SLOWPATH)
	{
		struct sk_buff *skb = ack_skb(ISS + ack_off);
		const unsigned int optlen = 4 + 8 * N;
		struct tcphdr *old = tcp_hdr(skb);
		struct tcphdr th = *old;
		skb_pull(skb, sizeof th);
		u8 *h = static_cast<u8 *>(skb_push(skb, sizeof th + optlen));
		skb_reset_transport_header(skb);
		th.doff = u16((sizeof th + optlen) / 4);
		memcpy(h, &th, sizeof th);
		h[20] = TCPOPT_NOP;
		h[21] = TCPOPT_NOP;
		h[22] = TCPOPT_SACK;
		h[23] = u8(2 + 8 * N);
		for (size_t i = 0; i < N; i++) {
			put_unaligned_be32(ISS + blocks[i][0], h + 24 + 8 * i);
			put_unaligned_be32(ISS + blocks[i][1], h + 28 + 8 * i);
		}
		TCP_SKB_CB(skb)->sacked = 22;
		const int r = tcp_ack(sk, skb, flag);
		kfree_skb(skb);
		return r;
	}

	// A plain ACK of ISS + ack_off.
	int ack_at(u32 ack_off) { return ack(ISS + ack_off); }

	// The RTT figures RACK and the rate samples read.
	void set_rtt(u32 min_us, u32 srtt_us)
	{
		struct tcp_sock *tp = c_tp();
		minmax_reset(&tp->rtt_min, u32(jiffies), min_us);
		tp->srtt_us = srtt_us << 3;
	}
};

} // namespace tcplosstest
