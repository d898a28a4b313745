// User page tables as the address-space code sees them: tests and changes
// of software entries, swap-type entries, first-level pairs, and the
// temporary mapping of a second-level table (page faults are disabled
// while one is mapped; tables may live in high memory).
#pragma once

#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/proc-fns.h>
#include <ovrin/compiler.h>
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/uaccess.h>

inline bool pte_young(pte_t pte)
{
	return pte & L_PTE_YOUNG;
}
inline bool pte_dirty(pte_t pte)
{
	return pte & L_PTE_DIRTY;
}
inline bool pte_write(pte_t pte)
{
	return !(pte & L_PTE_RDONLY);
}
inline pte_t pte_mkwrite(pte_t pte)
{
	return pte & ~L_PTE_RDONLY;
}
inline pte_t pte_wrprotect(pte_t pte)
{
	return pte | L_PTE_RDONLY;
}
inline pte_t pte_mkdirty(pte_t pte)
{
	return pte | L_PTE_DIRTY;
}
inline pte_t pte_mkclean(pte_t pte)
{
	return pte & ~L_PTE_DIRTY;
}
inline pte_t pte_mkyoung(pte_t pte)
{
	return pte | L_PTE_YOUNG;
}
inline pte_t pte_mkold(pte_t pte)
{
	return pte & ~L_PTE_YOUNG;
}
inline pte_t mk_pte(struct page *page, pgprot_t prot)
{
	return pfn_pte(page_to_pfn(page), prot);
}

// Swap and migration entries: not present, type in bits 2-6, offset from
// bit 7.  Types 30 and 31 are migrations (read, write) to the frame in the
// offset.
#define SWP_MIGRATION_READ 30
#define SWP_MIGRATION_WRITE 31

typedef struct {
	unsigned long val;
} swp_entry_t;

inline bool is_swap_pte(pte_t pte)
{
	return pte && !pte_present(pte);
}
inline unsigned swp_type(swp_entry_t e)
{
	return e.val >> 26;
}
inline unsigned long swp_offset(swp_entry_t e)
{
	return e.val & ((1UL << 26) - 1);
}

inline swp_entry_t swp_entry(unsigned type, unsigned long offset)
{
	return swp_entry_t{(unsigned long)type << 26 | (offset & ((1UL << 26) - 1))};
}

inline swp_entry_t pte_to_swp_entry(pte_t pte)
{
	return swp_entry((pte >> 2) & 0x1f, pte >> 7);
}

inline pte_t swp_entry_to_pte(swp_entry_t e)
{
	return (pte_t)(swp_type(e) << 2 | swp_offset(e) << 7);
}

inline bool is_migration_entry(swp_entry_t e)
{
	return swp_type(e) == SWP_MIGRATION_READ || swp_type(e) == SWP_MIGRATION_WRITE;
}

inline bool is_write_migration_entry(swp_entry_t e)
{
	return swp_type(e) == SWP_MIGRATION_WRITE;
}

inline swp_entry_t make_migration_entry(struct page *page, bool write)
{
	return swp_entry(write ? SWP_MIGRATION_WRITE : SWP_MIGRATION_READ, page_to_pfn(page));
}

inline struct page *migration_entry_to_page(swp_entry_t e)
{
	return pfn_to_page(swp_offset(e));
}

// First-level pairs of user tables.
inline pmd_t *pmd_offset(struct mm_struct *mm, unsigned long addr)
{
	return pmd_offset_mm(mm, addr);
}

inline unsigned long pmd_addr_end(unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr + PGDIR_SIZE) & PGDIR_MASK;
	return boundary - 1 < end - 1 ? boundary : end;
}

inline struct page *pmd_page(const pmd_t *pmd)
{
	return pfn_to_page(pmd[0] >> PAGE_SHIFT);
}

// 1 for an empty pair and for a bad one (reported and cleared), 0 for a
// table.  Inline: every walk and every fault asks.
inline int pmd_none_or_clear_bad(pmd_t *pmd)
{
	if (pmd_none(pmd))
		return 1;
	if (unlikely(pmd_bad(pmd))) {
		pmd_clear_bad(pmd);
		return 1;
	}
	return 0;
}

__BEGIN_DECLS
// A second-level table page, zeroed; null on failure.  pte_free gives it back.
struct page *pte_alloc_one(struct mm_struct *mm);
void pte_free(struct mm_struct *mm, struct page *pte_page);
// Installs a table in an empty pair: 0 or -ENOMEM.
int __pte_alloc(struct mm_struct *mm, pmd_t *pmd);
// Calls fn for every page entry of [addr, addr + size) in mm's tables
// (missing second-level tables are made; a process's entries are reached
// with page faults disabled); the first non-zero result, or an allocation
// error, ends the walk and is returned, else 0.
typedef int (*pte_fn_t)(pte_t *pte, unsigned long addr, void *data);
int apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn, void *data);
// The same over the entries that are not empty, in tables that exist.
int apply_to_existing_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn, void *data);
// The entry of addr mapped and locked, its table made when missing; null
// when that fails.
pte_t *__get_locked_pte(struct mm_struct *mm, unsigned long addr, spinlock_t **ptl);
// The present entry of address, mapped and locked (the caller unlocks);
// -EINVAL when there is none.
int follow_pte(struct mm_struct *mm, unsigned long address, pte_t **ptepp, spinlock_t **ptlp);
// The same, and with range the mirrors are told first that the page's
// entry is about to be cleared (the range is ended again when there is no
// entry; on success the caller ends it after the change).  pmdpp is
// accepted for callers that handle huge entries: none exist here.
struct mmu_notifier_range;
int follow_invalidate_pte(struct mm_struct *mm, unsigned long address, struct mmu_notifier_range *range, pte_t **ptepp,
			  pmd_t **pmdpp, spinlock_t **ptlp);
__END_DECLS

// The table page's hardware half follows the 512 software entries; the
// pair points at it.
inline void pmd_populate(struct mm_struct *, pmd_t *pmd, struct page *table)
{
	phys_addr_t pa = PFN_PHYS(page_to_pfn(table)) + PTRS_PER_PTE * sizeof(pte_t);
	pmd[0] = (pmd_t)pa | PMD_USER_TABLE;
	pmd[1] = (pmd_t)(pa + 256 * sizeof(pte_t)) | PMD_USER_TABLE;
	cpu_feroceon_dcache_clean_area(pmd, 2 * sizeof(pmd_t));
}

inline void pmd_clear(pmd_t *pmd)
{
	pmd[0] = 0;
	pmd[1] = 0;
	cpu_feroceon_dcache_clean_area(pmd, 2 * sizeof(pmd_t));
}

// The entry of addr in the table of a populated pair, mapped until
// pte_unmap; nothing may sleep meanwhile.
inline pte_t *pte_offset_map(pmd_t *pmd, unsigned long addr)
{
	struct page *page = pmd_page(pmd);
	pagefault_disable();
	void *table = PageHighMem(page) ? kmap_atomic_high_prot(page, PAGE_KERNEL) : lowmem_page_address(page);
	return static_cast<pte_t *>(table) + pte_index(addr);
}

inline void pte_unmap(pte_t *pte)
{
	if (kmap_needs_unmap(pte))
		kunmap_atomic_high(reinterpret_cast<void *>(reinterpret_cast<unsigned long>(pte) & PAGE_MASK));
	pagefault_enable();
}

// One lock guards every table of a space.
inline spinlock_t *pte_lockptr(struct mm_struct *mm, pmd_t *)
{
	return &mm->page_table_lock;
}

inline pte_t *pte_offset_map_lock(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, spinlock_t **ptlp)
{
	spinlock_t *ptl = pte_lockptr(mm, pmd);
	pte_t *pte = pte_offset_map(pmd, addr);
	*ptlp = ptl;
	spin_lock(ptl);
	return pte;
}

inline void pte_unmap_unlock(pte_t *pte, spinlock_t *ptl)
{
	spin_unlock(ptl);
	pte_unmap(pte);
}

// Stores an entry and the hardware entry derived from it.
inline void set_pte_at(struct mm_struct *, unsigned long, pte_t *ptep, pte_t pte)
{
	set_pte_ext(ptep, pte, 0);
}

inline void pte_clear(struct mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	set_pte_at(mm, addr, ptep, 0);
}

inline pte_t ptep_get_and_clear(struct mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	pte_t pte = *ptep;
	pte_clear(mm, addr, ptep);
	return pte;
}

inline void ptep_set_wrprotect(struct mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	set_pte_at(mm, addr, ptep, pte_wrprotect(*ptep));
}
