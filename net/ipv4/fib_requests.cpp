// The IPv4 route requests: new and delete requests over routing netlink
// turned into route configurations, the route dump with its filter, and
// the route ioctls, whose entries become the same configurations.
#include "fib_internal.h"

#include <ovrin/byteorder.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/nexthop.h>
#include <ovrin/notifier.h>
#include <ovrin/printk.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/capability.h>
#include <uapi/ovrin/route.h>
#include <uapi/ovrin/socket.h>

// Routing-netlink route requests.

extern "C" const struct nla_policy rtm_ipv4_policy[RTA_MAX + 1] = {
	[RTA_UNSPEC] = {},
	[RTA_DST] = {.type = NLA_U32},
	[RTA_SRC] = {.type = NLA_U32},
	[RTA_IIF] = {.type = NLA_U32},
	[RTA_OIF] = {.type = NLA_U32},
	[RTA_GATEWAY] = {.type = NLA_U32},
	[RTA_PRIORITY] = {.type = NLA_U32},
	[RTA_PREFSRC] = {.type = NLA_U32},
	[RTA_METRICS] = {.type = NLA_NESTED},
	[RTA_MULTIPATH] = {.len = sizeof(struct rtnexthop)},
	[RTA_PROTOINFO] = {},
	[RTA_FLOW] = {.type = NLA_U32},
	[RTA_CACHEINFO] = {},
	[RTA_SESSION] = {},
	[RTA_MP_ALGO] = {},
	[RTA_TABLE] = {.type = NLA_U32},
	[RTA_MARK] = {.type = NLA_U32},
	[RTA_MFC_STATS] = {},
	[RTA_VIA] = {},
	[RTA_NEWDST] = {},
	[RTA_PREF] = {},
	[RTA_ENCAP_TYPE] = {.type = NLA_U16},
	[RTA_ENCAP] = {.type = NLA_NESTED},
	[RTA_EXPIRES] = {},
	[RTA_PAD] = {},
	[RTA_UID] = {.type = NLA_U32},
	[RTA_TTL_PROPAGATE] = {},
	[RTA_IP_PROTO] = {.type = NLA_U8},
	[RTA_SPORT] = {.type = NLA_U16},
	[RTA_DPORT] = {.type = NLA_U16},
	[RTA_NH_ID] = {.type = NLA_U32},
};

namespace {

int rtm_to_fib_config(struct net *net, struct sk_buff *skb, struct nlmsghdr *nlh, struct fib_config *cfg,
		      struct netlink_ext_ack *extack)
{
	bool has_gw = false, has_via = false;
	struct nlattr *attr;
	int err, remaining;

	if (nlh->nlmsg_len < u32(nlmsg_msg_size(sizeof(struct rtmsg))))
		return -EINVAL;
	{
		struct nlattr *tb[RTA_MAX + 1];
		err = nlmsg_parse_deprecated(nlh, sizeof(struct rtmsg), tb, RTA_MAX, rtm_ipv4_policy, extack);
		if (err < 0)
			return err;
	}

	memset(cfg, 0, sizeof(*cfg));
	auto *rtm = static_cast<struct rtmsg *>(nlmsg_data(nlh));
	cfg->fc_dst_len = rtm->rtm_dst_len;
	cfg->fc_tos = rtm->rtm_tos;
	cfg->fc_table = rtm->rtm_table;
	cfg->fc_protocol = rtm->rtm_protocol;
	cfg->fc_scope = rtm->rtm_scope;
	cfg->fc_type = rtm->rtm_type;
	cfg->fc_flags = rtm->rtm_flags;
	cfg->fc_nlflags = nlh->nlmsg_flags;
	cfg->fc_nlinfo.portid = NETLINK_CB(skb).portid;
	cfg->fc_nlinfo.nlh = nlh;
	cfg->fc_nlinfo.nl_net = net;

	if (cfg->fc_type > RTN_MAX) {
		NL_SET_ERR_MSG(extack, "Invalid route type");
		return -EINVAL;
	}

	nla_for_each_attr(attr, nlmsg_attrdata(nlh, sizeof(struct rtmsg)), nlmsg_attrlen(nlh, sizeof(struct rtmsg)),
			  remaining) {
		switch (nla_type(attr)) {
		case RTA_DST:
			cfg->fc_dst = nla_get_u32(attr);
			break;
		case RTA_OIF:
			cfg->fc_oif = int(nla_get_u32(attr));
			break;
		case RTA_GATEWAY:
			has_gw = true;
			cfg->fc_gw4 = nla_get_u32(attr);
			if (cfg->fc_gw4)
				cfg->fc_gw_family = AF_INET;
			break;
		case RTA_VIA:
			has_via = true;
			err = fib_gw_via_attr(cfg, attr, extack);
			if (err)
				return err;
			break;
		case RTA_PRIORITY:
			cfg->fc_priority = nla_get_u32(attr);
			break;
		case RTA_PREFSRC:
			cfg->fc_prefsrc = nla_get_u32(attr);
			break;
		case RTA_METRICS:
			cfg->fc_mx = static_cast<struct nlattr *>(nla_data(attr));
			cfg->fc_mx_len = nla_len(attr);
			break;
		case RTA_MULTIPATH:
			err = lwtunnel_valid_encap_type_attr(static_cast<struct nlattr *>(nla_data(attr)),
							     nla_len(attr), extack);
			if (err < 0)
				return err;
			cfg->fc_mp = static_cast<struct rtnexthop *>(nla_data(attr));
			cfg->fc_mp_len = nla_len(attr);
			break;
		case RTA_FLOW:
			cfg->fc_flow = nla_get_u32(attr);
			break;
		case RTA_TABLE:
			cfg->fc_table = nla_get_u32(attr);
			break;
		case RTA_ENCAP:
			cfg->fc_encap = attr;
			break;
		case RTA_ENCAP_TYPE:
			cfg->fc_encap_type = nla_get_u16(attr);
			err = lwtunnel_valid_encap_type(cfg->fc_encap_type, extack);
			if (err < 0)
				return err;
			break;
		case RTA_NH_ID:
			cfg->fc_nh_id = nla_get_u32(attr);
			break;
		}
	}

	if (cfg->fc_nh_id) {
		if (cfg->fc_oif || cfg->fc_gw_family || cfg->fc_encap || cfg->fc_mp) {
			NL_SET_ERR_MSG(extack, "Nexthop specification and nexthop id are mutually exclusive");
			return -EINVAL;
		}
	}
	if (has_gw && has_via) {
		NL_SET_ERR_MSG(extack, "Nexthop configuration can not contain both GATEWAY and VIA");
		return -EINVAL;
	}
	if (!cfg->fc_table)
		cfg->fc_table = RT_TABLE_MAIN;
	return 0;
}

} // namespace

extern "C" int inet_rtm_newroute(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct fib_config cfg;
	int err = rtm_to_fib_config(net, skb, nlh, &cfg, extack);
	if (err < 0)
		return err;
	struct fib_table *tb = fib_new_table(net, cfg.fc_table);
	if (!tb)
		return -ENOBUFS;
	err = fib_table_insert(net, tb, &cfg, extack);
	if (!err && cfg.fc_type == RTN_LOCAL)
		net->ipv4.fib_has_custom_local_routes = true;
	return err;
}

extern "C" int inet_rtm_delroute(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct fib_config cfg;
	int err = rtm_to_fib_config(net, skb, nlh, &cfg, extack);
	if (err < 0)
		return err;
	if (cfg.fc_nh_id && !nexthop_find_by_id(net, cfg.fc_nh_id)) {
		NL_SET_ERR_MSG(extack, "Nexthop id does not exist");
		return -EINVAL;
	}
	struct fib_table *tb = fib_get_table(net, cfg.fc_table);
	if (!tb) {
		NL_SET_ERR_MSG(extack, "FIB table does not exist");
		return -ESRCH;
	}
	return fib_table_delete(net, tb, &cfg, extack);
}

extern "C" int ip_valid_fib_dump_req(struct net *net, const struct nlmsghdr *nlh, struct fib_dump_filter *filter,
				     struct netlink_callback *cb)
{
	struct netlink_ext_ack *extack = cb->extack;
	struct nlattr *tb[RTA_MAX + 1];
	ASSERT_RTNL();

	if (nlh->nlmsg_len < u32(nlmsg_msg_size(sizeof(struct rtmsg)))) {
		NL_SET_ERR_MSG(extack, "Invalid header for FIB dump request");
		return -EINVAL;
	}
	auto *rtm = static_cast<const struct rtmsg *>(nlmsg_data(nlh));
	if (rtm->rtm_dst_len || rtm->rtm_src_len || rtm->rtm_tos || rtm->rtm_scope) {
		NL_SET_ERR_MSG(extack, "Invalid values in header for FIB dump request");
		return -EINVAL;
	}
	if (rtm->rtm_flags & ~(RTM_F_CLONED | RTM_F_PREFIX)) {
		NL_SET_ERR_MSG(extack, "Invalid flags for FIB dump request");
		return -EINVAL;
	}
	if (rtm->rtm_flags & RTM_F_CLONED)
		filter->dump_routes = false;
	else
		filter->dump_exceptions = false;
	filter->flags = rtm->rtm_flags;
	filter->protocol = rtm->rtm_protocol;
	filter->rt_type = rtm->rtm_type;
	filter->table_id = rtm->rtm_table;

	int err = nlmsg_parse(nlh, sizeof(*rtm), tb, RTA_MAX, rtm_ipv4_policy, extack);
	if (err < 0)
		return err;
	for (int i = 0; i <= RTA_MAX; ++i) {
		if (!tb[i])
			continue;
		switch (i) {
		case RTA_TABLE:
			filter->table_id = nla_get_u32(tb[i]);
			break;
		case RTA_OIF: {
			int ifindex = int(nla_get_u32(tb[i]));
			filter->dev = __dev_get_by_index(net, ifindex);
			if (!filter->dev)
				return -ENODEV;
			break;
		}
		default:
			NL_SET_ERR_MSG(extack, "Unsupported attribute in dump request");
			return -EINVAL;
		}
	}
	if (filter->flags || filter->protocol || filter->rt_type || filter->table_id || filter->dev) {
		filter->filter_set = true;
		cb->answer_flags = NLM_F_DUMP_FILTERED;
	}
	return 0;
}

extern "C" int inet_dump_fib(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct fib_dump_filter filter = {};
	filter.dump_routes = true;
	filter.dump_exceptions = true;
	const struct nlmsghdr *nlh = cb->nlh;
	struct net *net = sock_net(skb->sk);
	unsigned int h, s_h;
	unsigned int e = 0, s_e;
	struct fib_table *tb;
	int dumped = 0, err;

	if (cb->strict_check) {
		err = ip_valid_fib_dump_req(net, nlh, &filter, cb);
		if (err < 0)
			return err;
	} else if (nlmsg_len(nlh) >= int(sizeof(struct rtmsg))) {
		auto *rtm = static_cast<const struct rtmsg *>(nlmsg_data(nlh));
		filter.flags = rtm->rtm_flags & (RTM_F_PREFIX | RTM_F_CLONED);
	}
	if (filter.flags & RTM_F_PREFIX)
		return int(skb->len);

	if (filter.table_id) {
		tb = fib_get_table(net, filter.table_id);
		if (!tb) {
			if (nlmsg_len(nlh) < 1 ||
			    static_cast<const struct rtmsg *>(nlmsg_data(nlh))->rtm_family != AF_INET)
				return int(skb->len);
			NL_SET_ERR_MSG(cb->extack, "ipv4: FIB table does not exist");
			return -ENOENT;
		}
		rcu_read_lock();
		err = fib_table_dump(tb, skb, cb, &filter);
		rcu_read_unlock();
		return skb->len ? int(skb->len) : err;
	}

	s_h = unsigned(cb->args[0]);
	s_e = unsigned(cb->args[1]);
	err = 0;
	rcu_read_lock();
	for (h = s_h; h < FIB_TABLE_HASHSZ; h++, s_e = 0) {
		e = 0;
		hlist_for_each_entry(tb, &net->ipv4.fib_table_hash[h], tb_hlist) {
			if (e < s_e)
				goto next;
			if (dumped)
				memset(&cb->args[2], 0, sizeof(cb->args) - 2 * sizeof(cb->args[0]));
			err = fib_table_dump(tb, skb, cb, &filter);
			if (err < 0) {
				if (likely(skb->len))
					goto out;
				goto out_err;
			}
			dumped = 1;
next:
			e++;
		}
	}
out:
	err = int(skb->len);
out_err:
	rcu_read_unlock();
	cb->args[1] = long(e);
	cb->args[0] = long(h);
	return err;
}

// The route ioctls.

namespace {

inline __be32 sk_extract_addr(const struct sockaddr *addr)
{
	__be32 a;
	memcpy(&a, addr->sa_data + 2, 4);
	return a;
}

int put_rtax(struct nlattr *mx, int len, int type, u32 value)
{
	auto *nla = reinterpret_cast<struct nlattr *>(reinterpret_cast<char *>(mx) + len);
	nla->nla_type = u16(type);
	nla->nla_len = nla_attr_size(4);
	memcpy(nla_data(nla), &value, 4);
	return len + nla_total_size(4);
}

int rtentry_to_fib_config(struct net *net, int cmd, struct rtentry *rt, struct fib_config *cfg)
{
	__be32 addr;
	int plen;

	memset(cfg, 0, sizeof(*cfg));
	cfg->fc_nlinfo.nl_net = net;
	if (rt->rt_dst.sa_family != AF_INET)
		return -EAFNOSUPPORT;

	addr = sk_extract_addr(&rt->rt_dst);
	plen = 32;
	if (!(rt->rt_flags & RTF_HOST)) {
		__be32 mask = sk_extract_addr(&rt->rt_genmask);
		if (rt->rt_genmask.sa_family != AF_INET) {
			if (mask || rt->rt_genmask.sa_family)
				return -EAFNOSUPPORT;
		}
		if (addr & ~mask)
			return -EINVAL;
		u32 hmask = ntohl(mask);
		if (hmask & (~hmask >> 1))
			return -EINVAL;
		plen = inet_mask_len(mask);
	}
	cfg->fc_dst_len = u8(plen);
	cfg->fc_dst = addr;

	if (cmd != SIOCDELRT) {
		cfg->fc_nlflags = NLM_F_CREATE;
		cfg->fc_protocol = RTPROT_BOOT;
	}
	if (rt->rt_metric)
		cfg->fc_priority = u32(rt->rt_metric - 1);

	if (rt->rt_flags & RTF_REJECT) {
		cfg->fc_scope = RT_SCOPE_HOST;
		cfg->fc_type = RTN_UNREACHABLE;
		return 0;
	}
	cfg->fc_scope = RT_SCOPE_NOWHERE;
	cfg->fc_type = RTN_UNICAST;

	if (rt->rt_dev) {
		char devname[IFNAMSIZ];
		if (copy_from_user(devname, user_ptr<char>(reinterpret_cast<unsigned long>(rt->rt_dev)), IFNAMSIZ - 1))
			return -EFAULT;
		devname[IFNAMSIZ - 1] = 0;
		char *colon = strchr(devname, ':');
		if (colon)
			*colon = 0;
		struct net_device *dev = __dev_get_by_name(net, devname);
		if (!dev)
			return -ENODEV;
		cfg->fc_oif = dev->ifindex;
		cfg->fc_table = l3mdev_fib_table_rcu(dev);
		if (colon) {
			struct in_device *in_dev = __in_dev_get_rtnl(dev);
			if (!in_dev)
				return -ENODEV;
			*colon = ':';
			struct in_ifaddr *ifa;
			in_dev_for_each_ifa_rtnl(ifa, in_dev) {
				if (strcmp(ifa->ifa_label, devname) == 0)
					break;
			}
			if (!ifa)
				return -ENODEV;
			cfg->fc_prefsrc = ifa->ifa_local;
		}
	}

	addr = sk_extract_addr(&rt->rt_gateway);
	if (rt->rt_gateway.sa_family == AF_INET && addr) {
		cfg->fc_gw4 = addr;
		cfg->fc_gw_family = AF_INET;
		if ((rt->rt_flags & RTF_GATEWAY) &&
		    inet_addr_type_table(net, addr, cfg->fc_table ? cfg->fc_table : u32(RT_TABLE_MAIN)) == RTN_UNICAST)
			cfg->fc_scope = RT_SCOPE_UNIVERSE;
	}
	if (!cfg->fc_table)
		cfg->fc_table = RT_TABLE_MAIN;
	if (cmd == SIOCDELRT)
		return 0;
	if ((rt->rt_flags & RTF_GATEWAY) && !cfg->fc_gw_family)
		return -EINVAL;
	if (cfg->fc_scope == RT_SCOPE_NOWHERE)
		cfg->fc_scope = RT_SCOPE_LINK;

	if (rt->rt_flags & (RTF_MTU | RTF_WINDOW | RTF_IRTT)) {
		auto *mx = static_cast<struct nlattr *>(kzalloc(3 * nla_total_size(4), GFP_KERNEL));
		if (!mx)
			return -ENOMEM;
		int len = 0;
		if (rt->rt_flags & RTF_MTU)
			len = put_rtax(mx, len, RTAX_ADVMSS, u32(rt->rt_mtu - 40));
		if (rt->rt_flags & RTF_WINDOW)
			len = put_rtax(mx, len, RTAX_WINDOW, u32(rt->rt_window));
		if (rt->rt_flags & RTF_IRTT)
			len = put_rtax(mx, len, RTAX_RTT, u32(rt->rt_irtt) << 3);
		cfg->fc_mx = mx;
		cfg->fc_mx_len = len;
	}
	return 0;
}

} // namespace

extern "C" int ip_rt_ioctl(struct net *net, unsigned int cmd, struct rtentry *rt)
{
	struct fib_config cfg;
	int err;

	switch (cmd) {
	case SIOCADDRT:
	case SIOCDELRT:
		if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
			return -EPERM;
		rtnl_lock();
		err = rtentry_to_fib_config(net, int(cmd), rt, &cfg);
		if (err == 0) {
			struct fib_table *tb;
			if (cmd == SIOCDELRT) {
				tb = fib_get_table(net, cfg.fc_table);
				err = tb ? fib_table_delete(net, tb, &cfg, nullptr) : -ESRCH;
			} else {
				tb = fib_new_table(net, cfg.fc_table);
				err = tb ? fib_table_insert(net, tb, &cfg, nullptr) : -ENOBUFS;
			}
			kfree(cfg.fc_mx);
		}
		rtnl_unlock();
		return err;
	}
	return -EINVAL;
}
