// Resources and pipeline tables: size requests against the limits, the
// validity of a parent's children and the reload it refuses, the
// multi-part replies, and the table requests.
#include "objects_fixture.h"

namespace {

using namespace dltest;
using dlobj::req;

// Whether the last netlink message of a datagram ends a dump.
bool ends_with_done(const struct sk_buff *skb)
{
	if (!skb)
		return false;
	int rem = int(skb->len), type = 0;
	for (const struct nlmsghdr *nlh = reinterpret_cast<const struct nlmsghdr *>(skb->data); nlmsg_ok(nlh, rem);
	     nlh = nlmsg_next(nlh, &rem))
		type = nlh->nlmsg_type;
	return type == NLMSG_DONE;
}

int set_size(session &s, u64 id, u64 size)
{
	nlreq r = req();
	r.put(DEVLINK_ATTR_RESOURCE_ID, &id, 8).put(DEVLINK_ATTR_RESOURCE_SIZE, &size, 8);
	s.p.last_text[0] = 0;
	return s.call(DEVLINK_CMD_RESOURCE_SET, r);
}

OVTEST(devlink_resource, sizes_are_checked_against_the_limits_granularity_last)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	// Counted in single entries, so that only the limits refuse.
	const struct devlink_resource_size_params by1 = {10, 20, 1, DEVLINK_RESOURCE_UNIT_ENTRY};
	ASSERT_EQ(devlink_resource_register(in.dl, "single", 15, 4, 0, &by1), 0);
	const struct {
		u64 id, size;
		int err;
		const char *text;
	} rows[] = {
		{4, 21, -EINVAL, "devlink: Size larger than maximum"},
		{4, 20, 0, ""},
		{4, 9, -EINVAL, "devlink: Size smaller than minimum"},
		{4, 10, 0, ""},
		{devlinkobj::RES_CHILD_B, 130, -EINVAL, "devlink: Wrong granularity"},
		{devlinkobj::RES_CHILD_B, 136, -EINVAL, "devlink: Size larger than maximum"},
		{devlinkobj::RES_CHILD_B, 12, -EINVAL, "devlink: Wrong granularity"},
		{devlinkobj::RES_CHILD_B, 16, 0, ""},
		{99, 16, -EINVAL, ""},
	};
	for (const auto &r : rows) {
		int err = set_size(s, r.id, r.size);
		if (err != r.err)
			ovtest_printf("  id %llu size %llu: %d\n", r.id, r.size, err);
		EXPECT_EQ(err, r.err);
		EXPECT_STREQ(s.text(), r.text);
	}
	// Missing attributes.
	nlreq only_id = req();
	u64 id = devlinkobj::RES_CHILD_A;
	only_id.put(DEVLINK_ATTR_RESOURCE_ID, &id, 8);
	EXPECT_EQ(s.call(DEVLINK_CMD_RESOURCE_SET, only_id), -EINVAL);
}

// The parent's RESOURCE_SIZE_VALID in a fresh dump.
int parent_valid(session &s)
{
	nlreq r = req();
	if (s.call(DEVLINK_CMD_RESOURCE_DUMP, r))
		return -1;
	for (unsigned int i = 0; i < s.fresh() && i < genltest::port::KEPT; i++) {
		msg m = s.last(i);
		const struct nlattr *list = m.skb ? m.find(DEVLINK_ATTR_RESOURCE_LIST) : nullptr;
		if (list)
			return u8_of(inner(inner(list, DEVLINK_ATTR_RESOURCE), DEVLINK_ATTR_RESOURCE_SIZE_VALID));
	}
	return -1;
}

OVTEST(devlink_resource, children_too_large_for_their_parent_refuse_a_reload)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	// Registered as 60 + 60 in 100: nothing checked yet.
	EXPECT_EQ(parent_valid(s), 1);
	EXPECT_EQ(set_size(s, devlinkobj::RES_CHILD_A, 40), 0);
	EXPECT_EQ(parent_valid(s), 1);
	nlreq reload = req();
	EXPECT_EQ(s.call(DEVLINK_CMD_RELOAD, reload), 0);
	EXPECT_EQ(in->reload_ups, 1u);
	// The new size applies when the driver asks for it.
	u64 size = 0;
	EXPECT_EQ(devlink_resource_size_get(in.dl, devlinkobj::RES_CHILD_A, &size), 0);
	EXPECT_EQ(size, 40ull);
	EXPECT_EQ(set_size(s, devlinkobj::RES_CHILD_A, 60), 0);
	EXPECT_EQ(parent_valid(s), 0);
	EXPECT_EQ(s.call(DEVLINK_CMD_RELOAD, reload), -EINVAL);
	EXPECT_STREQ(s.text(), "devlink: resources size validation failed");
	EXPECT_EQ(in->reload_downs, 1u);
}

OVTEST(devlink_resource, a_tree_larger_than_a_message_arrives_in_parts)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	// 200 more top-level resources of about 120 bytes each.
	static char names[200][8];
	const struct devlink_resource_size_params sp = {0, 100, 1, DEVLINK_RESOURCE_UNIT_ENTRY};
	for (unsigned int i = 0; i < 200; i++) {
		snprintf(names[i], sizeof names[i], "r%u", i);
		ASSERT_EQ(devlink_resource_register(in.dl, names[i], 1, 100 + i, 0, &sp), 0);
	}
	EXPECT_EQ(devlink_resource_register(in.dl, "dup", 1, 100, 0, &sp), -EINVAL);
	EXPECT_EQ(devlink_resource_register(in.dl, "orphan", 1, 400, 77, &sp), -EINVAL);
	// Occupancy comes from the driver's callback.
	in->occupancy = 33;
	session s;
	nlreq r = req();
	ASSERT_EQ(s.call(DEVLINK_CMD_RESOURCE_DUMP, r), 0);
	unsigned int parts = 0, items = 0, fresh = s.fresh();
	bool occ = false;
	for (unsigned int i = 0; i < fresh && i < genltest::port::KEPT; i++) {
		msg m = s.last(i);
		const struct nlattr *list = m.skb ? m.find(DEVLINK_ATTR_RESOURCE_LIST) : nullptr;
		if (!list)
			continue;
		parts++;
		const struct nlattr *a;
		int rem;
		nla_for_each_nested(a, list, rem) {
			items++;
			const struct nlattr *kids = inner(a, DEVLINK_ATTR_RESOURCE_LIST);
			const struct nlattr *k = inner(kids, DEVLINK_ATTR_RESOURCE);
			const struct nlattr *o = inner(k, DEVLINK_ATTR_RESOURCE_OCC);
			occ = occ || (o && nla_get_u64(o) == 33);
		}
	}
	EXPECT_GE(parts, 2u);
	EXPECT_EQ(items, 201u);
	EXPECT_TRUE(occ);
	EXPECT_TRUE(ends_with_done(s.p.message(0)));
	// An instance without resources has nothing to dump.
	instance plain;
	ASSERT_TRUE(plain.dl != nullptr);
	nlreq pr;
	pr.handle();
	EXPECT_EQ(s.call(DEVLINK_CMD_RESOURCE_DUMP, pr), -EOPNOTSUPP);
	devlink_resources_unregister(in.dl, nullptr);
}

OVTEST(devlink_resource, pipeline_tables_headers_entries_and_counters)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	nlreq all = req();
	ASSERT_EQ(s.call(DEVLINK_CMD_DPIPE_TABLE_GET, all), 0);
	msg m = s.last();
	EXPECT_TRUE(ends_with_done(m.skb));
	const struct nlattr *tables = m.find(DEVLINK_ATTR_DPIPE_TABLES);
	ASSERT_TRUE(tables != nullptr);
	const struct nlattr *tbl = inner(tables, DEVLINK_ATTR_DPIPE_TABLE);
	EXPECT_STREQ(static_cast<const char *>(nla_data(inner(tbl, DEVLINK_ATTR_DPIPE_TABLE_NAME))), "host4");
	const struct nlattr *match = inner(inner(tbl, DEVLINK_ATTR_DPIPE_TABLE_MATCHES), DEVLINK_ATTR_DPIPE_MATCH);
	EXPECT_EQ(u32_of(inner(match, DEVLINK_ATTR_DPIPE_HEADER_ID)), u32(DEVLINK_DPIPE_HEADER_IPV4));
	// An unknown name: an empty list.
	nlreq unknown = req();
	unknown.str(DEVLINK_ATTR_DPIPE_TABLE_NAME, "nope");
	ASSERT_EQ(s.call(DEVLINK_CMD_DPIPE_TABLE_GET, unknown), 0);
	tables = s.last().find(DEVLINK_ATTR_DPIPE_TABLES);
	ASSERT_TRUE(tables != nullptr);
	EXPECT_EQ(nla_len(tables), 0);

	nlreq h = req();
	ASSERT_EQ(s.call(DEVLINK_CMD_DPIPE_HEADERS_GET, h), 0);
	const struct nlattr *hdr = inner(s.last().find(DEVLINK_ATTR_DPIPE_HEADERS), DEVLINK_ATTR_DPIPE_HEADER);
	EXPECT_STREQ(static_cast<const char *>(nla_data(inner(hdr, DEVLINK_ATTR_DPIPE_HEADER_NAME))), "ethernet");

	const struct {
		const char *table;
		int enable; // -1: none
		int err;
	} rows[] = {
		{"nope", 1, -EINVAL}, {"host4", -1, -EINVAL}, {"extern", 1, -EOPNOTSUPP},
		{"host4", 1, 0},      {"host4", 1, 0},
	};
	for (const auto &r : rows) {
		nlreq q = req();
		q.str(DEVLINK_ATTR_DPIPE_TABLE_NAME, r.table);
		if (r.enable >= 0)
			q.u8v(DEVLINK_ATTR_DPIPE_TABLE_COUNTERS_ENABLED, u8(r.enable));
		EXPECT_EQ(s.call(DEVLINK_CMD_DPIPE_TABLE_COUNTERS_SET, q), r.err);
	}
	// The unchanged second setting did not reach the driver.
	EXPECT_EQ(in->counters_updates, 1u);
	EXPECT_TRUE(devlink_dpipe_table_counter_enabled(in.dl, "host4"));
	EXPECT_FALSE(devlink_dpipe_table_counter_enabled(in.dl, "nope"));

	nlreq e = req();
	e.str(DEVLINK_ATTR_DPIPE_TABLE_NAME, "host4");
	ASSERT_EQ(s.call(DEVLINK_CMD_DPIPE_ENTRIES_GET, e), 0);
	const struct nlattr *entries = s.last().find(DEVLINK_ATTR_DPIPE_ENTRIES);
	ASSERT_TRUE(entries != nullptr);
	const struct nlattr *entry = inner(entries, DEVLINK_ATTR_DPIPE_ENTRY);
	const struct nlattr *counter = inner(entry, DEVLINK_ATTR_DPIPE_ENTRY_COUNTER);
	EXPECT_EQ(counter ? nla_get_u64(counter) : 0, 100ull);
	nlreq ext = req();
	ext.str(DEVLINK_ATTR_DPIPE_TABLE_NAME, "extern");
	EXPECT_EQ(s.call(DEVLINK_CMD_DPIPE_ENTRIES_GET, ext), -EINVAL);
}

} // namespace
