// IPv4 rules over routing netlink in a namespace of the case's own: the
// three default rules and the direct lookup they keep; a source rule
// choosing a table, and the rule walk staying after its deletion; a rule
// with table 0 getting a new table; rules to missing tables skipped;
// suppression of the default route; the refusing actions; bad TOS; the
// network-administration right.
#include "fib_fixture.h"
#include "../netlink_fixture.h"

#include <ovrin/fib_rules.h>
#include <ovrin/net_namespace.h>
#include <ovrin/nsproxy.h>
#include <ovrin/user_namespace.h>

using namespace fibtest;
using namespace nltest;

namespace {

struct rule_spec {
	u16 type = RTM_NEWRULE;
	u32 pref = 0;
	u8 table = 0;
	u32 big_table = 0;
	u8 action = FR_ACT_TO_TBL;
	u8 src_len = 0;
	__be32 src = 0;
	u8 tos = 0;
	int suppress_prefixlen = -1;
};

struct rule_req : request {
	explicit rule_req(const rule_spec &s)
	    : request(s.type, u16(NLM_F_REQUEST | NLM_F_ACK | (s.type == RTM_NEWRULE ? NLM_F_CREATE : 0)), &hdr(s),
		      sizeof(struct fib_rule_hdr))
	{
		if (s.pref)
			u32_(FRA_PRIORITY, s.pref);
		if (s.big_table)
			u32_(FRA_TABLE, s.big_table);
		if (s.src_len)
			attr(FRA_SRC, &s.src, 4);
		if (s.suppress_prefixlen >= 0)
			u32_(FRA_SUPPRESS_PREFIXLEN, u32(s.suppress_prefixlen));
	}
	static const struct fib_rule_hdr &hdr(const rule_spec &s)
	{
		static struct fib_rule_hdr h;
		h = {};
		h.family = AF_INET;
		h.table = s.table;
		h.action = s.action;
		h.src_len = s.src_len;
		h.tos = s.tos;
		return h;
	}
};

int rule(const nl_sock &n, const rule_spec &s, const char **text = nullptr)
{
	static replies r;
	static rule_req req{rule_spec{}};
	req = rule_req(s);
	int err = talk(n, req, r);
	if (text)
		*text = err < 0 ? ack_text(r, req) : nullptr;
	return err;
}

int lookup_from(struct net *net, __be32 src, __be32 dst, struct fib_result *res)
{
	struct flowi4 fl4 = {};
	fl4.saddr = src;
	fl4.daddr = dst;
	rcu_read_lock();
	int err = fib_lookup(net, &fl4, res, 0);
	rcu_read_unlock();
	return err;
}

// The rules a dump lists: preference and table of each, in order.
int dump_rules(const nl_sock &n, u32 *prefs, u32 *tables, int max)
{
	static replies r;
	struct fib_rule_hdr h = {};
	h.family = AF_INET;
	static request dump(RTM_GETRULE, NLM_F_REQUEST | NLM_F_DUMP, &h, sizeof h);
	talk(n, dump, r);
	int k = 0;
	for (int i = 0; i < r.n && k < max; i++) {
		if (r.msg[i]->nlmsg_type != RTM_NEWRULE)
			continue;
		const struct nlattr *p = r.attr(i, sizeof(struct fib_rule_hdr), FRA_PRIORITY);
		const struct nlattr *t = r.attr(i, sizeof(struct fib_rule_hdr), FRA_TABLE);
		prefs[k] = p ? nla_get_u32(p) : 0;
		tables[k] = t ? nla_get_u32(t) : 0;
		k++;
	}
	return k;
}

// A namespace with a netsim device on 10.95.0.1/24, entered.
struct rules_fixture {
	socktest::session s;
	netdevtest::own_net ns;
	struct net_device *eth = netsim::create(ns.net);
	in_net where{ns.net};
	nl_sock n;
	rules_fixture()
	{
		if (eth)
			add_addr(eth, ip4(10, 95, 0, 1), 24);
		n.setopt(SOL_NETLINK, NETLINK_EXT_ACK, 1);
	}
	~rules_fixture()
	{
		if (eth)
			netsim::destroy(eth);
	}
	bool ok() const { return eth && n.ok(); }
	int route_in(u32 table, __be32 dst, u8 len)
	{
		return add_route(ns.net, route{.dst = dst, .len = len, .oif = eth->ifindex, .table = table});
	}
};

} // namespace

OVTEST(fib_rules4, a_source_rule_picks_its_table_and_the_walk_stays)
{
	rules_fixture f;
	ASSERT_TRUE(f.ok());
	struct net *net = f.ns.net;
	u32 prefs[8], tables[8];
	ASSERT_EQ(dump_rules(f.n, prefs, tables, 8), 3);
	const u32 want_prefs[] = {0, 32766, 32767}, want_tables[] = {255, 254, 253};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(prefs[i], want_prefs[i]);
		EXPECT_EQ(tables[i], want_tables[i]);
	}
	EXPECT_FALSE(net->ipv4.fib_has_custom_rules);

	const __be32 dst = ip4(10, 96, 0, 1);
	ASSERT_EQ(f.route_in(100, ip4(10, 96, 0, 0), 16), 0);
	struct fib_result res = {};
	EXPECT_EQ(lookup_from(net, ip4(10, 97, 0, 5), dst, &res), -ENETUNREACH);

	rule_spec from{.pref = 100, .table = 100, .src_len = 16, .src = ip4(10, 97, 0, 0)};
	ASSERT_EQ(rule(f.n, from), 0);
	EXPECT_TRUE(net->ipv4.fib_has_custom_rules);
	EXPECT_EQ(lookup_from(net, ip4(10, 97, 0, 5), dst, &res), 0);
	EXPECT_EQ(res.table->tb_id, 100u);
	EXPECT_EQ(lookup_from(net, ip4(10, 98, 0, 5), dst, &res), -ENETUNREACH);

	from.type = RTM_DELRULE;
	ASSERT_EQ(rule(f.n, from), 0);
	EXPECT_EQ(rule(f.n, from), -ENOENT);
	EXPECT_TRUE(net->ipv4.fib_has_custom_rules);
	EXPECT_EQ(lookup_from(net, ip4(10, 97, 0, 5), dst, &res), -ENETUNREACH);
	// The walk still answers from local and main.
	EXPECT_EQ(lookup_from(net, 0, ip4(10, 95, 0, 1), &res), 0);
	EXPECT_EQ(int(res.type), int(RTN_LOCAL));
	EXPECT_EQ(lookup_from(net, 0, ip4(10, 95, 0, 7), &res), 0);
	EXPECT_EQ(res.table->tb_id, u32(RT_TABLE_MAIN));
}

OVTEST(fib_rules4, table_zero_missing_tables_suppression_and_actions)
{
	rules_fixture f;
	ASSERT_TRUE(f.ok());
	struct net *net = f.ns.net;
	struct fib_result res = {};

	// Table 0 makes the first free table.
	ASSERT_TRUE(fib_get_table(net, 1) == nullptr);
	ASSERT_EQ(rule(f.n, rule_spec{.pref = 10}), 0);
	EXPECT_TRUE(fib_get_table(net, 1) != nullptr);
	u32 prefs[8], tables[8];
	ASSERT_EQ(dump_rules(f.n, prefs, tables, 8), 4);
	EXPECT_EQ(prefs[1], 10u);
	EXPECT_EQ(tables[1], 1u);

	// A rule to a table that does not exist is passed over.
	ASSERT_EQ(rule(f.n, rule_spec{.pref = 20, .big_table = 4242}), 0);
	EXPECT_EQ(lookup_from(net, 0, ip4(10, 95, 0, 7), &res), 0);

	// The default route is suppressed at 30; the unreachable rule at 40
	// answers instead of main.  The /24 passes.
	ASSERT_EQ(f.route_in(RT_TABLE_MAIN, 0, 0), 0);
	ASSERT_EQ(rule(f.n, rule_spec{.pref = 30, .table = RT_TABLE_MAIN, .suppress_prefixlen = 0}), 0);
	ASSERT_EQ(rule(f.n, rule_spec{.pref = 40, .action = FR_ACT_UNREACHABLE}), 0);
	EXPECT_EQ(lookup_from(net, 0, ip4(10, 99, 0, 1), &res), -ENETUNREACH);
	EXPECT_EQ(lookup_from(net, 0, ip4(10, 95, 0, 7), &res), 0);
	EXPECT_EQ(res.prefixlen, 24);

	const struct {
		u8 action;
		int err;
	} actions[] = {{FR_ACT_PROHIBIT, -EACCES}, {FR_ACT_BLACKHOLE, -EINVAL}};
	for (const auto &a : actions) {
		ASSERT_EQ(rule(f.n, rule_spec{.pref = 5, .action = a.action}), 0);
		EXPECT_EQ(lookup_from(net, 0, ip4(10, 99, 0, 1), &res), a.err);
		EXPECT_EQ(rule(f.n, rule_spec{.type = RTM_DELRULE, .pref = 5, .action = a.action}), 0);
	}

	// TOS bits outside the TOS field: refused, nothing added.
	const char *text = nullptr;
	EXPECT_EQ(rule(f.n, rule_spec{.pref = 50, .table = RT_TABLE_MAIN, .tos = 0x03}, &text), -EINVAL);
	ASSERT_TRUE(text != nullptr);
	EXPECT_STREQ(text, "Invalid tos");
	EXPECT_EQ(dump_rules(f.n, prefs, tables, 8), 7);
}

OVTEST(fib_rules4, new_and_del_need_net_admin)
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
	const rule_spec add{.pref = 77, .table = RT_TABLE_MAIN};
	rule_spec del = add;
	del.type = RTM_DELRULE;
	for (const auto &row : rows) {
		in_net where(row.net);
		nl_sock n;
		ASSERT_TRUE(n.ok());
		u32 prefs[8], tables[8];
		{
			no_cap denied(row.net_admin ? -1 : CAP_NET_ADMIN);
			EXPECT_EQ(rule(n, add), row.error);
			EXPECT_EQ(dump_rules(n, prefs, tables, 8), row.error ? 3 : 4);
		}
		if (row.error)
			ASSERT_EQ(rule(n, add), 0);
		{
			no_cap denied(row.net_admin ? -1 : CAP_NET_ADMIN);
			EXPECT_EQ(rule(n, del), row.error);
		}
		if (row.error)
			EXPECT_EQ(rule(n, del), 0);
		EXPECT_EQ(dump_rules(n, prefs, tables, 8), 3);
	}
	put_net(owned);
	netdevtest::finish_cleanups();
}
