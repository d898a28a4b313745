// The filter and chain requests over routing netlink, with tc-test's
// classful qdisc, classifier (elements by mark) and action: every
// refusal with its text, priorities made on creation, deleting a whole
// filter object, dumps that resume inside an object, which chains user
// space sees, and a packet classified into a class by a filter made
// this way.
#include "tc_fixture.h"

#include <ovrin/act_api.h>
#include <ovrin/errno.h>
#include <ovrin/pkt_cls.h>
#include <ovrin/skbuff.h>
#include <tests/fixtures/tc/tc_test.h>
#include <uapi/ovrin/capability.h>
#include <uapi/ovrin/if_ether.h>

using namespace tctest;

namespace {

constexpr u32 H1 = 0x10000;
constexpr u32 IP = ETH_P_IP;

// One filter request.
struct filt {
	u32 prio = 1;
	u32 proto = IP;
	u32 handle = 0;
	const char *kind = "tccls";
	long chain = -1;
	long mark = -1;
	long classid = -1;
	long verdict = -1;
	u32 parent = 0;
	int ifindex = 0;
};

struct req_sim : tc_sim {
	struct Qdisc *q = nullptr;
	req_sim()
	{
		tc_test::register_kinds();
		tc_test::register_action_kind();
		if (dev && add(TC_H_ROOT, H1, "tcclass") == 0)
			q = root();
	}
	~req_sim()
	{
		if (!q)
			return;
		tc_req req(RTM_DELQDISC, 0, dev->ifindex, TC_H_ROOT, H1);
		talk(req);
	}
	struct tcf_block *block() const { return tc_test::priv(q)->block; }
};

noinline int send_filter(const nl_sock &s, int ifindex, u16 type, u16 flags, const filt &f, replies *out = nullptr)
{
	tc_req req(type, flags, f.ifindex ? f.ifindex : ifindex, f.parent, f.handle);
	reinterpret_cast<struct tcmsg *>(req.buf + NLMSG_HDRLEN)->tcm_info =
		TC_H_MAKE(f.prio << 16, u32(htons(u16(f.proto))));
	if (f.kind)
		req.kind(f.kind);
	if (f.chain >= 0)
		req.u32_(TCA_CHAIN, u32(f.chain));
	if (f.mark >= 0 || f.classid >= 0 || f.verdict >= 0) {
		size_t opts = req.open(TCA_OPTIONS);
		if (f.mark >= 0)
			req.u32_(tc_test::TCCLS_MARK, u32(f.mark));
		if (f.classid >= 0)
			req.u32_(tc_test::TCCLS_CLASSID, u32(f.classid));
		if (f.verdict >= 0) {
			size_t acts = req.open(tc_test::TCCLS_ACT);
			size_t one = req.open(1);
			req.str(TCA_ACT_KIND, "tcact");
			req.u32_(TCA_ACT_OPTIONS, u32(f.verdict));
			req.close_nest(one);
			req.close_nest(acts);
		}
		req.close_nest(opts);
	}
	replies &r = out ? *out : reply_buffer();
	int err = talk(s, req, r);
	const char *text = r.n ? ack_text(r, req) : nullptr;
	strscpy(last_text, text ? text : "", sizeof last_text);
	return err;
}

int new_filter(req_sim &sim, const filt &f, u16 flags = NLM_F_CREATE)
{
	return send_filter(sim.s, sim.dev->ifindex, RTM_NEWTFILTER, flags, f);
}

noinline int chain_req(const nl_sock &s, int ifindex, u16 type, u16 flags, u32 index, const char *kind = nullptr)
{
	tc_req req(type, flags, ifindex, 0);
	req.u32_(TCA_CHAIN, index);
	if (kind)
		req.kind(kind);
	replies &r = reply_buffer();
	int err = talk(s, req, r);
	const char *text = r.n ? ack_text(r, req) : nullptr;
	strscpy(last_text, text ? text : "", sizeof last_text);
	return err;
}

struct tcf_proto *object_at(struct tcf_block *block, u32 chain_index, u32 prio)
{
	struct tcf_chain *chain;
	list_for_each_entry(chain, &block->chain_list, list) {
		if (chain->index != chain_index)
			continue;
		for (struct tcf_proto *tp = chain->filter_chain; tp; tp = tp->next)
			if (tp->prio == prio << 16)
				return tp;
	}
	return nullptr;
}

} // namespace

OVTEST(cls_requests, refusals_and_their_texts)
{
	req_sim sim;
	ASSERT_TRUE(sim.q != nullptr);
	filt base;
	base.mark = 1;
	ASSERT_EQ(new_filter(sim, base), 0);
	// A qdisc with classes but no blocks, on a second device.
	tc_sim other;
	ASSERT_EQ(other.add(TC_H_ROOT, 0x20000, "tctest"), 0);
	tc_sim bare;

	const struct {
		u16 type;
		u16 flags;
		filt f;
		int err;
		const char *text;
	} rows[] = {
		{RTM_NEWTFILTER, 0, {.prio = 0}, -ENOENT, "Invalid filter command with priority of zero"},
		{RTM_GETTFILTER, 0, {.prio = 0}, -ENOENT, "Invalid filter command with priority of zero"},
		{RTM_DELTFILTER,
		 0,
		 {.prio = 0, .proto = IP, .kind = nullptr},
		 -ENOENT,
		 "Cannot flush filters with protocol, handle or kind set"},
		{RTM_DELTFILTER,
		 0,
		 {.prio = 0, .proto = 0, .kind = "tccls"},
		 -ENOENT,
		 "Cannot flush filters with protocol, handle or kind set"},
		{RTM_NEWTFILTER,
		 NLM_F_CREATE,
		 {.kind = "abcdefghijklmnop"},
		 -EINVAL,
		 "Specified TC filter name too long"},
		{RTM_NEWTFILTER, NLM_F_CREATE, {.parent = 0x50000}, -EINVAL, "Parent Qdisc doesn't exists"},
		{RTM_NEWTFILTER, NLM_F_CREATE, {.ifindex = bare.dev->ifindex}, -EINVAL, "Qdisc not classful"},
		{RTM_NEWTFILTER,
		 NLM_F_CREATE,
		 {.ifindex = other.dev->ifindex},
		 -EOPNOTSUPP,
		 "Class doesn't support blocks"},
		{RTM_NEWTFILTER, NLM_F_CREATE, {.parent = H1 | 7}, -ENOENT, "Specified class doesn't exist"},
		{RTM_NEWTFILTER,
		 NLM_F_CREATE,
		 {.parent = 99, .ifindex = int(TCM_IFINDEX_MAGIC_BLOCK)},
		 -EINVAL,
		 "Block of given index was not found"},
		{RTM_NEWTFILTER,
		 NLM_F_CREATE,
		 {.chain = 0x10000000},
		 -EINVAL,
		 "Specified chain index exceeds upper limit"},
		{RTM_NEWTFILTER,
		 NLM_F_CREATE,
		 {.prio = 2, .proto = 0},
		 -EINVAL,
		 "Filter kind and protocol must be specified"},
		{RTM_NEWTFILTER,
		 NLM_F_CREATE,
		 {.prio = 2, .kind = nullptr},
		 -EINVAL,
		 "Filter kind and protocol must be specified"},
		{RTM_NEWTFILTER,
		 0,
		 {.prio = 2},
		 -ENOENT,
		 "Need both RTM_NEWTFILTER and NLM_F_CREATE to create a new filter"},
		{RTM_NEWTFILTER,
		 0,
		 {.handle = 5},
		 -ENOENT,
		 "Need both RTM_NEWTFILTER and NLM_F_CREATE to create a new filter"},
		{RTM_NEWTFILTER,
		 NLM_F_CREATE,
		 {.kind = "tcnone"},
		 -EINVAL,
		 "Specified filter kind does not match existing one"},
		{RTM_NEWTFILTER,
		 NLM_F_CREATE,
		 {.proto = ETH_P_ARP},
		 -EINVAL,
		 "Filter with specified priority/protocol not found"},
		{RTM_NEWTFILTER, NLM_F_CREATE | NLM_F_EXCL, {.handle = 1}, -EEXIST, "Filter already exists"},
		{RTM_DELTFILTER, 0, {.chain = 3}, -ENOENT, "Cannot find specified filter chain"},
		{RTM_GETTFILTER, 0, {.chain = 3}, -EINVAL, "Cannot find specified filter chain"},
		{RTM_DELTFILTER, 0, {.prio = 9}, -ENOENT, "Filter with specified priority/protocol not found"},
		{RTM_GETTFILTER, 0, {.prio = 9}, -ENOENT, "Filter with specified priority/protocol not found"},
		{RTM_DELTFILTER, 0, {.handle = 99}, -ENOENT, "Specified filter handle not found"},
		{RTM_GETTFILTER, 0, {.handle = 99}, -ENOENT, "Specified filter handle not found"},
		{RTM_DELTFILTER,
		 0,
		 {.handle = 1, .kind = "tcnone"},
		 -EINVAL,
		 "Specified filter kind does not match existing one"},
		// Nothing to flush is no error.
		{RTM_DELTFILTER, 0, {.prio = 0, .proto = 0, .kind = nullptr, .chain = 4}, 0, ""},
	};
	for (const auto &row : rows) {
		EXPECT_EQ(send_filter(sim.s, sim.dev->ifindex, row.type, row.flags, row.f), row.err);
		EXPECT_STREQ(last_text, row.text);
	}
	// Nothing was left half made: one object, one chain.
	EXPECT_TRUE(object_at(sim.block(), 0, 1) != nullptr);
	EXPECT_TRUE(list_is_singular(&sim.block()->chain_list));

	// A header without its tcmsg.
	request shortreq(RTM_NEWTFILTER, NLM_F_REQUEST | NLM_F_ACK, "\0\0\0\0", 4);
	EXPECT_EQ(talk(sim.s, shortreq, sim.r), -EINVAL);
	EXPECT_STREQ(ack_text(sim.r, shortreq), "Invalid header length");

	// Changes need net_admin; reading does not.
	{
		no_cap deny(CAP_NET_ADMIN);
		filt f;
		f.prio = 3;
		EXPECT_EQ(new_filter(sim, f), -EPERM);
		f.prio = 1;
		f.handle = 1;
		EXPECT_EQ(send_filter(sim.s, sim.dev->ifindex, RTM_DELTFILTER, 0, f), -EPERM);
		EXPECT_EQ(chain_req(sim.s, sim.dev->ifindex, RTM_NEWCHAIN, NLM_F_CREATE, 2), -EPERM);
		EXPECT_EQ(send_filter(sim.s, sim.dev->ifindex, RTM_GETTFILTER, 0, f), 0);
		EXPECT_EQ(chain_req(sim.s, sim.dev->ifindex, RTM_GETCHAIN, 0, 0), 0);
	}
	EXPECT_TRUE(object_at(sim.block(), 0, 3) == nullptr);
}

OVTEST(cls_requests, creation_allocates_priorities_and_opens_the_qdisc)
{
	req_sim sim;
	ASSERT_TRUE(sim.q != nullptr);
	sim.q->flags |= QF_CAN_BYPASS;
	filt f;
	f.prio = 0;
	ASSERT_EQ(new_filter(sim, f), 0);
	ASSERT_EQ(new_filter(sim, f), 0);
	// The first below the default top, then the next lower major.
	EXPECT_TRUE(object_at(sim.block(), 0, 0xC000) != nullptr);
	EXPECT_TRUE(object_at(sim.block(), 0, 0xBFFF) != nullptr);
	// Packets must go through the filters now.
	EXPECT_FALSE(sim.q->flags & QF_CAN_BYPASS);
	// A get with protocol 0 matches whatever protocol the object has.
	filt g;
	g.prio = 0xC000;
	g.proto = 0;
	g.handle = 1;
	EXPECT_EQ(send_filter(sim.s, sim.dev->ifindex, RTM_GETTFILTER, 0, g), 0);
}

OVTEST(cls_requests, handle_zero_deletes_the_whole_object)
{
	req_sim sim;
	ASSERT_TRUE(sim.q != nullptr);
	filt f;
	f.prio = 4;
	f.mark = 1;
	ASSERT_EQ(new_filter(sim, f), 0);
	f.mark = 2;
	ASSERT_EQ(new_filter(sim, f), 0);
	unsigned int destroys = tc_test::cls.destroys;
	nl_sock listener(NETLINK_ROUTE, 1U << (RTNLGRP_TC - 1));
	ASSERT_TRUE(listener.ok());
	f.mark = -1;
	f.kind = nullptr;
	ASSERT_EQ(send_filter(sim.s, sim.dev->ifindex, RTM_DELTFILTER, 0, f), 0);
	EXPECT_TRUE(object_at(sim.block(), 0, 4) == nullptr);
	EXPECT_EQ(tc_test::cls.destroys, destroys + 1);
	replies &heard = reply_buffer(1);
	heard.used = 0;
	heard.n = 0;
	// One notice, of the object, without an element; then the chain goes.
	ASSERT_TRUE(heard.read(listener, false) >= 1);
	EXPECT_EQ(heard.msg[0]->nlmsg_type, RTM_DELTFILTER);
	EXPECT_EQ(tcm_of(heard, 0)->tcm_handle, 0U);
	EXPECT_EQ(tcm_of(heard, 0)->tcm_info, TC_H_MAKE(4U << 16, u32(htons(ETH_P_IP))));
	if (heard.n > 1)
		EXPECT_EQ(heard.msg[1]->nlmsg_type, RTM_DELCHAIN);
	heard.used = 0;
	heard.n = 0;
}

namespace {

// One pass of a filter dump into a reply of room bytes: the length
// written, and the handles of the records (0 for an object's own).
long dump_pass(req_sim &sim, struct netlink_callback *cb, unsigned int room, u32 *handles, int *n)
{
	struct sk_buff *skb = alloc_skb(room, GFP_KERNEL);
	skb_reserve(skb, int(skb_tailroom(skb) - room));
	skb->sk = sim.s.sk();
	long len = tc_dump_tfilter(skb, cb);
	if (len > 0) {
		int left = int(skb->len);
		for (auto *h = reinterpret_cast<struct nlmsghdr *>(skb->data); nlmsg_ok(h, left);
		     h = nlmsg_next(h, &left))
			handles[(*n)++] = static_cast<struct tcmsg *>(nlmsg_data(h))->tcm_handle;
	}
	kfree_skb(skb);
	return len;
}

} // namespace

OVTEST(cls_requests, a_dump_resumes_inside_an_object)
{
	req_sim sim;
	ASSERT_TRUE(sim.q != nullptr);
	filt f;
	f.prio = 2;
	for (u32 mark = 1; mark <= 3; mark++) {
		f.mark = mark;
		ASSERT_EQ(new_filter(sim, f), 0);
	}
	f.prio = 5;
	f.mark = 9;
	ASSERT_EQ(new_filter(sim, f), 0);

	tc_req req(RTM_GETTFILTER, NLM_F_DUMP, sim.dev->ifindex, 0);
	struct sk_buff *in = alloc_skb(0, GFP_KERNEL);
	NETLINK_CB(in).portid = sim.s.portid;
	struct netlink_callback cb = {};
	cb.skb = in;
	cb.nlh = req.nlh();
	u32 handles[16];
	int n = 0, passes = 0;
	ovrin::rtnl_guard rtnl;
	// No room for even one record.
	EXPECT_EQ(dump_pass(sim, &cb, 24, handles, &n), -EMSGSIZE);
	long len;
	while ((len = dump_pass(sim, &cb, 200, handles, &n)) > 0 && passes < 10)
		passes++;
	EXPECT_EQ(len, 0);
	EXPECT_GT(passes, 1);
	// Every record once, in order: the object, its elements, the next.
	const u32 expected[] = {0, 1, 2, 3, 0, 1};
	ASSERT_EQ(n, 6);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(handles[i], expected[i]);
	kfree_skb(in);
}

OVTEST(cls_requests, chains_user_space_sees)
{
	req_sim sim;
	ASSERT_TRUE(sim.q != nullptr);
	int ifindex = sim.dev->ifindex;
	filt f;
	f.chain = 1;
	ASSERT_EQ(new_filter(sim, f), 0);
	ASSERT_EQ(chain_req(sim.s, ifindex, RTM_NEWCHAIN, NLM_F_CREATE, 2), 0);
	EXPECT_EQ(chain_req(sim.s, ifindex, RTM_NEWCHAIN, NLM_F_CREATE, 2), -EEXIST);
	EXPECT_STREQ(last_text, "Filter chain already exists");
	EXPECT_EQ(chain_req(sim.s, ifindex, RTM_NEWCHAIN, 0, 6), -ENOENT);
	EXPECT_STREQ(last_text, "Need both RTM_NEWCHAIN and NLM_F_CREATE to create a new chain");
	EXPECT_EQ(chain_req(sim.s, ifindex, RTM_NEWCHAIN, NLM_F_CREATE, 6, "tccls"), -EOPNOTSUPP);
	EXPECT_STREQ(last_text, "Chain templates are not supported with specified classifier");
	EXPECT_EQ(chain_req(sim.s, ifindex, RTM_NEWCHAIN, NLM_F_CREATE, 0x10000000), -EINVAL);
	EXPECT_STREQ(last_text, "Specified chain index exceeds upper limit");
	// A chain only an action holds is no chain for user space, until
	// a request claims it, once.
	struct tcf_chain *jump = tcf_chain_get_by_act(sim.block(), 3);
	EXPECT_EQ(chain_req(sim.s, ifindex, RTM_GETCHAIN, 0, 3), -EINVAL);
	EXPECT_STREQ(last_text, "Cannot find specified filter chain");
	EXPECT_EQ(chain_req(sim.s, ifindex, RTM_DELCHAIN, 0, 3), -EINVAL);

	tc_req dump(RTM_GETCHAIN, NLM_F_DUMP, ifindex, 0);
	sim.talk(dump);
	ASSERT_EQ(dump_error(sim.r), 0);
	u32 seen[8];
	int n = 0;
	for (int i = 0; i < sim.r.n && n < 8; i++) {
		const struct nlattr *idx = sim.r.attr(i, sizeof(struct tcmsg), TCA_CHAIN);
		if (sim.r.msg[i]->nlmsg_type == RTM_NEWCHAIN && idx)
			seen[n++] = nla_get_u32(idx);
	}
	ASSERT_EQ(n, 2);
	EXPECT_EQ(seen[0], 1U);
	EXPECT_EQ(seen[1], 2U);

	EXPECT_EQ(chain_req(sim.s, ifindex, RTM_NEWCHAIN, NLM_F_CREATE, 3), 0);
	EXPECT_EQ(chain_req(sim.s, ifindex, RTM_NEWCHAIN, NLM_F_CREATE, 3), -EEXIST);
	EXPECT_EQ(chain_req(sim.s, ifindex, RTM_GETCHAIN, 0, 3), 0);
	// Deleting takes back the request's claim; the action's stays.
	EXPECT_EQ(chain_req(sim.s, ifindex, RTM_DELCHAIN, 0, 3), 0);
	EXPECT_EQ(jump->refcnt, 1U);
	tcf_chain_put_by_act(jump);
	// Deleting a chain flushes its filters.
	unsigned int destroys = tc_test::cls.destroys;
	EXPECT_EQ(chain_req(sim.s, ifindex, RTM_DELCHAIN, 0, 1), 0);
	EXPECT_EQ(tc_test::cls.destroys, destroys + 1);
	EXPECT_EQ(chain_req(sim.s, ifindex, RTM_DELCHAIN, 0, 2), 0);
	EXPECT_TRUE(list_empty(&sim.block()->chain_list));
}

OVTEST(cls_requests, a_marked_packet_reaches_its_class_through_a_filter)
{
	req_sim sim;
	ASSERT_TRUE(sim.q != nullptr);
	// A queue for class 1:2.
	tc_req graft(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_EXCL, sim.dev->ifindex, H1 | 2, 0x20000);
	graft.kind("pfifo");
	ASSERT_EQ(sim.talk(graft), 0);
	filt f;
	f.mark = 7;
	f.classid = H1 | 2;
	f.verdict = TC_ACT_ACCEPT;
	ASSERT_EQ(new_filter(sim, f), 0);
	EXPECT_EQ(tc_test::priv(sim.q)->filters[1], 1U);
	struct tcf_proto *tp = object_at(sim.block(), 0, 1);
	ASSERT_TRUE(tp != nullptr);
	auto *e = static_cast<struct tc_test::tccls_elem *>(tp->ops->get(tp, 1));
	ASSERT_TRUE(e != nullptr);
	ASSERT_EQ(e->exts.nr_actions, 1);

	struct sk_buff *to_free = nullptr;
	const u32 marks[] = {7, 8};
	for (u32 mark : marks) {
		struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		skb_put(skb, 60);
		skb->protocol = htons(ETH_P_IP);
		skb->mark = mark;
		qdisc_skb_cb(skb)->pkt_len = skb->len;
		sim.q->enqueue(skb, sim.q, &to_free);
	}
	// The marked one is in class 1:2's queue and counted by the action;
	// the other went to class 1 (a noop queue, which drops).
	EXPECT_EQ(tc_test::priv(sim.q)->child[1]->q.qlen, 1U);
	EXPECT_EQ(this_cpu_ptr(e->exts.actions[0]->cpu_bstats)->bstats.packets, 1ULL);
	while (to_free) {
		struct sk_buff *next = to_free->next;
		kfree_skb(to_free);
		to_free = next;
	}
	{
		ovrin::rtnl_guard rtnl;
		qdisc_reset(sim.q);
	}
	// A deleted class: its filters point at none.
	EXPECT_EQ(e->class_, 2UL);
	tc_req del_class(RTM_DELTCLASS, 0, sim.dev->ifindex, TC_H_ROOT, H1 | 2);
	EXPECT_EQ(sim.talk(del_class), -EBUSY);
	EXPECT_EQ(e->class_, 0UL);
	e->class_ = 2;
	// Deleting the element lets go of the class.
	f.mark = f.classid = f.verdict = -1;
	f.handle = 1;
	ASSERT_EQ(send_filter(sim.s, sim.dev->ifindex, RTM_DELTFILTER, 0, f), 0);
	EXPECT_EQ(tc_test::priv(sim.q)->filters[1], 0U);
}
