// DCB requests over routing netlink on a netsim device: the dispatcher's
// refusals (command numbers, header length, device, rights), the plain
// values, the selective reads and writes with their failing driver
// calls, priority groups with the values a driver leaves unfilled,
// congestion notification, and the CEE applications with their
// notification.
#include "dcb_fixture.h"

using namespace dcbtest;

namespace {

constexpr struct dcbnl_rtnl_ops featcfg_ops = {
	.setfeatcfg = [](struct net_device *, int, u8) -> u8 { return 0; },
};

} // namespace

OVTEST(dcbnl, requests_refused_before_any_driver_call)
{
	dcb_case c;
	ASSERT_TRUE(c.ok());
	const struct {
		const char *what;
		u8 cmd;
		const char *name; // null: no name, "": the case's device
		int err;
	} table[] = {
		{"command 0", DCB_CMD_UNDEFINED, "", -EOPNOTSUPP},
		{"command 28", DCB_CMD_MAX + 1, "", -EINVAL},
		{"command 255", 255, "", -EINVAL},
		{"no name", DCB_CMD_GSTATE, nullptr, -EINVAL},
		{"unknown name", DCB_CMD_GSTATE, "nosuchdev0", -ENODEV},
		{"no DCB", DCB_CMD_GSTATE, "lo", -EOPNOTSUPP},
	};
	for (const auto &k : table) {
		dcb_req q(RTM_GETDCB, k.cmd, k.name && !*k.name ? c.dev->name : k.name);
		if (c.talk(q) != k.err)
			ovtest_fail(t, __FILE__, __LINE__, k.what, "another error");
	}
	// 19 bytes: the netlink header and three of the dcbmsg's four.
	dcb_req q(RTM_GETDCB, DCB_CMD_GSTATE, nullptr);
	q.nlh()->nlmsg_len = NLMSG_HDRLEN + 3;
	q.len = NLMSG_HDRLEN + 3;
	EXPECT_EQ(c.talk(q), -EINVAL);
	EXPECT_STREQ(ack_text(c.r, q), "Invalid header length");
	// A name over 15 characters fails the policy.
	dcb_req longname(RTM_GETDCB, DCB_CMD_GSTATE, "a-name-of-sixteen");
	EXPECT_EQ(c.talk(longname), -EINVAL);
}

OVTEST(dcbnl, a_set_command_needs_the_administrator_whatever_carries_it)
{
	dcb_case c;
	ASSERT_TRUE(c.ok());
	c.dcb().state = 1;
	{
		no_cap denied(CAP_NET_ADMIN);
		dcb_req &get_sstate = c.req(DCB_CMD_SSTATE, RTM_GETDCB);
		get_sstate.u8_(DCB_ATTR_STATE, 0);
		EXPECT_EQ(c.talk(get_sstate), -EPERM);
		dcb_req &get_ieee_set = c.req(DCB_CMD_IEEE_SET, RTM_GETDCB);
		get_ieee_set.nest(DCB_ATTR_IEEE, [](dcb_req &) {});
		EXPECT_EQ(c.talk(get_ieee_set), -EPERM);
		dcb_req &set_gstate = c.req(DCB_CMD_GSTATE, RTM_SETDCB);
		EXPECT_EQ(c.talk(set_gstate), -EPERM);
		// Reading needs no right.
		dcb_req &gstate = c.req(DCB_CMD_GSTATE);
		EXPECT_EQ(c.talk(gstate), 0);
		EXPECT_EQ(c.r.msg[0]->nlmsg_type, RTM_GETDCB);
	}
	EXPECT_EQ(c.dcb().state, 1);
	// A get carried by RTM_SETDCB is answered as a get.
	dcb_req &set_gstate = c.req(DCB_CMD_GSTATE, RTM_SETDCB);
	ASSERT_EQ(c.talk(set_gstate), 0);
	EXPECT_EQ(c.r.msg[0]->nlmsg_type, RTM_GETDCB);
	EXPECT_EQ(static_cast<struct dcbmsg *>(nlmsg_data(c.r.msg[0]))->cmd, DCB_CMD_GSTATE);
	EXPECT_EQ(nla_get_u8(c.attr(DCB_ATTR_STATE)), 1);
}

OVTEST(dcbnl, plain_values_are_read_set_and_echoed)
{
	dcb_case c;
	ASSERT_TRUE(c.ok());
	const struct {
		u8 set_cmd, get_cmd;
		u16 attr;
		u8 value, echoed;
		u8 netsim::dcb_settings::*kept;
	} table[] = {
		{DCB_CMD_SSTATE, DCB_CMD_GSTATE, DCB_ATTR_STATE, 1, 0, &netsim::dcb_settings::state},
		{DCB_CMD_PFC_SSTATE, DCB_CMD_PFC_GSTATE, DCB_ATTR_PFC_STATE, 1, 0, &netsim::dcb_settings::pfc_state},
		{DCB_CMD_SDCBX, DCB_CMD_GDCBX, DCB_ATTR_DCBX, DCB_CAP_DCBX_HOST | DCB_CAP_DCBX_VER_IEEE, 0,
		 &netsim::dcb_settings::dcbx},
	};
	for (const auto &k : table) {
		dcb_req &missing = c.req(k.set_cmd);
		EXPECT_EQ(c.talk(missing), -EINVAL);
		dcb_req &set = c.req(k.set_cmd);
		set.u8_(k.attr, k.value);
		ASSERT_EQ(c.talk(set), 0);
		EXPECT_EQ(c.r.msg[0]->nlmsg_type, RTM_SETDCB);
		EXPECT_EQ(nla_get_u8(c.attr(k.attr)), k.echoed);
		EXPECT_EQ(c.dcb().*k.kept, k.value);
		dcb_req &get = c.req(k.get_cmd);
		ASSERT_EQ(c.talk(get), 0);
		EXPECT_EQ(nla_get_u8(c.attr(k.attr)), k.value);
	}
	dcb_req &hw = c.req(DCB_CMD_GPERM_HWADDR);
	ASSERT_EQ(c.talk(hw), 0);
	const struct nlattr *a = c.attr(DCB_ATTR_PERM_HWADDR);
	ASSERT_TRUE(a != nullptr);
	EXPECT_EQ(nla_len(a), 32);
	EXPECT_EQ(memcmp(nla_data(a), c.dev->perm_addr, ETH_ALEN), 0);
	// A driver without the operation.
	dcb_req &setall = c.req(DCB_CMD_SET_ALL);
	setall.u8_(DCB_ATTR_SET_ALL, 1);
	EXPECT_EQ(c.talk(setall), -EOPNOTSUPP);
}

OVTEST(dcbnl, selective_reads_answer_what_was_asked_and_what_the_driver_knows)
{
	dcb_case c;
	ASSERT_TRUE(c.ok());
	// Capabilities: all of them, but the one the driver does not know.
	dcb_req &cap = c.req(DCB_CMD_GCAP);
	cap.nest(DCB_ATTR_CAP, [](dcb_req &q) { q.flag(DCB_CAP_ATTR_ALL); });
	ASSERT_EQ(c.talk(cap), 0);
	const struct nlattr *caps = c.attr(DCB_ATTR_CAP);
	EXPECT_EQ(members(caps), 7);
	for (int i = DCB_CAP_ATTR_PG; i < DCB_CAP_ATTR_DCBX; i++)
		EXPECT_EQ(u8_in(caps, i), 0x10 + i);
	EXPECT_EQ(u8_in(caps, DCB_CAP_ATTR_DCBX), -1);
	// Only the members named.
	dcb_req &two = c.req(DCB_CMD_GCAP);
	two.nest(DCB_ATTR_CAP, [](dcb_req &q) { q.u8_(DCB_CAP_ATTR_PFC, 0).u8_(DCB_CAP_ATTR_GSP, 0); });
	ASSERT_EQ(c.talk(two), 0);
	EXPECT_EQ(members(c.attr(DCB_ATTR_CAP)), 2);
	EXPECT_EQ(u8_in(c.attr(DCB_ATTR_CAP), DCB_CAP_ATTR_GSP), 0x10 + DCB_CAP_ATTR_GSP);
	dcb_req &nocontainer = c.req(DCB_CMD_GCAP);
	EXPECT_EQ(c.talk(nocontainer), -EINVAL);

	// PFC per priority, set then read back whole.
	dcb_req &pfc = c.req(DCB_CMD_PFC_SCFG);
	pfc.nest(DCB_ATTR_PFC_CFG, [](dcb_req &q) { q.u8_(DCB_PFC_UP_ATTR_2, 1).u8_(DCB_PFC_UP_ATTR_7, 1); });
	ASSERT_EQ(c.talk(pfc), 0);
	EXPECT_EQ(nla_get_u8(c.attr(DCB_ATTR_PFC_CFG)), 0);
	dcb_req &pfcget = c.req(DCB_CMD_PFC_GCFG);
	pfcget.nest(DCB_ATTR_PFC_CFG, [](dcb_req &q) { q.flag(DCB_PFC_UP_ATTR_ALL); });
	ASSERT_EQ(c.talk(pfcget), 0);
	EXPECT_EQ(members(c.attr(DCB_ATTR_PFC_CFG)), 8);
	for (int i = DCB_PFC_UP_ATTR_0; i <= DCB_PFC_UP_ATTR_7; i++)
		EXPECT_EQ(u8_in(c.attr(DCB_ATTR_PFC_CFG), i), i == DCB_PFC_UP_ATTR_2 || i == DCB_PFC_UP_ATTR_7);

	// Feature flags: the driver fails member 3, so the reply has no container.
	dcb_req &feat = c.req(DCB_CMD_GFEATCFG);
	feat.nest(DCB_ATTR_FEATCFG, [](dcb_req &q) { q.flag(DCB_FEATCFG_ATTR_ALL); });
	ASSERT_EQ(c.talk(feat), 0);
	EXPECT_TRUE(c.attr(DCB_ATTR_FEATCFG) == nullptr);
	dcb_req &feat_pg = c.req(DCB_CMD_GFEATCFG);
	feat_pg.nest(DCB_ATTR_FEATCFG, [](dcb_req &q) { q.u8_(DCB_FEATCFG_ATTR_PG, 0).u8_(DCB_FEATCFG_ATTR_APP, 0); });
	ASSERT_EQ(c.talk(feat_pg), 0);
	EXPECT_EQ(u8_in(c.attr(DCB_ATTR_FEATCFG), DCB_FEATCFG_ATTR_APP), DCB_FEATCFG_ATTR_APP);
	EXPECT_EQ(members(c.attr(DCB_ATTR_FEATCFG)), 2);
}

OVTEST(dcbnl, traffic_class_counts_stop_at_the_first_failure)
{
	dcb_case c;
	ASSERT_TRUE(c.ok());
	dcb_req &ok = c.req(DCB_CMD_SNUMTCS);
	ok.nest(DCB_ATTR_NUMTCS, [](dcb_req &q) { q.u8_(DCB_NUMTCS_ATTR_PG, 8).u8_(DCB_NUMTCS_ATTR_PFC, 4); });
	ASSERT_EQ(c.talk(ok), 0);
	EXPECT_EQ(nla_get_u8(c.attr(DCB_ATTR_NUMTCS)), 0);
	// The first call fails: the second is never made, the command succeeds with 1.
	c.dcb().numtcs_sets = 0;
	dcb_req &bad = c.req(DCB_CMD_SNUMTCS);
	bad.nest(DCB_ATTR_NUMTCS, [](dcb_req &q) { q.u8_(DCB_NUMTCS_ATTR_PG, 9).u8_(DCB_NUMTCS_ATTR_PFC, 2); });
	ASSERT_EQ(c.talk(bad), 0);
	EXPECT_EQ(nla_get_u8(c.attr(DCB_ATTR_NUMTCS)), 1);
	EXPECT_EQ(c.dcb().numtcs_sets, 1u);
	dcb_req &get = c.req(DCB_CMD_GNUMTCS);
	get.nest(DCB_ATTR_NUMTCS, [](dcb_req &q) { q.flag(DCB_NUMTCS_ATTR_ALL); });
	ASSERT_EQ(c.talk(get), 0);
	EXPECT_EQ(u8_in(c.attr(DCB_ATTR_NUMTCS), DCB_NUMTCS_ATTR_PG), 8);
	EXPECT_EQ(u8_in(c.attr(DCB_ATTR_NUMTCS), DCB_NUMTCS_ATTR_PFC), 4);
}

OVTEST(dcbnl, feature_flags_without_the_operation_give_the_internal_code)
{
	dcb_case c;
	ASSERT_TRUE(c.ok());
	dcb_req &set = c.req(DCB_CMD_SFEATCFG);
	set.nest(DCB_ATTR_FEATCFG, [](dcb_req &q) { q.u8_(DCB_FEATCFG_ATTR_PG, 1); });
	EXPECT_EQ(c.talk(set), -ENOTSUPP);
	EXPECT_EQ(-ENOTSUPP, -524);
	// With the operation, a malformed container is the reply's byte.
	c.dev->dcbnl_ops = &featcfg_ops;
	dcb_req &bad = c.req(DCB_CMD_SFEATCFG);
	bad.nest(DCB_ATTR_FEATCFG, [](dcb_req &q) { q.attr(DCB_FEATCFG_ATTR_PG, nullptr, 0); });
	ASSERT_EQ(c.talk(bad), 0);
	EXPECT_EQ(nla_get_u8(c.attr(DCB_ATTR_FEATCFG)), u8(-ERANGE));
	dcb_req &good = c.req(DCB_CMD_SFEATCFG);
	good.nest(DCB_ATTR_FEATCFG, [](dcb_req &q) { q.u8_(DCB_FEATCFG_ATTR_PG, 1); });
	ASSERT_EQ(c.talk(good), 0);
	EXPECT_EQ(nla_get_u8(c.attr(DCB_ATTR_FEATCFG)), 0);
}

OVTEST(dcbnl, priority_groups_fill_in_what_the_driver_leaves_unset)
{
	dcb_case c;
	ASSERT_TRUE(c.ok());
	// Class 3 with only its group: the three others reach the driver as 255.
	dcb_req &set = c.req(DCB_CMD_PGTX_SCFG);
	set.nest(DCB_ATTR_PG_CFG, [](dcb_req &q) {
		q.nest(DCB_PG_ATTR_TC_3, [](dcb_req &p) { p.u8_(DCB_TC_ATTR_PARAM_PGID, 2); });
		q.u8_(DCB_PG_ATTR_BW_ID_1, 40);
	});
	ASSERT_EQ(c.talk(set), 0);
	EXPECT_EQ(nla_get_u8(c.attr(DCB_ATTR_PG_CFG)), 0);
	EXPECT_EQ(c.dcb().tc_pgid[0][3], 2);
	EXPECT_EQ(c.dcb().tc_prio[0][3], 255);
	EXPECT_EQ(c.dcb().tc_bw[0][3], 255);
	EXPECT_EQ(c.dcb().pg_bw[0][1], 40);
	EXPECT_EQ(c.dcb().pg_bw[1][1], 0);

	dcb_req &get = c.req(DCB_CMD_PGTX_GCFG);
	get.nest(DCB_ATTR_PG_CFG, [](dcb_req &q) {
		q.nest(DCB_PG_ATTR_TC_ALL, [](dcb_req &p) { p.flag(DCB_TC_ATTR_PARAM_ALL); });
		q.flag(DCB_PG_ATTR_BW_ID_ALL);
	});
	ASSERT_EQ(c.talk(get), 0);
	const struct nlattr *pg = c.attr(DCB_ATTR_PG_CFG);
	EXPECT_EQ(members(pg), 16);
	for (int tc = DCB_PG_ATTR_TC_0; tc <= DCB_PG_ATTR_TC_7; tc++) {
		const struct nlattr *one = in(pg, tc);
		EXPECT_EQ(members(one), 4);
		EXPECT_EQ(u8_in(one, DCB_TC_ATTR_PARAM_UP_MAPPING), 255);
		EXPECT_EQ(u8_in(one, DCB_TC_ATTR_PARAM_PGID), tc == DCB_PG_ATTR_TC_3 ? 2 : 0);
	}
	EXPECT_EQ(u8_in(in(pg, DCB_PG_ATTR_TC_3), DCB_TC_ATTR_PARAM_STRICT_PRIO), 255);
	EXPECT_EQ(u8_in(pg, DCB_PG_ATTR_BW_ID_1), 40);
	// One class, one parameter: only that.
	dcb_req &one = c.req(DCB_CMD_PGTX_GCFG);
	one.nest(DCB_ATTR_PG_CFG,
		 [](dcb_req &q) { q.nest(DCB_PG_ATTR_TC_3, [](dcb_req &p) { p.u8_(DCB_TC_ATTR_PARAM_BW_PCT, 0); }); });
	ASSERT_EQ(c.talk(one), 0);
	EXPECT_EQ(members(c.attr(DCB_ATTR_PG_CFG)), 1);
	EXPECT_EQ(members(in(c.attr(DCB_ATTR_PG_CFG), DCB_PG_ATTR_TC_3)), 1);
}

OVTEST(dcbnl, congestion_notification_never_reports_its_last_parameter)
{
	dcb_case c;
	ASSERT_TRUE(c.ok());
	c.dcb().bcn_rp[6] = 9;
	dcb_req &rp_all = c.req(DCB_CMD_BCN_GCFG);
	rp_all.nest(DCB_ATTR_BCN, [](dcb_req &q) { q.flag(DCB_BCN_ATTR_RP_ALL); });
	ASSERT_EQ(c.talk(rp_all), 0);
	ASSERT_TRUE(c.attr(DCB_ATTR_BCN) != nullptr);
	EXPECT_EQ(members(c.attr(DCB_ATTR_BCN)), 0);
	dcb_req &all = c.req(DCB_CMD_BCN_GCFG);
	all.nest(DCB_ATTR_BCN, [](dcb_req &q) { q.flag(DCB_BCN_ATTR_ALL); });
	ASSERT_EQ(c.talk(all), 0);
	const struct nlattr *bcn = c.attr(DCB_ATTR_BCN);
	EXPECT_EQ(members(bcn), 8 + 14);
	EXPECT_EQ(u8_in(bcn, DCB_BCN_ATTR_RP_6), 9);
	ASSERT_TRUE(in(bcn, DCB_BCN_ATTR_RI) != nullptr);
	EXPECT_EQ(nla_get_u32(in(bcn, DCB_BCN_ATTR_RI)), 1000u + DCB_BCN_ATTR_RI);
	EXPECT_TRUE(in(bcn, DCB_BCN_ATTR_C) == nullptr);
	// netsim cannot set them.
	dcb_req &set = c.req(DCB_CMD_BCN_SCFG);
	set.nest(DCB_ATTR_BCN, [](dcb_req &q) { q.u8_(DCB_BCN_ATTR_RP_0, 1); });
	EXPECT_EQ(c.talk(set), -EOPNOTSUPP);
}

OVTEST(dcbnl, cee_applications_live_in_the_table_and_are_announced)
{
	dcb_case c;
	ASSERT_TRUE(c.ok());
	auto app = [&c](u8 cmd, u8 idtype, u16 id, int prio) {
		dcb_req &q = c.req(cmd);
		q.nest(DCB_ATTR_APP, [=](dcb_req &a) {
			a.u8_(DCB_APP_ATTR_IDTYPE, idtype).u16_(DCB_APP_ATTR_ID, id);
			if (prio >= 0)
				a.u8_(DCB_APP_ATTR_PRIORITY, u8(prio));
		});
		return c.talk(q);
	};
	EXPECT_EQ(app(DCB_CMD_GAPP, 2, 0x8906, -1), -EINVAL);
	EXPECT_EQ(app(DCB_CMD_SAPP, 2, 0x8906, 3), -EINVAL);
	EXPECT_EQ(app(DCB_CMD_SAPP, 0, 0x8906, -1), -EINVAL);
	// Nothing there yet: priority 0.
	ASSERT_EQ(app(DCB_CMD_GAPP, 0, 0x8906, -1), 0);
	EXPECT_EQ(u8_in(c.attr(DCB_ATTR_APP), DCB_APP_ATTR_PRIORITY), 0);
	static replies heard;
	c.heard(heard);

	ASSERT_EQ(app(DCB_CMD_SAPP, 0, 0x8906, 3), 0);
	EXPECT_EQ(nla_get_u8(c.attr(DCB_ATTR_APP)), 0);
	ASSERT_EQ(app(DCB_CMD_GAPP, 0, 0x8906, -1), 0);
	const struct nlattr *a = c.attr(DCB_ATTR_APP);
	EXPECT_EQ(u8_in(a, DCB_APP_ATTR_IDTYPE), 0);
	EXPECT_EQ(u16_in(a, DCB_APP_ATTR_ID), 0x8906);
	EXPECT_EQ(u8_in(a, DCB_APP_ATTR_PRIORITY), 3);
	struct dcb_app key = {.selector = 0, .priority = 0, .protocol = 0x8906};
	EXPECT_EQ(dcb_getapp(c.dev, &key), 3);

	// The listeners got the CEE state, the entry in its application table.
	ASSERT_EQ(c.heard(heard), 1);
	EXPECT_EQ(heard.msg[0]->nlmsg_type, RTM_SETDCB);
	EXPECT_EQ(static_cast<struct dcbmsg *>(nlmsg_data(heard.msg[0]))->cmd, DCB_CMD_SAPP);
	const struct nlattr *cee = heard.attr(0, sizeof(struct dcbmsg), DCB_ATTR_CEE);
	const struct nlattr *one = in(in(cee, DCB_ATTR_CEE_APP_TABLE), DCB_ATTR_APP);
	EXPECT_EQ(u8_in(one, DCB_APP_ATTR_PRIORITY), 3);

	ASSERT_EQ(app(DCB_CMD_SAPP, 0, 0x8906, 0), 0);
	EXPECT_EQ(dcb_getapp(c.dev, &key), 0);
	EXPECT_EQ(c.heard(heard), 1);
}
