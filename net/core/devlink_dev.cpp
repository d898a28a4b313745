// Instance-wide operations: reload (optionally into another namespace)
// with its statistics, flash update with progress notifications, device
// information, the embedded-switch mode, and the two ways the ethtool
// interface reaches an instance.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include "devlink_internal.h"
#include "devlink_objects.h"

namespace {

// The destination namespace a request names: null without one, or an
// error pointer.
struct net *reload_netns(struct genl_info *info, struct sk_buff *skb)
{
	struct nlattr *pid = info->attrs[DEVLINK_ATTR_NETNS_PID], *fd = info->attrs[DEVLINK_ATTR_NETNS_FD],
		      *id = info->attrs[DEVLINK_ATTR_NETNS_ID];
	if (!pid && !fd && !id)
		return nullptr;
	if (!!pid + !!fd + !!id > 1) {
		NL_SET_ERR_MSG(info->extack, "devlink: multiple netns identifying attributes specified");
		return static_cast<struct net *>(ERR_PTR(-EINVAL));
	}
	struct net *net = pid  ? get_net_ns_by_pid(pid_t(nla_get_u32(pid)))
			  : fd ? get_net_ns_by_fd(int(nla_get_u32(fd)))
			       : get_net_ns_by_id(genl_info_net(info), int(nla_get_u32(id)));
	if (IS_ERR_OR_NULL(net)) {
		NL_SET_ERR_MSG(info->extack, "devlink: Unknown network namespace");
		return static_cast<struct net *>(ERR_PTR(-EINVAL));
	}
	if (!netlink_ns_capable(skb, net->user_ns, CAP_NET_ADMIN)) {
		put_net(net);
		return static_cast<struct net *>(ERR_PTR(-EPERM));
	}
	return net;
}

void flash_notify(struct devlink *devlink, u8 cmd, const char *status_msg, const char *component, unsigned long done,
		  unsigned long total, unsigned long timeout)
{
	WARN_ON(cmd != DEVLINK_CMD_FLASH_UPDATE && cmd != DEVLINK_CMD_FLASH_UPDATE_END &&
		cmd != DEVLINK_CMD_FLASH_UPDATE_STATUS);
	struct sk_buff *msg = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return;
	void *hdr = devlink_genlmsg_put(msg, 0, 0, 0, cmd);
	if (!hdr || devlink_nl_put_handle(msg, devlink))
		goto fail;
	if (cmd == DEVLINK_CMD_FLASH_UPDATE_STATUS &&
	    ((status_msg && nla_put_string(msg, DEVLINK_ATTR_FLASH_UPDATE_STATUS_MSG, status_msg)) ||
	     (component && nla_put_string(msg, DEVLINK_ATTR_FLASH_UPDATE_COMPONENT, component)) ||
	     nla_put_u64_64bit(msg, DEVLINK_ATTR_FLASH_UPDATE_STATUS_DONE, done, DEVLINK_ATTR_PAD) ||
	     nla_put_u64_64bit(msg, DEVLINK_ATTR_FLASH_UPDATE_STATUS_TOTAL, total, DEVLINK_ATTR_PAD) ||
	     nla_put_u64_64bit(msg, DEVLINK_ATTR_FLASH_UPDATE_STATUS_TIMEOUT, timeout, DEVLINK_ATTR_PAD)))
		goto fail;
	genlmsg_end(msg, hdr);
	devlink_multicast(devlink, msg);
	return;
fail:
	nlmsg_free(msg);
}

int info_fill(struct sk_buff *msg, struct devlink *devlink, u32 portid, u32 seq, int flags,
	      struct netlink_ext_ack *extack)
{
	void *hdr = devlink_genlmsg_put(msg, portid, seq, flags, DEVLINK_CMD_INFO_GET);
	if (!hdr)
		return -EMSGSIZE;
	int err = devlink_nl_put_handle(msg, devlink);
	if (!err) {
		struct devlink_info_req req = {msg};
		err = devlink->ops->info_get(devlink, &req, extack);
	}
	if (err) {
		genlmsg_cancel(msg, hdr);
		return err;
	}
	genlmsg_end(msg, hdr);
	return 0;
}

int version_put(struct devlink_info_req *req, int attr, const char *name, const char *value)
{
	struct nlattr *nest = nla_nest_start_noflag(req->msg, attr);
	if (!nest)
		return -EMSGSIZE;
	if (nla_put_string(req->msg, DEVLINK_ATTR_INFO_VERSION_NAME, name) ||
	    nla_put_string(req->msg, DEVLINK_ATTR_INFO_VERSION_VALUE, value)) {
		nla_nest_cancel(req->msg, nest);
		return -EMSGSIZE;
	}
	nla_nest_end(req->msg, nest);
	return 0;
}

// The instance behind an interface's devlink port, or null.
struct devlink *netdev_devlink(struct net_device *dev)
{
	if (!dev->netdev_ops || !dev->netdev_ops->ndo_get_devlink_port)
		return nullptr;
	struct devlink_port *port = dev->netdev_ops->ndo_get_devlink_port(dev);
	return port ? port->devlink : nullptr;
}

// The ethtool entry points run with the routing netlink lock held; the
// driver may take it in its callbacks, so it is let go around them.
struct rtnl_dropped {
	struct net_device *dev;
	explicit rtnl_dropped(struct net_device *d) : dev(d)
	{
		dev_hold(dev);
		rtnl_unlock();
	}
	~rtnl_dropped()
	{
		rtnl_lock();
		dev_put(dev);
	}
};

} // namespace

extern "C" {

void devlink_remote_reload_actions_performed(struct devlink *devlink, enum devlink_reload_limit limit,
					     u32 actions_performed)
{
	if (WARN_ON(!actions_performed || actions_performed & 1 ||
		    actions_performed >= 1u << (DEVLINK_RELOAD_ACTION_MAX + 1) || limit > DEVLINK_RELOAD_LIMIT_MAX))
		return;
	for (unsigned int a = 1; a <= DEVLINK_RELOAD_ACTION_MAX; a++)
		if (actions_performed & (1u << a))
			devlink->stats.remote_reload_stats[limit * (DEVLINK_RELOAD_ACTION_MAX + 1) + a]++;
	devlink_notify(devlink, DEVLINK_CMD_NEW);
}
EXPORT_SYMBOL(devlink_remote_reload_actions_performed);

int devlink_reload(struct devlink *devlink, struct net *dest_net, enum devlink_reload_action action,
		   enum devlink_reload_limit limit, u32 *actions_performed, struct netlink_ext_ack *extack)
{
	if (!devlink->reload_enabled)
		return -EOPNOTSUPP;
	u32 remote[DEVLINK_RELOAD_STATS_ARRAY_SIZE];
	memcpy(remote, devlink->stats.remote_reload_stats, sizeof remote);
	struct net *cur = devlink_net(devlink);
	devlink_ns_change_notify(devlink, dest_net, cur, false);
	int err = devlink->ops->reload_down(devlink, !!dest_net, action, limit, extack);
	if (err)
		return err;
	if (dest_net && !net_eq(dest_net, cur))
		devlink->_net = dest_net;
	err = devlink->ops->reload_up(devlink, action, limit, actions_performed, extack);
	bool failed = err != 0;
	if (failed != devlink->reload_failed) {
		devlink->reload_failed = failed;
		devlink_notify(devlink, DEVLINK_CMD_NEW);
	}
	if (err)
		return err;
	devlink_ns_change_notify(devlink, dest_net, cur, true);
	WARN_ON(!(*actions_performed & (1u << action)));
	WARN_ON(memcmp(remote, devlink->stats.remote_reload_stats, sizeof remote));
	for (unsigned int a = 1; a <= DEVLINK_RELOAD_ACTION_MAX; a++)
		if (*actions_performed & (1u << a))
			devlink->stats.reload_stats[limit * (DEVLINK_RELOAD_ACTION_MAX + 1) + a]++;
	devlink_notify(devlink, DEVLINK_CMD_NEW);
	return 0;
}

int devlink_nl_cmd_reload(struct sk_buff *skb, struct genl_info *info)
{
	auto *devlink = static_cast<struct devlink *>(info->user_ptr[0]);
	const struct devlink_ops *ops = devlink->ops;
	struct netlink_ext_ack *extack = info->extack;
	struct nlattr *aa = info->attrs[DEVLINK_ATTR_RELOAD_ACTION], *la = info->attrs[DEVLINK_ATTR_RELOAD_LIMITS];
	if (!devlink_reload_supported(ops))
		return -EOPNOTSUPP;
	int err = devlink_resources_validate(devlink);
	if (err) {
		NL_SET_ERR_MSG(extack, "devlink: resources size validation failed");
		return err;
	}
	auto action =
		aa ? static_cast<enum devlink_reload_action>(nla_get_u8(aa)) : DEVLINK_RELOAD_ACTION_DRIVER_REINIT;
	if (!(ops->reload_actions & (1u << action))) {
		NL_SET_ERR_MSG(extack, "devlink: Requested reload action is not supported by the driver");
		return -EOPNOTSUPP;
	}
	auto limit = DEVLINK_RELOAD_LIMIT_UNSPEC;
	if (la) {
		struct nla_bitfield32 bf = nla_get_bitfield32(la);
		u32 sel = bf.value & bf.selector;
		if (!sel) {
			NL_SET_ERR_MSG(extack, "devlink: Invalid limit selected");
			return -EINVAL;
		}
		limit = static_cast<enum devlink_reload_limit>(__builtin_ctz(sel));
		if (sel & (sel - 1)) {
			NL_SET_ERR_MSG(extack, "devlink: Multiselection of limit is not supported");
			return -EOPNOTSUPP;
		}
		if (!(ops->reload_limits & (1u << limit))) {
			NL_SET_ERR_MSG(extack, "devlink: Requested limit is not supported by the driver");
			return -EOPNOTSUPP;
		}
		if (action == DEVLINK_RELOAD_ACTION_DRIVER_REINIT && limit == DEVLINK_RELOAD_LIMIT_NO_RESET) {
			NL_SET_ERR_MSG(extack, "devlink: Requested limit is invalid for this action");
			return -EINVAL;
		}
	}
	struct net *dest = reload_netns(info, skb);
	if (IS_ERR(dest))
		return int(PTR_ERR(dest));
	u32 performed = 0;
	err = devlink_reload(devlink, dest, action, limit, &performed, extack);
	if (dest)
		put_net(dest);
	if (err || (!aa && !la))
		return err;
	struct sk_buff *msg = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	void *hdr = devlink_genlmsg_put(msg, info->snd_portid, info->snd_seq, 0, DEVLINK_CMD_RELOAD);
	if (!hdr || devlink_nl_put_handle(msg, devlink) ||
	    nla_put_bitfield32(msg, DEVLINK_ATTR_RELOAD_ACTIONS_PERFORMED, performed, performed)) {
		nlmsg_free(msg);
		return -EMSGSIZE;
	}
	genlmsg_end(msg, hdr);
	return genlmsg_reply(msg, info);
}

void devlink_flash_update_begin_notify(struct devlink *devlink)
{
	flash_notify(devlink, DEVLINK_CMD_FLASH_UPDATE, nullptr, nullptr, 0, 0, 0);
}
EXPORT_SYMBOL(devlink_flash_update_begin_notify);

void devlink_flash_update_end_notify(struct devlink *devlink)
{
	flash_notify(devlink, DEVLINK_CMD_FLASH_UPDATE_END, nullptr, nullptr, 0, 0, 0);
}
EXPORT_SYMBOL(devlink_flash_update_end_notify);

void devlink_flash_update_status_notify(struct devlink *devlink, const char *status_msg, const char *component,
					unsigned long done, unsigned long total)
{
	flash_notify(devlink, DEVLINK_CMD_FLASH_UPDATE_STATUS, status_msg, component, done, total, 0);
}
EXPORT_SYMBOL(devlink_flash_update_status_notify);

void devlink_flash_update_timeout_notify(struct devlink *devlink, const char *status_msg, const char *component,
					 unsigned long timeout)
{
	flash_notify(devlink, DEVLINK_CMD_FLASH_UPDATE_STATUS, status_msg, component, 0, 0, timeout);
}
EXPORT_SYMBOL(devlink_flash_update_timeout_notify);

int devlink_nl_cmd_flash_update(struct sk_buff *, struct genl_info *info)
{
	auto *devlink = static_cast<struct devlink *>(info->user_ptr[0]);
	const struct devlink_ops *ops = devlink->ops;
	if (!ops->flash_update)
		return -EOPNOTSUPP;
	struct nlattr *file = info->attrs[DEVLINK_ATTR_FLASH_UPDATE_FILE_NAME];
	if (!file)
		return -EINVAL;
	struct devlink_flash_update_params params = {};
	params.file_name = static_cast<const char *>(nla_data(file));
	struct nlattr *comp = info->attrs[DEVLINK_ATTR_FLASH_UPDATE_COMPONENT];
	if (comp) {
		if (!(ops->supported_flash_update_params & DEVLINK_SUPPORT_FLASH_UPDATE_COMPONENT)) {
			NL_SET_ERR_MSG_ATTR(info->extack, comp, "component update is not supported by this device");
			return -EOPNOTSUPP;
		}
		params.component = static_cast<const char *>(nla_data(comp));
	}
	struct nlattr *mask = info->attrs[DEVLINK_ATTR_FLASH_UPDATE_OVERWRITE_MASK];
	if (mask) {
		if (!(ops->supported_flash_update_params & DEVLINK_SUPPORT_FLASH_UPDATE_OVERWRITE_MASK)) {
			NL_SET_ERR_MSG_ATTR(info->extack, mask, "overwrite settings are not supported by this device");
			return -EOPNOTSUPP;
		}
		struct nla_bitfield32 bf = nla_get_bitfield32(mask);
		params.overwrite_mask = bf.value & bf.selector;
	}
	return ops->flash_update(devlink, &params, info->extack);
}

int devlink_info_driver_name_put(struct devlink_info_req *req, const char *name)
{
	return nla_put_string(req->msg, DEVLINK_ATTR_INFO_DRIVER_NAME, name);
}
EXPORT_SYMBOL(devlink_info_driver_name_put);

int devlink_info_serial_number_put(struct devlink_info_req *req, const char *sn)
{
	return nla_put_string(req->msg, DEVLINK_ATTR_INFO_SERIAL_NUMBER, sn);
}
EXPORT_SYMBOL(devlink_info_serial_number_put);

int devlink_info_board_serial_number_put(struct devlink_info_req *req, const char *bsn)
{
	return nla_put_string(req->msg, DEVLINK_ATTR_INFO_BOARD_SERIAL_NUMBER, bsn);
}
EXPORT_SYMBOL(devlink_info_board_serial_number_put);

int devlink_info_version_fixed_put(struct devlink_info_req *req, const char *version_name, const char *version_value)
{
	return version_put(req, DEVLINK_ATTR_INFO_VERSION_FIXED, version_name, version_value);
}
EXPORT_SYMBOL(devlink_info_version_fixed_put);

int devlink_info_version_stored_put(struct devlink_info_req *req, const char *version_name, const char *version_value)
{
	return version_put(req, DEVLINK_ATTR_INFO_VERSION_STORED, version_name, version_value);
}
EXPORT_SYMBOL(devlink_info_version_stored_put);

int devlink_info_version_running_put(struct devlink_info_req *req, const char *version_name, const char *version_value)
{
	return version_put(req, DEVLINK_ATTR_INFO_VERSION_RUNNING, version_name, version_value);
}
EXPORT_SYMBOL(devlink_info_version_running_put);

int devlink_nl_cmd_info_get_doit(struct sk_buff *, struct genl_info *info)
{
	auto *devlink = static_cast<struct devlink *>(info->user_ptr[0]);
	if (!devlink->ops->info_get)
		return -EOPNOTSUPP;
	struct sk_buff *msg = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	return devlink_reply_filled(info, msg,
				    info_fill(msg, devlink, info->snd_portid, info->snd_seq, 0, info->extack));
}

int devlink_nl_cmd_info_get_dumpit(struct sk_buff *msg, struct netlink_callback *cb)
{
	int start = int(cb->args[0]), idx = 0, err = 0;
	struct net *net = sock_net(cb->skb->sk);
	ovrin::mutex_guard g(devlink_mutex);
	struct devlink *devlink;
	list_for_each_entry(devlink, &devlink_list, list) {
		if (!net_eq(devlink_net(devlink), net))
			continue;
		if (idx < start || !devlink->ops->info_get) {
			idx++;
			continue;
		}
		{
			ovrin::mutex_guard il(devlink->lock);
			err = info_fill(msg, devlink, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq, NLM_F_MULTI,
					cb->extack);
		}
		if (err == -EOPNOTSUPP)
			err = 0;
		else if (err)
			break;
		idx++;
	}
	if (err != -EMSGSIZE)
		return err;
	cb->args[0] = idx;
	return int(msg->len);
}

int devlink_nl_cmd_eswitch_get_doit(struct sk_buff *, struct genl_info *info)
{
	auto *devlink = static_cast<struct devlink *>(info->user_ptr[0]);
	const struct devlink_ops *ops = devlink->ops;
	struct sk_buff *msg = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	int err = -EMSGSIZE;
	void *hdr = devlink_genlmsg_put(msg, info->snd_portid, info->snd_seq, 0, DEVLINK_CMD_ESWITCH_GET);
	if (!hdr || devlink_nl_put_handle(msg, devlink))
		goto fail;
	if (ops->eswitch_mode_get) {
		u16 mode;
		err = ops->eswitch_mode_get(devlink, &mode);
		if (err || (err = nla_put_u16(msg, DEVLINK_ATTR_ESWITCH_MODE, mode)))
			goto fail;
	}
	if (ops->eswitch_inline_mode_get) {
		u8 mode;
		err = ops->eswitch_inline_mode_get(devlink, &mode);
		if (err || (err = nla_put_u8(msg, DEVLINK_ATTR_ESWITCH_INLINE_MODE, mode)))
			goto fail;
	}
	if (ops->eswitch_encap_mode_get) {
		u8 mode;
		err = ops->eswitch_encap_mode_get(devlink, &mode);
		if (err || (err = nla_put_u8(msg, DEVLINK_ATTR_ESWITCH_ENCAP_MODE, mode)))
			goto fail;
	}
	genlmsg_end(msg, hdr);
	return genlmsg_reply(msg, info);
fail:
	nlmsg_free(msg);
	return err;
}

int devlink_nl_cmd_eswitch_set_doit(struct sk_buff *, struct genl_info *info)
{
	auto *devlink = static_cast<struct devlink *>(info->user_ptr[0]);
	const struct devlink_ops *ops = devlink->ops;
	struct nlattr **a = info->attrs;
	int err;
	if (a[DEVLINK_ATTR_ESWITCH_MODE]) {
		if (!ops->eswitch_mode_set)
			return -EOPNOTSUPP;
		err = ops->eswitch_mode_set(devlink, nla_get_u16(a[DEVLINK_ATTR_ESWITCH_MODE]), info->extack);
		if (err)
			return err;
	}
	if (a[DEVLINK_ATTR_ESWITCH_INLINE_MODE]) {
		if (!ops->eswitch_inline_mode_set)
			return -EOPNOTSUPP;
		err = ops->eswitch_inline_mode_set(devlink, nla_get_u8(a[DEVLINK_ATTR_ESWITCH_INLINE_MODE]),
						   info->extack);
		if (err)
			return err;
	}
	if (a[DEVLINK_ATTR_ESWITCH_ENCAP_MODE]) {
		if (!ops->eswitch_encap_mode_set)
			return -EOPNOTSUPP;
		return ops->eswitch_encap_mode_set(devlink, nla_get_u8(a[DEVLINK_ATTR_ESWITCH_ENCAP_MODE]),
						   info->extack);
	}
	return 0;
}

void devlink_compat_running_version(struct net_device *dev, char *buf, size_t len)
{
	rtnl_dropped r(dev);
	struct devlink *devlink = netdev_devlink(dev);
	if (!devlink || !devlink->ops->info_get)
		return;
	ovrin::mutex_guard g(devlink->lock);
	struct sk_buff *msg = nlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return;
	struct devlink_info_req req = {msg};
	if (!devlink->ops->info_get(devlink, &req, nullptr)) {
		struct nlattr *top;
		int rem;
		nla_for_each_attr(top, reinterpret_cast<struct nlattr *>(msg->data), int(msg->len), rem) {
			if (nla_type(top) != DEVLINK_ATTR_INFO_VERSION_RUNNING)
				continue;
			struct nlattr *in;
			int rem2;
			nla_for_each_nested(in, top, rem2)
				if (nla_type(in) == DEVLINK_ATTR_INFO_VERSION_VALUE) {
					strlcat(buf, static_cast<const char *>(nla_data(in)), len);
					strlcat(buf, " ", len);
				}
		}
	}
	nlmsg_free(msg);
}

int devlink_compat_flash_update(struct net_device *dev, const char *file_name)
{
	rtnl_dropped r(dev);
	struct devlink *devlink = netdev_devlink(dev);
	if (!devlink || !devlink->ops->flash_update)
		return -EOPNOTSUPP;
	struct devlink_flash_update_params params = {};
	params.file_name = file_name;
	ovrin::mutex_guard g(devlink->lock);
	return devlink->ops->flash_update(devlink, &params, nullptr);
}

} // extern "C"
