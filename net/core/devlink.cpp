// Devlink instances and the "devlink" generic netlink family: allocation,
// registration and the global list under devlink_mutex, the family with
// its operation table and attribute policy, the request prologue (instance
// by bus and device name in the sender's namespace, its lock, the port),
// the instance messages and notifications, and the namespace exit.
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/net_namespace.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include "devlink_internal.h"

// Started empty by the entry code: no initialised data.
struct mutex devlink_mutex;
struct list_head devlink_list;
struct genl_family devlink_nl_family;
BSS_INIT_LIST_HEAD(devlink_mutex_wait, &devlink_mutex.wait_list);
BSS_INIT_LIST_HEAD(devlink_list_head, &devlink_list);

namespace {

struct pernet_operations devlink_pernet_ops;

using ovrin::pol;
using ovrin::policy_table;

constexpr struct nla_policy range(u8 type, s16 min, s16 max)
{
	struct nla_policy p = pol(type);
	p.validation_type = NLA_VALIDATE_RANGE;
	p.min = min;
	p.max = max;
	return p;
}

constexpr struct nla_policy bitfield32(u32 valid)
{
	struct nla_policy p = pol(NLA_BITFIELD32);
	p.bitfield32_valid = valid;
	return p;
}

constexpr policy_table<DEVLINK_ATTR_MAX + 1> devlink_nl_policy = [] {
	policy_table<DEVLINK_ATTR_MAX + 1> t = {};
	auto &p = t.p;
	// Attributes from the policers on are checked strictly by every
	// operation.
	p[0].strict_start_type = DEVLINK_ATTR_TRAP_POLICER_ID;
	constexpr int set1[] = {DEVLINK_ATTR_BUS_NAME,
				DEVLINK_ATTR_DEV_NAME,
				DEVLINK_ATTR_DPIPE_TABLE_NAME,
				DEVLINK_ATTR_PARAM_NAME,
				DEVLINK_ATTR_REGION_NAME,
				DEVLINK_ATTR_HEALTH_REPORTER_NAME,
				DEVLINK_ATTR_FLASH_UPDATE_FILE_NAME,
				DEVLINK_ATTR_FLASH_UPDATE_COMPONENT,
				DEVLINK_ATTR_TRAP_NAME,
				DEVLINK_ATTR_TRAP_GROUP_NAME};
	for (int a : set1)
		p[a] = pol(NLA_NUL_STRING);
	constexpr int set2[] = {DEVLINK_ATTR_PORT_INDEX,   DEVLINK_ATTR_PORT_SPLIT_COUNT,
				DEVLINK_ATTR_SB_INDEX,	   DEVLINK_ATTR_SB_POOL_SIZE,
				DEVLINK_ATTR_SB_THRESHOLD, DEVLINK_ATTR_REGION_SNAPSHOT_ID,
				DEVLINK_ATTR_NETNS_FD,	   DEVLINK_ATTR_NETNS_PID,
				DEVLINK_ATTR_NETNS_ID,	   DEVLINK_ATTR_TRAP_POLICER_ID};
	for (int a : set2)
		p[a] = pol(NLA_U32);
	constexpr int set3[] = {DEVLINK_ATTR_SB_POOL_INDEX, DEVLINK_ATTR_SB_TC_INDEX};
	for (int a : set3)
		p[a] = pol(NLA_U16);
	constexpr int set4[] = {DEVLINK_ATTR_SB_POOL_TYPE,
				DEVLINK_ATTR_SB_POOL_THRESHOLD_TYPE,
				DEVLINK_ATTR_ESWITCH_INLINE_MODE,
				DEVLINK_ATTR_DPIPE_TABLE_COUNTERS_ENABLED,
				DEVLINK_ATTR_ESWITCH_ENCAP_MODE,
				DEVLINK_ATTR_PARAM_TYPE,
				DEVLINK_ATTR_PARAM_VALUE_CMODE,
				DEVLINK_ATTR_HEALTH_REPORTER_AUTO_RECOVER,
				DEVLINK_ATTR_HEALTH_REPORTER_AUTO_DUMP,
				DEVLINK_ATTR_TRAP_ACTION};
	for (int a : set4)
		p[a] = pol(NLA_U8);
	constexpr int set5[] = {DEVLINK_ATTR_RESOURCE_ID,
				DEVLINK_ATTR_RESOURCE_SIZE,
				DEVLINK_ATTR_REGION_CHUNK_ADDR,
				DEVLINK_ATTR_REGION_CHUNK_LEN,
				DEVLINK_ATTR_HEALTH_REPORTER_GRACEFUL_PERIOD,
				DEVLINK_ATTR_TRAP_POLICER_RATE,
				DEVLINK_ATTR_TRAP_POLICER_BURST};
	for (int a : set5)
		p[a] = pol(NLA_U64);
	p[DEVLINK_ATTR_PORT_TYPE] = range(NLA_U16, DEVLINK_PORT_TYPE_AUTO, DEVLINK_PORT_TYPE_IB);
	p[DEVLINK_ATTR_ESWITCH_MODE] = range(NLA_U16, 0, 1);
	p[DEVLINK_ATTR_PORT_FUNCTION] = pol(NLA_NESTED);
	p[DEVLINK_ATTR_FLASH_UPDATE_OVERWRITE_MASK] = bitfield32(DEVLINK_SUPPORTED_FLASH_OVERWRITE_SECTIONS);
	p[DEVLINK_ATTR_RELOAD_ACTION] = range(NLA_U8, DEVLINK_RELOAD_ACTION_DRIVER_REINIT, DEVLINK_RELOAD_ACTION_MAX);
	p[DEVLINK_ATTR_RELOAD_LIMITS] = bitfield32(DEVLINK_RELOAD_LIMITS_VALID_MASK);
	return t;
}();

// How each operation's attributes are checked.
constexpr u8 LIBERAL = GENL_DONT_VALIDATE_STRICT | GENL_DONT_VALIDATE_DUMP;
constexpr u8 LIBERAL_DUMP = GENL_DONT_VALIDATE_STRICT | GENL_DONT_VALIDATE_DUMP_STRICT;
constexpr u8 STRICT = 0;
constexpr u8 PORT = DEVLINK_INTERNAL_PORT;
constexpr u8 PORT_OPT = DEVLINK_INTERNAL_PORT_OPTIONAL;
constexpr u8 NO_LOCK = DEVLINK_INTERNAL_NO_INSTANCE_LOCK;
constexpr u8 ADMIN = GENL_ADMIN_PERM;

using doit_t = int (*)(struct sk_buff *, struct genl_info *);
using dumpit_t = int (*)(struct sk_buff *, struct netlink_callback *);

constexpr struct genl_ops op(u8 cmd, u8 internal, u8 flags, u8 validate, doit_t doit, dumpit_t dumpit = nullptr)
{
	struct genl_ops o = {};
	o.cmd = cmd;
	o.internal_flags = internal;
	o.flags = flags;
	o.validate = validate;
	o.doit = doit;
	o.dumpit = dumpit;
	return o;
}

#define DL(name) devlink_nl_cmd_##name
constexpr struct genl_ops devlink_nl_ops[] = {
	op(DEVLINK_CMD_GET, 0, 0, LIBERAL, DL(get_doit), DL(get_dumpit)),
	op(DEVLINK_CMD_PORT_GET, PORT, 0, LIBERAL, DL(port_get_doit), DL(port_get_dumpit)),
	op(DEVLINK_CMD_PORT_SET, PORT, ADMIN, LIBERAL, DL(port_set_doit)),
	op(DEVLINK_CMD_PORT_SPLIT, NO_LOCK, ADMIN, LIBERAL, DL(port_split_doit)),
	op(DEVLINK_CMD_PORT_UNSPLIT, NO_LOCK, ADMIN, LIBERAL, DL(port_unsplit_doit)),
	op(DEVLINK_CMD_SB_GET, 0, 0, LIBERAL, DL(sb_get_doit), DL(sb_get_dumpit)),
	op(DEVLINK_CMD_SB_POOL_GET, 0, 0, LIBERAL, DL(sb_pool_get_doit), DL(sb_pool_get_dumpit)),
	op(DEVLINK_CMD_SB_POOL_SET, 0, ADMIN, LIBERAL, DL(sb_pool_set_doit)),
	op(DEVLINK_CMD_SB_PORT_POOL_GET, PORT, 0, LIBERAL, DL(sb_port_pool_get_doit), DL(sb_port_pool_get_dumpit)),
	op(DEVLINK_CMD_SB_PORT_POOL_SET, PORT, ADMIN, LIBERAL, DL(sb_port_pool_set_doit)),
	op(DEVLINK_CMD_SB_TC_POOL_BIND_GET, PORT, 0, LIBERAL, DL(sb_tc_pool_bind_get_doit),
	   DL(sb_tc_pool_bind_get_dumpit)),
	op(DEVLINK_CMD_SB_TC_POOL_BIND_SET, PORT, ADMIN, LIBERAL, DL(sb_tc_pool_bind_set_doit)),
	op(DEVLINK_CMD_SB_OCC_SNAPSHOT, 0, ADMIN, LIBERAL, DL(sb_occ_snapshot_doit)),
	op(DEVLINK_CMD_SB_OCC_MAX_CLEAR, 0, ADMIN, LIBERAL, DL(sb_occ_max_clear_doit)),
	op(DEVLINK_CMD_ESWITCH_GET, NO_LOCK, ADMIN, LIBERAL, DL(eswitch_get_doit)),
	op(DEVLINK_CMD_ESWITCH_SET, NO_LOCK, ADMIN, LIBERAL, DL(eswitch_set_doit)),
	op(DEVLINK_CMD_DPIPE_TABLE_GET, 0, 0, LIBERAL, DL(dpipe_table_get)),
	op(DEVLINK_CMD_DPIPE_ENTRIES_GET, 0, 0, LIBERAL, DL(dpipe_entries_get)),
	op(DEVLINK_CMD_DPIPE_HEADERS_GET, 0, 0, LIBERAL, DL(dpipe_headers_get)),
	op(DEVLINK_CMD_DPIPE_TABLE_COUNTERS_SET, 0, ADMIN, LIBERAL, DL(dpipe_table_counters_set)),
	op(DEVLINK_CMD_RESOURCE_SET, 0, ADMIN, LIBERAL, DL(resource_set)),
	op(DEVLINK_CMD_RESOURCE_DUMP, 0, 0, LIBERAL, DL(resource_dump)),
	op(DEVLINK_CMD_RELOAD, NO_LOCK, ADMIN, LIBERAL, DL(reload)),
	op(DEVLINK_CMD_PARAM_GET, 0, 0, LIBERAL, DL(param_get_doit), DL(param_get_dumpit)),
	op(DEVLINK_CMD_PARAM_SET, 0, ADMIN, LIBERAL, DL(param_set_doit)),
	op(DEVLINK_CMD_PORT_PARAM_GET, PORT, 0, LIBERAL, DL(port_param_get_doit), DL(port_param_get_dumpit)),
	op(DEVLINK_CMD_PORT_PARAM_SET, PORT, ADMIN, LIBERAL, DL(port_param_set_doit)),
	op(DEVLINK_CMD_REGION_GET, 0, ADMIN, LIBERAL, DL(region_get_doit), DL(region_get_dumpit)),
	op(DEVLINK_CMD_REGION_NEW, 0, ADMIN, LIBERAL, DL(region_new)),
	op(DEVLINK_CMD_REGION_DEL, 0, ADMIN, LIBERAL, DL(region_del)),
	op(DEVLINK_CMD_REGION_READ, 0, ADMIN, LIBERAL_DUMP, nullptr, DL(region_read_dumpit)),
	op(DEVLINK_CMD_INFO_GET, 0, 0, LIBERAL, DL(info_get_doit), DL(info_get_dumpit)),
	op(DEVLINK_CMD_HEALTH_REPORTER_GET, PORT_OPT | NO_LOCK, 0, LIBERAL, DL(health_reporter_get_doit),
	   DL(health_reporter_get_dumpit)),
	op(DEVLINK_CMD_HEALTH_REPORTER_SET, PORT_OPT | NO_LOCK, ADMIN, LIBERAL, DL(health_reporter_set_doit)),
	op(DEVLINK_CMD_HEALTH_REPORTER_RECOVER, PORT_OPT | NO_LOCK, ADMIN, LIBERAL, DL(health_reporter_recover_doit)),
	op(DEVLINK_CMD_HEALTH_REPORTER_DIAGNOSE, PORT_OPT | NO_LOCK, ADMIN, LIBERAL, DL(health_reporter_diagnose_doit)),
	op(DEVLINK_CMD_HEALTH_REPORTER_DUMP_GET, 0, ADMIN, LIBERAL_DUMP, nullptr, DL(health_reporter_dump_get_dumpit)),
	op(DEVLINK_CMD_HEALTH_REPORTER_DUMP_CLEAR, PORT_OPT | NO_LOCK, ADMIN, LIBERAL,
	   DL(health_reporter_dump_clear_doit)),
	op(DEVLINK_CMD_HEALTH_REPORTER_TEST, PORT_OPT | NO_LOCK, ADMIN, LIBERAL, DL(health_reporter_test_doit)),
	op(DEVLINK_CMD_FLASH_UPDATE, 0, ADMIN, LIBERAL, DL(flash_update)),
	op(DEVLINK_CMD_TRAP_GET, 0, 0, STRICT, DL(trap_get_doit), DL(trap_get_dumpit)),
	op(DEVLINK_CMD_TRAP_SET, 0, ADMIN, STRICT, DL(trap_set_doit)),
	op(DEVLINK_CMD_TRAP_GROUP_GET, 0, 0, STRICT, DL(trap_group_get_doit), DL(trap_group_get_dumpit)),
	op(DEVLINK_CMD_TRAP_GROUP_SET, 0, ADMIN, STRICT, DL(trap_group_set_doit)),
	op(DEVLINK_CMD_TRAP_POLICER_GET, 0, 0, STRICT, DL(trap_policer_get_doit), DL(trap_policer_get_dumpit)),
	op(DEVLINK_CMD_TRAP_POLICER_SET, 0, ADMIN, STRICT, DL(trap_policer_set_doit)),
};
#undef DL
static_assert(ARRAY_SIZE(devlink_nl_ops) == 46, "the family's operations");

constexpr struct genl_multicast_group devlink_nl_mcgrps[] = {{.name = DEVLINK_GENL_MCGRP_CONFIG_NAME, .flags = 0}};

int devlink_nl_pre_doit(const struct genl_ops *ops, struct sk_buff *, struct genl_info *info)
{
	mutex_lock(&devlink_mutex);
	struct devlink *devlink = devlink_get_from_attrs(genl_info_net(info), info->attrs);
	if (IS_ERR(devlink)) {
		mutex_unlock(&devlink_mutex);
		return int(PTR_ERR(devlink));
	}
	const bool lock = !(ops->internal_flags & DEVLINK_INTERNAL_NO_INSTANCE_LOCK);
	if (lock)
		mutex_lock(&devlink->lock);
	info->user_ptr[0] = devlink;
	if (ops->internal_flags & DEVLINK_INTERNAL_PORT) {
		struct devlink_port *port = devlink_port_get_from_attrs(devlink, info->attrs);
		if (IS_ERR(port)) {
			if (lock)
				mutex_unlock(&devlink->lock);
			mutex_unlock(&devlink_mutex);
			return int(PTR_ERR(port));
		}
		info->user_ptr[1] = port;
	} else if (ops->internal_flags & DEVLINK_INTERNAL_PORT_OPTIONAL) {
		struct devlink_port *port = devlink_port_get_from_attrs(devlink, info->attrs);
		if (!IS_ERR(port))
			info->user_ptr[1] = port;
	}
	return 0;
}

void devlink_nl_post_doit(const struct genl_ops *ops, struct sk_buff *, struct genl_info *info)
{
	if (!(ops->internal_flags & DEVLINK_INTERNAL_NO_INSTANCE_LOCK))
		mutex_unlock(&devlink_info_devlink(info)->lock);
	mutex_unlock(&devlink_mutex);
}

constexpr struct genl_family devlink_nl_family_template = {
	.name = DEVLINK_GENL_NAME,
	.version = DEVLINK_GENL_VERSION,
	.hdrsize = 0,
	.maxattr = DEVLINK_ATTR_MAX,
	.policy = devlink_nl_policy.p,
	.netnsok = true,
	.parallel_ops = false,
	.ops = devlink_nl_ops,
	.n_ops = ARRAY_SIZE(devlink_nl_ops),
	.mcgrps = devlink_nl_mcgrps,
	.n_mcgrps = ARRAY_SIZE(devlink_nl_mcgrps),
	.pre_doit = devlink_nl_pre_doit,
	.post_doit = devlink_nl_post_doit,
	.module = nullptr,
	.id = 0,
	.mcgrp_offset = 0,
};

// The statistics nest of the instance's own reloads or of those other
// instances caused here.
int devlink_reload_stats_put(struct sk_buff *msg, struct devlink *devlink, bool is_remote)
{
	struct nlattr *stats =
		nla_nest_start(msg, is_remote ? DEVLINK_ATTR_REMOTE_RELOAD_STATS : DEVLINK_ATTR_RELOAD_STATS);
	if (!stats)
		return -EMSGSIZE;
	const struct devlink_ops *ops = devlink->ops;
	const u32 *values = is_remote ? devlink->stats.remote_reload_stats : devlink->stats.reload_stats;
	for (int action = DEVLINK_RELOAD_ACTION_UNSPEC + 1; action <= DEVLINK_RELOAD_ACTION_MAX; action++) {
		if (!is_remote && !(ops->reload_actions & (1UL << action)))
			continue;
		struct nlattr *info = nla_nest_start(msg, DEVLINK_ATTR_RELOAD_ACTION_INFO);
		if (!info || nla_put_u8(msg, DEVLINK_ATTR_RELOAD_ACTION, u8(action)))
			goto cancel;
		{
			struct nlattr *astats = nla_nest_start(msg, DEVLINK_ATTR_RELOAD_ACTION_STATS);
			if (!astats)
				goto cancel;
			for (int limit = DEVLINK_RELOAD_LIMIT_UNSPEC; limit <= DEVLINK_RELOAD_LIMIT_MAX; limit++) {
				if (!is_remote && limit != DEVLINK_RELOAD_LIMIT_UNSPEC &&
				    !(ops->reload_limits & (1UL << limit)))
					continue;
				if (action == DEVLINK_RELOAD_ACTION_DRIVER_REINIT &&
				    limit == DEVLINK_RELOAD_LIMIT_NO_RESET)
					continue;
				struct nlattr *entry = nla_nest_start(msg, DEVLINK_ATTR_RELOAD_STATS_ENTRY);
				if (!entry || nla_put_u8(msg, DEVLINK_ATTR_RELOAD_STATS_LIMIT, u8(limit)) ||
				    nla_put_u32(msg, DEVLINK_ATTR_RELOAD_STATS_VALUE,
						values[limit * (DEVLINK_RELOAD_ACTION_MAX + 1) + action]))
					goto cancel;
				nla_nest_end(msg, entry);
			}
			nla_nest_end(msg, astats);
		}
		nla_nest_end(msg, info);
	}
	nla_nest_end(msg, stats);
	return 0;
cancel:
	nla_nest_cancel(msg, stats);
	return -EMSGSIZE;
}

int devlink_nl_fill(struct sk_buff *msg, struct devlink *devlink, u8 cmd, u32 portid, u32 seq, int flags)
{
	void *hdr = devlink_genlmsg_put(msg, portid, seq, flags, cmd);
	if (!hdr)
		return -EMSGSIZE;
	if (devlink_nl_put_handle(msg, devlink) || nla_put_u8(msg, DEVLINK_ATTR_RELOAD_FAILED, devlink->reload_failed))
		goto cancel;
	{
		struct nlattr *dev_stats = nla_nest_start(msg, DEVLINK_ATTR_DEV_STATS);
		if (!dev_stats || devlink_reload_stats_put(msg, devlink, false) ||
		    devlink_reload_stats_put(msg, devlink, true))
			goto cancel;
		nla_nest_end(msg, dev_stats);
	}
	genlmsg_end(msg, hdr);
	return 0;
cancel:
	genlmsg_cancel(msg, hdr);
	return -EMSGSIZE;
}

void devlink_pernet_pre_exit(struct net *net)
{
	ovrin::mutex_guard guard(devlink_mutex);
	struct devlink *devlink;
	list_for_each_entry(devlink, &devlink_list, list) {
		if (!net_eq(devlink_net(devlink), net))
			continue;
		if (WARN_ON(!devlink_reload_supported(devlink->ops)))
			continue;
		u32 performed;
		int err = devlink_reload(devlink, &init_net, DEVLINK_RELOAD_ACTION_DRIVER_REINIT,
					 DEVLINK_RELOAD_LIMIT_UNSPEC, &performed, nullptr);
		if (err && err != -EOPNOTSUPP)
			pr_warn("Failed to reload devlink instance into init_net\n");
	}
}

} // namespace

void *devlink_genlmsg_put(struct sk_buff *msg, u32 portid, u32 seq, int flags, u8 cmd)
{
	return genlmsg_put(msg, portid, seq, &devlink_nl_family, flags, cmd);
}

extern "C" {

const char *devlink_bus_name(const struct devlink *devlink)
{
	const struct device *dev = devlink->dev;
	return dev && dev->bus ? dev->bus->name : nullptr;
}

const char *devlink_dev_name(const struct devlink *devlink)
{
	return devlink->dev ? dev_name(devlink->dev) : nullptr;
}

int devlink_nl_put_handle(struct sk_buff *msg, struct devlink *devlink)
{
	const char *bus = devlink_bus_name(devlink), *name = devlink_dev_name(devlink);
	if (nla_put_string(msg, DEVLINK_ATTR_BUS_NAME, bus ? bus : "") ||
	    nla_put_string(msg, DEVLINK_ATTR_DEV_NAME, name ? name : ""))
		return -EMSGSIZE;
	return 0;
}

struct devlink *devlink_get_from_attrs(struct net *net, struct nlattr **attrs)
{
	if (!attrs || !attrs[DEVLINK_ATTR_BUS_NAME] || !attrs[DEVLINK_ATTR_DEV_NAME])
		return static_cast<struct devlink *>(ERR_PTR(-EINVAL));
	const char *bus = static_cast<const char *>(nla_data(attrs[DEVLINK_ATTR_BUS_NAME]));
	const char *name = static_cast<const char *>(nla_data(attrs[DEVLINK_ATTR_DEV_NAME]));
	struct devlink *devlink;
	list_for_each_entry(devlink, &devlink_list, list) {
		const char *b = devlink_bus_name(devlink), *n = devlink_dev_name(devlink);
		if (b && n && !strcmp(b, bus) && !strcmp(n, name) && net_eq(devlink_net(devlink), net))
			return devlink;
	}
	return static_cast<struct devlink *>(ERR_PTR(-ENODEV));
}

struct devlink_port *devlink_port_get_by_index(struct devlink *devlink, unsigned int port_index)
{
	struct devlink_port *port;
	list_for_each_entry(port, &devlink->port_list, list) {
		if (port->index == port_index)
			return port;
	}
	return nullptr;
}

struct devlink_port *devlink_port_get_from_attrs(struct devlink *devlink, struct nlattr **attrs)
{
	if (!attrs || !attrs[DEVLINK_ATTR_PORT_INDEX])
		return static_cast<struct devlink_port *>(ERR_PTR(-EINVAL));
	struct devlink_port *port = devlink_port_get_by_index(devlink, nla_get_u32(attrs[DEVLINK_ATTR_PORT_INDEX]));
	return port ? port : static_cast<struct devlink_port *>(ERR_PTR(-ENODEV));
}

void devlink_multicast(struct devlink *devlink, struct sk_buff *msg)
{
	genlmsg_multicast_netns(&devlink_nl_family, devlink_net(devlink), msg, 0, DEVLINK_MCGRP_CONFIG, GFP_KERNEL);
}

int devlink_reply_filled(struct genl_info *info, struct sk_buff *msg, int err)
{
	if (err) {
		nlmsg_free(msg);
		return err;
	}
	return genlmsg_reply(msg, info);
}

void devlink_notify_filled(struct devlink *devlink, struct sk_buff *msg, int err)
{
	if (err)
		nlmsg_free(msg);
	else
		devlink_multicast(devlink, msg);
}

void devlink_notify(struct devlink *devlink, enum devlink_command cmd)
{
	WARN_ON(cmd != DEVLINK_CMD_NEW && cmd != DEVLINK_CMD_DEL);
	struct sk_buff *msg = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return;
	devlink_notify_filled(devlink, msg, devlink_nl_fill(msg, devlink, u8(cmd), 0, 0, 0));
}

void devlink_ns_change_notify(struct devlink *devlink, struct net *dest_net, struct net *curr_net, bool is_new)
{
	if (!dest_net || net_eq(dest_net, curr_net))
		return;
	struct devlink_param_item *item;
	if (is_new)
		devlink_notify(devlink, DEVLINK_CMD_NEW);
	list_for_each_entry(item, &devlink->param_list, list)
		devlink_param_notify(devlink, 0, item, is_new ? DEVLINK_CMD_PARAM_NEW : DEVLINK_CMD_PARAM_DEL);
	if (!is_new)
		devlink_notify(devlink, DEVLINK_CMD_DEL);
}

DEVLINK_DOIT(get_doit)
{
	struct sk_buff *msg = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	return devlink_reply_filled(
		info, msg,
		devlink_nl_fill(msg, devlink_info_devlink(info), DEVLINK_CMD_NEW, info->snd_portid, info->snd_seq, 0));
}

DEVLINK_DUMPIT(get_dumpit)
{
	const int start = int(cb->args[0]);
	int idx = 0;
	struct devlink *devlink;
	struct net *net = sock_net(cb->skb->sk);
	ovrin::mutex_guard guard(devlink_mutex);
	list_for_each_entry(devlink, &devlink_list, list) {
		if (!net_eq(devlink_net(devlink), net))
			continue;
		if (idx < start) {
			idx++;
			continue;
		}
		if (devlink_nl_fill(msg, devlink, DEVLINK_CMD_NEW, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq,
				    NLM_F_MULTI))
			break;
		idx++;
	}
	cb->args[0] = idx;
	return int(msg->len);
}

// ---- The driver's side ----

struct devlink *devlink_alloc(const struct devlink_ops *ops, size_t priv_size)
{
	if (WARN_ON(!ops))
		return nullptr;
	constexpr unsigned long ACTIONS = (1UL << (DEVLINK_RELOAD_ACTION_MAX + 1)) - 1;
	constexpr unsigned long LIMITS = (1UL << (DEVLINK_RELOAD_LIMIT_MAX + 1)) - 1;
	if (!devlink_reload_supported(ops)) {
		if (WARN_ON(ops->reload_actions))
			return nullptr;
	} else {
		if (WARN_ON(!ops->reload_actions || (ops->reload_actions & 1UL) || ops->reload_actions > ACTIONS ||
			    (ops->reload_limits & 1UL) || ops->reload_limits > LIMITS))
			return nullptr;
		if (ops->reload_actions == 1UL << DEVLINK_RELOAD_ACTION_DRIVER_REINIT &&
		    ops->reload_limits == 1UL << DEVLINK_RELOAD_LIMIT_NO_RESET)
			return nullptr;
	}
	auto *devlink = static_cast<struct devlink *>(kzalloc(sizeof(struct devlink) + priv_size, GFP_KERNEL));
	if (!devlink)
		return nullptr;
	devlink->ops = ops;
	xa_init_flags(&devlink->snapshot_ids, XA_FLAGS_ALLOC);
	devlink->_net = &init_net;
	struct list_head *lists[] = {&devlink->port_list,	 &devlink->sb_list,    &devlink->dpipe_table_list,
				     &devlink->resource_list,	 &devlink->param_list, &devlink->region_list,
				     &devlink->reporter_list,	 &devlink->trap_list,  &devlink->trap_group_list,
				     &devlink->trap_policer_list};
	for (struct list_head *l : lists)
		INIT_LIST_HEAD(l);
	mutex_init(&devlink->lock);
	mutex_init(&devlink->reporters_lock);
	return devlink;
}
EXPORT_SYMBOL_GPL(devlink_alloc);

int devlink_register(struct devlink *devlink, struct device *dev)
{
	devlink->dev = dev;
	devlink->registered = true;
	ovrin::mutex_guard guard(devlink_mutex);
	list_add_tail(&devlink->list, &devlink_list);
	devlink_notify(devlink, DEVLINK_CMD_NEW);
	return 0;
}
EXPORT_SYMBOL_GPL(devlink_register);

void devlink_unregister(struct devlink *devlink)
{
	ovrin::mutex_guard guard(devlink_mutex);
	WARN_ON(devlink_reload_supported(devlink->ops) && devlink->reload_enabled);
	devlink_notify(devlink, DEVLINK_CMD_DEL);
	list_del(&devlink->list);
}
EXPORT_SYMBOL_GPL(devlink_unregister);

void devlink_free(struct devlink *devlink)
{
	// Objects the driver forgot: one warning for each kind.
	struct list_head *lists[] = {&devlink->trap_policer_list, &devlink->trap_group_list,  &devlink->trap_list,
				     &devlink->reporter_list,	  &devlink->region_list,      &devlink->param_list,
				     &devlink->resource_list,	  &devlink->dpipe_table_list, &devlink->sb_list,
				     &devlink->port_list};
	for (struct list_head *l : lists)
		WARN_ON(!list_empty(l));
	xa_destroy(&devlink->snapshot_ids);
	kfree(devlink);
}
EXPORT_SYMBOL_GPL(devlink_free);

struct net *devlink_net(const struct devlink *devlink)
{
	return devlink->_net;
}
EXPORT_SYMBOL_GPL(devlink_net);

void devlink_net_set(struct devlink *devlink, struct net *net)
{
	if (WARN_ON(devlink->registered))
		return;
	devlink->_net = net;
}
EXPORT_SYMBOL_GPL(devlink_net_set);

void devlink_reload_enable(struct devlink *devlink)
{
	ovrin::mutex_guard guard(devlink_mutex);
	devlink->reload_enabled = true;
}
EXPORT_SYMBOL_GPL(devlink_reload_enable);

void devlink_reload_disable(struct devlink *devlink)
{
	// Waits for a reload that is running: it holds devlink_mutex.
	ovrin::mutex_guard guard(devlink_mutex);
	devlink->reload_enabled = false;
}
EXPORT_SYMBOL_GPL(devlink_reload_disable);

bool devlink_is_reload_failed(const struct devlink *devlink)
{
	return devlink->reload_failed;
}
EXPORT_SYMBOL_GPL(devlink_is_reload_failed);

int __init devlink_init(void)
{
	devlink_nl_family = devlink_nl_family_template;
	int err = genl_register_family(&devlink_nl_family);
	if (WARN_ON(err))
		return err;
	devlink_pernet_ops.pre_exit = devlink_pernet_pre_exit;
	err = register_pernet_subsys(&devlink_pernet_ops);
	WARN_ON(err);
	return err;
}

} // extern "C"

subsys_initcall(devlink_init);
