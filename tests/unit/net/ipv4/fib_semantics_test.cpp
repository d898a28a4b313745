// Route records and paths: sharing of equal records, the refusals of a
// route request (types, scopes, gateways, preferred sources, flags), and
// the multipath spread by weight and hash with dead paths left out.
#include "fib_fixture.h"

using namespace fibtest;

namespace {

// A record made straight from a request, or the error.
struct made_info {
	struct fib_info *fi = nullptr;
	int err = 0;
	struct netlink_ext_ack ack = {};
	made_info(struct net *net, const route &r, struct rtnexthop *mp = nullptr, int mp_len = 0)
	{
		ovrin::rtnl_guard rtnl;
		struct fib_config c = r.cfg(net);
		c.fc_mp = mp;
		c.fc_mp_len = mp_len;
		fi = fib_create_info(&c, &ack);
		if (IS_ERR(fi)) {
			err = int(PTR_ERR(fi));
			fi = nullptr;
		}
	}
	~made_info()
	{
		if (fi) {
			ovrin::rtnl_guard rtnl;
			fib_release_info(fi);
		}
	}
};

// An RTA_MULTIPATH payload of up to four paths.
struct multipath {
	alignas(4) u8 buf[256] = {};
	int len = 0;
	void path(int ifindex, u8 weight, __be32 gw = 0)
	{
		auto *rtnh = reinterpret_cast<struct rtnexthop *>(buf + len);
		rtnh->rtnh_ifindex = ifindex;
		rtnh->rtnh_hops = u8(weight - 1);
		int l = int(sizeof(struct rtnexthop));
		if (gw) {
			auto *a = reinterpret_cast<struct nlattr *>(buf + len + l);
			a->nla_type = RTA_GATEWAY;
			a->nla_len = NLA_HDRLEN + 4;
			memcpy(buf + len + l + NLA_HDRLEN, &gw, 4);
			l += NLA_HDRLEN + 4;
		}
		rtnh->rtnh_len = u16(l);
		len += l;
	}
	struct rtnexthop *head() { return reinterpret_cast<struct rtnexthop *>(buf); }
};

} // namespace

OVTEST(fib_semantics, equal_routes_share_one_record)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	route a;
	a.dst = ip4(10, 1, 0, 0);
	a.len = 16;
	a.oif = f.eth->ifindex;
	route b = a;
	b.dst = ip4(10, 2, 0, 0);
	ASSERT_EQ(add_route(f.net(), a), 0);
	ASSERT_EQ(add_route(f.net(), b), 0);
	struct fib_result ra = {}, rb = {};
	ASSERT_EQ(lookup(f.net(), ip4(10, 1, 0, 1), &ra), 0);
	ASSERT_EQ(lookup(f.net(), ip4(10, 2, 0, 1), &rb), 0);
	EXPECT_EQ(ra.fi, rb.fi);
	EXPECT_EQ(ra.fi->fib_treeref, 2);
	// Another metric is another record.
	route c = a;
	c.dst = ip4(10, 3, 0, 0);
	c.prio = 7;
	ASSERT_EQ(add_route(f.net(), c), 0);
	struct fib_result rc = {};
	ASSERT_EQ(lookup(f.net(), ip4(10, 3, 0, 1), &rc), 0);
	EXPECT_NE(rc.fi, ra.fi);
	// The record lives while an alias uses it.
	ASSERT_EQ(del_route(f.net(), a), 0);
	EXPECT_EQ(rb.fi->fib_treeref, 1);
	EXPECT_EQ(rb.fi->fib_dead, 0);
}

OVTEST(fib_semantics, bad_route_requests_are_refused_with_their_reason)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	ASSERT_EQ(add_addr(f.eth, ip4(10, 0, 0, 1), 24), 0);
	const int eth = f.eth->ifindex;
	const int lo = f.ns.lo()->ifindex;

	struct bad {
		const char *what;
		route r;
		int err;
		const char *msg;
	};
	auto mk = [](u8 type, u8 scope, int oif, __be32 gw, __be32 prefsrc = 0, u8 flags = 0) {
		route r;
		r.dst = ip4(172, 20, 0, 0);
		r.len = 16;
		r.type = type;
		r.scope = scope;
		r.oif = oif;
		r.gw = gw;
		r.prefsrc = prefsrc;
		r.flags = flags;
		return r;
	};
	const bad cases[] = {
		{"error type with a device", mk(RTN_UNREACHABLE, 0, eth, 0), -EINVAL,
		 "Gateway, device and multipath can not be specified for this route type"},
		{"scope wider than the type allows", mk(RTN_LOCAL, RT_SCOPE_LINK, eth, 0), -EINVAL, "Invalid scope"},
		{"gateway off every subnet", mk(RTN_UNICAST, 0, eth, ip4(192, 0, 2, 1)), -ENETUNREACH,
		 "Nexthop has invalid gateway"},
		{"host scope with a gateway", mk(RTN_LOCAL, RT_SCOPE_HOST, eth, ip4(10, 0, 0, 2)), -EINVAL,
		 "Route with host scope can not have a gateway"},
		{"preferred source not local", mk(RTN_UNICAST, RT_SCOPE_LINK, eth, 0, ip4(10, 0, 0, 99)), -EINVAL,
		 "Invalid prefsrc address"},
		{"dead flag in the request", mk(RTN_UNICAST, RT_SCOPE_LINK, eth, 0, 0, RTNH_F_DEAD), -EINVAL,
		 "Invalid rtm_flags - can not contain DEAD or LINKDOWN"},
		{"onlink without a gateway", mk(RTN_UNICAST, RT_SCOPE_LINK, eth, 0, 0, RTNH_F_ONLINK), -EINVAL,
		 "Invalid flags for nexthop - PERVASIVE and ONLINK can not be set"},
		{"onlink gateway with link scope",
		 mk(RTN_UNICAST, RT_SCOPE_LINK, eth, ip4(192, 0, 2, 1), 0, RTNH_F_ONLINK), -EINVAL,
		 "Nexthop has invalid scope"},
		{"unknown device", mk(RTN_UNICAST, RT_SCOPE_LINK, 9999, 0), -ENODEV, nullptr},
		{"route type above the last", mk(12, 0, eth, 0), -EINVAL, nullptr},
	};
	for (const bad &c : cases) {
		made_info m(f.net(), c.r);
		EXPECT_EQ(m.err, c.err);
		if (c.msg)
			EXPECT_STREQ(m.ack._msg, c.msg);
		if (m.err != c.err)
			ovtest_printf("case: %s\n", c.what);
	}

	// What the same requests may do instead.
	const route good[] = {
		mk(RTN_UNICAST, 0, eth, ip4(10, 0, 0, 2)),		      // gateway on the subnet
		mk(RTN_UNICAST, 0, eth, ip4(192, 0, 2, 1), 0, RTNH_F_ONLINK), // onlink, universe
		mk(RTN_UNICAST, RT_SCOPE_LINK, eth, 0, ip4(10, 0, 0, 1)),     // a local source
		mk(RTN_UNREACHABLE, 0, 0, 0),				      // error type alone
	};
	for (const route &r : good) {
		made_info m(f.net(), r);
		EXPECT_EQ(m.err, 0);
	}
	// A local route's destination may be its own preferred source.
	route self = mk(RTN_LOCAL, RT_SCOPE_HOST, lo, 0, ip4(172, 20, 0, 0));
	made_info m(f.net(), self);
	EXPECT_EQ(m.err, 0);
	if (m.fi)
		EXPECT_EQ(m.fi->fib_nh[0].fib_nh_scope, RT_SCOPE_NOWHERE);

	// Host scope with two paths.
	multipath mp;
	mp.path(lo, 1);
	mp.path(lo, 1);
	route two = mk(RTN_LOCAL, RT_SCOPE_HOST, 0, 0);
	made_info m2(f.net(), two, mp.head(), mp.len);
	EXPECT_EQ(m2.err, -EINVAL);
	EXPECT_STREQ(m2.ack._msg, "Route with host scope can not have multiple nexthops");

	// A multipath route whose RTA_OIF is not its first path's device.
	multipath mp2;
	mp2.path(eth, 1);
	mp2.path(lo, 1);
	route mismatch = mk(RTN_UNICAST, RT_SCOPE_LINK, lo, 0);
	made_info m3(f.net(), mismatch, mp2.head(), mp2.len);
	EXPECT_EQ(m3.err, -EINVAL);
	EXPECT_STREQ(m3.ack._msg, "Nexthop device index does not match RTA_OIF");
}

OVTEST(fib_semantics, multipath_spreads_flows_by_weight)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	struct net_device *eth2 = netsim::create(f.net());
	ASSERT_TRUE(eth2);
	multipath mp;
	mp.path(f.eth->ifindex, 1);
	mp.path(eth2->ifindex, 3);
	route r;
	r.dst = ip4(10, 50, 0, 0);
	r.len = 16;
	{
		made_info m(f.net(), r, mp.head(), mp.len);
		ASSERT_EQ(m.err, 0);
		ASSERT_EQ(m.fi->fib_nhs, 2);
		EXPECT_EQ(atomic_read(&m.fi->fib_nh[0].fib_nh_upper_bound), (1 << 29) - 1);
		EXPECT_EQ(atomic_read(&m.fi->fib_nh[1].fib_nh_upper_bound), 0x7FFFFFFF);

		const struct {
			int hash;
			int path;
		} picks[] = {{0, 0}, {536870911, 0}, {536870912, 1}, {0x7FFFFFFF, 1}};
		struct fib_result res = {};
		res.fi = m.fi;
		for (const auto &p : picks) {
			res.nh_sel = 9;
			fib_select_multipath(&res, p.hash);
			EXPECT_EQ(res.nh_sel, p.path);
			EXPECT_EQ(res.nhc, &m.fi->fib_nh[p.path].nh_common);
		}

		// A dead path gets -1 and every hash goes to the other one.
		{
			ovrin::rtnl_guard rtnl;
			m.fi->fib_nh[0].fib_nh_flags |= RTNH_F_DEAD;
			fib_rebalance(m.fi);
		}
		EXPECT_EQ(atomic_read(&m.fi->fib_nh[0].fib_nh_upper_bound), -1);
		res.nh_sel = 9;
		fib_select_multipath(&res, 0);
		EXPECT_EQ(res.nh_sel, 1);
	}
	netsim::destroy(eth2);
}
