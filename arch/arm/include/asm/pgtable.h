/*
 * The kernel's page-table formats and fixed virtual layout: first-level
 * (section and table) bits, the software page-entry bits the Feroceon's
 * set_pte converts, and the addresses of the regions above low memory.
 */
#pragma once

#include <asm/domain.h>
#include <asm/memory.h>

/* First level: 4096 entries of 1 MiB, handled in pairs of 2 MiB. */
#define PGDIR_SHIFT		21
#define PGDIR_SIZE		(1ul << PGDIR_SHIFT)
#define PGDIR_MASK		(~(PGDIR_SIZE - 1))
#define SECTION_SHIFT		20
#define SECTION_SIZE		(1ul << SECTION_SHIFT)
#define SECTION_MASK		(~(SECTION_SIZE - 1))
#define PTRS_PER_PTE		512

/* The first-level table is 16 KiB aligned, a second-level table 1 KiB. */
#define PGD_TABLE_MASK		(~0x3fffUL)
#define PMD_TABLE_MASK		(~0x3ffUL)

#define PMD_TYPE_MASK		3
#define PMD_TYPE_FAULT		0
#define PMD_TYPE_TABLE		1
#define PMD_TYPE_SECT		2
#define PMD_BIT4		(1 << 4)
#define PMD_DOMAIN(x)		((x) << 5)
#define PMD_SECT_BUFFERABLE	(1 << 2)
#define PMD_SECT_CACHEABLE	(1 << 3)
#define PMD_SECT_XN		(1 << 4)
#define PMD_SECT_AP_WRITE	(1 << 10)
#define PMD_SECT_AP_READ	(1 << 11)
#define PMD_SECT_TEX(x)		((x) << 12)
#define PMD_SECT_S		(1 << 16)
#define PMD_SECT_nG		(1 << 17)
#define PMD_SECT_UNCACHED	0
#define PMD_SECT_BUFFERED	PMD_SECT_BUFFERABLE
#define PMD_SECT_WT		PMD_SECT_CACHEABLE
#define PMD_SECT_WB		(PMD_SECT_CACHEABLE | PMD_SECT_BUFFERABLE)
#define PMD_SECT_MINICACHE	(PMD_SECT_TEX(1) | PMD_SECT_CACHEABLE)
#define PMD_SECT_WBWA		(PMD_SECT_TEX(1) | PMD_SECT_CACHEABLE | PMD_SECT_BUFFERABLE)

/* Software page-entry bits. */
#define L_PTE_PRESENT		(1 << 0)
#define L_PTE_YOUNG		(1 << 1)
#define L_PTE_DIRTY		(1 << 6)
#define L_PTE_RDONLY		(1 << 7)
#define L_PTE_USER		(1 << 8)
#define L_PTE_XN		(1 << 9)
#define L_PTE_SHARED		(1 << 10)
#define L_PTE_MT_MASK		(0xf << 2)
#define L_PTE_MT_UNCACHED	(0x00 << 2)
#define L_PTE_MT_BUFFERABLE	(0x01 << 2)
#define L_PTE_MT_WRITETHROUGH	(0x02 << 2)
#define L_PTE_MT_WRITEBACK	(0x03 << 2)
#define L_PTE_MT_MINICACHE	(0x06 << 2)
#define L_PTE_MT_WRITEALLOC	(0x07 << 2)
#define L_PTE_MT_DEV_SHARED	(0x04 << 2)
#define L_PTE_MT_DEV_NONSHARED	(0x0c << 2)
#define L_PTE_MT_DEV_WC		(0x09 << 2)
#define L_PTE_MT_DEV_CACHED	(0x0b << 2)

/* Virtual layout above and below low memory. */
#define MODULES_VADDR		((unsigned long)TASK_SIZE)
#define PKMAP_BASE		0xbfe00000ul
#define VMALLOC_OFFSET		(8ul << 20)
#define VMALLOC_END		0xff800000ul
#define BOOT_DT_VIRT		0xff800000ul
#define FIXADDR_START		0xffc80000ul
#define FIXADDR_END		0xfff00000ul
#define FIXADDR_TOP		(FIXADDR_END - PAGE_SIZE)
#define FIX_EARLYCON_MEM_BASE	0
#define __end_of_fixed_addresses 225
#define __fix_to_virt(x)	(FIXADDR_TOP - ((unsigned long)(x) << PAGE_SHIFT))
#define FIXMAP_PMD_VIRT		0xffe00000ul
#define VECTORS_BASE		0xffff0000ul
#define PCI_IO_VIRT_BASE	0xfee00000ul
#define PCI_IO_SIZE		0x00200000ul

#ifndef __ASSEMBLY__
#include <asm/proc-fns.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

typedef u32 pmd_t;
typedef u32 pte_t;

__BEGIN_DECLS
extern pmd_t swapper_pg_dir[4096];
extern unsigned long vmalloc_min;
extern phys_addr_t arm_lowmem_limit;
extern pmd_t *top_pmd;
extern pte_t *bm_pte_table;
extern u32 pgprot_kernel, pgprot_user;
extern unsigned long cachepolicy;
extern unsigned int ecc_mask;
__END_DECLS

/* The index of the first of the pair of first-level entries covering virt. */
inline unsigned long pmd_pair_index(unsigned long virt)
{
	return (virt >> PGDIR_SHIFT) << 1;
}

/* The first of the pair of first-level entries covering virt. */
inline pmd_t *pmd_off_k(unsigned long virt)
{
	return &swapper_pg_dir[pmd_pair_index(virt)];
}

#define VMALLOC_START (((unsigned long)high_memory + VMALLOC_OFFSET) & ~(VMALLOC_OFFSET - 1))
#endif /* !__ASSEMBLY__ */

/*
 * What the memory core adds (the vmap ranges, the pkmap window, early
 * remapping): typed views of the entries, the protections built on the
 * kernel's, the window bounds and the page-table services it calls.
 */
#define PTE_HWTABLE_PTRS	PTRS_PER_PTE
#define L_PTE_VALID		L_PTE_PRESENT
#define PMD_KERNEL_TABLE	(PMD_TYPE_TABLE | PMD_BIT4 | PMD_DOMAIN(DOMAIN_KERNEL))
#define MODULES_END		0xbfe00000ul
#define LAST_PKMAP		512
#define PKMAP_NR(virt)		(((virt) - PKMAP_BASE) >> PAGE_SHIFT)
#define PKMAP_ADDR(nr)		(PKMAP_BASE + ((unsigned long)(nr) << PAGE_SHIFT))
#define __virt_to_fix(x)	((FIXADDR_TOP - ((x) & PAGE_MASK)) >> PAGE_SHIFT)
/* Shared device memory: present, young, dirty, execute-never. */
#define FIXMAP_PAGE_IO		0x653u

#ifndef __ASSEMBLY__
typedef u32 pteval_t;
typedef u32 pgprot_t;

#define PAGE_KERNEL		((pgprot_t)(pgprot_kernel | L_PTE_XN))
#define PAGE_KERNEL_EXEC	((pgprot_t)pgprot_kernel)
#define PAGE_KERNEL_RO		((pgprot_t)(PAGE_KERNEL | L_PTE_RDONLY))

/* Uncached but bufferable: what memory seen through several virtual
 * addresses uses, since the caches are virtually indexed and tagged. */
inline pgprot_t pgprot_writecombine(pgprot_t prot)
{
	return (prot & ~L_PTE_MT_MASK) | L_PTE_MT_BUFFERABLE | L_PTE_XN;
}

__BEGIN_DECLS
extern void *high_memory;
/* Gives an empty first-level pair a zeroed second-level page; 0 or -ENOMEM. */
int __pte_alloc_kernel(pmd_t *pmd);
/* Empties a first-level pair that holds a section instead of a table. */
void pmd_clear_bad(pmd_t *pmd);
void flush_tlb_kernel_range(unsigned long start, unsigned long end);
void flush_tlb_kernel_page(unsigned long addr);
/* The whole data cache: it is virtually indexed. */
void flush_cache_all(void);
/* Installs (prot non-zero) or clears the entry of fixmap slot idx. */
void __set_fixmap(unsigned int idx, phys_addr_t phys, u32 prot);
__END_DECLS

inline bool pmd_none(const pmd_t *pmd) { return !pmd[0]; }
inline bool pmd_bad(const pmd_t *pmd) { return (pmd[0] & PMD_TYPE_MASK) != PMD_TYPE_TABLE; }
inline bool pte_none(pte_t pte) { return !pte; }
inline bool pte_present(pte_t pte) { return pte & L_PTE_PRESENT; }
inline unsigned long pte_pfn(pte_t pte) { return pte >> PAGE_SHIFT; }
inline pte_t pfn_pte(unsigned long pfn, pgprot_t prot) { return (pfn << PAGE_SHIFT) | prot; }
inline unsigned long pte_index(unsigned long addr) { return (addr >> PAGE_SHIFT) & (PTRS_PER_PTE - 1); }

/* The software entry of addr in the second-level page the pair points at. */
inline pte_t *pte_offset_kernel(const pmd_t *pmd, unsigned long addr)
{
	phys_addr_t table = (pmd[0] & PMD_TABLE_MASK) - PTE_HWTABLE_PTRS * sizeof(pte_t);
	return static_cast<pte_t *>(__va(table)) + pte_index(addr);
}

inline void set_pte_ext(pte_t *ptep, pte_t pte, unsigned int ext) { cpu_feroceon_set_pte_ext(ptep, pte, ext); }
inline void pte_clear_k(pte_t *ptep) { cpu_feroceon_set_pte_ext(ptep, 0, 0); }
#endif /* !__ASSEMBLY__ */
