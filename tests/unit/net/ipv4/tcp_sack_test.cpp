// The SACK scoreboard: which blocks count, what tagging does to a
// packet's marks and the counters, D-SACKs and the dubious ones, splits
// at segment boundaries, blocks in any order, the cache that spares a
// repeated ACK the walk, and SACKed packets merging into their
// predecessor.
#include "tcp_output_fixture.h"

#include <ovrin/mm.h>
#include <ovrin/string.h>
#include <ovrin/unaligned.h>

using namespace tcpouttest;

namespace {

constexpr u32 MSS = 1000;

// A sender with packets of segs segments each on its retransmission
// queue (packet i covers ISS + i * segs * MSS on), all sent, nothing
// acknowledged; paged packets keep their data in page fragments, as
// shifting needs.
struct sconn : conn {
	sconn(unsigned int n, unsigned int segs = 1, bool paged = false)
	{
		struct tcp_sock *tp = this->tp();
		tp->mss_cache = MSS;
		tp->max_window = 65535;
		u32 seq = ISS;
		for (unsigned int i = 0; i < n; i++) {
			u32 len = segs * MSS;
			struct sk_buff *skb;
			if (paged) {
				skb = alloc_skb(MAX_TCP_HEADER, GFP_KERNEL);
				skb_reserve(skb, MAX_TCP_HEADER);
				struct page *page = alloc_pages(GFP_KERNEL, 2);
				skb_fill_page_desc(skb, 0, page, 0, int(len));
				skb->len += len;
				skb->data_len += len;
				skb->truesize += PAGE_SIZE << 2;
			} else {
				skb = alloc_skb(MAX_TCP_HEADER + len, GFP_KERNEL);
				skb_reserve(skb, MAX_TCP_HEADER);
				memset(skb_put(skb, len), 0x5a, len);
			}
			TCP_SKB_CB(skb)->seq = seq;
			TCP_SKB_CB(skb)->end_seq = seq + len;
			TCP_SKB_CB(skb)->tcp_flags = TCPHDR_ACK;
			tcp_set_skb_tso_segs(skb, MSS);
			skb->skb_mstamp_ns = u64(i + 1) * 1000000;
			sk_wmem_queued_add(sk, int(skb->truesize));
			tcp_rbtree_insert(&tcp_rtx_queue_root(sk), skb);
			list_add_tail(&skb->tcp_tsorted_anchor, &tp->tsorted_sent_queue);
			seq += len;
			tp->packets_out += segs;
		}
		tp->snd_nxt = tp->write_seq = tp->snd_up = seq;
		tp->high_seq = seq;
	}

	// The packet holding ISS + off.
	struct sk_buff *at(u32 off)
	{
		for (struct rb_node *p = rb_first(&tcp_rtx_queue_root(sk)); p; p = rb_next(p)) {
			struct sk_buff *skb = rb_entry(p, struct sk_buff, rbnode);
			if (!before(ISS + off, TCP_SKB_CB(skb)->seq) && before(ISS + off, TCP_SKB_CB(skb)->end_seq))
				return skb;
		}
		return nullptr;
	}

	u8 marks(u32 off) { return TCP_SKB_CB(at(off))->sacked; }

	unsigned int packets()
	{
		unsigned int n = 0;
		for (struct rb_node *p = rb_first(&tcp_rtx_queue_root(sk)); p; p = rb_next(p))
			n++;
		return n;
	}

	bool in_sent_list(struct sk_buff *skb)
	{
		struct sk_buff *e;
		list_for_each_entry(e, &tp()->tsorted_sent_queue, tcp_tsorted_anchor)
			if (e == skb)
				return true;
		return false;
	}

	// An ACK of ISS + ack_off with the blocks (offsets from ISS) in a SACK
	// option after two NOPs; the result of the scoreboard, its state in
	// st.
	struct tcp_sacktag_state st;
	template <size_t N>
	int ack(u32 ack_off, const s32 (&blocks)[N][2])
	{
		struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		skb_reset_transport_header(skb);
		u8 *h = static_cast<u8 *>(skb_put(skb, 20 + 4 + 8 * N));
		memset(h, 0, 24);
		h[20] = TCPOPT_NOP;
		h[21] = TCPOPT_NOP;
		h[22] = TCPOPT_SACK;
		h[23] = u8(2 + 8 * N);
		for (size_t i = 0; i < N; i++) {
			put_unaligned_be32(ISS + u32(blocks[i][0]), h + 24 + 8 * i);
			put_unaligned_be32(ISS + u32(blocks[i][1]), h + 28 + 8 * i);
		}
		TCP_SKB_CB(skb)->sacked = 22;
		TCP_SKB_CB(skb)->ack_seq = ISS + ack_off;
		st = {};
		int flag = tcp_sacktag_write_queue(sk, skb, tp()->snd_una, &st);
		kfree_skb(skb);
		return flag;
	}

	// Marks packet at off as a retransmission still in flight, lost or
	// both.
	void mark(u32 off, u8 bits)
	{
		struct sk_buff *skb = at(off);
		TCP_SKB_CB(skb)->sacked |= bits;
		if (bits & TCPCB_SACKED_RETRANS) {
			TCP_SKB_CB(skb)->sacked |= TCPCB_EVER_RETRANS;
			tp()->retrans_out += u32(tcp_skb_pcount(skb));
			tp()->total_retrans += u32(tcp_skb_pcount(skb));
		}
		if (bits & TCPCB_LOST)
			tp()->lost_out += u32(tcp_skb_pcount(skb));
	}
};

} // namespace

OVTEST(tcp_sack, which_blocks_count)
{
	struct row {
		const char *what;
		s32 start, end;
		u32 ack_off;
		u32 tagged; // segments SACKed
		bool discarded;
	};
	static constexpr row rows[] = {
		{"inside", 1000, 3000, 0, 2, false},
		{"starting at snd_una", 0, 2000, 0, 0, true},
		{"beyond snd_nxt", 9000, 11000, 0, 0, true},
		{"empty", 3000, 3000, 0, 0, true},
		{"reversed", 3000, 2000, 0, 0, true},
		{"already acknowledged, the ACK itself older", -2000, -1000, u32(-3000), 0, false},
	};
	for (const row &r : rows) {
		sconn c(10);
		t->context = r.what;
		unsigned long discards = netstat(c.net(), OVRIN_MIB_TCPSACKDISCARD);
		int flag = c.ack(r.ack_off, {{r.start, r.end}});
		EXPECT_EQ(c.tp()->sacked_out, r.tagged);
		EXPECT_EQ((flag & ACKF_DATA_SACKED) != 0, r.tagged != 0);
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPSACKDISCARD), discards + (r.discarded ? 1 : 0));
	}
}

OVTEST(tcp_sack, tagging_updates_marks_and_counters)
{
	sconn c(10);
	struct tcp_sock *tp = c.tp();
	c.mark(4000, TCPCB_LOST);
	c.mark(5000, TCPCB_LOST | TCPCB_SACKED_RETRANS);
	c.mark(7000, TCPCB_SACKED_RETRANS);
	ASSERT_EQ(tp->lost_out, 2u);
	ASSERT_EQ(tp->retrans_out, 2u);
	int flag = c.ack(0, {{3000, 6000}});
	EXPECT_TRUE(flag & ACKF_DATA_SACKED);
	EXPECT_TRUE(flag & ACKF_ORIG_SACK_ACKED);
	static constexpr u32 tagged[] = {3000, 4000, 5000};
	for (u32 off : tagged)
		EXPECT_EQ(c.marks(off) & TCPCB_TAGBITS, TCPCB_SACKED_ACKED);
	EXPECT_EQ(tp->sacked_out, 3u);
	EXPECT_EQ(tp->lost_out, 0u);
	// The retransmission that arrived is no longer in flight; the other
	// one still is.
	EXPECT_EQ(tp->retrans_out, 1u);
	EXPECT_EQ(c.st.sack_delivered, 3u);
	// Only never-retransmitted packets give send times: not the last.
	EXPECT_EQ(c.st.first_sackt, tcp_skb_timestamp_us(c.at(3000)));
	EXPECT_EQ(c.st.last_sackt, tcp_skb_timestamp_us(c.at(4000)));
	EXPECT_EQ(tp->highest_sack, c.at(6000));
	EXPECT_EQ(tcp_highest_sack_seq(tp), ISS + 6000);
	EXPECT_FALSE(c.in_sent_list(c.at(4000)));
	EXPECT_TRUE(c.in_sent_list(c.at(6000)));
	// Nothing reordered yet.
	EXPECT_EQ(c.st.reord, tp->snd_nxt);

	// A packet below the highest SACK, never retransmitted, arrives late:
	// reordering, not loss.
	flag = c.ack(0, {{1000, 2000}, {3000, 6000}});
	EXPECT_TRUE(flag & ACKF_DATA_SACKED);
	EXPECT_EQ(c.st.reord, ISS + 1000);
	EXPECT_EQ(tp->sacked_out, 4u);
}

OVTEST(tcp_sack, dsack_blocks)
{
	// Below the ACK: data we had acknowledged came twice.
	{
		sconn c(10);
		struct tcp_sock *tp = c.tp();
		tp->undo_marker = ISS - 2000;
		tp->undo_retrans = 1;
		tp->total_retrans = 1;
		unsigned long recv = netstat(c.net(), OVRIN_MIB_TCPDSACKRECV);
		unsigned long segs = netstat(c.net(), OVRIN_MIB_TCPDSACKRECVSEGS);
		int flag = c.ack(0, {{-1000, 0}});
		EXPECT_TRUE(flag & ACKF_DSACKING_ACK);
		EXPECT_FALSE(flag & ACKF_DATA_SACKED);
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPDSACKRECV), recv + 1);
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPDSACKRECVSEGS), segs + 1);
		// The one retransmission was spurious: undo becomes possible.
		EXPECT_EQ(tp->undo_retrans, 0);
		EXPECT_EQ(tp->dsack_dups, 1u);
		EXPECT_TRUE(tp->rack.dsack_seen);
		EXPECT_TRUE(tp->rx_opt.sack_ok & 4);
		EXPECT_EQ(tp->sacked_out, 0u);
	}
	// Inside the second block: a retransmission still counted in flight
	// arrived twice.
	{
		sconn c(10);
		struct tcp_sock *tp = c.tp();
		c.mark(3000, TCPCB_SACKED_RETRANS);
		tp->undo_marker = ISS;
		tp->undo_retrans = 1;
		unsigned long ofo = netstat(c.net(), OVRIN_MIB_TCPDSACKOFORECV);
		int flag = c.ack(0, {{3000, 4000}, {2000, 5000}});
		EXPECT_TRUE(flag & ACKF_DSACKING_ACK);
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPDSACKOFORECV), ofo + 1);
		EXPECT_EQ(tp->retrans_out, 0u);
		EXPECT_EQ(tp->undo_retrans, 0);
		EXPECT_EQ(c.marks(3000) & TCPCB_TAGBITS, TCPCB_SACKED_ACKED);
		EXPECT_EQ(tp->sacked_out, 3u);
	}
}

OVTEST(tcp_sack, dubious_dsacks_are_ignored)
{
	struct row {
		const char *what;
		s32 start, end;
		u32 total_retrans;
		bool dubious;
	};
	static constexpr row rows[] = {
		{"one retransmitted segment", -1000, 0, 1, false},
		{"never retransmitted", -1000, 0, 0, true},
		{"more duplicates than retransmissions", -3000, 0, 2, true},
		{"wider than any window", -70000, 0, 100, true},
	};
	for (const row &r : rows) {
		sconn c(10);
		struct tcp_sock *tp = c.tp();
		t->context = r.what;
		tp->total_retrans = r.total_retrans;
		unsigned long ignored = netstat(c.net(), OVRIN_MIB_TCPDSACKIGNOREDDUBIOUS);
		int flag = c.ack(0, {{r.start, r.end}});
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPDSACKIGNOREDDUBIOUS), ignored + (r.dubious ? 1 : 0));
		EXPECT_EQ((flag & ACKF_DSACKING_ACK) != 0, !r.dubious);
		EXPECT_EQ(tp->rack.dsack_seen, !r.dubious);
		EXPECT_EQ((tp->rx_opt.sack_ok & 4) != 0, !r.dubious);
		EXPECT_EQ(c.st.sack_delivered, r.dubious ? 0u : 1u);
	}
}

OVTEST(tcp_sack, a_partly_covered_packet_splits_at_a_segment_boundary)
{
	struct row {
		s32 start, end;
		u32 sacked_start, sacked_end; // the packet SACKed after the split
	};
	static constexpr row rows[] = {
		// The block covers the tail half of the second packet.
		{6000, 8000, 6000, 8000},
		// Its head half; an end inside a segment rounds down.
		{4000, 6500, 4000, 6000},
		// A start inside a segment rounds up.
		{5500, 8000, 6000, 8000},
	};
	for (const row &r : rows) {
		sconn c(2, 4);
		struct tcp_sock *tp = c.tp();
		c.ack(0, {{r.start, r.end}});
		EXPECT_EQ(c.packets(), 3u);
		struct sk_buff *skb = c.at(r.sacked_start);
		ASSERT_TRUE(skb != nullptr);
		EXPECT_EQ(TCP_SKB_CB(skb)->seq, ISS + r.sacked_start);
		EXPECT_EQ(TCP_SKB_CB(skb)->end_seq, ISS + r.sacked_end);
		EXPECT_EQ(TCP_SKB_CB(skb)->sacked & TCPCB_TAGBITS, TCPCB_SACKED_ACKED);
		EXPECT_EQ(tp->sacked_out, (r.sacked_end - r.sacked_start) / MSS);
		EXPECT_EQ(tp->packets_out, 8u);
		EXPECT_EQ(TCP_SKB_CB(c.at(0))->sacked, 0);
	}
}

OVTEST(tcp_sack, blocks_are_taken_in_ascending_order_and_cached)
{
	sconn c(10);
	struct tcp_sock *tp = c.tp();
	c.ack(0, {{7000, 8000}, {1000, 2000}, {5000, 6000}, {3000, 4000}});
	EXPECT_EQ(tp->sacked_out, 4u);
	static constexpr u32 tagged[] = {1000, 3000, 5000, 7000};
	for (u32 off : tagged)
		EXPECT_EQ(c.marks(off), TCPCB_SACKED_ACKED);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(tp->recv_sack_cache[i].start_seq, ISS + 1000 + 2000 * u32(i));
		EXPECT_EQ(tp->recv_sack_cache[i].end_seq, ISS + 2000 + 2000 * u32(i));
	}
	EXPECT_EQ(tp->highest_sack, c.at(8000));
	// Fewer blocks next time: the cache is right-aligned.
	c.ack(0, {{3000, 4000}});
	EXPECT_EQ(tp->recv_sack_cache[0].start_seq, 0u);
	EXPECT_EQ(tp->recv_sack_cache[0].end_seq, 0u);
	EXPECT_EQ(tp->recv_sack_cache[3].start_seq, ISS + 3000);
}

OVTEST(tcp_sack, a_repeated_ack_walks_only_what_is_new)
{
	sconn c(10);
	struct tcp_sock *tp = c.tp();
	c.ack(0, {{3000, 5000}});
	ASSERT_EQ(tp->sacked_out, 2u);
	// Undone behind the scoreboard's back: a walk would SACK it again.
	TCP_SKB_CB(c.at(3000))->sacked = 0;
	tp->sacked_out--;
	int flag = c.ack(0, {{3000, 5000}});
	EXPECT_FALSE(flag & ACKF_DATA_SACKED);
	EXPECT_EQ(c.marks(3000), 0);
	// The block grew at its right edge: only the new packet is tagged.
	flag = c.ack(0, {{3000, 6000}});
	EXPECT_TRUE(flag & ACKF_DATA_SACKED);
	EXPECT_EQ(c.marks(3000), 0);
	EXPECT_EQ(c.marks(5000), TCPCB_SACKED_ACKED);
	EXPECT_EQ(tp->sacked_out, 2u);
}

OVTEST(tcp_sack, sacked_packets_merge_into_their_predecessor)
{
	sconn c(6, 1, true);
	struct tcp_sock *tp = c.tp();
	unsigned long merged = netstat(c.net(), OVRIN_MIB_SACKMERGED);
	c.ack(0, {{1000, 2000}});
	ASSERT_EQ(c.packets(), 6u);
	// Each next SACKed packet joins the first SACKed one.
	c.ack(0, {{1000, 4000}});
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_SACKMERGED), merged + 2);
	EXPECT_EQ(c.packets(), 4u);
	struct sk_buff *skb = c.at(1000);
	EXPECT_EQ(TCP_SKB_CB(skb)->seq, ISS + 1000);
	EXPECT_EQ(TCP_SKB_CB(skb)->end_seq, ISS + 4000);
	EXPECT_EQ(tcp_skb_pcount(skb), 3);
	EXPECT_EQ(tcp_skb_mss(skb), MSS);
	EXPECT_EQ(skb->len, 3000u);
	EXPECT_EQ(tp->sacked_out, 3u);
	EXPECT_EQ(tp->packets_out, 6u);
	EXPECT_EQ(tp->highest_sack, c.at(4000));
}
