// A device's whole DCB state over routing netlink: the IEEE 802.1Qaz
// report (ETS, maximum rates, QCN, PFC, buffers, the application table,
// the peer's objects) and its changes and deletions, the CEE report, and
// the notifications that send either report to RTNLGRP_DCB after a
// change.  Driver and table errors of a change are one byte of the reply;
// the request itself succeeds.
#include "dcbnl_internal.h"

#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/interrupt.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <uapi/ovrin/rtnetlink.h>

namespace {

using ovrin::pol;
using ovrin::policy_table;

// The lengths are minimums.
constexpr policy_table<DCB_ATTR_IEEE_MAX + 1> dcbnl_ieee_policy = [] {
	policy_table<DCB_ATTR_IEEE_MAX + 1> t = {};
	auto &p = t.p;
	p[DCB_ATTR_IEEE_ETS] = pol(NLA_UNSPEC, sizeof(struct ieee_ets));
	p[DCB_ATTR_IEEE_PFC] = pol(NLA_UNSPEC, sizeof(struct ieee_pfc));
	p[DCB_ATTR_IEEE_APP_TABLE] = pol(NLA_NESTED);
	p[DCB_ATTR_IEEE_MAXRATE] = pol(NLA_UNSPEC, sizeof(struct ieee_maxrate));
	p[DCB_ATTR_IEEE_QCN] = pol(NLA_UNSPEC, sizeof(struct ieee_qcn));
	p[DCB_ATTR_IEEE_QCN_STATS] = pol(NLA_UNSPEC, sizeof(struct ieee_qcn_stats));
	p[DCB_ATTR_DCB_BUFFER] = pol(NLA_UNSPEC, sizeof(struct dcbnl_buffer));
	return t;
}();

// Reads one object from the driver into a zeroed buffer and puts it
// when the driver answered 0: false only when the message is full.
template <typename T>
bool put_obj(struct sk_buff *skb, struct net_device *dev, int (*get)(struct net_device *, T *), int attr)
{
	if (!get)
		return true;
	T v;
	memset(&v, 0, sizeof v);
	if (get(dev, &v))
		return true;
	return !nla_put(skb, attr, sizeof v, &v);
}

// The device's DCBX mode, read under dcb_lock: -EOPNOTSUPP without the
// operation.
int dcbx_mode(struct net_device *dev)
{
	return dev->dcbnl_ops->getdcbx ? dev->dcbnl_ops->getdcbx(dev) : -EOPNOTSUPP;
}

// The application table entries of the device (newest first), each as
// put by fn, then the DCBX mode into *dcbx: false when the message is
// full.
template <typename F>
bool put_apps(struct net_device *dev, int *dcbx, F fn)
{
	ovrin::spin_lock_bh_guard lock(dcb_lock);
	struct dcb_app_type *e;
	list_for_each_entry(e, &dcb_app_list, list) {
		if (e->ifindex == dev->ifindex && !fn(e->app))
			return false;
	}
	*dcbx = dcbx_mode(dev);
	return true;
}

} // namespace

int dcbnl_build_peer_app(struct net_device *dev, struct sk_buff *skb, int app_nested_type, int app_info_type,
			 int app_entry_type)
{
	const struct dcbnl_rtnl_ops *ops = dev->dcbnl_ops;
	struct dcb_peer_app_info info = {};
	u16 count = 0;
	if (ops->peer_getappinfo(dev, &info, &count))
		return 0;
	struct dcb_app *table = nullptr;
	if (count) {
		table = static_cast<struct dcb_app *>(kmalloc_array(count, sizeof(struct dcb_app), GFP_KERNEL));
		if (!table)
			return -ENOMEM;
		if (ops->peer_getapptable(dev, table)) {
			kfree(table);
			return 0;
		}
	}
	int err = -EMSGSIZE;
	struct nlattr *app = nla_nest_start_noflag(skb, app_nested_type);
	if (!app)
		goto out;
	if (app_info_type && nla_put(skb, app_info_type, sizeof info, &info))
		goto out;
	for (unsigned int i = 0; i < count; i++) {
		if (nla_put(skb, app_entry_type, sizeof(struct dcb_app), &table[i]))
			goto out;
	}
	nla_nest_end(skb, app);
	err = 0;
out:
	kfree(table);
	return err;
}

int dcbnl_ieee_fill(struct sk_buff *skb, struct net_device *dev)
{
	const struct dcbnl_rtnl_ops *ops = dev->dcbnl_ops;
	if (nla_put_string(skb, DCB_ATTR_IFNAME, dev->name))
		return -EMSGSIZE;
	struct nlattr *ieee = nla_nest_start_noflag(skb, DCB_ATTR_IEEE);
	if (!ieee)
		return -EMSGSIZE;
	if (!put_obj(skb, dev, ops->ieee_getets, DCB_ATTR_IEEE_ETS) ||
	    !put_obj(skb, dev, ops->ieee_getmaxrate, DCB_ATTR_IEEE_MAXRATE) ||
	    !put_obj(skb, dev, ops->ieee_getqcn, DCB_ATTR_IEEE_QCN) ||
	    !put_obj(skb, dev, ops->ieee_getqcnstats, DCB_ATTR_IEEE_QCN_STATS) ||
	    !put_obj(skb, dev, ops->ieee_getpfc, DCB_ATTR_IEEE_PFC) ||
	    !put_obj(skb, dev, ops->dcbnl_getbuffer, DCB_ATTR_DCB_BUFFER))
		return -EMSGSIZE;
	struct nlattr *app = nla_nest_start_noflag(skb, DCB_ATTR_IEEE_APP_TABLE);
	if (!app)
		return -EMSGSIZE;
	int dcbx;
	if (!put_apps(dev, &dcbx,
		      [skb](const struct dcb_app &a) { return !nla_put(skb, DCB_ATTR_IEEE_APP, sizeof a, &a); }))
		return -EMSGSIZE;
	nla_nest_end(skb, app);
	if (!put_obj(skb, dev, ops->ieee_peer_getets, DCB_ATTR_IEEE_PEER_ETS) ||
	    !put_obj(skb, dev, ops->ieee_peer_getpfc, DCB_ATTR_IEEE_PEER_PFC))
		return -EMSGSIZE;
	if (ops->peer_getappinfo && ops->peer_getapptable &&
	    dcbnl_build_peer_app(dev, skb, DCB_ATTR_IEEE_PEER_APP, DCB_ATTR_IEEE_APP_UNSPEC, DCB_ATTR_IEEE_APP))
		return -EMSGSIZE;
	nla_nest_end(skb, ieee);
	if (dcbx >= 0 && nla_put_u8(skb, DCB_ATTR_DCBX, u8(dcbx)))
		return -EMSGSIZE;
	return 0;
}

int dcbnl_cee_pg_fill(struct sk_buff *skb, struct net_device *dev, int dir)
{
	const struct dcbnl_rtnl_ops *ops = dev->dcbnl_ops;
	struct nlattr *pg = nla_nest_start_noflag(skb, dir ? DCB_ATTR_CEE_TX_PG : DCB_ATTR_CEE_RX_PG);
	if (!pg)
		return -EMSGSIZE;
	for (int i = 0; i < CEE_DCBX_MAX_PGS; i++) {
		struct nlattr *tc = nla_nest_start_noflag(skb, DCB_PG_ATTR_TC_0 + i);
		if (!tc)
			return -EMSGSIZE;
		u8 prio = DCB_ATTR_VALUE_UNDEFINED, pgid = DCB_ATTR_VALUE_UNDEFINED;
		u8 bw = DCB_ATTR_VALUE_UNDEFINED, up_map = DCB_ATTR_VALUE_UNDEFINED;
		(dir ? ops->getpgtccfgtx : ops->getpgtccfgrx)(dev, i, &prio, &pgid, &bw, &up_map);
		if (nla_put_u8(skb, DCB_TC_ATTR_PARAM_PGID, pgid) ||
		    nla_put_u8(skb, DCB_TC_ATTR_PARAM_UP_MAPPING, up_map) ||
		    nla_put_u8(skb, DCB_TC_ATTR_PARAM_STRICT_PRIO, prio) ||
		    nla_put_u8(skb, DCB_TC_ATTR_PARAM_BW_PCT, bw))
			return -EMSGSIZE;
		nla_nest_end(skb, tc);
	}
	for (int i = 0; i < CEE_DCBX_MAX_PGS; i++) {
		u8 bw = DCB_ATTR_VALUE_UNDEFINED;
		(dir ? ops->getpgbwgcfgtx : ops->getpgbwgcfgrx)(dev, i, &bw);
		if (nla_put_u8(skb, DCB_PG_ATTR_BW_ID_0 + i, bw))
			return -EMSGSIZE;
	}
	nla_nest_end(skb, pg);
	return 0;
}

int dcbnl_cee_fill(struct sk_buff *skb, struct net_device *dev)
{
	const struct dcbnl_rtnl_ops *ops = dev->dcbnl_ops;
	if (nla_put_string(skb, DCB_ATTR_IFNAME, dev->name))
		return -EMSGSIZE;
	struct nlattr *cee = nla_nest_start_noflag(skb, DCB_ATTR_CEE);
	if (!cee)
		return -EMSGSIZE;
	if (ops->getpgtccfgtx && ops->getpgbwgcfgtx && dcbnl_cee_pg_fill(skb, dev, 1))
		return -EMSGSIZE;
	if (ops->getpgtccfgrx && ops->getpgbwgcfgrx && dcbnl_cee_pg_fill(skb, dev, 0))
		return -EMSGSIZE;
	if (ops->getpfccfg) {
		struct nlattr *pfc = nla_nest_start_noflag(skb, DCB_ATTR_CEE_PFC);
		if (!pfc)
			return -EMSGSIZE;
		for (int i = 0; i < CEE_DCBX_MAX_PRIO; i++) {
			u8 value = 0;
			ops->getpfccfg(dev, i, &value);
			if (nla_put_u8(skb, i + 1, value))
				return -EMSGSIZE;
		}
		nla_nest_end(skb, pfc);
	}
	int dcbx;
	{
		struct nlattr *apps = nla_nest_start_noflag(skb, DCB_ATTR_CEE_APP_TABLE);
		if (!apps)
			return -EMSGSIZE;
		if (!put_apps(dev, &dcbx, [skb](const struct dcb_app &a) { return !dcbnl_put_cee_app(skb, a); }))
			return -EMSGSIZE;
		nla_nest_end(skb, apps);
	}
	if (ops->getfeatcfg) {
		struct nlattr *feat = nla_nest_start_noflag(skb, DCB_ATTR_CEE_FEAT);
		if (!feat)
			return -EMSGSIZE;
		for (int i = DCB_FEATCFG_ATTR_PG; i <= DCB_FEATCFG_ATTR_APP; i++) {
			u8 value = 0;
			if (!ops->getfeatcfg(dev, i, &value) && nla_put_u8(skb, i, value))
				return -EMSGSIZE;
		}
		nla_nest_end(skb, feat);
	}
	if (!put_obj(skb, dev, ops->cee_peer_getpg, DCB_ATTR_CEE_PEER_PG) ||
	    !put_obj(skb, dev, ops->cee_peer_getpfc, DCB_ATTR_CEE_PEER_PFC))
		return -EMSGSIZE;
	if (ops->peer_getappinfo && ops->peer_getapptable &&
	    dcbnl_build_peer_app(dev, skb, DCB_ATTR_CEE_PEER_APP_TABLE, DCB_ATTR_CEE_PEER_APP_INFO,
				 DCB_ATTR_CEE_PEER_APP))
		return -EMSGSIZE;
	nla_nest_end(skb, cee);
	if (dcbx >= 0 && nla_put_u8(skb, DCB_ATTR_DCBX, u8(dcbx)))
		return -EMSGSIZE;
	return 0;
}

int dcbnl_notify(struct net_device *dev, int event, int cmd, u32 seq, u32 portid, int dcbx_ver)
{
	if (!dev->dcbnl_ops)
		return -EOPNOTSUPP;
	struct net *net = dev_net(dev);
	struct nlmsghdr *nlh;
	struct sk_buff *skb = dcbnl_newmsg(event, u8(cmd), portid, seq, 0, &nlh);
	if (!skb)
		return -ENOBUFS;
	int err = dcbx_ver == DCB_CAP_DCBX_VER_IEEE ? dcbnl_ieee_fill(skb, dev) : dcbnl_cee_fill(skb, dev);
	if (err < 0) {
		nlmsg_free(skb);
		rtnl_set_sk_err(net, RTNLGRP_DCB, -err);
		return err;
	}
	nlmsg_end(skb, nlh);
	rtnl_notify(skb, net, 0, RTNLGRP_DCB, nullptr, GFP_KERNEL);
	return err;
}

int dcbnl_ieee_notify(struct net_device *dev, int event, int cmd, u32 seq, u32 pid)
{
	return dcbnl_notify(dev, event, cmd, seq, pid, DCB_CAP_DCBX_VER_IEEE);
}
EXPORT_SYMBOL(dcbnl_ieee_notify);

int dcbnl_cee_notify(struct net_device *dev, int event, int cmd, u32 seq, u32 pid)
{
	return dcbnl_notify(dev, event, cmd, seq, pid, DCB_CAP_DCBX_VER_CEE);
}
EXPORT_SYMBOL(dcbnl_cee_notify);

int dcbnl_ieee_get(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **, struct sk_buff *skb)
{
	return dcbnl_ieee_fill(skb, dev);
}

int dcbnl_cee_get(struct net_device *dev, struct nlmsghdr *, u32, struct nlattr **, struct sk_buff *skb)
{
	return dcbnl_cee_fill(skb, dev);
}

namespace {

// Copies an object of the request out (the policy saw it whole) and
// hands it to the driver, when both are there.
template <typename T>
int set_obj(struct net_device *dev, const struct nlattr *attr, int (*set)(struct net_device *, T *))
{
	if (!attr || !set)
		return 0;
	T v;
	nla_memcpy(&v, attr, sizeof v);
	return set(dev, &v);
}

// Each application of the table, in order, until one fails: members of
// other types are passed over, one too short for a record is -ERANGE.
template <typename F>
int each_app(const struct nlattr *table, F fn)
{
	if (!table)
		return 0;
	const struct nlattr *attr;
	int rem;
	nla_for_each_nested(attr, table, rem) {
		if (nla_type(attr) != DCB_ATTR_IEEE_APP)
			continue;
		if (nla_len(attr) < int(sizeof(struct dcb_app)))
			return -ERANGE;
		struct dcb_app app;
		memcpy(&app, nla_data(attr), sizeof app);
		int err = fn(&app);
		if (err)
			return err;
	}
	return 0;
}

// Parses the request's IEEE container: 0, or the request's error.
int parse_ieee(struct nlattr **tb, struct nlattr **ieee)
{
	if (!tb[DCB_ATTR_IEEE])
		return -EINVAL;
	return nla_parse_nested_deprecated(ieee, DCB_ATTR_IEEE_MAX, tb[DCB_ATTR_IEEE], dcbnl_ieee_policy.p, nullptr);
}

// The change's outcome as the reply's byte, then the whole state to the
// listeners, whatever the outcome.
int ieee_reply(struct net_device *dev, struct sk_buff *skb, int cmd, u32 seq, int err)
{
	int ret = nla_put_u8(skb, DCB_ATTR_IEEE, u8(err));
	dcbnl_ieee_notify(dev, RTM_SETDCB, cmd, seq, 0);
	return ret;
}

int apply_buffer(struct net_device *dev, const struct nlattr *attr)
{
	if (!attr || !dev->dcbnl_ops->dcbnl_setbuffer)
		return 0;
	struct dcbnl_buffer buffer;
	nla_memcpy(&buffer, attr, sizeof buffer);
	for (u8 b : buffer.prio2buffer) {
		if (b >= DCBX_MAX_BUFFERS)
			return -EINVAL;
	}
	return dev->dcbnl_ops->dcbnl_setbuffer(dev, &buffer);
}

} // namespace

int dcbnl_ieee_set(struct net_device *dev, struct nlmsghdr *, u32 seq, struct nlattr **tb, struct sk_buff *skb)
{
	struct nlattr *ieee[DCB_ATTR_IEEE_MAX + 1];
	int err = parse_ieee(tb, ieee);
	if (err)
		return err;
	const struct dcbnl_rtnl_ops *ops = dev->dcbnl_ops;
	err = set_obj(dev, ieee[DCB_ATTR_IEEE_ETS], ops->ieee_setets);
	if (!err)
		err = set_obj(dev, ieee[DCB_ATTR_IEEE_MAXRATE], ops->ieee_setmaxrate);
	if (!err)
		err = set_obj(dev, ieee[DCB_ATTR_IEEE_QCN], ops->ieee_setqcn);
	if (!err)
		err = set_obj(dev, ieee[DCB_ATTR_IEEE_PFC], ops->ieee_setpfc);
	if (!err)
		err = apply_buffer(dev, ieee[DCB_ATTR_DCB_BUFFER]);
	if (!err)
		err = each_app(ieee[DCB_ATTR_IEEE_APP_TABLE], [dev, ops](struct dcb_app *app) {
			return ops->ieee_setapp ? ops->ieee_setapp(dev, app) : dcb_ieee_setapp(dev, app);
		});
	return ieee_reply(dev, skb, DCB_CMD_IEEE_SET, seq, err);
}

int dcbnl_ieee_del(struct net_device *dev, struct nlmsghdr *, u32 seq, struct nlattr **tb, struct sk_buff *skb)
{
	struct nlattr *ieee[DCB_ATTR_IEEE_MAX + 1];
	int err = parse_ieee(tb, ieee);
	if (err)
		return err;
	const struct dcbnl_rtnl_ops *ops = dev->dcbnl_ops;
	err = each_app(ieee[DCB_ATTR_IEEE_APP_TABLE], [dev, ops](struct dcb_app *app) {
		return ops->ieee_delapp ? ops->ieee_delapp(dev, app) : dcb_ieee_delapp(dev, app);
	});
	return ieee_reply(dev, skb, DCB_CMD_IEEE_DEL, seq, err);
}

EXPORT_SYMBOL(dcbnl_notify);
