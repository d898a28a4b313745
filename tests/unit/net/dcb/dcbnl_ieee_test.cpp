// The IEEE and CEE views of a device over routing netlink: IEEE changes
// applied in order with their errors as the reply's byte and one
// notification each, deletions, the reports (objects a driver lacks or
// fails left out, the peer's table), and a report too big for a message.
#include "dcb_fixture.h"

using namespace dcbtest;

namespace {

// A driver of the DCBX mode and the peer's table only.
u16 peer_count;

int peer_info(struct net_device *, struct dcb_peer_app_info *info, u16 *count)
{
	info->willing = 1;
	info->error = 0;
	*count = peer_count;
	return 0;
}

int peer_table(struct net_device *, struct dcb_app *table)
{
	for (u16 i = 0; i < peer_count; i++)
		table[i] = {.selector = IEEE_8021QAZ_APP_SEL_DSCP, .priority = u8(i), .protocol = u16(40 + i)};
	return 0;
}

constexpr struct dcbnl_rtnl_ops peer_ops = {
	.getdcbx = [](struct net_device *) -> u8 { return DCB_CAP_DCBX_VER_IEEE; },
	.peer_getappinfo = peer_info,
	.peer_getapptable = peer_table,
};

constexpr struct dcbnl_rtnl_ops bare_ops = {};

dcb_req &app_entry(dcb_req &q, u8 selector, u16 protocol, u8 priority)
{
	struct dcb_app a = {.selector = selector, .priority = priority, .protocol = protocol};
	q.attr(DCB_ATTR_IEEE_APP, &a, sizeof a);
	return q;
}

const struct nlattr *ieee_of(const replies &r, int i)
{
	return r.attr(i, sizeof(struct dcbmsg), DCB_ATTR_IEEE);
}

// Each notification heard is an IEEE report after the command given.
bool all_ieee_reports(const replies &r, u8 cmd)
{
	for (int i = 0; i < r.n; i++) {
		if (r.msg[i]->nlmsg_type != RTM_SETDCB ||
		    static_cast<struct dcbmsg *>(nlmsg_data(r.msg[i]))->cmd != cmd || !ieee_of(r, i))
			return false;
	}
	return true;
}

} // namespace

OVTEST(dcbnl_ieee, a_change_is_applied_reported_and_announced)
{
	dcb_case c;
	ASSERT_TRUE(c.ok());
	c.dcb().dcbx = DCB_CAP_DCBX_HOST | DCB_CAP_DCBX_VER_IEEE;
	struct ieee_ets ets = {};
	ets.tc_tx_bw[0] = 60;
	ets.tc_tx_bw[1] = 40;
	ets.prio_tc[7] = 1;
	struct ieee_pfc pfc = {};
	pfc.pfc_en = 0x18;
	pfc.delay = 32;
	struct ieee_maxrate rate = {};
	rate.tc_maxrate[2] = 10000000000ULL;
	struct dcbnl_buffer buffer = {};
	for (u8 i = 0; i < 8; i++)
		buffer.prio2buffer[i] = u8(7 - i);
	dcb_req &set = c.req(DCB_CMD_IEEE_SET);
	set.nest(DCB_ATTR_IEEE, [&](dcb_req &q) {
		q.attr(DCB_ATTR_IEEE_ETS, &ets, sizeof ets);
		q.attr(DCB_ATTR_IEEE_PFC, &pfc, sizeof pfc);
		q.attr(DCB_ATTR_IEEE_MAXRATE, &rate, sizeof rate);
		q.attr(DCB_ATTR_DCB_BUFFER, &buffer, sizeof buffer);
		q.nest(DCB_ATTR_IEEE_APP_TABLE, [](dcb_req &a) {
			app_entry(a, IEEE_8021QAZ_APP_SEL_DSCP, 10, 3);
			app_entry(a, IEEE_8021QAZ_APP_SEL_ETHERTYPE, 0x8906, 4);
		});
	});
	static replies heard;
	c.heard(heard);
	ASSERT_EQ(c.talk(set), 0);
	EXPECT_EQ(c.r.msg[0]->nlmsg_type, RTM_SETDCB);
	EXPECT_EQ(nla_get_u8(c.attr(DCB_ATTR_IEEE)), 0);
	EXPECT_EQ(c.dcb().ets_sets + c.dcb().pfc_sets + c.dcb().maxrate_sets + c.dcb().buffer_sets, 4u);
	EXPECT_EQ(c.dcb().app_sets, 2u);
	EXPECT_EQ(c.dcb().pfc.delay, 32);
	EXPECT_EQ(c.dcb().maxrate.tc_maxrate[2], 10000000000ULL);
	ASSERT_EQ(c.heard(heard), 1);
	EXPECT_TRUE(all_ieee_reports(heard, DCB_CMD_IEEE_SET));

	dcb_req &get = c.req(DCB_CMD_IEEE_GET);
	ASSERT_EQ(c.talk(get), 0);
	const struct nlattr *ieee = c.attr(DCB_ATTR_IEEE);
	const struct nlattr *got_ets = in(ieee, DCB_ATTR_IEEE_ETS);
	ASSERT_TRUE(got_ets && nla_len(got_ets) == sizeof ets);
	EXPECT_EQ(static_cast<const struct ieee_ets *>(nla_data(got_ets))->tc_tx_bw[0], 60);
	EXPECT_EQ(static_cast<const struct ieee_ets *>(nla_data(got_ets))->prio_tc[7], 1);
	const struct nlattr *got_pfc = in(ieee, DCB_ATTR_IEEE_PFC);
	ASSERT_TRUE(got_pfc && nla_len(got_pfc) == sizeof pfc);
	EXPECT_EQ(static_cast<const struct ieee_pfc *>(nla_data(got_pfc))->pfc_en, 0x18);
	EXPECT_TRUE(in(ieee, DCB_ATTR_IEEE_MAXRATE) != nullptr);
	EXPECT_TRUE(in(ieee, DCB_ATTR_DCB_BUFFER) != nullptr);
	// No QCN operations, no peer.
	EXPECT_TRUE(in(ieee, DCB_ATTR_IEEE_QCN) == nullptr);
	EXPECT_TRUE(in(ieee, DCB_ATTR_IEEE_PEER_APP) == nullptr);
	// The table, newest first.
	const struct nlattr *table = in(ieee, DCB_ATTR_IEEE_APP_TABLE);
	ASSERT_EQ(members(table), 2);
	auto *first = static_cast<const struct dcb_app *>(nla_data(in(table, DCB_ATTR_IEEE_APP)));
	EXPECT_EQ(first->protocol, 0x8906);
	EXPECT_EQ(first->priority, 4);
	EXPECT_EQ(nla_get_u8(c.attr(DCB_ATTR_DCBX)), DCB_CAP_DCBX_HOST | DCB_CAP_DCBX_VER_IEEE);
	EXPECT_STREQ(static_cast<const char *>(nla_data(c.attr(DCB_ATTR_IFNAME))), c.dev->name);

	dcb_req &del = c.req(DCB_CMD_IEEE_DEL);
	del.nest(DCB_ATTR_IEEE, [](dcb_req &q) {
		q.nest(DCB_ATTR_IEEE_APP_TABLE, [](dcb_req &a) { app_entry(a, IEEE_8021QAZ_APP_SEL_DSCP, 10, 3); });
	});
	ASSERT_EQ(c.talk(del), 0);
	EXPECT_EQ(nla_get_u8(c.attr(DCB_ATTR_IEEE)), 0);
	EXPECT_EQ(c.dcb().app_dels, 1u);
	struct dcb_app dscp = {.selector = IEEE_8021QAZ_APP_SEL_DSCP, .priority = 0, .protocol = 10};
	EXPECT_EQ(dcb_getapp(c.dev, &dscp), 0);
	ASSERT_EQ(c.heard(heard), 1);
	EXPECT_TRUE(all_ieee_reports(heard, DCB_CMD_IEEE_DEL));
}

OVTEST(dcbnl_ieee, errors_are_the_reply_byte_after_what_was_applied)
{
	dcb_case c;
	ASSERT_TRUE(c.ok());
	static replies heard;
	const struct dcb_app short_app = {IEEE_8021QAZ_APP_SEL_DSCP, 1, 12};
	struct {
		const char *what;
		u8 cmd;
		void (*fill)(dcb_req &q, const void *ctx);
		u8 byte;
	} table[] = {
		{"buffer index 8", DCB_CMD_IEEE_SET,
		 [](dcb_req &q, const void *) {
			 struct ieee_ets e = {};
			 struct ieee_maxrate m = {};
			 struct dcbnl_buffer b = {};
			 b.prio2buffer[5] = 8;
			 q.attr(DCB_ATTR_IEEE_ETS, &e, sizeof e);
			 q.attr(DCB_ATTR_IEEE_MAXRATE, &m, sizeof m);
			 q.attr(DCB_ATTR_DCB_BUFFER, &b, sizeof b);
			 q.nest(DCB_ATTR_IEEE_APP_TABLE,
				[](dcb_req &a) { app_entry(a, IEEE_8021QAZ_APP_SEL_DSCP, 11, 1); });
		 },
		 u8(-EINVAL)},
		{"3-byte member added", DCB_CMD_IEEE_SET,
		 [](dcb_req &q, const void *app) {
			 q.nest(DCB_ATTR_IEEE_APP_TABLE, [app](dcb_req &a) { a.attr(DCB_ATTR_IEEE_APP, app, 3); });
		 },
		 u8(-ERANGE)},
		{"3-byte member deleted", DCB_CMD_IEEE_DEL,
		 [](dcb_req &q, const void *app) {
			 q.nest(DCB_ATTR_IEEE_APP_TABLE, [app](dcb_req &a) { a.attr(DCB_ATTR_IEEE_APP, app, 3); });
		 },
		 u8(-ERANGE)},
		{"absent deleted", DCB_CMD_IEEE_DEL,
		 [](dcb_req &q, const void *) {
			 q.nest(DCB_ATTR_IEEE_APP_TABLE,
				[](dcb_req &a) { app_entry(a, IEEE_8021QAZ_APP_SEL_DSCP, 12, 1); });
		 },
		 u8(-ENOENT)},
		{"added twice", DCB_CMD_IEEE_SET,
		 [](dcb_req &q, const void *) {
			 q.nest(DCB_ATTR_IEEE_APP_TABLE, [](dcb_req &a) {
				 app_entry(a, IEEE_8021QAZ_APP_SEL_DSCP, 13, 1);
				 app_entry(a, IEEE_8021QAZ_APP_SEL_DSCP, 13, 1);
			 });
		 },
		 u8(-EEXIST)},
	};
	static_assert(u8(-EINVAL) == 234 && u8(-ERANGE) == 222 && u8(-ENOENT) == 254 && u8(-EEXIST) == 239);
	for (const auto &k : table) {
		c.heard(heard);
		dcb_req &q = c.req(k.cmd);
		q.nest(DCB_ATTR_IEEE, [&](dcb_req &n) { k.fill(n, &short_app); });
		if (c.talk(q) != 0 || !c.attr(DCB_ATTR_IEEE) || nla_get_u8(c.attr(DCB_ATTR_IEEE)) != k.byte)
			ovtest_fail(t, __FILE__, __LINE__, k.what, "another reply");
		if (c.heard(heard) != 1 || !all_ieee_reports(heard, k.cmd))
			ovtest_fail(t, __FILE__, __LINE__, k.what, "not one notification");
	}
	// The bad buffer stopped the sequence after ETS and the rate, before
	// the buffer itself and the table; the duplicate's first copy stays.
	EXPECT_EQ(c.dcb().ets_sets, 1u);
	EXPECT_EQ(c.dcb().maxrate_sets, 1u);
	EXPECT_EQ(c.dcb().buffer_sets, 0u);
	struct dcb_app eleven = {IEEE_8021QAZ_APP_SEL_DSCP, 0, 11}, thirteen = {IEEE_8021QAZ_APP_SEL_DSCP, 0, 13};
	EXPECT_EQ(dcb_ieee_getapp_mask(c.dev, &eleven), 0);
	EXPECT_EQ(dcb_ieee_getapp_mask(c.dev, &thirteen), 1u << 1);

	// A malformed request fails whole, with nothing announced.
	c.heard(heard);
	dcb_req &none = c.req(DCB_CMD_IEEE_SET);
	EXPECT_EQ(c.talk(none), -EINVAL);
	dcb_req &short_ets = c.req(DCB_CMD_IEEE_SET);
	short_ets.nest(DCB_ATTR_IEEE, [](dcb_req &q) { q.attr(DCB_ATTR_IEEE_ETS, "0123456789", 10); });
	EXPECT_EQ(c.talk(short_ets), -ERANGE);
	EXPECT_EQ(c.dcb().ets_sets, 1u);
	EXPECT_EQ(c.heard(heard), 0);
}

OVTEST(dcbnl_ieee, a_driver_without_operations_uses_the_kernel_table)
{
	dcb_case c;
	ASSERT_TRUE(c.ok());
	c.dev->dcbnl_ops = &bare_ops;
	struct ieee_ets ets = {};
	dcb_req &set = c.req(DCB_CMD_IEEE_SET);
	set.nest(DCB_ATTR_IEEE, [&](dcb_req &q) {
		q.attr(DCB_ATTR_IEEE_ETS, &ets, sizeof ets);
		q.nest(DCB_ATTR_IEEE_APP_TABLE, [](dcb_req &a) {
			// A member of another type is passed over.
			a.attr(DCB_ATTR_IEEE_APP + 1, "abcd", 4);
			app_entry(a, IEEE_8021QAZ_APP_SEL_STREAM, 4791, 5);
		});
	});
	ASSERT_EQ(c.talk(set), 0);
	EXPECT_EQ(nla_get_u8(c.attr(DCB_ATTR_IEEE)), 0);
	struct dcb_app roce = {.selector = IEEE_8021QAZ_APP_SEL_STREAM, .priority = 0, .protocol = 4791};
	EXPECT_EQ(dcb_getapp(c.dev, &roce), 5);

	dcb_req &get = c.req(DCB_CMD_IEEE_GET);
	ASSERT_EQ(c.talk(get), 0);
	const struct nlattr *ieee = c.attr(DCB_ATTR_IEEE);
	EXPECT_EQ(members(ieee), 1);
	EXPECT_EQ(members(in(ieee, DCB_ATTR_IEEE_APP_TABLE)), 1);
	EXPECT_TRUE(c.attr(DCB_ATTR_DCBX) == nullptr);
	dcb_req &cee = c.req(DCB_CMD_CEE_GET);
	ASSERT_EQ(c.talk(cee), 0);
	EXPECT_EQ(members(c.attr(DCB_ATTR_CEE)), 1);
	EXPECT_EQ(u8_in(in(in(c.attr(DCB_ATTR_CEE), DCB_ATTR_CEE_APP_TABLE), DCB_ATTR_APP), DCB_APP_ATTR_PRIORITY), 5);
	EXPECT_TRUE(c.attr(DCB_ATTR_DCBX) == nullptr);
	// Deleted from the table, too.
	dcb_req &del = c.req(DCB_CMD_IEEE_DEL);
	del.nest(DCB_ATTR_IEEE, [](dcb_req &q) {
		q.nest(DCB_ATTR_IEEE_APP_TABLE, [](dcb_req &a) { app_entry(a, IEEE_8021QAZ_APP_SEL_STREAM, 4791, 5); });
	});
	ASSERT_EQ(c.talk(del), 0);
	EXPECT_EQ(nla_get_u8(c.attr(DCB_ATTR_IEEE)), 0);
	EXPECT_EQ(dcb_getapp(c.dev, &roce), 0);
}

OVTEST(dcbnl_ieee, the_cee_report_leaves_out_what_the_driver_fails)
{
	dcb_case c;
	ASSERT_TRUE(c.ok());
	c.dcb().pg_bw[0][2] = 30;
	c.dcb().pfc_cfg[4] = 1;
	c.dcb().dcbx = DCB_CAP_DCBX_VER_CEE;
	dcb_req &get = c.req(DCB_CMD_CEE_GET);
	ASSERT_EQ(c.talk(get), 0);
	const struct nlattr *cee = c.attr(DCB_ATTR_CEE);
	const int dirs[] = {DCB_ATTR_CEE_TX_PG, DCB_ATTR_CEE_RX_PG};
	for (int dir : dirs) {
		const struct nlattr *pg = in(cee, dir);
		EXPECT_EQ(members(pg), 16);
		EXPECT_EQ(u8_in(in(pg, DCB_PG_ATTR_TC_5), DCB_TC_ATTR_PARAM_UP_MAPPING), 255);
		EXPECT_EQ(u8_in(pg, DCB_PG_ATTR_BW_ID_2), dir == DCB_ATTR_CEE_TX_PG ? 30 : 0);
	}
	EXPECT_EQ(members(in(cee, DCB_ATTR_CEE_PFC)), 8);
	EXPECT_EQ(u8_in(in(cee, DCB_ATTR_CEE_PFC), 5), 1);
	const struct nlattr *feat = in(cee, DCB_ATTR_CEE_FEAT);
	EXPECT_EQ(members(feat), 2);
	EXPECT_EQ(u8_in(feat, DCB_FEATCFG_ATTR_PG), DCB_FEATCFG_ATTR_PG);
	EXPECT_EQ(u8_in(feat, DCB_FEATCFG_ATTR_PFC), -1);
	EXPECT_EQ(u8_in(feat, DCB_FEATCFG_ATTR_APP), DCB_FEATCFG_ATTR_APP);
	EXPECT_EQ(nla_get_u8(c.attr(DCB_ATTR_DCBX)), DCB_CAP_DCBX_VER_CEE);

	// The peer's table: the information alone when empty, then entries.
	c.dev->dcbnl_ops = &peer_ops;
	const u16 counts[] = {0, 2};
	for (u16 count : counts) {
		peer_count = count;
		dcb_req &cee_get = c.req(DCB_CMD_CEE_GET);
		ASSERT_EQ(c.talk(cee_get), 0);
		const struct nlattr *peer = in(c.attr(DCB_ATTR_CEE), DCB_ATTR_CEE_PEER_APP_TABLE);
		EXPECT_EQ(members(peer), 1 + count);
		const struct nlattr *info = in(peer, DCB_ATTR_CEE_PEER_APP_INFO);
		EXPECT_TRUE(info && nla_len(info) == sizeof(struct dcb_peer_app_info));
		dcb_req &ieee_get = c.req(DCB_CMD_IEEE_GET);
		ASSERT_EQ(c.talk(ieee_get), 0);
		peer = in(c.attr(DCB_ATTR_IEEE), DCB_ATTR_IEEE_PEER_APP);
		ASSERT_TRUE(peer != nullptr);
		EXPECT_EQ(members(peer), count);
	}
	const struct nlattr *entry = in(in(c.attr(DCB_ATTR_IEEE), DCB_ATTR_IEEE_PEER_APP), DCB_ATTR_IEEE_APP);
	ASSERT_TRUE(entry != nullptr);
	EXPECT_EQ(static_cast<const struct dcb_app *>(nla_data(entry))->protocol, 40);
}

OVTEST(dcbnl_ieee, a_report_over_one_message_fails_and_listeners_learn_of_it)
{
	dcb_case c;
	ASSERT_TRUE(c.ok());
	// 1,200 entries take 9,600 bytes of an IEEE report, more of a CEE one.
	for (u16 i = 0; i < 1200; i++) {
		struct dcb_app a = {.selector = IEEE_8021QAZ_APP_SEL_DGRAM, .priority = 1, .protocol = u16(1000 + i)};
		ASSERT_EQ(dcb_ieee_setapp(c.dev, &a), 0);
	}
	dcb_req &ieee = c.req(DCB_CMD_IEEE_GET);
	EXPECT_EQ(c.talk(ieee), -EMSGSIZE);
	dcb_req &cee = c.req(DCB_CMD_CEE_GET);
	EXPECT_EQ(c.talk(cee), -EMSGSIZE);
	// The change itself succeeds; its notification becomes the error.
	dcb_req &set = c.req(DCB_CMD_IEEE_SET);
	set.nest(DCB_ATTR_IEEE, [](dcb_req &) {});
	ASSERT_EQ(c.talk(set), 0);
	EXPECT_EQ(nla_get_u8(c.attr(DCB_ATTR_IEEE)), 0);
	static u8 buf[256];
	EXPECT_EQ(c.listener.recv(buf, sizeof buf), -EMSGSIZE);
	EXPECT_EQ(c.listener.recv(buf, sizeof buf), -EAGAIN);
}
