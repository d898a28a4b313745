// Regions and snapshots: named address spaces of a device (an instance's
// or a port's) that the driver, or a request, captures as byte copies;
// the snapshot ids an instance's regions share, with their use counts;
// and the requests that list, take, delete and read snapshots.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/net_namespace.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include "devlink_internal.h"

struct devlink_region {
	struct devlink *devlink;
	struct devlink_port *port;
	struct list_head list;
	union {
		const struct devlink_region_ops *ops;
		const struct devlink_port_region_ops *port_ops;
	};
	struct list_head snapshot_list;
	u32 max_snapshots;
	u32 cur_snapshots;
	u64 size;
};

struct devlink_snapshot {
	struct list_head list;
	struct devlink_region *region;
	u8 *data;
	u32 id;
};

namespace {

constexpr u64 CHUNK_SIZE = 256;

const char *region_name(const struct devlink_region *r)
{
	return r->port ? r->port_ops->name : r->ops->name;
}

void free_data(const struct devlink_region *r, u8 *data)
{
	if (r->port)
		r->port_ops->destructor(data);
	else
		r->ops->destructor(data);
}

struct devlink_region *region_by_name(struct list_head *list, const char *name)
{
	struct devlink_region *r;
	list_for_each_entry(r, list, list)
		if (!strcmp(region_name(r), name))
			return r;
	return nullptr;
}

struct devlink_snapshot *snapshot_by_id(struct devlink_region *r, u32 id)
{
	struct devlink_snapshot *s;
	list_for_each_entry(s, &r->snapshot_list, list)
		if (s->id == id)
			return s;
	return nullptr;
}

// The region a request names (with PORT_INDEX, among the port's): the
// region, or an error pointer (-EINVAL without a name or for an unknown
// one, -ENODEV for an unknown port).  With extack, the texts of a new
// snapshot's request.
struct devlink_region *region_from_attrs(struct devlink *devlink, struct nlattr **attrs, struct netlink_ext_ack *extack)
{
	if (!attrs[DEVLINK_ATTR_REGION_NAME]) {
		NL_SET_ERR_MSG(extack, "devlink: No region name provided");
		return static_cast<struct devlink_region *>(ERR_PTR(-EINVAL));
	}
	struct list_head *list = &devlink->region_list;
	if (attrs[DEVLINK_ATTR_PORT_INDEX]) {
		struct devlink_port *port =
			devlink_port_get_by_index(devlink, nla_get_u32(attrs[DEVLINK_ATTR_PORT_INDEX]));
		if (!port)
			return static_cast<struct devlink_region *>(ERR_PTR(-ENODEV));
		list = &port->region_list;
	}
	struct devlink_region *r =
		region_by_name(list, static_cast<const char *>(nla_data(attrs[DEVLINK_ATTR_REGION_NAME])));
	if (!r) {
		NL_SET_ERR_MSG(extack, "devlink: The requested region does not exist");
		return static_cast<struct devlink_region *>(ERR_PTR(-EINVAL));
	}
	return r;
}

int put_header(struct sk_buff *msg, struct devlink_region *r, const char *name)
{
	if (devlink_nl_put_handle(msg, r->devlink) ||
	    (r->port && nla_put_u32(msg, DEVLINK_ATTR_PORT_INDEX, r->port->index)) ||
	    nla_put_string(msg, DEVLINK_ATTR_REGION_NAME, name))
		return -EMSGSIZE;
	return 0;
}

// A region message (REGION_GET, with its snapshots) or an announcement
// (REGION_NEW or REGION_DEL, of the snapshot when there is one).
int fill(struct sk_buff *msg, struct devlink_region *r, struct devlink_snapshot *snapshot, u8 cmd, u32 portid, u32 seq,
	 int flags)
{
	void *hdr = devlink_genlmsg_put(msg, portid, seq, flags, cmd);
	if (!hdr)
		return -EMSGSIZE;
	if (put_header(msg, r, region_name(r)))
		goto cancel;
	if (cmd == DEVLINK_CMD_REGION_GET) {
		if (nla_put_u64_64bit(msg, DEVLINK_ATTR_REGION_SIZE, r->size, DEVLINK_ATTR_PAD))
			goto cancel;
		struct nlattr *all = nla_nest_start(msg, DEVLINK_ATTR_REGION_SNAPSHOTS);
		if (!all)
			goto cancel;
		struct devlink_snapshot *s;
		list_for_each_entry(s, &r->snapshot_list, list) {
			struct nlattr *one = nla_nest_start(msg, DEVLINK_ATTR_REGION_SNAPSHOT);
			if (!one || nla_put_u32(msg, DEVLINK_ATTR_REGION_SNAPSHOT_ID, s->id))
				goto cancel;
			nla_nest_end(msg, one);
		}
		nla_nest_end(msg, all);
	} else if (snapshot ? nla_put_u32(msg, DEVLINK_ATTR_REGION_SNAPSHOT_ID, snapshot->id)
			    : nla_put_u64_64bit(msg, DEVLINK_ATTR_REGION_SIZE, r->size, DEVLINK_ATTR_PAD)) {
		goto cancel;
	}
	genlmsg_end(msg, hdr);
	return 0;
cancel:
	genlmsg_cancel(msg, hdr);
	return -EMSGSIZE;
}

// Announces a region or a snapshot; a message that cannot be made is
// dropped.
void notify(struct devlink_region *r, struct devlink_snapshot *snapshot, u8 cmd)
{
	struct sk_buff *msg = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return;
	devlink_notify_filled(r->devlink, msg, fill(msg, r, snapshot, cmd, 0, 0, 0));
}

// The snapshot id table: each id maps to the number of its snapshots and
// of its holders that have not put it back.

int id_increment(struct devlink *devlink, u32 id)
{
	void *entry = xa_load(&devlink->snapshot_ids, id);
	if (WARN_ON(!entry || !xa_is_value(entry)))
		return -EINVAL;
	return xa_err(xa_store(&devlink->snapshot_ids, id, xa_mk_value(xa_to_value(entry) + 1), GFP_KERNEL));
}

// An id a request inserted has count 0 until its snapshot is made: a
// failure then removes it as it removes the last use of any other.
void id_decrement(struct devlink *devlink, u32 id)
{
	void *entry = xa_load(&devlink->snapshot_ids, id);
	if (WARN_ON(!entry || !xa_is_value(entry)))
		return;
	unsigned long count = xa_to_value(entry);
	if (count > 1)
		xa_store(&devlink->snapshot_ids, id, xa_mk_value(count - 1), GFP_KERNEL);
	else
		xa_erase(&devlink->snapshot_ids, id);
}

int id_get(struct devlink *devlink, u32 *id)
{
	return xa_alloc(&devlink->snapshot_ids, id, xa_mk_value(1), xa_limit_32b, GFP_KERNEL);
}

// Under the instance lock; *made, when asked, is the new snapshot.
int snapshot_create(struct devlink_region *r, u8 *data, u32 id, struct devlink_snapshot **made = nullptr)
{
	if (r->cur_snapshots == r->max_snapshots)
		return -ENOSPC;
	if (snapshot_by_id(r, id))
		return -EEXIST;
	auto *s = static_cast<struct devlink_snapshot *>(kzalloc(sizeof(struct devlink_snapshot), GFP_KERNEL));
	if (!s)
		return -ENOMEM;
	int err = id_increment(r->devlink, id);
	if (err) {
		kfree(s);
		return err;
	}
	s->id = id;
	s->region = r;
	s->data = data;
	list_add_tail(&s->list, &r->snapshot_list);
	r->cur_snapshots++;
	notify(r, s, DEVLINK_CMD_REGION_NEW);
	if (made)
		*made = s;
	return 0;
}

void snapshot_del(struct devlink_region *r, struct devlink_snapshot *s)
{
	notify(r, s, DEVLINK_CMD_REGION_DEL);
	r->cur_snapshots--;
	list_del(&s->list);
	free_data(r, s->data);
	id_decrement(r->devlink, s->id);
	kfree(s);
}

struct devlink_region *region_create(struct devlink *devlink, struct devlink_port *port, const void *ops,
				     const char *name, bool has_destructor, u32 max_snapshots, u64 size)
{
	if (WARN_ON(!ops || !has_destructor))
		return static_cast<struct devlink_region *>(ERR_PTR(-EINVAL));
	ovrin::mutex_guard g(devlink->lock);
	struct list_head *list = port ? &port->region_list : &devlink->region_list;
	if (region_by_name(list, name))
		return static_cast<struct devlink_region *>(ERR_PTR(-EEXIST));
	auto *r = static_cast<struct devlink_region *>(kzalloc(sizeof(struct devlink_region), GFP_KERNEL));
	if (!r)
		return static_cast<struct devlink_region *>(ERR_PTR(-ENOMEM));
	r->devlink = devlink;
	r->port = port;
	r->ops = static_cast<const struct devlink_region_ops *>(ops);
	r->max_snapshots = max_snapshots;
	r->size = size;
	INIT_LIST_HEAD(&r->snapshot_list);
	list_add_tail(&r->list, list);
	notify(r, nullptr, DEVLINK_CMD_REGION_NEW);
	return r;
}

// One chunk of the snapshot's data at its offset.
int chunk_put(struct sk_buff *msg, const u8 *data, u32 len, u64 addr)
{
	struct nlattr *nest = nla_nest_start(msg, DEVLINK_ATTR_REGION_CHUNK);
	if (!nest)
		return -EMSGSIZE;
	if (nla_put(msg, DEVLINK_ATTR_REGION_CHUNK_DATA, int(len), data) ||
	    nla_put_u64_64bit(msg, DEVLINK_ATTR_REGION_CHUNK_ADDR, addr, DEVLINK_ATTR_PAD)) {
		nla_nest_cancel(msg, nest);
		return -EMSGSIZE;
	}
	nla_nest_end(msg, nest);
	return 0;
}

} // namespace

extern "C" {

struct devlink_region *devlink_region_create(struct devlink *devlink, const struct devlink_region_ops *ops,
					     u32 region_max_snapshots, u64 region_size)
{
	return region_create(devlink, nullptr, ops, ops ? ops->name : nullptr, ops && ops->destructor,
			     region_max_snapshots, region_size);
}
EXPORT_SYMBOL_GPL(devlink_region_create);

struct devlink_region *devlink_port_region_create(struct devlink_port *port, const struct devlink_port_region_ops *ops,
						  u32 region_max_snapshots, u64 region_size)
{
	return region_create(port->devlink, port, ops, ops ? ops->name : nullptr, ops && ops->destructor,
			     region_max_snapshots, region_size);
}
EXPORT_SYMBOL_GPL(devlink_port_region_create);

void devlink_region_destroy(struct devlink_region *region)
{
	{
		ovrin::mutex_guard g(region->devlink->lock);
		struct devlink_snapshot *s, *tmp;
		list_for_each_entry_safe(s, tmp, &region->snapshot_list, list)
			snapshot_del(region, s);
		list_del(&region->list);
		notify(region, nullptr, DEVLINK_CMD_REGION_DEL);
	}
	kfree(region);
}
EXPORT_SYMBOL_GPL(devlink_region_destroy);

int devlink_region_snapshot_id_get(struct devlink *devlink, u32 *id)
{
	ovrin::mutex_guard g(devlink->lock);
	return id_get(devlink, id);
}
EXPORT_SYMBOL_GPL(devlink_region_snapshot_id_get);

void devlink_region_snapshot_id_put(struct devlink *devlink, u32 id)
{
	ovrin::mutex_guard g(devlink->lock);
	id_decrement(devlink, id);
}
EXPORT_SYMBOL_GPL(devlink_region_snapshot_id_put);

int devlink_region_snapshot_create(struct devlink_region *region, u8 *data, u32 snapshot_id)
{
	ovrin::mutex_guard g(region->devlink->lock);
	return snapshot_create(region, data, snapshot_id);
}
EXPORT_SYMBOL_GPL(devlink_region_snapshot_create);

DEVLINK_DOIT(region_get_doit)
{
	struct devlink_region *r = region_from_attrs(devlink_info_devlink(info), info->attrs, nullptr);
	if (IS_ERR(r))
		return int(PTR_ERR(r));
	struct sk_buff *msg = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	return devlink_reply_filled(info, msg,
				    fill(msg, r, nullptr, DEVLINK_CMD_REGION_GET, info->snd_portid, info->snd_seq, 0));
}

DEVLINK_DUMPIT(region_get_dumpit)
{
	int start = int(cb->args[0]), idx = 0;
	struct net *net = sock_net(cb->skb->sk);
	// Each region list of an instance: its own, then its ports' in order.
	auto walk = [&](struct list_head *list) -> bool {
		struct devlink_region *r;
		list_for_each_entry(r, list, list) {
			if (idx < start) {
				idx++;
				continue;
			}
			if (fill(msg, r, nullptr, DEVLINK_CMD_REGION_GET, NETLINK_CB(cb->skb).portid,
				 cb->nlh->nlmsg_seq, NLM_F_MULTI))
				return false;
			idx++;
		}
		return true;
	};
	ovrin::mutex_guard g(devlink_mutex);
	struct devlink *devlink;
	list_for_each_entry(devlink, &devlink_list, list) {
		if (!net_eq(devlink_net(devlink), net))
			continue;
		ovrin::mutex_guard il(devlink->lock);
		if (!walk(&devlink->region_list))
			goto out;
		struct devlink_port *port;
		list_for_each_entry(port, &devlink->port_list, list)
			if (!walk(&port->region_list))
				goto out;
	}
out:
	cb->args[0] = idx;
	return int(msg->len);
}

DEVLINK_DOIT(region_new)
{
	struct devlink *devlink = devlink_info_devlink(info);
	struct devlink_region *r = region_from_attrs(devlink, info->attrs, info->extack);
	if (IS_ERR(r))
		return int(PTR_ERR(r));
	if (r->port ? !r->port_ops->snapshot : !r->ops->snapshot) {
		NL_SET_ERR_MSG(info->extack,
			       "devlink: The requested region does not support taking an immediate snapshot");
		return -EOPNOTSUPP;
	}
	if (r->cur_snapshots == r->max_snapshots) {
		NL_SET_ERR_MSG(info->extack, "devlink: The region has reached the maximum number of stored snapshots");
		return -ENOSPC;
	}
	struct nlattr *id_attr = info->attrs[DEVLINK_ATTR_REGION_SNAPSHOT_ID];
	u32 id;
	int err;
	if (id_attr) {
		id = nla_get_u32(id_attr);
		if (snapshot_by_id(r, id)) {
			NL_SET_ERR_MSG(info->extack, "devlink: The requested snapshot id is already in use");
			return -EEXIST;
		}
		err = xa_insert(&devlink->snapshot_ids, id, xa_mk_value(0), GFP_KERNEL);
		if (err)
			return err == -EBUSY ? -EEXIST : err;
	} else {
		err = id_get(devlink, &id);
		if (err) {
			NL_SET_ERR_MSG(info->extack, "devlink: Failed to allocate a new snapshot id");
			return err;
		}
	}
	u8 *data = nullptr;
	err = r->port ? r->port_ops->snapshot(r->port, r->port_ops, info->extack, &data)
		      : r->ops->snapshot(devlink, r->ops, info->extack, &data);
	if (err)
		goto put_id;
	struct devlink_snapshot *s;
	err = snapshot_create(r, data, id, &s);
	if (err) {
		free_data(r, data);
		goto put_id;
	}
	if (!id_attr) {
		// The snapshot holds the id now: the request's own hold goes,
		// or the id would outlive the snapshot.
		id_decrement(devlink, id);
		// The requester learns the id it was given.
		struct sk_buff *msg = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
		err = msg ? devlink_reply_filled(
				    info, msg,
				    fill(msg, r, s, DEVLINK_CMD_REGION_NEW, info->snd_portid, info->snd_seq, 0))
			  : -ENOMEM;
		if (err)
			snapshot_del(r, s);
		return err;
	}
	return 0;
put_id:
	id_decrement(devlink, id);
	return err;
}

DEVLINK_DOIT(region_del)
{
	struct devlink_region *r = region_from_attrs(devlink_info_devlink(info), info->attrs, nullptr);
	if (IS_ERR(r))
		return int(PTR_ERR(r));
	if (!info->attrs[DEVLINK_ATTR_REGION_SNAPSHOT_ID])
		return -EINVAL;
	struct devlink_snapshot *s = snapshot_by_id(r, nla_get_u32(info->attrs[DEVLINK_ATTR_REGION_SNAPSHOT_ID]));
	if (!s)
		return -EINVAL;
	snapshot_del(r, s);
	return 0;
}

DEVLINK_DUMPIT(region_read_dumpit)
{
	u64 start = static_cast<unsigned long>(cb->args[0]);
	struct nlattr **attrs = genl_dumpit_info(cb)->attrs;
	ovrin::mutex_guard g(devlink_mutex);
	struct devlink *devlink = devlink_get_from_attrs(sock_net(cb->skb->sk), attrs);
	if (IS_ERR(devlink))
		return int(PTR_ERR(devlink));
	ovrin::mutex_guard il(devlink->lock);
	if (!attrs[DEVLINK_ATTR_REGION_NAME] || !attrs[DEVLINK_ATTR_REGION_SNAPSHOT_ID])
		return -EINVAL;
	struct devlink_region *r = region_from_attrs(devlink, attrs, nullptr);
	if (IS_ERR(r))
		return int(PTR_ERR(r));
	u64 end = ~0ull;
	if (attrs[DEVLINK_ATTR_REGION_CHUNK_ADDR] && attrs[DEVLINK_ATTR_REGION_CHUNK_LEN]) {
		u64 addr = nla_get_u64(attrs[DEVLINK_ATTR_REGION_CHUNK_ADDR]);
		// The saved position is past the address after the first call.
		if (!start)
			start = addr;
		if (__builtin_add_overflow(addr, nla_get_u64(attrs[DEVLINK_ATTR_REGION_CHUNK_LEN]), &end))
			end = ~0ull;
	}
	if (end > r->size)
		end = r->size;
	if (start == end)
		return 0;
	void *hdr = devlink_genlmsg_put(msg, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq, NLM_F_ACK | NLM_F_MULTI,
					DEVLINK_CMD_REGION_READ);
	if (!hdr)
		return -EMSGSIZE;
	int err = -EMSGSIZE;
	struct nlattr *chunks = nullptr;
	if (!put_header(msg, r, static_cast<const char *>(nla_data(attrs[DEVLINK_ATTR_REGION_NAME]))))
		chunks = nla_nest_start(msg, DEVLINK_ATTR_REGION_CHUNKS);
	if (chunks) {
		struct devlink_snapshot *s = snapshot_by_id(r, nla_get_u32(attrs[DEVLINK_ATTR_REGION_SNAPSHOT_ID]));
		u64 offset = start;
		err = s ? 0 : -EINVAL;
		while (!err && offset < end) {
			u32 len = u32(end - offset < CHUNK_SIZE ? end - offset : CHUNK_SIZE);
			if (chunk_put(msg, s->data + offset, len, offset))
				break;
			offset += len;
		}
		if (!err && offset == start)
			err = -EINVAL;
		if (!err) {
			cb->args[0] = long(offset);
			nla_nest_end(msg, chunks);
			genlmsg_end(msg, hdr);
			return int(msg->len);
		}
	}
	genlmsg_cancel(msg, hdr);
	return err;
}

} // extern "C"
