// Devlink instances and the family: allocation checks, registration and
// its notifications, lookup by name in the sender's namespace, the
// instance message with its reload statistics, the rights and the policy.
#include "devlink_fixture.h"

#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <net/core/devlink_internal.h>

namespace {

using namespace dltest;

int reload_down_cb(struct devlink *, bool, enum devlink_reload_action, enum devlink_reload_limit,
		   struct netlink_ext_ack *)
{
	return 0;
}

int reload_up_cb(struct devlink *, enum devlink_reload_action, enum devlink_reload_limit, u32 *,
		 struct netlink_ext_ack *)
{
	return 0;
}

constexpr unsigned long A_REINIT = 1UL << DEVLINK_RELOAD_ACTION_DRIVER_REINIT;
constexpr unsigned long A_FW = 1UL << DEVLINK_RELOAD_ACTION_FW_ACTIVATE;
constexpr unsigned long L_NO_RESET = 1UL << DEVLINK_RELOAD_LIMIT_NO_RESET;

OVTEST(devlink_dev, alloc_checks_the_reload_capabilities)
{
	const struct {
		bool callbacks;
		unsigned long actions, limits;
		bool made;
		int warnings;
	} rows[] = {
		{false, 0, 0, true, 0},
		{false, A_REINIT, 0, false, 1},
		{true, 0, 0, false, 1},
		{true, 1, 0, false, 1},			// UNSPEC only
		{true, 8, 0, false, 1},			// an action beyond FW_ACTIVATE
		{true, A_REINIT, 1, false, 1},		// limit UNSPEC
		{true, A_REINIT, 4, false, 1},		// a limit beyond NO_RESET
		{true, A_REINIT, L_NO_RESET, false, 0}, // the one invalid pair, quietly
		{true, A_REINIT | A_FW, L_NO_RESET, true, 0},
		{true, A_FW, L_NO_RESET, true, 0},
		{true, A_REINIT, 0, true, 0},
	};
	for (const auto &r : rows) {
		struct devlink_ops ops = {};
		ops.reload_actions = r.actions;
		ops.reload_limits = r.limits;
		if (r.callbacks) {
			ops.reload_down = reload_down_cb;
			ops.reload_up = reload_up_cb;
		}
		warnings w;
		struct devlink *dl = devlink_alloc(&ops, 16);
		if ((dl != nullptr) != r.made || w.seen() != r.warnings)
			ovtest_printf("  row %d\n", int(&r - rows));
		EXPECT_EQ(dl != nullptr, r.made);
		EXPECT_EQ(w.seen(), r.warnings);
		if (dl) {
			// The private area is zeroed and the instance in the
			// initial namespace, unlisted.
			const u8 *priv = static_cast<const u8 *>(devlink_priv(dl));
			EXPECT_EQ(priv[0] | priv[15], 0);
			EXPECT_TRUE(devlink_net(dl) == &init_net);
			EXPECT_TRUE(priv_to_devlink(devlink_priv(dl)) == dl);
			devlink_free(dl);
		}
	}
	warnings w;
	EXPECT_TRUE(devlink_alloc(nullptr, 0) == nullptr);
	EXPECT_EQ(w.seen(), 1);
}

OVTEST(devlink_dev, registration_is_announced_and_the_namespace_then_fixed)
{
	session s;
	child_ns child;
	ASSERT_TRUE(child.net != nullptr);
	struct devlink *dl = devlinktest::create(&init_net);
	ASSERT_TRUE(dl != nullptr);
	EXPECT_GE(count_cmd(s, DEVLINK_CMD_NEW), 1U);
	msg m = s.last(0);
	// Ports and parameters came after the instance.
	bool found = false;
	for (unsigned int i = 0; i < genltest::port::KEPT; i++) {
		msg k = s.last(i);
		if (k.skb && k.cmd() == DEVLINK_CMD_NEW) {
			EXPECT_STREQ(k.string(DEVLINK_ATTR_BUS_NAME), "platform");
			EXPECT_STREQ(k.string(DEVLINK_ATTR_DEV_NAME), "devlink-test.0");
			found = true;
		}
	}
	EXPECT_TRUE(found);
	(void)m;
	warnings w;
	devlink_net_set(dl, child.net);
	EXPECT_EQ(w.seen(), 1);
	EXPECT_TRUE(devlink_net(dl) == &init_net);
	s.seen = s.p.received();
	devlinktest::destroy(dl);
	EXPECT_EQ(count_cmd(s, DEVLINK_CMD_DEL), 1U);
}

OVTEST(devlink_dev, requests_find_instances_of_the_senders_namespace_only)
{
	child_ns child;
	ASSERT_TRUE(child.net != nullptr);
	// The same bus and device name in both namespaces; the child's marked
	// by its failed reload.
	instance here(&init_net), there(child.net);
	ASSERT_TRUE(here.dl && there.dl);
	there.dl->reload_failed = 1;
	session in_init, in_child(child.net);
	nlreq get;
	get.handle();
	ASSERT_EQ(in_init.call(DEVLINK_CMD_GET, get), 0);
	const struct nlattr *failed = in_init.last().find(DEVLINK_ATTR_RELOAD_FAILED);
	ASSERT_TRUE(failed != nullptr);
	EXPECT_EQ(u8_of(failed), 0);
	ASSERT_EQ(in_child.call(DEVLINK_CMD_GET, get), 0);
	failed = in_child.last().find(DEVLINK_ATTR_RELOAD_FAILED);
	ASSERT_TRUE(failed != nullptr);
	EXPECT_EQ(u8_of(failed), 1);
	// Dumps list the socket's namespace only.
	nlreq none;
	session *both[] = {&in_init, &in_child};
	for (session *s : both) {
		ASSERT_EQ(s->call(DEVLINK_CMD_GET, none, NLM_F_DUMP), 1);
		EXPECT_EQ(count_cmd(*s, DEVLINK_CMD_NEW), 1U);
	}
	// Missing or unknown names.
	nlreq bus_only, unknown;
	bus_only.str(DEVLINK_ATTR_BUS_NAME, "platform");
	unknown.handle("platform", "devlink-test.9");
	EXPECT_EQ(in_init.call(DEVLINK_CMD_GET, bus_only), -EINVAL);
	EXPECT_EQ(in_init.call(DEVLINK_CMD_GET, unknown), -ENODEV);
}

// The action infos of a statistics nest: for each action, its limits.
struct stats_seen {
	int actions[4] = {};
	int limits[4][2] = {};
};

stats_seen read_stats(const struct nlattr *stats)
{
	stats_seen r;
	const struct nlattr *info;
	int rem;
	nla_for_each_nested(info, stats, rem) {
		const struct nlattr *action = inner(info, DEVLINK_ATTR_RELOAD_ACTION);
		if (!action || u8_of(action) > 3)
			continue;
		u8 a = u8_of(action);
		r.actions[a]++;
		const struct nlattr *entries = inner(info, DEVLINK_ATTR_RELOAD_ACTION_STATS), *e;
		int rem2;
		nla_for_each_nested(e, entries, rem2) {
			const struct nlattr *limit = inner(e, DEVLINK_ATTR_RELOAD_STATS_LIMIT);
			if (limit && u8_of(limit) < 2)
				r.limits[a][u8_of(limit)]++;
		}
	}
	return r;
}

OVTEST(devlink_dev, reload_statistics_show_the_drivers_actions_and_every_remote_one)
{
	struct devlink_ops ops = {};
	ops.reload_actions = A_REINIT;
	ops.reload_down = reload_down_cb;
	ops.reload_up = reload_up_cb;
	struct devlink *dl = devlink_alloc(&ops, sizeof(devlinktest::instance));
	ASSERT_TRUE(dl != nullptr);
	auto *in = devlinktest::of(dl);
	strscpy(in->name, "devlink-test.5", sizeof in->name);
	in->dev.init_name = in->name;
	in->dev.bus = &platform_bus_type;
	dl->stats.reload_stats[0 * 3 + 1] = 7;
	dl->stats.remote_reload_stats[1 * 3 + 2] = 9;
	devlink_register(dl, &in->dev);
	session s;
	nlreq get;
	get.handle("platform", "devlink-test.5");
	EXPECT_EQ(s.call(DEVLINK_CMD_GET, get), 0);
	msg m = s.last();
	EXPECT_EQ(m.cmd(), DEVLINK_CMD_NEW);
	const struct nlattr *dev_stats = m.find(DEVLINK_ATTR_DEV_STATS);
	const struct nlattr *local = inner(dev_stats, DEVLINK_ATTR_RELOAD_STATS);
	const struct nlattr *remote = inner(dev_stats, DEVLINK_ATTR_REMOTE_RELOAD_STATS);
	ASSERT_TRUE(local && remote);
	stats_seen l = read_stats(local), r = read_stats(remote);
	EXPECT_EQ(l.actions[1], 1);
	EXPECT_EQ(l.actions[2], 0);
	EXPECT_EQ(l.limits[1][0], 1);
	EXPECT_EQ(l.limits[1][1], 0);
	EXPECT_EQ(r.actions[1], 1);
	EXPECT_EQ(r.actions[2], 1);
	EXPECT_EQ(r.limits[1][0], 1);
	EXPECT_EQ(r.limits[1][1], 0);
	EXPECT_EQ(r.limits[2][0], 1);
	EXPECT_EQ(r.limits[2][1], 1);
	// The counters by limit * 3 + action.
	const struct nlattr *entry =
		inner(inner(inner(local, DEVLINK_ATTR_RELOAD_ACTION_INFO), DEVLINK_ATTR_RELOAD_ACTION_STATS),
		      DEVLINK_ATTR_RELOAD_STATS_ENTRY);
	ASSERT_TRUE(entry != nullptr);
	EXPECT_EQ(u32_of(inner(entry, DEVLINK_ATTR_RELOAD_STATS_VALUE)), 7U);
	devlink_unregister(dl);
	devlink_free(dl);
}

// Every command that changes something, or reads what only an
// administrator may, with the attributes that would make it run.
constexpr u8 admin_cmds[] = {
	DEVLINK_CMD_PORT_SET,
	DEVLINK_CMD_PORT_SPLIT,
	DEVLINK_CMD_PORT_UNSPLIT,
	DEVLINK_CMD_SB_POOL_SET,
	DEVLINK_CMD_SB_PORT_POOL_SET,
	DEVLINK_CMD_SB_TC_POOL_BIND_SET,
	DEVLINK_CMD_SB_OCC_SNAPSHOT,
	DEVLINK_CMD_SB_OCC_MAX_CLEAR,
	DEVLINK_CMD_ESWITCH_GET,
	DEVLINK_CMD_ESWITCH_SET,
	DEVLINK_CMD_DPIPE_TABLE_COUNTERS_SET,
	DEVLINK_CMD_RESOURCE_SET,
	DEVLINK_CMD_RELOAD,
	DEVLINK_CMD_PARAM_SET,
	DEVLINK_CMD_PORT_PARAM_SET,
	DEVLINK_CMD_REGION_GET,
	DEVLINK_CMD_REGION_NEW,
	DEVLINK_CMD_REGION_DEL,
	DEVLINK_CMD_HEALTH_REPORTER_SET,
	DEVLINK_CMD_HEALTH_REPORTER_RECOVER,
	DEVLINK_CMD_HEALTH_REPORTER_DIAGNOSE,
	DEVLINK_CMD_HEALTH_REPORTER_DUMP_CLEAR,
	DEVLINK_CMD_HEALTH_REPORTER_TEST,
	DEVLINK_CMD_FLASH_UPDATE,
	DEVLINK_CMD_TRAP_SET,
	DEVLINK_CMD_TRAP_GROUP_SET,
	DEVLINK_CMD_TRAP_POLICER_SET,
};

OVTEST(devlink_dev, admin_commands_refuse_senders_without_net_admin_first)
{
	child_ns child;
	ASSERT_TRUE(child.net && child.creds);
	instance here(&init_net), there(child.net);
	ASSERT_TRUE(here.dl && there.dl);
	nlreq r;
	r.handle()
		.u32v(DEVLINK_ATTR_PORT_INDEX, 0)
		.u16v(DEVLINK_ATTR_PORT_TYPE, DEVLINK_PORT_TYPE_IB)
		.u32v(DEVLINK_ATTR_PORT_SPLIT_COUNT, 2)
		.str(DEVLINK_ATTR_PARAM_NAME, "test_flag")
		.u8v(DEVLINK_ATTR_PARAM_TYPE, NLA_FLAG)
		.u8v(DEVLINK_ATTR_PARAM_VALUE_CMODE, DEVLINK_PARAM_CMODE_RUNTIME);
	// Without the right in the initial namespace; as root of a new user
	// namespace, in its own network namespace.
	for (int row = 0; row < 2; row++) {
		session s(row ? child.net : &init_net);
		devlinktest::instance *in = row ? there.operator->() : here.operator->();
		nltest::no_cap deny(row ? -1 : CAP_NET_ADMIN);
		const struct cred *old = row ? override_creds(child.creds) : nullptr;
		for (u8 cmd : admin_cmds) {
			int err = s.call(cmd, r);
			if (err != -EPERM)
				ovtest_printf("  row %d command %u: %d\n", row, cmd, err);
			EXPECT_EQ(err, -EPERM);
		}
		// The dump-only ones too.
		constexpr u8 dumps[] = {DEVLINK_CMD_REGION_READ, DEVLINK_CMD_HEALTH_REPORTER_DUMP_GET};
		for (u8 cmd : dumps)
			EXPECT_EQ(s.call(cmd, r, NLM_F_DUMP), -EPERM);
		// Reading stays open.
		nlreq get;
		get.handle();
		EXPECT_EQ(s.call(DEVLINK_CMD_GET, get), 0);
		EXPECT_EQ(s.call(DEVLINK_CMD_PORT_GET, r), 0);
		if (old)
			revert_creds(old);
		// Nothing reached the driver.
		EXPECT_EQ(in->type_sets + in->splits + in->unsplits + in->param_sets, 0U);
	}
	// With the right, the same request gets through.
	session s;
	EXPECT_EQ(s.call(DEVLINK_CMD_PORT_SET, r), 0);
	EXPECT_EQ(here->type_sets, 1U);
}

OVTEST(devlink_dev, the_policy_refuses_out_of_range_values_before_any_callback)
{
	instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	const struct {
		u8 cmd;
		int attr;
		unsigned int len;
		u32 value;
		int err;
	} rows[] = {
		{DEVLINK_CMD_PORT_SET, DEVLINK_ATTR_PORT_TYPE, 2, 0, -ERANGE},
		{DEVLINK_CMD_PORT_SET, DEVLINK_ATTR_PORT_TYPE, 2, 4, -ERANGE},
		{DEVLINK_CMD_ESWITCH_SET, DEVLINK_ATTR_ESWITCH_MODE, 2, 2, -ERANGE},
		{DEVLINK_CMD_RELOAD, DEVLINK_ATTR_RELOAD_ACTION, 1, 0, -ERANGE},
		{DEVLINK_CMD_RELOAD, DEVLINK_ATTR_RELOAD_ACTION, 1, 3, -ERANGE},
		// Strictly checked even by liberal operations: a policer id of
		// the wrong length.
		{DEVLINK_CMD_GET, DEVLINK_ATTR_TRAP_POLICER_ID, 8, 1, -EINVAL},
		// A bit-field with bits beyond the valid ones.
		{DEVLINK_CMD_RELOAD, DEVLINK_ATTR_RELOAD_LIMITS, 8, 4, -EINVAL},
	};
	for (const auto &r : rows) {
		nlreq q;
		q.handle().u32v(DEVLINK_ATTR_PORT_INDEX, 0);
		u32 v[2] = {r.value, r.value};
		q.put(r.attr, v, r.len);
		int err = s.call(r.cmd, q);
		if (err != r.err)
			ovtest_printf("  row %d: %d\n", int(&r - rows), err);
		EXPECT_EQ(err, r.err);
	}
	EXPECT_EQ(in->type_sets + in->reload_downs, 0U);
	// Below the policers the same length is let through.
	nlreq loose;
	u32 two[2] = {1, 1};
	loose.handle().put(DEVLINK_ATTR_NETNS_PID, two, 8);
	EXPECT_EQ(s.call(DEVLINK_CMD_GET, loose), 0);
	// A number without an operation is refused as a request.
	nlreq q;
	q.handle();
	constexpr u8 replies_only[] = {DEVLINK_CMD_NEW, DEVLINK_CMD_PARAM_NEW, DEVLINK_CMD_TRAP_DEL, 74};
	for (u8 cmd : replies_only)
		EXPECT_EQ(s.call(cmd, q), -EOPNOTSUPP);
}

} // namespace

namespace {

// The order of the commands among the fresh messages, oldest first.
unsigned int commands(dltest::session &s, u8 *out, unsigned int max)
{
	unsigned int n = 0, fresh = s.fresh();
	for (unsigned int i = fresh; i-- > 0 && n < max;) {
		msg m = s.last(i);
		if (m.skb)
			out[n++] = m.cmd();
	}
	return n;
}

OVTEST(devlink_dev, a_namespace_move_is_announced_in_both_namespaces)
{
	child_ns child;
	ASSERT_TRUE(child.net != nullptr);
	instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session old_ns, new_ns(child.net);
	// Leaving: the parameters go, then the instance, all in the old one.
	// (Only "test_str" has all its values: the others' messages are not
	// made.)
	devlink_ns_change_notify(in.dl, child.net, &init_net, false);
	u8 cmds[8];
	ASSERT_EQ(commands(old_ns, cmds, 8), 2U);
	EXPECT_EQ(cmds[0], DEVLINK_CMD_PARAM_DEL);
	EXPECT_EQ(cmds[1], DEVLINK_CMD_DEL);
	EXPECT_EQ(new_ns.fresh(), 0U);
	// Arriving: the instance, then its parameters, in the new one.
	in.dl->_net = child.net;
	old_ns.seen = old_ns.p.received();
	devlink_ns_change_notify(in.dl, child.net, &init_net, true);
	ASSERT_EQ(commands(new_ns, cmds, 8), 2U);
	EXPECT_EQ(cmds[0], DEVLINK_CMD_NEW);
	EXPECT_EQ(cmds[1], DEVLINK_CMD_PARAM_NEW);
	EXPECT_EQ(old_ns.fresh(), 0U);
	// No move, no messages.
	new_ns.seen = new_ns.p.received();
	devlink_ns_change_notify(in.dl, child.net, child.net, true);
	devlink_ns_change_notify(in.dl, nullptr, child.net, false);
	EXPECT_EQ(new_ns.fresh(), 0U);
	in.dl->_net = &init_net;
}

} // namespace
