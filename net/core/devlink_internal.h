// What devlink's files share: the instance list and its mutex, the
// family, the request prologue's flags and user pointers, the message
// helpers, and every command handler of the family's table.
#pragma once

#include <ovrin/devlink.h>
#include <ovrin/genetlink.h>
#include <ovrin/netlink.h>

// Bits of genl_ops.internal_flags.
#define DEVLINK_INTERNAL_PORT 0x01
#define DEVLINK_INTERNAL_PORT_OPTIONAL 0x02
#define DEVLINK_INTERNAL_NO_INSTANCE_LOCK 0x04

// The reply and notification size of every devlink message.
#define DEVLINK_MSG_SIZE NLMSG_DEFAULT_SIZE

// The request's instance and port, as the prologue stored them.
inline struct devlink *devlink_info_devlink(const struct genl_info *info)
{
	return static_cast<struct devlink *>(info->user_ptr[0]);
}

inline struct devlink_port *devlink_info_port(const struct genl_info *info)
{
	return static_cast<struct devlink_port *>(info->user_ptr[1]);
}

inline bool devlink_reload_supported(const struct devlink_ops *ops)
{
	return ops->reload_down && ops->reload_up;
}

// A message of the family: the header with the command, or null.
void *devlink_genlmsg_put(struct sk_buff *msg, u32 portid, u32 seq, int flags, u8 cmd);

__BEGIN_DECLS
extern struct mutex devlink_mutex;
extern struct list_head devlink_list;
extern struct genl_family devlink_nl_family;

int devlink_nl_put_handle(struct sk_buff *msg, struct devlink *devlink);
// The registered instance named by BUS_NAME and DEV_NAME in net: -EINVAL
// without both, -ENODEV when none (under devlink_mutex).
struct devlink *devlink_get_from_attrs(struct net *net, struct nlattr **attrs);
struct devlink_port *devlink_port_get_by_index(struct devlink *devlink, unsigned int port_index);
struct devlink_port *devlink_port_get_from_attrs(struct devlink *devlink, struct nlattr **attrs);
// The instance's name for messages and reports.
const char *devlink_bus_name(const struct devlink *devlink);
const char *devlink_dev_name(const struct devlink *devlink);
// The end of a request's reply or of a notification, given the message
// and what filling it returned: sent when it was filled (err 0), freed
// otherwise; a reply returns the error or what sending it did, and a
// notification that could not be filled is dropped.
int devlink_reply_filled(struct genl_info *info, struct sk_buff *msg, int err);
void devlink_notify_filled(struct devlink *devlink, struct sk_buff *msg, int err);
// Sends a filled message to "config" of the instance's namespace.
void devlink_multicast(struct devlink *devlink, struct sk_buff *msg);
void devlink_notify(struct devlink *devlink, enum devlink_command cmd);
void devlink_port_notify(struct devlink_port *devlink_port, enum devlink_command cmd);
// The announcements of a namespace move: the removals in the old
// namespace (is_new false) or the arrivals in the new one.
void devlink_ns_change_notify(struct devlink *devlink, struct net *dest_net, struct net *curr_net, bool is_new);
void devlink_param_notify(struct devlink *devlink, unsigned int port_index, struct devlink_param_item *item,
			  enum devlink_command cmd);
// A reload of the instance (into dest_net when given): 0 or the error.
int devlink_reload(struct devlink *devlink, struct net *dest_net, enum devlink_reload_action action,
		   enum devlink_reload_limit limit, u32 *actions_performed, struct netlink_ext_ack *extack);

// The operations of the family (each in the file of its object).
#define DEVLINK_DOIT(name) int devlink_nl_cmd_##name(struct sk_buff *skb, struct genl_info *info)
#define DEVLINK_DUMPIT(name) int devlink_nl_cmd_##name(struct sk_buff *msg, struct netlink_callback *cb)
DEVLINK_DOIT(get_doit);
DEVLINK_DUMPIT(get_dumpit);
DEVLINK_DOIT(port_get_doit);
DEVLINK_DUMPIT(port_get_dumpit);
DEVLINK_DOIT(port_set_doit);
DEVLINK_DOIT(port_split_doit);
DEVLINK_DOIT(port_unsplit_doit);
DEVLINK_DOIT(sb_get_doit);
DEVLINK_DUMPIT(sb_get_dumpit);
DEVLINK_DOIT(sb_pool_get_doit);
DEVLINK_DUMPIT(sb_pool_get_dumpit);
DEVLINK_DOIT(sb_pool_set_doit);
DEVLINK_DOIT(sb_port_pool_get_doit);
DEVLINK_DUMPIT(sb_port_pool_get_dumpit);
DEVLINK_DOIT(sb_port_pool_set_doit);
DEVLINK_DOIT(sb_tc_pool_bind_get_doit);
DEVLINK_DUMPIT(sb_tc_pool_bind_get_dumpit);
DEVLINK_DOIT(sb_tc_pool_bind_set_doit);
DEVLINK_DOIT(sb_occ_snapshot_doit);
DEVLINK_DOIT(sb_occ_max_clear_doit);
DEVLINK_DOIT(eswitch_get_doit);
DEVLINK_DOIT(eswitch_set_doit);
DEVLINK_DOIT(dpipe_table_get);
DEVLINK_DOIT(dpipe_entries_get);
DEVLINK_DOIT(dpipe_headers_get);
DEVLINK_DOIT(dpipe_table_counters_set);
DEVLINK_DOIT(resource_set);
DEVLINK_DOIT(resource_dump);
DEVLINK_DOIT(reload);
DEVLINK_DOIT(param_get_doit);
DEVLINK_DUMPIT(param_get_dumpit);
DEVLINK_DOIT(param_set_doit);
DEVLINK_DOIT(port_param_get_doit);
DEVLINK_DUMPIT(port_param_get_dumpit);
DEVLINK_DOIT(port_param_set_doit);
DEVLINK_DOIT(region_get_doit);
DEVLINK_DUMPIT(region_get_dumpit);
DEVLINK_DOIT(region_new);
DEVLINK_DOIT(region_del);
DEVLINK_DUMPIT(region_read_dumpit);
DEVLINK_DOIT(info_get_doit);
DEVLINK_DUMPIT(info_get_dumpit);
DEVLINK_DOIT(health_reporter_get_doit);
DEVLINK_DUMPIT(health_reporter_get_dumpit);
DEVLINK_DOIT(health_reporter_set_doit);
DEVLINK_DOIT(health_reporter_recover_doit);
DEVLINK_DOIT(health_reporter_diagnose_doit);
DEVLINK_DUMPIT(health_reporter_dump_get_dumpit);
DEVLINK_DOIT(health_reporter_dump_clear_doit);
DEVLINK_DOIT(health_reporter_test_doit);
DEVLINK_DOIT(flash_update);
DEVLINK_DOIT(trap_get_doit);
DEVLINK_DUMPIT(trap_get_dumpit);
DEVLINK_DOIT(trap_set_doit);
DEVLINK_DOIT(trap_group_get_doit);
DEVLINK_DUMPIT(trap_group_get_dumpit);
DEVLINK_DOIT(trap_group_set_doit);
DEVLINK_DOIT(trap_policer_get_doit);
DEVLINK_DUMPIT(trap_policer_get_dumpit);
DEVLINK_DOIT(trap_policer_set_doit);
__END_DECLS
