/*
 * Page-table pages of processes: the 16 KiB first-level table each address
 * space gets, and the accounting of second-level table pages.
 */
#pragma once

#include <asm/pgtable.h>
#include <ovrin/mm.h>
#include <ovrin/vmstat.h>

struct mm_struct;

/* The user part of a first-level table: pairs below TASK_SIZE. */
#define USER_PTRS_PER_PGD (TASK_SIZE / PGDIR_SIZE)
/* First-level flags of a second-level table holding user pages. */
#define PMD_USER_TABLE (PMD_TYPE_TABLE | PMD_BIT4 | PMD_DOMAIN(DOMAIN_USER))
#define PMD_DOMAIN_MASK PMD_DOMAIN(0xf)

__BEGIN_DECLS
/* A new first-level table with the kernel's entries, or null. */
pmd_t *pgd_alloc(struct mm_struct *mm);
void pgd_free(struct mm_struct *mm, pmd_t *pgd);
__END_DECLS

/* A page becomes, or stops being, a second-level table. */
inline void pgtable_pte_page_ctor(struct page *page)
{
	__SetPageTable(page);
	mod_zone_page_state(page_zone(page), NR_PAGETABLE, 1);
}

inline void pgtable_pte_page_dtor(struct page *page)
{
	__ClearPageTable(page);
	mod_zone_page_state(page_zone(page), NR_PAGETABLE, -1);
}
