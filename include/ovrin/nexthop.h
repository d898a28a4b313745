// Nexthop objects: next hops and groups of them that routes name by id
// instead of carrying their own paths.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ip_fib.h>
#include <ovrin/list.h>
#include <ovrin/notifier.h>
#include <ovrin/rbtree.h>
#include <ovrin/refcount.h>
#include <ovrin/types.h>

struct net;
struct netlink_ext_ack;
struct nexthop;

// A single next hop: its IPv4 path, or a blackhole on the loopback device.
struct nh_info {
	// In the namespace's device hash (not for fdb next hops).
	struct hlist_node dev_hash;
	struct nexthop *nh_parent;
	u8 family;
	bool reject_nh;
	bool fdb_nh;
	union {
		struct fib_nh_common fib_nhc;
		struct fib_nh fib_nh;
	};
};

struct nh_grp_entry {
	struct nexthop *nh;
	// 1..255.
	u8 weight;
	atomic_t upper_bound;
	// In the member's grp_list.
	struct list_head nh_list;
	struct nexthop *nh_parent;
};

struct nh_group {
	// An array of the same size, so that a member's removal never
	// allocates: the two point at each other.
	struct nh_group *spare;
	u16 num_nh;
	bool mpath;
	bool fdb_nh;
	bool has_v4;
	struct nh_grp_entry nh_entries[];
};

struct nexthop {
	struct rb_node rb_node;
	// Route records using the object; IPv6 routes (none here); unused;
	// the entries through which groups hold it.
	struct list_head fi_list;
	struct list_head f6i_list;
	struct list_head fdb_list;
	struct list_head grp_list;
	struct net *net;
	u32 id;
	u8 protocol;
	u8 nh_flags;
	bool is_group;
	// The tree's, each route record's and each containing group's.
	refcount_t refcnt;
	struct rcu_head rcu;
	union {
		struct nh_info *nh_info;
		struct nh_group *nh_grp;
	};
};

// The namespace's objects (reached by net_generic).
struct netns_nexthop {
	struct rb_root rb_root;
	struct hlist_head *devhash;
	unsigned int seq;
	u32 last_id_allocated;
	// Set while the namespace's objects are taken down on its exit: its
	// routes are gone, so no reader can still see a group's old array.
	bool dying;
	struct blocking_notifier_head notifier_chain;
};

#define NEXTHOP_EVENT_DEL 0

__BEGIN_DECLS
// The object with that id in the namespace, or null.
struct nexthop *nexthop_find_by_id(struct net *net, u32 id);
// Takes a reference; false when the object is being deleted.
bool nexthop_get(struct nexthop *nh);
void nexthop_put(struct nexthop *nh);
u32 nexthop_id(const struct nexthop *nh);
// Paths: 1 for a plain object, the size of a multipath group.
int nexthop_num_path(const struct nexthop *nh);
struct fib_nh_common *nexthop_fib_nhc(struct nexthop *nh, int nhsel);
// The weight of path nhsel (1 for a plain object).
int nexthop_path_weight(const struct nexthop *nh, int nhsel);
// The member a flow of that hash takes (the object itself when single).
struct nexthop *nexthop_select_path(struct nexthop *nh, int hash);
// Whether the object (or its group's only member) drops everything.
bool nexthop_is_blackhole(const struct nexthop *nh);
// The route records that use the object.
struct list_head *nexthop_fi_list(struct nexthop *nh);
// Whether a route of that scope may use the object: 0 or -EINVAL.
int fib_check_nexthop(struct nexthop *nh, u8 scope, struct netlink_ext_ack *extack);
struct netns_nexthop *net_nexthop(struct net *net);
int register_nexthop_notifier(struct net *net, struct notifier_block *nb);
int unregister_nexthop_notifier(struct net *net, struct notifier_block *nb);
// The namespace operations, device events and routing-netlink handlers
// (start-up).
int nexthop_init(void);
__END_DECLS
