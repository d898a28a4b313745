// Bit sets of the ethtool netlink messages: a nest in compact form (value
// and mask words) or verbose form (a nest per bit, index and name), sized,
// written, parsed, and applied to kernel bitmaps of 32-bit words.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ethtool.h>
#include <ovrin/types.h>

struct sk_buff;
struct nlattr;
struct netlink_ext_ack;

enum {
	ETHTOOL_A_BITSET_UNSPEC,
	ETHTOOL_A_BITSET_NOMASK,
	ETHTOOL_A_BITSET_SIZE,
	ETHTOOL_A_BITSET_BITS,
	ETHTOOL_A_BITSET_VALUE,
	ETHTOOL_A_BITSET_MASK,
	ETHTOOL_A_BITSET_MAX = ETHTOOL_A_BITSET_MASK
};
enum { ETHTOOL_A_BITSET_BITS_UNSPEC, ETHTOOL_A_BITSET_BITS_BIT, ETHTOOL_A_BITSET_BITS_MAX = ETHTOOL_A_BITSET_BITS_BIT };
enum {
	ETHTOOL_A_BITSET_BIT_UNSPEC,
	ETHTOOL_A_BITSET_BIT_INDEX,
	ETHTOOL_A_BITSET_BIT_NAME,
	ETHTOOL_A_BITSET_BIT_VALUE,
	ETHTOOL_A_BITSET_BIT_MAX = ETHTOOL_A_BITSET_BIT_VALUE
};

// Names of the bits, 32 bytes each, or none.
typedef const char (*ethnl_string_array_t)[ETH_GSTRING_LEN];

__BEGIN_DECLS
bool ethnl_bitmap32_test_bit(const u32 *map, unsigned int index);
void ethnl_bitmap32_clear(u32 *dst, unsigned int start, unsigned int end, bool *mod);
int ethnl_bitset32_size(const u32 *val, const u32 *mask, unsigned int nbits, ethnl_string_array_t names, bool compact);
int ethnl_bitset_size(const unsigned long *val, const unsigned long *mask, unsigned int nbits,
		      ethnl_string_array_t names, bool compact);
int ethnl_put_bitset32(struct sk_buff *skb, int attrtype, const u32 *val, const u32 *mask, unsigned int nbits,
		       ethnl_string_array_t names, bool compact);
int ethnl_put_bitset(struct sk_buff *skb, int attrtype, const unsigned long *val, const unsigned long *mask,
		     unsigned int nbits, ethnl_string_array_t names, bool compact);
int ethnl_bitset_is_compact(const struct nlattr *bitset, bool *compact);
int ethnl_update_bitset32(u32 *bitmap, unsigned int nbits, const struct nlattr *attr, ethnl_string_array_t names,
			  struct netlink_ext_ack *extack, bool *mod);
int ethnl_update_bitset(unsigned long *bitmap, unsigned int nbits, const struct nlattr *attr,
			ethnl_string_array_t names, struct netlink_ext_ack *extack, bool *mod);
int ethnl_parse_bitset(unsigned long *val, unsigned long *mask, unsigned int nbits, const struct nlattr *attr,
		       ethnl_string_array_t names, struct netlink_ext_ack *extack);
__END_DECLS
