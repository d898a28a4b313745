// Devlink: one management object per physical device (an ASIC, a NIC, a
// switch), independent of the network interfaces the device exposes.  A
// driver allocates an instance, registers it against its device and hangs
// ports, parameters, health reporters, traps, resources and pipeline
// tables off it; user space reaches every instance through the generic
// netlink family "devlink", whose group "config" announces each change.
//
// Locks, always in this order: devlink_mutex (the instance list and every
// request), an instance's lock, then the routing-netlink lock (or, for
// health, reporters_lock).  Drivers call devlink_register,
// devlink_unregister, devlink_reload_enable and devlink_reload_disable
// outside every devlink callback; object registration takes the instance
// lock, so never from a callback that runs under it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/netdevice.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>
#include <ovrin/xarray.h>
#include <uapi/ovrin/devlink.h>

struct device;
struct net;
struct net_device;
struct netlink_ext_ack;
struct sk_buff;
struct ib_device;
struct devlink;
struct devlink_port;
struct devlink_sb_pool_info;
struct devlink_info_req;
struct devlink_flash_update_params;
struct devlink_trap;
struct devlink_trap_group;
struct devlink_trap_policer;
struct devlink_dpipe_headers;
struct flow_action_cookie;

// Reload statistics are indexed by limit * 3 + action.
#define DEVLINK_RELOAD_STATS_ARRAY_SIZE ((DEVLINK_RELOAD_LIMIT_MAX + 1) * (DEVLINK_RELOAD_ACTION_MAX + 1))

struct devlink_dev_stats {
	u32 reload_stats[DEVLINK_RELOAD_STATS_ARRAY_SIZE];
	u32 remote_reload_stats[DEVLINK_RELOAD_STATS_ARRAY_SIZE];
};

// What a flash update may carry (devlink_ops.supported_flash_update_params).
#define DEVLINK_SUPPORT_FLASH_UPDATE_COMPONENT (1U << 0)
#define DEVLINK_SUPPORT_FLASH_UPDATE_OVERWRITE_MASK (1U << 1)

// The driver's callbacks, each optional; 0 or a negative errno.
struct devlink_ops {
	u32 supported_flash_update_params;
	unsigned long reload_actions;
	unsigned long reload_limits;
	int (*reload_down)(struct devlink *devlink, bool netns_change, enum devlink_reload_action action,
			   enum devlink_reload_limit limit, struct netlink_ext_ack *extack);
	int (*reload_up)(struct devlink *devlink, enum devlink_reload_action action, enum devlink_reload_limit limit,
			 u32 *actions_performed, struct netlink_ext_ack *extack);
	int (*port_type_set)(struct devlink_port *port, enum devlink_port_type type);
	int (*port_split)(struct devlink *devlink, unsigned int port_index, unsigned int count,
			  struct netlink_ext_ack *extack);
	int (*port_unsplit)(struct devlink *devlink, unsigned int port_index, struct netlink_ext_ack *extack);
	int (*sb_pool_get)(struct devlink *devlink, unsigned int sb_index, u16 pool_index,
			   struct devlink_sb_pool_info *pool_info);
	int (*sb_pool_set)(struct devlink *devlink, unsigned int sb_index, u16 pool_index, u32 size, int threshold_type,
			   struct netlink_ext_ack *extack);
	int (*sb_port_pool_get)(struct devlink_port *port, unsigned int sb_index, u16 pool_index, u32 *p_threshold);
	int (*sb_port_pool_set)(struct devlink_port *port, unsigned int sb_index, u16 pool_index, u32 threshold,
				struct netlink_ext_ack *extack);
	int (*sb_tc_pool_bind_get)(struct devlink_port *port, unsigned int sb_index, u16 tc_index, int pool_type,
				   u16 *p_pool_index, u32 *p_threshold);
	int (*sb_tc_pool_bind_set)(struct devlink_port *port, unsigned int sb_index, u16 tc_index, int pool_type,
				   u16 pool_index, u32 threshold, struct netlink_ext_ack *extack);
	int (*sb_occ_snapshot)(struct devlink *devlink, unsigned int sb_index);
	int (*sb_occ_max_clear)(struct devlink *devlink, unsigned int sb_index);
	int (*sb_occ_port_pool_get)(struct devlink_port *port, unsigned int sb_index, u16 pool_index, u32 *p_cur,
				    u32 *p_max);
	int (*sb_occ_tc_port_bind_get)(struct devlink_port *port, unsigned int sb_index, u16 tc_index, int pool_type,
				       u32 *p_cur, u32 *p_max);
	int (*eswitch_mode_get)(struct devlink *devlink, u16 *p_mode);
	int (*eswitch_mode_set)(struct devlink *devlink, u16 mode, struct netlink_ext_ack *extack);
	int (*eswitch_inline_mode_get)(struct devlink *devlink, u8 *p_inline_mode);
	int (*eswitch_inline_mode_set)(struct devlink *devlink, u8 inline_mode, struct netlink_ext_ack *extack);
	int (*eswitch_encap_mode_get)(struct devlink *devlink, u8 *p_encap_mode);
	int (*eswitch_encap_mode_set)(struct devlink *devlink, u8 encap_mode, struct netlink_ext_ack *extack);
	int (*info_get)(struct devlink *devlink, struct devlink_info_req *req, struct netlink_ext_ack *extack);
	int (*flash_update)(struct devlink *devlink, struct devlink_flash_update_params *params,
			    struct netlink_ext_ack *extack);
	int (*trap_init)(struct devlink *devlink, const struct devlink_trap *trap, void *trap_ctx);
	void (*trap_fini)(struct devlink *devlink, const struct devlink_trap *trap, void *trap_ctx);
	int (*trap_action_set)(struct devlink *devlink, const struct devlink_trap *trap, int action,
			       struct netlink_ext_ack *extack);
	int (*trap_group_init)(struct devlink *devlink, const struct devlink_trap_group *group);
	int (*trap_group_set)(struct devlink *devlink, const struct devlink_trap_group *group,
			      const struct devlink_trap_policer *policer, struct netlink_ext_ack *extack);
	int (*trap_group_action_set)(struct devlink *devlink, const struct devlink_trap_group *group, int action,
				     struct netlink_ext_ack *extack);
	int (*trap_policer_init)(struct devlink *devlink, const struct devlink_trap_policer *policer);
	void (*trap_policer_fini)(struct devlink *devlink, const struct devlink_trap_policer *policer);
	int (*trap_policer_set)(struct devlink *devlink, const struct devlink_trap_policer *policer, u64 rate,
				u64 burst, struct netlink_ext_ack *extack);
	int (*trap_policer_counter_get)(struct devlink *devlink, const struct devlink_trap_policer *policer,
					u64 *p_drops);
	int (*port_function_hw_addr_get)(struct devlink *devlink, struct devlink_port *port, u8 *hw_addr,
					 int *hw_addr_len, struct netlink_ext_ack *extack);
	int (*port_function_hw_addr_set)(struct devlink *devlink, struct devlink_port *port, const u8 *hw_addr,
					 int hw_addr_len, struct netlink_ext_ack *extack);
};

// One instance; the driver's private area follows it (devlink_priv).
struct devlink {
	struct list_head list;
	struct list_head port_list;
	struct list_head sb_list;
	struct list_head dpipe_table_list;
	struct list_head resource_list;
	struct list_head param_list;
	struct list_head region_list;
	struct list_head reporter_list;
	struct mutex reporters_lock;
	struct devlink_dpipe_headers *dpipe_headers;
	struct list_head trap_list;
	struct list_head trap_group_list;
	struct list_head trap_policer_list;
	const struct devlink_ops *ops;
	struct xarray snapshot_ids;
	struct devlink_dev_stats stats;
	struct device *dev;
	struct net *_net;
	struct mutex lock;
	u8 reload_failed : 1, reload_enabled : 1, registered : 1;
	alignas(8) char priv[];
};

inline void *devlink_priv(struct devlink *devlink)
{
	return devlink->priv;
}

inline struct devlink *priv_to_devlink(void *priv)
{
	return reinterpret_cast<struct devlink *>(static_cast<char *>(priv) - offsetof(struct devlink, priv));
}

// ---- Ports ----

struct devlink_port_phys_attrs {
	u32 port_number;
	u32 split_subport_number;
};

struct devlink_port_pci_pf_attrs {
	u32 controller;
	u16 pf;
	u8 external : 1;
};

struct devlink_port_pci_vf_attrs {
	u32 controller;
	u16 pf;
	u16 vf;
	u8 external : 1;
};

struct devlink_port_attrs {
	u8 split : 1, splittable : 1;
	u32 lanes;
	enum devlink_port_flavour flavour;
	struct netdev_phys_item_id switch_id;
	union {
		struct devlink_port_phys_attrs phys;
		struct devlink_port_pci_pf_attrs pci_pf;
		struct devlink_port_pci_vf_attrs pci_vf;
	};
};

// Embedded in the driver's own port object.
struct devlink_port {
	struct list_head list;
	struct list_head param_list;
	struct list_head region_list;
	struct devlink *devlink;
	unsigned int index;
	bool registered;
	spinlock_t type_lock;
	enum devlink_port_type type;
	enum devlink_port_type desired_type;
	void *type_dev;
	struct devlink_port_attrs attrs;
	u8 attrs_set : 1, switch_port : 1;
	struct delayed_work type_warn_dw;
	struct list_head reporter_list;
	struct mutex reporters_lock;
};

// ---- Parameters ----

enum devlink_param_type {
	DEVLINK_PARAM_TYPE_U8,
	DEVLINK_PARAM_TYPE_U16,
	DEVLINK_PARAM_TYPE_U32,
	DEVLINK_PARAM_TYPE_STRING,
	DEVLINK_PARAM_TYPE_BOOL,
};

#define __DEVLINK_PARAM_MAX_STRING_VALUE 32

union devlink_param_value {
	u8 vu8;
	u16 vu16;
	u32 vu32;
	char vstr[__DEVLINK_PARAM_MAX_STRING_VALUE];
	bool vbool;
};

struct devlink_param_gset_ctx {
	union devlink_param_value val;
	enum devlink_param_cmode cmode;
};

struct devlink_param {
	u32 id;
	const char *name;
	bool generic;
	enum devlink_param_type type;
	unsigned long supported_cmodes;
	int (*get)(struct devlink *devlink, u32 id, struct devlink_param_gset_ctx *ctx);
	int (*set)(struct devlink *devlink, u32 id, struct devlink_param_gset_ctx *ctx);
	int (*validate)(struct devlink *devlink, u32 id, union devlink_param_value val, struct netlink_ext_ack *extack);
};

struct devlink_param_item {
	struct list_head list;
	const struct devlink_param *param;
	union devlink_param_value driverinit_value;
	bool driverinit_value_valid;
	bool published;
};

enum devlink_param_generic_id {
	DEVLINK_PARAM_GENERIC_ID_INT_ERR_RESET,
	DEVLINK_PARAM_GENERIC_ID_MAX_MACS,
	DEVLINK_PARAM_GENERIC_ID_ENABLE_SRIOV,
	DEVLINK_PARAM_GENERIC_ID_REGION_SNAPSHOT,
	DEVLINK_PARAM_GENERIC_ID_IGNORE_ARI,
	DEVLINK_PARAM_GENERIC_ID_MSIX_VEC_PER_PF_MAX,
	DEVLINK_PARAM_GENERIC_ID_MSIX_VEC_PER_PF_MIN,
	DEVLINK_PARAM_GENERIC_ID_FW_LOAD_POLICY,
	DEVLINK_PARAM_GENERIC_ID_RESET_DEV_ON_DRV_PROBE,
	DEVLINK_PARAM_GENERIC_ID_ENABLE_ROCE,
	DEVLINK_PARAM_GENERIC_ID_ENABLE_REMOTE_DEV_RESET,
	__DEVLINK_PARAM_GENERIC_ID_MAX,
	DEVLINK_PARAM_GENERIC_ID_MAX = __DEVLINK_PARAM_GENERIC_ID_MAX - 1
};

__BEGIN_DECLS
// ---- Instances ----
// A new unregistered instance with priv_size zeroed private bytes, in the
// initial namespace; NULL for bad reload capabilities or no memory.
struct devlink *devlink_alloc(const struct devlink_ops *ops, size_t priv_size);
int devlink_register(struct devlink *devlink, struct device *dev);
void devlink_unregister(struct devlink *devlink);
void devlink_free(struct devlink *devlink);
struct net *devlink_net(const struct devlink *devlink);
// Only before registration (after it: a warning, nothing changes).
void devlink_net_set(struct devlink *devlink, struct net *net);
void devlink_reload_enable(struct devlink *devlink);
void devlink_reload_disable(struct devlink *devlink);
bool devlink_is_reload_failed(const struct devlink *devlink);
void devlink_remote_reload_actions_performed(struct devlink *devlink, enum devlink_reload_limit limit,
					     u32 actions_performed);
int devlink_init(void);

// ---- Ports ----
int devlink_port_register(struct devlink *devlink, struct devlink_port *devlink_port, unsigned int port_index);
void devlink_port_unregister(struct devlink_port *devlink_port);
void devlink_port_type_eth_set(struct devlink_port *devlink_port, struct net_device *netdev);
void devlink_port_type_ib_set(struct devlink_port *devlink_port, struct ib_device *ibdev);
void devlink_port_type_clear(struct devlink_port *devlink_port);
// For unregistered ports only.
void devlink_port_attrs_set(struct devlink_port *devlink_port, const struct devlink_port_attrs *attrs);
void devlink_port_attrs_pci_pf_set(struct devlink_port *devlink_port, u32 controller, u16 pf, bool external);
void devlink_port_attrs_pci_vf_set(struct devlink_port *devlink_port, u32 controller, u16 pf, u16 vf, bool external);
// The interface's physical port name and switch id, from its devlink port
// (the name under the routing-netlink lock).
int devlink_compat_phys_port_name_get(struct net_device *dev, char *name, size_t len);
int devlink_compat_switch_id_get(struct net_device *dev, struct netdev_phys_item_id *ppid);

// ---- Parameters ----
int devlink_params_register(struct devlink *devlink, const struct devlink_param *params, size_t params_count);
void devlink_params_unregister(struct devlink *devlink, const struct devlink_param *params, size_t params_count);
int devlink_port_params_register(struct devlink_port *devlink_port, const struct devlink_param *params,
				 size_t params_count);
void devlink_port_params_unregister(struct devlink_port *devlink_port, const struct devlink_param *params,
				    size_t params_count);
void devlink_params_publish(struct devlink *devlink);
void devlink_params_unpublish(struct devlink *devlink);
int devlink_param_driverinit_value_get(struct devlink *devlink, u32 param_id, union devlink_param_value *init_val);
int devlink_param_driverinit_value_set(struct devlink *devlink, u32 param_id, union devlink_param_value init_val);
int devlink_port_param_driverinit_value_get(struct devlink_port *devlink_port, u32 param_id,
					    union devlink_param_value *init_val);
int devlink_port_param_driverinit_value_set(struct devlink_port *devlink_port, u32 param_id,
					    union devlink_param_value init_val);
void devlink_param_value_changed(struct devlink *devlink, u32 param_id);
void devlink_port_param_value_changed(struct devlink_port *devlink_port, u32 param_id);
void devlink_param_value_str_fill(union devlink_param_value *dst_val, const char *src);

// ---- For ethtool ----
// The running firmware version of the device's instance into buf (left
// alone when it has none).
void devlink_compat_running_version(struct net_device *dev, char *buf, size_t len);
// A firmware flash from the named file through the device's instance.
int devlink_compat_flash_update(struct net_device *dev, const char *file_name);
__END_DECLS

// Health reporters (an instance's or a port's) and the formatted messages
// their dumps and diagnoses are built in.
struct devlink_health_reporter;
struct devlink_fmsg;

struct devlink_health_reporter_ops {
	const char *name;
	int (*recover)(struct devlink_health_reporter *reporter, void *priv_ctx, struct netlink_ext_ack *extack);
	int (*dump)(struct devlink_health_reporter *reporter, struct devlink_fmsg *fmsg, void *priv_ctx,
		    struct netlink_ext_ack *extack);
	int (*diagnose)(struct devlink_health_reporter *reporter, struct devlink_fmsg *fmsg,
			struct netlink_ext_ack *extack);
	int (*test)(struct devlink_health_reporter *reporter, struct netlink_ext_ack *extack);
};

// Packet traps as the driver describes them.
#define DEVLINK_TRAP_METADATA_TYPE_F_IN_PORT (1u << 0)
#define DEVLINK_TRAP_METADATA_TYPE_F_FA_COOKIE (1u << 1)

struct devlink_trap_policer {
	u32 id;
	u64 init_rate;
	u64 init_burst;
	u64 max_rate;
	u64 min_rate;
	u64 max_burst;
	u64 min_burst;
};

struct devlink_trap_group {
	const char *name;
	u16 id;
	bool generic;
	u32 init_policer_id;
};

struct devlink_trap {
	enum devlink_trap_type type;
	enum devlink_trap_action init_action;
	bool generic;
	u16 id;
	const char *name;
	u16 init_group_id;
	u32 metadata_cap;
};

// The highest generic trap and trap group ids; driver ids lie above.
#define DEVLINK_TRAP_GENERIC_ID_MAX 89
#define DEVLINK_TRAP_GROUP_GENERIC_ID_MAX 25

// Resources: the size limits of one, and how its occupancy is read.
struct devlink_resource_size_params {
	u64 size_min;
	u64 size_max;
	u64 size_granularity;
	enum devlink_resource_unit unit;
};

typedef u64 devlink_resource_occ_get_t(void *priv);
struct devlink_resource;

// Pipeline tables.
struct devlink_dpipe_field {
	const char *name;
	unsigned int id;
	unsigned int bitwidth;
	enum devlink_dpipe_field_mapping_type mapping_type;
};

struct devlink_dpipe_header {
	const char *name;
	unsigned int id;
	const struct devlink_dpipe_field *fields;
	unsigned int fields_count;
	bool global;
};

struct devlink_dpipe_match {
	enum devlink_dpipe_match_type type;
	unsigned int header_index;
	const struct devlink_dpipe_header *header;
	unsigned int field_id;
};

struct devlink_dpipe_action {
	enum devlink_dpipe_action_type type;
	unsigned int header_index;
	const struct devlink_dpipe_header *header;
	unsigned int field_id;
};

struct devlink_dpipe_value {
	union {
		const struct devlink_dpipe_action *action;
		const struct devlink_dpipe_match *match;
	};
	unsigned int mapping_value;
	bool mapping_valid;
	unsigned int value_size;
	void *value;
	void *mask;
};

struct devlink_dpipe_entry {
	u64 index;
	struct devlink_dpipe_value *match_values;
	unsigned int match_values_count;
	struct devlink_dpipe_value *action_values;
	unsigned int action_values_count;
	u64 counter;
	bool counter_valid;
};

struct devlink_dpipe_dump_ctx {
	struct genl_info *info;
	u8 cmd;
	struct sk_buff *skb;
	struct nlattr *nest;
	void *hdr;
};

struct devlink_dpipe_table_ops {
	int (*actions_dump)(void *priv, struct sk_buff *skb);
	int (*matches_dump)(void *priv, struct sk_buff *skb);
	int (*entries_dump)(void *priv, bool counters_enabled, struct devlink_dpipe_dump_ctx *dump_ctx);
	int (*counters_set_update)(void *priv, bool enable);
	u64 (*size_get)(void *priv);
};

struct devlink_dpipe_headers {
	const struct devlink_dpipe_header **headers;
	unsigned int headers_count;
};

// Flash update and device information.
struct devlink_flash_update_params {
	const char *file_name;
	const char *component;
	u32 overwrite_mask;
};

struct devlink_info_req {
	struct sk_buff *msg;
};

// Shared buffers: a pool as the driver describes it.
struct devlink_sb_pool_info {
	enum devlink_sb_pool_type pool_type;
	u32 size;
	enum devlink_sb_threshold_type threshold_type;
	u32 cell_size;
};

// Regions: a named address space of the device that the driver (or a
// request) captures as snapshots.  The snapshot callback allocates a
// buffer of the region's size and fills it; destructor frees it.
struct devlink_region;

struct devlink_region_ops {
	const char *name;
	void (*destructor)(const void *data);
	int (*snapshot)(struct devlink *devlink, const struct devlink_region_ops *ops, struct netlink_ext_ack *extack,
			u8 **data);
	void *priv;
};

struct devlink_port_region_ops {
	const char *name;
	void (*destructor)(const void *data);
	int (*snapshot)(struct devlink_port *port, const struct devlink_port_region_ops *ops,
			struct netlink_ext_ack *extack, u8 **data);
	void *priv;
};

__BEGIN_DECLS
struct devlink_health_reporter *devlink_health_reporter_create(struct devlink *devlink,
							       const struct devlink_health_reporter_ops *ops,
							       u64 graceful_period, void *priv);
struct devlink_health_reporter *devlink_port_health_reporter_create(struct devlink_port *port,
								    const struct devlink_health_reporter_ops *ops,
								    u64 graceful_period, void *priv);
void devlink_health_reporter_destroy(struct devlink_health_reporter *reporter);
void devlink_port_health_reporter_destroy(struct devlink_health_reporter *reporter);
void *devlink_health_reporter_priv(struct devlink_health_reporter *reporter);
// A fault: 0, -ECANCELED (no recovery within the grace period or while
// in error) or the recovery's error.
int devlink_health_report(struct devlink_health_reporter *reporter, const char *msg, void *priv_ctx);
void devlink_health_reporter_state_update(struct devlink_health_reporter *reporter,
					  enum devlink_health_reporter_state state);
void devlink_health_reporter_recovery_done(struct devlink_health_reporter *reporter);

// Each: 0, -EINVAL (misuse), -EMSGSIZE (a value too long) or -ENOMEM.
int devlink_fmsg_obj_nest_start(struct devlink_fmsg *fmsg);
int devlink_fmsg_obj_nest_end(struct devlink_fmsg *fmsg);
int devlink_fmsg_pair_nest_start(struct devlink_fmsg *fmsg, const char *name);
int devlink_fmsg_pair_nest_end(struct devlink_fmsg *fmsg);
int devlink_fmsg_arr_pair_nest_start(struct devlink_fmsg *fmsg, const char *name);
int devlink_fmsg_arr_pair_nest_end(struct devlink_fmsg *fmsg);
int devlink_fmsg_binary_pair_nest_start(struct devlink_fmsg *fmsg, const char *name);
int devlink_fmsg_binary_pair_nest_end(struct devlink_fmsg *fmsg);
int devlink_fmsg_bool_put(struct devlink_fmsg *fmsg, bool value);
int devlink_fmsg_u8_put(struct devlink_fmsg *fmsg, u8 value);
int devlink_fmsg_u32_put(struct devlink_fmsg *fmsg, u32 value);
int devlink_fmsg_u64_put(struct devlink_fmsg *fmsg, u64 value);
int devlink_fmsg_string_put(struct devlink_fmsg *fmsg, const char *value);
int devlink_fmsg_binary_put(struct devlink_fmsg *fmsg, const void *value, u16 value_len);
int devlink_fmsg_bool_pair_put(struct devlink_fmsg *fmsg, const char *name, bool value);
int devlink_fmsg_u8_pair_put(struct devlink_fmsg *fmsg, const char *name, u8 value);
int devlink_fmsg_u32_pair_put(struct devlink_fmsg *fmsg, const char *name, u32 value);
int devlink_fmsg_u64_pair_put(struct devlink_fmsg *fmsg, const char *name, u64 value);
int devlink_fmsg_string_pair_put(struct devlink_fmsg *fmsg, const char *name, const char *value);
int devlink_fmsg_binary_pair_put(struct devlink_fmsg *fmsg, const char *name, const void *value, u32 value_len);

// Registration returns 0 or the first error, the call's earlier entries
// taken back.
int devlink_trap_policers_register(struct devlink *devlink, const struct devlink_trap_policer *policers,
				   size_t policers_count);
void devlink_trap_policers_unregister(struct devlink *devlink, const struct devlink_trap_policer *policers,
				      size_t policers_count);
int devlink_trap_groups_register(struct devlink *devlink, const struct devlink_trap_group *groups, size_t groups_count);
void devlink_trap_groups_unregister(struct devlink *devlink, const struct devlink_trap_group *groups,
				    size_t groups_count);
int devlink_traps_register(struct devlink *devlink, const struct devlink_trap *traps, size_t traps_count, void *priv);
void devlink_traps_unregister(struct devlink *devlink, const struct devlink_trap *traps, size_t traps_count);
// A packet the device trapped (the context trap_init was given); any
// context, no lock taken.
void devlink_trap_report(struct devlink *devlink, struct sk_buff *skb, void *trap_ctx,
			 struct devlink_port *in_devlink_port, const struct flow_action_cookie *fa_cookie);
void *devlink_trap_ctx_priv(void *trap_ctx);

int devlink_resource_register(struct devlink *devlink, const char *resource_name, u64 resource_size, u64 resource_id,
			      u64 parent_resource_id, const struct devlink_resource_size_params *size_params);
// With null the whole tree (taking the instance lock), else the subtree
// (the caller holds it).
void devlink_resources_unregister(struct devlink *devlink, struct devlink_resource *resource);
int devlink_resource_size_get(struct devlink *devlink, u64 resource_id, u64 *p_resource_size);
void devlink_resource_occ_get_register(struct devlink *devlink, u64 resource_id, devlink_resource_occ_get_t *occ_get,
				       void *occ_get_priv);
void devlink_resource_occ_get_unregister(struct devlink *devlink, u64 resource_id);

extern const struct devlink_dpipe_header devlink_dpipe_header_ethernet;
extern const struct devlink_dpipe_header devlink_dpipe_header_ipv4;
extern const struct devlink_dpipe_header devlink_dpipe_header_ipv6;
void devlink_dpipe_headers_register(struct devlink *devlink, struct devlink_dpipe_headers *dpipe_headers);
void devlink_dpipe_headers_unregister(struct devlink *devlink);
int devlink_dpipe_table_register(struct devlink *devlink, const char *table_name,
				 const struct devlink_dpipe_table_ops *table_ops, void *priv,
				 bool counter_control_extern);
void devlink_dpipe_table_unregister(struct devlink *devlink, const char *table_name);
bool devlink_dpipe_table_counter_enabled(struct devlink *devlink, const char *table_name);
int devlink_dpipe_table_resource_set(struct devlink *devlink, const char *table_name, u64 resource_id,
				     u64 resource_units);
int devlink_dpipe_match_put(struct sk_buff *skb, const struct devlink_dpipe_match *match);
int devlink_dpipe_action_put(struct sk_buff *skb, const struct devlink_dpipe_action *action);
int devlink_dpipe_entry_ctx_prepare(struct devlink_dpipe_dump_ctx *dump_ctx);
int devlink_dpipe_entry_ctx_append(struct devlink_dpipe_dump_ctx *dump_ctx, struct devlink_dpipe_entry *entry);
int devlink_dpipe_entry_ctx_close(struct devlink_dpipe_dump_ctx *dump_ctx);
void devlink_dpipe_entry_clear(struct devlink_dpipe_entry *entry);

// 0, -EEXIST (the index is taken) or -ENOMEM.
int devlink_sb_register(struct devlink *devlink, unsigned int sb_index, u32 size, u16 ingress_pools_count,
			u16 egress_pools_count, u16 ingress_tc_count, u16 egress_tc_count);
void devlink_sb_unregister(struct devlink *devlink, unsigned int sb_index);

// The region or an error pointer (-EINVAL, -EEXIST, -ENOMEM).
struct devlink_region *devlink_region_create(struct devlink *devlink, const struct devlink_region_ops *ops,
					     u32 region_max_snapshots, u64 region_size);
struct devlink_region *devlink_port_region_create(struct devlink_port *port, const struct devlink_port_region_ops *ops,
						  u32 region_max_snapshots, u64 region_size);
// Deletes its snapshots too.
void devlink_region_destroy(struct devlink_region *region);
// Reserves a new snapshot id (shared by the instance's regions) until
// it is put back: 0 or the error.
int devlink_region_snapshot_id_get(struct devlink *devlink, u32 *id);
void devlink_region_snapshot_id_put(struct devlink *devlink, u32 id);
// 0 (the snapshot owns data) or -ENOSPC, -EEXIST, -ENOMEM, -EINVAL (the
// caller keeps data).
int devlink_region_snapshot_create(struct devlink_region *region, u8 *data, u32 snapshot_id);

void devlink_flash_update_begin_notify(struct devlink *devlink);
void devlink_flash_update_end_notify(struct devlink *devlink);
void devlink_flash_update_status_notify(struct devlink *devlink, const char *status_msg, const char *component,
					unsigned long done, unsigned long total);
void devlink_flash_update_timeout_notify(struct devlink *devlink, const char *status_msg, const char *component,
					 unsigned long timeout);
// For info_get: each 0 or -EMSGSIZE.
int devlink_info_driver_name_put(struct devlink_info_req *req, const char *name);
int devlink_info_serial_number_put(struct devlink_info_req *req, const char *sn);
int devlink_info_board_serial_number_put(struct devlink_info_req *req, const char *bsn);
int devlink_info_version_fixed_put(struct devlink_info_req *req, const char *version_name, const char *version_value);
int devlink_info_version_running_put(struct devlink_info_req *req, const char *version_name, const char *version_value);
int devlink_info_version_stored_put(struct devlink_info_req *req, const char *version_name, const char *version_value);
__END_DECLS
