// State walks for dumps (resumable, by protocol and address filter), the
// deletion of every state bound to a device, and the move of a policy's
// tunnels to new endpoints.
#include "xfrm_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

using namespace xfrmtest;

namespace {

struct xfrm_state *add(struct net *net, const sa_spec &s)
{
	struct xfrm_state *x = make_state(net, s);
	if (!x)
		return nullptr;
	xfrm_state_hold(x);
	if (xfrm_state_add(x)) {
		drop_state(x);
		drop_state(x);
		return nullptr;
	}
	return x;
}

// What a walk saw, stopping once after `stop_at` states.
struct walk_log {
	u32 spis[8];
	int n;
	int stop_at;
	int stopped;
};

int log_state(struct xfrm_state *x, int, void *data)
{
	auto *log = static_cast<walk_log *>(data);
	if (log->n == log->stop_at && !log->stopped) {
		log->stopped = 1;
		return -EMSGSIZE;
	}
	if (log->n < 8)
		log->spis[log->n] = ntohl(x->id.spi);
	log->n++;
	return 0;
}

} // namespace

// A walk stopped by its callback resumes at the state it stopped on and
// sees each state once; a finished walker answers 0 at once; an empty
// database gives -ENOENT.
OVTEST(xfrm_state_walk, resumes_where_it_stopped)
{
	own_net n;
	struct xfrm_state_walk w;
	walk_log log = {.stop_at = -1};
	xfrm_state_walk_init(&w, 0, nullptr);
	EXPECT_EQ(xfrm_state_walk(n.net, &w, log_state, &log), -ENOENT);
	xfrm_state_walk_done(&w, n.net);

	struct xfrm_state *xs[3];
	for (u32 i = 0; i < 3; i++) {
		xs[i] = add(n.net, {.spi = 0x100 + i});
		ASSERT_TRUE(xs[i] != nullptr);
	}
	log = {.stop_at = 1};
	xfrm_state_walk_init(&w, 0, nullptr);
	EXPECT_EQ(xfrm_state_walk(n.net, &w, log_state, &log), -EMSGSIZE);
	EXPECT_EQ(log.n, 1);
	// A state added meanwhile goes to the head of the list: not seen.
	struct xfrm_state *late = add(n.net, {.spi = 0x200});
	ASSERT_TRUE(late != nullptr);
	EXPECT_EQ(xfrm_state_walk(n.net, &w, log_state, &log), 0);
	EXPECT_EQ(log.n, 3);
	bool seen[3] = {};
	for (int i = 0; i < log.n && i < 3; i++)
		if (log.spis[i] >= 0x100 && log.spis[i] < 0x103)
			seen[log.spis[i] - 0x100] = true;
	EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
	EXPECT_EQ(xfrm_state_walk(n.net, &w, log_state, &log), 0);
	EXPECT_EQ(log.n, 3);
	xfrm_state_walk_done(&w, n.net);
	// The marker left the list: a lookup over it still works, a flush
	// removes everything.
	EXPECT_EQ(xfrm_state_flush(n.net, 0, false, false), 0);
	for (auto *x : xs)
		xfrm_state_put(x);
	xfrm_state_put(late);
	settle();
}

// Walks by protocol and by address filter; the walker frees its filter.
OVTEST(xfrm_state_walk, protocol_and_address_filters)
{
	own_net n;
	struct xfrm_state *xs[] = {
		add(n.net, {.daddr = addr(10, 0, 0, 2), .saddr = addr(10, 0, 0, 1), .spi = 1, .proto = 50}),
		add(n.net, {.daddr = addr(10, 0, 1, 2), .saddr = addr(10, 0, 0, 1), .spi = 2, .proto = 51}),
		add(n.net, {.daddr = addr(192, 168, 0, 2), .saddr = addr(10, 0, 0, 129), .spi = 3, .proto = 50}),
		add(n.net, {.daddr = addr(10, 0, 0, 2), .saddr = addr(10, 0, 0, 1), .spi = 0, .proto = 43}),
	};
	for (auto *x : xs)
		ASSERT_TRUE(x != nullptr);
	static const struct {
		u8 proto;
		bool filtered;
		__be32 saddr, daddr;
		u8 splen, dplen;
		u16 family;
		int seen;
	} cases[] = {
		{0, false, 0, 0, 0, 0, 0, 4},
		{IPSEC_PROTO_ANY, false, 0, 0, 0, 0, 0, 3},
		{51, false, 0, 0, 0, 0, 0, 1},
		// Destination 10.0.0.0/16: the first two and the routing one.
		{0, true, 0, addr(10, 0, 0, 0), 0, 16, AF_INET, 3},
		// Bits past the prefix do not count; /25 splits the sources.
		{0, true, addr(10, 0, 0, 5), 0, 25, 0, 0, 3},
		{0, true, addr(10, 0, 0, 130), 0, 25, 0, 0, 1},
		{50, true, addr(10, 0, 0, 1), addr(10, 0, 0, 2), 32, 32, AF_INET, 1},
		{0, true, 0, 0, 0, 0, AF_INET6, 0},
	};
	for (const auto &c : cases) {
		struct xfrm_address_filter *f = nullptr;
		if (c.filtered) {
			f = static_cast<struct xfrm_address_filter *>(kzalloc(sizeof(*f), GFP_KERNEL));
			ASSERT_TRUE(f != nullptr);
			f->saddr.a4 = c.saddr;
			f->daddr.a4 = c.daddr;
			f->splen = c.splen;
			f->dplen = c.dplen;
			f->family = c.family;
		}
		struct xfrm_state_walk w;
		walk_log log = {.stop_at = -1};
		xfrm_state_walk_init(&w, c.proto, f);
		int err = xfrm_state_walk(n.net, &w, log_state, &log);
		EXPECT_EQ(log.n, c.seen);
		EXPECT_EQ(err, c.seen ? 0 : -ENOENT);
		xfrm_state_walk_done(&w, n.net);
	}
	for (auto *x : xs)
		xfrm_state_put(x);
}

// Deleting the states of a device takes exactly those bound to it.
OVTEST(xfrm_state_walk, device_flush)
{
	own_net n;
	struct net_device *dev = n.lo();
	struct xfrm_state *bound = add(n.net, {.spi = 1});
	struct xfrm_state *other = add(n.net, {.spi = 2});
	ASSERT_TRUE(bound && other);
	EXPECT_EQ(xfrm_dev_state_flush(n.net, dev, false), -ESRCH);
	// Bound as the offload code does it, without a driver call.
	bound->xso.dev = dev;
	EXPECT_EQ(xfrm_dev_state_flush(n.net, dev, false), 0);
	EXPECT_EQ(bound->km.state, XFRM_STATE_DEAD);
	EXPECT_EQ(other->km.state, XFRM_STATE_VALID);
	EXPECT_EQ(xfrm_dev_state_flush(n.net, dev, false), -ESRCH);
	bound->xso.dev = nullptr;
	xfrm_state_put(bound);
	xfrm_state_put(other);
	settle();
}

namespace {

constinit int migrations_told = 0;

int km_migrate_cb(const struct xfrm_selector *, u8, u8, const struct xfrm_migrate *, int, const struct xfrm_kmaddress *,
		  const struct xfrm_encap_tmpl *)
{
	migrations_told++;
	return 0;
}

// An outbound policy 10.0.0.1 -> 10.0.0.2 whose templates are a tunnel
// between the gateways 172.16.0.1 -> 172.16.0.2 and a transport ESP.
struct migrate_scene {
	own_net n;
	test_types types;
	test_km<0> km;
	struct xfrm_policy *pol = nullptr;
	migrate_scene()
	{
		migrations_told = 0;
		km.mgr.migrate = km_migrate_cb;
		pol = make_policy(n.net, {});
		if (!pol)
			return;
		pol->xfrm_nr = 2;
		struct xfrm_tmpl *t = &pol->xfrm_vec[0];
		t->id.proto = IPPROTO_ESP;
		t->id.daddr.a4 = addr(172, 16, 0, 2);
		t->saddr.a4 = addr(172, 16, 0, 1);
		t->mode = XFRM_MODE_TUNNEL;
		t->reqid = 7;
		t->encap_family = AF_INET;
		t = &pol->xfrm_vec[1];
		t->id.proto = IPPROTO_AH;
		t->mode = XFRM_MODE_TRANSPORT;
		t->encap_family = AF_INET;
		if (xfrm_policy_insert(XFRM_POLICY_OUT, pol, 0)) {
			pol->walk.dead = 1;
			xfrm_pol_put(pol);
			pol = nullptr;
		}
	}
	~migrate_scene()
	{
		if (pol)
			xfrm_pol_put(pol);
		settle();
	}
	struct xfrm_migrate entry(u8 proto = IPPROTO_ESP, u8 mode = XFRM_MODE_TUNNEL) const
	{
		struct xfrm_migrate m = {};
		m.old_daddr.a4 = addr(172, 16, 0, 2);
		m.old_saddr.a4 = addr(172, 16, 0, 1);
		m.new_daddr.a4 = addr(172, 16, 9, 2);
		m.new_saddr.a4 = addr(172, 16, 9, 1);
		m.proto = proto;
		m.mode = mode;
		m.old_family = m.new_family = AF_INET;
		return m;
	}
	int migrate(struct xfrm_migrate *m, int num, u8 dir = XFRM_POLICY_OUT)
	{
		return xfrm_migrate(&pol->selector, dir, XFRM_POLICY_TYPE_MAIN, m, num, nullptr, n.net, nullptr, 0);
	}
};

} // namespace

// Refused requests change nothing: bad entry lists and directions are
// -EINVAL before any lookup, an unknown policy -ENOENT, entries naming no
// template -ENODATA with the copies already made taken back.
OVTEST(xfrm_migrate, refusals_leave_everything)
{
	migrate_scene s;
	ASSERT_TRUE(s.pol != nullptr);
	// A state of reqid 8, which the tunnel template (reqid 7) does not take.
	struct xfrm_state *x = add(s.n.net, {.daddr = addr(172, 16, 0, 2),
					     .saddr = addr(172, 16, 0, 1),
					     .spi = 0x77,
					     .reqid = 8,
					     .mode = XFRM_MODE_TUNNEL});
	ASSERT_TRUE(x != nullptr);
	const int genid = atomic_read(&s.pol->genid);

	struct xfrm_migrate m[XFRM_MAX_DEPTH + 1];
	for (auto &e : m)
		e = s.entry();
	for (int i = 0; i < XFRM_MAX_DEPTH + 1; i++)
		m[i].reqid = 100 + i;
	struct xfrm_migrate twins[2] = {s.entry(), s.entry()};
	struct xfrm_migrate no_dst = s.entry();
	no_dst.new_daddr.a4 = 0;
	struct xfrm_migrate no_src = s.entry();
	no_src.new_saddr.a4 = 0;
	const struct {
		struct xfrm_migrate *m;
		int num;
		u8 dir;
	} bad[] = {
		{twins, 2, XFRM_POLICY_OUT}, {&no_dst, 1, XFRM_POLICY_OUT}, {&no_src, 1, XFRM_POLICY_OUT},
		{m, 0, XFRM_POLICY_OUT},     {m, 7, XFRM_POLICY_OUT},	    {m, 1, XFRM_POLICY_MAX},
	};
	for (auto &b : bad)
		EXPECT_EQ(s.migrate(b.m, b.num, b.dir), -EINVAL);
	// The same selector has no inbound policy.
	struct xfrm_migrate one = s.entry();
	EXPECT_EQ(s.migrate(&one, 1, XFRM_POLICY_IN), -ENOENT);
	// An entry whose state exists but that names no template (wrong
	// reqid): the copy made is deleted again.
	one.reqid = 8;
	EXPECT_EQ(s.migrate(&one, 1), -ENODATA);
	EXPECT_EQ(s.n.net->xfrm.state_num, 1u);
	EXPECT_EQ(x->km.state, XFRM_STATE_VALID);
	EXPECT_EQ(s.pol->xfrm_vec[0].id.daddr.a4, addr(172, 16, 0, 2));
	EXPECT_EQ(atomic_read(&s.pol->genid), genid);
	EXPECT_EQ(migrations_told, 0);
	xfrm_state_put(x);
}

// A tunnel entry moves the template and its state to the new gateways
// (bundles invalidated, old state deleted, key managers told); a
// transport entry is matched by mode and protocol alone and changes no
// address; an entry without a state only moves the template.
OVTEST(xfrm_migrate, moves_tunnel_and_state)
{
	migrate_scene s;
	ASSERT_TRUE(s.pol != nullptr);
	struct xfrm_state *x = add(s.n.net, {.daddr = addr(172, 16, 0, 2),
					     .saddr = addr(172, 16, 0, 1),
					     .spi = 0x77,
					     .reqid = 7,
					     .mode = XFRM_MODE_TUNNEL});
	ASSERT_TRUE(x != nullptr);
	const int genid = atomic_read(&s.pol->genid);
	struct xfrm_migrate m[2] = {s.entry(), s.entry(IPPROTO_AH, XFRM_MODE_TRANSPORT)};
	EXPECT_EQ(s.migrate(m, 2), 0);
	EXPECT_EQ(migrations_told, 1);
	EXPECT_EQ(x->km.state, XFRM_STATE_DEAD);
	const struct xfrm_tmpl *tunnel = &s.pol->xfrm_vec[0];
	EXPECT_EQ(tunnel->id.daddr.a4, addr(172, 16, 9, 2));
	EXPECT_EQ(tunnel->saddr.a4, addr(172, 16, 9, 1));
	EXPECT_EQ(atomic_read(&s.pol->genid), genid + 1);
	EXPECT_EQ(s.pol->xfrm_vec[1].id.daddr.a4, 0u);
	EXPECT_EQ(s.pol->xfrm_vec[1].saddr.a4, 0u);
	xfrm_address_t nd = {.a4 = addr(172, 16, 9, 2)};
	struct xfrm_state *moved = xfrm_state_lookup(s.n.net, 0, &nd, htonl(0x77), IPPROTO_ESP, AF_INET);
	ASSERT_TRUE(moved != nullptr);
	EXPECT_EQ(moved->props.saddr.a4, addr(172, 16, 9, 1));
	EXPECT_EQ(moved->props.reqid, 7u);
	EXPECT_EQ(s.n.net->xfrm.state_num, 1u);
	xfrm_state_put(moved);
	xfrm_state_put(x);

	// Back again with no state at the gateways: only the template moves.
	EXPECT_EQ(xfrm_state_flush(s.n.net, 0, false, false), 0);
	struct xfrm_migrate back = s.entry();
	back.old_daddr.a4 = addr(172, 16, 9, 2);
	back.old_saddr.a4 = addr(172, 16, 9, 1);
	back.new_daddr.a4 = addr(172, 16, 0, 2);
	back.new_saddr.a4 = addr(172, 16, 0, 1);
	EXPECT_EQ(s.migrate(&back, 1), 0);
	EXPECT_EQ(tunnel->id.daddr.a4, addr(172, 16, 0, 2));
	EXPECT_EQ(migrations_told, 2);
}
