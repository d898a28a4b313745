// Multicast routing as the routing daemon and administrators drive it:
// the options of the daemon's raw IGMP socket, the statistics ioctls,
// vifs (with the PIM register device) and cache entries, flushing, the
// multicast-routing netlink family (routes, tables and vifs,
// notifications), /proc/net/ip_mr_vif and ip_mr_cache, PIM register
// input, and the per-namespace and start-up wiring.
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

constexpr u8 RTPROT_MROUTED = 17;
constexpr int MROUTE_MSG_SIZE = 512;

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

int fill_mroute(struct mr_table *mrt, struct sk_buff *skb, u32 portid, u32 seq, struct mfc_cache *c, int cmd,
		int flags)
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

// ---- Vifs ----

// The device's and the namespace's "mc_forwarding" count, told.
void mc_forwarding_change(struct net_device *dev, int by)
{
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return;
	IPV4_DEVCONF(in_dev->cnf, MC_FORWARDING) += by;
	inet_netconf_notify_devconf(dev_net(dev), RTM_NEWNETCONF, NETCONFA_MC_FORWARDING, dev->ifindex,
				    &in_dev->cnf);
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

int mfc_add(struct net *net, struct mr_table *mrt, const struct mfcctl *mfc, bool mrtsock, int parent)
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

void mfc_unlink(struct mr_table *mrt, struct mfc_cache *c)
{
	rhltable_remove(&mrt->mfc_hash, &c->_c.mnode, rht_params);
	list_del_rcu(&c->_c.list);
	notify_mfc(mrt->net, FIB_EVENT_ENTRY_DEL, c, mrt->id);
	netlink_event(mrt, c, RTM_DELROUTE);
	cache_put(c);
}

int mfc_delete(struct mr_table *mrt, const struct mfcctl *mfc, int parent)
{
	rcu_read_lock();
	struct mfc_cache *c = cache_find_parent(mrt, mfc->mfcc_origin, mfc->mfcc_mcastgrp, parent);
	rcu_read_unlock();
	if (!c)
		return -ENOENT;
	mfc_unlink(mrt, c);
	return 0;
}

void mroute_clean_tables(struct mr_table *mrt, int flags)
{
	if (flags & (MRT_FLUSH_VIFS | MRT_FLUSH_VIFS_STATIC)) {
		LIST_HEAD(list);
		for (int i = 0; i < mrt->maxvif; i++) {
			if (!vif_exists(mrt, i))
				continue;
			const int kind = (mrt->vif_table[i].flags & VIFF_STATIC) ? MRT_FLUSH_VIFS_STATIC : MRT_FLUSH_VIFS;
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
	int val = 0;
	union {
		struct vifctl vif;
		struct mfcctl mfc;
		u32 uval;
	} arg;
	struct mr_table *mrt = table_of(sk);
	if (!mrt) {
		ret = -ENOENT;
		goto out_unlock;
	}
	if (optname != MRT_INIT && sk != READ_ONCE(mrt->mroute_sk) &&
	    !ns_capable(net->user_ns, CAP_NET_ADMIN)) {
		ret = -EACCES;
		goto out_unlock;
	}
	switch (optname) {
	case MRT_INIT:
	case MRT_ASSERT:
	case MRT_PIM:
	case MRT_FLUSH:
		if (optlen != sizeof(int)) {
			ret = -EINVAL;
			goto out_unlock;
		}
		if (copy_from_sockptr(&val, optval, sizeof val)) {
			ret = -EFAULT;
			goto out_unlock;
		}
		break;
	case MRT_ADD_VIF:
	case MRT_DEL_VIF:
	case MRT_ADD_MFC:
	case MRT_DEL_MFC:
	case MRT_ADD_MFC_PROXY:
	case MRT_DEL_MFC_PROXY:
	case MRT_TABLE: {
		const unsigned int want = optname == MRT_TABLE ? sizeof(u32)
					  : optname <= MRT_DEL_VIF ? sizeof(struct vifctl)
								   : sizeof(struct mfcctl);
		if (optlen != want) {
			ret = -EINVAL;
			goto out_unlock;
		}
		if (copy_from_sockptr(&arg, optval, want)) {
			ret = -EFAULT;
			goto out_unlock;
		}
		break;
	}
	default:
		break;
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
		mroute_clean_tables(mrt, val);
		break;
	case MRT_ASSERT:
		mrt->mroute_do_assert = val != 0;
		break;
	case MRT_PIM: {
		const bool on = val != 0;
		if (on != mrt->mroute_do_pim) {
			mrt->mroute_do_pim = on;
			mrt->mroute_do_assert = on;
			mrt->mroute_do_wrvifwhole = val == IGMPMSG_WRVIFWHOLE;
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

// ---- PIM register input ----

// Re-injects the packet inside a register as received on the register
// vif: 0, or 1 when the caller must drop it.
int pim_decap(struct mr_table *mrt, struct sk_buff *skb, unsigned int pimlen)
{
	auto *encap = reinterpret_cast<struct iphdr *>(skb_transport_header(skb) + pimlen);
	if (!ipv4_is_multicast(encap->daddr) || !encap->tot_len ||
	    ntohs(encap->tot_len) + pimlen > unsigned(skb->len))
		return 1;
	struct net_device *reg_dev = nullptr;
	spin_lock(&mrt_lock);
	if (mrt->mroute_reg_vif_num >= 0)
		reg_dev = mrt->vif_table[mrt->mroute_reg_vif_num].dev;
	spin_unlock(&mrt_lock);
	if (!reg_dev)
		return 1;
	skb->mac_header = skb->network_header;
	skb_pull(skb, unsigned(reinterpret_cast<u8 *>(encap) - skb->data));
	skb_reset_network_header(skb);
	skb->protocol = htons(ETH_P_IP);
	skb->ip_summed = CHECKSUM_NONE;
	skb_scrub_packet(skb, !net_eq(dev_net(skb->dev), dev_net(reg_dev)));
	skb->dev = reg_dev;
	reg_dev->stats.rx_packets++;
	reg_dev->stats.rx_bytes += skb->len;
	netif_rx(skb);
	return 0;
}

} // namespace

extern "C" int pim_rcv_v1(struct sk_buff *skb)
{
	if (pskb_may_pull(skb, sizeof(struct igmphdr) + sizeof(struct iphdr))) {
		const auto *pim = reinterpret_cast<const struct igmphdr *>(skb_transport_header(skb));
		struct mr_table *mrt = ipmr_rt_fib_lookup(dev_net(skb->dev), skb);
		if (!IS_ERR(mrt) && mrt->mroute_do_pim && pim->group == htonl(PIM_V1_VERSION) &&
		    pim->code == PIM_V1_REGISTER && !pim_decap(mrt, skb, sizeof(struct igmphdr)))
			return 0;
	}
	kfree_skb(skb);
	return 0;
}

extern "C" int pim_rcv(struct sk_buff *skb)
{
	if (pskb_may_pull(skb, sizeof(struct pimreghdr) + sizeof(struct iphdr))) {
		const auto *pim = reinterpret_cast<const struct pimreghdr *>(skb_transport_header(skb));
		if (pim->type == ((PIM_VERSION << 4) | PIM_REGISTER) && !(pim->flags & htonl(PIM_NULL_REGISTER)) &&
		    (!csum_fold(csum_partial(pim, sizeof *pim, 0)) ||
		     !csum_fold(skb_checksum(skb, 0, int(skb->len), 0)))) {
			struct mr_table *mrt = ipmr_rt_fib_lookup(dev_net(skb->dev), skb);
			if (!IS_ERR(mrt) && !pim_decap(mrt, skb, sizeof(struct pimreghdr)))
				return 0;
		}
	}
	kfree_skb(skb);
	return 0;
}

namespace {

// ---- Netlink ----

int rtm_getroute(struct sk_buff *in_skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(in_skb->sk);
	struct nlattr *tb[RTA_MAX + 1];
	if (nlh->nlmsg_len < u32(nlmsg_msg_size(sizeof(struct rtmsg)))) {
		NL_SET_ERR_MSG(extack, "ipv4: Invalid header for multicast route get request");
		return -EINVAL;
	}
	const auto *rtm = static_cast<const struct rtmsg *>(nlmsg_data(nlh));
	int err;
	if (!netlink_strict_get_check(in_skb)) {
		err = nlmsg_parse_deprecated(nlh, sizeof(*rtm), tb, RTA_MAX, rtm_ipv4_policy, extack);
	} else {
		if ((rtm->rtm_src_len && rtm->rtm_src_len != 32) || (rtm->rtm_dst_len && rtm->rtm_dst_len != 32) ||
		    rtm->rtm_tos || rtm->rtm_table || rtm->rtm_protocol || rtm->rtm_scope || rtm->rtm_type ||
		    rtm->rtm_flags) {
			NL_SET_ERR_MSG(extack, "ipv4: Invalid values in header for multicast route get request");
			return -EINVAL;
		}
		err = nlmsg_parse(nlh, sizeof(*rtm), tb, RTA_MAX, rtm_ipv4_policy, extack);
		if (err)
			return err;
		if ((tb[RTA_SRC] && !rtm->rtm_src_len) || (tb[RTA_DST] && !rtm->rtm_dst_len)) {
			NL_SET_ERR_MSG(extack, "ipv4: rtm_src_len and rtm_dst_len must be 32 for IPv4");
			return -EINVAL;
		}
		for (int i = 0; i <= RTA_MAX; i++) {
			if (tb[i] && i != RTA_SRC && i != RTA_DST && i != RTA_TABLE) {
				NL_SET_ERR_MSG(extack, "ipv4: Unsupported attribute in multicast route get request");
				return -EINVAL;
			}
		}
	}
	if (err < 0)
		return err;
	const __be32 src = tb[RTA_SRC] ? __be32(nla_get_u32(tb[RTA_SRC])) : 0;
	const __be32 grp = tb[RTA_DST] ? __be32(nla_get_u32(tb[RTA_DST])) : 0;
	const u32 tableid = tb[RTA_TABLE] ? nla_get_u32(tb[RTA_TABLE]) : 0;
	struct mr_table *mrt = get_table(net, tableid ? tableid : RT_TABLE_DEFAULT_MR);
	if (!mrt)
		return -ENOENT;
	rcu_read_lock();
	struct mfc_cache *cache = cache_find_parent(mrt, src, grp, -1);
	rcu_read_unlock();
	if (!cache)
		return -ENOENT;
	struct sk_buff *skb = nlmsg_new(MROUTE_MSG_SIZE, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	err = fill_mroute(mrt, skb, NETLINK_CB(in_skb).portid, nlh->nlmsg_seq, cache, RTM_NEWROUTE, 0);
	if (err < 0) {
		kfree_skb(skb);
		return err;
	}
	return rtnl_unicast(skb, net, NETLINK_CB(in_skb).portid);
}

int rtm_route(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tb[RTA_MAX + 1];
	int err = nlmsg_parse_deprecated(nlh, sizeof(struct rtmsg), tb, RTA_MAX, rtm_ipv4_policy, extack);
	if (err < 0)
		return err;
	const auto *rtm = static_cast<const struct rtmsg *>(nlmsg_data(nlh));
	if (rtm->rtm_family != RTNL_FAMILY_IPMR || rtm->rtm_dst_len != 32 || rtm->rtm_type != RTN_MULTICAST ||
	    rtm->rtm_scope != RT_SCOPE_UNIVERSE ||
	    (rtm->rtm_protocol != RTPROT_STATIC && rtm->rtm_protocol != RTPROT_MROUTED))
		return -EINVAL;
	struct mfcctl mfcc = {};
	struct net_device *dev = nullptr;
	if (tb[RTA_SRC])
		mfcc.mfcc_origin = __be32(nla_get_u32(tb[RTA_SRC]));
	if (tb[RTA_DST])
		mfcc.mfcc_mcastgrp = __be32(nla_get_u32(tb[RTA_DST]));
	if (tb[RTA_IIF]) {
		dev = __dev_get_by_index(net, int(nla_get_u32(tb[RTA_IIF])));
		if (!dev)
			return -ENODEV;
	}
	if (tb[RTA_MULTIPATH]) {
		int remaining = nla_len(tb[RTA_MULTIPATH]);
		auto *rtnh = static_cast<struct rtnexthop *>(nla_data(tb[RTA_MULTIPATH]));
		for (; rtnh_ok(rtnh, remaining); rtnh = rtnh_next(rtnh, &remaining)) {
			if (rtnh->rtnh_ifindex < 0 || rtnh->rtnh_ifindex >= MAXVIFS)
				return -EINVAL;
			mfcc.mfcc_ttls[rtnh->rtnh_ifindex] = rtnh->rtnh_hops;
		}
		if (remaining > 0)
			return -EINVAL;
	}
	const u32 tblid = tb[RTA_TABLE] ? nla_get_u32(tb[RTA_TABLE]) : RT_TABLE_DEFAULT_MR;
	struct mr_table *mrt = get_table(net, tblid);
	if (!mrt)
		return -ENOENT;
	mfcc.mfcc_parent = u16(dev ? find_vif(mrt, dev) : -1);
	const int parent = tb[RTA_PREFSRC] ? mfcc.mfcc_parent : -1;
	if (nlh->nlmsg_type == RTM_NEWROUTE)
		return mfc_add(net, mrt, &mfcc, rtm->rtm_protocol == RTPROT_MROUTED, parent);
	return mfc_delete(mrt, &mfcc, parent);
}

// Entries of one table from the entry index in cb->args[1] on.
int table_dump(struct mr_table *mrt, struct sk_buff *skb, struct netlink_callback *cb)
{
	const long s_e = cb->args[1];
	long e = 0;
	int err = 0;
	const u32 portid = NETLINK_CB(cb->skb).portid;
	struct mr_mfc *c;
	list_for_each_entry_rcu(c, &mrt->mfc_cache_list, list) {
		if (e >= s_e) {
			err = fill_mroute(mrt, skb, portid, cb->nlh->nlmsg_seq, mfc_of(c), RTM_NEWROUTE, NLM_F_MULTI);
			if (err < 0)
				goto out;
		}
		e++;
	}
	spin_lock_bh(&mfc_unres_lock);
	list_for_each_entry(c, &mrt->mfc_unres_queue, list) {
		if (e >= s_e) {
			err = fill_mroute(mrt, skb, portid, cb->nlh->nlmsg_seq, mfc_of(c), RTM_NEWROUTE, NLM_F_MULTI);
			if (err < 0)
				break;
		}
		e++;
	}
	spin_unlock_bh(&mfc_unres_lock);
	if (!err)
		e = 0;
out:
	cb->args[1] = e;
	return err;
}

int rtm_dumproute(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct net *net = sock_net(skb->sk);
	struct fib_dump_filter filter = {};
	if (cb->strict_check) {
		const int err = ip_valid_fib_dump_req(net, cb->nlh, &filter, cb);
		if (err < 0)
			return err;
	}
	rcu_read_lock();
	if (filter.table_id) {
		struct mr_table *mrt = get_table(net, filter.table_id);
		if (!mrt) {
			rcu_read_unlock();
			if (static_cast<const struct rtgenmsg *>(nlmsg_data(cb->nlh))->rtgen_family !=
			    RTNL_FAMILY_IPMR)
				return int(skb->len);
			NL_SET_ERR_MSG(cb->extack, "ipv4: MR table does not exist");
			return -ENOENT;
		}
		table_dump(mrt, skb, cb);
	} else {
		long t = 0;
		struct mr_table *mrt;
		list_for_each_entry_rcu(mrt, &net->ipv4.mr_tables, list) {
			if (t++ < cb->args[0])
				continue;
			if (table_dump(mrt, skb, cb) < 0) {
				t--;
				break;
			}
		}
		cb->args[0] = t;
	}
	rcu_read_unlock();
	return int(skb->len);
}

bool fill_table(struct mr_table *mrt, struct sk_buff *skb)
{
	return !nla_put_u32(skb, IPMRA_TABLE_ID, mrt->id) &&
	       !nla_put_u32(skb, IPMRA_TABLE_CACHE_RES_QUEUE_LEN, u32(atomic_read(&mrt->cache_resolve_queue_len))) &&
	       !nla_put_s32(skb, IPMRA_TABLE_MROUTE_REG_VIF_NUM, mrt->mroute_reg_vif_num) &&
	       !nla_put_u8(skb, IPMRA_TABLE_MROUTE_DO_ASSERT, mrt->mroute_do_assert) &&
	       !nla_put_u8(skb, IPMRA_TABLE_MROUTE_DO_PIM, mrt->mroute_do_pim) &&
	       !nla_put_u8(skb, IPMRA_TABLE_MROUTE_DO_WRVIFWHOLE, mrt->mroute_do_wrvifwhole);
}

bool fill_vif(struct mr_table *mrt, int vifid, struct sk_buff *skb)
{
	const struct vif_device *vif = &mrt->vif_table[vifid];
	if (!vif->dev)
		return true;
	struct nlattr *nest = nla_nest_start_noflag(skb, IPMRA_VIF);
	if (!nest)
		return false;
	if (nla_put_u32(skb, IPMRA_VIFA_IFINDEX, u32(vif->dev->ifindex)) ||
	    nla_put_u32(skb, IPMRA_VIFA_VIF_ID, u32(vifid)) || nla_put_u16(skb, IPMRA_VIFA_FLAGS, vif->flags) ||
	    nla_put_u64_64bit(skb, IPMRA_VIFA_BYTES_IN, vif->bytes_in, IPMRA_VIFA_PAD) ||
	    nla_put_u64_64bit(skb, IPMRA_VIFA_BYTES_OUT, vif->bytes_out, IPMRA_VIFA_PAD) ||
	    nla_put_u64_64bit(skb, IPMRA_VIFA_PACKETS_IN, vif->pkt_in, IPMRA_VIFA_PAD) ||
	    nla_put_u64_64bit(skb, IPMRA_VIFA_PACKETS_OUT, vif->pkt_out, IPMRA_VIFA_PAD) ||
	    nla_put_be32(skb, IPMRA_VIFA_LOCAL_ADDR, vif->local) ||
	    nla_put_be32(skb, IPMRA_VIFA_REMOTE_ADDR, vif->remote)) {
		nla_nest_cancel(skb, nest);
		return false;
	}
	nla_nest_end(skb, nest);
	return true;
}

int valid_link_dump(const struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	if (nlh->nlmsg_len < u32(nlmsg_msg_size(sizeof(struct ifinfomsg)))) {
		NL_SET_ERR_MSG(extack, "ipv4: Invalid header for ipmr link dump");
		return -EINVAL;
	}
	if (nlmsg_attrlen(nlh, sizeof(struct ifinfomsg))) {
		NL_SET_ERR_MSG(extack, "Invalid data after header in ipmr link dump");
		return -EINVAL;
	}
	const auto *ifm = static_cast<const struct ifinfomsg *>(nlmsg_data(nlh));
	if (ifm->__ifi_pad || ifm->ifi_type || ifm->ifi_flags || ifm->ifi_change || ifm->ifi_index) {
		NL_SET_ERR_MSG(extack, "Invalid values in header for ipmr link dump request");
		return -EINVAL;
	}
	return 0;
}

int rtm_dumplink(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct net *net = sock_net(skb->sk);
	if (cb->strict_check) {
		const int err = valid_link_dump(cb->nlh, cb->extack);
		if (err < 0)
			return err;
	}
	const long s_t = cb->args[0];
	long s_m = cb->args[1];
	long t = 0, e = 0;
	struct mr_table *mrt;
	list_for_each_entry(mrt, &net->ipv4.mr_tables, list) {
		if (t < s_t)
			goto skip_table;
		{
			struct nlmsghdr *nlh = nlmsg_put(skb, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq,
							 RTM_NEWLINK, sizeof(struct ifinfomsg), NLM_F_MULTI);
			if (!nlh)
				break;
			auto *hdr = static_cast<struct ifinfomsg *>(nlmsg_data(nlh));
			memset(hdr, 0, sizeof *hdr);
			hdr->ifi_family = RTNL_FAMILY_IPMR;
			struct nlattr *af = nla_nest_start_noflag(skb, IFLA_AF_SPEC);
			if (!af) {
				nlmsg_cancel(skb, nlh);
				goto out;
			}
			if (!fill_table(mrt, skb)) {
				nla_nest_cancel(skb, af);
				nlmsg_cancel(skb, nlh);
				goto out;
			}
			struct nlattr *vifs = nla_nest_start_noflag(skb, IPMRA_TABLE_VIFS);
			if (!vifs) {
				nla_nest_end(skb, af);
				nlmsg_end(skb, nlh);
				goto out;
			}
			for (int i = 0; i < mrt->maxvif; i++) {
				if (e >= s_m && !fill_vif(mrt, i, skb)) {
					// Closed here; the next part resumes at this vif.
					nla_nest_end(skb, vifs);
					nla_nest_end(skb, af);
					nlmsg_end(skb, nlh);
					goto out;
				}
				e++;
			}
			s_m = 0;
			e = 0;
			nla_nest_end(skb, vifs);
			nla_nest_end(skb, af);
			nlmsg_end(skb, nlh);
		}
	skip_table:
		t++;
	}
out:
	cb->args[1] = e;
	cb->args[0] = t;
	return int(skb->len);
}

// ---- /proc ----

int vif_show(struct seq_file *seq, void *)
{
	struct mr_table *mrt = get_table(seq_file_single_net(seq), RT_TABLE_DEFAULT_MR);
	if (!mrt)
		return -ENOENT;
	seq_puts(seq, "Interface      BytesIn  PktsIn  BytesOut PktsOut Flags Local    Remote\n");
	spin_lock_bh(&mrt_lock);
	for (int i = 0; i < mrt->maxvif; i++) {
		const struct vif_device *v = &mrt->vif_table[i];
		if (!v->dev)
			continue;
		seq_printf(seq, "%2td %-10s %8ld %7ld  %8ld %7ld %05X %08X %08X\n", ptrdiff_t(i), v->dev->name,
			   long(v->bytes_in), long(v->pkt_in), long(v->bytes_out), long(v->pkt_out),
			   unsigned(v->flags), unsigned(v->local), unsigned(v->remote));
	}
	spin_unlock_bh(&mrt_lock);
	return 0;
}

void cache_line(struct seq_file *seq, struct mr_table *mrt, struct mr_mfc *c, bool resolved)
{
	seq_printf(seq, "%08X %08X %-3hd", unsigned(mfc_of(c)->mfc_mcastgrp), unsigned(mfc_of(c)->mfc_origin),
		   short(c->mfc_parent));
	if (resolved) {
		seq_printf(seq, " %8lu %8lu %8lu", c->mfc_un.res.pkt, c->mfc_un.res.bytes, c->mfc_un.res.wrong_if);
		for (int n = c->mfc_un.res.minvif; n < c->mfc_un.res.maxvif; n++)
			if (vif_exists(mrt, n) && c->mfc_un.res.ttls[n] < 255)
				seq_printf(seq, " %2d:%-3d", n, c->mfc_un.res.ttls[n]);
	} else {
		seq_printf(seq, " %8lu %8lu %8lu", 0UL, 0UL, 0UL);
	}
	seq_putc(seq, '\n');
}

int cache_show(struct seq_file *seq, void *)
{
	struct mr_table *mrt = get_table(seq_file_single_net(seq), RT_TABLE_DEFAULT_MR);
	if (!mrt)
		return -ENOENT;
	seq_puts(seq, "Group    Origin   Iif     Pkts    Bytes    Wrong Oifs\n");
	struct mr_mfc *c;
	rcu_read_lock();
	spin_lock_bh(&mrt_lock);
	list_for_each_entry_rcu(c, &mrt->mfc_cache_list, list)
		cache_line(seq, mrt, c, true);
	spin_unlock_bh(&mrt_lock);
	rcu_read_unlock();
	spin_lock_bh(&mfc_unres_lock);
	list_for_each_entry(c, &mrt->mfc_unres_queue, list)
		cache_line(seq, mrt, c, false);
	spin_unlock_bh(&mfc_unres_lock);
	return 0;
}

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
	struct mr_table *mrt;
	list_for_each_entry(mrt, &dev_net(dev)->ipv4.mr_tables, list)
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
