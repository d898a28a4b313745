// Receive offload merging: packets a polling context receives are held
// and merged by their protocols' callbacks into one larger packet of the
// same flow, which goes up when the flow ends, the context completes or
// too many flows are held.  GRO cells give a device without a polling
// context of its own one per CPU.
#include "dev_internal.h"

#include <ovrin/checksum.h>
#include <ovrin/errno.h>
#include <ovrin/gro_cells.h>
#include <ovrin/net.h>
#include <ovrin/netdev_path.h>
#include <ovrin/netdevice.h>
#include <ovrin/percpu.h>
#include <ovrin/rcupdate.h>
#include <ovrin/string.h>

namespace {

// Flows held per context at most.
constexpr int MAX_GRO_SKBS = 8;

void napi_gro_complete(struct sk_buff *skb)
{
	skb->next = nullptr;
	if (NAPI_GRO_CB(skb)->count == 1) {
		// Nothing was merged into it: an ordinary packet.
		skb_shinfo(skb)->gso_size = 0;
	} else {
		rcu_read_lock();
		struct packet_offload *ptype = gro_find_complete_by_type(skb->protocol);
		int err = ptype ? ptype->callbacks.gro_complete(skb, 0) : -ENOENT;
		rcu_read_unlock();
		if (err) {
			WARN_ON(ptype);
			kfree_skb(skb);
			return;
		}
	}
	netif_receive_skb(skb);
}

// Unlinks and completes the oldest held packet (the list's last).
void gro_flush_oldest(struct napi_struct *napi)
{
	struct sk_buff **pp = &napi->gro_list;
	while ((*pp)->next)
		pp = &(*pp)->next;
	struct sk_buff *oldest = *pp;
	*pp = nullptr;
	napi->gro_count--;
	napi_gro_complete(oldest);
}

// Held packets start as candidates of the same flow when the device and
// link-layer header match.
void gro_list_prepare(struct napi_struct *napi, struct sk_buff *skb)
{
	unsigned int maclen = skb->dev->hard_header_len;
	for (struct sk_buff *p = napi->gro_list; p; p = p->next) {
		bool diffs = p->dev != skb->dev || p->vlan_tci != skb->vlan_tci;
		if (!diffs && maclen && skb_mac_header_was_set(p) && skb_mac_header_was_set(skb))
			diffs = memcmp(skb_mac_header(p), skb_mac_header(skb), maclen) != 0;
		NAPI_GRO_CB(p)->same_flow = !diffs;
	}
}

gro_result_t dev_gro_receive(struct napi_struct *napi, struct sk_buff *skb)
{
	if (!(skb->dev->features & NETIF_F_GRO) || skb_is_gso(skb) || skb_has_frag_list(skb))
		return GRO_NORMAL;
	rcu_read_lock();
	struct packet_offload *ptype = gro_find_receive_by_type(skb->protocol);
	if (!ptype || !ptype->callbacks.gro_receive) {
		rcu_read_unlock();
		return GRO_NORMAL;
	}
	gro_list_prepare(napi, skb);
	struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
	cb->data_offset = 0;
	cb->flush = 0;
	cb->flush_id = 0;
	cb->count = 1;
	cb->same_flow = 0;
	cb->free = 0;
	cb->encap_mark = 0;
	cb->is_flist = 0;
	cb->recursion_counter = 0;
	cb->is_atomic = 1;
	cb->csum_valid = skb->ip_summed == CHECKSUM_UNNECESSARY;
	cb->csum_cnt = skb->ip_summed == CHECKSUM_UNNECESSARY ? skb->csum_level + 1 : 0;
	cb->csum = skb->ip_summed == CHECKSUM_COMPLETE ? skb->csum : 0;
	cb->last = skb;
	struct sk_buff *pp = ptype->callbacks.gro_receive(napi->gro_list, skb);
	rcu_read_unlock();
	bool same_flow = cb->same_flow;
	gro_result_t ret = cb->free ? GRO_MERGED_FREE : GRO_MERGED;
	if (pp) {
		// The protocol ended that flow: it goes up now.
		struct sk_buff **link = &napi->gro_list;
		while (*link && *link != pp)
			link = &(*link)->next;
		if (*link) {
			*link = pp->next;
			napi->gro_count--;
			napi_gro_complete(pp);
		}
	}
	if (same_flow)
		return ret;
	if (cb->flush)
		return GRO_NORMAL;
	if (napi->gro_count >= MAX_GRO_SKBS)
		gro_flush_oldest(napi);
	// A new flow: its payload is the size of the segments merged into
	// it.
	skb_shinfo(skb)->gso_size = u16(skb_gro_len(skb));
	skb->next = napi->gro_list;
	napi->gro_list = skb;
	napi->gro_count++;
	return GRO_HELD;
}

} // namespace

extern "C" {

gro_result_t napi_gro_receive(struct napi_struct *napi, struct sk_buff *skb)
{
	gro_result_t ret = dev_gro_receive(napi, skb);
	switch (ret) {
	case GRO_NORMAL:
		netif_receive_skb(skb);
		break;
	case GRO_MERGED_FREE:
		if (NAPI_GRO_CB(skb)->free == NAPI_GRO_FREE_STOLEN_HEAD)
			kfree_skb_partial(skb, true);
		else
			__kfree_skb(skb);
		break;
	default:
		break;
	}
	return ret;
}

void napi_gro_flush(struct napi_struct *napi, bool)
{
	while (napi->gro_list)
		gro_flush_oldest(napi);
}

__sum16 __skb_gro_checksum_complete(struct sk_buff *skb)
{
	__wsum wsum = skb_checksum(skb, int(skb_gro_offset(skb)), int(skb_gro_len(skb)), 0);
	__sum16 sum = csum_fold(csum_add(NAPI_GRO_CB(skb)->csum, wsum));
	NAPI_GRO_CB(skb)->csum = wsum;
	NAPI_GRO_CB(skb)->csum_valid = 1;
	return sum;
}

} // extern "C"

// ---------------------------------------------------------------------
// GRO cells.

namespace {

struct gro_cell {
	struct sk_buff_head napi_skbs;
	struct napi_struct napi;
};

int gro_cell_poll(struct napi_struct *napi, int budget)
{
	struct gro_cell *cell = container_of(napi, struct gro_cell, napi);
	int work_done = 0;
	while (work_done < budget) {
		struct sk_buff *skb = __skb_dequeue(&cell->napi_skbs);
		if (!skb)
			break;
		napi_gro_receive(napi, skb);
		work_done++;
	}
	if (work_done < budget)
		napi_complete_done(napi, work_done);
	return work_done;
}

} // namespace

extern "C" {

__cold int gro_cells_init(struct gro_cells *gcells, struct net_device *dev)
{
	gcells->cells = alloc_percpu(struct gro_cell);
	if (!gcells->cells)
		return -ENOMEM;
	struct gro_cell *cell = this_cpu_ptr(static_cast<struct gro_cell *>(gcells->cells));
	__skb_queue_head_init(&cell->napi_skbs);
	netif_napi_add(dev, &cell->napi, gro_cell_poll, weight_p);
	napi_enable(&cell->napi);
	return 0;
}

int gro_cells_receive(struct gro_cells *gcells, struct sk_buff *skb)
{
	struct net_device *dev = skb->dev;
	rcu_read_lock();
	int res;
	if (!(dev->flags & IFF_UP)) {
		atomic_long_inc(&dev->rx_dropped);
		kfree_skb(skb);
		res = NET_RX_DROP;
	} else if (!gcells->cells || skb_cloned(skb) || !(dev->features & NETIF_F_GRO)) {
		res = netif_rx(skb);
	} else {
		struct gro_cell *cell = this_cpu_ptr(static_cast<struct gro_cell *>(gcells->cells));
		if (skb_queue_len(&cell->napi_skbs) > u32(netdev_max_backlog)) {
			atomic_long_inc(&dev->rx_dropped);
			kfree_skb(skb);
			res = NET_RX_DROP;
		} else {
			__skb_queue_tail(&cell->napi_skbs, skb);
			if (skb_queue_len(&cell->napi_skbs) == 1)
				napi_schedule(&cell->napi);
			res = NET_RX_SUCCESS;
		}
	}
	rcu_read_unlock();
	return res;
}

__cold void gro_cells_destroy(struct gro_cells *gcells)
{
	if (!gcells->cells)
		return;
	struct gro_cell *cell = this_cpu_ptr(static_cast<struct gro_cell *>(gcells->cells));
	napi_disable(&cell->napi);
	netif_napi_del(&cell->napi);
	__skb_queue_purge(&cell->napi_skbs);
	free_percpu(gcells->cells);
	gcells->cells = nullptr;
}

} // extern "C"
