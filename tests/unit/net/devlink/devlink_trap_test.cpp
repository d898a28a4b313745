// Packet traps, groups and policers: registration checks with their
// roll-back, the counts of reported packets, and the set requests with
// their refusals and limits.
#include "objects_fixture.h"

#include <ovrin/sections.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <net/core/devlink_objects.h>

namespace {

using namespace dltest;
using dlobj::req;

int nop_init(struct devlink *, const struct devlink_trap *, void *)
{
	return 0;
}

int nop_action(struct devlink *, const struct devlink_trap *, int, struct netlink_ext_ack *)
{
	return 0;
}

// Every one-time warning may fire again, as after a write to
// /sys/kernel/debug/clear_warn_once.
void clear_warn_once()
{
	memset(__start_once, 0, size_t(__end_once - __start_once));
}

OVTEST(devlink_trap, registration_checks_ids_names_types_and_groups)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	using T = struct devlink_trap;
	const struct {
		const char *what;
		T trap;
		int err;
		int warnings;
	} rows[] = {
		{"driver trap with a generic name",
		 {DEVLINK_TRAP_TYPE_DROP, DEVLINK_TRAP_ACTION_DROP, false, 90, "tail_drop", 0, 0},
		 -EEXIST,
		 0},
		{"generic trap of the wrong type",
		 {DEVLINK_TRAP_TYPE_EXCEPTION, DEVLINK_TRAP_ACTION_DROP, true, 8, "tail_drop", 0, 0},
		 -EINVAL,
		 0},
		{"generic trap under another id",
		 {DEVLINK_TRAP_TYPE_DROP, DEVLINK_TRAP_ACTION_DROP, true, 9, "tail_drop", 0, 0},
		 -EINVAL,
		 0},
		{"driver trap with a generic id",
		 {DEVLINK_TRAP_TYPE_DROP, DEVLINK_TRAP_ACTION_DROP, false, 89, "mine", 0, 0},
		 -EINVAL,
		 0},
		{"a name taken",
		 {DEVLINK_TRAP_TYPE_DROP, DEVLINK_TRAP_ACTION_DROP, false, 91, "obj_drop", 0, 0},
		 -EEXIST,
		 0},
		{"a group not registered",
		 {DEVLINK_TRAP_TYPE_DROP, DEVLINK_TRAP_ACTION_DROP, false, 92, "mine", 3, 0},
		 -EINVAL,
		 1},
	};
	for (const auto &row : rows) {
		// A missing group warns once per boot: as if for the first time.
		clear_warn_once();
		// A good trap first: a failure takes it back, announced.
		const T batch[] = {{DEVLINK_TRAP_TYPE_DROP, DEVLINK_TRAP_ACTION_DROP, true, 8, "tail_drop", 0, 0},
				   row.trap};
		warnings w;
		unsigned int before = s.p.received();
		int err = devlink_traps_register(in.dl, batch, 2, nullptr);
		if (err != row.err)
			ovtest_printf("  %s: %d\n", row.what, err);
		EXPECT_EQ(err, row.err);
		EXPECT_EQ(w.seen(), row.warnings);
		EXPECT_EQ(s.p.received() - before, 2u);
		EXPECT_EQ(s.last(1).cmd(), DEVLINK_CMD_TRAP_NEW);
		EXPECT_EQ(s.last().cmd(), DEVLINK_CMD_TRAP_DEL);
	}
	// Only the fixture's own traps are left.
	unsigned int n = 0;
	struct list_head *pos;
	list_for_each(pos, &in.dl->trap_list)
		n++;
	EXPECT_EQ(n, devlinkobj::traps_count);
	// A driver without trap callbacks registers none.
	struct devlink_ops bare = {};
	struct devlink *dl = devlink_alloc(&bare, 0);
	ASSERT_TRUE(dl != nullptr);
	EXPECT_EQ(devlink_traps_register(dl, devlinkobj::traps, 1, nullptr), -EINVAL);
	devlink_free(dl);
	(void)nop_init;
	(void)nop_action;
}

OVTEST(devlink_trap, group_and_policer_registration_checks)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	const struct devlink_trap_group bad_groups[] = {
		{"l3_drops", 2, true, 0},    // generic name of another id
		{"l2_drops", 26, false, 0},  // driver group with a generic name
		{"mine", 25, false, 0},	     // driver group with a generic id
		{"obj_group", 27, false, 0}, // a name taken
		{"mine", 28, false, 9},	     // an unknown policer
	};
	const int group_errs[] = {-EINVAL, -EEXIST, -EINVAL, -EEXIST, -EINVAL};
	for (unsigned int i = 0; i < ARRAY_SIZE(bad_groups); i++)
		EXPECT_EQ(devlink_trap_groups_register(in.dl, &bad_groups[i], 1), group_errs[i]);
	const struct devlink_trap_policer bad_policers[] = {
		{0, 1, 1, 10, 1, 10, 1}, // id 0
		{3, 1, 1, 1, 10, 10, 1}, // max rate below min
		{3, 1, 1, 10, 1, 1, 10}, // max burst below min
		{1, 1, 1, 10, 1, 10, 1}, // an id taken
	};
	const int policer_errs[] = {-EINVAL, -EINVAL, -EINVAL, -EEXIST};
	for (unsigned int i = 0; i < ARRAY_SIZE(bad_policers); i++)
		EXPECT_EQ(devlink_trap_policers_register(in.dl, &bad_policers[i], 1), policer_errs[i]);
}

const struct nlattr *stats_attr(const msg &m, int type)
{
	return inner(m.find(DEVLINK_ATTR_STATS), type);
}

u64 u64_of(const struct nlattr *a)
{
	return a ? nla_get_u64(a) : ~0ull;
}

OVTEST(devlink_trap, reports_count_packets_and_bytes_of_trap_and_group)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	// The trap context is the one trap_init was given: the first item.
	struct devlink_trap_item *item = list_first_entry(&in.dl->trap_list, struct devlink_trap_item, list);
	EXPECT_TRUE(devlink_trap_ctx_priv(item) == in.operator->());
	struct sk_buff *skb = alloc_skb(200, GFP_KERNEL);
	ASSERT_TRUE(skb);
	skb_put(skb, 100);
	devlink_trap_report(in.dl, skb, item, nullptr, nullptr);
	devlink_trap_report(in.dl, skb, item, &in->port, nullptr);
	kfree_skb(skb);
	session s;
	nlreq r = req();
	r.str(DEVLINK_ATTR_TRAP_NAME, "source_mac_is_multicast");
	ASSERT_EQ(s.call(DEVLINK_CMD_TRAP_GET, r), 0);
	msg m = s.last();
	EXPECT_EQ(m.cmd(), DEVLINK_CMD_TRAP_NEW);
	EXPECT_EQ(u64_of(stats_attr(m, DEVLINK_ATTR_STATS_RX_PACKETS)), 2ull);
	EXPECT_EQ(u64_of(stats_attr(m, DEVLINK_ATTR_STATS_RX_BYTES)), 200ull);
	EXPECT_STREQ(m.string(DEVLINK_ATTR_TRAP_GROUP_NAME), "l2_drops");
	EXPECT_TRUE(m.find(DEVLINK_ATTR_TRAP_GENERIC) != nullptr);
	EXPECT_TRUE(inner(m.find(DEVLINK_ATTR_TRAP_METADATA), DEVLINK_ATTR_TRAP_METADATA_TYPE_IN_PORT) != nullptr);
	nlreq g = req();
	g.str(DEVLINK_ATTR_TRAP_GROUP_NAME, "l2_drops");
	ASSERT_EQ(s.call(DEVLINK_CMD_TRAP_GROUP_GET, g), 0);
	EXPECT_EQ(u64_of(stats_attr(s.last(), DEVLINK_ATTR_STATS_RX_PACKETS)), 2ull);
	EXPECT_EQ(u32_of(s.last().find(DEVLINK_ATTR_TRAP_POLICER_ID)), devlinkobj::POLICER_A);
	nlreq p = req();
	p.u32v(DEVLINK_ATTR_TRAP_POLICER_ID, devlinkobj::POLICER_B);
	ASSERT_EQ(s.call(DEVLINK_CMD_TRAP_POLICER_GET, p), 0);
	EXPECT_EQ(u64_of(stats_attr(s.last(), DEVLINK_ATTR_STATS_RX_DROPPED)), 20ull);
	// A dump of the traps lists all three.
	nlreq d = req();
	ASSERT_EQ(s.call(DEVLINK_CMD_TRAP_GET, d, NLM_F_DUMP), 1);
	EXPECT_EQ(count_cmd(s, DEVLINK_CMD_TRAP_NEW), devlinkobj::traps_count);
}

OVTEST(devlink_trap, set_requests_change_actions_bindings_and_rates_within_limits)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	struct row {
		const char *what;
		u8 cmd;
		const char *trap, *group;
		int action;	 // -1: none
		int policer;	 // -1: none
		long long rate;	 // -1: none
		long long burst; // -1: none
		int err;
		const char *text;
	};
	const row rows[] = {
		{"unknown trap", DEVLINK_CMD_TRAP_SET, "nope", nullptr, 1, -1, -1, -1, -ENOENT,
		 "devlink: Device did not register this trap"},
		{"action out of range", DEVLINK_CMD_TRAP_SET, "obj_drop", nullptr, 3, -1, -1, -1, -EINVAL,
		 "devlink: Invalid trap action"},
		{"control trap", DEVLINK_CMD_TRAP_SET, "stp", nullptr, 0, -1, -1, -1, 0,
		 "devlink: Cannot change action of non-drop traps. Skipping"},
		{"drop trap to trap", DEVLINK_CMD_TRAP_SET, "obj_drop", nullptr, 1, -1, -1, -1, 0, nullptr},
		{"unknown group", DEVLINK_CMD_TRAP_GROUP_SET, nullptr, "nope", 1, -1, -1, -1, -ENOENT,
		 "devlink: Device did not register this trap group"},
		{"unknown policer for a group", DEVLINK_CMD_TRAP_GROUP_SET, nullptr, "stp", -1, 9, -1, -1, -ENOENT,
		 "devlink: Device did not register this trap policer"},
		{"policer 0 unbinds", DEVLINK_CMD_TRAP_GROUP_SET, nullptr, "l2_drops", -1, 0, -1, -1, 0, nullptr},
		{"unknown policer", DEVLINK_CMD_TRAP_POLICER_SET, nullptr, nullptr, -1, 9, 5, -1, -ENOENT,
		 "devlink: Device did not register this trap policer"},
		{"rate 0", DEVLINK_CMD_TRAP_POLICER_SET, nullptr, nullptr, -1, 1, 0, -1, -EINVAL,
		 "devlink: Policer rate lower than limit"},
		{"rate 1001", DEVLINK_CMD_TRAP_POLICER_SET, nullptr, nullptr, -1, 1, 1001, -1, -EINVAL,
		 "devlink: Policer rate higher than limit"},
		{"burst 7", DEVLINK_CMD_TRAP_POLICER_SET, nullptr, nullptr, -1, 1, -1, 7, -EINVAL,
		 "devlink: Policer burst size lower than limit"},
		{"burst 257", DEVLINK_CMD_TRAP_POLICER_SET, nullptr, nullptr, -1, 1, -1, 257, -EINVAL,
		 "devlink: Policer burst size higher than limit"},
		{"rate 1000", DEVLINK_CMD_TRAP_POLICER_SET, nullptr, nullptr, -1, 1, 1000, -1, 0, nullptr},
	};
	for (const auto &rw : rows) {
		nlreq r = req();
		if (rw.trap)
			r.str(DEVLINK_ATTR_TRAP_NAME, rw.trap);
		if (rw.group)
			r.str(DEVLINK_ATTR_TRAP_GROUP_NAME, rw.group);
		if (rw.action >= 0)
			r.u8v(DEVLINK_ATTR_TRAP_ACTION, u8(rw.action));
		if (rw.policer >= 0)
			r.u32v(DEVLINK_ATTR_TRAP_POLICER_ID, u32(rw.policer));
		if (rw.rate >= 0) {
			u64 v = u64(rw.rate);
			r.put(DEVLINK_ATTR_TRAP_POLICER_RATE, &v, 8);
		}
		if (rw.burst >= 0) {
			u64 v = u64(rw.burst);
			r.put(DEVLINK_ATTR_TRAP_POLICER_BURST, &v, 8);
		}
		s.p.last_text[0] = 0;
		int err = s.call(rw.cmd, r);
		if (err != rw.err)
			ovtest_printf("  %s: %d\n", rw.what, err);
		EXPECT_EQ(err, rw.err);
		if (rw.text)
			EXPECT_STREQ(s.text(), rw.text);
	}
	// The control trap kept its action, the drop trap took TRAP, the
	// driver saw one action change and one policer change.
	EXPECT_EQ(in->trap_action_sets, 1u);
	EXPECT_EQ(in->last_trap_action, DEVLINK_TRAP_ACTION_TRAP);
	EXPECT_EQ(in->policer_sets, 1u);
	nlreq g = req();
	g.str(DEVLINK_ATTR_TRAP_GROUP_NAME, "l2_drops");
	ASSERT_EQ(s.call(DEVLINK_CMD_TRAP_GROUP_GET, g), 0);
	EXPECT_TRUE(s.last().find(DEVLINK_ATTR_TRAP_POLICER_ID) == nullptr);
	nlreq p = req();
	p.u32v(DEVLINK_ATTR_TRAP_POLICER_ID, devlinkobj::POLICER_A);
	ASSERT_EQ(s.call(DEVLINK_CMD_TRAP_POLICER_GET, p), 0);
	const struct nlattr *rate = s.last().find(DEVLINK_ATTR_TRAP_POLICER_RATE);
	EXPECT_EQ(rate ? nla_get_u64(rate) : 0, 1000ull);

	// A group change whose binding fails after its actions went through
	// says so.
	in->group_set_result = -EIO;
	nlreq both = req();
	both.str(DEVLINK_ATTR_TRAP_GROUP_NAME, "l2_drops")
		.u8v(DEVLINK_ATTR_TRAP_ACTION, DEVLINK_TRAP_ACTION_DROP)
		.u32v(DEVLINK_ATTR_TRAP_POLICER_ID, devlinkobj::POLICER_B);
	EXPECT_EQ(s.call(DEVLINK_CMD_TRAP_GROUP_SET, both), -EIO);
	EXPECT_STREQ(s.text(), "devlink: Trap group set failed, but some changes were committed already");
	EXPECT_EQ(in->last_trap_action, DEVLINK_TRAP_ACTION_DROP);
}

// A driver's mistake with its traps is worth one warning, not one per
// call: each site warns the first time only, and goes on refusing.
OVTEST(devlink_trap, a_driver_mistake_warns_once)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	static const struct devlink_trap unknown_trap = {
		DEVLINK_TRAP_TYPE_DROP, DEVLINK_TRAP_ACTION_DROP, false, 93, "not_there", 0, 0};
	static const struct devlink_trap orphan_trap = {
		DEVLINK_TRAP_TYPE_DROP, DEVLINK_TRAP_ACTION_DROP, false, 94, "orphan", 3, 0};
	static const struct devlink_trap_group unknown_group = {"not_there", 29, false, 0};
	static const struct devlink_trap_group unpoliced_group = {"unpoliced", 30, false, 9};
	static const struct devlink_trap_policer unknown_policer = {7, 1, 1, 10, 1, 10, 1};
	const struct {
		const char *what;
		int (*call)(struct devlink *);
		int err;
	} rows[] = {
		{"a trap taken back that is not there",
		 [](struct devlink *dl) {
			 devlink_traps_unregister(dl, &unknown_trap, 1);
			 return 0;
		 },
		 0},
		{"a group taken back that is not there",
		 [](struct devlink *dl) {
			 devlink_trap_groups_unregister(dl, &unknown_group, 1);
			 return 0;
		 },
		 0},
		{"a policer taken back that is not there",
		 [](struct devlink *dl) {
			 devlink_trap_policers_unregister(dl, &unknown_policer, 1);
			 return 0;
		 },
		 0},
		{"a trap in a group not registered",
		 [](struct devlink *dl) { return devlink_traps_register(dl, &orphan_trap, 1, nullptr); }, -EINVAL},
		{"a group bound to a policer not registered",
		 [](struct devlink *dl) { return devlink_trap_groups_register(dl, &unpoliced_group, 1); }, -EINVAL},
	};
	for (const auto &row : rows) {
		t->context = row.what;
		clear_warn_once();
		warnings w;
		EXPECT_EQ(row.call(in.dl), row.err);
		EXPECT_EQ(w.seen(), 1);
		EXPECT_EQ(row.call(in.dl), row.err);
		EXPECT_EQ(w.seen(), 1);
	}
	// The instance is as it was: its own traps, groups and policers only.
	unsigned int n = 0;
	struct list_head *pos;
	list_for_each(pos, &in.dl->trap_list)
		n++;
	EXPECT_EQ(n, devlinkobj::traps_count);
}

} // namespace
