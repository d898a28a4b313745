// Trace events of the packet schedulers ("qdisc" system): each dequeue of
// a run, a qdisc emptied, destroyed and made; and of the device core's
// watchdog ("net" system): a transmit queue timed out.  Probes take
// (data, event arguments).
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#pragma once

#include <ovrin/tracepoint.h>

struct Qdisc;
struct Qdisc_ops;
struct net_device;
struct netdev_queue;
struct sk_buff;

DECLARE_TRACE_EVENT(qdisc_dequeue,
		    (struct Qdisc * qdisc, const struct netdev_queue *txq, int packets, struct sk_buff *skb),
		    (qdisc, txq, packets, skb))
DECLARE_TRACE_EVENT(qdisc_reset, (struct Qdisc * q), (q))
DECLARE_TRACE_EVENT(qdisc_destroy, (struct Qdisc * q), (q))
DECLARE_TRACE_EVENT(qdisc_create, (const struct Qdisc_ops *ops, struct net_device *dev, u32 parent),
		    (ops, dev, parent))
DECLARE_TRACE_EVENT(net_dev_xmit_timeout, (struct net_device * dev, int queue_index), (dev, queue_index))
// clang-format on
