// Netlink: the sender's record a message carries in its packet's control
// block, messages (a header, then typed, length-prefixed attributes
// aligned to four bytes, which may nest), and their attributes: the
// policies a receiver checks them against, the validating parser that
// indexes them by type, the readers of their payloads and the builders
// that append them to a packet buffer.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/jiffies.h>
#include <ovrin/scm.h>
#include <ovrin/skbuff.h>
#include <ovrin/types.h>

struct sock;

// The control block of a netlink message's packet.
struct netlink_skb_parms {
	struct scm_creds creds;
	u32 portid;
	u32 dst_group;
	u32 flags;
	struct sock *sk;
	bool nsid_is_set;
	int nsid;
};

static_assert(sizeof(struct netlink_skb_parms) <= sizeof(static_cast<struct sk_buff *>(nullptr)->cb));

#define NETLINK_CB(skb) (*reinterpret_cast<struct netlink_skb_parms *>(&((skb)->cb)))

struct nlmsghdr {
	u32 nlmsg_len;
	u16 nlmsg_type;
	u16 nlmsg_flags;
	u32 nlmsg_seq;
	u32 nlmsg_pid;
};

// An attribute's header; the payload follows, then zeroes up to the next
// multiple of four (not counted in nla_len).
struct nlattr {
	u16 nla_len;
	u16 nla_type;
};
static_assert(sizeof(struct nlattr) == 4, "nlattr is the wire format");

#define NLMSG_ALIGNTO 4U
#define NLMSG_ALIGN(len) (((len) + NLMSG_ALIGNTO - 1) & ~(NLMSG_ALIGNTO - 1))
#define NLMSG_HDRLEN (int(NLMSG_ALIGN(sizeof(struct nlmsghdr))))
#define NLA_F_NESTED (1 << 15)
#define NLA_F_NET_BYTEORDER (1 << 14)
#define NLA_TYPE_MASK (~(NLA_F_NESTED | NLA_F_NET_BYTEORDER) & 0xffff)
#define NLA_ALIGNTO 4
#define NLA_ALIGN(len) (((len) + NLA_ALIGNTO - 1) & ~(NLA_ALIGNTO - 1))
#define NLA_HDRLEN (int(NLA_ALIGN(sizeof(struct nlattr))))
#define NLM_F_REQUEST 0x01

// The data types of a policy entry (values fixed).
enum {
	NLA_UNSPEC,
	NLA_U8,
	NLA_U16,
	NLA_U32,
	NLA_U64,
	NLA_STRING,
	NLA_FLAG,
	NLA_MSECS,
	NLA_NESTED,
	NLA_NESTED_ARRAY,
	NLA_NUL_STRING,
	NLA_BINARY,
	NLA_S8,
	NLA_S16,
	NLA_S32,
	NLA_S64,
	NLA_BITFIELD32,
	NLA_REJECT,
	__NLA_TYPE_MAX,
};
#define NLA_TYPE_MAX (__NLA_TYPE_MAX - 1)

// The further check of a policy entry after its type's.
enum nla_policy_validation {
	NLA_VALIDATE_NONE,
	NLA_VALIDATE_RANGE,
	NLA_VALIDATE_RANGE_WARN_TOO_LONG,
	NLA_VALIDATE_MIN,
	NLA_VALIDATE_MAX,
	NLA_VALIDATE_MASK,
	NLA_VALIDATE_RANGE_PTR,
	NLA_VALIDATE_FUNCTION,
};

// Strictness of a walk (a bit set).
enum netlink_validation {
	NL_VALIDATE_LIBERAL = 0,
	NL_VALIDATE_TRAILING = 1 << 0,
	NL_VALIDATE_MAXTYPE = 1 << 1,
	NL_VALIDATE_UNSPEC = 1 << 2,
	NL_VALIDATE_STRICT_ATTRS = 1 << 3,
	NL_VALIDATE_NESTED = 1 << 4,
};
#define NL_VALIDATE_DEPRECATED_STRICT (NL_VALIDATE_TRAILING | NL_VALIDATE_MAXTYPE)
#define NL_VALIDATE_STRICT                                                                          \
	(NL_VALIDATE_TRAILING | NL_VALIDATE_MAXTYPE | NL_VALIDATE_UNSPEC | NL_VALIDATE_STRICT_ATTRS | \
	 NL_VALIDATE_NESTED)

// How deep nested policies are followed.
#define MAX_POLICY_RECURSION_DEPTH 10

struct netlink_range_validation {
	u64 min, max;
};

struct netlink_range_validation_signed {
	s64 min, max;
};

// An extended acknowledgement: what failed, for the sender.
struct netlink_ext_ack {
	const char *_msg;
	const struct nlattr *bad_attr;
	const struct nla_policy *policy;
	u8 cookie[20];
	u8 cookie_len;
};

// One entry of a policy, indexed by attribute type.  len: the minimum or
// maximum length by type, or a nested policy's largest type; the union by
// validation_type (strict_start_type in entry 0 only).
struct nla_policy {
	u8 type;
	u8 validation_type;
	u16 len;
	union {
		u32 bitfield32_valid;
		u32 mask;
		const char *reject_message;
		const struct nla_policy *nested_policy;
		struct netlink_range_validation *range;
		struct netlink_range_validation_signed *range_signed;
		struct {
			s16 min, max;
		};
		int (*validate)(const struct nlattr *attr, struct netlink_ext_ack *extack);
		u16 strict_start_type;
	};
};

#define NLA_POLICY_NESTED(policy) {.type = NLA_NESTED, .len = ARRAY_SIZE(policy) - 1, .nested_policy = (policy)}
#define NLA_POLICY_NESTED_ARRAY(policy) \
	{.type = NLA_NESTED_ARRAY, .len = ARRAY_SIZE(policy) - 1, .nested_policy = (policy)}
#define NLA_POLICY_RANGE(tp, _min, _max) \
	{.type = (tp), .validation_type = NLA_VALIDATE_RANGE, .min = (_min), .max = (_max)}
#define NLA_POLICY_MIN(tp, _min) {.type = (tp), .validation_type = NLA_VALIDATE_MIN, .min = (_min)}
#define NLA_POLICY_MAX(tp, _max) {.type = (tp), .validation_type = NLA_VALIDATE_MAX, .max = (_max)}
#define NLA_POLICY_MASK(tp, _mask) {.type = (tp), .validation_type = NLA_VALIDATE_MASK, .mask = (_mask)}
#define NLA_POLICY_FULL_RANGE(tp, _range) {.type = (tp), .validation_type = NLA_VALIDATE_RANGE_PTR, .range = (_range)}
#define NLA_POLICY_FULL_RANGE_SIGNED(tp, _range) \
	{.type = (tp), .validation_type = NLA_VALIDATE_RANGE_PTR, .range_signed = (_range)}
#define NLA_POLICY_VALIDATE_FN(tp, fn) {.type = (tp), .validation_type = NLA_VALIDATE_FUNCTION, .validate = (fn)}
#define NLA_POLICY_EXACT_LEN_WARN(_len) \
	{.type = NLA_BINARY, .validation_type = NLA_VALIDATE_RANGE_WARN_TOO_LONG, .min = (_len), .max = (_len)}
#define NLA_POLICY_BITFIELD32(valid) {.type = NLA_BITFIELD32, .bitfield32_valid = (valid)}

// The payload of an NLA_BITFIELD32 attribute.
struct nla_bitfield32 {
	u32 value;
	u32 selector;
};

// Every error path tests that the record is there.
#define NL_SET_ERR_MSG(extack, msg)                    \
	do {                                           \
		struct netlink_ext_ack *__ack = (extack); \
		if (__ack)                             \
			__ack->_msg = (msg);           \
	} while (0)
#define NL_SET_BAD_ATTR_POLICY(extack, attr, pol)      \
	do {                                           \
		struct netlink_ext_ack *__ack = (extack); \
		if (__ack) {                           \
			__ack->bad_attr = (attr);      \
			__ack->policy = (pol);         \
		}                                      \
	} while (0)
#define NL_SET_BAD_ATTR(extack, attr) NL_SET_BAD_ATTR_POLICY(extack, attr, NULL)
#define NL_SET_ERR_MSG_ATTR_POL(extack, attr, pol, msg)  \
	do {                                             \
		struct netlink_ext_ack *__ack2 = (extack); \
		NL_SET_ERR_MSG(__ack2, msg);             \
		NL_SET_BAD_ATTR_POLICY(__ack2, attr, pol); \
	} while (0)
#define NL_SET_ERR_MSG_ATTR(extack, attr, msg) NL_SET_ERR_MSG_ATTR_POL(extack, attr, NULL, msg)

static inline int nla_attr_size(int payload)
{
	return NLA_HDRLEN + payload;
}

static inline int nla_total_size(int payload)
{
	return NLA_ALIGN(nla_attr_size(payload));
}

static inline int nla_padlen(int payload)
{
	return nla_total_size(payload) - nla_attr_size(payload);
}

// With 4-byte alignment, a 64-bit field may need a pad attribute first.
static inline int nla_total_size_64bit(int payload)
{
	return NLA_ALIGN(nla_attr_size(payload)) + NLA_ALIGN(nla_attr_size(0));
}

static inline int nlmsg_msg_size(int payload)
{
	return NLMSG_HDRLEN + payload;
}

static inline int nlmsg_total_size(int payload)
{
	return NLMSG_ALIGN(nlmsg_msg_size(payload));
}

static inline void *nla_data(const struct nlattr *nla)
{
	return reinterpret_cast<char *>(const_cast<struct nlattr *>(nla)) + NLA_HDRLEN;
}

static inline int nla_len(const struct nlattr *nla)
{
	return nla->nla_len - NLA_HDRLEN;
}

static inline int nla_type(const struct nlattr *nla)
{
	return nla->nla_type & NLA_TYPE_MASK;
}

static inline void *nlmsg_data(const struct nlmsghdr *nlh)
{
	return reinterpret_cast<char *>(const_cast<struct nlmsghdr *>(nlh)) + NLMSG_HDRLEN;
}

// The walk rule: an attribute is whole while at least its header remains,
// its length covers its header and stays within what remains.
static inline bool nla_ok(const struct nlattr *nla, int remaining)
{
	return remaining >= int(sizeof(*nla)) && nla->nla_len >= sizeof(*nla) && nla->nla_len <= remaining;
}

static inline struct nlattr *nla_next(const struct nlattr *nla, int *remaining)
{
	int totlen = NLA_ALIGN(nla->nla_len);
	*remaining -= totlen;
	return reinterpret_cast<struct nlattr *>(reinterpret_cast<char *>(const_cast<struct nlattr *>(nla)) + totlen);
}

#define nla_for_each_attr(pos, head, len, rem) \
	for (pos = (head), rem = (len); nla_ok(pos, rem); pos = nla_next(pos, &(rem)))
#define nla_for_each_nested(pos, nla, rem) nla_for_each_attr(pos, static_cast<struct nlattr *>(nla_data(nla)), nla_len(nla), rem)

__BEGIN_DECLS
// A message buffer of room for payload bytes after the header.
struct sk_buff *nlmsg_new(unsigned int payload, gfp_t gfp);
void nlmsg_free(struct sk_buff *skb);

// Checks the len bytes of attributes at head against the policy (entries
// 0..maxtype; none: only the walk, the type range and the trailing bytes)
// with the strictness bits of validate; with tb (maxtype + 1 slots) the
// accepted attributes are indexed there by type, the last of a type
// winning.  0, or -EINVAL / -ERANGE with the reason in extack.
int __nla_validate(const struct nlattr *head, int len, int maxtype, const struct nla_policy *policy,
		   unsigned int validate, struct netlink_ext_ack *extack);
int __nla_parse(struct nlattr **tb, int maxtype, const struct nlattr *head, int len, const struct nla_policy *policy,
		unsigned int validate, struct netlink_ext_ack *extack);
// The room attributes of types 0..n-1 can take in a message.
int nla_policy_len(const struct nla_policy *policy, int n);
// The first attribute of that type among len bytes at head, or null.
struct nlattr *nla_find(const struct nlattr *head, int len, int attrtype);
// The effective range of a policy entry's integer (or binary length).
void nla_get_range_unsigned(const struct nla_policy *pt, struct netlink_range_validation *range);
void nla_get_range_signed(const struct nla_policy *pt, struct netlink_range_validation_signed *range);

// Copies the string payload (a final NUL not counted) into dst, zeroed and
// terminated; the source length (>= dstsize: cut short).
size_t nla_strlcpy(char *dst, const struct nlattr *nla, size_t dstsize);
// A new terminated copy of the string payload, or null.
char *nla_strdup(const struct nlattr *nla, gfp_t flags);
// Copies min(count, payload) bytes and zeroes the rest of count; the bytes copied.
int nla_memcpy(void *dest, const struct nlattr *src, int count);
int nla_memcmp(const struct nlattr *nla, const void *data, size_t size);
int nla_strcmp(const struct nlattr *nla, const char *str);

// Builders, appending at the packet's tail.  The unchecked forms (two
// underscores) assume the room is there; the others give null or
// -EMSGSIZE when it is not.
struct nlattr *__nla_reserve(struct sk_buff *skb, int attrtype, int attrlen);
struct nlattr *__nla_reserve_64bit(struct sk_buff *skb, int attrtype, int attrlen, int padattr);
void *__nla_reserve_nohdr(struct sk_buff *skb, int attrlen);
struct nlattr *nla_reserve(struct sk_buff *skb, int attrtype, int attrlen);
struct nlattr *nla_reserve_64bit(struct sk_buff *skb, int attrtype, int attrlen, int padattr);
void *nla_reserve_nohdr(struct sk_buff *skb, int attrlen);
void __nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data);
void __nla_put_64bit(struct sk_buff *skb, int attrtype, int attrlen, const void *data, int padattr);
void __nla_put_nohdr(struct sk_buff *skb, int attrlen, const void *data);
int nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data);
int nla_put_64bit(struct sk_buff *skb, int attrtype, int attrlen, const void *data, int padattr);
int nla_put_nohdr(struct sk_buff *skb, int attrlen, const void *data);
// Appends exactly attrlen bytes to the last attribute's payload (no padding).
int nla_append(struct sk_buff *skb, int attrlen, const void *data);
__END_DECLS

// Parsing with the three strictness modes callers use.
static inline int nla_parse(struct nlattr **tb, int maxtype, const struct nlattr *head, int len,
			    const struct nla_policy *policy, struct netlink_ext_ack *extack)
{
	return __nla_parse(tb, maxtype, head, len, policy, NL_VALIDATE_STRICT, extack);
}

static inline int nla_parse_deprecated(struct nlattr **tb, int maxtype, const struct nlattr *head, int len,
				       const struct nla_policy *policy, struct netlink_ext_ack *extack)
{
	return __nla_parse(tb, maxtype, head, len, policy, NL_VALIDATE_LIBERAL, extack);
}

static inline int nla_parse_deprecated_strict(struct nlattr **tb, int maxtype, const struct nlattr *head, int len,
					      const struct nla_policy *policy, struct netlink_ext_ack *extack)
{
	return __nla_parse(tb, maxtype, head, len, policy, NL_VALIDATE_DEPRECATED_STRICT, extack);
}

static inline int nla_parse_nested(struct nlattr **tb, int maxtype, const struct nlattr *nla,
				   const struct nla_policy *policy, struct netlink_ext_ack *extack)
{
	if (!(nla->nla_type & NLA_F_NESTED)) {
		NL_SET_ERR_MSG_ATTR(extack, nla, "NLA_F_NESTED is missing");
		return -EINVAL;
	}
	return __nla_parse(tb, maxtype, static_cast<struct nlattr *>(nla_data(nla)), nla_len(nla), policy,
			   NL_VALIDATE_STRICT, extack);
}

static inline int nla_parse_nested_deprecated(struct nlattr **tb, int maxtype, const struct nlattr *nla,
					      const struct nla_policy *policy, struct netlink_ext_ack *extack)
{
	return __nla_parse(tb, maxtype, static_cast<struct nlattr *>(nla_data(nla)), nla_len(nla), policy,
			   NL_VALIDATE_LIBERAL, extack);
}

static inline int nla_validate(const struct nlattr *head, int len, int maxtype, const struct nla_policy *policy,
			       struct netlink_ext_ack *extack)
{
	return __nla_validate(head, len, maxtype, policy, NL_VALIDATE_STRICT, extack);
}

static inline int nla_validate_nested(const struct nlattr *start, int maxtype, const struct nla_policy *policy,
				      struct netlink_ext_ack *extack)
{
	return __nla_validate(static_cast<struct nlattr *>(nla_data(start)), nla_len(start), maxtype, policy,
			      NL_VALIDATE_STRICT, extack);
}

// Typed builders.
static inline int nla_put_u8(struct sk_buff *skb, int attrtype, u8 value)
{
	return nla_put(skb, attrtype, sizeof value, &value);
}
static inline int nla_put_u16(struct sk_buff *skb, int attrtype, u16 value)
{
	return nla_put(skb, attrtype, sizeof value, &value);
}
static inline int nla_put_u32(struct sk_buff *skb, int attrtype, u32 value)
{
	return nla_put(skb, attrtype, sizeof value, &value);
}
static inline int nla_put_s8(struct sk_buff *skb, int attrtype, s8 value)
{
	return nla_put(skb, attrtype, sizeof value, &value);
}
static inline int nla_put_s16(struct sk_buff *skb, int attrtype, s16 value)
{
	return nla_put(skb, attrtype, sizeof value, &value);
}
static inline int nla_put_s32(struct sk_buff *skb, int attrtype, s32 value)
{
	return nla_put(skb, attrtype, sizeof value, &value);
}
static inline int nla_put_be32(struct sk_buff *skb, int attrtype, __be32 value)
{
	return nla_put(skb, attrtype, sizeof value, &value);
}
static inline int nla_put_u64_64bit(struct sk_buff *skb, int attrtype, u64 value, int padattr)
{
	return nla_put_64bit(skb, attrtype, sizeof value, &value, padattr);
}
static inline int nla_put_s64(struct sk_buff *skb, int attrtype, s64 value, int padattr)
{
	return nla_put_64bit(skb, attrtype, sizeof value, &value, padattr);
}
// The payload includes the terminating NUL.
static inline int nla_put_string(struct sk_buff *skb, int attrtype, const char *str)
{
	return nla_put(skb, attrtype, int(__builtin_strlen(str)) + 1, str);
}
static inline int nla_put_flag(struct sk_buff *skb, int attrtype)
{
	return nla_put(skb, attrtype, 0, nullptr);
}
// Jiffies, put as milliseconds.
static inline int nla_put_msecs(struct sk_buff *skb, int attrtype, unsigned long njiffies, int padattr)
{
	u64 tmp = jiffies_to_msecs(njiffies);
	return nla_put_64bit(skb, attrtype, sizeof tmp, &tmp, padattr);
}
static inline int nla_put_bitfield32(struct sk_buff *skb, int attrtype, u32 value, u32 selector)
{
	struct nla_bitfield32 tmp = {value, selector};
	return nla_put(skb, attrtype, sizeof tmp, &tmp);
}

// Typed readers (the payload need not be aligned).
static inline u8 nla_get_u8(const struct nlattr *nla)
{
	return *static_cast<const u8 *>(nla_data(nla));
}
static inline s8 nla_get_s8(const struct nlattr *nla)
{
	return *static_cast<const s8 *>(nla_data(nla));
}
static inline u16 nla_get_u16(const struct nlattr *nla)
{
	u16 v;
	__builtin_memcpy(&v, nla_data(nla), sizeof v);
	return v;
}
static inline s16 nla_get_s16(const struct nlattr *nla)
{
	return s16(nla_get_u16(nla));
}
static inline u32 nla_get_u32(const struct nlattr *nla)
{
	u32 v;
	__builtin_memcpy(&v, nla_data(nla), sizeof v);
	return v;
}
static inline s32 nla_get_s32(const struct nlattr *nla)
{
	return s32(nla_get_u32(nla));
}
static inline u64 nla_get_u64(const struct nlattr *nla)
{
	u64 tmp;
	nla_memcpy(&tmp, nla, sizeof tmp);
	return tmp;
}
static inline s64 nla_get_s64(const struct nlattr *nla)
{
	return s64(nla_get_u64(nla));
}
static inline bool nla_get_flag(const struct nlattr *nla)
{
	return !!nla;
}
static inline unsigned long nla_get_msecs(const struct nlattr *nla)
{
	return msecs_to_jiffies(unsigned(nla_get_u64(nla)));
}
static inline struct nla_bitfield32 nla_get_bitfield32(const struct nlattr *nla)
{
	struct nla_bitfield32 tmp;
	nla_memcpy(&tmp, nla, sizeof tmp);
	return tmp;
}

// Nests: the header, closed by nla_nest_end once its attributes are in.
static inline struct nlattr *nla_nest_start_noflag(struct sk_buff *skb, int attrtype)
{
	auto *start = reinterpret_cast<struct nlattr *>(skb_tail_pointer(skb));
	if (nla_put(skb, attrtype, 0, nullptr) < 0)
		return nullptr;
	return start;
}
static inline struct nlattr *nla_nest_start(struct sk_buff *skb, int attrtype)
{
	return nla_nest_start_noflag(skb, attrtype | NLA_F_NESTED);
}
static inline int nla_nest_end(struct sk_buff *skb, struct nlattr *start)
{
	start->nla_len = u16(skb_tail_pointer(skb) - reinterpret_cast<unsigned char *>(start));
	return int(skb->len);
}
// Drops a nest and everything put after it.
static inline void nla_nest_cancel(struct sk_buff *skb, struct nlattr *start)
{
	if (start)
		skb_trim(skb, unsigned(reinterpret_cast<unsigned char *>(start) - skb->data));
}
