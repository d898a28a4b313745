// Stand-in for the processor layer's first-level tables of processes until
// they land: 16 KiB from the page allocator, the user part empty and the
// kernel part copied from the kernel's table; freeing also frees the
// second-level table of the lowest 2 MiB, which the teardown leaves (no
// mapping may start below 0x2000).  Weak, so the real ones replace these.
#include <asm/pgalloc.h>
#include <asm/proc-fns.h>
#include <ovrin/gfp.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/pgtable.h>
#include <ovrin/string.h>

namespace {
constexpr unsigned int PGD_ORDER = 2;
constexpr size_t PGD_BYTES = 16384;
constexpr size_t USER_BYTES = USER_PTRS_PER_PGD * 2 * sizeof(pmd_t);
} // namespace

extern "C" __attribute__((weak)) pmd_t *pgd_alloc(struct mm_struct *)
{
	struct page *page = alloc_pages(GFP_KERNEL, PGD_ORDER);
	if (!page)
		return nullptr;
	auto *pgd = static_cast<pmd_t *>(page_address(page));
	memset(pgd, 0, USER_BYTES);
	memcpy(reinterpret_cast<char *>(pgd) + USER_BYTES, reinterpret_cast<const char *>(swapper_pg_dir) + USER_BYTES,
	       PGD_BYTES - USER_BYTES);
	cpu_feroceon_dcache_clean_area(pgd, PGD_BYTES);
	return pgd;
}

extern "C" __attribute__((weak)) void pgd_free(struct mm_struct *mm, pmd_t *pgd)
{
	if (!pgd)
		return;
	if (!pmd_none_or_clear_bad(pgd)) {
		struct page *table = pmd_page(pgd);
		pmd_clear(pgd);
		pte_free(mm, table);
		mm_dec_nr_ptes(mm);
	}
	__free_pages(virt_to_page(pgd), PGD_ORDER);
}
