// Regions and snapshots: reads in chunks clipped to the region, the
// snapshot ids an instance's regions share with their use counts, the
// limits and texts of a requested snapshot, and the rights the requests
// need.
#include "objects_fixture.h"

#include <ovrin/slab.h>

namespace {

using namespace dltest;
using dlobj::req;

nlreq region_req(const char *name, int id = -1, int port = -1)
{
	nlreq r = req();
	if (name)
		r.str(DEVLINK_ATTR_REGION_NAME, name);
	if (port >= 0)
		r.u32v(DEVLINK_ATTR_PORT_INDEX, u32(port));
	if (id >= 0)
		r.u32v(DEVLINK_ATTR_REGION_SNAPSHOT_ID, u32(id));
	return r;
}

// The snapshot id of the latest message (a REGION_NEW reply), or all ones.
u32 new_id(session &s)
{
	msg m = s.last();
	return m.skb && m.cmd() == DEVLINK_CMD_REGION_NEW ? u32_of(m.find(DEVLINK_ATTR_REGION_SNAPSHOT_ID)) : ~0u;
}

struct chunk {
	u64 addr;
	u32 len;
	bool data_ok;
};

// The chunks of the fresh read replies, oldest first, whether the dump
// ended well (its NLMSG_DONE carrying 0) and in how many messages.
struct read_result {
	chunk c[8];
	unsigned int n = 0, messages = 0;
	int done = 1;
};

read_result read_chunks(session &s)
{
	read_result r;
	for (unsigned int i = s.fresh(); i-- > 0;) {
		const struct sk_buff *skb = i < genltest::port::KEPT ? s.last(i).skb : nullptr;
		if (!skb)
			continue;
		int rem = int(skb->len);
		for (auto *nlh = reinterpret_cast<const struct nlmsghdr *>(skb->data); nlmsg_ok(nlh, rem);
		     nlh = nlmsg_next(nlh, &rem)) {
			if (nlh->nlmsg_type == NLMSG_DONE) {
				r.done = *static_cast<const int *>(nlmsg_data(nlh));
				continue;
			}
			auto *attrs = reinterpret_cast<const struct nlattr *>(reinterpret_cast<const u8 *>(nlh) +
									      NLMSG_HDRLEN + GENL_HDRLEN);
			const struct nlattr *chunks = nla_find(attrs, int(nlh->nlmsg_len) - NLMSG_HDRLEN - GENL_HDRLEN,
							       DEVLINK_ATTR_REGION_CHUNKS);
			if (!chunks)
				continue;
			r.messages++;
			const struct nlattr *a;
			int crem;
			nla_for_each_nested(a, chunks, crem) {
				const struct nlattr *data = inner(a, DEVLINK_ATTR_REGION_CHUNK_DATA);
				const struct nlattr *addr = inner(a, DEVLINK_ATTR_REGION_CHUNK_ADDR);
				if (!data || !addr || r.n == ARRAY_SIZE(r.c))
					continue;
				chunk &c = r.c[r.n++];
				c.addr = nla_get_u64(addr);
				c.len = u32(nla_len(data));
				c.data_ok = true;
				for (u32 j = 0; j < c.len; j++)
					c.data_ok &= static_cast<const u8 *>(nla_data(data))[j] == u8((c.addr + j) * 7);
			}
		}
	}
	return r;
}

OVTEST(devlink_region, snapshots_read_back_in_256_byte_chunks_clipped_to_the_region)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	ASSERT_EQ(s.call(DEVLINK_CMD_REGION_NEW, region_req("fw-mem")), 0);
	const u32 id = new_id(s);
	ASSERT_EQ(id, 0u);
	const struct {
		s64 addr, len; // -1: no range
		chunk want[3];
		unsigned int n;
		int done;
	} rows[] = {
		{-1, -1, {{0, 256, true}, {256, 256, true}, {512, 88, true}}, 3, 0},
		{100, 1000, {{100, 256, true}, {356, 244, true}}, 2, 0},
		{0, 64, {{0, 64, true}}, 1, 0},
		{599, 1, {{599, 1, true}}, 1, 0},
		// Nothing to read: the dump ends at once.
		{600, 10, {}, 0, 0},
		{100, 0, {}, 0, 0},
		// Past the end.
		{700, 10, {}, 0, -EINVAL},
	};
	for (const auto &row : rows) {
		nlreq r = region_req("fw-mem", int(id));
		if (row.addr >= 0) {
			u64 addr = u64(row.addr), len = u64(row.len);
			r.put(DEVLINK_ATTR_REGION_CHUNK_ADDR, &addr, 8).put(DEVLINK_ATTR_REGION_CHUNK_LEN, &len, 8);
		}
		ASSERT_EQ(s.call(DEVLINK_CMD_REGION_READ, r, NLM_F_DUMP), 1);
		read_result got = read_chunks(s);
		if (got.n != row.n || got.done != row.done)
			ovtest_printf("  address %lld length %lld: %u chunks, done %d\n", row.addr, row.len, got.n,
				      got.done);
		EXPECT_EQ(got.done, row.done);
		ASSERT_EQ(got.n, row.n);
		for (unsigned int i = 0; i < row.n; i++) {
			EXPECT_EQ(got.c[i].addr, row.want[i].addr);
			EXPECT_EQ(got.c[i].len, row.want[i].len);
			EXPECT_TRUE(got.c[i].data_ok);
		}
		// Chunks that fit come in one message.
		EXPECT_EQ(got.messages, row.n ? 1u : 0u);
	}
	// What a read must name.
	const struct {
		const char *name;
		int id, port;
	} bad[] = {{"fw-mem", -1, -1}, {"fw-mem", 9, -1}, {"nope", 0, -1}, {nullptr, 0, -1}, {"port-cfg", 0, -1}};
	for (const auto &b : bad) {
		ASSERT_EQ(s.call(DEVLINK_CMD_REGION_READ, region_req(b.name, b.id, b.port), NLM_F_DUMP), 1);
		EXPECT_EQ(read_chunks(s).done, -EINVAL);
	}
	ASSERT_EQ(s.call(DEVLINK_CMD_REGION_READ, region_req("port-cfg", 0, 7), NLM_F_DUMP), 1);
	EXPECT_EQ(read_chunks(s).done, -ENODEV);
}

void tiny_free(const void *data)
{
	kfree(data);
}

int tiny_snapshot(struct devlink *, const struct devlink_region_ops *, struct netlink_ext_ack *, u8 **data)
{
	*data = devlinkobj::region_data();
	return *data ? 0 : -ENOMEM;
}

constexpr struct devlink_region_ops tiny_ops = {.name = "tiny", .destructor = tiny_free, .snapshot = tiny_snapshot};

OVTEST(devlink_region, snapshot_ids_are_the_lowest_free_and_shared_by_the_regions)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	// Without an id the request learns the lowest free one, both in the
	// reply and in the announcement.
	ASSERT_EQ(s.call(DEVLINK_CMD_REGION_NEW, region_req("fw-mem")), 0);
	EXPECT_EQ(new_id(s), 0u);
	EXPECT_EQ(count_cmd(s, DEVLINK_CMD_REGION_NEW), 2u);
	u32 reserved = 99;
	ASSERT_EQ(devlink_region_snapshot_id_get(in.dl, &reserved), 0);
	EXPECT_EQ(reserved, 1u);
	ASSERT_EQ(s.call(DEVLINK_CMD_REGION_NEW, region_req("fw-mem")), 0);
	EXPECT_EQ(new_id(s), 2u);
	// Taken in this region: said so; held elsewhere: refused quietly.
	s.p.last_text[0] = 0;
	EXPECT_EQ(s.call(DEVLINK_CMD_REGION_NEW, region_req("fw-mem", 0)), -EEXIST);
	EXPECT_STREQ(s.text(), "devlink: The requested snapshot id is already in use");
	s.p.last_text[0] = 0;
	EXPECT_EQ(s.call(DEVLINK_CMD_REGION_NEW, region_req("fw-mem", 1)), -EEXIST);
	EXPECT_STREQ(s.text(), "");
	// The driver takes id 1 in the port region and puts its reservation
	// back: the id lives as long as that snapshot.
	u8 *data = devlinkobj::region_data();
	ASSERT_EQ(devlink_region_snapshot_create(in->port_region, data, reserved), 0);
	devlink_region_snapshot_id_put(in.dl, reserved);
	EXPECT_EQ(s.call(DEVLINK_CMD_REGION_NEW, region_req("fw-mem", 1)), -EEXIST);
	ASSERT_EQ(s.call(DEVLINK_CMD_REGION_GET, region_req("port-cfg", -1, 0)), 0);
	const struct nlattr *snap = inner(s.last().find(DEVLINK_ATTR_REGION_SNAPSHOTS), DEVLINK_ATTR_REGION_SNAPSHOT);
	EXPECT_EQ(u32_of(inner(snap, DEVLINK_ATTR_REGION_SNAPSHOT_ID)), 1u);
	EXPECT_EQ(s.call(DEVLINK_CMD_REGION_DEL, region_req("port-cfg", 1)), -EINVAL);
	ASSERT_EQ(s.call(DEVLINK_CMD_REGION_DEL, region_req("port-cfg", 1, 0)), 0);
	EXPECT_EQ(s.last().cmd(), DEVLINK_CMD_REGION_DEL);
	ASSERT_EQ(s.call(DEVLINK_CMD_REGION_NEW, region_req("fw-mem")), 0);
	EXPECT_EQ(new_id(s), 1u);
	// An id nobody reserved: a warning, and the caller keeps its data.
	{
		warnings w;
		data = devlinkobj::region_data();
		EXPECT_EQ(devlink_region_snapshot_create(in->region, data, 77), -EINVAL);
		EXPECT_EQ(w.seen(), 1);
		kfree(data);
	}
	// The region lists its snapshots in order.
	ASSERT_EQ(s.call(DEVLINK_CMD_REGION_GET, region_req("fw-mem")), 0);
	msg m = s.last();
	EXPECT_EQ(m.find(DEVLINK_ATTR_REGION_SIZE) ? nla_get_u64(m.find(DEVLINK_ATTR_REGION_SIZE)) : 0, 600ull);
	u32 ids[4] = {}, n = 0;
	const struct nlattr *a;
	int rem;
	nla_for_each_nested(a, m.find(DEVLINK_ATTR_REGION_SNAPSHOTS), rem)
		if (n < 4)
			ids[n++] = u32_of(inner(a, DEVLINK_ATTR_REGION_SNAPSHOT_ID));
	EXPECT_EQ(n, 3u);
	EXPECT_EQ(ids[0], 0u);
	EXPECT_EQ(ids[1], 2u);
	EXPECT_EQ(ids[2], 1u);
	// A dump lists the instance's regions, then its ports'.
	ASSERT_EQ(s.call(DEVLINK_CMD_REGION_GET, req(), NLM_F_DUMP), 1);
	const char *names[4] = {};
	u32 ports[4] = {};
	n = 0;
	for (unsigned int i = s.fresh(); i-- > 0;) {
		const struct sk_buff *skb = i < genltest::port::KEPT ? s.last(i).skb : nullptr;
		int left = skb ? int(skb->len) : 0;
		for (auto *nlh = skb ? reinterpret_cast<const struct nlmsghdr *>(skb->data) : nullptr;
		     nlh && nlmsg_ok(nlh, left); nlh = nlmsg_next(nlh, &left)) {
			if (nlh->nlmsg_type < NLMSG_MIN_TYPE || n == 4)
				continue;
			auto *attrs = reinterpret_cast<const struct nlattr *>(reinterpret_cast<const u8 *>(nlh) +
									      NLMSG_HDRLEN + GENL_HDRLEN);
			int len = int(nlh->nlmsg_len) - NLMSG_HDRLEN - GENL_HDRLEN;
			const struct nlattr *name = nla_find(attrs, len, DEVLINK_ATTR_REGION_NAME);
			names[n] = name ? static_cast<const char *>(nla_data(name)) : "";
			ports[n++] = u32_of(nla_find(attrs, len, DEVLINK_ATTR_PORT_INDEX));
		}
	}
	ASSERT_EQ(n, 2u);
	EXPECT_STREQ(names[0], "fw-mem");
	EXPECT_EQ(ports[0], ~0u);
	EXPECT_STREQ(names[1], "port-cfg");
	EXPECT_EQ(ports[1], 0u);
}

OVTEST(devlink_region, a_new_snapshot_is_refused_with_its_reason)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	struct devlink_region *tiny = devlink_region_create(in.dl, &tiny_ops, 1, 600);
	ASSERT_TRUE(!IS_ERR(tiny));
	EXPECT_EQ(PTR_ERR(devlink_region_create(in.dl, &tiny_ops, 1, 600)), -EEXIST);
	session s;
	ASSERT_EQ(s.call(DEVLINK_CMD_REGION_NEW, region_req("tiny", 3)), 0);
	const struct {
		const char *name;
		int id, port, err;
		const char *text;
	} rows[] = {
		{"tiny", 4, -1, -ENOSPC, "devlink: The region has reached the maximum number of stored snapshots"},
		{"tiny", -1, -1, -ENOSPC, "devlink: The region has reached the maximum number of stored snapshots"},
		{nullptr, -1, -1, -EINVAL, "devlink: No region name provided"},
		{"nope", -1, -1, -EINVAL, "devlink: The requested region does not exist"},
		{"port-cfg", -1, 0, -EOPNOTSUPP,
		 "devlink: The requested region does not support taking an immediate snapshot"},
		{"port-cfg", -1, 5, -ENODEV, ""},
		// An instance region is not a port's.
		{"fw-mem", -1, 0, -EINVAL, "devlink: The requested region does not exist"},
	};
	for (const auto &r : rows) {
		s.p.last_text[0] = 0;
		EXPECT_EQ(s.call(DEVLINK_CMD_REGION_NEW, region_req(r.name, r.id, r.port)), r.err);
		EXPECT_STREQ(s.text(), r.text);
	}
	// The driver meets the same limit.
	u32 id;
	ASSERT_EQ(devlink_region_snapshot_id_get(in.dl, &id), 0);
	u8 *data = devlinkobj::region_data();
	EXPECT_EQ(devlink_region_snapshot_create(tiny, data, id), -ENOSPC);
	kfree(data);
	devlink_region_snapshot_id_put(in.dl, id);
	// Destroying the region deletes its snapshot (announced before the
	// region) and frees the id.
	s.call(DEVLINK_CMD_GET, req());
	devlink_region_destroy(tiny);
	EXPECT_EQ(count_cmd(s, DEVLINK_CMD_REGION_DEL), 2u);
	EXPECT_EQ(u32_of(s.last(1).find(DEVLINK_ATTR_REGION_SNAPSHOT_ID)), 3u);
	EXPECT_TRUE(s.last().find(DEVLINK_ATTR_REGION_SIZE) != nullptr);
	EXPECT_TRUE(xa_load(&in.dl->snapshot_ids, 3) == nullptr);
}

OVTEST(devlink_region, a_failed_snapshot_leaves_its_requested_id_free)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	in->snapshot_result = -EIO;
	EXPECT_EQ(s.call(DEVLINK_CMD_REGION_NEW, region_req("fw-mem", 5)), -EIO);
	EXPECT_EQ(s.call(DEVLINK_CMD_REGION_NEW, region_req("fw-mem")), -EIO);
	EXPECT_EQ(in->snapshots, 2u);
	EXPECT_TRUE(xa_load(&in.dl->snapshot_ids, 5) == nullptr);
	EXPECT_TRUE(xa_load(&in.dl->snapshot_ids, 0) == nullptr);
	// Once the device answers, the same id is taken.
	in->snapshot_result = 0;
	EXPECT_EQ(s.call(DEVLINK_CMD_REGION_NEW, region_req("fw-mem", 5)), 0);
	ASSERT_EQ(s.call(DEVLINK_CMD_REGION_NEW, region_req("fw-mem")), 0);
	EXPECT_EQ(new_id(s), 0u);
}

OVTEST(devlink_region, a_deleted_snapshot_frees_its_id_however_it_was_chosen)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	// Given by the request (the lowest free), or named by it.
	const struct {
		int asked;
		u32 id;
	} rows[] = {{-1, 0}, {7, 7}};
	for (const auto &r : rows) {
		ASSERT_EQ(s.call(DEVLINK_CMD_REGION_NEW, region_req("fw-mem", r.asked)), 0);
		ASSERT_EQ(s.call(DEVLINK_CMD_REGION_DEL, region_req("fw-mem", int(r.id))), 0);
		EXPECT_TRUE(xa_load(&in.dl->snapshot_ids, r.id) == nullptr);
		EXPECT_EQ(s.call(DEVLINK_CMD_REGION_NEW, region_req("fw-mem", int(r.id))), 0);
		ASSERT_EQ(s.call(DEVLINK_CMD_REGION_DEL, region_req("fw-mem", int(r.id))), 0);
	}
	// A driver's reservation outlives its snapshot until it is put back.
	u32 id;
	ASSERT_EQ(devlink_region_snapshot_id_get(in.dl, &id), 0);
	ASSERT_EQ(devlink_region_snapshot_create(in->region, devlinkobj::region_data(), id), 0);
	ASSERT_EQ(s.call(DEVLINK_CMD_REGION_DEL, region_req("fw-mem", int(id))), 0);
	EXPECT_TRUE(xa_load(&in.dl->snapshot_ids, id) != nullptr);
	devlink_region_snapshot_id_put(in.dl, id);
	EXPECT_TRUE(xa_load(&in.dl->snapshot_ids, id) == nullptr);
}

OVTEST(devlink_region, snapshots_need_net_admin_even_to_be_listed)
{
	child_ns child;
	ASSERT_TRUE(child.net && child.creds);
	dlobj::instance here(&init_net), there(child.net);
	ASSERT_TRUE(here.dl && there.dl);
	// Snapshot 0 exists to be listed, deleted or read.
	dlobj::instance *both[] = {&here, &there};
	for (dlobj::instance *in : both) {
		u8 *data = devlinkobj::region_data();
		u32 id;
		ASSERT_EQ(devlink_region_snapshot_id_get(in->dl, &id), 0);
		ASSERT_EQ(devlink_region_snapshot_create((*in)->region, data, id), 0);
		devlink_region_snapshot_id_put(in->dl, id);
	}
	const nlreq r = region_req("fw-mem", 0);
	constexpr u8 cmds[] = {DEVLINK_CMD_REGION_NEW, DEVLINK_CMD_REGION_DEL, DEVLINK_CMD_REGION_GET};
	// Without the right in the initial namespace; as root of a new user
	// namespace, in its own network namespace.
	for (int row = 0; row < 2; row++) {
		dlobj::instance &in = row ? there : here;
		session s(row ? child.net : &init_net);
		nltest::no_cap deny(row ? -1 : CAP_NET_ADMIN);
		const struct cred *old = row ? override_creds(child.creds) : nullptr;
		for (u8 cmd : cmds) {
			int err = s.call(cmd, r);
			if (err != -EPERM)
				ovtest_printf("  row %d command %u: %d\n", row, cmd, err);
			EXPECT_EQ(err, -EPERM);
		}
		EXPECT_EQ(s.call(DEVLINK_CMD_REGION_READ, r, NLM_F_DUMP), -EPERM);
		if (old)
			revert_creds(old);
		// Nothing was taken or deleted; no id was left behind.
		EXPECT_EQ(in->snapshots, 0u);
		u32 id = 0;
		EXPECT_EQ(devlink_region_snapshot_id_get(in.dl, &id), 0);
		EXPECT_EQ(id, 1u);
		devlink_region_snapshot_id_put(in.dl, id);
	}
	// With the right, the snapshot is deleted.
	session s;
	EXPECT_EQ(s.call(DEVLINK_CMD_REGION_DEL, r), 0);
}

} // namespace
