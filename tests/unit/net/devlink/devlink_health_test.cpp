// Health reporters: reports with automatic recovery and dumps, the grace
// period in simulated time, the requests (get, set, recover, diagnose,
// test, dump and clear), a diagnosis over several messages, and a dump
// read while it is cleared.
#include "objects_fixture.h"

#include <ovrin/jiffies.h>
#include "../../kernel/time/pass_time.h"
#include <net/core/devlink_internal.h>

namespace {

using namespace dltest;
using dlobj::req;

const struct nlattr *reporter_attr(const msg &m, int type)
{
	return inner(m.find(DEVLINK_ATTR_HEALTH_REPORTER), type);
}

u64 u64_of(const struct nlattr *a)
{
	return a ? nla_get_u64(a) : ~0ull;
}

OVTEST(devlink_health, grace_period_and_error_state_abort_automatic_recovery)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	struct devlink_health_reporter *fw = in->fw;
	// The first report recovers at once and stores a dump.
	EXPECT_EQ(devlink_health_report(fw, "hang", nullptr), 0);
	EXPECT_EQ(in->recovers, 1u);
	EXPECT_EQ(in->dumps, 1u);
	// Within the 10 s grace period the next one is refused and leaves the
	// reporter in error; the stored dump is kept.
	time_test::pass_jiffies(msecs_to_jiffies(9000));
	EXPECT_EQ(devlink_health_report(fw, "hang", nullptr), -ECANCELED);
	EXPECT_EQ(in->recovers, 1u);
	EXPECT_EQ(in->dumps, 1u);
	// In error, even past the grace period, a report does not recover.
	time_test::pass_jiffies(msecs_to_jiffies(2000));
	EXPECT_EQ(devlink_health_report(fw, "hang", nullptr), -ECANCELED);
	// A requested recovery clears the error; past the grace period the
	// next report recovers by itself again.
	session s;
	nlreq r = req();
	r.str(DEVLINK_ATTR_HEALTH_REPORTER_NAME, "fw");
	EXPECT_EQ(s.call(DEVLINK_CMD_HEALTH_REPORTER_RECOVER, r), 0);
	EXPECT_EQ(in->recovers, 2u);
	time_test::pass_jiffies(msecs_to_jiffies(10001));
	EXPECT_EQ(devlink_health_report(fw, "hang", nullptr), 0);
	EXPECT_EQ(in->recovers, 3u);

	// The counts as a reader sees them: 4 errors, 3 recoveries, healthy,
	// with the dump's time stamps.
	ASSERT_EQ(s.call(DEVLINK_CMD_HEALTH_REPORTER_GET, r), 0);
	msg m = s.last();
	EXPECT_EQ(m.cmd(), DEVLINK_CMD_HEALTH_REPORTER_GET);
	EXPECT_EQ(u64_of(reporter_attr(m, DEVLINK_ATTR_HEALTH_REPORTER_ERR_COUNT)), 4ull);
	EXPECT_EQ(u64_of(reporter_attr(m, DEVLINK_ATTR_HEALTH_REPORTER_RECOVER_COUNT)), 3ull);
	EXPECT_EQ(u8_of(reporter_attr(m, DEVLINK_ATTR_HEALTH_REPORTER_STATE)), DEVLINK_HEALTH_REPORTER_STATE_HEALTHY);
	EXPECT_EQ(u64_of(reporter_attr(m, DEVLINK_ATTR_HEALTH_REPORTER_GRACEFUL_PERIOD)), 10000ull);
	EXPECT_TRUE(reporter_attr(m, DEVLINK_ATTR_HEALTH_REPORTER_DUMP_TS_NS) != nullptr);
	EXPECT_EQ(u8_of(reporter_attr(m, DEVLINK_ATTR_HEALTH_REPORTER_AUTO_DUMP)), 1);
}

OVTEST(devlink_health, a_failed_recovery_keeps_the_error_and_is_returned)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	in->recover_result = -EIO;
	EXPECT_EQ(devlink_health_report(in->fw, "hang", nullptr), -EIO);
	session s;
	nlreq r = req();
	r.str(DEVLINK_ATTR_HEALTH_REPORTER_NAME, "fw");
	EXPECT_EQ(s.call(DEVLINK_CMD_HEALTH_REPORTER_RECOVER, r), -EIO);
	ASSERT_EQ(s.call(DEVLINK_CMD_HEALTH_REPORTER_GET, r), 0);
	EXPECT_EQ(u8_of(reporter_attr(s.last(), DEVLINK_ATTR_HEALTH_REPORTER_STATE)),
		  DEVLINK_HEALTH_REPORTER_STATE_ERROR);
	EXPECT_EQ(u64_of(reporter_attr(s.last(), DEVLINK_ATTR_HEALTH_REPORTER_RECOVER_COUNT)), 0ull);
}

OVTEST(devlink_health, requests_find_instance_and_port_reporters_and_refuse_what_they_lack)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	const struct {
		const char *what;
		u8 cmd;
		const char *name;
		int port; // -1: none
		int attr; // a u8 or u64 setting, 0 for none
		int err;
	} rows[] = {
		{"no name", DEVLINK_CMD_HEALTH_REPORTER_GET, nullptr, -1, 0, -EINVAL},
		{"unknown name", DEVLINK_CMD_HEALTH_REPORTER_GET, "nope", -1, 0, -EINVAL},
		{"a port reporter without its port", DEVLINK_CMD_HEALTH_REPORTER_GET, "link", -1, 0, -EINVAL},
		{"a port reporter", DEVLINK_CMD_HEALTH_REPORTER_GET, "link", 0, 0, 0},
		{"an instance reporter with an unknown port", DEVLINK_CMD_HEALTH_REPORTER_GET, "fw", 7, 0, 0},
		{"diagnose without the callback", DEVLINK_CMD_HEALTH_REPORTER_DIAGNOSE, "link", 0, 0, -EOPNOTSUPP},
		{"test without the callback", DEVLINK_CMD_HEALTH_REPORTER_TEST, "link", 0, 0, -EOPNOTSUPP},
		{"clear without dump", DEVLINK_CMD_HEALTH_REPORTER_DUMP_CLEAR, "link", 0, 0, -EOPNOTSUPP},
		{"recover without the callback, healthy", DEVLINK_CMD_HEALTH_REPORTER_RECOVER, "link", 0, 0, 0},
		{"grace period without recover", DEVLINK_CMD_HEALTH_REPORTER_SET, "link", 0,
		 DEVLINK_ATTR_HEALTH_REPORTER_GRACEFUL_PERIOD, -EOPNOTSUPP},
		{"auto-recover without recover", DEVLINK_CMD_HEALTH_REPORTER_SET, "link", 0,
		 DEVLINK_ATTR_HEALTH_REPORTER_AUTO_RECOVER, -EOPNOTSUPP},
		{"auto-dump without dump", DEVLINK_CMD_HEALTH_REPORTER_SET, "link", 0,
		 DEVLINK_ATTR_HEALTH_REPORTER_AUTO_DUMP, -EOPNOTSUPP},
		{"auto-recover off", DEVLINK_CMD_HEALTH_REPORTER_SET, "fw", -1,
		 DEVLINK_ATTR_HEALTH_REPORTER_AUTO_RECOVER, 0},
		{"test", DEVLINK_CMD_HEALTH_REPORTER_TEST, "fw", -1, 0, 0},
	};
	for (const auto &row : rows) {
		nlreq r = req();
		if (row.name)
			r.str(DEVLINK_ATTR_HEALTH_REPORTER_NAME, row.name);
		if (row.port >= 0)
			r.u32v(DEVLINK_ATTR_PORT_INDEX, u32(row.port));
		if (row.attr == DEVLINK_ATTR_HEALTH_REPORTER_GRACEFUL_PERIOD) {
			u64 v = 5;
			r.put(row.attr, &v, 8);
		} else if (row.attr)
			r.u8v(row.attr, 0);
		int err = s.call(row.cmd, r);
		if (err != row.err)
			ovtest_printf("  %s: %d\n", row.what, err);
		EXPECT_EQ(err, row.err);
	}
	// Auto-recover was switched off: the test's report stays in error,
	// and that change was announced with the reporter's name.
	EXPECT_EQ(in->tests, 1u);
	EXPECT_EQ(in->recovers, 0u);
	msg n = s.last();
	EXPECT_EQ(n.cmd(), DEVLINK_CMD_HEALTH_REPORTER_RECOVER);
	EXPECT_STREQ(static_cast<const char *>(nla_data(reporter_attr(n, DEVLINK_ATTR_HEALTH_REPORTER_NAME))), "fw");
	EXPECT_EQ(u8_of(reporter_attr(n, DEVLINK_ATTR_HEALTH_REPORTER_STATE)), DEVLINK_HEALTH_REPORTER_STATE_ERROR);
	// A dump lists the instance reporter, then the port's (with its index).
	nlreq d = req();
	ASSERT_EQ(s.call(DEVLINK_CMD_HEALTH_REPORTER_GET, d, NLM_F_DUMP), 1);
	char order[4] = {};
	unsigned int seen = 0;
	for (unsigned int i = s.fresh(); i-- > 0;) {
		const struct sk_buff *skb = s.last(i).skb;
		int rem = skb ? int(skb->len) : 0;
		for (const struct nlmsghdr *nlh = reinterpret_cast<const struct nlmsghdr *>(skb ? skb->data : nullptr);
		     nlmsg_ok(nlh, rem); nlh = nlmsg_next(nlh, &rem)) {
			if (nlh->nlmsg_type == NLMSG_DONE || seen >= 3)
				continue;
			const struct nlattr *attrs = reinterpret_cast<const struct nlattr *>(
				reinterpret_cast<const u8 *>(nlh) + NLMSG_HDRLEN + GENL_HDRLEN);
			int len = int(nlh->nlmsg_len) - NLMSG_HDRLEN - GENL_HDRLEN;
			order[seen++] = nla_find(attrs, len, DEVLINK_ATTR_PORT_INDEX) ? 'p' : 'i';
		}
	}
	EXPECT_STREQ(order, "ip");
}

// The values of the FMSG nests of the fresh messages, counted.
unsigned int fmsg_values(session &s, unsigned int *parts)
{
	unsigned int values = 0, fresh = s.fresh();
	*parts = 0;
	for (unsigned int i = 0; i < fresh && i < genltest::port::KEPT; i++) {
		msg m = s.last(i);
		const struct nlattr *f = m.skb ? m.find(DEVLINK_ATTR_FMSG) : nullptr;
		if (!f)
			continue;
		(*parts)++;
		const struct nlattr *a;
		int rem;
		nla_for_each_nested(a, f, rem)
			if (nla_type(a) == DEVLINK_ATTR_FMSG_OBJ_VALUE_DATA)
				values++;
	}
	return values;
}

OVTEST(devlink_health, a_long_diagnosis_arrives_in_several_messages)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	nlreq r = req();
	r.str(DEVLINK_ATTR_HEALTH_REPORTER_NAME, "fw");
	// About 40 bytes a pair: 600 pairs need several messages.
	in->diagnose_pairs = 600;
	ASSERT_EQ(s.call(DEVLINK_CMD_HEALTH_REPORTER_DIAGNOSE, r), 0);
	unsigned int parts;
	EXPECT_EQ(fmsg_values(s, &parts), 601u);
	EXPECT_GE(parts, 3u);
	// The end of the dump comes last.
	struct sk_buff *end = s.p.message(0);
	ASSERT_TRUE(end != nullptr);
	EXPECT_EQ(reinterpret_cast<struct nlmsghdr *>(end->data)->nlmsg_type, NLMSG_DONE);
}

OVTEST(devlink_health, a_dump_cleared_between_two_parts_is_trampled)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	in->dump_pairs = 400;
	session s;
	nlreq r = req();
	r.str(DEVLINK_ATTR_HEALTH_REPORTER_NAME, "fw");
	// A whole dump read: taken on the first part, all pairs across parts.
	ASSERT_EQ(s.call(DEVLINK_CMD_HEALTH_REPORTER_DUMP_GET, r, NLM_F_DUMP), 1);
	unsigned int parts;
	EXPECT_EQ(fmsg_values(s, &parts), 400u);
	EXPECT_GE(parts, 2u);
	EXPECT_EQ(in->dumps, 1u);

	// Read the first part only, clear, then ask for the next part.
	struct devlink_health_reporter *fw = in->fw;
	struct sk_buff *skb = alloc_skb(4096, GFP_KERNEL);
	struct sk_buff *req_skb = alloc_skb(256, GFP_KERNEL);
	ASSERT_TRUE(skb && req_skb);
	struct nlattr *tb[DEVLINK_ATTR_MAX + 1] = {};
	r.len = 0;
	r.handle("platform", "devlink-obj.0").str(DEVLINK_ATTR_HEALTH_REPORTER_NAME, "fw");
	nla_parse_deprecated(tb, DEVLINK_ATTR_MAX, reinterpret_cast<struct nlattr *>(r.buf), int(r.len), nullptr,
			     nullptr);
	struct genl_dumpit_info di = {};
	di.attrs = tb;
	struct nlmsghdr nlh = {};
	struct netlink_ext_ack extack = {};
	struct netlink_callback cb = {};
	cb.skb = req_skb;
	cb.nlh = &nlh;
	cb.data = &di;
	cb.extack = &extack;
	req_skb->sk = s.p.sock->sk;
	EXPECT_GT(devlink_nl_cmd_health_reporter_dump_get_dumpit(skb, &cb), 0);
	kfree_skb(skb);
	nlreq clear = req();
	clear.str(DEVLINK_ATTR_HEALTH_REPORTER_NAME, "fw");
	ASSERT_EQ(s.call(DEVLINK_CMD_HEALTH_REPORTER_DUMP_CLEAR, clear), 0);
	skb = alloc_skb(4096, GFP_KERNEL);
	ASSERT_TRUE(skb);
	EXPECT_EQ(devlink_nl_cmd_health_reporter_dump_get_dumpit(skb, &cb), -EAGAIN);
	EXPECT_STREQ(extack._msg, "devlink: Dump trampled, please retry");
	kfree_skb(skb);
	kfree_skb(req_skb);
	(void)fw;
	// Cleared, a new report takes a new dump.
	EXPECT_EQ(devlink_health_report(in->fw, "hang", nullptr), 0);
	EXPECT_EQ(in->dumps, 2u);
}

OVTEST(devlink_health, creation_refuses_duplicates_and_a_grace_period_without_recover)
{
	dlobj::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	static constexpr struct devlink_health_reporter_ops dup = {.name = "fw"};
	static constexpr struct devlink_health_reporter_ops lone = {.name = "lone"};
	EXPECT_EQ(PTR_ERR(devlink_health_reporter_create(in.dl, &dup, 0, nullptr)), -EEXIST);
	warnings w;
	EXPECT_EQ(PTR_ERR(devlink_health_reporter_create(in.dl, &lone, 100, nullptr)), -EINVAL);
	EXPECT_EQ(w.seen(), 1);
	// The same name on a port is another reporter.
	struct devlink_health_reporter *r = devlink_port_health_reporter_create(&in->port, &dup, 0, nullptr);
	ASSERT_TRUE(!IS_ERR(r));
	devlink_port_health_reporter_destroy(r);
}

} // namespace
