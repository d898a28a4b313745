// pfifo_fast, the default qdisc: three bands chosen by the packet's
// priority, band 0 served first, each a fixed ring of packet pointers
// whose consumed slots go back to the producer in batches, so that
// neither enqueue nor dequeue allocates.
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/netlink.h>
#include <ovrin/sch_generic.h>
#include <ovrin/slab.h>

namespace {

constexpr int BANDS = 3;
// Larger rings are refused like a failed allocation.
constexpr unsigned int RING_MAX = 1u << 20;
constexpr int TCA_OPTIONS = 2;

// The band of each packet priority (its low 4 bits).
constexpr u8 prio2band[16] = {1, 2, 2, 2, 1, 2, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};

// A ring of packet pointers; a NULL slot is free.  The consumer frees
// slots from consumer_tail up to consumer_head only every batch packets
// (or at the end of the array).
struct ptr_ring {
	int producer;
	int consumer_head;
	int consumer_tail;
	int size;
	int batch;
	void **queue;
};

struct skb_array {
	struct ptr_ring ring;
};

struct pfifo_fast_priv {
	struct skb_array q[BANDS];
};

// What tc reads back: the number of bands and the priority map.
struct tc_prio_qopt {
	int bands;
	u8 priomap[16];
};
static_assert(sizeof(struct tc_prio_qopt) == 20);

struct pfifo_fast_priv *priv_of(struct Qdisc *q)
{
	return static_cast<struct pfifo_fast_priv *>(qdisc_priv(q));
}

int ring_batch(int size)
{
	return size >= 32 ? 16 : 1;
}

void **ring_alloc(unsigned int size)
{
	if (size > RING_MAX)
		return nullptr;
	return static_cast<void **>(kvzalloc(size * sizeof(void *), GFP_KERNEL));
}

bool ring_empty(const struct ptr_ring *r)
{
	return !r->size || !r->queue[r->consumer_head];
}

bool ring_produce(struct ptr_ring *r, void *ptr)
{
	if (!r->size || r->queue[r->producer])
		return false;
	r->queue[r->producer++] = ptr;
	if (r->producer >= r->size)
		r->producer = 0;
	return true;
}

void *ring_consume(struct ptr_ring *r)
{
	if (ring_empty(r))
		return nullptr;
	void *ptr = r->queue[r->consumer_head];
	int head = r->consumer_head++;
	if (r->consumer_head - r->consumer_tail >= r->batch || r->consumer_head >= r->size) {
		while (head >= r->consumer_tail)
			r->queue[head--] = nullptr;
		r->consumer_tail = r->consumer_head;
	}
	if (r->consumer_head >= r->size)
		r->consumer_head = r->consumer_tail = 0;
	return ptr;
}

int pfifo_fast_enqueue(struct sk_buff *skb, struct Qdisc *qdisc, struct sk_buff **to_free)
{
	struct ptr_ring *r = &priv_of(qdisc)->q[prio2band[skb->priority & 15]].ring;
	if (!ring_produce(r, skb))
		return qdisc_drop(skb, qdisc, to_free);
	qdisc_account_in(qdisc, skb);
	return NET_XMIT_SUCCESS;
}

struct sk_buff *pfifo_fast_dequeue(struct Qdisc *qdisc)
{
	struct pfifo_fast_priv *priv = priv_of(qdisc);
	bool retry = true;
	for (;;) {
		for (struct skb_array &band : priv->q) {
			auto *skb = static_cast<struct sk_buff *>(ring_consume(&band.ring));
			if (!skb)
				continue;
			skb->next = nullptr;
			unsigned long flags;
			local_irq_save(flags);
			if (qdisc_is_percpu_stats(qdisc)) {
				struct gnet_stats_queue *qs = this_cpu_ptr(qdisc->cpu_qstats);
				qs->backlog -= qdisc_pkt_len(skb);
				qs->qlen--;
				bstats_update(&this_cpu_ptr(qdisc->cpu_bstats)->bstats, skb);
			} else {
				qdisc_account_out(qdisc, skb);
				bstats_update(&qdisc->bstats, skb);
			}
			local_irq_restore(flags);
			return skb;
		}
		// A run asked for while this one was busy: look once more.
		if (retry && test_and_clear_bit(__QDISC_STATE_MISSED, &qdisc->state)) {
			retry = false;
			continue;
		}
		qdisc->empty = true;
		return nullptr;
	}
}

struct sk_buff *pfifo_fast_peek(struct Qdisc *qdisc)
{
	for (struct skb_array &band : priv_of(qdisc)->q) {
		if (!ring_empty(&band.ring))
			return static_cast<struct sk_buff *>(band.ring.queue[band.ring.consumer_head]);
	}
	return nullptr;
}

void pfifo_fast_reset(struct Qdisc *qdisc)
{
	for (struct skb_array &band : priv_of(qdisc)->q) {
		if (!band.ring.queue)
			continue;
		while (void *skb = ring_consume(&band.ring))
			kfree_skb(static_cast<struct sk_buff *>(skb));
	}
	// Under a parent that takes a lock it lost its per-CPU counters.
	if (!qdisc_is_percpu_stats(qdisc)) {
		qdisc->q.qlen = 0;
		qdisc->qstats.backlog = 0;
		return;
	}
	struct gnet_stats_queue *qs = this_cpu_ptr(qdisc->cpu_qstats);
	qs->backlog = 0;
	qs->qlen = 0;
}

int pfifo_fast_init(struct Qdisc *qdisc, struct nlattr *, struct netlink_ext_ack *)
{
	unsigned int size = qdisc_dev(qdisc)->tx_queue_len;
	if (!size)
		return -EINVAL;
	for (struct skb_array &band : priv_of(qdisc)->q) {
		band.ring.queue = ring_alloc(size);
		// What was set up goes with destroy.
		if (!band.ring.queue)
			return -ENOMEM;
		band.ring.size = int(size);
		band.ring.batch = ring_batch(int(size));
	}
	qdisc->flags |= QF_CAN_BYPASS;
	return 0;
}

void pfifo_fast_destroy(struct Qdisc *qdisc)
{
	for (struct skb_array &band : priv_of(qdisc)->q)
		kvfree(band.ring.queue);
}

// Moves each band into an array of the new length, oldest packets first;
// what does not fit is dropped and counted as such.
int pfifo_fast_change_tx_queue_len(struct Qdisc *qdisc, unsigned int new_len)
{
	void **fresh[BANDS] = {};
	for (void **&array : fresh) {
		array = ring_alloc(new_len);
		if (!array) {
			for (void **a : fresh)
				kvfree(a);
			return -ENOMEM;
		}
	}
	void **old[BANDS];
	struct sk_buff *to_free = nullptr;
	{
		ovrin::irq_save_guard irq;
		struct pfifo_fast_priv *priv = priv_of(qdisc);
		for (int b = 0; b < BANDS; b++) {
			struct ptr_ring *r = &priv->q[b].ring;
			unsigned int moved = 0;
			while (auto *skb = static_cast<struct sk_buff *>(ring_consume(r))) {
				if (moved < new_len) {
					fresh[b][moved++] = skb;
				} else {
					qdisc_account_out(qdisc, skb);
					qdisc_drop(skb, qdisc, &to_free);
				}
			}
			old[b] = r->queue;
			r->queue = fresh[b];
			r->size = int(new_len);
			r->producer = moved == new_len ? 0 : int(moved);
			r->consumer_head = r->consumer_tail = 0;
			r->batch = ring_batch(int(new_len));
		}
	}
	kfree_skb_list(to_free);
	for (void **a : old)
		kvfree(a);
	return 0;
}

__cold int pfifo_fast_dump(struct Qdisc *, struct sk_buff *skb)
{
	struct tc_prio_qopt opt = {.bands = BANDS, .priomap = {}};
	memcpy(opt.priomap, prio2band, sizeof opt.priomap);
	if (nla_put(skb, TCA_OPTIONS, sizeof opt, &opt))
		return -1;
	return int(skb->len);
}

} // namespace

extern "C" {

constinit const struct Qdisc_ops pfifo_fast_ops = {
	.id = "pfifo_fast",
	.priv_size = sizeof(struct pfifo_fast_priv),
	.static_flags = QF_NOLOCK | QF_CPUSTATS,
	.enqueue = pfifo_fast_enqueue,
	.dequeue = pfifo_fast_dequeue,
	.peek = pfifo_fast_peek,
	.init = pfifo_fast_init,
	.reset = pfifo_fast_reset,
	.destroy = pfifo_fast_destroy,
	.change_tx_queue_len = pfifo_fast_change_tx_queue_len,
	.dump = pfifo_fast_dump,
	.owner = nullptr,
};

} // extern "C"
