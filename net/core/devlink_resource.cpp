// Resources and pipeline tables: the tree of the device's partitioned
// capacity with the sizes user space asks for the next initialisation,
// and the descriptions of the packet pipeline's tables, headers and
// entries; both answered in multi-part replies.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/math64.h>
#include <ovrin/rculist.h>
#include <ovrin/rcupdate.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include "devlink_internal.h"
#include "devlink_objects.h"

namespace {

// A reply over as many messages as it takes: each opens with the handle
// and an outer nest holding as many items as fit.
struct multipart {
	struct genl_info *info;
	struct devlink *devlink;
	u8 cmd;
	int outer;
	struct sk_buff *skb = nullptr;
	void *hdr = nullptr;
	struct nlattr *nest = nullptr;
	unsigned int items = 0;

	multipart(struct genl_info *i, struct devlink *d, u8 c, int o) : info(i), devlink(d), cmd(c), outer(o) {}
	~multipart() { nlmsg_free(skb); }

	int send()
	{
		struct sk_buff *s = skb;
		skb = nullptr;
		return s ? genlmsg_reply(s, info) : 0;
	}
	int begin()
	{
		int err = send();
		if (err)
			return err;
		skb = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
		if (!skb)
			return -ENOMEM;
		items = 0;
		hdr = devlink_genlmsg_put(skb, info->snd_portid, info->snd_seq, NLM_F_MULTI, cmd);
		if (!hdr || devlink_nl_put_handle(skb, devlink) || !(nest = nla_nest_start_noflag(skb, outer)))
			return -EMSGSIZE;
		return 0;
	}
	void close()
	{
		nla_nest_end(skb, nest);
		genlmsg_end(skb, hdr);
	}
	// Puts one item, in a new message when the current one is full.
	int item(int (*put)(struct sk_buff *skb, const void *what), const void *what)
	{
		for (;;) {
			int err = skb ? 0 : begin();
			if (err)
				return err;
			unsigned int at = skb->len;
			err = put(skb, what);
			if (!err) {
				items++;
				return 0;
			}
			skb_trim(skb, at);
			if (err != -EMSGSIZE || !items)
				return err;
			close();
			err = begin();
			if (err)
				return err;
		}
	}
	// Closes the last message and ends the reply.
	int finish()
	{
		int err = skb ? 0 : begin();
		if (err)
			return err;
		close();
		if (!nlmsg_put(skb, info->snd_portid, info->snd_seq, NLMSG_DONE, 0, NLM_F_MULTI)) {
			err = send();
			if (err)
				return err;
			return devlink_nl_send_done(info);
		}
		return send();
	}
};

struct devlink_resource *find_in(struct list_head *list, u64 id)
{
	struct devlink_resource *r;
	list_for_each_entry(r, list, list) {
		if (r->id == id)
			return r;
		struct devlink_resource *c = find_in(&r->resource_list, id);
		if (c)
			return c;
	}
	return nullptr;
}

void validate_children(struct devlink_resource *r)
{
	u64 sum = 0;
	struct devlink_resource *c;
	list_for_each_entry(c, &r->resource_list, list)
		sum += c->size_new;
	r->size_valid = list_empty(&r->resource_list) || sum <= r->size_new;
}

int validate_tree(struct list_head *list)
{
	struct devlink_resource *r;
	list_for_each_entry(r, list, list)
		if (!r->size_valid || validate_tree(&r->resource_list))
			return -EINVAL;
	return 0;
}

void free_tree(struct list_head *list)
{
	struct devlink_resource *r, *tmp;
	list_for_each_entry_safe(r, tmp, list, list) {
		free_tree(&r->resource_list);
		list_del(&r->list);
		kfree(r);
	}
}

int resource_put(struct sk_buff *skb, const void *what)
{
	auto *r = static_cast<const struct devlink_resource *>(what);
	struct nlattr *nest = nla_nest_start_noflag(skb, DEVLINK_ATTR_RESOURCE);
	if (!nest)
		return -EMSGSIZE;
	const struct devlink_resource_size_params &sp = r->size_params;
	if (nla_put_string(skb, DEVLINK_ATTR_RESOURCE_NAME, r->name) ||
	    nla_put_u64_64bit(skb, DEVLINK_ATTR_RESOURCE_SIZE, r->size, DEVLINK_ATTR_PAD) ||
	    nla_put_u64_64bit(skb, DEVLINK_ATTR_RESOURCE_ID, r->id, DEVLINK_ATTR_PAD) ||
	    (r->size != r->size_new &&
	     nla_put_u64_64bit(skb, DEVLINK_ATTR_RESOURCE_SIZE_NEW, r->size_new, DEVLINK_ATTR_PAD)) ||
	    (r->occ_get &&
	     nla_put_u64_64bit(skb, DEVLINK_ATTR_RESOURCE_OCC, r->occ_get(r->occ_get_priv), DEVLINK_ATTR_PAD)) ||
	    nla_put_u64_64bit(skb, DEVLINK_ATTR_RESOURCE_SIZE_GRAN, sp.size_granularity, DEVLINK_ATTR_PAD) ||
	    nla_put_u64_64bit(skb, DEVLINK_ATTR_RESOURCE_SIZE_MAX, sp.size_max, DEVLINK_ATTR_PAD) ||
	    nla_put_u64_64bit(skb, DEVLINK_ATTR_RESOURCE_SIZE_MIN, sp.size_min, DEVLINK_ATTR_PAD) ||
	    nla_put_u8(skb, DEVLINK_ATTR_RESOURCE_UNIT, u8(sp.unit)))
		return -EMSGSIZE;
	if (!list_empty(&r->resource_list)) {
		if (nla_put_u8(skb, DEVLINK_ATTR_RESOURCE_SIZE_VALID, r->size_valid))
			return -EMSGSIZE;
		struct nlattr *children = nla_nest_start_noflag(skb, DEVLINK_ATTR_RESOURCE_LIST);
		if (!children)
			return -EMSGSIZE;
		const struct devlink_resource *c;
		list_for_each_entry(c, &r->resource_list, list)
			if (resource_put(skb, c))
				return -EMSGSIZE;
		nla_nest_end(skb, children);
	}
	nla_nest_end(skb, nest);
	return 0;
}

int mapping_put(struct sk_buff *skb, int nest_type, int type_attr, u32 type, u32 header_index,
		const struct devlink_dpipe_header *header, u32 field_id)
{
	struct nlattr *nest = nla_nest_start_noflag(skb, nest_type);
	if (!nest)
		return -EMSGSIZE;
	if (nla_put_u32(skb, type_attr, type) || nla_put_u32(skb, DEVLINK_ATTR_DPIPE_HEADER_INDEX, header_index) ||
	    nla_put_u32(skb, DEVLINK_ATTR_DPIPE_HEADER_ID, header->id) ||
	    nla_put_u32(skb, DEVLINK_ATTR_DPIPE_FIELD_ID, header->fields[field_id].id) ||
	    nla_put_u8(skb, DEVLINK_ATTR_DPIPE_HEADER_GLOBAL, header->global)) {
		nla_nest_cancel(skb, nest);
		return -EMSGSIZE;
	}
	nla_nest_end(skb, nest);
	return 0;
}

int table_put(struct sk_buff *skb, const void *what)
{
	auto *t = static_cast<const struct devlink_dpipe_table *>(what);
	struct nlattr *nest = nla_nest_start_noflag(skb, DEVLINK_ATTR_DPIPE_TABLE);
	if (!nest)
		return -EMSGSIZE;
	if (nla_put_string(skb, DEVLINK_ATTR_DPIPE_TABLE_NAME, t->name) ||
	    nla_put_u64_64bit(skb, DEVLINK_ATTR_DPIPE_TABLE_SIZE, t->table_ops->size_get(t->priv), DEVLINK_ATTR_PAD) ||
	    nla_put_u8(skb, DEVLINK_ATTR_DPIPE_TABLE_COUNTERS_ENABLED, t->counters_enabled))
		return -EMSGSIZE;
	if (t->resource_valid &&
	    (nla_put_u64_64bit(skb, DEVLINK_ATTR_DPIPE_TABLE_RESOURCE_ID, t->resource_id, DEVLINK_ATTR_PAD) ||
	     nla_put_u64_64bit(skb, DEVLINK_ATTR_DPIPE_TABLE_RESOURCE_UNITS, t->resource_units, DEVLINK_ATTR_PAD)))
		return -EMSGSIZE;
	struct nlattr *m = nla_nest_start_noflag(skb, DEVLINK_ATTR_DPIPE_TABLE_MATCHES);
	if (!m || (t->table_ops->matches_dump && t->table_ops->matches_dump(t->priv, skb)))
		return -EMSGSIZE;
	nla_nest_end(skb, m);
	struct nlattr *a = nla_nest_start_noflag(skb, DEVLINK_ATTR_DPIPE_TABLE_ACTIONS);
	if (!a || (t->table_ops->actions_dump && t->table_ops->actions_dump(t->priv, skb)))
		return -EMSGSIZE;
	nla_nest_end(skb, a);
	nla_nest_end(skb, nest);
	return 0;
}

int header_put(struct sk_buff *skb, const void *what)
{
	auto *h = static_cast<const struct devlink_dpipe_header *>(what);
	struct nlattr *nest = nla_nest_start_noflag(skb, DEVLINK_ATTR_DPIPE_HEADER);
	if (!nest || nla_put_string(skb, DEVLINK_ATTR_DPIPE_HEADER_NAME, h->name) ||
	    nla_put_u32(skb, DEVLINK_ATTR_DPIPE_HEADER_ID, h->id) ||
	    nla_put_u8(skb, DEVLINK_ATTR_DPIPE_HEADER_GLOBAL, h->global))
		return -EMSGSIZE;
	struct nlattr *fields = nla_nest_start_noflag(skb, DEVLINK_ATTR_DPIPE_HEADER_FIELDS);
	if (!fields)
		return -EMSGSIZE;
	for (unsigned int i = 0; i < h->fields_count; i++) {
		const struct devlink_dpipe_field *f = &h->fields[i];
		struct nlattr *fn = nla_nest_start_noflag(skb, DEVLINK_ATTR_DPIPE_FIELD);
		if (!fn || nla_put_string(skb, DEVLINK_ATTR_DPIPE_FIELD_NAME, f->name) ||
		    nla_put_u32(skb, DEVLINK_ATTR_DPIPE_FIELD_ID, f->id) ||
		    nla_put_u32(skb, DEVLINK_ATTR_DPIPE_FIELD_BITWIDTH, f->bitwidth) ||
		    nla_put_u32(skb, DEVLINK_ATTR_DPIPE_FIELD_MAPPING_TYPE, f->mapping_type))
			return -EMSGSIZE;
		nla_nest_end(skb, fn);
	}
	nla_nest_end(skb, fields);
	nla_nest_end(skb, nest);
	return 0;
}

int value_put(struct sk_buff *skb, const struct devlink_dpipe_value *v)
{
	if (nla_put(skb, DEVLINK_ATTR_DPIPE_VALUE, int(v->value_size), v->value) ||
	    (v->mask && nla_put(skb, DEVLINK_ATTR_DPIPE_VALUE_MASK, int(v->value_size), v->mask)) ||
	    (v->mapping_valid && nla_put_u32(skb, DEVLINK_ATTR_DPIPE_VALUE_MAPPING, v->mapping_value)))
		return -EMSGSIZE;
	return 0;
}

int values_put(struct sk_buff *skb, int list_attr, int item_attr, const struct devlink_dpipe_value *values,
	       unsigned int count, bool action)
{
	struct nlattr *list = nla_nest_start_noflag(skb, list_attr);
	if (!list)
		return -EMSGSIZE;
	for (unsigned int i = 0; i < count; i++) {
		const struct devlink_dpipe_value *v = &values[i];
		struct nlattr *n = nla_nest_start_noflag(skb, item_attr);
		int err = !n	   ? -EMSGSIZE
			  : action ? devlink_dpipe_action_put(skb, v->action)
				   : devlink_dpipe_match_put(skb, v->match);
		if (err || value_put(skb, v))
			return -EMSGSIZE;
		nla_nest_end(skb, n);
	}
	nla_nest_end(skb, list);
	return 0;
}

struct devlink_dpipe_table *table_find(struct devlink *devlink, const char *name)
{
	struct devlink_dpipe_table *t;
	list_for_each_entry_rcu(t, &devlink->dpipe_table_list, list)
		if (!strcmp(t->name, name))
			return t;
	return nullptr;
}

struct devlink_dpipe_table *table_from_attrs(struct devlink *devlink, struct genl_info *info)
{
	struct nlattr *a = info->attrs[DEVLINK_ATTR_DPIPE_TABLE_NAME];
	return a ? table_find(devlink, static_cast<const char *>(nla_data(a))) : nullptr;
}

// Registers (occ_get set) or unregisters an occupancy callback: an
// unknown id, a second registration or an unregistration of none warns.
void occ_set(struct devlink *devlink, u64 id, devlink_resource_occ_get_t *occ_get, void *priv)
{
	ovrin::mutex_guard g(devlink->lock);
	struct devlink_resource *r = find_in(&devlink->resource_list, id);
	if (WARN_ON(!r))
		return;
	WARN_ON(!r->occ_get == !occ_get);
	r->occ_get = occ_get;
	r->occ_get_priv = priv;
}

} // namespace

extern "C" {

const struct devlink_dpipe_field devlink_dpipe_fields_ethernet[] = {
	{.name = "destination mac",
	 .id = DEVLINK_DPIPE_FIELD_ETHERNET_DST_MAC,
	 .bitwidth = 48,
	 .mapping_type = DEVLINK_DPIPE_FIELD_MAPPING_TYPE_NONE},
};
const struct devlink_dpipe_header devlink_dpipe_header_ethernet = {.name = "ethernet",
								   .id = DEVLINK_DPIPE_HEADER_ETHERNET,
								   .fields = devlink_dpipe_fields_ethernet,
								   .fields_count = 1,
								   .global = true};
EXPORT_SYMBOL(devlink_dpipe_header_ethernet);

const struct devlink_dpipe_field devlink_dpipe_fields_ipv4[] = {
	{.name = "destination ip",
	 .id = DEVLINK_DPIPE_FIELD_IPV4_DST_IP,
	 .bitwidth = 32,
	 .mapping_type = DEVLINK_DPIPE_FIELD_MAPPING_TYPE_NONE},
};
const struct devlink_dpipe_header devlink_dpipe_header_ipv4 = {.name = "ipv4",
							       .id = DEVLINK_DPIPE_HEADER_IPV4,
							       .fields = devlink_dpipe_fields_ipv4,
							       .fields_count = 1,
							       .global = true};
EXPORT_SYMBOL(devlink_dpipe_header_ipv4);

const struct devlink_dpipe_field devlink_dpipe_fields_ipv6[] = {
	{.name = "destination ip",
	 .id = DEVLINK_DPIPE_FIELD_IPV6_DST_IP,
	 .bitwidth = 128,
	 .mapping_type = DEVLINK_DPIPE_FIELD_MAPPING_TYPE_NONE},
};
const struct devlink_dpipe_header devlink_dpipe_header_ipv6 = {.name = "ipv6",
							       .id = DEVLINK_DPIPE_HEADER_IPV6,
							       .fields = devlink_dpipe_fields_ipv6,
							       .fields_count = 1,
							       .global = true};
EXPORT_SYMBOL(devlink_dpipe_header_ipv6);

int devlink_nl_send_done(struct genl_info *info)
{
	struct sk_buff *skb = nlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!skb)
		return -ENOMEM;
	if (!nlmsg_put(skb, info->snd_portid, info->snd_seq, NLMSG_DONE, 0, NLM_F_MULTI)) {
		nlmsg_free(skb);
		return -EMSGSIZE;
	}
	return genlmsg_reply(skb, info);
}

int devlink_resource_register(struct devlink *devlink, const char *resource_name, u64 resource_size, u64 resource_id,
			      u64 parent_resource_id, const struct devlink_resource_size_params *size_params)
{
	ovrin::mutex_guard g(devlink->lock);
	if (find_in(&devlink->resource_list, resource_id))
		return -EINVAL;
	auto *r = static_cast<struct devlink_resource *>(kzalloc(sizeof(struct devlink_resource), GFP_KERNEL));
	if (!r)
		return -ENOMEM;
	struct list_head *list = &devlink->resource_list;
	if (parent_resource_id) {
		r->parent = find_in(&devlink->resource_list, parent_resource_id);
		if (!r->parent) {
			kfree(r);
			return -EINVAL;
		}
		list = &r->parent->resource_list;
	}
	r->name = resource_name;
	r->id = resource_id;
	r->size = r->size_new = resource_size;
	r->size_valid = true;
	r->size_params = *size_params;
	INIT_LIST_HEAD(&r->resource_list);
	list_add_tail(&r->list, list);
	return 0;
}
EXPORT_SYMBOL(devlink_resource_register);

void devlink_resources_unregister(struct devlink *devlink, struct devlink_resource *resource)
{
	if (resource) {
		free_tree(&resource->resource_list);
		list_del(&resource->list);
		kfree(resource);
		return;
	}
	ovrin::mutex_guard g(devlink->lock);
	free_tree(&devlink->resource_list);
}
EXPORT_SYMBOL(devlink_resources_unregister);

int devlink_resource_size_get(struct devlink *devlink, u64 resource_id, u64 *p_resource_size)
{
	ovrin::mutex_guard g(devlink->lock);
	struct devlink_resource *r = find_in(&devlink->resource_list, resource_id);
	if (!r)
		return -EINVAL;
	r->size = r->size_new;
	*p_resource_size = r->size;
	return 0;
}
EXPORT_SYMBOL(devlink_resource_size_get);

void devlink_resource_occ_get_register(struct devlink *devlink, u64 resource_id, devlink_resource_occ_get_t *occ_get,
				       void *occ_get_priv)
{
	occ_set(devlink, resource_id, occ_get, occ_get_priv);
}
EXPORT_SYMBOL(devlink_resource_occ_get_register);

void devlink_resource_occ_get_unregister(struct devlink *devlink, u64 resource_id)
{
	occ_set(devlink, resource_id, nullptr, nullptr);
}
EXPORT_SYMBOL(devlink_resource_occ_get_unregister);

int devlink_resources_validate(struct devlink *devlink)
{
	return validate_tree(&devlink->resource_list);
}

int devlink_nl_cmd_resource_set(struct sk_buff *, struct genl_info *info)
{
	auto *devlink = static_cast<struct devlink *>(info->user_ptr[0]);
	struct nlattr *ida = info->attrs[DEVLINK_ATTR_RESOURCE_ID], *sza = info->attrs[DEVLINK_ATTR_RESOURCE_SIZE];
	if (!ida || !sza)
		return -EINVAL;
	struct devlink_resource *r = find_in(&devlink->resource_list, nla_get_u64(ida));
	if (!r)
		return -EINVAL;
	u64 size = nla_get_u64(sza);
	const struct devlink_resource_size_params &sp = r->size_params;
	int err = 0;
	if (size > sp.size_max) {
		NL_SET_ERR_MSG(info->extack, "devlink: Size larger than maximum");
		err = -EINVAL;
	}
	if (size < sp.size_min) {
		NL_SET_ERR_MSG(info->extack, "devlink: Size smaller than minimum");
		err = -EINVAL;
	}
	u64 rem;
	div64_u64_rem(size, sp.size_granularity, &rem);
	if (rem) {
		NL_SET_ERR_MSG(info->extack, "devlink: Wrong granularity");
		return -EINVAL;
	}
	if (err)
		return err;
	r->size_new = size;
	validate_children(r);
	if (r->parent)
		validate_children(r->parent);
	return 0;
}

int devlink_nl_cmd_resource_dump(struct sk_buff *, struct genl_info *info)
{
	auto *devlink = static_cast<struct devlink *>(info->user_ptr[0]);
	if (list_empty(&devlink->resource_list))
		return -EOPNOTSUPP;
	multipart mp(info, devlink, DEVLINK_CMD_RESOURCE_DUMP, DEVLINK_ATTR_RESOURCE_LIST);
	struct devlink_resource *r;
	list_for_each_entry(r, &devlink->resource_list, list) {
		int err = mp.item(resource_put, r);
		if (err)
			return err;
	}
	return mp.finish();
}

int devlink_nl_cmd_dpipe_table_get(struct sk_buff *, struct genl_info *info)
{
	auto *devlink = static_cast<struct devlink *>(info->user_ptr[0]);
	struct nlattr *name = info->attrs[DEVLINK_ATTR_DPIPE_TABLE_NAME];
	multipart mp(info, devlink, DEVLINK_CMD_DPIPE_TABLE_GET, DEVLINK_ATTR_DPIPE_TABLES);
	// The instance lock keeps the list still.
	struct devlink_dpipe_table *t;
	list_for_each_entry_rcu(t, &devlink->dpipe_table_list, list) {
		if (name && nla_strcmp(name, t->name))
			continue;
		int err = mp.item(table_put, t);
		if (err)
			return err;
	}
	return mp.finish();
}

int devlink_nl_cmd_dpipe_headers_get(struct sk_buff *, struct genl_info *info)
{
	auto *devlink = static_cast<struct devlink *>(info->user_ptr[0]);
	const struct devlink_dpipe_headers *headers = devlink->dpipe_headers;
	if (!headers)
		return -EOPNOTSUPP;
	multipart mp(info, devlink, DEVLINK_CMD_DPIPE_HEADERS_GET, DEVLINK_ATTR_DPIPE_HEADERS);
	for (unsigned int i = 0; i < headers->headers_count; i++) {
		int err = mp.item(header_put, headers->headers[i]);
		if (err)
			return err;
	}
	return mp.finish();
}

int devlink_nl_cmd_dpipe_entries_get(struct sk_buff *, struct genl_info *info)
{
	auto *devlink = static_cast<struct devlink *>(info->user_ptr[0]);
	struct devlink_dpipe_table *t = table_from_attrs(devlink, info);
	if (!t || !t->table_ops->entries_dump)
		return -EINVAL;
	struct devlink_dpipe_dump_ctx ctx = {};
	ctx.info = info;
	ctx.cmd = DEVLINK_CMD_DPIPE_ENTRIES_GET;
	int err = t->table_ops->entries_dump(t->priv, t->counters_enabled, &ctx);
	if (err) {
		nlmsg_free(ctx.skb);
		return err;
	}
	// The end goes after the last message when it fits there.
	if (ctx.skb && nlmsg_put(ctx.skb, info->snd_portid, info->snd_seq, NLMSG_DONE, 0, NLM_F_MULTI))
		return genlmsg_reply(ctx.skb, info);
	if (ctx.skb && (err = genlmsg_reply(ctx.skb, info)))
		return err;
	return devlink_nl_send_done(info);
}

int devlink_nl_cmd_dpipe_table_counters_set(struct sk_buff *, struct genl_info *info)
{
	auto *devlink = static_cast<struct devlink *>(info->user_ptr[0]);
	struct nlattr *en = info->attrs[DEVLINK_ATTR_DPIPE_TABLE_COUNTERS_ENABLED];
	struct devlink_dpipe_table *t = table_from_attrs(devlink, info);
	if (!en || !t)
		return -EINVAL;
	if (t->counter_control_extern)
		return -EOPNOTSUPP;
	bool enable = nla_get_u8(en);
	if (t->counters_enabled == enable)
		return 0;
	t->counters_enabled = enable;
	if (t->table_ops->counters_set_update)
		t->table_ops->counters_set_update(t->priv, enable);
	return 0;
}

int devlink_dpipe_match_put(struct sk_buff *skb, const struct devlink_dpipe_match *match)
{
	return mapping_put(skb, DEVLINK_ATTR_DPIPE_MATCH, DEVLINK_ATTR_DPIPE_MATCH_TYPE, match->type,
			   match->header_index, match->header, match->field_id);
}
EXPORT_SYMBOL(devlink_dpipe_match_put);

int devlink_dpipe_action_put(struct sk_buff *skb, const struct devlink_dpipe_action *action)
{
	return mapping_put(skb, DEVLINK_ATTR_DPIPE_ACTION, DEVLINK_ATTR_DPIPE_ACTION_TYPE, action->type,
			   action->header_index, action->header, action->field_id);
}
EXPORT_SYMBOL(devlink_dpipe_action_put);

int devlink_dpipe_entry_ctx_prepare(struct devlink_dpipe_dump_ctx *dump_ctx)
{
	struct genl_info *info = dump_ctx->info;
	if (dump_ctx->skb) {
		int err = genlmsg_reply(dump_ctx->skb, info);
		dump_ctx->skb = nullptr;
		if (err)
			return err;
	}
	dump_ctx->skb = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!dump_ctx->skb)
		return -ENOMEM;
	dump_ctx->hdr = devlink_genlmsg_put(dump_ctx->skb, info->snd_portid, info->snd_seq, NLM_F_MULTI, dump_ctx->cmd);
	if (!dump_ctx->hdr || devlink_nl_put_handle(dump_ctx->skb, static_cast<struct devlink *>(info->user_ptr[0])) ||
	    !(dump_ctx->nest = nla_nest_start_noflag(dump_ctx->skb, DEVLINK_ATTR_DPIPE_ENTRIES))) {
		nlmsg_free(dump_ctx->skb);
		dump_ctx->skb = nullptr;
		return -EMSGSIZE;
	}
	return 0;
}
EXPORT_SYMBOL(devlink_dpipe_entry_ctx_prepare);

int devlink_dpipe_entry_ctx_append(struct devlink_dpipe_dump_ctx *dump_ctx, struct devlink_dpipe_entry *entry)
{
	struct sk_buff *skb = dump_ctx->skb;
	unsigned int at = skb->len;
	struct nlattr *nest = nla_nest_start_noflag(skb, DEVLINK_ATTR_DPIPE_ENTRY);
	if (!nest || nla_put_u64_64bit(skb, DEVLINK_ATTR_DPIPE_ENTRY_INDEX, entry->index, DEVLINK_ATTR_PAD) ||
	    (entry->counter_valid &&
	     nla_put_u64_64bit(skb, DEVLINK_ATTR_DPIPE_ENTRY_COUNTER, entry->counter, DEVLINK_ATTR_PAD)) ||
	    values_put(skb, DEVLINK_ATTR_DPIPE_ENTRY_MATCH_VALUES, DEVLINK_ATTR_DPIPE_MATCH_VALUE, entry->match_values,
		       entry->match_values_count, false) ||
	    values_put(skb, DEVLINK_ATTR_DPIPE_ENTRY_ACTION_VALUES, DEVLINK_ATTR_DPIPE_ACTION_VALUE,
		       entry->action_values, entry->action_values_count, true)) {
		skb_trim(skb, at);
		return -EMSGSIZE;
	}
	nla_nest_end(skb, nest);
	return 0;
}
EXPORT_SYMBOL(devlink_dpipe_entry_ctx_append);

int devlink_dpipe_entry_ctx_close(struct devlink_dpipe_dump_ctx *dump_ctx)
{
	nla_nest_end(dump_ctx->skb, dump_ctx->nest);
	genlmsg_end(dump_ctx->skb, dump_ctx->hdr);
	return 0;
}
EXPORT_SYMBOL(devlink_dpipe_entry_ctx_close);

void devlink_dpipe_entry_clear(struct devlink_dpipe_entry *entry)
{
	struct devlink_dpipe_value *lists[2] = {entry->match_values, entry->action_values};
	unsigned int counts[2] = {entry->match_values_count, entry->action_values_count};
	for (unsigned int l = 0; l < 2; l++)
		for (unsigned int i = 0; lists[l] && i < counts[l]; i++) {
			kfree(lists[l][i].value);
			kfree(lists[l][i].mask);
		}
}
EXPORT_SYMBOL(devlink_dpipe_entry_clear);

void devlink_dpipe_headers_register(struct devlink *devlink, struct devlink_dpipe_headers *dpipe_headers)
{
	ovrin::mutex_guard g(devlink->lock);
	devlink->dpipe_headers = dpipe_headers;
}
EXPORT_SYMBOL(devlink_dpipe_headers_register);

void devlink_dpipe_headers_unregister(struct devlink *devlink)
{
	ovrin::mutex_guard g(devlink->lock);
	devlink->dpipe_headers = nullptr;
}
EXPORT_SYMBOL(devlink_dpipe_headers_unregister);

bool devlink_dpipe_table_counter_enabled(struct devlink *devlink, const char *table_name)
{
	rcu_read_lock();
	struct devlink_dpipe_table *t = table_find(devlink, table_name);
	bool enabled = t && t->counters_enabled;
	rcu_read_unlock();
	return enabled;
}
EXPORT_SYMBOL(devlink_dpipe_table_counter_enabled);

int devlink_dpipe_table_register(struct devlink *devlink, const char *table_name,
				 const struct devlink_dpipe_table_ops *table_ops, void *priv,
				 bool counter_control_extern)
{
	if (WARN_ON(!table_ops->size_get))
		return -EINVAL;
	ovrin::mutex_guard g(devlink->lock);
	if (table_find(devlink, table_name))
		return -EEXIST;
	auto *t = static_cast<struct devlink_dpipe_table *>(kzalloc(sizeof(struct devlink_dpipe_table), GFP_KERNEL));
	if (!t)
		return -ENOMEM;
	t->name = table_name;
	t->table_ops = table_ops;
	t->priv = priv;
	t->counter_control_extern = counter_control_extern;
	list_add_tail_rcu(&t->list, &devlink->dpipe_table_list);
	return 0;
}
EXPORT_SYMBOL(devlink_dpipe_table_register);

void devlink_dpipe_table_unregister(struct devlink *devlink, const char *table_name)
{
	ovrin::mutex_guard g(devlink->lock);
	struct devlink_dpipe_table *t = table_find(devlink, table_name);
	if (!t)
		return;
	list_del_rcu(&t->list);
	kfree_rcu(t, rcu);
}
EXPORT_SYMBOL(devlink_dpipe_table_unregister);

int devlink_dpipe_table_resource_set(struct devlink *devlink, const char *table_name, u64 resource_id,
				     u64 resource_units)
{
	ovrin::mutex_guard g(devlink->lock);
	struct devlink_dpipe_table *t = table_find(devlink, table_name);
	if (!t)
		return -EINVAL;
	t->resource_id = resource_id;
	t->resource_units = resource_units;
	t->resource_valid = true;
	return 0;
}
EXPORT_SYMBOL(devlink_dpipe_table_resource_set);

} // extern "C"
