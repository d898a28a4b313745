// Classification benchmarks: one packet through a chain of four filter
// objects to a match in the last, and a list of two actions.
#include "bench.h"

#include <ovrin/act_api.h>
#include <ovrin/byteorder.h>
#include <ovrin/pkt_cls.h>
#include <ovrin/skbuff.h>
#include <uapi/ovrin/if_ether.h>

namespace {

constexpr unsigned ROUNDS = 1000;

// Matches packets whose mark is the object's data.
int mark_classify(struct sk_buff *skb, const struct tcf_proto *tp, struct tcf_result *res)
{
	if (skb->mark != reinterpret_cast<unsigned long>(tp->data))
		return TC_ACT_NONE;
	res->classid = 0x10002;
	return TC_ACT_ACCEPT;
}

int next_act(struct sk_buff *, const struct tc_action *, struct tcf_result *)
{
	return TC_ACT_NEXT;
}

int accept_act(struct sk_buff *, const struct tc_action *, struct tcf_result *)
{
	return TC_ACT_ACCEPT;
}

} // namespace

OVTEST(bench, cls_classify_four_objects)
{
	struct tcf_proto tps[4] = {};
	for (unsigned i = 0; i < 4; i++) {
		tps[i].classify = mark_classify;
		tps[i].protocol = htons(i == 3 ? ETH_P_ALL : ETH_P_IP);
		tps[i].prio = (i + 1) << 16;
		tps[i].data = reinterpret_cast<void *>(static_cast<unsigned long>(i + 1));
		tps[i].next = i < 3 ? &tps[i + 1] : nullptr;
	}
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb->protocol = htons(ETH_P_IP);
	skb->mark = 4;
	struct tcf_result res;
	int verdict = 0;
	ovbench_start();
	for (unsigned i = 0; i < ROUNDS; i++)
		verdict |= tcf_classify(skb, &tps[0], &res, false);
	ovbench_stop("cls.classify_four_objects", ROUNDS, "packet");
	BUG_ON(verdict != TC_ACT_ACCEPT || res.classid != 0x10002);
	kfree_skb(skb);
}

OVTEST(bench, cls_action_list_of_two)
{
	static const struct tc_action_ops next_ops = {.kind = "next", .act = next_act};
	static const struct tc_action_ops accept_ops = {.kind = "accept", .act = accept_act};
	struct tc_action a = {}, b = {};
	a.ops = &next_ops;
	b.ops = &accept_ops;
	struct tc_action *list[] = {&a, &b};
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	struct tcf_result res;
	int verdict = 0;
	ovbench_start();
	for (unsigned i = 0; i < ROUNDS; i++)
		verdict |= tcf_action_exec(skb, list, 2, &res);
	ovbench_stop("cls.action_list_of_two", ROUNDS, "packet");
	BUG_ON(verdict != TC_ACT_ACCEPT);
	kfree_skb(skb);
}
