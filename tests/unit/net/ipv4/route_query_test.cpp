// Route queries over routing netlink: the strict request's checks with
// their reasons, the answers for local, forwarded and refused packets,
// the FIB route that matched, and a multicast answer the multicast layer
// keeps until its route resolves; the route layer's /proc files.
#include "arp_fixture.h"
#include "../netlink_fixture.h"
#include "../../fs/proc/proc_fixture.h"
#include "../../kernel/child_fixture.h"

#include <ovrin/route.h>
#include <ovrin/string.h>
#include <ovrin/mroute.h>
#include <uapi/ovrin/route.h>

using namespace ipv4test;
using namespace nltest;
using arptest::second_device;

namespace {

constexpr __be32 LOCAL = addr(10, 0, 0, 1);
constexpr __be32 SENDER = addr(10, 0, 0, 2);
constexpr __be32 GATEWAY = addr(10, 0, 0, 3);
constexpr __be32 FAR = addr(10, 7, 1, 1);

struct get_req : request {
	explicit get_req(u8 dst_len = 32, u32 flags = 0, u8 table = 0)
	    : request(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_ACK, &hdr(dst_len, flags, table), sizeof(struct rtmsg))
	{
	}
	static const struct rtmsg &hdr(u8 dst_len, u32 flags, u8 table)
	{
		static struct rtmsg h;
		h = {};
		h.rtm_family = AF_INET;
		h.rtm_dst_len = dst_len;
		h.rtm_flags = flags;
		h.rtm_table = table;
		return h;
	}
};

// A namespace of the case's own (lo, netsim 10.0.0.1/24, a second device
// 10.0.1.1/24, 10.7.0.0/16 via 10.0.0.3) and a routing socket in it.
replies &shared_replies()
{
	static replies r;
	return r;
}

struct query_fixture {
	socktest::session s;
	net_fixture f;
	second_device out{f.net(), addr(10, 0, 1, 1), 24};
	in_net in{f.net()};
	nl_sock n;
	replies &r = shared_replies();
	query_fixture() { add_route(f.net(), addr(10, 7, 0, 0), 16, RTN_UNICAST, f.sim, GATEWAY); }

	// The route message of the answer (null when none came).
	const struct rtmsg *answer() const
	{
		for (int i = 0; i < r.n; i++)
			if (r.msg[i]->nlmsg_type == RTM_NEWROUTE)
				return static_cast<const struct rtmsg *>(nlmsg_data(r.msg[i]));
		return nullptr;
	}
	const struct nlattr *attr(int type) const
	{
		for (int i = 0; i < r.n; i++)
			if (r.msg[i]->nlmsg_type == RTM_NEWROUTE)
				return r.attr(i, sizeof(struct rtmsg), type);
		return nullptr;
	}
	u32 u32_of(int type) const
	{
		const struct nlattr *a = attr(type);
		return a ? nla_get_u32(a) : 0xdeadbeef;
	}
};

} // namespace

// A strict request names only what a query uses; each refusal has its
// reason, and a lax socket's request with the same header is answered.
OVTEST(route_query, strict_requests_are_checked)
{
	query_fixture q;
	ASSERT_TRUE(q.n.ok());
	ASSERT_EQ(q.n.setopt(SOL_NETLINK, NETLINK_EXT_ACK, 1), 0);
	ASSERT_EQ(q.n.setopt(SOL_NETLINK, NETLINK_GET_STRICT_CHK, 1), 0);
	struct row {
		const char *text;
		u8 dst_len;
		u32 flags;
		u8 table;
		int attr; // 0, RTA_DST, RTA_TABLE, RTA_IP_PROTO
		int err;
	};
	static const row rows[] = {
		{"ipv4: Invalid values in header for route get request", 24, 0, 0, 0, -EINVAL},
		{"ipv4: Invalid values in header for route get request", 32, 0, RT_TABLE_MAIN, 0, -EINVAL},
		{"ipv4: Unsupported rtm_flags for route get request", 32, RTM_F_CLONED, 0, 0, -EINVAL},
		{"ipv4: rtm_src_len and rtm_dst_len must be 32 for IPv4", 0, 0, 0, RTA_DST, -EINVAL},
		{"ipv4: Unsupported attribute in route get request", 32, 0, 0, RTA_TABLE, -EINVAL},
		{"Unsupported ip proto", 32, 0, 0, RTA_IP_PROTO, -EOPNOTSUPP},
	};
	for (const row &c : rows) {
		t->context = c.text;
		static get_req req;
		req = get_req(c.dst_len, c.flags, c.table);
		if (c.attr != RTA_DST)
			req.u32_(RTA_DST, FAR);
		switch (c.attr) {
		case RTA_DST:
			req.u32_(RTA_DST, FAR);
			break;
		case RTA_TABLE:
			req.u32_(RTA_TABLE, RT_TABLE_MAIN);
			break;
		case RTA_IP_PROTO: {
			const u8 gre = 47;
			req.attr(RTA_IP_PROTO, &gre, 1);
			break;
		}
		}
		EXPECT_EQ(talk(q.n, req, q.r), c.err);
		EXPECT_TRUE(q.answer() == nullptr);
		const char *text = ack_text(q.r, req);
		ASSERT_TRUE(text != nullptr);
		EXPECT_STREQ(text, c.text);
	}
	t->context = nullptr;
	// Too short for a route header, strict or not.
	static request tiny(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_ACK, "\x02\0\0", 4);
	EXPECT_EQ(talk(q.n, tiny, q.r), -EINVAL);
	EXPECT_STREQ(ack_text(q.r, tiny), "ipv4: Invalid header for route get request");

	ASSERT_EQ(q.n.setopt(SOL_NETLINK, NETLINK_GET_STRICT_CHK, 0), 0);
	static get_req lax(24, 0, RT_TABLE_MAIN);
	lax.u32_(RTA_DST, FAR);
	lax.u32_(RTA_TABLE, RT_TABLE_MAIN);
	EXPECT_EQ(talk(q.n, lax, q.r), 0);
	EXPECT_TRUE(q.answer() != nullptr);
}

// Output queries: a local address is answered by "lo" with the address
// chosen as source; a far one through its gateway; the lookup-table flag
// names the table that answered.
OVTEST(route_query, output_answers)
{
	query_fixture q;
	ASSERT_TRUE(q.n.ok());
	static get_req local(32, RTM_F_LOOKUP_TABLE);
	local.u32_(RTA_DST, LOCAL);
	ASSERT_EQ(talk(q.n, local, q.r), 0);
	const struct rtmsg *m = q.answer();
	ASSERT_TRUE(m != nullptr);
	EXPECT_EQ(m->rtm_type, RTN_LOCAL);
	// Until a namespace has rules of its own, the local table lives in
	// the main table's trie: the main table answered.
	EXPECT_EQ(m->rtm_table, RT_TABLE_MAIN);
	EXPECT_EQ(q.u32_of(RTA_TABLE), u32(RT_TABLE_MAIN));
	EXPECT_TRUE(m->rtm_flags & RTM_F_CLONED);
	EXPECT_EQ(m->rtm_dst_len, 32);
	EXPECT_EQ(m->rtm_src_len, 0);
	EXPECT_EQ(q.u32_of(RTA_OIF), u32(q.f.net()->loopback_dev->ifindex));
	EXPECT_EQ(q.u32_of(RTA_PREFSRC), u32(LOCAL));
	EXPECT_TRUE(q.attr(RTA_CACHEINFO) != nullptr);
	EXPECT_TRUE(q.attr(RTA_IIF) == nullptr);

	static get_req far(32, RTM_F_NOTIFY);
	far.u32_(RTA_DST, FAR);
	far.u32_(RTA_MARK, 7);
	ASSERT_EQ(talk(q.n, far, q.r), 0);
	m = q.answer();
	ASSERT_TRUE(m != nullptr);
	EXPECT_EQ(m->rtm_type, RTN_UNICAST);
	EXPECT_EQ(m->rtm_table, RT_TABLE_MAIN);
	EXPECT_TRUE(m->rtm_flags & RTM_F_NOTIFY);
	EXPECT_EQ(q.u32_of(RTA_OIF), u32(q.f.sim->ifindex));
	EXPECT_EQ(q.u32_of(RTA_GATEWAY), u32(GATEWAY));
	EXPECT_EQ(q.u32_of(RTA_MARK), 7U);
	EXPECT_EQ(q.u32_of(RTA_DST), u32(FAR));

	// Nothing routes there.
	static get_req nowhere;
	nowhere.u32_(RTA_DST, addr(192, 168, 9, 9));
	EXPECT_EQ(talk(q.n, nowhere, q.r), -ENETUNREACH);
	EXPECT_TRUE(q.answer() == nullptr);
}

// Input queries: as received on netsim, a far packet is forwarded (its
// input device reported, a redirect marked, since it leaves by netsim
// too) or, with forwarding off, refused with the unreachable entry's
// error; an unknown input device is -ENODEV.
OVTEST(route_query, input_answers)
{
	query_fixture q;
	ASSERT_TRUE(q.n.ok());
	auto req = [&](int iif) -> get_req & {
		static get_req g;
		g = get_req();
		g.u32_(RTA_SRC, SENDER);
		g.u32_(RTA_DST, FAR);
		g.u32_(RTA_IIF, u32(iif));
		return g;
	};
	get_req *g = &req(q.f.sim->ifindex);
	EXPECT_EQ(talk(q.n, *g, q.r), -EHOSTUNREACH);
	EXPECT_TRUE(q.answer() == nullptr);

	IPV4_DEVCONF(q.f.conf(q.f.sim), FORWARDING) = 1;
	rt_cache_flush(q.f.net());
	g = &req(q.f.sim->ifindex);
	ASSERT_EQ(talk(q.n, *g, q.r), 0);
	const struct rtmsg *m = q.answer();
	ASSERT_TRUE(m != nullptr);
	EXPECT_EQ(m->rtm_src_len, 32);
	EXPECT_EQ(q.u32_of(RTA_SRC), u32(SENDER));
	EXPECT_EQ(q.u32_of(RTA_IIF), u32(q.f.sim->ifindex));
	EXPECT_EQ(q.u32_of(RTA_OIF), u32(q.f.sim->ifindex));
	EXPECT_TRUE(q.attr(RTA_PREFSRC) == nullptr);

	g = &req(9999);
	EXPECT_EQ(talk(q.n, *g, q.r), -ENODEV);
}

// The FIB-match flag answers with the route that matched, its prefix and
// length; without a route the lookup's error.
OVTEST(route_query, fib_match)
{
	query_fixture q;
	ASSERT_TRUE(q.n.ok());
	static get_req match(32, RTM_F_FIB_MATCH);
	match.u32_(RTA_DST, FAR);
	ASSERT_EQ(talk(q.n, match, q.r), 0);
	const struct rtmsg *m = q.answer();
	ASSERT_TRUE(m != nullptr);
	EXPECT_EQ(m->rtm_dst_len, 16);
	EXPECT_EQ(q.u32_of(RTA_DST), u32(addr(10, 7, 0, 0)));
	EXPECT_EQ(q.u32_of(RTA_GATEWAY), u32(GATEWAY));
	EXPECT_FALSE(m->rtm_flags & RTM_F_CLONED);

	static get_req none(32, RTM_F_FIB_MATCH);
	none.u32_(RTA_DST, addr(192, 168, 9, 9));
	EXPECT_EQ(talk(q.n, none, q.r), -ENETUNREACH);
}

// A multicast packet forwarded by multicast routing: its layer fills the
// answer instead of the input device.  While the route is unresolved the
// query waits (no half-built message goes out); the daemon's entry
// answers it with the route, and an entry that never comes with
// -ETIMEDOUT after ten seconds.
OVTEST(route_query, multicast_answer_left_to_multicast_routing)
{
	query_fixture q;
	ASSERT_TRUE(q.n.ok());
	struct socket *daemon = nullptr;
	ASSERT_EQ(sock_create_kern(q.f.net(), AF_INET, SOCK_RAW, IPPROTO_IGMP, &daemon), 0);
	struct release {
		struct socket *s;
		~release() { sock_release(s); }
	} undo{daemon};
	auto opt = [daemon](int name, const void *v, unsigned int len) {
		return daemon->ops->setsockopt(daemon, SOL_IP, name, KERNEL_SOCKPTR(const_cast<void *>(v)), len);
	};
	const int one = 1;
	ASSERT_EQ(opt(MRT_INIT, &one, sizeof one), 0);
	struct vifctl v = {};
	v.vifc_flags = VIFF_USE_IFINDEX;
	v.vifc_lcl_ifindex = q.f.sim->ifindex;
	ASSERT_EQ(opt(MRT_ADD_VIF, &v, sizeof v), 0);
	v.vifc_vifi = 1;
	v.vifc_lcl_ifindex = q.out.dev->ifindex;
	ASSERT_EQ(opt(MRT_ADD_VIF, &v, sizeof v), 0);

	struct row {
		const char *what;
		u8 third;
		bool resolve;
	};
	static const row rows[] = {{"resolved later", 3, true}, {"never resolved", 4, false}};
	for (const row &c : rows) {
		t->context = c.what;
		const __be32 group = addr(239, 1, 2, c.third);
		static get_req g;
		g = get_req();
		g.u32_(RTA_SRC, SENDER);
		g.u32_(RTA_DST, group);
		g.u32_(RTA_IIF, u32(q.f.sim->ifindex));
		EXPECT_EQ(talk(q.n, g, q.r), 0);
		EXPECT_TRUE(q.answer() == nullptr);
		q.r = replies();
		if (c.resolve) {
			struct mfcctl m = {};
			m.mfcc_origin = SENDER;
			m.mfcc_mcastgrp = group;
			m.mfcc_ttls[1] = 1;
			ASSERT_EQ(opt(MRT_ADD_MFC, &m, sizeof m), 0);
		} else {
			time_test::pass_jiffies(MFC_UNRES_LIFE + HZ);
		}
		q.r.read(q.n);
		ASSERT_EQ(q.r.n, 1);
		if (c.resolve) {
			ASSERT_EQ(q.r.msg[0]->nlmsg_type, RTM_NEWROUTE);
			EXPECT_EQ(q.answer()->rtm_type, RTN_MULTICAST);
			EXPECT_EQ(q.u32_of(RTA_DST), u32(group));
			const struct nlattr *mp = q.attr(RTA_MULTIPATH);
			ASSERT_TRUE(mp != nullptr);
			EXPECT_EQ(static_cast<const struct rtnexthop *>(nla_data(mp))->rtnh_ifindex,
				  q.out.dev->ifindex);
			EXPECT_EQ(q.r.msg[0]->nlmsg_len, u32(q.r.used));
		} else {
			EXPECT_EQ(q.r.error(), -ETIMEDOUT);
		}
		// Answered now, at once.
		if (c.resolve) {
			EXPECT_EQ(talk(q.n, g, q.r), 0);
			EXPECT_TRUE(q.attr(RTA_MULTIPATH) != nullptr);
			EXPECT_TRUE(q.attr(RTA_CACHEINFO) != nullptr);
		}
	}
	t->context = nullptr;
}

namespace {

char text[8192];
long got;
constinit const char *wanted = nullptr;

long read_net(const char *name)
{
	wanted = name;
	child_fixture::in_child([] {
		proctest::mount m;
		char path[40] = "net/";
		strlcat(path, wanted, sizeof path);
		got = m.read(path, text, sizeof text);
	});
	return got;
}

} // namespace

// /proc/net/rt_cache is its header alone, stat/rt_cache a header and one
// line per processor with the entry count first, rt_acct 4096 bytes.
OVTEST(route_query, proc_files)
{
	ASSERT_EQ(read_net("rt_cache"), 128L);
	EXPECT_EQ(strncmp(text, "Iface\tDestination\tGateway \tFlags", 32), 0);
	EXPECT_EQ(text[126], ' ');
	EXPECT_EQ(text[127], '\n');

	ASSERT_TRUE(read_net("stat/rt_cache") > 0);
	const char *line2 = strchr(text, '\n');
	ASSERT_TRUE(line2 != nullptr);
	EXPECT_EQ(strncmp(text, "entries  in_hit in_slow_tot", 27), 0);
	line2++;
	char entries[9] = {};
	snprintf(entries, sizeof entries, "%08x", unsigned(atomic_read(&ipv4_dst_ops.entries)));
	EXPECT_EQ(strncmp(line2, entries, 8), 0);
	EXPECT_EQ(strlen(line2), size_t(17 * 9 + 2 + 1));

	EXPECT_EQ(read_net("rt_acct"), 4096L);
}

// A FIB dump asking for cloned routes reports the entries bound to next-hop
// exceptions (here a path MTU learned for one host), and only them; a
// dump of routes leaves them out.
OVTEST(route_query, dumps_report_exception_entries)
{
	query_fixture q;
	ASSERT_TRUE(q.n.ok());
	struct fib_nh_common *nhc = path_to(q.f.net(), FAR);
	ASSERT_TRUE(nhc != nullptr);
	update_or_create_fnhe(nhc, FAR, 0, 1400, false, jiffies + 600 * HZ);
	struct flowi4 fl4 = {};
	fl4.daddr = FAR;
	struct rtable *rt = ip_route_output_key(q.f.net(), &fl4);
	ASSERT_TRUE(!IS_ERR(rt));
	EXPECT_EQ(dst_mtu(&rt->dst), 1400U);
	ip_rt_put(rt);

	ASSERT_EQ(q.n.setopt(SOL_NETLINK, NETLINK_GET_STRICT_CHK, 1), 0);
	struct row {
		u32 flags;
		bool routes, exception;
	} rows[] = {{RTM_F_CLONED, false, true}, {0, true, false}};
	for (const row &c : rows) {
		struct rtmsg h = {};
		h.rtm_family = AF_INET;
		h.rtm_flags = c.flags;
		static request dump(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, &h, sizeof h);
		dump = request(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, &h, sizeof h);
		talk(q.n, dump, q.r);
		EXPECT_EQ(dump_error(q.r), 0);
		bool routes = false, exception = false;
		for (int i = 0; i < q.r.n; i++) {
			if (q.r.msg[i]->nlmsg_type != RTM_NEWROUTE)
				continue;
			auto *m = static_cast<const struct rtmsg *>(nlmsg_data(q.r.msg[i]));
			const struct nlattr *d = q.r.attr(i, sizeof(struct rtmsg), RTA_DST);
			if (m->rtm_flags & RTM_F_CLONED) {
				EXPECT_EQ(m->rtm_dst_len, 32);
				ASSERT_TRUE(d != nullptr);
				EXPECT_EQ(nla_get_u32(d), u32(FAR));
				EXPECT_TRUE(q.r.msg[i]->nlmsg_flags & NLM_F_DUMP_FILTERED);
				const struct nlattr *mx = q.r.attr(i, sizeof(struct rtmsg), RTA_METRICS);
				ASSERT_TRUE(mx != nullptr);
				const struct nlattr *mtu = nla_find(static_cast<const struct nlattr *>(nla_data(mx)),
								    nla_len(mx), RTAX_MTU);
				ASSERT_TRUE(mtu != nullptr);
				EXPECT_EQ(nla_get_u32(mtu), 1400U);
				exception = true;
			} else {
				routes = true;
			}
		}
		EXPECT_EQ(routes, c.routes);
		EXPECT_EQ(exception, c.exception);
	}
}
