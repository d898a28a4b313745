// Formatted messages: the device-independent tree of objects, pairs and
// arrays that drivers build for health dumps and diagnoses, kept as a flat
// list of items and written out as netlink attributes over as many
// messages as it takes.
#include <ovrin/devlink.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include "devlink_objects.h"

namespace {

enum : u8 {
	FMSG_FLAG = NLA_FLAG,
	FMSG_U8 = NLA_U8,
	FMSG_U32 = NLA_U32,
	FMSG_U64 = NLA_U64,
	FMSG_STRING = NLA_NUL_STRING,
	FMSG_BINARY = NLA_BINARY
};

int put_item(struct devlink_fmsg *fmsg, int attrtype, u8 nla_type, const void *value, size_t len)
{
	if (len > DEVLINK_FMSG_MAX_SIZE)
		return -EMSGSIZE;
	auto *item =
		static_cast<struct devlink_fmsg_item *>(kzalloc(sizeof(struct devlink_fmsg_item) + len, GFP_KERNEL));
	if (!item)
		return -ENOMEM;
	item->attrtype = attrtype;
	item->nla_type = nla_type;
	item->len = u16(len);
	if (len)
		memcpy(item->value, value, len);
	list_add_tail(&item->list, &fmsg->item_list);
	return 0;
}

int put_marker(struct devlink_fmsg *fmsg, int attrtype)
{
	if (fmsg->putting_binary)
		return -EINVAL;
	return put_item(fmsg, attrtype, 0, nullptr, 0);
}

int put_value(struct devlink_fmsg *fmsg, const void *value, size_t len, u8 type)
{
	if (fmsg->putting_binary)
		return -EINVAL;
	return put_item(fmsg, DEVLINK_ATTR_FMSG_OBJ_VALUE_DATA, type, value, len);
}

int put_name(struct devlink_fmsg *fmsg, const char *name)
{
	if (fmsg->putting_binary)
		return -EINVAL;
	return put_item(fmsg, DEVLINK_ATTR_FMSG_OBJ_NAME, FMSG_STRING, name, strlen(name) + 1);
}

// One item as attributes: a marker as a flag, a name as a string, a value
// as its type and its data.
int item_put(struct sk_buff *skb, const struct devlink_fmsg_item *item)
{
	switch (item->attrtype) {
	case DEVLINK_ATTR_FMSG_OBJ_NEST_START:
	case DEVLINK_ATTR_FMSG_PAIR_NEST_START:
	case DEVLINK_ATTR_FMSG_ARR_NEST_START:
	case DEVLINK_ATTR_FMSG_NEST_END:
		return nla_put_flag(skb, item->attrtype);
	case DEVLINK_ATTR_FMSG_OBJ_NAME:
		return nla_put(skb, item->attrtype, item->len, item->value);
	case DEVLINK_ATTR_FMSG_OBJ_VALUE_DATA:
		break;
	default:
		return -EINVAL;
	}
	switch (item->nla_type) {
	case FMSG_FLAG:
	case FMSG_U8:
	case FMSG_U32:
	case FMSG_U64:
	case FMSG_STRING:
	case FMSG_BINARY:
		break;
	default:
		return -EINVAL;
	}
	unsigned int start = skb->len;
	// A flag's value goes out as a u8 of 0 or 1, like a u8.
	int err = nla_put_u8(skb, DEVLINK_ATTR_FMSG_OBJ_VALUE_TYPE, item->nla_type);
	if (!err) {
		if (item->nla_type == FMSG_U64) {
			u64 v;
			memcpy(&v, item->value, sizeof v);
			err = nla_put_u64_64bit(skb, DEVLINK_ATTR_FMSG_OBJ_VALUE_DATA, v, DEVLINK_ATTR_PAD);
		} else
			err = nla_put(skb, DEVLINK_ATTR_FMSG_OBJ_VALUE_DATA, item->len, item->value);
	}
	if (err)
		skb_trim(skb, start);
	return err;
}

} // namespace

extern "C" {

struct devlink_fmsg *devlink_fmsg_alloc(void)
{
	auto *fmsg = static_cast<struct devlink_fmsg *>(kzalloc(sizeof(struct devlink_fmsg), GFP_KERNEL));
	if (fmsg)
		INIT_LIST_HEAD(&fmsg->item_list);
	return fmsg;
}

void devlink_fmsg_free(struct devlink_fmsg *fmsg)
{
	if (!fmsg)
		return;
	struct devlink_fmsg_item *item, *tmp;
	list_for_each_entry_safe(item, tmp, &fmsg->item_list, list) {
		list_del(&item->list);
		kfree(item);
	}
	kfree(fmsg);
}

int devlink_fmsg_obj_nest_start(struct devlink_fmsg *fmsg)
{
	return put_marker(fmsg, DEVLINK_ATTR_FMSG_OBJ_NEST_START);
}
EXPORT_SYMBOL(devlink_fmsg_obj_nest_start);

int devlink_fmsg_obj_nest_end(struct devlink_fmsg *fmsg)
{
	return put_marker(fmsg, DEVLINK_ATTR_FMSG_NEST_END);
}
EXPORT_SYMBOL(devlink_fmsg_obj_nest_end);

int devlink_fmsg_pair_nest_start(struct devlink_fmsg *fmsg, const char *name)
{
	int err = put_marker(fmsg, DEVLINK_ATTR_FMSG_PAIR_NEST_START);
	return err ? err : put_name(fmsg, name);
}
EXPORT_SYMBOL(devlink_fmsg_pair_nest_start);

int devlink_fmsg_pair_nest_end(struct devlink_fmsg *fmsg)
{
	return put_marker(fmsg, DEVLINK_ATTR_FMSG_NEST_END);
}
EXPORT_SYMBOL(devlink_fmsg_pair_nest_end);

int devlink_fmsg_arr_pair_nest_start(struct devlink_fmsg *fmsg, const char *name)
{
	int err = devlink_fmsg_pair_nest_start(fmsg, name);
	return err ? err : put_marker(fmsg, DEVLINK_ATTR_FMSG_ARR_NEST_START);
}
EXPORT_SYMBOL(devlink_fmsg_arr_pair_nest_start);

int devlink_fmsg_arr_pair_nest_end(struct devlink_fmsg *fmsg)
{
	int err = put_marker(fmsg, DEVLINK_ATTR_FMSG_NEST_END);
	return err ? err : put_marker(fmsg, DEVLINK_ATTR_FMSG_NEST_END);
}
EXPORT_SYMBOL(devlink_fmsg_arr_pair_nest_end);

int devlink_fmsg_binary_pair_nest_start(struct devlink_fmsg *fmsg, const char *name)
{
	int err = devlink_fmsg_arr_pair_nest_start(fmsg, name);
	if (!err)
		fmsg->putting_binary = true;
	return err;
}
EXPORT_SYMBOL(devlink_fmsg_binary_pair_nest_start);

int devlink_fmsg_binary_pair_nest_end(struct devlink_fmsg *fmsg)
{
	if (!fmsg->putting_binary)
		return -EINVAL;
	fmsg->putting_binary = false;
	return devlink_fmsg_arr_pair_nest_end(fmsg);
}
EXPORT_SYMBOL(devlink_fmsg_binary_pair_nest_end);

int devlink_fmsg_bool_put(struct devlink_fmsg *fmsg, bool value)
{
	u8 v = value;
	return put_value(fmsg, &v, 1, FMSG_FLAG);
}
EXPORT_SYMBOL(devlink_fmsg_bool_put);

int devlink_fmsg_u8_put(struct devlink_fmsg *fmsg, u8 value)
{
	return put_value(fmsg, &value, sizeof value, FMSG_U8);
}
EXPORT_SYMBOL(devlink_fmsg_u8_put);

int devlink_fmsg_u32_put(struct devlink_fmsg *fmsg, u32 value)
{
	return put_value(fmsg, &value, sizeof value, FMSG_U32);
}
EXPORT_SYMBOL(devlink_fmsg_u32_put);

int devlink_fmsg_u64_put(struct devlink_fmsg *fmsg, u64 value)
{
	return put_value(fmsg, &value, sizeof value, FMSG_U64);
}
EXPORT_SYMBOL(devlink_fmsg_u64_put);

int devlink_fmsg_string_put(struct devlink_fmsg *fmsg, const char *value)
{
	return put_value(fmsg, value, strlen(value) + 1, FMSG_STRING);
}
EXPORT_SYMBOL(devlink_fmsg_string_put);

int devlink_fmsg_binary_put(struct devlink_fmsg *fmsg, const void *value, u16 value_len)
{
	if (!fmsg->putting_binary)
		return -EINVAL;
	return put_item(fmsg, DEVLINK_ATTR_FMSG_OBJ_VALUE_DATA, FMSG_BINARY, value, value_len);
}
EXPORT_SYMBOL(devlink_fmsg_binary_put);

#define DEVLINK_FMSG_PAIR(name, type, put)                                                       \
	int devlink_fmsg_##name##_pair_put(struct devlink_fmsg *fmsg, const char *n, type value) \
	{                                                                                        \
		int err = devlink_fmsg_pair_nest_start(fmsg, n);                                 \
		if (!err)                                                                        \
			err = put(fmsg, value);                                                  \
		return err ? err : devlink_fmsg_pair_nest_end(fmsg);                             \
	}                                                                                        \
	EXPORT_SYMBOL(devlink_fmsg_##name##_pair_put);

DEVLINK_FMSG_PAIR(bool, bool, devlink_fmsg_bool_put)
DEVLINK_FMSG_PAIR(u8, u8, devlink_fmsg_u8_put)
DEVLINK_FMSG_PAIR(u32, u32, devlink_fmsg_u32_put)
DEVLINK_FMSG_PAIR(u64, u64, devlink_fmsg_u64_put)
DEVLINK_FMSG_PAIR(string, const char *, devlink_fmsg_string_put)

int devlink_fmsg_binary_pair_put(struct devlink_fmsg *fmsg, const char *name, const void *value, u32 value_len)
{
	int err = devlink_fmsg_binary_pair_nest_start(fmsg, name);
	if (err)
		return err;
	for (u32 off = 0; off < value_len && !err; off += DEVLINK_FMSG_MAX_SIZE) {
		u32 n = value_len - off < DEVLINK_FMSG_MAX_SIZE ? value_len - off : DEVLINK_FMSG_MAX_SIZE;
		err = devlink_fmsg_binary_put(fmsg, static_cast<const u8 *>(value) + off, u16(n));
	}
	// The pair is closed even after an error; a closing error wins.
	int end = devlink_fmsg_binary_pair_nest_end(fmsg);
	return end ? end : err;
}
EXPORT_SYMBOL(devlink_fmsg_binary_pair_put);

int devlink_fmsg_prepare_skb(struct devlink_fmsg *fmsg, struct sk_buff *skb, int *start)
{
	struct nlattr *nest = nla_nest_start_noflag(skb, DEVLINK_ATTR_FMSG);
	if (!nest)
		return -EMSGSIZE;
	int i = 0, err = 0;
	struct devlink_fmsg_item *item;
	list_for_each_entry(item, &fmsg->item_list, list) {
		if (i < *start) {
			i++;
			continue;
		}
		err = item_put(skb, item);
		if (err)
			break;
		i++;
	}
	*start = i;
	nla_nest_end(skb, nest);
	return err;
}

} // extern "C"
