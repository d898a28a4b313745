// Inexact policies and the lookup of a flow's policy: prefix nodes that
// absorb narrower ones, the candidate lists and their tie-breaks, sub
// policies before main ones, selector matching by protocol, and the
// rebuild of the tables under new thresholds.
#include "xfrm_fixture.h"

#include <ovrin/string.h>
#include <uapi/ovrin/in.h>

#include "net/xfrm/xfrm_internal.h"

using namespace xfrmtest;

namespace {

struct xfrm_policy *insert(struct net *net, int dir, const pol_spec &s)
{
	struct xfrm_policy *p = make_policy(net, s);
	if (p && xfrm_policy_insert(dir, p, 0)) {
		p->walk.dead = 1;
		xfrm_pol_put(p);
		return nullptr;
	}
	return p;
}

struct flowi flow4(__be32 daddr, __be32 saddr, u8 proto = 0, u16 dport = 0, u16 sport = 0)
{
	struct flowi fl = {};
	fl.u.ip4.daddr = daddr;
	fl.u.ip4.saddr = saddr;
	fl.flowi_proto = proto;
	fl.u.ip4.uli.ports.dport = htons(dport);
	fl.u.ip4.uli.ports.sport = htons(sport);
	return fl;
}

// The policy a flow gets (its reference dropped at once), or null.
struct xfrm_policy *lookup(struct net *net, const struct flowi &fl, int dir = XFRM_POLICY_OUT)
{
	struct xfrm_policy *p = xfrm_policy_lookup(net, &fl, AF_INET, u8(dir), 0);
	if (p && !IS_ERR(p))
		xfrm_pol_put(p);
	return p;
}

unsigned int count_bins(struct net *net)
{
	unsigned int n = 0;
	struct xfrm_pol_inexact_bin *b;
	list_for_each_entry(b, &net->xfrm.inexact_bins, inexact_bins)
		n++;
	return n;
}

} // namespace

// A wider destination prefix absorbs the narrower nodes it covers; their
// policies join its list in priority and age order and are still found.
OVTEST(xfrm_lookup, a_wider_prefix_absorbs_narrower_nodes)
{
	own_net n;
	// Source wide: these sit in the destination nodes' own lists.
	struct xfrm_policy *a =
		insert(n.net, XFRM_POLICY_OUT,
		       {.daddr = addr(10, 1, 2, 0), .saddr = 0, .plen_d = 24, .plen_s = 0, .priority = 5});
	struct xfrm_policy *b =
		insert(n.net, XFRM_POLICY_OUT,
		       {.daddr = addr(10, 1, 3, 0), .saddr = 0, .plen_d = 24, .plen_s = 0, .priority = 4});
	struct xfrm_policy *c = insert(
		n.net, XFRM_POLICY_OUT,
		{.daddr = addr(10, 1, 0, 0), .saddr = addr(10, 7, 0, 0), .plen_d = 16, .plen_s = 16, .priority = 3});
	ASSERT_TRUE(a && b && c);
	EXPECT_EQ(count_bins(n.net), 1u);
	struct xfrm_pol_inexact_bin *bin =
		list_first_entry(&n.net->xfrm.inexact_bins, struct xfrm_pol_inexact_bin, inexact_bins);
	// One destination node, 10.1.0.0/16, holding b then a.
	struct rb_node *rn = rb_first(&bin->root_d);
	ASSERT_TRUE(rn != nullptr);
	EXPECT_TRUE(rb_next(rn) == nullptr);
	auto *node = rb_entry(rn, struct xfrm_pol_inexact_node, node);
	EXPECT_EQ(node->prefixlen, 16);
	EXPECT_EQ(node->addr.a4, addr(10, 1, 0, 0));
	struct xfrm_policy *order[2] = {}, *p;
	int k = 0;
	hlist_for_each_entry(p, &node->hhead, bydst) {
		if (k < 2)
			order[k] = p;
		k++;
	}
	EXPECT_EQ(k, 2);
	EXPECT_TRUE(order[0] == b && order[1] == a);

	static const struct {
		__be32 daddr, saddr;
		int want;
	} flows[] = {
		{addr(10, 1, 2, 9), addr(192, 168, 0, 1), 0},
		{addr(10, 1, 3, 9), addr(192, 168, 0, 1), 1},
		{addr(10, 1, 2, 9), addr(10, 7, 7, 7), 2},
		{addr(10, 2, 0, 1), addr(10, 7, 7, 7), -1},
	};
	struct xfrm_policy *pols[] = {a, b, c};
	for (const auto &f : flows) {
		struct xfrm_policy *got = lookup(n.net, flow4(f.daddr, f.saddr));
		EXPECT_TRUE(got == (f.want < 0 ? nullptr : pols[f.want]));
	}
	for (auto *q : pols)
		xfrm_pol_put(q);
}

// An exact and an inexact match of equal priority: the smaller position
// wins, and an inexact one of equal position beats the exact one (which
// has position 0 when it never was inexact).
OVTEST(xfrm_lookup, ties_between_exact_and_inexact_matches)
{
	static const struct {
		bool earlier_inexact;
		bool exact_wins;
	} cases[] = {{false, false}, {true, true}};
	for (const auto &c : cases) {
		own_net n;
		struct xfrm_policy *other = nullptr;
		if (c.earlier_inexact)
			other = insert(n.net, XFRM_POLICY_OUT,
				       {.daddr = addr(172, 16, 0, 0), .plen_d = 16, .priority = 1});
		struct xfrm_policy *exact = insert(n.net, XFRM_POLICY_OUT, {.priority = 10});
		struct xfrm_policy *wide =
			insert(n.net, XFRM_POLICY_OUT, {.daddr = addr(10, 0, 0, 0), .plen_d = 24, .priority = 10});
		ASSERT_TRUE(exact && wide);
		EXPECT_EQ(exact->pos, 0u);
		EXPECT_EQ(wide->pos, c.earlier_inexact ? 1u : 0u);
		struct xfrm_policy *got = lookup(n.net, flow4(addr(10, 0, 0, 2), addr(10, 0, 0, 1)));
		EXPECT_TRUE(got == (c.exact_wins ? exact : wide));
		xfrm_pol_put(exact);
		xfrm_pol_put(wide);
		if (other)
			xfrm_pol_put(other);
	}
}

// Source-only selectors are found through the source tree, selectors wide
// on both sides through the bin's own list; a sub policy shadows a main
// one; an unknown family finds nothing.
OVTEST(xfrm_lookup, candidate_lists_and_types)
{
	own_net n;
	struct xfrm_policy *by_src =
		insert(n.net, XFRM_POLICY_IN,
		       {.daddr = 0, .saddr = addr(10, 9, 0, 0), .plen_d = 0, .plen_s = 16, .priority = 2});
	struct xfrm_policy *any =
		insert(n.net, XFRM_POLICY_IN, {.daddr = 0, .saddr = 0, .plen_d = 0, .plen_s = 0, .priority = 9});
	ASSERT_TRUE(by_src && any);
	EXPECT_TRUE(lookup(n.net, flow4(addr(1, 2, 3, 4), addr(10, 9, 1, 1)), XFRM_POLICY_IN) == by_src);
	EXPECT_TRUE(lookup(n.net, flow4(addr(1, 2, 3, 4), addr(10, 8, 1, 1)), XFRM_POLICY_IN) == any);
	EXPECT_TRUE(lookup(n.net, flow4(addr(1, 2, 3, 4), addr(10, 9, 1, 1)), XFRM_POLICY_OUT) == nullptr);

	struct xfrm_policy *sub = insert(
		n.net, XFRM_POLICY_IN,
		{.daddr = 0, .saddr = 0, .plen_d = 0, .plen_s = 0, .priority = 100, .type = XFRM_POLICY_TYPE_SUB});
	ASSERT_TRUE(sub != nullptr);
	EXPECT_TRUE(lookup(n.net, flow4(addr(1, 2, 3, 4), addr(10, 9, 1, 1)), XFRM_POLICY_IN) == sub);
	struct flowi fl = flow4(addr(1, 2, 3, 4), addr(10, 9, 1, 1));
	EXPECT_TRUE(xfrm_policy_lookup(n.net, &fl, AF_UNIX, XFRM_POLICY_IN, 0) == nullptr);
	xfrm_pol_put(by_src);
	xfrm_pol_put(any);
	xfrm_pol_put(sub);
}

// A selector's ports by protocol: transport ports, ICMP type and code,
// GRE key halves; protocol 0 and interface 0 match anything.
OVTEST(xfrm_lookup, selector_ports_by_protocol)
{
	struct xfrm_selector sel = {};
	sel.family = AF_INET;
	static const struct {
		u8 sel_proto;
		u16 dport, sport;
		u8 fl_proto;
		u16 fl_dport, fl_sport;
		u32 gre_key;
		bool match;
	} cases[] = {
		{IPPROTO_UDP, 4500, 0, IPPROTO_UDP, 4500, 1234, 0, true},
		{IPPROTO_UDP, 4500, 0, IPPROTO_UDP, 4501, 1234, 0, false},
		{IPPROTO_UDP, 4500, 0, IPPROTO_TCP, 4500, 1234, 0, false},
		{0, 4500, 0, IPPROTO_TCP, 4500, 1, 0, true},
		// ICMP: type in the source port, code in the destination port.
		{IPPROTO_ICMP, 3, 8, IPPROTO_ICMP, 0, 0, 0, false},
		{IPPROTO_GRE, 0x5678, 0x1234, IPPROTO_GRE, 0, 0, 0x12345678, true},
		{IPPROTO_GRE, 0x5678, 0x1234, IPPROTO_GRE, 0, 0, 0x12345679, false},
	};
	for (const auto &c : cases) {
		sel.proto = c.sel_proto;
		sel.dport = htons(c.dport);
		sel.dport_mask = c.dport ? 0xffff : 0;
		sel.sport = htons(c.sport);
		sel.sport_mask = c.sport ? 0xffff : 0;
		struct flowi fl = flow4(0, 0, c.fl_proto, c.fl_dport, c.fl_sport);
		if (c.gre_key)
			fl.u.ip4.uli.gre_key = htonl(c.gre_key);
		EXPECT_EQ(xfrm_selector_match(&sel, &fl, AF_INET), c.match);
	}
	// An ICMP type 8 code 0 flow against type 8, code 0.
	sel.proto = IPPROTO_ICMP;
	sel.sport = htons(8);
	sel.sport_mask = 0xffff;
	sel.dport = 0;
	sel.dport_mask = 0xffff;
	struct flowi fl = flow4(0, 0, IPPROTO_ICMP);
	fl.u.ip4.uli.icmpt.type = 8;
	fl.u.ip4.uli.icmpt.code = 0;
	EXPECT_TRUE(xfrm_selector_match(&sel, &fl, AF_INET));
	fl.u.ip4.uli.icmpt.type = 0;
	EXPECT_FALSE(xfrm_selector_match(&sel, &fl, AF_INET));
	EXPECT_FALSE(xfrm_selector_match(&sel, &fl, AF_UNIX));
}

// IPv6 selectors by prefix length: the whole words a prefix covers are
// compared, then the bits of the word it ends in; a selector naming an
// interface matches only flows through it.
OVTEST(xfrm_lookup, ipv6_selector_prefixes_and_interface)
{
	struct xfrm_selector sel = {};
	sel.family = AF_INET6;
	// 2001:db8:0:1::1 as the selector's destination.
	static const u32 base[4] = {0x20010db8, 0x00000001, 0, 1};
	for (int i = 0; i < 4; i++)
		sel.daddr.a6[i] = htonl(base[i]);
	static const struct {
		u8 prefix;
		int sel_if;
		u32 w1, w3; // the flow's second and last words
		int oif;
		bool match;
	} cases[] = {
		{64, 0, 0x00000001, 7, 0, true},  {64, 0, 0x00000002, 1, 0, false},  {48, 0, 0x0000ffff, 1, 0, true},
		{48, 0, 0x00010001, 1, 0, false}, {128, 0, 0x00000001, 2, 0, false}, {0, 0, 0x12345678, 9, 0, true},
		{64, 3, 0x00000001, 1, 3, true},  {64, 3, 0x00000001, 1, 4, false},
	};
	for (const auto &c : cases) {
		sel.prefixlen_d = c.prefix;
		sel.ifindex = c.sel_if;
		struct flowi fl = {};
		fl.u.ip6.daddr[0] = htonl(base[0]);
		fl.u.ip6.daddr[1] = htonl(c.w1);
		fl.u.ip6.daddr[3] = htonl(c.w3);
		fl.flowi_oif = c.oif;
		EXPECT_EQ(xfrm_selector_match(&sel, &fl, AF_INET6), c.match);
	}
}

// Thresholds of 0 make every selector exact (no bin left); 32 moves
// every selector that is not a host pair into bins; lookups find the same
// policies throughout.
OVTEST(xfrm_lookup, a_rebuild_moves_policies_between_tables_and_bins)
{
	own_net n;
	struct xfrm_policy *host = insert(n.net, XFRM_POLICY_OUT, {.priority = 1});
	struct xfrm_policy *net24 =
		insert(n.net, XFRM_POLICY_OUT, {.daddr = addr(10, 3, 0, 0), .plen_d = 24, .priority = 1});
	ASSERT_TRUE(host && net24);
	EXPECT_EQ(count_bins(n.net), 1u);
	static const struct {
		u8 bits;
		unsigned int bins;
	} steps[] = {{0, 0}, {32, 1}};
	for (const auto &s : steps) {
		struct xfrm_policy_hthresh *th = &n.net->xfrm.policy_hthresh;
		write_seqcount_begin(&th->lock);
		th->lbits4 = th->rbits4 = s.bits;
		write_seqcount_end(&th->lock);
		xfrm_policy_hash_rebuild(n.net);
		settle();
		EXPECT_EQ(count_bins(n.net), s.bins);
		EXPECT_EQ(n.net->xfrm.policy_bydst[XFRM_POLICY_OUT].dbits4, s.bits);
		EXPECT_TRUE(lookup(n.net, flow4(addr(10, 0, 0, 2), addr(10, 0, 0, 1))) == host);
		EXPECT_TRUE(lookup(n.net, flow4(addr(10, 3, 0, 7), addr(10, 0, 0, 1))) == net24);
	}
	xfrm_pol_put(host);
	xfrm_pol_put(net24);
}
