// Netlink: the sender's record a message carries in its packet's control
// block, messages (a header, then typed, length-prefixed attributes
// aligned to four bytes, which may nest) and their attributes.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/gfp.h>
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

struct nlattr {
	u16 nla_len;
	u16 nla_type;
};

#define NLMSG_ALIGNTO 4U
#define NLMSG_ALIGN(len) (((len) + NLMSG_ALIGNTO - 1) & ~(NLMSG_ALIGNTO - 1))
#define NLMSG_HDRLEN (int(NLMSG_ALIGN(sizeof(struct nlmsghdr))))
#define NLA_ALIGNTO 4
#define NLA_ALIGN(len) (((len) + NLA_ALIGNTO - 1) & ~(NLA_ALIGNTO - 1))
#define NLA_HDRLEN (int(NLA_ALIGN(sizeof(struct nlattr))))
#define NLA_TYPE_MASK 0x3fff
#define NLM_F_REQUEST 0x01

static inline int nla_attr_size(int payload)
{
	return NLA_HDRLEN + payload;
}

static inline int nla_total_size(int payload)
{
	return NLA_ALIGN(nla_attr_size(payload));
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

static inline u32 nla_get_u32(const struct nlattr *nla)
{
	u32 v;
	__builtin_memcpy(&v, nla_data(nla), sizeof v);
	return v;
}

static inline void *nlmsg_data(const struct nlmsghdr *nlh)
{
	return reinterpret_cast<char *>(const_cast<struct nlmsghdr *>(nlh)) + NLMSG_HDRLEN;
}

__BEGIN_DECLS
// A message buffer of room for payload bytes after the header.
struct sk_buff *nlmsg_new(unsigned int payload, gfp_t gfp);
void nlmsg_free(struct sk_buff *skb);
// Appends an attribute of that type and payload; 0, or -EMSGSIZE when the
// message has no room.
int nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data);
int nla_put_u32(struct sk_buff *skb, int attrtype, u32 value);
// Room for an attribute whose payload is 64-bit aligned (a pad attribute
// of type padattr before it when needed), or null.
struct nlattr *nla_reserve_64bit(struct sk_buff *skb, int attrtype, int attrlen, int padattr);
// A nest: its header, closed by nla_nest_end once its attributes are in.
struct nlattr *nla_nest_start_noflag(struct sk_buff *skb, int attrtype);
int nla_nest_end(struct sk_buff *skb, struct nlattr *start);
// The first attribute of that type among len bytes of attributes at head.
struct nlattr *nla_find(const struct nlattr *head, int len, int attrtype);
__END_DECLS
