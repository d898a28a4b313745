// Route metrics and the FIB notifier's IPv4 events: values clamped to
// what TCP and the header carry, refused streams with their reasons, a
// congestion-control name kept as its key (and matched by a delete);
// listeners told of the alias a lookup uses, in the replay and as routes
// come and go, and a refusing listener undoing the change.
#include "fib_fixture.h"

#include <ovrin/tcp.h>

using namespace fibtest;

namespace {

// An RTA_METRICS payload.
struct metrics_stream {
	alignas(4) u8 buf[96] = {};
	int len = 0;
	metrics_stream &add(u16 type, const void *p, int n)
	{
		auto *nla = reinterpret_cast<struct nlattr *>(buf + len);
		nla->nla_type = type;
		nla->nla_len = u16(NLA_HDRLEN + n);
		memcpy(buf + len + NLA_HDRLEN, p, size_t(n));
		len += NLA_ALIGN(NLA_HDRLEN + n);
		return *this;
	}
	metrics_stream &u32_(u16 type, u32 v) { return add(type, &v, 4); }
	struct nlattr *head() { return reinterpret_cast<struct nlattr *>(buf); }
};

struct tcp_congestion_ops ecn_ca_ops()
{
	struct tcp_congestion_ops ops = {};
	ops.flags = TCP_CONG_NEEDS_ECN;
	ops.ssthresh = tcp_reno_ssthresh;
	ops.cong_avoid = tcp_reno_cong_avoid;
	ops.undo_cwnd = tcp_reno_undo_cwnd;
	strscpy(ops.name, "t_metric_ecn", sizeof ops.name);
	return ops;
}

} // namespace

OVTEST(fib_metrics, values_are_clamped_and_bad_streams_refused)
{
	EXPECT_EQ(ip_fib_metrics_init(&init_net, nullptr, 0, nullptr), &dst_default_metrics);

	const struct {
		u16 type;
		u32 value;
		u32 stored;
	} clamps[] = {
		{RTAX_MTU, 70000, 65520},    {RTAX_MTU, 65520, 65520},	  {RTAX_MTU, 1400, 1400},
		{RTAX_ADVMSS, 65535, 65495}, {RTAX_HOPLIMIT, 300, 255},	  {RTAX_HOPLIMIT, 64, 64},
		{RTAX_WINDOW, 70000, 70000}, {RTAX_FEATURES, 0x0F, 0x0F}, {RTAX_FASTOPEN_NO_COOKIE, 1, 1},
	};
	for (const auto &c : clamps) {
		metrics_stream s;
		s.u32_(0, 99).u32_(c.type, c.value);
		struct dst_metrics *m = ip_fib_metrics_init(&init_net, s.head(), s.len, nullptr);
		ASSERT_TRUE(!IS_ERR(m));
		EXPECT_EQ(m->metrics[c.type - 1], c.stored);
		EXPECT_EQ(refcount_read(&m->refcnt), 1U);
		ip_fib_metrics_put(m);
	}

	const u16 two = 5;
	const char unknown[] = "t_no_such_ca";
	const struct {
		int kind; // 0: type 18; 1: 2-byte window; 2: feature 0x10; 3: unknown name
		const char *text;
	} bad[] = {
		{0, "Invalid metric type"},
		{1, "Invalid attribute in metrics"},
		{2, "Unknown flag set in feature mask in metrics attribute"},
		{3, "Unknown tcp congestion algorithm"},
	};
	for (const auto &c : bad) {
		metrics_stream s;
		s.u32_(RTAX_MTU, 1400);
		if (c.kind == 0)
			s.u32_(RTAX_MAX + 1, 1);
		else if (c.kind == 1)
			s.add(RTAX_WINDOW, &two, 2);
		else if (c.kind == 2)
			s.u32_(RTAX_FEATURES, 0x10);
		else
			s.add(RTAX_CC_ALGO, unknown, sizeof unknown);
		struct netlink_ext_ack ack = {};
		struct dst_metrics *m = ip_fib_metrics_init(&init_net, s.head(), s.len, &ack);
		ASSERT_TRUE(IS_ERR(m));
		EXPECT_EQ(PTR_ERR(m), -EINVAL);
		EXPECT_STREQ(ack._msg, c.text);
		if (c.kind == 1)
			EXPECT_TRUE(ack.bad_attr == reinterpret_cast<struct nlattr *>(s.buf + 8));
	}
}

OVTEST(fib_metrics, a_congestion_control_name_is_its_key_and_a_delete_matches_it)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	static struct tcp_congestion_ops ops;
	ops = ecn_ca_ops();
	ASSERT_EQ(tcp_register_congestion_control(&ops), 0);
	bool ecn = false;
	const u32 cubic_key = tcp_ca_get_key_by_name(f.net(), "cubic", &ecn);
	ASSERT_NE(cubic_key, 0U);

	const struct {
		const char *name;
		u32 key;
		u32 features;
	} names[] = {
		{"cubic", cubic_key, 0x01},
		// An algorithm that wants ECN marks the route's features.
		{"t_metric_ecn", ops.key, 0x01 | (1U << 31)},
	};
	for (const auto &c : names) {
		metrics_stream s;
		s.u32_(RTAX_FEATURES, 0x01).add(RTAX_CC_ALGO, c.name, int(strlen(c.name)) + 1);
		route r;
		r.dst = ip4(10, 90, 0, 0);
		r.len = 16;
		r.oif = f.eth->ifindex;
		struct fib_config cfg = r.cfg(f.net());
		cfg.fc_mx = s.head();
		cfg.fc_mx_len = s.len;
		{
			ovrin::rtnl_guard rtnl;
			ASSERT_EQ(fib_table_insert(f.net(), fib_new_table(f.net(), RT_TABLE_MAIN), &cfg, nullptr), 0);
		}
		struct fib_result res = {};
		ASSERT_EQ(lookup(f.net(), ip4(10, 90, 1, 1), &res), 0);
		EXPECT_EQ(res.fi->fib_metrics->metrics[RTAX_CC_ALGO - 1], c.key);
		EXPECT_EQ(res.fi->fib_metrics->metrics[RTAX_FEATURES - 1], c.features);

		// The delete names the same algorithm: the route matches.
		ovrin::rtnl_guard rtnl;
		cfg.fc_type = 0;
		cfg.fc_scope = RT_SCOPE_NOWHERE;
		cfg.fc_protocol = 0;
		EXPECT_EQ(fib_table_delete(f.net(), fib_get_table(f.net(), RT_TABLE_MAIN), &cfg, nullptr), 0);
	}
	tcp_unregister_congestion_control(&ops);
}

namespace {

struct fib_event {
	unsigned long type;
	u32 dst;
	int len;
	u8 tos;
};

struct fib_listener {
	struct notifier_block nb = {};
	fib_event ev[16] = {};
	int n = 0;
	int refuse = 0;
	fib_listener() { nb.notifier_call = call; }
	static int call(struct notifier_block *nb, unsigned long type, void *ptr)
	{
		auto *self = reinterpret_cast<fib_listener *>(nb);
		auto *info = static_cast<struct fib_entry_notifier_info *>(ptr);
		if (type > FIB_EVENT_ENTRY_DEL || info->info.family != AF_INET || info->tb_id != RT_TABLE_MAIN)
			return NOTIFY_DONE;
		if (self->refuse)
			return notifier_from_errno(self->refuse);
		if (self->n < 16)
			self->ev[self->n] = {type, info->dst, info->dst_len, info->tos};
		self->n++;
		return NOTIFY_DONE;
	}
	bool saw(int i, unsigned long type, u32 dst, int len, u8 tos) const
	{
		return i < n && ev[i].type == type && ev[i].dst == dst && ev[i].len == len && ev[i].tos == tos;
	}
};

} // namespace

OVTEST(fib_notifier4, listeners_hear_of_the_alias_a_lookup_uses)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	auto r = [&](u8 a, u8 b, u8 len, u8 tos) {
		route x;
		x.dst = ip4(10, a, b, 0);
		x.len = len;
		x.tos = tos;
		x.oif = f.eth->ifindex;
		return x;
	};
	const u32 k24 = 0x0A000000;
	// Two aliases of 10.0.0.0/24 (TOS 8 first) and a /16 on the same leaf.
	ASSERT_EQ(add_route(f.net(), r(0, 0, 24, 8)), 0);
	ASSERT_EQ(add_route(f.net(), r(0, 0, 24, 0)), 0);
	ASSERT_EQ(add_route(f.net(), r(0, 0, 16, 0)), 0);

	static fib_listener l;
	l = fib_listener();
	ASSERT_EQ(register_fib_notifier(f.net(), &l.nb, nullptr, nullptr), 0);
	// The replay: one event per prefix length of the leaf.
	ASSERT_EQ(l.n, 2);
	EXPECT_TRUE(l.saw(0, FIB_EVENT_ENTRY_REPLACE, k24, 24, 8));
	EXPECT_TRUE(l.saw(1, FIB_EVENT_ENTRY_REPLACE, k24, 16, 0));

	l.n = 0;
	ASSERT_EQ(add_route(f.net(), r(1, 0, 16, 0)), 0);
	// Behind the TOS-8 alias: a lookup does not use it first.
	ASSERT_EQ(add_route(f.net(), r(0, 0, 24, 4)), 0);
	ASSERT_EQ(l.n, 1);
	EXPECT_TRUE(l.saw(0, FIB_EVENT_ENTRY_REPLACE, 0x0A010000, 16, 0));

	// Removing the first alias announces the next, one behind it nothing,
	// the last one the end of the prefix.
	l.n = 0;
	ASSERT_EQ(del_route(f.net(), r(0, 0, 24, 8)), 0);
	ASSERT_EQ(del_route(f.net(), r(0, 0, 24, 0)), 0);
	ASSERT_EQ(del_route(f.net(), r(0, 0, 24, 4)), 0);
	ASSERT_EQ(l.n, 2);
	EXPECT_TRUE(l.saw(0, FIB_EVENT_ENTRY_REPLACE, k24, 24, 4));
	EXPECT_TRUE(l.saw(1, FIB_EVENT_ENTRY_DEL, k24, 24, 4));

	// A refusing listener undoes an add and a replace.
	l.refuse = -EPERM;
	EXPECT_EQ(add_route(f.net(), r(2, 0, 16, 0)), -EPERM);
	struct fib_result res = {};
	EXPECT_EQ(lookup(f.net(), ip4(10, 2, 0, 1), &res), -ENETUNREACH);
	struct net_device *eth2 = netsim::create(f.net());
	ASSERT_TRUE(eth2);
	route repl = r(1, 0, 16, 0);
	repl.nlflags = NLM_F_REPLACE;
	repl.oif = eth2->ifindex;
	EXPECT_EQ(add_route(f.net(), repl), -EPERM);
	ASSERT_EQ(lookup(f.net(), ip4(10, 1, 0, 1), &res), 0);
	EXPECT_EQ(FIB_RES_DEV(res), f.eth);
	l.refuse = 0;
	EXPECT_EQ(add_route(f.net(), repl), 0);
	ASSERT_EQ(lookup(f.net(), ip4(10, 1, 0, 1), &res), 0);
	EXPECT_EQ(FIB_RES_DEV(res), eth2);
	EXPECT_EQ(unregister_fib_notifier(f.net(), &l.nb), 0);
}
