// The devlink family's tests: the test instance (devlink-test) and a
// port of the family that listens on "config", builds requests with the
// instance's handle, and reads the attributes of what came back.
#pragma once

#include "ovtest.h"
#include "../genl_fixture.h"
#include "../netlink_fixture.h"
#include "../core/netdev_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/devlink.h>
#include <ovrin/net_namespace.h>
#include <ovrin/panic.h>
#include <ovrin/string.h>
#include <ovrin/user_namespace.h>
#include <tests/fixtures/devlink/devlink_test.h>
#include <uapi/ovrin/capability.h>

namespace dltest {

// A request's attributes, nests included.
struct nlreq : genltest::attr_builder<nlreq> {
	nlreq &handle(const char *bus = "platform", const char *dev = "devlink-test.0")
	{
		return str(DEVLINK_ATTR_BUS_NAME, bus).str(DEVLINK_ATTR_DEV_NAME, dev);
	}
};

// One received message: its command and its attributes.
struct msg {
	const struct sk_buff *skb = nullptr;
	u8 cmd() const
	{
		auto *g = reinterpret_cast<const struct genlmsghdr *>(skb->data + NLMSG_HDRLEN);
		return g->cmd;
	}
	const struct nlattr *attrs() const
	{
		return reinterpret_cast<const struct nlattr *>(skb->data + NLMSG_HDRLEN + GENL_HDRLEN);
	}
	int attrlen() const
	{
		auto *nlh = reinterpret_cast<const struct nlmsghdr *>(skb->data);
		return int(nlh->nlmsg_len) - NLMSG_HDRLEN - GENL_HDRLEN;
	}
	const struct nlattr *find(int type) const { return skb ? nla_find(attrs(), attrlen(), type) : nullptr; }
	const char *string(int type) const
	{
		const struct nlattr *a = find(type);
		return a ? static_cast<const char *>(nla_data(a)) : nullptr;
	}
};

// The attribute of a nest, or null.
inline const struct nlattr *inner(const struct nlattr *nest, int type)
{
	return nest ? nla_find(static_cast<const struct nlattr *>(nla_data(nest)), nla_len(nest), type) : nullptr;
}

// An attribute's value, or all ones when it is missing.
inline u8 u8_of(const struct nlattr *a)
{
	return a ? nla_get_u8(a) : 0xff;
}
inline u16 u16_of(const struct nlattr *a)
{
	return a ? nla_get_u16(a) : 0xffff;
}
inline u32 u32_of(const struct nlattr *a)
{
	return a ? nla_get_u32(a) : 0xffffffff;
}

// A port of the family in a namespace, listening on "config".
struct session {
	static inline u32 next_port = 5200;
	genltest::port p;
	unsigned int seen = 0;
	u32 seq = 1;

	explicit session(struct net *net = &init_net) : p(next_port++, net)
	{
		const struct genl_family *f = genl_family_find_byname(DEVLINK_GENL_NAME);
		if (f && p.sock)
			p.join(f->mcgrp_offset + DEVLINK_MCGRP_CONFIG);
		p.ext_ack();
		seen = p.received();
	}
	// The request's acknowledgement error (0: done).
	int call(u8 cmd, const nlreq &r, u16 flags = 0)
	{
		seen = p.received();
		return p.request_payload(DEVLINK_GENL_NAME, cmd, seq++, r.buf, r.len, flags);
	}
	// Messages since the last call (or since the last look).
	unsigned int fresh() { return p.received() - seen; }
	// The n-th latest message.
	msg last(unsigned int n = 0) { return msg{p.message(n)}; }
	const char *text() const { return p.last_text; }
};

// The number of messages among the fresh ones with that command (a dump
// packs several in one packet).
inline unsigned int count_cmd(session &s, u8 cmd)
{
	unsigned int n = 0, fresh = s.fresh();
	for (unsigned int i = 0; i < fresh && i < genltest::port::KEPT; i++) {
		const struct sk_buff *skb = s.last(i).skb;
		if (!skb)
			continue;
		auto *nlh = reinterpret_cast<const struct nlmsghdr *>(skb->data);
		int rem = int(skb->len);
		for (; nlmsg_ok(nlh, rem); nlh = nlmsg_next(nlh, &rem)) {
			if (nlh->nlmsg_type < NLMSG_MIN_TYPE)
				continue;
			auto *g = static_cast<const struct genlmsghdr *>(nlmsg_data(nlh));
			if (g->cmd == cmd)
				n++;
		}
	}
	return n;
}

// A test instance for the length of a case.
struct instance {
	struct devlink *dl;
	explicit instance(struct net *net = &init_net, unsigned int n = 0) : dl(devlinktest::create(net, n)) {}
	~instance()
	{
		if (dl)
			devlinktest::destroy(dl);
	}
	devlinktest::instance *operator->() { return devlinktest::of(dl); }
	instance(const instance &) = delete;
};

// Counts the warnings given while it lives.
struct warnings {
	int start = warn_count;
	int seen() const { return warn_count - start; }
};

// A new network namespace owned by a child user namespace, and
// credentials that have every capability there only.
struct child_ns {
	static inline struct user_namespace user;
	struct net *net = nullptr;
	struct cred *creds = nullptr;
	child_ns()
	{
		user = init_user_ns;
		user.level = 1;
		user.parent = &init_user_ns;
		user.owner = GLOBAL_ROOT_UID;
		net = copy_net_ns(CF_NEW_NET_NS, &user, &init_net);
		if (IS_ERR(net)) {
			net = nullptr;
			return;
		}
		creds = prepare_creds();
		if (creds) {
			put_user_ns(creds->user_ns);
			creds->user_ns = get_user_ns(&user);
		}
	}
	~child_ns()
	{
		if (creds)
			put_cred(creds);
		if (net)
			put_net(net);
		netdevtest::finish_cleanups();
	}
	child_ns(const child_ns &) = delete;
};

} // namespace dltest
