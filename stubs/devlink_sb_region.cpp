// Stand-in for devlink's shared buffers and regions until they are built:
// no instance has either, so every request about them is refused.
#include <ovrin/errno.h>
#include "../net/core/devlink_internal.h"

extern "C" {

static int devlink_nl_cmd_sb_region_doit(struct sk_buff *, struct genl_info *)
{
	return -EOPNOTSUPP;
}

static int devlink_nl_cmd_sb_region_dumpit(struct sk_buff *, struct netlink_callback *)
{
	return -EOPNOTSUPP;
}

#define ABSENT_DOIT(name) DEVLINK_DOIT(name) __attribute__((alias("devlink_nl_cmd_sb_region_doit")))
#define ABSENT_DUMPIT(name) DEVLINK_DUMPIT(name) __attribute__((alias("devlink_nl_cmd_sb_region_dumpit")))

ABSENT_DOIT(sb_get_doit);
ABSENT_DUMPIT(sb_get_dumpit);
ABSENT_DOIT(sb_pool_get_doit);
ABSENT_DUMPIT(sb_pool_get_dumpit);
ABSENT_DOIT(sb_pool_set_doit);
ABSENT_DOIT(sb_port_pool_get_doit);
ABSENT_DUMPIT(sb_port_pool_get_dumpit);
ABSENT_DOIT(sb_port_pool_set_doit);
ABSENT_DOIT(sb_tc_pool_bind_get_doit);
ABSENT_DUMPIT(sb_tc_pool_bind_get_dumpit);
ABSENT_DOIT(sb_tc_pool_bind_set_doit);
ABSENT_DOIT(sb_occ_snapshot_doit);
ABSENT_DOIT(sb_occ_max_clear_doit);
ABSENT_DOIT(region_get_doit);
ABSENT_DUMPIT(region_get_dumpit);
ABSENT_DOIT(region_new);
ABSENT_DOIT(region_del);
ABSENT_DUMPIT(region_read_dumpit);

} // extern "C"
