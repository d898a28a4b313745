// Path state that follows the devices (dead, link-down, revived), the
// spread of flows over multipath routes by weight, the choice among
// default routes, a route's source address, and the encoding of a route
// record as a routing-netlink message.
#include "fib_internal.h"

#include <ovrin/arp.h>
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>
#include <ovrin/neighbour.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/nexthop.h>
#include <ovrin/printk.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/lwtunnel.h>
#include <uapi/ovrin/socket.h>

namespace {

inline bool nhc_ignores_linkdown(const struct fib_nh_common *nhc)
{
	if (!nhc->nhc_dev)
		return false;
	struct in_device *in_dev = __in_dev_get_rcu(nhc->nhc_dev);
	return in_dev && IN_DEV_IGNORE_ROUTES_WITH_LINKDOWN(in_dev);
}

// The path counts for the multipath spread: alive, and not link-down on
// a device that ignores link-down routes.
inline bool nh_counts(const struct fib_nh *nh)
{
	if (nh->fib_nh_flags & RTNH_F_DEAD)
		return false;
	return !((nh->fib_nh_flags & RTNH_F_LINKDOWN) && nhc_ignores_linkdown(&nh->nh_common));
}

// Whether a path's neighbour may carry traffic: a link-scope gateway
// whose entry exists but holds none of the valid states may not.
bool fib_good_nh(const struct fib_nh *nh)
{
	if (nh->fib_nh_scope != RT_SCOPE_LINK || !nh->fib_nh_dev)
		return true;
	if (nh->fib_nh_gw_family != AF_INET)
		return true;
	rcu_read_lock();
	struct neighbour *n = __ipv4_neigh_lookup_noref(nh->fib_nh_dev, nh->fib_nh_gw4);
	bool ok = !n || (READ_ONCE(n->nud_state) & NUD_VALID);
	rcu_read_unlock();
	return ok;
}

// Whether a default-route candidate is to be passed over; records the
// last resort on the way.
bool fib_detect_death(struct fib_info *fi, int order, struct fib_info **last_resort, int *last_idx, int dflt)
{
	const struct fib_nh_common *nhc = fib_info_nhc(fi, 0);
	int state = NUD_NONE;
	if (nhc->nhc_gw_family == AF_INET && nhc->nhc_dev) {
		struct neighbour *n = neigh_lookup(&arp_tbl, &nhc->nhc_gw.ipv4, nhc->nhc_dev);
		if (n) {
			state = n->nud_state;
			neigh_release(n);
		} else {
			return false;
		}
	} else {
		return false;
	}
	if (state == NUD_REACHABLE)
		return false;
	if ((state & NUD_VALID) && order != dflt)
		return false;
	if ((state & NUD_VALID) || (*last_idx < 0 && order > dflt && state != NUD_INCOMPLETE)) {
		*last_resort = fi;
		*last_idx = order;
	}
	return true;
}

void fib_select_default(const struct flowi4 *flp, struct fib_result *res)
{
	struct fib_info *fi = nullptr, *last_resort = nullptr;
	struct hlist_head *fa_head = res->fa_head;
	struct fib_table *tb = res->table;
	u8 slen = u8(32 - res->prefixlen);
	int order = -1, last_idx = -1;
	struct fib_alias *fa, *fa1 = nullptr;
	u32 last_prio = res->fi->fib_priority;
	u8 last_tos = 0;

	hlist_for_each_entry(fa, fa_head, fa_list) {
		struct fib_info *next_fi = fa->fa_info;
		if (fa->fa_slen != slen)
			continue;
		if (fa->fa_tos && fa->fa_tos != flp->flowi4_tos)
			continue;
		if (fa->tb_id != tb->tb_id)
			continue;
		if (next_fi->fib_priority > last_prio && fa->fa_tos == last_tos) {
			if (last_tos)
				continue;
			break;
		}
		if (next_fi->fib_flags & RTNH_F_DEAD)
			continue;
		last_tos = fa->fa_tos;
		last_prio = next_fi->fib_priority;
		if (next_fi->fib_scope != res->scope || fa->fa_type != RTN_UNICAST)
			continue;
		const struct fib_nh_common *nhc = fib_info_nhc(next_fi, 0);
		if (!nhc->nhc_gw_family || nhc->nhc_scope != RT_SCOPE_LINK)
			continue;
		fa->fa_state |= FA_S_ACCESSED;
		if (!fi) {
			if (next_fi != res->fi)
				break;
			fa1 = fa;
		} else if (!fib_detect_death(fi, order, &last_resort, &last_idx, fa1->fa_default)) {
			res->fi = fi;
			fa1->fa_default = s16(order);
			goto out;
		}
		fi = next_fi;
		order++;
	}
	if (order <= 0 || !fi) {
		if (fa1)
			fa1->fa_default = -1;
		goto out;
	}
	if (!fib_detect_death(fi, order, &last_resort, &last_idx, fa1->fa_default)) {
		res->fi = fi;
		fa1->fa_default = s16(order);
		goto out;
	}
	if (last_idx >= 0)
		res->fi = last_resort;
	fa1->fa_default = s16(last_idx);
out:
	res->nhc = fib_info_nhc(res->fi, 0);
	res->nh_sel = 0;
}

} // namespace

extern "C" void fib_rebalance(struct fib_info *fi)
{
	if (fib_info_num_path(fi) < 2 || fi->nh)
		return;
	int total = 0;
	for (int i = 0; i < fi->fib_nhs; i++)
		if (nh_counts(&fi->fib_nh[i]))
			total += fi->fib_nh[i].fib_nh_weight;
	int w = 0;
	for (int i = 0; i < fi->fib_nhs; i++) {
		struct fib_nh *nh = &fi->fib_nh[i];
		int upper_bound;
		if (nh_counts(nh)) {
			w += nh->fib_nh_weight;
			upper_bound = int(((u64(w) << 31) + total / 2) / u64(total)) - 1;
		} else {
			upper_bound = -1;
		}
		atomic_set(&nh->fib_nh_upper_bound, upper_bound);
	}
}

extern "C" void fib_select_multipath(struct fib_result *res, int hash)
{
	struct fib_info *fi = res->fi;
	struct net *net = fi->fib_net;
	bool first = false;

	if (fi->nh) {
		struct nexthop *nh = nexthop_select_path(fi->nh, hash);
		if (nh)
			res->nhc = nexthop_fib_nhc(nh, 0);
		return;
	}
	for (int i = 0; i < fi->fib_nhs; i++) {
		struct fib_nh *nh = &fi->fib_nh[i];
		if (net->ipv4.sysctl_fib_multipath_use_neigh) {
			if (!fib_good_nh(nh))
				continue;
			if (!first) {
				res->nh_sel = u8(i);
				res->nhc = &nh->nh_common;
				first = true;
			}
		}
		if (hash > atomic_read(&nh->fib_nh_upper_bound))
			continue;
		res->nh_sel = u8(i);
		res->nhc = &nh->nh_common;
		return;
	}
}

extern "C" void fib_select_path(struct net *net, struct fib_result *res, struct flowi4 *fl4, const struct sk_buff *skb)
{
	if (fl4->flowi4_oif)
		goto check_saddr;
	if (fib_info_num_path(res->fi) > 1) {
		int h = fib_multipath_hash(net, fl4, skb, nullptr);
		fib_select_multipath(res, h);
	} else if (!res->prefixlen && res->table->tb_num_default > 1 && res->type == RTN_UNICAST) {
		fib_select_default(fl4, res);
	}
check_saddr:
	if (!fl4->saddr)
		fl4->saddr = fib_result_prefsrc(net, res);
}

extern "C" __be32 fib_info_update_nhc_saddr(struct net *net, struct fib_nh_common *nhc, unsigned char scope)
{
	__be32 saddr = inet_select_addr(nhc->nhc_dev, nhc->nhc_gw_family == AF_INET ? nhc->nhc_gw.ipv4 : 0, scope);
	if (nhc->nhc_family == AF_INET) {
		struct fib_nh *nh = container_of(nhc, struct fib_nh, nh_common);
		nh->nh_saddr = saddr;
		nh->nh_saddr_genid = atomic_read(&net->ipv4.dev_addr_genid);
	}
	return saddr;
}

extern "C" __be32 fib_result_prefsrc(struct net *net, struct fib_result *res)
{
	struct fib_nh_common *nhc = res->nhc;
	if (res->fi->fib_prefsrc)
		return res->fi->fib_prefsrc;
	if (nhc->nhc_family == AF_INET) {
		struct fib_nh *nh = container_of(nhc, struct fib_nh, nh_common);
		if (nh->nh_saddr_genid == atomic_read(&net->ipv4.dev_addr_genid))
			return nh->nh_saddr;
	}
	return fib_info_update_nhc_saddr(net, nhc, res->fi->fib_scope);
}

extern "C" int ip_fib_check_default(__be32 gw, struct net_device *dev)
{
	fib_info_lock_guard guard;
	struct fib_nh *nh;
	hlist_for_each_entry(nh, fib_info_devhash_bucket(dev), nh_hash) {
		if (nh->fib_nh_dev == dev && nh->fib_nh_gw4 == gw && !(nh->fib_nh_flags & RTNH_F_DEAD))
			return 0;
	}
	return -1;
}

extern "C" int fib_sync_down_dev(struct net_device *dev, unsigned long event, bool force)
{
	int ret = 0;
	int scope = RT_SCOPE_NOWHERE;
	struct fib_info *prev_fi = nullptr;
	struct fib_nh *nh;
	if (force)
		scope = -1;
	hlist_for_each_entry(nh, fib_info_devhash_bucket(dev), nh_hash) {
		struct fib_info *fi = nh->nh_parent;
		int dead;
		if (nh->fib_nh_dev != dev || fi == prev_fi)
			continue;
		prev_fi = fi;
		dead = 0;
		for (int i = 0; i < fi->fib_nhs; i++) {
			struct fib_nh *nexthop_nh = &fi->fib_nh[i];
			if (nexthop_nh->fib_nh_flags & RTNH_F_DEAD) {
				dead++;
			} else if (nexthop_nh->fib_nh_dev == dev && nexthop_nh->fib_nh_scope != scope) {
				switch (event) {
				case NETDEV_DOWN:
				case NETDEV_UNREGISTER:
					nexthop_nh->fib_nh_flags |= RTNH_F_DEAD;
					nexthop_nh->fib_nh_flags |= RTNH_F_LINKDOWN;
					break;
				case NETDEV_CHANGE:
					nexthop_nh->fib_nh_flags |= RTNH_F_LINKDOWN;
					break;
				}
				dead++;
			}
			if (event == NETDEV_UNREGISTER && nexthop_nh->fib_nh_dev == dev) {
				dead = fi->fib_nhs;
				break;
			}
		}
		if (dead == fi->fib_nhs) {
			switch (event) {
			case NETDEV_DOWN:
			case NETDEV_UNREGISTER:
				fi->fib_flags |= RTNH_F_DEAD;
				fi->fib_flags |= RTNH_F_LINKDOWN;
				break;
			case NETDEV_CHANGE:
				fi->fib_flags |= RTNH_F_LINKDOWN;
				break;
			}
			ret++;
		}
		fib_rebalance(fi);
	}
	return ret;
}

extern "C" int fib_sync_up(struct net_device *dev, unsigned char nh_flags)
{
	struct fib_info *prev_fi = nullptr;
	struct fib_nh *nh;
	int ret = 0;
	if (!(dev->flags & IFF_UP))
		return 0;
	if (nh_flags & RTNH_F_DEAD) {
		unsigned int flags = dev_get_flags(dev);
		if (flags & (IFF_RUNNING | IFF_LOWER_UP))
			nh_flags |= RTNH_F_LINKDOWN;
	}
	hlist_for_each_entry(nh, fib_info_devhash_bucket(dev), nh_hash) {
		struct fib_info *fi = nh->nh_parent;
		int alive = 0;
		if (nh->fib_nh_dev != dev || fi == prev_fi)
			continue;
		prev_fi = fi;
		for (int i = 0; i < fi->fib_nhs; i++) {
			struct fib_nh *nexthop_nh = &fi->fib_nh[i];
			if (!(nexthop_nh->fib_nh_flags & nh_flags)) {
				alive++;
				continue;
			}
			if (!nexthop_nh->fib_nh_dev || !(nexthop_nh->fib_nh_dev->flags & IFF_UP))
				continue;
			if (nexthop_nh->fib_nh_dev != dev || !__in_dev_get_rtnl(dev))
				continue;
			alive++;
			nexthop_nh->fib_nh_flags &= u8(~nh_flags);
		}
		if (alive > 0) {
			fi->fib_flags &= ~nh_flags;
			ret++;
		}
		fib_rebalance(fi);
	}
	return ret;
}

extern "C" void fib_sync_mtu(struct net_device *dev, u32 orig_mtu)
{
	struct fib_nh *nh;
	hlist_for_each_entry(nh, fib_info_devhash_bucket(dev), nh_hash)
		if (nh->fib_nh_dev == dev)
			fib_nhc_update_mtu(&nh->nh_common, dev->mtu, orig_mtu);
}

extern "C" int fib_sync_down_addr(struct net_device *dev, __be32 local)
{
	int ret = 0;
	if (!fib_info_laddrhash || !local)
		return 0;
	struct net *net = dev_net(dev);
	u32 tb_id = l3mdev_fib_table_rcu(dev);
	if (!tb_id)
		tb_id = RT_TABLE_MAIN;
	unsigned int mask = fib_info_hash_size - 1;
	struct hlist_head *head = &fib_info_laddrhash[(local ^ (local >> 7) ^ (local >> 14)) & mask];
	struct fib_info *fi;
	hlist_for_each_entry(fi, head, fib_lhash) {
		if (fi->fib_net != net || fi->fib_tb_id != tb_id)
			continue;
		if (fi->fib_prefsrc == local) {
			fi->fib_flags |= RTNH_F_DEAD;
			fi->pfsrc_removed = true;
			ret++;
		}
	}
	return ret;
}

extern "C" int fib_nexthop_info(struct sk_buff *skb, const struct fib_nh_common *nhc, u8 rt_family,
				unsigned char *flags, bool skip_oif)
{
	if (nhc->nhc_flags & RTNH_F_DEAD)
		*flags |= RTNH_F_DEAD;
	if (nhc->nhc_flags & RTNH_F_LINKDOWN) {
		*flags |= RTNH_F_LINKDOWN;
		rcu_read_lock();
		if (nhc_ignores_linkdown(nhc))
			*flags |= RTNH_F_DEAD;
		rcu_read_unlock();
	}
	switch (nhc->nhc_gw_family) {
	case AF_INET:
		if (nla_put_be32(skb, RTA_GATEWAY, nhc->nhc_gw.ipv4))
			return -EMSGSIZE;
		break;
	case AF_INET6:
		if (rt_family != AF_INET6) {
			struct {
				u16 family;
				u8 addr[16];
			} __attribute__((packed)) via;
			via.family = AF_INET6;
			memcpy(via.addr, nhc->nhc_gw.ipv6, 16);
			if (nla_put(skb, RTA_VIA, 18, &via))
				return -EMSGSIZE;
		} else if (nla_put(skb, RTA_GATEWAY, 16, nhc->nhc_gw.ipv6)) {
			return -EMSGSIZE;
		}
		break;
	}
	*flags |= (nhc->nhc_flags & (RTNH_F_ONLINK | RTNH_F_OFFLOAD));
	if (!skip_oif && nhc->nhc_dev && nla_put_u32(skb, RTA_OIF, u32(nhc->nhc_dev->ifindex)))
		return -EMSGSIZE;
	if (nhc->nhc_lwtstate && lwtunnel_fill_encap(skb, nhc->nhc_lwtstate, RTA_ENCAP, RTA_ENCAP_TYPE) < 0)
		return -EMSGSIZE;
	return 0;
}

extern "C" int fib_add_nexthop(struct sk_buff *skb, const struct fib_nh_common *nhc, int nh_weight, u8 rt_family,
			       u32 nh_tclassid)
{
	auto *rtnh = static_cast<struct rtnexthop *>(nla_reserve_nohdr(skb, sizeof(struct rtnexthop)));
	if (!rtnh)
		return -EMSGSIZE;
	rtnh->rtnh_hops = u8(nh_weight - 1);
	rtnh->rtnh_ifindex = nhc->nhc_dev ? nhc->nhc_dev->ifindex : 0;
	unsigned char flags = 0;
	if (fib_nexthop_info(skb, nhc, rt_family, &flags, true) < 0)
		return -EMSGSIZE;
	rtnh->rtnh_flags = flags;
	if (nh_tclassid && nla_put_u32(skb, RTA_FLOW, nh_tclassid))
		return -EMSGSIZE;
	rtnh->rtnh_len = u16(skb_tail_pointer(skb) - reinterpret_cast<unsigned char *>(rtnh));
	return 0;
}

extern "C" int fib_dump_info(struct sk_buff *skb, u32 portid, u32 seq, int event, const struct fib_rt_info *fri,
			     unsigned int flags)
{
	unsigned int nhs = unsigned(fib_info_num_path(fri->fi));
	struct fib_info *fi = fri->fi;
	u32 tb_id = fri->tb_id;
	struct nlmsghdr *nlh = nlmsg_put(skb, portid, seq, event, sizeof(struct rtmsg), int(flags));
	if (!nlh)
		return -EMSGSIZE;
	auto *rtm = static_cast<struct rtmsg *>(nlmsg_data(nlh));
	rtm->rtm_family = AF_INET;
	rtm->rtm_dst_len = u8(fri->dst_len);
	rtm->rtm_src_len = 0;
	rtm->rtm_tos = fri->tos;
	rtm->rtm_table = tb_id < 256 ? u8(tb_id) : u8(RT_TABLE_COMPAT);
	rtm->rtm_type = fri->type;
	rtm->rtm_flags = fi->fib_flags;
	rtm->rtm_scope = fi->fib_scope;
	rtm->rtm_protocol = fi->fib_protocol;

	if (nla_put_u32(skb, RTA_TABLE, tb_id))
		goto nla_put_failure;
	if (rtm->rtm_dst_len && nla_put_be32(skb, RTA_DST, fri->dst))
		goto nla_put_failure;
	if (fi->fib_priority && nla_put_u32(skb, RTA_PRIORITY, fi->fib_priority))
		goto nla_put_failure;
	// The shared default record is all zero: nothing to put.
	if (fi->fib_metrics != &dst_default_metrics && rtnetlink_put_metrics(skb, fi->fib_metrics->metrics) < 0)
		goto nla_put_failure;
	if (fi->fib_prefsrc && nla_put_be32(skb, RTA_PREFSRC, fi->fib_prefsrc))
		goto nla_put_failure;

	if (fi->nh) {
		if (nla_put_u32(skb, RTA_NH_ID, nexthop_id(fi->nh)))
			goto nla_put_failure;
		if (!fi->fib_net->ipv4.sysctl_nexthop_compat_mode)
			goto offload;
	}
	if (nhs == 1) {
		const struct fib_nh_common *nhc = fib_info_nhc(fi, 0);
		unsigned char nh_flags = 0;
		if (fib_nexthop_info(skb, nhc, AF_INET, &nh_flags, false) < 0)
			goto nla_put_failure;
		rtm->rtm_flags = nh_flags;
		if (nhc->nhc_family == AF_INET) {
			const struct fib_nh *nh = container_of(nhc, const struct fib_nh, nh_common);
			if (nh->nh_tclassid && nla_put_u32(skb, RTA_FLOW, nh->nh_tclassid))
				goto nla_put_failure;
		}
	} else {
		struct nlattr *mp = nla_nest_start_noflag(skb, RTA_MULTIPATH);
		if (!mp)
			goto nla_put_failure;
		for (unsigned int i = 0; i < nhs; i++) {
			// A route over a nexthop group has no paths of its own:
			// its paths are the group's members.
			if (fi->nh) {
				if (fib_add_nexthop(skb, fib_info_nhc(fi, int(i)), nexthop_path_weight(fi->nh, int(i)),
						    AF_INET, 0) < 0)
					goto nla_put_failure;
				continue;
			}
			const struct fib_nh *nh = &fi->fib_nh[i];
			if (fib_add_nexthop(skb, &nh->nh_common, nh->fib_nh_weight, AF_INET, nh->nh_tclassid) < 0)
				goto nla_put_failure;
		}
		nla_nest_end(skb, mp);
	}
offload:
	if (fri->offload)
		rtm->rtm_flags |= RTM_F_OFFLOAD;
	if (fri->trap)
		rtm->rtm_flags |= RTM_F_TRAP;
	nlmsg_end(skb, nlh);
	return 0;

nla_put_failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

extern "C" void rtmsg_fib(int event, __be32 key, struct fib_alias *fa, int dst_len, u32 tb_id,
			  const struct nl_info *info, unsigned int nlm_flags)
{
	struct net *net = info ? info->nl_net : fa->fa_info->fib_net;
	u32 seq = info && info->nlh ? info->nlh->nlmsg_seq : 0;
	u32 portid = info ? info->portid : 0;
	size_t payload = NLMSG_ALIGN(sizeof(struct rtmsg)) + nla_total_size(4) + nla_total_size(4) + nla_total_size(4) +
			 nla_total_size(4) + nla_total_size(16) + nla_total_size(4) + nla_total_size(4) * RTAX_MAX +
			 nla_total_size(4);
	int nhs = fib_info_num_path(fa->fa_info);
	if (nhs > 1 || !fa->fa_info->nh)
		payload += nla_total_size(0) +
			   size_t(nhs > 0 ? nhs : 1) * (NLA_ALIGN(sizeof(struct rtnexthop)) + 2 * nla_total_size(4) +
							nla_total_size(16) + nla_total_size(4));
	struct sk_buff *skb = nlmsg_new(unsigned(payload), GFP_KERNEL);
	int err = -ENOBUFS;
	if (!skb)
		goto errout;
	{
		struct fib_rt_info fri = {};
		fri.fi = fa->fa_info;
		fri.tb_id = tb_id;
		fri.dst = key;
		fri.dst_len = dst_len;
		fri.tos = fa->fa_tos;
		fri.type = fa->fa_type;
		fri.offload = fa->offload;
		fri.trap = fa->trap;
		err = fib_dump_info(skb, portid, seq, event, &fri, nlm_flags);
	}
	if (err < 0) {
		pr_warn_once("fib: route message did not fit\n");
		kfree_skb(skb);
		goto errout;
	}
	rtnl_notify(skb, net, portid, RTNLGRP_IPV4_ROUTE, info ? info->nlh : nullptr, GFP_KERNEL);
	return;
errout:
	rtnl_set_sk_err(net, RTNLGRP_IPV4_ROUTE, err);
}
