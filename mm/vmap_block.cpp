// Small vm_map_ram mappings: 4 MiB blocks of the vmalloc area handed out
// with a bump allocator, whose unmapped pages are only flushed from the TLB
// at the next alias flush, and the alias flush itself.
#include "vmalloc_internal.h"

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/mm.h>
#include <ovrin/bitops.h> // BITS_PER_LONG, which the XArray header uses
#include <ovrin/sched.h>
#include <ovrin/xarray.h>

using namespace vmalloc_detail;

namespace {

constexpr unsigned long VMAP_BBMAP_BITS = 1024; // pages of a block
constexpr unsigned long VMAP_BLOCK_SIZE = VMAP_BBMAP_BITS * PAGE_SIZE;
constexpr unsigned int VMAP_MAX_ALLOC = 32;

struct vmap_block {
	spinlock_t lock;
	struct vmap_area *va;
	unsigned long free, dirty;
	unsigned long dirty_min, dirty_max;
	struct list_head free_list; // on the queue while free pages remain
	struct list_head purge;
};

struct vmap_block_queue {
	spinlock_t lock;
	struct list_head free;
} vmap_block_queue = {__SPIN_LOCK_UNLOCKED(vmap_block_queue.lock), LIST_HEAD_INIT(vmap_block_queue.free)};

// Every live block by its index: its offset in the vmalloc area in 4 MiB
// units.
DEFINE_XARRAY(vmap_blocks);

unsigned long addr_to_vb_idx(unsigned long addr)
{
	return (addr - VMALLOC_START) / VMAP_BLOCK_SIZE;
}

unsigned int order_of(unsigned int pages)
{
	unsigned int order = 0;
	while ((1U << order) < pages)
		order++;
	return order;
}

struct vmap_block *find_block(unsigned long addr)
{
	return static_cast<struct vmap_block *>(xa_load(&vmap_blocks, addr_to_vb_idx(addr)));
}

void free_vmap_block(struct vmap_block *vb)
{
	void *tmp = xa_erase(&vmap_blocks, addr_to_vb_idx(vb->va->va_start));
	BUG_ON(tmp != vb);
	free_vmap_area_noflush(vb->va);
	// Nothing reads the queue or the array without the locks here, so the
	// record can go at once rather than after a grace period.
	kfree(vb);
}

void *new_vmap_block(unsigned int order, int node)
{
	auto *vb = static_cast<struct vmap_block *>(kzalloc(sizeof(struct vmap_block), GFP_KERNEL));
	if (!vb)
		return ERR_PTR(-ENOMEM);
	struct vmap_area *va =
		alloc_vmap_area(VMAP_BLOCK_SIZE, VMAP_BLOCK_SIZE, VMALLOC_START, VMALLOC_END, node, GFP_KERNEL);
	if (IS_ERR(va)) {
		kfree(vb);
		return va;
	}
	BUG_ON((1UL << order) >= VMAP_BBMAP_BITS);
	spin_lock_init(&vb->lock);
	vb->va = va;
	vb->free = VMAP_BBMAP_BITS - (1UL << order);
	vb->dirty = 0;
	vb->dirty_min = VMAP_BBMAP_BITS;
	vb->dirty_max = 0;
	int err = xa_insert(&vmap_blocks, addr_to_vb_idx(va->va_start), vb, GFP_KERNEL);
	if (err) {
		kfree(vb);
		free_vmap_area(va);
		return ERR_PTR(err);
	}
	spin_lock(&vmap_block_queue.lock);
	list_add_tail(&vb->free_list, &vmap_block_queue.free);
	spin_unlock(&vmap_block_queue.lock);
	return reinterpret_cast<void *>(va->va_start);
}

void *vb_alloc(unsigned long size)
{
	BUG_ON(size & ~PAGE_MASK);
	BUG_ON(size > PAGE_SIZE * VMAP_MAX_ALLOC);
	if (WARN_ON(size == 0))
		return nullptr;
	unsigned int order = order_of(static_cast<unsigned int>(size >> PAGE_SHIFT));

	struct vmap_block *vb;
	void *vaddr = nullptr;
	spin_lock(&vmap_block_queue.lock);
	list_for_each_entry(vb, &vmap_block_queue.free, free_list) {
		if (vb->free < (1UL << order))
			continue;
		unsigned long pages_off = VMAP_BBMAP_BITS - vb->free;
		BUG_ON(pages_off + (1UL << order) > VMAP_BBMAP_BITS);
		vaddr = reinterpret_cast<void *>(vb->va->va_start + (pages_off << PAGE_SHIFT));
		vb->free -= 1UL << order;
		if (vb->free == 0)
			list_del(&vb->free_list);
		break;
	}
	spin_unlock(&vmap_block_queue.lock);
	if (!vaddr)
		vaddr = new_vmap_block(order, NUMA_NO_NODE);
	return vaddr;
}

void vb_free(unsigned long addr, unsigned long size)
{
	BUG_ON(size & ~PAGE_MASK);
	BUG_ON(size > PAGE_SIZE * VMAP_MAX_ALLOC);
	unsigned int order = order_of(static_cast<unsigned int>(size >> PAGE_SHIFT));
	flush_cache_all();
	unmap_kernel_range_noflush(addr, size);

	struct vmap_block *vb = find_block(addr);
	BUG_ON(!vb);
	unsigned long offset = (addr - vb->va->va_start) >> PAGE_SHIFT;
	if (offset < vb->dirty_min)
		vb->dirty_min = offset;
	if (offset + (1UL << order) > vb->dirty_max)
		vb->dirty_max = offset + (1UL << order);
	vb->dirty += 1UL << order;
	if (vb->dirty == VMAP_BBMAP_BITS) {
		BUG_ON(vb->free);
		free_vmap_block(vb);
	}
}

} // namespace

void purge_fragmented_blocks_allcpus()
{
	LIST_HEAD(purge);
	struct vmap_block *vb, *n;
	spin_lock(&vmap_block_queue.lock);
	list_for_each_entry_safe(vb, n, &vmap_block_queue.free, free_list) {
		if (vb->free + vb->dirty == VMAP_BBMAP_BITS && vb->dirty != VMAP_BBMAP_BITS) {
			vb->free = 0;
			vb->dirty = VMAP_BBMAP_BITS;
			vb->dirty_min = 0;
			vb->dirty_max = VMAP_BBMAP_BITS;
			list_del(&vb->free_list);
			list_add_tail(&vb->purge, &purge);
		}
	}
	spin_unlock(&vmap_block_queue.lock);
	list_for_each_entry_safe(vb, n, &purge, purge) {
		list_del(&vb->purge);
		free_vmap_block(vb);
	}
}

extern "C" void _vm_unmap_aliases(unsigned long start, unsigned long end, int flush)
{
	if (unlikely(!vmap_initialized))
		return;
	_cond_resched();
	struct vmap_block *vb;
	spin_lock(&vmap_block_queue.lock);
	list_for_each_entry(vb, &vmap_block_queue.free, free_list) {
		if (vb->dirty) {
			unsigned long s = vb->va->va_start + (vb->dirty_min << PAGE_SHIFT);
			unsigned long e = vb->va->va_start + (vb->dirty_max << PAGE_SHIFT);
			if (s < start)
				start = s;
			if (e > end)
				end = e;
			flush = 1;
		}
	}
	spin_unlock(&vmap_block_queue.lock);

	mutex_lock(&vmap_purge_lock);
	purge_fragmented_blocks_allcpus();
	if (!vmap_purge_lazy_locked(start, end) && flush)
		flush_tlb_kernel_range(start, end);
	mutex_unlock(&vmap_purge_lock);
}

extern "C" void *vm_map_ram(struct page **pages, unsigned int count, int node)
{
	unsigned long size = static_cast<unsigned long>(count) << PAGE_SHIFT;
	unsigned long addr;
	if (likely(count <= VMAP_MAX_ALLOC)) {
		void *mem = vb_alloc(size);
		if (IS_ERR_OR_NULL(mem))
			return nullptr;
		addr = reinterpret_cast<unsigned long>(mem);
	} else {
		struct vmap_area *va = alloc_vmap_area(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END, node, GFP_KERNEL);
		if (IS_ERR(va))
			return nullptr;
		addr = va->va_start;
	}
	if (map_kernel_range(addr, size, PAGE_KERNEL, pages) < 0) {
		vm_unmap_ram(reinterpret_cast<void *>(addr), count);
		return nullptr;
	}
	return reinterpret_cast<void *>(addr);
}

extern "C" void vm_unmap_ram(const void *mem, unsigned int count)
{
	unsigned long size = static_cast<unsigned long>(count) << PAGE_SHIFT;
	unsigned long addr = reinterpret_cast<unsigned long>(mem);
	_cond_resched();
	BUG_ON(!addr);
	BUG_ON(addr < VMALLOC_START);
	BUG_ON(addr > VMALLOC_END);
	BUG_ON(addr & ~PAGE_MASK);
	if (likely(count <= VMAP_MAX_ALLOC)) {
		vb_free(addr, size);
		return;
	}
	struct vmap_area *va = find_vmap_area(addr);
	BUG_ON(!va);
	free_unmap_vmap_area(va);
}
