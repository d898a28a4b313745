// The packet schedulers' trace events: a run's dequeue (what it took, from
// which queue in which state), a qdisc emptied, destroyed or made (with
// its device, kind and place), and the watchdog's timed-out transmit
// queue.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/netdevice.h>
#include <ovrin/sch_generic.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_qdisc.h>

DEFINE_TRACEPOINT(qdisc_dequeue);
DEFINE_TRACEPOINT_ITER(qdisc_dequeue,
		       (struct Qdisc * qdisc, const struct netdev_queue *txq, int packets, struct sk_buff *skb),
		       (qdisc, txq, packets, skb))
DEFINE_TRACEPOINT(qdisc_reset);
DEFINE_TRACEPOINT_ITER(qdisc_reset, (struct Qdisc * q), (q))
DEFINE_TRACEPOINT(qdisc_destroy);
DEFINE_TRACEPOINT_ITER(qdisc_destroy, (struct Qdisc * q), (q))
DEFINE_TRACEPOINT(qdisc_create);
DEFINE_TRACEPOINT_ITER(qdisc_create, (const struct Qdisc_ops *ops, struct net_device *dev, u32 parent),
		       (ops, dev, parent))
DEFINE_TRACEPOINT(net_dev_xmit_timeout);
DEFINE_TRACEPOINT_ITER(net_dev_xmit_timeout, (struct net_device * dev, int queue_index), (dev, queue_index))

namespace {
// The device a qdisc schedules for; the shared built-in ones have none.
const char *qdisc_dev_name(const struct Qdisc *q)
{
	return q->dev_queue && q->dev_queue->dev ? q->dev_queue->dev->name : "(none)";
}
} // namespace

#define QDISC_DEQUEUE_FIELDS(F)                                                                         \
	F(field, "struct Qdisc *", struct Qdisc *, qdisc, qdisc)                                        \
	F(field, "const struct netdev_queue *", const struct netdev_queue *, txq, txq)                  \
	F(field, "int", int, packets, packets)                                                          \
	F(field, "void *", void *, skbaddr, skb)                                                        \
	F(field, "int", int, ifindex, txq && txq->dev ? txq->dev->ifindex : 0)                          \
	F(field, "u32", u32, handle, qdisc->handle)                                                     \
	F(field, "u32", u32, parent, qdisc->parent)                                                     \
	F(field, "unsigned long", unsigned long, txq_state, txq ? txq->state : 0)
TRACE_CLASS(qdisc_dequeue, "qdisc",
	    (struct Qdisc * qdisc, const struct netdev_queue *txq, int packets, struct sk_buff *skb),
	    QDISC_DEQUEUE_FIELDS, "dequeue ifindex=%d qdisc handle=0x%X parent=0x%X txq_state=0x%lX packets=%d skbaddr=%p",
	    REC->ifindex, REC->handle, REC->parent, REC->txq_state, REC->packets, REC->skbaddr);
TRACE_EVENT_OF(qdisc_dequeue, qdisc_dequeue);

#define QDISC_FIELDS(F)                                                                                 \
	F(string, dev, qdisc_dev_name(q))                                                               \
	F(string, kind, q->ops->id)                                                                     \
	F(field, "u32", u32, parent, q->parent)                                                         \
	F(field, "u32", u32, handle, q->handle)
TRACE_CLASS(qdisc_reset, "qdisc", (struct Qdisc * q), QDISC_FIELDS, "dev=%s kind=%s parent=%x:%x handle=%x:%x",
	    __get_str(dev), __get_str(kind), (REC->parent & 0xFFFF0000U) >> 16, REC->parent & 0x0000FFFFU,
	    (REC->handle & 0xFFFF0000U) >> 16, REC->handle & 0x0000FFFFU);
TRACE_EVENT_OF(qdisc_reset, qdisc_reset);
TRACE_EVENT_OF(qdisc_reset, qdisc_destroy);

#define QDISC_CREATE_FIELDS(F)                                                                          \
	F(string, dev, dev->name)                                                                       \
	F(string, kind, ops->id)                                                                        \
	F(field, "u32", u32, parent, parent)
TRACE_CLASS(qdisc_create, "qdisc", (const struct Qdisc_ops *ops, struct net_device *dev, u32 parent),
	    QDISC_CREATE_FIELDS, "dev=%s kind=%s parent=%x:%x", __get_str(dev), __get_str(kind),
	    (REC->parent & 0xFFFF0000U) >> 16, REC->parent & 0x0000FFFFU);
TRACE_EVENT_OF(qdisc_create, qdisc_create);

#define NET_DEV_XMIT_TIMEOUT_FIELDS(F)                                                                  \
	F(string, name, dev->name)                                                                      \
	F(string, driver, netdev_drivername(dev))                                                       \
	F(field, "int", int, queue_index, queue_index)
TRACE_CLASS(net_dev_xmit_timeout, "net", (struct net_device * dev, int queue_index), NET_DEV_XMIT_TIMEOUT_FIELDS,
	    "dev=%s driver=%s queue=%d", __get_str(name), __get_str(driver), REC->queue_index);
TRACE_EVENT_OF(net_dev_xmit_timeout, net_dev_xmit_timeout);
// clang-format on
