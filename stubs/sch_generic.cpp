// Stand-in for packet scheduling's device side until queueing
// disciplines exist: a device's transmit queues get no discipline, so
// the device core hands every packet straight to the driver; activating
// and deactivating changes nothing, and a discipline never runs.
// noop_qdisc takes nothing (every packet is dropped).
#include <ovrin/netdevice.h>
#include <ovrin/pkt_sched.h>

extern "C" {

constinit struct Qdisc noop_qdisc = {
	.enqueue = [](struct sk_buff *skb, struct Qdisc *, struct sk_buff **to_free) {
		skb->next = *to_free;
		*to_free = skb;
		return NET_XMIT_DROP;
	},
	.dequeue = [](struct Qdisc *) -> struct sk_buff * { return nullptr; },
};

void dev_init_scheduler(struct net_device *dev)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++)
		dev->_tx[i].qdisc = dev->_tx[i].qdisc_sleeping = nullptr;
	dev->qdisc = nullptr;
}

void dev_activate(struct net_device *)
{
}

void dev_deactivate(struct net_device *)
{
}

void dev_shutdown(struct net_device *)
{
}

void __qdisc_run(struct Qdisc *)
{
}

} // extern "C"
