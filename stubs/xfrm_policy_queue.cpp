// Stand-in for the packets a policy holds while its states are acquired,
// until bundles exist: nothing queues a packet yet, so the hold timer only
// drops what a policy was given and the timer's reference.
#include <ovrin/skbuff_queue.h>
#include <ovrin/xfrm.h>

extern "C" void xfrm_policy_queue_process(struct timer_list *t)
{
	struct xfrm_policy *pol = from_timer(pol, t, polq.hold_timer);
	skb_queue_purge(&pol->polq.hold_queue);
	xfrm_pol_put(pol);
}
