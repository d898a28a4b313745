// The families' policy operations and bundle elements: registration and
// the generic route operations it fills in, the per-namespace
// "xfrm4_gc_thresh", and the validation of an element on every use.
#include "xfrm_fixture.h"

#include <ovrin/route.h>
#include <ovrin/string.h>

using namespace xfrmtest;

namespace {

constinit struct dst_ops v6_ops = {};
constinit struct xfrm_policy_afinfo v6_afinfo = {};

struct dst_entry *no_lookup(const struct xfrm_dst_lookup_params *)
{
	return static_cast<struct dst_entry *>(ERR_PTR(-ENETUNREACH));
}

} // namespace

// Registration fills the empty route operation slots with the generic
// bundle ones and unregistration clears them again; a taken family or one
// beyond the table is refused.
OVTEST(xfrm_afinfo, registration_fills_empty_slots)
{
	v6_ops = {};
	v6_ops.family = AF_INET6;
	v6_afinfo = {};
	v6_afinfo.dst_ops = &v6_ops;
	v6_afinfo.dst_lookup = no_lookup;
	EXPECT_TRUE(xfrm_policy_get_afinfo(AF_INET) != nullptr);
	EXPECT_EQ(xfrm_policy_register_afinfo(&v6_afinfo, AF_INET), -EEXIST);
	EXPECT_EQ(xfrm_policy_register_afinfo(&v6_afinfo, 11), -EAFNOSUPPORT);
	ASSERT_EQ(xfrm_policy_register_afinfo(&v6_afinfo, AF_INET6), 0);
	EXPECT_TRUE(v6_ops.check == xfrm_dst_check);
	EXPECT_TRUE(v6_ops.mtu == xfrm_mtu);
	EXPECT_TRUE(v6_ops.kmem_cachep == xfrm_dst_cache);
	struct xfrm_dst_lookup_params params = {};
	EXPECT_EQ(PTR_ERR(__xfrm_dst_lookup(AF_INET6, &params)), -ENETUNREACH);
	xfrm_policy_unregister_afinfo(&v6_afinfo);
	EXPECT_TRUE(v6_ops.check == nullptr);
	EXPECT_TRUE(v6_ops.kmem_cachep == nullptr);
	EXPECT_TRUE(xfrm_policy_get_afinfo(AF_INET6) == nullptr);
	EXPECT_EQ(PTR_ERR(__xfrm_dst_lookup(AF_INET6, &params)), -EAFNOSUPPORT);
	EXPECT_TRUE(IS_ERR(xfrm_alloc_dst(&init_net, AF_INET6)));
}

// Each namespace has its own "xfrm4_gc_thresh".
OVTEST(xfrm_afinfo, gc_threshold_per_namespace)
{
	own_net a, b;
	ASSERT_TRUE(a.net->xfrm.xfrm4_dst_ops && b.net->xfrm.xfrm4_dst_ops);
	EXPECT_EQ(a.net->xfrm.xfrm4_dst_ops->gc_thresh, 32768u);
	struct ctl_table *tbl = a.net->xfrm.xfrm4_hdr->ctl_table_arg;
	char buf[16] = "1000";
	size_t len = 4;
	loff_t pos = 0;
	EXPECT_EQ(tbl[0].proc_handler(&tbl[0], 1, buf, &len, &pos), 0);
	EXPECT_EQ(a.net->xfrm.xfrm4_dst_ops->gc_thresh, 1000u);
	EXPECT_EQ(b.net->xfrm.xfrm4_dst_ops->gc_thresh, 32768u);
	EXPECT_TRUE(a.net->xfrm.xfrm4_dst_ops->check == xfrm_dst_check);
}

// A one-element bundle over a route to the loopback address holds while
// its state and policy keep their generations and the state stays valid.
OVTEST(xfrm_afinfo, a_bundle_element_is_checked_on_every_use)
{
	own_net n;
	struct flowi4 fl4 = {};
	fl4.daddr = addr(127, 0, 0, 1);
	struct rtable *rt = ip_route_output_key(n.net, &fl4);
	ASSERT_TRUE(!IS_ERR(rt));
	struct xfrm_state *x = make_state(n.net, {});
	struct xfrm_policy *pol = make_policy(n.net, {});
	ASSERT_TRUE(x && pol);
	struct xfrm_dst *xdst = xfrm_alloc_dst(n.net, AF_INET);
	ASSERT_TRUE(!IS_ERR(xdst));
	struct dst_entry *dst = &xdst->u.dst;
	dst_hold(&rt->dst);
	xdst->route = &rt->dst;
	xdst->child = &rt->dst;
	xdst->path = &rt->dst;
	dst->xfrm = x;
	xdst->xfrm_genid = x->genid;
	xdst->pols[0] = pol;
	xdst->num_pols = 1;
	xdst->policy_genid = u32(atomic_read(&pol->genid));
	dst->obsolete = -1;
	struct flowi fl = {};
	ASSERT_EQ(xfrm4_fill_dst(xdst, n.lo(), &fl), 0);
	EXPECT_TRUE(dst_check(dst, 0) == dst);
	EXPECT_EQ(xdst->route_mtu_cached, dst_mtu(&rt->dst));
	EXPECT_EQ(dst_mtu(dst), dst_mtu(&rt->dst));
	static const struct {
		int what;
	} breaks[] = {{0}, {1}, {2}};
	for (const auto &b : breaks) {
		if (b.what == 0)
			x->genid++;
		if (b.what == 1)
			atomic_inc(&pol->genid);
		if (b.what == 2)
			x->km.state = XFRM_STATE_EXPIRED;
		EXPECT_TRUE(dst_check(dst, 0) == nullptr);
		xdst->xfrm_genid = x->genid;
		xdst->policy_genid = u32(atomic_read(&pol->genid));
		x->km.state = XFRM_STATE_VALID;
		EXPECT_TRUE(dst_check(dst, 0) == dst);
	}
	x->km.state = XFRM_STATE_DEAD;
	pol->walk.dead = 1;
	dst_release(dst);
	settle();
}
