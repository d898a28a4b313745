// Copy and clear of user pages on the Feroceon: both pages mapped for the
// kernel for the duration, the source's user alias written back first (it
// may hold data newer than memory), and the destination written through to
// memory line by line, which leaves it clean in the data cache.
#include <asm/cacheflush.h>
#include <ovrin/highmem.h>
#include <ovrin/mm_struct.h>

extern "C" void feroceon_copy_user_highpage(struct page *to, struct page *from, unsigned long vaddr,
					    struct vm_area_struct *vma)
{
	void *kto = kmap_atomic(to);
	void *kfrom = kmap_atomic(from);
	vivt_flush_cache_page(vma, vaddr, page_to_pfn(from));
	feroceon_copy_user_page(kto, kfrom);
	kunmap_atomic(kfrom);
	kunmap_atomic(kto);
	// Every line was written back as it was stored: the first mapping
	// of the page has nothing to flush.
	SetPageDcacheClean(to);
}

extern "C" void feroceon_clear_user_highpage(struct page *page, unsigned long)
{
	// A low page is cleared where the linear map has it: no temporary
	// map to make and drop.
	if (likely(!PageHighMem(page))) {
		feroceon_clear_user_page(lowmem_page_address(page));
	} else {
		void *kaddr = kmap_atomic(page);
		feroceon_clear_user_page(kaddr);
		kunmap_atomic(kaddr);
	}
	SetPageDcacheClean(page);
}

constinit struct cpu_user_fns feroceon_user_fns = {
	.cpu_clear_user_highpage = feroceon_clear_user_highpage,
	.cpu_copy_user_highpage = feroceon_copy_user_highpage,
};

// One processor type: its routines by name.
extern "C" void copy_user_highpage(struct page *to, struct page *from, unsigned long vaddr, struct vm_area_struct *vma)
{
	feroceon_copy_user_highpage(to, from, vaddr, vma);
}

extern "C" void clear_user_highpage(struct page *page, unsigned long vaddr)
{
	feroceon_clear_user_highpage(page, vaddr);
}
