// Stand-in for redirecting a packet to the target a redirecting action
// recorded: no such action is built yet, so no packet has a target and
// the packet is dropped.
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/skbuff.h>

int skb_do_redirect(struct sk_buff *skb)
{
	kfree_skb(skb);
	return -EINVAL;
}
