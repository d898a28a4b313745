// Generic netlink: families of commands multiplexed over one netlink
// protocol; each request carries a family header and attributes.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/netlink.h>

struct genlmsghdr {
	u8 cmd;
	u8 version;
	u16 reserved;
};

#define GENL_HDRLEN (int(NLMSG_ALIGN(sizeof(struct genlmsghdr))))
// A command only a network administrator may send.
#define GENL_ADMIN_PERM 0x01
#define GENL_DONT_VALIDATE_STRICT 0x01
#define GENL_DONT_VALIDATE_DUMP 0x02

struct genl_info {
	u32 snd_seq;
	u32 snd_portid;
	struct nlmsghdr *nlhdr;
	struct genlmsghdr *genlhdr;
	// Indexed by attribute type, null where the request has none.
	struct nlattr **attrs;
};

struct genl_ops {
	int (*doit)(struct sk_buff *skb, struct genl_info *info);
	u8 cmd;
	u8 flags;
	u8 validate;
	const struct nla_policy *policy;
	u32 maxattr;
};

struct genl_family {
	const char *name;
	u32 version;
	u32 hdrsize;
	u32 maxattr;
	const struct genl_ops *ops;
	unsigned int n_ops;
	// Given at registration.
	int id;
};

static inline int genlmsg_total_size(int payload)
{
	return NLMSG_ALIGN(GENL_HDRLEN + payload);
}

__BEGIN_DECLS
int genl_register_family(struct genl_family *family);
struct sk_buff *genlmsg_new(unsigned int payload, gfp_t gfp);
// The headers of a message of the family: the family's own header (after
// the generic one), or null when there is no room.
void *genlmsg_put(struct sk_buff *skb, u32 portid, u32 seq, const struct genl_family *family, int flags, u8 cmd);
// Finishes the message's length.
void genlmsg_end(struct sk_buff *skb, void *hdr);
// Sends the message to a port without waiting (consumed in all cases):
// 0, or -ECONNREFUSED when nobody listens there.
int genlmsg_unicast(struct sk_buff *skb, u32 portid);
int genlmsg_reply(struct sk_buff *skb, struct genl_info *info);
__END_DECLS
