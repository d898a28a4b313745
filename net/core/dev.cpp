// Network devices' life: allocation with the driver's set-up, names
// (templates given the lowest free unit), registration into the
// namespace's list and hashes with an index of the namespace's own,
// unregistration that waits for the last holder, and the look-ups by
// name, index and hardware address.
#include "dev_internal.h"

#include <ovrin/cmdline.h>
#include <ovrin/ctype.h>
#include <ovrin/dcache.h>
#include <ovrin/devlink.h>
#include <ovrin/export.h>
#include <ovrin/sch_generic.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/ethtool.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/kmod.h>
#include <ovrin/net_namespace.h>
#include <ovrin/panic.h>
#include <ovrin/netdevice.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/timer.h>
#include <uapi/ovrin/capability.h>

namespace {

constinit LIST_HEAD(net_todo_list);

// "netdev=" boot settings: irq, base address, memory start and end, name.
struct netdev_boot_setup {
	char name[IFNAMSIZ];
	int irq;
	unsigned long base_addr;
};
#define NETDEV_BOOT_SETUP_MAX 8
constinit struct netdev_boot_setup dev_boot_setup[NETDEV_BOOT_SETUP_MAX];

int __init netdev_boot_setup(char *str)
{
	int ints[5];
	str = get_options(str, 5, ints);
	if (!str || !*str)
		return 0;
	for (struct netdev_boot_setup &s : dev_boot_setup) {
		if (s.name[0] == '\0' || !strcmp(s.name, str)) {
			strscpy(s.name, str, IFNAMSIZ);
			s.irq = ints[0] >= 1 ? ints[1] : 0;
			s.base_addr = ints[0] >= 2 ? unsigned(ints[2]) : 0;
			return 1;
		}
	}
	return 1;
}
__setup("netdev=", netdev_boot_setup);

struct hlist_head *dev_name_hash(struct net *net, const char *name)
{
	unsigned int hash = full_name_hash(net, name, unsigned(strnlen(name, IFNAMSIZ)));
	return &net->dev_name_head[hash & (NETDEV_HASHENTRIES - 1)];
}

struct hlist_head *dev_index_hash(struct net *net, int ifindex)
{
	return &net->dev_index_head[ifindex & (NETDEV_HASHENTRIES - 1)];
}

// Unlinks n while readers may stand on it: its forward link stays.
void hlist_del_rcu_keep(struct hlist_node *n)
{
	__hlist_del(n);
	n->pprev = nullptr;
}

} // namespace

void list_netdevice(struct net_device *dev)
{
	struct net *net = dev_net(dev);
	ASSERT_RTNL();
	list_add_tail_rcu(&dev->dev_list, &net->dev_base_head);
	hlist_add_head(&dev->name_hlist, dev_name_hash(net, dev->name));
	hlist_add_head(&dev->index_hlist, dev_index_hash(net, dev->ifindex));
	net->dev_base_seq++;
}

void unlist_netdevice(struct net_device *dev)
{
	ASSERT_RTNL();
	list_del_rcu(&dev->dev_list);
	hlist_del_rcu_keep(&dev->name_hlist);
	hlist_del_rcu_keep(&dev->index_hlist);
	dev_net(dev)->dev_base_seq++;
}

// The next free index of the namespace: they start at 1 and are never
// reused while taken.
int dev_new_index(struct net *net)
{
	int ifindex = net->ifindex;
	for (;;) {
		if (++ifindex <= 0)
			ifindex = 1;
		if (!__dev_get_by_index(net, ifindex))
			return net->ifindex = ifindex;
	}
}

// The unit a template leaves free: the lowest not taken by a device
// whose name matches it.
int __dev_alloc_name(struct net *net, const char *name, char *buf)
{
	const char *p = strchr(name, '%');
	if (p) {
		// Exactly one "%d" and nothing else that formats.
		if (p[1] != 'd' || strchr(p + 2, '%'))
			return -EINVAL;
		constexpr int max_netdevices = 8 * 32;
		unsigned long inuse[max_netdevices / BITS_PER_LONG] = {};
		struct net_device *d;
		list_for_each_entry(d, &net->dev_base_head, dev_list) {
			int i;
			char tail[IFNAMSIZ + 1];
			// The device's name matches the template with unit i.
			if (!sscanf(d->name, name, &i))
				continue;
			if (i < 0 || i >= max_netdevices)
				continue;
			snprintf(tail, IFNAMSIZ, name, i);
			if (!strncmp(tail, d->name, IFNAMSIZ))
				__set_bit(unsigned(i), inuse);
		}
		int i = int(find_first_zero_bit(inuse, max_netdevices));
		snprintf(buf, IFNAMSIZ, name, i);
		if (!__dev_get_by_name(net, buf))
			return i;
		return -ENFILE;
	}
	if (__dev_get_by_name(net, name))
		return -EEXIST;
	strscpy(buf, name, IFNAMSIZ);
	return 0;
}

namespace {

int dev_get_valid_name(struct net *net, struct net_device *dev, const char *name)
{
	if (!dev_valid_name(name))
		return -EINVAL;
	if (strchr(name, '%'))
		return dev_alloc_name(dev, name) < 0 ? -ENFILE : 0;
	if (__dev_get_by_name(net, name))
		return -EEXIST;
	if (dev->name != name)
		strscpy(dev->name, name, IFNAMSIZ);
	return 0;
}

// Waits until only the device's own reference is left.  What still holds
// a device that went is nearly always protocol state freed after a grace
// period (its IPv4 record): this thread holds no read-side section here,
// so it ends one and runs the callbacks itself; when the soft-interrupt
// thread has them instead, a barrier lets it run them.  Only a holder
// that stays (a socket bound to the device, a route some cache keeps) is
// slept for, with a reminder every ten seconds.
void netdev_wait_allrefs(struct net_device *dev)
{
	for (int round = 0; round < 4 && atomic_read(&dev->refcnt) > 1; round++) {
		rcu_qs();
		do_softirq();
	}
	unsigned long warned = jiffies;
	while (atomic_read(&dev->refcnt) > 1) {
		rcu_barrier();
		if (atomic_read(&dev->refcnt) <= 1)
			break;
		msleep(10);
		if (time_after(jiffies, warned + 10 * HZ)) {
			pr_emerg("unregister_netdevice: waiting for %s to become free. Usage count = %d\n", dev->name,
				 atomic_read(&dev->refcnt));
			warned = jiffies;
		}
	}
}

// The namespace's device bookkeeping.
int netdev_net_init(struct net *net)
{
	INIT_LIST_HEAD(&net->dev_base_head);
	auto *buckets = static_cast<struct hlist_head *>(
		kmalloc_array(NETDEV_HASHENTRIES, sizeof(struct hlist_head), GFP_KERNEL));
	if (!buckets)
		return -ENOMEM;
	for (int i = 0; i < NETDEV_HASHENTRIES; i++)
		INIT_HLIST_HEAD(&buckets[i]);
	net->dev_name_head = buckets;
	return 0;
}

void netdev_net_exit(struct net *net)
{
	kfree(net->dev_name_head);
	net->dev_name_head = nullptr;
}

constinit struct pernet_operations netdev_net_ops = {
	.init = netdev_net_init,
	.exit = netdev_net_exit,
};

constinit struct pernet_operations default_device_ops = {
	.exit = default_device_exit,
};

} // namespace

extern "C" {

bool dev_valid_name(const char *name)
{
	if (*name == '\0')
		return false;
	if (strnlen(name, IFNAMSIZ) == IFNAMSIZ)
		return false;
	if (!strcmp(name, ".") || !strcmp(name, ".."))
		return false;
	for (; *name; name++) {
		if (*name == '/' || *name == ':' || isspace(*name))
			return false;
	}
	return true;
}

int dev_alloc_name(struct net_device *dev, const char *name)
{
	char buf[IFNAMSIZ];
	int ret = __dev_alloc_name(dev_net(dev), name, buf);
	if (ret >= 0)
		strscpy(dev->name, buf, IFNAMSIZ);
	return ret;
}

struct net_device *alloc_netdev_mqs(int sizeof_priv, const char *name, unsigned char name_assign_type,
				    void (*setup)(struct net_device *), unsigned int txqs, unsigned int rxqs)
{
	if (txqs < 1 || rxqs < 1 || sizeof_priv < 0 || strlen(name) >= IFNAMSIZ)
		return nullptr;
	size_t alloc =
		((sizeof(struct net_device) + NETDEV_ALIGN - 1) & ~size_t(NETDEV_ALIGN - 1)) + size_t(sizeof_priv);
	auto *dev = static_cast<struct net_device *>(kzalloc(alloc, GFP_KERNEL));
	if (!dev)
		return nullptr;
	dev->_tx = static_cast<struct netdev_queue *>(kcalloc(txqs, sizeof(struct netdev_queue), GFP_KERNEL));
	if (!dev->_tx) {
		kfree(dev);
		return nullptr;
	}
	for (unsigned int i = 0; i < txqs; i++) {
		dev->_tx[i].dev = dev;
		spin_lock_init(&dev->_tx[i]._xmit_lock);
		dev->_tx[i].xmit_lock_owner = -1;
	}
	dev->num_tx_queues = dev->real_num_tx_queues = txqs;
	dev->num_rx_queues = rxqs;
	dev->priv_len = unsigned(sizeof_priv);
	atomic_set(&dev->refcnt, 1);
	dev_net_set(dev, &init_net);
	dev->gso_max_size = 65536;
	dev->gso_max_segs = 65535;
	dev->group = 0;
	dev->priv_flags = IFF_XMIT_DST_RELEASE | IFF_XMIT_DST_RELEASE_PERM;
	INIT_LIST_HEAD(&dev->dev_list);
	INIT_LIST_HEAD(&dev->unreg_list);
	INIT_LIST_HEAD(&dev->close_list);
	INIT_LIST_HEAD(&dev->todo_list);
	INIT_LIST_HEAD(&dev->link_watch_list);
	INIT_LIST_HEAD(&dev->napi_list);
	INIT_LIST_HEAD(&dev->mc.list);
	INIT_LIST_HEAD(&dev->altnames);
	INIT_HLIST_NODE(&dev->name_hlist);
	INIT_HLIST_NODE(&dev->index_hlist);
	device_initialize(&dev->dev);
	dev->dev.class_ = &net_class;
	set_bit(__LINK_STATE_PRESENT, &dev->state);
	setup(dev);
	if (!dev->tx_queue_len)
		dev->priv_flags |= IFF_NO_QUEUE;
	strscpy(dev->name, name, IFNAMSIZ);
	dev->name_assign_type = name_assign_type;
	return dev;
}
EXPORT_SYMBOL(alloc_netdev_mqs);

void free_netdev(struct net_device *dev)
{
	struct napi_struct *p, *n;
	list_for_each_entry_safe(p, n, &dev->napi_list, dev_list)
		netif_napi_del(p);
	dev_mc_flush(dev);
	kfree(dev->ingress_queue);
	dev->ingress_queue = nullptr;
	free_percpu(dev->xdp_bulkq);
	dev->xdp_bulkq = nullptr;
	netdev_altnames_free(dev);
	kfree(dev->ifalias);
	dev->ifalias = nullptr;
	// Still waiting for its holders (a registration a listener refused,
	// freed before the lock is given back): the wait frees it.
	if (dev->reg_state == NETREG_UNREGISTERING) {
		ASSERT_RTNL();
		dev->needs_free_netdev = true;
		return;
	}
	// A device never registered goes at once; a registered one once it
	// is unregistered (its class device holds it until then).
	if (dev->reg_state == NETREG_UNINITIALIZED || dev->reg_state == NETREG_DUMMY) {
		put_device(&dev->dev);
		return;
	}
	BUG_ON(dev->reg_state != NETREG_UNREGISTERED);
	dev->reg_state = NETREG_RELEASED;
	put_device(&dev->dev);
}
EXPORT_SYMBOL(free_netdev);

int init_dummy_netdev(struct net_device *dev)
{
	memset(dev, 0, sizeof(struct net_device));
	dev->reg_state = NETREG_DUMMY;
	INIT_LIST_HEAD(&dev->napi_list);
	INIT_LIST_HEAD(&dev->mc.list);
	set_bit(__LINK_STATE_PRESENT, &dev->state);
	set_bit(__LINK_STATE_START, &dev->state);
	return 0;
}

int register_netdevice(struct net_device *dev)
{
	struct net *net = dev_net(dev);
	ASSERT_RTNL();
	BUG_ON(dev->reg_state != NETREG_UNINITIALIZED);
	int ret = dev_get_valid_name(net, dev, dev->name);
	if (ret < 0)
		return ret;
	if (!dev->ethtool_ops)
		dev->ethtool_ops = &default_ethtool_ops;
	ret = ethtool_check_ops(dev->ethtool_ops);
	if (ret)
		return ret;
	if (dev->netdev_ops && dev->netdev_ops->ndo_init) {
		ret = dev->netdev_ops->ndo_init(dev);
		if (ret)
			return ret > 0 ? -EIO : ret;
	}
	ret = -EBUSY;
	if (!dev->ifindex)
		dev->ifindex = dev_new_index(net);
	else if (__dev_get_by_index(net, dev->ifindex))
		goto err_uninit;
	// What the device can do and is asked to do.
	dev->hw_features |= NETIF_F_SOFT_FEATURES;
	dev->features |= NETIF_F_SOFT_FEATURES;
	dev->wanted_features = dev->features & dev->hw_features;
	if (!(dev->flags & IFF_LOOPBACK))
		dev->hw_features |= NETIF_F_NOCACHE_COPY;
	__netdev_update_features(dev);
	ret = netdev_register_kobject(dev);
	if (ret)
		goto err_uninit;
	dev->reg_state = NETREG_REGISTERED;
	// A device not opened has no carrier to report; the driver says when.
	set_bit(__LINK_STATE_PRESENT, &dev->state);
	// One registered without carrier (or dormant) says so from the start;
	// any other stays unknown until its driver reports a change.
	if (!netif_carrier_ok(dev) || netif_dormant(dev))
		rfc2863_policy(dev);
	dev_init_scheduler(dev);
	dev_hold(dev);
	list_netdevice(dev);
	ret = call_netdevice_notifiers(NETDEV_REGISTER, dev);
	ret = notifier_to_errno(ret);
	if (ret) {
		// A listener refused it: it goes again at once, and the caller
		// still owns (and frees) the record, which the wait for its
		// holders then frees once the lock is given back.
		dev->needs_free_netdev = false;
		unregister_netdevice_queue(dev, nullptr);
		return ret;
	}
	return 0;

err_uninit:
	if (dev->netdev_ops && dev->netdev_ops->ndo_uninit)
		dev->netdev_ops->ndo_uninit(dev);
	if (dev->priv_destructor)
		dev->priv_destructor(dev);
	return ret;
}
EXPORT_SYMBOL(register_netdevice);

int dev_change_name(struct net_device *dev, const char *newname)
{
	ASSERT_RTNL();
	if (!strncmp(newname, dev->name, IFNAMSIZ))
		return 0;
	// Programs know a running device by its name.
	if (dev->flags & IFF_UP)
		return -EBUSY;
	struct net *net = dev_net(dev);
	char oldname[IFNAMSIZ];
	memcpy(oldname, dev->name, IFNAMSIZ);
	int err = dev_get_valid_name(net, dev, newname);
	if (err < 0)
		return err;
	if (dev->sysfs_added) {
		err = device_rename(&dev->dev, dev->name);
		if (err) {
			memcpy(dev->name, oldname, IFNAMSIZ);
			return err;
		}
	}
	hlist_del_rcu_keep(&dev->name_hlist);
	hlist_add_head(&dev->name_hlist, dev_name_hash(net, dev->name));
	net->dev_base_seq++;
	call_netdevice_notifiers(NETDEV_CHANGENAME, dev);
	return 0;
}

int register_netdev(struct net_device *dev)
{
	ovrin::rtnl_guard rtnl;
	return register_netdevice(dev);
}

void unregister_netdevice_queue(struct net_device *dev, struct list_head *head)
{
	ASSERT_RTNL();
	if (head) {
		list_move_tail(&dev->unreg_list, head);
		return;
	}
	LIST_HEAD(single);
	list_add(&dev->unreg_list, &single);
	unregister_netdevice_many(&single);
}
EXPORT_SYMBOL(unregister_netdevice_queue);

void unregister_netdevice_many(struct list_head *head)
{
	ASSERT_RTNL();
	if (list_empty(head))
		return;
	struct net_device *dev, *tmp;
	list_for_each_entry_safe(dev, tmp, head, unreg_list) {
		// Registered twice over, or never: refuse the one.
		if (dev->reg_state == NETREG_UNINITIALIZED) {
			pr_debug("unregister_netdevice: device %s/%p never was registered\n", dev->name, dev);
			WARN_ON(1);
			list_del(&dev->unreg_list);
			continue;
		}
		BUG_ON(dev->reg_state != NETREG_REGISTERED);
	}
	dev_close_many(head, true);
	list_for_each_entry(dev, head, unreg_list) {
		unlist_netdevice(dev);
		dev->reg_state = NETREG_UNREGISTERING;
	}
	synchronize_net();
	// Closed, they take nothing more in; what they took is not received.
	flush_backlog();
	list_for_each_entry(dev, head, unreg_list) {
		dev_shutdown(dev);
		call_netdevice_notifiers(NETDEV_UNREGISTER, dev);
		dev_mc_flush(dev);
		if (dev->netdev_ops && dev->netdev_ops->ndo_uninit)
			dev->netdev_ops->ndo_uninit(dev);
		if (dev->master)
			netdev_upper_dev_unlink(dev, dev->master);
		netdev_unregister_kobject(dev);
	}
	synchronize_net();
	list_for_each_entry_safe(dev, tmp, head, unreg_list) {
		list_del_init(&dev->unreg_list);
		list_add_tail(&dev->todo_list, &net_todo_list);
	}
	// Finished once the lock is given back (rtnl_unlock): the wait for
	// their holders holds up no other configuration.
}
EXPORT_SYMBOL(unregister_netdevice_many);

void unregister_netdev(struct net_device *dev)
{
	ovrin::rtnl_guard rtnl;
	unregister_netdevice_queue(dev, nullptr);
}
EXPORT_SYMBOL(unregister_netdev);

struct net_device *__dev_get_by_name(struct net *net, const char *name)
{
	struct net_device *dev;
	if (!net->dev_name_head)
		return nullptr;
	hlist_for_each_entry(dev, dev_name_hash(net, name), name_hlist) {
		if (!strncmp(dev->name, name, IFNAMSIZ))
			return dev;
	}
	return netdev_altname_lookup(net, name, IFNAMSIZ);
}

struct net_device *dev_get_by_name_rcu(struct net *net, const char *name)
{
	return __dev_get_by_name(net, name);
}

struct net_device *dev_get_by_name(struct net *net, const char *name)
{
	rcu_read_lock();
	struct net_device *dev = dev_get_by_name_rcu(net, name);
	dev_hold(dev);
	rcu_read_unlock();
	return dev;
}
EXPORT_SYMBOL(dev_get_by_name);

struct net_device *__dev_get_by_index(struct net *net, int ifindex)
{
	struct net_device *dev;
	if (!net->dev_index_head)
		return nullptr;
	hlist_for_each_entry(dev, dev_index_hash(net, ifindex), index_hlist) {
		if (dev->ifindex == ifindex)
			return dev;
	}
	return nullptr;
}
EXPORT_SYMBOL_GPL(__dev_get_by_index);

struct net_device *dev_get_by_index_rcu(struct net *net, int ifindex)
{
	return __dev_get_by_index(net, ifindex);
}

struct net_device *dev_get_by_index(struct net *net, int ifindex)
{
	rcu_read_lock();
	struct net_device *dev = dev_get_by_index_rcu(net, ifindex);
	dev_hold(dev);
	rcu_read_unlock();
	return dev;
}
EXPORT_SYMBOL_GPL(dev_get_by_index);

struct net_device *dev_getbyhwaddr_rcu(struct net *net, unsigned short type, const char *hwaddr)
{
	struct net_device *dev;
	list_for_each_entry_rcu(dev, &net->dev_base_head, dev_list) {
		if (dev->type == type && !memcmp(dev->dev_addr, hwaddr, dev->addr_len))
			return dev;
	}
	return nullptr;
}

int netdev_get_name(struct net *net, char *name, int ifindex)
{
	rcu_read_lock();
	struct net_device *dev = dev_get_by_index_rcu(net, ifindex);
	if (dev)
		strscpy(name, dev->name, IFNAMSIZ);
	rcu_read_unlock();
	return dev ? 0 : -ENODEV;
}

const char *netdev_name(const struct net_device *dev)
{
	if (!dev->name[0] || strchr(dev->name, '%'))
		return "(unnamed net_device)";
	return dev->name;
}

const char *netdev_drivername(const struct net_device *dev)
{
	const struct device *parent = dev->dev.parent;
	if (!parent || !parent->driver || !parent->driver->name)
		return "";
	return parent->driver->name;
}

unsigned long netdev_boot_base(const char *prefix, int unit)
{
	char name[IFNAMSIZ];
	snprintf(name, sizeof name, "%s%d", prefix, unit);
	// Already there: the unit is taken.
	if (__dev_get_by_name(&init_net, name))
		return 1;
	for (const struct netdev_boot_setup &s : dev_boot_setup) {
		if (s.name[0] && !strcmp(name, s.name))
			return s.base_addr;
	}
	return 0;
}

void dev_load(struct net *net, const char *name)
{
	rcu_read_lock();
	bool there = dev_get_by_name_rcu(net, name);
	rcu_read_unlock();
	// Only an administrator may have a module loaded for a name.
	if (!there && capable(CAP_NET_ADMIN))
		request_module("netdev-%s", name);
}

int l3mdev_master_ifindex_rcu(const struct net_device *)
{
	return 0;
}

u32 l3mdev_fib_table_rcu(const struct net_device *)
{
	return 0;
}

int l3mdev_master_ifindex_by_index(struct net *net, int ifindex)
{
	if (!ifindex)
		return 0;
	rcu_read_lock();
	struct net_device *dev = dev_get_by_index_rcu(net, ifindex);
	const int master = dev ? l3mdev_master_ifindex_rcu(dev) : 0;
	rcu_read_unlock();
	return master;
}

bool l3mdev_index_is_master(struct net *net, int ifindex)
{
	if (!ifindex)
		return false;
	rcu_read_lock();
	struct net_device *dev = dev_get_by_index_rcu(net, ifindex);
	bool master = dev && netif_is_l3_master(dev);
	rcu_read_unlock();
	return master;
}

u32 l3mdev_fib_table_by_index(struct net *, int)
{
	return 0;
}

int dev_get_iflink(const struct net_device *dev)
{
	if (dev->netdev_ops && dev->netdev_ops->ndo_get_iflink)
		return dev->netdev_ops->ndo_get_iflink(dev);
	return dev->ifindex;
}

// The driver's own answer, else the switch id of the interface's devlink
// port (lower devices are not consulted).
int dev_get_port_parent_id(struct net_device *dev, void *ppid, bool)
{
	auto *id = static_cast<struct netdev_phys_item_id *>(ppid);
	const struct net_device_ops *ops = dev->netdev_ops;
	if (ops && ops->ndo_get_port_parent_id) {
		int err = ops->ndo_get_port_parent_id(dev, id);
		if (err != -EOPNOTSUPP)
			return err;
	}
	return devlink_compat_switch_id_get(dev, id);
}

struct net_device *netdev_master_upper_dev_get(struct net_device *dev)
{
	ASSERT_RTNL();
	return dev->master;
}

struct net_device *netdev_master_upper_dev_get_rcu(struct net_device *dev)
{
	return READ_ONCE(dev->master);
}

int netdev_master_upper_dev_link(struct net_device *dev, struct net_device *upper_dev)
{
	ASSERT_RTNL();
	if (dev == upper_dev)
		return -EBUSY;
	if (dev->master)
		return -EBUSY;
	dev_hold(upper_dev);
	WRITE_ONCE(dev->master, upper_dev);
	struct netdev_notifier_changeupper_info info = {
		.info = {.dev = dev, .extack = nullptr},
		.upper_dev = upper_dev,
		.master = true,
		.linking = true,
	};
	call_netdevice_notifiers_info(NETDEV_CHANGEUPPER, &info.info);
	return 0;
}

void netdev_upper_dev_unlink(struct net_device *dev, struct net_device *upper_dev)
{
	ASSERT_RTNL();
	if (dev->master != upper_dev)
		return;
	WRITE_ONCE(dev->master, nullptr);
	struct netdev_notifier_changeupper_info info = {
		.info = {.dev = dev, .extack = nullptr},
		.upper_dev = upper_dev,
		.master = true,
		.linking = false,
	};
	call_netdevice_notifiers_info(NETDEV_CHANGEUPPER, &info.info);
	dev_put(upper_dev);
}

} // extern "C"

void netdev_take_todo(struct list_head *list)
{
	ASSERT_RTNL();
	list_splice_init(&net_todo_list, list);
}

void netdev_run_todo(struct list_head *list)
{
	struct net_device *dev, *tmp;
	list_for_each_entry_safe(dev, tmp, list, todo_list) {
		list_del_init(&dev->todo_list);
		dev->reg_state = NETREG_UNREGISTERED;
		linkwatch_forget_dev(dev);
		// The reference registration took; the record's own stays.
		atomic_dec(&dev->refcnt);
		netdev_wait_allrefs(dev);
		if (dev->priv_destructor)
			dev->priv_destructor(dev);
		if (dev->needs_free_netdev)
			free_netdev(dev);
	}
}

int __init netdev_core_register(void)
{
	if (class_kset) {
		int err = netdev_kobject_init();
		if (err)
			return err;
	}
	if (register_pernet_subsys(&netdev_net_ops))
		return -ENOMEM;
	return dev_proc_init();
}

int __init netdev_core_register_late(void)
{
	return register_pernet_device(&default_device_ops);
}

extern "C" int __init net_dev_init(void)
{
	net_rx_init();
	net_tx_init();
	if (netdev_core_register())
		panic("net_dev_init: cannot set the device lists up");
	// "lo" is every namespace's first device; the devices of a dying
	// namespace go before its protocols and lists do.
	if (register_pernet_device(&loopback_net_ops))
		panic("net_dev_init: cannot set loopback devices up");
	if (netdev_core_register_late())
		panic("net_dev_init: cannot set device teardown up");
	return 0;
}

namespace {

int __init net_dev_initcall(void)
{
	return net_dev_init();
}
subsys_initcall(net_dev_initcall);

} // namespace
