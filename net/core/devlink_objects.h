// Devlink's device objects beyond instances, ports and parameters: health
// reporters with their formatted messages, packet traps, resources and
// pipeline tables, reload, flash and device information.  What their
// files share among themselves.
#pragma once

#include <ovrin/devlink.h>
#include <ovrin/genetlink.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/refcount.h>
#include <ovrin/trace_devlink.h>

// The largest value or name of a formatted message: what is left of a
// default message after the headers around it.
#define DEVLINK_FMSG_MAX_SIZE 3812

struct devlink_fmsg_item {
	struct list_head list;
	int attrtype;
	u8 nla_type;
	u16 len;
	alignas(8) u8 value[];
};

struct devlink_fmsg {
	struct list_head item_list;
	bool putting_binary;
};

struct devlink_health_reporter {
	struct list_head list;
	void *priv;
	const struct devlink_health_reporter_ops *ops;
	struct devlink *devlink;
	struct devlink_port *devlink_port;
	struct devlink_fmsg *dump_fmsg;
	struct mutex dump_lock;
	u64 graceful_period;
	bool auto_recover;
	bool auto_dump;
	u8 health_state;
	u64 dump_ts;
	u64 dump_real_ts;
	u64 error_count;
	u64 recovery_count;
	u64 last_recovery_ts;
	refcount_t refcount;
};

__BEGIN_DECLS
struct devlink_fmsg *devlink_fmsg_alloc(void);
void devlink_fmsg_free(struct devlink_fmsg *fmsg);
// Puts the items from *start on in one FMSG nest; *start becomes the index
// after the last item put.  0 when all went in, else the first error.
int devlink_fmsg_prepare_skb(struct devlink_fmsg *fmsg, struct sk_buff *skb, int *start);
// Validates the pending resource sizes of the whole tree: 0 or -EINVAL.
int devlink_resources_validate(struct devlink *devlink);
__END_DECLS

// Packet and byte counts of trapped packets, updated with interrupts off.
struct devlink_stats {
	u64 rx_bytes;
	u64 rx_packets;
};

// The items of traps, groups and policers: each list entry comes first,
// so that one walk serves all three kinds.
struct devlink_trap_policer_item {
	struct list_head list;
	const struct devlink_trap_policer *policer;
	u64 rate;
	u64 burst;
};

struct devlink_trap_group_item {
	struct list_head list;
	const struct devlink_trap_group *group;
	struct devlink_trap_policer_item *policer_item;
	struct devlink_stats stats;
};

struct devlink_trap_item {
	struct list_head list;
	const struct devlink_trap *trap;
	struct devlink_trap_group_item *group_item;
	enum devlink_trap_action action;
	struct devlink_stats stats;
	void *priv;
};

static_assert(__builtin_offsetof(struct devlink_trap_policer_item, list) == 0);
static_assert(__builtin_offsetof(struct devlink_trap_group_item, list) == 0);
static_assert(__builtin_offsetof(struct devlink_trap_item, list) == 0);

struct devlink_resource {
	const char *name;
	u64 id;
	u64 size;
	u64 size_new;
	bool size_valid;
	struct devlink_resource *parent;
	struct devlink_resource_size_params size_params;
	struct list_head list;
	struct list_head resource_list;
	devlink_resource_occ_get_t *occ_get;
	void *occ_get_priv;
};

struct devlink_dpipe_table {
	void *priv;
	struct list_head list;
	const char *name;
	bool counters_enabled;
	bool counter_control_extern;
	bool resource_valid;
	u64 resource_id;
	u64 resource_units;
	const struct devlink_dpipe_table_ops *table_ops;
	struct rcu_head rcu;
};

__BEGIN_DECLS
// The end of a multi-part reply, to the requester: 0 or the send's error.
int devlink_nl_send_done(struct genl_info *info);
__END_DECLS
