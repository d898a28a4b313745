// What the address and device-settings tests share: a listener of
// routing-netlink groups inside a namespace of the case's own (a socket
// bound to the groups, read straight from its queue), and the address
// messages it hears taken apart.
#pragma once

#include "fib_fixture.h"
#include "../netlink_fixture.h"

#include <ovrin/net.h>
#include <ovrin/netlink.h>
#include <ovrin/nsproxy.h>
#include <ovrin/sprintf.h>
#include <ovrin/task.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <uapi/ovrin/if_addr.h>
#include <uapi/ovrin/netconf.h>
#include <uapi/ovrin/netlink.h>

namespace devinettest {

// Runs the case's calls in another namespace while it lives (sockets the
// calls make are that namespace's).
using nltest::in_net;

// Writes value to the settings file key of a vector through its handler,
// as a write of the file does: the handler's result.
inline int write_conf(struct ipv4_devconf *cnf, const char *key, int value)
{
	auto *t = static_cast<struct devinet_sysctl_table *>(cnf->sysctl);
	if (!t)
		return -ENOENT;
	for (struct ctl_table *e = t->devinet_vars; e->procname; e++) {
		if (strcmp(e->procname, key))
			continue;
		char buf[16];
		size_t len = size_t(snprintf(buf, sizeof buf, "%d", value));
		loff_t pos = 0;
		return e->proc_handler(e, 1, buf, &len, &pos);
	}
	return -ENOENT;
}

// What one notification said.
struct heard {
	u16 type = 0;
	// Address messages: the device, prefix, flags and the local address.
	int index = 0;
	u8 prefixlen = 0;
	u32 flags = 0;
	__be32 local = 0;
	// Netconf messages: the index and how many settings came with it;
	// forwarding (-1 when absent).
	int conf_index = 0;
	int conf_attrs = 0;
	int forwarding = -1;
};

struct group_listener {
	struct socket *sock = nullptr;
	group_listener(struct net *net, u32 groups)
	{
		if (sock_create_kern(net, AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, &sock)) {
			sock = nullptr;
			return;
		}
		struct sockaddr_nl a = {AF_NETLINK, 0, 0, groups};
		if (kernel_bind(sock, reinterpret_cast<struct sockaddr *>(&a), sizeof a)) {
			sock_release(sock);
			sock = nullptr;
		}
	}
	~group_listener()
	{
		if (sock)
			sock_release(sock);
	}
	group_listener(const group_listener &) = delete;
	bool ok() const { return sock; }

	// The next message heard: false when none is queued.
	bool next(heard *h)
	{
		struct sk_buff *skb = skb_dequeue(&sock->sk->sk_receive_queue);
		if (!skb)
			return false;
		auto *nlh = reinterpret_cast<struct nlmsghdr *>(skb->data);
		*h = heard{};
		h->type = nlh->nlmsg_type;
		if (h->type == RTM_NEWADDR || h->type == RTM_DELADDR) {
			auto *ifm = static_cast<struct ifaddrmsg *>(nlmsg_data(nlh));
			h->index = int(ifm->ifa_index);
			h->prefixlen = ifm->ifa_prefixlen;
			const struct nlattr *a =
				nla_find(nlmsg_attrdata(nlh, sizeof *ifm), nlmsg_attrlen(nlh, sizeof *ifm), IFA_LOCAL);
			h->local = a ? nla_get_u32(a) : 0;
			a = nla_find(nlmsg_attrdata(nlh, sizeof *ifm), nlmsg_attrlen(nlh, sizeof *ifm), IFA_FLAGS);
			h->flags = a ? nla_get_u32(a) : 0;
		} else {
			const struct nlattr *a;
			int rem;
			nla_for_each_attr(a, nlmsg_attrdata(nlh, sizeof(struct netconfmsg)),
					  nlmsg_attrlen(nlh, sizeof(struct netconfmsg)), rem) {
				if (nla_type(a) == NETCONFA_IFINDEX)
					h->conf_index = nla_get_s32(a);
				else
					h->conf_attrs++;
				if (nla_type(a) == NETCONFA_FORWARDING)
					h->forwarding = nla_get_s32(a);
			}
		}
		kfree_skb(skb);
		return true;
	}
	// Forgets what was heard so far.
	void drain()
	{
		heard h;
		while (next(&h)) {
		}
	}
};

} // namespace devinettest
