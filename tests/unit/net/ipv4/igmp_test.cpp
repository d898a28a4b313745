// IGMP on a netsim device: the reports a join, a leave and a filter
// change send in each version (their header as captured), the groups
// never reported, the group hash, the link-layer filter, what queries do
// to the timers and the querier state, and whether the host takes a
// group's traffic from a source.
#include "udp_fixture.h"

#include <ovrin/igmp.h>
#include <ovrin/inetdevice.h>
#include <ovrin/prandom.h>
#include <ovrin/rtnetlink.h>
#include <uapi/ovrin/igmp.h>
#include <uapi/ovrin/ip.h>

using namespace udptest;

namespace {

// The next IGMP packet dev sent (frames before it are dropped).
icmp_msg sent_igmp(struct net_device *dev)
{
	icmp_msg m;
	while (struct sk_buff *frame = netsim::captured(dev)) {
		unsigned int len = frame->len > ETH_HLEN ? frame->len - ETH_HLEN : 0;
		u8 *buf = static_cast<u8 *>(kmalloc(len + 1, GFP_KERNEL));
		bool igmp = buf && len >= 28 && !skb_copy_bits(frame, ETH_HLEN, buf, int(len)) &&
			    reinterpret_cast<struct iphdr *>(buf)->protocol == IPPROTO_IGMP;
		kfree_skb(frame);
		if (igmp) {
			m.bytes = buf;
			m.len = len;
			break;
		}
		kfree(buf);
	}
	return m;
}

const u8 *igmp_part(const icmp_msg &m)
{
	return m.bytes + m.iph()->ihl * 4;
}

// A device's view of its groups.
struct in_device *idev(struct net_device *dev)
{
	return __in_dev_get_rtnl(dev);
}

void join(struct net_device *dev, __be32 group, unsigned int mode = MCAST_EXCLUDE)
{
	ovrin::rtnl_guard rtnl;
	____ip_mc_inc_group(idev(dev), group, mode, GFP_KERNEL);
}

void leave(struct net_device *dev, __be32 group)
{
	ovrin::rtnl_guard rtnl;
	ip_mc_dec_group(idev(dev), group);
}

void force_version(struct net_device *dev, int v)
{
	IPV4_DEVCONF(idev(dev)->cnf, FORCE_IGMP_VERSION) = v;
}

bool checks(struct net_device *dev, __be32 group, __be32 src = 0, u8 proto = IPPROTO_UDP)
{
	return ip_check_mc_rcu(idev(dev), group, src, proto);
}

// An IGMP message as received on dev from 10.0.0.9, sent to dst.
void receive(struct net_device *dev, __be32 dst, const void *igmp, unsigned int len)
{
	u8 frame[ETH_HLEN + 20 + 64] = {};
	const u8 mac[ETH_ALEN] = {0x01, 0x00, 0x5e, u8(ntohl(dst) >> 16 & 0x7f), u8(ntohl(dst) >> 8), u8(ntohl(dst))};
	memcpy(frame, mac, ETH_ALEN);
	frame[6] = 0x02;
	frame[11] = 0x09;
	frame[12] = 0x08;
	auto *iph = reinterpret_cast<struct iphdr *>(frame + ETH_HLEN);
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons(u16(20 + len));
	iph->ttl = 1;
	iph->protocol = IPPROTO_IGMP;
	iph->saddr = addr(10, 0, 0, 9);
	iph->daddr = dst;
	ip_send_check(iph);
	u8 *body = frame + ETH_HLEN + 20;
	memcpy(body, igmp, len);
	auto *ih = reinterpret_cast<struct igmphdr *>(body);
	ih->csum = 0;
	ih->csum = csum_fold(csum_partial(body, int(len), 0));
	netsim::inject(dev, frame, ETH_HLEN + 20 + len);
	time_test::run_timers();
}

// A state of the system generator whose next draw below bound is among
// the top 15 values (latest) or the bottom 14.
struct siprand_state state_drawing(u32 bound, bool latest)
{
	for (u32 seed = 1;; seed++) {
		struct siprand_state s = {seed, seed * 0x9e3779b9u, ~seed, seed ^ 0x5bd1e995u};
		struct siprand_state probe = s;
		u32 v = u32((u64(siprand_u32(&probe)) * bound) >> 32);
		if (latest ? v > bound - 16 : v < 14)
			return s;
	}
}

} // namespace

OVTEST(igmp, version_2_reports_and_the_leave_of_the_last_reporter)
{
	net_fixture f;
	force_version(f.sim, 2);
	join(f.sim, addr(224, 1, 2, 3));
	time_test::pass_jiffies(3);
	icmp_msg m = sent_igmp(f.sim);
	ASSERT_TRUE(bool(m));
	// 24-byte header with the router alert, 8 bytes of IGMP.
	EXPECT_EQ(m.len, 32u);
	EXPECT_EQ(m.iph()->ihl, 6u);
	EXPECT_EQ(m.iph()->tos, 0xc0);
	EXPECT_EQ(m.iph()->ttl, 1);
	EXPECT_EQ(m.iph()->frag_off, htons(IP_DF));
	EXPECT_EQ(m.iph()->daddr, addr(224, 1, 2, 3));
	EXPECT_EQ(m.iph()->saddr, addr(10, 0, 0, 1));
	EXPECT_EQ(ip_fast_csum(m.iph(), m.iph()->ihl), 0);
	const u8 ra[] = {IPOPT_RA, 4, 0, 0};
	EXPECT_EQ(memcmp(m.bytes + 20, ra, 4), 0);
	auto *ih = reinterpret_cast<const struct igmphdr *>(igmp_part(m));
	EXPECT_EQ(ih->type, IGMPV2_HOST_MEMBERSHIP_REPORT);
	EXPECT_EQ(ih->group, addr(224, 1, 2, 3));
	EXPECT_EQ(csum_fold(csum_partial(ih, 8, 0)), 0);

	// This host reported: its leave goes to all routers.
	leave(f.sim, addr(224, 1, 2, 3));
	m = sent_igmp(f.sim);
	ASSERT_TRUE(bool(m));
	EXPECT_EQ(m.iph()->daddr, addr(224, 0, 0, 2));
	EXPECT_EQ(reinterpret_cast<const struct igmphdr *>(igmp_part(m))->type, IGMP_HOST_LEAVE_MESSAGE);

	// Another member answered first: no leave from this one.
	join(f.sim, addr(224, 1, 2, 4));
	struct igmphdr other = {IGMPV2_HOST_MEMBERSHIP_REPORT, 0, 0, addr(224, 1, 2, 4)};
	receive(f.sim, addr(224, 1, 2, 4), &other, sizeof other);
	time_test::pass_jiffies(3000);
	EXPECT_FALSE(bool(sent_igmp(f.sim)));
	leave(f.sim, addr(224, 1, 2, 4));
	EXPECT_FALSE(bool(sent_igmp(f.sim)));
}

OVTEST(igmp, groups_reported_and_never_reported)
{
	const struct {
		const char *name;
		u8 a, b, c, d;
		int llm_reports;
		bool reported;
	} cases[] = {
		{"all hosts", 224, 0, 0, 1, 1, false},
		{"link-local, reports on", 224, 0, 0, 251, 1, true},
		{"link-local, reports off", 224, 0, 0, 251, 0, false},
		{"global, reports off", 239, 1, 1, 1, 0, true},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		net_fixture f;
		force_version(f.sim, 2);
		f.net()->ipv4.sysctl_igmp_llm_reports = c.llm_reports;
		__be32 g = addr(c.a, c.b, c.c, c.d);
		join(f.sim, g);
		time_test::pass_jiffies(3);
		EXPECT_EQ(bool(sent_igmp(f.sim)), c.reported);
		// Reported or not, the host takes the group's traffic.
		EXPECT_TRUE(checks(f.sim, g));
	}
}

OVTEST(igmp, version_3_change_reports_for_joins_sources_and_leaves)
{
	net_fixture f;
	join(f.sim, addr(239, 1, 1, 1));
	time_test::pass_jiffies(3);
	icmp_msg m = sent_igmp(f.sim);
	ASSERT_TRUE(bool(m));
	EXPECT_EQ(m.iph()->daddr, addr(224, 0, 0, 22));
	EXPECT_EQ(m.iph()->saddr, addr(10, 0, 0, 1));
	EXPECT_EQ(m.iph()->ihl, 6u);
	auto *rep = reinterpret_cast<const struct igmpv3_report *>(igmp_part(m));
	EXPECT_EQ(rep->type, IGMPV3_HOST_MEMBERSHIP_REPORT);
	EXPECT_EQ(csum_fold(csum_partial(rep, int(m.len - 24), 0)), 0);
	ASSERT_EQ(ntohs(rep->ngrec), 1);
	auto *gr = reinterpret_cast<const struct igmpv3_grec *>(rep + 1);
	EXPECT_EQ(gr->grec_type, IGMPV3_CHANGE_TO_EXCLUDE);
	EXPECT_EQ(gr->grec_mca, addr(239, 1, 1, 1));
	EXPECT_EQ(gr->grec_nsrcs, 0);
	// The change is sent robustness (2) times, then no more: the second
	// within the report interval (a random delay below HZ, plus 2), which
	// the timer wheel may round up by its 8-jiffy granularity there.
	time_test::pass_jiffies(HZ + 2 + 8 + 1);
	EXPECT_TRUE(bool(sent_igmp(f.sim)));
	time_test::pass_jiffies(5 * HZ);
	EXPECT_FALSE(bool(sent_igmp(f.sim)));

	// An include-mode join of one source: a record allowing it.
	const __be32 src = addr(10, 7, 7, 7), ssm = addr(232, 1, 1, 1);
	join(f.sim, ssm, MCAST_INCLUDE);
	{
		ovrin::rtnl_guard rtnl;
		ASSERT_EQ(ip_mc_add_src(idev(f.sim), &ssm, MCAST_INCLUDE, 1, &src, 1), 0);
	}
	time_test::pass_jiffies(3);
	m = sent_igmp(f.sim);
	ASSERT_TRUE(bool(m));
	rep = reinterpret_cast<const struct igmpv3_report *>(igmp_part(m));
	ASSERT_EQ(ntohs(rep->ngrec), 1);
	gr = reinterpret_cast<const struct igmpv3_grec *>(rep + 1);
	EXPECT_EQ(gr->grec_type, IGMPV3_ALLOW_NEW_SOURCES);
	EXPECT_EQ(gr->grec_mca, addr(232, 1, 1, 1));
	ASSERT_EQ(ntohs(gr->grec_nsrcs), 1);
	EXPECT_EQ(gr->grec_src[0], src);
	// Its retransmissions run out.  A pass of many jiffies at once
	// leaves the last of them armed past its end, from a wheel clock
	// still catching up, so in a coarse bucket: the leave below would
	// find it pending and come out with it, some jiffies late.
	time_test::pass_jiffies(5 * HZ);
	for (int i = 0; i < 5 * HZ && timer_pending(&idev(f.sim)->mr_ifc_timer); i++)
		time_test::pass_jiffies(1);
	ASSERT_TRUE(!timer_pending(&idev(f.sim)->mr_ifc_timer));
	while (sent_igmp(f.sim)) {
	}

	// Leaving the exclude group: a change to include mode.
	leave(f.sim, addr(239, 1, 1, 1));
	time_test::pass_jiffies(3);
	m = sent_igmp(f.sim);
	ASSERT_TRUE(bool(m));
	rep = reinterpret_cast<const struct igmpv3_report *>(igmp_part(m));
	ASSERT_EQ(ntohs(rep->ngrec), 1);
	gr = reinterpret_cast<const struct igmpv3_grec *>(rep + 1);
	EXPECT_EQ(gr->grec_type, IGMPV3_CHANGE_TO_INCLUDE);
	EXPECT_EQ(gr->grec_mca, addr(239, 1, 1, 1));
	EXPECT_FALSE(checks(f.sim, addr(239, 1, 1, 1)));
}

OVTEST(igmp, the_fourth_group_makes_the_hash_and_the_link_filter_follows_joins)
{
	net_fixture f;
	struct in_device *in_dev = idev(f.sim);
	// All hosts is the first group of every device that is up.
	EXPECT_EQ(in_dev->mc_count, 1);
	EXPECT_TRUE(checks(f.sim, addr(224, 0, 0, 1)));
	// 239.0.1.x map to link addresses of their own (239.0.0.1 would
	// share all hosts' one).
	unsigned int filters = f.sim->mc.count;
	join(f.sim, addr(239, 0, 1, 1));
	join(f.sim, addr(239, 0, 1, 2));
	EXPECT_TRUE(in_dev->mc_hash == nullptr);
	join(f.sim, addr(239, 0, 1, 3));
	ASSERT_TRUE(in_dev->mc_hash != nullptr);
	join(f.sim, addr(239, 0, 1, 4));
	for (u8 i = 1; i <= 4; i++)
		EXPECT_TRUE(checks(f.sim, addr(239, 0, 1, i)));
	EXPECT_FALSE(checks(f.sim, addr(239, 0, 1, 5)));
	EXPECT_EQ(f.sim->mc.count, int(filters) + 4);
	leave(f.sim, addr(239, 0, 1, 2));
	EXPECT_FALSE(checks(f.sim, addr(239, 0, 1, 2)));
	EXPECT_TRUE(checks(f.sim, addr(239, 0, 1, 3)));
	EXPECT_EQ(f.sim->mc.count, int(filters) + 3);
	// A second join is a second user: one leave keeps the group.
	join(f.sim, addr(239, 0, 1, 3));
	leave(f.sim, addr(239, 0, 1, 3));
	EXPECT_TRUE(checks(f.sim, addr(239, 0, 1, 3)));
}

OVTEST(igmp, sources_decide_whether_the_host_takes_the_traffic)
{
	net_fixture f;
	const __be32 g = addr(232, 2, 2, 2);
	const __be32 s1 = addr(10, 1, 1, 1), s2 = addr(10, 2, 2, 2);
	join(f.sim, g, MCAST_INCLUDE);
	{
		ovrin::rtnl_guard rtnl;
		ASSERT_EQ(ip_mc_add_src(idev(f.sim), &g, MCAST_INCLUDE, 1, &s1, 1), 0);
	}
	EXPECT_TRUE(checks(f.sim, g, s1));
	EXPECT_FALSE(checks(f.sim, g, s2));
	EXPECT_TRUE(checks(f.sim, g));
	EXPECT_TRUE(checks(f.sim, g, s2, IPPROTO_IGMP));

	// An any-source socket joins too: everything but what every exclude
	// filter blocks.
	join(f.sim, g, MCAST_EXCLUDE);
	EXPECT_TRUE(checks(f.sim, g, s2));
	{
		ovrin::rtnl_guard rtnl;
		ASSERT_EQ(ip_mc_add_src(idev(f.sim), &g, MCAST_EXCLUDE, 1, &s2, 1), 0);
	}
	EXPECT_FALSE(checks(f.sim, g, s2));
	EXPECT_TRUE(checks(f.sim, g, s1));

	// Refusals change nothing.
	const __be32 other = addr(232, 9, 9, 9);
	{
		ovrin::rtnl_guard rtnl;
		EXPECT_EQ(ip_mc_add_src(idev(f.sim), &other, MCAST_INCLUDE, 1, &s1, 0), -ESRCH);
		EXPECT_EQ(ip_mc_del_src(idev(f.sim), &g, MCAST_INCLUDE, 1, &s2, 1), -ESRCH);
		EXPECT_EQ(ip_mc_add_src(nullptr, &g, MCAST_INCLUDE, 1, &s1, 0), -ENODEV);
	}
	EXPECT_FALSE(checks(f.sim, g, s2));
}

OVTEST(igmp, queries_set_the_timers_and_the_querier_state)
{
	net_fixture f;
	struct in_device *in_dev = idev(f.sim);
	join(f.sim, addr(239, 3, 3, 3));
	time_test::pass_jiffies(5 * HZ);
	while (sent_igmp(f.sim)) {
	}

	// A version 2 query, code 100: a report within 10 s, and version 2
	// counts as present for robustness x interval + response interval.
	struct igmphdr q2 = {IGMP_HOST_MEMBERSHIP_QUERY, 100, 0, 0};
	unsigned long now = jiffies;
	receive(f.sim, addr(224, 0, 0, 1), &q2, sizeof q2);
	EXPECT_EQ(in_dev->mr_v2_seen - now, 2 * 31250ul + 2500ul);
	EXPECT_EQ(in_dev->mr_v1_seen, 0ul);
	struct ip_mc_list *im = in_dev->mc_list;
	ASSERT_EQ(im->multiaddr, addr(239, 3, 3, 3));
	EXPECT_EQ(int(im->tm_running), 1);
	EXPECT_TRUE(timer_pending(&im->timer));
	EXPECT_TRUE(long(im->timer.expires - now) <= 2501);
	// The wheel may round a delay of that size up by its 64-jiffy
	// granularity there.
	time_test::pass_jiffies(2501 + 64 + 1);
	icmp_msg m = sent_igmp(f.sim);
	ASSERT_TRUE(bool(m));
	EXPECT_EQ(reinterpret_cast<const struct igmphdr *>(igmp_part(m))->type, IGMPV2_HOST_MEMBERSHIP_REPORT);
	in_dev->mr_v2_seen = 0;

	// Version 3: QQIC 0 is the default interval; an interval of 10 s
	// with a response interval of 10 s lowers the latter to 9 s.
	alignas(4) u8 q3buf[sizeof(struct igmpv3_query) + 4] = {};
	auto *q3 = reinterpret_cast<struct igmpv3_query *>(q3buf);
	q3->type = IGMP_HOST_MEMBERSHIP_QUERY;
	q3->code = 10;
	q3->qrv = 3;
	q3->qqic = 0;
	receive(f.sim, addr(224, 0, 0, 1), q3, sizeof(struct igmpv3_query));
	EXPECT_EQ(in_dev->mr_qi, 31250ul);
	EXPECT_EQ(in_dev->mr_qrv, 3);
	EXPECT_EQ(in_dev->mr_maxdelay, 250ul);
	EXPECT_TRUE(in_dev->mr_gq_running != 0);
	// A random delay below 250 jiffies, rounded up by 8 at most.
	time_test::pass_jiffies(250 + 8 + 1);
	m = sent_igmp(f.sim);
	ASSERT_TRUE(bool(m));
	auto *rep = reinterpret_cast<const struct igmpv3_report *>(igmp_part(m));
	auto *gr = reinterpret_cast<const struct igmpv3_grec *>(rep + 1);
	EXPECT_EQ(gr->grec_type, IGMPV3_MODE_IS_EXCLUDE);
	EXPECT_EQ(gr->grec_mca, addr(239, 3, 3, 3));

	q3->qqic = 10;
	receive(f.sim, addr(224, 0, 0, 1), q3, sizeof(struct igmpv3_query));
	EXPECT_EQ(in_dev->mr_qi, 2500ul);
	EXPECT_EQ(in_dev->mr_qri, 2250ul);

	// A general query that lists sources is ignored.
	time_test::pass_jiffies(300);
	while (sent_igmp(f.sim)) {
	}
	q3->nsrcs = htons(1);
	q3->srcs[0] = addr(10, 1, 1, 1);
	receive(f.sim, addr(224, 0, 0, 1), q3, sizeof q3buf);
	EXPECT_EQ(in_dev->mr_gq_running, 0);
	time_test::pass_jiffies(300);
	EXPECT_FALSE(bool(sent_igmp(f.sim)));

	// A version 1 query (code 0) makes version 1 present and asks for a
	// version 1 report within 10 s, which the wheel may round up by its
	// 64-jiffy step.  The latest and the earliest draw of the generator,
	// each at every phase of that step.
	struct igmphdr q1 = {IGMP_HOST_MEMBERSHIP_QUERY, 0, 0, 0};
	const struct siprand_state saved = net_rand_state;
	const bool draws[] = {true, false};
	for (bool latest : draws) {
		struct siprand_state drawn = state_drawing(2500, latest);
		for (unsigned long phase = 0; phase < 64; phase++) {
			t->context = latest ? "latest draw" : "earliest draw";
			time_test::pass_jiffies((phase - jiffies) & 63);
			net_rand_state = drawn;
			unsigned long now = jiffies;
			receive(f.sim, addr(224, 0, 0, 1), &q1, sizeof q1);
			EXPECT_TRUE(in_dev->mr_v1_seen != 0);
			long delay = long(in_dev->mc_list->timer.expires - now);
			ASSERT_TRUE(delay <= 2501);
			ASSERT_TRUE(latest ? delay > 2500 - 16 : delay < 16);
			time_test::pass_jiffies(2501 + 64 + 1);
			m = sent_igmp(f.sim);
			ASSERT_TRUE(bool(m));
			EXPECT_EQ(reinterpret_cast<const struct igmphdr *>(igmp_part(m))->type,
				  IGMP_HOST_MEMBERSHIP_REPORT);
		}
	}
	net_rand_state = saved;
}

OVTEST(igmp, packet_checks_for_snooping)
{
	const struct {
		const char *name;
		u8 proto, type;
		unsigned int igmplen;
		__be32 group, daddr;
		bool bad_csum;
		int result;
	} cases[] = {
		{"v2 report", IPPROTO_IGMP, IGMPV2_HOST_MEMBERSHIP_REPORT, 8, addr(239, 1, 1, 1), addr(239, 1, 1, 1),
		 false, 0},
		{"not IGMP", IPPROTO_UDP, 0, 8, 0, addr(239, 1, 1, 1), false, -ENOMSG},
		{"unknown type", IPPROTO_IGMP, 0x30, 8, 0, addr(239, 1, 1, 1), false, -ENOMSG},
		{"bad checksum", IPPROTO_IGMP, IGMP_HOST_LEAVE_MESSAGE, 8, 0, addr(224, 0, 0, 2), true, -EINVAL},
		{"general query to all hosts", IPPROTO_IGMP, IGMP_HOST_MEMBERSHIP_QUERY, 8, 0, addr(224, 0, 0, 1),
		 false, 0},
		{"general query elsewhere", IPPROTO_IGMP, IGMP_HOST_MEMBERSHIP_QUERY, 8, 0, addr(239, 1, 1, 1), false,
		 -EINVAL},
		{"query of 10 bytes", IPPROTO_IGMP, IGMP_HOST_MEMBERSHIP_QUERY, 10, 0, addr(224, 0, 0, 1), false,
		 -EINVAL},
		{"v3 report", IPPROTO_IGMP, IGMPV3_HOST_MEMBERSHIP_REPORT, 8, 0, addr(224, 0, 0, 22), false, 0},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		skb_reset_network_header(skb);
		auto *iph = static_cast<struct iphdr *>(skb_put(skb, sizeof(struct iphdr)));
		*iph = {};
		iph->version = 4;
		iph->ihl = 5;
		iph->tot_len = htons(u16(20 + c.igmplen));
		iph->ttl = 1;
		iph->protocol = c.proto;
		iph->saddr = addr(10, 0, 0, 9);
		iph->daddr = c.daddr;
		ip_send_check(iph);
		u8 *body = static_cast<u8 *>(skb_put(skb, c.igmplen));
		memset(body, 0, c.igmplen);
		auto *ih = reinterpret_cast<struct igmphdr *>(body);
		ih->type = c.type;
		ih->group = c.group;
		ih->csum = csum_fold(csum_partial(body, int(c.igmplen), 0));
		if (c.bad_csum)
			ih->csum ^= 1;
		EXPECT_EQ(ip_mc_check_igmp(skb), c.result);
		kfree_skb(skb);
	}
}
