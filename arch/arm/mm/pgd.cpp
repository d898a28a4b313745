// First-level tables of processes: 16 KiB, the user part empty and the
// kernel part a copy of the kernel's own table, cleaned to memory where the
// table walker reads it.  With the vectors at address 0 the table also
// carries the kernel's vectors page there.
#include "mm.h"

#include <asm/pgalloc.h>
#include <ovrin/gfp.h>
#include <ovrin/mm_struct.h>
#include <ovrin/pgtable.h>
#include <ovrin/string.h>

namespace {

using armmm::clean_pmd_entry;
using armmm::vectors_base;

constexpr unsigned int PGD_ORDER = 2;
constexpr size_t USER_BYTES = USER_PTRS_PER_PGD * 2 * sizeof(pmd_t);
constexpr size_t KERNEL_BYTES = PG_DIR_SIZE - USER_BYTES;
static_assert(USER_BYTES == 0x2fc0 && KERNEL_BYTES == 0x1040);

// The vectors page at address 0 is the kernel's: user space must see it
// in the vectors domain, through entries copied from the kernel's table.
bool map_low_vectors(struct mm_struct *mm, pmd_t *pgd)
{
	pmd_t *new_pmd = pgd;
	if (__pte_alloc(mm, new_pmd))
		return false;
	new_pmd[0] = (new_pmd[0] & ~PMD_DOMAIN_MASK) | PMD_DOMAIN(DOMAIN_VECTORS);
	clean_pmd_entry(new_pmd);

	const pmd_t *init_pmd = pmd_off_k(0);
	if ((init_pmd[0] & PMD_TYPE_MASK) != PMD_TYPE_TABLE)
		return true; // the kernel has no vectors there to share
	const pte_t *init_pte = pte_offset_kernel(init_pmd, 0);
	// A process's table may be in high memory.
	pte_t *new_pte = pte_offset_map(new_pmd, 0);
	set_pte_ext(new_pte + 0, init_pte[0], 0);
	set_pte_ext(new_pte + 1, init_pte[1], 0);
	pte_unmap(new_pte);
	return true;
}

} // namespace

extern "C" pmd_t *pgd_alloc(struct mm_struct *mm)
{
	struct page *page = alloc_pages(GFP_KERNEL, PGD_ORDER);
	if (!page)
		return nullptr;
	auto *pgd = static_cast<pmd_t *>(page_address(page));
	// The copy below is as current as the kernel's table was when it
	// began: a kernel mapping change after that still brings the table up
	// to date at the next switch, but none before it copies the kernel's
	// entries over this table again.
	unsigned int seq = READ_ONCE(init_mm.context.vmalloc_seq);
	memset(pgd, 0, USER_BYTES);
	memcpy(reinterpret_cast<char *>(pgd) + USER_BYTES, reinterpret_cast<const char *>(swapper_pg_dir) + USER_BYTES,
	       KERNEL_BYTES);
	cpu_feroceon_dcache_clean_area(pgd, PG_DIR_SIZE);
	if (mm != &init_mm)
		mm->context.vmalloc_seq = seq;

	if (!vectors_base() && !map_low_vectors(mm, pgd)) {
		__free_pages(page, PGD_ORDER);
		return nullptr;
	}
	return pgd;
}

extern "C" void pgd_free(struct mm_struct *mm, pmd_t *pgd)
{
	if (!pgd)
		return;
	// Only the table of the lowest 2 MiB (the low vectors' pages) is this
	// table's own: no mapping may start below 0x2000, so no area teardown
	// frees it.
	if (!pmd_none_or_clear_bad(pgd)) {
		struct page *table = pmd_page(pgd);
		pmd_clear(pgd);
		pte_free(mm, table);
		mm_dec_nr_ptes(mm);
	}
	__free_pages(virt_to_page(pgd), PGD_ORDER);
}
