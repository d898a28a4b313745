// Routes over routing netlink and the route ioctls: a route added,
// dumped with its attributes and removed; the refused requests with their
// reasons (nothing changes); the strict dump's checks; the ioctl's
// checks of family, mask and device, and the metrics it stores; the
// FIB-lookup protocol's answer and its silence for short requests.
#include "fib_fixture.h"
#include "../netlink_fixture.h"

#include <uapi/ovrin/route.h>

using namespace fibtest;
using namespace nltest;

namespace {

struct route_req : request {
	route_req(u16 type, u16 flags, u8 dst_len, u8 rt_type = RTN_UNICAST, u8 table = RT_TABLE_MAIN,
		  u8 scope = RT_SCOPE_LINK)
	    : request(type, u16(NLM_F_REQUEST | NLM_F_ACK | flags), &hdr(dst_len, rt_type, table, scope),
		      sizeof(struct rtmsg))
	{
	}
	static const struct rtmsg &hdr(u8 dst_len, u8 rt_type, u8 table, u8 scope)
	{
		static struct rtmsg h;
		h = {};
		h.rtm_family = AF_INET;
		h.rtm_dst_len = dst_len;
		h.rtm_type = rt_type;
		h.rtm_table = table;
		h.rtm_scope = scope;
		h.rtm_protocol = RTPROT_STATIC;
		return h;
	}
};

// Whether the dump r holds a route message for dst/len.
bool dumped(const replies &r, __be32 dst, u8 len, int *oif = nullptr, u32 *table = nullptr)
{
	for (int i = 0; i < r.n; i++) {
		if (r.msg[i]->nlmsg_type != RTM_NEWROUTE)
			continue;
		auto *rtm = static_cast<const struct rtmsg *>(nlmsg_data(r.msg[i]));
		if (rtm->rtm_dst_len != len)
			continue;
		const struct nlattr *d = r.attr(i, sizeof(struct rtmsg), RTA_DST);
		if (len && (!d || nla_get_u32(d) != dst))
			continue;
		if (oif) {
			const struct nlattr *o = r.attr(i, sizeof(struct rtmsg), RTA_OIF);
			*oif = o ? int(nla_get_u32(o)) : 0;
		}
		if (table) {
			const struct nlattr *tab = r.attr(i, sizeof(struct rtmsg), RTA_TABLE);
			*table = tab ? nla_get_u32(tab) : 0;
		}
		return true;
	}
	return false;
}

} // namespace

OVTEST(fib_netlink, a_route_is_added_dumped_and_removed)
{
	socktest::session s;
	struct net_device *eth = netsim::create(&init_net);
	ASSERT_TRUE(eth);
	ASSERT_EQ(add_addr(eth, ip4(10, 76, 0, 1), 24), 0);
	nl_sock n;
	ASSERT_TRUE(n.ok());
	static replies r;
	const __be32 dst = ip4(10, 77, 0, 0);

	static route_req add(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, 16);
	add.u32_(RTA_DST, dst);
	add.u32_(RTA_OIF, u32(eth->ifindex));
	add.u32_(RTA_PRIORITY, 5);
	EXPECT_EQ(talk(n, add, r), 0);
	EXPECT_EQ(talk(n, add, r), -EEXIST);

	// A table above 255 is named by RTA_TABLE, the header says 252.
	static route_req big(RTM_NEWROUTE, NLM_F_CREATE, 16, RTN_UNICAST, 0);
	big.u32_(RTA_DST, dst);
	big.u32_(RTA_OIF, u32(eth->ifindex));
	big.u32_(RTA_TABLE, 1000);
	EXPECT_EQ(talk(n, big, r), 0);

	struct rtmsg g = {};
	g.rtm_family = AF_INET;
	static request dump(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof g);
	EXPECT_EQ(talk(n, dump, r), 1);
	int oif = 0;
	u32 table = 0;
	ASSERT_TRUE(dumped(r, dst, 16, &oif, &table));
	EXPECT_EQ(oif, eth->ifindex);
	bool seen_big = false;
	for (int i = 0; i < r.n; i++) {
		if (r.msg[i]->nlmsg_type != RTM_NEWROUTE)
			continue;
		auto *rtm = static_cast<const struct rtmsg *>(nlmsg_data(r.msg[i]));
		const struct nlattr *tab = r.attr(i, sizeof(struct rtmsg), RTA_TABLE);
		if (tab && nla_get_u32(tab) == 1000) {
			EXPECT_EQ(int(rtm->rtm_table), int(RT_TABLE_COMPAT));
			seen_big = true;
		}
	}
	EXPECT_TRUE(seen_big);
	// The address's local route is there too, in table 255.
	EXPECT_TRUE(dumped(r, ip4(10, 76, 0, 1), 32, nullptr, &table));
	EXPECT_EQ(table, u32(RT_TABLE_LOCAL));

	static route_req del(RTM_DELROUTE, 0, 16);
	del.u32_(RTA_DST, dst);
	EXPECT_EQ(talk(n, del, r), 0);
	EXPECT_EQ(talk(n, del, r), -ESRCH);
	static route_req del_big(RTM_DELROUTE, 0, 16, RTN_UNICAST, 0);
	del_big.u32_(RTA_DST, dst);
	del_big.u32_(RTA_TABLE, 1000);
	EXPECT_EQ(talk(n, del_big, r), 0);
	EXPECT_EQ(talk(n, dump, r), 1);
	EXPECT_FALSE(dumped(r, dst, 16));
	netsim::destroy(eth);
}

OVTEST(fib_netlink, refused_requests_say_why_and_change_nothing)
{
	socktest::session s;
	nl_sock n;
	ASSERT_TRUE(n.ok());
	EXPECT_EQ(n.setopt(SOL_NETLINK, NETLINK_EXT_ACK, 1), 0);
	static replies r;
	const __be32 dst = ip4(10, 78, 0, 0);
	const __be32 zero = 0;
	struct {
		u16 family;
		u8 addr[4];
	} __attribute__((packed)) via = {AF_INET, {10, 0, 0, 1}};
	struct {
		u16 family;
		u8 addr[3];
	} __attribute__((packed)) short_via = {AF_INET, {10, 0, 0}};

	struct bad {
		u16 type;
		u8 rt_type;
		u8 table;
		int attrs; // 1: gateway 0 and via; 2: nexthop id with device; 3: short via; 4: table 4242
		int err;
		const char *text;
	};
	const bad cases[] = {
		{RTM_NEWROUTE, 12, RT_TABLE_MAIN, 0, -EINVAL, "Invalid route type"},
		{RTM_NEWROUTE, RTN_UNICAST, RT_TABLE_MAIN, 1, -EINVAL,
		 "Nexthop configuration can not contain both GATEWAY and VIA"},
		{RTM_NEWROUTE, RTN_UNICAST, RT_TABLE_MAIN, 2, -EINVAL,
		 "Nexthop specification and nexthop id are mutually exclusive"},
		{RTM_NEWROUTE, RTN_UNICAST, RT_TABLE_MAIN, 3, -EINVAL, "Invalid IPv4 address in RTA_VIA"},
		{RTM_DELROUTE, RTN_UNICAST, 0, 4, -ESRCH, "FIB table does not exist"},
		{RTM_NEWROUTE, RTN_UNICAST, RT_TABLE_MAIN, 5, -EINVAL, "Nexthop id does not exist"},
	};
	for (const bad &c : cases) {
		static route_req req(0, 0, 0);
		req = route_req(c.type, NLM_F_CREATE, 16, c.rt_type, c.table);
		req.u32_(RTA_DST, dst);
		switch (c.attrs) {
		case 1:
			req.attr(RTA_GATEWAY, &zero, 4);
			req.attr(RTA_VIA, &via, sizeof via);
			break;
		case 2:
			req.u32_(RTA_NH_ID, 7);
			req.u32_(RTA_OIF, 1);
			break;
		case 3:
			req.attr(RTA_VIA, &short_via, sizeof short_via);
			break;
		case 4:
			req.u32_(RTA_TABLE, 4242);
			break;
		case 5:
			req.u32_(RTA_NH_ID, 7);
			break;
		}
		int got = talk(n, req, r);
		EXPECT_EQ(got, c.err);
		if (got != c.err)
			ovtest_printf("  case %d: %d\n", int(&c - cases), got);
		const char *text = ack_text(r, req);
		ASSERT_TRUE(text != nullptr);
		EXPECT_STREQ(text, c.text);
	}
	struct fib_result res = {};
	EXPECT_EQ(lookup(&init_net, ip4(10, 78, 0, 1), &res), -ENETUNREACH);

	// The strict dump takes only RTA_TABLE and RTA_OIF.
	EXPECT_EQ(n.setopt(SOL_NETLINK, NETLINK_GET_STRICT_CHK, 1), 0);
	struct rtmsg g = {};
	g.rtm_family = AF_INET;
	static request mark(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof g);
	mark.u32_(RTA_MARK, 1);
	talk(n, mark, r);
	EXPECT_EQ(dump_error(r), -EINVAL);
	g.rtm_dst_len = 8;
	static request hdr(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof g);
	talk(n, hdr, r);
	EXPECT_EQ(dump_error(r), -EINVAL);
	g.rtm_dst_len = 0;
	static request unknown(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof g);
	unknown.u32_(RTA_TABLE, 4242);
	talk(n, unknown, r);
	EXPECT_EQ(dump_error(r), -ENOENT);
}

OVTEST(fib_netlink, route_ioctls_check_their_record)
{
	struct net_device *eth = netsim::create(&init_net);
	ASSERT_TRUE(eth);
	char devname[IFNAMSIZ] = {};
	char nosuch[IFNAMSIZ] = "nosuchdev0";
	strscpy(devname, eth->name, IFNAMSIZ);
	auto sin = [](struct sockaddr *sa, u16 family, __be32 a) {
		memset(sa, 0, sizeof *sa);
		sa->sa_family = family;
		memcpy(sa->sa_data + 2, &a, 4);
	};
	struct rt_case {
		u16 dst_family;
		__be32 dst;
		__be32 mask;
		char *dev;
		unsigned int cmd;
		int err;
	};
	const rt_case cases[] = {
		{AF_INET6, ip4(10, 79, 0, 0), ip4(255, 255, 0, 0), devname, SIOCADDRT, -EAFNOSUPPORT},
		{AF_INET, ip4(10, 79, 0, 0), ip4(255, 0, 255, 0), devname, SIOCADDRT, -EINVAL},
		{AF_INET, ip4(10, 79, 0, 1), ip4(255, 255, 0, 0), devname, SIOCADDRT, -EINVAL},
		{AF_INET, ip4(10, 79, 0, 0), ip4(255, 255, 0, 0), nosuch, SIOCADDRT, -ENODEV},
		{AF_INET, ip4(10, 79, 0, 0), ip4(255, 255, 0, 0), devname, 0x8910, -EINVAL},
		{AF_INET, ip4(10, 79, 0, 0), ip4(255, 255, 0, 0), devname, SIOCDELRT, -ESRCH},
	};
	for (const rt_case &c : cases) {
		struct rtentry rt = {};
		sin(&rt.rt_dst, c.dst_family, c.dst);
		sin(&rt.rt_genmask, AF_INET, c.mask);
		rt.rt_dev = c.dev;
		EXPECT_EQ(ip_rt_ioctl(&init_net, c.cmd, &rt), c.err);
	}
	{
		no_cap denied(CAP_NET_ADMIN);
		struct rtentry rt = {};
		sin(&rt.rt_dst, AF_INET, ip4(10, 79, 0, 0));
		EXPECT_EQ(ip_rt_ioctl(&init_net, SIOCADDRT, &rt), -EPERM);
	}

	// MTU 1500 is stored as advertised MSS 1460; the initial RTT times 8.
	struct rtentry rt = {};
	sin(&rt.rt_dst, AF_INET, ip4(10, 79, 0, 0));
	sin(&rt.rt_genmask, AF_INET, ip4(255, 255, 0, 0));
	rt.rt_dev = devname;
	rt.rt_flags = RTF_UP | RTF_MTU | RTF_IRTT;
	rt.rt_mtu = 1500;
	rt.rt_irtt = 100;
	ASSERT_EQ(ip_rt_ioctl(&init_net, SIOCADDRT, &rt), 0);
	struct fib_result res = {};
	ASSERT_EQ(lookup(&init_net, ip4(10, 79, 3, 3), &res), 0);
	EXPECT_EQ(res.fi->fib_metrics->metrics[RTAX_ADVMSS - 1], 1460U);
	EXPECT_EQ(res.fi->fib_metrics->metrics[RTAX_RTT - 1], 800U);
	EXPECT_EQ(int(res.fi->fib_protocol), RTPROT_BOOT);
	EXPECT_EQ(int(res.scope), int(RT_SCOPE_LINK));
	EXPECT_EQ(ip_rt_ioctl(&init_net, SIOCDELRT, &rt), 0);
	EXPECT_EQ(lookup(&init_net, ip4(10, 79, 3, 3), &res), -ENETUNREACH);
	netsim::destroy(eth);
}

OVTEST(fib_netlink, the_lookup_protocol_answers_whole_requests_only)
{
	socktest::session s;
	struct net_device *eth = netsim::create(&init_net);
	ASSERT_TRUE(eth);
	ASSERT_EQ(add_addr(eth, ip4(10, 81, 0, 1), 24), 0);
	nl_sock n(NETLINK_FIB_LOOKUP);
	ASSERT_TRUE(n.ok());
	struct fib_result_nl frn = {};
	frn.fl_addr = ip4(10, 81, 0, 1);
	frn.tb_id_in = RT_TABLE_LOCAL;
	static request req(0, NLM_F_REQUEST, &frn, sizeof frn);
	ASSERT_EQ(n.send(req.buf, req.len), long(req.len));
	alignas(4) u8 buf[256];
	long got = n.recv(buf, sizeof buf);
	ASSERT_TRUE(got >= long(NLMSG_HDRLEN + sizeof frn));
	auto *ans = static_cast<struct fib_result_nl *>(nlmsg_data(reinterpret_cast<struct nlmsghdr *>(buf)));
	EXPECT_EQ(ans->err, 0);
	EXPECT_EQ(int(ans->type), int(RTN_LOCAL));
	EXPECT_EQ(ans->prefixlen, 32);
	EXPECT_EQ(int(ans->tb_id), int(RT_TABLE_LOCAL));

	// A missing table: -ENOENT.
	frn.tb_id_in = 77;
	static request none(0, NLM_F_REQUEST, &frn, sizeof frn);
	ASSERT_EQ(n.send(none.buf, none.len), long(none.len));
	got = n.recv(buf, sizeof buf);
	ASSERT_TRUE(got >= long(NLMSG_HDRLEN + sizeof frn));
	EXPECT_EQ(static_cast<struct fib_result_nl *>(nlmsg_data(reinterpret_cast<struct nlmsghdr *>(buf)))->err,
		  -ENOENT);

	// Under 36 bytes: no answer.
	static request shorty(0, NLM_F_REQUEST, &frn, 16);
	ASSERT_EQ(n.send(shorty.buf, shorty.len), long(shorty.len));
	EXPECT_LT(n.recv(buf, sizeof buf), 0);
	netsim::destroy(eth);
}
