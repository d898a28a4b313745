// Qdisc benchmarks: one packet into pfifo_fast and out again through the
// kind's own enqueue and dequeue (the per-CPU counters included), the
// same packet each round, so that only the rings are counted.
#include "bench.h"

#include <ovrin/interrupt.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sch_generic.h>
#include <ovrin/skbuff.h>
#include <tests/fixtures/netsim/netsim.h>

OVTEST(bench, qdisc_pfifo_fast_enqueue_dequeue)
{
	constexpr unsigned rounds = 1000;
	struct net_device *dev = netsim::create(&init_net);
	BUG_ON(!dev);
	struct Qdisc *q;
	{
		ovrin::rtnl_guard rtnl;
		dev->tx_queue_len = 1000;
		q = qdisc_create_dflt(netdev_get_tx_queue(dev, 0), &pfifo_fast_ops, TC_H_ROOT, nullptr);
	}
	BUG_ON(!q);
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_put(skb, 64);
	qdisc_skb_cb(skb)->pkt_len = skb->len;
	struct sk_buff *to_free = nullptr;
	local_bh_disable();
	q->enqueue(skb, q, &to_free);
	BUG_ON(q->dequeue(q) != skb);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		q->enqueue(skb, q, &to_free);
		ovbench_keep(q->dequeue(q));
	}
	ovbench_stop("qdisc.pfifo_fast.enqueue_dequeue", rounds, "packet");
	local_bh_enable();
	BUG_ON(to_free);
	kfree_skb(skb);
	{
		ovrin::rtnl_guard rtnl;
		qdisc_put(q);
	}
	netsim::destroy(dev);
}
