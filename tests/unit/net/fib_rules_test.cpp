// Policy routing rules of a test family, made through RTM_NEWRULE: the
// lookup in preference order, a goto that goes on after its target, a
// no-op, a suppressed answer, a table that sends the walk on (-EAGAIN),
// an action's refusal, nothing left (-ESRCH); the dump in order, the
// refusals of a request (duplicate, backward or missing goto, unknown
// family, no such rule, a permanent rule) and a goto whose target went;
// the change counter and the replay to a FIB notifier listener.
#include "netlink_fixture.h"

#include <ovrin/err.h>
#include <ovrin/fib_rules.h>
#include <ovrin/net_namespace.h>

using namespace nltest;

namespace {

constexpr int FAMILY = 120;
constinit u32 suppressed_table = 0;

// Table 10 is empty (the walk goes on); every other table answers.
int action(struct fib_rule *rule, struct flowi *, int, struct fib_lookup_arg *arg)
{
	switch (rule->action) {
	case FR_ACT_TO_TBL:
		if (rule->table == 10)
			return -EAGAIN;
		arg->table = rule->table;
		return 0;
	case FR_ACT_UNREACHABLE:
		return -ENETUNREACH;
	default:
		return -EINVAL;
	}
}

bool suppress(struct fib_rule *rule, int, struct fib_lookup_arg *)
{
	return rule->table == suppressed_table;
}

constexpr struct fib_rules_ops tmpl = {
	.family = FAMILY,
	.addr_size = 4,
	.action = action,
	.suppress = suppress,
	.nlgroup = RTNLGRP_IPV4_RULE,
};

struct rule_req : request {
	rule_req(u16 type, u16 flags, u8 action, u8 family = FAMILY)
	    : request(type, u16(NLM_F_REQUEST | NLM_F_ACK | flags), &hdr(action, family), sizeof(struct fib_rule_hdr))
	{
	}
	static const struct fib_rule_hdr &hdr(u8 action, u8 family)
	{
		static struct fib_rule_hdr h;
		h = {};
		h.family = family;
		h.action = action;
		return h;
	}
};

int add(const nl_sock &s, u32 pref, u8 act, u32 table, u32 target = 0, u32 mark = 0, u16 flags = 0)
{
	rule_req req(RTM_NEWRULE, flags, act);
	req.u32_(FRA_PRIORITY, pref);
	if (table)
		req.u32_(FRA_TABLE, table);
	if (target)
		req.u32_(FRA_GOTO, target);
	if (mark)
		req.u32_(FRA_FWMARK, mark);
	static replies r;
	return talk(s, req, r);
}

int del(const nl_sock &s, u32 pref, u8 act)
{
	rule_req req(RTM_DELRULE, 0, act);
	req.u32_(FRA_PRIORITY, pref);
	static replies r;
	return talk(s, req, r);
}

struct lookup_result {
	int err;
	u32 table;
	u32 pref;
};

lookup_result lookup(struct fib_rules_ops *ops, u32 mark)
{
	struct flowi fl = {};
	fl.flowi_mark = mark;
	struct fib_lookup_arg arg = {};
	arg.flags = FIB_LOOKUP_NOREF;
	int err = fib_rules_lookup(ops, &fl, 0, &arg);
	return {err, arg.table, arg.rule ? arg.rule->pref : 0};
}

constinit int replayed = 0;

int count_rules(struct notifier_block *, unsigned long event, void *ptr)
{
	if (event == FIB_EVENT_RULE_ADD && static_cast<struct fib_notifier_info *>(ptr)->family == FAMILY)
		replayed++;
	return NOTIFY_DONE;
}

} // namespace

OVTEST(fib_rules, lookups_follow_preference_goto_nop_and_suppress)
{
	socktest::session s;
	ASSERT_EQ(fib_rules_init(), 0);
	struct fib_rules_ops *ops = fib_rules_register(&tmpl, &init_net);
	ASSERT_TRUE(!IS_ERR(ops));
	EXPECT_EQ(PTR_ERR(fib_rules_register(&tmpl, &init_net)), -EEXIST);
	nl_sock n;
	ASSERT_TRUE(n.ok());
	// Out of order on purpose: they sort by preference.
	ASSERT_EQ(add(n, 30, FR_ACT_TO_TBL, 30), 0);
	ASSERT_EQ(add(n, 10, FR_ACT_TO_TBL, 10), 0);
	ASSERT_EQ(add(n, 20, FR_ACT_GOTO, 0, 40, 7), 0);
	ASSERT_EQ(add(n, 50, FR_ACT_TO_TBL, 50), 0);
	ASSERT_EQ(add(n, 40, FR_ACT_NOP, 0), 0);
	ASSERT_EQ(add(n, 60, FR_ACT_UNREACHABLE, 0), 0);
	const struct {
		u32 mark, suppressed;
		lookup_result want;
	} cases[] = {
		// 10 sends the walk on, 20 does not match, 30 answers.
		{0, 0, {0, 30, 30}},
		// 20 jumps to 40 (a no-op): 50 answers, 30 is skipped.
		{7, 0, {0, 50, 50}},
		// 50's answer thrown away: 60 refuses.
		{7, 50, {-ENETUNREACH, 0, 60}},
	};
	for (const auto &c : cases) {
		suppressed_table = c.suppressed;
		lookup_result got = lookup(ops, c.mark);
		if (got.err != c.want.err || got.pref != c.want.pref)
			ovtest_printf("  case %d: %d %u %u\n", int(&c - cases), got.err, got.table, got.pref);
		EXPECT_EQ(got.err, c.want.err);
		if (!c.want.err)
			EXPECT_EQ(got.table, c.want.table);
		EXPECT_EQ(got.pref, c.want.pref);
	}
	// Without 60 nothing answers.
	ASSERT_EQ(del(n, 60, FR_ACT_UNREACHABLE), 0);
	EXPECT_EQ(lookup(ops, 7).err, -ESRCH);
	// The goto's target goes: the goto is skipped, so 30 answers again.
	suppressed_table = 0;
	ASSERT_EQ(del(n, 40, FR_ACT_NOP), 0);
	lookup_result after = lookup(ops, 7);
	EXPECT_EQ(after.table, 30u);
	EXPECT_EQ(ops->unresolved_rules, 1);
	// A new rule of that preference resolves it.
	ASSERT_EQ(add(n, 40, FR_ACT_TO_TBL, 44), 0);
	EXPECT_EQ(ops->unresolved_rules, 0);
	EXPECT_EQ(lookup(ops, 7).table, 44u);
	fib_rules_unregister(ops);
}

OVTEST(fib_rules, requests_dump_and_refusals)
{
	socktest::session s;
	ASSERT_EQ(fib_rules_init(), 0);
	struct fib_rules_ops *ops = fib_rules_register(&tmpl, &init_net);
	ASSERT_TRUE(!IS_ERR(ops));
	ASSERT_EQ(fib_default_rule_add(ops, 0x7fff, 253, 0), 0);
	ASSERT_EQ(fib_default_rule_add(ops, 0, 255, FIB_RULE_PERMANENT), 0);
	EXPECT_TRUE(fib_rule_matchall(list_last_entry(&ops->rules_list, struct fib_rule, list)));
	nl_sock n;
	ASSERT_TRUE(n.ok());
	unsigned int seq = 0;
	{
		ovrin::rtnl_guard rtnl;
		seq = fib_rules_seq_read(&init_net, FAMILY);
	}
	ASSERT_EQ(add(n, 100, FR_ACT_TO_TBL, 5), 0);
	ASSERT_EQ(add(n, 90, FR_ACT_GOTO, 0, 100), 0);
	{
		ovrin::rtnl_guard rtnl;
		EXPECT_EQ(fib_rules_seq_read(&init_net, FAMILY), seq + 2);
	}
	static replies r;
	const struct {
		u16 type, flags;
		u8 action, family;
		u32 pref, table, target;
		int error;
		const char *text;
	} cases[] = {
		{RTM_NEWRULE, NLM_F_EXCL, FR_ACT_TO_TBL, FAMILY, 100, 5, 0, -EEXIST, nullptr},
		{RTM_NEWRULE, 0, FR_ACT_GOTO, FAMILY, 100, 0, 50, -EINVAL,
		 "Backward goto not supported; goto target must be greater than rule priority"},
		{RTM_NEWRULE, 0, FR_ACT_GOTO, FAMILY, 100, 0, 0, -EINVAL, "Missing goto target for action goto"},
		{RTM_NEWRULE, 0, 99, FAMILY, 100, 5, 0, -EINVAL, "Invalid action"},
		{RTM_NEWRULE, 0, FR_ACT_TO_TBL, 121, 100, 5, 0, -EAFNOSUPPORT, nullptr},
		{RTM_DELRULE, 0, FR_ACT_TO_TBL, FAMILY, 77, 0, 0, -ENOENT, nullptr},
		{RTM_DELRULE, 0, FR_ACT_TO_TBL, FAMILY, 0, 255, 0, -EPERM, nullptr},
	};
	EXPECT_EQ(n.setopt(SOL_NETLINK, NETLINK_EXT_ACK, 1), 0);
	for (const auto &c : cases) {
		rule_req req(c.type, c.flags, c.action, c.family);
		if (c.pref)
			req.u32_(FRA_PRIORITY, c.pref);
		if (c.table)
			req.u32_(FRA_TABLE, c.table);
		if (c.target)
			req.u32_(FRA_GOTO, c.target);
		int got = talk(n, req, r);
		if (got != c.error)
			ovtest_printf("  case %d: %d\n", int(&c - cases), got);
		EXPECT_EQ(got, c.error);
		if (c.text) {
			struct nlmsghdr *h = r.msg[r.n - 1];
			int tail = int(NLMSG_ALIGN(NLMSG_HDRLEN + sizeof(struct nlmsgerr) + req.nlh()->nlmsg_len -
						   NLMSG_HDRLEN));
			const struct nlattr *text =
				nla_find(reinterpret_cast<struct nlattr *>(reinterpret_cast<u8 *>(h) + tail),
					 int(h->nlmsg_len) - tail, NLMSGERR_ATTR_MSG);
			ASSERT_TRUE(text != nullptr);
			EXPECT_STREQ(static_cast<const char *>(nla_data(text)), c.text);
		}
	}
	// The dump: every rule of the family in preference order.
	struct rtgenmsg g = {FAMILY};
	request dump(RTM_GETRULE, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof g);
	EXPECT_EQ(talk(n, dump, r), 1);
	const u32 prefs[] = {0, 90, 100, 0x7fff};
	ASSERT_EQ(r.n, 5);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(r.msg[i]->nlmsg_type, RTM_NEWRULE);
		const struct nlattr *p = r.attr(i, sizeof(struct fib_rule_hdr), FRA_PRIORITY);
		EXPECT_EQ(p ? nla_get_u32(p) : 0u, prefs[i]);
	}
	const struct nlattr *target = r.attr(1, sizeof(struct fib_rule_hdr), FRA_GOTO);
	ASSERT_TRUE(target != nullptr);
	EXPECT_EQ(nla_get_u32(target), 100u);
	// The replay to a FIB notifier listener.
	static struct notifier_block nb;
	nb = {};
	nb.notifier_call = count_rules;
	replayed = 0;
	EXPECT_EQ(fib_rules_dump(&init_net, &nb, FAMILY, nullptr), 0);
	EXPECT_EQ(replayed, 4);
	EXPECT_EQ(fib_rules_dump(&init_net, &nb, 121, nullptr), -EAFNOSUPPORT);
	fib_rules_unregister(ops);
}
