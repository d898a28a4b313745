// Stand-in for nexthop objects: none can be made yet, so no id names one
// and none of the object calls is ever reached with an object.
#include <ovrin/errno.h>
#include <ovrin/nexthop.h>

extern "C" struct nexthop *nexthop_find_by_id(struct net *net, u32 id)
{
	return nullptr;
}

extern "C" bool nexthop_get(struct nexthop *nh)
{
	return false;
}

extern "C" void nexthop_put(struct nexthop *nh)
{
}

extern "C" u32 nexthop_id(const struct nexthop *nh)
{
	return 0;
}

extern "C" int nexthop_num_path(const struct nexthop *nh)
{
	return 0;
}

extern "C" struct fib_nh_common *nexthop_fib_nhc(struct nexthop *nh, int nhsel)
{
	return nullptr;
}

extern "C" struct list_head *nexthop_fi_list(struct nexthop *nh)
{
	return nullptr;
}

extern "C" int fib_check_nexthop(struct nexthop *nh, u8 scope, struct netlink_ext_ack *extack)
{
	return -EINVAL;
}
