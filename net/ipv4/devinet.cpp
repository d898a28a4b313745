// IPv4 on devices: each device's IPv4 state, made when the device
// registers and dropped when it goes (or its MTU falls below 68); its
// addresses, kept as primaries ordered by scope followed by secondaries
// (addresses in the subnet of an earlier one), with promotion of a
// secondary when its primary goes; address lifetimes; source-address
// choice; and the notifier chains that tell the routes about it all.
// Each device's IPv4 state brings its settings files and ARP parameters.
#include <ovrin/arp.h>
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/igmp.h>
#include <ovrin/inetdevice.h>
#include <ovrin/init.h>
#include <ovrin/ip_fib.h>
#include <ovrin/jiffies.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/rculist.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

#include "devinet_internal.h"

namespace {

constexpr unsigned int IN4_ADDR_HSIZE = 256;
constexpr unsigned long ADDR_CHECK_FREQUENCY = 120UL * HZ;
constexpr u32 ADDRCONF_TIMER_FUZZ_MINUS = HZ > 50 ? HZ / 50 : 1;
constexpr unsigned long ADDRCONF_TIMER_FUZZ = HZ / 4;
constexpr unsigned long ADDRCONF_TIMER_FUZZ_MAX = HZ;
// The largest count of seconds a signed 32-bit jiffies value holds.
constexpr u32 ADDRCONF_LIFETIME_MAX = 0x7FFFFFFFU / HZ;

// Every address of every namespace, by local address (RCU readers,
// changed under the routing-netlink lock).
constinit struct hlist_head inet_addr_lst[IN4_ADDR_HSIZE] = {};

BLOCKING_NOTIFIER_HEAD(inetaddr_chain);
BLOCKING_NOTIFIER_HEAD(inetaddr_validator_chain);

void check_lifetime_fn(struct work_struct *work);
constinit struct delayed_work check_lifetime_work = {};

inline u32 inet_addr_hash(const struct net *net, __be32 addr)
{
	u32 val = net->hash_mix ^ addr;
	return (val * 0x61C88647U) >> 24;
}

void inet_hash_insert(struct net *net, struct in_ifaddr *ifa)
{
	hlist_add_head(&ifa->hash, &inet_addr_lst[inet_addr_hash(net, ifa->ifa_local)]);
}

void inet_hash_remove(struct in_ifaddr *ifa)
{
	if (!hlist_unhashed(&ifa->hash)) {
		__hlist_del(&ifa->hash);
		ifa->hash.pprev = nullptr;
	}
}

void inet_rcu_free_ifa(struct rcu_head *head)
{
	struct in_ifaddr *ifa = container_of(head, struct in_ifaddr, rcu_head);
	if (ifa->ifa_dev)
		in_dev_put(ifa->ifa_dev);
	kfree(ifa);
}

void in_dev_free_rcu(struct rcu_head *head)
{
	struct in_device *idev = container_of(head, struct in_device, rcu_head);
	kfree(idev->mc_hash);
	kfree(idev);
}

void in_dev_rcu_put(struct rcu_head *head)
{
	struct in_device *idev = container_of(head, struct in_device, rcu_head);
	in_dev_put(idev);
}

void inetdev_destroy(struct in_device *in_dev)
{
	struct net_device *dev = in_dev->dev;
	ASSERT_RTNL();
	in_dev->dead = 1;
	ip_mc_destroy_dev(in_dev);
	struct in_ifaddr *ifa;
	while ((ifa = in_dev->ifa_list) != nullptr) {
		inet_del_ifa(in_dev, &in_dev->ifa_list, 0);
		inet_free_ifa(ifa);
	}
	WRITE_ONCE(dev->ip_ptr, nullptr);
	devinet_sysctl_unregister(in_dev);
	if (in_dev->arp_parms) {
		neigh_parms_release(&arp_tbl, in_dev->arp_parms);
		in_dev->arp_parms = nullptr;
	}
	arp_ifdown(dev);
	call_rcu(&in_dev->rcu_head, in_dev_rcu_put);
}

// Whether a and b (b unless 0) are in one subnet of ifa.
inline bool ifa_covers(const struct in_ifaddr *ifa, __be32 a)
{
	return inet_ifa_match(a, ifa);
}

// Limits an address's scope by the local-network scope (host, or link
// when route_localnet is on).
inline int ifa_limited_scope(const struct in_ifaddr *ifa, int localnet_scope)
{
	return ifa->ifa_scope > localnet_scope ? localnet_scope : ifa->ifa_scope;
}

__be32 in_dev_select_addr(const struct in_device *in_dev, int scope)
{
	const struct in_ifaddr *ifa;
	int localnet_scope = IN_DEV_ROUTE_LOCALNET(in_dev) ? RT_SCOPE_LINK : RT_SCOPE_HOST;
	in_dev_for_each_ifa_rcu(ifa, in_dev) {
		if (ifa->ifa_flags & IFA_F_SECONDARY)
			continue;
		if (ifa_limited_scope(ifa, localnet_scope) <= scope && ifa->ifa_scope != RT_SCOPE_LINK)
			return ifa->ifa_local;
	}
	return 0;
}

__be32 confirm_addr_indev(struct in_device *in_dev, __be32 dst, __be32 local, int scope)
{
	int same = 0;
	__be32 addr = 0;
	const struct in_ifaddr *ifa;
	int localnet_scope = IN_DEV_ROUTE_LOCALNET(in_dev) ? RT_SCOPE_LINK : RT_SCOPE_HOST;
	in_dev_for_each_ifa_rcu(ifa, in_dev) {
		int min_scope = ifa_limited_scope(ifa, localnet_scope);
		if (!addr && (local == ifa->ifa_local || !local) && min_scope <= scope) {
			addr = ifa->ifa_local;
			if (same)
				break;
		}
		if (!same) {
			same = (!local || inet_ifa_match(local, ifa)) && (!dst || inet_ifa_match(dst, ifa));
			if (same && addr) {
				if (local || !dst)
					break;
				if (inet_ifa_match(addr, ifa))
					break;
				if (min_scope <= scope) {
					addr = ifa->ifa_local;
					break;
				}
				same = 0;
			}
		}
	}
	return same ? addr : 0;
}

// Relabels the device's addresses after a rename.
void inetdev_changename(struct net_device *dev, struct in_device *in_dev)
{
	struct in_ifaddr *ifa;
	int named = 0;
	in_dev_for_each_ifa_rtnl(ifa, in_dev) {
		char old[IFNAMSIZ], *dot;
		memcpy(old, ifa->ifa_label, IFNAMSIZ);
		memcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
		if (named++ == 0)
			goto skip;
		dot = strchr(old, ':');
		if (!dot) {
			snprintf(old, IFNAMSIZ, ":%d", named);
			dot = old;
		}
		if (strlen(dot) + strlen(dev->name) < IFNAMSIZ)
			strcat(ifa->ifa_label, dot);
		else
			strcpy(ifa->ifa_label + (IFNAMSIZ - strlen(dot) - 1), dot);
skip:
		rtmsg_ifa(RTM_NEWADDR, ifa, nullptr, 0);
	}
}

bool inetdev_valid_mtu(unsigned int mtu)
{
	return mtu >= 68;
}

} // namespace

extern "C" struct in_device *inetdev_init(struct net_device *dev)
{
	ASSERT_RTNL();
	auto *in_dev = static_cast<struct in_device *>(kzalloc(sizeof(struct in_device), GFP_KERNEL));
	if (!in_dev)
		return static_cast<struct in_device *>(ERR_PTR(-ENOMEM));
	struct net *net = dev_net(dev);
	const struct ipv4_devconf *dflt = net->ipv4.devconf_dflt ? net->ipv4.devconf_dflt : &ipv4_devconf_dflt_defaults;
	memcpy(&in_dev->cnf, dflt, sizeof(in_dev->cnf));
	in_dev->cnf.sysctl = nullptr;
	memset(in_dev->cnf.state, 0, sizeof in_dev->cnf.state);
	in_dev->dev = dev;
	in_dev->arp_parms = neigh_parms_alloc(dev, &arp_tbl);
	if (!in_dev->arp_parms) {
		kfree(in_dev);
		return static_cast<struct in_device *>(ERR_PTR(-ENOMEM));
	}
	dev_hold(dev);
	refcount_set(&in_dev->refcnt, 1);
	int err = devinet_sysctl_register(in_dev);
	if (err) {
		in_dev->dead = 1;
		neigh_parms_release(&arp_tbl, in_dev->arp_parms);
		in_dev->arp_parms = nullptr;
		in_dev_put(in_dev);
		return static_cast<struct in_device *>(ERR_PTR(err));
	}
	ip_mc_init_dev(in_dev);
	barrier();
	WRITE_ONCE(dev->ip_ptr, in_dev);
	if (dev->flags & IFF_UP)
		ip_mc_up(in_dev);
	return in_dev;
}

extern "C" void in_dev_finish_destroy(struct in_device *idev)
{
	struct net_device *dev = idev->dev;
	if (idev->ifa_list)
		pr_warn("in_device %p freed with addresses\n", idev);
	dev_put(dev);
	if (!idev->dead)
		pr_err("Freeing alive in_device %p\n", idev);
	else
		call_rcu(&idev->rcu_head, in_dev_free_rcu);
}

extern "C" struct in_device *inetdev_by_index(struct net *net, int ifindex)
{
	rcu_read_lock();
	struct net_device *dev = dev_get_by_index_rcu(net, ifindex);
	struct in_device *in_dev = dev ? __in_dev_get_rcu(dev) : nullptr;
	rcu_read_unlock();
	return in_dev;
}

extern "C" struct in_ifaddr *inet_alloc_ifa(void)
{
	auto *ifa = static_cast<struct in_ifaddr *>(kzalloc(sizeof(struct in_ifaddr), GFP_KERNEL));
	if (ifa)
		INIT_HLIST_NODE(&ifa->hash);
	return ifa;
}

extern "C" void inet_free_ifa(struct in_ifaddr *ifa)
{
	call_rcu(&ifa->rcu_head, inet_rcu_free_ifa);
}

extern "C" struct in_ifaddr *inet_lookup_ifaddr_rcu(struct net *net, __be32 addr)
{
	struct in_ifaddr *ifa;
	hlist_for_each_entry(ifa, &inet_addr_lst[inet_addr_hash(net, addr)], hash)
		if (ifa->ifa_local == addr && dev_net(ifa->ifa_dev->dev) == net)
			return ifa;
	return nullptr;
}

extern "C" struct net_device *__ip_dev_find(struct net *net, __be32 addr, bool devref)
{
	struct net_device *result = nullptr;
	rcu_read_lock();
	struct in_ifaddr *ifa = inet_lookup_ifaddr_rcu(net, addr);
	if (!ifa) {
		struct flowi4 fl4 = {};
		fl4.daddr = addr;
		struct fib_result res = {};
		struct fib_table *local = fib_get_table(net, RT_TABLE_LOCAL);
		if (local && !fib_table_lookup(local, &fl4, &res, FIB_LOOKUP_NOREF) && res.type == RTN_LOCAL)
			result = FIB_RES_DEV(res);
	} else {
		result = ifa->ifa_dev->dev;
	}
	if (result && devref)
		dev_hold(result);
	rcu_read_unlock();
	return result;
}

extern "C" int inet_addr_onlink(struct in_device *in_dev, __be32 a, __be32 b)
{
	const struct in_ifaddr *ifa;
	rcu_read_lock();
	in_dev_for_each_ifa_rcu(ifa, in_dev) {
		if (inet_ifa_match(a, ifa)) {
			if (!b || inet_ifa_match(b, ifa)) {
				rcu_read_unlock();
				return 1;
			}
		}
	}
	rcu_read_unlock();
	return 0;
}

extern "C" struct in_ifaddr *inet_ifa_byprefix(struct in_device *in_dev, __be32 prefix, __be32 mask)
{
	struct in_ifaddr *ifa;
	in_dev_for_each_ifa_rtnl(ifa, in_dev)
		if (ifa->ifa_mask == mask && inet_ifa_match(prefix, ifa))
			return ifa;
	return nullptr;
}

extern "C" int __inet_insert_ifa(struct in_ifaddr *ifa, struct nlmsghdr *nlh, u32 portid,
				 struct netlink_ext_ack *extack)
{
	struct in_device *in_dev = ifa->ifa_dev;
	struct in_ifaddr **ifap, **last_primary;
	struct in_ifaddr *ifa1;
	ASSERT_RTNL();

	if (!ifa->ifa_local) {
		inet_free_ifa(ifa);
		return 0;
	}
	ifa->ifa_flags &= ~IFA_F_SECONDARY;
	ifa->ifa_flags &= ~(IFA_F_NODAD | IFA_F_OPTIMISTIC | IFA_F_DADFAILED | IFA_F_HOMEADDRESS | IFA_F_TENTATIVE |
			    IFA_F_MANAGETEMPADDR | IFA_F_STABLE_PRIVACY);
	last_primary = &in_dev->ifa_list;

	for (ifap = &in_dev->ifa_list; (ifa1 = *ifap) != nullptr; ifap = &ifa1->ifa_next) {
		if (!(ifa1->ifa_flags & IFA_F_SECONDARY) && ifa->ifa_scope <= ifa1->ifa_scope)
			last_primary = &ifa1->ifa_next;
		if (ifa1->ifa_mask == ifa->ifa_mask && inet_ifa_match(ifa1->ifa_address, ifa)) {
			if (ifa1->ifa_local == ifa->ifa_local) {
				inet_free_ifa(ifa);
				return -EEXIST;
			}
			if (ifa1->ifa_scope != ifa->ifa_scope) {
				inet_free_ifa(ifa);
				return -EINVAL;
			}
			ifa->ifa_flags |= IFA_F_SECONDARY;
		}
	}

	struct in_validator_info ivi = {};
	ivi.ivi_addr = ifa->ifa_address;
	ivi.ivi_dev = ifa->ifa_dev;
	ivi.extack = extack;
	int ret = blocking_notifier_call_chain(&inetaddr_validator_chain, NETDEV_UP, &ivi);
	ret = notifier_to_errno(ret);
	if (ret) {
		inet_free_ifa(ifa);
		return ret;
	}

	if (!(ifa->ifa_flags & IFA_F_SECONDARY)) {
		add_device_randomness(&ifa->ifa_local, sizeof(ifa->ifa_local));
		ifap = last_primary;
	}
	ifa->ifa_next = *ifap;
	barrier();
	WRITE_ONCE(*ifap, ifa);
	inet_hash_insert(dev_net(in_dev->dev), ifa);
	atomic_inc(&dev_net(in_dev->dev)->ipv4.dev_addr_genid);

	cancel_delayed_work(&check_lifetime_work);
	queue_delayed_work(system_power_efficient_wq, &check_lifetime_work, 0);

	rtmsg_ifa(RTM_NEWADDR, ifa, nlh, portid);
	blocking_notifier_call_chain(&inetaddr_chain, NETDEV_UP, ifa);
	return 0;
}

extern "C" int inet_insert_ifa(struct in_ifaddr *ifa)
{
	return __inet_insert_ifa(ifa, nullptr, 0, nullptr);
}

extern "C" void __inet_del_ifa(struct in_device *in_dev, struct in_ifaddr **ifap, int destroy, struct nlmsghdr *nlh,
			       u32 portid)
{
	struct in_ifaddr *promote = nullptr;
	struct in_ifaddr *ifa, *ifa1 = *ifap;
	struct in_ifaddr *last_prim = in_dev->ifa_list;
	struct in_ifaddr *prev_prom = nullptr;
	int do_promote;
	ASSERT_RTNL();

	if (in_dev->dead)
		goto no_promotions;
	do_promote = IN_DEV_PROMOTE_SECONDARIES(in_dev);

	// The removed primary's secondaries go with it, or one of them
	// takes its place.
	if (!(ifa1->ifa_flags & IFA_F_SECONDARY)) {
		struct in_ifaddr **ifap1 = &ifa1->ifa_next;
		while ((ifa = *ifap1) != nullptr) {
			if (!(ifa->ifa_flags & IFA_F_SECONDARY) && ifa1->ifa_scope <= ifa->ifa_scope)
				last_prim = ifa;
			if (!(ifa->ifa_flags & IFA_F_SECONDARY) || ifa1->ifa_mask != ifa->ifa_mask ||
			    !inet_ifa_match(ifa1->ifa_address, ifa)) {
				ifap1 = &ifa->ifa_next;
				prev_prom = ifa;
				continue;
			}
			if (!do_promote) {
				inet_hash_remove(ifa);
				*ifap1 = ifa->ifa_next;
				rtmsg_ifa(RTM_DELADDR, ifa, nlh, portid);
				blocking_notifier_call_chain(&inetaddr_chain, NETDEV_DOWN, ifa);
				inet_free_ifa(ifa);
			} else {
				promote = ifa;
				break;
			}
		}
	}

	// While all are still listed, the routes of the one to promote and
	// of every later address of the subnet go (the primary's prefix
	// source goes with the primary).
	if (promote) {
		for (ifa = promote; ifa; ifa = ifa->ifa_next) {
			if (ifa1->ifa_mask == ifa->ifa_mask && inet_ifa_match(ifa1->ifa_address, ifa))
				fib_del_ifaddr(ifa, ifa1);
		}
	}

no_promotions:
	*ifap = ifa1->ifa_next;
	inet_hash_remove(ifa1);
	atomic_inc(&dev_net(in_dev->dev)->ipv4.dev_addr_genid);

	rtmsg_ifa(RTM_DELADDR, ifa1, nlh, portid);
	blocking_notifier_call_chain(&inetaddr_chain, NETDEV_DOWN, ifa1);

	if (promote) {
		struct in_ifaddr *next_sec = promote->ifa_next;
		if (prev_prom) {
			struct in_ifaddr *last_sec;
			prev_prom->ifa_next = promote->ifa_next;
			last_sec = last_prim->ifa_next;
			promote->ifa_next = last_sec;
			last_prim->ifa_next = promote;
		}
		promote->ifa_flags &= ~IFA_F_SECONDARY;
		rtmsg_ifa(RTM_NEWADDR, promote, nlh, portid);
		blocking_notifier_call_chain(&inetaddr_chain, NETDEV_UP, promote);
		for (ifa = next_sec; ifa; ifa = ifa->ifa_next) {
			if (ifa1->ifa_mask != ifa->ifa_mask || !inet_ifa_match(ifa1->ifa_address, ifa))
				continue;
			fib_add_ifaddr(ifa);
		}
	}
	if (destroy)
		inet_free_ifa(ifa1);
}

extern "C" void inet_del_ifa(struct in_device *in_dev, struct in_ifaddr **ifap, int destroy)
{
	__inet_del_ifa(in_dev, ifap, destroy, nullptr, 0);
}

extern "C" void set_ifa_lifetime(struct in_ifaddr *ifa, u32 valid_lft, u32 prefered_lft)
{
	ifa->ifa_flags &= ~(IFA_F_PERMANENT | IFA_F_DEPRECATED);
	if (valid_lft == INFINITY_LIFE_TIME) {
		ifa->ifa_flags |= IFA_F_PERMANENT;
	} else {
		ifa->ifa_valid_lft = valid_lft < ADDRCONF_LIFETIME_MAX ? valid_lft : ADDRCONF_LIFETIME_MAX;
	}
	if (prefered_lft != INFINITY_LIFE_TIME) {
		u32 lft = prefered_lft < ADDRCONF_LIFETIME_MAX ? prefered_lft : ADDRCONF_LIFETIME_MAX;
		ifa->ifa_preferred_lft = lft;
		if (!lft)
			ifa->ifa_flags |= IFA_F_DEPRECATED;
	}
	ifa->ifa_tstamp = jiffies;
	if (!ifa->ifa_cstamp)
		ifa->ifa_cstamp = ifa->ifa_tstamp;
}

extern "C" void check_lifetime(struct work_struct *work)
{
	unsigned long now, next, next_sec, next_sched;
	struct in_ifaddr *ifa;

	now = jiffies;
	next = ((now + ADDR_CHECK_FREQUENCY + HZ - 1) / HZ) * HZ;

	for (unsigned int i = 0; i < IN4_ADDR_HSIZE; i++) {
		bool change_needed = false;
		rcu_read_lock();
		hlist_for_each_entry(ifa, &inet_addr_lst[i], hash) {
			if (ifa->ifa_flags & IFA_F_PERMANENT)
				continue;
			unsigned long age = (now - ifa->ifa_tstamp + ADDRCONF_TIMER_FUZZ_MINUS) / HZ;
			if (ifa->ifa_valid_lft != INFINITY_LIFE_TIME && age >= ifa->ifa_valid_lft) {
				change_needed = true;
			} else if (ifa->ifa_preferred_lft == INFINITY_LIFE_TIME) {
				continue;
			} else if (age >= ifa->ifa_preferred_lft) {
				if (time_before(ifa->ifa_tstamp + ifa->ifa_valid_lft * HZ, next))
					next = ifa->ifa_tstamp + ifa->ifa_valid_lft * HZ;
				if (!(ifa->ifa_flags & IFA_F_DEPRECATED))
					change_needed = true;
			} else if (time_before(ifa->ifa_tstamp + ifa->ifa_preferred_lft * HZ, next)) {
				next = ifa->ifa_tstamp + ifa->ifa_preferred_lft * HZ;
			}
		}
		rcu_read_unlock();
		if (!change_needed)
			continue;
		rtnl_lock();
		struct hlist_node *n;
		for (struct hlist_node *pos = inet_addr_lst[i].first; pos; pos = n) {
			n = pos->next;
			ifa = hlist_entry(pos, struct in_ifaddr, hash);
			if (ifa->ifa_flags & IFA_F_PERMANENT)
				continue;
			unsigned long age = (now - ifa->ifa_tstamp + ADDRCONF_TIMER_FUZZ_MINUS) / HZ;
			if (ifa->ifa_valid_lft != INFINITY_LIFE_TIME && age >= ifa->ifa_valid_lft) {
				struct in_ifaddr **ifap;
				struct in_ifaddr *tmp;
				ifap = &ifa->ifa_dev->ifa_list;
				tmp = *ifap;
				while (tmp) {
					if (tmp == ifa) {
						inet_del_ifa(ifa->ifa_dev, ifap, 1);
						break;
					}
					ifap = &tmp->ifa_next;
					tmp = *ifap;
				}
			} else if (ifa->ifa_preferred_lft != INFINITY_LIFE_TIME && age >= ifa->ifa_preferred_lft &&
				   !(ifa->ifa_flags & IFA_F_DEPRECATED)) {
				ifa->ifa_flags |= IFA_F_DEPRECATED;
				rtmsg_ifa(RTM_NEWADDR, ifa, nullptr, 0);
			}
		}
		rtnl_unlock();
	}

	next_sec = ((next + HZ - 1) / HZ) * HZ;
	next_sched = next;
	if (time_before(next_sec, next + ADDRCONF_TIMER_FUZZ))
		next_sched = next_sec;
	now = jiffies;
	if (time_before(next_sched, now + ADDRCONF_TIMER_FUZZ_MAX))
		next_sched = now + ADDRCONF_TIMER_FUZZ_MAX;
	if (work)
		queue_delayed_work(system_power_efficient_wq, &check_lifetime_work, next_sched - now);
}

namespace {
void check_lifetime_fn(struct work_struct *work)
{
	check_lifetime(work);
}
} // namespace

extern "C" __be32 inet_select_addr(const struct net_device *dev, __be32 dst, int scope)
{
	const struct in_ifaddr *ifa;
	__be32 addr = 0;
	unsigned char localnet_scope = RT_SCOPE_HOST;
	struct in_device *in_dev;
	struct net *net = dev_net(dev);
	int master_idx;

	rcu_read_lock();
	in_dev = __in_dev_get_rcu(dev);
	if (!in_dev)
		goto no_in_dev;
	if (IN_DEV_ROUTE_LOCALNET(in_dev))
		localnet_scope = RT_SCOPE_LINK;
	in_dev_for_each_ifa_rcu(ifa, in_dev) {
		if (ifa->ifa_flags & IFA_F_SECONDARY)
			continue;
		if (ifa_limited_scope(ifa, localnet_scope) > scope)
			continue;
		if (!dst || inet_ifa_match(dst, ifa)) {
			addr = ifa->ifa_local;
			break;
		}
		if (!addr)
			addr = ifa->ifa_local;
	}
	if (addr)
		goto out_unlock;
no_in_dev:
	master_idx = l3mdev_master_ifindex_rcu(dev);
	if (master_idx) {
		struct net_device *master = dev_get_by_index_rcu(net, master_idx);
		if (master) {
			in_dev = __in_dev_get_rcu(master);
			if (in_dev) {
				addr = in_dev_select_addr(in_dev, scope);
				if (addr)
					goto out_unlock;
			}
		}
	}
	{
		struct net_device *d;
		list_for_each_entry_rcu(d, &net->dev_base_head, dev_list) {
			if (l3mdev_master_ifindex_rcu(d) != master_idx)
				continue;
			in_dev = __in_dev_get_rcu(d);
			if (!in_dev)
				continue;
			addr = in_dev_select_addr(in_dev, scope);
			if (addr)
				goto out_unlock;
		}
	}
out_unlock:
	rcu_read_unlock();
	return addr;
}

extern "C" __be32 inet_confirm_addr(struct net *net, struct in_device *in_dev, __be32 dst, __be32 local, int scope)
{
	if (in_dev)
		return confirm_addr_indev(in_dev, dst, local, scope);
	__be32 addr = 0;
	rcu_read_lock();
	struct net_device *dev;
	list_for_each_entry_rcu(dev, &net->dev_base_head, dev_list) {
		in_dev = __in_dev_get_rcu(dev);
		if (in_dev) {
			addr = confirm_addr_indev(in_dev, dst, local, scope);
			if (addr)
				break;
		}
	}
	rcu_read_unlock();
	return addr;
}

extern "C" int register_inetaddr_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&inetaddr_chain, nb);
}

extern "C" int unregister_inetaddr_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&inetaddr_chain, nb);
}

extern "C" int register_inetaddr_validator_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&inetaddr_validator_chain, nb);
}

extern "C" int unregister_inetaddr_validator_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&inetaddr_validator_chain, nb);
}

extern "C" int inetdev_event(struct notifier_block *nb, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	ASSERT_RTNL();

	if (!in_dev) {
		if (event == NETDEV_REGISTER) {
			in_dev = inetdev_init(dev);
			if (IS_ERR(in_dev))
				return notifier_from_errno(int(PTR_ERR(in_dev)));
			if (dev->flags & IFF_LOOPBACK) {
				ipv4_devconf_set(in_dev, IPV4_DEVCONF_NOXFRM, 1);
				ipv4_devconf_set(in_dev, IPV4_DEVCONF_NOPOLICY, 1);
			}
		} else if (event == NETDEV_CHANGEMTU) {
			if (inetdev_valid_mtu(dev->mtu)) {
				in_dev = inetdev_init(dev);
				if (IS_ERR(in_dev))
					return notifier_from_errno(int(PTR_ERR(in_dev)));
			}
		}
		return NOTIFY_DONE;
	}

	switch (event) {
	case NETDEV_REGISTER:
		pr_debug("%s: bug\n", dev->name);
		WRITE_ONCE(dev->ip_ptr, nullptr);
		break;
	case NETDEV_UP:
		if (!inetdev_valid_mtu(dev->mtu))
			break;
		if (dev->flags & IFF_LOOPBACK) {
			struct in_ifaddr *ifa = inet_alloc_ifa();
			if (ifa) {
				ifa->ifa_local = ifa->ifa_address = htonl(0x7F000001);
				ifa->ifa_prefixlen = 8;
				ifa->ifa_mask = inet_make_mask(8);
				refcount_inc(&in_dev->refcnt);
				ifa->ifa_dev = in_dev;
				ifa->ifa_scope = RT_SCOPE_HOST;
				memcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
				set_ifa_lifetime(ifa, INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
				ipv4_devconf_setall(in_dev);
				inet_insert_ifa(ifa);
			}
		}
		ip_mc_up(in_dev);
		break;
	case NETDEV_DOWN:
		ip_mc_down(in_dev);
		break;
	case NETDEV_CHANGEMTU:
		if (inetdev_valid_mtu(dev->mtu))
			break;
		[[fallthrough]];
	case NETDEV_UNREGISTER:
		inetdev_destroy(in_dev);
		break;
	case NETDEV_CHANGENAME:
		// The settings files move to the new name.
		inetdev_changename(dev, in_dev);
		devinet_sysctl_unregister(in_dev);
		devinet_sysctl_register(in_dev);
		break;
	}
	return NOTIFY_DONE;
}

namespace {
constinit struct notifier_block ip_netdev_notifier = {
	.notifier_call = inetdev_event,
};
} // namespace

extern "C" void devinet_init(void)
{
	for (auto &h : inet_addr_lst)
		INIT_HLIST_HEAD(&h);
	register_pernet_subsys(&devinet_ops);
	register_netdevice_notifier(&ip_netdev_notifier);
	INIT_DELAYED_WORK(&check_lifetime_work, check_lifetime_fn);
	queue_delayed_work(system_power_efficient_wq, &check_lifetime_work, 0);
	rtnl_af_register(&inet_af_ops);
	devinet_rtnl_register();
}

extern "C" void devinet_lifetime_restart(void)
{
	cancel_delayed_work(&check_lifetime_work);
	queue_delayed_work(system_power_efficient_wq, &check_lifetime_work, 0);
}

extern "C" int inet_blackhole_dev_init(void)
{
	int err = 0;
	if (!blackhole_netdev)
		return 0;
	rtnl_lock();
	if (!__in_dev_get_rtnl(blackhole_netdev) && IS_ERR(inetdev_init(blackhole_netdev)))
		err = -ENOMEM;
	rtnl_unlock();
	return err;
}
late_initcall(inet_blackhole_dev_init);
