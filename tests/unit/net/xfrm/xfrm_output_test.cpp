// Output resolution of policies to states: the depth limit (six
// templates are legal, seven are not), optional templates, missing
// states, tunnel sources asked of the family, and the completion of a
// sub policy by its main one.
#include "xfrm_fixture.h"
#include "../ipv4/ipv4_fixture.h"

#include <ovrin/net.h>
#include <ovrin/route.h>
#include <ovrin/string.h>
#include <uapi/ovrin/in.h>

#include "net/xfrm/xfrm_internal.h"

using namespace xfrmtest;

namespace {

struct flowi flow()
{
	struct flowi fl = {};
	fl.u.ip4.daddr = addr(10, 0, 0, 2);
	fl.u.ip4.saddr = addr(10, 0, 0, 1);
	fl.flowi_proto = IPPROTO_UDP;
	return fl;
}

// A policy with n transport ESP templates of reqids 1 to n (optional ones
// from first_optional on).
struct xfrm_policy *policy_with(struct net *net, int n, int first_optional = 99)
{
	struct xfrm_policy *pol = make_policy(net, {});
	if (!pol)
		return nullptr;
	pol->xfrm_nr = u8(n);
	for (int i = 0; i < n; i++) {
		struct xfrm_tmpl *t = &pol->xfrm_vec[i < XFRM_MAX_DEPTH ? i : XFRM_MAX_DEPTH - 1];
		t->id.proto = IPPROTO_ESP;
		t->reqid = u32(i + 1);
		t->mode = XFRM_MODE_TRANSPORT;
		t->encap_family = AF_INET;
		t->optional = i >= first_optional;
	}
	return pol;
}

void drop_policy(struct xfrm_policy *pol)
{
	pol->walk.dead = 1;
	xfrm_pol_put(pol);
}

} // namespace

// Six templates, each with its state, resolve to six states; a seventh
// is beyond the depth limit.
OVTEST(xfrm_output, six_templates_resolve_and_seven_are_too_many)
{
	own_net n;
	static struct xfrm_state *states[6];
	for (int i = 0; i < 6; i++) {
		states[i] = make_state(n.net, {.spi = u32(0x100 + i), .reqid = u32(i + 1)});
		ASSERT_TRUE(states[i] != nullptr);
		ASSERT_EQ(xfrm_state_add(states[i]), 0);
	}
	static const struct {
		int templates;
		int want;
	} cases[] = {{1, 1}, {6, 6}, {7, -ENOBUFS}};
	for (const auto &c : cases) {
		struct xfrm_policy *pol = policy_with(n.net, c.templates);
		ASSERT_TRUE(pol != nullptr);
		struct flowi fl = flow();
		struct xfrm_state *got[XFRM_MAX_DEPTH] = {};
		int nx = xfrm_tmpl_resolve(&pol, 1, &fl, got, AF_INET);
		EXPECT_EQ(nx, c.want);
		for (int i = 0; i < nx; i++) {
			EXPECT_TRUE(got[i] == states[i]);
			xfrm_state_put(got[i]);
		}
		drop_policy(pol);
	}
	settle();
}

// A missing state fails a mandatory template with -EAGAIN (nothing held
// is kept) and is skipped for an optional one; a policy whose templates
// are all optional and unresolved needs no transform.
OVTEST(xfrm_output, missing_states_and_optional_templates)
{
	own_net n;
	struct xfrm_state *first = make_state(n.net, {.spi = 0x100, .reqid = 1});
	ASSERT_TRUE(first != nullptr);
	xfrm_state_hold(first);
	ASSERT_EQ(xfrm_state_add(first), 0);
	static const struct {
		int templates, first_optional;
		int want;
	} cases[] = {{2, 99, -EAGAIN}, {2, 1, 1}, {3, 0, 1}};
	for (const auto &c : cases) {
		struct xfrm_policy *pol = policy_with(n.net, c.templates, c.first_optional);
		ASSERT_TRUE(pol != nullptr);
		struct flowi fl = flow();
		struct xfrm_state *got[XFRM_MAX_DEPTH] = {};
		int refs = int(refcount_read(&first->refcnt));
		int nx = xfrm_tmpl_resolve_one(pol, &fl, got, AF_INET);
		EXPECT_EQ(nx, c.want);
		for (int i = 0; i < nx; i++)
			xfrm_state_put(got[i]);
		EXPECT_EQ(int(refcount_read(&first->refcnt)), refs);
		drop_policy(pol);
	}
	// All optional, none there.
	struct xfrm_policy *pol = policy_with(n.net, 2, 0);
	pol->xfrm_vec[0].reqid = 7;
	struct flowi fl = flow();
	struct xfrm_state *got[XFRM_MAX_DEPTH] = {};
	EXPECT_EQ(xfrm_tmpl_resolve_one(pol, &fl, got, AF_INET), 0);
	drop_policy(pol);
	xfrm_state_put(first);
	settle();
}

// A tunnel template without a source takes the one the family's route to
// its remote end gives, and resolves to the state between those ends.
OVTEST(xfrm_output, a_tunnel_source_comes_from_the_route)
{
	own_net n;
	struct xfrm_policy *pol = policy_with(n.net, 1);
	ASSERT_TRUE(pol != nullptr);
	struct xfrm_tmpl *tm = &pol->xfrm_vec[0];
	tm->mode = XFRM_MODE_TUNNEL;
	tm->id.daddr.a4 = addr(127, 0, 0, 1);
	struct xfrm_state *x = make_state(n.net, {.daddr = addr(127, 0, 0, 1),
						  .saddr = addr(127, 0, 0, 1),
						  .spi = 0x900,
						  .reqid = 1,
						  .mode = XFRM_MODE_TUNNEL});
	ASSERT_TRUE(x != nullptr);
	ASSERT_EQ(xfrm_state_add(x), 0);
	struct flowi fl = flow();
	struct xfrm_state *got[XFRM_MAX_DEPTH] = {};
	EXPECT_EQ(xfrm_tmpl_resolve_one(pol, &fl, got, AF_INET), 1);
	EXPECT_TRUE(got[0] == x);
	if (got[0])
		xfrm_state_put(got[0]);
	drop_policy(pol);
	settle();
}

// A sub policy that allows is completed by the main policy for the flow;
// a blocking one makes the transform count -1; none gives 0 and 0.
OVTEST(xfrm_output, expansion_of_sub_policies)
{
	own_net n;
	struct xfrm_policy *main_pol = make_policy(n.net, {});
	ASSERT_TRUE(main_pol != nullptr);
	main_pol->xfrm_nr = 2;
	ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, main_pol, 0), 0);
	struct flowi fl = flow();
	static const struct {
		u8 action;
		int num_pols, num_xfrms;
	} cases[] = {{XFRM_POLICY_ALLOW, 2, 3}, {XFRM_POLICY_BLOCK, 1, -1}};
	for (const auto &c : cases) {
		struct xfrm_policy *sub = make_policy(n.net, {.type = XFRM_POLICY_TYPE_SUB});
		ASSERT_TRUE(sub != nullptr);
		sub->xfrm_nr = 1;
		sub->action = c.action;
		struct xfrm_policy *pols[2] = {sub, nullptr};
		int num_pols = 1, num_xfrms = 0;
		EXPECT_EQ(xfrm_expand_policies(&fl, AF_INET, pols, &num_pols, &num_xfrms), 0);
		EXPECT_EQ(num_pols, c.num_pols);
		EXPECT_EQ(num_xfrms, c.num_xfrms);
		if (num_pols == 2) {
			EXPECT_TRUE(pols[1] == main_pol);
			xfrm_pol_put(pols[1]);
		}
		drop_policy(sub);
	}
	struct xfrm_policy *none[2] = {};
	int num_pols = 1, num_xfrms = 5;
	EXPECT_EQ(xfrm_expand_policies(&fl, AF_INET, none, &num_pols, &num_xfrms), 0);
	EXPECT_EQ(num_pols, 0);
	EXPECT_EQ(num_xfrms, 0);
	xfrm_pol_put(main_pol);
	settle();
}

namespace {

// An output policy for 10.0.0.1 to 10.0.0.2 with the given templates.
struct xfrm_policy *out_policy(struct net *net, int templates, u8 action = XFRM_POLICY_ALLOW)
{
	struct xfrm_policy *pol = policy_with(net, templates);
	if (!pol)
		return nullptr;
	pol->action = action;
	if (xfrm_policy_insert(XFRM_POLICY_OUT, pol, 0)) {
		drop_policy(pol);
		return nullptr;
	}
	return pol;
}

struct dst_entry *route_to(struct net *net, __be32 daddr, __be32 saddr)
{
	struct flowi4 fl4 = {};
	fl4.daddr = daddr;
	fl4.saddr = saddr;
	struct rtable *rt = ip_route_output_key(net, &fl4);
	return IS_ERR(rt) ? nullptr : &rt->dst;
}

unsigned long counter(struct net *net, int field)
{
	return static_cast<struct ovrin_xfrm_mib *>(net->mib.xfrm_statistics)->mibs[field];
}

} // namespace

// The output lookup's answers over a device route: the route itself
// without policies, -EPERM for a blocking one, a bundle of each state a
// policy needs (six included), and while states are missing either
// -EREMOTE (larval drop; a blackhole route for route callers) or a
// queueing route; under a default block only loopback traffic passes.
OVTEST(xfrm_output, the_output_lookup)
{
	ipv4test::net_fixture f;
	struct net *net = f.net();
	test_types types;
	test_km<0> km;
	struct flowi fl = flow();
	auto sim_route = [&] { return route_to(net, addr(10, 0, 0, 2), addr(10, 0, 0, 1)); };
	struct dst_entry *rt = sim_route();
	ASSERT_TRUE(rt != nullptr);
	EXPECT_TRUE(xfrm_lookup(net, rt, &fl, nullptr, 0) == rt);
	dst_release(rt);

	struct xfrm_policy *block = out_policy(net, 0, XFRM_POLICY_BLOCK);
	ASSERT_TRUE(block != nullptr);
	rt = sim_route();
	int refs = atomic_read(&rt->__refcnt);
	EXPECT_EQ(PTR_ERR(xfrm_lookup(net, rt, &fl, nullptr, XFRM_LOOKUP_KEEP_DST_REF)), -EPERM);
	EXPECT_EQ(atomic_read(&rt->__refcnt), refs);
	EXPECT_EQ(counter(net, OVRIN_MIB_XFRMOUTPOLBLOCK), 1ul);
	dst_release(rt);
	EXPECT_EQ(xfrm_policy_delete(block, XFRM_POLICY_OUT), 0);
	xfrm_pol_put(block);

	// Six templates, six states: a bundle of six elements.
	struct xfrm_policy *six = out_policy(net, 6);
	ASSERT_TRUE(six != nullptr);
	for (int i = 0; i < 6; i++) {
		struct xfrm_state *x = make_state(net, {.spi = u32(0x700 + i), .reqid = u32(i + 1)});
		ASSERT_TRUE(x != nullptr);
		ASSERT_EQ(xfrm_init_state(x), 0);
		ASSERT_EQ(xfrm_state_add(x), 0);
	}
	rt = sim_route();
	struct dst_entry *b = xfrm_lookup(net, rt, &fl, nullptr, 0);
	ASSERT_TRUE(!IS_ERR(b));
	EXPECT_TRUE(b != rt);
	int depth = 0;
	for (struct dst_entry *d = b; d && d->xfrm; d = xfrm_dst_child(d))
		depth++;
	EXPECT_EQ(depth, 6);
	EXPECT_TRUE(xfrm_dst_path(b) == rt);
	EXPECT_TRUE(dst_check(b, 0) == b);
	EXPECT_EQ(dst_mtu(b), dst_mtu(rt) - 6 * 8);
	dst_release(b);
	EXPECT_EQ(xfrm_policy_delete(six, XFRM_POLICY_OUT), 0);
	xfrm_pol_put(six);
	xfrm_state_flush(net, 0, false, true);

	// Missing states: larval drop, then queueing.
	struct xfrm_policy *one = out_policy(net, 1);
	ASSERT_TRUE(one != nullptr);
	rt = sim_route();
	EXPECT_EQ(PTR_ERR(xfrm_lookup(net, rt, &fl, nullptr, XFRM_LOOKUP_QUEUE)), -EREMOTE);
	EXPECT_EQ(counter(net, OVRIN_MIB_XFRMOUTNOSTATES), 1ul);
	EXPECT_EQ(km.log().acquires, 1u);
	rt = sim_route();
	struct dst_entry *bh = xfrm_lookup_route(net, rt, &fl, nullptr, 0);
	ASSERT_TRUE(!IS_ERR(bh));
	EXPECT_TRUE(bh != rt && !bh->xfrm);
	dst_release(bh);
	net->xfrm.sysctl_larval_drop = 0;
	rt = sim_route();
	struct dst_entry *q = xfrm_lookup(net, rt, &fl, nullptr, XFRM_LOOKUP_QUEUE);
	ASSERT_TRUE(!IS_ERR(q));
	EXPECT_TRUE(q->flags & DSTFLAG_XFRM_QUEUE);
	// The queue takes packets while it holds at most 100: 101, then
	// -EAGAIN.
	for (int i = 0; i < 102; i++) {
		struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
		ASSERT_TRUE(skb != nullptr);
		dst_hold(q);
		skb_dst_set(skb, q);
		EXPECT_EQ(q->output(net, nullptr, skb), i < 101 ? 0 : -EAGAIN);
	}
	EXPECT_EQ(skb_queue_len(&one->polq.hold_queue), 101u);
	EXPECT_TRUE(timer_pending(&one->polq.hold_timer));
	EXPECT_EQ(one->polq.timeout, 25ul);
	dst_release(q);
	rt = sim_route();
	EXPECT_EQ(PTR_ERR(xfrm_lookup(net, rt, &fl, nullptr, 0)), -EAGAIN);
	net->xfrm.sysctl_larval_drop = 1;
	EXPECT_EQ(xfrm_policy_delete(one, XFRM_POLICY_OUT), 0);
	xfrm_pol_put(one);

	// Default block: loopback traffic still passes.
	net->xfrm.policy_default[XFRM_POLICY_OUT] = XFRM_USERPOLICY_BLOCK;
	rt = sim_route();
	EXPECT_EQ(PTR_ERR(xfrm_lookup(net, rt, &fl, nullptr, 0)), -EPERM);
	rt = route_to(net, addr(127, 0, 0, 1), addr(127, 0, 0, 1));
	ASSERT_TRUE(rt != nullptr);
	EXPECT_TRUE(xfrm_lookup(net, rt, &fl, nullptr, 0) == rt);
	dst_release(rt);
	net->xfrm.policy_default[XFRM_POLICY_OUT] = XFRM_USERPOLICY_ACCEPT;
	xfrm_state_flush(net, 0, false, true);
	settle();
}

// A route asked for a flow of a known protocol meets every policy that
// may apply to it, though a route that none can touch skips the output
// look-up: the namespace's own, its default block, and the socket's.
OVTEST(xfrm_output, a_routed_flow_meets_the_policies_that_apply)
{
	ipv4test::net_fixture f;
	struct net *net = f.net();
	struct socket *sock;
	ASSERT_EQ(sock_create_kern(net, AF_INET, SOCK_DGRAM, 0, &sock), 0);
	auto route = [&](const struct sock *sk) {
		struct flowi4 fl4 = {};
		fl4.daddr = addr(10, 0, 0, 2);
		fl4.saddr = addr(10, 0, 0, 1);
		fl4.flowi4_proto = IPPROTO_UDP;
		struct rtable *rt = ip_route_output_flow(net, &fl4, sk);
		if (IS_ERR(rt))
			return PTR_ERR(rt);
		long xfrm = rt->dst.xfrm ? 1 : 0;
		ip_rt_put(rt);
		return xfrm;
	};
	EXPECT_EQ(route(nullptr), 0l);
	EXPECT_EQ(route(sock->sk), 0l);

	// The namespace's block policy.
	struct xfrm_policy *block = out_policy(net, 0, XFRM_POLICY_BLOCK);
	ASSERT_TRUE(block != nullptr);
	EXPECT_EQ(route(nullptr), long(-EPERM));
	EXPECT_EQ(xfrm_policy_delete(block, XFRM_POLICY_OUT), 0);
	xfrm_pol_put(block);
	EXPECT_EQ(route(nullptr), 0l);

	// The default block.
	net->xfrm.policy_default[XFRM_POLICY_OUT] = XFRM_USERPOLICY_BLOCK;
	EXPECT_EQ(route(nullptr), long(-EPERM));
	net->xfrm.policy_default[XFRM_POLICY_OUT] = XFRM_USERPOLICY_ACCEPT;

	// The socket's own, which no other socket's route meets.
	struct xfrm_policy *own = policy_with(net, 0);
	ASSERT_TRUE(own != nullptr);
	own->action = XFRM_POLICY_BLOCK;
	ASSERT_EQ(xfrm_sk_policy_insert(sock->sk, XFRM_POLICY_OUT, own), 0);
	EXPECT_EQ(route(sock->sk), long(-EPERM));
	EXPECT_EQ(route(nullptr), 0l);
	sock_release(sock);
	settle();
}

// Packets held while states are acquired: each wait for them is twice
// the last (25 ticks first), and a queue still waiting after the wait of
// 25600 ticks (51175 ticks in all) is discarded.
OVTEST(xfrm_output, held_packets_wait_longer_each_time)
{
	ipv4test::net_fixture f;
	struct net *net = f.net();
	test_types types;
	test_km<0> km;
	struct flowi fl = flow();
	struct xfrm_policy *one = out_policy(net, 1);
	ASSERT_TRUE(one != nullptr);
	net->xfrm.sysctl_larval_drop = 0;
	struct dst_entry *rt = route_to(net, addr(10, 0, 0, 2), addr(10, 0, 0, 1));
	ASSERT_TRUE(rt != nullptr);
	struct dst_entry *q = xfrm_lookup(net, rt, &fl, nullptr, XFRM_LOOKUP_QUEUE);
	ASSERT_TRUE(!IS_ERR(q));
	ASSERT_TRUE(q->flags & DSTFLAG_XFRM_QUEUE);
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	ASSERT_TRUE(skb != nullptr);
	skb_reserve(skb, 64);
	skb_reset_network_header(skb);
	auto *iph = static_cast<struct iphdr *>(skb_put(skb, sizeof(struct iphdr) + 8));
	memset(iph, 0, sizeof(struct iphdr) + 8);
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = addr(10, 0, 0, 1);
	iph->daddr = addr(10, 0, 0, 2);
	iph->tot_len = htons(28);
	skb_dst_set(skb, q);
	ASSERT_EQ(q->output(net, nullptr, skb), 0);
	EXPECT_EQ(one->polq.timeout, 25ul);
	// Tick by tick (the wheel may run a long timer a little late): each
	// retry finds no state and doubles the wait, until the last one.
	unsigned long elapsed = 0, since = 0, timeout = 25;
	while (skb_queue_len(&one->polq.hold_queue) && elapsed < 60000) {
		time_test::pass_jiffies(1);
		elapsed++;
		since++;
		if (skb_queue_len(&one->polq.hold_queue) && one->polq.timeout != timeout) {
			EXPECT_EQ(one->polq.timeout, 2 * timeout);
			EXPECT_GE(since, timeout);
			timeout = one->polq.timeout;
			since = 0;
		}
	}
	EXPECT_EQ(timeout, 25600ul);
	EXPECT_GE(elapsed, 51175ul);
	EXPECT_LT(elapsed, 51175ul + 51175ul / 8);
	EXPECT_EQ(skb_queue_len(&one->polq.hold_queue), 0u);
	EXPECT_FALSE(timer_pending(&one->polq.hold_timer));
	net->xfrm.sysctl_larval_drop = 1;
	EXPECT_EQ(xfrm_policy_delete(one, XFRM_POLICY_OUT), 0);
	xfrm_pol_put(one);
	xfrm_state_flush(net, 0, false, true);
	settle();
}
