// Stand-in for devlink's regions until they are built: no instance has
// one, so every request about them is refused.
#include <ovrin/errno.h>
#include "../net/core/devlink_internal.h"

extern "C" {

static int devlink_nl_cmd_region_absent_doit(struct sk_buff *, struct genl_info *)
{
	return -EOPNOTSUPP;
}

static int devlink_nl_cmd_region_absent_dumpit(struct sk_buff *, struct netlink_callback *)
{
	return -EOPNOTSUPP;
}

#define ABSENT_DOIT(name) DEVLINK_DOIT(name) __attribute__((alias("devlink_nl_cmd_region_absent_doit")))
#define ABSENT_DUMPIT(name) DEVLINK_DUMPIT(name) __attribute__((alias("devlink_nl_cmd_region_absent_dumpit")))

ABSENT_DOIT(region_get_doit);
ABSENT_DUMPIT(region_get_dumpit);
ABSENT_DOIT(region_new);
ABSENT_DOIT(region_del);
ABSENT_DUMPIT(region_read_dumpit);

} // extern "C"
