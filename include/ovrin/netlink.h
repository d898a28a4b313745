// Netlink: the sender's record a message carries in its packet's control
// block, and attributes (typed, length-prefixed fields appended to a
// message).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cred.h>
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

__BEGIN_DECLS
// Appends an attribute of that type and payload; 0, or -EMSGSIZE when the
// message has no room.
int nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data);
__END_DECLS
