// A device's whole DCB state over routing netlink: the CEE report and
// the notification that sends it to RTNLGRP_DCB after a change.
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

// Reads one object from the driver into a zeroed buffer and puts it
// when the driver answered 0: false only when the message is full.
template <typename T> bool put_obj(struct sk_buff *skb, struct net_device *dev, int (*get)(struct net_device *, T *),
				   int attr)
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
template <typename F> bool put_apps(struct net_device *dev, int *dcbx, F fn)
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
		if (nla_put_u8(skb, DCB_TC_ATTR_PARAM_PGID, pgid) || nla_put_u8(skb, DCB_TC_ATTR_PARAM_UP_MAPPING, up_map) ||
		    nla_put_u8(skb, DCB_TC_ATTR_PARAM_STRICT_PRIO, prio) || nla_put_u8(skb, DCB_TC_ATTR_PARAM_BW_PCT, bw))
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
		if (!put_apps(dev, &dcbx, [skb](const struct dcb_app &a) {
			    struct nlattr *one = nla_nest_start_noflag(skb, DCB_ATTR_APP);
			    if (!one || nla_put_u8(skb, DCB_APP_ATTR_IDTYPE, a.selector) ||
				nla_put_u16(skb, DCB_APP_ATTR_ID, a.protocol) ||
				nla_put_u8(skb, DCB_APP_ATTR_PRIORITY, a.priority))
				    return false;
			    nla_nest_end(skb, one);
			    return true;
		    }))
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
	(void)dcbx_ver;
	int err = dcbnl_cee_fill(skb, dev);
	if (err < 0) {
		nlmsg_free(skb);
		rtnl_set_sk_err(net, RTNLGRP_DCB, -err);
		return err;
	}
	nlmsg_end(skb, nlh);
	rtnl_notify(skb, net, 0, RTNLGRP_DCB, nullptr, GFP_KERNEL);
	return err;
}

int dcbnl_cee_notify(struct net_device *dev, int event, int cmd, u32 seq, u32 pid)
{
	return dcbnl_notify(dev, event, cmd, seq, pid, DCB_CAP_DCBX_VER_CEE);
}
EXPORT_SYMBOL(dcbnl_cee_notify);
