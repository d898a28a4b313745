// Packet buffers: the data boundaries at their limits, clones sharing data
// until one writes, bytes and sums read across every part of a packet,
// pulling and trimming without losing bytes or page references, the
// checksum rules, and the two ways a packet is freed.
#include "ovtest.h"

#include <ovrin/byteorder.h>
#include <ovrin/checksum.h>
#include <ovrin/errno.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>

#include "skb_fixture.h"

using skb_test::layered_packet;

namespace {

enum geometry_op { PUT, PUSH, PULL, TRIM };
// How much a row asks for: a literal amount, or all the room there is.
enum amount_kind { LITERAL, ALL_TAILROOM, ALL_HEADROOM, ALL_LEN, LEN_PLUS_ONE };

struct geometry_row {
	geometry_op op;
	amount_kind kind;
	unsigned int n;
	bool null_result;
};

} // namespace

// Each row applies to the packet the previous rows left; a model of head
// offsets says where data and tail must be.
OVTEST(skb_geometry, put_push_pull_trim_at_their_limits)
{
	static const geometry_row rows[] = {
		{PUT, LITERAL, 10, false}, {PUSH, ALL_HEADROOM, 0, false}, {PULL, LEN_PLUS_ONE, 0, true},
		{PULL, ALL_LEN, 0, false}, {PUT, ALL_TAILROOM, 0, false},  {TRIM, LEN_PLUS_ONE, 0, false},
		{TRIM, LITERAL, 3, false}, {PULL, LITERAL, 0, false},	   {PULL, LITERAL, 3, false},
		{PUSH, LITERAL, 1, false},
	};
	struct sk_buff *skb = alloc_skb(100, GFP_KERNEL);
	ASSERT_TRUE(skb != nullptr);
	skb_reserve(skb, 16);
	unsigned int data_off = 16, tail_off = 16, len = 0;
	const unsigned int end_off = skb_end_offset(skb);
	EXPECT_GE(end_off, 100U);
	for (const geometry_row &r : rows) {
		unsigned int n = r.n;
		switch (r.kind) {
		case ALL_TAILROOM:
			n = end_off - tail_off;
			break;
		case ALL_HEADROOM:
			n = data_off;
			break;
		case ALL_LEN:
			n = len;
			break;
		case LEN_PLUS_ONE:
			n = len + 1;
			break;
		case LITERAL:
			break;
		}
		void *ret = nullptr;
		unsigned int expect_ret = 0;
		switch (r.op) {
		case PUT:
			ret = skb_put(skb, n);
			expect_ret = tail_off;
			tail_off += n;
			len += n;
			break;
		case PUSH:
			ret = skb_push(skb, n);
			data_off -= n;
			len += n;
			expect_ret = data_off;
			break;
		case PULL:
			ret = skb_pull(skb, n);
			if (n <= len) {
				data_off += n;
				len -= n;
			}
			expect_ret = data_off;
			break;
		case TRIM:
			skb_trim(skb, n);
			if (n < len) {
				len = n;
				tail_off = data_off + n;
			}
			break;
		}
		if (r.op != TRIM) {
			if (r.null_result)
				EXPECT_TRUE(ret == nullptr);
			else
				EXPECT_EQ(static_cast<unsigned char *>(ret) - skb->head, int(expect_ret));
		}
		EXPECT_EQ(skb->data - skb->head, int(data_off));
		EXPECT_EQ(skb->tail - skb->head, int(tail_off));
		EXPECT_EQ(skb->len, len);
	}
	// Past the room at either end nothing moves: the packet is refused
	// before anything is written.
	unsigned int tailroom = unsigned(skb_tailroom(skb)), headroom = skb_headroom(skb);
	EXPECT_BUG(skb_put(skb, tailroom + 1));
	EXPECT_BUG(skb_push(skb, headroom + 1));
	EXPECT_EQ(skb->len, len);
	EXPECT_EQ(skb->data - skb->head, int(data_off));
	consume_skb(skb);
}

OVTEST(skb_clone, shares_data_until_unclone)
{
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	ASSERT_TRUE(skb != nullptr);
	skb_reserve(skb, 16);
	skb_put_data(skb, "0123456789abcdef", 16);
	skb_reset_network_header(skb);
	skb_set_transport_header(skb, 4);
	skb->mark = 7;
	skb->cb[0] = 'x';
	struct sk_buff *c = skb_clone(skb, GFP_KERNEL);
	ASSERT_TRUE(c != nullptr);
	EXPECT_TRUE(c->data == skb->data);
	EXPECT_TRUE(skb_cloned(skb) && skb_cloned(c));
	EXPECT_EQ(c->mark, 7U);
	EXPECT_EQ(c->cb[0], 'x');
	EXPECT_EQ(c->transport_header, skb->transport_header);
	// Growing the clone's headroom gives it a private copy with the
	// header positions moved along.
	EXPECT_EQ(pskb_expand_head(c, 32, 0, GFP_KERNEL), 0);
	EXPECT_TRUE(c->data != skb->data);
	EXPECT_EQ(skb_headroom(c), skb_headroom(skb) + 32);
	EXPECT_EQ(memcmp(c->data, skb->data, 16), 0);
	EXPECT_EQ(memcmp(skb_transport_header(c), "4567", 4), 0);
	EXPECT_EQ(memcmp(skb_network_header(c), "0123", 4), 0);
	EXPECT_FALSE(skb_cloned(skb));
	EXPECT_FALSE(skb_cloned(c));
	c->data[0] = 'Z';
	EXPECT_EQ(skb->data[0], '0');
	// A plain unclone does the same for a fresh clone.
	struct sk_buff *d = skb_clone(skb, GFP_KERNEL);
	ASSERT_TRUE(d != nullptr);
	EXPECT_EQ(skb_unclone(d, GFP_KERNEL), 0);
	EXPECT_TRUE(d->data != skb->data);
	EXPECT_EQ(memcmp(d->data, skb->data, 16), 0);
	EXPECT_EQ(skb_unclone(d, GFP_KERNEL), 0);
	consume_skb(d);
	consume_skb(c);
	consume_skb(skb);
}

OVTEST(skb_clone, a_fast_clone_pair_reuses_its_companion)
{
	struct sk_buff *skb = alloc_skb_fclone(100, GFP_KERNEL);
	ASSERT_TRUE(skb != nullptr);
	struct sk_buff_fclones *pair = container_of(skb, struct sk_buff_fclones, skb1);
	struct sk_buff *c1 = skb_clone(skb, GFP_KERNEL);
	EXPECT_TRUE(c1 == &pair->skb2);
	EXPECT_TRUE(skb_fclone_busy(nullptr, skb));
	// While the companion is out, a clone is an ordinary header.
	struct sk_buff *c2 = skb_clone(skb, GFP_KERNEL);
	ASSERT_TRUE(c2 != nullptr);
	EXPECT_TRUE(c2 != &pair->skb2);
	EXPECT_EQ(int(c2->fclone), SKB_FCLONE_UNAVAILABLE);
	consume_skb(c1);
	EXPECT_FALSE(skb_fclone_busy(nullptr, skb));
	// Back, it is handed out again; the pair goes with its last header,
	// whichever that is.
	c1 = skb_clone(skb, GFP_KERNEL);
	EXPECT_TRUE(c1 == &pair->skb2);
	consume_skb(skb);
	EXPECT_EQ(refcount_read(&pair->fclone_ref), 1U);
	consume_skb(c2);
	consume_skb(c1);
}

namespace {

struct byte_range {
	int offset, len;
};

} // namespace

OVTEST(skb_bytes, copies_and_sums_over_every_part_equal_a_flat_copy)
{
	using L = layered_packet;
	static const byte_range rows[] = {
		{0, L::TOTAL},		 {1, 35},
		{L::LINEAR - 3, 7},	 {L::FRAG0 - 1, 3},
		{L::FRAG1 - 51, 301},	 {L::FRAG1 + 57, 243},
		{L::FRAG2 - 3, 70},	 {L::LIST0 - 1, 9},
		{L::LIST1_HEAD + 3, 74}, {L::TOTAL - 1, 1},
		{L::TOTAL, 0},
	};
	layered_packet p;
	struct sk_buff *skb = p.build();
	EXPECT_EQ(skb->len, unsigned(L::TOTAL));
	static u8 buf[L::TOTAL + 8];
	for (const byte_range &r : rows) {
		t->context = "copy";
		memset(buf, 0xee, sizeof buf);
		EXPECT_EQ(skb_copy_bits(skb, r.offset, buf, r.len), 0);
		EXPECT_EQ(memcmp(buf, p.flat + r.offset, size_t(r.len)), 0);
		EXPECT_EQ(buf[r.len], 0xee);
		__sum16 flat_sum = csum_fold(csum_partial(p.flat + r.offset, r.len, 0));
		EXPECT_EQ(csum_fold(skb_checksum(skb, r.offset, r.len, 0)), flat_sum);
		memset(buf, 0xee, sizeof buf);
		EXPECT_EQ(csum_fold(skb_copy_and_csum_bits(skb, r.offset, buf, r.len)), flat_sum);
		EXPECT_EQ(memcmp(buf, p.flat + r.offset, size_t(r.len)), 0);
	}
	t->context = nullptr;
	// Outside the packet nothing is read or written.
	static const byte_range outside[] = {
		{L::TOTAL - 1, 2}, {0, L::TOTAL + 1}, {-(L::HEADROOM + 1), 2}, {4, -1}, {L::TOTAL + 1, 0},
	};
	for (const byte_range &r : outside) {
		memset(buf, 0xee, sizeof buf);
		EXPECT_EQ(skb_copy_bits(skb, r.offset, buf, r.len), -EFAULT);
		EXPECT_EQ(buf[0], 0xee);
	}
	// The headroom may be read up to its start.
	memset(skb->head, 0x5a, L::HEADROOM);
	EXPECT_EQ(skb_copy_bits(skb, -L::HEADROOM, buf, L::HEADROOM + 2), 0);
	EXPECT_EQ(buf[0], 0x5a);
	EXPECT_EQ(buf[L::HEADROOM + 1], p.flat[1]);
	kfree_skb(skb);
	for (int slot = 0; slot < 4; slot++)
		EXPECT_EQ(p.packet_refs(slot), 0);
}

OVTEST(skb_bytes, pulling_makes_bytes_linear_without_losing_any)
{
	using L = layered_packet;
	static const int pulls[] = {L::LINEAR, L::LINEAR + 1, L::FRAG1 + 5, L::FRAG2 + 2, L::LIST1_HEAD + 1, L::TOTAL};
	for (int n : pulls) {
		layered_packet p;
		struct sk_buff *skb = p.build();
		EXPECT_TRUE(pskb_may_pull(skb, unsigned(n)));
		EXPECT_GE(skb_headlen(skb), unsigned(n));
		EXPECT_EQ(skb->len, unsigned(L::TOTAL));
		EXPECT_EQ(memcmp(skb->data, p.flat, size_t(n)), 0);
		static u8 buf[L::TOTAL];
		EXPECT_EQ(skb_copy_bits(skb, 0, buf, L::TOTAL), 0);
		EXPECT_EQ(memcmp(buf, p.flat, L::TOTAL), 0);
		// Fragments pulled in whole were let go; the list's last
		// buffer's page stays until the packet goes.
		if (n >= L::FRAG0)
			EXPECT_EQ(p.packet_refs(0), 0);
		if (n < L::TOTAL)
			EXPECT_EQ(p.packet_refs(3), 1);
		kfree_skb(skb);
		for (int slot = 0; slot < 4; slot++)
			EXPECT_EQ(p.packet_refs(slot), 0);
	}
	// Beyond the packet: refused, nothing moved.
	layered_packet p;
	struct sk_buff *skb = p.build();
	EXPECT_FALSE(pskb_may_pull(skb, L::TOTAL + 1));
	EXPECT_EQ(skb_headlen(skb), unsigned(L::LINEAR));
	EXPECT_TRUE(pskb_pull(skb, L::TOTAL + 1) == nullptr);
	EXPECT_EQ(skb->len, unsigned(L::TOTAL));
	// pskb_pull past the linear part takes the bytes from the fragments.
	EXPECT_TRUE(pskb_pull(skb, L::FRAG0 + 1) != nullptr);
	EXPECT_EQ(skb->len, unsigned(L::TOTAL - L::FRAG0 - 1));
	u8 next;
	EXPECT_EQ(skb_copy_bits(skb, 0, &next, 1), 0);
	EXPECT_EQ(next, p.flat[L::FRAG0 + 1]);
	kfree_skb(skb);
}

OVTEST(skb_bytes, trimming_keeps_the_prefix_and_lets_go_of_the_rest)
{
	using L = layered_packet;
	struct trim_row {
		int len;
		// Pages the packet still references afterwards, by slot.
		int refs[4];
	};
	static const trim_row rows[] = {
		{L::TOTAL, {1, 1, 1, 1}},
		// What is left of a buffer's fragments that fits its tail room
		// moves in (the list's last buffer here, the packet's own below).
		{L::LIST1_HEAD + 10, {1, 1, 1, 0}},
		{L::LIST0 - 1, {1, 1, 1, 0}},
		{L::FRAG1 + 1, {1, 1, 1, 0}},
		{L::FRAG1, {1, 1, 0, 0}},
		{L::FRAG0 - 50, {0, 0, 0, 0}},
		{L::LINEAR - 10, {0, 0, 0, 0}},
		{0, {0, 0, 0, 0}},
	};
	static const bool clone_first[] = {false, true};
	for (bool cloned : clone_first) {
		for (const trim_row &r : rows) {
			t->context = cloned ? "trimming a clone" : "trimming";
			layered_packet p;
			struct sk_buff *skb = p.build();
			struct sk_buff *orig = skb;
			if (cloned)
				skb = skb_clone(orig, GFP_KERNEL);
			EXPECT_EQ(pskb_trim(skb, unsigned(r.len)), 0);
			EXPECT_EQ(skb->len, unsigned(r.len));
			static u8 buf[L::TOTAL];
			EXPECT_EQ(skb_copy_bits(skb, 0, buf, r.len), 0);
			EXPECT_EQ(memcmp(buf, p.flat, size_t(r.len)), 0);
			EXPECT_EQ(skb_copy_bits(skb, 0, buf, r.len + 1), -EFAULT);
			if (cloned) {
				// The original keeps every byte.
				EXPECT_EQ(orig->len, unsigned(L::TOTAL));
				EXPECT_EQ(skb_copy_bits(orig, 0, buf, L::TOTAL), 0);
				EXPECT_EQ(memcmp(buf, p.flat, L::TOTAL), 0);
				kfree_skb(orig);
			}
			for (int slot = 0; slot < 4; slot++)
				EXPECT_EQ(p.packet_refs(slot), r.refs[slot]);
			kfree_skb(skb);
			for (int slot = 0; slot < 4; slot++)
				EXPECT_EQ(p.packet_refs(slot), 0);
		}
	}
	t->context = nullptr;
}

OVTEST(skb_csum, complete_checks_the_sum_against_the_seed)
{
	layered_packet p;
	struct sk_buff *skb = p.build();
	__wsum all = csum_partial(p.flat, layered_packet::TOTAL, 0);
	// A seed that cancels the packet's sum is a good checksum; any
	// other is not.
	skb->csum = ~all;
	EXPECT_EQ(__skb_checksum_complete(skb), 0);
	EXPECT_EQ(int(skb->ip_summed), CHECKSUM_COMPLETE);
	EXPECT_TRUE(skb->csum_valid);
	EXPECT_EQ(csum_fold(skb->csum), csum_fold(all));
	skb->csum = ~all + 1;
	EXPECT_NE(__skb_checksum_complete(skb), 0);
	EXPECT_FALSE(skb->csum_valid);
	// Over a prefix.
	__wsum head = csum_partial(p.flat, 40, 0);
	skb->csum = ~head;
	EXPECT_EQ(__skb_checksum_complete_head(skb, 40), 0);
	// A shared packet is checked but not marked.
	skb_get(skb);
	skb->csum = ~all;
	skb->csum_valid = 0;
	skb->ip_summed = CHECKSUM_NONE;
	EXPECT_EQ(__skb_checksum_complete(skb), 0);
	EXPECT_FALSE(skb->csum_valid);
	EXPECT_EQ(int(skb->ip_summed), CHECKSUM_NONE);
	kfree_skb(skb);
	kfree_skb(skb);
}

OVTEST(skb_csum, trimming_keeps_a_complete_sum_right)
{
	layered_packet p;
	struct sk_buff *skb = p.build();
	skb->ip_summed = CHECKSUM_COMPLETE;
	skb->csum = csum_partial(p.flat, layered_packet::TOTAL, 0);
	const int len = layered_packet::FRAG1 + 3;
	EXPECT_EQ(pskb_trim_rcsum(skb, len), 0);
	EXPECT_EQ(csum_fold(skb->csum), csum_fold(csum_partial(p.flat, len, 0)));
	// Pulling takes the pulled bytes out of the sum too.
	skb_pull_rcsum(skb, 20);
	EXPECT_EQ(csum_fold(skb->csum), csum_fold(csum_partial(p.flat + 20, len - 20, 0)));
	kfree_skb(skb);
	// A partial checksum whose field would be cut off refuses the trim.
	skb = alloc_skb(64, GFP_KERNEL);
	skb_put_zero(skb, 40);
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum_start = u16(skb_headroom(skb) + 20);
	skb->csum_offset = 16;
	EXPECT_EQ(pskb_trim_rcsum(skb, 30), -EINVAL);
	EXPECT_EQ(skb->len, 40U);
	EXPECT_EQ(pskb_trim_rcsum(skb, 38), 0);
	kfree_skb(skb);
}

namespace {

// The sum of the IPv4 pseudo-header of a transport segment.
__wsum pseudo_sum(__be32 saddr, __be32 daddr, u16 len, u8 proto)
{
	__be32 words[] = {saddr, daddr, htonl(u32(proto) << 16 | len)};
	return csum_partial(words, sizeof words, 0);
}

} // namespace

// A changed destination address, patched into a transport checksum,
// must give what summing the segment again gives.
OVTEST(skb_csum, replacing_an_address_matches_a_recomputed_sum)
{
	constexpr int SEG = 28, CHECK = 16;
	const __be32 saddr = htonl(0xc0a80001), old_daddr = htonl(0x0a000002), new_daddr = htonl(0xac10fe09);
	struct row {
		int ip_summed;
		bool pseudohdr;
	};
	static const row rows[] = {
		{CHECKSUM_NONE, true},
		{CHECKSUM_COMPLETE, true},
		{CHECKSUM_PARTIAL, true},
		{CHECKSUM_PARTIAL, false},
	};
	for (const row &r : rows) {
		struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
		u8 *seg = static_cast<u8 *>(skb_put(skb, SEG));
		for (int i = 0; i < SEG; i++)
			seg[i] = skb_test::pattern(i);
		__sum16 *check = reinterpret_cast<__sum16 *>(seg + CHECK);
		*check = 0;
		skb->ip_summed = unsigned(r.ip_summed);
		if (r.ip_summed == CHECKSUM_PARTIAL) {
			// The field holds the pseudo-header's sum for the device.
			*check = __sum16(~csum_fold(pseudo_sum(saddr, old_daddr, SEG, 6)));
		} else {
			*check = csum_fold(csum_add(pseudo_sum(saddr, old_daddr, SEG, 6), csum_partial(seg, SEG, 0)));
			skb->csum = csum_partial(seg, SEG, 0);
		}
		__sum16 before = *check;
		inet_proto_csum_replace4(check, skb, old_daddr, new_daddr, r.pseudohdr);
		if (r.ip_summed == CHECKSUM_PARTIAL) {
			__sum16 want = r.pseudohdr ? __sum16(~csum_fold(pseudo_sum(saddr, new_daddr, SEG, 6))) : before;
			EXPECT_EQ(*check, want);
		} else {
			// Valid again: the new pseudo-header and the segment with
			// its new field sum to zero.
			EXPECT_EQ(csum_fold(csum_add(pseudo_sum(saddr, new_daddr, SEG, 6), csum_partial(seg, SEG, 0))),
				  0);
		}
		if (r.ip_summed == CHECKSUM_COMPLETE)
			EXPECT_EQ(csum_fold(skb->csum), csum_fold(csum_partial(seg, SEG, 0)));
		kfree_skb(skb);
	}
}

namespace {

constinit int destructor_runs = 0;

void count_destructor(struct sk_buff *)
{
	destructor_runs++;
}

struct free_counts {
	int dropped, consumed;
	free_counts() : dropped(atomic_read(&skb_free_counts.dropped)), consumed(atomic_read(&skb_free_counts.consumed))
	{
	}
	int dropped_since() const { return atomic_read(&skb_free_counts.dropped) - dropped; }
	int consumed_since() const { return atomic_read(&skb_free_counts.consumed) - consumed; }
};

} // namespace

OVTEST(skb_free, drops_and_consumptions_are_counted_apart)
{
	free_counts before;
	kfree_skb(alloc_skb(32, GFP_KERNEL));
	consume_skb(alloc_skb(32, GFP_KERNEL));
	consume_skb(alloc_skb(32, GFP_KERNEL));
	EXPECT_EQ(before.dropped_since(), 1);
	EXPECT_EQ(before.consumed_since(), 2);
	// A reference left holds the packet: only the last free counts.
	struct sk_buff *skb = skb_get(alloc_skb(32, GFP_KERNEL));
	kfree_skb(skb);
	EXPECT_EQ(before.dropped_since(), 1);
	consume_skb(skb);
	EXPECT_EQ(before.consumed_since(), 3);
	// Purging a queue and freeing a chain are drops, one per packet.
	struct sk_buff_head q;
	skb_queue_head_init(&q);
	for (int i = 0; i < 3; i++)
		skb_queue_tail(&q, alloc_skb(32, GFP_KERNEL));
	struct sk_buff *first = skb_dequeue(&q);
	EXPECT_EQ(skb_queue_len(&q), 2U);
	skb_queue_head(&q, first);
	EXPECT_TRUE(skb_peek(&q) == first);
	skb_queue_purge(&q);
	EXPECT_TRUE(skb_queue_empty(&q));
	struct sk_buff *a = alloc_skb(32, GFP_KERNEL);
	a->next = alloc_skb(32, GFP_KERNEL);
	a->next->next = nullptr;
	kfree_skb_list(a);
	EXPECT_EQ(before.dropped_since(), 6);
	EXPECT_EQ(before.consumed_since(), 3);
}

OVTEST(skb_free, the_destructor_runs_once)
{
	destructor_runs = 0;
	struct sk_buff *skb = alloc_skb(32, GFP_KERNEL);
	skb->destructor = count_destructor;
	// A clone has no owner of its own.
	consume_skb(skb_clone(skb, GFP_KERNEL));
	EXPECT_EQ(destructor_runs, 0);
	skb_orphan(skb);
	EXPECT_EQ(destructor_runs, 1);
	consume_skb(skb);
	EXPECT_EQ(destructor_runs, 1);
	skb = alloc_skb(32, GFP_KERNEL);
	skb->destructor = count_destructor;
	kfree_skb(skb);
	EXPECT_EQ(destructor_runs, 2);
}

namespace {

enum copy_kind { FULL_COPY, HEAD_COPY, EXPAND_COPY, SHRINK_COPY, REALLOC };

} // namespace

// Every way of copying a packet keeps its bytes and where its headers are,
// whatever headroom the copy gets; the copy is private.
OVTEST(skb_copy, copies_keep_bytes_and_header_positions)
{
	using L = layered_packet;
	struct row {
		copy_kind kind;
		unsigned int headroom; // the copy's
		bool shares_pages;
	};
	static const row rows[] = {
		{FULL_COPY, L::HEADROOM, false},
		{HEAD_COPY, L::HEADROOM, true},
		{EXPAND_COPY, L::HEADROOM + 32, false},
		{SHRINK_COPY, 14, false},
		{REALLOC, 64, true},
	};
	static const char *const names[] = {"skb_copy", "pskb_copy", "expand", "shrink", "realloc"};
	for (const row &r : rows) {
		t->context = names[r.kind];
		layered_packet p;
		struct sk_buff *skb = p.build();
		memcpy(skb->data - 14, "macmacmacmacEE", 14);
		skb_set_mac_header(skb, -14);
		skb_reset_network_header(skb);
		skb_set_transport_header(skb, 20);
		struct sk_buff *n = nullptr;
		switch (r.kind) {
		case FULL_COPY:
			n = skb_copy(skb, GFP_KERNEL);
			break;
		case HEAD_COPY:
			n = pskb_copy(skb, GFP_KERNEL);
			break;
		case EXPAND_COPY:
			n = skb_copy_expand(skb, L::HEADROOM + 32, 16, GFP_KERNEL);
			break;
		case SHRINK_COPY:
			n = skb_copy_expand(skb, 14, 0, GFP_KERNEL);
			break;
		case REALLOC:
			n = skb_realloc_headroom(skb, 64);
			break;
		}
		ASSERT_TRUE(n != nullptr);
		EXPECT_GE(skb_headroom(n), r.headroom);
		EXPECT_EQ(n->len, unsigned(L::TOTAL));
		static u8 buf[L::TOTAL];
		EXPECT_EQ(skb_copy_bits(n, 0, buf, L::TOTAL), 0);
		EXPECT_EQ(memcmp(buf, p.flat, L::TOTAL), 0);
		// A head copy takes the data only; the others the headroom too.
		if (r.kind != HEAD_COPY)
			EXPECT_EQ(memcmp(skb_mac_header(n), "macmacmacmacEE", 14), 0);
		EXPECT_EQ(skb_mac_offset(n), -14);
		EXPECT_TRUE(skb_network_header(n) == n->data);
		EXPECT_EQ(skb_transport_header(n) - n->data, 20);
		EXPECT_EQ(p.packet_refs(0), r.shares_pages ? 2 : 1);
		EXPECT_FALSE(skb_cloned(n));
		n->data[0] = u8(~p.flat[0]);
		EXPECT_EQ(skb->data[0], p.flat[0]);
		consume_skb(n);
		consume_skb(skb);
		for (int slot = 0; slot < 4; slot++)
			EXPECT_EQ(p.packet_refs(slot), 0);
	}
	t->context = nullptr;
}

OVTEST(skb_copy, morph_and_writable_heads)
{
	struct sk_buff *src = alloc_skb(64, GFP_KERNEL);
	skb_put_data(src, "source bytes", 12);
	src->mark = 3;
	// The destination keeps its own header and becomes a clone.
	struct sk_buff *dst = alloc_skb_fclone(64, GFP_KERNEL);
	skb_put_data(dst, "old", 3);
	EXPECT_TRUE(skb_morph(dst, src) == dst);
	EXPECT_EQ(int(dst->fclone), SKB_FCLONE_ORIG);
	EXPECT_TRUE(dst->data == src->data);
	EXPECT_EQ(dst->len, 12U);
	EXPECT_EQ(dst->mark, 3U);
	EXPECT_TRUE(skb_cloned(src));
	// Writing the first bytes of a clone makes them its own; asking for
	// more than the packet has is refused.
	EXPECT_EQ(skb_ensure_writable(dst, 13), -ENOMEM);
	EXPECT_TRUE(dst->data == src->data);
	EXPECT_EQ(skb_ensure_writable(dst, 6), 0);
	EXPECT_TRUE(dst->data != src->data);
	EXPECT_FALSE(skb_cloned(src));
	consume_skb(dst);
	consume_skb(src);
	// Data in pages: the order's blocks first, single pages after.
	int err = 0;
	struct sk_buff *skb = alloc_skb_with_frags(64, 3 * PAGE_SIZE - 10, 1, &err, GFP_KERNEL);
	ASSERT_TRUE(skb != nullptr);
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 2);
	EXPECT_EQ(skb_frag_size(&skb_shinfo(skb)->frags[0]), unsigned(2 * PAGE_SIZE));
	EXPECT_EQ(skb_frag_size(&skb_shinfo(skb)->frags[1]), unsigned(PAGE_SIZE - 10));
	consume_skb(skb);
	EXPECT_TRUE(alloc_skb_with_frags(64, (MAX_SKB_FRAGS + 1) * PAGE_SIZE, 0, &err, GFP_KERNEL) == nullptr);
	EXPECT_EQ(err, -EMSGSIZE);
}

namespace {

constinit unsigned int checked_len = 0;

__sum16 check_ok(struct sk_buff *skb)
{
	checked_len = skb->len;
	return 0;
}

__sum16 check_bad(struct sk_buff *skb)
{
	checked_len = skb->len;
	return 1;
}

} // namespace

// The transport checksum is checked over the transport length only: a
// longer packet is checked through a trimmed clone, which is the result.
OVTEST(skb_csum, checking_over_the_transport_length)
{
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_put_zero(skb, 20);
	skb_set_transport_header(skb, 8);
	EXPECT_TRUE(skb_checksum_trimmed(skb, 13, check_ok) == nullptr);
	struct sk_buff *exact = skb_checksum_trimmed(skb, 12, check_ok);
	EXPECT_TRUE(exact == skb);
	EXPECT_EQ(checked_len, 12U);
	struct sk_buff *trimmed = skb_checksum_trimmed(skb, 4, check_ok);
	ASSERT_TRUE(trimmed != nullptr);
	EXPECT_TRUE(trimmed != skb);
	EXPECT_EQ(checked_len, 4U);
	EXPECT_EQ(trimmed->len, 12U);
	EXPECT_EQ(skb->len, 20U);
	consume_skb(trimmed);
	int dropped = atomic_read(&skb_free_counts.dropped);
	EXPECT_TRUE(skb_checksum_trimmed(skb, 4, check_bad) == nullptr);
	EXPECT_EQ(atomic_read(&skb_free_counts.dropped), dropped + 1);
	EXPECT_FALSE(skb_cloned(skb));
	consume_skb(skb);
}
