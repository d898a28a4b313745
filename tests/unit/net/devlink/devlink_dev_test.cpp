// Reload with its checks, statistics and namespace move; flash update
// with its notifications; device information and ethtool's firmware
// version; the eswitch mode.
#include "objects_fixture.h"

#include <ovrin/rtnetlink.h>

namespace {

using namespace dltest;
using dlobj::req;

// The reload statistics entry of the instance (local) for an action and
// a limit.
u32 stat(struct devlink *dl, unsigned int action, unsigned int limit)
{
	return dl->stats.reload_stats[limit * (DEVLINK_RELOAD_ACTION_MAX + 1) + action];
}

OVTEST(devlink_dev, reload_checks_action_limit_and_namespace_before_the_driver)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	struct row {
		const char *what;
		int action;	     // -1: none
		u32 value, selector; // limits (0, 0: none)
		bool pid, id;
		int err;
		const char *text;
	};
	const row rows[] = {
		{"no limit selected", -1, 0, 2, false, false, -EINVAL, "devlink: Invalid limit selected"},
		{"two limits", -1, 3, 3, false, false, -EOPNOTSUPP,
		 "devlink: Multiselection of limit is not supported"},
		{"reinit without reset", 1, 2, 2, false, false, -EINVAL,
		 "devlink: Requested limit is invalid for this action"},
		{"two namespaces", -1, 0, 0, true, true, -EINVAL,
		 "devlink: multiple netns identifying attributes specified"},
		{"unknown namespace id", -1, 0, 0, false, true, -EINVAL, "devlink: Unknown network namespace"},
	};
	for (const auto &r : rows) {
		nlreq q = req();
		if (r.action >= 0)
			q.u8v(DEVLINK_ATTR_RELOAD_ACTION, u8(r.action));
		if (r.selector) {
			u32 bf[2] = {r.value, r.selector};
			q.put(DEVLINK_ATTR_RELOAD_LIMITS, bf, 8);
		}
		if (r.pid)
			q.u32v(DEVLINK_ATTR_NETNS_PID, 1);
		if (r.id)
			q.u32v(DEVLINK_ATTR_NETNS_ID, 12345);
		s.p.last_text[0] = 0;
		int err = s.call(DEVLINK_CMD_RELOAD, q);
		if (err != r.err)
			ovtest_printf("  %s: %d\n", r.what, err);
		EXPECT_EQ(err, r.err);
		EXPECT_STREQ(s.text(), r.text);
	}
	EXPECT_EQ(in->reload_downs, 0u);

	// Without attributes: DRIVER_REINIT, counted, no reply, announced.
	nlreq plain = req();
	unsigned int before = s.p.received();
	ASSERT_EQ(s.call(DEVLINK_CMD_RELOAD, plain), 0);
	EXPECT_EQ(stat(in.dl, DEVLINK_RELOAD_ACTION_DRIVER_REINIT, DEVLINK_RELOAD_LIMIT_UNSPEC), 1u);
	EXPECT_EQ(count_cmd(s, DEVLINK_CMD_RELOAD), 0u);
	EXPECT_GT(s.p.received(), before);
	EXPECT_EQ(s.last().cmd(), DEVLINK_CMD_NEW);
	// With an action: a reply with what was performed.
	nlreq fw = req();
	fw.u8v(DEVLINK_ATTR_RELOAD_ACTION, DEVLINK_RELOAD_ACTION_FW_ACTIVATE);
	u32 bf[2] = {1u << DEVLINK_RELOAD_LIMIT_NO_RESET, 1u << DEVLINK_RELOAD_LIMIT_NO_RESET};
	fw.put(DEVLINK_ATTR_RELOAD_LIMITS, bf, 8);
	ASSERT_EQ(s.call(DEVLINK_CMD_RELOAD, fw), 0);
	EXPECT_EQ(count_cmd(s, DEVLINK_CMD_RELOAD), 1u);
	EXPECT_EQ(stat(in.dl, DEVLINK_RELOAD_ACTION_FW_ACTIVATE, DEVLINK_RELOAD_LIMIT_NO_RESET), 1u);
	// A failed bring-up is shown and returned; a disabled reload refused.
	in->reload_up_result = -EIO;
	EXPECT_EQ(s.call(DEVLINK_CMD_RELOAD, plain), -EIO);
	EXPECT_TRUE(devlink_is_reload_failed(in.dl));
	in->reload_up_result = 0;
	EXPECT_EQ(s.call(DEVLINK_CMD_RELOAD, plain), 0);
	EXPECT_FALSE(devlink_is_reload_failed(in.dl));
	devlink_reload_disable(in.dl);
	EXPECT_EQ(s.call(DEVLINK_CMD_RELOAD, plain), -EOPNOTSUPP);
	devlink_reload_enable(in.dl);
}

OVTEST(devlink_dev, reload_into_a_namespace_needs_the_right_there)
{
	child_ns child;
	ASSERT_TRUE(child.net && child.creds);
	dlobj::instance in(child.net);
	ASSERT_TRUE(in.dl != nullptr);
	// Root of the new user namespace asks to move its instance into the
	// initial namespace (by its id there): refused.
	session s(child.net);
	int id = peernet2id_alloc(child.net, &init_net, GFP_KERNEL);
	ASSERT_TRUE(id >= 0);
	nlreq q = req();
	q.u32v(DEVLINK_ATTR_NETNS_ID, u32(id));
	const struct cred *old = override_creds(child.creds);
	EXPECT_EQ(s.call(DEVLINK_CMD_RELOAD, q), -EPERM);
	revert_creds(old);
	EXPECT_EQ(in->reload_downs, 0u);
	// With the right it moves, leaving with a DEL where it was.
	ASSERT_EQ(s.call(DEVLINK_CMD_RELOAD, q), 0);
	EXPECT_TRUE(devlink_net(in.dl) == &init_net);
	EXPECT_EQ(s.last().cmd(), DEVLINK_CMD_DEL);
	session here;
	nlreq get = req();
	EXPECT_EQ(here.call(DEVLINK_CMD_GET, get), 0);
}

OVTEST(devlink_dev, flash_update_passes_what_the_driver_takes)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	nlreq none = req();
	EXPECT_EQ(s.call(DEVLINK_CMD_FLASH_UPDATE, none), -EINVAL);
	nlreq comp = req();
	comp.str(DEVLINK_ATTR_FLASH_UPDATE_FILE_NAME, "fw.bin").str(DEVLINK_ATTR_FLASH_UPDATE_COMPONENT, "boot");
	EXPECT_EQ(s.call(DEVLINK_CMD_FLASH_UPDATE, comp), -EOPNOTSUPP);
	EXPECT_STREQ(s.text(), "component update is not supported by this device");
	EXPECT_EQ(in->flashes, 0u);
	nlreq ok = req();
	u32 bf[2] = {1, 3};
	ok.str(DEVLINK_ATTR_FLASH_UPDATE_FILE_NAME, "fw.bin").put(DEVLINK_ATTR_FLASH_UPDATE_OVERWRITE_MASK, bf, 8);
	ASSERT_EQ(s.call(DEVLINK_CMD_FLASH_UPDATE, ok), 0);
	EXPECT_STREQ(in->flash_file, "fw.bin");
	EXPECT_EQ(in->flash_mask, 1u);
	// Begin, status, end.
	EXPECT_EQ(s.last().cmd(), DEVLINK_CMD_FLASH_UPDATE_END);
	msg st = s.last(1);
	EXPECT_EQ(st.cmd(), DEVLINK_CMD_FLASH_UPDATE_STATUS);
	EXPECT_STREQ(st.string(DEVLINK_ATTR_FLASH_UPDATE_STATUS_MSG), "Flashing");
	const struct nlattr *done = st.find(DEVLINK_ATTR_FLASH_UPDATE_STATUS_DONE);
	EXPECT_EQ(done ? nla_get_u64(done) : 0, 50ull);
	EXPECT_EQ(s.last(2).cmd(), DEVLINK_CMD_FLASH_UPDATE);
}

OVTEST(devlink_dev, information_and_ethtools_running_version)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	nlreq r = req();
	ASSERT_EQ(s.call(DEVLINK_CMD_INFO_GET, r), 0);
	msg m = s.last();
	EXPECT_STREQ(m.string(DEVLINK_ATTR_INFO_DRIVER_NAME), "devlink-obj");
	EXPECT_STREQ(m.string(DEVLINK_ATTR_INFO_SERIAL_NUMBER), "OBJ0001");
	const struct nlattr *fixed = m.find(DEVLINK_ATTR_INFO_VERSION_FIXED);
	EXPECT_STREQ(static_cast<const char *>(nla_data(inner(fixed, DEVLINK_ATTR_INFO_VERSION_VALUE))), "kw-1");
	// A dump passes over instances without information.
	instance plain;
	ASSERT_TRUE(plain.dl != nullptr);
	nlreq d;
	ASSERT_EQ(s.call(DEVLINK_CMD_INFO_GET, d, NLM_F_DUMP), 1);
	EXPECT_EQ(count_cmd(s, DEVLINK_CMD_INFO_GET), 1u);
	nlreq pr;
	pr.handle();
	EXPECT_EQ(s.call(DEVLINK_CMD_INFO_GET, pr), -EOPNOTSUPP);

	// The running versions joined for ethtool, each with a space, cut to
	// the buffer.
	struct net_device *dev = devlinkobj::port_netdev(in.dl);
	ASSERT_TRUE(dev != nullptr);
	const struct {
		size_t len;
		const char *want;
	} rows[] = {{32, "1.2.3 4.5 "}, {8, "1.2.3 4"}, {4, "1.2"}};
	for (const auto &row : rows) {
		char buf[32] = {};
		rtnl_lock();
		devlink_compat_running_version(dev, buf, row.len);
		rtnl_unlock();
		EXPECT_STREQ(buf, row.want);
	}
	rtnl_lock();
	EXPECT_EQ(devlink_compat_flash_update(dev, "eth.bin"), 0);
	rtnl_unlock();
	EXPECT_STREQ(in->flash_file, "eth.bin");
	free_netdev(dev);
	// An interface without a devlink port: nothing.
	struct net_device *other = devlinktest::port_netdev(nullptr);
	if (other) {
		char buf[8] = "x";
		rtnl_lock();
		devlink_compat_running_version(other, buf, sizeof buf);
		EXPECT_EQ(devlink_compat_flash_update(other, "f"), -EOPNOTSUPP);
		rtnl_unlock();
		EXPECT_STREQ(buf, "x");
		free_netdev(other);
	}
}

OVTEST(devlink_dev, eswitch_mode_read_and_set)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	nlreq set = req();
	set.u16v(DEVLINK_ATTR_ESWITCH_MODE, DEVLINK_ESWITCH_MODE_SWITCHDEV);
	ASSERT_EQ(s.call(DEVLINK_CMD_ESWITCH_SET, set), 0);
	nlreq get = req();
	ASSERT_EQ(s.call(DEVLINK_CMD_ESWITCH_GET, get), 0);
	EXPECT_EQ(u16_of(s.last().find(DEVLINK_ATTR_ESWITCH_MODE)), u16(DEVLINK_ESWITCH_MODE_SWITCHDEV));
	EXPECT_TRUE(s.last().find(DEVLINK_ATTR_ESWITCH_INLINE_MODE) == nullptr);
	nlreq inl = req();
	inl.u8v(DEVLINK_ATTR_ESWITCH_INLINE_MODE, 1);
	EXPECT_EQ(s.call(DEVLINK_CMD_ESWITCH_SET, inl), -EOPNOTSUPP);
}

} // namespace
