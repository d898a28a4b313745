// The routing-netlink lock: one mutex over the configuration of network
// devices and everything built on them (registration, flags, MTU,
// addresses).  Code that needs it says so with ASSERT_RTNL, which warns
// with a back trace when it is not held and goes on.  Link kinds: the
// kinds of device link messages create ("dummy", ...).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/refcount.h>
#include <ovrin/types.h>

struct net;
struct net_device;
struct nlattr;
struct netlink_ext_ack;

// A link kind ("dummy", ...): how devices of the kind are set up, and the
// checks of the attributes a link message creating one carries.  Devices
// of the kind carry it in rtnl_link_ops and go with it.
struct rtnl_link_ops {
	// On the list of kinds, under the routing-netlink lock.
	struct list_head list;
	const char *kind;
	// Bytes of the driver's private area after the device record.
	size_t priv_size;
	void (*setup)(struct net_device *dev);
	// Attributes of the kind's own data nest (IFLA_INFO_DATA).
	unsigned int maxtype;
	// 0, or a negative errno refusing the link message.
	int (*validate)(struct nlattr *tb[], struct nlattr *data[], struct netlink_ext_ack *extack);
	int (*newlink)(struct net *src_net, struct net_device *dev, struct nlattr *tb[], struct nlattr *data[],
		       struct netlink_ext_ack *extack);
	// Queues the device on head for unregistration.
	void (*dellink)(struct net_device *dev, struct list_head *head);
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

// Link kinds.  The __ forms run under the routing-netlink lock (and
// unregistering also under pernet_ops_rwsem, written); the others take
// them.  Unregistering a kind unregisters every device of it, in every
// namespace.  Registering a kind already known is -EEXIST.
int __rtnl_link_register(struct rtnl_link_ops *ops);
int rtnl_link_register(struct rtnl_link_ops *ops);
void __rtnl_link_unregister(struct rtnl_link_ops *ops);
void rtnl_link_unregister(struct rtnl_link_ops *ops);
// Allocates (not registers) a device of the kind in net, named ifname (a
// "%d" template allowed), with the address the attributes carry; an error
// pointer.
struct net_device *rtnl_create_link(struct net *net, const char *ifname, unsigned char name_assign_type,
				    const struct rtnl_link_ops *ops, struct nlattr *tb[],
				    struct netlink_ext_ack *extack);
__END_DECLS

#define ASSERT_RTNL()                                              \
	do {                                                           \
		if (unlikely(!rtnl_is_locked()))                           \
			rtnl_assert_failed(__FILE__, __LINE__);                \
	} while (0)

namespace ovrin {

class rtnl_guard {
public:
	rtnl_guard() { rtnl_lock(); }
	~rtnl_guard() { rtnl_unlock(); }
	rtnl_guard(const rtnl_guard &) = delete;
	rtnl_guard &operator=(const rtnl_guard &) = delete;
};

} // namespace ovrin
