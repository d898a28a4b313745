// The FIB's front door: each namespace's routing tables, the lookup
// route resolution calls, address classification, reverse-path checks
// of received sources, the FIB-lookup netlink protocol, and the
// namespace's FIB set-up and teardown.  Route requests over routing
// netlink, the route dump and the route ioctls are in fib_requests.cpp.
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

namespace {

// Table hash bucket of an id.
inline struct hlist_head *fib_table_bucket(struct net *net, u32 id)
{
	return &net->ipv4.fib_table_hash[id & (FIB_TABLE_HASHSZ - 1)];
}

void fib_replace_table(struct net *net, struct fib_table *old, struct fib_table *newtb)
{
	if (old->tb_id == RT_TABLE_MAIN)
		WRITE_ONCE(net->ipv4.fib_main, newtb);
	if (old->tb_id == RT_TABLE_DEFAULT)
		WRITE_ONCE(net->ipv4.fib_default, newtb);
	hlist_add_before(&newtb->tb_hlist, &old->tb_hlist);
	fib_hlist_del_rcu(&old->tb_hlist);
}

} // namespace

extern "C" struct fib_table *fib_get_table(struct net *net, u32 id)
{
	if (id == 0)
		id = RT_TABLE_MAIN;
	if (!net->ipv4.fib_table_hash)
		return nullptr;
	struct fib_table *tb;
	hlist_for_each_entry(tb, fib_table_bucket(net, id), tb_hlist)
		if (tb->tb_id == id)
			return tb;
	return nullptr;
}

extern "C" struct fib_table *fib_new_table(struct net *net, u32 id)
{
	struct fib_table *tb, *alias = nullptr;
	if (id == 0)
		id = RT_TABLE_MAIN;
	// A namespace whose FIB is not set up (or no more) has no tables to
	// make.
	if (!net->ipv4.fib_table_hash)
		return nullptr;
	tb = fib_get_table(net, id);
	if (tb)
		return tb;
	if (id == RT_TABLE_LOCAL && !net->ipv4.fib_has_custom_rules) {
		alias = fib_new_table(net, RT_TABLE_MAIN);
		if (!alias)
			return nullptr;
	}
	tb = fib_trie_table(id, alias);
	if (!tb)
		return nullptr;
	switch (id) {
	case RT_TABLE_MAIN:
		WRITE_ONCE(net->ipv4.fib_main, tb);
		break;
	case RT_TABLE_DEFAULT:
		WRITE_ONCE(net->ipv4.fib_default, tb);
		break;
	default:
		break;
	}
	hlist_add_head(&tb->tb_hlist, fib_table_bucket(net, id));
	return tb;
}

extern "C" int fib_unmerge(struct net *net)
{
	struct fib_table *old = fib_get_table(net, RT_TABLE_LOCAL);
	if (!old)
		return 0;
	struct fib_table *newtb = fib_trie_unmerge(old);
	if (!newtb)
		return -ENOMEM;
	if (newtb == old)
		return 0;
	fib_replace_table(net, old, newtb);
	fib_free_table(old);
	struct fib_table *main_tb = fib_get_table(net, RT_TABLE_MAIN);
	if (main_tb)
		fib_table_flush_external(main_tb);
	return 0;
}

extern "C" void fib_flush(struct net *net)
{
	int flushed = 0;
	if (!net->ipv4.fib_table_hash)
		return;
	for (unsigned int h = 0; h < FIB_TABLE_HASHSZ; h++) {
		struct fib_table *tb;
		struct hlist_node *next;
		for (struct hlist_node *pos = net->ipv4.fib_table_hash[h].first; pos; pos = next) {
			next = pos->next;
			tb = hlist_entry(pos, struct fib_table, tb_hlist);
			flushed += fib_table_flush(net, tb, false);
		}
	}
	if (flushed)
		rt_cache_flush(net);
}

extern "C" int fib_lookup(struct net *net, struct flowi4 *flp, struct fib_result *res, unsigned int flags)
{
	flags |= FIB_LOOKUP_NOREF;
	res->tclassid = 0;
	int err = -ENETUNREACH;
	rcu_read_lock();
	if (READ_ONCE(net->ipv4.fib_has_custom_rules)) {
		err = __fib_lookup(net, flp, res, flags);
		rcu_read_unlock();
		return err;
	}
	struct fib_table *tb = READ_ONCE(net->ipv4.fib_main);
	if (tb)
		err = fib_table_lookup(tb, flp, res, int(flags));
	if (err != 0) {
		tb = READ_ONCE(net->ipv4.fib_default);
		if (tb)
			err = fib_table_lookup(tb, flp, res, int(flags));
	}
	if (err == -EAGAIN)
		err = -ENETUNREACH;
	rcu_read_unlock();
	return err;
}

extern "C" unsigned int __inet_dev_addr_type(struct net *net, const struct net_device *dev, __be32 addr, u32 tb_id)
{
	struct flowi4 fl4 = {};
	fl4.daddr = addr;
	struct fib_result res;
	unsigned int ret = RTN_BROADCAST;

	if (ipv4_is_zeronet(addr) || ipv4_is_lbcast(addr))
		return RTN_BROADCAST;
	if (ipv4_is_multicast(addr))
		return RTN_MULTICAST;

	rcu_read_lock();
	struct fib_table *table = fib_get_table(net, tb_id);
	if (table) {
		ret = RTN_UNICAST;
		if (!fib_table_lookup(table, &fl4, &res, FIB_LOOKUP_NOREF)) {
			struct fib_nh_common *nhc = fib_info_nhc(res.fi, 0);
			if (!dev || dev == nhc->nhc_dev)
				ret = res.type;
		}
	}
	rcu_read_unlock();
	return ret;
}

extern "C" unsigned int inet_addr_type_table(struct net *net, __be32 addr, u32 tb_id)
{
	return __inet_dev_addr_type(net, nullptr, addr, tb_id);
}

extern "C" unsigned int inet_addr_type(struct net *net, __be32 addr)
{
	return __inet_dev_addr_type(net, nullptr, addr, RT_TABLE_LOCAL);
}

namespace {
u32 l3mdev_table_or_local(const struct net_device *dev)
{
	u32 tb = dev ? l3mdev_fib_table_rcu(dev) : 0;
	return tb ? tb : u32(RT_TABLE_LOCAL);
}
} // namespace

extern "C" unsigned int inet_dev_addr_type(struct net *net, const struct net_device *dev, __be32 addr)
{
	return __inet_dev_addr_type(net, dev, addr, l3mdev_table_or_local(dev));
}

extern "C" unsigned int inet_addr_type_dev_table(struct net *net, const struct net_device *dev, __be32 addr)
{
	return __inet_dev_addr_type(net, nullptr, addr, l3mdev_table_or_local(dev));
}

extern "C" bool fib_info_nh_uses_dev(struct fib_info *fi, const struct net_device *dev)
{
	for (int i = 0; i < fib_info_num_path(fi); i++) {
		const struct fib_nh_common *nhc = fib_info_nhc(fi, i);
		if (nhc->nhc_dev == dev || (nhc->nhc_dev && l3mdev_master_ifindex_rcu(nhc->nhc_dev) == dev->ifindex))
			return true;
	}
	return false;
}

extern "C" __be32 fib_compute_spec_dst(struct sk_buff *skb)
{
	struct net_device *dev = skb->dev;
	struct rtable *rt = skb_rtable(skb);
	struct net *net = dev_net(dev);
	int scope;

	if (!(rt->rt_flags & (RTFLAG_BROADCAST | RTFLAG_MULTICAST)) && (rt->rt_flags & RTFLAG_LOCAL))
		return ip_hdr(skb)->daddr;

	struct in_device *in_dev = __in_dev_get_rcu(dev);
	scope = RT_SCOPE_UNIVERSE;
	if (!ipv4_is_zeronet(ip_hdr(skb)->saddr)) {
		bool vmark = in_dev && IN_DEV_SRC_VMARK(in_dev);
		struct flowi4 fl4 = {};
		fl4.flowi4_iif = 1;
		fl4.flowi4_oif = l3mdev_master_ifindex_rcu(dev);
		fl4.daddr = ip_hdr(skb)->saddr;
		fl4.flowi4_tos = ip_hdr(skb)->tos & IPTOS_RT_MASK_ROUTE;
		fl4.flowi4_scope = u8(scope);
		fl4.flowi4_mark = vmark ? skb->mark : 0;
		struct fib_result res;
		if (!fib_lookup(net, &fl4, &res, 0))
			return fib_result_prefsrc(net, &res);
	} else {
		scope = RT_SCOPE_LINK;
	}
	return inet_select_addr(dev, ip_hdr(skb)->saddr, scope);
}

namespace {

// The full reverse-path check.
int __fib_validate_source(struct sk_buff *skb, __be32 src, __be32 dst, u8 tos, int oif, struct net_device *dev, int rpf,
			  struct in_device *idev, u32 *itag)
{
	struct net *net = dev_net(dev);
	struct fib_result res;
	struct flowi4 fl4 = {};
	int ret, no_addr;

	fl4.flowi4_oif = 0;
	fl4.flowi4_iif = l3mdev_master_ifindex_rcu(dev);
	if (!fl4.flowi4_iif)
		fl4.flowi4_iif = oif ? oif : 1;
	fl4.daddr = src;
	fl4.saddr = dst;
	fl4.flowi4_tos = tos;
	fl4.flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4.flowi4_mark = IN_DEV_SRC_VMARK(idev) ? skb->mark : 0;
	// Rules matching on ports see the way back: the ports swapped.
	if (fib4_rules_early_flow_dissect(net, skb, &fl4)) {
		__be16 sport = fl4.fl4_sport;
		fl4.fl4_sport = fl4.fl4_dport;
		fl4.fl4_dport = sport;
	}

	no_addr = idev->ifa_list == nullptr;
	if (fib_lookup(net, &fl4, &res, 0))
		goto last_resort;
	if (res.type != RTN_UNICAST && (res.type != RTN_LOCAL || !IN_DEV_ACCEPT_LOCAL(idev)))
		goto e_inval;
	*itag = 0;
	if (res.nhc->nhc_family == AF_INET) {
		struct fib_nh *nh = container_of(res.nhc, struct fib_nh, nh_common);
		*itag = nh->nh_tclassid << 16;
	}
	if (!*itag)
		*itag = res.tclassid << 16;
	*itag |= res.tclassid >> 16;

	if (fib_info_nh_uses_dev(res.fi, dev) || (res.type == RTN_LOCAL && dev == net->loopback_dev))
		return res.nhc->nhc_scope >= RT_SCOPE_HOST - 1 ? 1 : 0;
	if (no_addr)
		goto last_resort;
	if (rpf == 1)
		goto e_rpf;
	fl4.flowi4_oif = dev->ifindex;
	ret = 0;
	if (fib_lookup(net, &fl4, &res, FIB_LOOKUP_IGNORE_LINKSTATE) == 0) {
		if (res.type == RTN_UNICAST)
			ret = res.nhc->nhc_scope >= RT_SCOPE_HOST - 1 ? 1 : 0;
	}
	return ret;

last_resort:
	if (rpf)
		goto e_rpf;
	*itag = 0;
	return 0;
e_inval:
	return -EINVAL;
e_rpf:
	return -EXDEV;
}

} // namespace

extern "C" int fib_validate_source(struct sk_buff *skb, __be32 src, __be32 dst, u8 tos, int oif, struct net_device *dev,
				   struct in_device *idev, u32 *itag)
{
	struct net *net = dev_net(dev);
	// A packet an IPsec transform took in was checked by its policy.
	int r = skb_sec_path(skb) ? 0 : IN_DEV_RPFILTER(idev);
	if (!r && !atomic_read(&net->ipv4.fib_num_tclassid_users) &&
	    (dev->ifindex != oif || !IN_DEV_TX_REDIRECTS(idev))) {
		if (IN_DEV_ACCEPT_LOCAL(idev))
			goto ok;
		if (net->ipv4.fib_has_custom_local_routes || net->ipv4.fib_has_custom_rules)
			goto full_check;
		if (inet_lookup_ifaddr_rcu(net, src))
			return -EINVAL;
ok:
		*itag = 0;
		return 0;
	}
full_check:
	return __fib_validate_source(skb, src, dst, tos, oif, dev, r, idev, itag);
}

// The FIB-lookup netlink protocol.

namespace {

void nl_fib_lookup(struct net *net, struct fib_result_nl *frn)
{
	struct fib_result res;
	struct flowi4 fl4 = {};
	fl4.flowi4_mark = frn->fl_mark;
	fl4.daddr = frn->fl_addr;
	fl4.flowi4_tos = frn->fl_tos & IPTOS_RT_MASK_ROUTE;
	fl4.flowi4_scope = frn->fl_scope;

	frn->err = -ENOENT;
	rcu_read_lock();
	struct fib_table *tb = fib_get_table(net, frn->tb_id_in);
	if (tb) {
		local_bh_disable();
		frn->tb_id = u8(tb->tb_id);
		frn->err = fib_table_lookup(tb, &fl4, &res, FIB_LOOKUP_NOREF);
		if (!frn->err) {
			frn->prefixlen = res.prefixlen;
			frn->nh_sel = res.nh_sel;
			frn->type = res.type;
			frn->scope = res.scope;
		}
		local_bh_enable();
	}
	rcu_read_unlock();
}

void nl_fib_input(struct sk_buff *skb)
{
	struct net *net = sock_net(skb->sk);
	auto *nlh = reinterpret_cast<struct nlmsghdr *>(skb->data);
	if (skb->len < NLMSG_HDRLEN + sizeof(struct fib_result_nl) || skb->len < nlh->nlmsg_len ||
	    nlmsg_len(nlh) < int(sizeof(struct fib_result_nl)))
		return;
	skb = skb_clone(skb, GFP_KERNEL);
	if (!skb)
		return;
	nlh = reinterpret_cast<struct nlmsghdr *>(skb->data);
	auto *frn = static_cast<struct fib_result_nl *>(nlmsg_data(nlh));
	nl_fib_lookup(net, frn);
	u32 portid = NETLINK_CB(skb).portid;
	NETLINK_CB(skb).portid = 0;
	NETLINK_CB(skb).dst_group = 0;
	netlink_unicast(net->ipv4.fibnl, skb, portid, MSG_DONTWAIT);
}

int fib_net_init(struct net *net)
{
	atomic_set(&net->ipv4.fib_num_tclassid_users, 0);
	int nerr = fib4_notifier_init(net);
	if (nerr)
		return nerr;
	net->ipv4.fib_table_hash =
		static_cast<struct hlist_head *>(kcalloc(FIB_TABLE_HASHSZ, sizeof(struct hlist_head), GFP_KERNEL));
	if (!net->ipv4.fib_table_hash) {
		fib4_notifier_exit(net);
		return -ENOMEM;
	}
	struct netlink_kernel_cfg cfg = {};
	cfg.input = nl_fib_input;
	net->ipv4.fibnl = netlink_kernel_create(net, NETLINK_FIB_LOOKUP, &cfg);
	if (!net->ipv4.fibnl) {
		kfree(net->ipv4.fib_table_hash);
		net->ipv4.fib_table_hash = nullptr;
		fib4_notifier_exit(net);
		return -EAFNOSUPPORT;
	}
	int err = fib4_rules_init(net);
	if (!err) {
		err = fib_proc_init(net);
		if (err)
			fib4_rules_exit(net);
	}
	if (err) {
		netlink_kernel_release(net->ipv4.fibnl);
		net->ipv4.fibnl = nullptr;
		kfree(net->ipv4.fib_table_hash);
		net->ipv4.fib_table_hash = nullptr;
		fib4_notifier_exit(net);
	}
	return err;
}

void fib_net_exit(struct net *net)
{
	fib_proc_exit(net);
	netlink_kernel_release(net->ipv4.fibnl);
	net->ipv4.fibnl = nullptr;
	rtnl_lock();
	fib4_rules_exit(net);
	// The namespace's devices went before its protocols, and the paths
	// through them with them: the flush takes every route.
	net->ipv4.fib_main = nullptr;
	net->ipv4.fib_default = nullptr;
	for (int h = FIB_TABLE_HASHSZ - 1; h >= 0; h--) {
		struct hlist_node *next;
		for (struct hlist_node *pos = net->ipv4.fib_table_hash[h].first; pos; pos = next) {
			next = pos->next;
			struct fib_table *tb = hlist_entry(pos, struct fib_table, tb_hlist);
			fib_hlist_del_rcu(&tb->tb_hlist);
			fib_table_flush(net, tb, true);
			fib_free_table(tb);
		}
	}
	rtnl_unlock();
	kfree(net->ipv4.fib_table_hash);
	net->ipv4.fib_table_hash = nullptr;
	fib4_notifier_exit(net);
}

constinit struct pernet_operations fib_net_ops = {
	.init = fib_net_init,
	.exit = fib_net_exit,
};

} // namespace

extern "C" void ip_fib_init(void)
{
	fib_trie_init();
	// Each namespace's tables register with the notifier as they come.
	fib_notifier_init();
	register_pernet_subsys(&fib_net_ops);
	fib_ifaddr_notifiers_register();
	rtnl_register(PF_INET, RTM_NEWROUTE, inet_rtm_newroute, nullptr, 0);
	rtnl_register(PF_INET, RTM_DELROUTE, inet_rtm_delroute, nullptr, 0);
	rtnl_register(PF_INET, RTM_GETROUTE, nullptr, inet_dump_fib, 0);
}
