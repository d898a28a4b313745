// Netlink attributes: the validating walk of an attribute stream against a
// policy (types, lengths, nesting, ranges, masks, strictness), its index by
// type, the payload readers and the builders that append attributes to a
// packet buffer.
#include <asm/current.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/limits.h>
#include <ovrin/netlink.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// The exact payload length of the fixed-size types, and the default
// minimum the validator asks of the others; 0 where none.
// By type: UNSPEC, U8, U16, U32, U64, STRING, FLAG, MSECS, NESTED,
// NESTED_ARRAY, NUL_STRING, BINARY, S8, S16, S32, S64, BITFIELD32, REJECT.
constexpr u8 nla_attr_len[NLA_TYPE_MAX + 1] = {0, 1, 2, 4, 8, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 0, 0};
constexpr u8 nla_attr_minlen[NLA_TYPE_MAX + 1] = {0, 1, 2, 4, 8, 0, 0, 8, NLA_HDRLEN, 0, 0, 0, 1, 2, 4, 8, 0, 0};

int validate_parse(const struct nlattr *head, int len, int maxtype, const struct nla_policy *policy,
		   unsigned int validate, struct netlink_ext_ack *extack, struct nlattr **tb, unsigned int depth);

void warn_invalid_length(int type)
{
	pr_warn_ratelimited("netlink: '%s': attribute type %d has an invalid length.\n", current->comm, type);
}

int policy_failure(const struct nlattr *nla, const struct nla_policy *pt, struct netlink_ext_ack *extack, int err)
{
	NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "Attribute failed policy validation");
	return err;
}

int validate_array(const struct nlattr *head, int len, int maxtype, const struct nla_policy *policy,
		   struct netlink_ext_ack *extack, unsigned int validate, unsigned int depth)
{
	const struct nlattr *entry;
	int rem;
	nla_for_each_attr(entry, head, len, rem) {
		if (nla_len(entry) == 0)
			continue;
		if (nla_len(entry) < NLA_HDRLEN) {
			NL_SET_ERR_MSG_ATTR_POL(extack, entry, policy, "Array element too short");
			return -ERANGE;
		}
		int ret = validate_parse(static_cast<struct nlattr *>(nla_data(entry)), nla_len(entry), maxtype, policy,
					 validate, extack, nullptr, depth + 1);
		if (ret < 0)
			return ret;
	}
	return 0;
}

// The payload's value zero-extended, read from at most the bytes present.
u64 payload_unsigned(const struct nlattr *nla, unsigned int size)
{
	u64 v = 0;
	unsigned int n = unsigned(nla_len(nla)) < size ? unsigned(nla_len(nla)) : size;
	memcpy(&v, nla_data(nla), n);
	return v;
}

s64 payload_signed(const struct nlattr *nla, unsigned int size)
{
	u64 v = payload_unsigned(nla, size);
	unsigned int shift = 64 - 8 * size;
	return s64(v << shift) >> shift;
}

// The bytes of an unsigned integer type's payload (a duration is a u64),
// or 0 for another type.
unsigned int unsigned_width(int type)
{
	switch (type) {
	case NLA_U8:
		return 1;
	case NLA_U16:
		return 2;
	case NLA_U32:
		return 4;
	case NLA_U64:
	case NLA_MSECS:
		return 8;
	default:
		return 0;
	}
}

unsigned int signed_width(int type)
{
	switch (type) {
	case NLA_S8:
		return 1;
	case NLA_S16:
		return 2;
	case NLA_S32:
		return 4;
	case NLA_S64:
		return 8;
	default:
		return 0;
	}
}

int validate_range_unsigned(const struct nla_policy *pt, const struct nlattr *nla, struct netlink_ext_ack *extack,
			    unsigned int validate)
{
	u64 value;
	if (pt->type == NLA_BINARY) {
		value = u64(nla_len(nla));
	} else {
		unsigned int width = unsigned_width(pt->type);
		if (!width)
			return -EINVAL;
		value = payload_unsigned(nla, width);
	}
	struct netlink_range_validation range;
	nla_get_range_unsigned(pt, &range);
	if (pt->validation_type == NLA_VALIDATE_RANGE_WARN_TOO_LONG && pt->type == NLA_BINARY && value > range.max) {
		warn_invalid_length(nla_type(nla));
		if (validate & NL_VALIDATE_STRICT_ATTRS) {
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "invalid attribute length");
			return -EINVAL;
		}
		return 0;
	}
	if (value < range.min || value > range.max) {
		bool binary = pt->type == NLA_BINARY;
		NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt,
					binary ? "binary attribute size out of range" : "integer out of range");
		return -ERANGE;
	}
	return 0;
}

int validate_range_signed(const struct nla_policy *pt, const struct nlattr *nla, struct netlink_ext_ack *extack)
{
	unsigned int width = signed_width(pt->type);
	if (!width)
		return -EINVAL;
	s64 value = payload_signed(nla, width);
	struct netlink_range_validation_signed range;
	nla_get_range_signed(pt, &range);
	if (value < range.min || value > range.max) {
		NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "integer out of range");
		return -ERANGE;
	}
	return 0;
}

int validate_int_range(const struct nla_policy *pt, const struct nlattr *nla, struct netlink_ext_ack *extack,
		       unsigned int validate)
{
	switch (pt->type) {
	case NLA_U8:
	case NLA_U16:
	case NLA_U32:
	case NLA_U64:
	case NLA_MSECS:
	case NLA_BINARY:
		return validate_range_unsigned(pt, nla, extack, validate);
	case NLA_S8:
	case NLA_S16:
	case NLA_S32:
	case NLA_S64:
		return validate_range_signed(pt, nla, extack);
	default:
		WARN_ON(1);
		return -EINVAL;
	}
}

int validate_mask(const struct nla_policy *pt, const struct nlattr *nla, struct netlink_ext_ack *extack)
{
	// A duration takes no mask.
	unsigned int width = pt->type == NLA_MSECS ? 0 : unsigned_width(pt->type);
	if (!width)
		return -EINVAL;
	u64 value = payload_unsigned(nla, width);
	if (value & ~u64(pt->mask)) {
		NL_SET_ERR_MSG_ATTR(extack, nla, "reserved bit set");
		return -EINVAL;
	}
	return 0;
}

int validate_bitfield32(const struct nlattr *nla, u32 valid)
{
	struct nla_bitfield32 bf;
	memcpy(&bf, nla_data(nla), sizeof bf);
	if (!valid)
		return -EINVAL;
	if (bf.selector & ~valid)
		return -EINVAL;
	if (bf.value & ~valid)
		return -EINVAL;
	if (bf.value & ~bf.selector)
		return -EINVAL;
	return 0;
}

int validate_nla(const struct nlattr *nla, int maxtype, const struct nla_policy *policy, unsigned int validate,
		 struct netlink_ext_ack *extack, unsigned int depth)
{
	u16 strict_start_type = policy[0].strict_start_type;
	int type = nla_type(nla);
	const struct nla_policy *pt = &policy[type];
	int attrlen = nla_len(nla);

	BUG_ON(pt->type > NLA_TYPE_MAX);
	if (strict_start_type && type >= strict_start_type)
		validate |= NL_VALIDATE_STRICT;

	if (nla_attr_len[pt->type] && attrlen != nla_attr_len[pt->type]) {
		warn_invalid_length(type);
		if (validate & NL_VALIDATE_STRICT_ATTRS) {
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "invalid attribute length");
			return -EINVAL;
		}
	}

	if (validate & NL_VALIDATE_NESTED) {
		bool nested_type = pt->type == NLA_NESTED || pt->type == NLA_NESTED_ARRAY;
		if (nested_type && !(nla->nla_type & NLA_F_NESTED)) {
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "NLA_F_NESTED is missing");
			return -EINVAL;
		}
		if (!nested_type && pt->type != NLA_UNSPEC && (nla->nla_type & NLA_F_NESTED)) {
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "NLA_F_NESTED not expected");
			return -EINVAL;
		}
	}

	switch (pt->type) {
	case NLA_REJECT:
		if (extack && pt->reject_message) {
			NL_SET_ERR_MSG_ATTR(extack, nla, pt->reject_message);
			return -EINVAL;
		}
		return policy_failure(nla, pt, extack, -EINVAL);

	case NLA_FLAG:
		if (attrlen > 0)
			return policy_failure(nla, pt, extack, -ERANGE);
		break;

	case NLA_BITFIELD32:
		if (attrlen != int(sizeof(struct nla_bitfield32)))
			return policy_failure(nla, pt, extack, -ERANGE);
		if (validate_bitfield32(nla, pt->bitfield32_valid))
			return policy_failure(nla, pt, extack, -EINVAL);
		break;

	case NLA_NUL_STRING:
	case NLA_STRING: {
		if (pt->type == NLA_NUL_STRING) {
			int minlen = pt->len ? (attrlen < pt->len + 1 ? attrlen : pt->len + 1) : attrlen;
			if (!minlen || !memchr(nla_data(nla), '\0', size_t(minlen)))
				return policy_failure(nla, pt, extack, -EINVAL);
		}
		if (attrlen < 1)
			return policy_failure(nla, pt, extack, -ERANGE);
		if (pt->len) {
			const char *buf = static_cast<const char *>(nla_data(nla));
			if (buf[attrlen - 1] == '\0')
				attrlen--;
			if (attrlen > pt->len)
				return policy_failure(nla, pt, extack, -ERANGE);
		}
		break;
	}

	case NLA_BINARY:
		if (pt->len && attrlen > pt->len)
			return policy_failure(nla, pt, extack, -ERANGE);
		break;

	case NLA_NESTED:
		if (attrlen == 0)
			break;
		if (attrlen < NLA_HDRLEN)
			return policy_failure(nla, pt, extack, -ERANGE);
		if (pt->nested_policy) {
			int err = validate_parse(static_cast<struct nlattr *>(nla_data(nla)), attrlen, pt->len,
						 pt->nested_policy, validate, extack, nullptr, depth + 1);
			if (err < 0)
				return err; // the inner message stays
		}
		break;

	case NLA_NESTED_ARRAY:
		if (attrlen == 0)
			break;
		if (attrlen < NLA_HDRLEN)
			return policy_failure(nla, pt, extack, -ERANGE);
		if (pt->nested_policy) {
			int err = validate_array(static_cast<struct nlattr *>(nla_data(nla)), attrlen, pt->len,
						 pt->nested_policy, extack, validate, depth);
			if (err < 0)
				return err;
		}
		break;

	case NLA_UNSPEC:
		if (validate & NL_VALIDATE_UNSPEC) {
			NL_SET_ERR_MSG_ATTR(extack, nla, "Unsupported attribute");
			return -EINVAL;
		}
		if (attrlen < pt->len)
			return policy_failure(nla, pt, extack, -ERANGE);
		break;

	default: {
		int minlen = pt->len ? pt->len : nla_attr_minlen[pt->type];
		if (attrlen < minlen)
			return policy_failure(nla, pt, extack, -ERANGE);
	}
	}

	switch (pt->validation_type) {
	case NLA_VALIDATE_NONE:
		break;
	case NLA_VALIDATE_RANGE_PTR:
	case NLA_VALIDATE_RANGE:
	case NLA_VALIDATE_RANGE_WARN_TOO_LONG:
	case NLA_VALIDATE_MIN:
	case NLA_VALIDATE_MAX: {
		int err = validate_int_range(pt, nla, extack, validate);
		if (err)
			return err;
		break;
	}
	case NLA_VALIDATE_MASK: {
		int err = validate_mask(pt, nla, extack);
		if (err)
			return err;
		break;
	}
	case NLA_VALIDATE_FUNCTION:
		if (pt->validate) {
			int err = pt->validate(nla, extack);
			if (err < 0)
				return err;
		}
		break;
	}
	return 0;
}

int validate_parse(const struct nlattr *head, int len, int maxtype, const struct nla_policy *policy,
		   unsigned int validate, struct netlink_ext_ack *extack, struct nlattr **tb, unsigned int depth)
{
	if (depth >= MAX_POLICY_RECURSION_DEPTH) {
		NL_SET_ERR_MSG(extack, "allowed policy recursion depth exceeded");
		return -EINVAL;
	}
	if (tb)
		memset(tb, 0, sizeof(struct nlattr *) * size_t(maxtype + 1));

	const struct nlattr *nla;
	int rem;
	nla_for_each_attr(nla, head, len, rem) {
		int type = nla_type(nla);
		// A type outside 1..maxtype never indexes the policy or tb.
		if (type == 0 || type > maxtype) {
			if (validate & NL_VALIDATE_MAXTYPE) {
				NL_SET_ERR_MSG_ATTR(extack, nla, "Unknown attribute type");
				return -EINVAL;
			}
			continue;
		}
		if (policy) {
			int err = validate_nla(nla, maxtype, policy, validate, extack, depth);
			if (err < 0)
				return err;
		}
		if (tb)
			tb[type] = const_cast<struct nlattr *>(nla);
	}

	if (unlikely(rem > 0)) {
		pr_warn_ratelimited("netlink: %d bytes leftover after parsing attributes in process `%s'.\n", rem,
				    current->comm);
		NL_SET_ERR_MSG(extack, "bytes leftover after parsing attributes");
		if (validate & NL_VALIDATE_TRAILING)
			return -EINVAL;
	}
	return 0;
}

// 64-bit payloads land on an 8-byte boundary: a pad attribute goes first
// when the tail itself is 8-aligned (the header would push the payload off).
bool needs_padding_for_64bit(struct sk_buff *skb)
{
	return (reinterpret_cast<unsigned long>(skb_tail_pointer(skb)) & 7) == 0;
}

} // namespace

extern "C" {

int __nla_validate(const struct nlattr *head, int len, int maxtype, const struct nla_policy *policy,
		   unsigned int validate, struct netlink_ext_ack *extack)
{
	return validate_parse(head, len, maxtype, policy, validate, extack, nullptr, 0);
}

int __nla_parse(struct nlattr **tb, int maxtype, const struct nlattr *head, int len, const struct nla_policy *policy,
		unsigned int validate, struct netlink_ext_ack *extack)
{
	return validate_parse(head, len, maxtype, policy, validate, extack, tb, 0);
}
EXPORT_SYMBOL(__nla_parse);

void nla_get_range_unsigned(const struct nla_policy *pt, struct netlink_range_validation *range)
{
	WARN_ON_ONCE(pt->validation_type != NLA_VALIDATE_RANGE_PTR && (pt->min < 0 || pt->max < 0));
	range->min = 0;
	// A binary attribute's length is bounded as a u16.
	unsigned int width = pt->type == NLA_BINARY ? 2 : unsigned_width(pt->type);
	if (!width) {
		WARN_ON_ONCE(1);
		return;
	}
	range->max = width == 8 ? U64_MAX : (u64(1) << (8 * width)) - 1;
	switch (pt->validation_type) {
	case NLA_VALIDATE_RANGE:
	case NLA_VALIDATE_RANGE_WARN_TOO_LONG:
		range->min = u64(s64(pt->min));
		range->max = u64(s64(pt->max));
		break;
	case NLA_VALIDATE_RANGE_PTR:
		*range = *pt->range;
		break;
	case NLA_VALIDATE_MIN:
		range->min = u64(s64(pt->min));
		break;
	case NLA_VALIDATE_MAX:
		range->max = u64(s64(pt->max));
		break;
	default:
		break;
	}
}

void nla_get_range_signed(const struct nla_policy *pt, struct netlink_range_validation_signed *range)
{
	unsigned int width = signed_width(pt->type);
	if (!width) {
		WARN_ON_ONCE(1);
		return;
	}
	range->max = s64((u64(1) << (8 * width - 1)) - 1);
	range->min = -range->max - 1;
	switch (pt->validation_type) {
	case NLA_VALIDATE_RANGE:
		range->min = pt->min;
		range->max = pt->max;
		break;
	case NLA_VALIDATE_RANGE_PTR:
		*range = *pt->range_signed;
		break;
	case NLA_VALIDATE_MIN:
		range->min = pt->min;
		break;
	case NLA_VALIDATE_MAX:
		range->max = pt->max;
		break;
	default:
		break;
	}
}

int nla_policy_len(const struct nla_policy *policy, int n)
{
	int len = 0;
	for (int i = 0; i < n; i++, policy++) {
		if (policy->len)
			len += nla_total_size(policy->len);
		else if (nla_attr_len[policy->type])
			len += nla_total_size(nla_attr_len[policy->type]);
		else if (nla_attr_minlen[policy->type])
			len += nla_total_size(nla_attr_minlen[policy->type]);
	}
	return len;
}

struct nlattr *nla_find(const struct nlattr *head, int len, int attrtype)
{
	const struct nlattr *nla;
	int rem;
	nla_for_each_attr(nla, head, len, rem)
		if (nla_type(nla) == attrtype)
			return const_cast<struct nlattr *>(nla);
	return nullptr;
}

size_t nla_strlcpy(char *dst, const struct nlattr *nla, size_t dstsize)
{
	size_t srclen = size_t(nla_len(nla));
	const char *src = static_cast<const char *>(nla_data(nla));
	if (srclen > 0 && src[srclen - 1] == '\0')
		srclen--;
	if (dstsize > 0) {
		size_t len = srclen >= dstsize ? dstsize - 1 : srclen;
		memset(dst, 0, dstsize);
		memcpy(dst, src, len);
	}
	return srclen;
}

char *nla_strdup(const struct nlattr *nla, gfp_t flags)
{
	size_t srclen = size_t(nla_len(nla));
	const char *src = static_cast<const char *>(nla_data(nla));
	if (srclen > 0 && src[srclen - 1] == '\0')
		srclen--;
	char *dst = static_cast<char *>(__kmalloc(srclen + 1, flags));
	if (dst) {
		memcpy(dst, src, srclen);
		dst[srclen] = '\0';
	}
	return dst;
}

int nla_memcpy(void *dest, const struct nlattr *src, int count)
{
	int minlen = nla_len(src) < count ? nla_len(src) : count;
	memcpy(dest, nla_data(src), size_t(minlen));
	if (count > minlen)
		memset(static_cast<char *>(dest) + minlen, 0, size_t(count - minlen));
	return minlen;
}

int nla_memcmp(const struct nlattr *nla, const void *data, size_t size)
{
	int d = nla_len(nla) - int(size);
	if (d == 0)
		d = memcmp(nla_data(nla), data, size);
	return d;
}

int nla_strcmp(const struct nlattr *nla, const char *str)
{
	int len = int(strlen(str));
	const char *buf = static_cast<const char *>(nla_data(nla));
	int attrlen = nla_len(nla);
	while (attrlen > 0 && buf[attrlen - 1] == '\0')
		attrlen--;
	int d = attrlen - len;
	if (d == 0)
		d = memcmp(nla_data(nla), str, size_t(len));
	return d;
}

struct nlattr *__nla_reserve(struct sk_buff *skb, int attrtype, int attrlen)
{
	auto *nla = static_cast<struct nlattr *>(skb_put(skb, unsigned(nla_total_size(attrlen))));
	nla->nla_type = u16(attrtype);
	nla->nla_len = u16(nla_attr_size(attrlen));
	memset(reinterpret_cast<unsigned char *>(nla) + nla->nla_len, 0, size_t(nla_padlen(attrlen)));
	return nla;
}

struct nlattr *__nla_reserve_64bit(struct sk_buff *skb, int attrtype, int attrlen, int padattr)
{
	if (needs_padding_for_64bit(skb))
		__nla_reserve(skb, padattr, 0);
	return __nla_reserve(skb, attrtype, attrlen);
}

void *__nla_reserve_nohdr(struct sk_buff *skb, int attrlen)
{
	return skb_put_zero(skb, unsigned(NLA_ALIGN(attrlen)));
}

struct nlattr *nla_reserve(struct sk_buff *skb, int attrtype, int attrlen)
{
	if (unlikely(skb_tailroom(skb) < nla_total_size(attrlen)))
		return nullptr;
	return __nla_reserve(skb, attrtype, attrlen);
}
EXPORT_SYMBOL(nla_reserve);

struct nlattr *nla_reserve_64bit(struct sk_buff *skb, int attrtype, int attrlen, int padattr)
{
	int len = nla_total_size(attrlen);
	if (needs_padding_for_64bit(skb))
		len += nla_total_size(0);
	if (unlikely(skb_tailroom(skb) < len))
		return nullptr;
	return __nla_reserve_64bit(skb, attrtype, attrlen, padattr);
}
EXPORT_SYMBOL(nla_reserve_64bit);

void *nla_reserve_nohdr(struct sk_buff *skb, int attrlen)
{
	if (unlikely(skb_tailroom(skb) < NLA_ALIGN(attrlen)))
		return nullptr;
	return __nla_reserve_nohdr(skb, attrlen);
}

void __nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data)
{
	struct nlattr *nla = __nla_reserve(skb, attrtype, attrlen);
	memcpy(nla_data(nla), data, size_t(attrlen));
}

void __nla_put_64bit(struct sk_buff *skb, int attrtype, int attrlen, const void *data, int padattr)
{
	struct nlattr *nla = __nla_reserve_64bit(skb, attrtype, attrlen, padattr);
	memcpy(nla_data(nla), data, size_t(attrlen));
}

void __nla_put_nohdr(struct sk_buff *skb, int attrlen, const void *data)
{
	void *start = __nla_reserve_nohdr(skb, attrlen);
	memcpy(start, data, size_t(attrlen));
}

int nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data)
{
	if (unlikely(skb_tailroom(skb) < nla_total_size(attrlen)))
		return -EMSGSIZE;
	__nla_put(skb, attrtype, attrlen, data);
	return 0;
}
EXPORT_SYMBOL(nla_put);

int nla_put_64bit(struct sk_buff *skb, int attrtype, int attrlen, const void *data, int padattr)
{
	int len = nla_total_size(attrlen);
	if (needs_padding_for_64bit(skb))
		len += nla_total_size(0);
	if (unlikely(skb_tailroom(skb) < len))
		return -EMSGSIZE;
	__nla_put_64bit(skb, attrtype, attrlen, data, padattr);
	return 0;
}
EXPORT_SYMBOL(nla_put_64bit);

int nla_put_nohdr(struct sk_buff *skb, int attrlen, const void *data)
{
	if (unlikely(skb_tailroom(skb) < NLA_ALIGN(attrlen)))
		return -EMSGSIZE;
	__nla_put_nohdr(skb, attrlen, data);
	return 0;
}

int nla_append(struct sk_buff *skb, int attrlen, const void *data)
{
	if (unlikely(skb_tailroom(skb) < NLA_ALIGN(attrlen)))
		return -EMSGSIZE;
	skb_put_data(skb, data, unsigned(attrlen));
	return 0;
}

} // extern "C"
