// Multicast routing over netlink: route queries, additions and
// deletions of cache entries, and the dumps of routes and of tables with
// their vifs.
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
using namespace ipmr;

namespace {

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

} // namespace

int ipmr::rtm_getroute(struct sk_buff *in_skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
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

int ipmr::rtm_route(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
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

int ipmr::rtm_dumproute(struct sk_buff *skb, struct netlink_callback *cb)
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
			if (static_cast<const struct rtgenmsg *>(nlmsg_data(cb->nlh))->rtgen_family != RTNL_FAMILY_IPMR)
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

int ipmr::rtm_dumplink(struct sk_buff *skb, struct netlink_callback *cb)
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
