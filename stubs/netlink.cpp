// Stand-in for netlink messages until the socket layer's packet buffers
// exist: an attribute is not appended anywhere, but the last one is kept
// (type, length, first 256 bytes) so that tests can read a report record.
// A NULL message has no room.
#include <ovrin/compiler.h>
#include <ovrin/errno.h>
#include <ovrin/netlink.h>
#include "netlink.h"
#include <ovrin/string.h>

extern "C" {
constinit int stub_nla_type = 0;
constinit int stub_nla_len = 0;
constinit unsigned char stub_nla_data[256] = {};
}

extern "C" __weak int nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data)
{
	if (!skb)
		return -EMSGSIZE;
	stub_nla_type = attrtype;
	stub_nla_len = attrlen;
	memcpy(stub_nla_data, data, attrlen < int(sizeof stub_nla_data) ? attrlen : sizeof stub_nla_data);
	return 0;
}
