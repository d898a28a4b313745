// Multicast routing as the routing daemon and administrators drive it:
// the options of the daemon's raw IGMP socket, the statistics ioctls,
// vifs (with the PIM register device) and cache entries, flushing, the
// notifications, and the per-namespace and start-up wiring.  The netlink
// family's handlers live in ipmr_netlink.cpp, PIM register input in
// ipmr_pim.cpp, /proc/net/ip_mr_vif and ip_mr_cache in ipmr_proc.cpp.
#include "ipmr_internal.h"

#include <ovrin/cred.h>
#include <ovrin/checksum.h>
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/fib_rules.h>
#include <ovrin/igmp.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/ip_fib.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/notifier.h>
#include <ovrin/printk.h>
#include <ovrin/proc_net.h>
#include <ovrin/rculist.h>
#include <ovrin/raw.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/if_arp.h>
#include <uapi/ovrin/if_link.h>
#include <uapi/ovrin/igmp.h>
#include <uapi/ovrin/netconf.h>
#include <uapi/ovrin/rtnetlink.h>

using namespace ipmr;

namespace ipmr {

namespace {

void call_notifiers(struct net *net, enum fib_event_type type, struct fib_notifier_info *info)
{
	net->ipv4.ipmr_seq++;
	call_fib_notifiers(net, type, info);
}

// What the FIB notifiers are told of a vif and of an entry.
struct vif_entry_notifier_info vif_info(const struct vif_device *vif, int vif_index, u32 tb_id,
					struct netlink_ext_ack *extack = nullptr)
{
	struct vif_entry_notifier_info info = {};
	info.info.family = RTNL_FAMILY_IPMR;
	info.info.extack = extack;
	info.dev = vif->dev;
	info.vif_index = u16(vif_index);
	info.vif_flags = vif->flags;
	info.tb_id = tb_id;
	return info;
}

struct mfc_entry_notifier_info mfc_info(struct mr_mfc *mfc, u32 tb_id, struct netlink_ext_ack *extack = nullptr)
{
	struct mfc_entry_notifier_info info = {};
	info.info.family = RTNL_FAMILY_IPMR;
	info.info.extack = extack;
	info.mfc = mfc;
	info.tb_id = tb_id;
	return info;
}

} // namespace

void notify_vif(struct net *net, enum fib_event_type type, struct vif_device *vif, int vif_index, u32 tb_id)
{
	struct vif_entry_notifier_info info = vif_info(vif, vif_index, tb_id);
	call_notifiers(net, type, &info.info);
}

void notify_mfc(struct net *net, enum fib_event_type type, struct mfc_cache *mfc, u32 tb_id)
{
	struct mfc_entry_notifier_info info = mfc_info(&mfc->_c, tb_id);
	call_notifiers(net, type, &info.info);
}

int fill_mroute(struct mr_table *mrt, struct sk_buff *skb, u32 portid, u32 seq, struct mfc_cache *c, int cmd, int flags)
{
	struct nlmsghdr *nlh = nlmsg_put(skb, portid, seq, cmd, sizeof(struct rtmsg), flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *rtm = static_cast<struct rtmsg *>(nlmsg_data(nlh));
	rtm->rtm_family = RTNL_FAMILY_IPMR;
	rtm->rtm_dst_len = 32;
	rtm->rtm_src_len = 32;
	rtm->rtm_tos = 0;
	rtm->rtm_table = u8(mrt->id < 256 ? mrt->id : u32(RT_TABLE_COMPAT));
	rtm->rtm_type = RTN_MULTICAST;
	rtm->rtm_scope = RT_SCOPE_UNIVERSE;
	rtm->rtm_protocol = (c->_c.mfc_flags & MFC_STATIC) ? RTPROT_STATIC : RTPROT_MROUTED;
	rtm->rtm_flags = 0;
	if (nla_put_u32(skb, RTA_TABLE, mrt->id) || nla_put_be32(skb, RTA_SRC, c->mfc_origin) ||
	    nla_put_be32(skb, RTA_DST, c->mfc_mcastgrp))
		goto nla_put_failure;
	{
		const int err = mr_fill_mroute(mrt, skb, &c->_c, rtm);
		// An unresolved entry only sets its flag.
		if (err < 0 && err != -ENOENT)
			goto nla_put_failure;
	}
	nlmsg_end(skb, nlh);
	return 0;
nla_put_failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

void netlink_event(struct mr_table *mrt, struct mfc_cache *mfc, int cmd)
{
	struct net *net = mrt->net;
	struct sk_buff *skb = nlmsg_new(MROUTE_MSG_SIZE, GFP_ATOMIC);
	int err = -ENOBUFS;
	if (skb) {
		err = fill_mroute(mrt, skb, 0, 0, mfc, cmd, 0);
		if (err >= 0) {
			rtnl_notify(skb, net, 0, RTNLGRP_IPV4_MROUTE, nullptr, GFP_ATOMIC);
			return;
		}
		kfree_skb(skb);
	}
	rtnl_set_sk_err(net, RTNLGRP_IPV4_MROUTE, err);
}

struct mfc_cache *cache_find_parent(struct mr_table *mrt, __be32 origin, __be32 mcastgrp, int parent)
{
	const struct mfc_cache_cmp_arg arg = {mcastgrp, origin};
	return static_cast<struct mfc_cache *>(mr_mfc_find_parent(mrt, &arg, parent));
}

} // namespace ipmr

namespace {

// ---- The register device ----

netdev_tx_t reg_vif_xmit(struct sk_buff *skb, struct net_device *dev)
{
	struct net *net = dev_net(dev);
	struct flowi4 fl4 = {};
	fl4.flowi4_oif = dev->ifindex;
	fl4.flowi4_iif = skb->skb_iif ? skb->skb_iif : 1;
	fl4.flowi4_mark = skb->mark;
	struct mr_table *mrt;
	if (ipmr_fib_lookup(net, &fl4, &mrt) >= 0) {
		dev->stats.tx_bytes += skb->len;
		dev->stats.tx_packets++;
		ipmr_cache_report(mrt, skb, mrt->mroute_reg_vif_num, IGMPMSG_WHOLEPKT);
	}
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

const struct net_device_ops reg_vif_netdev_ops = {
	.ndo_start_xmit = reg_vif_xmit,
};

void reg_vif_setup(struct net_device *dev)
{
	dev->type = ARPHRD_PIMREG;
	dev->mtu = ETH_DATA_LEN - sizeof(struct iphdr) - 8;
	dev->flags = IFF_NOARP;
	dev->netdev_ops = &reg_vif_netdev_ops;
	dev->needs_free_netdev = true;
	dev->features |= NETIF_F_NETNS_LOCAL;
}

struct net_device *reg_vif_create(struct net *net, struct mr_table *mrt)
{
	char name[IFNAMSIZ];
	if (mrt->id == RT_TABLE_DEFAULT_MR)
		strscpy(name, "pimreg", sizeof name);
	else
		snprintf(name, sizeof name, "pimreg%u", mrt->id);
	struct net_device *dev = alloc_netdev(0, name, NET_NAME_UNKNOWN, reg_vif_setup);
	if (!dev)
		return nullptr;
	dev_net_set(dev, net);
	if (register_netdevice(dev)) {
		free_netdev(dev);
		return nullptr;
	}
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		goto failure;
	ipv4_devconf_setall(in_dev);
	IPV4_DEVCONF(in_dev->cnf, RP_FILTER) = 0;
	if (dev_open(dev, nullptr))
		goto failure;
	dev_hold(dev);
	return dev;
failure:
	unregister_netdevice_queue(dev, nullptr);
	return nullptr;
}

} // namespace

struct net_device *ipmr::reg_vif_dev(struct mr_table *mrt)
{
	struct net_device *reg_dev = nullptr;
	spin_lock(&mrt_lock);
	if (mrt->mroute_reg_vif_num >= 0)
		reg_dev = mrt->vif_table[mrt->mroute_reg_vif_num].dev;
	spin_unlock(&mrt_lock);
	return reg_dev;
}

namespace {

// ---- Vifs ----

// The device's and the namespace's "mc_forwarding" count, told.
void mc_forwarding_change(struct net_device *dev, int by)
{
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return;
	IPV4_DEVCONF(in_dev->cnf, MC_FORWARDING) += by;
	inet_netconf_notify_devconf(dev_net(dev), RTM_NEWNETCONF, NETCONFA_MC_FORWARDING, dev->ifindex, &in_dev->cnf);
	ip_rt_multicast_event(in_dev);
}

void all_mc_forwarding_change(struct net *net, int by)
{
	IPV4_DEVCONF_ALL(net, MC_FORWARDING) += by;
	inet_netconf_notify_devconf(net, RTM_NEWNETCONF, NETCONFA_MC_FORWARDING, NETCONFA_IFINDEX_ALL,
				    net->ipv4.devconf_all);
}

int vif_add(struct net *net, struct mr_table *mrt, const struct vifctl *vifc, bool mrtsock)
{
	const int vifi = vifc->vifc_vifi;
	struct vif_device *v = &mrt->vif_table[vifi];
	if (vif_exists(mrt, vifi))
		return -EADDRINUSE;
	struct net_device *dev;
	bool created = false;
	switch (vifc->vifc_flags) {
	case VIFF_REGISTER:
		if (mrt->mroute_reg_vif_num >= 0)
			return -EADDRINUSE;
		dev = reg_vif_create(net, mrt);
		if (!dev)
			return -ENOBUFS;
		created = true;
		break;
	case VIFF_TUNNEL:
		// No IP-in-IP tunnel device offers tunnel control here.
		return -ENOBUFS;
	case VIFF_USE_IFINDEX:
	case 0:
		if (vifc->vifc_flags == VIFF_USE_IFINDEX) {
			dev = __dev_get_by_index(net, vifc->vifc_lcl_ifindex);
			if (dev && !__in_dev_get_rtnl(dev))
				dev = nullptr;
			if (dev)
				dev_hold(dev);
		} else {
			dev = __ip_dev_find(net, vifc->vifc_lcl_addr, true);
		}
		if (!dev)
			return -EADDRNOTAVAIL;
		break;
	default:
		return -EINVAL;
	}
	int err = __in_dev_get_rtnl(dev) ? dev_set_allmulti(dev, 1) : -EADDRNOTAVAIL;
	if (err) {
		if (created)
			unregister_netdevice_queue(dev, nullptr);
		dev_put(dev);
		return err;
	}
	mc_forwarding_change(dev, 1);
	vif_device_init(v, dev, vifc->vifc_rate_limit, vifc->vifc_threshold,
			u16(vifc->vifc_flags | (mrtsock ? 0 : VIFF_STATIC)), VIFF_TUNNEL | VIFF_REGISTER);
	v->dev_parent_id.id_len = 0;
	v->local = vifc->vifc_lcl_addr;
	v->remote = vifc->vifc_rmt_addr;
	spin_lock_bh(&mrt_lock);
	WRITE_ONCE(v->dev, dev);
	if (v->flags & VIFF_REGISTER)
		WRITE_ONCE(mrt->mroute_reg_vif_num, vifi);
	if (vifi + 1 > mrt->maxvif)
		WRITE_ONCE(mrt->maxvif, vifi + 1);
	spin_unlock_bh(&mrt_lock);
	notify_vif(net, FIB_EVENT_VIF_ADD, v, vifi, mrt->id);
	return 0;
}

// notify: the device itself is going (it is not unregistered here).
int vif_delete(struct mr_table *mrt, int vifi, bool notify, struct list_head *head)
{
	struct net *net = mrt->net;
	if (vifi < 0 || vifi >= mrt->maxvif)
		return -EADDRNOTAVAIL;
	struct vif_device *v = &mrt->vif_table[vifi];
	if (vif_exists(mrt, vifi))
		notify_vif(net, FIB_EVENT_VIF_DEL, v, vifi, mrt->id);
	spin_lock_bh(&mrt_lock);
	struct net_device *dev = v->dev;
	if (!dev) {
		spin_unlock_bh(&mrt_lock);
		return -EADDRNOTAVAIL;
	}
	WRITE_ONCE(v->dev, nullptr);
	if (vifi == mrt->mroute_reg_vif_num)
		WRITE_ONCE(mrt->mroute_reg_vif_num, -1);
	if (vifi + 1 == mrt->maxvif) {
		int tmp = vifi - 1;
		while (tmp >= 0 && !vif_exists(mrt, tmp))
			tmp--;
		WRITE_ONCE(mrt->maxvif, tmp + 1);
	}
	spin_unlock_bh(&mrt_lock);
	dev_set_allmulti(dev, -1);
	mc_forwarding_change(dev, -1);
	if ((v->flags & (VIFF_TUNNEL | VIFF_REGISTER)) && !notify)
		unregister_netdevice_queue(dev, head);
	dev_put(dev);
	return 0;
}

// ---- Cache entries ----

} // namespace

int ipmr::mfc_add(struct net *net, struct mr_table *mrt, const struct mfcctl *mfc, bool mrtsock, int parent)
{
	if (mfc->mfcc_parent >= MAXVIFS)
		return -ENFILE;
	struct mfc_cache *c = cache_find_parent(mrt, mfc->mfcc_origin, mfc->mfcc_mcastgrp, parent);
	if (c) {
		spin_lock_bh(&mrt_lock);
		c->_c.mfc_parent = mfc->mfcc_parent;
		update_thresholds(mrt, &c->_c, mfc->mfcc_ttls);
		if (!mrtsock)
			c->_c.mfc_flags |= MFC_STATIC;
		spin_unlock_bh(&mrt_lock);
		notify_mfc(net, FIB_EVENT_ENTRY_REPLACE, c, mrt->id);
		netlink_event(mrt, c, RTM_NEWROUTE);
		return 0;
	}
	if (mfc->mfcc_mcastgrp != htonl(INADDR_ANY) && !ipv4_is_multicast(mfc->mfcc_mcastgrp))
		return -EINVAL;
	c = cache_alloc();
	if (!c)
		return -ENOMEM;
	c->mfc_origin = mfc->mfcc_origin;
	c->mfc_mcastgrp = mfc->mfcc_mcastgrp;
	c->_c.mfc_parent = mfc->mfcc_parent;
	update_thresholds(mrt, &c->_c, mfc->mfcc_ttls);
	if (!mrtsock)
		c->_c.mfc_flags |= MFC_STATIC;
	const int err = rhltable_insert_key(&mrt->mfc_hash, &c->cmparg, &c->_c.mnode, rht_params);
	if (err) {
		pr_err("ipmr: rhtable insert error %d\n", err);
		kmem_cache_free(mrt_cachep, c);
		return err;
	}
	list_add_tail_rcu(&c->_c.list, &mrt->mfc_cache_list);
	// Packets (and route queries) that waited for it go now.
	struct mfc_cache *uc = nullptr;
	spin_lock_bh(&mfc_unres_lock);
	struct mr_mfc *it;
	list_for_each_entry(it, &mrt->mfc_unres_queue, list) {
		if (mfc_of(it)->mfc_origin == c->mfc_origin && mfc_of(it)->mfc_mcastgrp == c->mfc_mcastgrp) {
			list_del(&it->list);
			atomic_dec(&mrt->cache_resolve_queue_len);
			uc = mfc_of(it);
			break;
		}
	}
	if (list_empty(&mrt->mfc_unres_queue))
		del_timer(&mrt->ipmr_expire_timer);
	spin_unlock_bh(&mfc_unres_lock);
	if (uc) {
		cache_resolve(net, mrt, uc, c);
		cache_free(uc);
	}
	notify_mfc(net, FIB_EVENT_ENTRY_ADD, c, mrt->id);
	netlink_event(mrt, c, RTM_NEWROUTE);
	return 0;
}

namespace {

void mfc_unlink(struct mr_table *mrt, struct mfc_cache *c)
{
	rhltable_remove(&mrt->mfc_hash, &c->_c.mnode, rht_params);
	list_del_rcu(&c->_c.list);
	notify_mfc(mrt->net, FIB_EVENT_ENTRY_DEL, c, mrt->id);
	netlink_event(mrt, c, RTM_DELROUTE);
	cache_put(c);
}

} // namespace

int ipmr::mfc_delete(struct mr_table *mrt, const struct mfcctl *mfc, int parent)
{
	rcu_read_lock();
	struct mfc_cache *c = cache_find_parent(mrt, mfc->mfcc_origin, mfc->mfcc_mcastgrp, parent);
	rcu_read_unlock();
	if (!c)
		return -ENOENT;
	mfc_unlink(mrt, c);
	return 0;
}

namespace {

void mroute_clean_tables(struct mr_table *mrt, int flags)
{
	if (flags & (MRT_FLUSH_VIFS | MRT_FLUSH_VIFS_STATIC)) {
		LIST_HEAD(list);
		for (int i = 0; i < mrt->maxvif; i++) {
			if (!vif_exists(mrt, i))
				continue;
			const int kind =
				(mrt->vif_table[i].flags & VIFF_STATIC) ? MRT_FLUSH_VIFS_STATIC : MRT_FLUSH_VIFS;
			if (flags & kind)
				vif_delete(mrt, i, false, &list);
		}
		unregister_netdevice_many(&list);
	}
	if (flags & (MRT_FLUSH_MFC | MRT_FLUSH_MFC_STATIC)) {
		struct mr_mfc *c, *tmp;
		list_for_each_entry_safe(c, tmp, &mrt->mfc_cache_list, list) {
			const int kind = (c->mfc_flags & MFC_STATIC) ? MRT_FLUSH_MFC_STATIC : MRT_FLUSH_MFC;
			if (flags & kind)
				mfc_unlink(mrt, mfc_of(c));
		}
	}
	if (flags & MRT_FLUSH_MFC) {
		spin_lock_bh(&mfc_unres_lock);
		struct mr_mfc *c, *tmp;
		list_for_each_entry_safe(c, tmp, &mrt->mfc_unres_queue, list) {
			list_del(&c->list);
			netlink_event(mrt, mfc_of(c), RTM_DELROUTE);
			destroy_unres(mrt, mfc_of(c));
		}
		spin_unlock_bh(&mfc_unres_lock);
	}
}

// The daemon's socket leaves: what it set up goes with it.
void mrtsock_destruct(struct sock *sk)
{
	struct net *net = sock_net(sk);
	rtnl_lock();
	struct mr_table *mrt;
	list_for_each_entry(mrt, &net->ipv4.mr_tables, list) {
		if (sk == READ_ONCE(mrt->mroute_sk)) {
			all_mc_forwarding_change(net, -1);
			WRITE_ONCE(mrt->mroute_sk, nullptr);
			mroute_clean_tables(mrt, MRT_FLUSH_VIFS | MRT_FLUSH_MFC);
		}
	}
	rtnl_unlock();
}

struct mr_table *table_of(struct sock *sk)
{
	const u32 id = raw_sk(sk)->ipmr_table;
	return get_table(sock_net(sk), id ? id : RT_TABLE_DEFAULT_MR);
}

bool igmp_raw(const struct sock *sk)
{
	return sk->sk_type == SOCK_RAW && inet_sk(sk)->inet_num == IPPROTO_IGMP;
}

// The size each option's value must have exactly; an option without a
// row takes none (MRT_DONE) or is refused by the setter (MRT_VERSION is
// only read).
struct option_size {
	int optname;
	unsigned int size;
};
constexpr option_size OPTION_SIZES[] = {
	{MRT_INIT, sizeof(int)},
	{MRT_ASSERT, sizeof(int)},
	{MRT_PIM, sizeof(int)},
	{MRT_FLUSH, sizeof(int)},
	{MRT_ADD_VIF, sizeof(struct vifctl)},
	{MRT_DEL_VIF, sizeof(struct vifctl)},
	{MRT_ADD_MFC, sizeof(struct mfcctl)},
	{MRT_DEL_MFC, sizeof(struct mfcctl)},
	{MRT_ADD_MFC_PROXY, sizeof(struct mfcctl)},
	{MRT_DEL_MFC_PROXY, sizeof(struct mfcctl)},
	{MRT_TABLE, sizeof(u32)},
};

constexpr const option_size *option_size_of(int optname)
{
	for (const auto &o : OPTION_SIZES)
		if (o.optname == optname)
			return &o;
	return nullptr;
}

} // namespace

void ipmr::free_table(struct mr_table *mrt)
{
	del_timer_sync(&mrt->ipmr_expire_timer);
	mroute_clean_tables(mrt, MRT_FLUSH_VIFS | MRT_FLUSH_VIFS_STATIC | MRT_FLUSH_MFC | MRT_FLUSH_MFC_STATIC);
	rhltable_destroy(&mrt->mfc_hash);
	kfree(mrt);
}

extern "C" int ip_mroute_setsockopt(struct sock *sk, int optname, sockptr_t optval, unsigned int optlen)
{
	struct net *net = sock_net(sk);
	if (!igmp_raw(sk))
		return -EOPNOTSUPP;
	rtnl_lock();
	int ret = 0;
	union {
		struct vifctl vif;
		struct mfcctl mfc;
		u32 uval;
		int val;
	} arg;
	struct mr_table *mrt = table_of(sk);
	if (!mrt) {
		ret = -ENOENT;
		goto out_unlock;
	}
	if (optname != MRT_INIT && sk != READ_ONCE(mrt->mroute_sk) && !ns_capable(net->user_ns, CAP_NET_ADMIN)) {
		ret = -EACCES;
		goto out_unlock;
	}
	if (const option_size *o = option_size_of(optname)) {
		if (optlen != o->size) {
			ret = -EINVAL;
			goto out_unlock;
		}
		if (copy_from_sockptr(&arg, optval, o->size)) {
			ret = -EFAULT;
			goto out_unlock;
		}
	}
	switch (optname) {
	case MRT_INIT:
		if (READ_ONCE(mrt->mroute_sk)) {
			ret = -EADDRINUSE;
			break;
		}
		ret = ip_ra_control(sk, 1, mrtsock_destruct);
		if (ret == 0) {
			WRITE_ONCE(mrt->mroute_sk, sk);
			all_mc_forwarding_change(net, 1);
		}
		break;
	case MRT_DONE:
		if (sk != READ_ONCE(mrt->mroute_sk)) {
			ret = -EACCES;
			break;
		}
		// The destructor takes the lock itself.
		rtnl_unlock();
		return ip_ra_control(sk, 0, nullptr);
	case MRT_ADD_VIF:
	case MRT_DEL_VIF:
		if (arg.vif.vifc_vifi >= MAXVIFS) {
			ret = -ENFILE;
			break;
		}
		if (optname == MRT_ADD_VIF)
			ret = vif_add(net, mrt, &arg.vif, sk == READ_ONCE(mrt->mroute_sk));
		else
			ret = vif_delete(mrt, arg.vif.vifc_vifi, false, nullptr);
		break;
	case MRT_ADD_MFC:
	case MRT_ADD_MFC_PROXY: {
		const int parent = optname == MRT_ADD_MFC ? -1 : arg.mfc.mfcc_parent;
		ret = mfc_add(net, mrt, &arg.mfc, sk == READ_ONCE(mrt->mroute_sk), parent);
		break;
	}
	case MRT_DEL_MFC:
	case MRT_DEL_MFC_PROXY:
		ret = mfc_delete(mrt, &arg.mfc, optname == MRT_DEL_MFC ? -1 : arg.mfc.mfcc_parent);
		break;
	case MRT_FLUSH:
		mroute_clean_tables(mrt, arg.val);
		break;
	case MRT_ASSERT:
		mrt->mroute_do_assert = arg.val != 0;
		break;
	case MRT_PIM: {
		const bool on = arg.val != 0;
		if (on != mrt->mroute_do_pim) {
			mrt->mroute_do_pim = on;
			mrt->mroute_do_assert = on;
			mrt->mroute_do_wrvifwhole = arg.val == IGMPMSG_WRVIFWHOLE;
		}
		break;
	}
	case MRT_TABLE:
		if (sk == READ_ONCE(mrt->mroute_sk)) {
			ret = -EBUSY;
		} else {
			struct mr_table *t = new_table(net, arg.uval);
			if (IS_ERR(t))
				ret = int(PTR_ERR(t));
			else
				raw_sk(sk)->ipmr_table = arg.uval;
		}
		break;
	default:
		// MRT_VERSION is read only.
		ret = -ENOPROTOOPT;
	}
out_unlock:
	rtnl_unlock();
	return ret;
}

extern "C" int ip_mroute_getsockopt(struct sock *sk, int optname, user_ptr<char> optval, user_ptr<int> optlen)
{
	if (!igmp_raw(sk))
		return -EOPNOTSUPP;
	struct mr_table *mrt = table_of(sk);
	if (!mrt)
		return -ENOENT;
	int val;
	switch (optname) {
	case MRT_VERSION:
		val = 0x0305;
		break;
	case MRT_PIM:
		val = mrt->mroute_do_pim;
		break;
	case MRT_ASSERT:
		val = mrt->mroute_do_assert;
		break;
	default:
		return -ENOPROTOOPT;
	}
	int olr;
	if (get_user(olr, optlen))
		return -EFAULT;
	if (olr < 0)
		return -EINVAL;
	if (olr > int(sizeof(int)))
		olr = sizeof(int);
	if (put_user(olr, optlen) || copy_to_user(optval, &val, unsigned(olr)))
		return -EFAULT;
	return 0;
}

extern "C" int ipmr_ioctl(struct sock *sk, int cmd, user_ptr<void> arg)
{
	struct mr_table *mrt = table_of(sk);
	if (!mrt)
		return -ENOENT;
	switch (cmd) {
	case SIOCGETVIFCNT: {
		struct sioc_vif_req vr;
		if (copy_from_user(&vr, arg, sizeof vr))
			return -EFAULT;
		if (int(vr.vifi) >= mrt->maxvif)
			return -EINVAL;
		spin_lock_bh(&mrt_lock);
		const struct vif_device *vif = &mrt->vif_table[vr.vifi];
		const bool exists = vif->dev != nullptr;
		if (exists) {
			vr.icount = vif->pkt_in;
			vr.ocount = vif->pkt_out;
			vr.ibytes = vif->bytes_in;
			vr.obytes = vif->bytes_out;
		}
		spin_unlock_bh(&mrt_lock);
		if (!exists)
			return -EADDRNOTAVAIL;
		return copy_to_user(arg, &vr, sizeof vr) ? -EFAULT : 0;
	}
	case SIOCGETSGCNT: {
		struct sioc_sg_req sr;
		if (copy_from_user(&sr, arg, sizeof sr))
			return -EFAULT;
		rcu_read_lock();
		struct mfc_cache *c = cache_find_parent(mrt, sr.src, sr.grp, -1);
		if (c) {
			sr.pktcnt = c->_c.mfc_un.res.pkt;
			sr.bytecnt = c->_c.mfc_un.res.bytes;
			sr.wrong_if = c->_c.mfc_un.res.wrong_if;
		}
		rcu_read_unlock();
		if (!c)
			return -EADDRNOTAVAIL;
		return copy_to_user(arg, &sr, sizeof sr) ? -EFAULT : 0;
	}
	default:
		return -ENOIOCTLCMD;
	}
}

namespace {

// ---- FIB notifier ----

unsigned int seq_read(struct net *net)
{
	ASSERT_RTNL();
	return net->ipv4.ipmr_seq + fib_rules_seq_read(net, RTNL_FAMILY_IPMR);
}

int dump(struct net *net, struct notifier_block *nb, struct netlink_ext_ack *extack)
{
	int err = fib_rules_dump(net, nb, RTNL_FAMILY_IPMR, extack);
	if (err)
		return err;
	struct mr_table *mrt;
	list_for_each_entry(mrt, &net->ipv4.mr_tables, list) {
		for (int i = 0; i < mrt->maxvif; i++) {
			struct vif_device *v = &mrt->vif_table[i];
			if (!v->dev)
				continue;
			struct vif_entry_notifier_info info = vif_info(v, i, mrt->id, extack);
			err = call_fib_notifier(nb, FIB_EVENT_VIF_ADD, &info.info);
			if (err)
				return err;
		}
		struct mr_mfc *c;
		list_for_each_entry(c, &mrt->mfc_cache_list, list) {
			struct mfc_entry_notifier_info info = mfc_info(c, mrt->id, extack);
			err = call_fib_notifier(nb, FIB_EVENT_ENTRY_ADD, &info.info);
			if (err)
				return err;
		}
	}
	return 0;
}

constexpr struct fib_notifier_ops notifier_ops_template = {
	.family = RTNL_FAMILY_IPMR,
	.list = {},
	.fib_seq_read = seq_read,
	.fib_dump = dump,
	.owner = nullptr,
};

// ---- Namespaces, devices, start-up ----

int net_init(struct net *net)
{
	net->ipv4.ipmr_seq = 0;
	struct fib_notifier_ops *ops = fib_notifier_ops_register(&notifier_ops_template, net);
	if (IS_ERR(ops))
		return int(PTR_ERR(ops));
	net->ipv4.ipmr_notifier_ops = ops;
	int err = rules_init(net);
	if (err)
		goto fail_rules;
	err = -ENOMEM;
	if (!proc_create_net_single("ip_mr_vif", 0444, net->proc_net, vif_show, nullptr))
		goto fail_vif;
	if (!proc_create_net_single("ip_mr_cache", 0444, net->proc_net, cache_show, nullptr))
		goto fail_cache;
	return 0;
fail_cache:
	remove_proc_entry("ip_mr_vif", net->proc_net);
fail_vif:
	rules_exit(net);
fail_rules:
	fib_notifier_ops_unregister(ops);
	return err;
}

void net_exit(struct net *net)
{
	remove_proc_entry("ip_mr_cache", net->proc_net);
	remove_proc_entry("ip_mr_vif", net->proc_net);
	fib_notifier_ops_unregister(net->ipv4.ipmr_notifier_ops);
	rules_exit(net);
}

int device_event(struct notifier_block *, unsigned long event, void *ptr)
{
	if (event != NETDEV_UNREGISTER)
		return NOTIFY_DONE;
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	struct net *net = dev_net(dev);
	struct mr_table *mrt;
	list_for_each_entry(mrt, &net->ipv4.mr_tables, list)
		for (int ct = 0; ct < mrt->maxvif; ct++)
			if (mrt->vif_table[ct].dev == dev)
				vif_delete(mrt, ct, true, nullptr);
	return NOTIFY_DONE;
}

constexpr struct net_protocol pim_protocol = {
	.handler = pim_rcv,
	.err_handler = nullptr,
	.no_policy = 0,
	.netns_ok = 1,
	.icmp_strict_tag_validation = 0,
};

struct pernet_operations net_ops;
struct notifier_block mr_notifier;

} // namespace

extern "C" int ip_mr_init(void)
{
	mrt_cachep = kmem_cache_create("ip_mrt_cache", sizeof(struct mfc_cache), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
				       nullptr);
	net_ops.init = net_init;
	net_ops.exit = net_exit;
	int err = register_pernet_subsys(&net_ops);
	if (err)
		goto reg_pernet_fail;
	mr_notifier.notifier_call = device_event;
	err = register_netdevice_notifier(&mr_notifier);
	if (err)
		goto reg_notif_fail;
	if (inet_add_protocol(&pim_protocol, IPPROTO_PIM) < 0) {
		pr_err("%s: can't add PIM protocol\n", "ip_mr_init");
		err = -EAGAIN;
		goto add_proto_fail;
	}
	rtnl_register(RTNL_FAMILY_IPMR, RTM_GETROUTE, rtm_getroute, rtm_dumproute, 0);
	rtnl_register(RTNL_FAMILY_IPMR, RTM_NEWROUTE, rtm_route, nullptr, 0);
	rtnl_register(RTNL_FAMILY_IPMR, RTM_DELROUTE, rtm_route, nullptr, 0);
	rtnl_register(RTNL_FAMILY_IPMR, RTM_GETLINK, nullptr, rtm_dumplink, 0);
	return 0;
add_proto_fail:
	unregister_netdevice_notifier(&mr_notifier);
reg_notif_fail:
	unregister_pernet_subsys(&net_ops);
reg_pernet_fail:
	kmem_cache_destroy(mrt_cachep);
	return err;
}
