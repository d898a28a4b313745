// Anti-replay windows: the legacy window, the bitmap ring's advance, the
// high half of extended sequence numbers, output exhaustion and the
// events sent to key managers.
#include "xfrm_fixture.h"
#include "../netlink_fixture.h"

#include <ovrin/skbuff_queue.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

using namespace xfrmtest;

namespace {

constinit struct xfrm_type numbered_type = {.description = "numbered", .proto = 50, .flags = XFRM_TYPE_REPLAY_PROT};

// A state with a bitmap window of window packets in words words.
struct xfrm_state *bitmap_state(struct net *net, u32 words, u32 window, bool esn)
{
	struct xfrm_state *x = make_state(net, {});
	if (!x)
		return nullptr;
	size_t len = sizeof(struct xfrm_replay_state_esn) + words * sizeof(u32);
	x->replay_esn = static_cast<struct xfrm_replay_state_esn *>(kzalloc(len, GFP_KERNEL));
	x->preplay_esn = static_cast<struct xfrm_replay_state_esn *>(kzalloc(len, GFP_KERNEL));
	x->replay_esn->bmp_len = words;
	x->replay_esn->replay_window = window;
	x->preplay_esn->bmp_len = words;
	if (esn)
		x->props.flags |= XFRM_STATE_ESN;
	return x;
}

unsigned int bits_set(const struct xfrm_replay_state_esn *r)
{
	unsigned int n = 0;
	for (u32 i = 0; i < r->bmp_len; i++)
		n += __builtin_popcount(r->bmp[i]);
	return n;
}

} // namespace

// Window 32 at 100: 100 is a replay, 69 passes once, 68 is too old, 0
// never passes, 101 is new.
OVTEST(xfrm_replay, the_legacy_window)
{
	own_net n;
	struct xfrm_state *x = make_state(n.net, {});
	ASSERT_TRUE(x != nullptr);
	ASSERT_EQ(xfrm_init_replay(x), 0);
	EXPECT_TRUE(x->repl == &xfrm_replay_legacy);
	x->props.replay_window = 32;
	x->replay.seq = 100;
	x->replay.bitmap = 1;
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	static const struct {
		u32 seq;
		bool advance;
		int want;
	} steps[] = {
		{100, false, -EINVAL}, {69, true, 0},  {69, false, -EINVAL},  {68, false, -EINVAL},
		{0, false, -EINVAL},   {101, true, 0}, {101, false, -EINVAL},
	};
	for (const auto &s : steps) {
		EXPECT_EQ(x->repl->check(x, skb, htonl(s.seq)), s.want);
		if (s.advance)
			x->repl->advance(x, htonl(s.seq));
	}
	EXPECT_EQ(x->replay.seq, 101u);
	EXPECT_EQ(x->stats.replay, 4u);
	EXPECT_EQ(x->stats.replay_window, 1u);
	kfree_skb(skb);
	drop_state(x);
	settle();
}

// Window 128: advancing by 200 empties the ring but for the new number;
// advancing by 3 clears exactly the two numbers skipped.
OVTEST(xfrm_replay, the_bitmap_ring)
{
	own_net n;
	struct xfrm_state *x = bitmap_state(n.net, 4, 128, false);
	ASSERT_TRUE(x != nullptr);
	ASSERT_EQ(xfrm_init_replay(x), 0);
	EXPECT_TRUE(x->repl == &xfrm_replay_bmp);
	struct xfrm_replay_state_esn *r = x->replay_esn;
	static const struct {
		u32 by;
		unsigned int set_after;
	} cases[] = {{200, 1}, {3, 126}, {1, 128}};
	for (const auto &c : cases) {
		r->seq = 1000;
		for (u32 i = 0; i < 4; i++)
			r->bmp[i] = ~0u;
		x->repl->advance(x, htonl(1000 + c.by));
		EXPECT_EQ(r->seq, 1000 + c.by);
		EXPECT_EQ(bits_set(r), c.set_after);
	}
	// A number inside the window is a replay once seen.
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	EXPECT_EQ(x->repl->check(x, skb, htonl(1000)), -EINVAL);
	EXPECT_EQ(x->repl->check(x, skb, htonl(1001 - 128)), -EINVAL);
	kfree_skb(skb);
	// A window wider than the bitmap is refused.
	r->replay_window = 129;
	EXPECT_EQ(xfrm_init_replay(x), -EINVAL);
	drop_state(x);
	settle();
}

// Extended numbers: the high half a received low half belongs to, and
// the advance that moves into the next subspace.
OVTEST(xfrm_replay, extended_sequence_numbers)
{
	own_net n;
	struct xfrm_state *x = bitmap_state(n.net, 2, 64, true);
	ASSERT_TRUE(x != nullptr);
	ASSERT_EQ(xfrm_init_replay(x), 0);
	EXPECT_TRUE(x->repl == &xfrm_replay_esn);
	struct xfrm_replay_state_esn *r = x->replay_esn;
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	r->seq = 10;
	r->seq_hi = 5;
	EXPECT_EQ(xfrm_replay_seqhi(x, htonl(4294967290u)), 4u);
	EXPECT_EQ(x->repl->check(x, skb, htonl(4294967290u)), 0);
	EXPECT_EQ(xfrm_replay_seqhi(x, htonl(20)), 5u);
	x->repl->advance(x, htonl(20));
	EXPECT_EQ(r->seq, 20u);
	EXPECT_EQ(r->seq_hi, 5u);

	r->seq = 4294967290u;
	r->seq_hi = 0;
	for (u32 i = 0; i < 2; i++)
		r->bmp[i] = 0;
	EXPECT_EQ(x->repl->check(x, skb, htonl(5)), 0);
	EXPECT_EQ(xfrm_replay_seqhi(x, htonl(5)), 1u);
	// The high half the input engine recorded must still hold.
	XFRM_SKB_CB(skb)->seq.input.hi = htonl(0);
	EXPECT_EQ(x->repl->recheck(x, skb, htonl(5)), -EINVAL);
	XFRM_SKB_CB(skb)->seq.input.hi = htonl(1);
	EXPECT_EQ(x->repl->recheck(x, skb, htonl(5)), 0);
	x->repl->advance(x, htonl(5));
	EXPECT_EQ(r->seq, 5u);
	EXPECT_EQ(r->seq_hi, 1u);
	kfree_skb(skb);
	drop_state(x);
	settle();
}

// The last output number: without wrapping -EOVERFLOW and the counter
// stays; with wrapping the packet gets 0; ESN moves to the next high half.
OVTEST(xfrm_replay, output_numbers_and_their_end)
{
	own_net n;
	struct xfrm_state *x = make_state(n.net, {});
	ASSERT_TRUE(x != nullptr);
	x->type = &numbered_type;
	ASSERT_EQ(xfrm_init_replay(x), 0);
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	x->replay.oseq = 4294967295u;
	EXPECT_EQ(x->repl->overflow(x, skb), -EOVERFLOW);
	EXPECT_EQ(x->replay.oseq, 4294967295u);
	x->props.extra_flags |= XFRM_SA_XFLAG_OSEQ_MAY_WRAP;
	EXPECT_EQ(x->repl->overflow(x, skb), 0);
	EXPECT_EQ(XFRM_SKB_CB(skb)->seq.output.low, 0u);
	EXPECT_EQ(x->repl->overflow(x, skb), 0);
	EXPECT_EQ(XFRM_SKB_CB(skb)->seq.output.low, 1u);
	x->type = nullptr;
	drop_state(x);

	struct xfrm_state *e = bitmap_state(n.net, 1, 32, true);
	ASSERT_TRUE(e != nullptr);
	e->type = &numbered_type;
	ASSERT_EQ(xfrm_init_replay(e), 0);
	e->replay_esn->oseq = 4294967295u;
	e->replay_esn->oseq_hi = 2;
	EXPECT_EQ(e->repl->overflow(e, skb), 0);
	EXPECT_EQ(XFRM_SKB_CB(skb)->seq.output.hi, 3u);
	e->replay_esn->oseq = 4294967295u;
	e->replay_esn->oseq_hi = 4294967295u;
	EXPECT_EQ(e->repl->overflow(e, skb), -EOVERFLOW);
	EXPECT_EQ(e->replay_esn->oseq_hi, 4294967295u);
	e->type = nullptr;
	drop_state(e);
	kfree_skb(skb);
	settle();
}

// A packet a device transforms takes the next number for its first
// segment and the counter moves past all its segments; passing the end
// fails with the counters kept (legacy without wrapping, ESN at its last
// high half), and an ESN packet whose own number wraps gets the next high
// half.
OVTEST(xfrm_replay, output_numbers_of_offloaded_packets)
{
	own_net n;
	static const struct {
		const char *what;
		bool esn, may_wrap;
		u32 oseq, oseq_hi;
		unsigned short segs;
		int err;
		u32 low, hi, new_oseq, new_hi;
	} cases[] = {
		{"one packet", false, false, 10, 0, 0, 0, 11, 0, 11, 0},
		{"three segments", false, false, 10, 0, 3, 0, 11, 0, 13, 0},
		{"segments past the end", false, false, 4294967294u, 0, 3, -EOVERFLOW, 4294967295u, 0, 4294967294u, 0},
		{"past the end, may wrap", false, true, 4294967294u, 0, 3, 0, 4294967295u, 0, 1, 0},
		{"esn into the next half", true, false, 4294967294u, 5, 3, 0, 4294967295u, 5, 1, 6},
		{"esn, first number wraps", true, false, 4294967295u, 5, 2, 0, 0, 6, 1, 6},
		{"esn at its last half", true, false, 4294967295u, 4294967295u, 1, -EOVERFLOW, 0, 0, 4294967295u,
		 4294967295u},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		struct xfrm_state *x = c.esn ? bitmap_state(n.net, 1, 32, true) : make_state(n.net, {});
		ASSERT_TRUE(x != nullptr);
		x->type = &numbered_type;
		if (c.may_wrap)
			x->props.extra_flags |= XFRM_SA_XFLAG_OSEQ_MAY_WRAP;
		ASSERT_EQ(xfrm_init_replay(x), 0);
		if (c.esn) {
			x->replay_esn->oseq = c.oseq;
			x->replay_esn->oseq_hi = c.oseq_hi;
		} else {
			x->replay.oseq = c.oseq;
		}
		struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
		struct sec_path *sp = secpath_set(skb);
		ASSERT_TRUE(sp != nullptr);
		sp->xvec[sp->len++] = x;
		xfrm_state_hold(x);
		sp->olen++;
		if (c.segs) {
			skb_shinfo(skb)->gso_size = 100;
			skb_shinfo(skb)->gso_segs = c.segs;
		}
		EXPECT_EQ(x->repl->overflow(x, skb), c.err);
		if (!c.err) {
			EXPECT_EQ(XFRM_SKB_CB(skb)->seq.output.low, c.low);
			EXPECT_EQ(XFRM_SKB_CB(skb)->seq.output.hi, c.hi);
			EXPECT_EQ(xfrm_offload(skb)->seq.low, c.low);
			EXPECT_EQ(xfrm_offload(skb)->seq.hi, c.hi);
		}
		EXPECT_EQ(c.esn ? x->replay_esn->oseq : x->replay.oseq, c.new_oseq);
		if (c.esn)
			EXPECT_EQ(x->replay_esn->oseq_hi, c.new_hi);
		skb_shinfo(skb)->gso_size = 0;
		kfree_skb(skb);
		x->type = nullptr;
		drop_state(x);
	}
	t->context = nullptr;
	settle();
}

// With a maximum difference of 2 an event goes out once either counter
// moved by 2; a set time-deferred mark makes the next change send one; an
// expiry with nothing changed only sets the mark.
OVTEST(xfrm_replay, events_to_key_managers)
{
	own_net n;
	test_km<0> km;
	struct xfrm_state *x = make_state(n.net, {});
	ASSERT_TRUE(x != nullptr);
	ASSERT_EQ(xfrm_init_replay(x), 0);
	x->replay_maxdiff = 2;
	x->replay.seq = 1;
	x->repl->notify(x, XFRM_AE_CR);
	EXPECT_EQ(km.log().ae_cr, 0u);
	x->replay.seq = 2;
	x->repl->notify(x, XFRM_AE_CR);
	EXPECT_EQ(km.log().ae_cr, 1u);
	EXPECT_EQ(x->preplay.seq, 2u);
	x->repl->notify(x, XFRM_AE_CE);
	EXPECT_EQ(km.log().ae_ce, 0u);
	EXPECT_TRUE(x->xflags & XFRM_TIME_DEFER);
	x->replay.seq = 3;
	x->repl->notify(x, XFRM_AE_CR);
	EXPECT_EQ(km.log().ae_ce, 1u);
	drop_state(x);
	settle();
}

// A window's advance tells the key managers only while someone listens
// for the events on the namespace's key-manager socket: not without the
// socket, not without a listener in its event group.
OVTEST(xfrm_replay, events_go_out_only_to_listeners)
{
	own_net n;
	test_km<0> km;
	struct xfrm_state *x = make_state(n.net, {});
	ASSERT_TRUE(x != nullptr);
	ASSERT_EQ(xfrm_init_replay(x), 0);
	x->props.replay_window = 32;
	x->replay_maxdiff = 1;
	x->repl->advance(x, htonl(1));
	EXPECT_EQ(km.log().ae_cr, 0u);

	struct netlink_kernel_cfg cfg = {};
	cfg.groups = 8;
	struct sock *nlsk = netlink_kernel_create(n.net, NETLINK_XFRM, &cfg);
	ASSERT_TRUE(nlsk != nullptr);
	n.net->xfrm.nlsk = nlsk;
	x->repl->advance(x, htonl(2));
	EXPECT_EQ(km.log().ae_cr, 0u);
	{
		nltest::in_net there(n.net);
		// Another group's listener wants none of them.
		nltest::nl_sock other(NETLINK_XFRM, 1u << (XFRMNLGRP_AEVENTS - 2));
		ASSERT_TRUE(other.ok());
		x->repl->advance(x, htonl(3));
		EXPECT_EQ(km.log().ae_cr, 0u);
		nltest::nl_sock listener(NETLINK_XFRM, 1u << (XFRMNLGRP_AEVENTS - 1));
		ASSERT_TRUE(listener.ok());
		x->repl->advance(x, htonl(4));
		EXPECT_EQ(km.log().ae_cr, 1u);
		EXPECT_EQ(x->preplay.seq, 4u);
	}
	x->repl->advance(x, htonl(5));
	EXPECT_EQ(km.log().ae_cr, 1u);
	n.net->xfrm.nlsk = nullptr;
	netlink_kernel_release(nlsk);
	drop_state(x);
	settle();
}
