// Netfilter benchmark: one packet through nf_hook_slow with a single hook
// that accepts (the traversal's loop, the indirect call, the verdict);
// the same packet each time, so that no allocation is counted.
#include "bench.h"

#include <ovrin/net_namespace.h>
#include <ovrin/netfilter.h>
#include <ovrin/skbuff.h>

namespace {

unsigned int accept_hook(void *, struct sk_buff *, const struct nf_hook_state *)
{
	return NFV_ACCEPT;
}

} // namespace

OVTEST(bench, netfilter_hook_slow_one_accepting_hook)
{
	constexpr unsigned rounds = 1000;
	struct nf_hook_ops ops = {.hook = accept_hook, .pf = NFPROTO_IPV4, .hooknum = NF_INET_LOCAL_IN, .priority = 0};
	BUG_ON(nf_register_net_hook(&init_net, &ops));
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	struct nf_hook_state state = {.hook = NF_INET_LOCAL_IN, .pf = NFPROTO_IPV4, .net = &init_net};
	rcu_read_lock();
	const struct nf_hook_entries *e = nf_hook_entries_of(&init_net, NFPROTO_IPV4, NF_INET_LOCAL_IN);
	BUG_ON(!e || nf_hook_slow(skb, &state, e, 0) != 1);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		ovbench_keep(nf_hook_slow(skb, &state, e, 0));
	ovbench_stop("netfilter.hook_slow_one_accept", rounds, "packet");
	rcu_read_unlock();
	kfree_skb(skb);
	nf_unregister_net_hook(&init_net, &ops);
}
