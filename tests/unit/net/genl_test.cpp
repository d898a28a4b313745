// Generic netlink with a family of the test's own: ids and group ids
// given at registration, the refusals of a bad or second registration,
// the controller finding it by name and by id and listing every family;
// a request parsed by its operation's policy, strictly unless relaxed,
// with pre_doit and post_doit around the handler; the rights of flag
// 0x01 (network administration in the initial user namespace) and 0x10
// (in the one owning the request's namespace), checked before anything
// of the operation's; multicast to the family's groups and beyond them.
#include "genl_fixture.h"
#include "netlink_fixture.h"
#include "core/netdev_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/user_namespace.h>

using genltest::attr;
using genltest::port;

namespace {

enum { CMD_ECHO = 1, CMD_ADMIN, CMD_NS_ADMIN, CMD_DUMP, CMD_RELAXED };
enum { ATTR_UNSPEC, ATTR_VALUE, ATTR_TEXT, ATTR_MAX = ATTR_TEXT };

constinit int pre = 0, post = 0, handled = 0;
constinit u32 last_value = 0;

constexpr struct nla_policy entry(u8 type, u16 len = 0)
{
	struct nla_policy p = {};
	p.type = type;
	p.len = len;
	return p;
}

constexpr struct nla_policy policy[ATTR_MAX + 1] = {entry(NLA_UNSPEC), entry(NLA_U32), entry(NLA_NUL_STRING, 7)};

extern struct genl_family test_family;

int echo(struct sk_buff *, struct genl_info *info)
{
	handled++;
	last_value = info->attrs[ATTR_VALUE] ? nla_get_u32(info->attrs[ATTR_VALUE]) : 0;
	struct sk_buff *msg = genlmsg_new(64, GFP_KERNEL);
	void *hdr = genlmsg_put(msg, info->snd_portid, info->snd_seq, &test_family, 0, CMD_ECHO);
	nla_put_u32(msg, ATTR_VALUE, last_value + 1);
	genlmsg_end(msg, hdr);
	return genlmsg_reply(msg, info);
}

int dump(struct sk_buff *skb, struct netlink_callback *cb)
{
	for (; cb->args[0] < 3; cb->args[0]++) {
		void *hdr = genlmsg_put(skb, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq, &test_family, NLM_F_MULTI,
					CMD_DUMP);
		if (!hdr)
			break;
		nla_put_u32(skb, ATTR_VALUE, u32(cb->args[0]));
		genlmsg_end(skb, hdr);
	}
	return int(skb->len);
}

int pre_doit(const struct genl_ops *, struct sk_buff *, struct genl_info *info)
{
	pre++;
	// A value of 13 is refused before the handler.
	return info->attrs[ATTR_VALUE] && nla_get_u32(info->attrs[ATTR_VALUE]) == 13 ? -EDOM : 0;
}

void post_doit(const struct genl_ops *, struct sk_buff *, struct genl_info *)
{
	post++;
}

constexpr struct genl_ops ops[] = {
	{.doit = echo, .cmd = CMD_ECHO},
	{.doit = echo, .cmd = CMD_ADMIN, .flags = GENL_ADMIN_PERM},
	{.doit = echo, .cmd = CMD_NS_ADMIN, .flags = GENL_UNS_ADMIN_PERM},
	{.cmd = CMD_DUMP, .dumpit = dump},
	{.doit = echo, .cmd = CMD_RELAXED, .validate = GENL_DONT_VALIDATE_STRICT},
};

constexpr struct genl_multicast_group groups[] = {{.name = "first"}, {.name = "second"}};

constinit struct genl_family test_family = {
	.name = "ovtest",
	.version = 1,
	.maxattr = ATTR_MAX,
	.policy = policy,
	.netnsok = true,
	.ops = ops,
	.n_ops = sizeof ops / sizeof ops[0],
	.mcgrps = groups,
	.n_mcgrps = 2,
	.pre_doit = pre_doit,
	.post_doit = post_doit,
};

struct with_family {
	with_family() { BUG_ON(genl_register_family(&test_family)); }
	~with_family() { genl_unregister_family(&test_family); }
};

// A controller reply's attribute, or null.
const struct nlattr *ctrl_attr(struct sk_buff *skb, int type)
{
	int head = NLMSG_HDRLEN + GENL_HDRLEN;
	return nla_find(reinterpret_cast<struct nlattr *>(skb->data + head), int(skb->len) - head, type);
}

} // namespace

OVTEST(genl, families_get_ids_and_groups_and_the_controller_names_them)
{
	ASSERT_EQ(genl_init(), 0);
	with_family fam;
	EXPECT_TRUE(test_family.id >= GENL_START_ALLOC);
	EXPECT_TRUE(test_family.mcgrp_offset >= 2);
	// The name is taken; a table with a command twice is refused.
	static struct genl_family twin = {.name = "ovtest", .ops = ops, .n_ops = 1};
	EXPECT_EQ(genl_register_family(&twin), -EEXIST);
	static const struct genl_ops dup[] = {{.doit = echo, .cmd = 1}, {.doit = echo, .cmd = 1}};
	static struct genl_family bad = {.name = "ovtest2", .ops = dup, .n_ops = 2};
	EXPECT_EQ(genl_register_family(&bad), -EINVAL);
	static struct genl_family other = {.name = "ovtest3", .ops = ops, .n_ops = 1, .mcgrps = groups, .n_mcgrps = 1};
	ASSERT_EQ(genl_register_family(&other), 0);
	EXPECT_NE(other.id, test_family.id);
	EXPECT_TRUE(other.mcgrp_offset >= test_family.mcgrp_offset + 2 ||
		    other.mcgrp_offset + 1 <= test_family.mcgrp_offset);

	port p(300);
	ASSERT_TRUE(p.sock != nullptr);
	// By name and by id: the same answer.
	u16 id = u16(test_family.id);
	const attr by_name = {CTRL_ATTR_FAMILY_NAME, 7, "ovtest"};
	const attr by_id = {CTRL_ATTR_FAMILY_ID, sizeof id, &id};
	const attr *const lookups[] = {&by_name, &by_id};
	for (const attr *a : lookups) {
		ASSERT_EQ(p.request(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 5, a, 1), 0);
		struct sk_buff *reply = p.message(0);
		ASSERT_TRUE(reply != nullptr);
		EXPECT_EQ(nla_get_u16(ctrl_attr(reply, CTRL_ATTR_FAMILY_ID)), id);
		EXPECT_STREQ(static_cast<const char *>(nla_data(ctrl_attr(reply, CTRL_ATTR_FAMILY_NAME))), "ovtest");
		const struct nlattr *grps = ctrl_attr(reply, CTRL_ATTR_MCAST_GROUPS);
		ASSERT_TRUE(grps != nullptr);
		const struct nlattr *g2 = nla_find(static_cast<struct nlattr *>(nla_data(grps)), nla_len(grps), 2);
		ASSERT_TRUE(g2 != nullptr);
		const struct nlattr *gid =
			nla_find(static_cast<struct nlattr *>(nla_data(g2)), nla_len(g2), CTRL_ATTR_MCAST_GRP_ID);
		EXPECT_EQ(nla_get_u32(gid), test_family.mcgrp_offset + 1);
	}
	const attr unknown = {CTRL_ATTR_FAMILY_NAME, 6, "nosuc"};
	EXPECT_EQ(p.request(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 6, &unknown, 1), -ENOENT);
	// The dump lists the controller and both families, then ends.
	unsigned int before = p.received();
	EXPECT_EQ(p.request(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 8, nullptr, 0, NLM_F_DUMP), 1);
	int seen = 0;
	bool done = false;
	for (unsigned int i = 0; i < p.received() - before; i++) {
		struct sk_buff *m = p.message(i);
		int left = int(m->len);
		for (auto *h = reinterpret_cast<struct nlmsghdr *>(m->data); nlmsg_ok(h, left);
		     h = nlmsg_next(h, &left)) {
			if (h->nlmsg_type == NLMSG_DONE)
				done = true;
			else if (h->nlmsg_type == GENL_ID_CTRL)
				seen++;
		}
	}
	EXPECT_TRUE(done);
	EXPECT_TRUE(seen >= 3);
	EXPECT_EQ(genl_unregister_family(&other), 0);
	EXPECT_EQ(genl_unregister_family(&other), -ENOENT);
}

OVTEST(genl, requests_are_parsed_by_the_operations_policy)
{
	ASSERT_EQ(genl_init(), 0);
	with_family fam;
	port p(301);
	u32 v = 41;
	u16 short_value = 1;
	const char *long_text = "far too long";
	const attr value = {ATTR_VALUE, sizeof v, &v};
	const attr bad_value = {ATTR_VALUE, sizeof short_value, &short_value};
	const attr text = {ATTR_TEXT, 4, "abc"};
	const attr bad_text = {ATTR_TEXT, int(strlen(long_text)) + 1, long_text};
	const attr unknown = {9, sizeof v, &v};
	u32 thirteen = 13;
	const attr refused = {ATTR_VALUE, sizeof thirteen, &thirteen};
	const struct {
		u8 cmd;
		const attr *a;
		int error;
		bool handler_ran;
	} cases[] = {
		{CMD_ECHO, &value, 0, true},
		{CMD_ECHO, &text, 0, true},
		{CMD_ECHO, &bad_value, -EINVAL, false},
		{CMD_ECHO, &bad_text, -EINVAL, false},
		// Strict: an attribute beyond the policy is refused; relaxed: skipped.
		{CMD_ECHO, &unknown, -EINVAL, false},
		{CMD_RELAXED, &unknown, 0, true},
		{CMD_ECHO, &refused, -EDOM, false},
		{99, &value, -EOPNOTSUPP, false},
		// A dump-only command asked for once.
		{CMD_DUMP, &value, -EOPNOTSUPP, false},
	};
	for (const auto &c : cases) {
		int h = handled, pr = pre, po = post;
		int got = p.request("ovtest", c.cmd, 1, c.a, 1);
		if (got != c.error || (handled != h) != c.handler_ran)
			ovtest_printf("  case %d\n", int(&c - cases));
		EXPECT_EQ(got, c.error);
		EXPECT_EQ(handled != h, c.handler_ran);
		// pre_doit runs once the request parsed; post_doit after a handler.
		EXPECT_EQ(post - po, c.handler_ran ? 1 : 0);
		EXPECT_TRUE(pre - pr <= 1);
	}
	// The reply reached the requester.
	ASSERT_EQ(p.request("ovtest", CMD_ECHO, 3, &value, 1), 0);
	struct sk_buff *reply = p.message(0);
	ASSERT_TRUE(reply != nullptr);
	EXPECT_EQ(reinterpret_cast<struct nlmsghdr *>(reply->data)->nlmsg_seq, 3u);
	EXPECT_EQ(nla_get_u32(ctrl_attr(reply, ATTR_VALUE)), 42u);
	// A family's dump.
	unsigned int before = p.received();
	EXPECT_EQ(p.request("ovtest", CMD_DUMP, 4, nullptr, 0, NLM_F_DUMP), 1);
	EXPECT_TRUE(p.received() > before);
	// Unknown families.
	EXPECT_EQ(p.request(u16(0x7ff0), CMD_ECHO, 1, &value, 1), -ENOENT);
}

OVTEST(genl, admin_flags_check_the_right_user_namespace_first)
{
	ASSERT_EQ(genl_init(), 0);
	with_family fam;
	static struct user_namespace child;
	child = init_user_ns;
	child.level = 1;
	child.parent = &init_user_ns;
	child.owner = GLOBAL_ROOT_UID;
	struct net *owned = copy_net_ns(CF_NEW_NET_NS, &child, &init_net);
	ASSERT_TRUE(!IS_ERR(owned));
	// Credentials with every capability, in the child namespace only.
	struct cred *in_child = prepare_creds();
	ASSERT_TRUE(in_child != nullptr);
	put_user_ns(in_child->user_ns);
	in_child->user_ns = get_user_ns(&child);
	const struct {
		bool child_creds;
		bool denied;
		struct net *net;
		int admin, ns_admin;
	} rows[] = {
		{false, false, &init_net, 0, 0}, {false, true, &init_net, -EPERM, -EPERM},
		{false, false, owned, 0, 0},	 {false, true, owned, -EPERM, -EPERM},
		{true, false, owned, -EPERM, 0}, {true, false, &init_net, -EPERM, -EPERM},
	};
	u32 v = 1;
	const attr value = {ATTR_VALUE, sizeof v, &v};
	for (const auto &r : rows) {
		port p(302, r.net);
		ASSERT_TRUE(p.sock != nullptr);
		nltest::no_cap deny(r.denied ? CAP_NET_ADMIN : -1);
		const struct cred *old = r.child_creds ? override_creds(in_child) : nullptr;
		int h = handled, pr = pre;
		int admin = p.request("ovtest", CMD_ADMIN, 1, &value, 1);
		int ns_admin = p.request("ovtest", CMD_NS_ADMIN, 1, &value, 1);
		if (old)
			revert_creds(old);
		if (admin != r.admin || ns_admin != r.ns_admin)
			ovtest_printf("  row %d\n", int(&r - rows));
		EXPECT_EQ(admin, r.admin);
		EXPECT_EQ(ns_admin, r.ns_admin);
		// Nothing of the operation's ran for a refusal.
		int allowed = (r.admin == 0) + (r.ns_admin == 0);
		EXPECT_EQ(handled - h, allowed);
		EXPECT_EQ(pre - pr, allowed);
	}
	put_cred(in_child);
	put_net(owned);
	netdevtest::finish_cleanups();
}

OVTEST(genl, multicast_goes_to_the_familys_groups_only)
{
	ASSERT_EQ(genl_init(), 0);
	with_family fam;
	port member(303);
	ASSERT_TRUE(member.sock != nullptr);
	unsigned int group = test_family.mcgrp_offset + 1;
	ASSERT_EQ(member.join(group), 0);
	auto make = [] {
		struct sk_buff *msg = genlmsg_new(16, GFP_KERNEL);
		void *hdr = genlmsg_put(msg, 0, 0, &test_family, 0, CMD_ECHO);
		genlmsg_end(msg, hdr);
		return msg;
	};
	// Group index 1 is "second", which the member joined; 0 has nobody.
	EXPECT_EQ(genlmsg_multicast(&test_family, make(), 0, 1, GFP_KERNEL), 0);
	EXPECT_EQ(member.received(), 1u);
	EXPECT_EQ(genlmsg_multicast(&test_family, make(), 0, 0, GFP_KERNEL), -ESRCH);
	// Beyond the family's groups: refused with one warning.
	ovtest_capture_start();
	EXPECT_EQ(genlmsg_multicast(&test_family, make(), 0, 2, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(genlmsg_multicast(&test_family, make(), 0, 5, GFP_KERNEL), -EINVAL);
	ovtest_capture_stop();
	int warnings = 0;
	for (const char *at = ovtest_captured(); (at = strstr(at, "WARNING:")); at++)
		warnings++;
	EXPECT_EQ(warnings, 1);
	EXPECT_EQ(member.received(), 1u);
}
