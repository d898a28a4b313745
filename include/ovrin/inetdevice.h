// IPv4 on devices: each device's IPv4 state with its ordered address
// list and settings, the addresses themselves, source-address choice, and
// the notifier chains that announce address changes.
#pragma once

#include <ovrin/byteorder.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/netdevice.h>
#include <ovrin/notifier.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/spinlock.h>
#include <ovrin/sysctl.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <uapi/ovrin/if.h>
#include <uapi/ovrin/if_addr.h>

struct net;
struct ifreq;
struct neigh_parms;
struct netlink_ext_ack;
struct nlmsghdr;
struct pernet_operations;
struct sk_buff;
struct work_struct;

// The per-device settings, by index (value 1 to IPV4_DEVCONF_MAX).
enum {
	IPV4_DEVCONF_FORWARDING = 1,
	IPV4_DEVCONF_MC_FORWARDING,
	IPV4_DEVCONF_PROXY_ARP,
	IPV4_DEVCONF_ACCEPT_REDIRECTS,
	IPV4_DEVCONF_SECURE_REDIRECTS,
	IPV4_DEVCONF_SEND_REDIRECTS,
	IPV4_DEVCONF_SHARED_MEDIA,
	IPV4_DEVCONF_RP_FILTER,
	IPV4_DEVCONF_ACCEPT_SOURCE_ROUTE,
	IPV4_DEVCONF_BOOTP_RELAY,
	IPV4_DEVCONF_LOG_MARTIANS,
	IPV4_DEVCONF_TAG,
	IPV4_DEVCONF_ARPFILTER,
	IPV4_DEVCONF_MEDIUM_ID,
	IPV4_DEVCONF_NOXFRM,
	IPV4_DEVCONF_NOPOLICY,
	IPV4_DEVCONF_FORCE_IGMP_VERSION,
	IPV4_DEVCONF_ARP_ANNOUNCE,
	IPV4_DEVCONF_ARP_IGNORE,
	IPV4_DEVCONF_PROMOTE_SECONDARIES,
	IPV4_DEVCONF_ARP_ACCEPT,
	IPV4_DEVCONF_ARP_NOTIFY,
	IPV4_DEVCONF_ACCEPT_LOCAL,
	IPV4_DEVCONF_SRC_VMARK,
	IPV4_DEVCONF_PROXY_ARP_PVLAN,
	IPV4_DEVCONF_ROUTE_LOCALNET,
	IPV4_DEVCONF_IGMPV2_UNSOLICITED_REPORT_INTERVAL,
	IPV4_DEVCONF_IGMPV3_UNSOLICITED_REPORT_INTERVAL,
	IPV4_DEVCONF_IGNORE_ROUTES_WITH_LINKDOWN,
	IPV4_DEVCONF_DROP_UNICAST_IN_L2_MULTICAST,
	IPV4_DEVCONF_DROP_GRATUITOUS_ARP,
	IPV4_DEVCONF_BC_FORWARDING,
	__IPV4_DEVCONF_MAX
};
#define IPV4_DEVCONF_MAX (__IPV4_DEVCONF_MAX - 1)

struct ipv4_devconf {
	// The registered settings files of this vector (a struct
	// devinet_sysctl_table), null when there are none.
	void *sysctl;
	int data[IPV4_DEVCONF_MAX];
	// Which settings were set explicitly (one bit per index).
	unsigned long state[(IPV4_DEVCONF_MAX + 31) / 32];
};

// A device's IPv4 state; dev->ip_ptr points at it (RCU).
struct in_device {
	struct net_device *dev;
	refcount_t refcnt;
	int dead;
	// The device's addresses: primaries by scope, then secondaries
	// (changed under the routing-netlink lock, read under RCU).
	struct in_ifaddr *ifa_list;
	// Multicast groups (newest first, RCU), their hash once there have
	// been 4, and deleted groups still to be reported.
	struct ip_mc_list *mc_list;
	struct ip_mc_list **mc_hash;
	int mc_count;
	spinlock_t mc_tomb_lock;
	struct ip_mc_list *mc_tomb;
	// Until when an older querier counts as present (0: none heard).
	unsigned long mr_v1_seen;
	unsigned long mr_v2_seen;
	unsigned long mr_maxdelay;
	unsigned long mr_qi;  // query interval
	unsigned long mr_qri; // query response interval
	unsigned char mr_qrv; // robustness variable
	unsigned char mr_gq_running;
	u32 mr_ifc_count;		// change reports still to send
	struct timer_list mr_gq_timer;	// general-query response
	struct timer_list mr_ifc_timer; // interface change
	struct neigh_parms *arp_parms;
	struct ipv4_devconf cnf;
	struct rcu_head rcu_head;
};

// One IPv4 address of a device.
struct in_ifaddr {
	struct hlist_node hash;
	struct in_ifaddr *ifa_next;
	struct in_device *ifa_dev;
	struct rcu_head rcu_head;
	__be32 ifa_local;
	__be32 ifa_address;
	__be32 ifa_mask;
	u32 ifa_rt_priority;
	__be32 ifa_broadcast;
	unsigned char ifa_scope;
	unsigned char ifa_prefixlen;
	u32 ifa_flags;
	char ifa_label[IFNAMSIZ];
	u32 ifa_valid_lft;
	u32 ifa_preferred_lft;
	unsigned long ifa_cstamp;
	unsigned long ifa_tstamp;
};

#define INFINITY_LIFE_TIME 0xFFFFFFFFU

// A vector's settings files: the registration and the entries bound to
// the vector (one per setting, then the end).
struct devinet_sysctl_table {
	struct ctl_table_header *sysctl_header;
	struct ctl_table devinet_vars[IPV4_DEVCONF_MAX + 1];
};

// What the validator chain is asked about a new address.
struct in_validator_info {
	__be32 ivi_addr;
	struct in_device *ivi_dev;
	struct netlink_ext_ack *extack;
};

// The namespace-wide "all" and "default" settings.
#define IPV4_DEVCONF(cnf, attr) ((cnf).data[IPV4_DEVCONF_##attr - 1])
#define IPV4_DEVCONF_ALL(net, attr) IPV4_DEVCONF((*(net)->ipv4.devconf_all), attr)
#define IPV4_DEVCONF_DFLT(net, attr) IPV4_DEVCONF((*(net)->ipv4.devconf_dflt), attr)
#define IN_DEV_CONF_GET(in_dev, attr) IPV4_DEVCONF((in_dev)->cnf, attr)
#define IN_DEV_NET_ORCONF(in_dev, net, attr) (IPV4_DEVCONF_ALL(net, attr) || IN_DEV_CONF_GET((in_dev), attr))
#define IN_DEV_ORCONF(in_dev, attr) IN_DEV_NET_ORCONF(in_dev, dev_net((in_dev)->dev), attr)
#define IN_DEV_ANDCONF(in_dev, attr) (IPV4_DEVCONF_ALL(dev_net((in_dev)->dev), attr) && IN_DEV_CONF_GET((in_dev), attr))
#define IN_DEV_MAXCONF(in_dev, attr)                                                      \
	(IPV4_DEVCONF_ALL(dev_net((in_dev)->dev), attr) > IN_DEV_CONF_GET((in_dev), attr) \
		 ? IPV4_DEVCONF_ALL(dev_net((in_dev)->dev), attr)                         \
		 : IN_DEV_CONF_GET((in_dev), attr))

#define IN_DEV_FORWARD(in_dev) IN_DEV_CONF_GET((in_dev), FORWARDING)
#define IN_DEV_MFORWARD(in_dev) IN_DEV_ANDCONF((in_dev), MC_FORWARDING)
#define IN_DEV_BFORWARD(in_dev) IN_DEV_ANDCONF((in_dev), BC_FORWARDING)
#define IN_DEV_RPFILTER(in_dev) IN_DEV_MAXCONF((in_dev), RP_FILTER)
#define IN_DEV_SRC_VMARK(in_dev) IN_DEV_ORCONF((in_dev), SRC_VMARK)
#define IN_DEV_SOURCE_ROUTE(in_dev) IN_DEV_ANDCONF((in_dev), ACCEPT_SOURCE_ROUTE)
#define IN_DEV_ACCEPT_LOCAL(in_dev) IN_DEV_ORCONF((in_dev), ACCEPT_LOCAL)
#define IN_DEV_BOOTP_RELAY(in_dev) IN_DEV_ANDCONF((in_dev), BOOTP_RELAY)
#define IN_DEV_LOG_MARTIANS(in_dev) IN_DEV_ORCONF((in_dev), LOG_MARTIANS)
#define IN_DEV_PROXY_ARP(in_dev) IN_DEV_ORCONF((in_dev), PROXY_ARP)
#define IN_DEV_SHARED_MEDIA(in_dev) IN_DEV_ORCONF((in_dev), SHARED_MEDIA)
#define IN_DEV_TX_REDIRECTS(in_dev) IN_DEV_ORCONF((in_dev), SEND_REDIRECTS)
#define IN_DEV_SEC_REDIRECTS(in_dev) IN_DEV_ORCONF((in_dev), SECURE_REDIRECTS)
#define IN_DEV_IDTAG(in_dev) IN_DEV_CONF_GET(in_dev, TAG)
#define IN_DEV_MEDIUM_ID(in_dev) IN_DEV_CONF_GET(in_dev, MEDIUM_ID)
#define IN_DEV_PROMOTE_SECONDARIES(in_dev) IN_DEV_ORCONF((in_dev), PROMOTE_SECONDARIES)
#define IN_DEV_ROUTE_LOCALNET(in_dev) IN_DEV_ORCONF(in_dev, ROUTE_LOCALNET)
#define IN_DEV_NET_ROUTE_LOCALNET(in_dev, net) IN_DEV_NET_ORCONF(in_dev, net, ROUTE_LOCALNET)
#define IN_DEV_RX_REDIRECTS(in_dev)                                                \
	((IN_DEV_FORWARD(in_dev) && IN_DEV_ANDCONF((in_dev), ACCEPT_REDIRECTS)) || \
	 (!IN_DEV_FORWARD(in_dev) && IN_DEV_ORCONF((in_dev), ACCEPT_REDIRECTS)))
#define IN_DEV_IGNORE_ROUTES_WITH_LINKDOWN(in_dev) IN_DEV_CONF_GET((in_dev), IGNORE_ROUTES_WITH_LINKDOWN)
#define IN_DEV_ARPFILTER(in_dev) IN_DEV_ORCONF((in_dev), ARPFILTER)
#define IN_DEV_ARP_ACCEPT(in_dev) IN_DEV_ORCONF((in_dev), ARP_ACCEPT)
#define IN_DEV_ARP_ANNOUNCE(in_dev) IN_DEV_MAXCONF((in_dev), ARP_ANNOUNCE)
#define IN_DEV_ARP_IGNORE(in_dev) IN_DEV_MAXCONF((in_dev), ARP_IGNORE)
#define IN_DEV_ARP_NOTIFY(in_dev) IN_DEV_MAXCONF((in_dev), ARP_NOTIFY)

#define in_dev_for_each_ifa_rtnl(ifa, in_dev) for (ifa = (in_dev)->ifa_list; ifa; ifa = ifa->ifa_next)
#define in_dev_for_each_ifa_rcu(ifa, in_dev) \
	for (ifa = READ_ONCE((in_dev)->ifa_list); ifa; ifa = READ_ONCE(ifa->ifa_next))

__BEGIN_DECLS
// Writes the device's IPv4 entries of the interface list (each size
// bytes) into buf while len allows, or only counts them when buf is
// null: the bytes written or needed, or a negative errno.
int inet_gifconf(struct net_device *dev, user_ptr<char> buf, int len, int size);
// The IPv4 address requests (SIOCGIFADDR .. SIOCSIFNETMASK).
int devinet_ioctl(struct net *net, unsigned int cmd, struct ifreq *ifr);

// The class-based prefix length of an address: 0, 8, 16, 24 or 32, or
// -1 for a multicast one.
int inet_abc_len(__be32 addr);

// Announces an address change (RTM_NEWADDR or RTM_DELADDR) to the
// address group (request header and port of the asker, or null and 0).
void rtmsg_ifa(int event, struct in_ifaddr *ifa, struct nlmsghdr *nlh, u32 portid);
// Announces settings to the configuration group: one attribute (type) or
// all of them (NETCONFA_ALL) of ifindex (or NETCONFA_IFINDEX_ALL /
// _DEFAULT); devconf null for a deletion notice.
void inet_netconf_notify_devconf(struct net *net, int event, int type, int ifindex, struct ipv4_devconf *devconf);
// Joins (join) or leaves the multicast group of addr through the
// namespace's auto-join socket: 0 or the group operation's error.
int ip_mc_autojoin_config(struct net *net, bool join, const struct in_ifaddr *ifa);

// The namespace's "all" and "default" settings and their files (made and
// dropped with it).
extern struct pernet_operations devinet_ops;

// The templates of every namespace's "all" and "default" settings.
extern const struct ipv4_devconf ipv4_devconf_defaults;
extern const struct ipv4_devconf ipv4_devconf_dflt_defaults;

// Settings entry n (1..IPV4_DEVCONF_MAX) of a device, marked as set by
// hand so that "default" no longer reaches it; setall marks every entry
// and the device's ARP parameters.
void ipv4_devconf_set(struct in_device *in_dev, int n, int val);
void ipv4_devconf_setall(struct in_device *in_dev);
// The files net/ipv4/conf/<device> and the ARP parameter files of a
// device: 0, -EINVAL for the names "all" and "default", -ENOMEM.
int devinet_sysctl_register(struct in_device *idev);
void devinet_sysctl_unregister(struct in_device *idev);
// The settings handlers: the common one, the forwarding one and the one
// that flushes the routes when the value changes.
int devinet_conf_proc(struct ctl_table *ctl, int write, void *buffer, size_t *lenp, loff_t *ppos);
int devinet_sysctl_forward(struct ctl_table *ctl, int write, void *buffer, size_t *lenp, loff_t *ppos);
int ipv4_doint_and_flush(struct ctl_table *ctl, int write, void *buffer, size_t *lenp, loff_t *ppos);

struct in_device *inetdev_init(struct net_device *dev);
void in_dev_finish_destroy(struct in_device *idev);
struct in_device *inetdev_by_index(struct net *net, int ifindex);
struct in_ifaddr *inet_alloc_ifa(void);
void inet_free_ifa(struct in_ifaddr *ifa);
int inet_insert_ifa(struct in_ifaddr *ifa);
int __inet_insert_ifa(struct in_ifaddr *ifa, struct nlmsghdr *nlh, u32 portid, struct netlink_ext_ack *extack);
void inet_del_ifa(struct in_device *in_dev, struct in_ifaddr **ifap, int destroy);
void __inet_del_ifa(struct in_device *in_dev, struct in_ifaddr **ifap, int destroy, struct nlmsghdr *nlh, u32 portid);
// Sets the lifetimes (seconds; INFINITY_LIFE_TIME for ever).
void set_ifa_lifetime(struct in_ifaddr *ifa, u32 valid_lft, u32 prefered_lft);
__be32 inet_select_addr(const struct net_device *dev, __be32 dst, int scope);
__be32 inet_confirm_addr(struct net *net, struct in_device *in_dev, __be32 dst, __be32 local, int scope);
struct net_device *__ip_dev_find(struct net *net, __be32 addr, bool devref);
struct in_ifaddr *inet_lookup_ifaddr_rcu(struct net *net, __be32 addr);
int inet_addr_onlink(struct in_device *in_dev, __be32 a, __be32 b);
struct in_ifaddr *inet_ifa_byprefix(struct in_device *in_dev, __be32 prefix, __be32 mask);
int register_inetaddr_notifier(struct notifier_block *nb);
int unregister_inetaddr_notifier(struct notifier_block *nb);
int register_inetaddr_validator_notifier(struct notifier_block *nb);
int unregister_inetaddr_validator_notifier(struct notifier_block *nb);
int inetdev_event(struct notifier_block *nb, unsigned long event, void *ptr);
void devinet_init(void);
int inet_blackhole_dev_init(void);
// Runs the address lifetime check once (the worker's body).
void check_lifetime(struct work_struct *work);
__END_DECLS

inline struct in_device *__in_dev_get_rcu(const struct net_device *dev)
{
	return static_cast<struct in_device *>(READ_ONCE(dev->ip_ptr));
}

inline struct in_device *__in_dev_get_rtnl(const struct net_device *dev)
{
	return static_cast<struct in_device *>(dev->ip_ptr);
}

inline struct in_device *in_dev_get(const struct net_device *dev)
{
	rcu_read_lock();
	struct in_device *in_dev = __in_dev_get_rcu(dev);
	if (in_dev)
		refcount_inc(&in_dev->refcnt);
	rcu_read_unlock();
	return in_dev;
}

inline void in_dev_put(struct in_device *idev)
{
	if (refcount_dec_and_test(&idev->refcnt))
		in_dev_finish_destroy(idev);
}

inline __be32 inet_make_mask(int logmask)
{
	if (logmask)
		return htonl(~((1U << (32 - logmask)) - 1));
	return 0;
}

inline int inet_mask_len(__be32 mask)
{
	u32 hmask = ntohl(mask);
	if (!hmask)
		return 0;
	return 32 - __builtin_ctz(hmask);
}

inline bool inet_ifa_match(__be32 addr, const struct in_ifaddr *ifa)
{
	return !((addr ^ ifa->ifa_address) & ifa->ifa_mask);
}

// Whether addr1 and addr2 share the subnet of mask.
inline bool inet_addr_match_mask(__be32 addr1, __be32 addr2, __be32 mask)
{
	return !((addr1 ^ addr2) & mask);
}

inline bool ipv4_is_loopback(__be32 addr)
{
	return (addr & htonl(0xff000000)) == htonl(0x7f000000);
}

inline bool ipv4_is_multicast(__be32 addr)
{
	return (addr & htonl(0xf0000000)) == htonl(0xe0000000);
}

inline bool ipv4_is_local_multicast(__be32 addr)
{
	return (addr & htonl(0xffffff00)) == htonl(0xe0000000);
}

inline bool ipv4_is_lbcast(__be32 addr)
{
	return addr == 0xffffffffU;
}

inline bool ipv4_is_zeronet(__be32 addr)
{
	return (addr & htonl(0xff000000)) == 0;
}
