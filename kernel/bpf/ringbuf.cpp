// Ring-buffer maps: many producers (programs) reserve variable-length
// records in a power-of-two ring, fill them and commit them; one consumer
// in user space reads them through a shared mapping and moves its own
// position on.  The data pages are mapped twice in a row, so that a
// record running past the end is one contiguous piece on both sides.
//
// The caches are virtually indexed and tagged: the kernel's mapping, its
// second copy of the data pages and every user mapping are aliases with
// lines of their own.  Every page user space may see is therefore mapped
// uncached (bufferable) on both sides, and the pages' linear-map lines are
// flushed once at creation, so that no stale line can ever be written back
// over the ring.
#include <ovrin/bpf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/irq_work.h>
#include <ovrin/irqflags.h>
#include <ovrin/log2.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/poll.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/vm_area.h>
#include <ovrin/vmalloc.h>
#include <ovrin/wait.h>
#include <asm/cacheflush.h>
#include <asm/pgtable.h>
#include <uapi/ovrin/epoll.h>

namespace {

constexpr u32 ringbuf_create_flags = BPF_F_NUMA_NODE;
// Pages before the data: the kernel's own, the consumer's, the producer's.
constexpr u32 header_pages = 3;
constexpr u32 max_record_size = 0x3fffffff;

struct bpf_ringbuf {
	wait_queue_head_t waitq;
	struct irq_work work;
	u64 mask;
	struct page **pages;
	int nr_pages;
	spinlock_t spinlock;
	// Written by user space only.
	unsigned long consumer_pos __aligned(PAGE_SIZE);
	unsigned long producer_pos __aligned(PAGE_SIZE);
	unsigned long pending_pos;
	char data[] __aligned(PAGE_SIZE);
};

static_assert(offsetof(struct bpf_ringbuf, consumer_pos) == PAGE_SIZE);
static_assert(offsetof(struct bpf_ringbuf, producer_pos) == 2 * PAGE_SIZE);
static_assert(offsetof(struct bpf_ringbuf, data) == header_pages * PAGE_SIZE);

struct bpf_ringbuf_map {
	struct bpf_map map;
	struct bpf_map_memory memory;
	struct bpf_ringbuf *rb;
};

struct bpf_ringbuf *ring_of(struct bpf_map *map)
{
	return container_of(map, struct bpf_ringbuf_map, map)->rb;
}

// A record's whole size: header and data, rounded up to 8 bytes.
u32 record_size(u32 len)
{
	return (len + BPF_RINGBUF_HDR_SZ + 7) & ~7u;
}

void bpf_ringbuf_notify(struct irq_work *work)
{
	struct bpf_ringbuf *rb = container_of(work, struct bpf_ringbuf, work);
	wake_up_all(&rb->waitq);
}

void free_ring_pages(struct page **pages, u32 count)
{
	for (u32 i = 0; i < count; i++)
		__free_page(pages[i]);
	kvfree(pages);
}

struct bpf_ringbuf *bpf_ringbuf_area_alloc(u64 data_sz, int numa_node)
{
	u32 nr_data_pages = u32(data_sz >> PAGE_SHIFT);
	u32 nr_meta_pages = header_pages;
	u32 nr_pages = nr_meta_pages + nr_data_pages;
	u32 array_size = (nr_meta_pages + 2 * nr_data_pages) * u32(sizeof(struct page *));
	auto **pages = static_cast<struct page **>(kvmalloc_node(array_size, GFP_KERNEL, numa_node));
	if (!pages)
		return nullptr;
	for (u32 i = 0; i < nr_pages; i++) {
		struct page *page = alloc_pages_node(numa_node, GFP_KERNEL | __GFP_ZERO | __GFP_NOWARN, 0);
		if (!page) {
			free_ring_pages(pages, i);
			return nullptr;
		}
		// The zeros went through the linear map's cached lines: push
		// them to memory and drop the lines, which the uncached
		// mappings below would never see again.
		void *addr = page_address(page);
		cpu_cache.flush_kern_dcache_area(addr, PAGE_SIZE);
		outer_flush_range(__pa(addr), __pa(addr) + PAGE_SIZE);
		pages[i] = page;
		if (i >= nr_meta_pages)
			pages[nr_data_pages + i] = page;
	}
	void *area = vmap(pages, nr_meta_pages + 2 * nr_data_pages, VMAREA_VMAP | VMAREA_USERMAP,
			  pgprot_writecombine(PAGE_KERNEL));
	if (!area) {
		free_ring_pages(pages, nr_pages);
		return nullptr;
	}
	auto *rb = static_cast<struct bpf_ringbuf *>(area);
	rb->pages = pages;
	rb->nr_pages = int(nr_pages);
	return rb;
}

struct bpf_map *ringbuf_map_alloc(union bpf_attr *attr)
{
	if ((attr->map_flags & ~ringbuf_create_flags) || attr->key_size || attr->value_size ||
	    !is_power_of_2(attr->max_entries) || (attr->max_entries & (PAGE_SIZE - 1)))
		return static_cast<struct bpf_map *>(ERR_PTR(-EINVAL));
	auto *rb_map = static_cast<struct bpf_ringbuf_map *>(kzalloc(sizeof(struct bpf_ringbuf_map), GFP_USER));
	if (!rb_map)
		return static_cast<struct bpf_map *>(ERR_PTR(-ENOMEM));
	bpf_map_init_from_attr(&rb_map->map, attr);
	u64 cost = sizeof(struct bpf_ringbuf_map) + u64(header_pages) * PAGE_SIZE + attr->max_entries;
	int err = bpf_map_charge_init(&rb_map->map.memory, cost);
	if (err) {
		kfree(rb_map);
		return static_cast<struct bpf_map *>(ERR_PTR(err));
	}
	struct bpf_ringbuf *rb = bpf_ringbuf_area_alloc(attr->max_entries, rb_map->map.numa_node);
	if (!rb) {
		bpf_map_charge_finish(&rb_map->map.memory);
		kfree(rb_map);
		return static_cast<struct bpf_map *>(ERR_PTR(-ENOMEM));
	}
	init_waitqueue_head(&rb->waitq);
	init_irq_work(&rb->work, bpf_ringbuf_notify);
	spin_lock_init(&rb->spinlock);
	rb->mask = attr->max_entries - 1;
	rb->consumer_pos = 0;
	rb->producer_pos = 0;
	rb->pending_pos = 0;
	rb_map->rb = rb;
	return &rb_map->map;
}

void ringbuf_map_free(struct bpf_map *map)
{
	auto *rb_map = container_of(map, struct bpf_ringbuf_map, map);
	struct bpf_ringbuf *rb = rb_map->rb;
	struct page **pages = rb->pages;
	u32 nr_pages = u32(rb->nr_pages);
	// A wake-up still queued lives in the ring's first page.  Only the
	// tick runs queued works here, so run it now rather than wait.
	if (irq_work_is_busy(&rb->work)) {
		unsigned long flags;
		local_irq_save(flags);
		irq_work_run();
		local_irq_restore(flags);
	}
	irq_work_sync(&rb->work);
	vunmap(rb);
	free_ring_pages(pages, nr_pages);
	kfree(rb_map);
}

void *ringbuf_map_lookup_elem(struct bpf_map *, void *)
{
	return ERR_PTR(-ENOTSUPP);
}

int ringbuf_map_update_elem(struct bpf_map *, void *, void *, u64)
{
	return -ENOTSUPP;
}

int ringbuf_map_delete_elem(struct bpf_map *, void *)
{
	return -ENOTSUPP;
}

int ringbuf_map_get_next_key(struct bpf_map *, void *, void *)
{
	return -ENOTSUPP;
}

// File page 0 is the consumer's page, page 1 the producer's, then the
// data twice.  Only the consumer's page is ever writable.
int ringbuf_map_mmap(struct bpf_map *map, struct vm_area_struct *vma)
{
	struct bpf_ringbuf *rb = ring_of(map);
	if (vma->vm_flags & VM_WRITE) {
		if (vma->vm_pgoff != 0 || vma->vm_end - vma->vm_start != PAGE_SIZE)
			return -EPERM;
	} else {
		vma->vm_flags &= ~VM_MAYWRITE;
	}
	vma->vm_page_prot = pgprot_writecombine(vma->vm_page_prot);
	return remap_vmalloc_range(vma, rb, vma->vm_pgoff + 1);
}

unsigned long ringbuf_avail_data_sz(struct bpf_ringbuf *rb)
{
	unsigned long cons_pos = READ_ONCE(rb->consumer_pos);
	barrier();
	unsigned long prod_pos = READ_ONCE(rb->producer_pos);
	return prod_pos - cons_pos;
}

unsigned int ringbuf_map_poll(struct bpf_map *map, struct file *filp, struct poll_table_struct *pts)
{
	struct bpf_ringbuf *rb = ring_of(map);
	poll_wait(filp, &rb->waitq, pts);
	return ringbuf_avail_data_sz(rb) ? EPOLLIN | EPOLLRDNORM : 0;
}

// Inlined into the reserve helper: it is the hot half of every record.
__always_inline void *__bpf_ringbuf_reserve(struct bpf_ringbuf *rb, u64 size)
{
	if (unlikely(size > max_record_size))
		return nullptr;
	// The ring is smaller than 4 GiB: the mask fits its low word.  A
	// record larger than the ring needs no test of its own: it would
	// put the producer more than the mask ahead of pending_pos, which
	// is never past producer_pos.
	unsigned long mask = static_cast<unsigned long>(rb->mask);
	u32 len = record_size(u32(size));
	unsigned long cons_pos = READ_ONCE(rb->consumer_pos);
	ovrin::spin_lock_irqsave_guard lock(rb->spinlock);
	unsigned long prod_pos = rb->producer_pos;
	unsigned long pend_pos = rb->pending_pos;
	// Step over the records committed since; the oldest busy one stops.
	while (pend_pos < prod_pos) {
		u32 hdr_len = READ_ONCE(reinterpret_cast<struct bpf_ringbuf_hdr *>(rb->data + (pend_pos & mask))->len);
		if (hdr_len & BPF_RINGBUF_BUSY_BIT)
			break;
		pend_pos += record_size(hdr_len & ~BPF_RINGBUF_DISCARD_BIT);
	}
	rb->pending_pos = pend_pos;
	unsigned long new_prod_pos = prod_pos + len;
	// Never over a record the consumer has not passed, nor over one
	// still being written.
	if (new_prod_pos - cons_pos > mask || new_prod_pos - pend_pos > mask)
		return nullptr;
	auto *hdr = reinterpret_cast<struct bpf_ringbuf_hdr *>(rb->data + (prod_pos & mask));
	hdr->len = u32(size) | BPF_RINGBUF_BUSY_BIT;
	hdr->pg_off = u32((reinterpret_cast<unsigned long>(hdr) - reinterpret_cast<unsigned long>(rb)) >> PAGE_SHIFT);
	barrier();
	WRITE_ONCE(rb->producer_pos, new_prod_pos);
	return hdr + 1;
}

__always_inline void bpf_ringbuf_commit(void *sample, u64 flags, bool discard)
{
	auto *hdr = static_cast<struct bpf_ringbuf_hdr *>(sample) - 1;
	auto *rb = reinterpret_cast<struct bpf_ringbuf *>((reinterpret_cast<unsigned long>(hdr) & PAGE_MASK) -
							  (unsigned long)(hdr->pg_off) * PAGE_SIZE);
	u32 new_len = hdr->len & ~BPF_RINGBUF_BUSY_BIT;
	if (discard)
		new_len |= BPF_RINGBUF_DISCARD_BIT;
	barrier();
	WRITE_ONCE(hdr->len, new_len);
	barrier();
	unsigned long rec_pos = reinterpret_cast<char *>(hdr) - rb->data;
	unsigned long cons_pos = READ_ONCE(rb->consumer_pos) & rb->mask;
	if (flags & BPF_RB_FORCE_WAKEUP)
		irq_work_queue(&rb->work);
	else if (cons_pos == rec_pos && !(flags & BPF_RB_NO_WAKEUP))
		irq_work_queue(&rb->work);
}

// Where the parse of the kernel's own type information leaves the map
// structure's type ID.
int ringbuf_btf_id;

} // namespace

extern "C" {

// Reserve and commit run for every record a program writes: they are
// left out of function tracing.
notrace u64 bpf_ringbuf_reserve(u64 map, u64 size, u64 flags, u64, u64)
{
	if (unlikely(flags))
		return 0;
	return reinterpret_cast<unsigned long>(
		__bpf_ringbuf_reserve(ring_of(reinterpret_cast<struct bpf_map *>(map)), size));
}

notrace u64 bpf_ringbuf_submit(u64 sample, u64 flags, u64, u64, u64)
{
	bpf_ringbuf_commit(reinterpret_cast<void *>(static_cast<unsigned long>(sample)), flags, false);
	return 0;
}

notrace u64 bpf_ringbuf_discard(u64 sample, u64 flags, u64, u64, u64)
{
	bpf_ringbuf_commit(reinterpret_cast<void *>(static_cast<unsigned long>(sample)), flags, true);
	return 0;
}

u64 bpf_ringbuf_output(u64 map, u64 data, u64 size, u64 flags, u64)
{
	if (unlikely(flags & ~(BPF_RB_NO_WAKEUP | BPF_RB_FORCE_WAKEUP)))
		return u64(-EINVAL);
	struct bpf_ringbuf *rb = ring_of(reinterpret_cast<struct bpf_map *>(map));
	void *rec = __bpf_ringbuf_reserve(rb, size);
	if (!rec)
		return u64(-EAGAIN);
	memcpy(rec, reinterpret_cast<void *>(static_cast<unsigned long>(data)), size_t(size));
	bpf_ringbuf_commit(rec, flags, false);
	return 0;
}

u64 bpf_ringbuf_query(u64 map, u64 flags, u64, u64, u64)
{
	struct bpf_ringbuf *rb = ring_of(reinterpret_cast<struct bpf_map *>(map));
	switch (flags) {
	case BPF_RB_AVAIL_DATA:
		return ringbuf_avail_data_sz(rb);
	case BPF_RB_RING_SIZE:
		return rb->mask + 1;
	case BPF_RB_CONS_POS:
		return READ_ONCE(rb->consumer_pos);
	case BPF_RB_PROD_POS:
		return READ_ONCE(rb->producer_pos);
	default:
		return 0;
	}
}

constinit const struct bpf_func_proto bpf_ringbuf_output_proto = {
	.func = bpf_ringbuf_output,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_CONST_MAP_PTR, ARG_PTR_TO_MEM, ARG_CONST_SIZE_OR_ZERO, ARG_ANYTHING}};
constinit const struct bpf_func_proto bpf_ringbuf_reserve_proto = {
	.func = bpf_ringbuf_reserve,
	.ret_type = RET_PTR_TO_ALLOC_MEM_OR_NULL,
	.arg_type = {ARG_CONST_MAP_PTR, ARG_CONST_ALLOC_SIZE_OR_ZERO, ARG_ANYTHING}};
constinit const struct bpf_func_proto bpf_ringbuf_submit_proto = {
	.func = bpf_ringbuf_submit, .ret_type = RET_VOID, .arg_type = {ARG_PTR_TO_ALLOC_MEM, ARG_ANYTHING}};
constinit const struct bpf_func_proto bpf_ringbuf_discard_proto = {
	.func = bpf_ringbuf_discard, .ret_type = RET_VOID, .arg_type = {ARG_PTR_TO_ALLOC_MEM, ARG_ANYTHING}};
constinit const struct bpf_func_proto bpf_ringbuf_query_proto = {
	.func = bpf_ringbuf_query, .ret_type = RET_INTEGER, .arg_type = {ARG_CONST_MAP_PTR, ARG_ANYTHING}};

constinit const struct bpf_map_ops ringbuf_map_ops = {
	.map_alloc = ringbuf_map_alloc,
	.map_free = ringbuf_map_free,
	.map_get_next_key = ringbuf_map_get_next_key,
	.map_lookup_elem = ringbuf_map_lookup_elem,
	.map_update_elem = ringbuf_map_update_elem,
	.map_delete_elem = ringbuf_map_delete_elem,
	.map_mmap = ringbuf_map_mmap,
	.map_poll = ringbuf_map_poll,
	.map_meta_equal = bpf_map_meta_equal,
	.map_btf_name = "bpf_ringbuf_map",
	.map_btf_id = &ringbuf_btf_id,
};

} // extern "C"
