// Bit sets of the ethtool netlink messages, built as a request would
// carry them: compact and verbose forms applied to a 92-bit bitmap and
// parsed into value and mask, every refusal with its message, and the
// size a reply reserves against what is written.
#include "ovtest.h"

#include <ovrin/ethtool.h>
#include <ovrin/netlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <net/ethtool/bitset.h>

namespace {

// One bit set nest, built attribute by attribute in a buffer of its own.
struct bitset_msg {
	struct sk_buff *skb = alloc_skb(1024, GFP_KERNEL);
	struct nlattr *nest = nla_nest_start(skb, 1);
	struct nlattr *bits = nullptr;
	struct netlink_ext_ack extack = {};

	~bitset_msg() { kfree_skb(skb); }
	bitset_msg &list()
	{
		nla_put_flag(skb, ETHTOOL_A_BITSET_NOMASK);
		return *this;
	}
	bitset_msg &size(u32 n)
	{
		nla_put_u32(skb, ETHTOOL_A_BITSET_SIZE, n);
		return *this;
	}
	bitset_msg &words(int type, const u32 *w, unsigned int n)
	{
		nla_put(skb, type, int(4 * n), w);
		return *this;
	}
	// A verbose bit: index (or -1), name (or none), value flag.
	bitset_msg &bit(int index, const char *name = nullptr, bool value = false)
	{
		if (!bits)
			bits = nla_nest_start(skb, ETHTOOL_A_BITSET_BITS);
		struct nlattr *b = nla_nest_start(skb, ETHTOOL_A_BITSET_BITS_BIT);
		if (index >= 0)
			nla_put_u32(skb, ETHTOOL_A_BITSET_BIT_INDEX, u32(index));
		if (name)
			nla_put_string(skb, ETHTOOL_A_BITSET_BIT_NAME, name);
		if (value)
			nla_put_flag(skb, ETHTOOL_A_BITSET_BIT_VALUE);
		nla_nest_end(skb, b);
		return *this;
	}
	const struct nlattr *done()
	{
		if (bits)
			nla_nest_end(skb, bits);
		nla_nest_end(skb, nest);
		return nest;
	}
	const char *msg() const { return extack._msg ? extack._msg : ""; }
};

constexpr unsigned int NBITS = __ETHTOOL_LINK_MODE_MASK_NBITS;

} // namespace

OVTEST(ethtool_bitset, compact_sets_applied_to_a_bitmap)
{
	// List form, 4 bits: every other bit of the 92 is cleared.
	u32 map[3] = {0xf0f0, 0x1, 0x10};
	bool mod = false;
	const u32 five = 0x5;
	bitset_msg a;
	const struct nlattr *attr = a.list().size(4).words(ETHTOOL_A_BITSET_VALUE, &five, 1).done();
	ASSERT_EQ(ethnl_update_bitset32(map, NBITS, attr, nullptr, &a.extack, &mod), 0);
	EXPECT_EQ(map[0], 0x5u);
	EXPECT_EQ(map[1] | map[2], 0u);
	EXPECT_TRUE(mod);
	mod = false;
	ASSERT_EQ(ethnl_update_bitset32(map, NBITS, attr, nullptr, &a.extack, &mod), 0);
	EXPECT_FALSE(mod);

	// Value and mask past the kernel's bits: clear ones are ignored.
	const u32 value[4] = {0x2, 0, 0x0f000000, 0};
	u32 mask[4] = {0x3, 0, 0x0f000000, 0};
	bitset_msg b;
	attr = b.size(100).words(ETHTOOL_A_BITSET_VALUE, value, 4).words(ETHTOOL_A_BITSET_MASK, mask, 4).done();
	ASSERT_EQ(ethnl_update_bitset32(map, NBITS, attr, nullptr, &b.extack, &mod), 0);
	EXPECT_EQ(map[0], 0x6u);
	EXPECT_EQ(map[2], 0x0f000000u);
	mask[2] = 0x10000000; // bit 92
	bitset_msg c;
	attr = c.size(100).words(ETHTOOL_A_BITSET_VALUE, value, 4).words(ETHTOOL_A_BITSET_MASK, mask, 4).done();
	EXPECT_EQ(ethnl_update_bitset32(map, NBITS, attr, nullptr, &c.extack, &mod), -EINVAL);
	EXPECT_STREQ(c.msg(), "cannot modify bits past kernel bitset size");
	EXPECT_EQ(map[0], 0x6u);
}

OVTEST(ethtool_bitset, malformed_compact_sets)
{
	const u32 w[2] = {1, 0};
	struct {
		bool list;
		int size;		     // -1: none
		int value_words, mask_words; // -1: none
		const char *msg;
	} cases[] = {
		{true, 4, 1, 1, "mask not allowed in list bitset"},
		{false, -1, 1, 1, "missing size in compact bitset"},
		{true, 4, -1, -1, "missing value in compact bitset"},
		{false, 4, 1, -1, "missing mask in compact nonlist bitset"},
		{true, 33, 1, -1, "bitset value length does not match size"},
		{false, 33, 2, 1, "bitset mask length does not match size"},
	};
	for (auto &k : cases) {
		bitset_msg m;
		if (k.list)
			m.list();
		if (k.size >= 0)
			m.size(u32(k.size));
		if (k.value_words >= 0)
			m.words(ETHTOOL_A_BITSET_VALUE, w, unsigned(k.value_words));
		if (k.mask_words >= 0)
			m.words(ETHTOOL_A_BITSET_MASK, w, unsigned(k.mask_words));
		const struct nlattr *attr = m.done();
		u32 map[3] = {7, 7, 7};
		bool mod = false;
		EXPECT_EQ(ethnl_update_bitset32(map, NBITS, attr, nullptr, &m.extack, &mod), -EINVAL);
		EXPECT_STREQ(m.msg(), k.msg);
		EXPECT_FALSE(mod);
		EXPECT_EQ(map[0], 7u);
		unsigned long val[3], msk[3];
		EXPECT_EQ(ethnl_parse_bitset(val, msk, NBITS, attr, nullptr, &m.extack), -EINVAL);
	}
}

OVTEST(ethtool_bitset, verbose_bits_by_index_and_name)
{
	u32 map[2] = {};
	bool mod = false;
	bitset_msg a;
	const struct nlattr *attr = a.bit(-1, "rx-gro", true).bit(5, "highdma", true).bit(0).done();
	ASSERT_EQ(ethnl_update_bitset32(map, NETDEV_FEATURE_STRINGS, attr, netdev_features_strings, &a.extack, &mod),
		  0);
	EXPECT_EQ(map[0], (1u << 14) | (1u << 5));
	EXPECT_TRUE(mod);

	struct {
		int index;
		const char *name;
		int ret;
		const char *msg;
	} cases[] = {
		{5, "tx-scatter-gather-fraglist", -EINVAL, "bit index and name mismatch"},
		{-1, nullptr, -EINVAL, "neither bit index nor name specified"},
		{-1, "rx-nothing", -EOPNOTSUPP, "bit name not found"},
		{60, nullptr, -EOPNOTSUPP, "bit index too high"},
	};
	for (auto &k : cases) {
		bitset_msg m;
		attr = m.bit(k.index, k.name).done();
		EXPECT_EQ(ethnl_update_bitset32(map, NETDEV_FEATURE_STRINGS, attr, netdev_features_strings, &m.extack,
						&mod),
			  k.ret);
		EXPECT_STREQ(m.msg(), k.msg);
	}
	// Verbose and compact parts together.
	bitset_msg both;
	const u32 w[2] = {};
	both.words(ETHTOOL_A_BITSET_VALUE, w, 2);
	attr = both.bit(1).done();
	EXPECT_EQ(ethnl_update_bitset32(map, NETDEV_FEATURE_STRINGS, attr, nullptr, &both.extack, &mod), -EINVAL);
	EXPECT_STREQ(both.msg(), "value only allowed in compact bitset");

	// Parsed into value and mask: list form masks everything.
	bitset_msg l;
	attr = l.list().bit(3).bit(-1, "rx-checksum").done();
	unsigned long val[2], mask[2];
	ASSERT_EQ(ethnl_parse_bitset(val, mask, NETDEV_FEATURE_STRINGS, attr, netdev_features_strings, &l.extack), 0);
	EXPECT_EQ(val[0], 1ul << 3);
	EXPECT_EQ(val[1], 1ul << (40 - 32));
	EXPECT_EQ(mask[0], ~0ul);
	EXPECT_EQ(mask[1], (1ul << (60 - 32)) - 1);
}

OVTEST(ethtool_bitset, reply_sizes_match_what_is_written)
{
	unsigned long modes[3] = {0x20e8, 0, 0xff000000ul}, supported[3] = {0x20ff, 1, 0x0f000000ul};
	EXPECT_EQ(ethnl_bitset_size(modes, supported, NBITS, link_mode_names, true), 44);
	struct {
		bool mask, compact;
	} cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
	for (auto &k : cases) {
		struct sk_buff *skb = alloc_skb(2048, GFP_KERNEL);
		ASSERT_TRUE(skb != nullptr);
		const unsigned long *m = k.mask ? supported : nullptr;
		int size = ethnl_bitset_size(modes, m, NBITS, link_mode_names, k.compact);
		ASSERT_EQ(ethnl_put_bitset(skb, 7, modes, m, NBITS, link_mode_names, k.compact), 0);
		// The list flag is reserved 8 bytes and takes 4.
		EXPECT_EQ(int(skb->len), k.mask ? size : size - 4);
		// Read back: the same bits, nothing past the last mode.
		unsigned long val[3], mask[3];
		struct netlink_ext_ack extack = {};
		ASSERT_EQ(ethnl_parse_bitset(val, mask, NBITS, reinterpret_cast<struct nlattr *>(skb->data),
					     link_mode_names, &extack),
			  0);
		EXPECT_EQ(val[0], k.mask ? modes[0] & ~0ul : modes[0]);
		EXPECT_EQ(val[2], 0x0f000000ul);
		kfree_skb(skb);
	}
	// Too little room: nothing of the set stays.
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	ASSERT_TRUE(skb != nullptr);
	skb_put(skb, unsigned(skb_tailroom(skb)) - 40);
	unsigned int len = skb->len;
	EXPECT_EQ(ethnl_put_bitset(skb, 7, modes, supported, NBITS, link_mode_names, true), -EMSGSIZE);
	EXPECT_EQ(skb->len, len);
	kfree_skb(skb);
}
