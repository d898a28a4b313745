// Nexthop objects: next hops and groups of them that routes name by id
// instead of carrying their own paths.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct fib_nh_common;
struct net;
struct netlink_ext_ack;
struct nexthop;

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
// The route records that use the object.
struct list_head *nexthop_fi_list(struct nexthop *nh);
// Whether a route of that scope may use the object: 0 or -EINVAL.
int fib_check_nexthop(struct nexthop *nh, u8 scope, struct netlink_ext_ack *extack);
__END_DECLS
