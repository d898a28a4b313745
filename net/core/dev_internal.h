// The device core's own calls between its files.
#pragma once

#include <ovrin/netdev_path.h>
#include <ovrin/netdevice.h>

struct netdev_notifier_info;

// Runs the notifiers with an info record the caller filled.
int call_netdevice_notifiers_info(unsigned long val, struct netdev_notifier_info *info);
// The unregistrations queued so far, moved to list (routing-netlink lock
// held); then, once the lock is given back, finished: each device waits
// there for its last holders, then its destructor runs and, if it asked,
// the record is freed.
void netdev_take_todo(struct list_head *list);
void netdev_run_todo(struct list_head *list);
// The device on (or off) its namespace's list and hashes (routing-netlink
// lock held).
void list_netdevice(struct net_device *dev);
void unlist_netdevice(struct net_device *dev);
// The next free index of the namespace.
int dev_new_index(struct net *net);
// A name template's lowest free unit in net written into buf (the name
// itself when it has none): the unit (0 for a plain name), -EINVAL (a bad
// template), -EEXIST (the plain name taken) or -ENFILE.
int __dev_alloc_name(struct net *net, const char *name, char *buf);
// A device that goes loses its pending link event.
void linkwatch_forget_dev(struct net_device *dev);
// /sys/class/net: the class and its namespace type (registered, and
// taken away again once no device is in the class), a device's directory
// (with its queues') added and removed.
extern struct class_ net_class;
int netdev_kobject_init(void);
void netdev_kobject_exit(void);
int netdev_register_kobject(struct net_device *dev);
void netdev_unregister_kobject(struct net_device *dev);
int netdev_queues_add(struct net_device *dev);
void netdev_queues_del(struct net_device *dev);
// Start-up of the lists and the per-namespace operations.
int netdev_core_register(void);
int netdev_core_register_late(void);
// Drops the backlog's packets of devices being unregistered.
void flush_backlog(void);
// Start-up of the transmit and receive paths' soft interrupts.
void net_tx_init(void);
void net_rx_init(void);
// The most alternative names a device has, so that its link message,
// which lists them all, still fits a dump's buffer.
constexpr unsigned int ALTNAMES_MAX = 16;
// The device of net one of whose alternative names is name (read up to
// maxlen bytes; none when unterminated there), under the routing-netlink
// lock or RCU.
struct net_device *netdev_altname_lookup(struct net *net, const char *name, size_t maxlen);
// Puts the devices of a dying namespace that a driver made back into the
// initial namespace, and unregisters the rest (pernet device exit).
void default_device_exit(struct net *net);
// The handlers that see every packet, and whether there are any.
struct list_head *dev_ptype_all(void);
// The handlers of the ethertypes of bucket i, read under RCU (null past
// the last bucket).
struct list_head *dev_ptype_hash(unsigned int i);
// /proc/net/dev, dev_mcast, ptype and softnet_stat of every namespace.
int dev_proc_init(void);
bool dev_ptype_all_used(void);
