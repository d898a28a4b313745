// Virtually contiguous areas: the vm_struct records over vmap ranges, the
// vmalloc family that fills them page by page, vmap of caller pages,
// freeing (deferred to a worker from interrupt context), and the early
// areas registered before the range allocator is up.
#include <ovrin/export.h>
#include "internal.h"
#include "vmalloc_internal.h"

#include <ovrin/atomic.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/limits.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/workqueue.h>

using namespace vmalloc_detail;

extern "C" {
struct vm_struct *vmlist;
}

namespace {

atomic_long_t nr_vmalloc_pages;
unsigned long vm_init_off;

struct vfree_deferred {
	struct llist_head list;
	struct work_struct wq;
} vfree_deferred;

void kvfree_array(const void *p)
{
	if (is_vmalloc_addr(p))
		vfree(p);
	else
		kfree(p);
}

void *kmalloc_node_array(size_t size, gfp_t gfp, int)
{
	return __kmalloc(size, gfp);
}

unsigned int ilog2_up(unsigned long n)
{
	unsigned int k = 0;
	while ((1UL << k) < n && k < 31)
		k++;
	return k;
}

void setup_vmalloc_vm(struct vm_struct *vm, struct vmap_area *va, unsigned long flags, const void *caller)
{
	spin_lock(&vmap_area_lock);
	vm->flags = flags;
	vm->addr = reinterpret_cast<void *>(va->va_start);
	vm->size = va->va_end - va->va_start;
	vm->caller = caller;
	va->vm = vm;
	spin_unlock(&vmap_area_lock);
}

void __vunmap(const void *addr, int deallocate_pages);

void free_work(struct work_struct *w)
{
	auto *p = container_of(w, struct vfree_deferred, wq);
	struct llist_node *t, *llnode;
	llist_for_each_safe(llnode, t, llist_del_all(&p->list))
		__vunmap(llnode, 1);
}

// The area's first word becomes the list link: nothing is allocated.
void __vfree_deferred(const void *addr)
{
	struct vfree_deferred *p = &vfree_deferred;
	if (llist_add(static_cast<struct llist_node *>(const_cast<void *>(addr)), &p->list))
		schedule_work(&p->wq);
}

// Unmaps the area and, for areas whose permissions were changed, flushes
// the aliases of its pages before they are reused.
void vm_remove_mappings(struct vm_struct *area, int deallocate_pages)
{
	bool flush_reset = area->flags & VMAREA_FLUSH_RESET_PERMS;
	remove_vm_area(area->addr);
	if (!flush_reset)
		return;
	if (!deallocate_pages) {
		vm_unmap_aliases();
		return;
	}
	unsigned long start = ULONG_MAX, end = 0;
	int flush_dmap = 0;
	for (unsigned int i = 0; i < area->nr_pages; i++) {
		if (PageHighMem(area->pages[i]))
			continue;
		unsigned long addr = reinterpret_cast<unsigned long>(page_address(area->pages[i]));
		if (addr) {
			if (addr < start)
				start = addr;
			if (addr + PAGE_SIZE > end)
				end = addr + PAGE_SIZE;
			flush_dmap = 1;
		}
	}
	// The direct-map permission hooks have nothing to change on this build.
	_vm_unmap_aliases(start, end, flush_dmap);
}

void __vunmap(const void *addr, int deallocate_pages)
{
	if (!addr)
		return;
	if (WARN(reinterpret_cast<unsigned long>(addr) & ~PAGE_MASK, "Trying to vfree() bad address (%p)\n", addr))
		return;
	struct vm_struct *area = find_vm_area(addr);
	if (unlikely(!area)) {
		WARN(1, KERN_ERR "Trying to vfree() nonexistent vm area (%p)\n", addr);
		return;
	}
	vm_remove_mappings(area, deallocate_pages);
	if (deallocate_pages) {
		for (unsigned int i = 0; i < area->nr_pages; i++) {
			BUG_ON(!area->pages[i]);
			__free_pages(area->pages[i], 0);
		}
		if (!(area->flags & VMAREA_MAP_PUT_PAGES))
			atomic_long_sub(area->nr_pages, &nr_vmalloc_pages);
		kvfree_array(area->pages);
	}
	kfree(area);
}

void *__vmalloc_area_node(struct vm_struct *area, gfp_t gfp_mask, pgprot_t prot, int node)
{
	const gfp_t nested_gfp = (gfp_mask & GFP_RECLAIM_MASK) | __GFP_ZERO;
	unsigned int nr_pages = get_vm_area_size(area) >> PAGE_SHIFT;
	unsigned long array_size = static_cast<unsigned long>(nr_pages) * sizeof(struct page *);
	gfp_t page_gfp = gfp_mask | __GFP_NOWARN;
	if (!(gfp_mask & (GFP_DMA | GFP_DMA32)))
		page_gfp |= __GFP_HIGHMEM;

	// The array comes from the slab when it can, even when larger than a
	// page: a nested area costs a range and mappings of its own, and the
	// clean-up below must be able to read it back.  A nested area is the
	// fallback when memory is too broken up for a multi-page block.
	gfp_t array_gfp = nested_gfp;
	if (array_size > PAGE_SIZE)
		array_gfp |= __GFP_NORETRY | __GFP_NOWARN;
	auto **pages = static_cast<struct page **>(kmalloc_node_array(array_size, array_gfp, node));
	if (!pages && array_size > PAGE_SIZE)
		pages = static_cast<struct page **>(__vmalloc_node(array_size, 1, nested_gfp, node, area->caller));
	if (!pages) {
		remove_vm_area(area->addr);
		kfree(area);
		return nullptr;
	}
	area->pages = pages;
	area->nr_pages = nr_pages;

	for (unsigned int i = 0; i < area->nr_pages; i++) {
		struct page *page = alloc_pages(page_gfp, 0);
		if (unlikely(!page)) {
			area->nr_pages = i;
			atomic_long_add(area->nr_pages, &nr_vmalloc_pages);
			goto fail;
		}
		area->pages[i] = page;
		if (gfpflags_allow_blocking(gfp_mask))
			_cond_resched();
	}
	atomic_long_add(area->nr_pages, &nr_vmalloc_pages);
	if (map_kernel_range(reinterpret_cast<unsigned long>(area->addr), get_vm_area_size(area), prot, pages) < 0)
		goto fail;
	return area->addr;

fail:
	warn_alloc(gfp_mask, nullptr, "vmalloc: allocation failure, allocated %ld of %ld bytes",
		   static_cast<long>(area->nr_pages) * PAGE_SIZE, static_cast<long>(area->size));
	// The area was never handed out: its range goes (with whatever part
	// was mapped), then the pages taken so far.  An entry found empty is
	// passed over, never trusted: the caller gets NULL, not a crash.
	remove_vm_area(area->addr);
	for (unsigned int i = 0; i < area->nr_pages; i++)
		if (likely(pages[i]))
			__free_pages(pages[i], 0);
	atomic_long_sub(area->nr_pages, &nr_vmalloc_pages);
	kvfree_array(pages);
	kfree(area);
	return nullptr;
}

} // namespace

extern "C" void vfree_deferred_init(void)
{
	init_llist_head(&vfree_deferred.list);
	INIT_WORK(&vfree_deferred.wq, free_work);
}

extern "C" struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long flags,
						unsigned long start, unsigned long end, int node, gfp_t gfp_mask,
						const void *caller)
{
	BUG_ON(in_interrupt());
	size = PAGE_ALIGN(size);
	if (unlikely(!size))
		return nullptr;
	if (flags & VMAREA_IOREMAP) {
		unsigned int k = ilog2_up(size);
		k = k < PAGE_SHIFT ? PAGE_SHIFT : k > 24 ? 24 : k;
		align = 1UL << k;
	}
	auto *area = static_cast<struct vm_struct *>(
		__kmalloc(sizeof(struct vm_struct), (gfp_mask & GFP_RECLAIM_MASK) | __GFP_ZERO));
	if (unlikely(!area))
		return nullptr;
	if (!(flags & VMAREA_NO_GUARD))
		size += PAGE_SIZE;
	struct vmap_area *va = alloc_vmap_area(size, align, start, end, node, gfp_mask);
	if (IS_ERR(va)) {
		kfree(area);
		return nullptr;
	}
	setup_vmalloc_vm(area, va, flags, caller);
	return area;
}

extern "C" struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
						  unsigned long end, const void *caller)
{
	return __get_vm_area_node(size, 1, flags, start, end, NUMA_NO_NODE, GFP_KERNEL, caller);
}

extern "C" struct vm_struct *get_vm_area(unsigned long size, unsigned long flags)
{
	return __get_vm_area_node(size, 1, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL,
				  __builtin_return_address(0));
}

extern "C" struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller)
{
	return __get_vm_area_node(size, 1, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL, caller);
}

extern "C" struct vm_struct *find_vm_area(const void *addr)
{
	struct vmap_area *va = find_vmap_area(reinterpret_cast<unsigned long>(addr));
	return va ? va->vm : nullptr;
}

extern "C" struct vm_struct *remove_vm_area(const void *addr)
{
	_cond_resched();
	spin_lock(&vmap_area_lock);
	struct vmap_area *va = __find_vmap_area(reinterpret_cast<unsigned long>(addr));
	if (va && va->vm) {
		struct vm_struct *vm = va->vm;
		va->vm = nullptr;
		spin_unlock(&vmap_area_lock);
		free_unmap_vmap_area(va);
		return vm;
	}
	spin_unlock(&vmap_area_lock);
	return nullptr;
}

extern "C" void free_vm_area(struct vm_struct *area)
{
	struct vm_struct *ret = remove_vm_area(area->addr);
	BUG_ON(ret != area);
	kfree(area);
}

extern "C" void *__vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start, unsigned long end,
				      gfp_t gfp_mask, pgprot_t prot, unsigned long vm_flags, int node,
				      const void *caller)
{
	const unsigned long real_size = size;
	size = PAGE_ALIGN(size);
	if (!size || (size >> PAGE_SHIFT) > totalram_pages())
		goto fail;
	{
		struct vm_struct *area =
			__get_vm_area_node(real_size, align, VMAREA_VMALLOC | VMAREA_UNINITIALIZED | vm_flags, start,
					   end, node, gfp_mask, caller);
		if (!area)
			goto fail;
		void *addr = __vmalloc_area_node(area, gfp_mask, prot, node);
		if (!addr)
			return nullptr;
		// Mapped in full: the area now counts as initialised.
		area->flags &= ~VMAREA_UNINITIALIZED;
		return addr;
	}
fail:
	warn_alloc(gfp_mask, nullptr, "vmalloc: allocation failure: %lu bytes", real_size);
	return nullptr;
}

extern "C" void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp_mask, int node, const void *caller)
{
	return __vmalloc_node_range(size, align, VMALLOC_START, VMALLOC_END, gfp_mask, PAGE_KERNEL, 0, node, caller);
}

#define CALLER __builtin_return_address(0)

extern "C" void *vmalloc(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL, NUMA_NO_NODE, CALLER);
}

extern "C" void *vzalloc(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | __GFP_ZERO, NUMA_NO_NODE, CALLER);
}

extern "C" void *vmalloc_node(unsigned long size, int node)
{
	return __vmalloc_node(size, 1, GFP_KERNEL, node, CALLER);
}

extern "C" void *vzalloc_node(unsigned long size, int node)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | __GFP_ZERO, node, CALLER);
}

extern "C" void *__vmalloc(unsigned long size, gfp_t gfp_mask)
{
	return __vmalloc_node(size, 1, gfp_mask, NUMA_NO_NODE, CALLER);
}

extern "C" void *vmalloc_32(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | GFP_DMA32, NUMA_NO_NODE, CALLER);
}

extern "C" void *vmalloc_user(unsigned long size)
{
	return __vmalloc_node_range(size, SHMLBA, VMALLOC_START, VMALLOC_END, GFP_KERNEL | __GFP_ZERO, PAGE_KERNEL,
				    VMAREA_USERMAP, NUMA_NO_NODE, CALLER);
}

extern "C" void *vmalloc_32_user(unsigned long size)
{
	return __vmalloc_node_range(size, SHMLBA, VMALLOC_START, VMALLOC_END, GFP_KERNEL | GFP_DMA32 | __GFP_ZERO,
				    PAGE_KERNEL, VMAREA_USERMAP, NUMA_NO_NODE, CALLER);
}

extern "C" void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot)
{
	_cond_resched();
	if (count > totalram_pages())
		return nullptr;
	unsigned long size = static_cast<unsigned long>(count) << PAGE_SHIFT;
	struct vm_struct *area = get_vm_area_caller(size, flags, CALLER);
	if (!area)
		return nullptr;
	if (map_kernel_range(reinterpret_cast<unsigned long>(area->addr), size, prot, pages) < 0) {
		vunmap(area->addr);
		return nullptr;
	}
	if (flags & VMAREA_MAP_PUT_PAGES) {
		area->pages = pages;
		area->nr_pages = count;
	}
	return area->addr;
}
EXPORT_SYMBOL_GPL(vmap);

extern "C" void vunmap(const void *addr)
{
	BUG_ON(in_interrupt());
	_cond_resched();
	if (addr)
		__vunmap(addr, 0);
}
EXPORT_SYMBOL_GPL(vunmap);

extern "C" void __vfree(const void *addr)
{
	if (unlikely(in_interrupt()))
		__vfree_deferred(addr);
	else
		__vunmap(addr, 1);
}

extern "C" void vfree(const void *addr)
{
	BUG_ON(in_nmi());
	if (!in_interrupt())
		_cond_resched();
	if (!addr)
		return;
	__vfree(addr);
}

extern "C" void vfree_atomic(const void *addr)
{
	BUG_ON(in_nmi());
	if (!addr)
		return;
	__vfree_deferred(addr);
}

extern "C" unsigned long vmalloc_nr_pages(void)
{
	return static_cast<unsigned long>(atomic_long_read(&nr_vmalloc_pages));
}

extern "C" void vm_area_add_early(struct vm_struct *vm)
{
	BUG_ON(vmap_initialized);
	struct vm_struct *tmp, **p;
	for (p = &vmlist; (tmp = *p) != nullptr; p = &tmp->next) {
		if (tmp->addr >= vm->addr) {
			BUG_ON(static_cast<char *>(tmp->addr) < static_cast<char *>(vm->addr) + vm->size);
			break;
		}
		BUG_ON(static_cast<char *>(tmp->addr) + tmp->size > vm->addr);
	}
	vm->next = *p;
	*p = vm;
}

extern "C" void vm_area_register_early(struct vm_struct *vm, size_t align)
{
	unsigned long addr = align_up(VMALLOC_START + vm_init_off, align);
	vm_init_off = PAGE_ALIGN(addr + vm->size) - VMALLOC_START;
	vm->addr = reinterpret_cast<void *>(addr);
	vm_area_add_early(vm);
}

// Exported to modules.
EXPORT_SYMBOL(vmalloc);
EXPORT_SYMBOL(vzalloc);
EXPORT_SYMBOL(vfree);
