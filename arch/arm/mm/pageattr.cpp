// Protection changes of kernel pages (read-only, execute-never) in the
// module and vmalloc areas, whose pages have entries of their own.  The
// linear map is made of sections shared by unrelated data and is never
// changed.
#include <asm/pgtable.h>
#include <asm/set_memory.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/pgtable.h>

namespace {

struct page_change {
	pgprot_t set_mask;
	pgprot_t clear_mask;
};

int change_page_range(pte_t *ptep, unsigned long, void *data)
{
	auto *c = static_cast<page_change *>(data);
	set_pte_ext(ptep, (*ptep & ~c->clear_mask) | c->set_mask, 0);
	return 0;
}

int change_memory_common(unsigned long addr, int numpages, pgprot_t set_mask, pgprot_t clear_mask)
{
	unsigned long start = addr & PAGE_MASK;
	WARN_ON_ONCE(addr != start);
	if (numpages < 0)
		return -EINVAL;
	u64 size = u64(numpages) * PAGE_SIZE;
	if (!size)
		return 0;
	// In 64 bits: the end of a range near the top must not wrap into
	// the areas.
	u64 end64 = ((u64(addr) + PAGE_SIZE - 1) & ~u64(PAGE_SIZE - 1)) + size;
	auto inside = [&](u64 lo, u64 hi) { return start >= lo && end64 <= hi; };
	if (!inside(MODULES_VADDR, MODULES_END) && !inside(VMALLOC_START, VMALLOC_END))
		return -EINVAL;
	unsigned long end = static_cast<unsigned long>(end64);

	page_change data = {set_mask, clear_mask};
	int ret = apply_to_page_range(&init_mm, start, end - start, change_page_range, &data);
	flush_tlb_kernel_range(start, end);
	return ret;
}

} // namespace

extern "C" int set_memory_ro(unsigned long addr, int numpages)
{
	return change_memory_common(addr, numpages, L_PTE_RDONLY, 0);
}

extern "C" int set_memory_rw(unsigned long addr, int numpages)
{
	return change_memory_common(addr, numpages, 0, L_PTE_RDONLY);
}

extern "C" int set_memory_nx(unsigned long addr, int numpages)
{
	return change_memory_common(addr, numpages, L_PTE_XN, 0);
}

extern "C" int set_memory_x(unsigned long addr, int numpages)
{
	return change_memory_common(addr, numpages, 0, L_PTE_XN);
}
