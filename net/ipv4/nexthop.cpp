// Nexthop objects: single next hops and multipath groups made on their
// own over routing netlink, kept by id per namespace, named by routes.
// Replacing an object changes every route using it at once; removing a
// member shrinks its groups through their spare arrays, so no removal
// ever needs memory.  The routing-netlink side lives in
// nexthop_netlink.cpp.
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>
#include <ovrin/init.h>
#include <ovrin/ip_fib.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/neighbour.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/nexthop.h>
#include <ovrin/printk.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sched.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <uapi/ovrin/nexthop.h>
#include <uapi/ovrin/socket.h>

#include "arp_internal.h"
#include "nexthop_internal.h"

namespace {

constexpr int NH_DEV_HASHBITS = 8;
constexpr int NH_DEV_HASHSIZE = 1 << NH_DEV_HASHBITS;
constexpr u32 NLM_F_REPLACE_ = 0x100;
constexpr u32 NLM_F_CREATE_ = 0x400;

unsigned int nexthop_net_id;
struct pernet_operations nexthop_net_ops;
struct notifier_block nh_netdev_notifier;

unsigned int nh_dev_hashfn(unsigned int val)
{
	unsigned int mask = NH_DEV_HASHSIZE - 1;
	return (val ^ (val >> NH_DEV_HASHBITS) ^ (val >> (NH_DEV_HASHBITS * 2))) & mask;
}

void nexthop_free_rcu(struct rcu_head *head)
{
	struct nexthop *nh = container_of(head, struct nexthop, rcu);
	if (nh->is_group) {
		struct nh_group *nhg = nh->nh_grp;
		for (int i = 0; i < nhg->num_nh; i++)
			nexthop_put(nhg->nh_entries[i].nh);
		kfree(nhg->spare);
		kfree(nhg);
	} else {
		struct nh_info *nhi = nh->nh_info;
		if (nhi->family == AF_INET)
			fib_nh_release(nh->net, &nhi->fib_nh);
		kfree(nhi);
	}
	kfree(nh);
}

struct nexthop *nexthop_alloc(void)
{
	auto *nh = static_cast<struct nexthop *>(kzalloc(sizeof(struct nexthop), GFP_KERNEL));
	if (nh) {
		INIT_LIST_HEAD(&nh->fi_list);
		INIT_LIST_HEAD(&nh->f6i_list);
		INIT_LIST_HEAD(&nh->grp_list);
		INIT_LIST_HEAD(&nh->fdb_list);
	}
	return nh;
}

struct nh_group *nexthop_grp_alloc(u16 num_nh)
{
	size_t sz = sizeof(struct nh_group) + sizeof(struct nh_grp_entry) * num_nh;
	auto *nhg = static_cast<struct nh_group *>(kzalloc(sz, GFP_KERNEL));
	if (nhg)
		nhg->num_nh = num_nh;
	return nhg;
}

// Hash thresholds: each member's share of the 31-bit hash space in turn.
void nh_group_rebalance(struct nh_group *nhg)
{
	int total = 0;
	for (int i = 0; i < nhg->num_nh; i++)
		total += nhg->nh_entries[i].weight;
	int w = 0;
	for (int i = 0; i < nhg->num_nh; i++) {
		struct nh_grp_entry *nhge = &nhg->nh_entries[i];
		w += nhge->weight;
		int upper_bound = int(((u64(w) << 31) + u64(total) / 2) / u64(total)) - 1;
		atomic_set(&nhge->upper_bound, upper_bound);
	}
}

// Whether the member's gateway neighbour may carry traffic: absent or in
// a valid state.
bool nexthop_is_good_nh(const struct nexthop *nh)
{
	struct nh_info *nhi = nh_info_of(nh);
	if (nhi->family != AF_INET)
		return false;
	struct net_device *dev = nhi->fib_nhc.nhc_dev;
	if (!dev)
		return true;
	__be32 key = nhi->fib_nhc.nhc_gw_family == AF_INET ? nhi->fib_nhc.nhc_gw.ipv4 : 0;
	if (dev->flags & (IFF_LOOPBACK | IFF_POINTOPOINT))
		key = 0;
	struct neighbour *n = __ipv4_neigh_lookup_noref(dev, key);
	return !n || (READ_ONCE(n->nud_state) & NUD_VALID);
}

// Publishes the group's spare without the member nhge, or removes the
// whole group when nhge was its last.
void remove_nh_grp_entry(struct net *net, struct nh_grp_entry *nhge, struct nl_info *nlinfo)
{
	struct nexthop *nhp = nhge->nh_parent;
	struct nh_group *nhg = nh_grp_of(nhp);
	if (nhg->num_nh == 1) {
		remove_nexthop(net, nhp, nlinfo);
		return;
	}
	struct nh_group *newg = nhg->spare;
	newg->has_v4 = false;
	newg->mpath = nhg->mpath;
	newg->fdb_nh = nhg->fdb_nh;
	newg->num_nh = u16(nhg->num_nh - 1);
	int j = 0;
	for (int i = 0; i < nhg->num_nh; i++) {
		struct nh_grp_entry *e = &nhg->nh_entries[i];
		if (e == nhge)
			continue;
		if (nh_info_of(e->nh)->family == AF_INET)
			newg->has_v4 = true;
		struct nh_grp_entry *ne = &newg->nh_entries[j++];
		list_del(&e->nh_list);
		ne->nh = e->nh;
		ne->weight = e->weight;
		ne->nh_parent = nhp;
		list_add(&ne->nh_list, &ne->nh->grp_list);
	}
	nh_group_rebalance(newg);
	barrier();
	WRITE_ONCE(nhp->nh_grp, newg);
	list_del(&nhge->nh_list);
	nexthop_put(nhge->nh);
	if (nlinfo)
		nexthop_notify(RTM_NEWNEXTHOP, nhp, nlinfo);
}

void remove_nexthop_from_groups(struct net *net, struct nexthop *nh, struct nl_info *nlinfo)
{
	struct nh_grp_entry *nhge, *tmp;
	bool any = !list_empty(&nh->grp_list);
	list_for_each_entry_safe(nhge, tmp, &nh->grp_list, nh_list)
		remove_nh_grp_entry(net, nhge, nlinfo);
	if (any && !net_nexthop(net)->dying)
		synchronize_net();
}

void remove_nexthop_group(struct nexthop *nh)
{
	struct nh_group *nhg = nh->nh_grp;
	for (int i = 0; i < nhg->num_nh; i++) {
		struct nh_grp_entry *nhge = &nhg->nh_entries[i];
		if (!list_empty(&nhge->nh_list))
			list_del_init(&nhge->nh_list);
	}
}

// Routes using the object die with it.
void __remove_nexthop_fib(struct net *net, struct nexthop *nh)
{
	struct fib_info *fi;
	bool do_flush = false;
	list_for_each_entry(fi, &nh->fi_list, nh_list) {
		fi->fib_flags |= RTNH_F_DEAD;
		do_flush = true;
	}
	if (do_flush)
		fib_flush(net);
}

void __remove_nexthop(struct net *net, struct nexthop *nh, struct nl_info *nlinfo)
{
	__remove_nexthop_fib(net, nh);
	if (nh->is_group) {
		remove_nexthop_group(nh);
	} else {
		struct nh_info *nhi = nh->nh_info;
		if (nhi->fib_nhc.nhc_dev && !hlist_unhashed(&nhi->dev_hash))
			hlist_del_init(&nhi->dev_hash);
		remove_nexthop_from_groups(net, nh, nlinfo);
	}
}

void nh_base_seq_inc(struct net *net)
{
	struct netns_nexthop *nn = net_nexthop(net);
	while (++nn->seq == 0)
		;
}

} // namespace

void remove_nexthop(struct net *net, struct nexthop *nh, struct nl_info *nlinfo)
{
	blocking_notifier_call_chain(&net_nexthop(net)->notifier_chain, NEXTHOP_EVENT_DEL, nh);
	rb_erase(&nh->rb_node, &net_nexthop(net)->rb_root);
	RB_CLEAR_NODE(&nh->rb_node);
	if (nlinfo)
		nexthop_notify(RTM_DELNEXTHOP, nh, nlinfo);
	__remove_nexthop(net, nh, nlinfo);
	nh_base_seq_inc(net);
	nexthop_put(nh);
}

namespace {

// Creation.

int nh_create_ipv4(struct net *net, struct nexthop *nh, struct nh_info *nhi, struct nh_config *cfg,
		   struct netlink_ext_ack *extack)
{
	struct fib_nh *fib_nh = &nhi->fib_nh;
	struct fib_config fib_cfg = {};
	fib_cfg.fc_oif = cfg->nh_ifindex;
	fib_cfg.fc_gw4 = cfg->gw4;
	fib_cfg.fc_gw_family = cfg->has_gw && cfg->gw4 ? u8(AF_INET) : u8(0);
	fib_cfg.fc_flags = cfg->nh_flags;
	fib_cfg.fc_nlinfo = cfg->nlinfo;
	fib_cfg.fc_encap = cfg->nh_encap;
	fib_cfg.fc_encap_type = cfg->nh_encap_type;
	int err = fib_nh_init(net, fib_nh, &fib_cfg, 1, extack);
	if (err)
		return err;
	if (nhi->fdb_nh)
		return 0;
	u32 tb_id = l3mdev_fib_table_by_index(net, cfg->nh_ifindex);
	err = fib_check_nh(net, fib_nh, tb_id ? tb_id : u32(RT_TABLE_MAIN), 0, extack);
	if (!err) {
		nh->nh_flags = fib_nh->fib_nh_flags;
		fib_info_update_nhc_saddr(net, &fib_nh->nh_common, fib_nh->fib_nh_scope);
	} else {
		fib_nh_release(net, fib_nh);
	}
	return err;
}

void nexthop_devhash_add(struct net *net, struct nh_info *nhi)
{
	struct net_device *dev = nhi->fib_nhc.nhc_dev;
	if (!dev)
		return;
	struct hlist_head *head = &net_nexthop(net)->devhash[nh_dev_hashfn(unsigned(dev->ifindex))];
	hlist_add_head(&nhi->dev_hash, head);
}

struct nexthop *nexthop_create(struct net *net, struct nh_config *cfg, struct netlink_ext_ack *extack)
{
	struct nexthop *nh = nexthop_alloc();
	if (!nh)
		return static_cast<struct nexthop *>(ERR_PTR(-ENOMEM));
	auto *nhi = static_cast<struct nh_info *>(kzalloc(sizeof(struct nh_info), GFP_KERNEL));
	if (!nhi) {
		kfree(nh);
		return static_cast<struct nexthop *>(ERR_PTR(-ENOMEM));
	}
	nh->nh_flags = u8(cfg->nh_flags);
	nh->net = net;
	nhi->nh_parent = nh;
	nhi->family = cfg->nh_family;
	nhi->fib_nhc.nhc_scope = RT_SCOPE_LINK;
	if (cfg->nh_fdb)
		nhi->fdb_nh = true;
	if (cfg->nh_blackhole) {
		nhi->reject_nh = true;
		cfg->nh_ifindex = net->loopback_dev->ifindex;
	}
	int err;
	switch (cfg->nh_family) {
	case AF_INET:
		err = nh_create_ipv4(net, nh, nhi, cfg, extack);
		break;
	default:
		// No IPv6 in this system.
		err = -EAFNOSUPPORT;
		break;
	}
	if (err) {
		kfree(nhi);
		kfree(nh);
		return static_cast<struct nexthop *>(ERR_PTR(err));
	}
	if (!nhi->fdb_nh)
		nexthop_devhash_add(net, nhi);
	nh->nh_info = nhi;
	return nh;
}

struct nexthop *nexthop_create_group(struct net *net, struct nh_config *cfg)
{
	struct nlattr *grps_attr = cfg->nh_grp;
	const auto *entry = static_cast<const struct nexthop_grp *>(nla_data(grps_attr));
	u16 num_nh = u16(unsigned(nla_len(grps_attr)) / sizeof(*entry));
	struct nexthop *nh = nexthop_alloc();
	if (!nh)
		return static_cast<struct nexthop *>(ERR_PTR(-ENOMEM));
	nh->is_group = true;
	struct nh_group *nhg = nexthop_grp_alloc(num_nh);
	if (!nhg) {
		kfree(nh);
		return static_cast<struct nexthop *>(ERR_PTR(-ENOMEM));
	}
	nhg->spare = nexthop_grp_alloc(num_nh);
	if (!nhg->spare) {
		kfree(nhg);
		kfree(nh);
		return static_cast<struct nexthop *>(ERR_PTR(-ENOMEM));
	}
	nhg->spare->spare = nhg;
	for (int i = 0; i < nhg->num_nh; i++) {
		struct nexthop *nhe = nexthop_find_by_id(net, entry[i].id);
		if (!nhe || !nexthop_get(nhe)) {
			for (int j = 0; j < i; j++) {
				list_del(&nhg->nh_entries[j].nh_list);
				nexthop_put(nhg->nh_entries[j].nh);
			}
			kfree(nhg->spare);
			kfree(nhg);
			kfree(nh);
			return static_cast<struct nexthop *>(ERR_PTR(-ENOENT));
		}
		if (nh_info_of(nhe)->family == AF_INET)
			nhg->has_v4 = true;
		nhg->nh_entries[i].nh = nhe;
		nhg->nh_entries[i].weight = u8(entry[i].weight + 1);
		list_add(&nhg->nh_entries[i].nh_list, &nhe->grp_list);
		nhg->nh_entries[i].nh_parent = nh;
	}
	if (cfg->nh_grp_type == NEXTHOP_GRP_TYPE_MPATH) {
		nhg->mpath = true;
		nh_group_rebalance(nhg);
	}
	if (cfg->nh_fdb)
		nhg->fdb_nh = true;
	nh->nh_grp = nhg;
	return nh;
}

// Replacement.

int fib_check_nh_list(struct nexthop *old, struct nexthop *nh, struct netlink_ext_ack *extack)
{
	struct fib_info *fi;
	list_for_each_entry(fi, &old->fi_list, nh_list) {
		int err = fib_check_nexthop(nh, fi->fib_scope, extack);
		if (err)
			return err;
	}
	return 0;
}

int replace_nexthop_grp(struct nexthop *old, struct nexthop *nh, struct netlink_ext_ack *extack)
{
	if (!nh->is_group) {
		NL_SET_ERR_MSG(extack, "Can not replace a nexthop group with a nexthop.");
		return -EINVAL;
	}
	struct nh_group *oldg = old->nh_grp;
	struct nh_group *newg = nh->nh_grp;
	WRITE_ONCE(old->nh_grp, newg);
	WRITE_ONCE(nh->nh_grp, oldg);
	for (int i = 0; i < newg->num_nh; i++)
		newg->nh_entries[i].nh_parent = old;
	for (int i = 0; i < oldg->num_nh; i++)
		oldg->nh_entries[i].nh_parent = nh;
	return 0;
}

int replace_nexthop_single(struct nexthop *old, struct nexthop *nh, struct netlink_ext_ack *extack)
{
	if (nh->is_group) {
		NL_SET_ERR_MSG(extack, "Can not replace a nexthop with a nexthop group.");
		return -EINVAL;
	}
	struct nh_info *oldi = old->nh_info;
	struct nh_info *newi = nh->nh_info;
	newi->nh_parent = old;
	oldi->nh_parent = nh;
	old->protocol = nh->protocol;
	old->nh_flags = nh->nh_flags;
	WRITE_ONCE(old->nh_info, newi);
	WRITE_ONCE(nh->nh_info, oldi);
	// A group's IPv4 mark follows its members.
	struct nh_grp_entry *nhge;
	list_for_each_entry(nhge, &old->grp_list, nh_list) {
		struct nh_group *nhg = nh_grp_of(nhge->nh_parent);
		nhg->has_v4 = false;
		for (int i = 0; i < nhg->num_nh; i++)
			if (nh_info_of(nhg->nh_entries[i].nh)->family == AF_INET)
				nhg->has_v4 = true;
	}
	return 0;
}

int replace_nexthop(struct net *net, struct nexthop *old, struct nexthop *newnh, struct netlink_ext_ack *extack)
{
	int err = fib_check_nh_list(old, newnh, extack);
	if (err)
		return err;
	struct nh_grp_entry *nhge;
	if (!newnh->is_group && nh_info_of(newnh)->reject_nh) {
		list_for_each_entry(nhge, &old->grp_list, nh_list) {
			if (nh_grp_of(nhge->nh_parent)->num_nh > 1) {
				NL_SET_ERR_MSG(
					extack,
					"Blackhole nexthop can not be a member of a group with more than one path");
				return -EINVAL;
			}
		}
	}
	list_for_each_entry(nhge, &old->grp_list, nh_list) {
		err = fib_check_nh_list(nhge->nh_parent, newnh, extack);
		if (err)
			return err;
	}
	err = old->is_group ? replace_nexthop_grp(old, newnh, extack) : replace_nexthop_single(old, newnh, extack);
	if (err)
		return err;
	bool flush = !list_empty(&old->fi_list);
	list_for_each_entry(nhge, &old->grp_list, nh_list)
		if (!list_empty(&nhge->nh_parent->fi_list))
			flush = true;
	if (flush)
		rt_cache_flush(net);
	synchronize_net();
	__remove_nexthop(net, newnh, nullptr);
	nexthop_put(newnh);
	return 0;
}

// Routes over the object, directly or through a group, are announced
// with their new paths.
void nexthop_routes_update(struct net *net, struct nexthop *nh, struct nl_info *info)
{
	auto mark = [nh](bool on) {
		struct fib_info *fi;
		list_for_each_entry(fi, &nh->fi_list, nh_list)
			fi->nh_updated = on;
		struct nh_grp_entry *nhge;
		list_for_each_entry(nhge, &nh->grp_list, nh_list)
			list_for_each_entry(fi, &nhge->nh_parent->fi_list, nh_list)
				fi->nh_updated = on;
	};
	mark(true);
	fib_info_notify_update(net, info);
	mark(false);
}

// Linking into the tree.

int insert_nexthop(struct net *net, struct nexthop *new_nh, struct nh_config *cfg, struct netlink_ext_ack *extack)
{
	struct rb_node **pp = &net_nexthop(net)->rb_root.rb_node, *parent = nullptr;
	bool replace = cfg->nlflags & NLM_F_REPLACE_;
	bool create = cfg->nlflags & NLM_F_CREATE_;
	u32 new_id = new_nh->id;
	int rc = -EEXIST;
	bool replaced = false;
	while (*pp) {
		parent = *pp;
		struct nexthop *nh = rb_entry(parent, struct nexthop, rb_node);
		if (new_id < nh->id) {
			pp = &(*pp)->rb_left;
		} else if (new_id > nh->id) {
			pp = &(*pp)->rb_right;
		} else {
			if (replace) {
				rc = replace_nexthop(net, nh, new_nh, extack);
				if (!rc) {
					new_nh = nh;
					replaced = true;
				}
			}
			goto out;
		}
	}
	if (replace && !create) {
		NL_SET_ERR_MSG(extack, "Replace specified without create and no entry exists");
		rc = -ENOENT;
		goto out;
	}
	rb_link_node(&new_nh->rb_node, parent, pp);
	rb_insert_color(&new_nh->rb_node, &net_nexthop(net)->rb_root);
	rc = 0;
out:
	if (!rc) {
		nh_base_seq_inc(net);
		nexthop_notify(RTM_NEWNEXTHOP, new_nh, &cfg->nlinfo);
		if (replaced && net->ipv4.sysctl_nexthop_compat_mode)
			nexthop_routes_update(net, new_nh, &cfg->nlinfo);
	}
	return rc;
}

// The first id after the last one given that names nothing: 0 when
// every id is taken.
u32 nh_find_unused_id(struct net *net)
{
	struct netns_nexthop *nn = net_nexthop(net);
	u32 id_start = nn->last_id_allocated;
	for (;;) {
		nn->last_id_allocated++;
		if (nn->last_id_allocated == 0)
			nn->last_id_allocated = 1;
		if (nn->last_id_allocated == id_start)
			return 0;
		if (!nexthop_find_by_id(net, nn->last_id_allocated))
			return nn->last_id_allocated;
		if (id_start == 0 && nn->last_id_allocated == 0xFFFFFFFFu)
			return 0;
	}
}

} // namespace

struct nexthop *nexthop_add(struct net *net, struct nh_config *cfg, struct netlink_ext_ack *extack)
{
	if (cfg->nlflags & NLM_F_REPLACE_ && !cfg->nh_id) {
		NL_SET_ERR_MSG(extack, "Replace requires nexthop id");
		return static_cast<struct nexthop *>(ERR_PTR(-EINVAL));
	}
	if (!cfg->nh_id) {
		cfg->nh_id = nh_find_unused_id(net);
		if (!cfg->nh_id) {
			NL_SET_ERR_MSG(extack, "No unused id");
			return static_cast<struct nexthop *>(ERR_PTR(-EINVAL));
		}
	}
	struct nexthop *nh = cfg->nh_grp ? nexthop_create_group(net, cfg) : nexthop_create(net, cfg, extack);
	if (IS_ERR(nh))
		return nh;
	refcount_set(&nh->refcnt, 1);
	nh->id = cfg->nh_id;
	nh->protocol = cfg->nh_protocol;
	nh->net = net;
	int err = insert_nexthop(net, nh, cfg, extack);
	if (err) {
		__remove_nexthop(net, nh, nullptr);
		nexthop_put(nh);
		return static_cast<struct nexthop *>(ERR_PTR(err));
	}
	return nh;
}

namespace {

// Device events.

void nexthop_flush_dev(struct net_device *dev, unsigned long event)
{
	struct net *net = dev_net(dev);
	struct hlist_head *head = &net_nexthop(net)->devhash[nh_dev_hashfn(unsigned(dev->ifindex))];
	struct nh_info *nhi;
	struct hlist_node *n;
	hlist_for_each_entry_safe(nhi, n, head, dev_hash) {
		if (nhi->fib_nhc.nhc_dev != dev)
			continue;
		if (nhi->reject_nh && (event == NETDEV_DOWN || event == NETDEV_CHANGE))
			continue;
		remove_nexthop(net, nhi->nh_parent, nullptr);
	}
}

void nexthop_sync_mtu(struct net_device *dev, u32 orig_mtu)
{
	struct net *net = dev_net(dev);
	struct hlist_head *head = &net_nexthop(net)->devhash[nh_dev_hashfn(unsigned(dev->ifindex))];
	struct nh_info *nhi;
	hlist_for_each_entry(nhi, head, dev_hash) {
		if (nhi->fib_nhc.nhc_dev == dev && nhi->family == AF_INET)
			fib_nhc_update_mtu(&nhi->fib_nhc, dev->mtu, orig_mtu);
	}
}

int nh_netdev_event(struct notifier_block *, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	// A new namespace's first devices come before its objects' tables.
	struct netns_nexthop *nn = net_nexthop(dev_net(dev));
	if (!nn || !nn->devhash)
		return NOTIFY_DONE;
	switch (event) {
	case NETDEV_DOWN:
	case NETDEV_UNREGISTER:
		nexthop_flush_dev(dev, event);
		break;
	case NETDEV_CHANGE:
		if (!(dev_get_flags(dev) & (IFF_RUNNING | IFF_LOWER_UP)))
			nexthop_flush_dev(dev, event);
		break;
	case NETDEV_CHANGEMTU: {
		auto *info_ext = static_cast<struct netdev_notifier_info_ext *>(ptr);
		nexthop_sync_mtu(dev, info_ext->ext.mtu);
		rt_cache_flush(dev_net(dev));
		break;
	}
	}
	return NOTIFY_DONE;
}

// Namespaces.

void flush_all_nexthops(struct net *net)
{
	struct rb_root *root = &net_nexthop(net)->rb_root;
	struct rb_node *node;
	while ((node = rb_first(root))) {
		struct nexthop *nh = rb_entry(node, struct nexthop, rb_node);
		remove_nexthop(net, nh, nullptr);
		cond_resched();
	}
}

int nexthop_net_init(struct net *net)
{
	struct netns_nexthop *nn = net_nexthop(net);
	nn->devhash =
		static_cast<struct hlist_head *>(kzalloc(sizeof(struct hlist_head) * NH_DEV_HASHSIZE, GFP_KERNEL));
	if (!nn->devhash)
		return -ENOMEM;
	BLOCKING_INIT_NOTIFIER_HEAD(&nn->notifier_chain);
	return 0;
}

void nexthop_net_exit(struct net *net)
{
	rtnl_lock();
	net_nexthop(net)->dying = true;
	flush_all_nexthops(net);
	rtnl_unlock();
	kfree(net_nexthop(net)->devhash);
	net_nexthop(net)->devhash = nullptr;
}

} // namespace

extern "C" struct netns_nexthop *net_nexthop(struct net *net)
{
	return static_cast<struct netns_nexthop *>(net_generic(net, nexthop_net_id));
}

extern "C" struct nexthop *nexthop_find_by_id(struct net *net, u32 id)
{
	struct rb_node *node = READ_ONCE(net_nexthop(net)->rb_root.rb_node);
	while (node) {
		struct nexthop *nh = rb_entry(node, struct nexthop, rb_node);
		if (id < nh->id)
			node = READ_ONCE(node->rb_left);
		else if (id > nh->id)
			node = READ_ONCE(node->rb_right);
		else
			return nh;
	}
	return nullptr;
}

extern "C" bool nexthop_get(struct nexthop *nh)
{
	return refcount_inc_not_zero(&nh->refcnt);
}

extern "C" void nexthop_put(struct nexthop *nh)
{
	if (refcount_dec_and_test(&nh->refcnt))
		call_rcu(&nh->rcu, nexthop_free_rcu);
}

extern "C" u32 nexthop_id(const struct nexthop *nh)
{
	return nh->id;
}

extern "C" int nexthop_num_path(const struct nexthop *nh)
{
	if (nh->is_group) {
		struct nh_group *nhg = nh_grp_of(nh);
		if (nhg->mpath)
			return nhg->num_nh;
	}
	return 1;
}

extern "C" struct fib_nh_common *nexthop_fib_nhc(struct nexthop *nh, int nhsel)
{
	if (nh->is_group) {
		struct nh_group *nhg = nh_grp_of(nh);
		if (nhsel >= nhg->num_nh)
			return nullptr;
		nh = nhg->nh_entries[nhsel].nh;
	}
	struct nh_info *nhi = nh_info_of(nh);
	return &nhi->fib_nhc;
}

extern "C" int nexthop_path_weight(const struct nexthop *nh, int nhsel)
{
	if (nh->is_group) {
		struct nh_group *nhg = nh_grp_of(nh);
		if (nhsel < nhg->num_nh)
			return nhg->nh_entries[nhsel].weight;
	}
	return 1;
}

extern "C" struct nexthop *nexthop_select_path(struct nexthop *nh, int hash)
{
	if (!nh->is_group)
		return nh;
	struct nh_group *nhg = nh_grp_of(nh);
	struct nexthop *rc = nullptr;
	for (int i = 0; i < nhg->num_nh; i++) {
		struct nh_grp_entry *nhge = &nhg->nh_entries[i];
		if (hash > atomic_read(&nhge->upper_bound))
			continue;
		struct nh_info *nhi = nh_info_of(nhge->nh);
		if (nhi->fdb_nh)
			return nhge->nh;
		if (nexthop_is_good_nh(nhge->nh))
			return nhge->nh;
		if (!rc)
			rc = nhge->nh;
	}
	return rc;
}

extern "C" bool nexthop_is_blackhole(const struct nexthop *nh)
{
	if (nh->is_group) {
		struct nh_group *nhg = nh_grp_of(nh);
		if (nhg->num_nh > 1)
			return false;
		nh = nhg->nh_entries[0].nh;
	}
	return nh_info_of(nh)->reject_nh;
}

extern "C" struct list_head *nexthop_fi_list(struct nexthop *nh)
{
	return &nh->fi_list;
}

extern "C" int fib_check_nexthop(struct nexthop *nh, u8 scope, struct netlink_ext_ack *extack)
{
	if (nh->is_group) {
		struct nh_group *nhg = nh_grp_of(nh);
		if (nhg->fdb_nh) {
			NL_SET_ERR_MSG(extack, "Route cannot point to a fdb nexthop");
			return -EINVAL;
		}
		if (scope == RT_SCOPE_HOST) {
			NL_SET_ERR_MSG(extack, "Route with host scope can not have multiple nexthops");
			return -EINVAL;
		}
		nh = nhg->nh_entries[0].nh;
	}
	struct nh_info *nhi = nh_info_of(nh);
	if (nhi->fdb_nh) {
		NL_SET_ERR_MSG(extack, "Route cannot point to a fdb nexthop");
		return -EINVAL;
	}
	if (scope == RT_SCOPE_HOST && nhi->fib_nhc.nhc_gw_family) {
		NL_SET_ERR_MSG(extack, "Route with host scope can not have a gateway");
		return -EINVAL;
	}
	if ((nh->nh_flags & RTNH_F_ONLINK) && scope >= RT_SCOPE_LINK) {
		NL_SET_ERR_MSG(extack, "Scope mismatch with nexthop");
		return -EINVAL;
	}
	return 0;
}

extern "C" int register_nexthop_notifier(struct net *net, struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&net_nexthop(net)->notifier_chain, nb);
}

extern "C" int unregister_nexthop_notifier(struct net *net, struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&net_nexthop(net)->notifier_chain, nb);
}

extern "C" int nexthop_init(void)
{
	nexthop_net_ops.init = nexthop_net_init;
	nexthop_net_ops.exit = nexthop_net_exit;
	nexthop_net_ops.id = &nexthop_net_id;
	nexthop_net_ops.size = sizeof(struct netns_nexthop);
	register_pernet_subsys(&nexthop_net_ops);
	nh_netdev_notifier.notifier_call = nh_netdev_event;
	register_netdevice_notifier(&nh_netdev_notifier);

	rtnl_register(PF_UNSPEC, RTM_NEWNEXTHOP, rtm_new_nexthop, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_DELNEXTHOP, rtm_del_nexthop, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_GETNEXTHOP, rtm_get_nexthop, rtm_dump_nexthop, 0);
	rtnl_register(PF_INET, RTM_NEWNEXTHOP, rtm_new_nexthop, nullptr, 0);
	rtnl_register(PF_INET, RTM_GETNEXTHOP, nullptr, rtm_dump_nexthop, 0);
	return 0;
}

namespace {

int __init nexthop_initcall(void)
{
	return nexthop_init();
}
subsys_initcall(nexthop_initcall);

} // namespace
