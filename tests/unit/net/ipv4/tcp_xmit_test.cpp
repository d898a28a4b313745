// TCP segments as the peer captures them: one data segment's fields, the
// option layouts of established segments and SYNs (time stamps, SACK
// blocks, MD5 room, window scale), Nagle, cork and no-delay, a lone FIN
// past a full congestion window, TSO deferral only while the last send
// is recent, and the urgent pointer's cap.
#include "tcp_output_fixture.h"

#include <ovrin/crypto/hash.h>
#include <ovrin/err.h>
#include <ovrin/string.h>
#include <ovrin/unaligned.h>
#include <ovrin/timekeeping.h>

using namespace tcpouttest;

OVTEST(tcp_xmit, a_data_segment_carries_every_field_as_the_peer_reads_it)
{
	conn c;
	struct tcp_sock *tp = c.tp();
	unsigned long outsegs = tcpstat(c.net(), TCP_MIB_OUTSEGS);
	c.queue(100, TCPHDR_ACK | TCPHDR_PSH);
	EXPECT_FALSE(c.push());
	tcppeer::parsed p = c.peer.next();
	ASSERT_TRUE(p.valid);
	EXPECT_EQ(p.saddr, LOCAL);
	EXPECT_EQ(p.daddr, PEER);
	EXPECT_TRUE(p.ip_csum_ok);
	EXPECT_EQ(p.sport, LPORT);
	EXPECT_EQ(p.dport, PPORT);
	EXPECT_EQ(p.seq, ISS);
	EXPECT_EQ(p.ack, IRS);
	EXPECT_EQ(p.flags, tcppeer::ACK | tcppeer::PSH);
	EXPECT_EQ(p.doff, 20);
	EXPECT_EQ(p.window, 65535);
	EXPECT_EQ(p.urg_ptr, 0);
	EXPECT_TRUE(p.tcp_csum_ok);
	ASSERT_EQ(p.len, 100u);
	EXPECT_EQ(p.data[0], u8(ISS));
	EXPECT_EQ(p.data[99], u8(ISS + 99));
	// Sent: on the retransmission queue, counted, in flight.
	EXPECT_EQ(tp->snd_nxt, ISS + 100);
	EXPECT_EQ(tp->packets_out, 1u);
	EXPECT_TRUE(tcp_write_queue_empty(c.sk));
	ASSERT_TRUE(tcp_rtx_queue_head(c.sk) != nullptr);
	EXPECT_EQ(TCP_SKB_CB(tcp_rtx_queue_head(c.sk))->seq, ISS);
	EXPECT_EQ(tcpstat(c.net(), TCP_MIB_OUTSEGS), outsegs + 1);
	EXPECT_EQ(tp->segs_out, 1u);
	EXPECT_EQ(tp->data_segs_out, 1u);
	EXPECT_EQ(tp->bytes_sent, 100u);
	// The first packet out starts the retransmit timer.
	EXPECT_EQ(inet_csk(c.sk)->icsk_pending, ICSK_TIME_RETRANS);
	EXPECT_EQ(inet_csk(c.sk)->icsk_timeout, jiffies + TCP_TIMEOUT_INIT);
	EXPECT_EQ(ca_tx_starts, 1);
	EXPECT_FALSE(c.peer.next().valid);
}

OVTEST(tcp_xmit, established_option_layouts)
{
	using namespace tcppeer;
	struct row {
		bool ts;
		bool md5;
		u8 sacks;
		bool dsack;
		unsigned int doff;
		unsigned int blocks;
	};
	static constexpr row rows[] = {
		{false, false, 0, false, 20, 0},
		{true, false, 0, false, 32, 0},
		{false, false, 4, false, 56, 4}, // four blocks fit alone
		{true, false, 4, false, 60, 3},	 // three next to time stamps
		{true, false, 1, true, 52, 2},	 // a D-SACK comes first
		{false, true, 2, false, 60, 2},
		{true, true, 3, false, 52, 0}, // no SACK room beside MD5 and time stamps
	};
	for (const row &r : rows) {
		conn c;
		struct tcp_sock *tp = c.tp();
		tp->rx_opt.tstamp_ok = r.ts;
		tp->rx_opt.ts_recent = 0x11223344;
		tp->tsoffset = 0;
		tp->rx_opt.num_sacks = r.sacks;
		tp->rx_opt.dsack = r.dsack;
		tp->duplicate_sack[0] = {500, 600};
		for (u32 i = 0; i < 4; i++)
			tp->selective_acks[i] = {2000 + 100 * i, 2050 + 100 * i};
		c.sign(r.md5);
		c.queue(10);
		c.push(TCP_NAGLE_PUSH);
		parsed p = c.peer.next();
		ASSERT_TRUE(p.valid);
		EXPECT_EQ(p.doff, r.doff);
		EXPECT_FALSE(p.opt_malformed);
		EXPECT_EQ(p.ts, r.ts);
		EXPECT_EQ(p.md5, r.md5);
		EXPECT_EQ(p.sack_blocks, r.blocks);
		if (r.ts) {
			EXPECT_EQ(p.tsecr, 0x11223344u);
			static constexpr u8 ts_alone[] = {OPT_NOP, OPT_NOP, OPT_TS};
			if (!r.md5)
				EXPECT_TRUE(p.kinds_are(ts_alone, 3));
		}
		if (r.md5) {
			static constexpr u8 md5_first[] = {OPT_NOP, OPT_NOP, OPT_MD5};
			EXPECT_TRUE(p.kinds_are(md5_first, 3));
		}
		if (r.dsack && r.blocks) {
			EXPECT_EQ(p.sack[0][0], 500u);
			EXPECT_EQ(p.sack[0][1], 600u);
			EXPECT_EQ(p.sack[1][0], 2000u);
			EXPECT_EQ(tp->rx_opt.dsack, 0); // reported once
		} else if (r.blocks) {
			EXPECT_EQ(p.sack[0][0], 2000u);
			EXPECT_EQ(p.sack[r.blocks - 1][1], 2050u + 100 * (r.blocks - 1));
		}
	}
}

// A signed segment's digest is RFC 2385's: computed here from the
// pseudo-header, the bare header, the payload and the key as they left.
OVTEST(tcp_xmit, a_signed_segment_carries_the_digest_of_what_left)
{
	conn c;
	c.sign(true);
	c.queue(10);
	c.push(TCP_NAGLE_PUSH);
	tcppeer::parsed p = c.peer.next();
	ASSERT_TRUE(p.valid);
	ASSERT_TRUE(p.md5);
	static u8 flat[12 + 20 + 10 + 8];
	auto put_be16 = [](u16 v, u8 *at) {
		at[0] = u8(v >> 8);
		at[1] = u8(v);
	};
	const u16 seglen = u16(p.doff + p.len);
	memcpy(flat, &p.saddr, 4);
	memcpy(flat + 4, &p.daddr, 4);
	flat[8] = 0;
	flat[9] = IPPROTO_TCP;
	flat[10] = u8(seglen >> 8);
	flat[11] = u8(seglen);
	u8 *th = flat + 12;
	put_be16(p.sport, th);
	put_be16(p.dport, th + 2);
	put_unaligned_be32(p.seq, th + 4);
	put_unaligned_be32(p.ack, th + 8);
	th[12] = u8((p.doff / 4) << 4);
	th[13] = p.flags;
	put_be16(p.window, th + 14);
	th[16] = th[17] = 0;
	put_be16(p.urg_ptr, th + 18);
	ASSERT_EQ(p.len, 10u);
	memcpy(flat + 32, p.data, 10);
	memcpy(flat + 42, "peer key", 8);
	struct crypto_shash *tfm = crypto_alloc_shash("md5", 0, 0);
	ASSERT_TRUE(!IS_ERR(tfm));
	u8 want[16];
	ASSERT_EQ(crypto_shash_tfm_digest(tfm, flat, sizeof flat, want), 0);
	crypto_free_shash(tfm);
	// NOP, NOP, kind 19, length 18, then the digest.
	EXPECT_EQ(memcmp(p.opt + 4, want, 16), 0);
	EXPECT_TRUE(p.tcp_csum_ok);
}

OVTEST(tcp_xmit, syn_option_layouts)
{
	using namespace tcppeer;
	struct row {
		bool md5;
		int ts, sack, ws;
		unsigned int doff;
	};
	static constexpr row rows[] = {
		{false, 1, 1, 1, 40},			   // MSS, SACK-permitted + TS in 12, window scale
		{false, 0, 1, 1, 32},			   // SACK-permitted alone takes its own word
		{false, 1, 0, 0, 36}, {true, 1, 1, 1, 52}, // MD5: no time stamps
		{false, 0, 0, 0, 24},
	};
	for (const row &r : rows) {
		conn c;
		struct tcp_sock *tp = c.tp();
		c.net()->ipv4.sysctl_tcp_timestamps = r.ts;
		c.net()->ipv4.sysctl_tcp_sack = r.sack;
		c.net()->ipv4.sysctl_tcp_window_scaling = r.ws;
		c.sign(r.md5);
		tp->rx_opt.rcv_wscale = 7;
		tp->rcv_wnd = 100000;
		struct sk_buff *skb = c.queue(0, TCPHDR_SYN);
		tcp_init_tso_segs(skb, 1460);
		tcp_mstamp_refresh(tp);
		ASSERT_EQ(tcp_transmit_skb(c.sk, skb, 1, GFP_KERNEL), 0);
		parsed p = c.peer.next();
		ASSERT_TRUE(p.valid);
		EXPECT_EQ(p.flags, SYN);
		EXPECT_EQ(p.doff, r.doff);
		EXPECT_FALSE(p.opt_malformed);
		EXPECT_EQ(p.mss, 1460);
		EXPECT_EQ(p.md5, r.md5);
		EXPECT_EQ(p.ts, r.ts && !r.md5);
		EXPECT_EQ(p.sack_perm, bool(r.sack));
		EXPECT_EQ(p.wscale, r.ws ? 7 : -1);
		// A SYN's window is never scaled.
		EXPECT_EQ(p.window, 65535);
		if (r.ts && r.sack && !r.md5) {
			static constexpr u8 packed[] = {OPT_MSS, OPT_SACK_PERM, OPT_TS};
			EXPECT_TRUE(p.kinds_are(packed, 3));
		}
	}
}

OVTEST(tcp_xmit, a_fast_open_cookie_is_padded_to_words)
{
	struct row {
		s8 len;
		bool exp;
		unsigned int bytes;
		u8 kind;
	};
	static constexpr row rows[] = {
		{8, false, 12, tcppeer::OPT_FASTOPEN}, // 10 + two NOPs
		{4, false, 8, tcppeer::OPT_FASTOPEN},
		{8, true, 12, tcppeer::OPT_EXP},
		{6, true, 12, tcppeer::OPT_EXP},
	};
	for (const row &r : rows) {
		u8 buf[20 + 40];
		memset(buf, 0xEE, sizeof buf);
		struct tcp_fastopen_cookie foc = {};
		for (int i = 0; i < r.len; i++)
			foc.val[i] = u8(0xA0 + i);
		foc.len = r.len;
		foc.exp = r.exp;
		struct tcp_out_options opts = {};
		opts.options = OPTION_FAST_OPEN_COOKIE;
		opts.fastopen_cookie = &foc;
		tcp_options_write(reinterpret_cast<struct tcphdr *>(buf), nullptr, &opts);
		const u8 *o = buf + 20;
		EXPECT_EQ(o[0], r.kind);
		EXPECT_EQ(o[1], u8((r.exp ? 4 : 2) + r.len));
		const u8 *cookie = o + (r.exp ? 4 : 2);
		EXPECT_EQ(cookie[0], 0xA0);
		EXPECT_EQ(cookie[r.len - 1], u8(0xA0 + r.len - 1));
		for (unsigned int i = (r.exp ? 4 : 2) + unsigned(r.len); i < r.bytes; i++)
			EXPECT_EQ(o[i], tcppeer::OPT_NOP);
		EXPECT_EQ(o[r.bytes], 0xEE); // nothing past the padded option
	}
}

OVTEST(tcp_xmit, nagle_cork_and_no_delay)
{
	struct row {
		int nonagle;
		bool small_out; // an earlier small segment is unacknowledged
		bool full;	// the queued segment is a full MSS
		bool sent;
	};
	static constexpr row rows[] = {
		{0, false, false, true}, // nothing small in flight
		{0, true, false, false}, // Nagle holds the partial one
		{0, true, true, true},	 // a full segment always goes
		{TCP_NAGLE_OFF, true, false, true},
		{TCP_NAGLE_CORK, false, false, false}, // cork holds even with nothing out
		{TCP_NAGLE_CORK, false, true, true},
		{TCP_NAGLE_PUSH, true, false, true},
		{TCP_NAGLE_CORK | TCP_NAGLE_PUSH, false, false, true},
	};
	for (const row &r : rows) {
		conn c;
		struct tcp_sock *tp = c.tp();
		if (r.small_out) {
			c.queue(10);
			c.push(TCP_NAGLE_PUSH);
			c.peer.drain();
			EXPECT_EQ(tp->snd_sml, ISS + 10);
		}
		u32 before_nxt = tp->snd_nxt;
		c.queue(r.full ? 1460 : 200);
		c.push(r.nonagle);
		EXPECT_EQ(tp->snd_nxt != before_nxt, r.sent);
		EXPECT_EQ(c.peer.next().valid, r.sent);
	}
}

// The peer's window ends at snd_una + snd_wnd: a segment that ends exactly
// there goes at once, one byte past it waits.
OVTEST(tcp_xmit, a_segment_that_fills_the_peers_window_exactly_goes)
{
	struct row {
		unsigned int in_flight; // bytes sent before and not yet acknowledged
		u32 window;
		bool sent; // the next 100 bytes
	};
	static constexpr row rows[] = {
		{0, 99, false}, {0, 100, true}, {0, 101, true}, {100, 199, false}, {100, 200, true},
	};
	for (const row &r : rows) {
		conn c;
		struct tcp_sock *tp = c.tp();
		if (r.in_flight) {
			c.queue(r.in_flight);
			c.push(TCP_NAGLE_PUSH);
			c.peer.drain();
			ASSERT_EQ(tp->snd_nxt, ISS + r.in_flight);
		}
		tp->snd_wnd = r.window;
		c.queue(100);
		c.push(TCP_NAGLE_PUSH);
		EXPECT_EQ(tp->snd_nxt, ISS + r.in_flight + (r.sent ? 100 : 0));
		tcppeer::parsed p = c.peer.next();
		EXPECT_EQ(p.valid, r.sent);
		if (p.valid)
			EXPECT_EQ(p.len, 100u);
	}
}

OVTEST(tcp_xmit, a_lone_fin_passes_a_full_congestion_window_and_data_does_not)
{
	conn c;
	struct tcp_sock *tp = c.tp();
	tp->snd_cwnd = 2;
	c.queue(100);
	c.queue(100);
	c.push(TCP_NAGLE_PUSH);
	EXPECT_EQ(tp->packets_out, 2u);
	c.peer.drain();
	c.queue(100);
	// Window full, nothing in flight changes: the data waits.
	EXPECT_FALSE(c.push(TCP_NAGLE_PUSH));
	EXPECT_EQ(tp->packets_out, 2u);
	EXPECT_FALSE(c.peer.next().valid);
	// A FIN alone goes, even behind nothing else.
	conn d;
	d.tp()->snd_cwnd = 1;
	d.queue(100);
	d.push(TCP_NAGLE_PUSH);
	d.peer.drain();
	d.queue(0, TCPHDR_ACK | TCPHDR_FIN);
	d.push(TCP_NAGLE_PUSH);
	tcppeer::parsed p = d.peer.next();
	ASSERT_TRUE(p.valid);
	EXPECT_EQ(p.flags, tcppeer::ACK | tcppeer::FIN);
	EXPECT_EQ(p.seq, ISS + 100);
	EXPECT_EQ(d.tp()->snd_nxt, ISS + 101);
}

OVTEST(tcp_xmit, tso_waits_for_room_only_while_the_last_send_is_recent)
{
	for (int round = 0; round < 2; round++) {
		const bool idle = round == 1;
		conn c;
		struct tcp_sock *tp = c.tp();
		tp->snd_cwnd = 4;
		for (int i = 0; i < 3; i++)
			c.queue(1460);
		c.push(TCP_NAGLE_PUSH);
		ASSERT_EQ(tp->packets_out, 3u);
		c.peer.drain();
		// A packet of three segments with room for one: worth waiting
		// for more room while the ACK clock runs.
		c.sk->sk_gso_max_segs = 64;
		c.sk->sk_gso_max_size = 65536;
		c.queue(3 * 1460);
		if (idle)
			tp->tcp_wstamp_ns = ktime_get_ns() - 2 * NSEC_PER_MSEC;
		else
			tp->tcp_wstamp_ns = ktime_get_ns() + NSEC_PER_MSEC;
		const u32 before_nxt = tp->snd_nxt;
		tcp_write_xmit(c.sk, 1460, TCP_NAGLE_PUSH, 0, GFP_ATOMIC);
		if (idle) {
			// More than a millisecond since the last send: one segment
			// goes now, cut from the packet.
			EXPECT_EQ(tp->snd_nxt, before_nxt + 1460);
			EXPECT_EQ(tcp_skb_pcount(tcp_send_head(c.sk)), 2);
		} else {
			EXPECT_EQ(tp->snd_nxt, before_nxt);
			EXPECT_EQ(tcp_send_head(c.sk)->len, 3u * 1460);
		}
	}
}

OVTEST(tcp_xmit, the_urgent_pointer_is_capped_at_0xffff)
{
	struct row {
		u32 ahead;
		bool urg;
		u16 ptr;
	};
	static constexpr row rows[] = {
		{100, true, 100},
		{65535, true, 65535},
		{70000, true, 0xFFFF},
		{0x7FFFFFF, true, 0xFFFF},
	};
	for (const row &r : rows) {
		conn c;
		struct tcp_sock *tp = c.tp();
		tp->snd_up = ISS + r.ahead;
		c.queue(10);
		c.push(TCP_NAGLE_PUSH);
		tcppeer::parsed p = c.peer.next();
		ASSERT_TRUE(p.valid);
		EXPECT_EQ((p.flags & tcppeer::URG) != 0, r.urg);
		EXPECT_EQ(p.urg_ptr, r.ptr);
		tp->snd_up = tp->snd_una; // out of urgent mode before teardown
	}
}

OVTEST(tcp_xmit, splitting_a_packet_moves_fin_and_psh_and_keeps_the_flight_counts)
{
	conn c;
	struct tcp_sock *tp = c.tp();
	struct sk_buff *skb = c.queue(3000, TCPHDR_ACK | TCPHDR_PSH | TCPHDR_FIN);
	TCP_SKB_CB(skb)->eor = 1;
	tcp_init_tso_segs(skb, 1000);
	EXPECT_EQ(tcp_skb_pcount(skb), 3);
	// Beyond the packet: refused.
	EXPECT_EQ(tcp_fragment(c.sk, TCP_FRAG_IN_WRITE_QUEUE, skb, 3001, 1000, GFP_KERNEL), -EINVAL);
	ASSERT_EQ(tcp_fragment(c.sk, TCP_FRAG_IN_WRITE_QUEUE, skb, 1000, 1000, GFP_KERNEL), 0);
	struct sk_buff *second = skb->next;
	ASSERT_TRUE(second != reinterpret_cast<struct sk_buff *>(&c.sk->sk_write_queue));
	EXPECT_EQ(skb->len, 1000u);
	EXPECT_EQ(second->len, 2000u);
	EXPECT_EQ(TCP_SKB_CB(skb)->end_seq, ISS + 1000);
	EXPECT_EQ(TCP_SKB_CB(second)->seq, ISS + 1000);
	EXPECT_EQ(TCP_SKB_CB(second)->end_seq, ISS + 3001);
	EXPECT_EQ(TCP_SKB_CB(skb)->tcp_flags, TCPHDR_ACK);
	EXPECT_EQ(TCP_SKB_CB(second)->tcp_flags, TCPHDR_ACK | TCPHDR_PSH | TCPHDR_FIN);
	EXPECT_EQ(TCP_SKB_CB(skb)->eor, 0);
	EXPECT_EQ(TCP_SKB_CB(second)->eor, 1);
	EXPECT_EQ(tcp_skb_pcount(skb), 1);
	EXPECT_EQ(tcp_skb_pcount(second), 2);
	EXPECT_EQ(second->data[0], u8(ISS + 1000));

	// A sent one-segment packet cut with a smaller MSS counts as more
	// segments: packets_out and the lost count follow.
	conn d;
	struct sk_buff *sent = d.queue(2000);
	tcp_write_xmit(d.sk, 2000, TCP_NAGLE_PUSH, 0, GFP_ATOMIC);
	d.peer.drain();
	ASSERT_EQ(d.tp()->packets_out, 1u);
	TCP_SKB_CB(sent)->sacked = TCPCB_LOST;
	d.tp()->lost_out = 1;
	ASSERT_EQ(tcp_fragment(d.sk, TCP_FRAG_IN_RTX_QUEUE, sent, 500, 1000, GFP_KERNEL), 0);
	EXPECT_EQ(d.tp()->packets_out, 3u);
	EXPECT_EQ(d.tp()->lost_out, 3u);
	EXPECT_EQ(TCP_SKB_CB(tcp_rtx_queue_tail(d.sk))->seq, ISS + 500);
	(void)tp;
}

OVTEST(tcp_xmit, trimming_acknowledged_bytes_moves_the_start_and_uncharges)
{
	conn c;
	struct sk_buff *skb = c.queue(3000);
	tcp_init_tso_segs(skb, 1000);
	const int queued = c.sk->sk_wmem_queued;
	ASSERT_EQ(tcp_trim_head(c.sk, skb, 1200), 0);
	EXPECT_EQ(skb->len, 1800u);
	EXPECT_EQ(TCP_SKB_CB(skb)->seq, ISS + 1200);
	EXPECT_EQ(skb->data[0], u8(ISS + 1200));
	EXPECT_EQ(tcp_skb_pcount(skb), 2);
	EXPECT_LE(c.sk->sk_wmem_queued, queued);
}

OVTEST(tcp_xmit, the_peers_segments_read_back_as_built)
{
	conn c;
	static constexpr u8 opts[] = {2, 4, 0x05, 0xb4, 1, 3, 3, 7, 4, 2};
	tcppeer::segment s;
	s.seq = 0x01020304;
	s.ack = 0xA0B0C0D0;
	s.flags = tcppeer::SYN | tcppeer::ACK;
	s.window = 29200;
	s.opts = opts;
	s.optlen = sizeof opts;
	s.len = 5;
	for (int bad = 0; bad < 2; bad++) {
		s.bad_csum = bad;
		unsigned int len = 0;
		u8 *f = c.peer.frame(s, &len);
		ASSERT_TRUE(f != nullptr);
		tcppeer::parsed p;
		tcppeer::parse(f + ETH_HLEN, len - ETH_HLEN, &p);
		kfree(f);
		ASSERT_TRUE(p.valid);
		EXPECT_EQ(p.saddr, PEER);
		EXPECT_EQ(p.daddr, LOCAL);
		EXPECT_EQ(p.sport, PPORT);
		EXPECT_EQ(p.dport, LPORT);
		EXPECT_EQ(p.seq, 0x01020304u);
		EXPECT_EQ(p.ack, 0xA0B0C0D0u);
		EXPECT_EQ(p.flags, tcppeer::SYN | tcppeer::ACK);
		EXPECT_EQ(p.window, 29200);
		EXPECT_EQ(p.doff, 32); // ten option bytes padded to twelve
		EXPECT_EQ(p.mss, 1460);
		EXPECT_EQ(p.wscale, 7);
		EXPECT_TRUE(p.sack_perm);
		EXPECT_EQ(p.len, 5u);
		EXPECT_EQ(p.data[0], 0x04);
		EXPECT_TRUE(p.ip_csum_ok);
		EXPECT_EQ(p.tcp_csum_ok, !bad);
	}
}

OVTEST(tcp_xmit, a_closed_window_arms_the_zero_window_probe)
{
	conn c;
	struct tcp_sock *tp = c.tp();
	tp->snd_wnd = 0;
	c.queue(100);
	// Closed: nothing is pushed and nothing armed.
	c.sk->sk_state = TCP_CLOSE;
	__tcp_push_pending_frames(c.sk, 1460, TCP_NAGLE_PUSH);
	EXPECT_EQ(inet_csk(c.sk)->icsk_pending, 0);
	c.sk->sk_state = TCP_ESTABLISHED;
	__tcp_push_pending_frames(c.sk, 1460, TCP_NAGLE_PUSH);
	EXPECT_EQ(tp->snd_nxt, ISS);
	EXPECT_FALSE(c.peer.next().valid);
	EXPECT_EQ(inet_csk(c.sk)->icsk_pending, ICSK_TIME_PROBE0);
	EXPECT_EQ(inet_csk(c.sk)->icsk_timeout, jiffies + TCP_TIMEOUT_INIT);
	inet_csk_clear_xmit_timer(c.sk, ICSK_TIME_PROBE0);
	sk_stop_timer(c.sk, &inet_csk(c.sk)->icsk_retransmit_timer);
	// The window opens: the data goes and nothing more is armed.
	tp->snd_wnd = 65535;
	__tcp_push_pending_frames(c.sk, 1460, TCP_NAGLE_PUSH);
	EXPECT_EQ(tp->snd_nxt, ISS + 100);
	EXPECT_EQ(inet_csk(c.sk)->icsk_pending, ICSK_TIME_RETRANS);
	EXPECT_TRUE(c.peer.next().valid);
	// Pushing one full segment needs one queued.
	c.queue(100);
	EXPECT_BUG(tcp_push_one(c.sk, 1460));
}
