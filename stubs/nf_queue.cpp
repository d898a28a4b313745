// Stand-in for netfilter's queueing to user space until it exists: no
// queue handler is ever registered, so a queue verdict finds nobody.  The
// packet goes on when the verdict asked for that (bypass), else it is
// freed; nothing is ever queued, so there is nothing to drop.
#include <ovrin/netfilter.h>

extern "C" {

int nf_queue(struct sk_buff *skb, struct nf_hook_state *, unsigned int, unsigned int verdict)
{
	if (verdict & NFV_QUEUE_BYPASS)
		return 1;
	kfree_skb(skb);
	return 0;
}

void nf_queue_nf_hook_drop(struct net *)
{
}

} // extern "C"
