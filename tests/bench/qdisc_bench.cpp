// Qdisc benchmarks: one packet into pfifo_fast and out again through the
// kind's own enqueue and dequeue (the per-CPU counters included), and a
// frame through dev_queue_xmit of a device with pfifo_fast; the same
// packet goes round each time, so that no allocation is counted.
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

// The whole transmit path of a queued device: dev_queue_xmit, pfifo_fast
// and one transmit run to a driver that lets the packet go.
OVTEST(bench, qdisc_dev_queue_xmit_pfifo_fast)
{
	constexpr unsigned rounds = 500;
	struct net_device *dev = netsim::create(&init_net);
	BUG_ON(!dev);
	{
		ovrin::rtnl_guard rtnl;
		dev_close(dev);
		dev_shutdown(dev);
		dev->priv_flags &= ~IFF_NO_QUEUE;
		dev->tx_queue_len = 1000;
		dev_open(dev, nullptr);
	}
	BUG_ON(netdev_get_tx_queue(dev, 0)->qdisc->ops != &pfifo_fast_ops);
	netsim::priv_of(dev)->answer = netsim::tx_answer::dropped;
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_put(skb, 64);
	skb->dev = dev;
	skb_get(skb);
	dev_queue_xmit(skb);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		skb_get(skb);
		dev_queue_xmit(skb);
	}
	ovbench_stop("qdisc.dev_queue_xmit.pfifo_fast", rounds, "packet");
	kfree_skb(skb);
	netsim::destroy(dev);
}
