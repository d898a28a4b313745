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
	int (*sb_pool_set)(struct devlink *devlink, unsigned int sb_index, u16 pool_index, u32 size,
			   int threshold_type, struct netlink_ext_ack *extack);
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

static inline void *devlink_priv(struct devlink *devlink)
{
	return devlink->priv;
}

static inline struct devlink *priv_to_devlink(void *priv)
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
	int (*validate)(struct devlink *devlink, u32 id, union devlink_param_value val,
			struct netlink_ext_ack *extack);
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
void devlink_port_attrs_pci_vf_set(struct devlink_port *devlink_port, u32 controller, u16 pf, u16 vf,
				   bool external);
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
