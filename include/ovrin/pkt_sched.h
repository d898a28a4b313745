// Packet scheduling, as the network core reaches it: the kind of queueing
// discipline new transmit queues get, and the scheduler's record at the
// start of a queued packet's control block.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/skbuff.h>
#include <ovrin/types.h>

struct qdisc_skb_cb {
	// What the packet counts for in byte accounting.
	unsigned int pkt_len;
	u16 slave_dev_queue_mapping;
	u16 tc_classid;
	// Scratch room of the queueing kinds and of classifier programs.
	unsigned char data[20];
	u16 mru;
};

static_assert(sizeof(struct qdisc_skb_cb) <= sizeof(static_cast<struct sk_buff *>(nullptr)->cb));

static inline struct qdisc_skb_cb *qdisc_skb_cb(const struct sk_buff *skb)
{
	return reinterpret_cast<struct qdisc_skb_cb *>(const_cast<char *>(skb->cb));
}

struct net_device;
struct netdev_queue;

// A queueing discipline as the device core drives it: enqueue, and the
// run that dequeues towards the driver; on a CPU's output list while
// scheduled.
#define __QDISC_STATE_SCHED 0
#define TCQ_F_CAN_BYPASS 4
struct Qdisc {
	int (*enqueue)(struct sk_buff *skb, struct Qdisc *sch, struct sk_buff **to_free);
	struct sk_buff *(*dequeue)(struct Qdisc *sch);
	unsigned int flags;
	unsigned long state;
	struct Qdisc *next_sched;
	struct netdev_queue *dev_queue;
};

__BEGIN_DECLS
// A device's queues on registration, open, close and unregistration.
void dev_init_scheduler(struct net_device *dev);
void dev_activate(struct net_device *dev);
void dev_deactivate(struct net_device *dev);
void dev_shutdown(struct net_device *dev);
// Dequeues what the discipline lets go towards the driver.
void __qdisc_run(struct Qdisc *q);
// The discipline a new ingress queue gets.
extern struct Qdisc noop_qdisc;
// The default kind's name into buf (at most len bytes with the NUL).
void qdisc_get_default(char *buf, size_t len);
// Makes the kind of that name the default: 0, -EPERM without
// CAP_NET_ADMIN, -ENOENT when no such kind exists.
int qdisc_set_default(const char *name);
__END_DECLS
