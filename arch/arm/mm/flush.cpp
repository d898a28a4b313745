// Page contents on the virtually indexed, virtually tagged data cache: one
// physical page may sit in the cache under each of its virtual addresses.
// A page-cache page written by the kernel is flushed lazily: while no user
// mapping exists only its clean flag is dropped, and the first mapping
// (update_mmu_cache) does the flush.  A flush of a mapped file page reaches
// past the L2 too, where its uncached user entries read and write.
#include <asm/cacheflush.h>
#include <asm/tlbflush.h>
#include <ovrin/highmem.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm.h>
#include <ovrin/fs.h>
#include <ovrin/mm_fault.h>
#include <ovrin/rmap.h>
#include <ovrin/string.h>

#include "mm.h"

namespace {

bool mm_active_here(const struct mm_struct *mm)
{
	return mm_live_here(mm);
}

// The user aliases of a file page in the current address space.
void __flush_dcache_aliases(struct address_space *mapping, struct page *page)
{
	if (!mapping_mayshare_linked(mapping))
		return;
	unsigned long pgoff = page->index;
	unsigned long flags = arch_local_irq_save();
	for (struct vm_area_struct *vma = vma_interval_tree_iter_first(&mapping->i_mmap, pgoff, pgoff); vma;
	     vma = vma_interval_tree_iter_next(vma, pgoff, pgoff)) {
		// Only areas of this address space that may be shared can alias
		// the page (private ones hold copies).
		if (!mm_active_here(vma->vm_mm) || !(vma->vm_flags & VM_MAYSHARE))
			continue;
		unsigned long offset = (pgoff - vma->vm_pgoff) << PAGE_SHIFT;
		vivt_flush_cache_page(vma, vma->vm_start + offset, page_to_pfn(page));
	}
	arch_local_irq_restore(flags);
}

// A mapped file page may have user entries that make_coherent made
// bufferable-uncached: their loads and stores bypass the L2, into which
// the kernel alias's lines were only written back.  The page is cleaned
// out of the L2 and dropped from it as well, so that such an entry reads
// what the kernel wrote and the kernel's next read of the page misses the
// L2 and sees what the entry stored.
void flush_outer_page(struct page *page)
{
	unsigned long size = PAGE_SIZE << (PageCompound(page) ? compound_order(compound_head(page)) : 0);
	unsigned long pa = PFN_PHYS(page_to_pfn(page));
	outer_flush_range(pa, pa + size);
}

} // namespace

extern "C" void vivt_flush_cache_page(struct vm_area_struct *vma, unsigned long user_addr, unsigned long)
{
	if (!mm_active_here(vma->vm_mm))
		return;
	unsigned long addr = user_addr & PAGE_MASK;
	cpu_cache.flush_user_range(addr, addr + PAGE_SIZE, unsigned(vma->vm_flags));
}

extern "C" void flush_cache_mm(struct mm_struct *mm)
{
	if (mm_active_here(mm))
		cpu_cache.flush_user_all();
}

extern "C" void flush_cache_range(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	if (mm_active_here(vma->vm_mm))
		cpu_cache.flush_user_range(start & PAGE_MASK, PAGE_ALIGN(end), unsigned(vma->vm_flags));
}

extern "C" void flush_cache_page(struct vm_area_struct *vma, unsigned long user_addr, unsigned long pfn)
{
	vivt_flush_cache_page(vma, user_addr, pfn);
}

extern "C" void __flush_dcache_page(struct address_space *, struct page *page)
{
	if (armmm::flush_lowmem_dcache_page(page))
		return;
	// Only where a permanent kernel map exists can the cache hold the
	// page under a kernel address.
	unsigned long n = PageCompound(page) ? 1UL << compound_order(compound_head(page)) : 1;
	for (unsigned long i = 0; i < n; i++) {
		void *addr = kmap_high_get(page + i);
		if (addr) {
			cpu_cache.flush_kern_dcache_area(addr, PAGE_SIZE);
			kunmap_high(page + i);
		}
	}
}

extern "C" void flush_dcache_page(struct page *page)
{
	if (page == empty_zero_page)
		return;
	struct address_space *mapping = page_mapping_file_inline(page);
	if (mapping && !page_mapped(page)) {
		ClearPageDcacheClean(page);
		return;
	}
	__flush_dcache_page(mapping, page);
	if (mapping) {
		__flush_dcache_aliases(mapping, page);
		flush_outer_page(page);
	}
	SetPageDcacheClean(page);
}

extern "C" void flush_kernel_dcache_page(struct page *page)
{
	struct address_space *mapping = page_mapping_file_inline(page);
	if (mapping && !mapping_mapped(mapping))
		return;
	if (void *addr = page_address(page))
		cpu_cache.flush_kern_dcache_area(addr, PAGE_SIZE);
}

extern "C" void __flush_anon_page(struct vm_area_struct *vma, struct page *page, unsigned long vmaddr)
{
	vivt_flush_cache_page(vma, vmaddr, page_to_pfn(page));
	if (void *addr = page_address(page))
		cpu_cache.flush_kern_dcache_area(addr, PAGE_SIZE);
}

extern "C" void copy_to_user_page(struct vm_area_struct *vma, struct page *, unsigned long, void *dst, const void *src,
				  unsigned long len)
{
	memcpy(dst, src, len);
	if (mm_active_here(vma->vm_mm)) {
		unsigned long addr = reinterpret_cast<unsigned long>(dst);
		cpu_cache.coherent_kern_range(addr, addr + len);
	}
}

extern "C" void flush_uprobe_xol_access(struct page *, unsigned long, void *kaddr, unsigned long len)
{
	unsigned long addr = reinterpret_cast<unsigned long>(kaddr);
	cpu_cache.coherent_kern_range(addr, addr + len);
}
