// Device maps' transmit path: frames redirected to a device (by index or
// through a device map's entry, after the entry's program) wait in the
// device's queue of this CPU and go out as one batch through the driver's
// XDP transmit operation, sixteen at most, or at the end of the receiving
// poll with the flush flag.  A generic-path packet goes out at once.
// Everything here runs in the receiving softirq of the current CPU and
// touches only that CPU's queues and flush list.
#include <ovrin/bpf.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/init.h>
#include <ovrin/list.h>
#include <ovrin/netdevice.h>
#include <ovrin/percpu.h>
#include <ovrin/skbuff.h>
#include <ovrin/trace_xdp.h>
#include <ovrin/xdp.h>
#include <uapi/ovrin/bpf_ctx.h>

#include "devmap.h"

namespace {

// The queues of this CPU that hold frames.
constinit struct list_head dev_flush_list;
BSS_INIT_LIST_HEAD(dev_flush_list_init, &dev_flush_list);

// Room for one VLAN tag beyond the device's frames.
constexpr unsigned int vlan_room = 4;

bool too_long(const struct net_device *dev, unsigned int len)
{
	return len > dev->mtu + dev->hard_header_len + vlan_room;
}

// One call site for its trace event, shared by the enqueue and the flush.
noinline void bq_xmit_all(struct xdp_dev_bulk_queue *bq, u32 flags)
{
	unsigned int cnt = bq->count;
	if (!cnt)
		return;
	struct net_device *dev = bq->dev;
	int sent = dev->netdev_ops->ndo_xdp_xmit(dev, int(cnt), bq->q, flags);
	int err = 0;
	if (sent < 0) {
		// None taken: the frames go back to their allocators.
		err = sent;
		sent = 0;
		for (unsigned int i = 0; i < cnt; i++)
			xdp_return_frame_rx_napi(bq->q[i]);
	}
	// What the driver did not take it has freed.
	int drops = int(cnt) - sent;
	bq->count = 0;
	trace_xdp_devmap_xmit(bq->dev_rx, dev, sent, drops, err);
	bq->dev_rx = nullptr;
	if (bq->flush_node.prev) {
		__list_del(bq->flush_node.prev, bq->flush_node.next);
		bq->flush_node.prev = nullptr;
	}
}

void bq_enqueue(struct net_device *dev, struct xdp_frame *xdpf, struct net_device *dev_rx)
{
	struct xdp_dev_bulk_queue *bq = this_cpu_ptr(dev->xdp_bulkq);
	if (bq->count == DEV_MAP_BULK_SIZE) [[unlikely]]
		bq_xmit_all(bq, 0);
	// A batch leaves with the receiving device of its first frame.
	if (!bq->dev_rx)
		bq->dev_rx = dev_rx;
	bq->q[bq->count++] = xdpf;
	if (!bq->flush_node.prev)
		list_add(&bq->flush_node, &dev_flush_list);
}

int __xdp_enqueue(struct net_device *dev, struct xdp_buff *xdp, struct net_device *dev_rx)
{
	if (!dev->netdev_ops->ndo_xdp_xmit || !dev->xdp_bulkq)
		return -EOPNOTSUPP;
	if (!(dev->flags & IFF_UP))
		return -ENETDOWN;
	if (too_long(dev, unsigned(static_cast<u8 *>(xdp->data_end) - static_cast<u8 *>(xdp->data))))
		return -EMSGSIZE;
	struct xdp_frame *xdpf = xdp_convert_buff_to_frame(xdp);
	if (!xdpf) [[unlikely]]
		return -EOVERFLOW;
	bq_enqueue(dev, xdpf, dev_rx);
	return 0;
}

} // namespace

extern "C" {

int dev_map_bulkq_alloc(struct net_device *dev)
{
	if (!dev->netdev_ops || !dev->netdev_ops->ndo_xdp_xmit || dev->xdp_bulkq)
		return 0;
	dev->xdp_bulkq = alloc_percpu(struct xdp_dev_bulk_queue);
	if (!dev->xdp_bulkq)
		return -ENOMEM;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		per_cpu_ptr(dev->xdp_bulkq, cpu)->dev = dev;
	return 0;
}

int dev_xdp_enqueue(struct net_device *dev, struct xdp_buff *xdp, struct net_device *dev_rx)
{
	return __xdp_enqueue(dev, xdp, dev_rx);
}

int dev_map_enqueue(struct bpf_dtab_netdev *dst, struct xdp_buff *xdp, struct net_device *dev_rx)
{
	struct net_device *dev = dst->dev;
	if (dst->xdp_prog) {
		struct xdp_txq_info txq = {.dev = dev};
		// The receiving program's metadata is not the sending one's.
		xdp->data_meta = static_cast<u8 *>(xdp->data) + 1;
		xdp->txq = &txq;
		u32 act = bpf_prog_run(dst->xdp_prog, xdp);
		xdp->txq = nullptr;
		switch (act) {
		case XDP_PASS:
			break;
		default:
			bpf_warn_invalid_xdp_action(act);
			[[fallthrough]];
		case XDP_ABORTED:
			trace_xdp_exception(dev, dst->xdp_prog, act);
			[[fallthrough]];
		case XDP_DROP:
			xdp_return_buff(xdp);
			return 0;
		}
	}
	return __xdp_enqueue(dev, xdp, dev_rx);
}

int dev_map_generic_redirect(struct bpf_dtab_netdev *dst, struct sk_buff *skb, struct bpf_prog *xdp_prog)
{
	struct net_device *dev = dst->dev;
	if (!(dev->flags & IFF_UP))
		return -ENETDOWN;
	if (too_long(dev, skb->len))
		return -EMSGSIZE;
	skb->dev = dev;
	generic_xdp_tx(skb, xdp_prog);
	return 0;
}

void __dev_flush(void)
{
	struct xdp_dev_bulk_queue *bq, *tmp;
	list_for_each_entry_safe(bq, tmp, &dev_flush_list, flush_node)
		bq_xmit_all(bq, XDP_XMIT_FLUSH);
}

} // extern "C"
