// Ethtool family requests for the tests: a request's attributes built
// up with their nests, a port that sends them (with texts of refusals)
// and reads replies and dumps, and readers of the attributes that came.
#pragma once

#include "ovtest.h"
#include "../genl_fixture.h"

#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/string.h>
#include <net/ethtool/bitset.h>
#include <uapi/ovrin/ethtool_netlink.h>

namespace ettest {

// A request's attributes, nests included.
struct nlreq : genltest::attr_builder<nlreq> {
	// The header nest naming the device by index (and name when given).
	nlreq &header(const struct net_device *dev, u32 flags = 0, const char *name = nullptr)
	{
		open(1);
		if (dev)
			u32v(ETHTOOL_A_HEADER_DEV_INDEX, u32(dev->ifindex));
		if (name)
			str(ETHTOOL_A_HEADER_DEV_NAME, name);
		if (flags)
			u32v(ETHTOOL_A_HEADER_FLAGS, flags);
		return close();
	}
	// A bit set in list form naming bits (and clearing the others when
	// nomask is false).
	nlreq &bits_by_name(int type, const char *const *names, const bool *values, unsigned int n, bool nomask = false)
	{
		open(type);
		if (nomask)
			put(ETHTOOL_A_BITSET_NOMASK, nullptr, 0);
		open(ETHTOOL_A_BITSET_BITS);
		for (unsigned int i = 0; i < n; i++) {
			open(ETHTOOL_A_BITSET_BITS_BIT);
			str(ETHTOOL_A_BITSET_BIT_NAME, names[i]);
			if (values[i])
				put(ETHTOOL_A_BITSET_BIT_VALUE, nullptr, 0);
			close();
		}
		close();
		return close();
	}
};

struct requester {
	genltest::port p;
	explicit requester(u32 port = 4002, struct net *net = &init_net) : p(port, net) { p.ext_ack(); }
	int send(u8 cmd, const nlreq &r, u16 flags = 0)
	{
		return p.request_payload(ETHTOOL_GENL_NAME, cmd, 9, r.buf, r.len, flags);
	}
	// A dump: each reply (its command and attributes) handed to fn; the
	// dump's error, or 0 when it ended well.
	template <typename F>
	int dump(u8 cmd, const nlreq &r, F fn)
	{
		unsigned int before = p.received();
		int ret = send(cmd, r, NLM_F_DUMP);
		if (ret != 1)
			return ret;
		ret = -EPROTO;
		unsigned int n = p.received() - before;
		for (unsigned int back = n; back-- > 0;) {
			struct sk_buff *skb = p.message(back);
			if (!skb)
				continue;
			int rem = int(skb->len);
			for (auto *h = reinterpret_cast<struct nlmsghdr *>(skb->data); nlmsg_ok(h, rem);
			     h = nlmsg_next(h, &rem)) {
				if (h->nlmsg_type == NLMSG_DONE) {
					ret = *static_cast<int *>(nlmsg_data(h));
					continue;
				}
				auto *g = static_cast<struct genlmsghdr *>(nlmsg_data(h));
				auto *attrs =
					reinterpret_cast<struct nlattr *>(reinterpret_cast<u8 *>(g) + GENL_HDRLEN);
				fn(g->cmd, attrs, int(h->nlmsg_len) - NLMSG_HDRLEN - GENL_HDRLEN);
			}
		}
		return ret;
	}
	// An attribute of the last message (in the nest at path when given).
	const struct nlattr *attr(int type, unsigned int back = 0)
	{
		struct sk_buff *skb = p.message(back);
		if (!skb)
			return nullptr;
		int head = NLMSG_HDRLEN + GENL_HDRLEN;
		return nla_find(reinterpret_cast<struct nlattr *>(skb->data + head), int(skb->len) - head, type);
	}
	u8 cmd(unsigned int back = 0)
	{
		struct sk_buff *skb = p.message(back);
		return skb ? reinterpret_cast<struct genlmsghdr *>(skb->data + NLMSG_HDRLEN)->cmd : 0;
	}
};

inline const struct nlattr *inner(const struct nlattr *nest, int type)
{
	return nest ? nla_find(static_cast<struct nlattr *>(nla_data(nest)), nla_len(nest), type) : nullptr;
}

// An attribute's value, or all ones when it is missing.
inline u32 get32(const struct nlattr *a)
{
	u32 v = ~0u;
	if (a && nla_len(a) >= 4)
		memcpy(&v, nla_data(a), 4);
	return v;
}

inline u64 get64(const struct nlattr *a)
{
	u64 v = ~0ull;
	if (a && nla_len(a) >= 8)
		memcpy(&v, nla_data(a), 8);
	return v;
}

inline u8 get8(const struct nlattr *a)
{
	return a && nla_len(a) >= 1 ? *static_cast<const u8 *>(nla_data(a)) : 0xff;
}

} // namespace ettest
