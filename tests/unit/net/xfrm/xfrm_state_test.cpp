// The state database: lookups by each of the three keys, refused
// duplicates, larval states answered by an addition, updates, the growth
// of the tables on collisions, deletion and flushes.
#include "xfrm_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/string.h>

using namespace xfrmtest;

namespace {

// Adds a state built from s, keeping a reference for the case.
struct xfrm_state *add(struct net *net, const sa_spec &s, int *err = nullptr)
{
	struct xfrm_state *x = make_state(net, s);
	if (!x)
		return nullptr;
	xfrm_state_hold(x);
	int e = xfrm_state_add(x);
	if (err)
		*err = e;
	if (e) {
		x->km.state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
		xfrm_state_put(x);
		return nullptr;
	}
	return x;
}

bool found_by_spi(struct net *net, struct xfrm_state *x)
{
	struct xfrm_state *y = xfrm_state_lookup(net, 0, &x->id.daddr, x->id.spi, x->id.proto, AF_INET);
	if (y)
		xfrm_state_put(y);
	return y == x;
}

bool found_by_addr(struct net *net, struct xfrm_state *x)
{
	struct xfrm_state *y = xfrm_state_lookup_byaddr(net, 0, &x->id.daddr, &x->props.saddr, x->id.proto, AF_INET);
	if (y)
		xfrm_state_put(y);
	return y == x;
}

} // namespace

// A state with an SPI is found by SPI and by addresses; one of a protocol
// without SPIs only by addresses; a second state of the same SPI,
// destination and protocol is refused and nothing changes.
OVTEST(xfrm_sad, lookups_and_duplicates)
{
	own_net n;
	struct xfrm_state *esp = add(n.net, {});
	struct xfrm_state *route = add(n.net, {.spi = 0, .proto = 43});
	ASSERT_TRUE(esp && route);
	EXPECT_TRUE(found_by_spi(n.net, esp));
	EXPECT_TRUE(found_by_addr(n.net, esp));
	EXPECT_TRUE(found_by_addr(n.net, route));
	EXPECT_TRUE(hlist_unhashed(&route->byspi));
	struct xfrm_state *y = xfrm_state_lookup_byspi(n.net, esp->id.spi, AF_INET);
	EXPECT_TRUE(y == esp);
	if (y)
		xfrm_state_put(y);
	// Another destination or SPI finds nothing.
	xfrm_address_t other = {.a4 = addr(10, 0, 0, 9)};
	EXPECT_TRUE(xfrm_state_lookup(n.net, 0, &other, esp->id.spi, 50, AF_INET) == nullptr);
	EXPECT_TRUE(xfrm_state_lookup(n.net, 0, &esp->id.daddr, htonl(0x1001), 50, AF_INET) == nullptr);

	int err;
	EXPECT_TRUE(add(n.net, {.reqid = 9}, &err) == nullptr);
	EXPECT_EQ(err, -EEXIST);
	EXPECT_TRUE(add(n.net, {.spi = 0, .proto = 43, .reqid = 9}, &err) == nullptr);
	EXPECT_EQ(err, -EEXIST);
	struct xfrmk_sadinfo si;
	xfrm_sad_getinfo(n.net, &si);
	EXPECT_EQ(si.sadcnt, 2u);
	EXPECT_EQ(si.sadhcnt, 8u);
	EXPECT_EQ(si.sadhmcnt, 1048576u);

	EXPECT_EQ(xfrm_state_delete(esp), 0);
	EXPECT_EQ(xfrm_state_delete(esp), -ESRCH);
	EXPECT_FALSE(found_by_spi(n.net, esp));
	xfrm_state_put(esp);
	xfrm_state_put(route);
	settle();
}

// An added state replaces the larval state it answers: by acquire
// sequence number, or by addresses and request when the number names a
// larval state of another destination, which stays.
OVTEST(xfrm_sad, an_addition_replaces_its_larval_state)
{
	static const struct {
		const char *what;
		__be32 larval_daddr;
		bool larval_replaced;
	} cases[] = {
		{"same destination", addr(10, 0, 0, 2), true},
		{"another destination", addr(10, 0, 0, 7), false},
	};
	for (const auto &c : cases) {
		own_net n;
		xfrm_address_t d = {.a4 = c.larval_daddr}, s = {.a4 = addr(10, 0, 0, 1)};
		struct xfrm_state *larval =
			xfrm_find_acq(n.net, nullptr, XFRM_MODE_TRANSPORT, 1, 0, 50, &d, &s, 1, AF_INET);
		ASSERT_TRUE(larval != nullptr);
		EXPECT_EQ(larval->km.state, XFRM_STATE_ACQ);
		EXPECT_EQ(larval->lft.hard_add_expires_seconds, 30ull);
		larval->km.seq = xfrm_get_acqseq();
		EXPECT_NE(larval->km.seq, 0u);
		// Found again rather than made twice.
		struct xfrm_state *again =
			xfrm_find_acq(n.net, nullptr, XFRM_MODE_TRANSPORT, 1, 0, 50, &d, &s, 1, AF_INET);
		EXPECT_TRUE(again == larval);
		if (again)
			xfrm_state_put(again);
		struct xfrm_state *byseq = xfrm_find_acq_byseq(n.net, 0, larval->km.seq);
		EXPECT_TRUE(byseq == larval);
		if (byseq)
			xfrm_state_put(byseq);

		struct xfrm_state *x = add(n.net, {.seq = larval->km.seq});
		ASSERT_TRUE(x != nullptr);
		EXPECT_EQ(larval->km.state == XFRM_STATE_DEAD, c.larval_replaced);
		struct xfrmk_sadinfo si;
		xfrm_sad_getinfo(n.net, &si);
		EXPECT_EQ(si.sadcnt, c.larval_replaced ? 1u : 2u);
		xfrm_state_put(larval);
		xfrm_state_put(x);
	}
	settle();
}

// An update fills a larval state's place with the new object, and copies
// a valid state's lifetimes into the existing object (the new one is
// discarded); what it may not change is refused.
OVTEST(xfrm_sad, updates)
{
	own_net n;
	struct xfrm_state *x = make_state(n.net, {});
	ASSERT_TRUE(x != nullptr);
	EXPECT_EQ(xfrm_state_update(x), -ESRCH);
	drop_state(x);

	// Larval: the new object goes in.
	xfrm_address_t d = {.a4 = addr(10, 0, 0, 2)}, s = {.a4 = addr(10, 0, 0, 1)};
	// A protocol without SPIs: the update finds the larval state by its
	// addresses.
	struct xfrm_state *larval = xfrm_find_acq(n.net, nullptr, XFRM_MODE_TRANSPORT, 1, 0, 43, &d, &s, 1, AF_INET);
	ASSERT_TRUE(larval != nullptr);
	x = make_state(n.net, {.spi = 0, .proto = 43});
	ASSERT_TRUE(x != nullptr);
	xfrm_state_hold(x);
	EXPECT_EQ(xfrm_state_update(x), 0);
	EXPECT_EQ(larval->km.state, XFRM_STATE_DEAD);
	EXPECT_TRUE(found_by_addr(n.net, x));
	xfrm_state_put(larval);

	// Valid: lifetimes copied, the old object stays.
	struct xfrm_state *nw = make_state(n.net, {.spi = 0, .proto = 43});
	ASSERT_TRUE(nw != nullptr);
	nw->lft.hard_add_expires_seconds = 600;
	xfrm_state_hold(nw);
	x->km.dying = 1;
	EXPECT_EQ(xfrm_state_update(nw), 0);
	EXPECT_EQ(nw->km.state, XFRM_STATE_DEAD);
	EXPECT_EQ(x->lft.hard_add_expires_seconds, 600ull);
	EXPECT_EQ(x->km.dying, 0);
	EXPECT_TRUE(found_by_addr(n.net, x));
	xfrm_state_put(nw);

	// Refusals: another encapsulation, a state that is not valid, a state
	// the kernel owns.
	static const struct {
		const char *what;
		int want;
	} refusals[] = {{"encapsulation", -EINVAL}, {"not valid", -EINVAL}, {"tunnel users", -EEXIST}};
	for (size_t i = 0; i < ARRAY_SIZE(refusals); i++) {
		nw = make_state(n.net, {.spi = 0, .proto = 43});
		ASSERT_TRUE(nw != nullptr);
		nw->lft.hard_add_expires_seconds = 7;
		if (i == 0)
			nw->encap = static_cast<struct xfrm_encap_tmpl *>(kzalloc(sizeof(*nw->encap), GFP_KERNEL));
		if (i == 1)
			x->km.state = XFRM_STATE_ERROR;
		if (i == 2)
			atomic_set(&x->tunnel_users, 1);
		EXPECT_EQ(xfrm_state_update(nw), refusals[i].want);
		EXPECT_EQ(x->lft.hard_add_expires_seconds, 600ull);
		x->km.state = XFRM_STATE_VALID;
		atomic_set(&x->tunnel_users, 0);
		drop_state(nw);
	}
	xfrm_state_put(x);
	settle();
}

// A state that shares its by-destination bucket, with more states than
// buckets, starts the growth; one alone in its bucket never does.  After
// growth every state is found by each of its keys.
OVTEST(xfrm_sad, tables_grow_on_collisions)
{
	own_net n;
	static struct xfrm_state *states[24];
	int added = 0;
	bool saw_alone = false, saw_growth = false;
	for (u32 reqid = 1; added < 24; reqid++) {
		unsigned int hmask = n.net->xfrm.state_hmask;
		struct xfrm_state *x = add(n.net, {.spi = 0x2000 + reqid, .reqid = reqid % 3});
		ASSERT_TRUE(x != nullptr);
		states[added++] = x;
		bool alone = x->bydst.next == nullptr;
		bool expected = !alone && n.net->xfrm.state_num > hmask;
		EXPECT_EQ(work_pending(&n.net->xfrm.state_hash_work), expected);
		saw_alone |= alone;
		saw_growth |= expected;
		settle();
	}
	EXPECT_TRUE(saw_alone);
	EXPECT_TRUE(saw_growth);
	EXPECT_GE(n.net->xfrm.state_hmask, 15u);
	for (auto *x : states)
		EXPECT_TRUE(found_by_spi(n.net, x));
	// Each state is in each table once.
	unsigned int in_dst = 0, in_src = 0, in_spi = 0;
	for (unsigned int i = 0; i <= n.net->xfrm.state_hmask; i++) {
		struct xfrm_state *x;
		hlist_for_each_entry(x, n.net->xfrm.state_bydst + i, bydst)
			in_dst++;
		hlist_for_each_entry(x, n.net->xfrm.state_bysrc + i, bysrc)
			in_src++;
		hlist_for_each_entry(x, n.net->xfrm.state_byspi + i, byspi)
			in_spi++;
	}
	EXPECT_EQ(in_dst, 24u);
	EXPECT_EQ(in_src, 24u);
	EXPECT_EQ(in_spi, 24u);
	for (auto *x : states)
		xfrm_state_put(x);
	settle();
}

// A flush of 255 takes ESP, AH and IPComp states, never one the kernel
// uses as a tunnel; a flush of nothing answers -ESRCH.
OVTEST(xfrm_sad, flush_by_protocol)
{
	own_net n;
	static const struct {
		sa_spec spec;
		bool tunnel_user;
		bool flushed;
	} cases[] = {
		{{.spi = 1, .proto = 50}, false, true},	 {{.spi = 2, .proto = 51}, false, true},
		{{.spi = 3, .proto = 108}, false, true}, {{.spi = 0, .proto = 43}, false, false},
		{{.spi = 4, .proto = 50}, true, false},
	};
	struct xfrm_state *xs[ARRAY_SIZE(cases)];
	for (size_t i = 0; i < ARRAY_SIZE(cases); i++) {
		xs[i] = add(n.net, cases[i].spec);
		ASSERT_TRUE(xs[i] != nullptr);
		if (cases[i].tunnel_user)
			atomic_set(&xs[i]->tunnel_users, 1);
	}
	EXPECT_EQ(xfrm_state_flush(n.net, IPSEC_PROTO_ANY, false, false), 0);
	for (size_t i = 0; i < ARRAY_SIZE(cases); i++)
		EXPECT_EQ(xs[i]->km.state == XFRM_STATE_DEAD, cases[i].flushed);
	EXPECT_EQ(xfrm_state_flush(n.net, IPSEC_PROTO_ANY, false, false), -ESRCH);
	atomic_set(&xs[4]->tunnel_users, 0);
	EXPECT_EQ(xfrm_state_flush(n.net, 0, false, false), 0);
	EXPECT_EQ(n.net->xfrm.state_num, 0u);
	for (auto *x : xs)
		xfrm_state_put(x);
	settle();
}

// SPI ranges by protocol, and allocation: a single SPI when free, none
// when taken, one drawn from a wide range, the whole 32-bit range
// included.
OVTEST(xfrm_sad, spi_ranges_and_allocation)
{
	static const struct {
		u8 proto;
		u32 min, max;
		int want;
	} ranges[] = {
		{50, 0, 0xffffffff, 0},	    {51, 256, 256, 0},	 {108, 0, 0xffff, 0},
		{108, 0, 0x10000, -EINVAL}, {50, 9, 8, -EINVAL}, {6, 1, 2, -EINVAL},
	};
	for (const auto &r : ranges)
		EXPECT_EQ(verify_spi_info(r.proto, r.min, r.max), r.want);

	own_net n;
	struct xfrm_state *taken = add(n.net, {.spi = 0x300});
	ASSERT_TRUE(taken != nullptr);
	static const struct {
		u32 low, high;
		int want;
		u32 spi;
	} cases[] = {
		{0x300, 0x300, -ENOENT, 0}, {0x301, 0x301, 0, 0x301},  {0, 0, -ENOENT, 0},
		{0, 0xffffffff, 0, 0},	    {0x100, 0xffffffff, 0, 0},
	};
	for (const auto &c : cases) {
		struct xfrm_state *x = make_state(n.net, {.spi = 0, .reqid = 5});
		ASSERT_TRUE(x != nullptr);
		EXPECT_EQ(xfrm_alloc_spi(x, c.low, c.high), c.want);
		if (c.want == 0 && c.spi)
			EXPECT_EQ(ntohl(x->id.spi), c.spi);
		if (c.want == 0) {
			EXPECT_NE(x->id.spi, 0u);
			EXPECT_GE(ntohl(x->id.spi), c.low);
			EXPECT_TRUE(found_by_spi(n.net, x));
			// Unlinked again from the SPI table before it goes.
			ovrin::spin_lock_bh_guard lock(n.net->xfrm.xfrm_state_lock);
			hlist_del_init(&x->byspi);
		}
		drop_state(x);
	}
	xfrm_state_put(taken);
	settle();
}
