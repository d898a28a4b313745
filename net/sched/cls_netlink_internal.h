// What the filter requests (cls_netlink.cpp) and the chain requests
// (cls_chain_netlink.cpp) of routing netlink share: the request's header
// and attributes, the qdisc, class and block it addresses, the block a
// dump addresses, and the notices of a chain's filters.
#pragma once

#include <ovrin/errno.h>
#include <ovrin/netlink.h>
#include <ovrin/pkt_cls.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sch_generic.h>
#include <ovrin/skbuff.h>
#include <uapi/ovrin/rtnetlink.h>

namespace tc_requests {

constexpr unsigned int NOTIFY_SIZE = 3840;

inline u32 portid_of(struct sk_buff *skb)
{
	return skb ? NETLINK_CB(skb).portid : 0;
}

// What a request addresses: the qdisc (none for a shared block by
// number), its class and the block, each held until release().
struct target {
	struct Qdisc *q = nullptr;
	unsigned long cl = 0;
	struct tcf_block *block = nullptr;
	u32 parent = 0;

	void release(bool rtnl_held)
	{
		if (block) {
			tcf_block_refcnt_put(block, rtnl_held);
			block = nullptr;
		}
		if (q) {
			if (rtnl_held)
				qdisc_put(q);
			else
				qdisc_put_unlocked(q);
			q = nullptr;
		}
	}
};

// The request's header and attributes (too short a header: -EINVAL).
int parse_request(struct nlmsghdr *n, struct nlattr **tca, struct netlink_ext_ack *extack);
int find_qdisc(struct net *net, const struct tcmsg *t, struct target *tg, bool rtnl_held,
	       struct netlink_ext_ack *extack);
int find_class_and_block(struct net *net, const struct tcmsg *t, struct target *tg, struct netlink_ext_ack *extack);

// The chain index the request names (none: 0; past the limit: -EINVAL).
int chain_index_of(struct nlattr **tca, u32 *index, struct netlink_ext_ack *extack);
// Every filter object of chain announced with event, as a request from
// the qdisc, class and block of tg.
void tfilter_notify_chain(struct net *net, struct sk_buff *oskb, struct nlmsghdr *n, struct tcf_chain *chain,
			  const struct target &tg, int event);
// The block a dump addresses (held when found by number), or null.
struct tcf_block *dump_block(struct net *net, const struct tcmsg *tcm, struct Qdisc **q, u32 *parent);

} // namespace tc_requests
