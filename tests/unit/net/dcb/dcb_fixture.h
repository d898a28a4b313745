// What the DCB netlink cases share: a netsim device (whose DCB operations
// keep their settings, tests/fixtures/netsim/netsim_dcb.cpp), requests of
// a dcbmsg and attributes, and reading attributes of the replies.
#pragma once

#include "../netlink_fixture.h"
#include "../../../fixtures/netsim/netsim.h"

#include <ovrin/dcbnl.h>
#include <ovrin/etherdevice.h>
#include <ovrin/net_namespace.h>
#include <ovrin/string.h>

namespace dcbtest {

using namespace nltest;

struct dcb_req : request {
	static constexpr struct dcbmsg none = {};
	dcb_req(u16 type, u8 cmd, const char *dev) : request(type, NLM_F_REQUEST | NLM_F_ACK, &none, sizeof none)
	{
		buf[NLMSG_HDRLEN + 1] = cmd;
		if (dev)
			str(DCB_ATTR_IFNAME, dev);
	}
	// Starts over as a new request (the cases keep one, off the stack).
	void reset(u16 type, u8 cmd, const char *dev)
	{
		memset(buf, 0, sizeof buf);
		nlh()->nlmsg_type = type;
		nlh()->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
		nlh()->nlmsg_seq = 1;
		nlh()->nlmsg_len = u32(NLMSG_HDRLEN + sizeof none);
		len = NLMSG_ALIGN(nlh()->nlmsg_len);
		buf[NLMSG_HDRLEN + 1] = cmd;
		if (dev)
			str(DCB_ATTR_IFNAME, dev);
	}
	dcb_req &u8_(u16 type, u8 v)
	{
		attr(type, &v, 1);
		return *this;
	}
	dcb_req &u16_(u16 type, u16 v)
	{
		attr(type, &v, 2);
		return *this;
	}
	dcb_req &flag(u16 type)
	{
		attr(type, nullptr, 0);
		return *this;
	}
	// An attribute nesting the members given by fn.
	template <typename F>
	dcb_req &nest(u16 type, F fn)
	{
		size_t at = open(type);
		fn(*this);
		close_nest(at);
		return *this;
	}
};

// The device of a case, its DCB settings, a requester and a listener of
// RTNLGRP_DCB.
struct dcb_case {
	socktest::session s;
	struct net_device *dev;
	nl_sock n;
	nl_sock listener{NETLINK_ROUTE, 1u << (RTNLGRP_DCB - 1)};
	replies &r = answers();
	static replies &answers()
	{
		static replies a;
		return a;
	}
	dcb_case() : dev(netsim::create(&init_net))
	{
		dcbnl_init();
		n.setopt(SOL_NETLINK, NETLINK_EXT_ACK, 1);
	}
	~dcb_case()
	{
		if (dev) {
			dev->dcbnl_ops = &netsim::dcbnl_ops;
			netsim::destroy(dev);
		}
	}
	dcb_case(const dcb_case &) = delete;
	bool ok() const { return dev && n.ok() && listener.ok(); }
	struct netsim::dcb_settings &dcb() { return netsim::priv_of(dev)->dcb; }
	// The case's request, built anew: one at a time, as the kernel
	// stack has no room for many.
	dcb_req &req(u8 cmd, u16 type = 0)
	{
		static const u8 set_cmds[] = {DCB_CMD_SSTATE,  DCB_CMD_PGTX_SCFG, DCB_CMD_PGRX_SCFG,  DCB_CMD_PFC_SCFG,
					      DCB_CMD_SET_ALL, DCB_CMD_SNUMTCS,	  DCB_CMD_PFC_SSTATE, DCB_CMD_BCN_SCFG,
					      DCB_CMD_SAPP,    DCB_CMD_IEEE_SET,  DCB_CMD_SDCBX,      DCB_CMD_SFEATCFG,
					      DCB_CMD_IEEE_DEL};
		if (!type) {
			type = RTM_GETDCB;
			for (u8 c : set_cmds)
				type = c == cmd ? u16(RTM_SETDCB) : type;
		}
		static dcb_req q(0, 0, nullptr);
		q.reset(type, cmd, dev->name);
		return q;
	}
	// The request's answer: its error (0 when acknowledged), the reply in
	// r.msg[0].
	int talk(request &q) { return nltest::talk(n, q, r); }
	// An attribute of the reply (a top-level one, or one nested in it).
	const struct nlattr *attr(int type) const { return r.attr(0, sizeof(struct dcbmsg), type); }
	// The notifications the listener holds.
	int heard(replies &into)
	{
		into.used = 0;
		into.n = 0;
		return into.read(listener, false);
	}
};

inline const struct nlattr *in(const struct nlattr *nest, int type)
{
	return nest ? nla_find(static_cast<const struct nlattr *>(nla_data(nest)), nla_len(nest), type) : nullptr;
}

// A u8 member, or -1 when absent.
inline int u8_in(const struct nlattr *nest, int type)
{
	const struct nlattr *a = in(nest, type);
	return a ? nla_get_u8(a) : -1;
}

// A u16 member, or -1 when absent.
inline int u16_in(const struct nlattr *nest, int type)
{
	const struct nlattr *a = in(nest, type);
	return a && nla_len(a) >= 2 ? nla_get_u16(a) : -1;
}

// The number of members of a nest.
inline int members(const struct nlattr *nest)
{
	int n = 0, rem;
	const struct nlattr *a;
	nla_for_each_nested(a, nest, rem)
		n++;
	return n;
}

} // namespace dcbtest
