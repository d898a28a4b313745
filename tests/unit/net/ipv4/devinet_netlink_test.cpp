// Addresses and device settings over routing netlink: the refused
// requests (nothing changes, the device's settings still follow
// "default"); an address added, dumped with its lifetimes, replaced
// (metric and lifetimes only) and removed, with the address group told;
// promotion of a secondary when the primary is removed by request; the
// strict dump's checks and the filtered dump; the settings of a device,
// "all" and "default", one by one and dumped, "all" and "default" last.
#include "devinet_fixture.h"
#include "../netlink_fixture.h"

#include "../../kernel/time/pass_time.h"

using namespace fibtest;
using namespace nltest;
using devinettest::group_listener;
using devinettest::heard;
using devinettest::in_net;

namespace {

// The extended-ack text of the error reply that ends r, or "".
const char *ack_or_done_text(const replies &r, request &req)
{
	if (!r.n)
		return "";
	struct nlmsghdr *h = r.msg[r.n - 1];
	int tail = int(NLMSG_ALIGN(NLMSG_HDRLEN + sizeof(struct nlmsgerr) + req.nlh()->nlmsg_len - NLMSG_HDRLEN));
	if (h->nlmsg_type == NLMSG_DONE)
		tail = int(NLMSG_HDRLEN + sizeof(int));
	const struct nlattr *text = nla_find(reinterpret_cast<struct nlattr *>(reinterpret_cast<u8 *>(h) + tail),
					     int(h->nlmsg_len) - tail, NLMSGERR_ATTR_MSG);
	return text ? static_cast<const char *>(nla_data(text)) : "";
}

struct addr_req : request {
	addr_req(u16 type, u16 flags, int index, u8 prefixlen, u8 family = AF_INET, u8 ifa_flags = 0)
	    : request(type, u16(NLM_F_REQUEST | NLM_F_ACK | flags), &hdr(index, prefixlen, family, ifa_flags),
		      sizeof(struct ifaddrmsg))
	{
	}
	static const struct ifaddrmsg &hdr(int index, u8 prefixlen, u8 family, u8 ifa_flags)
	{
		static struct ifaddrmsg h;
		h = {};
		h.ifa_family = family;
		h.ifa_prefixlen = prefixlen;
		h.ifa_flags = ifa_flags;
		h.ifa_index = u32(index);
		return h;
	}
	addr_req &local(__be32 a)
	{
		u32_(IFA_LOCAL, a);
		return *this;
	}
	addr_req &cache(u32 preferred, u32 valid)
	{
		struct ifa_cacheinfo ci = {preferred, valid, 0, 0};
		attr(IFA_CACHEINFO, &ci, sizeof ci);
		return *this;
	}
};

// The dumped address message for local in r (its index, or -1).
int find_dumped(const replies &r, __be32 local)
{
	for (int i = 0; i < r.n; i++) {
		if (r.msg[i]->nlmsg_type != RTM_NEWADDR)
			continue;
		const struct nlattr *a = r.attr(i, sizeof(struct ifaddrmsg), IFA_LOCAL);
		if (a && nla_get_u32(a) == local)
			return i;
	}
	return -1;
}

struct ifa_cacheinfo cacheinfo_of(const replies &r, int i)
{
	struct ifa_cacheinfo ci = {};
	const struct nlattr *a = r.attr(i, sizeof(struct ifaddrmsg), IFA_CACHEINFO);
	if (a)
		memcpy(&ci, nla_data(a), sizeof ci);
	return ci;
}

int count_addrs(struct net_device *dev)
{
	__be32 list[8];
	ovrin::rtnl_guard rtnl;
	return addr_list(dev, list);
}

// The metric of the prefix route covering probe in the main table.
u32 prefix_metric(struct net *net, __be32 probe)
{
	struct fib_result res = {};
	if (table_lookup(net, RT_TABLE_MAIN, probe, &res))
		return ~0U;
	return res.fi->fib_priority;
}

// A namespace of the case's own, a netsim device in it, and a routing
// socket (with extended acknowledgements) there.
struct nl_net {
	socktest::session s;
	fib_net f;
	in_net there{f.net()};
	nl_sock n;
	nl_net() { n.setopt(SOL_NETLINK, NETLINK_EXT_ACK, 1); }
	int idx() const { return f.eth->ifindex; }
};

} // namespace

OVTEST(devinet_netlink, refused_address_requests_change_nothing)
{
	nl_net t0;
	ASSERT_TRUE(t0.f.eth && t0.n.ok());
	static replies r;
	const int idx = t0.idx();
	const __be32 a = ip4(10, 9, 0, 1);
	struct row {
		const char *what;
		u16 type;
		int index;
		u8 prefixlen;
		bool local;
		u32 preferred, valid; // cache info when valid or preferred set
		int error;
	};
	const row rows[] = {
		{"no local address", RTM_NEWADDR, idx, 24, false, 0, 0, -EINVAL},
		{"prefix 33", RTM_NEWADDR, idx, 33, true, 0, 0, -EINVAL},
		{"valid lifetime 0", RTM_NEWADDR, idx, 24, true, 0, 0xFFFFFFFF, -EINVAL},
		{"preferred above valid", RTM_NEWADDR, idx, 24, true, 100, 50, -EINVAL},
		{"no device", RTM_NEWADDR, 9999, 24, true, 0, 0, -ENODEV},
		{"delete, nothing matches", RTM_DELADDR, idx, 24, true, 0, 0, -EADDRNOTAVAIL},
		{"delete, no device", RTM_DELADDR, 9999, 24, true, 0, 0, -ENODEV},
	};
	for (const row &w : rows) {
		t->context = w.what;
		static addr_req req(0, 0, 0, 0);
		req = addr_req(w.type, NLM_F_CREATE | NLM_F_EXCL, w.index, w.prefixlen);
		if (w.local)
			req.local(a);
		if (w.valid == 0xFFFFFFFF)
			req.cache(0, 0);
		else if (w.valid || w.preferred)
			req.cache(w.preferred, w.valid);
		EXPECT_EQ(talk(t0.n, req, r), w.error);
		EXPECT_EQ(count_addrs(t0.f.eth), 0);
		// The device still follows "default": nothing was set on it.
		EXPECT_EQ(__in_dev_get_rcu(t0.f.eth)->cnf.state[0], 0UL);
	}
	t->context = nullptr;

	// An address flagged for auto-join that is no multicast group is
	// refused, and so is an existing one without replace, or with replace
	// and exclusive.
	static addr_req join(RTM_NEWADDR, NLM_F_CREATE, idx, 24);
	join.local(a).u32_(IFA_FLAGS, IFA_F_MCAUTOJOIN);
	EXPECT_EQ(talk(t0.n, join, r), -EINVAL);
	EXPECT_EQ(count_addrs(t0.f.eth), 0);
	static addr_req add(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, idx, 24);
	add.local(a);
	EXPECT_EQ(talk(t0.n, add, r), 0);
	EXPECT_EQ(talk(t0.n, add, r), -EEXIST);
	static addr_req repl_excl(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE | NLM_F_EXCL, idx, 24);
	repl_excl.local(a).u32_(IFA_RT_PRIORITY, 7);
	EXPECT_EQ(talk(t0.n, repl_excl, r), -EEXIST);
	EXPECT_EQ(count_addrs(t0.f.eth), 1);
	EXPECT_EQ(prefix_metric(t0.f.net(), ip4(10, 9, 0, 9)), 0U);
	// Without the right, nothing at all.
	{
		no_cap denied(CAP_NET_ADMIN);
		static addr_req other(RTM_NEWADDR, NLM_F_CREATE, idx, 24);
		other.local(ip4(10, 9, 0, 2));
		EXPECT_EQ(talk(t0.n, other, r), -EPERM);
	}
	EXPECT_EQ(count_addrs(t0.f.eth), 1);
}

OVTEST(devinet_netlink, an_address_is_added_dumped_replaced_and_removed)
{
	nl_net t0;
	ASSERT_TRUE(t0.f.eth && t0.n.ok());
	struct net *net = t0.f.net();
	group_listener group(net, RTMGRP_IPV4_IFADDR);
	ASSERT_TRUE(group.ok());
	static replies r;
	const int idx = t0.idx();
	const __be32 a = ip4(10, 9, 0, 1);

	static addr_req add(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, idx, 24, AF_INET, IFA_F_NODAD);
	add.local(a).u32_(IFA_BROADCAST, ip4(10, 9, 0, 255));
	add.str(IFA_LABEL, "eth:lab");
	add.cache(100, 200);
	ASSERT_EQ(talk(t0.n, add, r), 0);
	heard h;
	ASSERT_TRUE(group.next(&h));
	EXPECT_EQ(h.type, RTM_NEWADDR);
	EXPECT_EQ(h.local, a);
	EXPECT_EQ(h.index, idx);
	EXPECT_EQ(h.prefixlen, 24);
	// Hand-set from now on: "default" no longer reaches the device.
	EXPECT_EQ(__in_dev_get_rcu(t0.f.eth)->cnf.state[0], ~0UL);
	EXPECT_EQ(prefix_metric(net, ip4(10, 9, 0, 9)), 0U);

	// Ten seconds on, the dump reports what is left of each lifetime.
	time_test::pass_jiffies(10 * HZ);
	struct ifaddrmsg g = {};
	g.ifa_family = AF_INET;
	static request dump(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof g);
	EXPECT_EQ(talk(t0.n, dump, r), 1);
	int i = find_dumped(r, a);
	ASSERT_TRUE(i >= 0);
	EXPECT_TRUE(r.msg[i]->nlmsg_flags & NLM_F_MULTI);
	auto *ifm = static_cast<const struct ifaddrmsg *>(nlmsg_data(r.msg[i]));
	EXPECT_EQ(int(ifm->ifa_index), idx);
	EXPECT_EQ(ifm->ifa_prefixlen, 24);
	const struct nlattr *label = r.attr(i, sizeof g, IFA_LABEL);
	ASSERT_TRUE(label);
	EXPECT_STREQ(static_cast<const char *>(nla_data(label)), "eth:lab");
	EXPECT_EQ(nla_get_u32(r.attr(i, sizeof g, IFA_BROADCAST)), ip4(10, 9, 0, 255));
	EXPECT_EQ(nla_get_u32(r.attr(i, sizeof g, IFA_ADDRESS)), a);
	struct ifa_cacheinfo ci = cacheinfo_of(r, i);
	EXPECT_EQ(ci.ifa_prefered, 90U);
	EXPECT_EQ(ci.ifa_valid, 190U);
	EXPECT_TRUE(ci.tstamp >= ci.cstamp);
	// "lo" is listed too; a request for no family in particular gets
	// the same addresses.
	EXPECT_TRUE(find_dumped(r, ip4(127, 0, 0, 1)) >= 0);
	g.ifa_family = AF_UNSPEC;
	static request any(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof g);
	EXPECT_EQ(talk(t0.n, any, r), 1);
	EXPECT_TRUE(find_dumped(r, a) >= 0);
	EXPECT_TRUE(find_dumped(r, ip4(127, 0, 0, 1)) >= 0);

	// A replace moves the prefix route to the new metric and renews the
	// lifetimes; flags, label and broadcast stay.
	group.drain();
	static addr_req repl(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, idx, 24);
	repl.local(a).u32_(IFA_RT_PRIORITY, 7);
	repl.u32_(IFA_BROADCAST, ip4(10, 9, 0, 1));
	repl.str(IFA_LABEL, "other");
	repl.cache(0, 50);
	EXPECT_EQ(talk(t0.n, repl, r), 0);
	ASSERT_TRUE(group.next(&h));
	EXPECT_EQ(h.type, RTM_NEWADDR);
	EXPECT_EQ(h.local, a);
	EXPECT_EQ(prefix_metric(net, ip4(10, 9, 0, 9)), 7U);
	{
		ovrin::rtnl_guard rtnl;
		struct in_ifaddr *ifa = find_addr(t0.f.eth, a);
		ASSERT_TRUE(ifa);
		EXPECT_STREQ(ifa->ifa_label, "eth:lab");
		EXPECT_EQ(ifa->ifa_broadcast, ip4(10, 9, 0, 255));
		EXPECT_EQ(ifa->ifa_rt_priority, 7U);
		EXPECT_EQ(ifa->ifa_valid_lft, 50U);
		// Preferred 0: deprecated at once.
		EXPECT_TRUE(ifa->ifa_flags & IFA_F_DEPRECATED);
	}
	time_test::pass_jiffies(5 * HZ);
	EXPECT_EQ(talk(t0.n, dump, r), 1);
	i = find_dumped(r, a);
	ASSERT_TRUE(i >= 0);
	ci = cacheinfo_of(r, i);
	EXPECT_EQ(ci.ifa_prefered, 0U);
	EXPECT_EQ(ci.ifa_valid, 45U);
	EXPECT_TRUE(nla_get_u32(r.attr(i, sizeof g, IFA_FLAGS)) & IFA_F_DEPRECATED);
	EXPECT_EQ(nla_get_u32(r.attr(i, sizeof g, IFA_RT_PRIORITY)), 7U);

	// Removed by its local address; the group hears of it.
	group.drain();
	static addr_req del(RTM_DELADDR, 0, idx, 24);
	del.local(a);
	EXPECT_EQ(talk(t0.n, del, r), 0);
	ASSERT_TRUE(group.next(&h));
	EXPECT_EQ(h.type, RTM_DELADDR);
	EXPECT_EQ(h.local, a);
	EXPECT_EQ(count_addrs(t0.f.eth), 0);
	EXPECT_EQ(talk(t0.n, del, r), -EADDRNOTAVAIL);
}

OVTEST(devinet_netlink, removing_a_primary_by_request_promotes_its_secondary)
{
	nl_net t0;
	ASSERT_TRUE(t0.f.eth && t0.n.ok());
	struct net *net = t0.f.net();
	IPV4_DEVCONF_ALL(net, PROMOTE_SECONDARIES) = 1;
	static replies r;
	const int idx = t0.idx();
	static addr_req add(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, idx, 24);
	const __be32 addrs[] = {ip4(10, 5, 0, 1), ip4(10, 5, 0, 2), ip4(10, 5, 0, 3)};
	for (__be32 a : addrs) {
		add = addr_req(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, idx, 24);
		add.local(a);
		ASSERT_EQ(talk(t0.n, add, r), 0);
	}
	group_listener group(net, RTMGRP_IPV4_IFADDR);
	ASSERT_TRUE(group.ok());
	// A request naming only the device removes its first address.
	static addr_req del(RTM_DELADDR, 0, idx, 0);
	EXPECT_EQ(talk(t0.n, del, r), 0);
	heard h;
	ASSERT_TRUE(group.next(&h));
	EXPECT_EQ(h.type, RTM_DELADDR);
	EXPECT_EQ(h.local, ip4(10, 5, 0, 1));
	ASSERT_TRUE(group.next(&h));
	EXPECT_EQ(h.type, RTM_NEWADDR);
	EXPECT_EQ(h.local, ip4(10, 5, 0, 2));
	EXPECT_FALSE(h.flags & IFA_F_SECONDARY);
	EXPECT_FALSE(group.next(&h));
	ovrin::rtnl_guard rtnl;
	__be32 list[8];
	ASSERT_EQ(addr_list(t0.f.eth, list), 2);
	EXPECT_EQ(list[0], ip4(10, 5, 0, 2));
	EXPECT_FALSE(find_addr(t0.f.eth, ip4(10, 5, 0, 2))->ifa_flags & IFA_F_SECONDARY);
	EXPECT_TRUE(find_addr(t0.f.eth, ip4(10, 5, 0, 3))->ifa_flags & IFA_F_SECONDARY);
	struct fib_result res = {};
	ASSERT_EQ(table_lookup(net, RT_TABLE_MAIN, ip4(10, 5, 0, 9), &res), 0);
	EXPECT_EQ(res.fi->fib_prefsrc, ip4(10, 5, 0, 2));
}

OVTEST(devinet_netlink, strict_dumps_check_the_request_and_filter_by_device)
{
	nl_net t0;
	ASSERT_TRUE(t0.f.eth && t0.n.ok());
	ASSERT_EQ(t0.n.setopt(SOL_NETLINK, NETLINK_GET_STRICT_CHK, 1), 0);
	static replies r;
	ASSERT_EQ(add_addr(t0.f.eth, ip4(10, 6, 0, 1), 24), 0);
	struct row {
		const char *what;
		u8 prefixlen;
		bool label;
		bool short_header;
	};
	const row rows[] = {
		{"prefix length", 24, false, false},
		{"label", 0, true, false},
		{"short header", 0, false, true},
	};
	for (const row &w : rows) {
		t->context = w.what;
		struct ifaddrmsg g = {};
		g.ifa_family = AF_INET;
		g.ifa_prefixlen = w.prefixlen;
		static request req(0, 0, &g, 0);
		req = request(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP, &g, w.short_header ? 4 : sizeof g);
		if (w.label)
			req.str(IFA_LABEL, "lo");
		talk(t0.n, req, r);
		EXPECT_EQ(dump_error(r), -EINVAL);
	}
	t->context = nullptr;

	// A device index filters: only its addresses, each marked filtered.
	struct ifaddrmsg g = {};
	g.ifa_family = AF_INET;
	g.ifa_index = u32(t0.idx());
	static request one(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof g);
	EXPECT_EQ(talk(t0.n, one, r), 1);
	ASSERT_EQ(r.n, 2);
	EXPECT_EQ(r.msg[0]->nlmsg_type, RTM_NEWADDR);
	EXPECT_EQ(r.msg[0]->nlmsg_flags & (NLM_F_MULTI | NLM_F_DUMP_FILTERED), NLM_F_MULTI | NLM_F_DUMP_FILTERED);
	EXPECT_EQ(find_dumped(r, ip4(10, 6, 0, 1)), 0);
	EXPECT_TRUE(r.msg[1]->nlmsg_flags & NLM_F_DUMP_FILTERED);
	g.ifa_index = 9999;
	static request none(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof g);
	talk(t0.n, none, r);
	EXPECT_EQ(dump_error(r), -ENODEV);
}

OVTEST(devinet_netlink, an_address_dump_over_several_reads_marks_a_change_under_it)
{
	nl_net t0;
	ASSERT_TRUE(t0.f.eth && t0.n.ok());
	// More addresses than three message buffers of the dump hold (the
	// step after a read is made at once, the change must come before
	// a later one).
	struct net_device *devs[4];
	for (int d = 0; d < 4; d++) {
		devs[d] = netsim::create(t0.f.net());
		ASSERT_TRUE(devs[d]);
		for (int a = 1; a <= 32; a++)
			ASSERT_EQ(add_addr(devs[d], ip4(10, u8(20 + d), u8(a), 1), 24), 0);
	}
	struct ifaddrmsg g = {};
	g.ifa_family = AF_INET;
	static request dump(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof g);
	ASSERT_EQ(t0.n.send(dump.buf, dump.len), long(dump.len));
	static u8 buf[16384];
	int seen = 0, interrupted = 0, reads = 0;
	bool done = false, changed = false;
	while (!done && reads < 64) {
		long got = t0.n.recv(buf, sizeof buf);
		if (got <= 0)
			break;
		reads++;
		int left = int(got);
		for (auto *h = reinterpret_cast<struct nlmsghdr *>(buf); nlmsg_ok(h, left); h = nlmsg_next(h, &left)) {
			if (h->nlmsg_type == NLMSG_DONE) {
				done = true;
				break;
			}
			if (h->nlmsg_type == RTM_NEWADDR)
				seen++;
			if (h->nlmsg_flags & NLM_F_DUMP_INTR)
				interrupted++;
		}
		// After the first read, an address comes under the dump.
		if (!changed) {
			changed = true;
			ASSERT_EQ(interrupted, 0);
			ASSERT_EQ(add_addr(t0.f.eth, ip4(10, 30, 0, 1), 24), 0);
		}
	}
	EXPECT_TRUE(done);
	EXPECT_TRUE(reads > 2);
	// Every address of the start is listed ("lo" and the 128).
	EXPECT_TRUE(seen >= 129);
	EXPECT_TRUE(interrupted > 0);
	for (struct net_device *d : devs)
		netsim::destroy(d);
}

OVTEST(devinet_netlink, netconf_gives_a_device_all_and_default)
{
	nl_net t0;
	ASSERT_TRUE(t0.f.eth && t0.n.ok());
	struct net *net = t0.f.net();
	static replies r;
	IPV4_DEVCONF_ALL(net, RP_FILTER) = 2;
	IPV4_DEVCONF_DFLT(net, PROXY_ARP) = 1;
	IN_DEV_CONF_GET(__in_dev_get_rcu(t0.f.eth), FORWARDING) = 1;
	struct row {
		int index;
		int error;
		int attr, value;
	};
	const row rows[] = {
		{NETCONFA_IFINDEX_ALL, 0, NETCONFA_RP_FILTER, 2},
		{NETCONFA_IFINDEX_DEFAULT, 0, NETCONFA_PROXY_NEIGH, 1},
		{t0.idx(), 0, NETCONFA_FORWARDING, 1},
		{9999, -EINVAL, 0, 0},
	};
	struct netconfmsg g = {AF_INET};
	for (const row &w : rows) {
		t->context = w.index == 9999 ? "no device" : "index";
		static request get(0, 0, &g, 0);
		get = request(RTM_GETNETCONF, NLM_F_REQUEST, &g, sizeof g);
		get.u32_(NETCONFA_IFINDEX, u32(w.index));
		talk(t0.n, get, r);
		if (w.error) {
			EXPECT_EQ(r.error(), w.error);
			continue;
		}
		ASSERT_EQ(r.n, 1);
		EXPECT_EQ(r.msg[0]->nlmsg_type, RTM_NEWNETCONF);
		EXPECT_EQ(nla_get_s32(r.attr(0, sizeof g, NETCONFA_IFINDEX)), w.index);
		EXPECT_EQ(nla_get_s32(r.attr(0, sizeof g, w.attr)), w.value);
		// All six settings with the index.
		int n = 0;
		const struct nlattr *a;
		int rem;
		nla_for_each_attr(a, nlmsg_attrdata(r.msg[0], sizeof g), nlmsg_attrlen(r.msg[0], sizeof g), rem)
			n++;
		EXPECT_EQ(n, 7);
	}
	t->context = nullptr;
	static request noindex(RTM_GETNETCONF, NLM_F_REQUEST | NLM_F_ACK, &g, sizeof g);
	EXPECT_EQ(talk(t0.n, noindex, r), -EINVAL);

	// The dump: every device with IPv4, then "all", then "default".
	static request dump(RTM_GETNETCONF, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof g);
	EXPECT_EQ(talk(t0.n, dump, r), 1);
	ASSERT_EQ(r.n, 5);
	int idx[4];
	for (int i = 0; i < 4; i++) {
		EXPECT_TRUE(r.msg[i]->nlmsg_flags & NLM_F_MULTI);
		idx[i] = nla_get_s32(r.attr(i, sizeof g, NETCONFA_IFINDEX));
	}
	EXPECT_TRUE((idx[0] == t0.f.ns.lo()->ifindex && idx[1] == t0.idx()) ||
		    (idx[1] == t0.f.ns.lo()->ifindex && idx[0] == t0.idx()));
	EXPECT_EQ(idx[2], NETCONFA_IFINDEX_ALL);
	EXPECT_EQ(idx[3], NETCONFA_IFINDEX_DEFAULT);
	EXPECT_EQ(r.msg[4]->nlmsg_type, NLMSG_DONE);

	// Strict: only the index may be asked for, and a dump takes nothing
	// after its header.
	ASSERT_EQ(t0.n.setopt(SOL_NETLINK, NETLINK_GET_STRICT_CHK, 1), 0);
	static request extra(RTM_GETNETCONF, NLM_F_REQUEST, &g, sizeof g);
	extra.u32_(NETCONFA_IFINDEX, u32(NETCONFA_IFINDEX_ALL));
	extra.u32_(NETCONFA_FORWARDING, 1);
	EXPECT_EQ(talk(t0.n, extra, r), -EINVAL);
	EXPECT_STREQ(ack_or_done_text(r, extra), "ipv4: Unsupported attribute in netconf get request");
	static request dump_extra(RTM_GETNETCONF, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof g);
	dump_extra.u32_(NETCONFA_IFINDEX, 1);
	talk(t0.n, dump_extra, r);
	EXPECT_EQ(dump_error(r), -EINVAL);
}
