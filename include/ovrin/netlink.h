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
#include <uapi/ovrin/netlink.h>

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

static_assert(sizeof(struct nlattr) == 4, "nlattr is the wire format");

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
#define NL_VALIDATE_STRICT                                                                            \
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

#ifdef __cplusplus
namespace ovrin {
// Policies built at compile time, entry by entry: what is not set stays
// NLA_UNSPEC with no length.
template <int N>
struct policy_table {
	struct nla_policy p[N];
};

constexpr struct nla_policy pol(u8 type, u16 len = 0)
{
	struct nla_policy e = {};
	e.type = type;
	e.len = len;
	return e;
}
} // namespace ovrin
#endif

#define NLA_POLICY_NESTED(policy)                                                            \
	{                                                                                    \
		.type = NLA_NESTED, .len = ARRAY_SIZE(policy) - 1, .nested_policy = (policy) \
	}
#define NLA_POLICY_NESTED_ARRAY(policy)                                                            \
	{                                                                                          \
		.type = NLA_NESTED_ARRAY, .len = ARRAY_SIZE(policy) - 1, .nested_policy = (policy) \
	}
#define NLA_POLICY_RANGE(tp, _min, _max)                                                          \
	{                                                                                         \
		.type = (tp), .validation_type = NLA_VALIDATE_RANGE, .min = (_min), .max = (_max) \
	}
#define NLA_POLICY_MIN(tp, _min)                                                 \
	{                                                                        \
		.type = (tp), .validation_type = NLA_VALIDATE_MIN, .min = (_min) \
	}
#define NLA_POLICY_MAX(tp, _max)                                                 \
	{                                                                        \
		.type = (tp), .validation_type = NLA_VALIDATE_MAX, .max = (_max) \
	}
#define NLA_POLICY_MASK(tp, _mask)                                                  \
	{                                                                           \
		.type = (tp), .validation_type = NLA_VALIDATE_MASK, .mask = (_mask) \
	}
#define NLA_POLICY_FULL_RANGE(tp, _range)                                                  \
	{                                                                                  \
		.type = (tp), .validation_type = NLA_VALIDATE_RANGE_PTR, .range = (_range) \
	}
#define NLA_POLICY_FULL_RANGE_SIGNED(tp, _range)                                                  \
	{                                                                                         \
		.type = (tp), .validation_type = NLA_VALIDATE_RANGE_PTR, .range_signed = (_range) \
	}
#define NLA_POLICY_VALIDATE_FN(tp, fn)                                                   \
	{                                                                                \
		.type = (tp), .validation_type = NLA_VALIDATE_FUNCTION, .validate = (fn) \
	}
#define NLA_POLICY_EXACT_LEN_WARN(_len)                                                                               \
	{                                                                                                             \
		.type = NLA_BINARY, .validation_type = NLA_VALIDATE_RANGE_WARN_TOO_LONG, .min = (_len), .max = (_len) \
	}
#define NLA_POLICY_BITFIELD32(valid)                                \
	{                                                           \
		.type = NLA_BITFIELD32, .bitfield32_valid = (valid) \
	}

// The payload of an NLA_BITFIELD32 attribute.
struct nla_bitfield32 {
	u32 value;
	u32 selector;
};

// Every error path tests that the record is there.
#define NL_SET_ERR_MSG(extack, msg)                       \
	do {                                              \
		struct netlink_ext_ack *__ack = (extack); \
		if (__ack)                                \
			__ack->_msg = (msg);              \
	} while (0)
#define NL_SET_BAD_ATTR_POLICY(extack, attr, pol)         \
	do {                                              \
		struct netlink_ext_ack *__ack = (extack); \
		if (__ack) {                              \
			__ack->bad_attr = (attr);         \
			__ack->policy = (pol);            \
		}                                         \
	} while (0)
#define NL_SET_BAD_ATTR(extack, attr) NL_SET_BAD_ATTR_POLICY(extack, attr, NULL)
#define NL_SET_ERR_MSG_ATTR_POL(extack, attr, pol, msg)    \
	do {                                               \
		struct netlink_ext_ack *__ack2 = (extack); \
		NL_SET_ERR_MSG(__ack2, msg);               \
		NL_SET_BAD_ATTR_POLICY(__ack2, attr, pol); \
	} while (0)
#define NL_SET_ERR_MSG_ATTR(extack, attr, msg) NL_SET_ERR_MSG_ATTR_POL(extack, attr, NULL, msg)

inline int nla_attr_size(int payload)
{
	return NLA_HDRLEN + payload;
}

inline int nla_total_size(int payload)
{
	return NLA_ALIGN(nla_attr_size(payload));
}

inline int nla_padlen(int payload)
{
	return nla_total_size(payload) - nla_attr_size(payload);
}

// With 4-byte alignment, a 64-bit field may need a pad attribute first.
inline int nla_total_size_64bit(int payload)
{
	return NLA_ALIGN(nla_attr_size(payload)) + NLA_ALIGN(nla_attr_size(0));
}

inline int nlmsg_msg_size(int payload)
{
	return NLMSG_HDRLEN + payload;
}

inline int nlmsg_total_size(int payload)
{
	return NLMSG_ALIGN(nlmsg_msg_size(payload));
}

inline void *nla_data(const struct nlattr *nla)
{
	return reinterpret_cast<char *>(const_cast<struct nlattr *>(nla)) + NLA_HDRLEN;
}

inline int nla_len(const struct nlattr *nla)
{
	return nla->nla_len - NLA_HDRLEN;
}

inline int nla_type(const struct nlattr *nla)
{
	return nla->nla_type & NLA_TYPE_MASK;
}

inline void *nlmsg_data(const struct nlmsghdr *nlh)
{
	return reinterpret_cast<char *>(const_cast<struct nlmsghdr *>(nlh)) + NLMSG_HDRLEN;
}

// The walk rule: an attribute is whole while at least its header remains,
// its length covers its header and stays within what remains.
inline bool nla_ok(const struct nlattr *nla, int remaining)
{
	return remaining >= int(sizeof(*nla)) && nla->nla_len >= sizeof(*nla) && nla->nla_len <= remaining;
}

inline struct nlattr *nla_next(const struct nlattr *nla, int *remaining)
{
	int totlen = NLA_ALIGN(nla->nla_len);
	*remaining -= totlen;
	return reinterpret_cast<struct nlattr *>(reinterpret_cast<char *>(const_cast<struct nlattr *>(nla)) + totlen);
}

#define nla_for_each_attr(pos, head, len, rem) \
	for (pos = (head), rem = (len); nla_ok(pos, rem); pos = nla_next(pos, &(rem)))
#define nla_for_each_nested(pos, nla, rem) \
	nla_for_each_attr(pos, static_cast<struct nlattr *>(nla_data(nla)), nla_len(nla), rem)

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
inline int nla_parse(struct nlattr **tb, int maxtype, const struct nlattr *head, int len,
		     const struct nla_policy *policy, struct netlink_ext_ack *extack)
{
	return __nla_parse(tb, maxtype, head, len, policy, NL_VALIDATE_STRICT, extack);
}

inline int nla_parse_deprecated(struct nlattr **tb, int maxtype, const struct nlattr *head, int len,
				const struct nla_policy *policy, struct netlink_ext_ack *extack)
{
	return __nla_parse(tb, maxtype, head, len, policy, NL_VALIDATE_LIBERAL, extack);
}

inline int nla_parse_deprecated_strict(struct nlattr **tb, int maxtype, const struct nlattr *head, int len,
				       const struct nla_policy *policy, struct netlink_ext_ack *extack)
{
	return __nla_parse(tb, maxtype, head, len, policy, NL_VALIDATE_DEPRECATED_STRICT, extack);
}

inline int nla_parse_nested(struct nlattr **tb, int maxtype, const struct nlattr *nla, const struct nla_policy *policy,
			    struct netlink_ext_ack *extack)
{
	if (!(nla->nla_type & NLA_F_NESTED)) {
		NL_SET_ERR_MSG_ATTR(extack, nla, "NLA_F_NESTED is missing");
		return -EINVAL;
	}
	return __nla_parse(tb, maxtype, static_cast<struct nlattr *>(nla_data(nla)), nla_len(nla), policy,
			   NL_VALIDATE_STRICT, extack);
}

inline int nla_parse_nested_deprecated(struct nlattr **tb, int maxtype, const struct nlattr *nla,
				       const struct nla_policy *policy, struct netlink_ext_ack *extack)
{
	return __nla_parse(tb, maxtype, static_cast<struct nlattr *>(nla_data(nla)), nla_len(nla), policy,
			   NL_VALIDATE_LIBERAL, extack);
}

inline int nla_validate(const struct nlattr *head, int len, int maxtype, const struct nla_policy *policy,
			struct netlink_ext_ack *extack)
{
	return __nla_validate(head, len, maxtype, policy, NL_VALIDATE_STRICT, extack);
}

inline int nla_validate_nested(const struct nlattr *start, int maxtype, const struct nla_policy *policy,
			       struct netlink_ext_ack *extack)
{
	return __nla_validate(static_cast<struct nlattr *>(nla_data(start)), nla_len(start), maxtype, policy,
			      NL_VALIDATE_STRICT, extack);
}

// Typed builders.
inline int nla_put_u8(struct sk_buff *skb, int attrtype, u8 value)
{
	return nla_put(skb, attrtype, sizeof value, &value);
}
inline int nla_put_u16(struct sk_buff *skb, int attrtype, u16 value)
{
	return nla_put(skb, attrtype, sizeof value, &value);
}
inline int nla_put_u32(struct sk_buff *skb, int attrtype, u32 value)
{
	return nla_put(skb, attrtype, sizeof value, &value);
}
inline int nla_put_s8(struct sk_buff *skb, int attrtype, s8 value)
{
	return nla_put(skb, attrtype, sizeof value, &value);
}
inline int nla_put_s16(struct sk_buff *skb, int attrtype, s16 value)
{
	return nla_put(skb, attrtype, sizeof value, &value);
}
inline int nla_put_s32(struct sk_buff *skb, int attrtype, s32 value)
{
	return nla_put(skb, attrtype, sizeof value, &value);
}
inline int nla_put_be16(struct sk_buff *skb, int attrtype, __be16 value)
{
	return nla_put(skb, attrtype, sizeof value, &value);
}
inline int nla_put_be32(struct sk_buff *skb, int attrtype, __be32 value)
{
	return nla_put(skb, attrtype, sizeof value, &value);
}
inline int nla_put_u64_64bit(struct sk_buff *skb, int attrtype, u64 value, int padattr)
{
	return nla_put_64bit(skb, attrtype, sizeof value, &value, padattr);
}
inline int nla_put_s64(struct sk_buff *skb, int attrtype, s64 value, int padattr)
{
	return nla_put_64bit(skb, attrtype, sizeof value, &value, padattr);
}
// The payload includes the terminating NUL.
inline int nla_put_string(struct sk_buff *skb, int attrtype, const char *str)
{
	return nla_put(skb, attrtype, int(__builtin_strlen(str)) + 1, str);
}
inline int nla_put_flag(struct sk_buff *skb, int attrtype)
{
	return nla_put(skb, attrtype, 0, nullptr);
}
// Jiffies, put as milliseconds.
inline int nla_put_msecs(struct sk_buff *skb, int attrtype, unsigned long njiffies, int padattr)
{
	u64 tmp = jiffies_to_msecs(njiffies);
	return nla_put_64bit(skb, attrtype, sizeof tmp, &tmp, padattr);
}
inline int nla_put_bitfield32(struct sk_buff *skb, int attrtype, u32 value, u32 selector)
{
	struct nla_bitfield32 tmp = {value, selector};
	return nla_put(skb, attrtype, sizeof tmp, &tmp);
}

// Typed readers (the payload need not be aligned).
inline u8 nla_get_u8(const struct nlattr *nla)
{
	return *static_cast<const u8 *>(nla_data(nla));
}
inline s8 nla_get_s8(const struct nlattr *nla)
{
	return *static_cast<const s8 *>(nla_data(nla));
}
inline u16 nla_get_u16(const struct nlattr *nla)
{
	u16 v;
	__builtin_memcpy(&v, nla_data(nla), sizeof v);
	return v;
}
inline s16 nla_get_s16(const struct nlattr *nla)
{
	return s16(nla_get_u16(nla));
}
inline u32 nla_get_u32(const struct nlattr *nla)
{
	u32 v;
	__builtin_memcpy(&v, nla_data(nla), sizeof v);
	return v;
}
inline s32 nla_get_s32(const struct nlattr *nla)
{
	return s32(nla_get_u32(nla));
}
inline u64 nla_get_u64(const struct nlattr *nla)
{
	u64 tmp;
	nla_memcpy(&tmp, nla, sizeof tmp);
	return tmp;
}
inline s64 nla_get_s64(const struct nlattr *nla)
{
	return s64(nla_get_u64(nla));
}
inline bool nla_get_flag(const struct nlattr *nla)
{
	return !!nla;
}
inline unsigned long nla_get_msecs(const struct nlattr *nla)
{
	return msecs_to_jiffies(unsigned(nla_get_u64(nla)));
}
inline struct nla_bitfield32 nla_get_bitfield32(const struct nlattr *nla)
{
	struct nla_bitfield32 tmp;
	nla_memcpy(&tmp, nla, sizeof tmp);
	return tmp;
}

// Nests: the header, closed by nla_nest_end once its attributes are in.
inline struct nlattr *nla_nest_start_noflag(struct sk_buff *skb, int attrtype)
{
	auto *start = reinterpret_cast<struct nlattr *>(skb_tail_pointer(skb));
	if (nla_put(skb, attrtype, 0, nullptr) < 0)
		return nullptr;
	return start;
}
inline struct nlattr *nla_nest_start(struct sk_buff *skb, int attrtype)
{
	return nla_nest_start_noflag(skb, attrtype | NLA_F_NESTED);
}
inline int nla_nest_end(struct sk_buff *skb, struct nlattr *start)
{
	start->nla_len = u16(skb_tail_pointer(skb) - reinterpret_cast<unsigned char *>(start));
	return int(skb->len);
}
// Drops a nest and everything put after it.
inline void nla_nest_cancel(struct sk_buff *skb, struct nlattr *start)
{
	if (start)
		skb_trim(skb, unsigned(reinterpret_cast<unsigned char *>(start) - skb->data));
}

// ---------------------------------------------------------------------
// Netlink sockets: kernel sockets of a protocol with their input and
// multicast groups, delivery to one port or to a group, the receive loop
// with its acknowledgements, dumps over several reads, the rights of a
// message's sender, and the message builders.

struct file;
struct module;
struct mutex;
struct net;
struct user_namespace;

// What a message's control block flags say (netlink_skb_parms.flags):
// the message is a kernel socket's own, so its opener is not asked.
#define NETLINK_SKB_DST 0x8

// A buffer that always fits a page with its overhead, and the payload
// of the default message.
#define NLMSG_GOODSIZE 3856
#define NLMSG_DEFAULT_SIZE (NLMSG_GOODSIZE - NLMSG_HDRLEN)
static_assert(NLMSG_DEFAULT_SIZE == 3840);

// Unprivileged sockets may join the groups, or send to them.
#define NL_CFG_F_NONROOT_RECV (1 << 0)
#define NL_CFG_F_NONROOT_SEND (1 << 1)

struct netlink_kernel_cfg {
	unsigned int groups;
	unsigned int flags;
	// Called with each message a user socket sends, in its context.
	void (*input)(struct sk_buff *skb);
	// Held around each step of a dump (null: the socket's own).
	struct mutex *cb_mutex;
	// A user socket joins (non-zero refuses) or leaves a group.
	int (*bind)(struct net *net, int group);
	void (*unbind)(struct net *net, int group);
};

// The state of a dump between its steps.
struct netlink_callback {
	struct sk_buff *skb;
	const struct nlmsghdr *nlh;
	int (*dump)(struct sk_buff *skb, struct netlink_callback *cb);
	int (*done)(struct netlink_callback *cb);
	void *data;
	struct module *module;
	struct netlink_ext_ack *extack;
	u16 family;
	u16 answer_flags;
	u32 min_dump_alloc;
	// The dumped object's generation now and when the last message was
	// put: they differ when it changed under the dump.
	unsigned int prev_seq, seq;
	bool strict_check;
	union {
		u8 ctx[48];
		long args[6];
	};
};

struct netlink_dump_control {
	int (*start)(struct netlink_callback *cb);
	int (*dump)(struct sk_buff *skb, struct netlink_callback *cb);
	int (*done)(struct netlink_callback *cb);
	void *data;
	struct module *module;
	u32 min_dump_alloc;
};

// The payload of NLMSG_DONE in a dump's last message: the dump's result.
__BEGIN_DECLS
// The kernel socket of a protocol in a namespace, or null.
struct sock *__netlink_kernel_create(struct net *net, int unit, struct module *module, struct netlink_kernel_cfg *cfg);
void netlink_kernel_release(struct sock *sk);
// Delivers to the socket bound to portid (consumed in every case): the
// length, -ECONNREFUSED (no such port), -EAGAIN (full past the sender's
// send time-out, or at once with nonblock), or the signal's error.
int netlink_unicast(struct sock *ssk, struct sk_buff *skb, u32 portid, int nonblock);
// To every listener of the group but portid (consumed): 0, -ESRCH when
// nobody got it, -ENOBUFS when a listener had no room.
int netlink_broadcast(struct sock *ssk, struct sk_buff *skb, u32 portid, u32 group, gfp_t allocation);
// Marks every listener of the group with the error: the number marked.
int netlink_set_err(struct sock *ssk, u32 portid, u32 group, int code);
int netlink_has_listeners(struct sock *sk, unsigned int group);
// Splits a received buffer into messages, hands each request to cb and
// acknowledges as asked (or on error): 0.
int netlink_rcv_skb(struct sk_buff *skb,
		    int (*cb)(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack));
// The error reply (type 2) to a request; err 0 acknowledges.
void netlink_ack(struct sk_buff *in_skb, struct nlmsghdr *nlh, int err, const struct netlink_ext_ack *extack);
// Starts a dump to the request's sender: -EINTR once started (no
// acknowledgement follows), or the error.
int __netlink_dump_start(struct sock *ssk, struct sk_buff *skb, const struct nlmsghdr *nlh,
			 struct netlink_dump_control *control);
// Whether the sender of the message had cap in user_ns (the current task
// and, unless the message is a kernel socket's, the socket's opener).
bool netlink_ns_capable(const struct sk_buff *skb, struct user_namespace *user_ns, int cap);
bool netlink_capable(const struct sk_buff *skb, int cap);
bool netlink_net_capable(const struct sk_buff *skb, int cap);
// Whether the requesting socket asked for strict checks of get requests.
bool netlink_strict_get_check(struct sk_buff *skb);
// The header of a new message with payload bytes of room after it
// (padding zeroed); the caller checked the room.
struct nlmsghdr *__nlmsg_put(struct sk_buff *skb, u32 portid, u32 seq, int type, int len, int flags);

// Message-queue notification: charges skb to sk, waiting up to *timeo for
// room: 0, 1 (waited: sk's reference dropped, look it up again), or a
// negative errno with skb freed and the reference dropped.
int netlink_attachskb(struct sock *sk, struct sk_buff *skb, long *timeo, struct sock *ssk);
void netlink_detachskb(struct sock *sk, struct sk_buff *skb);
// Queues an attached buffer and drops the reference: its length.
int netlink_sendskb(struct sock *sk, struct sk_buff *skb);
// The netlink socket behind a file, referenced, or -ENOTSOCK / -EINVAL.
struct sock *netlink_getsockbyfilp(struct file *filp);

// Sets the family up (start-up; again: nothing).
int netlink_proto_init(void);
// The iterator target "netlink", registered as the family starts.
struct bpf_iter_reg;
extern const struct bpf_iter_reg netlink_reg_info;
__END_DECLS

inline struct sock *netlink_kernel_create(struct net *net, int unit, struct netlink_kernel_cfg *cfg)
{
	return __netlink_kernel_create(net, unit, nullptr, cfg);
}

inline int netlink_dump_start(struct sock *ssk, struct sk_buff *skb, const struct nlmsghdr *nlh,
			      struct netlink_dump_control *control)
{
	return __netlink_dump_start(ssk, skb, nlh, control);
}

// The length is compared unsigned: one of 2^31 or more read as an int
// would pass, and the next message would start that far off.
inline bool nlmsg_ok(const struct nlmsghdr *nlh, int remaining)
{
	return remaining >= int(sizeof(struct nlmsghdr)) && nlh->nlmsg_len >= sizeof(struct nlmsghdr) &&
	       nlh->nlmsg_len <= unsigned(remaining);
}

inline struct nlmsghdr *nlmsg_next(const struct nlmsghdr *nlh, int *remaining)
{
	int totlen = int(NLMSG_ALIGN(nlh->nlmsg_len));
	*remaining -= totlen;
	return reinterpret_cast<struct nlmsghdr *>(reinterpret_cast<char *>(const_cast<struct nlmsghdr *>(nlh)) +
						   totlen);
}

inline int nlmsg_len(const struct nlmsghdr *nlh)
{
	return int(nlh->nlmsg_len) - NLMSG_HDRLEN;
}

inline struct nlattr *nlmsg_attrdata(const struct nlmsghdr *nlh, int hdrlen)
{
	return reinterpret_cast<struct nlattr *>(static_cast<char *>(nlmsg_data(nlh)) + NLMSG_ALIGN(hdrlen));
}

inline int nlmsg_attrlen(const struct nlmsghdr *nlh, int hdrlen)
{
	return nlmsg_len(nlh) - int(NLMSG_ALIGN(hdrlen));
}

// The attributes after a family header of hdrlen bytes, in the given
// strictness; -EINVAL when the message is shorter than the header.
inline int __nlmsg_parse(const struct nlmsghdr *nlh, int hdrlen, struct nlattr **tb, int maxtype,
			 const struct nla_policy *policy, unsigned int validate, struct netlink_ext_ack *extack)
{
	if (nlh->nlmsg_len < unsigned(nlmsg_msg_size(hdrlen))) {
		NL_SET_ERR_MSG(extack, "Invalid header length");
		return -EINVAL;
	}
	return __nla_parse(tb, maxtype, nlmsg_attrdata(nlh, hdrlen), nlmsg_attrlen(nlh, hdrlen), policy, validate,
			   extack);
}

inline int nlmsg_parse(const struct nlmsghdr *nlh, int hdrlen, struct nlattr **tb, int maxtype,
		       const struct nla_policy *policy, struct netlink_ext_ack *extack)
{
	return __nlmsg_parse(nlh, hdrlen, tb, maxtype, policy, NL_VALIDATE_STRICT, extack);
}

inline int nlmsg_parse_deprecated(const struct nlmsghdr *nlh, int hdrlen, struct nlattr **tb, int maxtype,
				  const struct nla_policy *policy, struct netlink_ext_ack *extack)
{
	return __nlmsg_parse(nlh, hdrlen, tb, maxtype, policy, NL_VALIDATE_LIBERAL, extack);
}

// A message header at the tail with payload bytes of room, or null when
// the buffer lacks it.
inline struct nlmsghdr *nlmsg_put(struct sk_buff *skb, u32 portid, u32 seq, int type, int payload, int flags)
{
	if (unlikely(skb_tailroom(skb) < nlmsg_total_size(payload)))
		return nullptr;
	return __nlmsg_put(skb, portid, seq, type, payload, flags);
}

inline void nlmsg_end(struct sk_buff *skb, struct nlmsghdr *nlh)
{
	nlh->nlmsg_len = u32(skb_tail_pointer(skb) - reinterpret_cast<unsigned char *>(nlh));
}

// Cuts what was built from mark on away.
inline void nlmsg_trim(struct sk_buff *skb, const void *mark)
{
	if (mark)
		skb_trim(skb, unsigned(static_cast<const unsigned char *>(mark) - skb->data));
}

inline void nlmsg_cancel(struct sk_buff *skb, struct nlmsghdr *nlh)
{
	nlmsg_trim(skb, nlh);
}

inline int nlmsg_unicast(struct sock *sk, struct sk_buff *skb, u32 portid)
{
	int err = netlink_unicast(sk, skb, portid, MSG_DONTWAIT);
	return err > 0 ? 0 : err;
}

inline int nlmsg_multicast(struct sock *sk, struct sk_buff *skb, u32 portid, unsigned int group, gfp_t flags)
{
	NETLINK_CB(skb).dst_group = group;
	int err = netlink_broadcast(sk, skb, portid, group, flags);
	return err > 0 ? 0 : err;
}

// Marks a dump message interrupted when the dumped object changed since
// the last one.
inline void nl_dump_check_consistent(struct netlink_callback *cb, struct nlmsghdr *nlh)
{
	if (cb->prev_seq && cb->seq != cb->prev_seq)
		nlh->nlmsg_flags |= NLM_F_DUMP_INTR;
	cb->prev_seq = cb->seq;
}

inline struct nlmsghdr *nlmsg_hdr(const struct sk_buff *skb)
{
	return reinterpret_cast<struct nlmsghdr *>(skb->data);
}
