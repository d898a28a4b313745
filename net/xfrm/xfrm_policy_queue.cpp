// Packets a policy holds while its states are acquired: the hold timer
// looks the first packet's flow up again, waits twice as long while the
// states are still missing (from 25 ticks up to a last wait of 25600),
// and once a bundle is there sends every held packet on its own bundle.
#include <ovrin/err.h>
#include <ovrin/jiffies.h>
#include <ovrin/route.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/xfrm.h>

namespace {

constexpr unsigned long QUEUE_TMO_MAX = 14999;

// The flow of a held packet, with the policy's mark as the packet's.
int decode(struct sk_buff *skb, struct flowi *fl, const struct xfrm_policy *pol)
{
	const u32 mark = skb->mark;
	skb->mark = pol->mark.v;
	int err = __xfrm_decode_session(skb, fl, pol->family, 0);
	skb->mark = mark;
	return err;
}

} // namespace

extern "C" void xfrm_policy_queue_process(struct timer_list *t)
{
	struct xfrm_policy *pol = from_timer(pol, t, polq.hold_timer);
	struct xfrm_policy_queue *pq = &pol->polq;
	struct net *net = xp_net(pol);
	struct sk_buff_head list;
	struct flowi fl;
	struct dst_entry *dst;

	{
		ovrin::spin_lock_guard lock(pq->hold_queue.lock);
		struct sk_buff *skb = skb_peek(&pq->hold_queue);
		if (!skb)
			goto out;
		if (!skb_dst(skb) || decode(skb, &fl, pol) < 0)
			goto purge;
		dst = xfrm_dst_path(skb_dst(skb));
		dst_hold(dst);
		dst = xfrm_lookup(net, dst, &fl, skb->sk, XFRM_LOOKUP_QUEUE);
		if (IS_ERR(dst))
			goto purge;
		if (dst->flags & DSTFLAG_XFRM_QUEUE) {
			dst_release(dst);
			if (pq->timeout > QUEUE_TMO_MAX)
				goto purge;
			pq->timeout <<= 1;
			if (!mod_timer(&pq->hold_timer, jiffies + pq->timeout))
				xfrm_pol_hold(pol);
			goto out;
		}
		dst_release(dst);
		__skb_queue_head_init(&list);
		skb_queue_splice_init(&pq->hold_queue, &list);
		pq->timeout = 0;
	}

	while (!skb_queue_empty(&list)) {
		struct sk_buff *skb = __skb_dequeue(&list);
		if (!skb_dst(skb) || decode(skb, &fl, pol) < 0) {
			kfree_skb(skb);
			continue;
		}
		dst = xfrm_dst_path(skb_dst(skb));
		dst_hold(dst);
		dst = xfrm_lookup(net, dst, &fl, skb->sk, 0);
		if (IS_ERR(dst)) {
			kfree_skb(skb);
			continue;
		}
		skb_dst_drop(skb);
		skb_dst_set(skb, dst);
		dst_output(net, skb->sk, skb);
	}
	xfrm_pol_put(pol);
	return;

purge:
	pq->timeout = 0;
	skb_queue_purge(&pq->hold_queue);
out:
	xfrm_pol_put(pol);
}
