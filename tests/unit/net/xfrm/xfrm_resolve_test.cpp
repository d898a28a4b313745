// Resolving a policy template to a state: the choice among valid states,
// acquires through the key managers and the refusals, valid states found
// without a policy, IPv6 header order, and migration to new endpoints.
#include "xfrm_fixture.h"

#include <ovrin/string.h>
#include <uapi/ovrin/in.h>

using namespace xfrmtest;

namespace {

struct resolve_scene {
	own_net n;
	struct xfrm_policy *pol = make_policy(n.net, {});
	struct xfrm_tmpl tmpl = {};
	xfrm_address_t daddr = {.a4 = addr(10, 0, 0, 2)};
	xfrm_address_t saddr = {.a4 = addr(10, 0, 0, 1)};
	struct flowi fl = {};
	resolve_scene()
	{
		tmpl.id.proto = IPPROTO_ESP;
		tmpl.reqid = 1;
		tmpl.mode = XFRM_MODE_TRANSPORT;
		tmpl.encap_family = AF_INET;
		fl.u.ip4.daddr = daddr.a4;
		fl.u.ip4.saddr = saddr.a4;
		fl.flowi_proto = IPPROTO_UDP;
	}
	~resolve_scene()
	{
		pol->walk.dead = 1;
		xfrm_pol_put(pol);
		settle();
	}
	struct xfrm_state *find(int *err) { return xfrm_state_find(&daddr, &saddr, &fl, &tmpl, pol, err, AF_INET, 0); }
	// A state the template fits, added to the database; the case keeps a
	// reference.
	struct xfrm_state *state(u32 spi, u8 km_state = XFRM_STATE_VALID, u8 mode = XFRM_MODE_TRANSPORT)
	{
		struct xfrm_state *x = make_state(n.net, {.spi = spi, .mode = mode});
		if (!x)
			return nullptr;
		x->km.state = km_state;
		xfrm_state_hold(x);
		if (xfrm_state_add(x)) {
			drop_state(x);
			drop_state(x);
			return nullptr;
		}
		return x;
	}
};

} // namespace

// Of two fitting valid states, the one that has not reported a soft limit
// wins, else the one with the later add time; on equal times the first one
// the bucket offers, the last linked.
OVTEST(xfrm_resolve, the_choice_among_valid_states)
{
	static const struct {
		u8 dying1, dying2;
		u64 added1, added2;
		int want;
	} cases[] = {
		{0, 0, 100, 200, 2}, {0, 0, 200, 100, 1}, {1, 0, 200, 100, 2}, {0, 1, 100, 200, 1}, {0, 0, 100, 100, 2},
	};
	for (const auto &c : cases) {
		resolve_scene s;
		struct xfrm_state *x1 = s.state(0x100), *x2 = s.state(0x200);
		ASSERT_TRUE(x1 && x2);
		x1->km.dying = c.dying1;
		x2->km.dying = c.dying2;
		x1->curlft.add_time = c.added1;
		x2->curlft.add_time = c.added2;
		int err;
		struct xfrm_state *got = s.find(&err);
		EXPECT_EQ(err, 0);
		EXPECT_TRUE(got == (c.want == 1 ? x1 : x2));
		if (got)
			xfrm_state_put(got);
		xfrm_state_put(x1);
		xfrm_state_put(x2);
	}
}

// Without a state: no key manager alive -ESRCH, a fixed SPI taken by a
// state that does not fit -EEXIST, an expired state alone -ESRCH, all
// without a larval state; with a manager the first packet makes the
// larval state and the next one waits (-EAGAIN) without another.
OVTEST(xfrm_resolve, acquires_and_refusals)
{
	{
		resolve_scene s;
		int err;
		EXPECT_TRUE(s.find(&err) == nullptr);
		EXPECT_EQ(err, -ESRCH);
		test_km<0> asleep;
		asleep.log().alive = false;
		EXPECT_TRUE(s.find(&err) == nullptr);
		EXPECT_EQ(err, -ESRCH);
		EXPECT_EQ(asleep.log().acquires, 0u);
		EXPECT_EQ(s.n.net->xfrm.state_num, 0u);
	}
	{
		resolve_scene s;
		test_km<0> km;
		struct xfrm_state *tunnel = s.state(0x300, XFRM_STATE_VALID, XFRM_MODE_TUNNEL);
		ASSERT_TRUE(tunnel != nullptr);
		s.tmpl.id.spi = htonl(0x300);
		int err;
		EXPECT_TRUE(s.find(&err) == nullptr);
		EXPECT_EQ(err, -EEXIST);
		EXPECT_EQ(s.n.net->xfrm.state_num, 1u);
		xfrm_state_put(tunnel);
	}
	{
		resolve_scene s;
		test_km<0> km;
		struct xfrm_state *expired = s.state(0x400, XFRM_STATE_EXPIRED);
		ASSERT_TRUE(expired != nullptr);
		int err;
		EXPECT_TRUE(s.find(&err) == nullptr);
		EXPECT_EQ(err, -ESRCH);
		EXPECT_EQ(km.log().acquires, 0u);
		xfrm_state_put(expired);
	}
	{
		resolve_scene s;
		test_km<0> refuses(-EINVAL);
		int err;
		EXPECT_TRUE(s.find(&err) == nullptr);
		EXPECT_EQ(err, -ESRCH);
		EXPECT_EQ(s.n.net->xfrm.state_num, 0u);
	}
	{
		resolve_scene s;
		test_km<0> km;
		int err;
		struct xfrm_state *larval = s.find(&err);
		ASSERT_TRUE(larval != nullptr);
		EXPECT_EQ(err, 0);
		EXPECT_EQ(larval->km.state, XFRM_STATE_ACQ);
		EXPECT_EQ(larval->sel.dport_mask, 0xffff);
		EXPECT_EQ(larval->id.daddr.a4, s.daddr.a4);
		EXPECT_EQ(larval->lft.hard_add_expires_seconds, 30ull);
		EXPECT_EQ(km.log().acquires, 1u);
		EXPECT_TRUE(s.find(&err) == nullptr);
		EXPECT_EQ(err, -EAGAIN);
		EXPECT_EQ(km.log().acquires, 1u);
		EXPECT_EQ(s.n.net->xfrm.state_num, 1u);
		xfrm_state_put(larval);
	}
}

// A valid state is found without a policy, a larval one is not.
OVTEST(xfrm_resolve, a_valid_state_without_a_policy)
{
	resolve_scene s;
	struct xfrm_state *x = s.state(0x500);
	ASSERT_TRUE(x != nullptr);
	struct xfrm_state *got =
		xfrm_stateonly_find(s.n.net, 0, 0, &s.daddr, &s.saddr, AF_INET, XFRM_MODE_TRANSPORT, IPPROTO_ESP, 1);
	EXPECT_TRUE(got == x);
	if (got)
		xfrm_state_put(got);
	x->km.state = XFRM_STATE_ACQ;
	EXPECT_TRUE(xfrm_stateonly_find(s.n.net, 0, 0, &s.daddr, &s.saddr, AF_INET, XFRM_MODE_TRANSPORT, IPPROTO_ESP,
					1) == nullptr);
	x->km.state = XFRM_STATE_VALID;
	xfrm_state_put(x);
}

// IPv6 order: transport ESP, transport AH, tunnel; IPv4 keeps the order.
OVTEST(xfrm_resolve, ipv6_header_order)
{
	static struct xfrm_state tunnel, esp, ah;
	tunnel.props.mode = XFRM_MODE_TUNNEL;
	esp.props.mode = ah.props.mode = XFRM_MODE_TRANSPORT;
	esp.id.proto = IPPROTO_ESP;
	ah.id.proto = IPPROTO_AH;
	struct xfrm_state *src[3] = {&tunnel, &esp, &ah}, *dst[3] = {};
	xfrm_state_sort(dst, src, 3, AF_INET6);
	EXPECT_TRUE(dst[0] == &esp && dst[1] == &ah && dst[2] == &tunnel);
	struct xfrm_state *src4[3] = {&tunnel, &esp, &ah}, *dst4[3] = {};
	xfrm_state_sort(dst4, src4, 3, AF_INET);
	EXPECT_TRUE(dst4[0] == &tunnel && dst4[1] == &esp && dst4[2] == &ah);

	static struct xfrm_tmpl t_tunnel, t_transport, t_beet;
	t_tunnel.mode = XFRM_MODE_TUNNEL;
	t_transport.mode = XFRM_MODE_TRANSPORT;
	t_beet.mode = XFRM_MODE_BEET;
	struct xfrm_tmpl *ts[3] = {&t_tunnel, &t_transport, &t_beet}, *td[3] = {};
	xfrm_tmpl_sort(td, ts, 3, AF_INET6);
	EXPECT_TRUE(td[0] == &t_transport && td[1] == &t_tunnel && td[2] == &t_beet);
}

// Migration finds the state by its old endpoints (with or without reqid);
// a new destination installs the copy by addition (refused when its SPI
// is taken there), an unchanged one by insertion.
OVTEST(xfrm_resolve, migration_to_new_endpoints)
{
	resolve_scene s;
	test_types types;
	struct xfrm_state *x = s.state(0x600);
	ASSERT_TRUE(x != nullptr);
	struct xfrm_migrate m = {};
	m.old_daddr = s.daddr;
	m.old_saddr = s.saddr;
	m.proto = IPPROTO_ESP;
	m.mode = XFRM_MODE_TRANSPORT;
	m.old_family = m.new_family = AF_INET;
	static const u32 reqids[] = {1, 0};
	for (u32 reqid : reqids) {
		m.reqid = reqid;
		struct xfrm_state *f = xfrm_migrate_state_find(&m, s.n.net, 0);
		EXPECT_TRUE(f == x);
		if (f)
			xfrm_state_put(f);
	}
	// The SPI is taken at the new destination.
	xfrm_address_t other = {.a4 = addr(10, 0, 0, 9)};
	struct xfrm_state *taken = make_state(s.n.net, {.daddr = other.a4, .spi = 0x600});
	ASSERT_TRUE(taken != nullptr);
	xfrm_state_hold(taken);
	ASSERT_EQ(xfrm_state_add(taken), 0);
	m.new_daddr = other;
	m.new_saddr = s.saddr;
	EXPECT_TRUE(xfrm_state_migrate(x, &m, nullptr) == nullptr);
	EXPECT_EQ(s.n.net->xfrm.state_num, 2u);
	// Same destination, new source: inserted beside the old one.
	m.new_daddr = s.daddr;
	m.new_saddr.a4 = addr(10, 0, 0, 5);
	struct xfrm_state *moved = xfrm_state_migrate(x, &m, nullptr);
	ASSERT_TRUE(moved != nullptr);
	EXPECT_EQ(moved->props.saddr.a4, addr(10, 0, 0, 5));
	EXPECT_EQ(moved->id.spi, x->id.spi);
	EXPECT_TRUE(moved->type == &null_esp_type);
	EXPECT_EQ(s.n.net->xfrm.state_num, 3u);
	xfrm_state_put(x);
	xfrm_state_put(taken);
}
