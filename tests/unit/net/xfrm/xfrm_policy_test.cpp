// The policy database: indices, replacement and exclusive insertion, the
// order within a bucket, lookups by index and by selector, flush, walks,
// the lifetime timer, table growth and the audit records.
#include "xfrm_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/string.h>

using namespace xfrmtest;

namespace {

struct xfrm_policy *insert(struct net *net, int dir, const pol_spec &s, int excl = 0, int *err = nullptr)
{
	struct xfrm_policy *p = make_policy(net, s);
	int e = p ? xfrm_policy_insert(dir, p, excl) : -ENOMEM;
	if (err)
		*err = e;
	if (e) {
		if (p) {
			p->walk.dead = 1;
			xfrm_pol_put(p);
		}
		return nullptr;
	}
	return p;
}

// The bucket an exact IPv4 policy of these addresses sits in.
struct hlist_head *bucket_of(struct net *net, int dir, __be32 d, __be32 s)
{
	for (unsigned int i = 0; i <= net->xfrm.policy_bydst[dir].hmask; i++) {
		struct xfrm_policy *p;
		hlist_for_each_entry(p, &net->xfrm.policy_bydst[dir].table[i], bydst)
			if (p->selector.daddr.a4 == d && p->selector.saddr.a4 == s)
				return &net->xfrm.policy_bydst[dir].table[i];
	}
	return nullptr;
}

} // namespace

// Generated indices carry the direction in their low three bits, advance
// by eight and are never 0; a supplied index is kept when free and
// replaced by a generated one when taken.
OVTEST(xfrm_spd, indices_carry_the_direction)
{
	own_net n;
	struct xfrm_policy *pols[6] = {};
	static const struct {
		int dir;
		u32 supplied;
		u8 proto;
	} cases[] = {
		{XFRM_POLICY_IN, 0, 1},	    {XFRM_POLICY_OUT, 0, 2},	{XFRM_POLICY_FWD, 0, 3},
		{XFRM_POLICY_OUT, 4097, 4}, {XFRM_POLICY_OUT, 4097, 5}, {XFRM_POLICY_IN, 0, 6},
	};
	for (size_t i = 0; i < ARRAY_SIZE(cases); i++) {
		pols[i] = insert(n.net, cases[i].dir, {.proto = cases[i].proto, .index = cases[i].supplied});
		ASSERT_TRUE(pols[i] != nullptr);
		EXPECT_NE(pols[i]->index, 0u);
		if (!cases[i].supplied)
			EXPECT_EQ(int(pols[i]->index & 7), cases[i].dir);
	}
	// The very first index is 0 | IN, replaced by 8.
	EXPECT_EQ(pols[0]->index, 8u);
	EXPECT_EQ(pols[1]->index, 8u + 1);
	EXPECT_EQ(pols[2]->index, 16u + 2);
	EXPECT_EQ(pols[3]->index, 4097u);
	EXPECT_NE(pols[4]->index, 4097u);
	EXPECT_EQ(pols[4]->index & 7, 1u);
	for (size_t i = 0; i < ARRAY_SIZE(cases); i++)
		for (size_t j = 0; j < i; j++)
			EXPECT_NE(pols[i]->index, pols[j]->index);
	struct xfrmk_spdinfo si;
	xfrm_spd_getinfo(n.net, &si);
	EXPECT_EQ(si.incnt, 2u);
	EXPECT_EQ(si.outcnt, 3u);
	EXPECT_EQ(si.fwdcnt, 1u);
	EXPECT_EQ(si.spdhmcnt, 1048576u);
	for (auto *p : pols)
		xfrm_pol_put(p);
}

// An equal policy (same type, selector, mark, interface and label) takes
// the place of the old one with its index and held packets, and the old
// one is killed; with excl it is refused and nothing changes.
OVTEST(xfrm_spd, an_equal_policy_replaces_the_old_one)
{
	own_net n;
	struct xfrm_policy *old = insert(n.net, XFRM_POLICY_OUT, {.priority = 5});
	ASSERT_TRUE(old != nullptr);
	int err;
	EXPECT_TRUE(insert(n.net, XFRM_POLICY_OUT, {.priority = 1}, 1, &err) == nullptr);
	EXPECT_EQ(err, -EEXIST);
	EXPECT_EQ(n.net->xfrm.policy_count[XFRM_POLICY_OUT], 1u);

	skb_queue_tail(&old->polq.hold_queue, alloc_skb(64, GFP_KERNEL));
	int genid = atomic_read(&old->genid);
	struct xfrm_policy *nw = insert(n.net, XFRM_POLICY_OUT, {.priority = 1});
	ASSERT_TRUE(nw != nullptr);
	EXPECT_EQ(nw->index, old->index);
	EXPECT_EQ(n.net->xfrm.policy_count[XFRM_POLICY_OUT], 1u);
	EXPECT_TRUE(old->walk.dead);
	EXPECT_EQ(atomic_read(&old->genid), genid + 1);
	EXPECT_EQ(skb_queue_len(&old->polq.hold_queue), 0u);
	EXPECT_EQ(skb_queue_len(&nw->polq.hold_queue), 1u);
	EXPECT_TRUE(timer_pending(&nw->polq.hold_timer));
	EXPECT_EQ(nw->polq.timeout, 25ul);
	// Only the new one is found, by index and by selector.
	int e;
	struct xfrm_policy *found = xfrm_policy_byid(n.net, nullptr, 0, 0, XFRM_POLICY_OUT, nw->index, 0, &e);
	EXPECT_TRUE(found == nw);
	if (found)
		xfrm_pol_put(found);
	EXPECT_EQ(xfrm_policy_delete(old, XFRM_POLICY_OUT), -ENOENT);
	xfrm_pol_put(old);
	time_test::pass_jiffies(HZ);
	xfrm_pol_put(nw);
	settle();
}

// Within a bucket policies run by priority (lower first) and, among equal
// priorities, oldest first.
OVTEST(xfrm_spd, a_bucket_runs_by_priority_then_age)
{
	own_net n;
	// Same addresses (one bucket), different protocols (unequal).
	static const u32 priorities[] = {5, 3, 5, 7, 3, 0};
	static const u8 expected_protos[] = {6, 2, 5, 1, 3, 4};
	struct xfrm_policy *pols[ARRAY_SIZE(priorities)];
	for (size_t i = 0; i < ARRAY_SIZE(priorities); i++) {
		pols[i] = insert(n.net, XFRM_POLICY_IN, {.proto = u8(i + 1), .priority = priorities[i]});
		ASSERT_TRUE(pols[i] != nullptr);
	}
	struct hlist_head *b = bucket_of(n.net, XFRM_POLICY_IN, addr(10, 0, 0, 2), addr(10, 0, 0, 1));
	ASSERT_TRUE(b != nullptr);
	size_t k = 0;
	struct xfrm_policy *p;
	hlist_for_each_entry(p, b, bydst) {
		ASSERT_TRUE(k < ARRAY_SIZE(expected_protos));
		EXPECT_EQ(p->selector.proto, expected_protos[k]);
		k++;
	}
	EXPECT_EQ(k, ARRAY_SIZE(expected_protos));
	for (auto *q : pols)
		xfrm_pol_put(q);
}

// Lookups by index check the direction, by selector find exact and
// inexact policies; deleting through them unlinks once.
OVTEST(xfrm_spd, lookups_by_index_and_selector)
{
	own_net n;
	struct xfrm_policy *exact = insert(n.net, XFRM_POLICY_FWD, {});
	struct xfrm_policy *wide = insert(n.net, XFRM_POLICY_FWD, {.daddr = addr(10, 1, 0, 0), .plen_d = 16});
	ASSERT_TRUE(exact && wide);
	int err;
	EXPECT_TRUE(xfrm_policy_byid(n.net, nullptr, 0, 0, XFRM_POLICY_IN, exact->index, 0, &err) == nullptr);
	EXPECT_EQ(err, -ENOENT);
	// Another mark or interface id finds nothing.
	struct xfrm_mark m = {.v = 1, .m = 1};
	EXPECT_TRUE(xfrm_policy_byid(n.net, &m, 0, 0, XFRM_POLICY_FWD, exact->index, 0, &err) == nullptr);
	EXPECT_EQ(err, 0);
	EXPECT_TRUE(xfrm_policy_byid(n.net, nullptr, 7, 0, XFRM_POLICY_FWD, exact->index, 0, &err) == nullptr);

	struct xfrm_selector sel = wide->selector;
	struct xfrm_policy *got = xfrm_policy_bysel_ctx(n.net, nullptr, 0, 0, XFRM_POLICY_FWD, &sel, nullptr, 1, &err);
	EXPECT_TRUE(got == wide);
	EXPECT_EQ(err, 0);
	EXPECT_TRUE(wide->walk.dead);
	EXPECT_TRUE(xfrm_policy_bysel_ctx(n.net, nullptr, 0, 0, XFRM_POLICY_FWD, &sel, nullptr, 1, &err) == nullptr);
	if (got)
		xfrm_pol_put(got);

	got = xfrm_policy_byid(n.net, nullptr, 0, 0, XFRM_POLICY_FWD, exact->index, 1, &err);
	EXPECT_TRUE(got == exact);
	EXPECT_EQ(n.net->xfrm.policy_count[XFRM_POLICY_FWD], 0u);
	EXPECT_EQ(xfrm_policy_delete(exact, XFRM_POLICY_FWD), -ENOENT);
	if (got)
		xfrm_pol_put(got);
	xfrm_pol_put(exact);
	xfrm_pol_put(wide);
	settle();
}

// A flush removes the policies of its type only, and answers -ESRCH when
// there were none.
OVTEST(xfrm_spd, flush_by_type)
{
	own_net n;
	EXPECT_EQ(xfrm_policy_flush(n.net, XFRM_POLICY_TYPE_MAIN, false), -ESRCH);
	struct xfrm_policy *main1 = insert(n.net, XFRM_POLICY_IN, {.proto = 1});
	struct xfrm_policy *main2 = insert(n.net, XFRM_POLICY_OUT, {.plen_s = 8, .proto = 2});
	struct xfrm_policy *sub = insert(n.net, XFRM_POLICY_IN, {.proto = 3, .type = XFRM_POLICY_TYPE_SUB});
	ASSERT_TRUE(main1 && main2 && sub);
	EXPECT_EQ(xfrm_policy_flush(n.net, XFRM_POLICY_TYPE_MAIN, false), 0);
	EXPECT_TRUE(main1->walk.dead && main2->walk.dead);
	EXPECT_FALSE(sub->walk.dead);
	EXPECT_EQ(n.net->xfrm.policy_count[XFRM_POLICY_IN], 1u);
	EXPECT_EQ(n.net->xfrm.policy_count[XFRM_POLICY_OUT], 0u);
	EXPECT_EQ(xfrm_policy_flush(n.net, XFRM_POLICY_TYPE_MAIN, false), -ESRCH);
	xfrm_pol_put(main1);
	xfrm_pol_put(main2);
	xfrm_pol_put(sub);
}

namespace {

struct walk_log {
	u32 seen[8];
	int count;
	int stop_at;
};

int log_policy(struct xfrm_policy *pol, int dir, int seq, void *data)
{
	auto *log = static_cast<walk_log *>(data);
	if (log->count == log->stop_at) {
		log->stop_at = -1;
		return -EMSGSIZE;
	}
	log->seen[log->count++] = pol->index;
	return 0;
}

} // namespace

// A walk stopped by its callback offers the same policy again on the next
// call; a walk over nothing answers -ENOENT, an unknown type -EINVAL.
OVTEST(xfrm_spd, a_walk_resumes_at_the_policy_it_stopped_on)
{
	own_net n;
	struct xfrm_policy_walk w;
	walk_log log = {.seen = {}, .count = 0, .stop_at = -1};
	xfrm_policy_walk_init(&w, XFRM_POLICY_TYPE_ANY);
	EXPECT_EQ(xfrm_policy_walk(n.net, &w, log_policy, &log), -ENOENT);
	xfrm_policy_walk_done(&w, n.net);
	xfrm_policy_walk_init(&w, 7);
	EXPECT_EQ(xfrm_policy_walk(n.net, &w, log_policy, &log), -EINVAL);

	struct xfrm_policy *pols[4];
	for (int i = 0; i < 4; i++) {
		pols[i] = insert(n.net, i % 3, {.proto = u8(i + 1), .type = u8(i == 3 ? 1 : 0)});
		ASSERT_TRUE(pols[i] != nullptr);
	}
	xfrm_policy_walk_init(&w, XFRM_POLICY_TYPE_MAIN);
	log.stop_at = 1;
	EXPECT_EQ(xfrm_policy_walk(n.net, &w, log_policy, &log), -EMSGSIZE);
	EXPECT_EQ(xfrm_policy_walk(n.net, &w, log_policy, &log), 0);
	// Newest first, the sub policy skipped, none lost or repeated.
	ASSERT_EQ(log.count, 3);
	EXPECT_EQ(log.seen[0], pols[2]->index);
	EXPECT_EQ(log.seen[1], pols[1]->index);
	EXPECT_EQ(log.seen[2], pols[0]->index);
	// Finished: a further call does nothing.
	EXPECT_EQ(xfrm_policy_walk(n.net, &w, log_policy, &log), 0);
	EXPECT_EQ(log.count, 3);
	xfrm_policy_walk_done(&w, n.net);
	for (auto *p : pols)
		xfrm_pol_put(p);
}

// Past a soft limit the key managers hear of it every 30 seconds; past a
// hard limit the policy goes within a second of its insertion.
OVTEST(xfrm_spd, lifetime_limits)
{
	own_net n;
	test_km<0> km;
	struct xfrm_policy *soft = make_policy(n.net, {.proto = 1});
	struct xfrm_policy *hard = make_policy(n.net, {.proto = 2});
	ASSERT_TRUE(soft && hard);
	soft->lft.soft_add_expires_seconds = 5;
	hard->lft.hard_add_expires_seconds = 5;
	ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, soft, 0), 0);
	ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, hard, 0), 0);
	// Inserted ten seconds ago, as far as the limits go.
	soft->curlft.add_time -= 10;
	hard->curlft.add_time -= 10;
	// The wheel may round a timer up by an eighth of its wait.
	time_test::pass_jiffies(HZ + HZ / 4);
	EXPECT_EQ(km.log().pol_hard, 1u);
	EXPECT_TRUE(hard->walk.dead);
	EXPECT_EQ(km.log().pol_soft, 1u);
	EXPECT_FALSE(soft->walk.dead);
	time_test::pass_jiffies(28 * HZ);
	EXPECT_EQ(km.log().pol_soft, 1u);
	time_test::pass_jiffies(6 * HZ);
	EXPECT_EQ(km.log().pol_soft, 2u);
	EXPECT_TRUE(km.log().last_policy == soft);
	EXPECT_EQ(km.log().last_dir, XFRM_POLICY_OUT);
	EXPECT_EQ(xfrm_policy_delete(soft, XFRM_POLICY_OUT), 0);
	time_test::pass_jiffies(40 * HZ);
	EXPECT_EQ(km.log().pol_soft, 2u);
	xfrm_pol_put(soft);
	xfrm_pol_put(hard);
	settle();
}

// The tables double in the background as policies are added, and every
// policy is still found by selector and by index afterwards, in its
// bucket's order.
OVTEST(xfrm_spd, tables_grow_and_keep_every_policy)
{
	own_net n;
	constexpr int count = 40;
	static struct xfrm_policy *pols[count];
	for (int i = 0; i < count; i++) {
		// Pairs share addresses, so buckets keep an order to check.
		pols[i] = insert(
			n.net, XFRM_POLICY_OUT,
			{.daddr = addr(10, 2, 0, u8(i / 2)), .proto = u8(i % 2 + 1), .priority = u32(i % 2 ? 1 : 2)});
		ASSERT_TRUE(pols[i] != nullptr);
		settle();
	}
	EXPECT_GE(n.net->xfrm.policy_bydst[XFRM_POLICY_OUT].hmask, u32(count - 1));
	EXPECT_GE(n.net->xfrm.policy_idx_hmask, u32(count - 1));
	for (int i = 0; i < count; i++) {
		int err;
		struct xfrm_selector sel = pols[i]->selector;
		struct xfrm_policy *p =
			xfrm_policy_bysel_ctx(n.net, nullptr, 0, 0, XFRM_POLICY_OUT, &sel, nullptr, 0, &err);
		EXPECT_TRUE(p == pols[i]);
		if (p)
			xfrm_pol_put(p);
		p = xfrm_policy_byid(n.net, nullptr, 0, 0, XFRM_POLICY_OUT, pols[i]->index, 0, &err);
		EXPECT_TRUE(p == pols[i]);
		if (p)
			xfrm_pol_put(p);
		if (i % 2 == 0) {
			// The priority-1 policy still leads its pair.
			struct hlist_head *b = bucket_of(n.net, XFRM_POLICY_OUT, pols[i]->selector.daddr.a4,
							 pols[i]->selector.saddr.a4);
			struct xfrm_policy *first = nullptr, *q;
			hlist_for_each_entry(q, b, bydst) {
				if (q->selector.daddr.a4 == pols[i]->selector.daddr.a4) {
					first = q;
					break;
				}
			}
			EXPECT_TRUE(first == pols[i + 1]);
		}
	}
	for (auto *p : pols)
		xfrm_pol_put(p);
}
