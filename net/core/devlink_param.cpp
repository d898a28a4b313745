// Devlink parameters: named, typed knobs of an instance or a port, each
// settable at run time, at the driver's next initialisation or
// permanently; the generic ones have fixed names, ids and types.  The
// registrations roll back whole, the messages and notifications, and the
// get and set requests.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/net_namespace.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include "devlink_internal.h"

namespace {

struct generic_param {
	const char *name;
	enum devlink_param_type type;
};

constexpr generic_param devlink_param_generic[] = {
	{"internal_error_reset", DEVLINK_PARAM_TYPE_BOOL},
	{"max_macs", DEVLINK_PARAM_TYPE_U32},
	{"enable_sriov", DEVLINK_PARAM_TYPE_BOOL},
	{"region_snapshot_enable", DEVLINK_PARAM_TYPE_BOOL},
	{"ignore_ari", DEVLINK_PARAM_TYPE_BOOL},
	{"msix_vec_per_pf_max", DEVLINK_PARAM_TYPE_U32},
	{"msix_vec_per_pf_min", DEVLINK_PARAM_TYPE_U32},
	{"fw_load_policy", DEVLINK_PARAM_TYPE_U8},
	{"reset_dev_on_drv_probe", DEVLINK_PARAM_TYPE_U8},
	{"enable_roce", DEVLINK_PARAM_TYPE_BOOL},
	{"enable_remote_dev_reset", DEVLINK_PARAM_TYPE_BOOL},
};
static_assert(ARRAY_SIZE(devlink_param_generic) == DEVLINK_PARAM_GENERIC_ID_MAX + 1, "generic parameters");

constexpr unsigned long BIT_CMODE(int m)
{
	return 1UL << m;
}

// The attribute type of a parameter's values: u8, u16, u32, string, flag.
constexpr u8 wire_type[] = {NLA_U8, NLA_U16, NLA_U32, NLA_STRING, NLA_FLAG};
static_assert(NLA_U8 == 1 && NLA_U16 == 2 && NLA_U32 == 3 && NLA_STRING == 5 && NLA_FLAG == 6, "wire types");

bool param_generic_name(const char *name)
{
	for (const auto &g : devlink_param_generic)
		if (!strcmp(g.name, name))
			return true;
	return false;
}

int devlink_param_generic_verify(const struct devlink_param *param)
{
	if (param->id > DEVLINK_PARAM_GENERIC_ID_MAX)
		return -EINVAL;
	const generic_param &g = devlink_param_generic[param->id];
	if (strcmp(param->name, g.name))
		return -ENOENT;
	WARN_ON(param->type != g.type);
	return 0;
}

int devlink_param_driver_verify(const struct devlink_param *param)
{
	if (param->id <= DEVLINK_PARAM_GENERIC_ID_MAX)
		return -EINVAL;
	if (param_generic_name(param->name))
		return -EEXIST;
	return 0;
}

struct devlink_param_item *devlink_param_find_by_name(struct list_head *list, const char *name)
{
	struct devlink_param_item *item;
	list_for_each_entry(item, list, list) {
		if (!strcmp(item->param->name, name))
			return item;
	}
	return nullptr;
}

struct devlink_param_item *devlink_param_find_by_id(struct list_head *list, u32 id)
{
	struct devlink_param_item *item;
	list_for_each_entry(item, list, list) {
		if (item->param->id == id)
			return item;
	}
	return nullptr;
}

int devlink_param_verify(const struct devlink_param *param)
{
	if (!param || !param->name || !param->supported_cmodes)
		return -EINVAL;
	return param->generic ? devlink_param_generic_verify(param) : devlink_param_driver_verify(param);
}

int devlink_param_register_one(struct devlink *devlink, unsigned int port_index, struct list_head *list,
			       const struct devlink_param *param, enum devlink_command cmd)
{
	int err = devlink_param_verify(param);
	if (err)
		return err;
	if (devlink_param_find_by_name(list, param->name))
		return -EEXIST;
	if (param->supported_cmodes == BIT_CMODE(DEVLINK_PARAM_CMODE_DRIVERINIT))
		WARN_ON(param->get || param->set);
	else
		WARN_ON(!param->get || !param->set);
	auto *item = static_cast<struct devlink_param_item *>(kzalloc(sizeof(struct devlink_param_item), GFP_KERNEL));
	if (!item)
		return -ENOMEM;
	item->param = param;
	list_add_tail(&item->list, list);
	devlink_param_notify(devlink, port_index, item, cmd);
	return 0;
}

void devlink_param_unregister_one(struct devlink *devlink, unsigned int port_index, struct list_head *list,
				  const struct devlink_param *param, enum devlink_command cmd)
{
	struct devlink_param_item *item = devlink_param_find_by_name(list, param->name);
	if (WARN_ON(!item))
		return;
	devlink_param_notify(devlink, port_index, item, cmd);
	list_del(&item->list);
	kfree(item);
}

int __devlink_params_register(struct devlink *devlink, unsigned int port_index, struct list_head *list,
			      const struct devlink_param *params, size_t count, enum devlink_command reg_cmd,
			      enum devlink_command unreg_cmd)
{
	ovrin::mutex_guard lock(devlink->lock);
	for (size_t i = 0; i < count; i++) {
		int err = devlink_param_register_one(devlink, port_index, list, &params[i], reg_cmd);
		if (err) {
			while (i--)
				devlink_param_unregister_one(devlink, port_index, list, &params[i], unreg_cmd);
			return err;
		}
	}
	return 0;
}

void __devlink_params_unregister(struct devlink *devlink, unsigned int port_index, struct list_head *list,
				 const struct devlink_param *params, size_t count, enum devlink_command cmd)
{
	ovrin::mutex_guard lock(devlink->lock);
	for (size_t i = 0; i < count; i++)
		devlink_param_unregister_one(devlink, port_index, list, &params[i], cmd);
}

int devlink_nl_param_value_fill_one(struct sk_buff *msg, enum devlink_param_type type, int cmode,
				    const union devlink_param_value &val)
{
	struct nlattr *nest = nla_nest_start(msg, DEVLINK_ATTR_PARAM_VALUE);
	if (!nest || nla_put_u8(msg, DEVLINK_ATTR_PARAM_VALUE_CMODE, u8(cmode)))
		goto cancel;
	{
		int err = 0;
		switch (type) {
		case DEVLINK_PARAM_TYPE_U8:
			err = nla_put_u8(msg, DEVLINK_ATTR_PARAM_VALUE_DATA, val.vu8);
			break;
		case DEVLINK_PARAM_TYPE_U16:
			err = nla_put_u16(msg, DEVLINK_ATTR_PARAM_VALUE_DATA, val.vu16);
			break;
		case DEVLINK_PARAM_TYPE_U32:
			err = nla_put_u32(msg, DEVLINK_ATTR_PARAM_VALUE_DATA, val.vu32);
			break;
		case DEVLINK_PARAM_TYPE_STRING:
			err = nla_put_string(msg, DEVLINK_ATTR_PARAM_VALUE_DATA, val.vstr);
			break;
		case DEVLINK_PARAM_TYPE_BOOL:
			if (val.vbool)
				err = nla_put_flag(msg, DEVLINK_ATTR_PARAM_VALUE_DATA);
			break;
		}
		if (err)
			goto cancel;
	}
	nla_nest_end(msg, nest);
	return 0;
cancel:
	if (nest)
		nla_nest_cancel(msg, nest);
	return -EMSGSIZE;
}

int devlink_nl_param_fill(struct sk_buff *msg, struct devlink *devlink, unsigned int port_index,
			  struct devlink_param_item *item, u8 cmd, u32 portid, u32 seq, int flags)
{
	const struct devlink_param *param = item->param;
	union devlink_param_value values[DEVLINK_PARAM_CMODE_MAX + 1];
	bool has[DEVLINK_PARAM_CMODE_MAX + 1] = {};
	for (int m = 0; m <= DEVLINK_PARAM_CMODE_MAX; m++) {
		if (!(param->supported_cmodes & BIT_CMODE(m)))
			continue;
		if (m == DEVLINK_PARAM_CMODE_DRIVERINIT) {
			if (!item->driverinit_value_valid)
				return -EOPNOTSUPP;
			values[m] = item->driverinit_value;
		} else {
			if (!item->published)
				continue;
			if (!param->get)
				return -EOPNOTSUPP;
			struct devlink_param_gset_ctx ctx = {};
			ctx.cmode = static_cast<enum devlink_param_cmode>(m);
			int err = param->get(devlink, param->id, &ctx);
			if (err)
				return err;
			values[m] = ctx.val;
		}
		has[m] = true;
	}
	if (unsigned(param->type) >= ARRAY_SIZE(wire_type))
		return -EINVAL;
	void *hdr = devlink_genlmsg_put(msg, portid, seq, flags, cmd);
	if (!hdr)
		return -EMSGSIZE;
	if (devlink_nl_put_handle(msg, devlink))
		goto cancel;
	if ((cmd == DEVLINK_CMD_PORT_PARAM_GET || cmd == DEVLINK_CMD_PORT_PARAM_NEW ||
	     cmd == DEVLINK_CMD_PORT_PARAM_DEL) &&
	    nla_put_u32(msg, DEVLINK_ATTR_PORT_INDEX, port_index))
		goto cancel;
	{
		struct nlattr *param_attr = nla_nest_start(msg, DEVLINK_ATTR_PARAM);
		if (!param_attr || nla_put_string(msg, DEVLINK_ATTR_PARAM_NAME, param->name) ||
		    (param->generic && nla_put_flag(msg, DEVLINK_ATTR_PARAM_GENERIC)) ||
		    nla_put_u8(msg, DEVLINK_ATTR_PARAM_TYPE, wire_type[param->type]))
			goto cancel;
		struct nlattr *list = nla_nest_start(msg, DEVLINK_ATTR_PARAM_VALUES_LIST);
		if (!list)
			goto cancel;
		for (int m = 0; m <= DEVLINK_PARAM_CMODE_MAX; m++)
			if (has[m] && devlink_nl_param_value_fill_one(msg, param->type, m, values[m]))
				goto cancel;
		nla_nest_end(msg, list);
		nla_nest_end(msg, param_attr);
	}
	genlmsg_end(msg, hdr);
	return 0;
cancel:
	genlmsg_cancel(msg, hdr);
	return -EMSGSIZE;
}

struct devlink_param_item *devlink_param_get_from_info(struct list_head *list, struct genl_info *info)
{
	if (!info->attrs[DEVLINK_ATTR_PARAM_NAME])
		return nullptr;
	return devlink_param_find_by_name(list,
					  static_cast<const char *>(nla_data(info->attrs[DEVLINK_ATTR_PARAM_NAME])));
}

int devlink_param_get_doit(struct genl_info *info, unsigned int port_index, struct list_head *list, u8 cmd)
{
	struct devlink_param_item *item = devlink_param_get_from_info(list, info);
	if (!item)
		return -EINVAL;
	struct sk_buff *msg = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	return devlink_reply_filled(info, msg,
				    devlink_nl_param_fill(msg, devlink_info_devlink(info), port_index, item, cmd,
							  info->snd_portid, info->snd_seq, 0));
}

// The value of a set request, checked against the parameter's type.
int devlink_param_value_get_from_info(const struct devlink_param *param, struct genl_info *info,
				      union devlink_param_value *value)
{
	const struct nlattr *data = info->attrs[DEVLINK_ATTR_PARAM_VALUE_DATA];
	if (param->type != DEVLINK_PARAM_TYPE_BOOL && !data)
		return -EINVAL;
	const int len = data ? nla_len(data) : 0;
	switch (param->type) {
	case DEVLINK_PARAM_TYPE_U8:
		if (len != 1)
			return -EINVAL;
		value->vu8 = nla_get_u8(data);
		break;
	case DEVLINK_PARAM_TYPE_U16:
		if (len != 2)
			return -EINVAL;
		value->vu16 = nla_get_u16(data);
		break;
	case DEVLINK_PARAM_TYPE_U32:
		if (len != 4)
			return -EINVAL;
		value->vu32 = nla_get_u32(data);
		break;
	case DEVLINK_PARAM_TYPE_STRING: {
		const char *s = static_cast<const char *>(nla_data(data));
		const size_t n = strnlen(s, size_t(len));
		if (n == size_t(len) || n >= __DEVLINK_PARAM_MAX_STRING_VALUE)
			return -EINVAL;
		memcpy(value->vstr, s, n + 1);
		break;
	}
	case DEVLINK_PARAM_TYPE_BOOL:
		if (data && len)
			return -EINVAL;
		value->vbool = data != nullptr;
		break;
	}
	return 0;
}

int devlink_param_set_doit(struct genl_info *info, unsigned int port_index, struct list_head *list,
			   enum devlink_command cmd)
{
	struct devlink *devlink = devlink_info_devlink(info);
	struct devlink_param_item *item = devlink_param_get_from_info(list, info);
	if (!item)
		return -EINVAL;
	const struct devlink_param *param = item->param;
	const struct nlattr *type = info->attrs[DEVLINK_ATTR_PARAM_TYPE];
	if (!type || unsigned(param->type) >= ARRAY_SIZE(wire_type) || nla_get_u8(type) != wire_type[param->type])
		return -EINVAL;
	union devlink_param_value value = {};
	int err = devlink_param_value_get_from_info(param, info, &value);
	if (err)
		return err;
	if (param->validate) {
		err = param->validate(devlink, param->id, value, info->extack);
		if (err)
			return err;
	}
	const struct nlattr *cmode_attr = info->attrs[DEVLINK_ATTR_PARAM_VALUE_CMODE];
	if (!cmode_attr)
		return -EINVAL;
	const u8 cmode = nla_get_u8(cmode_attr);
	if (cmode > DEVLINK_PARAM_CMODE_MAX || !(param->supported_cmodes & BIT_CMODE(cmode)))
		return -EOPNOTSUPP;
	if (cmode == DEVLINK_PARAM_CMODE_DRIVERINIT) {
		item->driverinit_value = value;
		item->driverinit_value_valid = true;
	} else {
		if (!param->set)
			return -EOPNOTSUPP;
		struct devlink_param_gset_ctx ctx = {};
		ctx.val = value;
		ctx.cmode = static_cast<enum devlink_param_cmode>(cmode);
		err = param->set(devlink, param->id, &ctx);
		if (err)
			return err;
	}
	devlink_param_notify(devlink, port_index, item, cmd);
	return 0;
}

// The walk of a parameter dump: -EMSGSIZE when the message is full.
int param_dump_list(struct sk_buff *msg, struct netlink_callback *cb, struct devlink *devlink, unsigned int port_index,
		    struct list_head *list, u8 cmd, int start, int *idx)
{
	struct devlink_param_item *item;
	list_for_each_entry(item, list, list) {
		if (*idx < start) {
			(*idx)++;
			continue;
		}
		int err = devlink_nl_param_fill(msg, devlink, port_index, item, cmd, NETLINK_CB(cb->skb).portid,
						cb->nlh->nlmsg_seq, NLM_F_MULTI);
		if (err == -EOPNOTSUPP)
			err = 0;
		if (err)
			return err;
		(*idx)++;
	}
	return 0;
}

int param_dump(struct sk_buff *msg, struct netlink_callback *cb, bool ports)
{
	const int start = int(cb->args[0]);
	int idx = 0, err = 0;
	struct net *net = sock_net(cb->skb->sk);
	struct devlink *devlink;
	{
		ovrin::mutex_guard guard(devlink_mutex);
		list_for_each_entry(devlink, &devlink_list, list) {
			if (!net_eq(devlink_net(devlink), net))
				continue;
			ovrin::mutex_guard lock(devlink->lock);
			if (!ports) {
				err = param_dump_list(msg, cb, devlink, 0, &devlink->param_list, DEVLINK_CMD_PARAM_GET,
						      start, &idx);
			} else {
				struct devlink_port *port;
				list_for_each_entry(port, &devlink->port_list, list) {
					err = param_dump_list(msg, cb, devlink, port->index, &port->param_list,
							      DEVLINK_CMD_PORT_PARAM_GET, start, &idx);
					if (err)
						break;
				}
			}
			if (err)
				break;
		}
	}
	if (err && err != -EMSGSIZE)
		return err;
	cb->args[0] = idx;
	return int(msg->len);
}

} // namespace

extern "C" {

void devlink_param_notify(struct devlink *devlink, unsigned int port_index, struct devlink_param_item *item,
			  enum devlink_command cmd)
{
	WARN_ON(cmd != DEVLINK_CMD_PARAM_NEW && cmd != DEVLINK_CMD_PARAM_DEL && cmd != DEVLINK_CMD_PORT_PARAM_NEW &&
		cmd != DEVLINK_CMD_PORT_PARAM_DEL);
	struct sk_buff *msg = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return;
	devlink_notify_filled(devlink, msg, devlink_nl_param_fill(msg, devlink, port_index, item, u8(cmd), 0, 0, 0));
}

DEVLINK_DOIT(param_get_doit)
{
	return devlink_param_get_doit(info, 0, &devlink_info_devlink(info)->param_list, DEVLINK_CMD_PARAM_GET);
}

DEVLINK_DOIT(port_param_get_doit)
{
	struct devlink_port *port = devlink_info_port(info);
	return devlink_param_get_doit(info, port->index, &port->param_list, DEVLINK_CMD_PORT_PARAM_GET);
}

DEVLINK_DUMPIT(param_get_dumpit)
{
	return param_dump(msg, cb, false);
}

DEVLINK_DUMPIT(port_param_get_dumpit)
{
	return param_dump(msg, cb, true);
}

DEVLINK_DOIT(param_set_doit)
{
	return devlink_param_set_doit(info, 0, &devlink_info_devlink(info)->param_list, DEVLINK_CMD_PARAM_NEW);
}

DEVLINK_DOIT(port_param_set_doit)
{
	struct devlink_port *port = devlink_info_port(info);
	return devlink_param_set_doit(info, port->index, &port->param_list, DEVLINK_CMD_PORT_PARAM_NEW);
}

int devlink_params_register(struct devlink *devlink, const struct devlink_param *params, size_t params_count)
{
	return __devlink_params_register(devlink, 0, &devlink->param_list, params, params_count, DEVLINK_CMD_PARAM_NEW,
					 DEVLINK_CMD_PARAM_DEL);
}
EXPORT_SYMBOL_GPL(devlink_params_register);

void devlink_params_unregister(struct devlink *devlink, const struct devlink_param *params, size_t params_count)
{
	__devlink_params_unregister(devlink, 0, &devlink->param_list, params, params_count, DEVLINK_CMD_PARAM_DEL);
}
EXPORT_SYMBOL_GPL(devlink_params_unregister);

int devlink_port_params_register(struct devlink_port *port, const struct devlink_param *params, size_t params_count)
{
	return __devlink_params_register(port->devlink, port->index, &port->param_list, params, params_count,
					 DEVLINK_CMD_PORT_PARAM_NEW, DEVLINK_CMD_PORT_PARAM_DEL);
}
EXPORT_SYMBOL_GPL(devlink_port_params_register);

void devlink_port_params_unregister(struct devlink_port *port, const struct devlink_param *params, size_t params_count)
{
	__devlink_params_unregister(port->devlink, port->index, &port->param_list, params, params_count,
				    DEVLINK_CMD_PORT_PARAM_DEL);
}
EXPORT_SYMBOL_GPL(devlink_port_params_unregister);

void devlink_params_publish(struct devlink *devlink)
{
	struct devlink_param_item *item;
	list_for_each_entry(item, &devlink->param_list, list) {
		if (item->published)
			continue;
		item->published = true;
		devlink_param_notify(devlink, 0, item, DEVLINK_CMD_PARAM_NEW);
	}
}
EXPORT_SYMBOL_GPL(devlink_params_publish);

void devlink_params_unpublish(struct devlink *devlink)
{
	struct devlink_param_item *item;
	list_for_each_entry(item, &devlink->param_list, list) {
		if (!item->published)
			continue;
		item->published = false;
		devlink_param_notify(devlink, 0, item, DEVLINK_CMD_PARAM_DEL);
	}
}
EXPORT_SYMBOL_GPL(devlink_params_unpublish);

} // extern "C"

namespace {

int driverinit_value_get(struct list_head *list, u32 id, union devlink_param_value *val)
{
	struct devlink_param_item *item = devlink_param_find_by_id(list, id);
	if (!item)
		return -EINVAL;
	if (!item->driverinit_value_valid ||
	    !(item->param->supported_cmodes & BIT_CMODE(DEVLINK_PARAM_CMODE_DRIVERINIT)))
		return -EOPNOTSUPP;
	if (item->param->type == DEVLINK_PARAM_TYPE_STRING)
		strscpy(val->vstr, item->driverinit_value.vstr, sizeof val->vstr);
	else
		*val = item->driverinit_value;
	return 0;
}

int driverinit_value_set(struct devlink *devlink, unsigned int port_index, struct list_head *list, u32 id,
			 const union devlink_param_value &val, enum devlink_command cmd)
{
	struct devlink_param_item *item = devlink_param_find_by_id(list, id);
	if (!item)
		return -EINVAL;
	if (!(item->param->supported_cmodes & BIT_CMODE(DEVLINK_PARAM_CMODE_DRIVERINIT)))
		return -EOPNOTSUPP;
	if (item->param->type == DEVLINK_PARAM_TYPE_STRING)
		strscpy(item->driverinit_value.vstr, val.vstr, sizeof item->driverinit_value.vstr);
	else
		item->driverinit_value = val;
	item->driverinit_value_valid = true;
	devlink_param_notify(devlink, port_index, item, cmd);
	return 0;
}

} // namespace

extern "C" {

int devlink_param_driverinit_value_get(struct devlink *devlink, u32 param_id, union devlink_param_value *init_val)
{
	if (!devlink_reload_supported(devlink->ops))
		return -EOPNOTSUPP;
	return driverinit_value_get(&devlink->param_list, param_id, init_val);
}
EXPORT_SYMBOL_GPL(devlink_param_driverinit_value_get);

int devlink_param_driverinit_value_set(struct devlink *devlink, u32 param_id, union devlink_param_value init_val)
{
	return driverinit_value_set(devlink, 0, &devlink->param_list, param_id, init_val, DEVLINK_CMD_PARAM_NEW);
}
EXPORT_SYMBOL_GPL(devlink_param_driverinit_value_set);

int devlink_port_param_driverinit_value_get(struct devlink_port *port, u32 param_id,
					    union devlink_param_value *init_val)
{
	if (!devlink_reload_supported(port->devlink->ops))
		return -EOPNOTSUPP;
	return driverinit_value_get(&port->param_list, param_id, init_val);
}
EXPORT_SYMBOL_GPL(devlink_port_param_driverinit_value_get);

int devlink_port_param_driverinit_value_set(struct devlink_port *port, u32 param_id, union devlink_param_value init_val)
{
	return driverinit_value_set(port->devlink, port->index, &port->param_list, param_id, init_val,
				    DEVLINK_CMD_PORT_PARAM_NEW);
}
EXPORT_SYMBOL_GPL(devlink_port_param_driverinit_value_set);

void devlink_param_value_changed(struct devlink *devlink, u32 param_id)
{
	struct devlink_param_item *item = devlink_param_find_by_id(&devlink->param_list, param_id);
	if (WARN_ON(!item))
		return;
	devlink_param_notify(devlink, 0, item, DEVLINK_CMD_PARAM_NEW);
}
EXPORT_SYMBOL_GPL(devlink_param_value_changed);

void devlink_port_param_value_changed(struct devlink_port *port, u32 param_id)
{
	struct devlink_param_item *item = devlink_param_find_by_id(&port->param_list, param_id);
	if (WARN_ON(!item))
		return;
	devlink_param_notify(port->devlink, port->index, item, DEVLINK_CMD_PORT_PARAM_NEW);
}
EXPORT_SYMBOL_GPL(devlink_port_param_value_changed);

void devlink_param_value_str_fill(union devlink_param_value *dst_val, const char *src)
{
	WARN_ON(strscpy(dst_val->vstr, src, __DEVLINK_PARAM_MAX_STRING_VALUE) < 0);
}
EXPORT_SYMBOL_GPL(devlink_param_value_str_fill);

} // extern "C"
