// What the traffic-control tests share: qdisc requests over a routing
// netlink socket (a tcmsg header, then attributes), the records read
// back, and "tctest", a classful kind of the tests' own whose one class
// (minor 1) holds a child qdisc.
#pragma once

#include "../netlink_fixture.h"
#include "../core/netdev_fixture.h"

#include <ovrin/gen_stats.h>
#include <ovrin/pkt_sched.h>
#include <ovrin/sch_generic.h>
#include <uapi/ovrin/pkt_sched.h>
#include <uapi/ovrin/rtnetlink.h>

namespace tctest {

using namespace nltest;

struct tc_req : request {
	tc_req(u16 type, u16 flags, int ifindex, u32 parent, u32 handle = 0)
	    : request(type, u16(NLM_F_REQUEST | NLM_F_ACK | flags), &hdr(ifindex, parent, handle), sizeof(struct tcmsg))
	{
	}
	static const struct tcmsg &hdr(int ifindex, u32 parent, u32 handle)
	{
		static struct tcmsg h;
		h = {};
		h.tcm_ifindex = ifindex;
		h.tcm_parent = parent;
		h.tcm_handle = handle;
		return h;
	}
	tc_req &kind(const char *k)
	{
		str(TCA_KIND, k);
		return *this;
	}
	tc_req &limit(u32 l)
	{
		struct tc_fifo_qopt o = {l};
		attr(TCA_OPTIONS, &o, sizeof o);
		return *this;
	}
	tc_req &rate(s8 interval, u8 ewma_log)
	{
		struct tc_estimator e = {interval, ewma_log};
		attr(TCA_RATE, &e, sizeof e);
		return *this;
	}
};

// The class's child; noop until grafted.
struct tctest_priv {
	struct Qdisc *child;
};

inline struct tctest_priv *tpriv(struct Qdisc *sch)
{
	return static_cast<struct tctest_priv *>(qdisc_priv(sch));
}

inline int tctest_init(struct Qdisc *sch, struct nlattr *, struct netlink_ext_ack *)
{
	tpriv(sch)->child = &noop_qdisc;
	return 0;
}

inline void tctest_destroy(struct Qdisc *sch)
{
	qdisc_put(tpriv(sch)->child);
}

inline int tctest_graft(struct Qdisc *sch, unsigned long, struct Qdisc *child, struct Qdisc **old,
			struct netlink_ext_ack *)
{
	*old = tpriv(sch)->child;
	tpriv(sch)->child = child ? child : &noop_qdisc;
	return 0;
}

inline struct Qdisc *tctest_leaf(struct Qdisc *sch, unsigned long)
{
	return tpriv(sch)->child;
}

inline unsigned long tctest_find(struct Qdisc *, u32 classid)
{
	return TC_H_MIN(classid) == 1 ? 1 : 0;
}

inline void tctest_walk(struct Qdisc *sch, struct qdisc_walker *w)
{
	if (w->stop || w->skip > 0)
		return;
	if (w->fn(sch, 1, w) < 0)
		w->stop = 1;
	w->count++;
}

inline struct sk_buff *tctest_dequeue(struct Qdisc *)
{
	return nullptr;
}

inline constexpr struct Qdisc_class_ops tctest_class_ops = {
	.graft = tctest_graft,
	.leaf = tctest_leaf,
	.find = tctest_find,
	.walk = tctest_walk,
};

inline constexpr struct Qdisc_ops tctest_ops = {
	.cl_ops = &tctest_class_ops,
	.id = "tctest",
	.priv_size = sizeof(struct tctest_priv),
	.dequeue = tctest_dequeue,
	.peek = tctest_dequeue,
	.init = tctest_init,
	.destroy = tctest_destroy,
};

inline void register_tctest()
{
	static bool done;
	if (!done)
		BUG_ON(register_qdisc(&tctest_ops));
	done = true;
}

inline replies &reply_buffer(int which = 0);

// Reply buffers (too large for a test's stack): one for the requests,
// one for what a listener hears.
inline replies &reply_buffer(int which)
{
	static replies bufs[2];
	return bufs[which];
}

// The extended-ack text of the last ask().
inline char last_text[128];

// One request, built and sent in a frame of its own (a request is 1 KiB:
// a case's stack holds few): the answer's error.
noinline inline int ask(const nl_sock &s, int ifindex, u16 type, u16 flags, u32 parent, u32 handle,
			const char *kind = nullptr, long limit = -1, int rate_interval = 99)
{
	tc_req req(type, flags, ifindex, parent, handle);
	if (kind)
		req.kind(kind);
	if (limit >= 0)
		req.limit(u32(limit));
	if (rate_interval != 99)
		req.rate(s8(rate_interval), 1);
	replies &r = reply_buffer();
	int err = talk(s, req, r);
	const char *text = r.n ? ack_text(r, req) : nullptr;
	strscpy(last_text, text ? text : "", sizeof last_text);
	return err;
}

// A netsim of the test (single queue, no queue of its own until a
// qdisc is given), and a socket to configure it.
struct tc_sim {
	struct net_device *dev = netsim::create(&init_net);
	nl_sock s;
	replies &r = reply_buffer();
	tc_sim()
	{
		register_tctest();
		s.setopt(SOL_NETLINK, NETLINK_EXT_ACK, 1);
	}
	~tc_sim()
	{
		if (dev)
			netsim::destroy(dev);
	}
	tc_sim(const tc_sim &) = delete;
	int talk(tc_req &req) { return nltest::talk(s, req, r); }
	const char *text(tc_req &req) { return ack_text(r, req); }
	// Adds kind at parent with handle (CREATE and REPLACE): 0 or the error.
	int add(u32 parent, u32 handle, const char *k)
	{
		tc_req req(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, dev->ifindex, parent, handle);
		req.kind(k);
		return talk(req);
	}
	struct Qdisc *root() const { return dev->qdisc; }
};

// The tcmsg and an attribute of record i.
inline const struct tcmsg *tcm_of(const replies &r, int i)
{
	return static_cast<const struct tcmsg *>(nlmsg_data(r.msg[i]));
}

inline const char *kind_of(const replies &r, int i)
{
	const struct nlattr *k = r.attr(i, sizeof(struct tcmsg), TCA_KIND);
	return k ? static_cast<const char *>(nla_data(k)) : "";
}

inline const struct nlattr *stat_of(const replies &r, int i, int type)
{
	const struct nlattr *st = r.attr(i, sizeof(struct tcmsg), TCA_STATS2);
	return st ? nla_find(static_cast<const struct nlattr *>(nla_data(st)), nla_len(st), type) : nullptr;
}

} // namespace tctest
