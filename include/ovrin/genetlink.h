// Generic netlink: families of commands multiplexed over one netlink
// protocol (16), each with an id given at registration, its operations,
// policies and multicast groups; each request carries the generic header,
// the family's own header and attributes.  The controller family
// ("nlctrl") names the others.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/netlink.h>
#include <uapi/ovrin/genetlink.h>

struct net;

// How an operation's attributes are checked (genl_ops.validate): liberal
// rather than strict for requests, dumps unchecked, dumps strict.
#define GENL_DONT_VALIDATE_STRICT 0x01
#define GENL_DONT_VALIDATE_DUMP 0x02
#define GENL_DONT_VALIDATE_DUMP_STRICT 0x04

// Groups the protocol has, and the most a family may have.
#define GENL_MAX_GROUPS 64

struct genl_multicast_group {
	const char *name;
	u8 flags;
};

struct genl_info {
	u32 snd_seq;
	u32 snd_portid;
	struct nlmsghdr *nlhdr;
	struct genlmsghdr *genlhdr;
	// Indexed by attribute type, null where the request has none.
	struct nlattr **attrs;
	struct net *_net;
	void *user_ptr[2];
	struct netlink_ext_ack *extack;
	// The family's own header.
	void *userhdr;
};

struct genl_ops {
	int (*doit)(struct sk_buff *skb, struct genl_info *info);
	u8 cmd;
	u8 flags;
	u8 validate;
	// The family's own flags of the operation, for its pre_doit.
	u8 internal_flags;
	const struct nla_policy *policy;
	u32 maxattr;
	int (*start)(struct netlink_callback *cb);
	int (*dumpit)(struct sk_buff *skb, struct netlink_callback *cb);
	int (*done)(struct netlink_callback *cb);
};

struct genl_family;

// What a dump's steps find in the callback's data.
struct genl_dumpit_info {
	const struct genl_family *family;
	const struct genl_ops *op;
	struct nlattr **attrs;
};

struct genl_family {
	const char *name;
	u32 version;
	u32 hdrsize;
	u32 maxattr;
	// The family's policy, for operations without their own.
	const struct nla_policy *policy;
	// Serves other namespaces than the initial one; runs its handlers
	// without the generic-netlink lock.
	bool netnsok;
	bool parallel_ops;
	const struct genl_ops *ops;
	unsigned int n_ops;
	const struct genl_multicast_group *mcgrps;
	unsigned int n_mcgrps;
	int (*pre_doit)(const struct genl_ops *ops, struct sk_buff *skb, struct genl_info *info);
	void (*post_doit)(const struct genl_ops *ops, struct sk_buff *skb, struct genl_info *info);
	struct module *module;
	// Given at registration.
	int id;
	unsigned int mcgrp_offset;
};

inline int genlmsg_total_size(int payload)
{
	return NLMSG_ALIGN(GENL_HDRLEN + payload);
}

inline struct net *genl_info_net(const struct genl_info *info)
{
	return info->_net;
}

inline const struct genl_dumpit_info *genl_dumpit_info(struct netlink_callback *cb)
{
	return static_cast<const struct genl_dumpit_info *>(cb->data);
}

__BEGIN_DECLS
// Registers a family (its id and group offset given, the controller's
// group told): 0, -EINVAL (a bad name or table), -EEXIST (the name is
// taken) or -ENOMEM.
int genl_register_family(struct genl_family *family);
int genl_unregister_family(const struct genl_family *family);
// The family of that name (under the generic-netlink lock), or null.
const struct genl_family *genl_family_find_byname(const char *name);
struct sk_buff *genlmsg_new(unsigned int payload, gfp_t gfp);
// The headers of a message of the family: the family's own header (after
// the generic one), or null when there is no room.
void *genlmsg_put(struct sk_buff *skb, u32 portid, u32 seq, const struct genl_family *family, int flags, u8 cmd);
// Finishes the message's length, or cuts it away.
void genlmsg_end(struct sk_buff *skb, void *hdr);
void genlmsg_cancel(struct sk_buff *skb, void *hdr);
// Sends the message to a port without waiting (consumed in all cases):
// 0, or -ECONNREFUSED when nobody listens there.
int genlmsg_unicast(struct net *net, struct sk_buff *skb, u32 portid);
int genlmsg_reply(struct sk_buff *skb, struct genl_info *info);
// To the family's group (an index into its groups) in one namespace:
// 0 or the broadcast's error; -EINVAL (with one warning) for a group the
// family does not have.  Consumed in all cases.
int genlmsg_multicast_netns(const struct genl_family *family, struct net *net, struct sk_buff *skb, u32 portid,
			    unsigned int group, gfp_t flags);
int genlmsg_multicast(const struct genl_family *family, struct sk_buff *skb, u32 portid, unsigned int group,
		      gfp_t flags);
// The controller and the namespaces' sockets (start-up; again: nothing).
int genl_init(void);
__END_DECLS
