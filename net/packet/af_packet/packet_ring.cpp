// The packet socket's receive ring (PACKET_RX_RING, versions 1 and 2):
// frames the kernel fills with a header, the link-layer address and the
// packet, handed to user space by the frame's status word and back by
// user space's writing TP_STATUS_KERNEL into it.
//
// The caches are virtually indexed and tagged: the kernel's mapping of
// the ring and every user mapping would be aliases with lines of their
// own, so both are mapped uncached (bufferable), and the pages' linear-map
// lines are flushed once at allocation, so that no stale line can be
// written back over the ring later.
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/ktime.h>
#include <ovrin/mm.h>
#include <ovrin/net.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/vm_area.h>
#include <ovrin/vmalloc.h>
#include <asm/cacheflush.h>
#include <asm/pgtable.h>

#include "packet_internal.h"

namespace {

// No ring may take more than this: the pages stay pinned while it lives.
constexpr unsigned long ring_max_bytes = 64ul << 20;

char *frame_at(const struct packet_ring *ring, unsigned int i)
{
	unsigned int block = i / ring->frames_per_block;
	unsigned int in_block = i % ring->frames_per_block;
	return ring->buf + block * ring->block_size + in_block * ring->frame_size;
}

// The status word at the frame's start, in both versions.
u32 frame_status(const char *frame)
{
	return READ_ONCE(*reinterpret_cast<const volatile u32 *>(frame));
}

char *alloc_ring_area(unsigned int nr_pages)
{
	auto **pages = static_cast<struct page **>(vmalloc(nr_pages * sizeof(struct page *)));
	if (!pages)
		return nullptr;
	unsigned int i;
	for (i = 0; i < nr_pages; i++) {
		pages[i] = alloc_page(GFP_KERNEL | __GFP_NOWARN);
		if (!pages[i])
			break;
		void *addr = page_address(pages[i]);
		cpu_cache.flush_kern_dcache_area(addr, PAGE_SIZE);
		outer_flush_range(__pa(addr), __pa(addr) + PAGE_SIZE);
	}
	char *area = nullptr;
	if (i == nr_pages)
		area = static_cast<char *>(
			vmap(pages, nr_pages, VMAREA_VMAP | VMAREA_USERMAP, pgprot_writecombine(PAGE_KERNEL)));
	if (!area) {
		while (i--)
			__free_page(pages[i]);
	}
	// The area keeps its pages: vmap's mapping is what frees them.
	vfree(pages);
	if (area)
		memset(area, 0, size_t(nr_pages) * PAGE_SIZE);
	return area;
}

void free_ring_area(char *area, unsigned int size)
{
	for (unsigned int off = 0; off < size; off += PAGE_SIZE) {
		struct page *page = vmalloc_to_page(area + off);
		__free_page(page);
	}
	vunmap(area);
}

} // namespace

namespace packet {

void free_ring(struct packet_ring *ring)
{
	if (!ring->buf)
		return;
	char *buf = ring->buf;
	unsigned int size = ring->size;
	*ring = {};
	// The pages leave the area before they are freed.
	struct page **pages = static_cast<struct page **>(vmalloc(size / PAGE_SIZE * sizeof(struct page *)));
	if (!pages) {
		free_ring_area(buf, size);
		return;
	}
	for (unsigned int i = 0; i < size / PAGE_SIZE; i++)
		pages[i] = vmalloc_to_page(buf + size_t(i) * PAGE_SIZE);
	vunmap(buf);
	for (unsigned int i = 0; i < size / PAGE_SIZE; i++)
		__free_page(pages[i]);
	vfree(pages);
}

// Called under the rtnl lock and the ring's; the tap is taken off while
// the ring changes.
int set_ring(struct packet_sock *po, const struct tpacket_req *req)
{
	if (!req->tp_block_nr) {
		if (req->tp_frame_nr)
			return -EINVAL;
	} else {
		if (!req->tp_block_size || req->tp_block_size % PAGE_SIZE)
			return -EINVAL;
		if (req->tp_frame_size < packet_hdrlen(po->version) + po->tp_reserve ||
		    req->tp_frame_size % TPACKET_ALIGNMENT || req->tp_frame_size > req->tp_block_size)
			return -EINVAL;
		unsigned int per_block = req->tp_block_size / req->tp_frame_size;
		if (u64(per_block) * req->tp_block_nr != req->tp_frame_nr)
			return -EINVAL;
		if (u64(req->tp_block_size) * req->tp_block_nr > ring_max_bytes)
			return -EINVAL;
	}
	if (atomic_read(&po->mapped))
		return -EBUSY;
	struct packet_ring ring = {};
	if (req->tp_block_nr) {
		ring.block_size = req->tp_block_size;
		ring.frame_size = req->tp_frame_size;
		ring.frames_per_block = req->tp_block_size / req->tp_frame_size;
		ring.frame_nr = req->tp_frame_nr;
		ring.size = req->tp_block_size * req->tp_block_nr;
		ring.buf = alloc_ring_area(ring.size / PAGE_SIZE);
		if (!ring.buf)
			return -ENOMEM;
	}
	bool was_running = po->running;
	unregister_hook(po);
	struct packet_ring old;
	spin_lock_bh(&po->sk.sk_receive_queue.lock);
	old = po->rx_ring;
	po->rx_ring = ring;
	spin_unlock_bh(&po->sk.sk_receive_queue.lock);
	if (was_running)
		register_hook(po);
	free_ring(&old);
	return 0;
}

int ring_rcv(struct packet_sock *po, struct sk_buff *skb, struct net_device *dev, struct net_device *orig_dev,
	     unsigned int origlen)
{
	struct sock *sk = &po->sk;
	struct packet_ring *ring = &po->rx_ring;
	unsigned int hdrlen = packet_hdrlen(po->version);
	unsigned int snaplen = skb->len;
	unsigned int macoff, netoff;
	if (sk->sk_type == SOCK_DGRAM) {
		macoff = netoff = TPACKET_ALIGN(hdrlen + 16) + po->tp_reserve;
	} else {
		unsigned int maclen = unsigned(skb_network_offset(skb) > 0 ? skb_network_offset(skb) : 0);
		netoff = TPACKET_ALIGN(hdrlen + (maclen < 16 ? 16 : maclen)) + po->tp_reserve;
		macoff = netoff - maclen;
	}
	if (netoff > 0xffff)
		goto drop;
	{
		char *h;
		u32 status = TP_STATUS_USER;
		spin_lock(&sk->sk_receive_queue.lock);
		h = frame_at(ring, ring->head);
		if (frame_status(h) != TP_STATUS_KERNEL) {
			po->stat_drops++;
			spin_unlock(&sk->sk_receive_queue.lock);
			sk->sk_data_ready(sk);
			goto drop;
		}
		ring->head = ring->head + 1 == ring->frame_nr ? 0 : ring->head + 1;
		po->stat_packets++;
		if (po->stat_drops)
			status |= TP_STATUS_LOSING;
		spin_unlock(&sk->sk_receive_queue.lock);

		if (macoff + snaplen > ring->frame_size)
			snaplen = macoff < ring->frame_size ? ring->frame_size - macoff : 0;
		if (snaplen)
			skb_copy_bits(skb, 0, h + macoff, int(snaplen));
		if (skb->ip_summed == CHECKSUM_PARTIAL)
			status |= TP_STATUS_CSUMNOTREADY;
		struct timespec64 ts = ktime_to_timespec64(ktime_get_real());
		status |= TP_STATUS_TS_SOFTWARE;
		if (po->version == TPACKET_V2) {
			auto *h2 = reinterpret_cast<struct tpacket2_hdr *>(h);
			h2->tp_len = origlen;
			h2->tp_snaplen = snaplen;
			h2->tp_mac = u16(macoff);
			h2->tp_net = u16(netoff);
			h2->tp_sec = u32(ts.tv_sec);
			h2->tp_nsec = u32(ts.tv_nsec);
			h2->tp_vlan_tci = skb->vlan_present ? skb->vlan_tci : 0;
			h2->tp_vlan_tpid = skb->vlan_present ? ntohs(skb->vlan_proto) : 0;
			if (skb->vlan_present)
				status |= TP_STATUS_VLAN_VALID | TP_STATUS_VLAN_TPID_VALID;
			memset(h2->tp_padding, 0, sizeof h2->tp_padding);
		} else {
			auto *h1 = reinterpret_cast<struct tpacket_hdr *>(h);
			h1->tp_len = origlen;
			h1->tp_snaplen = snaplen;
			h1->tp_mac = u16(macoff);
			h1->tp_net = u16(netoff);
			h1->tp_sec = u32(ts.tv_sec);
			h1->tp_usec = u32(ts.tv_nsec / 1000);
		}
		unsigned int sll_at = po->version == TPACKET_V2 ? TPACKET_ALIGN(sizeof(struct tpacket2_hdr))
								: TPACKET_ALIGN(sizeof(struct tpacket_hdr));
		fill_sll(skb, dev, orig_dev, po->origdev, reinterpret_cast<struct sockaddr_ll *>(h + sll_at));
		// The frame is whole before user space may see it as its own:
		// one processor, and the write buffer drains the uncached
		// stores in order, so the compiler's order is enough.
		barrier();
		*reinterpret_cast<volatile u32 *>(h) = status;
	}
	sk->sk_data_ready(sk);
	consume_skb(skb);
	return 0;
drop:
	kfree_skb(skb);
	return 0;
}

// Something is ready when the frame before the next to fill is user
// space's: it takes the frames in the order they were filled.
bool ring_readable(struct packet_sock *po)
{
	struct packet_ring *ring = &po->rx_ring;
	bool ready = false;
	spin_lock_bh(&po->sk.sk_receive_queue.lock);
	if (ring->buf) {
		unsigned int prev = ring->head ? ring->head - 1 : ring->frame_nr - 1;
		ready = frame_status(frame_at(ring, prev)) != TP_STATUS_KERNEL;
	}
	spin_unlock_bh(&po->sk.sk_receive_queue.lock);
	return ready;
}

} // namespace packet

namespace {

void ring_vm_open(struct vm_area_struct *vma)
{
	auto *po = static_cast<struct packet_sock *>(vma->vm_private_data);
	atomic_inc(&po->mapped);
}

void ring_vm_close(struct vm_area_struct *vma)
{
	auto *po = static_cast<struct packet_sock *>(vma->vm_private_data);
	atomic_dec(&po->mapped);
}

const struct vm_operations_struct ring_vm_ops = {
	.open = ring_vm_open,
	.close = ring_vm_close,
};

} // namespace

namespace packet {

// The whole ring, from its start: nothing else of it may be mapped.
int mmap(struct file *, struct socket *sock, struct vm_area_struct *vma)
{
	struct packet_sock *po = pkt_sk(sock->sk);
	if (vma->vm_pgoff)
		return -EINVAL;
	unsigned long size = vma->vm_end - vma->vm_start;
	ovrin::mutex_guard ring(po->ring_mutex);
	if (!po->rx_ring.buf || size != po->rx_ring.size)
		return -EINVAL;
	vma->vm_page_prot = pgprot_writecombine(vma->vm_page_prot);
	int err = remap_vmalloc_range(vma, po->rx_ring.buf, 0);
	if (err)
		return err;
	vma->vm_private_data = po;
	vma->vm_ops = &ring_vm_ops;
	atomic_inc(&po->mapped);
	return 0;
}

} // namespace packet
