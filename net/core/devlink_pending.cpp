// Commands of the devlink objects still to come (health reporters, traps
// and policers, resources and pipeline tables, reload, flash update,
// device information and eswitch mode): each refuses with -EOPNOTSUPP
// until the file of its object defines it and its line here goes.
#include <ovrin/errno.h>
#include "devlink_internal.h"

extern "C" {

static int devlink_nl_cmd_pending_doit(struct sk_buff *, struct genl_info *)
{
	return -EOPNOTSUPP;
}

static int devlink_nl_cmd_pending_dumpit(struct sk_buff *, struct netlink_callback *)
{
	return -EOPNOTSUPP;
}

int devlink_reload(struct devlink *, struct net *, enum devlink_reload_action, enum devlink_reload_limit, u32 *,
		   struct netlink_ext_ack *)
{
	return -EOPNOTSUPP;
}

void devlink_remote_reload_actions_performed(struct devlink *, enum devlink_reload_limit, u32)
{
}

#define PENDING_DOIT(name) DEVLINK_DOIT(name) __attribute__((alias("devlink_nl_cmd_pending_doit")))
#define PENDING_DUMPIT(name) DEVLINK_DUMPIT(name) __attribute__((alias("devlink_nl_cmd_pending_dumpit")))

PENDING_DOIT(eswitch_get_doit);
PENDING_DOIT(eswitch_set_doit);
PENDING_DOIT(dpipe_table_get);
PENDING_DOIT(dpipe_entries_get);
PENDING_DOIT(dpipe_headers_get);
PENDING_DOIT(dpipe_table_counters_set);
PENDING_DOIT(resource_set);
PENDING_DOIT(resource_dump);
PENDING_DOIT(reload);
PENDING_DOIT(info_get_doit);
PENDING_DUMPIT(info_get_dumpit);
PENDING_DOIT(health_reporter_get_doit);
PENDING_DUMPIT(health_reporter_get_dumpit);
PENDING_DOIT(health_reporter_set_doit);
PENDING_DOIT(health_reporter_recover_doit);
PENDING_DOIT(health_reporter_diagnose_doit);
PENDING_DUMPIT(health_reporter_dump_get_dumpit);
PENDING_DOIT(health_reporter_dump_clear_doit);
PENDING_DOIT(health_reporter_test_doit);
PENDING_DOIT(flash_update);
PENDING_DOIT(trap_get_doit);
PENDING_DUMPIT(trap_get_dumpit);
PENDING_DOIT(trap_set_doit);
PENDING_DOIT(trap_group_get_doit);
PENDING_DUMPIT(trap_group_get_dumpit);
PENDING_DOIT(trap_group_set_doit);
PENDING_DOIT(trap_policer_get_doit);
PENDING_DUMPIT(trap_policer_get_dumpit);
PENDING_DOIT(trap_policer_set_doit);

} // extern "C"
