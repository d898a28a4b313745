// Netlink attributes: typed, length-prefixed fields appended to a message.
#pragma once

#include <ovrin/compiler.h>

struct sk_buff;

__BEGIN_DECLS
// Appends an attribute of that type and payload; 0, or -EMSGSIZE when the
// message has no room.
int nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data);
__END_DECLS
