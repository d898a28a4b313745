// Shared buffers: the index checks of every request before the driver
// sees it, the occupancy a port pool or binding carries, and the dumps
// that walk buffers, pools, ports and classes across parts.
#include "objects_fixture.h"

namespace {

using namespace dltest;
using dlobj::req;

constexpr int NONE = -1;

// A request about buffer 0 (or sb) with the attributes a row gives.
struct sb_args {
	int sb = 0, pool = NONE, tc = NONE, type = NONE, threshold = NONE, threshold_type = NONE, size = NONE;
};

nlreq sb_req(const sb_args &a, bool port)
{
	nlreq r = req();
	if (port)
		r.u32v(DEVLINK_ATTR_PORT_INDEX, 0);
	if (a.sb != NONE)
		r.u32v(DEVLINK_ATTR_SB_INDEX, u32(a.sb));
	if (a.pool != NONE)
		r.u16v(DEVLINK_ATTR_SB_POOL_INDEX, u16(a.pool));
	if (a.tc != NONE)
		r.u16v(DEVLINK_ATTR_SB_TC_INDEX, u16(a.tc));
	if (a.type != NONE)
		r.u8v(DEVLINK_ATTR_SB_POOL_TYPE, u8(a.type));
	if (a.threshold != NONE)
		r.u32v(DEVLINK_ATTR_SB_THRESHOLD, u32(a.threshold));
	if (a.threshold_type != NONE)
		r.u8v(DEVLINK_ATTR_SB_POOL_THRESHOLD_TYPE, u8(a.threshold_type));
	if (a.size != NONE)
		r.u32v(DEVLINK_ATTR_SB_POOL_SIZE, u32(a.size));
	return r;
}

bool port_cmd(u8 cmd)
{
	return cmd >= DEVLINK_CMD_SB_PORT_POOL_GET && cmd <= DEVLINK_CMD_SB_TC_POOL_BIND_DEL;
}

OVTEST(devlink_sb, pool_and_class_indexes_stay_below_their_counts)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	constexpr int EG = DEVLINK_SB_POOL_TYPE_EGRESS, IN = DEVLINK_SB_POOL_TYPE_INGRESS;
	const struct {
		u8 cmd;
		sb_args a;
		int err;
	} rows[] = {
		// 2 ingress and 2 egress pools: 3 is the last.
		{DEVLINK_CMD_SB_POOL_GET, {.pool = 3}, 0},
		{DEVLINK_CMD_SB_POOL_GET, {.pool = 4}, -EINVAL},
		{DEVLINK_CMD_SB_POOL_GET, {}, -EINVAL},
		{DEVLINK_CMD_SB_POOL_GET, {.sb = 1, .pool = 0}, -ENODEV},
		{DEVLINK_CMD_SB_POOL_GET, {.sb = NONE, .pool = 0}, -EINVAL},
		{DEVLINK_CMD_SB_POOL_SET, {.pool = 4, .threshold_type = 1, .size = 100}, -EINVAL},
		{DEVLINK_CMD_SB_POOL_SET, {.pool = 3, .threshold_type = 2, .size = 100}, -EINVAL},
		{DEVLINK_CMD_SB_POOL_SET, {.pool = 3, .threshold_type = 1}, -EINVAL},
		{DEVLINK_CMD_SB_POOL_SET, {.pool = 3, .threshold_type = 1, .size = 100}, 0},
		{DEVLINK_CMD_SB_PORT_POOL_SET, {.pool = 4, .threshold = 5}, -EINVAL},
		{DEVLINK_CMD_SB_PORT_POOL_SET, {.pool = 2}, -EINVAL},
		{DEVLINK_CMD_SB_PORT_POOL_SET, {.pool = 2, .threshold = 5}, 0},
		// 4 classes each way: a class equal to the count is refused.
		{DEVLINK_CMD_SB_TC_POOL_BIND_GET, {.tc = 3, .type = EG}, 0},
		{DEVLINK_CMD_SB_TC_POOL_BIND_GET, {.tc = 4, .type = EG}, -EINVAL},
		{DEVLINK_CMD_SB_TC_POOL_BIND_GET, {.tc = 0, .type = 2}, -EINVAL},
		{DEVLINK_CMD_SB_TC_POOL_BIND_GET, {.tc = 0}, -EINVAL},
		{DEVLINK_CMD_SB_TC_POOL_BIND_SET, {.pool = 3, .tc = 4, .type = EG, .threshold = 7}, -EINVAL},
		{DEVLINK_CMD_SB_TC_POOL_BIND_SET, {.pool = 4, .tc = 3, .type = EG, .threshold = 7}, -EINVAL},
		{DEVLINK_CMD_SB_TC_POOL_BIND_SET, {.pool = 3, .tc = 3, .type = EG}, -EINVAL},
		{DEVLINK_CMD_SB_TC_POOL_BIND_SET, {.pool = 3, .tc = 3, .type = EG, .threshold = 7}, 0},
		{DEVLINK_CMD_SB_TC_POOL_BIND_SET, {.pool = 1, .tc = 0, .type = IN, .threshold = 9}, 0},
		{DEVLINK_CMD_SB_OCC_SNAPSHOT, {.sb = 2}, -ENODEV},
		{DEVLINK_CMD_SB_OCC_SNAPSHOT, {}, 0},
		{DEVLINK_CMD_SB_OCC_MAX_CLEAR, {}, 0},
	};
	unsigned int sets = 0;
	for (const auto &r : rows) {
		int err = s.call(r.cmd, sb_req(r.a, port_cmd(r.cmd)));
		if (err != r.err)
			ovtest_printf("  command %u pool %d tc %d: %d\n", r.cmd, r.a.pool, r.a.tc, err);
		EXPECT_EQ(err, r.err);
		sets += !r.err && (r.cmd == DEVLINK_CMD_SB_POOL_SET || r.cmd == DEVLINK_CMD_SB_PORT_POOL_SET ||
				   r.cmd == DEVLINK_CMD_SB_TC_POOL_BIND_SET);
	}
	// Only the accepted requests reached the driver, with their values.
	EXPECT_EQ(in->sb_sets, sets);
	EXPECT_EQ(in->occ_snapshots, 1u);
	EXPECT_EQ(in->occ_clears, 1u);
	ASSERT_EQ(s.call(DEVLINK_CMD_SB_POOL_GET, sb_req({.pool = 3}, false)), 0);
	msg m = s.last();
	EXPECT_EQ(m.cmd(), DEVLINK_CMD_SB_POOL_NEW);
	EXPECT_EQ(u8_of(m.find(DEVLINK_ATTR_SB_POOL_TYPE)), u8(EG));
	EXPECT_EQ(u32_of(m.find(DEVLINK_ATTR_SB_POOL_SIZE)), 100u);
	EXPECT_EQ(u8_of(m.find(DEVLINK_ATTR_SB_POOL_THRESHOLD_TYPE)), 1u);
	EXPECT_EQ(u32_of(m.find(DEVLINK_ATTR_SB_POOL_CELL_SIZE)), 96u);
	ASSERT_EQ(s.call(DEVLINK_CMD_SB_TC_POOL_BIND_GET, sb_req({.tc = 3, .type = EG}, true)), 0);
	m = s.last();
	EXPECT_EQ(u32_of(m.find(DEVLINK_ATTR_PORT_INDEX)), 0u);
	EXPECT_EQ(u16_of(m.find(DEVLINK_ATTR_SB_TC_INDEX)), 3u);
	EXPECT_EQ(u16_of(m.find(DEVLINK_ATTR_SB_POOL_INDEX)), 3u);
	EXPECT_EQ(u32_of(m.find(DEVLINK_ATTR_SB_THRESHOLD)), 7u);
	// The buffer itself.
	ASSERT_EQ(s.call(DEVLINK_CMD_SB_GET, sb_req({}, false)), 0);
	m = s.last();
	EXPECT_EQ(u32_of(m.find(DEVLINK_ATTR_SB_SIZE)), devlinkobj::SB_SIZE);
	EXPECT_EQ(u16_of(m.find(DEVLINK_ATTR_SB_EGRESS_POOL_COUNT)), 2u);
	EXPECT_EQ(u16_of(m.find(DEVLINK_ATTR_SB_INGRESS_TC_COUNT)), devlinkobj::SB_TCS);
	// Registration refuses a taken index.
	EXPECT_EQ(devlink_sb_register(in.dl, 0, 1, 1, 1, 1, 1), -EEXIST);
}

OVTEST(devlink_sb, occupancy_is_left_out_when_the_driver_cannot_read_it)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	const struct {
		int occ_result, err;
		bool occ;
	} rows[] = {{0, 0, true}, {-EOPNOTSUPP, 0, false}, {-EIO, -EIO, false}};
	for (const auto &r : rows) {
		in->occ_result = r.occ_result;
		// Port pool 3 and egress class 2: cur 31 and 21, max 33 and 23.
		const struct {
			u8 cmd;
			sb_args a;
			u32 cur;
		} reads[] = {{DEVLINK_CMD_SB_PORT_POOL_GET, {.pool = 3}, 31},
			     {DEVLINK_CMD_SB_TC_POOL_BIND_GET, {.tc = 2, .type = DEVLINK_SB_POOL_TYPE_EGRESS}, 21}};
		for (const auto &q : reads) {
			EXPECT_EQ(s.call(q.cmd, sb_req(q.a, true)), r.err);
			if (r.err)
				continue;
			msg m = s.last();
			EXPECT_EQ(m.find(DEVLINK_ATTR_SB_OCC_CUR) != nullptr, r.occ);
			if (r.occ) {
				EXPECT_EQ(u32_of(m.find(DEVLINK_ATTR_SB_OCC_CUR)), q.cur);
				EXPECT_EQ(u32_of(m.find(DEVLINK_ATTR_SB_OCC_MAX)), q.cur + 2);
			} else {
				EXPECT_TRUE(m.find(DEVLINK_ATTR_SB_OCC_MAX) == nullptr);
				EXPECT_TRUE(m.find(DEVLINK_ATTR_SB_THRESHOLD) != nullptr);
			}
		}
	}
}

// The (buffer, index) pairs of the fresh messages with the command, oldest
// first, and the parts they came in.
unsigned int entries(session &s, u8 cmd, int index_attr, u32 (*out)[2], unsigned int max, unsigned int *parts)
{
	unsigned int n = 0, fresh = s.fresh();
	*parts = 0;
	for (unsigned int i = fresh; i-- > 0;) {
		const struct sk_buff *skb = i < genltest::port::KEPT ? s.last(i).skb : nullptr;
		if (!skb)
			continue;
		bool counted = false;
		int rem = int(skb->len);
		for (auto *nlh = reinterpret_cast<const struct nlmsghdr *>(skb->data); nlmsg_ok(nlh, rem);
		     nlh = nlmsg_next(nlh, &rem)) {
			if (nlh->nlmsg_type < NLMSG_MIN_TYPE ||
			    static_cast<const struct genlmsghdr *>(nlmsg_data(nlh))->cmd != cmd)
				continue;
			auto *attrs = reinterpret_cast<const struct nlattr *>(reinterpret_cast<const u8 *>(nlh) +
									      NLMSG_HDRLEN + GENL_HDRLEN);
			int len = int(nlh->nlmsg_len) - NLMSG_HDRLEN - GENL_HDRLEN;
			if (n < max) {
				out[n][0] = u32_of(nla_find(attrs, len, DEVLINK_ATTR_SB_INDEX));
				out[n][1] = u16_of(nla_find(attrs, len, index_attr));
			}
			n++;
			if (!counted)
				++*parts, counted = true;
		}
	}
	return n;
}

OVTEST(devlink_sb, dumps_walk_every_buffer_pool_and_class_once_across_parts)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	// 24 more buffers of 2 + 2 pools: 100 pool messages, more than one
	// part holds.
	constexpr unsigned int BUFFERS = 25;
	for (unsigned int i = 1; i < BUFFERS; i++)
		ASSERT_EQ(devlink_sb_register(in.dl, i, 1000, 2, 2, 1, 3), 0);
	session s;
	nlreq all = req();
	static u32 got[128][2];
	unsigned int parts;
	ASSERT_EQ(s.call(DEVLINK_CMD_SB_POOL_GET, all, NLM_F_DUMP), 1);
	ASSERT_EQ(entries(s, DEVLINK_CMD_SB_POOL_NEW, DEVLINK_ATTR_SB_POOL_INDEX, got, 128, &parts), BUFFERS * 4);
	EXPECT_GE(parts, 2u);
	for (unsigned int i = 0; i < BUFFERS * 4; i++) {
		if (got[i][0] != i / 4 || got[i][1] != i % 4)
			ovtest_printf("  entry %u: buffer %u pool %u\n", i, got[i][0], got[i][1]);
		EXPECT_EQ(got[i][0], i / 4);
		EXPECT_EQ(got[i][1], i % 4);
	}
	// Bindings of the one port: ingress classes, then egress ones.
	ASSERT_EQ(s.call(DEVLINK_CMD_SB_TC_POOL_BIND_GET, all, NLM_F_DUMP), 1);
	EXPECT_EQ(entries(s, DEVLINK_CMD_SB_TC_POOL_BIND_NEW, DEVLINK_ATTR_SB_TC_INDEX, got, 128, &parts),
		  2 * devlinkobj::SB_TCS + (BUFFERS - 1) * 4);
	const u32 first[] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 0, 1, 2};
	for (unsigned int i = 0; i < ARRAY_SIZE(first); i++)
		EXPECT_EQ(got[i][1], first[i]);
	ASSERT_EQ(s.call(DEVLINK_CMD_SB_PORT_POOL_GET, all, NLM_F_DUMP), 1);
	EXPECT_EQ(entries(s, DEVLINK_CMD_SB_PORT_POOL_NEW, DEVLINK_ATTR_SB_POOL_INDEX, got, 128, &parts), BUFFERS * 4);
	ASSERT_EQ(s.call(DEVLINK_CMD_SB_GET, all, NLM_F_DUMP), 1);
	EXPECT_EQ(entries(s, DEVLINK_CMD_SB_NEW, DEVLINK_ATTR_SB_INDEX, got, 128, &parts), BUFFERS);
	for (unsigned int i = 1; i < BUFFERS; i++)
		devlink_sb_unregister(in.dl, i);
}

OVTEST(devlink_sb, changes_to_a_buffer_need_net_admin)
{
	child_ns child;
	ASSERT_TRUE(child.net && child.creds);
	dlobj::instance here(&init_net), there(child.net);
	ASSERT_TRUE(here.dl && there.dl);
	const nlreq r = sb_req({.pool = 0, .tc = 0, .type = 0, .threshold = 1, .threshold_type = 0, .size = 10}, true);
	constexpr u8 cmds[] = {DEVLINK_CMD_SB_POOL_SET, DEVLINK_CMD_SB_PORT_POOL_SET, DEVLINK_CMD_SB_TC_POOL_BIND_SET,
			       DEVLINK_CMD_SB_OCC_SNAPSHOT, DEVLINK_CMD_SB_OCC_MAX_CLEAR};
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
		// Reading stays open.
		EXPECT_EQ(s.call(DEVLINK_CMD_SB_TC_POOL_BIND_GET, r), 0);
		EXPECT_EQ(s.call(DEVLINK_CMD_SB_PORT_POOL_GET, r), 0);
		if (old)
			revert_creds(old);
		EXPECT_EQ(in->sb_sets + in->occ_snapshots + in->occ_clears, 0u);
	}
	// With the right, the same requests get through.
	session s;
	for (u8 cmd : cmds)
		EXPECT_EQ(s.call(cmd, r), 0);
	EXPECT_EQ(here->sb_sets, 3u);
}

} // namespace
