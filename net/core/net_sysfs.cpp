// /sys/class/net: the class devices of network devices, in every network
// namespace.  The class's directories are tagged with the device's
// namespace, so a sysfs mount shows the devices of the namespace that
// mounted it, and a device that moves takes its entry (and the ownership
// of its files: the root of the namespace's owner) along.  Uevents carry
// INTERFACE= and IFINDEX= and go to the device's own namespace.
#include "dev_internal.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/ethtool.h>
#include <ovrin/export.h>
#include <ovrin/kobject_ns.h>
#include <ovrin/kstrtox.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/nsproxy.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sch_generic.h>
#include <ovrin/sched.h>
#include <ovrin/sock.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <ovrin/task.h>
#include <uapi/ovrin/capability.h>

namespace {

// ---- the namespace type of the class's directories ----

struct net *current_net(void)
{
	return current->nsproxy->net_ns;
}

bool net_current_may_mount(void)
{
	return ns_capable(current_net()->user_ns, CAP_SYS_ADMIN);
}

void *net_grab_current_ns(void)
{
	return get_net(current_net());
}

const void *net_netlink_ns(struct sock *sk)
{
	return sock_net(sk);
}

const void *net_initial_ns(void)
{
	return &init_net;
}

void net_drop_ns(void *p)
{
	if (p)
		put_net(static_cast<struct net *>(p));
}

constinit const struct kobj_ns_type_operations net_ns_type_operations = {
	.type = KOBJ_NS_TYPE_NET,
	.current_may_mount = net_current_may_mount,
	.grab_current_ns = net_grab_current_ns,
	.netlink_ns = net_netlink_ns,
	.initial_ns = net_initial_ns,
	.drop_ns = net_drop_ns,
};

struct net_device *to_net_dev(struct device *d)
{
	return container_of(d, struct net_device, dev);
}

// ---- reading and writing ----

// The routing-netlink lock for a read or write of these files.  It may be
// held by someone removing these very files, who waits for this call to
// finish: then the call steps back and is made again.
bool rtnl_or_restart(void)
{
	if (rtnl_trylock())
		return true;
	set_tsk_thread_flag(current, TIF_SIGPENDING);
	return false;
}

// A value read under the routing-netlink lock, or -EINVAL for a device
// that went meanwhile.
template <typename F>
ssize_t show_locked(struct device *d, char *buf, F show)
{
	struct net_device *dev = to_net_dev(d);
	if (!rtnl_or_restart())
		return -ERESTARTNOINTR;
	ssize_t ret = dev->reg_state <= NETREG_REGISTERED ? show(dev, buf) : -EINVAL;
	rtnl_unlock();
	return ret;
}

// A write needs CAP_NET_ADMIN over the device's namespace, and the
// routing-netlink lock.  The right is checked under the lock: a device
// moves between namespaces under it, so the namespace checked is the one
// the device is in when the value is set.
template <typename F>
ssize_t store_locked(struct device *d, const char *buf, size_t len, F store)
{
	struct net_device *dev = to_net_dev(d);
	if (!rtnl_or_restart())
		return -ERESTARTNOINTR;
	ssize_t ret;
	if (!ns_capable(dev_net(dev)->user_ns, CAP_NET_ADMIN))
		ret = -EPERM;
	else
		ret = dev->reg_state <= NETREG_REGISTERED ? store(dev, buf, len) : -EINVAL;
	rtnl_unlock();
	return ret < 0 ? ret : ssize_t(len);
}

// A number written: decimal, or hexadecimal or octal with their prefixes.
template <typename F>
ssize_t store_number(struct device *d, const char *buf, size_t len, F set)
{
	unsigned long v;
	int err = kstrtoul(buf, 0, &v);
	if (err)
		return err;
	return store_locked(d, buf, len,
			    [&](struct net_device *dev, const char *, size_t) -> ssize_t { return set(dev, v); });
}

ssize_t print_hw_addr(char *buf, const unsigned char *addr, unsigned int len)
{
	int n = 0;
	for (unsigned int i = 0; i < len; i++)
		n += sprintf(buf + n, i ? ":%02x" : "%02x", addr[i]);
	buf[n++] = '\n';
	return n;
}

// What the device's link is doing, as the routing messages report it.
u8 dev_operstate(const struct net_device *dev)
{
	if (!netif_running(dev))
		return IF_OPER_DOWN;
	return netif_carrier_ok(dev) ? IF_OPER_UP : IF_OPER_LOWERLAYERDOWN;
}

constexpr const char *operstates[] = {
	"unknown", "notpresent", "down", "lowerlayerdown", "testing", "dormant", "up",
};

// The settings of the link where the driver reports them; -EINVAL for a
// device that is down or whose driver does not know them.
int link_settings(struct net_device *dev, struct ethtool_link_ksettings *ks)
{
	if (!netif_running(dev) || !dev->ethtool_ops || !dev->ethtool_ops->get_link_ksettings)
		return -EINVAL;
	return __ethtool_get_link_ksettings(dev, ks);
}

#define NETDEV_SHOW(field, fmt)                                                      \
	ssize_t field##_show(struct device *d, struct device_attribute *, char *buf) \
	{                                                                            \
		return sprintf(buf, fmt "\n", to_net_dev(d)->field);                 \
	}

NETDEV_SHOW(addr_assign_type, "%d")
NETDEV_SHOW(addr_len, "%d")
NETDEV_SHOW(ifindex, "%d")
NETDEV_SHOW(type, "%d")
NETDEV_SHOW(mtu, "%u")
NETDEV_SHOW(flags, "%#x")
NETDEV_SHOW(tx_queue_len, "%u")

ssize_t netdev_group_show(struct device *d, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", to_net_dev(d)->group);
}

ssize_t dev_id_show(struct device *, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%#x\n", 0);
}

ssize_t dev_port_show(struct device *, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", 0);
}

ssize_t link_mode_show(struct device *, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", 0);
}

ssize_t proto_down_show(struct device *, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", 0);
}

ssize_t iflink_show(struct device *d, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", dev_get_iflink(to_net_dev(d)));
}

ssize_t name_assign_type_show(struct device *d, struct device_attribute *, char *buf)
{
	unsigned char t = to_net_dev(d)->name_assign_type;
	return t == NET_NAME_UNKNOWN ? -EINVAL : sprintf(buf, "%d\n", t);
}

ssize_t address_show(struct device *d, struct device_attribute *, char *buf)
{
	return show_locked(
		d, buf, [](struct net_device *dev, char *b) { return print_hw_addr(b, dev->dev_addr, dev->addr_len); });
}

ssize_t broadcast_show(struct device *d, struct device_attribute *, char *buf)
{
	struct net_device *dev = to_net_dev(d);
	return print_hw_addr(buf, dev->broadcast, dev->addr_len);
}

ssize_t carrier_show(struct device *d, struct device_attribute *, char *buf)
{
	struct net_device *dev = to_net_dev(d);
	return netif_running(dev) ? sprintf(buf, "%d\n", netif_carrier_ok(dev) ? 1 : 0) : -EINVAL;
}

ssize_t carrier_store(struct device *d, struct device_attribute *, const char *buf, size_t len)
{
	return store_number(d, buf, len, [](struct net_device *dev, unsigned long v) -> ssize_t {
		if (!netif_running(dev))
			return -EINVAL;
		return dev_change_carrier(dev, v != 0);
	});
}

ssize_t carrier_changes_show(struct device *d, struct device_attribute *, char *buf)
{
	struct net_device *dev = to_net_dev(d);
	return sprintf(buf, "%u\n", dev->carrier_up_count + dev->carrier_down_count);
}

ssize_t carrier_up_count_show(struct device *d, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%u\n", to_net_dev(d)->carrier_up_count);
}

ssize_t carrier_down_count_show(struct device *d, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%u\n", to_net_dev(d)->carrier_down_count);
}

ssize_t dormant_show(struct device *d, struct device_attribute *, char *buf)
{
	struct net_device *dev = to_net_dev(d);
	if (!netif_running(dev))
		return -EINVAL;
	return sprintf(buf, "%d\n", test_bit(__LINK_STATE_DORMANT, &dev->state) ? 1 : 0);
}

ssize_t operstate_show(struct device *d, struct device_attribute *, char *buf)
{
	return show_locked(d, buf, [](struct net_device *dev, char *b) {
		return ssize_t(sprintf(b, "%s\n", operstates[dev_operstate(dev)]));
	});
}

ssize_t speed_show(struct device *d, struct device_attribute *, char *buf)
{
	return show_locked(d, buf, [](struct net_device *dev, char *b) -> ssize_t {
		struct ethtool_link_ksettings ks = {};
		int err = link_settings(dev, &ks);
		if (err)
			return err;
		return sprintf(b, "%d\n", int(ks.base.speed));
	});
}

ssize_t duplex_show(struct device *d, struct device_attribute *, char *buf)
{
	return show_locked(d, buf, [](struct net_device *dev, char *b) -> ssize_t {
		struct ethtool_link_ksettings ks = {};
		int err = link_settings(dev, &ks);
		if (err)
			return err;
		const char *s = ks.base.duplex == DUPLEX_HALF	? "half"
				: ks.base.duplex == DUPLEX_FULL ? "full"
								: "unknown";
		return sprintf(b, "%s\n", s);
	});
}

ssize_t mtu_store(struct device *d, struct device_attribute *, const char *buf, size_t len)
{
	return store_number(d, buf, len, [](struct net_device *dev, unsigned long v) -> ssize_t {
		return v > INT_MAX ? -EINVAL : dev_set_mtu(dev, int(v));
	});
}

ssize_t flags_store(struct device *d, struct device_attribute *, const char *buf, size_t len)
{
	return store_number(d, buf, len, [](struct net_device *dev, unsigned long v) -> ssize_t {
		return dev_change_flags(dev, unsigned(v), nullptr);
	});
}

ssize_t tx_queue_len_store(struct device *d, struct device_attribute *, const char *buf, size_t len)
{
	return store_number(d, buf, len, [](struct net_device *dev, unsigned long v) -> ssize_t {
		if (v > UINT_MAX)
			return -ERANGE;
		if (v == dev->tx_queue_len)
			return 0;
		// The qdiscs' queues follow the new length, or it stays.
		unsigned int old_len = dev->tx_queue_len;
		dev->tx_queue_len = unsigned(v);
		int err = dev_qdisc_change_tx_queue_len(dev);
		if (err) {
			dev->tx_queue_len = old_len;
			dev_qdisc_change_tx_queue_len(dev);
			return err;
		}
		netdev_state_change(dev);
		return 0;
	});
}

ssize_t netdev_group_store(struct device *d, struct device_attribute *, const char *buf, size_t len)
{
	return store_number(d, buf, len, [](struct net_device *dev, unsigned long v) -> ssize_t {
		if (v > UINT_MAX)
			return -ERANGE;
		dev->group = int(v);
		netdev_state_change(dev);
		return 0;
	});
}

ssize_t proto_down_store(struct device *d, struct device_attribute *, const char *buf, size_t len)
{
	// No driver here can hold its link down on the protocols' behalf.
	return store_number(d, buf, len, [](struct net_device *, unsigned long) -> ssize_t { return -EOPNOTSUPP; });
}

ssize_t ifalias_show(struct device *d, struct device_attribute *, char *buf)
{
	return show_locked(d, buf, [](struct net_device *dev, char *b) -> ssize_t {
		char alias[IFALIASZ];
		return dev_get_alias(dev, alias, sizeof alias) > 0 ? sprintf(b, "%s\n", alias) : 0;
	});
}

ssize_t ifalias_store(struct device *d, struct device_attribute *, const char *buf, size_t len)
{
	if (len >= IFALIASZ)
		return -EINVAL;
	// What echo writes ends in a newline, which is not the alias's.
	size_t count = len;
	if (count && buf[count - 1] == '\n')
		count--;
	return store_locked(d, buf, len, [count](struct net_device *dev, const char *b, size_t) -> ssize_t {
		int err = dev_set_alias(dev, b, count);
		if (!err)
			netdev_state_change(dev);
		return err;
	});
}

DEVICE_ATTR_RO(addr_assign_type);
DEVICE_ATTR_RO(addr_len);
DEVICE_ATTR_RO(address);
DEVICE_ATTR_RO(broadcast);
DEVICE_ATTR_RW(carrier);
DEVICE_ATTR_RO(carrier_changes);
DEVICE_ATTR_RO(carrier_up_count);
DEVICE_ATTR_RO(carrier_down_count);
DEVICE_ATTR_RO(dev_id);
DEVICE_ATTR_RO(dev_port);
DEVICE_ATTR_RO(dormant);
DEVICE_ATTR_RO(duplex);
DEVICE_ATTR_RW(flags);
DEVICE_ATTR_RW(ifalias);
DEVICE_ATTR_RO(ifindex);
DEVICE_ATTR_RO(iflink);
DEVICE_ATTR_RO(link_mode);
DEVICE_ATTR_RW(mtu);
DEVICE_ATTR_RO(name_assign_type);
DEVICE_ATTR_RW(netdev_group);
DEVICE_ATTR_RO(operstate);
DEVICE_ATTR_RW(proto_down);
DEVICE_ATTR_RO(speed);
DEVICE_ATTR_RW(tx_queue_len);
DEVICE_ATTR_RO(type);

constinit struct attribute *net_class_attrs[] = {
	&dev_attr_addr_assign_type.attr,
	&dev_attr_addr_len.attr,
	&dev_attr_address.attr,
	&dev_attr_broadcast.attr,
	&dev_attr_carrier.attr,
	&dev_attr_carrier_changes.attr,
	&dev_attr_carrier_up_count.attr,
	&dev_attr_carrier_down_count.attr,
	&dev_attr_dev_id.attr,
	&dev_attr_dev_port.attr,
	&dev_attr_dormant.attr,
	&dev_attr_duplex.attr,
	&dev_attr_flags.attr,
	&dev_attr_ifalias.attr,
	&dev_attr_ifindex.attr,
	&dev_attr_iflink.attr,
	&dev_attr_link_mode.attr,
	&dev_attr_mtu.attr,
	&dev_attr_name_assign_type.attr,
	&dev_attr_netdev_group.attr,
	&dev_attr_operstate.attr,
	&dev_attr_proto_down.attr,
	&dev_attr_speed.attr,
	&dev_attr_tx_queue_len.attr,
	&dev_attr_type.attr,
	nullptr,
};

constinit const struct attribute_group net_class_group = {.attrs = net_class_attrs};

// ---- statistics/ ----

// The counter at a byte offset of the 64-bit statistics, read as the
// routing messages read them.
ssize_t stat_show(struct device *d, char *buf, size_t offset)
{
	return show_locked(d, buf, [offset](struct net_device *dev, char *b) {
		struct rtnl_link_stats64 stats;
		dev_get_stats(dev, &stats);
		u64 v;
		memcpy(&v, reinterpret_cast<const char *>(&stats) + offset, sizeof v);
		return ssize_t(sprintf(b, "%llu\n", (unsigned long long)v));
	});
}

#define NETSTAT_ENTRY(name)                                                         \
	ssize_t name##_show(struct device *d, struct device_attribute *, char *buf) \
	{                                                                           \
		return stat_show(d, buf, offsetof(struct rtnl_link_stats64, name)); \
	}                                                                           \
	DEVICE_ATTR_RO(name);

NETSTAT_ENTRY(rx_packets)
NETSTAT_ENTRY(tx_packets)
NETSTAT_ENTRY(rx_bytes)
NETSTAT_ENTRY(tx_bytes)
NETSTAT_ENTRY(rx_errors)
NETSTAT_ENTRY(tx_errors)
NETSTAT_ENTRY(rx_dropped)
NETSTAT_ENTRY(tx_dropped)
NETSTAT_ENTRY(multicast)
NETSTAT_ENTRY(collisions)
NETSTAT_ENTRY(rx_length_errors)
NETSTAT_ENTRY(rx_over_errors)
NETSTAT_ENTRY(rx_crc_errors)
NETSTAT_ENTRY(rx_frame_errors)
NETSTAT_ENTRY(rx_fifo_errors)
NETSTAT_ENTRY(rx_missed_errors)
NETSTAT_ENTRY(tx_aborted_errors)
NETSTAT_ENTRY(tx_carrier_errors)
NETSTAT_ENTRY(tx_fifo_errors)
NETSTAT_ENTRY(tx_heartbeat_errors)
NETSTAT_ENTRY(tx_window_errors)
NETSTAT_ENTRY(rx_compressed)
NETSTAT_ENTRY(tx_compressed)
NETSTAT_ENTRY(rx_nohandler)

constinit struct attribute *netstat_attrs[] = {
	&dev_attr_rx_packets.attr,
	&dev_attr_tx_packets.attr,
	&dev_attr_rx_bytes.attr,
	&dev_attr_tx_bytes.attr,
	&dev_attr_rx_errors.attr,
	&dev_attr_tx_errors.attr,
	&dev_attr_rx_dropped.attr,
	&dev_attr_tx_dropped.attr,
	&dev_attr_multicast.attr,
	&dev_attr_collisions.attr,
	&dev_attr_rx_length_errors.attr,
	&dev_attr_rx_over_errors.attr,
	&dev_attr_rx_crc_errors.attr,
	&dev_attr_rx_frame_errors.attr,
	&dev_attr_rx_fifo_errors.attr,
	&dev_attr_rx_missed_errors.attr,
	&dev_attr_tx_aborted_errors.attr,
	&dev_attr_tx_carrier_errors.attr,
	&dev_attr_tx_fifo_errors.attr,
	&dev_attr_tx_heartbeat_errors.attr,
	&dev_attr_tx_window_errors.attr,
	&dev_attr_rx_compressed.attr,
	&dev_attr_tx_compressed.attr,
	&dev_attr_rx_nohandler.attr,
	nullptr,
};

constinit const struct attribute_group netstat_group = {.name = "statistics", .attrs = netstat_attrs};

constinit const struct attribute_group *net_class_groups[] = {&net_class_group, &netstat_group, nullptr};

// ---- the class ----

int netdev_uevent(struct device *d, struct kobj_uevent_env *env)
{
	struct net_device *dev = to_net_dev(d);
	int err = add_uevent_var(env, "INTERFACE=%s", dev->name);
	if (err)
		return err;
	return add_uevent_var(env, "IFINDEX=%d", dev->ifindex);
}

const void *net_namespace(struct device *d)
{
	return dev_net(to_net_dev(d));
}

// The files belong to the root of the user namespace that owns the
// device's network namespace, where that root is mapped.
void net_get_ownership(struct device *d, kuid_t *uid, kgid_t *gid)
{
	struct user_namespace *ns = dev_net(to_net_dev(d))->user_ns;
	kuid_t u = make_kuid(ns, 0);
	kgid_t g = make_kgid(ns, 0);
	if (uid_valid(u))
		*uid = u;
	if (gid_valid(g))
		*gid = g;
}

void netdev_release(struct device *d)
{
	struct net_device *dev = container_of(d, struct net_device, dev);
	kfree(dev->_tx);
	kfree(dev);
}

} // namespace

constinit struct class_ net_class = {
	.name = "net",
	.dev_groups = net_class_groups,
	.dev_uevent = netdev_uevent,
	.dev_release = netdev_release,
	.ns_type = &net_ns_type_operations,
	.namespace_ = net_namespace,
	.get_ownership = net_get_ownership,
};

int netdev_kobject_init(void)
{
	int err = kobj_ns_type_register(&net_ns_type_operations);
	if (err)
		return err;
	err = class_register(&net_class);
	if (err)
		kobj_ns_type_unregister(&net_ns_type_operations);
	return err;
}

void netdev_kobject_exit(void)
{
	if (!net_class.p)
		return;
	class_unregister(&net_class);
	net_class.p = nullptr;
	kobj_ns_type_unregister(&net_ns_type_operations);
}

int netdev_register_kobject(struct net_device *dev)
{
	if (!net_class.p)
		return 0;
	struct device *d = &dev->dev;
	d->class_ = &net_class;
	int err = dev_set_name(d, "%s", dev->name);
	if (err)
		return err;
	err = device_add(d);
	if (err)
		return err;
	err = netdev_queues_add(dev);
	if (err) {
		device_del(d);
		return err;
	}
	dev->sysfs_added = true;
	return 0;
}

void netdev_unregister_kobject(struct net_device *dev)
{
	if (dev->sysfs_added) {
		netdev_queues_del(dev);
		device_del(&dev->dev);
		dev->sysfs_added = false;
	}
}

extern "C" {

void netdev_sysfs_leave_net(struct net_device *dev)
{
	ASSERT_RTNL();
	if (dev->sysfs_added)
		kobject_uevent(&dev->dev.kobj, KOBJ_REMOVE);
}
EXPORT_SYMBOL(netdev_sysfs_leave_net);

int netdev_sysfs_join_net(struct net_device *dev)
{
	ASSERT_RTNL();
	if (!dev->sysfs_added)
		return 0;
	// Renaming to the device's (possibly new) name files the directory
	// under the namespace the device now has.
	int err = device_rename(&dev->dev, dev->name);
	if (err)
		return err;
	kuid_t uid = GLOBAL_ROOT_UID;
	kgid_t gid = GLOBAL_ROOT_GID;
	net_get_ownership(&dev->dev, &uid, &gid);
	err = device_change_owner(&dev->dev, uid, gid);
	if (err)
		return err;
	kobject_uevent(&dev->dev.kobj, KOBJ_ADD);
	return 0;
}
EXPORT_SYMBOL(netdev_sysfs_join_net);

} // extern "C"
