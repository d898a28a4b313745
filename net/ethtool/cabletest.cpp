// Cable tests over the ethtool family: the two requests that start a
// test on a device's PHY (plain, or time-domain reflectometry with its
// distances and pair), the "started" notification they send, and the
// results message the PHY's driver fills while the test runs and that
// goes to "monitor" when it ends.
#include <ovrin/errno.h>
#include <ovrin/phy.h>
#include <ovrin/printk.h>
#include <ovrin/rtnetlink.h>
#include "netlink.h"

namespace {

using ovrin::pol;

// The room a started notification and a results message are made with.
constexpr size_t STARTED_PAYLOAD = 3840;
constexpr size_t RESULTS_PAYLOAD = 16384;

// Distances in centimetres.
constexpr u32 TDR_MAX_CM = 15000;
constexpr u8 TDR_ALL_PAIRS = 255;

constexpr struct nla_policy tdr_cfg_policy[ETHTOOL_A_CABLE_TEST_TDR_CFG_MAX + 1] = {
	{}, pol(NLA_U32), pol(NLA_U32), pol(NLA_U32), pol(NLA_U8)};

// The results message's open nest of one result: the attributes put by
// fill in it, or all of it cancelled when the message is full.
template <typename Fill>
int put_result(struct phy_device *phydev, int type, Fill fill)
{
	struct sk_buff *skb = phydev->skb;
	if (!skb)
		return -EMSGSIZE;
	struct nlattr *nest = nla_nest_start(skb, type);
	if (!nest)
		return -EMSGSIZE;
	if (fill(skb)) {
		nla_nest_cancel(skb, nest);
		return -EMSGSIZE;
	}
	nla_nest_end(skb, nest);
	return 0;
}

// A start under the routing-netlink lock and the driver's bracket: the
// PHY layer's operation (when it has one) run by start; on success the
// listeners told the test has begun.  The PHY is looked at again under
// the lock, which its detaching takes.
template <typename Start>
int run_start(ethnl::set_request &r, bool has_op, u8 ntf, Start start)
{
	rtnl_lock();
	r.locked = true;
	struct phy_device *phydev = r.dev()->phydev;
	if (!has_op || !phydev)
		return -EOPNOTSUPP;
	int ret = ethnl_ops_begin(r.dev());
	if (ret < 0)
		return ret;
	ret = start(phydev);
	ethnl_ops_complete(r.dev());
	if (!ret)
		ethnl_cable_test_started(phydev, ntf);
	return ret;
}

} // namespace

const struct nla_policy ethnl_cable_test_act_policy[ETHTOOL_A_CABLE_TEST_MAX + 1] = {{}, ethnl_header_nest()};
const struct nla_policy ethnl_cable_test_tdr_act_policy[ETHTOOL_A_CABLE_TEST_TDR_MAX + 1] = {
	{}, ethnl_header_nest(), pol(NLA_NESTED)};

extern "C" {

void ethnl_cable_test_started(struct phy_device *phydev, u8 cmd)
{
	int err = -ENOMEM;
	struct sk_buff *skb = genlmsg_new(STARTED_PAYLOAD, GFP_KERNEL);
	if (skb) {
		err = -EMSGSIZE;
		void *ehdr = ethnl_bcastmsg_put(skb, cmd);
		if (ehdr && !ethnl_fill_reply_header(skb, phydev->attached_dev, ETHTOOL_A_CABLE_TEST_NTF_HEADER) &&
		    !nla_put_u8(skb, ETHTOOL_A_CABLE_TEST_NTF_STATUS, ETHTOOL_A_CABLE_TEST_NTF_STATUS_STARTED)) {
			genlmsg_end(skb, ehdr);
			ethnl_multicast(skb, phydev->attached_dev);
			return;
		}
		nlmsg_free(skb);
	}
	phydev_err(phydev, "%s: Error %pe\n", "ethnl_cable_test_started", ERR_PTR(err));
}

int ethnl_cable_test_alloc(struct phy_device *phydev, u8 cmd)
{
	struct sk_buff *skb = genlmsg_new(RESULTS_PAYLOAD, GFP_KERNEL);
	if (!skb)
		return -ENOMEM;
	void *ehdr = ethnl_bcastmsg_put(skb, cmd);
	struct nlattr *nest = nullptr;
	if (ehdr && !ethnl_fill_reply_header(skb, phydev->attached_dev, ETHTOOL_A_CABLE_TEST_NTF_HEADER) &&
	    !nla_put_u8(skb, ETHTOOL_A_CABLE_TEST_NTF_STATUS, ETHTOOL_A_CABLE_TEST_NTF_STATUS_COMPLETED))
		nest = nla_nest_start(skb, ETHTOOL_A_CABLE_TEST_NTF_NEST);
	if (!nest) {
		nlmsg_free(skb);
		phydev->skb = nullptr;
		return -EMSGSIZE;
	}
	phydev->skb = skb;
	phydev->ehdr = ehdr;
	phydev->nest = nest;
	return 0;
}

void ethnl_cable_test_free(struct phy_device *phydev)
{
	nlmsg_free(phydev->skb);
	phydev->skb = nullptr;
}

void ethnl_cable_test_finished(struct phy_device *phydev)
{
	struct sk_buff *skb = phydev->skb;
	if (!skb)
		return;
	phydev->skb = nullptr;
	if (!phydev->attached_dev) {
		nlmsg_free(skb);
		return;
	}
	nla_nest_end(skb, phydev->nest);
	genlmsg_end(skb, phydev->ehdr);
	ethnl_multicast(skb, phydev->attached_dev);
}

int ethnl_cable_test_result(struct phy_device *phydev, u8 pair, u8 result)
{
	return put_result(phydev, ETHTOOL_A_CABLE_NEST_RESULT, [&](struct sk_buff *skb) {
		return nla_put_u8(skb, ETHTOOL_A_CABLE_RESULT_PAIR, pair) ||
		       nla_put_u8(skb, ETHTOOL_A_CABLE_RESULT_CODE, result);
	});
}

int ethnl_cable_test_fault_length(struct phy_device *phydev, u8 pair, u32 cm)
{
	return put_result(phydev, ETHTOOL_A_CABLE_NEST_FAULT_LENGTH, [&](struct sk_buff *skb) {
		return nla_put_u8(skb, ETHTOOL_A_CABLE_FAULT_LENGTH_PAIR, pair) ||
		       nla_put_u32(skb, ETHTOOL_A_CABLE_FAULT_LENGTH_CM, cm);
	});
}

int ethnl_cable_test_amplitude(struct phy_device *phydev, u8 pair, s16 mV)
{
	return put_result(phydev, ETHTOOL_A_CABLE_TDR_NEST_AMPLITUDE, [&](struct sk_buff *skb) {
		return nla_put_u8(skb, ETHTOOL_A_CABLE_AMPLITUDE_PAIR, pair) ||
		       nla_put_s16(skb, ETHTOOL_A_CABLE_AMPLITUDE_mV, mV);
	});
}

int ethnl_cable_test_pulse(struct phy_device *phydev, s16 mV)
{
	return put_result(phydev, ETHTOOL_A_CABLE_TDR_NEST_PULSE,
			  [&](struct sk_buff *skb) { return nla_put_s16(skb, ETHTOOL_A_CABLE_PULSE_mV, mV); });
}

int ethnl_cable_test_step(struct phy_device *phydev, u32 first, u32 last, u32 step)
{
	return put_result(phydev, ETHTOOL_A_CABLE_TDR_NEST_STEP, [&](struct sk_buff *skb) {
		return nla_put_u32(skb, ETHTOOL_A_CABLE_STEP_FIRST_DISTANCE, first) ||
		       nla_put_u32(skb, ETHTOOL_A_CABLE_STEP_LAST_DISTANCE, last) ||
		       nla_put_u32(skb, ETHTOOL_A_CABLE_STEP_STEP_DISTANCE, step);
	});
}

int ethnl_act_cable_test(struct sk_buff *, struct genl_info *info)
{
	ethnl::set_request r(info, ETHTOOL_A_CABLE_TEST_HEADER);
	if (r.err < 0)
		return r.err;
	if (!r.dev()->phydev)
		return -EOPNOTSUPP;
	return run_start(
		r, ethtool_phy_ops && ethtool_phy_ops->start_cable_test, ETHTOOL_MSG_CABLE_TEST_NTF,
		[&](struct phy_device *phydev) { return ethtool_phy_ops->start_cable_test(phydev, r.extack()); });
}

int ethnl_act_cable_test_tdr(struct sk_buff *, struct genl_info *info)
{
	ethnl::set_request r(info, ETHTOOL_A_CABLE_TEST_TDR_HEADER);
	if (r.err < 0)
		return r.err;
	if (!r.dev()->phydev)
		return -EOPNOTSUPP;

	struct phy_tdr_config cfg = {.first = 100, .last = TDR_MAX_CM, .step = 100, .pair = -1};
	struct nlattr *tb[ETHTOOL_A_CABLE_TEST_TDR_CFG_MAX + 1] = {};
	const struct nlattr *nest = info->attrs[ETHTOOL_A_CABLE_TEST_TDR_CFG];
	if (nest) {
		int ret = nla_parse_nested(tb, ETHTOOL_A_CABLE_TEST_TDR_CFG_MAX, nest, tdr_cfg_policy, r.extack());
		if (ret < 0)
			return ret;
		if (tb[ETHTOOL_A_CABLE_TEST_TDR_CFG_FIRST])
			cfg.first = nla_get_u32(tb[ETHTOOL_A_CABLE_TEST_TDR_CFG_FIRST]);
		if (tb[ETHTOOL_A_CABLE_TEST_TDR_CFG_LAST])
			cfg.last = nla_get_u32(tb[ETHTOOL_A_CABLE_TEST_TDR_CFG_LAST]);
		if (tb[ETHTOOL_A_CABLE_TEST_TDR_CFG_STEP])
			cfg.step = nla_get_u32(tb[ETHTOOL_A_CABLE_TEST_TDR_CFG_STEP]);
		if (const struct nlattr *a = tb[ETHTOOL_A_CABLE_TEST_TDR_CFG_PAIR]) {
			// A pair by number, or 255 for every pair: any other
			// value, 128 to 254 included, would reach the PHY as a
			// negative pair.
			u8 pair = nla_get_u8(a);
			if (pair > ETHTOOL_A_CABLE_PAIR_D && pair != TDR_ALL_PAIRS) {
				NL_SET_ERR_MSG_ATTR(r.extack(), a, "invalid pair parameter");
				return -EINVAL;
			}
			cfg.pair = pair == TDR_ALL_PAIRS ? s8(-1) : s8(pair);
		}
	}
	const char *bad = nullptr;
	const struct nlattr *at = nullptr;
	if (cfg.first > TDR_MAX_CM)
		bad = "invalid first parameter", at = tb[ETHTOOL_A_CABLE_TEST_TDR_CFG_FIRST];
	else if (cfg.last > TDR_MAX_CM)
		bad = "invalid last parameter", at = tb[ETHTOOL_A_CABLE_TEST_TDR_CFG_LAST];
	else if (cfg.first > cfg.last)
		bad = "invalid first/last parameter", at = tb[ETHTOOL_A_CABLE_TEST_TDR_CFG_LAST];
	else if (!cfg.step)
		bad = "invalid step parameter", at = tb[ETHTOOL_A_CABLE_TEST_TDR_CFG_STEP];
	else if (cfg.step > cfg.last - cfg.first)
		bad = "step parameter too big", at = tb[ETHTOOL_A_CABLE_TEST_TDR_CFG_STEP];
	if (bad) {
		NL_SET_ERR_MSG_ATTR(r.extack(), at, bad);
		return -EINVAL;
	}
	return run_start(r, ethtool_phy_ops && ethtool_phy_ops->start_cable_test_tdr, ETHTOOL_MSG_CABLE_TEST_TDR_NTF,
			 [&](struct phy_device *phydev) {
				 return ethtool_phy_ops->start_cable_test_tdr(phydev, r.extack(), &cfg);
			 });
}

} // extern "C"
