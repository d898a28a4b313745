// Atomic maps of high-memory pages: a per-CPU stack of fixmap slots below
// 0xffeff000, reused through an existing permanent map where the page has
// one (a second alias in the virtually indexed cache is to be avoided).
#include <asm/cacheflush.h>
#include <asm/pgtable.h>
#include <ovrin/bug.h>
#include <ovrin/highmem.h>

extern "C" {
int __kmap_atomic_idx;
}

namespace {

constexpr int KM_TYPE_NR = 16;
constexpr unsigned int FIX_KMAP_BEGIN = 1;

unsigned int kmap_atomic_idx_push()
{
	int idx = __kmap_atomic_idx++;
	BUG_ON(idx >= KM_TYPE_NR);
	return static_cast<unsigned int>(idx);
}

void kmap_atomic_idx_pop()
{
	BUG_ON(--__kmap_atomic_idx < 0);
}

void *map_slot(unsigned long pfn, pgprot_t prot)
{
	unsigned int idx = FIX_KMAP_BEGIN + kmap_atomic_idx_push();
	set_fixmap_pte(idx, pfn_pte(pfn, prot));
	return reinterpret_cast<void *>(__fix_to_virt(idx));
}

} // namespace

extern "C" void set_fixmap_pte(unsigned int idx, pte_t pte)
{
	unsigned long vaddr = __fix_to_virt(idx);
	pmd_t *pmd = pmd_off_k(vaddr);
	// The board's paging set-up made the table (kmap_init): a slot is
	// mapped in atomic context, often with interrupts masked, where no
	// page may be allocated.  Only the unit image's table is made here.
	if (pmd_none(pmd))
		BUG_ON(__pte_alloc_kernel(pmd));
	set_pte_ext(pte_offset_kernel(pmd, vaddr), pte, 0);
	flush_tlb_kernel_page(vaddr);
}

extern "C" void *kmap_atomic_high_prot(struct page *page, pgprot_t prot)
{
	if (void *kmap = kmap_high_get(page))
		return kmap;
	return map_slot(page_to_pfn(page), prot);
}

extern "C" void *kmap_atomic_pfn(unsigned long pfn)
{
	pagefault_disable();
	struct page *page = pfn_to_page(pfn);
	if (!PageHighMem(page))
		return page_address(page);
	return map_slot(pfn, PAGE_KERNEL);
}

extern "C" void kunmap_atomic_high(void *kvaddr)
{
	unsigned long vaddr = reinterpret_cast<unsigned long>(kvaddr) & PAGE_MASK;
	if (vaddr >= FIXADDR_START) {
		unsigned int idx = FIX_KMAP_BEGIN + __kmap_atomic_idx - 1;
		BUG_ON(vaddr != __fix_to_virt(idx));
		// The entry stays: the slot's next use replaces it and flushes the
		// TLB entry.
		feroceon_flush_kern_dcache_area(reinterpret_cast<void *>(vaddr), PAGE_SIZE);
		kmap_atomic_idx_pop();
	} else if (vaddr >= PKMAP_ADDR(0) && vaddr < PKMAP_ADDR(LAST_PKMAP)) {
		kunmap_high(pfn_to_page(pte_pfn(pkmap_page_table[PKMAP_NR(vaddr)])));
	}
}
