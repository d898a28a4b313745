// DCB over routing netlink: RTM_GETDCB and RTM_SETDCB, the dispatcher
// with its privilege and device checks, the reply builder, the policies,
// and the per-setting commands (state, priority groups, PFC, capability
// and traffic-class counts, congestion notification, CEE applications,
// DCBX mode, feature flags).  The kernel keeps none of these settings:
// every command becomes calls of the device's DCB operations.
#include "dcbnl_internal.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/netdevice.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <uapi/ovrin/rtnetlink.h>

namespace {

using ovrin::pol;
using ovrin::policy_table;

constexpr policy_table<DCB_ATTR_MAX + 1> dcbnl_rtnl_policy = [] {
	policy_table<DCB_ATTR_MAX + 1> t = {};
	auto &p = t.p;
	p[DCB_ATTR_IFNAME] = pol(NLA_NUL_STRING, IFNAMSIZ - 1);
	p[DCB_ATTR_STATE] = pol(NLA_U8);
	p[DCB_ATTR_PFC_STATE] = pol(NLA_U8);
	p[DCB_ATTR_PFC_CFG] = pol(NLA_NESTED);
	p[DCB_ATTR_PG_CFG] = pol(NLA_NESTED);
	p[DCB_ATTR_SET_ALL] = pol(NLA_U8);
	p[DCB_ATTR_PERM_HWADDR] = pol(NLA_FLAG);
	p[DCB_ATTR_CAP] = pol(NLA_NESTED);
	p[DCB_ATTR_BCN] = pol(NLA_NESTED);
	p[DCB_ATTR_APP] = pol(NLA_NESTED);
	p[DCB_ATTR_IEEE] = pol(NLA_NESTED);
	p[DCB_ATTR_DCBX] = pol(NLA_U8);
	p[DCB_ATTR_FEATCFG] = pol(NLA_NESTED);
	return t;
}();

// A nested set: members first..last of one type, and the "all" flag.
template <int N>
constexpr policy_table<N> members(int first, int last, u8 type, int all)
{
	policy_table<N> t = {};
	for (int i = first; i <= last; i++)
		t.p[i] = pol(type);
	if (all)
		t.p[all] = pol(NLA_FLAG);
	return t;
}

constexpr auto dcbnl_pfc_up_nest = members<DCB_PFC_UP_ATTR_MAX + 1>(1, 8, NLA_U8, DCB_PFC_UP_ATTR_ALL);
constexpr auto dcbnl_tc_param_nest = members<DCB_TC_ATTR_PARAM_MAX + 1>(1, 4, NLA_U8, DCB_TC_ATTR_PARAM_ALL);
constexpr auto dcbnl_cap_nest = members<DCB_CAP_ATTR_MAX + 1>(2, 9, NLA_U8, DCB_CAP_ATTR_ALL);
constexpr auto dcbnl_numtcs_nest = members<DCB_NUMTCS_ATTR_MAX + 1>(2, 3, NLA_U8, DCB_NUMTCS_ATTR_ALL);
constexpr auto dcbnl_featcfg_nest = members<DCB_FEATCFG_ATTR_MAX + 1>(2, 4, NLA_U8, DCB_FEATCFG_ATTR_ALL);

constexpr policy_table<DCB_PG_ATTR_MAX + 1> dcbnl_pg_nest = [] {
	auto t = members<DCB_PG_ATTR_MAX + 1>(DCB_PG_ATTR_BW_ID_0, DCB_PG_ATTR_BW_ID_7, NLA_U8, DCB_PG_ATTR_BW_ID_ALL);
	for (int i = DCB_PG_ATTR_TC_0; i <= DCB_PG_ATTR_TC_7; i++)
		t.p[i] = pol(NLA_NESTED);
	t.p[DCB_PG_ATTR_TC_ALL] = pol(NLA_NESTED);
	return t;
}();

constexpr policy_table<DCB_BCN_ATTR_MAX + 1> dcbnl_bcn_nest = [] {
	auto t = members<DCB_BCN_ATTR_MAX + 1>(DCB_BCN_ATTR_RP_0, DCB_BCN_ATTR_RP_7, NLA_U8, DCB_BCN_ATTR_RP_ALL);
	for (int i = DCB_BCN_ATTR_BCNA_0; i <= DCB_BCN_ATTR_C; i++)
		t.p[i] = pol(NLA_U32);
	t.p[DCB_BCN_ATTR_ALL] = pol(NLA_FLAG);
	return t;
}();

constexpr policy_table<DCB_APP_ATTR_MAX + 1> dcbnl_app_nest = [] {
	policy_table<DCB_APP_ATTR_MAX + 1> t = {};
	t.p[DCB_APP_ATTR_IDTYPE] = pol(NLA_U8);
	t.p[DCB_APP_ATTR_ID] = pol(NLA_U16);
	t.p[DCB_APP_ATTR_PRIORITY] = pol(NLA_U8);
	return t;
}();

template <int N>
int parse_nested(struct nlattr **tb, const struct nlattr *nla, const policy_table<N> &policy)
{
	return nla_parse_nested_deprecated(tb, N - 1, nla, policy.p, nullptr);
}

const struct dcbnl_rtnl_ops *ops(struct net_device *dev)
{
	return dev->dcbnl_ops;
}

// --- Plain values -----------------------------------------------------

int dcbnl_getstate(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **, struct sk_buff *skb)
{
	if (!ops(dev)->getstate)
		return -EOPNOTSUPP;
	return nla_put_u8(skb, DCB_ATTR_STATE, ops(dev)->getstate(dev));
}

int dcbnl_setstate(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **tb, struct sk_buff *skb)
{
	if (!tb[DCB_ATTR_STATE])
		return -EINVAL;
	if (!ops(dev)->setstate)
		return -EOPNOTSUPP;
	return nla_put_u8(skb, DCB_ATTR_STATE, ops(dev)->setstate(dev, nla_get_u8(tb[DCB_ATTR_STATE])));
}

int dcbnl_getpfcstate(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **, struct sk_buff *skb)
{
	if (!ops(dev)->getpfcstate)
		return -EOPNOTSUPP;
	return nla_put_u8(skb, DCB_ATTR_PFC_STATE, ops(dev)->getpfcstate(dev));
}

int dcbnl_setpfcstate(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **tb, struct sk_buff *skb)
{
	if (!tb[DCB_ATTR_PFC_STATE])
		return -EINVAL;
	if (!ops(dev)->setpfcstate)
		return -EOPNOTSUPP;
	ops(dev)->setpfcstate(dev, nla_get_u8(tb[DCB_ATTR_PFC_STATE]));
	return nla_put_u8(skb, DCB_ATTR_PFC_STATE, 0);
}

int dcbnl_getdcbx(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **, struct sk_buff *skb)
{
	if (!ops(dev)->getdcbx)
		return -EOPNOTSUPP;
	return nla_put_u8(skb, DCB_ATTR_DCBX, ops(dev)->getdcbx(dev));
}

int dcbnl_setdcbx(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **tb, struct sk_buff *skb)
{
	if (!ops(dev)->setdcbx)
		return -EOPNOTSUPP;
	if (!tb[DCB_ATTR_DCBX])
		return -EINVAL;
	return nla_put_u8(skb, DCB_ATTR_DCBX, ops(dev)->setdcbx(dev, nla_get_u8(tb[DCB_ATTR_DCBX])));
}

int dcbnl_setall(struct net_device *dev, struct nlmsghdr *, u32 seq, struct nlattr **tb, struct sk_buff *skb)
{
	if (!tb[DCB_ATTR_SET_ALL])
		return -EINVAL;
	if (!ops(dev)->setall)
		return -EOPNOTSUPP;
	int ret = nla_put_u8(skb, DCB_ATTR_SET_ALL, ops(dev)->setall(dev));
	dcbnl_cee_notify(dev, RTM_SETDCB, DCB_CMD_SET_ALL, seq, 0);
	return ret;
}

int dcbnl_getperm_hwaddr(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **, struct sk_buff *skb)
{
	if (!ops(dev)->getpermhwaddr)
		return -EOPNOTSUPP;
	u8 addr[MAX_ADDR_LEN] = {};
	static_assert(MAX_ADDR_LEN == 32);
	ops(dev)->getpermhwaddr(dev, addr);
	return nla_put(skb, DCB_ATTR_PERM_HWADDR, sizeof addr, addr);
}

// --- Selective reads ----------------------------------------------------

// What a failing driver read does: the member is left out, the command
// fails with -EINVAL, or the container goes and the driver's result is
// the handler's.
enum class on_fail { skip, einval, result };

template <int N, typename Get>
int selective_read(struct sk_buff *skb, const struct nlattr *req, int attr, const policy_table<N> &policy, int first,
		   int last, int all, on_fail fail, Get get)
{
	struct nlattr *data[N];
	int ret = parse_nested(data, req, policy);
	if (ret)
		return ret;
	struct nlattr *nest = nla_nest_start_noflag(skb, attr);
	if (!nest)
		return -EMSGSIZE;
	for (int i = first; i <= last; i++) {
		if (!data[all] && !data[i])
			continue;
		u8 value = 0;
		ret = get(i, &value);
		if (ret) {
			if (fail == on_fail::skip)
				continue;
			if (fail == on_fail::einval)
				return -EINVAL;
			nla_nest_cancel(skb, nest);
			return ret;
		}
		ret = nla_put_u8(skb, i, value);
		if (ret) {
			nla_nest_cancel(skb, nest);
			return ret;
		}
	}
	nla_nest_end(skb, nest);
	return 0;
}

int dcbnl_getpfccfg(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **tb, struct sk_buff *skb)
{
	if (!tb[DCB_ATTR_PFC_CFG])
		return -EINVAL;
	if (!ops(dev)->getpfccfg)
		return -EOPNOTSUPP;
	return selective_read(skb, tb[DCB_ATTR_PFC_CFG], DCB_ATTR_PFC_CFG, dcbnl_pfc_up_nest, DCB_PFC_UP_ATTR_0,
			      DCB_PFC_UP_ATTR_7, DCB_PFC_UP_ATTR_ALL, on_fail::skip, [dev](int i, u8 *v) {
				      ops(dev)->getpfccfg(dev, i - DCB_PFC_UP_ATTR_0, v);
				      return 0;
			      });
}

int dcbnl_getcap(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **tb, struct sk_buff *skb)
{
	if (!tb[DCB_ATTR_CAP])
		return -EINVAL;
	if (!ops(dev)->getcap)
		return -EOPNOTSUPP;
	return selective_read(skb, tb[DCB_ATTR_CAP], DCB_ATTR_CAP, dcbnl_cap_nest, DCB_CAP_ATTR_PG, DCB_CAP_ATTR_DCBX,
			      DCB_CAP_ATTR_ALL, on_fail::skip,
			      [dev](int i, u8 *v) { return int(ops(dev)->getcap(dev, i, v)); });
}

int dcbnl_getnumtcs(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **tb, struct sk_buff *skb)
{
	if (!tb[DCB_ATTR_NUMTCS])
		return -EINVAL;
	if (!ops(dev)->getnumtcs)
		return -EOPNOTSUPP;
	return selective_read(skb, tb[DCB_ATTR_NUMTCS], DCB_ATTR_NUMTCS, dcbnl_numtcs_nest, DCB_NUMTCS_ATTR_PG,
			      DCB_NUMTCS_ATTR_PFC, DCB_NUMTCS_ATTR_ALL, on_fail::einval,
			      [dev](int i, u8 *v) { return ops(dev)->getnumtcs(dev, i, v); });
}

int dcbnl_getfeatcfg(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **tb, struct sk_buff *skb)
{
	if (!ops(dev)->getfeatcfg)
		return -EOPNOTSUPP;
	if (!tb[DCB_ATTR_FEATCFG])
		return -EINVAL;
	return selective_read(skb, tb[DCB_ATTR_FEATCFG], DCB_ATTR_FEATCFG, dcbnl_featcfg_nest, DCB_FEATCFG_ATTR_PG,
			      DCB_FEATCFG_ATTR_APP, DCB_FEATCFG_ATTR_ALL, on_fail::result,
			      [dev](int i, u8 *v) { return int(ops(dev)->getfeatcfg(dev, i, v)); });
}

// --- Selective writes ---------------------------------------------------

int dcbnl_setpfccfg(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **tb, struct sk_buff *skb)
{
	if (!tb[DCB_ATTR_PFC_CFG])
		return -EINVAL;
	if (!ops(dev)->setpfccfg)
		return -EOPNOTSUPP;
	struct nlattr *data[DCB_PFC_UP_ATTR_MAX + 1];
	int ret = parse_nested(data, tb[DCB_ATTR_PFC_CFG], dcbnl_pfc_up_nest);
	if (ret)
		return ret;
	for (int i = DCB_PFC_UP_ATTR_0; i <= DCB_PFC_UP_ATTR_7; i++) {
		if (data[i])
			ops(dev)->setpfccfg(dev, i - DCB_PFC_UP_ATTR_0, nla_get_u8(data[i]));
	}
	return nla_put_u8(skb, DCB_ATTR_PFC_CFG, 0);
}

int dcbnl_setnumtcs(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **tb, struct sk_buff *skb)
{
	if (!tb[DCB_ATTR_NUMTCS])
		return -EINVAL;
	if (!ops(dev)->setnumtcs)
		return -EOPNOTSUPP;
	struct nlattr *data[DCB_NUMTCS_ATTR_MAX + 1];
	int ret = parse_nested(data, tb[DCB_ATTR_NUMTCS], dcbnl_numtcs_nest);
	if (ret)
		return ret;
	u8 failed = 0;
	for (int i = DCB_NUMTCS_ATTR_PG; i <= DCB_NUMTCS_ATTR_PFC; i++) {
		if (data[i] && ops(dev)->setnumtcs(dev, i, nla_get_u8(data[i]))) {
			failed = 1;
			break;
		}
	}
	return nla_put_u8(skb, DCB_ATTR_NUMTCS, failed);
}

int dcbnl_setfeatcfg(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **tb, struct sk_buff *skb)
{
	if (!ops(dev)->setfeatcfg)
		return -ENOTSUPP;
	if (!tb[DCB_ATTR_FEATCFG])
		return -EINVAL;
	struct nlattr *data[DCB_FEATCFG_ATTR_MAX + 1];
	int ret = parse_nested(data, tb[DCB_ATTR_FEATCFG], dcbnl_featcfg_nest);
	for (int i = DCB_FEATCFG_ATTR_PG; !ret && i <= DCB_FEATCFG_ATTR_APP; i++) {
		if (data[i])
			ret = ops(dev)->setfeatcfg(dev, i, nla_get_u8(data[i]));
	}
	return nla_put_u8(skb, DCB_ATTR_FEATCFG, u8(ret));
}

// --- Priority groups ----------------------------------------------------

int pg_getcfg(struct sk_buff *skb, struct nlattr **tb, struct net_device *dev, bool tx)
{
	const struct dcbnl_rtnl_ops *o = ops(dev);
	if (!tb[DCB_ATTR_PG_CFG])
		return -EINVAL;
	if (!o->getpgtccfgtx || !o->getpgtccfgrx || !o->getpgbwgcfgtx || !o->getpgbwgcfgrx)
		return -EOPNOTSUPP;
	struct nlattr *pg_tb[DCB_PG_ATTR_MAX + 1];
	int ret = parse_nested(pg_tb, tb[DCB_ATTR_PG_CFG], dcbnl_pg_nest);
	if (ret)
		return ret;
	struct nlattr *pg_nest = nla_nest_start_noflag(skb, DCB_ATTR_PG_CFG);
	if (!pg_nest)
		return -EMSGSIZE;
	bool all_tc = pg_tb[DCB_PG_ATTR_TC_ALL];
	for (int i = DCB_PG_ATTR_TC_0; i <= DCB_PG_ATTR_TC_7; i++) {
		if (!all_tc && !pg_tb[i])
			continue;
		struct nlattr *param_tb[DCB_TC_ATTR_PARAM_MAX + 1];
		if (parse_nested(param_tb, all_tc ? pg_tb[DCB_PG_ATTR_TC_ALL] : pg_tb[i], dcbnl_tc_param_nest))
			goto err_pg;
		{
			struct nlattr *param_nest = nla_nest_start_noflag(skb, i);
			if (!param_nest)
				goto err_pg;
			u8 prio = DCB_ATTR_VALUE_UNDEFINED, pgid = DCB_ATTR_VALUE_UNDEFINED;
			u8 bw = DCB_ATTR_VALUE_UNDEFINED, up_map = DCB_ATTR_VALUE_UNDEFINED;
			(tx ? o->getpgtccfgtx : o->getpgtccfgrx)(dev, i - DCB_PG_ATTR_TC_0, &prio, &pgid, &bw, &up_map);
			bool all = param_tb[DCB_TC_ATTR_PARAM_ALL];
			const u8 values[] = {pgid, up_map, prio, bw};
			for (int p = DCB_TC_ATTR_PARAM_PGID; p <= DCB_TC_ATTR_PARAM_BW_PCT; p++) {
				if ((all || param_tb[p]) && nla_put_u8(skb, p, values[p - DCB_TC_ATTR_PARAM_PGID])) {
					nla_nest_cancel(skb, param_nest);
					goto err_pg;
				}
			}
			nla_nest_end(skb, param_nest);
		}
	}
	for (int i = DCB_PG_ATTR_BW_ID_0; i <= DCB_PG_ATTR_BW_ID_7; i++) {
		if (!pg_tb[DCB_PG_ATTR_BW_ID_ALL] && !pg_tb[i])
			continue;
		u8 bw = DCB_ATTR_VALUE_UNDEFINED;
		(tx ? o->getpgbwgcfgtx : o->getpgbwgcfgrx)(dev, i - DCB_PG_ATTR_BW_ID_0, &bw);
		if (nla_put_u8(skb, i, bw))
			goto err_pg;
	}
	nla_nest_end(skb, pg_nest);
	return 0;
err_pg:
	nla_nest_cancel(skb, pg_nest);
	return -EMSGSIZE;
}

int dcbnl_pgtx_getcfg(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **tb, struct sk_buff *skb)
{
	return pg_getcfg(skb, tb, dev, true);
}

int dcbnl_pgrx_getcfg(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **tb, struct sk_buff *skb)
{
	return pg_getcfg(skb, tb, dev, false);
}

int pg_setcfg(struct sk_buff *skb, struct nlattr **tb, struct net_device *dev, bool tx)
{
	const struct dcbnl_rtnl_ops *o = ops(dev);
	if (!tb[DCB_ATTR_PG_CFG])
		return -EINVAL;
	if (!o->setpgtccfgtx || !o->setpgtccfgrx || !o->setpgbwgcfgtx || !o->setpgbwgcfgrx)
		return -EOPNOTSUPP;
	struct nlattr *pg_tb[DCB_PG_ATTR_MAX + 1];
	int ret = parse_nested(pg_tb, tb[DCB_ATTR_PG_CFG], dcbnl_pg_nest);
	if (ret)
		return ret;
	for (int i = DCB_PG_ATTR_TC_0; i <= DCB_PG_ATTR_TC_7; i++) {
		if (!pg_tb[i])
			continue;
		struct nlattr *param_tb[DCB_TC_ATTR_PARAM_MAX + 1];
		ret = parse_nested(param_tb, pg_tb[i], dcbnl_tc_param_nest);
		if (ret)
			return ret;
		auto value = [&param_tb](int p) {
			return param_tb[p] ? nla_get_u8(param_tb[p]) : u8(DCB_ATTR_VALUE_UNDEFINED);
		};
		(tx ? o->setpgtccfgtx : o->setpgtccfgrx)(
			dev, i - DCB_PG_ATTR_TC_0, value(DCB_TC_ATTR_PARAM_STRICT_PRIO), value(DCB_TC_ATTR_PARAM_PGID),
			value(DCB_TC_ATTR_PARAM_BW_PCT), value(DCB_TC_ATTR_PARAM_UP_MAPPING));
	}
	for (int i = DCB_PG_ATTR_BW_ID_0; i <= DCB_PG_ATTR_BW_ID_7; i++) {
		if (pg_tb[i])
			(tx ? o->setpgbwgcfgtx : o->setpgbwgcfgrx)(dev, i - DCB_PG_ATTR_BW_ID_0, nla_get_u8(pg_tb[i]));
	}
	return nla_put_u8(skb, DCB_ATTR_PG_CFG, 0);
}

int dcbnl_pgtx_setcfg(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **tb, struct sk_buff *skb)
{
	return pg_setcfg(skb, tb, dev, true);
}

int dcbnl_pgrx_setcfg(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **tb, struct sk_buff *skb)
{
	return pg_setcfg(skb, tb, dev, false);
}

// --- Congestion notification ---------------------------------------------

int dcbnl_bcn_getcfg(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **tb, struct sk_buff *skb)
{
	if (!tb[DCB_ATTR_BCN])
		return -EINVAL;
	if (!ops(dev)->getbcnrp || !ops(dev)->getbcncfg)
		return -EOPNOTSUPP;
	struct nlattr *bcn_tb[DCB_BCN_ATTR_MAX + 1];
	int ret = parse_nested(bcn_tb, tb[DCB_ATTR_BCN], dcbnl_bcn_nest);
	if (ret)
		return ret;
	struct nlattr *nest = nla_nest_start_noflag(skb, DCB_ATTR_BCN);
	if (!nest)
		return -EMSGSIZE;
	bool all = bcn_tb[DCB_BCN_ATTR_ALL];
	// The last parameter (DCB_BCN_ATTR_C) is never reported.
	for (int i = DCB_BCN_ATTR_RP_0; !ret && i < DCB_BCN_ATTR_C; i++) {
		if (i == DCB_BCN_ATTR_RP_ALL || (!all && !bcn_tb[i]))
			continue;
		if (i <= DCB_BCN_ATTR_RP_7) {
			u8 v = 0;
			ops(dev)->getbcnrp(dev, i - DCB_BCN_ATTR_RP_0, &v);
			ret = nla_put_u8(skb, i, v);
		} else {
			u32 v = 0;
			ops(dev)->getbcncfg(dev, i, &v);
			ret = nla_put_u32(skb, i, v);
		}
	}
	if (ret) {
		nla_nest_cancel(skb, nest);
		return ret;
	}
	nla_nest_end(skb, nest);
	return 0;
}

int dcbnl_bcn_setcfg(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **tb, struct sk_buff *skb)
{
	if (!tb[DCB_ATTR_BCN])
		return -EINVAL;
	if (!ops(dev)->setbcncfg || !ops(dev)->setbcnrp)
		return -EOPNOTSUPP;
	struct nlattr *data[DCB_BCN_ATTR_MAX + 1];
	int ret = parse_nested(data, tb[DCB_ATTR_BCN], dcbnl_bcn_nest);
	if (ret)
		return ret;
	for (int i = DCB_BCN_ATTR_RP_0; i <= DCB_BCN_ATTR_RP_7; i++) {
		if (data[i])
			ops(dev)->setbcnrp(dev, i - DCB_BCN_ATTR_RP_0, nla_get_u8(data[i]));
	}
	for (int i = DCB_BCN_ATTR_BCNA_0; i < DCB_BCN_ATTR_C; i++) {
		if (data[i])
			ops(dev)->setbcncfg(dev, i, nla_get_u32(data[i]));
	}
	return nla_put_u8(skb, DCB_ATTR_BCN, 0);
}

// --- Application priority (CEE) -----------------------------------------

// The request's application: 0, or -EINVAL when a member it needs is
// missing or the id type is neither an ethertype nor a port.
int parse_app(struct nlattr **tb, struct nlattr **app_tb, bool with_priority)
{
	if (!tb[DCB_ATTR_APP])
		return -EINVAL;
	int ret = parse_nested(app_tb, tb[DCB_ATTR_APP], dcbnl_app_nest);
	if (ret)
		return ret;
	if (!app_tb[DCB_APP_ATTR_IDTYPE] || !app_tb[DCB_APP_ATTR_ID] ||
	    (with_priority && !app_tb[DCB_APP_ATTR_PRIORITY]))
		return -EINVAL;
	return nla_get_u8(app_tb[DCB_APP_ATTR_IDTYPE]) > DCB_APP_IDTYPE_PORTNUM ? -EINVAL : 0;
}

int dcbnl_getapp(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **tb, struct sk_buff *skb)
{
	struct nlattr *app_tb[DCB_APP_ATTR_MAX + 1];
	int ret = parse_app(tb, app_tb, false);
	if (ret)
		return ret;
	u8 idtype = nla_get_u8(app_tb[DCB_APP_ATTR_IDTYPE]);
	u16 id = nla_get_u16(app_tb[DCB_APP_ATTR_ID]);
	u8 up;
	if (ops(dev)->getapp) {
		ret = ops(dev)->getapp(dev, idtype, id);
		if (ret < 0)
			return ret;
		up = u8(ret);
	} else {
		struct dcb_app app = {.selector = idtype, .priority = 0, .protocol = id};
		up = dcb_getapp(dev, &app);
	}
	return dcbnl_put_cee_app(skb, {.selector = idtype, .priority = up, .protocol = id});
}

int dcbnl_setapp(struct net_device *dev, struct nlmsghdr *, u32 seq, struct nlattr **tb, struct sk_buff *skb)
{
	struct nlattr *app_tb[DCB_APP_ATTR_MAX + 1];
	int ret = parse_app(tb, app_tb, true);
	if (ret)
		return ret;
	u8 idtype = nla_get_u8(app_tb[DCB_APP_ATTR_IDTYPE]);
	u16 id = nla_get_u16(app_tb[DCB_APP_ATTR_ID]);
	u8 up = nla_get_u8(app_tb[DCB_APP_ATTR_PRIORITY]);
	if (ops(dev)->setapp) {
		ret = ops(dev)->setapp(dev, idtype, id, up);
		if (ret < 0)
			return ret;
	} else {
		struct dcb_app app = {.selector = idtype, .priority = up, .protocol = id};
		ret = dcb_setapp(dev, &app);
	}
	ret = nla_put_u8(skb, DCB_ATTR_APP, u8(ret));
	dcbnl_cee_notify(dev, RTM_SETDCB, DCB_CMD_SAPP, seq, 0);
	return ret;
}

struct reply_func {
	// The reply's message type, also the command's privilege class.
	u8 type;
	dcbnl_handler cb;
};

constexpr struct reply_func reply_funcs[DCB_CMD_MAX + 1] = {
	[DCB_CMD_UNDEFINED] = {RTM_GETDCB, nullptr},
	[DCB_CMD_GSTATE] = {RTM_GETDCB, dcbnl_getstate},
	[DCB_CMD_SSTATE] = {RTM_SETDCB, dcbnl_setstate},
	[DCB_CMD_PGTX_GCFG] = {RTM_GETDCB, dcbnl_pgtx_getcfg},
	[DCB_CMD_PGTX_SCFG] = {RTM_SETDCB, dcbnl_pgtx_setcfg},
	[DCB_CMD_PGRX_GCFG] = {RTM_GETDCB, dcbnl_pgrx_getcfg},
	[DCB_CMD_PGRX_SCFG] = {RTM_SETDCB, dcbnl_pgrx_setcfg},
	[DCB_CMD_PFC_GCFG] = {RTM_GETDCB, dcbnl_getpfccfg},
	[DCB_CMD_PFC_SCFG] = {RTM_SETDCB, dcbnl_setpfccfg},
	[DCB_CMD_SET_ALL] = {RTM_SETDCB, dcbnl_setall},
	[DCB_CMD_GPERM_HWADDR] = {RTM_GETDCB, dcbnl_getperm_hwaddr},
	[DCB_CMD_GCAP] = {RTM_GETDCB, dcbnl_getcap},
	[DCB_CMD_GNUMTCS] = {RTM_GETDCB, dcbnl_getnumtcs},
	[DCB_CMD_SNUMTCS] = {RTM_SETDCB, dcbnl_setnumtcs},
	[DCB_CMD_PFC_GSTATE] = {RTM_GETDCB, dcbnl_getpfcstate},
	[DCB_CMD_PFC_SSTATE] = {RTM_SETDCB, dcbnl_setpfcstate},
	[DCB_CMD_BCN_GCFG] = {RTM_GETDCB, dcbnl_bcn_getcfg},
	[DCB_CMD_BCN_SCFG] = {RTM_SETDCB, dcbnl_bcn_setcfg},
	[DCB_CMD_GAPP] = {RTM_GETDCB, dcbnl_getapp},
	[DCB_CMD_SAPP] = {RTM_SETDCB, dcbnl_setapp},
	[DCB_CMD_IEEE_SET] = {RTM_SETDCB, dcbnl_ieee_set},
	[DCB_CMD_IEEE_GET] = {RTM_GETDCB, dcbnl_ieee_get},
	[DCB_CMD_GDCBX] = {RTM_GETDCB, dcbnl_getdcbx},
	[DCB_CMD_SDCBX] = {RTM_SETDCB, dcbnl_setdcbx},
	[DCB_CMD_GFEATCFG] = {RTM_GETDCB, dcbnl_getfeatcfg},
	[DCB_CMD_SFEATCFG] = {RTM_SETDCB, dcbnl_setfeatcfg},
	[DCB_CMD_CEE_GET] = {RTM_GETDCB, dcbnl_cee_get},
	[DCB_CMD_IEEE_DEL] = {RTM_SETDCB, dcbnl_ieee_del},
};

// Set once, under the start-up's single thread or the test's.
bool dcbnl_ready;
struct notifier_block dcbnl_nb;

} // namespace

int dcbnl_put_cee_app(struct sk_buff *skb, const struct dcb_app &app)
{
	struct nlattr *nest = nla_nest_start_noflag(skb, DCB_ATTR_APP);
	if (!nest)
		return -EMSGSIZE;
	if (nla_put_u8(skb, DCB_APP_ATTR_IDTYPE, app.selector) || nla_put_u16(skb, DCB_APP_ATTR_ID, app.protocol) ||
	    nla_put_u8(skb, DCB_APP_ATTR_PRIORITY, app.priority)) {
		nla_nest_cancel(skb, nest);
		return -EMSGSIZE;
	}
	nla_nest_end(skb, nest);
	return 0;
}

struct sk_buff *dcbnl_newmsg(int type, u8 cmd, u32 port, u32 seq, u32 flags, struct nlmsghdr **nlhp)
{
	struct sk_buff *skb = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!skb)
		return nullptr;
	struct nlmsghdr *nlh = nlmsg_put(skb, port, seq, type, sizeof(struct dcbmsg), int(flags));
	auto *dcb = static_cast<struct dcbmsg *>(nlmsg_data(nlh));
	dcb->dcb_family = AF_UNSPEC;
	dcb->cmd = cmd;
	dcb->dcb_pad = 0;
	if (nlhp)
		*nlhp = nlh;
	return skb;
}

int dcb_doit(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	u32 portid = NETLINK_CB(skb).portid;
	if (nlh->nlmsg_type == RTM_SETDCB && !netlink_capable(skb, CAP_NET_ADMIN))
		return -EPERM;
	if (nlh->nlmsg_len < NLMSG_LENGTH(sizeof(struct dcbmsg))) {
		NL_SET_ERR_MSG(extack, "Invalid header length");
		return -EINVAL;
	}
	struct nlattr *tb[DCB_ATTR_MAX + 1];
	int ret = nlmsg_parse_deprecated(nlh, sizeof(struct dcbmsg), tb, DCB_ATTR_MAX, dcbnl_rtnl_policy.p, extack);
	if (ret < 0)
		return ret;
	u8 cmd = static_cast<struct dcbmsg *>(nlmsg_data(nlh))->cmd;
	if (cmd > DCB_CMD_MAX)
		return -EINVAL;
	const struct reply_func *fn = &reply_funcs[cmd];
	if (!fn->cb)
		return -EOPNOTSUPP;
	// A set command needs the right whatever message carries it.
	if (fn->type == RTM_SETDCB && !netlink_capable(skb, CAP_NET_ADMIN))
		return -EPERM;
	if (!tb[DCB_ATTR_IFNAME])
		return -EINVAL;
	struct net_device *dev = __dev_get_by_name(net, static_cast<const char *>(nla_data(tb[DCB_ATTR_IFNAME])));
	if (!dev)
		return -ENODEV;
	if (!dev->dcbnl_ops)
		return -EOPNOTSUPP;
	struct nlmsghdr *reply_nlh;
	struct sk_buff *reply = dcbnl_newmsg(fn->type, cmd, portid, nlh->nlmsg_seq, nlh->nlmsg_flags, &reply_nlh);
	if (!reply)
		return -ENOBUFS;
	ret = fn->cb(dev, nlh, nlh->nlmsg_seq, tb, reply);
	if (ret < 0) {
		nlmsg_free(reply);
		return ret;
	}
	nlmsg_end(reply, reply_nlh);
	return rtnl_unicast(reply, net, portid);
}

int dcbnl_init(void)
{
	if (dcbnl_ready)
		return 0;
	int err = rtnetlink_init();
	if (err)
		return err;
	// dcb_app_list starts empty (the entry code makes it so).
	dcbnl_nb.notifier_call = dcbnl_netdevice_event;
	err = register_netdevice_notifier(&dcbnl_nb);
	if (err)
		return err;
	rtnl_register(PF_UNSPEC, RTM_GETDCB, dcb_doit, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_SETDCB, dcb_doit, nullptr, 0);
	dcbnl_ready = true;
	return 0;
}

namespace {

int __init dcbnl_initcall(void)
{
	return dcbnl_init();
}
device_initcall(dcbnl_initcall);

} // namespace
