// Network devices: the device record with its name, index, MTU, flags,
// features, queues and counters; registration and the namespace's device
// lists; device events; the transmit path down to the driver and the
// receive path up to the protocol handlers; the blackhole device that
// dead routes move to.  Receive-offload merging is in <ovrin/gro.h>.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/bitops.h>
#include <ovrin/checksum.h>
#include <ovrin/irqflags.h>
#include <ovrin/percpu.h>
#include <ovrin/compiler.h>
#include <ovrin/device.h>
#include <ovrin/dynamic_queue_limits.h>
#include <ovrin/list.h>
#include <ovrin/netdev_features.h>
#include <ovrin/notifier.h>
#include <ovrin/rcupdate.h>
#include <ovrin/spinlock.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <uapi/ovrin/if.h>
#include <uapi/ovrin/if_arp.h>
#include <uapi/ovrin/if_link.h>

struct net;
struct sk_buff;
struct sock;
struct netlink_ext_ack;
struct phy_device;
struct ethtool_ops;
struct dcbnl_rtnl_ops;
struct udp_tunnel_nic_info;
struct xfrmdev_ops;
struct Qdisc;
struct nf_hook_entries;
struct bpf_prog;
struct pernet_operations;
struct rtnl_link_ops;
struct vlan_info;

#define MAX_ADDR_LEN 32

// Private flags (priv_flags), the kernel's own.
#define IFF_XMIT_DST_RELEASE (1u << 6)
#define IFF_DONT_BRIDGE (1u << 7)
#define IFF_L3MDEV_MASTER (1u << 18)
#define IFF_XMIT_DST_RELEASE_PERM (1u << 17)
#define IFF_LIVE_ADDR_CHANGE (1u << 15)
#define IFF_NO_QUEUE (1u << 21)
#define IFF_L3MDEV_SLAVE (1u << 20)
#define IFF_TX_SKB_SHARING (1u << 9)
// The user set the RSS indirection table of the default context.
#define IFF_RXFH_CONFIGURED (1u << 23)

// The registration states a device goes through.
enum netdev_reg_state {
	NETREG_UNINITIALIZED = 0,
	NETREG_REGISTERED,
	NETREG_UNREGISTERING,
	NETREG_UNREGISTERED,
	NETREG_RELEASED,
	NETREG_DUMMY,
};

// How a device's name was given.
#define NET_NAME_UNKNOWN 0
#define NET_NAME_ENUM 1
#define NET_NAME_PREDICTABLE 2
#define NET_NAME_USER 3

// Link state bits (state).
enum netdev_state_t {
	__LINK_STATE_START,
	__LINK_STATE_PRESENT,
	__LINK_STATE_NOCARRIER,
	__LINK_STATE_LINKWATCH_PENDING,
	__LINK_STATE_DORMANT,
	__LINK_STATE_TESTING,
};

// Device events (the value passed to the notifiers).
#define NETDEV_UP 1
#define NETDEV_DOWN 2
#define NETDEV_REBOOT 3
#define NETDEV_CHANGE 4
#define NETDEV_REGISTER 5
#define NETDEV_UNREGISTER 6
#define NETDEV_CHANGEMTU 7
#define NETDEV_CHANGEADDR 8
#define NETDEV_GOING_DOWN 9
#define NETDEV_CHANGENAME 10
#define NETDEV_BONDING_FAILOVER 11
#define NETDEV_FEAT_CHANGE 12
#define NETDEV_PRE_UP 13
#define NETDEV_CHANGEUPPER 21
#define NETDEV_RESEND_IGMP 22

// What a driver's transmit answers.
enum netdev_tx {
	NETDEV_TX_OK = 0x00,
	NETDEV_TX_BUSY = 0x10,
};
typedef enum netdev_tx netdev_tx_t;
// Results below this one mean the packet was dealt with (sent or
// dropped); NET_XMIT_* values sit below it.
#define NETDEV_TX_MASK 0xf0
#define NET_XMIT_SUCCESS 0x00
#define NET_XMIT_DROP 0x01
#define NET_XMIT_CN 0x02
#define NET_XMIT_MASK 0x0f

inline bool dev_xmit_complete(int rc)
{
	return rc < NET_XMIT_MASK;
}

// What the receive path answers.
#define NET_RX_SUCCESS 0
#define NET_RX_DROP 1

// Nested transmits (a device sending through another) stop at this depth.
#define XMIT_RECURSION_LIMIT 8

// The 64-bit counters a device reports: struct rtnl_link_stats64, in
// <uapi/ovrin/if_link.h>.

// A driver's own counters, in the device.
struct net_device_stats {
	unsigned long rx_packets;
	unsigned long tx_packets;
	unsigned long rx_bytes;
	unsigned long tx_bytes;
	unsigned long rx_errors;
	unsigned long tx_errors;
	unsigned long rx_dropped;
	unsigned long tx_dropped;
	unsigned long multicast;
	unsigned long collisions;
};

// Per-CPU software counters of devices that keep them: loopback-style
// (lstats) and tunnel-style (tstats).  Read with interrupts off, so each
// 64-bit pair is consistent on this single processor.
struct pcpu_lstats {
	u64 packets;
	u64 bytes;
};

struct pcpu_sw_netstats {
	u64 rx_packets;
	u64 rx_bytes;
	u64 tx_packets;
	u64 tx_bytes;
};

// A transmit queue.
#define __QUEUE_STATE_DRV_XOFF 0
#define __QUEUE_STATE_STACK_XOFF 1
#define __QUEUE_STATE_FROZEN 2
struct netdev_queue {
	struct net_device *dev;
	struct Qdisc *qdisc;
	struct Qdisc *qdisc_sleeping;
	unsigned long state;
	spinlock_t _xmit_lock;
	int xmit_lock_owner;
	unsigned long trans_start;
	unsigned long trans_timeout;
	// Bytes the driver still takes (its byte-queue limit).
	struct dql dql;
};

// A polling context: drivers (and GRO cells) are polled from NET_RX.
#define NAPI_STATE_SCHED 0
#define NAPI_STATE_DISABLE 1
struct napi_struct {
	struct list_head poll_list;
	unsigned long state;
	int weight;
	int (*poll)(struct napi_struct *napi, int budget);
	struct net_device *dev;
	// Packets held for merging (a list through next), and how many.
	struct sk_buff *gro_list;
	int gro_count;
	struct list_head dev_list;
	unsigned int napi_id;
};

// A link-layer address on a device's list (multicast), counted.
struct netdev_hw_addr {
	struct list_head list;
	unsigned char addr[MAX_ADDR_LEN];
	int refcount;
};

struct netdev_hw_addr_list {
	struct list_head list;
	int count;
};

// Buckets of a device's qdisc hash.
#define QDISC_HASH_SIZE 16

// An identifier of a physical item (a switch, a port) as drivers report
// it: up to 32 bytes.
#define MAX_PHYS_ITEM_ID_LEN 32
struct netdev_phys_item_id {
	unsigned char id[MAX_PHYS_ITEM_ID_LEN];
	unsigned char id_len;
};

struct netdev_bpf;
struct xdp_frame;
struct xdp_dev_bulk_queue;
struct devlink_port;
struct net_device_ops {
	int (*ndo_init)(struct net_device *dev);
	void (*ndo_uninit)(struct net_device *dev);
	int (*ndo_open)(struct net_device *dev);
	int (*ndo_stop)(struct net_device *dev);
	netdev_tx_t (*ndo_start_xmit)(struct sk_buff *skb, struct net_device *dev);
	u16 (*ndo_select_queue)(struct net_device *dev, struct sk_buff *skb, struct net_device *sb_dev);
	void (*ndo_change_rx_flags)(struct net_device *dev, int flags);
	void (*ndo_set_rx_mode)(struct net_device *dev);
	int (*ndo_set_mac_address)(struct net_device *dev, void *addr);
	int (*ndo_validate_addr)(struct net_device *dev);
	int (*ndo_do_ioctl)(struct net_device *dev, struct ifreq *ifr, int cmd);
	int (*ndo_change_mtu)(struct net_device *dev, int new_mtu);
	void (*ndo_get_stats64)(struct net_device *dev, struct rtnl_link_stats64 *storage);
	netdev_features_t (*ndo_fix_features)(struct net_device *dev, netdev_features_t features);
	int (*ndo_set_features)(struct net_device *dev, netdev_features_t features);
	netdev_features_t (*ndo_features_check)(struct sk_buff *skb, struct net_device *dev,
						netdev_features_t features);
	int (*ndo_neigh_construct)(struct net_device *dev, void *neigh);
	int (*ndo_get_iflink)(const struct net_device *dev);
	// The receive filter of a device that filters 802.1Q tags
	// (NETIF_F_HW_VLAN_CTAG_FILTER): an id to pass, or to pass no more.
	int (*ndo_vlan_rx_add_vid)(struct net_device *dev, __be16 proto, u16 vid);
	int (*ndo_vlan_rx_kill_vid)(struct net_device *dev, __be16 proto, u16 vid);
	struct net_device *(*ndo_get_peer_dev)(struct net_device *dev);
	int (*ndo_change_carrier)(struct net_device *dev, bool new_carrier);
	// A transmit queue stopped for longer than watchdog_timeo.
	void (*ndo_tx_timeout)(struct net_device *dev, unsigned int txqueue);
	// Traffic-control offload requests (TC_SETUP_*), with the
	// NETIF_F_HW_TC feature.
	int (*ndo_setup_tc)(struct net_device *dev, int type, void *type_data);
	// BPF requests: device-bound maps made and freed (struct netdev_bpf).
	int (*ndo_bpf)(struct net_device *dev, struct netdev_bpf *bpf);
	// Transmit n XDP frames (flags: XDP_XMIT_FLUSH); the count taken
	// (the driver frees the rest) or a negative error (none taken).
	int (*ndo_xdp_xmit)(struct net_device *dev, int n, struct xdp_frame **frames, u32 flags);
	// The device's own names of its port: its physical name and the id of
	// the switch it belongs to (-EOPNOTSUPP where devlink names them).
	int (*ndo_get_phys_port_name)(struct net_device *dev, char *name, size_t len);
	int (*ndo_get_port_parent_id)(struct net_device *dev, struct netdev_phys_item_id *ppid);
	// The devlink port the interface sits on, or null.
	struct devlink_port *(*ndo_get_devlink_port)(struct net_device *dev);
};

// What a driver's BPF hook is asked to do.
enum bpf_netdev_command {
	XDP_SETUP_PROG,
	XDP_SETUP_PROG_HW,
	BPF_OFFLOAD_MAP_ALLOC,
	BPF_OFFLOAD_MAP_FREE,
	XDP_SETUP_XSK_POOL,
};

struct bpf_offloaded_map;
struct netdev_bpf {
	enum bpf_netdev_command command;
	// BPF_OFFLOAD_MAP_ALLOC, BPF_OFFLOAD_MAP_FREE.
	struct bpf_offloaded_map *offmap;
};

struct header_ops {
	int (*create)(struct sk_buff *skb, struct net_device *dev, unsigned short type, const void *daddr,
		      const void *saddr, unsigned int len);
	int (*parse)(const struct sk_buff *skb, unsigned char *haddr);
	__be16 (*parse_protocol)(const struct sk_buff *skb);
	bool (*validate)(const char *ll_header, unsigned int len);
};

struct net_device {
	char name[IFNAMSIZ];
	int ifindex;
	unsigned int mtu;
	unsigned int flags;
	unsigned short type;
	netdev_features_t features;
	// The largest packet, and the most segments, the device segments.
	unsigned int gso_max_size;
	u16 gso_max_segs;
	// The namespace the device lives in.
	struct net *nd_net;
	// Holders: every route and packet that names the device.
	atomic_t refcnt;

	// Registration: its state and how the name was given.  Changed under
	// the routing-netlink lock.
	u8 reg_state;
	unsigned char name_assign_type;
	unsigned char addr_assign_type;
	unsigned char addr_len;
	unsigned short hard_header_len;
	unsigned short min_header_len;
	unsigned int min_mtu;
	unsigned int max_mtu;
	// Link state bits (__LINK_STATE_*), atomically.
	unsigned long state;
	// The operational state an open device reports (IF_OPER_*): unknown
	// until its driver first tells of its carrier, so that a device
	// without carrier detection (lo, dummy) reads "UNKNOWN", not "UP".
	// Written by the link watch and registration under the
	// routing-netlink lock.
	unsigned char operstate;
	unsigned int priv_flags;
	// The flags user space set (of flags, those it may change).
	unsigned int gflags;
	unsigned int promiscuity;
	unsigned int allmulti;
	unsigned int tx_queue_len;
	int group;
	// IF_LINK_MODE_*: in the dormant mode user space says when the link
	// is usable (IFLA_OPERSTATE); under the routing-netlink lock.
	u8 link_mode;
	netdev_features_t hw_features;
	netdev_features_t wanted_features;
	netdev_features_t vlan_features;
	netdev_features_t hw_enc_features;
	netdev_features_t gso_partial_features;
	const struct net_device_ops *netdev_ops;
	const struct ethtool_ops *ethtool_ops;
	// The device's DCB operations (a DCB driver's), or null: no DCB.
	const struct dcbnl_rtnl_ops *dcbnl_ops;
	// The UDP tunnel port tables of the offload engine, or null.
	const struct udp_tunnel_nic_info *udp_tunnel_nic_info;
	// IPsec operations of a device that does ESP itself (a driver module's).
	const struct xfrmdev_ops *xfrmdev_ops;
	const struct header_ops *header_ops;
	// The link kind that made the device (its kind's module owns it), or
	// null for devices a driver made.
	const struct rtnl_link_ops *rtnl_link_ops;
	unsigned char dev_addr[MAX_ADDR_LEN];
	unsigned char perm_addr[MAX_ADDR_LEN];
	unsigned char broadcast[MAX_ADDR_LEN];
	struct netdev_hw_addr_list mc;
	struct net_device_stats stats;
	atomic_long_t rx_dropped;
	atomic_long_t tx_dropped;
	atomic_long_t rx_nohandler;
	union {
		struct pcpu_lstats __percpu *lstats;
		struct pcpu_sw_netstats __percpu *tstats;
	};
	unsigned int carrier_up_count;
	unsigned int carrier_down_count;
	// Queues: transmit (num_tx_queues, of which real_num_tx_queues used),
	// and the ingress queue once made.
	struct netdev_queue *_tx;
	unsigned int num_tx_queues;
	unsigned int real_num_tx_queues;
	unsigned int num_rx_queues;
	struct netdev_queue *ingress_queue;
	// Per CPU: the XDP frames redirected to this device and not yet
	// sent (a device with an XDP transmit operation, from registration).
	struct xdp_dev_bulk_queue __percpu *xdp_bulkq;
	struct Qdisc *qdisc;
	// The qdiscs below the roots, by handle.
	struct hlist_head qdisc_hash[QDISC_HASH_SIZE];
	// The transmit watchdog: a pending timer holds a device reference.
	struct timer_list watchdog_timer;
	int watchdog_timeo;
	// Netfilter's ingress hooks, under RCU.
	struct nf_hook_entries *nf_hooks_ingress;
	struct list_head close_list;
	// The device above this one that is its master (bond, bridge, L3
	// master), or null.
	struct net_device *master;
	struct phy_device *phydev;
	// Wake-on-LAN is on (a mode was chosen through ethtool).
	bool wol_enabled;
	// Its VLANs (struct vlan_info, the vlan module's), published under
	// RCU for the receive path; null while it has none.
	struct vlan_info *vlan_info;
	// The IPv4 state (struct in_device), published under RCU.
	void *ip_ptr;
	// The IPv6 state (struct inet6_dev) an IPv6 module attaches, under
	// RCU; null without one.
	void *ip6_ptr;
	// On the namespace's list and hashes: changed under the
	// routing-netlink lock, read under it or under RCU.
	struct list_head dev_list;
	struct hlist_node name_hlist;
	struct hlist_node index_hlist;
	struct list_head unreg_list;
	struct list_head todo_list;
	struct list_head link_watch_list;
	struct list_head napi_list;
	// User space's description of the device (IFLA_IFALIAS), or null;
	// replaced under the routing-netlink lock, read under RCU.
	struct dev_ifalias *ifalias;
	// Its alternative names (struct netdev_altname), found wherever a
	// device name is: changed under the routing-netlink lock, read under
	// it or under RCU.
	struct list_head altnames;
	bool needs_free_netdev;
	void (*priv_destructor)(struct net_device *dev);
	// The class device (/sys/class/net, in the device's namespace) and
	// its queues' directories (queues/rx-N, tx-N).
	struct device dev;
	bool sysfs_added;
	struct kset *queues_kset;
	struct kobject **queue_kobjs;
	unsigned int nr_queue_kobjs;
	// Bytes of the driver's private area after the record.
	unsigned int priv_len;
};

#define NETDEV_ALIGN 32

struct dev_ifalias {
	struct rcu_head rcuhead;
	char ifalias[];
};

// An alternative name, on its device's altnames list.
struct netdev_altname {
	struct list_head list;
	struct rcu_head rcu;
	char name[];
};

inline void *netdev_priv(const struct net_device *dev)
{
	return (char *)dev + ((sizeof(struct net_device) + NETDEV_ALIGN - 1) & ~(NETDEV_ALIGN - 1));
}

// The argument every device notifier gets; the events that carry more
// extend it.
struct netdev_notifier_info {
	struct net_device *dev;
	struct netlink_ext_ack *extack;
};

struct netdev_notifier_info_ext {
	struct netdev_notifier_info info;
	union {
		u32 mtu;
	} ext;
};

// NETDEV_CHANGE: which of the device's flags changed (0 for a change of
// its link state).
struct netdev_notifier_change_info {
	struct netdev_notifier_info info;
	unsigned int flags_changed;
};

struct netdev_notifier_changeupper_info {
	struct netdev_notifier_info info;
	struct net_device *upper_dev;
	bool master;
	bool linking;
};

inline struct net_device *netdev_notifier_info_to_dev(const void *ptr)
{
	return static_cast<const struct netdev_notifier_info *>(ptr)->dev;
}

// A handler of received packets of one ethertype (or all, ETH_P_ALL), on
// one device or any.
struct packet_type {
	__be16 type;
	bool ignore_outgoing;
	struct net_device *dev;
	int (*func)(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt, struct net_device *orig_dev);
	void (*list_func)(struct list_head *head, struct packet_type *pt, struct net_device *orig_dev);
	bool (*id_match)(struct packet_type *ptype, struct sock *sk);
	void *af_packet_priv;
	struct list_head list;
};

__BEGIN_DECLS
// Never registered; drops what it is given.  Routes whose device goes
// away point here.
extern struct net_device *blackhole_netdev;

// Allocation and set-up.  The name may hold a "%d" template; setup is
// called on the new device.  Null when memory is short or the queue
// counts are 0.
struct net_device *alloc_netdev_mqs(int sizeof_priv, const char *name, unsigned char name_assign_type,
				    void (*setup)(struct net_device *), unsigned int txqs, unsigned int rxqs);
void free_netdev(struct net_device *dev);
// A record that only owns polling contexts (never registered).
int init_dummy_netdev(struct net_device *dev);

// Registration (register_netdevice and the unregister_netdevice calls
// under the routing-netlink lock; register_netdev and unregister_netdev
// take it).  0 or a negative errno.
int register_netdevice(struct net_device *dev);
int register_netdev(struct net_device *dev);
void unregister_netdevice_queue(struct net_device *dev, struct list_head *head);
void unregister_netdevice_many(struct list_head *head);
void unregister_netdev(struct net_device *dev);
// Gives a "%d" template the lowest free unit in the device's namespace:
// the unit, or -EINVAL (a bad template) or -ENFILE.
int dev_alloc_name(struct net_device *dev, const char *name);
// Renames a device that is down (-EBUSY while up): 0, -EINVAL (a bad
// name), -EEXIST (taken) or -ENFILE (a template with no unit free).
int dev_change_name(struct net_device *dev, const char *newname);
// Whether a name may be a device's (not empty, at most 15 bytes, no '/',
// ':' or white space, not "." or "..").
bool dev_valid_name(const char *name);
// Moves a registered device into net (routing-netlink lock held): closed,
// it leaves its namespace as it would by unregistering (its addresses,
// routes and neighbours go, the namespace hears RTM_DELLINK), then joins
// net as a new device would (RTM_NEWLINK there), its counters and
// settings kept.  Named pat there (a "%d" template allowed) when pat is
// given, else by its own name; given new_ifindex when not 0, else its own
// index when free there.  0, or -EINVAL (a device that may not move, a
// bad name), -EEXIST (its name, or one of its alternative names, taken
// there), -EBUSY (the index taken), with the reason in extack.
int __dev_change_net_namespace(struct net_device *dev, struct net *net, const char *pat, int new_ifindex,
			       struct netlink_ext_ack *extack);
// Sets (or with len 0 clears) the alias: 0, -EINVAL when len is
// IFALIASZ or more, -ENOMEM.  Under the routing-netlink lock.
int dev_set_alias(struct net_device *dev, const char *alias, size_t len);
// Copies the alias into buf (NUL-terminated, at most len bytes): its
// length, 0 when there is none.
int dev_get_alias(const struct net_device *dev, char *buf, size_t len);
// Alternative names (routing-netlink lock held): 0, or -EINVAL (a bad
// name), -EEXIST (the namespace has a device of that name), -ENOMEM; and
// deleting: 0 or -ENOENT.
int netdev_altname_add(struct net_device *dev, const char *name);
int netdev_altname_del(struct net_device *dev, const char *name);
// The device that has name (up to ALTIFNAMSIZ - 1 bytes) as one of its
// alternative names, under the routing-netlink lock or RCU; null if none.
struct net_device *netdev_get_by_altname(struct net *net, const char *name);
// Frees every alternative name of a device that goes.
void netdev_altnames_free(struct net_device *dev);
// Whether net has a device named name, as its own name or another.
bool netdev_name_in_use(struct net *net, const char *name);

// Look-ups: with a reference, under RCU (none taken) or under the
// routing-netlink lock (none taken); null when there is none.
struct net_device *dev_get_by_name(struct net *net, const char *name);
struct net_device *dev_get_by_name_rcu(struct net *net, const char *name);
struct net_device *__dev_get_by_name(struct net *net, const char *name);
struct net_device *dev_get_by_index(struct net *net, int ifindex);
struct net_device *dev_get_by_index_rcu(struct net *net, int ifindex);
struct net_device *__dev_get_by_index(struct net *net, int ifindex);
struct net_device *dev_getbyhwaddr_rcu(struct net *net, unsigned short type, const char *hwaddr);
// Copies the name of the device with that index (-ENODEV).
int netdev_get_name(struct net *net, char *name, int ifindex);
// The name, or "(unnamed net_device)" while it is empty or a template.
const char *netdev_name(const struct net_device *dev);
// The driver of the device's parent, or "".
const char *netdev_drivername(const struct net_device *dev);
// What a message says of the registration state: "" once registered,
// else " (uninitialized)", " (unregistering)", ...
const char *netdev_reg_state(const struct net_device *dev);
// A message about the device: its parent's driver and bus name, when it
// has a parent, and its interface name (and state) before the text.
__printf(3, 4) void netdev_printk(const char *level, const struct net_device *dev, const char *fmt, ...);
__printf(2, 3) void netdev_emerg(const struct net_device *dev, const char *fmt, ...);
__printf(2, 3) void netdev_alert(const struct net_device *dev, const char *fmt, ...);
__printf(2, 3) void netdev_crit(const struct net_device *dev, const char *fmt, ...);
__printf(2, 3) void netdev_err(const struct net_device *dev, const char *fmt, ...);
__printf(2, 3) void netdev_warn(const struct net_device *dev, const char *fmt, ...);
__printf(2, 3) void netdev_notice(const struct net_device *dev, const char *fmt, ...);
__printf(2, 3) void netdev_info(const struct net_device *dev, const char *fmt, ...);
// 1 when "eth"-style prefix plus unit already names a device of the
// initial namespace, else the base address "netdev=" gave that name, else 0.
unsigned long netdev_boot_base(const char *prefix, int unit);
// Asks for the module of a missing device, when the caller may.
void dev_load(struct net *net, const char *name);

// Events.
int register_netdevice_notifier(struct notifier_block *nb);
int unregister_netdevice_notifier(struct notifier_block *nb);
int call_netdevice_notifiers(unsigned long val, struct net_device *dev);
int call_netdevice_notifiers_mtu(unsigned long val, struct net_device *dev, u32 arg);
void netdev_features_change(struct net_device *dev);
void netdev_state_change(struct net_device *dev);
void netdev_update_features(struct net_device *dev);
int __netdev_update_features(struct net_device *dev);

// Opening, closing, flags and settings (under the routing-netlink lock).
int dev_open(struct net_device *dev, struct netlink_ext_ack *extack);
void dev_close(struct net_device *dev);
void dev_close_many(struct list_head *head, bool unlink);
unsigned int dev_get_flags(const struct net_device *dev);
int dev_change_flags(struct net_device *dev, unsigned int flags, struct netlink_ext_ack *extack);
int dev_set_mtu(struct net_device *dev, int new_mtu);
int dev_set_mac_address(struct net_device *dev, struct sockaddr *sa, struct netlink_ext_ack *extack);
int dev_set_promiscuity(struct net_device *dev, int inc);
int dev_set_allmulti(struct net_device *dev, int inc);
void dev_disable_lro(struct net_device *dev);
int dev_get_iflink(const struct net_device *dev);
// The switch id of the port (a struct netdev_phys_item_id), from the driver or
// its devlink port.
int dev_get_port_parent_id(struct net_device *dev, void *ppid, bool recurse);
struct net_device *netdev_master_upper_dev_get(struct net_device *dev);
struct net_device *netdev_master_upper_dev_get_rcu(struct net_device *dev);
int netdev_master_upper_dev_link(struct net_device *dev, struct net_device *upper_dev);
void netdev_upper_dev_unlink(struct net_device *dev, struct net_device *upper_dev);

// Multicast addresses.
int dev_mc_add(struct net_device *dev, const unsigned char *addr);
int dev_mc_del(struct net_device *dev, const unsigned char *addr);
void dev_mc_flush(struct net_device *dev);

// Link state.
// A device moved to another network namespace, in its class directory:
// leave before its namespace changes (a "remove" uevent where it was),
// join after, with its name and index in the new one (the directory
// filed under the new namespace, its files owned by that namespace's
// root, an "add" uevent there).  Under the routing-netlink lock.
void netdev_sysfs_leave_net(struct net_device *dev);
int netdev_sysfs_join_net(struct net_device *dev);
// Carrier by request, for devices without a real link (-EOPNOTSUPP
// without the operation, -ENODEV when not present; under the
// routing-netlink lock).
int dev_change_carrier(struct net_device *dev, bool new_carrier);
void netif_carrier_on(struct net_device *dev);
void netif_carrier_off(struct net_device *dev);
void linkwatch_fire_event(struct net_device *dev);
void linkwatch_run_queue(void);
// The operational state an open device's carrier, dormant and testing
// bits give it, stored in operstate (under the routing-netlink lock).
void rfc2863_policy(struct net_device *dev);

// Counters.
struct rtnl_link_stats64 *dev_get_stats(struct net_device *dev, struct rtnl_link_stats64 *storage);
void netdev_stats_to_stats64(struct rtnl_link_stats64 *stats64, const struct net_device_stats *netdev_stats);
void dev_fetch_sw_netstats(struct rtnl_link_stats64 *s, const struct pcpu_sw_netstats __percpu *netstats);
void dev_lstats_read(struct net_device *dev, u64 *packets, u64 *bytes);

// L3 master devices: none in this system.
int l3mdev_master_ifindex_rcu(const struct net_device *dev);
// The master of the device with that index (0: none, or no such device).
int l3mdev_master_ifindex_by_index(struct net *net, int ifindex);
// Whether the device with that index is itself an L3 master.
bool l3mdev_index_is_master(struct net *net, int ifindex);
u32 l3mdev_fib_table_rcu(const struct net_device *dev);
u32 l3mdev_fib_table_by_index(struct net *net, int ifindex);

// Transmit.
int dev_queue_xmit(struct sk_buff *skb);
int __dev_queue_xmit(struct sk_buff *skb, struct net_device *sb_dev);
struct netdev_queue *netdev_core_pick_tx(struct net_device *dev, struct sk_buff *skb, struct net_device *sb_dev);
struct sk_buff *dev_hard_start_xmit(struct sk_buff *first, struct net_device *dev, struct netdev_queue *txq, int *ret);
struct sk_buff *validate_xmit_skb_list(struct sk_buff *skb, struct net_device *dev, bool *again);
netdev_features_t netif_skb_features(struct sk_buff *skb);
int skb_checksum_help(struct sk_buff *skb);
struct sk_buff *__skb_gso_segment(struct sk_buff *skb, netdev_features_t features, bool tx_path);
struct sk_buff *skb_mac_gso_segment(struct sk_buff *skb, netdev_features_t features);
void __netif_schedule(struct Qdisc *q);
void netif_schedule_queue(struct netdev_queue *txq);
void dev_kfree_skb_irq(struct sk_buff *skb);
void dev_kfree_skb_any(struct sk_buff *skb);
int dev_loopback_xmit(struct net *net, struct sock *sk, struct sk_buff *skb);
struct netdev_queue *dev_ingress_queue_create(struct net_device *dev);
void generic_xdp_tx(struct sk_buff *skb, struct bpf_prog *xdp_prog);

// Receive.
int netif_rx(struct sk_buff *skb);
int netif_rx_ni(struct sk_buff *skb);
int netif_receive_skb(struct sk_buff *skb);
int netif_receive_skb_core(struct sk_buff *skb);
int dev_forward_skb(struct net_device *dev, struct sk_buff *skb);
int __dev_forward_skb(struct net_device *dev, struct sk_buff *skb);
bool is_skb_forwardable(const struct net_device *dev, const struct sk_buff *skb);
void dev_add_pack(struct packet_type *pt);
void dev_remove_pack(struct packet_type *pt);
// Waits until every reader of the packet path's lists has finished.
void synchronize_net(void);
void net_inc_ingress_queue(void);
void net_dec_ingress_queue(void);

// Polling contexts.
void netif_napi_add(struct net_device *dev, struct napi_struct *napi, int (*poll)(struct napi_struct *, int),
		    int weight);
void netif_napi_del(struct napi_struct *napi);
void napi_enable(struct napi_struct *n);
void napi_disable(struct napi_struct *n);
bool napi_schedule_prep(struct napi_struct *n);
void __napi_schedule(struct napi_struct *n);
bool napi_complete_done(struct napi_struct *n, int work_done);
void napi_busy_loop(unsigned int napi_id, bool (*loop_end)(void *, unsigned long), void *loop_end_arg);

// The per-namespace operations that make "lo" (registered by the device
// core at start-up).
extern struct pernet_operations loopback_net_ops;
// Start-up: the legacy probe of numbered Ethernet units (finds nothing),
// and the blackhole device.
int net_olddevs_init(void);
int blackhole_netdev_init(void);
// Count of receive packets dropped and transmit nesting breaks.
extern atomic_t netdev_xmit_recursion_drops;
// The interface requests of sockets whose family passed them on: 0, a
// negative errno, -ENOTTY for requests that are none of these.
int dev_ioctl(struct net *net, unsigned int cmd, user_ptr<void> arg);
// Starts the device core (start-up).
int net_dev_init(void);
__END_DECLS

inline void dev_hold(struct net_device *dev)
{
	if (dev)
		atomic_inc(&dev->refcnt);
}

inline void dev_put(struct net_device *dev)
{
	if (dev)
		atomic_dec(&dev->refcnt);
}

inline struct net *dev_net(const struct net_device *dev)
{
	return dev->nd_net;
}

inline void dev_net_set(struct net_device *dev, struct net *net)
{
	dev->nd_net = net;
}

inline bool netif_running(const struct net_device *dev)
{
	return test_bit(__LINK_STATE_START, &dev->state);
}

inline bool netif_carrier_ok(const struct net_device *dev)
{
	return !test_bit(__LINK_STATE_NOCARRIER, &dev->state);
}

inline bool netif_device_present(const struct net_device *dev)
{
	return test_bit(__LINK_STATE_PRESENT, &dev->state);
}

inline bool netif_dormant(const struct net_device *dev)
{
	return test_bit(__LINK_STATE_DORMANT, &dev->state);
}

inline bool netif_testing(const struct net_device *dev)
{
	return test_bit(__LINK_STATE_TESTING, &dev->state);
}

// A self test (a cable test) holds the link down while it runs.
inline void netif_testing_on(struct net_device *dev)
{
	if (!test_and_set_bit(__LINK_STATE_TESTING, &dev->state))
		linkwatch_fire_event(dev);
}

inline void netif_testing_off(struct net_device *dev)
{
	if (test_and_clear_bit(__LINK_STATE_TESTING, &dev->state))
		linkwatch_fire_event(dev);
}

inline bool netif_is_l3_master(const struct net_device *dev)
{
	return dev->priv_flags & IFF_L3MDEV_MASTER;
}

inline struct netdev_queue *netdev_get_tx_queue(const struct net_device *dev, unsigned int index)
{
	return &dev->_tx[index];
}

inline bool netif_xmit_stopped(const struct netdev_queue *txq)
{
	return txq->state & ((1UL << __QUEUE_STATE_DRV_XOFF) | (1UL << __QUEUE_STATE_STACK_XOFF));
}

inline void netif_tx_stop_queue(struct netdev_queue *txq)
{
	set_bit(__QUEUE_STATE_DRV_XOFF, &txq->state);
}

// A woken queue's qdisc runs again from NET_TX.
inline void netif_tx_wake_queue(struct netdev_queue *txq)
{
	if (test_and_clear_bit(__QUEUE_STATE_DRV_XOFF, &txq->state))
		netif_schedule_queue(txq);
}

inline void netif_stop_queue(struct net_device *dev)
{
	netif_tx_stop_queue(netdev_get_tx_queue(dev, 0));
}

inline void netif_wake_queue(struct net_device *dev)
{
	netif_tx_wake_queue(netdev_get_tx_queue(dev, 0));
}

inline void netif_start_queue(struct net_device *dev)
{
	netif_tx_wake_queue(netdev_get_tx_queue(dev, 0));
}

inline struct net_device *alloc_netdev(int sizeof_priv, const char *name, unsigned char name_assign_type,
				       void (*setup)(struct net_device *))
{
	return alloc_netdev_mqs(sizeof_priv, name, name_assign_type, setup, 1, 1);
}

inline void dev_lstats_add(struct net_device *dev, unsigned int len)
{
	struct pcpu_lstats *lstats = this_cpu_ptr(dev->lstats);
	unsigned long flags;
	local_irq_save(flags);
	lstats->packets++;
	lstats->bytes += len;
	local_irq_restore(flags);
}

inline void dev_sw_netstats_rx_add(struct net_device *dev, unsigned int len)
{
	struct pcpu_sw_netstats *tstats = this_cpu_ptr(dev->tstats);
	unsigned long flags;
	local_irq_save(flags);
	tstats->rx_packets++;
	tstats->rx_bytes += len;
	local_irq_restore(flags);
}

inline void dev_sw_netstats_tx_add(struct net_device *dev, unsigned int packets, unsigned int len)
{
	struct pcpu_sw_netstats *tstats = this_cpu_ptr(dev->tstats);
	unsigned long flags;
	local_irq_save(flags);
	tstats->tx_packets += packets;
	tstats->tx_bytes += len;
	local_irq_restore(flags);
}

inline void napi_schedule(struct napi_struct *n)
{
	if (napi_schedule_prep(n))
		__napi_schedule(n);
}

inline bool napi_complete(struct napi_struct *n)
{
	return napi_complete_done(n, 0);
}

// Receive-offload merging, which the polling contexts run.
#include <ovrin/gro.h>
