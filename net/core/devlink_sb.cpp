// Shared buffers: the packet memory of a switch, split into ingress and
// egress pools.  Devlink keeps each buffer's description; the pools, the
// ports' quotas in them, the binding of the ports' traffic classes and
// the occupancy live in the driver and are read and set through its
// callbacks.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/net_namespace.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include "devlink_internal.h"

struct devlink_sb {
	struct list_head list;
	unsigned int index;
	u32 size;
	u16 ingress_pools_count;
	u16 egress_pools_count;
	u16 ingress_tc_count;
	u16 egress_tc_count;
};

namespace {

// The objects a message describes, each with its command.
enum kind : u8 { SB, POOL, PORT_POOL, TC_BIND };
constexpr u8 kind_cmd[] = {DEVLINK_CMD_SB_NEW, DEVLINK_CMD_SB_POOL_NEW, DEVLINK_CMD_SB_PORT_POOL_NEW,
			   DEVLINK_CMD_SB_TC_POOL_BIND_NEW};

// One object: the buffer, the port (port pools and bindings), the pool
// or traffic class index and the binding's pool type.
struct entry {
	struct devlink *devlink;
	struct devlink_sb *sb;
	struct devlink_port *port;
	u16 index;
	u8 pool_type;
};

u16 pool_count(const struct devlink_sb *sb)
{
	return u16(sb->ingress_pools_count + sb->egress_pools_count);
}

struct devlink_sb *sb_by_index(struct devlink *devlink, unsigned int index)
{
	struct devlink_sb *sb;
	list_for_each_entry(sb, &devlink->sb_list, list)
		if (sb->index == index)
			return sb;
	return nullptr;
}

// Whether the driver can read the kind (a buffer needs nothing).
bool has_reader(const struct devlink_ops *ops, kind k)
{
	switch (k) {
	case POOL:
		return ops->sb_pool_get;
	case PORT_POOL:
		return ops->sb_port_pool_get;
	case TC_BIND:
		return ops->sb_tc_pool_bind_get;
	default:
		return true;
	}
}

int occ_put(struct sk_buff *msg, const entry &e, kind k)
{
	const struct devlink_ops *ops = e.devlink->ops;
	u32 cur, max;
	int err;
	if (k == PORT_POOL && ops->sb_occ_port_pool_get)
		err = ops->sb_occ_port_pool_get(e.port, e.sb->index, e.index, &cur, &max);
	else if (k == TC_BIND && ops->sb_occ_tc_port_bind_get)
		err = ops->sb_occ_tc_port_bind_get(e.port, e.sb->index, e.index, e.pool_type, &cur, &max);
	else
		return 0;
	if (err)
		return err == -EOPNOTSUPP ? 0 : err;
	if (nla_put_u32(msg, DEVLINK_ATTR_SB_OCC_CUR, cur) || nla_put_u32(msg, DEVLINK_ATTR_SB_OCC_MAX, max))
		return -EMSGSIZE;
	return 0;
}

// The driver's answer first, then the message; nothing is left in msg
// on an error.
int fill(struct sk_buff *msg, kind k, const entry &e, u32 portid, u32 seq, int flags)
{
	const struct devlink_ops *ops = e.devlink->ops;
	struct devlink_sb *sb = e.sb;
	struct devlink_sb_pool_info pool = {};
	u32 threshold = 0;
	u16 pool_index = 0;
	int err = 0;
	if (k == POOL)
		err = ops->sb_pool_get(e.devlink, sb->index, e.index, &pool);
	else if (k == PORT_POOL)
		err = ops->sb_port_pool_get(e.port, sb->index, e.index, &threshold);
	else if (k == TC_BIND)
		err = ops->sb_tc_pool_bind_get(e.port, sb->index, e.index, e.pool_type, &pool_index, &threshold);
	if (err)
		return err;
	void *hdr = devlink_genlmsg_put(msg, portid, seq, flags, kind_cmd[k]);
	if (!hdr)
		return -EMSGSIZE;
	err = -EMSGSIZE;
	if (devlink_nl_put_handle(msg, e.devlink) ||
	    (e.port && nla_put_u32(msg, DEVLINK_ATTR_PORT_INDEX, e.port->index)) ||
	    nla_put_u32(msg, DEVLINK_ATTR_SB_INDEX, sb->index))
		goto cancel;
	switch (k) {
	case SB:
		if (nla_put_u32(msg, DEVLINK_ATTR_SB_SIZE, sb->size) ||
		    nla_put_u16(msg, DEVLINK_ATTR_SB_INGRESS_POOL_COUNT, sb->ingress_pools_count) ||
		    nla_put_u16(msg, DEVLINK_ATTR_SB_EGRESS_POOL_COUNT, sb->egress_pools_count) ||
		    nla_put_u16(msg, DEVLINK_ATTR_SB_INGRESS_TC_COUNT, sb->ingress_tc_count) ||
		    nla_put_u16(msg, DEVLINK_ATTR_SB_EGRESS_TC_COUNT, sb->egress_tc_count))
			goto cancel;
		break;
	case POOL:
		if (nla_put_u16(msg, DEVLINK_ATTR_SB_POOL_INDEX, e.index) ||
		    nla_put_u8(msg, DEVLINK_ATTR_SB_POOL_TYPE, u8(pool.pool_type)) ||
		    nla_put_u32(msg, DEVLINK_ATTR_SB_POOL_SIZE, pool.size) ||
		    nla_put_u8(msg, DEVLINK_ATTR_SB_POOL_THRESHOLD_TYPE, u8(pool.threshold_type)) ||
		    nla_put_u32(msg, DEVLINK_ATTR_SB_POOL_CELL_SIZE, pool.cell_size))
			goto cancel;
		break;
	case PORT_POOL:
		if (nla_put_u16(msg, DEVLINK_ATTR_SB_POOL_INDEX, e.index) ||
		    nla_put_u32(msg, DEVLINK_ATTR_SB_THRESHOLD, threshold))
			goto cancel;
		break;
	case TC_BIND:
		if (nla_put_u16(msg, DEVLINK_ATTR_SB_TC_INDEX, e.index) ||
		    nla_put_u8(msg, DEVLINK_ATTR_SB_POOL_TYPE, e.pool_type) ||
		    nla_put_u16(msg, DEVLINK_ATTR_SB_POOL_INDEX, pool_index) ||
		    nla_put_u32(msg, DEVLINK_ATTR_SB_THRESHOLD, threshold))
			goto cancel;
		break;
	}
	err = occ_put(msg, e, k);
	if (err)
		goto cancel;
	genlmsg_end(msg, hdr);
	return 0;
cancel:
	genlmsg_cancel(msg, hdr);
	return err;
}

int reply(struct genl_info *info, kind k, const entry &e)
{
	if (!has_reader(e.devlink->ops, k))
		return -EOPNOTSUPP;
	struct sk_buff *msg = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	return devlink_reply_filled(info, msg, fill(msg, k, e, info->snd_portid, info->snd_seq, 0));
}

// Each of these resolves one argument of a request into e: 0 or the
// error.
int resolve_sb(struct genl_info *info, entry &e)
{
	e.devlink = devlink_info_devlink(info);
	e.port = devlink_info_port(info);
	if (!info->attrs[DEVLINK_ATTR_SB_INDEX])
		return -EINVAL;
	e.sb = sb_by_index(e.devlink, nla_get_u32(info->attrs[DEVLINK_ATTR_SB_INDEX]));
	return e.sb ? 0 : -ENODEV;
}

int resolve_pool(struct genl_info *info, entry &e, u16 *pool_index)
{
	struct nlattr *a = info->attrs[DEVLINK_ATTR_SB_POOL_INDEX];
	if (!a || nla_get_u16(a) >= pool_count(e.sb))
		return -EINVAL;
	*pool_index = nla_get_u16(a);
	return 0;
}

// The pool type, then the traffic class below that direction's count.
int resolve_tc(struct genl_info *info, entry &e)
{
	struct nlattr *type = info->attrs[DEVLINK_ATTR_SB_POOL_TYPE];
	if (!type || nla_get_u8(type) > DEVLINK_SB_POOL_TYPE_EGRESS)
		return -EINVAL;
	e.pool_type = nla_get_u8(type);
	struct nlattr *tc = info->attrs[DEVLINK_ATTR_SB_TC_INDEX];
	u16 count = e.pool_type == DEVLINK_SB_POOL_TYPE_INGRESS ? e.sb->ingress_tc_count : e.sb->egress_tc_count;
	if (!tc || nla_get_u16(tc) >= count)
		return -EINVAL;
	e.index = nla_get_u16(tc);
	return 0;
}

int resolve_threshold(struct genl_info *info, u32 *threshold)
{
	if (!info->attrs[DEVLINK_ATTR_SB_THRESHOLD])
		return -EINVAL;
	*threshold = nla_get_u32(info->attrs[DEVLINK_ATTR_SB_THRESHOLD]);
	return 0;
}

// The entries of one buffer from *idx on, those below start passed over.
int dump_sb(struct sk_buff *msg, struct netlink_callback *cb, kind k, entry &e, int start, int *idx)
{
	auto one = [&]() -> int {
		if (*idx < start) {
			++*idx;
			return 0;
		}
		int err = fill(msg, k, e, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq, NLM_F_MULTI);
		if (!err)
			++*idx;
		return err;
	};
	if (k == SB)
		return one();
	if (k == POOL) {
		for (e.index = 0; e.index < pool_count(e.sb); e.index++)
			if (int err = one())
				return err;
		return 0;
	}
	list_for_each_entry(e.port, &e.devlink->port_list, list) {
		if (k == PORT_POOL) {
			for (e.index = 0; e.index < pool_count(e.sb); e.index++)
				if (int err = one())
					return err;
			continue;
		}
		for (e.pool_type = 0; e.pool_type <= DEVLINK_SB_POOL_TYPE_EGRESS; e.pool_type++) {
			u16 count = e.pool_type ? e.sb->egress_tc_count : e.sb->ingress_tc_count;
			for (e.index = 0; e.index < count; e.index++)
				if (int err = one())
					return err;
		}
	}
	return 0;
}

int dump(struct sk_buff *msg, struct netlink_callback *cb, kind k)
{
	int start = int(cb->args[0]), idx = 0, err = 0;
	struct net *net = sock_net(cb->skb->sk);
	{
		ovrin::mutex_guard g(devlink_mutex);
		struct devlink *devlink;
		list_for_each_entry(devlink, &devlink_list, list) {
			if (!net_eq(devlink_net(devlink), net) || !has_reader(devlink->ops, k))
				continue;
			ovrin::mutex_guard il(devlink->lock);
			entry e = {devlink, nullptr, nullptr, 0, 0};
			list_for_each_entry(e.sb, &devlink->sb_list, list) {
				e.port = nullptr;
				err = dump_sb(msg, cb, k, e, start, &idx);
				if (err == -EOPNOTSUPP)
					err = 0;
				else if (err)
					goto out;
			}
		}
	}
out:
	cb->args[0] = idx;
	return k == SB || err == -EMSGSIZE ? int(msg->len) : err;
}

} // namespace

extern "C" {

int devlink_sb_register(struct devlink *devlink, unsigned int sb_index, u32 size, u16 ingress_pools_count,
			u16 egress_pools_count, u16 ingress_tc_count, u16 egress_tc_count)
{
	ovrin::mutex_guard g(devlink->lock);
	if (sb_by_index(devlink, sb_index))
		return -EEXIST;
	auto *sb = static_cast<struct devlink_sb *>(kzalloc(sizeof(struct devlink_sb), GFP_KERNEL));
	if (!sb)
		return -ENOMEM;
	sb->index = sb_index;
	sb->size = size;
	sb->ingress_pools_count = ingress_pools_count;
	sb->egress_pools_count = egress_pools_count;
	sb->ingress_tc_count = ingress_tc_count;
	sb->egress_tc_count = egress_tc_count;
	list_add_tail(&sb->list, &devlink->sb_list);
	return 0;
}
EXPORT_SYMBOL_GPL(devlink_sb_register);

void devlink_sb_unregister(struct devlink *devlink, unsigned int sb_index)
{
	ovrin::mutex_guard g(devlink->lock);
	struct devlink_sb *sb = sb_by_index(devlink, sb_index);
	if (WARN_ON(!sb))
		return;
	list_del(&sb->list);
	kfree(sb);
}
EXPORT_SYMBOL_GPL(devlink_sb_unregister);

DEVLINK_DOIT(sb_get_doit)
{
	entry e = {};
	int err = resolve_sb(info, e);
	return err ? err : reply(info, SB, e);
}

DEVLINK_DUMPIT(sb_get_dumpit)
{
	return dump(msg, cb, SB);
}

DEVLINK_DOIT(sb_pool_get_doit)
{
	entry e = {};
	int err = resolve_sb(info, e);
	if (!err)
		err = resolve_pool(info, e, &e.index);
	return err ? err : reply(info, POOL, e);
}

DEVLINK_DUMPIT(sb_pool_get_dumpit)
{
	return dump(msg, cb, POOL);
}

DEVLINK_DOIT(sb_pool_set_doit)
{
	entry e = {};
	int err = resolve_sb(info, e);
	if (!err)
		err = resolve_pool(info, e, &e.index);
	if (err)
		return err;
	struct nlattr *type = info->attrs[DEVLINK_ATTR_SB_POOL_THRESHOLD_TYPE];
	if (!type || nla_get_u8(type) > DEVLINK_SB_THRESHOLD_TYPE_DYNAMIC || !info->attrs[DEVLINK_ATTR_SB_POOL_SIZE])
		return -EINVAL;
	if (!e.devlink->ops->sb_pool_set)
		return -EOPNOTSUPP;
	return e.devlink->ops->sb_pool_set(e.devlink, e.sb->index, e.index,
					   nla_get_u32(info->attrs[DEVLINK_ATTR_SB_POOL_SIZE]), nla_get_u8(type),
					   info->extack);
}

DEVLINK_DOIT(sb_port_pool_get_doit)
{
	entry e = {};
	int err = resolve_sb(info, e);
	if (!err)
		err = resolve_pool(info, e, &e.index);
	return err ? err : reply(info, PORT_POOL, e);
}

DEVLINK_DUMPIT(sb_port_pool_get_dumpit)
{
	return dump(msg, cb, PORT_POOL);
}

DEVLINK_DOIT(sb_port_pool_set_doit)
{
	entry e = {};
	u32 threshold = 0;
	int err = resolve_sb(info, e);
	if (!err)
		err = resolve_pool(info, e, &e.index);
	if (!err)
		err = resolve_threshold(info, &threshold);
	if (err)
		return err;
	if (!e.devlink->ops->sb_port_pool_set)
		return -EOPNOTSUPP;
	return e.devlink->ops->sb_port_pool_set(e.port, e.sb->index, e.index, threshold, info->extack);
}

DEVLINK_DOIT(sb_tc_pool_bind_get_doit)
{
	entry e = {};
	int err = resolve_sb(info, e);
	if (!err)
		err = resolve_tc(info, e);
	return err ? err : reply(info, TC_BIND, e);
}

DEVLINK_DUMPIT(sb_tc_pool_bind_get_dumpit)
{
	return dump(msg, cb, TC_BIND);
}

DEVLINK_DOIT(sb_tc_pool_bind_set_doit)
{
	entry e = {};
	u16 pool_index = 0;
	u32 threshold = 0;
	int err = resolve_sb(info, e);
	if (!err)
		err = resolve_tc(info, e);
	if (!err)
		err = resolve_pool(info, e, &pool_index);
	if (!err)
		err = resolve_threshold(info, &threshold);
	if (err)
		return err;
	if (!e.devlink->ops->sb_tc_pool_bind_set)
		return -EOPNOTSUPP;
	return e.devlink->ops->sb_tc_pool_bind_set(e.port, e.sb->index, e.index, e.pool_type, pool_index, threshold,
						   info->extack);
}

DEVLINK_DOIT(sb_occ_snapshot_doit)
{
	entry e = {};
	int err = resolve_sb(info, e);
	if (err)
		return err;
	if (!e.devlink->ops->sb_occ_snapshot)
		return -EOPNOTSUPP;
	return e.devlink->ops->sb_occ_snapshot(e.devlink, e.sb->index);
}

DEVLINK_DOIT(sb_occ_max_clear_doit)
{
	entry e = {};
	int err = resolve_sb(info, e);
	if (err)
		return err;
	if (!e.devlink->ops->sb_occ_max_clear)
		return -EOPNOTSUPP;
	return e.devlink->ops->sb_occ_max_clear(e.devlink, e.sb->index);
}

} // extern "C"
