// IPv4 addresses and device settings over routing netlink: adding,
// replacing and removing addresses (RTM_NEWADDR, RTM_DELADDR), the
// address dump (RTM_GETADDR), the settings of a device, "all" or
// "default" (RTM_GETNETCONF, one or dumped), and the messages that tell
// the address group and the configuration group of changes.
#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip_fib.h>
#include <ovrin/jiffies.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/neighbour.h>
#include <ovrin/netlink.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <uapi/ovrin/netconf.h>

#include "devinet_internal.h"

namespace {

constexpr struct nla_policy exact_len(u16 len)
{
	struct nla_policy e = {};
	e.type = NLA_BINARY;
	e.validation_type = NLA_VALIDATE_RANGE;
	e.min = s16(len);
	e.max = s16(len);
	return e;
}

constexpr ovrin::policy_table<IFA_MAX + 1> make_ifa_policy()
{
	ovrin::policy_table<IFA_MAX + 1> t = {};
	t.p[IFA_LOCAL] = ovrin::pol(NLA_U32);
	t.p[IFA_ADDRESS] = ovrin::pol(NLA_U32);
	t.p[IFA_BROADCAST] = ovrin::pol(NLA_U32);
	t.p[IFA_LABEL] = ovrin::pol(NLA_STRING, IFNAMSIZ - 1);
	t.p[IFA_CACHEINFO] = exact_len(sizeof(struct ifa_cacheinfo));
	t.p[IFA_FLAGS] = ovrin::pol(NLA_U32);
	t.p[IFA_RT_PRIORITY] = ovrin::pol(NLA_U32);
	t.p[IFA_TARGET_NETNSID] = ovrin::pol(NLA_S32);
	return t;
}
constexpr auto ifa_ipv4_policy_table = make_ifa_policy();
constexpr const struct nla_policy *ifa_ipv4_policy = ifa_ipv4_policy_table.p;

constexpr ovrin::policy_table<NETCONFA_MAX + 1> make_devconf_policy()
{
	ovrin::policy_table<NETCONFA_MAX + 1> t = {};
	t.p[NETCONFA_IFINDEX] = ovrin::pol(NLA_UNSPEC, sizeof(int));
	t.p[NETCONFA_FORWARDING] = ovrin::pol(NLA_UNSPEC, sizeof(int));
	t.p[NETCONFA_RP_FILTER] = ovrin::pol(NLA_UNSPEC, sizeof(int));
	t.p[NETCONFA_PROXY_NEIGH] = ovrin::pol(NLA_UNSPEC, sizeof(int));
	t.p[NETCONFA_IGNORE_ROUTES_WITH_LINKDOWN] = ovrin::pol(NLA_UNSPEC, sizeof(int));
	return t;
}
constexpr auto devconf_ipv4_policy_table = make_devconf_policy();
constexpr const struct nla_policy *devconf_ipv4_policy = devconf_ipv4_policy_table.p;

// What an address message carries besides the address.
struct fill_args {
	u32 portid;
	u32 seq;
	int event;
	unsigned int flags;
	int netnsid;
	int ifindex;
};

size_t inet_nlmsg_size()
{
	return NLMSG_ALIGN(sizeof(struct ifaddrmsg)) + size_t(nla_total_size(4)) * 3 +
	       size_t(nla_total_size(IFNAMSIZ)) + size_t(nla_total_size(4)) + size_t(nla_total_size(4)) +
	       size_t(nla_total_size(sizeof(struct ifa_cacheinfo)));
}

// A time stamp in hundredths of a second since start-up.
u32 cstamp_delta(unsigned long stamp)
{
	unsigned long t = stamp - INITIAL_JIFFIES;
	return u32(t / HZ * 100 + t % HZ * 100 / HZ);
}

int put_cacheinfo(struct sk_buff *skb, unsigned long cstamp, unsigned long tstamp, u32 preferred, u32 valid)
{
	struct ifa_cacheinfo ci = {};
	ci.cstamp = cstamp_delta(cstamp);
	ci.tstamp = cstamp_delta(tstamp);
	ci.ifa_prefered = preferred;
	ci.ifa_valid = valid;
	return nla_put(skb, IFA_CACHEINFO, sizeof ci, &ci);
}

// One address message: 0, or -EMSGSIZE with nothing of it left.
int inet_fill_ifaddr(struct sk_buff *skb, const struct in_ifaddr *ifa, const fill_args &args)
{
	struct nlmsghdr *nlh =
		nlmsg_put(skb, args.portid, args.seq, args.event, sizeof(struct ifaddrmsg), int(args.flags));
	if (!nlh)
		return -EMSGSIZE;
	auto *ifm = static_cast<struct ifaddrmsg *>(nlmsg_data(nlh));
	ifm->ifa_family = AF_INET;
	ifm->ifa_prefixlen = ifa->ifa_prefixlen;
	ifm->ifa_flags = u8(ifa->ifa_flags);
	ifm->ifa_scope = ifa->ifa_scope;
	ifm->ifa_index = u32(ifa->ifa_dev->dev->ifindex);

	u32 preferred, valid;
	if (args.netnsid >= 0 && nla_put_s32(skb, IFA_TARGET_NETNSID, args.netnsid))
		goto failure;
	if (!(ifm->ifa_flags & IFA_F_PERMANENT)) {
		preferred = ifa->ifa_preferred_lft;
		valid = ifa->ifa_valid_lft;
		if (preferred != INFINITY_LIFE_TIME) {
			unsigned long age = (jiffies - ifa->ifa_tstamp) / HZ;
			preferred = preferred > age ? preferred - u32(age) : 0;
			if (valid != INFINITY_LIFE_TIME)
				valid = valid > age ? valid - u32(age) : 0;
		}
	} else {
		preferred = INFINITY_LIFE_TIME;
		valid = INFINITY_LIFE_TIME;
	}
	if ((ifa->ifa_address && nla_put_be32(skb, IFA_ADDRESS, ifa->ifa_address)) ||
	    (ifa->ifa_local && nla_put_be32(skb, IFA_LOCAL, ifa->ifa_local)) ||
	    (ifa->ifa_broadcast && nla_put_be32(skb, IFA_BROADCAST, ifa->ifa_broadcast)) ||
	    (ifa->ifa_label[0] && nla_put_string(skb, IFA_LABEL, ifa->ifa_label)) ||
	    nla_put_u32(skb, IFA_FLAGS, ifa->ifa_flags) ||
	    (ifa->ifa_rt_priority && nla_put_u32(skb, IFA_RT_PRIORITY, ifa->ifa_rt_priority)) ||
	    put_cacheinfo(skb, ifa->ifa_cstamp, ifa->ifa_tstamp, preferred, valid))
		goto failure;
	nlmsg_end(skb, nlh);
	return 0;
failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

// Builds the address a request describes, with a reference on its
// device's IPv4 state; nothing of the device changes.
struct in_ifaddr *rtm_to_ifaddr(struct net *net, struct nlmsghdr *nlh, u32 *pvalid_lft, u32 *pprefered_lft,
				struct netlink_ext_ack *extack)
{
	struct nlattr *tb[IFA_MAX + 1];
	int err = nlmsg_parse_deprecated(nlh, sizeof(struct ifaddrmsg), tb, IFA_MAX, ifa_ipv4_policy, extack);
	if (err < 0)
		return static_cast<struct in_ifaddr *>(ERR_PTR(err));
	auto *ifm = static_cast<struct ifaddrmsg *>(nlmsg_data(nlh));
	if (ifm->ifa_prefixlen > 32 || !tb[IFA_LOCAL])
		return static_cast<struct in_ifaddr *>(ERR_PTR(-EINVAL));
	struct net_device *dev = __dev_get_by_index(net, int(ifm->ifa_index));
	if (!dev)
		return static_cast<struct in_ifaddr *>(ERR_PTR(-ENODEV));
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return static_cast<struct in_ifaddr *>(ERR_PTR(-ENOBUFS));
	u32 valid = INFINITY_LIFE_TIME, preferred = INFINITY_LIFE_TIME;
	if (tb[IFA_CACHEINFO]) {
		auto *ci = static_cast<const struct ifa_cacheinfo *>(nla_data(tb[IFA_CACHEINFO]));
		if (!ci->ifa_valid || ci->ifa_prefered > ci->ifa_valid)
			return static_cast<struct in_ifaddr *>(ERR_PTR(-EINVAL));
		valid = ci->ifa_valid;
		preferred = ci->ifa_prefered;
	}
	struct in_ifaddr *ifa = inet_alloc_ifa();
	if (!ifa)
		return static_cast<struct in_ifaddr *>(ERR_PTR(-ENOBUFS));
	refcount_inc(&in_dev->refcnt);
	ifa->ifa_dev = in_dev;
	if (!tb[IFA_ADDRESS])
		tb[IFA_ADDRESS] = tb[IFA_LOCAL];
	ifa->ifa_prefixlen = ifm->ifa_prefixlen;
	ifa->ifa_mask = inet_make_mask(ifm->ifa_prefixlen);
	ifa->ifa_flags = tb[IFA_FLAGS] ? nla_get_u32(tb[IFA_FLAGS]) : ifm->ifa_flags;
	ifa->ifa_scope = ifm->ifa_scope;
	ifa->ifa_local = nla_get_u32(tb[IFA_LOCAL]);
	ifa->ifa_address = nla_get_u32(tb[IFA_ADDRESS]);
	if (tb[IFA_BROADCAST])
		ifa->ifa_broadcast = nla_get_u32(tb[IFA_BROADCAST]);
	if (tb[IFA_LABEL])
		nla_strlcpy(ifa->ifa_label, tb[IFA_LABEL], IFNAMSIZ);
	else
		memcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
	if (tb[IFA_RT_PRIORITY])
		ifa->ifa_rt_priority = nla_get_u32(tb[IFA_RT_PRIORITY]);
	*pvalid_lft = valid;
	*pprefered_lft = preferred;
	return ifa;
}

// The device's address with the same mask, subnet and local address.
struct in_ifaddr *find_matching_ifa(const struct in_ifaddr *ifa)
{
	struct in_ifaddr *ifa1;
	if (!ifa->ifa_local)
		return nullptr;
	in_dev_for_each_ifa_rtnl(ifa1, ifa->ifa_dev) {
		if (ifa1->ifa_mask == ifa->ifa_mask && inet_ifa_match(ifa1->ifa_address, ifa) &&
		    ifa1->ifa_local == ifa->ifa_local)
			return ifa1;
	}
	return nullptr;
}

// What marking a device's settings as set by hand changed, to put back
// when the request fails after all.
struct setall_undo {
	struct in_device *in_dev;
	unsigned long state[sizeof(ipv4_devconf::state) / sizeof(unsigned long)];
	u32 arp_state;
	explicit setall_undo(struct in_device *d) : in_dev(d)
	{
		memcpy(state, d->cnf.state, sizeof state);
		arp_state = d->arp_parms ? d->arp_parms->data_state : 0;
		ipv4_devconf_setall(d);
	}
	void undo()
	{
		memcpy(in_dev->cnf.state, state, sizeof state);
		if (in_dev->arp_parms)
			in_dev->arp_parms->data_state = arp_state;
	}
};

int inet_rtm_newaddr(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	u32 valid_lft = 0, prefered_lft = 0;
	ASSERT_RTNL();
	struct in_ifaddr *ifa = rtm_to_ifaddr(net, nlh, &valid_lft, &prefered_lft, extack);
	if (IS_ERR(ifa))
		return int(PTR_ERR(ifa));
	struct in_ifaddr *existing = find_matching_ifa(ifa);
	if (!existing) {
		set_ifa_lifetime(ifa, valid_lft, prefered_lft);
		struct in_device *in_dev = ifa->ifa_dev;
		if (ifa->ifa_flags & IFA_F_MCAUTOJOIN) {
			int ret = ip_mc_autojoin_config(net, true, ifa);
			if (ret < 0) {
				inet_free_ifa(ifa);
				return ret;
			}
		}
		// Hand-set from now on: "default" no longer reaches the
		// device (unless the address is refused).
		setall_undo marks(in_dev);
		int err = __inet_insert_ifa(ifa, nlh, NETLINK_CB(skb).portid, extack);
		if (err)
			marks.undo();
		return err;
	}
	u32 new_metric = ifa->ifa_rt_priority;
	inet_free_ifa(ifa);
	if ((nlh->nlmsg_flags & NLM_F_EXCL) || !(nlh->nlmsg_flags & NLM_F_REPLACE))
		return -EEXIST;
	// A replace changes the metric and the lifetimes, nothing else.
	ipv4_devconf_setall(existing->ifa_dev);
	if (existing->ifa_rt_priority != new_metric) {
		fib_modify_prefix_metric(existing, new_metric);
		existing->ifa_rt_priority = new_metric;
	}
	set_ifa_lifetime(existing, valid_lft, prefered_lft);
	devinet_lifetime_restart();
	rtmsg_ifa(RTM_NEWADDR, existing, nlh, NETLINK_CB(skb).portid);
	return 0;
}

int inet_rtm_deladdr(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tb[IFA_MAX + 1];
	ASSERT_RTNL();
	int err = nlmsg_parse_deprecated(nlh, sizeof(struct ifaddrmsg), tb, IFA_MAX, ifa_ipv4_policy, extack);
	if (err < 0)
		return err;
	auto *ifm = static_cast<struct ifaddrmsg *>(nlmsg_data(nlh));
	struct in_device *in_dev = inetdev_by_index(net, int(ifm->ifa_index));
	if (!in_dev)
		return -ENODEV;
	struct in_ifaddr *ifa, **ifap;
	for (ifap = &in_dev->ifa_list; (ifa = *ifap) != nullptr; ifap = &ifa->ifa_next) {
		if (tb[IFA_LOCAL] && ifa->ifa_local != nla_get_u32(tb[IFA_LOCAL]))
			continue;
		if (tb[IFA_LABEL] && nla_strcmp(tb[IFA_LABEL], ifa->ifa_label))
			continue;
		if (tb[IFA_ADDRESS] &&
		    (ifm->ifa_prefixlen != ifa->ifa_prefixlen || !inet_ifa_match(nla_get_u32(tb[IFA_ADDRESS]), ifa)))
			continue;
		if (ipv4_is_multicast(ifa->ifa_address))
			ip_mc_autojoin_config(net, false, ifa);
		__inet_del_ifa(in_dev, ifap, 1, nlh, NETLINK_CB(skb).portid);
		return 0;
	}
	return -EADDRNOTAVAIL;
}

// The consistency mark of a dump over the namespace's devices and
// addresses (never 0, which means "no mark yet").
unsigned int dump_seq(struct net *net)
{
	unsigned int seq = unsigned(atomic_read(&net->ipv4.dev_addr_genid)) + net->dev_base_seq;
	return seq ? seq : 0x80000000U;
}

// The strict checks of an address dump request: fills the filter and the
// namespace to dump (referenced when it is another one).
int inet_valid_dump_ifaddr_req(const struct nlmsghdr *nlh, fill_args *args, struct net **tgt_net, struct sock *sk,
			       struct netlink_callback *cb)
{
	struct netlink_ext_ack *extack = cb->extack;
	struct nlattr *tb[IFA_MAX + 1];
	if (nlh->nlmsg_len < u32(nlmsg_msg_size(sizeof(struct ifaddrmsg)))) {
		NL_SET_ERR_MSG(extack, "ipv4: Invalid header for address dump request");
		return -EINVAL;
	}
	auto *ifm = static_cast<const struct ifaddrmsg *>(nlmsg_data(nlh));
	if (ifm->ifa_prefixlen || ifm->ifa_flags || ifm->ifa_scope) {
		NL_SET_ERR_MSG(extack, "ipv4: Invalid values in header for address dump request");
		return -EINVAL;
	}
	args->ifindex = int(ifm->ifa_index);
	if (args->ifindex) {
		cb->answer_flags |= NLM_F_DUMP_FILTERED;
		args->flags |= NLM_F_DUMP_FILTERED;
	}
	int err = nlmsg_parse(nlh, sizeof(*ifm), tb, IFA_MAX, ifa_ipv4_policy, extack);
	if (err < 0)
		return err;
	for (int i = 0; i <= IFA_MAX; ++i) {
		if (!tb[i])
			continue;
		if (i == IFA_TARGET_NETNSID) {
			args->netnsid = nla_get_s32(tb[i]);
			struct net *net = rtnl_get_net_ns_capable(sk, args->netnsid);
			if (IS_ERR(net)) {
				args->netnsid = -1;
				NL_SET_ERR_MSG(extack, "ipv4: Invalid target network namespace id");
				return int(PTR_ERR(net));
			}
			*tgt_net = net;
		} else {
			NL_SET_ERR_MSG(extack, "ipv4: Unsupported attribute in dump request");
			return -EINVAL;
		}
	}
	return 0;
}

// The addresses of one device from index s_ip_idx on; cb->args[2] keeps
// where it stopped.
int in_dev_dump_addr(struct in_device *in_dev, struct sk_buff *skb, struct netlink_callback *cb, int s_ip_idx,
		     const fill_args &args)
{
	struct in_ifaddr *ifa;
	int ip_idx = 0;
	int err = 0;
	in_dev_for_each_ifa_rcu(ifa, in_dev) {
		if (ip_idx < s_ip_idx) {
			ip_idx++;
			continue;
		}
		unsigned int mark = skb->len;
		err = inet_fill_ifaddr(skb, ifa, args);
		if (err < 0)
			break;
		nl_dump_check_consistent(cb, reinterpret_cast<struct nlmsghdr *>(skb->data + mark));
		ip_idx++;
	}
	cb->args[2] = ip_idx;
	return err;
}

int inet_dump_ifaddr(struct sk_buff *skb, struct netlink_callback *cb)
{
	const struct nlmsghdr *nlh = cb->nlh;
	fill_args args = {};
	args.portid = NETLINK_CB(cb->skb).portid;
	args.seq = nlh->nlmsg_seq;
	args.event = RTM_NEWADDR;
	args.flags = NLM_F_MULTI;
	args.netnsid = -1;
	struct net *net = sock_net(skb->sk);
	struct net *tgt_net = net;
	int h, s_h = int(cb->args[0]);
	int idx = 0, s_idx = int(cb->args[1]);
	int s_ip_idx = int(cb->args[2]);
	int err = 0;

	if (cb->strict_check) {
		err = inet_valid_dump_ifaddr_req(nlh, &args, &tgt_net, skb->sk, cb);
		if (err < 0)
			goto put_tgt_net;
		err = 0;
		if (args.ifindex) {
			struct net_device *dev = __dev_get_by_index(tgt_net, args.ifindex);
			if (!dev) {
				err = -ENODEV;
				goto put_tgt_net;
			}
			struct in_device *in_dev = __in_dev_get_rtnl(dev);
			if (in_dev) {
				rcu_read_lock();
				err = in_dev_dump_addr(in_dev, skb, cb, s_ip_idx, args);
				rcu_read_unlock();
			}
			goto put_tgt_net;
		}
	}

	for (h = s_h; h < NETDEV_HASHENTRIES; h++, s_idx = 0) {
		idx = 0;
		struct net_device *dev;
		rcu_read_lock();
		cb->seq = dump_seq(tgt_net);
		hlist_for_each_entry_rcu(dev, &tgt_net->dev_index_head[h], index_hlist) {
			if (idx < s_idx)
				goto cont;
			if (h > s_h || idx > s_idx)
				s_ip_idx = 0;
			{
				struct in_device *in_dev = __in_dev_get_rcu(dev);
				if (!in_dev)
					goto cont;
				err = in_dev_dump_addr(in_dev, skb, cb, s_ip_idx, args);
				if (err < 0) {
					rcu_read_unlock();
					goto done;
				}
			}
cont:
			idx++;
		}
		rcu_read_unlock();
	}
done:
	cb->args[0] = h;
	cb->args[1] = idx;
put_tgt_net:
	if (tgt_net != net)
		put_net(tgt_net);
	return skb->len ? int(skb->len) : err;
}

// ---- Device settings ----

int inet_netconf_msgsize_devconf(int type)
{
	int size = int(NLMSG_ALIGN(sizeof(struct netconfmsg))) + nla_total_size(4);
	bool all = type == NETCONFA_ALL;
	if (all || type == NETCONFA_FORWARDING)
		size += nla_total_size(4);
	if (all || type == NETCONFA_RP_FILTER)
		size += nla_total_size(4);
	if (all || type == NETCONFA_MC_FORWARDING)
		size += nla_total_size(4);
	if (all || type == NETCONFA_BC_FORWARDING)
		size += nla_total_size(4);
	if (all || type == NETCONFA_PROXY_NEIGH)
		size += nla_total_size(4);
	if (all || type == NETCONFA_IGNORE_ROUTES_WITH_LINKDOWN)
		size += nla_total_size(4);
	return size;
}

int inet_netconf_fill_devconf(struct sk_buff *skb, int ifindex, const struct ipv4_devconf *devconf, u32 portid, u32 seq,
			      int event, unsigned int flags, int type)
{
	struct nlmsghdr *nlh = nlmsg_put(skb, portid, seq, event, sizeof(struct netconfmsg), int(flags));
	if (!nlh)
		return -EMSGSIZE;
	bool all = type == NETCONFA_ALL;
	static_cast<struct netconfmsg *>(nlmsg_data(nlh))->ncm_family = AF_INET;
	if (nla_put_s32(skb, NETCONFA_IFINDEX, ifindex) < 0)
		goto failure;
	if (devconf) {
		const struct {
			int type;
			int value;
		} attrs[] = {
			{NETCONFA_FORWARDING, IPV4_DEVCONF(*devconf, FORWARDING)},
			{NETCONFA_RP_FILTER, IPV4_DEVCONF(*devconf, RP_FILTER)},
			{NETCONFA_MC_FORWARDING, IPV4_DEVCONF(*devconf, MC_FORWARDING)},
			{NETCONFA_BC_FORWARDING, IPV4_DEVCONF(*devconf, BC_FORWARDING)},
			{NETCONFA_PROXY_NEIGH, IPV4_DEVCONF(*devconf, PROXY_ARP)},
			{NETCONFA_IGNORE_ROUTES_WITH_LINKDOWN, IPV4_DEVCONF(*devconf, IGNORE_ROUTES_WITH_LINKDOWN)},
		};
		for (const auto &a : attrs)
			if ((all || type == a.type) && nla_put_s32(skb, a.type, a.value) < 0)
				goto failure;
	}
	nlmsg_end(skb, nlh);
	return 0;
failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

int inet_netconf_valid_get_req(struct sk_buff *skb, const struct nlmsghdr *nlh, struct nlattr **tb,
			       struct netlink_ext_ack *extack)
{
	if (nlh->nlmsg_len < u32(nlmsg_msg_size(sizeof(struct netconfmsg)))) {
		NL_SET_ERR_MSG(extack, "ipv4: Invalid header for netconf get request");
		return -EINVAL;
	}
	if (!netlink_strict_get_check(skb))
		return nlmsg_parse_deprecated(nlh, sizeof(struct netconfmsg), tb, NETCONFA_MAX, devconf_ipv4_policy,
					      extack);
	int err = __nlmsg_parse(nlh, sizeof(struct netconfmsg), tb, NETCONFA_MAX, devconf_ipv4_policy,
				NL_VALIDATE_DEPRECATED_STRICT, extack);
	if (err)
		return err;
	for (int i = 0; i <= NETCONFA_MAX; i++) {
		if (tb[i] && i != NETCONFA_IFINDEX) {
			NL_SET_ERR_MSG(extack, "ipv4: Unsupported attribute in netconf get request");
			return -EINVAL;
		}
	}
	return 0;
}

int inet_netconf_get_devconf(struct sk_buff *in_skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(in_skb->sk);
	struct nlattr *tb[NETCONFA_MAX + 1];
	int err = inet_netconf_valid_get_req(in_skb, nlh, tb, extack);
	if (err)
		return err;
	if (!tb[NETCONFA_IFINDEX])
		return -EINVAL;
	int ifindex = nla_get_s32(tb[NETCONFA_IFINDEX]);
	struct ipv4_devconf *devconf;
	switch (ifindex) {
	case NETCONFA_IFINDEX_ALL:
		devconf = net->ipv4.devconf_all;
		break;
	case NETCONFA_IFINDEX_DEFAULT:
		devconf = net->ipv4.devconf_dflt;
		break;
	default: {
		struct net_device *dev = __dev_get_by_index(net, ifindex);
		struct in_device *in_dev = dev ? __in_dev_get_rtnl(dev) : nullptr;
		if (!in_dev)
			return -EINVAL;
		devconf = &in_dev->cnf;
		break;
	}
	}
	struct sk_buff *skb = nlmsg_new(unsigned(inet_netconf_msgsize_devconf(NETCONFA_ALL)), GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	err = inet_netconf_fill_devconf(skb, ifindex, devconf, NETLINK_CB(in_skb).portid, nlh->nlmsg_seq,
					RTM_NEWNETCONF, 0, NETCONFA_ALL);
	if (err < 0) {
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
		return err;
	}
	return rtnl_unicast(skb, net, NETLINK_CB(in_skb).portid);
}

int inet_netconf_dump_devconf(struct sk_buff *skb, struct netlink_callback *cb)
{
	const struct nlmsghdr *nlh = cb->nlh;
	struct net *net = sock_net(skb->sk);
	if (cb->strict_check) {
		struct netlink_ext_ack *extack = cb->extack;
		if (nlh->nlmsg_len < u32(nlmsg_msg_size(sizeof(struct netconfmsg)))) {
			NL_SET_ERR_MSG(extack, "ipv4: Invalid header for netconf dump request");
			return -EINVAL;
		}
		if (nlmsg_attrlen(nlh, sizeof(struct netconfmsg))) {
			NL_SET_ERR_MSG(extack, "ipv4: Invalid data after header in netconf dump request");
			return -EINVAL;
		}
	}
	u32 portid = NETLINK_CB(cb->skb).portid;
	u32 seq = nlh->nlmsg_seq;
	int h, s_h = int(cb->args[0]);
	int idx = 0, s_idx = int(cb->args[1]);
	for (h = s_h; h < NETDEV_HASHENTRIES; h++, s_idx = 0) {
		idx = 0;
		struct net_device *dev;
		rcu_read_lock();
		cb->seq = dump_seq(net);
		hlist_for_each_entry_rcu(dev, &net->dev_index_head[h], index_hlist) {
			if (idx >= s_idx) {
				struct in_device *in_dev = __in_dev_get_rcu(dev);
				if (in_dev) {
					unsigned int mark = skb->len;
					if (inet_netconf_fill_devconf(skb, dev->ifindex, &in_dev->cnf, portid, seq,
								      RTM_NEWNETCONF, NLM_F_MULTI, NETCONFA_ALL) < 0) {
						rcu_read_unlock();
						goto done;
					}
					nl_dump_check_consistent(cb,
								 reinterpret_cast<struct nlmsghdr *>(skb->data + mark));
				}
			}
			idx++;
		}
		rcu_read_unlock();
	}
	// "all" and "default" last, each a further position of its own.
	if (h == NETDEV_HASHENTRIES) {
		if (inet_netconf_fill_devconf(skb, NETCONFA_IFINDEX_ALL, net->ipv4.devconf_all, portid, seq,
					      RTM_NEWNETCONF, NLM_F_MULTI, NETCONFA_ALL) < 0)
			goto done;
		h++;
	}
	if (h == NETDEV_HASHENTRIES + 1) {
		if (inet_netconf_fill_devconf(skb, NETCONFA_IFINDEX_DEFAULT, net->ipv4.devconf_dflt, portid, seq,
					      RTM_NEWNETCONF, NLM_F_MULTI, NETCONFA_ALL) < 0)
			goto done;
		h++;
	}
done:
	cb->args[0] = h;
	cb->args[1] = idx;
	return int(skb->len);
}

} // namespace

extern "C" void rtmsg_ifa(int event, struct in_ifaddr *ifa, struct nlmsghdr *nlh, u32 portid)
{
	struct net *net = dev_net(ifa->ifa_dev->dev);
	if (!net->rtnl)
		return;
	fill_args args = {};
	args.portid = portid;
	args.seq = nlh ? nlh->nlmsg_seq : 0;
	args.event = event;
	args.netnsid = -1;
	int err = -ENOBUFS;
	struct sk_buff *skb = nlmsg_new(inet_nlmsg_size(), GFP_KERNEL);
	if (skb) {
		err = inet_fill_ifaddr(skb, ifa, args);
		if (err == 0) {
			rtnl_notify(skb, net, portid, RTNLGRP_IPV4_IFADDR, nlh, GFP_KERNEL);
			return;
		}
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
	}
	rtnl_set_sk_err(net, RTNLGRP_IPV4_IFADDR, err);
}

extern "C" void inet_netconf_notify_devconf(struct net *net, int event, int type, int ifindex,
					    struct ipv4_devconf *devconf)
{
	if (!net->rtnl)
		return;
	int err = -ENOBUFS;
	struct sk_buff *skb = nlmsg_new(unsigned(inet_netconf_msgsize_devconf(type)), GFP_KERNEL);
	if (skb) {
		err = inet_netconf_fill_devconf(skb, ifindex, devconf, 0, 0, event, 0, type);
		if (err == 0) {
			rtnl_notify(skb, net, 0, RTNLGRP_IPV4_NETCONF, nullptr, GFP_KERNEL);
			return;
		}
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
	}
	rtnl_set_sk_err(net, RTNLGRP_IPV4_NETCONF, err);
}

extern "C" void devinet_rtnl_register(void)
{
	rtnl_register(PF_INET, RTM_NEWADDR, inet_rtm_newaddr, nullptr, 0);
	rtnl_register(PF_INET, RTM_DELADDR, inet_rtm_deladdr, nullptr, 0);
	rtnl_register(PF_INET, RTM_GETADDR, nullptr, inet_dump_ifaddr, 0);
	rtnl_register(PF_INET, RTM_GETNETCONF, inet_netconf_get_devconf, inet_netconf_dump_devconf, 0);
}
