// Route queries: RTM_GETROUTE resolves a probe packet built from the
// request as input or output resolution would, and answers with the
// entry it got (or the FIB route that matched); the same message builder
// reports the entries bound to next-hop exceptions in FIB dumps.
#include <ovrin/route.h>

#include "fib_internal.h"
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/ip_fib.h>
#include <ovrin/jiffies.h>
#include <ovrin/mroute.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/rculist.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <uapi/ovrin/icmp.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/socket.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/udp.h>

// Set on a reply when the probe would have been redirected.
#define RTCF_DOREDIRECT 0x01000000

namespace {

// The probe: an IPv4 header and, for TCP, UDP and ICMP, the transport
// header resolution may look at.
struct sk_buff *route_query_probe(__be32 src, __be32 dst, u8 ip_proto, __be16 sport, __be16 dport)
{
	struct sk_buff *skb = alloc_skb(3840, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reset_mac_header(skb);
	skb_reset_network_header(skb);
	skb->protocol = htons(ETH_P_IP);
	auto *iph = static_cast<struct iphdr *>(skb_put_zero(skb, sizeof(struct iphdr)));
	iph->version = 4;
	iph->ihl = 5;
	iph->protocol = ip_proto;
	iph->saddr = src;
	iph->daddr = dst;
	skb_set_transport_header(skb, int(skb->len));
	switch (ip_proto) {
	case IPPROTO_UDP: {
		auto *uh = static_cast<struct udphdr *>(skb_put_zero(skb, sizeof(struct udphdr)));
		uh->source = sport;
		uh->dest = dport;
		uh->len = htons(sizeof(struct udphdr));
		break;
	}
	case IPPROTO_TCP: {
		auto *th = static_cast<struct tcphdr *>(skb_put_zero(skb, sizeof(struct tcphdr)));
		th->source = sport;
		th->dest = dport;
		th->doff = sizeof(struct tcphdr) / 4;
		th->rst = 1;
		u64 s = u64(src) + dst + (u64(IPPROTO_TCP + sizeof(struct tcphdr)) << 8);
		s = (s & 0xffffffff) + (s >> 32);
		s = (s & 0xffffffff) + (s >> 32);
		th->check = csum_fold(__wsum(s));
		break;
	}
	case IPPROTO_ICMP: {
		auto *ih = static_cast<struct icmphdr *>(skb_put_zero(skb, sizeof(struct icmphdr)));
		ih->type = ICMP_ECHO;
		break;
	}
	}
	return skb;
}

int valid_getroute_req(struct sk_buff *skb, const struct nlmsghdr *nlh, struct nlattr **tb,
		       struct netlink_ext_ack *extack)
{
	if (nlh->nlmsg_len < u32(nlmsg_msg_size(sizeof(struct rtmsg)))) {
		NL_SET_ERR_MSG(extack, "ipv4: Invalid header for route get request");
		return -EINVAL;
	}
	if (!netlink_strict_get_check(skb))
		return nlmsg_parse_deprecated(nlh, sizeof(struct rtmsg), tb, RTA_MAX, rtm_ipv4_policy, extack);
	const auto *rtm = static_cast<const struct rtmsg *>(nlmsg_data(nlh));
	if ((rtm->rtm_src_len && rtm->rtm_src_len != 32) || (rtm->rtm_dst_len && rtm->rtm_dst_len != 32) ||
	    rtm->rtm_table || rtm->rtm_protocol || rtm->rtm_scope || rtm->rtm_type) {
		NL_SET_ERR_MSG(extack, "ipv4: Invalid values in header for route get request");
		return -EINVAL;
	}
	if (rtm->rtm_flags & ~(RTM_F_NOTIFY | RTM_F_LOOKUP_TABLE | RTM_F_FIB_MATCH)) {
		NL_SET_ERR_MSG(extack, "ipv4: Unsupported rtm_flags for route get request");
		return -EINVAL;
	}
	int err = nlmsg_parse(nlh, sizeof(struct rtmsg), tb, RTA_MAX, rtm_ipv4_policy, extack);
	if (err)
		return err;
	if ((tb[RTA_SRC] && !rtm->rtm_src_len) || (tb[RTA_DST] && !rtm->rtm_dst_len)) {
		NL_SET_ERR_MSG(extack, "ipv4: rtm_src_len and rtm_dst_len must be 32 for IPv4");
		return -EINVAL;
	}
	for (int i = 0; i <= RTA_MAX; i++) {
		if (!tb[i])
			continue;
		switch (i) {
		case RTA_IIF:
		case RTA_OIF:
		case RTA_SRC:
		case RTA_DST:
		case RTA_IP_PROTO:
		case RTA_SPORT:
		case RTA_DPORT:
		case RTA_MARK:
		case RTA_UID:
			break;
		default:
			NL_SET_ERR_MSG(extack, "ipv4: Unsupported attribute in route get request");
			return -EINVAL;
		}
	}
	return 0;
}

// The offload and trap marks of the alias that answered.
void mark_offload(struct fib_rt_info *fri, const struct fib_result *res)
{
	if (!res->fa_head)
		return;
	struct fib_alias *fa;
	hlist_for_each_entry_rcu(fa, res->fa_head, fa_list) {
		if (fa->fa_slen == 32 - res->prefixlen && fa->tb_id == fri->tb_id && fa->fa_tos == fri->tos &&
		    fa->fa_info == res->fi && fa->fa_type == fri->type) {
			fri->offload = fa->offload;
			fri->trap = fa->trap;
			break;
		}
	}
}

} // namespace

extern "C" int rtm_getroute_parse_ip_proto(struct nlattr *attr, u8 *ip_proto, u8 family, struct netlink_ext_ack *extack)
{
	*ip_proto = nla_get_u8(attr);
	switch (*ip_proto) {
	case IPPROTO_TCP:
	case IPPROTO_UDP:
		return 0;
	case IPPROTO_ICMP:
		if (family == AF_INET)
			return 0;
		break;
	case IPPROTO_ICMPV6:
		if (family == AF_INET6)
			return 0;
		break;
	}
	NL_SET_ERR_MSG(extack, "Unsupported ip proto");
	return -EOPNOTSUPP;
}

extern "C" int rt_fill_info(struct net *net, __be32 dst, __be32 src, struct rtable *rt, u32 table_id,
			    struct flowi4 *fl4, struct sk_buff *skb, u32 portid, u32 seq, unsigned int flags)
{
	struct nlmsghdr *nlh = nlmsg_put(skb, portid, seq, RTM_NEWROUTE, sizeof(struct rtmsg), int(flags));
	if (!nlh)
		return -EMSGSIZE;
	auto *r = static_cast<struct rtmsg *>(nlmsg_data(nlh));
	r->rtm_family = AF_INET;
	r->rtm_dst_len = 32;
	r->rtm_src_len = 0;
	r->rtm_tos = fl4 ? fl4->flowi4_tos : 0;
	r->rtm_table = table_id < 256 ? u8(table_id) : u8(RT_TABLE_COMPAT);
	r->rtm_type = u8(rt->rt_type);
	r->rtm_scope = RT_SCOPE_UNIVERSE;
	r->rtm_protocol = RTPROT_UNSPEC;
	r->rtm_flags = (rt->rt_flags & ~0xFFFFU) | RTM_F_CLONED;
	if (rt->rt_flags & RTFLAG_NOTIFY)
		r->rtm_flags |= RTM_F_NOTIFY;
	if (fl4 && (IPCB(skb)->flags & IPCB_DOREDIRECT))
		r->rtm_flags |= RTCF_DOREDIRECT;

	if (nla_put_u32(skb, RTA_TABLE, table_id) || nla_put_be32(skb, RTA_DST, dst))
		goto nla_put_failure;
	if (src) {
		r->rtm_src_len = 32;
		if (nla_put_be32(skb, RTA_SRC, src))
			goto nla_put_failure;
	}
	if (rt->dst.dev && nla_put_u32(skb, RTA_OIF, u32(rt->dst.dev->ifindex)))
		goto nla_put_failure;
	if (rt->dst.tclassid && nla_put_u32(skb, RTA_FLOW, rt->dst.tclassid))
		goto nla_put_failure;
	if (fl4 && !rt_is_input_route(rt) && fl4->saddr != src && nla_put_be32(skb, RTA_PREFSRC, fl4->saddr))
		goto nla_put_failure;
	if (rt->rt_uses_gateway) {
		if (rt->rt_gw_family == AF_INET && nla_put_be32(skb, RTA_GATEWAY, rt->rt_gw4))
			goto nla_put_failure;
		if (rt->rt_gw_family == AF_INET6) {
			struct nlattr *nla = nla_reserve(skb, RTA_VIA, 2 + 16);
			if (!nla)
				goto nla_put_failure;
			u8 *via = static_cast<u8 *>(nla_data(nla));
			const u16 family = AF_INET6;
			memcpy(via, &family, 2);
			memcpy(via + 2, rt->rt_gw6, 16);
		}
	}
	{
		long expires = long(rt->dst.expires);
		if (expires) {
			const long delta = long(rt->dst.expires - jiffies);
			expires = delta > 0 ? delta : 0;
		}
		u32 metrics[RTAX_MAX];
		memcpy(metrics, dst_metrics_ptr(&rt->dst), sizeof metrics);
		if (rt->rt_pmtu && expires)
			metrics[RTAX_MTU - 1] = rt->rt_pmtu;
		if (rt->rt_mtu_locked && expires)
			metrics[RTAX_LOCK - 1] |= 1U << RTAX_MTU;
		if (rtnetlink_put_metrics(skb, metrics) < 0)
			goto nla_put_failure;
		if (fl4) {
			if (fl4->flowi4_mark && nla_put_u32(skb, RTA_MARK, fl4->flowi4_mark))
				goto nla_put_failure;
			if (fl4->flowi4_uid != INVALID_UID.val &&
			    nla_put_u32(skb, RTA_UID,
					from_kuid_munged(current_cred()->user_ns, kuid_t{fl4->flowi4_uid})))
				goto nla_put_failure;
			if (rt_is_input_route(rt)) {
				if (ipv4_is_multicast(dst) && !ipv4_is_local_multicast(dst) &&
				    IPV4_DEVCONF_ALL(net, MC_FORWARDING)) {
					const int err = ipmr_get_route(net, skb, fl4->saddr, fl4->daddr, r, portid);
					if (err <= 0) {
						if (err == 0)
							return 0;
						goto nla_put_failure;
					}
				} else if (nla_put_u32(skb, RTA_IIF, u32(fl4->flowi4_iif))) {
					goto nla_put_failure;
				}
			}
		}
		if (rtnl_put_cacheinfo(skb, &rt->dst, 0, expires, u32(rt->dst.error)) < 0)
			goto nla_put_failure;
	}
	nlmsg_end(skb, nlh);
	return 0;

nla_put_failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

extern "C" int fib_dump_info_fnhe(struct sk_buff *skb, struct netlink_callback *cb, u32 table_id, struct fib_info *fi,
				  int *fa_index, int fa_start, unsigned int flags)
{
	struct net *net = sock_net(cb->skb->sk);
	const int genid = fnhe_genid(net);
	for (int nhsel = 0; nhsel < fib_info_num_path(fi); nhsel++) {
		struct fib_nh_common *nhc = fib_info_nhc(fi, nhsel);
		if (nhc->nhc_flags & RTNH_F_DEAD)
			continue;
		rcu_read_lock();
		struct fnhe_hash_bucket *bucket = READ_ONCE(nhc->nhc_exceptions);
		int err = 0;
		if (bucket) {
			for (int i = 0; i < FNHE_HASH_SIZE && !err; i++) {
				for (struct fib_nh_exception *fnhe = READ_ONCE(bucket[i].chain); fnhe;
				     fnhe = READ_ONCE(fnhe->fnhe_next)) {
					if (*fa_index < fa_start)
						goto next;
					if (fnhe->fnhe_genid != genid)
						goto next;
					if (fnhe->fnhe_expires && time_after(jiffies, fnhe->fnhe_expires))
						goto next;
					{
						struct rtable *rt = READ_ONCE(fnhe->fnhe_rth_input);
						if (!rt)
							rt = READ_ONCE(fnhe->fnhe_rth_output);
						if (!rt)
							goto next;
						err = rt_fill_info(net, fnhe->fnhe_daddr, 0, rt, table_id, nullptr, skb,
								   NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq,
								   flags);
						if (err)
							break;
					}
next:
					(*fa_index)++;
				}
			}
		}
		rcu_read_unlock();
		if (err)
			return err;
	}
	return 0;
}

extern "C" int inet_rtm_getroute(struct sk_buff *in_skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(in_skb->sk);
	struct nlattr *tb[RTA_MAX + 1];
	int err = valid_getroute_req(in_skb, nlh, tb, extack);
	if (err < 0)
		return err;
	const auto *rtm = static_cast<const struct rtmsg *>(nlmsg_data(nlh));
	const __be32 src = tb[RTA_SRC] ? nla_get_u32(tb[RTA_SRC]) : 0;
	const __be32 dst = tb[RTA_DST] ? nla_get_u32(tb[RTA_DST]) : 0;
	const int iif = tb[RTA_IIF] ? int(nla_get_u32(tb[RTA_IIF])) : 0;
	const u32 mark = tb[RTA_MARK] ? nla_get_u32(tb[RTA_MARK]) : 0;
	kuid_t uid;
	if (tb[RTA_UID])
		uid = make_kuid(current_cred()->user_ns, nla_get_u32(tb[RTA_UID]));
	else
		uid = iif ? INVALID_UID : current_uid();
	u8 ip_proto = IPPROTO_UDP;
	if (tb[RTA_IP_PROTO]) {
		err = rtm_getroute_parse_ip_proto(tb[RTA_IP_PROTO], &ip_proto, AF_INET, extack);
		if (err)
			return err;
	}
	const __be16 sport = tb[RTA_SPORT] ? nla_get_u16(tb[RTA_SPORT]) : 0;
	const __be16 dport = tb[RTA_DPORT] ? nla_get_u16(tb[RTA_DPORT]) : 0;

	struct sk_buff *skb = route_query_probe(src, dst, ip_proto, sport, dport);
	if (!skb)
		return -ENOBUFS;

	struct flowi4 fl4 = {};
	fl4.daddr = dst;
	fl4.saddr = src;
	fl4.flowi4_tos = rtm->rtm_tos & IPTOS_RT_MASK_ROUTE;
	fl4.flowi4_oif = tb[RTA_OIF] ? int(nla_get_u32(tb[RTA_OIF])) : 0;
	fl4.flowi4_mark = mark;
	fl4.flowi4_uid = uid.val;
	if (sport)
		fl4.fl4_sport = sport;
	if (dport)
		fl4.fl4_dport = dport;
	fl4.flowi4_proto = ip_proto;

	struct fib_result res = {};
	struct rtable *rt = nullptr;
	rcu_read_lock();
	if (iif) {
		struct net_device *dev = dev_get_by_index_rcu(net, iif);
		if (!dev) {
			err = -ENODEV;
			goto errout_rcu;
		}
		fl4.flowi4_iif = iif;
		skb->dev = dev;
		skb->mark = mark;
		err = ip_route_input_rcu(skb, dst, src, rtm->rtm_tos & IPTOS_RT_MASK_ROUTE, dev, &res);
		rt = skb_rtable(skb);
		if (err == 0 && rt->dst.error)
			err = -rt->dst.error;
	} else {
		fl4.flowi4_iif = 1; // the loopback device
		skb->dev = net->loopback_dev;
		rt = ip_route_output_key_hash_rcu(net, &fl4, &res, skb);
		err = 0;
		if (IS_ERR(rt))
			err = int(PTR_ERR(rt));
		else
			skb_dst_set(skb, &rt->dst);
	}
	if (err)
		goto errout_rcu;

	{
		if (rtm->rtm_flags & RTM_F_NOTIFY)
			rt->rt_flags |= RTFLAG_NOTIFY;
		u32 table_id = RT_TABLE_MAIN;
		if (rtm->rtm_flags & RTM_F_LOOKUP_TABLE)
			table_id = res.table ? res.table->tb_id : 0;

		skb_trim(skb, 0);
		skb_reset_network_header(skb);
		skb_reset_transport_header(skb);
		skb_reset_mac_header(skb);

		if (rtm->rtm_flags & RTM_F_FIB_MATCH) {
			if (!res.fi) {
				err = fib_props[res.type].error;
				if (!err)
					err = -EHOSTUNREACH;
				goto errout_rcu;
			}
			struct fib_rt_info fri = {};
			fri.fi = res.fi;
			fri.tb_id = table_id;
			fri.dst = res.prefix;
			fri.dst_len = res.prefixlen;
			fri.tos = fl4.flowi4_tos;
			fri.type = u8(rt->rt_type);
			mark_offload(&fri, &res);
			err = fib_dump_info(skb, NETLINK_CB(in_skb).portid, nlh->nlmsg_seq, RTM_NEWROUTE, &fri, 0);
		} else {
			err = rt_fill_info(net, dst, src, rt, table_id, &fl4, skb, NETLINK_CB(in_skb).portid,
					   nlh->nlmsg_seq, 0);
		}
		if (err < 0)
			goto errout_rcu;
	}
	rcu_read_unlock();
	skb_dst_drop(skb);
	// A reply the multicast routing layer kept for itself (its route is
	// still unresolved) is no message to send.
	if (!skb->len || nlmsg_hdr(skb)->nlmsg_len != skb->len) {
		kfree_skb(skb);
		return 0;
	}
	return rtnl_unicast(skb, net, NETLINK_CB(in_skb).portid);

errout_rcu:
	rcu_read_unlock();
	kfree_skb(skb);
	return err;
}
