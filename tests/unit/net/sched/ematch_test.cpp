// Extended-match trees with tc-test's ematch kinds: the registry, trees
// refused whole at configuration (and what they held let go), kinds
// loaded on request, AND, OR, inversion and containers at evaluation,
// the stack's limit, the dump read back, and a tree carried by a
// classifier's element over routing netlink (never loading a kind for a
// sender without the right).
#include "tc_fixture.h"
#include "../../image/image.h"

#include <ovrin/errno.h>
#include <ovrin/pkt_cls.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/tc_ematch.h>
#include <tests/fixtures/tc/tc_test.h>
#include <uapi/ovrin/capability.h>
#include <uapi/ovrin/if_ether.h>

using namespace tctest;
using tc_test::em;

namespace {

// One entry as a request writes it: a = container position, simple or
// change value, or copied mask; b = copied value; len data bytes of a, b.
struct ent {
	u16 kind;
	u16 flags;
	u32 a;
	u32 b;
	u8 len;
	u16 matchid;
	u16 number; // attribute number, 0: position + 1
	bool short_hdr;
};

// A simple entry of the copying kind: bits of the mark.
constexpr ent M(u16 id, u32 bits, u16 flags)
{
	return {u16(tc_test::TCEM_KIND), u16(flags | TCF_EM_SIMPLE), bits, 0, 4, id, 0, false};
}
// Copied data: mark & mask == value.
constexpr ent P(u16 id, u32 mask, u32 value, u16 flags)
{
	return {u16(tc_test::TCEM_KIND), flags, mask, value, 8, id, 0, false};
}
// The kind with its own configuration: the mark itself.
constexpr ent X(u16 id, u32 mark, u16 flags)
{
	return {u16(tc_test::TCEM_KIND_CHANGE), flags, mark, 0, 4, id, 0, false};
}
constexpr ent C(u32 ref, u16 flags)
{
	return {TCF_EM_CONTAINER, flags, ref, 0, 4, 0, 0, false};
}
constexpr ent numbered(ent e, u16 n)
{
	e.number = n;
	return e;
}
constexpr ent data_len(ent e, u8 len)
{
	e.len = len;
	return e;
}
constexpr ent header_only_part(ent e)
{
	e.short_hdr = true;
	return e;
}

constexpr u16 AND = TCF_EM_REL_AND;
constexpr u16 OR = TCF_EM_REL_OR;
constexpr u16 END = TCF_EM_REL_END;
constexpr u16 INV = TCF_EM_INVERT;

constexpr unsigned int MAX_ENTS = 34;

struct tree_shape {
	ent e[MAX_ENTS];
	int n;
	int nmatches = -1; // the header's count, -1: n
	int hdr_len = 4;   // 0: no header
	bool list = true;
};

template <class R>
size_t put_tree(R &req, u16 type, const tree_shape &t)
{
	size_t top = req.open(type);
	if (t.hdr_len) {
		struct tcf_ematch_tree_hdr h = {u16(t.nmatches < 0 ? t.n : t.nmatches), 9};
		req.attr(TCA_EMATCH_TREE_HDR, &h, size_t(t.hdr_len));
	}
	if (t.list) {
		size_t list = req.open(TCA_EMATCH_TREE_LIST);
		for (int i = 0; i < t.n; i++) {
			const ent &e = t.e[i];
			u8 body[16];
			const struct tcf_ematch_hdr h = {e.matchid, e.kind, e.flags, 0};
			const u32 d[2] = {e.a, e.b};
			memcpy(body, &h, sizeof h);
			memcpy(body + sizeof h, d, e.len);
			req.attr(e.number ? e.number : u16(i + 1), body, e.short_hdr ? 6 : sizeof h + e.len);
		}
		req.close_nest(list);
	}
	req.close_nest(top);
	return top;
}

// A filter object of a block in the initial namespace, and the kinds.
struct em_fixture {
	struct tcf_block block = {};
	struct tcf_chain chain = {};
	struct tcf_proto tp = {};
	struct tcf_ematch_tree tree = {};
	em_fixture()
	{
		block.net = &init_net;
		chain.block = &block;
		tp.chain = &chain;
		tc_test::register_ematch_kinds();
	}
	~em_fixture() { tcf_em_tree_destroy(&tree); }
	em_fixture(const em_fixture &) = delete;
	noinline int validate(const tree_shape &t)
	{
		struct request req(0, 0, nullptr, 0);
		size_t top = put_tree(req, 1, t);
		tcf_em_tree_destroy(&tree);
		ovrin::rtnl_guard rtnl;
		return tcf_em_tree_validate(&tp, reinterpret_cast<struct nlattr *>(req.buf + top), &tree);
	}
	int match(u32 mark)
	{
		struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
		skb->mark = mark;
		int res = __tcf_em_tree_match(skb, &tree, nullptr);
		kfree_skb(skb);
		return res;
	}
};

} // namespace

OVTEST(ematch, registry_refuses_a_kind_without_match_and_a_taken_number)
{
	tc_test::register_ematch_kinds();
	struct tcf_ematch_ops nomatch = {.kind = 0x60};
	EXPECT_EQ(tcf_em_register(&nomatch), -EINVAL);
	struct tcf_ematch_ops taken = tc_test::tcem_ops;
	taken.link = {};
	EXPECT_EQ(tcf_em_register(&taken), -EEXIST);
	// Gone, the number is free again.
	tc_test::unregister_ematch_kinds();
	EXPECT_EQ(tcf_em_register(&taken), 0);
	tcf_em_unregister(&taken);
	tc_test::register_ematch_kinds();
}

OVTEST(ematch, malformed_trees_are_refused_whole)
{
	em_fixture f;
	const struct {
		const char *name;
		tree_shape t;
		int err;
	} static constexpr rows[] = {
		{"numbered 1, 3", {{M(1, 1, AND), numbered(M(2, 2, END), 3)}, 2}, -EINVAL},
		{"numbered 2 first", {{numbered(M(1, 1, END), 2)}, 1}, -EINVAL},
		{"count 2, list of 3", {{M(1, 1, AND), M(2, 2, AND), M(3, 4, END)}, 3, 2}, -EINVAL},
		{"count 3, list of 2", {{M(1, 1, AND), M(2, 2, END)}, 2, 3}, -EINVAL},
		{"container at itself", {{C(0, END), M(1, 1, END)}, 2}, -EINVAL},
		{"container back", {{M(1, 1, AND), C(0, END)}, 2}, -EINVAL},
		{"container past the end", {{C(2, END), M(1, 1, END)}, 2}, -EINVAL},
		{"container without its position", {{data_len(C(1, END), 2), M(1, 1, END)}, 2}, -EINVAL},
		{"relation 3", {{M(1, 1, AND | OR)}, 1}, -EINVAL},
		{"entry shorter than its header", {{header_only_part(M(1, 1, END))}, 1}, -EINVAL},
		{"data shorter than the kind takes", {{data_len(X(1, 5, END), 2)}, 1}, -EINVAL},
		{"simple entry of a kind with its own configuration",
		 {{{u16(tc_test::TCEM_KIND_CHANGE), TCF_EM_SIMPLE, 5, 0, 4, 1, 0, false}}, 1},
		 -EINVAL},
		{"simple entry of two bytes", {{data_len(M(1, 1, END), 2)}, 1}, -EINVAL},
		{"the kind refuses its data", {{X(1, 0, END)}, 1}, -ERANGE},
		{"a good entry of the kind, then a bad one",
		 {{X(1, 5, AND), X(2, 6, AND), M(3, 1, AND | OR)}, 3},
		 -EINVAL},
		{"no header", {{M(1, 1, END)}, 1, -1, 0}, -EINVAL},
		{"header of two bytes", {{M(1, 1, END)}, 1, -1, 2}, -ERANGE},
		{"no list", {{M(1, 1, END)}, 1, 1, 4, false}, -EINVAL},
	};
	for (const auto &row : rows) {
		int lives = em.lives;
		EXPECT_EQ(f.validate(row.t), row.err);
		EXPECT_TRUE(f.tree.matches == nullptr);
		EXPECT_EQ(f.tree.hdr.nmatches, 0U);
		// What the kind built for entries before the failure is gone.
		EXPECT_EQ(em.lives, lives);
		if (f.tree.matches || em.lives != lives)
			ovtest_printf("  in row: %s\n", row.name);
	}
	// No attribute at all: an empty tree, which lets every packet pass.
	{
		ovrin::rtnl_guard rtnl;
		EXPECT_EQ(tcf_em_tree_validate(&f.tp, nullptr, &f.tree), 0);
	}
	EXPECT_EQ(f.match(0), 0);
	EXPECT_EQ(tcf_em_tree_match(nullptr, &f.tree, nullptr), 1);
}

namespace {

void load_kinds(const char *name)
{
	if (!strcmp(name, "ematch-kind-126"))
		tc_test::register_ematch_kinds();
}

} // namespace

OVTEST(ematch, a_missing_kind_is_asked_for_by_number)
{
	em_fixture f;
	tc_test::unregister_ematch_kinds();
	static constexpr tree_shape shape = {{M(1, 1, END)}, 1};
	// Nobody has it: unknown.
	unsigned int asked = unit_module_request_count;
	EXPECT_EQ(f.validate(shape), -ENOENT);
	EXPECT_EQ(unit_module_request_count, asked + 1);
	EXPECT_STREQ(unit_module_requests[asked % 8], "ematch-kind-126");
	// Loaded by the request: the caller asks again, and then it is there.
	unit_module_request_action = load_kinds;
	EXPECT_EQ(f.validate(shape), -EAGAIN);
	unit_module_request_action = nullptr;
	EXPECT_TRUE(f.tree.matches == nullptr);
	EXPECT_EQ(f.validate(shape), 0);
	EXPECT_EQ(unit_module_request_count, asked + 2);
	EXPECT_EQ(f.match(1), 1);
	tc_test::register_ematch_kinds();
}

OVTEST(ematch, and_or_inversion_and_containers)
{
	em_fixture f;
	const struct {
		const char *name;
		tree_shape t;
		u32 mark;
		int result;
		unsigned int calls[4]; // of match ids 1, 2, 3, 4
	} static constexpr rows[] = {
		{"A and B, A fails: B is not asked", {{M(1, 1, AND), M(2, 2, END)}, 2}, 2, 0, {1, 0}},
		{"A and B, A matches: B decides", {{M(1, 1, AND), M(2, 2, END)}, 2}, 1, 0, {1, 1}},
		{"A and B, both", {{M(1, 1, AND), M(2, 2, END)}, 2}, 3, 1, {1, 1}},
		{"A or B, A matches: B is not asked", {{M(1, 1, OR), M(2, 2, END)}, 2}, 1, 1, {1, 0}},
		{"A or B, A fails: B decides", {{M(1, 1, OR), M(2, 2, END)}, 2}, 2, 1, {1, 1}},
		{"A or B, neither", {{M(1, 1, OR), M(2, 2, END)}, 2}, 0, 0, {1, 1}},
		{"A ends the sequence: B after it is never asked", {{M(1, 1, END), M(2, 2, END)}, 2}, 1, 1, {1, 0}},
		{"not A", {{M(1, 1, END | INV)}, 1}, 0, 1, {1}},
		{"not (A or B), neither", {{C(1, END | INV), M(1, 1, OR), M(2, 2, END)}, 3}, 0, 1, {1, 1}},
		{"not (A or B), A", {{C(1, END | INV), M(1, 1, OR), M(2, 2, END)}, 3}, 1, 0, {1, 0}},
		{"not (A or B), B", {{C(1, END | INV), M(1, 1, OR), M(2, 2, END)}, 3}, 2, 0, {1, 1}},
		{"(A or B) and C: C after the container",
		 {{C(2, AND), M(3, 4, END), M(1, 1, OR), M(2, 2, END)}, 4},
		 5,
		 1,
		 {1, 0, 1}},
		{"(A or B) and C: the container fails, C is not asked",
		 {{C(2, AND), M(3, 4, END), M(1, 1, OR), M(2, 2, END)}, 4},
		 4,
		 0,
		 {1, 1, 0}},
		{"(A and B) or (C and D), the second",
		 {{C(2, OR), C(4, END), M(1, 1, AND), M(2, 2, END), M(3, 4, AND), M(4, 8, END)}, 6},
		 12,
		 1,
		 {1, 0, 1, 1}},
		{"copied data: mask and value", {{P(1, 0xf0, 0x30, END)}, 1}, 0x3f, 1, {1}},
		{"copied data: another value", {{P(1, 0xf0, 0x30, END)}, 1}, 0x4f, 0, {1}},
		{"the kind's own configuration", {{X(1, 77, AND), M(2, 1, END)}, 2}, 77, 1, {1, 1}},
	};
	for (const auto &row : rows) {
		ASSERT_EQ(f.validate(row.t), 0);
		memset(em.calls, 0, sizeof em.calls);
		int res = f.match(row.mark);
		EXPECT_EQ(res, row.result);
		bool calls_ok = true;
		for (unsigned int id = 1; id <= 4; id++)
			calls_ok &= em.calls[id] == row.calls[id - 1];
		EXPECT_TRUE(calls_ok);
		if (res != row.result || !calls_ok)
			ovtest_printf("  in row: %s\n", row.name);
	}
}

OVTEST(ematch, containers_nest_32_deep_and_no_deeper)
{
	em_fixture f;
	static tree_shape shape;
	for (int depth = 32; depth <= 33; depth++) {
		// depth containers, each opening the next, around one match.
		shape = {{}, depth + 1};
		for (int i = 0; i < depth; i++)
			shape.e[i] = C(u32(i + 1), END);
		shape.e[depth] = M(1, 1, END);
		ASSERT_EQ(f.validate(shape), 0);
		ovtest_capture_start();
		int res = f.match(1);
		ovtest_capture_stop();
		if (depth == 32) {
			EXPECT_EQ(res, 1);
			EXPECT_FALSE(ovtest_captured_contains("stack overflow"));
		} else {
			EXPECT_EQ(res, -1);
			EXPECT_LOGGED("tc ematch: local stack overflow, increase NET_EMATCH_STACK\n");
		}
	}
}

OVTEST(ematch, a_dump_reads_back_as_the_same_tree)
{
	em_fixture f;
	static constexpr tree_shape shape = {{C(2, OR), X(5, 77, END), M(1, 1, AND | INV), P(2, 0xf0, 0x30, END)}, 4};
	ASSERT_EQ(f.validate(shape), 0);
	struct sk_buff *skb = alloc_skb(512, GFP_KERNEL);
	ASSERT_EQ(tcf_em_tree_dump(skb, &f.tree, 7), 0);
	auto *top = reinterpret_cast<struct nlattr *>(skb->data);
	EXPECT_EQ(top->nla_type, 7);
	EXPECT_EQ(top->nla_len, skb->len);
	struct tcf_ematch_tree back = {};
	{
		ovrin::rtnl_guard rtnl;
		ASSERT_EQ(tcf_em_tree_validate(&f.tp, top, &back), 0);
	}
	EXPECT_EQ(back.hdr.nmatches, 4U);
	EXPECT_EQ(back.hdr.progid, 9U);
	for (unsigned int i = 0; i < 4; i++) {
		const struct tcf_ematch &a = f.tree.matches[i], &b = back.matches[i];
		EXPECT_TRUE(a.ops == b.ops);
		EXPECT_EQ(a.flags, b.flags);
		EXPECT_EQ(a.matchid, b.matchid);
		EXPECT_EQ(a.datalen, b.datalen);
	}
	EXPECT_EQ(back.matches[0].data, 2UL);
	EXPECT_EQ(*reinterpret_cast<u32 *>(back.matches[1].data), 77U);
	EXPECT_EQ(back.matches[2].data, 1UL);
	EXPECT_EQ(memcmp(reinterpret_cast<void *>(back.matches[3].data), "\xf0\0\0\0\x30\0\0\0", 8), 0);
	tcf_em_tree_destroy(&back);
	// No room: -1, and the caller trims.
	struct sk_buff *small = alloc_skb(128, GFP_KERNEL);
	skb_put(small, skb_tailroom(small) - 40);
	EXPECT_EQ(tcf_em_tree_dump(small, &f.tree, 7), -1);
	kfree_skb(small);
	kfree_skb(skb);
}

namespace {

constexpr u32 H1 = 0x10000;

// A filter of tc-test's classifier at priority 1 for IP with the element
// mark given and a tree.
noinline int tree_filter(tc_sim &sim, u32 handle, u32 mark, const tree_shape &t)
{
	tc_req req(RTM_NEWTFILTER, NLM_F_CREATE, sim.dev->ifindex, 0, handle);
	reinterpret_cast<struct tcmsg *>(req.buf + NLMSG_HDRLEN)->tcm_info = TC_H_MAKE(1U << 16, u32(htons(ETH_P_IP)));
	req.kind("tccls");
	size_t opts = req.open(TCA_OPTIONS);
	req.u32_(tc_test::TCCLS_MARK, mark);
	put_tree(req, tc_test::TCCLS_EMATCHES, t);
	req.close_nest(opts);
	return sim.talk(req);
}

} // namespace

OVTEST(ematch, a_classifier_element_carries_a_tree)
{
	tc_test::register_kinds();
	tc_sim sim;
	ASSERT_TRUE(sim.dev != nullptr);
	ASSERT_EQ(sim.add(TC_H_ROOT, H1, "tcclass"), 0);
	struct tcf_block *block = tc_test::priv(sim.root())->block;
	// The kinds come by module request, and the request is replayed.
	tc_test::unregister_ematch_kinds();
	unit_module_request_action = load_kinds;
	static constexpr tree_shape not_bit_4 = {{M(1, 4, END | INV)}, 1};
	static constexpr tree_shape bit_4_and_6 = {{M(1, 4, AND), X(2, 6, END)}, 2};
	static constexpr tree_shape bad = {{X(1, 7, AND), numbered(M(2, 1, END), 3)}, 2};
	// Not for a sender without the right to make filters.
	unsigned int asked = unit_module_request_count;
	{
		no_cap unprivileged(CAP_NET_ADMIN);
		EXPECT_EQ(tree_filter(sim, 1, 5, not_bit_4), -EPERM);
	}
	EXPECT_EQ(unit_module_request_count, asked);
	EXPECT_EQ(tree_filter(sim, 1, 5, not_bit_4), 0);
	unit_module_request_action = nullptr;
	EXPECT_STREQ(unit_module_requests[(unit_module_request_count - 1) % 8], "ematch-kind-126");
	EXPECT_EQ(tree_filter(sim, 2, 6, bit_4_and_6), 0);
	// Refused whole at configuration: no element, nothing kept.
	int lives = em.lives;
	EXPECT_EQ(tree_filter(sim, 3, 7, bad), -EINVAL);
	EXPECT_EQ(em.lives, lives);
	struct tcf_proto *tp = block->chain0.chain->filter_chain;
	ASSERT_TRUE(tp != nullptr);
	EXPECT_TRUE(tp->ops->get(tp, 3) == nullptr);

	const struct {
		u32 mark;
		int verdict;
	} rows[] = {
		{5, TC_ACT_NONE}, // element 1's mark, but its tree says no
		{6, TC_ACT_ACCEPT},
		{7, TC_ACT_NONE},
	};
	for (const auto &row : rows) {
		struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		skb_put(skb, 60);
		skb->protocol = htons(ETH_P_IP);
		skb->mark = row.mark;
		struct tcf_result res = {};
		EXPECT_EQ(tcf_classify(skb, tp, &res, false), row.verdict);
		kfree_skb(skb);
	}
	// The element goes with its tree.
	tc_req del(RTM_DELQDISC, 0, sim.dev->ifindex, TC_H_ROOT, H1);
	EXPECT_EQ(sim.talk(del), 0);
	EXPECT_EQ(em.lives, lives - 1);
}
