// Output resolution of policies to states: the depth limit (six
// templates are legal, seven are not), optional templates, missing
// states, tunnel sources asked of the family, and the completion of a
// sub policy by its main one.
#include "xfrm_fixture.h"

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
	struct xfrm_state *x = make_state(n.net, {.daddr = addr(127, 0, 0, 1), .saddr = addr(127, 0, 0, 1), .spi = 0x900,
						  .reqid = 1, .mode = XFRM_MODE_TUNNEL});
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
