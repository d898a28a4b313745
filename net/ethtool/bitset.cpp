// Bit sets of the ethtool netlink messages (bitset.h).  Kernel bitmaps are
// arrays of 32-bit words; bits at and above nbits stay clear.
#include "bitset.h"

#include <ovrin/errno.h>
#include <ovrin/netlink.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

constexpr unsigned int words(unsigned int nbits)
{
	return (nbits + 31) / 32;
}

// The bits of the last word that lie below nbits.
constexpr u32 last_word_mask(unsigned int nbits)
{
	return nbits % 32 ? (1u << (nbits % 32)) - 1 : ~0u;
}

constexpr struct nla_policy bitset_policy[ETHTOOL_A_BITSET_MAX + 1] = {
	[ETHTOOL_A_BITSET_UNSPEC] = {.type = NLA_REJECT},	  [ETHTOOL_A_BITSET_NOMASK] = {.type = NLA_FLAG},
	[ETHTOOL_A_BITSET_SIZE] = NLA_POLICY_MAX(NLA_U32, 32767), [ETHTOOL_A_BITSET_BITS] = {.type = NLA_NESTED},
	[ETHTOOL_A_BITSET_VALUE] = {.type = NLA_BINARY},	  [ETHTOOL_A_BITSET_MASK] = {.type = NLA_BINARY},
};

constexpr struct nla_policy bit_policy[ETHTOOL_A_BITSET_BIT_MAX + 1] = {
	[ETHTOOL_A_BITSET_BIT_UNSPEC] = {.type = NLA_REJECT},
	[ETHTOOL_A_BITSET_BIT_INDEX] = {.type = NLA_U32},
	[ETHTOOL_A_BITSET_BIT_NAME] = {.type = NLA_NUL_STRING},
	[ETHTOOL_A_BITSET_BIT_VALUE] = {.type = NLA_FLAG},
};

int parse_bitset(struct nlattr **tb, const struct nlattr *attr, struct netlink_ext_ack *extack)
{
	return nla_parse_nested(tb, ETHTOOL_A_BITSET_MAX, attr, bitset_policy, extack);
}

void set_bit32(u32 *map, unsigned int index, bool on)
{
	if (on)
		map[index / 32] |= 1u << (index % 32);
	else
		map[index / 32] &= ~(1u << (index % 32));
}

// The bits a reply lists: those of the mask, or of the value without one.
const u32 *listed(const u32 *val, const u32 *mask)
{
	return mask ? mask : val;
}

int compact_sanity_checks(unsigned int nbits, const struct nlattr *nest, struct nlattr **tb,
			  struct netlink_ext_ack *extack)
{
	bool no_mask = tb[ETHTOOL_A_BITSET_NOMASK];
	if (no_mask && tb[ETHTOOL_A_BITSET_MASK]) {
		NL_SET_ERR_MSG_ATTR(extack, tb[ETHTOOL_A_BITSET_MASK], "mask not allowed in list bitset");
		return -EINVAL;
	}
	if (!tb[ETHTOOL_A_BITSET_SIZE]) {
		NL_SET_ERR_MSG_ATTR(extack, nest, "missing size in compact bitset");
		return -EINVAL;
	}
	if (!tb[ETHTOOL_A_BITSET_VALUE]) {
		NL_SET_ERR_MSG_ATTR(extack, nest, "missing value in compact bitset");
		return -EINVAL;
	}
	if (!no_mask && !tb[ETHTOOL_A_BITSET_MASK]) {
		NL_SET_ERR_MSG_ATTR(extack, nest, "missing mask in compact nonlist bitset");
		return -EINVAL;
	}
	u32 size = nla_get_u32(tb[ETHTOOL_A_BITSET_SIZE]);
	int len = nla_len(tb[ETHTOOL_A_BITSET_VALUE]);
	if (len != int(4 * words(size))) {
		NL_SET_ERR_MSG_ATTR(extack, tb[ETHTOOL_A_BITSET_VALUE], "bitset value length does not match size");
		return -EINVAL;
	}
	if (tb[ETHTOOL_A_BITSET_MASK] && nla_len(tb[ETHTOOL_A_BITSET_MASK]) != len) {
		NL_SET_ERR_MSG_ATTR(extack, tb[ETHTOOL_A_BITSET_MASK], "bitset mask length does not match size");
		return -EINVAL;
	}
	if (size <= nbits)
		return 0;
	// Bits past the kernel's may be named only to leave them clear.
	const struct nlattr *which = no_mask ? tb[ETHTOOL_A_BITSET_VALUE] : tb[ETHTOOL_A_BITSET_MASK];
	const u32 *map = static_cast<const u32 *>(nla_data(which));
	for (unsigned int i = nbits; i < size; i++) {
		if (ethnl_bitmap32_test_bit(map, i)) {
			NL_SET_ERR_MSG_ATTR(extack, which, "cannot modify bits past kernel bitset size");
			return -EINVAL;
		}
	}
	return 0;
}

int parse_bit(unsigned int *index, bool *val, unsigned int nbits, const struct nlattr *bit_attr, bool is_list,
	      ethnl_string_array_t names, struct netlink_ext_ack *extack)
{
	struct nlattr *tb[ETHTOOL_A_BITSET_BIT_MAX + 1];
	int ret = nla_parse_nested(tb, ETHTOOL_A_BITSET_BIT_MAX, bit_attr, bit_policy, extack);
	if (ret < 0)
		return ret;
	const struct nlattr *name = tb[ETHTOOL_A_BITSET_BIT_NAME];
	if (tb[ETHTOOL_A_BITSET_BIT_INDEX]) {
		u32 idx = nla_get_u32(tb[ETHTOOL_A_BITSET_BIT_INDEX]);
		if (idx >= nbits) {
			NL_SET_ERR_MSG_ATTR(extack, tb[ETHTOOL_A_BITSET_BIT_INDEX], "bit index too high");
			return -EOPNOTSUPP;
		}
		if (name && names &&
		    (size_t(nla_len(name)) > ETH_GSTRING_LEN ||
		     strncmp(static_cast<const char *>(nla_data(name)), names[idx], size_t(nla_len(name))))) {
			NL_SET_ERR_MSG_ATTR(extack, bit_attr, "bit index and name mismatch");
			return -EINVAL;
		}
		*index = idx;
	} else if (name) {
		// The attribute holds the name and its NUL.
		size_t len = size_t(nla_len(name));
		unsigned int i = 0;
		if (names && len <= ETH_GSTRING_LEN + 1) {
			for (; i < nbits; i++)
				if (!strncmp(names[i], static_cast<const char *>(nla_data(name)), ETH_GSTRING_LEN))
					break;
		}
		if (!names || len > ETH_GSTRING_LEN + 1 || i == nbits) {
			NL_SET_ERR_MSG_ATTR(extack, name, "bit name not found");
			return -EOPNOTSUPP;
		}
		*index = i;
	} else {
		NL_SET_ERR_MSG_ATTR(extack, bit_attr, "neither bit index nor name specified");
		return -EINVAL;
	}
	*val = is_list || tb[ETHTOOL_A_BITSET_BIT_VALUE];
	return 0;
}

int verbose_parts_checked(struct nlattr **tb, struct netlink_ext_ack *extack)
{
	if (tb[ETHTOOL_A_BITSET_VALUE]) {
		NL_SET_ERR_MSG_ATTR(extack, tb[ETHTOOL_A_BITSET_VALUE], "value only allowed in compact bitset");
		return -EINVAL;
	}
	if (tb[ETHTOOL_A_BITSET_MASK]) {
		NL_SET_ERR_MSG_ATTR(extack, tb[ETHTOOL_A_BITSET_MASK], "mask only allowed in compact bitset");
		return -EINVAL;
	}
	return 0;
}

} // namespace

extern "C" {

bool ethnl_bitmap32_test_bit(const u32 *map, unsigned int index)
{
	return map[index / 32] & (1u << (index % 32));
}

void ethnl_bitmap32_clear(u32 *dst, unsigned int start, unsigned int end, bool *mod)
{
	for (unsigned int i = start; i < end; i++) {
		if (ethnl_bitmap32_test_bit(dst, i)) {
			set_bit32(dst, i, false);
			*mod = true;
		}
	}
}

int ethnl_bitset32_size(const u32 *val, const u32 *mask, unsigned int nbits, ethnl_string_array_t names, bool compact)
{
	int len = 0;
	if (!mask)
		len += nla_total_size(sizeof(u32)); // the list flag, counted generously
	len += nla_total_size(sizeof(u32));
	if (compact) {
		len += (mask ? 2 : 1) * nla_total_size(int(4 * words(nbits)));
	} else {
		int bits_len = 0;
		const u32 *which = listed(val, mask);
		for (unsigned int i = 0; i < nbits; i++) {
			if (!ethnl_bitmap32_test_bit(which, i))
				continue;
			int bit = nla_total_size(sizeof(u32));
			if (names)
				bit += nla_total_size(int(strnlen(names[i], ETH_GSTRING_LEN)) + 1);
			if (mask && ethnl_bitmap32_test_bit(val, i))
				bit += nla_total_size(0);
			bits_len += nla_total_size(bit);
		}
		len += nla_total_size(bits_len);
	}
	return nla_total_size(len);
}

int ethnl_bitset_size(const unsigned long *val, const unsigned long *mask, unsigned int nbits,
		      ethnl_string_array_t names, bool compact)
{
	static_assert(sizeof(unsigned long) == sizeof(u32));
	return ethnl_bitset32_size(reinterpret_cast<const u32 *>(val), reinterpret_cast<const u32 *>(mask), nbits,
				   names, compact);
}

int ethnl_put_bitset32(struct sk_buff *skb, int attrtype, const u32 *val, const u32 *mask, unsigned int nbits,
		       ethnl_string_array_t names, bool compact)
{
	struct nlattr *nest = nla_nest_start(skb, attrtype);
	if (!nest)
		return -EMSGSIZE;
	if ((!mask && nla_put_flag(skb, ETHTOOL_A_BITSET_NOMASK)) || nla_put_u32(skb, ETHTOOL_A_BITSET_SIZE, nbits))
		goto cancel;
	if (compact) {
		unsigned int n = words(nbits);
		for (int which = 0; which < (mask ? 2 : 1); which++) {
			const u32 *src = which ? mask : val;
			int type = which ? ETHTOOL_A_BITSET_MASK : ETHTOOL_A_BITSET_VALUE;
			struct nlattr *attr = nla_reserve(skb, type, int(4 * n));
			if (!attr)
				goto cancel;
			u32 *dst = static_cast<u32 *>(nla_data(attr));
			memcpy(dst, src, 4 * n);
			if (n)
				dst[n - 1] &= last_word_mask(nbits);
		}
	} else {
		struct nlattr *bits = nla_nest_start(skb, ETHTOOL_A_BITSET_BITS);
		if (!bits)
			goto cancel;
		const u32 *which = listed(val, mask);
		for (unsigned int i = 0; i < nbits; i++) {
			if (!ethnl_bitmap32_test_bit(which, i))
				continue;
			struct nlattr *bit = nla_nest_start(skb, ETHTOOL_A_BITSET_BITS_BIT);
			if (!bit || nla_put_u32(skb, ETHTOOL_A_BITSET_BIT_INDEX, i))
				goto cancel;
			if (names) {
				char name[ETH_GSTRING_LEN + 1];
				strscpy(name, names[i], sizeof name);
				if (nla_put_string(skb, ETHTOOL_A_BITSET_BIT_NAME, name))
					goto cancel;
			}
			if (mask && ethnl_bitmap32_test_bit(val, i) && nla_put_flag(skb, ETHTOOL_A_BITSET_BIT_VALUE))
				goto cancel;
			nla_nest_end(skb, bit);
		}
		nla_nest_end(skb, bits);
	}
	nla_nest_end(skb, nest);
	return 0;
cancel:
	nla_nest_cancel(skb, nest);
	return -EMSGSIZE;
}

int ethnl_put_bitset(struct sk_buff *skb, int attrtype, const unsigned long *val, const unsigned long *mask,
		     unsigned int nbits, ethnl_string_array_t names, bool compact)
{
	return ethnl_put_bitset32(skb, attrtype, reinterpret_cast<const u32 *>(val),
				  reinterpret_cast<const u32 *>(mask), nbits, names, compact);
}

int ethnl_bitset_is_compact(const struct nlattr *bitset, bool *compact)
{
	struct nlattr *tb[ETHTOOL_A_BITSET_MAX + 1];
	int ret = parse_bitset(tb, bitset, nullptr);
	if (ret < 0)
		return ret;
	if (tb[ETHTOOL_A_BITSET_BITS]) {
		if (tb[ETHTOOL_A_BITSET_VALUE] || tb[ETHTOOL_A_BITSET_MASK])
			return -EINVAL;
		*compact = false;
		return 0;
	}
	if (!tb[ETHTOOL_A_BITSET_SIZE] || !tb[ETHTOOL_A_BITSET_VALUE])
		return -EINVAL;
	*compact = true;
	return 0;
}

int ethnl_update_bitset32(u32 *bitmap, unsigned int nbits, const struct nlattr *attr, ethnl_string_array_t names,
			  struct netlink_ext_ack *extack, bool *mod)
{
	if (!attr)
		return 0;
	struct nlattr *tb[ETHTOOL_A_BITSET_MAX + 1];
	int ret = parse_bitset(tb, attr, extack);
	if (ret < 0)
		return ret;
	bool no_mask = tb[ETHTOOL_A_BITSET_NOMASK];
	if (tb[ETHTOOL_A_BITSET_BITS]) {
		ret = verbose_parts_checked(tb, extack);
		if (ret)
			return ret;
		u32 *saved = nullptr;
		if (no_mask) {
			saved = static_cast<u32 *>(kmemdup(bitmap, 4 * words(nbits), GFP_KERNEL));
			if (!saved)
				return -ENOMEM;
			bool ignored;
			ethnl_bitmap32_clear(bitmap, 0, nbits, &ignored);
		}
		const struct nlattr *bit_attr;
		int rem;
		nla_for_each_nested(bit_attr, tb[ETHTOOL_A_BITSET_BITS], rem) {
			if (nla_type(bit_attr) != ETHTOOL_A_BITSET_BITS_BIT) {
				NL_SET_ERR_MSG_ATTR(extack, bit_attr,
						    "only ETHTOOL_A_BITSET_BITS_BIT allowed in ETHTOOL_A_BITSET_BITS");
				ret = -EINVAL;
				break;
			}
			unsigned int idx;
			bool val;
			ret = parse_bit(&idx, &val, nbits, bit_attr, no_mask, names, extack);
			if (ret)
				break;
			if (!no_mask && ethnl_bitmap32_test_bit(bitmap, idx) != val)
				*mod = true;
			set_bit32(bitmap, idx, val);
		}
		if (saved) {
			if (!ret && memcmp(saved, bitmap, 4 * words(nbits)))
				*mod = true;
			kfree(saved);
		}
		return ret;
	}
	ret = compact_sanity_checks(nbits, attr, tb, extack);
	if (ret)
		return ret;
	u32 size = nla_get_u32(tb[ETHTOOL_A_BITSET_SIZE]);
	unsigned int n = size < nbits ? size : nbits;
	const u32 *value = static_cast<const u32 *>(nla_data(tb[ETHTOOL_A_BITSET_VALUE]));
	const u32 *mask = no_mask ? nullptr : static_cast<const u32 *>(nla_data(tb[ETHTOOL_A_BITSET_MASK]));
	for (unsigned int w = 0; w < words(n); w++) {
		u32 m = mask ? mask[w] : ~0u;
		if (w == words(n) - 1)
			m &= last_word_mask(n);
		u32 updated = (bitmap[w] & ~m) | (value[w] & m);
		if (updated != bitmap[w]) {
			bitmap[w] = updated;
			*mod = true;
		}
	}
	if (no_mask)
		ethnl_bitmap32_clear(bitmap, n, nbits, mod);
	return 0;
}

int ethnl_update_bitset(unsigned long *bitmap, unsigned int nbits, const struct nlattr *attr,
			ethnl_string_array_t names, struct netlink_ext_ack *extack, bool *mod)
{
	return ethnl_update_bitset32(reinterpret_cast<u32 *>(bitmap), nbits, attr, names, extack, mod);
}

int ethnl_parse_bitset(unsigned long *val, unsigned long *mask, unsigned int nbits, const struct nlattr *attr,
		       ethnl_string_array_t names, struct netlink_ext_ack *extack)
{
	if (!attr)
		return 0;
	struct nlattr *tb[ETHTOOL_A_BITSET_MAX + 1];
	int ret = parse_bitset(tb, attr, extack);
	if (ret < 0)
		return ret;
	u32 *v = reinterpret_cast<u32 *>(val), *m = reinterpret_cast<u32 *>(mask);
	bool no_mask = tb[ETHTOOL_A_BITSET_NOMASK];
	unsigned int nw = words(nbits);
	if (!tb[ETHTOOL_A_BITSET_BITS]) {
		ret = compact_sanity_checks(nbits, attr, tb, extack);
		if (ret)
			return ret;
		u32 size = nla_get_u32(tb[ETHTOOL_A_BITSET_SIZE]);
		unsigned int n = size < nbits ? size : nbits;
		const u32 *src_v = static_cast<const u32 *>(nla_data(tb[ETHTOOL_A_BITSET_VALUE]));
		const u32 *src_m = no_mask ? nullptr : static_cast<const u32 *>(nla_data(tb[ETHTOOL_A_BITSET_MASK]));
		// Word by word: the first n bits taken, the rest cleared.
		for (unsigned int w = 0; w < nw; w++) {
			u32 keep = w < n / 32 ? ~0u : w == n / 32 ? (1u << (n % 32)) - 1 : 0;
			v[w] = keep ? src_v[w] & keep : 0;
			if (no_mask)
				m[w] = w < nbits / 32 ? ~0u : w == nbits / 32 ? (1u << (nbits % 32)) - 1 : 0;
			else
				m[w] = keep ? src_m[w] & keep : 0;
		}
		return 0;
	}
	ret = verbose_parts_checked(tb, extack);
	if (ret)
		return ret;
	memset(v, 0, 4 * nw);
	memset(m, 0, 4 * nw);
	if (no_mask) {
		bool ignored;
		memset(m, 0xff, 4 * nw);
		ethnl_bitmap32_clear(m, nbits, 32 * nw, &ignored);
	}
	const struct nlattr *bit_attr;
	int rem;
	nla_for_each_nested(bit_attr, tb[ETHTOOL_A_BITSET_BITS], rem) {
		unsigned int idx;
		bool bit_val;
		ret = parse_bit(&idx, &bit_val, nbits, bit_attr, no_mask, names, extack);
		if (ret)
			return ret;
		if (bit_val)
			set_bit32(v, idx, true);
		if (!no_mask)
			set_bit32(m, idx, true);
	}
	return 0;
}

} // extern "C"
