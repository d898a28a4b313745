// CPU maps' frame path: frames redirected to an entry wait in this CPU's
// queue of the entry (eight at most) until the poll's flush puts them in
// the entry's ring and wakes its thread.  The thread, on the entry's
// CPU, takes up to eight at a time, runs the entry's program on them
// (pass, redirect or drop), builds a packet buffer around each frame
// that passed and hands it to the stack.  A frame that finds the ring
// full, is dropped, or gets no buffer goes back to its allocator.
#include <ovrin/interrupt.h>
#include <ovrin/lock_held.h>
#include <ovrin/bpf.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/filter.h>
#include <ovrin/init.h>
#include <ovrin/kthread.h>
#include <ovrin/netdevice.h>
#include <ovrin/sched.h>
#include <ovrin/skbuff.h>
#include <ovrin/trace_xdp.h>
#include <ovrin/xdp.h>
#include <uapi/ovrin/bpf_ctx.h>

#include "cpumap.h"

namespace {

// The queues of this CPU that hold frames.
constinit struct list_head cpu_map_flush_list;
BSS_INIT_LIST_HEAD(cpu_map_flush_list_init, &cpu_map_flush_list);

// Frames the thread takes per pass.
constexpr unsigned int cpumap_batch = 8;

void list_del_clearprev(struct list_head *node)
{
	__list_del(node->prev, node->next);
	node->prev = nullptr;
}

// Under producer_lock: false when the ring is full.
bool ring_produce(struct bpf_cpu_map_entry *rcpu, void *ptr)
{
	lock_held(&rcpu->producer_lock);
	if (READ_ONCE(rcpu->queue[rcpu->producer]))
		return false;
	// One processor: the consumer sees the frame whole once the
	// compiler keeps the order.
	barrier();
	WRITE_ONCE(rcpu->queue[rcpu->producer], ptr);
	if (++rcpu->producer == rcpu->qsize)
		rcpu->producer = 0;
	return true;
}

void *ring_consume(struct bpf_cpu_map_entry *rcpu)
{
	void *ptr = READ_ONCE(rcpu->queue[rcpu->consumer]);
	if (!ptr)
		return nullptr;
	barrier();
	WRITE_ONCE(rcpu->queue[rcpu->consumer], nullptr);
	if (++rcpu->consumer == rcpu->qsize)
		rcpu->consumer = 0;
	return ptr;
}

bool ring_empty(const struct bpf_cpu_map_entry *rcpu)
{
	return !READ_ONCE(rcpu->queue[rcpu->consumer]);
}

// One call site for its trace event, shared by the enqueue and the flush.
noinline void bq_flush_to_queue(struct xdp_bulk_queue *bq)
{
	struct bpf_cpu_map_entry *rcpu = bq->obj;
	unsigned int processed = bq->count, drops = 0;
	if (!processed)
		return;
	{
		ovrin::spin_lock_guard lock(rcpu->producer_lock);
		for (unsigned int i = 0; i < processed; i++) {
			auto *xdpf = static_cast<struct xdp_frame *>(bq->q[i]);
			if (!ring_produce(rcpu, xdpf)) {
				xdp_return_frame_rx_napi(xdpf);
				drops++;
			}
		}
	}
	bq->count = 0;
	if (bq->flush_node.prev)
		list_del_clearprev(&bq->flush_node);
	trace_xdp_cpumap_enqueue(rcpu->map_id, processed, drops, int(rcpu->cpu));
}

void bq_enqueue(struct bpf_cpu_map_entry *rcpu, struct xdp_frame *xdpf)
{
	struct xdp_bulk_queue *bq = this_cpu_ptr(rcpu->bulkq);
	if (bq->count == CPU_MAP_BULK_SIZE) [[unlikely]]
		bq_flush_to_queue(bq);
	bq->q[bq->count++] = xdpf;
	if (!bq->flush_node.prev)
		list_add(&bq->flush_node, &cpu_map_flush_list);
}

// The buffer a frame was made from, for the entry's program.
void frame_to_buff(struct xdp_frame *xdpf, struct xdp_buff *xdp, struct xdp_rxq_info *rxq)
{
	auto *data = static_cast<u8 *>(xdpf->data);
	xdp->data_hard_start = data - xdpf->headroom - sizeof(struct xdp_frame);
	xdp->data = data;
	xdp->data_end = data + xdpf->len;
	xdp->data_meta = data - xdpf->metasize;
	xdp->frame_sz = xdpf->frame_sz;
	xdp->rxq = rxq;
	xdp->txq = nullptr;
}

// Runs the entry's program on the frames; those that pass stay, moved
// to the front, and their count is the result.
unsigned int run_prog(struct bpf_cpu_map_entry *rcpu, void **frames, unsigned int n, struct xdp_cpumap_stats *stats)
{
	if (!rcpu->prog)
		return n;
	unsigned int kept = 0;
	local_bh_disable();
	for (unsigned int i = 0; i < n; i++) {
		auto *xdpf = static_cast<struct xdp_frame *>(frames[i]);
		struct xdp_rxq_info rxq = {xdpf->dev_rx, 0, xdpf->mem};
		struct xdp_buff xdp;
		frame_to_buff(xdpf, &xdp, &rxq);
		u32 act = bpf_prog_run(rcpu->prog, &xdp);
		switch (act) {
		case XDP_PASS: {
			struct net_device *dev_rx = xdpf->dev_rx;
			struct xdp_frame *again = xdp_convert_buff_to_frame(&xdp);
			if (!again) {
				xdp_return_buff(&xdp);
				stats->drop++;
				break;
			}
			again->dev_rx = dev_rx;
			frames[kept++] = again;
			stats->pass++;
			break;
		}
		case XDP_REDIRECT:
			if (xdp_do_redirect(xdpf->dev_rx, &xdp, rcpu->prog)) {
				xdp_return_frame(xdpf);
				stats->drop++;
			} else {
				stats->redirect++;
			}
			break;
		default:
			bpf_warn_invalid_xdp_action(act);
			[[fallthrough]];
		case XDP_DROP:
			xdp_return_frame(xdpf);
			stats->drop++;
			break;
		}
	}
	if (stats->redirect)
		xdp_do_flush();
	local_bh_enable();
	return kept;
}

// A packet buffer around the frame's own memory, for its receiving
// device; null when no head can be had.
struct sk_buff *frame_to_skb(struct xdp_frame *xdpf)
{
	unsigned int headroom = u32(sizeof(struct xdp_frame)) + xdpf->headroom;
	void *start = static_cast<u8 *>(xdpf->data) - headroom;
	struct sk_buff *skb = build_skb(start, xdpf->frame_sz);
	if (!skb)
		return nullptr;
	skb_reserve(skb, int(headroom));
	__skb_put(skb, xdpf->len);
	skb->protocol = eth_type_trans(skb, xdpf->dev_rx);
	return skb;
}

} // namespace

extern "C" {

int cpu_map_enqueue(struct bpf_cpu_map_entry *rcpu, struct xdp_buff *xdp, struct net_device *dev_rx)
{
	struct xdp_frame *xdpf = xdp_convert_buff_to_frame(xdp);
	if (!xdpf) [[unlikely]]
		return -EOVERFLOW;
	xdpf->dev_rx = dev_rx;
	bq_enqueue(rcpu, xdpf);
	return 0;
}

void __cpu_map_flush(void)
{
	struct xdp_bulk_queue *bq, *tmp;
	list_for_each_entry_safe(bq, tmp, &cpu_map_flush_list, flush_node) {
		bq_flush_to_queue(bq);
		wake_up_process(bq->obj->kthread);
	}
}

int cpu_map_kthread_run(void *data)
{
	auto *rcpu = static_cast<struct bpf_cpu_map_entry *>(data);
	set_current_state(TASK_INTERRUPTIBLE);
	// Stopping drains the ring first.
	while (!kthread_should_stop() || !ring_empty(rcpu)) {
		unsigned int sched = 0;
		if (ring_empty(rcpu)) {
			set_current_state(TASK_INTERRUPTIBLE);
			if (ring_empty(rcpu) && !kthread_should_stop()) {
				schedule();
				sched = 1;
			} else {
				__set_current_state(TASK_RUNNING);
			}
		} else {
			__set_current_state(TASK_RUNNING);
			sched = cond_resched() ? 1 : 0;
		}
		void *frames[cpumap_batch];
		unsigned int n = 0;
		while (n < cpumap_batch) {
			void *f = ring_consume(rcpu);
			if (!f)
				break;
			frames[n++] = f;
		}
		struct xdp_cpumap_stats stats = {};
		unsigned int kept = run_prog(rcpu, frames, n, &stats);
		unsigned int drops = stats.drop;
		local_bh_disable();
		for (unsigned int i = 0; i < kept; i++) {
			auto *xdpf = static_cast<struct xdp_frame *>(frames[i]);
			struct sk_buff *skb = frame_to_skb(xdpf);
			if (!skb) {
				xdp_return_frame(xdpf);
				drops++;
				continue;
			}
			netif_receive_skb_core(skb);
		}
		trace_xdp_cpumap_kthread(rcpu->map_id, n, drops, int(sched), &stats);
		local_bh_enable();
	}
	__set_current_state(TASK_RUNNING);
	put_cpu_map_entry(rcpu);
	return 0;
}

void cpu_map_ring_cleanup(struct bpf_cpu_map_entry *rcpu)
{
	while (void *f = ring_consume(rcpu)) {
		WARN_ON_ONCE(1);
		xdp_return_frame(static_cast<struct xdp_frame *>(f));
	}
}

} // extern "C"
