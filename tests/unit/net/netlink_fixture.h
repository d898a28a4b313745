// What the netlink tests share: a user netlink socket made through the
// calls, requests built as a program builds them (a header, a family
// header, attributes), and the replies read back one message at a time.
#pragma once

#include "socket_fixture.h"
#include "../image/image.h"

#include <ovrin/netlink.h>
#include <ovrin/nsproxy.h>
#include <ovrin/sched.h>
#include <ovrin/rtnetlink.h>
#include <uapi/ovrin/netlink.h>

namespace nltest {

using socktest::close;

// A user socket of the protocol bound with the groups given (its port the
// process's id or the next free one).
struct nl_sock {
	long fd;
	u32 portid = 0;
	explicit nl_sock(int protocol = NETLINK_ROUTE, u32 groups = 0, int type = SOCK_RAW)
	{
		fd = sys_socket(AF_NETLINK, type, protocol);
		if (fd < 0)
			return;
		struct sockaddr_nl a = {AF_NETLINK, 0, 0, groups};
		if (sys_bind(int(fd), ovtest_user(&a).cast<struct sockaddr>(), sizeof a) < 0)
			return;
		int len = sizeof a;
		if (sys_getsockname(int(fd), ovtest_user(&a).cast<struct sockaddr>(), ovtest_user(&len)) == 0)
			portid = a.nl_pid;
	}
	~nl_sock()
	{
		if (fd >= 0)
			close(fd);
	}
	nl_sock(const nl_sock &) = delete;
	bool ok() const { return fd >= 0 && portid; }
	struct sock *sk() const { return socktest::sk_of(fd); }
	long send(const void *msg, size_t len, u32 to = 0) const
	{
		struct sockaddr_nl a = {AF_NETLINK, 0, to, 0};
		return sys_sendto(int(fd), ovtest_user(const_cast<void *>(msg)), len, 0,
				  ovtest_user(&a).cast<struct sockaddr>(), sizeof a);
	}
	long recv(void *buf, size_t len, unsigned int flags = MSG_DONTWAIT) const
	{
		return sys_recvfrom(int(fd), ovtest_user(buf), len, flags, user_ptr<struct sockaddr>(0),
				    user_ptr<int>(0));
	}
	long setopt(int level, int opt, int val) const
	{
		return sys_setsockopt(int(fd), level, opt, ovtest_user(&val).cast<char>(), sizeof val);
	}
};

// A request: the netlink header, the family header, then attributes.
struct request {
	alignas(4) u8 buf[1024] = {};
	size_t len = 0;
	struct nlmsghdr *nlh() { return reinterpret_cast<struct nlmsghdr *>(buf); }
	request(u16 type, u16 flags, const void *hdr, size_t hdrlen, u32 seq = 1)
	{
		len = NLMSG_ALIGN(NLMSG_HDRLEN + hdrlen);
		nlh()->nlmsg_type = type;
		nlh()->nlmsg_flags = flags;
		nlh()->nlmsg_seq = seq;
		memcpy(buf + NLMSG_HDRLEN, hdr, hdrlen);
		nlh()->nlmsg_len = u32(NLMSG_HDRLEN + hdrlen);
	}
	// Appends an attribute: its offset in the message.
	size_t attr(u16 type, const void *data, size_t n)
	{
		size_t at = NLMSG_ALIGN(nlh()->nlmsg_len);
		auto *a = reinterpret_cast<struct nlattr *>(buf + at);
		a->nla_type = type;
		a->nla_len = u16(NLA_HDRLEN + n);
		memcpy(buf + at + NLA_HDRLEN, data, n);
		nlh()->nlmsg_len = u32(at + NLA_HDRLEN + n);
		len = NLMSG_ALIGN(nlh()->nlmsg_len);
		return at;
	}
	size_t str(u16 type, const char *s) { return attr(type, s, strlen(s) + 1); }
	size_t u32_(u16 type, u32 v) { return attr(type, &v, sizeof v); }
	// A nest: open, then close once its attributes are in.
	size_t open(u16 type) { return attr(type, nullptr, 0); }
	void close_nest(size_t at)
	{
		reinterpret_cast<struct nlattr *>(buf + at)->nla_len = u16(nlh()->nlmsg_len - at);
	}
};

// The messages of what was read, in order.
struct replies {
	alignas(4) u8 buf[32768];
	size_t used = 0;
	int n = 0;
	int reads = 0;
	struct nlmsghdr *msg[128];
	// Reads until the queue is empty (or, with until_done, until the
	// message of a dump's end or an error reply came): the number of
	// messages.
	int read(const nl_sock &s, bool until_done = true)
	{
		for (;;) {
			if (used + 4096 > sizeof buf)
				return n;
			long got = s.recv(buf + used, sizeof buf - used);
			if (got <= 0)
				return n;
			reads++;
			auto *h = reinterpret_cast<struct nlmsghdr *>(buf + used);
			int left = int(got);
			bool end = false;
			for (; nlmsg_ok(h, left) && n < 128; h = nlmsg_next(h, &left)) {
				msg[n++] = h;
				if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR)
					end = true;
			}
			used += NLMSG_ALIGN(size_t(got));
			if (until_done && end)
				return n;
		}
	}
	// The error reply's error (1 when the last message is none).
	int error() const
	{
		if (!n || msg[n - 1]->nlmsg_type != NLMSG_ERROR)
			return 1;
		return static_cast<struct nlmsgerr *>(nlmsg_data(msg[n - 1]))->error;
	}
	// An attribute of message i after a family header of hdrlen bytes.
	const struct nlattr *attr(int i, int hdrlen, int type) const
	{
		return nla_find(nlmsg_attrdata(msg[i], hdrlen), nlmsg_attrlen(msg[i], hdrlen), type);
	}
};

// A message for the kernel to send: a header and payload bytes of pattern.
inline struct sk_buff *message(unsigned int payload, u16 type = NLMSG_MIN_TYPE)
{
	struct sk_buff *skb = nlmsg_new(payload, GFP_KERNEL);
	struct nlmsghdr *nlh = nlmsg_put(skb, 0, 0, type, int(payload), 0);
	memset(nlmsg_data(nlh), 0x5a, payload);
	nlmsg_end(skb, nlh);
	return skb;
}

// Denies a capability to every check while it lives (-1: none).
struct no_cap {
	unsigned long long old;
	explicit no_cap(int cap) : old(stub_caps_denied)
	{
		if (cap >= 0)
			stub_caps_denied |= 1ULL << cap;
	}
	~no_cap() { stub_caps_denied = old; }
	no_cap(const no_cap &) = delete;
};

// Sends req on s and reads the answer into r (emptied first): the error
// reply's error, 1 when none ended the answer or the send fell short.
inline int talk(const nl_sock &s, request &req, replies &r)
{
	r.used = 0;
	r.n = 0;
	r.reads = 0;
	if (s.send(req.buf, req.len) != long(req.len))
		return 1;
	r.read(s);
	return r.error();
}

// The error a dump ended with: NLMSG_DONE's payload (or an error reply's).
inline int dump_error(const replies &r)
{
	if (!r.n)
		return 1;
	const struct nlmsghdr *h = r.msg[r.n - 1];
	if (h->nlmsg_type == NLMSG_DONE)
		return *static_cast<const int *>(nlmsg_data(h));
	return r.error();
}

// The extended-ack text of the last reply (an error or acknowledgement
// to req), or none.
inline const char *ack_text(const replies &r, request &req)
{
	struct nlmsghdr *h = r.msg[r.n - 1];
	int tail = int(NLMSG_ALIGN(NLMSG_HDRLEN + sizeof(struct nlmsgerr) + req.nlh()->nlmsg_len - NLMSG_HDRLEN));
	const struct nlattr *text = nla_find(reinterpret_cast<struct nlattr *>(reinterpret_cast<u8 *>(h) + tail),
					     int(h->nlmsg_len) - tail, NLMSGERR_ATTR_MSG);
	return text ? static_cast<const char *>(nla_data(text)) : nullptr;
}

// The test task works in another network namespace while this lives.
struct in_net {
	struct nsproxy *ns = current->nsproxy;
	struct net *old;
	explicit in_net(struct net *net) : old(ns->net_ns) { ns->net_ns = net; }
	~in_net() { ns->net_ns = old; }
	in_net(const in_net &) = delete;
};

} // namespace nltest
