// Routing netlink: the lock, one mutex over the configuration of network
// devices and everything built on them (registration, flags, MTU,
// addresses; code that needs it says so with ASSERT_RTNL, which warns
// with a back trace when it is not held and goes on); the protocol's
// message handlers by family and type, with the network-administration
// rule for every message that is not a get; the link kinds that make
// devices (RTM_NEWLINK); and the helpers that send replies and
// notifications.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/refcount.h>
#include <ovrin/list.h>
#include <ovrin/netlink.h>
#include <ovrin/types.h>
#include <uapi/ovrin/rtnetlink.h>

struct dst_entry;
struct mutex;
struct net;
struct net_device;
struct sock;
struct ifinfomsg;

// A request handler and a dump handler of one family's message type.
typedef int (*rtnl_doit_func)(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
typedef int (*rtnl_dumpit_func)(struct sk_buff *skb, struct netlink_callback *cb);

// Registration flags: the request handler runs without the lock.
#define RTNL_FLAG_DOIT_UNLOCKED 1

// A link kind ("dummy", ...): what RTM_NEWLINK with IFLA_INFO_KIND makes.
// Devices of the kind carry it in rtnl_link_ops and go with it.  newlink
// registers the device (default: register_netdevice); dellink queues it
// for unregistration (default: unregister_netdevice_queue).
struct rtnl_link_ops {
	// On the list of kinds, under the routing-netlink lock.
	struct list_head list;
	const char *kind;
	// Bytes of the driver's private area after the device record.
	size_t priv_size;
	void (*setup)(struct net_device *dev);
	// Attributes of the kind's own data nest (IFLA_INFO_DATA), by policy.
	unsigned int maxtype;
	const struct nla_policy *policy;
	// 0, or a negative errno refusing the link message.
	int (*validate)(struct nlattr *tb[], struct nlattr *data[], struct netlink_ext_ack *extack);
	int (*newlink)(struct net *src_net, struct net_device *dev, struct nlattr *tb[], struct nlattr *data[],
		       struct netlink_ext_ack *extack);
	int (*changelink)(struct net_device *dev, struct nlattr *tb[], struct nlattr *data[],
			  struct netlink_ext_ack *extack);
	// Queues the device on head for unregistration.
	void (*dellink)(struct net_device *dev, struct list_head *head);
	size_t (*get_size)(const struct net_device *dev);
	int (*fill_info)(struct sk_buff *skb, const struct net_device *dev);
	unsigned int (*get_num_tx_queues)(void);
	unsigned int (*get_num_rx_queues)(void);
	// The namespace of the device's link (a veth's peer's), which link
	// messages name by its id (IFLA_LINK_NETNSID) when it is another.
	struct net *(*get_link_net)(const struct net_device *dev);
};

// A family's part of link messages (IFLA_AF_SPEC).
struct rtnl_af_ops {
	struct list_head list;
	int family;
	int (*fill_link_af)(struct sk_buff *skb, const struct net_device *dev, u32 ext_filter_mask);
	size_t (*get_link_af_size)(const struct net_device *dev, u32 ext_filter_mask);
	int (*validate_link_af)(const struct net_device *dev, const struct nlattr *attr);
	int (*set_link_af)(struct net_device *dev, const struct nlattr *attr);
};

__BEGIN_DECLS
void rtnl_lock(void);
void rtnl_unlock(void);
int rtnl_trylock(void);
int rtnl_is_locked(void);
// Whether the current task holds the lock (the unit image's lock checks).
bool lockdep_rtnl_is_held(void);
// Decrements; at zero, takes the lock and answers true.
bool refcount_dec_and_rtnl_lock(refcount_t *r);
void rtnl_assert_failed(const char *file, int line);
// The lock itself (the protocol's dumps run under it).
extern struct mutex rtnl_mutex;
// Frees a list of packets (through next) once the lock is released.
void rtnl_kfree_skbs(struct sk_buff *head, struct sk_buff *tail);

// Handlers: registration failures are logged (rtnl_register) or returned
// (rtnl_register_module: 0 or -ENOMEM); protocol PF_UNSPEC serves every
// family that has none of its own.
void rtnl_register(int protocol, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit, unsigned int flags);
int rtnl_register_module(struct module *owner, int protocol, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit,
			 unsigned int flags);
int rtnl_unregister(int protocol, int msgtype);
void rtnl_unregister_all(int protocol);

// Link kinds.  The __ forms run under the routing-netlink lock (and
// unregistering also under pernet_ops_rwsem, written); the others take
// them.  Unregistering a kind unregisters every device of it, in every
// namespace.  Registering a kind already known is -EEXIST.
int __rtnl_link_register(struct rtnl_link_ops *ops);
int rtnl_link_register(struct rtnl_link_ops *ops);
void __rtnl_link_unregister(struct rtnl_link_ops *ops);
void rtnl_link_unregister(struct rtnl_link_ops *ops);
// Allocates (not registers) a device of the kind in net, named ifname (a
// "%d" template allowed), with the MTU, addresses, queue length, queue
// counts, group, link mode, operational state and segmentation limits
// the attributes carry (tb: IFLA_MAX + 1 entries, as the link policy
// parses them): the device, or an error pointer (-EEXIST for a
// name taken, -EINVAL for a bad name, MTU, address or value,
// -EOPNOTSUPP for an attribute that does not act on a new device,
// -ENOMEM).
struct net_device *rtnl_create_link(struct net *net, const char *ifname, unsigned char name_assign_type,
				    const struct rtnl_link_ops *ops, struct nlattr *tb[],
				    struct netlink_ext_ack *extack);
// A nested set of link attributes describing a device to make (a veth's
// peer), by the link policy: 0 or its error.
int rtnl_nla_parse_ifla(struct nlattr **tb, const struct nlattr *head, int len, struct netlink_ext_ack *extack);
// The namespace a device of the attributes goes to, referenced: the one
// IFLA_NET_NS_PID, IFLA_NET_NS_FD or IFLA_TARGET_NETNSID (an id in
// src_net) names, when the sender of skb (the current task without one)
// administers it (-EPERM), or src_net; -ESRCH, -EBADF or -EINVAL when
// there is no such namespace.
struct net *rtnl_link_get_net_capable(const struct sk_buff *skb, struct net *src_net, struct nlattr *tb[],
				      struct netlink_ext_ack *extack);
// What a request sets on a device once it is registered: each family's
// part (IFLA_AF_SPEC), the alias, the carrier, and the flags of ifm
// (when given).  0 or the first error.
int rtnl_configure_link(struct net_device *dev, const struct ifinfomsg *ifm, struct nlattr *tb[],
			struct netlink_ext_ack *extack);
void rtnl_af_register(struct rtnl_af_ops *ops);
void rtnl_af_unregister(struct rtnl_af_ops *ops);

// Replies and notifications through the namespace's socket.
int rtnl_unicast(struct sk_buff *skb, struct net *net, u32 pid);
void rtnl_notify(struct sk_buff *skb, struct net *net, u32 pid, u32 group, struct nlmsghdr *nlh, gfp_t flags);
int rtnetlink_send(struct sk_buff *skb, struct net *net, u32 pid, unsigned int group, int echo);
void rtnl_set_sk_err(struct net *net, u32 group, int error);
// The non-zero metrics (RTAX_MAX words) as a nested RTA_METRICS: 0 or
// -EMSGSIZE.
int rtnetlink_put_metrics(struct sk_buff *skb, u32 *metrics);
int rtnl_put_cacheinfo(struct sk_buff *skb, struct dst_entry *dst, u32 id, long expires, u32 error);
// The namespace the socket knows as netnsid, when the socket may
// administer it: referenced, or -EINVAL / -EACCES.
struct net *rtnl_get_net_ns_capable(struct sock *sk, int netnsid);
// Sends RTM_NEWLINK (or another type) about a device to the link group.
void rtmsg_ifinfo(int type, struct net_device *dev, unsigned int change, gfp_t flags);
// The namespace's socket and the handlers (start-up; again: nothing).
int rtnetlink_init(void);
__END_DECLS

#define ASSERT_RTNL()                                           \
	do {                                                    \
		if (unlikely(!rtnl_is_locked()))                \
			rtnl_assert_failed(__FILE__, __LINE__); \
	} while (0)

// The next hops of an RTA_MULTIPATH payload.
inline bool rtnh_ok(const struct rtnexthop *rtnh, int remaining)
{
	return remaining >= int(sizeof(*rtnh)) && rtnh->rtnh_len >= sizeof(*rtnh) && rtnh->rtnh_len <= remaining;
}

inline struct rtnexthop *rtnh_next(const struct rtnexthop *rtnh, int *remaining)
{
	int totlen = int(RTNH_ALIGN(rtnh->rtnh_len));
	*remaining -= totlen;
	return reinterpret_cast<struct rtnexthop *>(reinterpret_cast<char *>(const_cast<struct rtnexthop *>(rtnh)) +
						    totlen);
}

inline struct nlattr *rtnh_attrs(const struct rtnexthop *rtnh)
{
	return reinterpret_cast<struct nlattr *>(reinterpret_cast<char *>(const_cast<struct rtnexthop *>(rtnh)) +
						 RTNH_ALIGN(sizeof(*rtnh)));
}

inline int rtnh_attrlen(const struct rtnexthop *rtnh)
{
	return rtnh->rtnh_len - int(RTNH_ALIGN(sizeof(*rtnh)));
}

namespace ovrin {

class [[nodiscard]] rtnl_guard {
public:
	rtnl_guard() { rtnl_lock(); }
	~rtnl_guard() { rtnl_unlock(); }
	rtnl_guard(const rtnl_guard &) = delete;
	rtnl_guard &operator=(const rtnl_guard &) = delete;
};

} // namespace ovrin
