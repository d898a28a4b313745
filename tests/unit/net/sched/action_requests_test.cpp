// Action requests over routing netlink with tc-test's "gact" (index and
// verdict from the request, as tc(8) sends them) and "tcact": adding and
// replacing with the notification, the refusals with their texts, a
// list deletion stopped by a bound action, flushes, dumps of 32 per
// message resuming where they stopped, the time filter, the retries of a
// busy index, and the administrator rule.
#include "../netlink_fixture.h"

#include <ovrin/act_api.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/rtnetlink.h>
#include <tests/fixtures/tc/tc_test.h>
#include <uapi/ovrin/rtnetlink.h>

using namespace nltest;

namespace {

constexpr u16 GACT_PARMS = 2;

struct gact_parms {
	u32 index;
	u32 capab;
	int action;
	int refcnt;
	int bindcnt;
};

// One action of a request: kind, index (0: none), verdict (gact only).
struct entry {
	const char *kind;
	u32 index;
	int verdict = TC_ACT_OK;
};

struct act_req : request {
	act_req(u16 type, u16 flags, size_t hdrlen = sizeof(struct tcamsg))
	    : request(type, u16(NLM_F_REQUEST | NLM_F_ACK | flags), &hdr(), hdrlen)
	{
	}
	static const struct tcamsg &hdr()
	{
		static const struct tcamsg h = {};
		return h;
	}
	// The list of entries, numbered from 1.
	template <size_t N>
	act_req &list(const entry (&entries)[N])
	{
		size_t tab = open(TCA_ACT_TAB);
		u16 pos = 1;
		for (const entry &e : entries) {
			size_t at = open(pos++);
			if (e.kind)
				str(TCA_ACT_KIND, e.kind);
			if (e.index)
				u32_(TCA_ACT_INDEX, e.index);
			if (e.kind && strcmp(e.kind, "gact") == 0) {
				size_t opt = open(TCA_ACT_OPTIONS | NLA_F_NESTED);
				struct gact_parms p = {e.index, 0, e.verdict, 0, 0};
				attr(GACT_PARMS, &p, sizeof p);
				close_nest(opt);
			}
			close_nest(at);
		}
		close_nest(tab);
		return *this;
	}
};

struct tn_guard {
	tn_guard()
	{
		tc_test::register_action_kind();
		tc_test::register_gact_kind();
	}
};

// What a test works with: a socket with extended acks, a listener of the
// traffic-control group, replies.
struct rig : tn_guard {
	nl_sock s;
	nl_sock listener{NETLINK_ROUTE, 1U << (RTNLGRP_TC - 1)};
	replies &r = buffer(0);
	replies &heard = buffer(1);
	char text[96] = "";
	rig() { s.setopt(SOL_NETLINK, NETLINK_EXT_ACK, 1); }
	~rig()
	{
		// Whatever a case left in the tables goes.
		act_req req(RTM_DELACTION, NLM_F_ROOT);
		req.list({{"gact", 0}});
		talk(req);
		act_req other(RTM_DELACTION, NLM_F_ROOT);
		other.list({{"tcact", 0}});
		talk(other);
	}
	rig(const rig &) = delete;
	static replies &buffer(int which)
	{
		static replies bufs[2];
		return bufs[which];
	}
	noinline int talk(act_req &req)
	{
		int err = nltest::talk(s, req, r);
		const char *t = r.n ? ack_text(r, req) : nullptr;
		strscpy(text, t ? t : "", sizeof text);
		return err;
	}
	noinline int add(u32 index, int verdict = TC_ACT_OK, u16 flags = NLM_F_CREATE | NLM_F_EXCL)
	{
		act_req req(RTM_NEWACTION, flags);
		req.list({{"gact", index, verdict}});
		return talk(req);
	}
	template <size_t N>
	int del(const entry (&entries)[N])
	{
		act_req req(RTM_DELACTION, 0);
		req.list(entries);
		return talk(req);
	}
	int hear()
	{
		heard.used = 0;
		heard.n = 0;
		return heard.read(listener, false);
	}
};

// The gact action at index with a reference of the caller's, or none.
struct tc_action *find(u32 index)
{
	struct tc_action *a = nullptr;
	return tcf_idr_search(tc_test::gact_net(&init_net), &a, index) ? a : nullptr;
}

// References of the action at index beside the table's (-1: none).
int extra_refs(u32 index)
{
	struct tc_action *a = find(index);
	if (!a)
		return -1;
	int n = refcount_read(&a->tcfa_refcnt) - 2;
	tcf_idr_release(a, false);
	return n;
}

int verdict_of(u32 index)
{
	struct tc_action *a = find(index);
	if (!a)
		return -100;
	int v = a->tcfa_action;
	tcf_idr_release(a, false);
	return v;
}

// The TCA_ACT_TAB of message i.
const struct nlattr *tab_of(const replies &r, int i)
{
	return r.attr(i, sizeof(struct tcamsg), TCA_ACT_TAB);
}

// The indexes of the actions under a TCA_ACT_TAB (in order, into out):
// their number.
int indexes(const struct nlattr *tab, u32 *out, int room)
{
	int n = 0;
	if (!tab)
		return 0;
	const struct nlattr *one;
	int rem;
	nla_for_each_nested(one, const_cast<struct nlattr *>(tab), rem) {
		const struct nlattr *opt =
			nla_find(static_cast<const struct nlattr *>(nla_data(one)), nla_len(one), TCA_ACT_OPTIONS);
		// gact's parameters, or tcact's index.
		const struct nlattr *parms =
			opt ? nla_find(static_cast<const struct nlattr *>(nla_data(opt)), nla_len(opt), GACT_PARMS)
			    : nullptr;
		const struct nlattr *index =
			opt ? nla_find(static_cast<const struct nlattr *>(nla_data(opt)), nla_len(opt), TCA_ACT_INDEX)
			    : nullptr;
		if (n < room)
			out[n] = parms	 ? static_cast<const struct gact_parms *>(nla_data(parms))->index
				 : index ? nla_get_u32(index)
					 : 0;
		n++;
	}
	return n;
}

} // namespace

OVTEST(action_requests, adding_tells_the_group_and_leaves_the_table_the_only_reference)
{
	rig x;
	ASSERT_TRUE(x.s.ok() && x.listener.ok());
	act_req req(RTM_NEWACTION, NLM_F_CREATE);
	req.list({{"gact", 5, TC_ACT_SHOT}, {"gact", 6}});
	ASSERT_EQ(x.talk(req), 0);
	ASSERT_EQ(x.hear(), 1);
	EXPECT_EQ(x.heard.msg[0]->nlmsg_type, RTM_NEWACTION);
	u32 idx[4] = {};
	ASSERT_EQ(indexes(tab_of(x.heard, 0), idx, 4), 2);
	EXPECT_EQ(idx[0], 5u);
	EXPECT_EQ(idx[1], 6u);
	const struct nlattr *first = static_cast<const struct nlattr *>(nla_data(tab_of(x.heard, 0)));
	const struct nlattr *kind =
		nla_find(static_cast<const struct nlattr *>(nla_data(first)), nla_len(first), TCA_ACT_KIND);
	ASSERT_TRUE(kind);
	EXPECT_STREQ(static_cast<const char *>(nla_data(kind)), "gact");
	EXPECT_TRUE(nla_find(static_cast<const struct nlattr *>(nla_data(first)), nla_len(first), TCA_ACT_STATS));
	EXPECT_EQ(extra_refs(5), 0);
	EXPECT_EQ(extra_refs(6), 0);
	EXPECT_EQ(verdict_of(5), TC_ACT_SHOT);

	// Again without replace: the kind refuses; with it, the action
	// changes and the look-up's reference is given back.
	EXPECT_EQ(x.add(5, TC_ACT_PIPE, NLM_F_CREATE), -EEXIST);
	EXPECT_EQ(verdict_of(5), TC_ACT_SHOT);
	EXPECT_EQ(x.add(5, TC_ACT_PIPE, NLM_F_CREATE | NLM_F_REPLACE), 0);
	EXPECT_EQ(verdict_of(5), TC_ACT_PIPE);
	EXPECT_EQ(extra_refs(5), 0);
}

OVTEST(action_requests, get_answers_the_sender_alone)
{
	rig x;
	ASSERT_EQ(x.add(7), 0);
	x.hear();
	act_req req(RTM_GETACTION, 0);
	req.list({{"gact", 7}});
	ASSERT_EQ(x.talk(req), 0);
	ASSERT_TRUE(x.r.n >= 2);
	EXPECT_EQ(x.r.msg[0]->nlmsg_type, RTM_GETACTION);
	u32 idx[2] = {};
	EXPECT_EQ(indexes(tab_of(x.r, 0), idx, 2), 1);
	EXPECT_EQ(idx[0], 7u);
	EXPECT_EQ(x.hear(), 0);
	EXPECT_EQ(extra_refs(7), 0);
}

OVTEST(action_requests, malformed_requests_are_refused_with_their_texts)
{
	rig x;
	ASSERT_EQ(x.add(8), 0);
	x.hear();
	const struct {
		const char *name;
		u16 type;
		u16 flags;
		bool tab;
		entry e;
		int err;
		const char *text;
	} rows[] = {
		{"no list", RTM_GETACTION, 0, false, {}, -EINVAL, "Netlink action attributes missing"},
		{"no index", RTM_GETACTION, 0, true, {"gact", 0}, -EINVAL, "Invalid TC action index value"},
		{"unknown kind", RTM_DELACTION, 0, true, {"nosuch", 8}, -EINVAL, "Specified TC action kind not found"},
		{"no such index",
		 RTM_GETACTION,
		 0,
		 true,
		 {"gact", 9},
		 -ENOENT,
		 "TC action with specified index not found"},
		{"no such index to delete",
		 RTM_DELACTION,
		 0,
		 true,
		 {"gact", 9},
		 -ENOENT,
		 "TC action with specified index not found"},
		{"flush without entry",
		 RTM_DELACTION,
		 NLM_F_ROOT,
		 true,
		 {nullptr, 0, -2},
		 -EINVAL,
		 "Invalid netlink attributes while flushing TC action"},
		{"flush of unknown kind",
		 RTM_DELACTION,
		 NLM_F_ROOT,
		 true,
		 {"nosuch", 0},
		 -EINVAL,
		 "Cannot flush unknown TC action"},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		act_req req(row.type, row.flags);
		if (row.tab && row.e.verdict == -2) {
			req.close_nest(req.open(TCA_ACT_TAB));
		} else if (row.tab) {
			const entry one[] = {row.e};
			req.list(one);
		}
		EXPECT_EQ(x.talk(req), row.err);
		EXPECT_STREQ(x.text, row.text);
	}
	act_req shorter(RTM_GETACTION, 0, 2);
	EXPECT_EQ(x.talk(shorter), -EINVAL);
	EXPECT_STREQ(x.text, "Invalid header length");
	// Nothing changed, nobody was told.
	EXPECT_EQ(extra_refs(8), 0);
	EXPECT_EQ(x.hear(), 0);
}

OVTEST(action_requests, a_bound_action_stops_a_list_deletion_after_the_ones_before_it)
{
	rig x;
	ASSERT_EQ(x.add(5), 0);
	ASSERT_EQ(x.add(6), 0);
	struct tc_action *bound = nullptr;
	u32 index = 6;
	ASSERT_EQ(tcf_idr_check_alloc(tc_test::gact_net(&init_net), &index, &bound, 1), 1);
	x.hear();

	EXPECT_EQ(x.del({{"gact", 5}, {"gact", 6}}), -EPERM);
	EXPECT_STREQ(x.text, "Failed to delete TC action");
	EXPECT_EQ(extra_refs(5), -1);
	EXPECT_EQ(extra_refs(6), 1);
	EXPECT_EQ(x.hear(), 0);

	tcf_idr_release(bound, true);
	EXPECT_EQ(x.del({{"gact", 6}}), 0);
	EXPECT_EQ(extra_refs(6), -1);
	ASSERT_EQ(x.hear(), 1);
	EXPECT_EQ(x.heard.msg[0]->nlmsg_type, RTM_DELACTION);
}

OVTEST(action_requests, flush_empties_the_kinds_table_unless_the_first_is_bound)
{
	rig x;
	act_req flush(RTM_DELACTION, NLM_F_ROOT);
	flush.list({{"gact", 0}});
	// Nothing to flush: nothing said.
	EXPECT_EQ(x.talk(flush), 0);
	EXPECT_EQ(x.hear(), 0);

	for (u32 i = 1; i <= 3; i++)
		ASSERT_EQ(x.add(i), 0);
	struct tc_action *bound = nullptr;
	u32 index = 1;
	ASSERT_EQ(tcf_idr_check_alloc(tc_test::gact_net(&init_net), &index, &bound, 1), 1);
	x.hear();
	EXPECT_EQ(x.talk(flush), -EPERM);
	EXPECT_EQ(extra_refs(2), 0);
	EXPECT_EQ(x.hear(), 0);

	tcf_idr_release(bound, true);
	ASSERT_EQ(x.talk(flush), 0);
	ASSERT_EQ(x.hear(), 1);
	EXPECT_EQ(x.heard.msg[0]->nlmsg_type, RTM_DELACTION);
	EXPECT_TRUE(x.heard.msg[0]->nlmsg_flags & NLM_F_ROOT);
	const struct nlattr *tab = tab_of(x.heard, 0);
	ASSERT_TRUE(tab);
	const struct nlattr *kind = static_cast<const struct nlattr *>(nla_data(tab));
	const struct nlattr *fcnt =
		nla_find(static_cast<const struct nlattr *>(nla_data(kind)), nla_len(kind), TCA_FCNT);
	ASSERT_TRUE(fcnt);
	EXPECT_EQ(nla_get_u32(fcnt), 3u);
	for (u32 i = 1; i <= 3; i++)
		EXPECT_EQ(extra_refs(i), -1);
}

namespace {

// The actions of a dump's messages: into seen (in order), the most one
// message held, and whether each message's count matched its actions.
struct dumped {
	u32 seen[128];
	int total = 0;
	int msgs = 0;
	int most = 0;
	bool counts_match = true;
	explicit dumped(const replies &r)
	{
		for (int m = 0; m < r.n; m++) {
			if (r.msg[m]->nlmsg_type != RTM_GETACTION)
				continue;
			int got = indexes(tab_of(r, m), seen + total, 128 - total);
			const struct nlattr *count = r.attr(m, sizeof(struct tcamsg), TCA_ROOT_COUNT);
			if (!count || (nla_get_u32(count) != 0 && nla_get_u32(count) != u32(got)))
				counts_match = false;
			if (!(r.msg[m]->nlmsg_flags & NLM_F_MULTI))
				counts_match = false;
			most = got > most ? got : most;
			msgs++;
			total += got;
		}
	}
};

} // namespace

OVTEST(action_requests, dumps_give_32_per_message_and_resume_after_the_last)
{
	rig x;
	// tcact's actions are small: more than 32 fit a message.
	constexpr u32 N = 40;
	tc_test::act.index = 0;
	for (u32 i = 1; i <= N; i += 8) {
		act_req req(RTM_NEWACTION, NLM_F_CREATE);
		req.list({{"tcact", 0},
			  {"tcact", 0},
			  {"tcact", 0},
			  {"tcact", 0},
			  {"tcact", 0},
			  {"tcact", 0},
			  {"tcact", 0},
			  {"tcact", 0}});
		ASSERT_EQ(x.talk(req), 0);
	}
	const struct {
		const char *name;
		bool large;
	} rows[] = {{"32 a message", false}, {"large dump", true}};
	for (const auto &row : rows) {
		t->context = row.name;
		act_req dump(RTM_GETACTION, NLM_F_DUMP);
		dump.list({{"tcact", 0}});
		if (row.large) {
			struct nla_bitfield32 flags = {TCA_FLAG_LARGE_DUMP_ON, TCA_FLAG_LARGE_DUMP_ON};
			dump.attr(TCA_ROOT_FLAGS, &flags, sizeof flags);
		}
		x.talk(dump);
		ASSERT_EQ(dump_error(x.r), 0);
		dumped d(x.r);
		ASSERT_EQ(d.total, int(N));
		for (u32 i = 0; i < N; i++)
			EXPECT_EQ(d.seen[i], i + 1);
		EXPECT_TRUE(d.counts_match);
		if (row.large)
			EXPECT_TRUE(d.most > 32);
		else
			EXPECT_EQ(d.most, 32);
	}
	t->context = nullptr;
	u32 seen[N + 8] = {};
	int total = 0;

	// Only actions used within the last second.
	for (u32 i = 1; i <= N; i++) {
		struct tc_action *a = nullptr;
		ASSERT_EQ(tcf_idr_search(tc_test::tcact_net(&init_net), &a, i), 1);
		a->tcfa_tm.lastuse = (i % 10 == 0) ? jiffies : jiffies - 5 * HZ;
		tcf_idr_release(a, false);
	}
	act_req recent(RTM_GETACTION, NLM_F_DUMP);
	recent.list({{"tcact", 0}});
	recent.u32_(TCA_ROOT_TIME_DELTA, 1000);
	x.talk(recent);
	ASSERT_EQ(dump_error(x.r), 0);
	total = 0;
	for (int m = 0; m < x.r.n; m++)
		if (x.r.msg[m]->nlmsg_type == RTM_GETACTION)
			total += indexes(tab_of(x.r, m), seen + total, int(N + 8) - total);
	ASSERT_EQ(total, int(N / 10));
	for (int i = 0; i < int(N / 10); i++)
		EXPECT_EQ(seen[i], u32(10 * (i + 1)));
}

OVTEST(action_requests, a_busy_index_is_tried_ten_times)
{
	rig x;
	struct tc_action_net *tn = tc_test::tcact_net(&init_net);
	u32 index = 77;
	struct tc_action *none = nullptr;
	ASSERT_EQ(tcf_idr_check_alloc(tn, &index, &none, 0), 0);
	tc_test::act.index = 77;
	unsigned int before = tc_test::act.inits;
	act_req req(RTM_NEWACTION, NLM_F_CREATE);
	req.list({{"tcact", 0}});
	EXPECT_EQ(x.talk(req), -EAGAIN);
	EXPECT_EQ(tc_test::act.inits - before, 10u);
	tcf_idr_cleanup(tn, 77);
	tc_test::act.index = 0;
	EXPECT_EQ(x.hear(), 0);
}

OVTEST(action_requests, changes_need_net_admin_reading_does_not)
{
	rig x;
	ASSERT_EQ(x.add(3), 0);
	no_cap denied(CAP_NET_ADMIN);
	const struct {
		const char *name;
		u16 type;
		u16 flags;
		u32 index;
		int err;
	} rows[] = {
		{"add", RTM_NEWACTION, NLM_F_CREATE, 4, -EPERM},
		{"replace", RTM_NEWACTION, NLM_F_CREATE | NLM_F_REPLACE, 3, -EPERM},
		{"delete", RTM_DELACTION, 0, 3, -EPERM},
		{"flush", RTM_DELACTION, NLM_F_ROOT, 0, -EPERM},
		{"get", RTM_GETACTION, 0, 3, 0},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		act_req req(row.type, row.flags);
		req.list({{"gact", row.index}});
		EXPECT_EQ(x.talk(req), row.err);
	}
	EXPECT_EQ(extra_refs(3), 0);
	EXPECT_EQ(extra_refs(4), -1);
}
