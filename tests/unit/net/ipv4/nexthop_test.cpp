// Nexthop objects over routing netlink: singles and a weighted group made,
// read back, dumped with filters, used by a route and taken apart member
// by member; replacement changing a route's path in place; the refused
// requests with their reasons (nothing changes); device events; the
// network-administration right for new and del but not get.
#include "fib_fixture.h"
#include "../netlink_fixture.h"

#include <ovrin/net_namespace.h>
#include <ovrin/nexthop.h>
#include <ovrin/nsproxy.h>
#include <ovrin/user_namespace.h>
#include <uapi/ovrin/nexthop.h>

using namespace fibtest;
using namespace nltest;

namespace {

struct nh_req : request {
	nh_req(u16 type, u16 flags, u8 family = AF_INET, u32 nh_flags = 0, u8 scope = 0)
	    : request(type, u16(NLM_F_REQUEST | NLM_F_ACK | flags), &hdr(family, nh_flags, scope), sizeof(struct nhmsg))
	{
	}
	static const struct nhmsg &hdr(u8 family, u32 nh_flags, u8 scope)
	{
		static struct nhmsg h;
		h = {};
		h.nh_family = family;
		h.nh_flags = nh_flags;
		h.nh_scope = scope;
		return h;
	}
	template <size_t N>
	nh_req &group(const struct nexthop_grp (&g)[N])
	{
		attr(NHA_GROUP, g, sizeof g);
		return *this;
	}
};

// A single next hop through dev (gateway gw when non-zero).
nh_req single(u32 id, const struct net_device *dev, __be32 gw, u16 flags = NLM_F_CREATE | NLM_F_EXCL)
{
	nh_req r(RTM_NEWNEXTHOP, flags);
	if (id)
		r.u32_(NHA_ID, id);
	r.u32_(NHA_OIF, u32(dev->ifindex));
	if (gw)
		r.attr(NHA_GATEWAY, &gw, 4);
	return r;
}

template <size_t N>
nh_req group_of(u32 id, const struct nexthop_grp (&g)[N], u16 flags = NLM_F_CREATE | NLM_F_EXCL)
{
	nh_req r(RTM_NEWNEXTHOP, flags, AF_UNSPEC);
	r.u32_(NHA_ID, id);
	r.group(g);
	return r;
}

nh_req by_id(u16 type, u32 id)
{
	nh_req r(type, 0, AF_UNSPEC);
	r.u32_(NHA_ID, id);
	return r;
}

// The ids a dump listed, in order (count in *n).
void dumped_ids(const replies &r, u32 *ids, int *n)
{
	*n = 0;
	for (int i = 0; i < r.n; i++) {
		if (r.msg[i]->nlmsg_type != RTM_NEWNEXTHOP)
			continue;
		const struct nlattr *a = r.attr(i, sizeof(struct nhmsg), NHA_ID);
		ids[(*n)++] = a ? nla_get_u32(a) : 0;
	}
}

int add_nh_route(struct net *net, __be32 dst, u8 len, u32 nh_id, u8 scope = RT_SCOPE_UNIVERSE,
		 struct netlink_ext_ack *ack = nullptr)
{
	route rt{.dst = dst, .len = len, .scope = scope};
	ovrin::rtnl_guard rtnl;
	struct fib_config c = rt.cfg(net);
	c.fc_nh_id = nh_id;
	struct fib_table *tb = fib_new_table(net, RT_TABLE_MAIN);
	return fib_table_insert(net, tb, &c, ack);
}

// The gateway a lookup of dst through the route's path choice gives (0
// when the lookup fails).
__be32 gateway_for(struct net *net, __be32 dst)
{
	struct fib_result res = {};
	if (lookup(net, dst, &res))
		return 0;
	return res.nhc ? res.nhc->nhc_gw.ipv4 : 0;
}

// A namespace of the case's own ("lo" up, so blackholes can be made)
// with a netsim device on 10.90.0.1/24, entered.  Its objects go with
// it.
struct nh_fixture {
	socktest::session s;
	netdevtest::own_net ns;
	struct net *net = ns.net;
	struct net_device *eth = netsim::create(ns.net);
	in_net where{ns.net};
	nl_sock n;
	nh_fixture()
	{
		if (eth)
			add_addr(eth, ip4(10, 90, 0, 1), 24);
		n.setopt(SOL_NETLINK, NETLINK_EXT_ACK, 1);
	}
	// The objects go before the namespace: what they hold of its devices
	// comes back after a grace period, which only the case's own rounds
	// give here.
	~nh_fixture()
	{
		for (;;) {
			u32 id;
			{
				ovrin::rtnl_guard rtnl;
				struct rb_node *node = rb_first(&net_nexthop(net)->rb_root);
				if (!node)
					break;
				id = rb_entry(node, struct nexthop, rb_node)->id;
			}
			static replies r;
			static nh_req d(RTM_DELNEXTHOP, 0);
			d = by_id(RTM_DELNEXTHOP, id);
			if (talk(n, d, r))
				break;
		}
		netdevtest::finish_cleanups();
		if (eth)
			netsim::destroy(eth);
	}
	bool ok() const { return eth && n.ok(); }
};

void carrier(struct net_device *dev, bool on)
{
	netsim::set_carrier(dev, on);
	ovrin::rtnl_guard rtnl;
	linkwatch_run_queue();
}

} // namespace

OVTEST(nexthop, a_weighted_group_is_made_used_and_taken_apart)
{
	nh_fixture f;
	ASSERT_TRUE(f.ok());
	static replies r;
	const __be32 gw1 = ip4(10, 90, 0, 2), gw2 = ip4(10, 90, 0, 3);
	static nh_req a(RTM_NEWNEXTHOP, 0), b(RTM_NEWNEXTHOP, 0), g(RTM_NEWNEXTHOP, 0);
	a = single(1, f.eth, gw1);
	b = single(2, f.eth, gw2);
	g = group_of(10, {{1, 0, 0, 0}, {2, 2, 0, 0}});
	EXPECT_EQ(talk(f.n, a, r), 0);
	EXPECT_EQ(talk(f.n, b, r), 0);
	EXPECT_EQ(talk(f.n, g, r), 0);
	EXPECT_EQ(talk(f.n, g, r), -EEXIST);

	// Weights 1 and 3: the first member takes a quarter of the hash space.
	struct nexthop *grp = nexthop_find_by_id(f.net, 10);
	ASSERT_TRUE(grp != nullptr);
	ASSERT_TRUE(grp->is_group);
	ASSERT_EQ(int(grp->nh_grp->num_nh), 2);
	EXPECT_EQ(int(grp->nh_grp->nh_entries[0].weight), 1);
	EXPECT_EQ(int(grp->nh_grp->nh_entries[1].weight), 3);
	EXPECT_EQ(atomic_read(&grp->nh_grp->nh_entries[0].upper_bound), (1 << 29) - 1);
	EXPECT_EQ(atomic_read(&grp->nh_grp->nh_entries[1].upper_bound), 0x7FFFFFFF);
	const struct {
		int hash;
		u32 id;
	} picks[] = {{0, 1}, {(1 << 29) - 1, 1}, {1 << 29, 2}, {0x7FFFFFFF, 2}};
	for (const auto &p : picks) {
		struct nexthop *nh = nexthop_select_path(grp, p.hash);
		ASSERT_TRUE(nh != nullptr);
		EXPECT_EQ(nh->id, p.id);
	}

	// Read back: the group's entries carry the weights as asked.
	static nh_req get(RTM_GETNEXTHOP, 0);
	get = by_id(RTM_GETNEXTHOP, 10);
	talk(f.n, get, r);
	ASSERT_EQ(int(r.msg[0]->nlmsg_type), int(RTM_NEWNEXTHOP));
	const struct nlattr *ga = r.attr(0, sizeof(struct nhmsg), NHA_GROUP);
	ASSERT_TRUE(ga != nullptr);
	ASSERT_EQ(nla_len(ga), 16);
	const auto *ge = static_cast<const struct nexthop_grp *>(nla_data(ga));
	EXPECT_EQ(ge[0].id, 1u);
	EXPECT_EQ(int(ge[0].weight), 0);
	EXPECT_EQ(ge[1].id, 2u);
	EXPECT_EQ(int(ge[1].weight), 2);
	get = by_id(RTM_GETNEXTHOP, 1);
	talk(f.n, get, r);
	const struct nlattr *gwa = r.attr(0, sizeof(struct nhmsg), NHA_GATEWAY);
	ASSERT_TRUE(gwa != nullptr);
	EXPECT_EQ(nla_get_u32(gwa), gw1);
	const struct nlattr *oif = r.attr(0, sizeof(struct nhmsg), NHA_OIF);
	ASSERT_TRUE(oif != nullptr);
	EXPECT_EQ(int(nla_get_u32(oif)), f.eth->ifindex);
	EXPECT_EQ(int(static_cast<struct nhmsg *>(nlmsg_data(r.msg[0]))->nh_family), AF_INET);

	// Dumps: all, singles on the device, groups only.
	const struct {
		int filter; // 0 none, 1 NHA_OIF, 2 NHA_GROUPS
		u32 ids[3];
		int n;
	} dumps[] = {{0, {1, 2, 10}, 3}, {1, {1, 2}, 2}, {2, {10}, 1}};
	for (const auto &d : dumps) {
		static nh_req dump(RTM_GETNEXTHOP, 0);
		dump = nh_req(RTM_GETNEXTHOP, NLM_F_DUMP, AF_UNSPEC);
		if (d.filter == 1)
			dump.u32_(NHA_OIF, u32(f.eth->ifindex));
		else if (d.filter == 2)
			dump.attr(NHA_GROUPS, nullptr, 0);
		talk(f.n, dump, r);
		EXPECT_EQ(dump_error(r), 0);
		u32 ids[8];
		int n;
		dumped_ids(r, ids, &n);
		EXPECT_EQ(n, d.n);
		for (int i = 0; i < n && i < d.n; i++)
			EXPECT_EQ(ids[i], d.ids[i]);
	}

	// A route over the group goes where the hash sends it.
	ASSERT_EQ(add_nh_route(f.net, ip4(10, 91, 0, 0), 16, 10), 0);
	__be32 via = gateway_for(f.net, ip4(10, 91, 0, 1));
	EXPECT_TRUE(via == gw1 || via == gw2);

	// Dumped, the route names the group and, in the compatible form, lists
	// the group's members as its paths, with their weights.
	struct rtmsg rm = {};
	rm.rtm_family = AF_INET;
	static request routes(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, &rm, sizeof rm);
	talk(f.n, routes, r);
	int at = -1;
	for (int i = 0; i < r.n; i++) {
		const struct nlattr *dst =
			r.msg[i]->nlmsg_type == RTM_NEWROUTE ? r.attr(i, sizeof(struct rtmsg), RTA_DST) : nullptr;
		if (dst && __be32(nla_get_u32(dst)) == ip4(10, 91, 0, 0))
			at = i;
	}
	ASSERT_TRUE(at >= 0);
	const struct nlattr *nh_id = r.attr(at, sizeof(struct rtmsg), RTA_NH_ID);
	ASSERT_TRUE(nh_id != nullptr);
	EXPECT_EQ(nla_get_u32(nh_id), 10u);
	const struct nlattr *mp = r.attr(at, sizeof(struct rtmsg), RTA_MULTIPATH);
	ASSERT_TRUE(mp != nullptr);
	const struct {
		__be32 gw;
		u8 hops;
	} paths[] = {{gw1, 0}, {gw2, 2}};
	const auto *rtnh = static_cast<const struct rtnexthop *>(nla_data(mp));
	int left = nla_len(mp);
	for (const auto &p : paths) {
		ASSERT_TRUE(left >= int(sizeof *rtnh) && RTNH_OK(rtnh, left));
		EXPECT_EQ(rtnh->rtnh_ifindex, f.eth->ifindex);
		EXPECT_EQ(int(rtnh->rtnh_hops), int(p.hops));
		const auto *in = reinterpret_cast<const struct nlattr *>(RTNH_DATA(rtnh));
		const struct nlattr *gw = nla_find(in, rtnh->rtnh_len - RTNH_LENGTH(0), RTA_GATEWAY);
		ASSERT_TRUE(gw != nullptr);
		EXPECT_EQ(__be32(nla_get_u32(gw)), p.gw);
		left -= RTNH_ALIGN(rtnh->rtnh_len);
		rtnh = reinterpret_cast<const struct rtnexthop *>(reinterpret_cast<const u8 *>(rtnh) +
								  RTNH_ALIGN(rtnh->rtnh_len));
	}
	EXPECT_EQ(left, 0);

	// Taking member 1 away leaves a group of one; the route stays.
	static nh_req del(RTM_DELNEXTHOP, 0);
	del = by_id(RTM_DELNEXTHOP, 1);
	EXPECT_EQ(talk(f.n, del, r), 0);
	EXPECT_EQ(talk(f.n, del, r), -ENOENT);
	grp = nexthop_find_by_id(f.net, 10);
	ASSERT_TRUE(grp != nullptr);
	ASSERT_EQ(int(grp->nh_grp->num_nh), 1);
	EXPECT_EQ(grp->nh_grp->nh_entries[0].nh->id, 2u);
	EXPECT_EQ(atomic_read(&grp->nh_grp->nh_entries[0].upper_bound), 0x7FFFFFFF);
	EXPECT_EQ(gateway_for(f.net, ip4(10, 91, 0, 1)), gw2);
	// The last member takes the group and its route along.
	del = by_id(RTM_DELNEXTHOP, 2);
	EXPECT_EQ(talk(f.n, del, r), 0);
	EXPECT_TRUE(nexthop_find_by_id(f.net, 10) == nullptr);
	struct fib_result res = {};
	EXPECT_EQ(table_lookup(f.net, RT_TABLE_MAIN, ip4(10, 91, 0, 1), &res), -EAGAIN);
}

OVTEST(nexthop, replacing_changes_the_routes_path_and_keeps_its_kind)
{
	nh_fixture f;
	ASSERT_TRUE(f.ok());
	static replies r;
	const __be32 gw1 = ip4(10, 90, 0, 2), gw2 = ip4(10, 90, 0, 3);
	static nh_req req(RTM_NEWNEXTHOP, 0);
	req = single(1, f.eth, gw1);
	ASSERT_EQ(talk(f.n, req, r), 0);
	req = single(2, f.eth, gw2);
	ASSERT_EQ(talk(f.n, req, r), 0);
	req = group_of(10, {{1, 0, 0, 0}});
	ASSERT_EQ(talk(f.n, req, r), 0);
	ASSERT_EQ(add_nh_route(f.net, ip4(10, 92, 0, 0), 16, 1), 0);
	EXPECT_EQ(gateway_for(f.net, ip4(10, 92, 0, 1)), gw1);

	// The object keeps its id and its route; the route takes the new path.
	req = single(1, f.eth, gw2, NLM_F_REPLACE);
	EXPECT_EQ(talk(f.n, req, r), 0);
	EXPECT_EQ(gateway_for(f.net, ip4(10, 92, 0, 1)), gw2);

	// A single and a group do not replace each other; nothing changes.
	const struct {
		bool group_for_single;
		const char *text;
	} kinds[] = {{true, "Can not replace a nexthop with a nexthop group."},
		     {false, "Can not replace a nexthop group with a nexthop."}};
	for (const auto &k : kinds) {
		if (k.group_for_single)
			req = group_of(1, {{2, 0, 0, 0}}, NLM_F_REPLACE);
		else
			req = single(10, f.eth, gw1, NLM_F_REPLACE);
		EXPECT_EQ(talk(f.n, req, r), -EINVAL);
		const char *text = ack_text(r, req);
		ASSERT_TRUE(text != nullptr);
		EXPECT_STREQ(text, k.text);
	}
	EXPECT_FALSE(nexthop_find_by_id(f.net, 1)->is_group);
	EXPECT_TRUE(nexthop_find_by_id(f.net, 10)->is_group);
	EXPECT_EQ(gateway_for(f.net, ip4(10, 92, 0, 1)), gw2);

	// A blackhole object drops what its routes carry.
	static nh_req bh(RTM_NEWNEXTHOP, 0);
	bh = nh_req(RTM_NEWNEXTHOP, NLM_F_CREATE);
	bh.u32_(NHA_ID, 3);
	bh.attr(NHA_BLACKHOLE, nullptr, 0);
	ASSERT_EQ(talk(f.n, bh, r), 0);
	ASSERT_EQ(add_nh_route(f.net, ip4(10, 93, 0, 0), 16, 3), 0);
	struct fib_result res = {};
	EXPECT_EQ(lookup(f.net, ip4(10, 93, 0, 1), &res), -EINVAL);
	// Route checks: a gateway with host scope.
	EXPECT_EQ(add_nh_route(f.net, ip4(10, 94, 0, 0), 16, 1, RT_SCOPE_HOST), -EINVAL);
}

OVTEST(nexthop, a_replace_announces_again_the_routes_over_the_object)
{
	nh_fixture f;
	ASSERT_TRUE(f.ok());
	static replies r;
	const __be32 gw1 = ip4(10, 90, 0, 2), gw2 = ip4(10, 90, 0, 3);
	static nh_req req(RTM_NEWNEXTHOP, 0);
	req = single(1, f.eth, gw1);
	ASSERT_EQ(talk(f.n, req, r), 0);
	req = single(2, f.eth, gw2);
	ASSERT_EQ(talk(f.n, req, r), 0);
	req = group_of(10, {{1, 0, 0, 0}});
	ASSERT_EQ(talk(f.n, req, r), 0);
	// Over object 1, over a group holding it, over object 2.
	ASSERT_EQ(add_nh_route(f.net, ip4(10, 92, 0, 0), 16, 1), 0);
	ASSERT_EQ(add_nh_route(f.net, ip4(10, 95, 0, 0), 16, 10), 0);
	ASSERT_EQ(add_nh_route(f.net, ip4(10, 96, 0, 0), 16, 2), 0);
	nl_sock mon(NETLINK_ROUTE, 1u << (RTNLGRP_IPV4_ROUTE - 1));
	ASSERT_TRUE(mon.ok());
	// The routes a replace of object id announced again (as replacing
	// RTM_NEWROUTEs), by the second byte of their prefix.
	auto announced = [&](u32 id, __be32 gw) {
		static replies seen;
		seen = {};
		req = single(id, f.eth, gw, NLM_F_REPLACE);
		EXPECT_EQ(talk(f.n, req, r), 0);
		seen.read(mon, false);
		u32 which = 0;
		for (int i = 0; i < seen.n; i++) {
			const struct nlmsghdr *h = seen.msg[i];
			if (h->nlmsg_type != RTM_NEWROUTE || !(h->nlmsg_flags & NLM_F_REPLACE))
				continue;
			const struct nlattr *dst = seen.attr(i, sizeof(struct rtmsg), RTA_DST);
			__be32 key = 0;
			if (dst)
				memcpy(&key, nla_data(dst), 4);
			which |= 1u << (ntohl(key) >> 16 & 0xff) % 32;
		}
		return which;
	};
	const u32 r92 = 1u << (92 % 32), r95 = 1u << (95 % 32), r96 = 1u << (96 % 32);
	EXPECT_EQ(announced(1, gw2), r92 | r95);
	// The marks went with the announcement: only object 2's route now.
	EXPECT_EQ(announced(2, gw1), r96);
	// Without the compatibility mode routes do not hear of their objects.
	f.net->ipv4.sysctl_nexthop_compat_mode = 0;
	EXPECT_EQ(announced(1, gw1), 0u);
	f.net->ipv4.sysctl_nexthop_compat_mode = 1;
}

OVTEST(nexthop, refused_requests_say_why_and_change_nothing)
{
	nh_fixture f;
	ASSERT_TRUE(f.ok());
	static replies r;
	const __be32 gw = ip4(10, 90, 0, 2);
	static nh_req req(RTM_NEWNEXTHOP, 0);
	req = single(1, f.eth, gw);
	ASSERT_EQ(talk(f.n, req, r), 0);
	req = group_of(10, {{1, 0, 0, 0}});
	ASSERT_EQ(talk(f.n, req, r), 0);
	static nh_req bh(RTM_NEWNEXTHOP, 0);
	bh = nh_req(RTM_NEWNEXTHOP, NLM_F_CREATE);
	bh.u32_(NHA_ID, 3);
	bh.attr(NHA_BLACKHOLE, nullptr, 0);
	ASSERT_EQ(talk(f.n, bh, r), 0);
	struct net_device *down = netsim::create(f.net);
	ASSERT_TRUE(down);
	{
		ovrin::rtnl_guard rtnl;
		dev_close(down);
	}
	struct net_device *nocarrier = netsim::create(f.net);
	ASSERT_TRUE(nocarrier);
	carrier(nocarrier, false);

	const u8 short_gw[3] = {10, 90, 0};
	const u32 max_idx = 0x80000000u;
	struct bad {
		int kind;
		int err;
		const char *text;
	};
	const bad cases[] = {
		{0, -EINVAL, "Invalid values in ancillary header"},
		{1, -EINVAL, "Invalid nexthop flags in ancillary header"},
		{2, -EINVAL, "Invalid address family"},
		{3, -EINVAL, "Invalid attributes in request"},
		{4, -EINVAL, "Invalid family for group"},
		{5, -EINVAL, "Invalid length for nexthop group attribute"},
		{6, -EINVAL, "Reserved fields in nexthop_grp must be 0"},
		{7, -EINVAL, "Invalid value for weight"},
		{8, -EINVAL, "Nexthop id can not be used twice in a group"},
		{9, -EINVAL, "Invalid nexthop id"},
		{10, -EINVAL, "Multipath group can not be a nexthop within a group"},
		{11, -EINVAL, "Blackhole nexthop can not be used in a group with more than 1 path"},
		{12, -EINVAL, "No other attributes can be set in nexthop groups"},
		{13, -EINVAL, "Blackhole attribute can not be used with gateway, oif, encap or fdb"},
		{14, -EINVAL, "Device attribute required for non-blackhole and non-fdb nexthops"},
		{15, -EINVAL, "Invalid device index"},
		{16, -ENETDOWN, "Nexthop device is not up"},
		{17, -ENETDOWN, "Carrier for nexthop device is down"},
		{18, -EINVAL, "Invalid gateway"},
		{19, -EINVAL, "ONLINK flag can not be set for nexthop without a gateway"},
		{20, -EINVAL, "Replace requires nexthop id"},
		{21, -ENOENT, "Replace specified without create and no entry exists"},
		{22, -EINVAL, "Invalid group type"},
		{23, -EINVAL, "Fdb attribute can not be used with encap, oif or blackhole"},
		{24, -EINVAL, "LWT encapsulation attribute is missing"},
		// Get and delete requests.
		{30, -EINVAL, "Unexpected attribute in request"},
		{31, -EINVAL, "Nexthop id is missing"},
		{32, -EINVAL, "Invalid nexthop id"},
		{33, -EINVAL, "Invalid values in header"},
		{34, -ENOENT, nullptr},
		{35, -ENOENT, nullptr},
	};
	for (const bad &c : cases) {
		switch (c.kind) {
		case 0:
			req = nh_req(RTM_NEWNEXTHOP, NLM_F_CREATE, AF_INET, 0, RT_SCOPE_LINK);
			req.u32_(NHA_OIF, u32(f.eth->ifindex));
			break;
		case 1:
			req = nh_req(RTM_NEWNEXTHOP, NLM_F_CREATE, AF_INET, RTNH_F_DEAD);
			req.u32_(NHA_OIF, u32(f.eth->ifindex));
			break;
		case 2:
			req = nh_req(RTM_NEWNEXTHOP, NLM_F_CREATE, AF_UNSPEC);
			req.u32_(NHA_OIF, u32(f.eth->ifindex));
			break;
		case 3:
			req = single(20, f.eth, gw);
			req.u32_(NHA_MASTER, 1);
			break;
		case 4:
			req = nh_req(RTM_NEWNEXTHOP, NLM_F_CREATE, AF_INET);
			req.group({{1, 0, 0, 0}});
			break;
		case 5:
			req = nh_req(RTM_NEWNEXTHOP, NLM_F_CREATE, AF_UNSPEC);
			req.attr(NHA_GROUP, short_gw, 3);
			break;
		case 6:
			req = group_of(20, {{1, 0, 1, 0}});
			break;
		case 7:
			req = group_of(20, {{1, 255, 0, 0}});
			break;
		case 8:
			req = group_of(20, {{1, 0, 0, 0}, {1, 0, 0, 0}});
			break;
		case 9:
			req = group_of(20, {{1, 0, 0, 0}, {77, 0, 0, 0}});
			break;
		case 10:
			req = group_of(20, {{10, 0, 0, 0}});
			break;
		case 11:
			req = group_of(20, {{1, 0, 0, 0}, {3, 0, 0, 0}});
			break;
		case 12:
			req = group_of(20, {{1, 0, 0, 0}});
			req.u32_(NHA_OIF, u32(f.eth->ifindex));
			break;
		case 13:
			req = single(20, f.eth, 0);
			req.attr(NHA_BLACKHOLE, nullptr, 0);
			break;
		case 14:
			req = nh_req(RTM_NEWNEXTHOP, NLM_F_CREATE);
			req.u32_(NHA_ID, 20);
			break;
		case 15:
			req = nh_req(RTM_NEWNEXTHOP, NLM_F_CREATE);
			req.u32_(NHA_OIF, 4242);
			break;
		case 16:
			req = single(20, down, 0);
			break;
		case 17:
			req = single(20, nocarrier, 0);
			break;
		case 18:
			req = single(20, f.eth, 0);
			req.attr(NHA_GATEWAY, short_gw, 3);
			break;
		case 19:
			req = nh_req(RTM_NEWNEXTHOP, NLM_F_CREATE, AF_INET, RTNH_F_ONLINK);
			req.u32_(NHA_OIF, u32(f.eth->ifindex));
			break;
		case 20:
			req = single(0, f.eth, gw, NLM_F_REPLACE);
			break;
		case 21:
			req = single(20, f.eth, gw, NLM_F_REPLACE);
			break;
		case 22: {
			req = group_of(20, {{1, 0, 0, 0}});
			u16 type = 1;
			req.attr(NHA_GROUP_TYPE, &type, 2);
			break;
		}
		case 23:
			req = single(20, f.eth, gw);
			req.attr(NHA_FDB, nullptr, 0);
			break;
		case 24: {
			req = single(20, f.eth, gw);
			u16 type = 1;
			req.attr(NHA_ENCAP_TYPE, &type, 2);
			break;
		}
		case 30:
			req = by_id(RTM_GETNEXTHOP, 1);
			req.u32_(NHA_OIF, 1);
			break;
		case 31:
			req = nh_req(RTM_DELNEXTHOP, 0, AF_UNSPEC);
			break;
		case 32:
			req = by_id(RTM_DELNEXTHOP, 0);
			break;
		case 33:
			req = nh_req(RTM_GETNEXTHOP, 0, AF_UNSPEC, 0, 1);
			req.u32_(NHA_ID, 1);
			break;
		case 34:
			req = by_id(RTM_DELNEXTHOP, 99);
			break;
		case 35:
			req = by_id(RTM_GETNEXTHOP, 99);
			break;
		}
		int got = talk(f.n, req, r);
		if (got != c.err)
			ovtest_printf("  case %d: %d\n", c.kind, got);
		EXPECT_EQ(got, c.err);
		const char *text = ack_text(r, req);
		if (c.text) {
			ASSERT_TRUE(text != nullptr);
			EXPECT_STREQ(text, c.text);
		}
	}
	// The dump's own checks.
	static nh_req dump(RTM_GETNEXTHOP, 0);
	dump = nh_req(RTM_GETNEXTHOP, NLM_F_DUMP, AF_UNSPEC);
	dump.attr(NHA_OIF, &max_idx, 4);
	talk(f.n, dump, r);
	EXPECT_EQ(dump_error(r), -EINVAL);
	dump = nh_req(RTM_GETNEXTHOP, NLM_F_DUMP, AF_UNSPEC);
	dump.u32_(NHA_ID, 1);
	talk(f.n, dump, r);
	EXPECT_EQ(dump_error(r), -EINVAL);

	// Nothing was made or changed: 1, 3 and the group of 1.
	dump = nh_req(RTM_GETNEXTHOP, NLM_F_DUMP, AF_UNSPEC);
	talk(f.n, dump, r);
	u32 ids[8];
	int n;
	dumped_ids(r, ids, &n);
	ASSERT_EQ(n, 3);
	EXPECT_EQ(ids[0], 1u);
	EXPECT_EQ(ids[1], 3u);
	EXPECT_EQ(ids[2], 10u);
	EXPECT_EQ(int(nexthop_find_by_id(f.net, 10)->nh_grp->num_nh), 1);

	// Weight 254 is the largest: 255 in use.
	req = group_of(11, {{1, 254, 0, 0}});
	EXPECT_EQ(talk(f.n, req, r), 0);
	EXPECT_EQ(int(nexthop_find_by_id(f.net, 11)->nh_grp->nh_entries[0].weight), 255);
	netsim::destroy(down);
	netsim::destroy(nocarrier);
}

OVTEST(nexthop, ids_are_given_after_the_last_and_wrap)
{
	nh_fixture f;
	ASSERT_TRUE(f.ok());
	static replies r;
	static nh_req req(RTM_NEWNEXTHOP, 0);
	struct netns_nexthop *nn = net_nexthop(f.net);
	u32 saved = nn->last_id_allocated;
	req = single(1, f.eth, 0);
	ASSERT_EQ(talk(f.n, req, r), 0);
	// After the largest id comes 1, which is taken: 2.
	nn->last_id_allocated = 0xFFFFFFFFu;
	req = single(0, f.eth, 0);
	ASSERT_EQ(talk(f.n, req, r), 0);
	EXPECT_TRUE(nexthop_find_by_id(f.net, 2) != nullptr);
	EXPECT_EQ(nn->last_id_allocated, 2u);
	ASSERT_EQ(talk(f.n, req, r), 0);
	EXPECT_TRUE(nexthop_find_by_id(f.net, 3) != nullptr);
	nn->last_id_allocated = saved;
}

OVTEST(nexthop, device_events_remove_what_they_take_down)
{
	socktest::session s;
	netdevtest::own_net ns;
	ASSERT_TRUE(!IS_ERR(ns.net));
	struct net_device *eth = netsim::create(ns.net);
	ASSERT_TRUE(eth);
	{
		in_net where(ns.net);
		nl_sock n;
		ASSERT_TRUE(n.ok());
		static replies r;
		static nh_req req(RTM_NEWNEXTHOP, 0);
		req = single(1, eth, 0);
		ASSERT_EQ(talk(n, req, r), 0);
		req = nh_req(RTM_NEWNEXTHOP, NLM_F_CREATE);
		req.u32_(NHA_ID, 2);
		req.attr(NHA_BLACKHOLE, nullptr, 0);
		ASSERT_EQ(talk(n, req, r), 0);
		// The blackhole (on lo) survives lo going down; the single on
		// the netsim device goes with its carrier.
		{
			ovrin::rtnl_guard rtnl;
			dev_close(ns.lo());
		}
		EXPECT_TRUE(nexthop_find_by_id(ns.net, 2) != nullptr);
		carrier(eth, false);
		EXPECT_TRUE(nexthop_find_by_id(ns.net, 1) == nullptr);
		carrier(eth, true);
		req = single(1, eth, 0);
		ASSERT_EQ(talk(n, req, r), 0);
		{
			ovrin::rtnl_guard rtnl;
			dev_close(eth);
		}
		EXPECT_TRUE(nexthop_find_by_id(ns.net, 1) == nullptr);
		EXPECT_TRUE(nexthop_find_by_id(ns.net, 2) != nullptr);
		req = by_id(RTM_DELNEXTHOP, 2);
		EXPECT_EQ(talk(n, req, r), 0);
	}
	netdevtest::finish_cleanups();
	netsim::destroy(eth);
}

OVTEST(nexthop, new_and_del_need_net_admin_get_does_not)
{
	socktest::session s;
	static struct user_namespace child;
	child = init_user_ns;
	child.level = 1;
	child.parent = &init_user_ns;
	child.owner = GLOBAL_ROOT_UID;
	refcount_set(&child.ns.count, 1 << 20);
	struct net *owned = copy_net_ns(CF_NEW_NET_NS, &child, &init_net);
	ASSERT_TRUE(!IS_ERR(owned));
	{
		ovrin::rtnl_guard rtnl;
		dev_open(owned->loopback_dev, nullptr);
	}
	netdevtest::own_net other;
	const struct {
		struct net *net;
		bool net_admin;
		int error;
	} rows[] = {
		{other.net, true, 0},
		{other.net, false, -EPERM},
		{owned, true, 0},
		{owned, false, -EPERM},
	};
	for (const auto &row : rows) {
		in_net where(row.net);
		nl_sock n;
		ASSERT_TRUE(n.ok());
		static replies r;
		static nh_req add(RTM_NEWNEXTHOP, 0), get(RTM_GETNEXTHOP, 0), del(RTM_DELNEXTHOP, 0);
		add = nh_req(RTM_NEWNEXTHOP, NLM_F_CREATE);
		add.u32_(NHA_ID, 5);
		add.attr(NHA_BLACKHOLE, nullptr, 0);
		get = by_id(RTM_GETNEXTHOP, 5);
		del = by_id(RTM_DELNEXTHOP, 5);
		{
			no_cap denied(row.net_admin ? -1 : CAP_NET_ADMIN);
			EXPECT_EQ(talk(n, add, r), row.error);
		}
		if (row.error)
			ASSERT_EQ(talk(n, add, r), 0);
		{
			no_cap denied(row.net_admin ? -1 : CAP_NET_ADMIN);
			talk(n, get, r);
			EXPECT_EQ(int(r.msg[0]->nlmsg_type), int(RTM_NEWNEXTHOP));
			EXPECT_EQ(talk(n, del, r), row.error);
		}
		if (row.error)
			EXPECT_EQ(talk(n, del, r), 0);
		EXPECT_TRUE(nexthop_find_by_id(row.net, 5) == nullptr);
	}
	put_net(owned);
	netdevtest::finish_cleanups();
}
