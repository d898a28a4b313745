// Formatted messages of health reporters: the builder's rules (binary
// pairs, sizes, misuse) and the attributes they are written out as,
// split over messages at the item that does not fit.
#include "ovtest.h"

#include <ovrin/devlink.h>
#include <ovrin/netlink.h>
#include <ovrin/printk.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <net/core/devlink_objects.h>

namespace {

struct fmsg_holder {
	struct devlink_fmsg *f = devlink_fmsg_alloc();
	~fmsg_holder() { devlink_fmsg_free(f); }
};

// The items' attribute types and value lengths, in order.
unsigned int items(struct devlink_fmsg *f, int *types, u16 *lens, unsigned int max)
{
	unsigned int n = 0;
	struct devlink_fmsg_item *item;
	list_for_each_entry(item, &f->item_list, list) {
		if (n < max) {
			types[n] = item->attrtype;
			lens[n] = item->len;
		}
		n++;
	}
	return n;
}

OVTEST(devlink_fmsg, binary_pair_splits_into_values_of_the_largest_size)
{
	fmsg_holder h;
	ASSERT_TRUE(h.f);
	static u8 data[10000];
	for (unsigned int i = 0; i < sizeof data; i++)
		data[i] = u8(i);
	ASSERT_EQ(devlink_fmsg_binary_pair_put(h.f, "blob", data, sizeof data), 0);
	int types[16];
	u16 lens[16];
	// Pair start, name, array start, three values, two ends.
	ASSERT_EQ(items(h.f, types, lens, 16), 8u);
	EXPECT_EQ(types[0], DEVLINK_ATTR_FMSG_PAIR_NEST_START);
	EXPECT_EQ(types[1], DEVLINK_ATTR_FMSG_OBJ_NAME);
	EXPECT_EQ(types[2], DEVLINK_ATTR_FMSG_ARR_NEST_START);
	EXPECT_EQ(lens[3], 3812);
	EXPECT_EQ(lens[4], 3812);
	EXPECT_EQ(lens[5], 2376);
	EXPECT_EQ(types[6], DEVLINK_ATTR_FMSG_NEST_END);
	EXPECT_EQ(types[7], DEVLINK_ATTR_FMSG_NEST_END);
	// The pair is closed: other puts work again.
	EXPECT_EQ(devlink_fmsg_u8_pair_put(h.f, "x", 1), 0);
}

OVTEST(devlink_fmsg, misuse_and_sizes_are_refused)
{
	static char big[3814];
	struct {
		const char *what;
		int (*run)(struct devlink_fmsg *f);
		int err;
	} const cases[] = {
		{"binary value outside a binary pair",
		 [](struct devlink_fmsg *f) {
			 u8 b = 0;
			 return devlink_fmsg_binary_put(f, &b, 1);
		 },
		 -EINVAL},
		{"binary pair end outside one",
		 [](struct devlink_fmsg *f) { return devlink_fmsg_binary_pair_nest_end(f); }, -EINVAL},
		{"a u32 inside a binary pair",
		 [](struct devlink_fmsg *f) {
			 devlink_fmsg_binary_pair_nest_start(f, "b");
			 return devlink_fmsg_u32_put(f, 1);
		 },
		 -EINVAL},
		{"an object inside a binary pair",
		 [](struct devlink_fmsg *f) {
			 devlink_fmsg_binary_pair_nest_start(f, "b");
			 return devlink_fmsg_obj_nest_start(f);
		 },
		 -EINVAL},
		{"string of 3812 characters",
		 [](struct devlink_fmsg *f) {
			 big[3812] = 0;
			 return devlink_fmsg_string_put(f, big);
		 },
		 -EMSGSIZE},
		{"string of 3811 characters",
		 [](struct devlink_fmsg *f) {
			 big[3811] = 0;
			 return devlink_fmsg_string_put(f, big);
		 },
		 0},
		{"name of 3812 characters",
		 [](struct devlink_fmsg *f) {
			 big[3812] = 0;
			 return devlink_fmsg_pair_nest_start(f, big);
		 },
		 -EMSGSIZE},
	};
	for (const auto &c : cases) {
		fmsg_holder h;
		ASSERT_TRUE(h.f);
		pr_info("devlink_fmsg case: %s\n", c.what);
		memset(big, 'a', sizeof big);
		EXPECT_EQ(c.run(h.f), c.err);
	}
}

// Reads the FMSG nest of a message back: the attribute types in order.
unsigned int nest_types(struct sk_buff *skb, int *types, unsigned int max)
{
	const struct nlattr *nest = reinterpret_cast<const struct nlattr *>(skb->data);
	if (nla_type(nest) != DEVLINK_ATTR_FMSG)
		return 0;
	unsigned int n = 0;
	const struct nlattr *a;
	int rem;
	nla_for_each_nested(a, nest, rem) {
		// The padding that aligns a u64 is no item.
		if (nla_type(a) == DEVLINK_ATTR_PAD)
			continue;
		if (n < max)
			types[n] = nla_type(a);
		n++;
	}
	return n;
}

OVTEST(devlink_fmsg, written_out_as_attributes_and_resumed_where_it_stopped)
{
	fmsg_holder h;
	ASSERT_TRUE(h.f);
	ASSERT_EQ(devlink_fmsg_obj_nest_start(h.f), 0);
	ASSERT_EQ(devlink_fmsg_bool_pair_put(h.f, "up", true), 0);
	ASSERT_EQ(devlink_fmsg_u64_pair_put(h.f, "count", 0x1122334455667788ull), 0);
	ASSERT_EQ(devlink_fmsg_string_pair_put(h.f, "state", "ok"), 0);
	ASSERT_EQ(devlink_fmsg_obj_nest_end(h.f), 0);

	struct sk_buff *skb = alloc_skb(4096, GFP_KERNEL);
	ASSERT_TRUE(skb);
	int start = 0;
	EXPECT_EQ(devlink_fmsg_prepare_skb(h.f, skb, &start), 0);
	EXPECT_EQ(start, 14);
	int types[32];
	// Each value is its type and its data.
	ASSERT_EQ(nest_types(skb, types, 32), 17u);
	const int want[] = {DEVLINK_ATTR_FMSG_OBJ_NEST_START, DEVLINK_ATTR_FMSG_PAIR_NEST_START,
			    DEVLINK_ATTR_FMSG_OBJ_NAME,	      DEVLINK_ATTR_FMSG_OBJ_VALUE_TYPE,
			    DEVLINK_ATTR_FMSG_OBJ_VALUE_DATA, DEVLINK_ATTR_FMSG_NEST_END};
	for (unsigned int i = 0; i < ARRAY_SIZE(want); i++)
		EXPECT_EQ(types[i], want[i]);
	const struct nlattr *flag_type =
		nla_find(static_cast<struct nlattr *>(nla_data(reinterpret_cast<struct nlattr *>(skb->data))),
			 nla_len(reinterpret_cast<struct nlattr *>(skb->data)), DEVLINK_ATTR_FMSG_OBJ_VALUE_TYPE);
	ASSERT_TRUE(flag_type);
	EXPECT_EQ(nla_get_u8(flag_type), NLA_FLAG);
	kfree_skb(skb);

	// A message with room for little: it stops at an item boundary and the
	// next one goes on from there.
	skb = alloc_skb(256, GFP_KERNEL);
	ASSERT_TRUE(skb);
	skb_put(skb, skb_tailroom(skb) - 48);
	start = 0;
	EXPECT_EQ(devlink_fmsg_prepare_skb(h.f, skb, &start), -EMSGSIZE);
	EXPECT_GT(start, 0);
	EXPECT_LT(start, 14);
	kfree_skb(skb);
	skb = alloc_skb(4096, GFP_KERNEL);
	ASSERT_TRUE(skb);
	EXPECT_EQ(devlink_fmsg_prepare_skb(h.f, skb, &start), 0);
	EXPECT_EQ(start, 14);
	kfree_skb(skb);
}

} // namespace
