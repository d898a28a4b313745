// Extended-match benchmark: a tree of four matches in two containers,
// (A and B) or (C and D), where the packet fails B and matches C and D,
// so that every match runs.
#include "bench.h"

#include <ovrin/skbuff.h>
#include <ovrin/tc_ematch.h>

namespace {

constexpr unsigned ROUNDS = 1000;

// Matches packets with any of the entry's bits in their mark.
int bits_match(struct sk_buff *skb, struct tcf_ematch *m, struct tcf_pkt_info *)
{
	return (skb->mark & m->data) != 0;
}

} // namespace

OVTEST(bench, ematch_tree_of_four_matches)
{
	static const struct tcf_ematch_ops bits_ops = {.kind = 1, .match = bits_match};
	auto em = [](unsigned long bits, u16 flags) {
		return tcf_ematch{&bits_ops, bits, 0, 0, u16(flags | TCF_EM_SIMPLE), nullptr};
	};
	struct tcf_ematch matches[] = {
		{nullptr, 2, 0, 0, TCF_EM_REL_OR, nullptr},
		{nullptr, 4, 0, 0, TCF_EM_REL_END, nullptr},
		em(1, TCF_EM_REL_AND),
		em(2, TCF_EM_REL_END),
		em(4, TCF_EM_REL_AND),
		em(8, TCF_EM_REL_END),
	};
	struct tcf_ematch_tree tree = {{6, 0}, matches};
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb->mark = 1 | 4 | 8;
	int res = 1;
	ovbench_start();
	for (unsigned i = 0; i < ROUNDS; i++)
		res &= tcf_em_tree_match(skb, &tree, nullptr);
	ovbench_stop("ematch.tree_of_four_matches", ROUNDS, "packet");
	BUG_ON(res != 1);
	kfree_skb(skb);
}
