// TCP receive queues: a filled gap drains the out-of-order tree and asks
// for an immediate ACK; duplicates are dropped and reported in the D-SACK
// block; a segment covering held ones swallows them; the SACK blocks keep
// the newest first and forget the oldest; a zero window drops data;
// pruning collapses wasteful buffers, drops out-of-order data from the
// far end, and drops the segment when nothing helps; auto-tuning stays
// within the limit and never shrinks the buffer.
#include "tcp_output_fixture.h"

#include <ovrin/string.h>

using namespace tcpouttest;

namespace {

// A connection that receives: SACK and D-SACK on, nothing read yet.
struct rconn : conn {
	rconn()
	{
		struct netns_ipv4 *ip = &net()->ipv4;
		ip->sysctl_tcp_dsack = 1;
		ip->sysctl_tcp_adv_win_scale = 1;
		ip->sysctl_tcp_moderate_rcvbuf = 1;
		ip->sysctl_tcp_rmem[0] = 4096;
		ip->sysctl_tcp_rmem[1] = 131072;
		ip->sysctl_tcp_rmem[2] = 6291456;
		tp()->rx_opt.sack_ok = 1;
		tp()->copied_seq = IRS;
	}

	~rconn()
	{
		skb_queue_purge(&sk->sk_receive_queue);
		skb_rbtree_purge(&tp()->out_of_order_queue);
	}

	// A segment from the peer carrying bytes IRS+off .. +len (each byte
	// the low byte of its sequence number), its data in a linear area of
	// at least room bytes.
	struct sk_buff *seg(u32 off, u32 len, u8 flags = TCPHDR_ACK, u32 room = 0)
	{
		u32 area = len > room ? len : room;
		struct sk_buff *skb = alloc_skb(MAX_TCP_HEADER + 20 + area, GFP_KERNEL);
		skb_reserve(skb, MAX_TCP_HEADER);
		skb_reset_transport_header(skb);
		struct tcphdr *th = static_cast<struct tcphdr *>(skb_put(skb, 20));
		memset(th, 0, 20);
		th->doff = 5;
		u8 *p = static_cast<u8 *>(skb_put(skb, len));
		for (u32 i = 0; i < len; i++)
			p[i] = u8(IRS + off + i);
		TCP_SKB_CB(skb)->seq = IRS + off;
		TCP_SKB_CB(skb)->end_seq = IRS + off + len + ((flags & TCPHDR_FIN) ? 1 : 0);
		TCP_SKB_CB(skb)->tcp_flags = flags;
		return skb;
	}

	void rx(u32 off, u32 len) { tcp_data_queue(sk, seg(off, len)); }

	// Puts a buffer straight on the receive queue, as earlier segments
	// would have left it.
	void hold(u32 off, u32 len, u32 room)
	{
		struct sk_buff *skb = seg(off, len, TCPHDR_ACK, room);
		__skb_pull(skb, 20);
		__skb_queue_tail(&sk->sk_receive_queue, skb);
		skb_set_owner_r(skb, sk);
		tp()->rcv_nxt = TCP_SKB_CB(skb)->end_seq;
	}

	unsigned int ooo_count() const
	{
		unsigned int n = 0;
		for (struct rb_node *p = rb_first(&tp()->out_of_order_queue); p; p = rb_next(p))
			n++;
		return n;
	}

	unsigned int rcvq_len() const { return skb_queue_len(&sk->sk_receive_queue); }

	// Whether the receive queue holds exactly the bytes IRS .. IRS+upto,
	// in order and intact (overlapping buffers allowed, as partly old
	// segments leave them).
	bool holds(u32 upto) const
	{
		u32 next = IRS;
		struct sk_buff *skb;
		skb_queue_walk(&sk->sk_receive_queue, skb)
		{
			u32 seq = TCP_SKB_CB(skb)->seq;
			if (after(seq, next))
				return false;
			for (u32 s = next; before(s, seq + skb->len); s++) {
				u8 b;
				if (skb_copy_bits(skb, int(s - seq), &b, 1) || b != u8(s))
					return false;
			}
			if (after(seq + skb->len, next))
				next = seq + skb->len;
		}
		return next == IRS + upto;
	}

	u32 dsack_start() const { return tp()->duplicate_sack[0].start_seq - IRS; }
	u32 dsack_end() const { return tp()->duplicate_sack[0].end_seq - IRS; }
	u32 sack_start(int i) const { return tp()->selective_acks[i].start_seq - IRS; }
	u32 sack_end(int i) const { return tp()->selective_acks[i].end_seq - IRS; }
	int rmem() const { return atomic_read(&sk->sk_rmem_alloc); }

	// A fixed receive buffer: pruning may not grow it.
	void fix_rcvbuf(int bytes)
	{
		sk->sk_rcvbuf = bytes;
		sk->sk_userlocks |= SOCK_RCVBUF_LOCK;
	}
};

} // namespace

OVTEST(tcp_rcvqueue, a_filled_gap_empties_the_tree_and_acks_at_once)
{
	rconn c;
	struct tcp_sock *tp = c.tp();
	unsigned long queued = netstat(c.net(), OVRIN_MIB_TCPOFOQUEUE);
	c.rx(0, 100);
	c.rx(200, 100);
	c.rx(400, 100);
	EXPECT_EQ(tp->rcv_nxt, IRS + 100);
	EXPECT_EQ(c.ooo_count(), 2u);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPOFOQUEUE), queued + 2);
	EXPECT_EQ(tp->pred_flags, 0u);
	ASSERT_EQ(tp->rx_opt.num_sacks, 2);
	EXPECT_EQ(c.sack_start(0), 400u);
	EXPECT_EQ(c.sack_end(0), 500u);
	EXPECT_EQ(c.sack_start(1), 200u);

	// Half the holes filled: no hurry yet.
	inet_csk(c.sk)->icsk_ack.pending = 0;
	c.rx(100, 100);
	EXPECT_EQ(tp->rcv_nxt, IRS + 300);
	EXPECT_EQ(c.ooo_count(), 1u);
	EXPECT_FALSE(inet_csk(c.sk)->icsk_ack.pending & ICSK_ACK_NOW);
	ASSERT_EQ(tp->rx_opt.num_sacks, 1);
	EXPECT_EQ(c.sack_start(0), 400u);

	c.rx(300, 100);
	EXPECT_EQ(tp->rcv_nxt, IRS + 500);
	EXPECT_EQ(c.ooo_count(), 0u);
	EXPECT_TRUE(inet_csk(c.sk)->icsk_ack.pending & ICSK_ACK_NOW);
	EXPECT_EQ(tp->rx_opt.num_sacks, 0);
	EXPECT_EQ(tp->bytes_received, 500u);
	EXPECT_TRUE(c.holds(500));
}

OVTEST(tcp_rcvqueue, duplicates_are_dropped_and_reported_in_a_dsack_block)
{
	struct row {
		const char *what;
		u32 held_off, held_len; // out of order, before the copy (0: none)
		u32 off, len;
		bool dsack_on;
		u32 dsack_start, dsack_end; // 0, 0: no block
		u32 rcv_nxt;
		unsigned int ooo;
	};
	static constexpr row rows[] = {
		{"a held segment again", 200, 100, 200, 100, true, 200, 300, 100, 1},
		{"inside a held segment", 200, 300, 250, 50, true, 250, 300, 100, 1},
		{"over a held segment's tail", 200, 100, 250, 100, true, 250, 300, 100, 2},
		{"entirely old", 0, 0, 0, 100, true, 0, 100, 100, 0},
		{"partly old", 0, 0, 50, 100, true, 50, 100, 150, 0},
		{"entirely old, D-SACK off", 0, 0, 0, 100, false, 0, 0, 100, 0},
	};
	for (const row &r : rows) {
		t->context = r.what;
		rconn c;
		struct tcp_sock *tp = c.tp();
		c.net()->ipv4.sysctl_tcp_dsack = r.dsack_on;
		c.rx(0, 100);
		if (r.held_len)
			c.rx(r.held_off, r.held_len);
		unsigned long merged = netstat(c.net(), OVRIN_MIB_TCPOFOMERGE);
		unsigned long lost = netstat(c.net(), OVRIN_MIB_DELAYEDACKLOST);
		inet_csk(c.sk)->icsk_ack.pending = 0;
		c.rx(r.off, r.len);
		EXPECT_EQ(tp->rcv_nxt, IRS + r.rcv_nxt);
		EXPECT_EQ(c.ooo_count(), r.ooo);
		EXPECT_TRUE(c.holds(r.rcv_nxt));
		if (r.dsack_end) {
			EXPECT_TRUE(tp->rx_opt.dsack);
			EXPECT_EQ(c.dsack_start(), r.dsack_start);
			EXPECT_EQ(c.dsack_end(), r.dsack_end);
		} else {
			EXPECT_FALSE(tp->rx_opt.dsack);
		}
		bool old = !after(IRS + r.off + r.len, IRS + 100);
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_DELAYEDACKLOST), lost + (old ? 1 : 0));
		// An old copy is answered at once, in quick-ACK mode.
		if (old) {
			EXPECT_TRUE(inet_csk(c.sk)->icsk_ack.pending & ICSK_ACK_SCHED);
			EXPECT_GT(inet_csk(c.sk)->icsk_ack.quick, 0);
		}
		bool dropped_in_tree = r.held_len && !after(IRS + r.off + r.len, IRS + r.held_off + r.held_len);
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPOFOMERGE), merged + (dropped_in_tree ? 1 : 0));
	}
}

OVTEST(tcp_rcvqueue, a_segment_covering_held_ones_swallows_them)
{
	rconn c;
	struct tcp_sock *tp = c.tp();
	c.rx(0, 100);
	c.rx(200, 100);
	c.rx(400, 100);
	c.rx(600, 100);
	unsigned long merged = netstat(c.net(), OVRIN_MIB_TCPOFOMERGE);
	// Starts where the first held one does and ends inside the third.
	c.rx(200, 450);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPOFOMERGE), merged + 2);
	ASSERT_EQ(c.ooo_count(), 2u);
	struct sk_buff *first = rb_entry(rb_first(&tp->out_of_order_queue), struct sk_buff, rbnode);
	EXPECT_EQ(TCP_SKB_CB(first)->seq, IRS + 200);
	EXPECT_EQ(TCP_SKB_CB(first)->end_seq, IRS + 650);
	EXPECT_EQ(TCP_SKB_CB(tp->ooo_last_skb)->seq, IRS + 600);
	EXPECT_TRUE(tp->rx_opt.dsack);
	EXPECT_EQ(c.dsack_start(), 200u);
	EXPECT_EQ(c.dsack_end(), 300u);
	// The SACK blocks grew into one.
	ASSERT_EQ(tp->rx_opt.num_sacks, 1);
	EXPECT_EQ(c.sack_start(0), 200u);
	EXPECT_EQ(c.sack_end(0), 700u);

	// A segment beyond everything goes after the highest one held.
	c.rx(800, 100);
	EXPECT_EQ(tp->ooo_last_skb, rb_entry(rb_last(&tp->out_of_order_queue), struct sk_buff, rbnode));
	EXPECT_EQ(TCP_SKB_CB(tp->ooo_last_skb)->seq, IRS + 800);

	c.rx(100, 100);
	EXPECT_EQ(tp->rcv_nxt, IRS + 700);
	EXPECT_EQ(c.ooo_count(), 1u);
	EXPECT_TRUE(c.holds(700));
}

OVTEST(tcp_rcvqueue, sack_blocks_keep_the_newest_first_and_forget_the_oldest)
{
	struct step {
		u32 off;
		u8 n;
		u32 blocks[4][2];
	};
	static constexpr step steps[] = {
		{200, 1, {{200, 300}}},
		{400, 2, {{400, 500}, {200, 300}}},
		{600, 3, {{600, 700}, {400, 500}, {200, 300}}},
		{800, 4, {{800, 900}, {600, 700}, {400, 500}, {200, 300}}},
		// A fifth range: the oldest block goes.
		{1000, 4, {{1000, 1100}, {800, 900}, {600, 700}, {400, 500}}},
		// Touching the third block: it moves to the front and takes in
		// the block it now meets.
		{500, 3, {{400, 700}, {1000, 1100}, {800, 900}}},
		// Extending the front block at its end.
		{700, 2, {{400, 900}, {1000, 1100}}},
	};
	rconn c;
	struct tcp_sock *tp = c.tp();
	c.rx(0, 100);
	for (const step &s : steps) {
		c.rx(s.off, 100);
		ASSERT_EQ(tp->rx_opt.num_sacks, s.n);
		for (int i = 0; i < s.n; i++) {
			EXPECT_EQ(c.sack_start(i), s.blocks[i][0]);
			EXPECT_EQ(c.sack_end(i), s.blocks[i][1]);
		}
	}
	// In-order data covering the forgotten range's block leaves the rest.
	c.rx(100, 300);
	EXPECT_EQ(tp->rcv_nxt, IRS + 900);
	ASSERT_EQ(tp->rx_opt.num_sacks, 1);
	EXPECT_EQ(c.sack_start(0), 1000u);
}

OVTEST(tcp_rcvqueue, a_zero_window_drops_data)
{
	struct row {
		u32 off, len;
		u32 dsack_end; // partly old: the old part is still reported
	};
	static constexpr row rows[] = {{100, 100, 0}, {50, 100, 100}};
	for (const row &r : rows) {
		rconn c;
		struct tcp_sock *tp = c.tp();
		c.rx(0, 100);
		tp->rcv_wup = tp->rcv_nxt;
		tp->rcv_wnd = 0;
		unsigned long zw = netstat(c.net(), OVRIN_MIB_TCPZEROWINDOWDROP);
		unsigned int len = c.rcvq_len();
		c.rx(r.off, r.len);
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPZEROWINDOWDROP), zw + 1);
		EXPECT_EQ(tp->rcv_nxt, IRS + 100);
		EXPECT_EQ(c.rcvq_len(), len);
		EXPECT_TRUE(c.holds(100));
		EXPECT_TRUE(inet_csk(c.sk)->icsk_ack.pending & ICSK_ACK_SCHED);
		EXPECT_EQ(tp->rx_opt.dsack, r.dsack_end != 0);
	}
}

OVTEST(tcp_rcvqueue, pruning_collapses_wasteful_buffers)
{
	rconn c;
	struct tcp_sock *tp = c.tp();
	c.fix_rcvbuf(8192);
	// Ten small segments, each in a buffer twenty times its size.
	for (u32 i = 0; i < 10; i++)
		c.hold(i * 100, 100, 2000);
	ASSERT_TRUE(c.rmem() > c.sk->sk_rcvbuf);
	unsigned long collapsed = netstat(c.net(), OVRIN_MIB_TCPRCVCOLLAPSED);
	unsigned long pruned = netstat(c.net(), OVRIN_MIB_RCVPRUNED);
	unsigned long called = netstat(c.net(), OVRIN_MIB_PRUNECALLED);
	c.rx(1000, 100);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_PRUNECALLED), called + 1);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPRCVCOLLAPSED), collapsed + 10);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_RCVPRUNED), pruned);
	EXPECT_EQ(tp->rcv_nxt, IRS + 1100);
	EXPECT_LE(c.rcvq_len(), 2u);
	EXPECT_TRUE(c.holds(1100));
	EXPECT_LE(c.rmem(), c.sk->sk_rcvbuf);
	// The window closes to two segments while the buffer is full.
	EXPECT_LE(tp->rcv_ssthresh, 2u * tp->advmss);
	EXPECT_EQ(c.sk->sk_rcvbuf, 8192);
}

OVTEST(tcp_rcvqueue, pruning_that_cannot_free_enough_drops_the_segment)
{
	rconn c;
	struct tcp_sock *tp = c.tp();
	c.fix_rcvbuf(8192);
	// Full buffers: collapsing them gains nothing.
	for (u32 i = 0; i < 3; i++)
		c.hold(i * 3840, 3840, 0);
	ASSERT_TRUE(c.rmem() > c.sk->sk_rcvbuf);
	tp->pred_flags = 1;
	unsigned long pruned = netstat(c.net(), OVRIN_MIB_RCVPRUNED);
	unsigned long qdrop = netstat(c.net(), OVRIN_MIB_TCPRCVQDROP);
	int drops = atomic_read(&c.sk->sk_drops);
	c.rx(3 * 3840, 100);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_RCVPRUNED), pruned + 1);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPRCVQDROP), qdrop + 1);
	EXPECT_EQ(atomic_read(&c.sk->sk_drops), drops + 1);
	EXPECT_EQ(tp->rcv_nxt, IRS + 3 * 3840);
	EXPECT_TRUE(c.holds(3 * 3840));
	EXPECT_EQ(tp->pred_flags, 0u);
}

OVTEST(tcp_rcvqueue, pruning_drops_out_of_order_data_from_the_far_end)
{
	rconn c;
	struct tcp_sock *tp = c.tp();
	c.rx(0, 100);
	for (u32 i = 0; i < 8; i++)
		c.rx(1000 + i * 1500, 1000);
	ASSERT_EQ(c.ooo_count(), 8u);
	ASSERT_EQ(tp->rx_opt.num_sacks, 4);
	c.fix_rcvbuf(c.rmem() / 2);
	unsigned long ofo = netstat(c.net(), OVRIN_MIB_OFOPRUNED);
	c.rx(20000, 100);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_OFOPRUNED), ofo + 1);
	unsigned int left = c.ooo_count();
	EXPECT_GT(left, 1u);
	EXPECT_LT(left, 9u);
	// The lowest held data stays, the new segment is the highest.
	struct sk_buff *first = rb_entry(rb_first(&tp->out_of_order_queue), struct sk_buff, rbnode);
	EXPECT_EQ(TCP_SKB_CB(first)->seq, IRS + 1000);
	EXPECT_EQ(TCP_SKB_CB(tp->ooo_last_skb)->seq, IRS + 20000);
	EXPECT_EQ(tp->ooo_last_skb, rb_entry(rb_last(&tp->out_of_order_queue), struct sk_buff, rbnode));
	// The blocks the peer had no longer hold: only the new one is told.
	ASSERT_EQ(tp->rx_opt.num_sacks, 1);
	EXPECT_EQ(c.sack_start(0), 20000u);
	// In-order data still drains what is left.
	c.rx(100, 900);
	EXPECT_EQ(tp->rcv_nxt, IRS + 2000);
}

OVTEST(tcp_rcvqueue, auto_tuning_grows_up_to_the_limit_and_never_shrinks)
{
	struct row {
		const char *what;
		int rcvbuf;
		bool locked;
		bool moderate;
		u32 copied, space;
		int expect; // -1: the limit
	};
	static constexpr int LIMIT = 200000;
	static constexpr row rows[] = {
		{"fast reader", 65536, false, true, 1000000, 10000, -1},
		{"already larger", 300000, false, true, 1000000, 10000, 300000},
		{"fixed by the user", 65536, true, true, 1000000, 10000, 65536},
		{"tuning off", 65536, false, false, 1000000, 10000, 65536},
		{"reader no faster", 65536, false, true, 10000, 10000, 65536},
		// A connection that began with a closed window measured nothing:
		// the growth is not divided by that nothing.
		{"first measurement empty", 65536, false, true, 1000000, 0, -1},
	};
	for (const row &r : rows) {
		t->context = r.what;
		rconn c;
		struct tcp_sock *tp = c.tp();
		c.net()->ipv4.sysctl_tcp_rmem[2] = LIMIT;
		c.net()->ipv4.sysctl_tcp_moderate_rcvbuf = r.moderate;
		c.sk->sk_rcvbuf = r.rcvbuf;
		if (r.locked)
			c.sk->sk_userlocks |= SOCK_RCVBUF_LOCK;
		u32 clamp = tp->window_clamp;
		tp->rcv_rtt_est.rtt_us = 8;
		tp->rcvq_space.time = 0;
		tp->rcvq_space.seq = IRS;
		tp->rcvq_space.space = r.space;
		tp->copied_seq = IRS + r.copied;
		// More than one RTT since the measurement began.
		time_test::pass_jiffies(1);
		ovtest_capture_start();
		tcp_rcv_space_adjust(c.sk);
		ovtest_capture_stop();
		EXPECT_FALSE(ovtest_captured_contains("Division by zero"));
		int expect = r.expect < 0 ? LIMIT : r.expect;
		EXPECT_EQ(c.sk->sk_rcvbuf, expect);
		EXPECT_EQ(tp->window_clamp, r.expect < 0 ? u32(LIMIT / 2) : clamp);
		// A new measurement starts from here either way.
		EXPECT_EQ(tp->rcvq_space.seq, IRS + r.copied);
		EXPECT_NE(tp->rcvq_space.time, 0u);
		EXPECT_EQ(tp->rcvq_space.space, r.copied > r.space ? r.copied : r.space);
	}
}

OVTEST(tcp_rcvqueue, an_established_connection_keeps_a_segment_for_the_application)
{
	struct row {
		const char *what;
		int app_win;
		u32 window_clamp;
		u32 expect_clamp;
	};
	// A 131072-byte buffer offers 65536 (half, "tcp_adv_win_scale" 1).
	static constexpr row rows[] = {
		{"clamp below the space", 31, 65535, 65536 - 1460},
		{"clamp above the space", 31, 1U << 20, 65536 - 1460},
		{"a quarter for the application", 2, 1U << 20, 65536 - 65536 / 4},
		{"nothing kept", 0, 65535, 65535},
		{"nothing kept, clamp above the space", 0, 1U << 20, 65536},
	};
	for (const row &r : rows) {
		t->context = r.what;
		rconn c;
		struct tcp_sock *tp = c.tp();
		c.net()->ipv4.sysctl_tcp_app_win = r.app_win;
		c.sk->sk_rcvbuf = 131072;
		tp->window_clamp = r.window_clamp;
		tp->rcv_ssthresh = 1U << 20;
		tp->copied_seq = IRS + 5;
		tcp_init_buffer_space(c.sk);
		EXPECT_EQ(tp->window_clamp, r.expect_clamp);
		EXPECT_EQ(tp->rcv_ssthresh, r.expect_clamp);
		EXPECT_EQ(tp->rcvq_space.seq, IRS + 5);
		// The first measurement expects ten segments.
		EXPECT_EQ(tp->rcvq_space.space, 14600u);
	}
}

OVTEST(tcp_rcvqueue, the_window_ceiling_grows_with_segments_worth_their_memory)
{
	struct row {
		const char *what;
		u32 len, room; // data and the linear area it came in
		u32 rcv_ssthresh;
		u32 expect;
	};
	static constexpr row rows[] = {
		// Data filling its buffer: two segments more.
		{"full buffer", 1460, 0, 20000, 20000 + 2 * 1460},
		// Never beyond the free space (half of 131072 here).
		{"near the ceiling", 1460, 0, 64000, 65535},
		// A small segment in a large buffer: the ceiling follows the
		// smaller share (two receive MSS, at least twice the data).
		{"wasteful buffer", 100, 3000, 20000, 20000 + 2 * 536},
	};
	for (const row &r : rows) {
		t->context = r.what;
		rconn c;
		struct tcp_sock *tp = c.tp();
		tp->rcv_ssthresh = r.rcv_ssthresh;
		tp->window_clamp = 65535;
		struct sk_buff *skb = c.seg(0, r.len, TCPHDR_ACK, r.room);
		__skb_pull(skb, 20);
		tcp_grow_window(c.sk, skb, false);
		EXPECT_EQ(tp->rcv_ssthresh, r.expect);
		kfree_skb(skb);
	}
}
