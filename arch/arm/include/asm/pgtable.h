/*
 * Kernel page tables as the memory core sees them: two-level tables where a
 * first-level entry covers 1 MiB and entries are handled in 2 MiB pairs.  A
 * second-level page holds 512 software PTEs (bytes 0-2047) followed by the
 * two 1 KiB hardware tables the pair of first-level entries points at
 * (+2048, +3072), so the hardware entry of a PTE lies 2048 bytes above it.
 * Also the fixed virtual windows: pkmap, fixmap and the vmalloc bounds.
 */
#pragma once

#include <asm/memory.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

typedef u32 pteval_t;
typedef u32 pmdval_t;
typedef pteval_t pte_t;
typedef pmdval_t pmd_t;
typedef pmdval_t pgd_t[2];
typedef pteval_t pgprot_t;

#define PGDIR_SHIFT 21
#define PGDIR_SIZE (1UL << PGDIR_SHIFT)
#define PGDIR_MASK (~(PGDIR_SIZE - 1))
#define PTRS_PER_PTE 512
#define PTE_HWTABLE_PTRS PTRS_PER_PTE

/* Software PTE bits. */
#define L_PTE_VALID 0x001
#define L_PTE_PRESENT 0x001
#define L_PTE_YOUNG 0x002
#define L_PTE_DIRTY 0x040
#define L_PTE_RDONLY 0x080
#define L_PTE_USER 0x100
#define L_PTE_XN 0x200
#define L_PTE_MT_MASK 0x03c
#define L_PTE_MT_WRITEBACK 0x00c
#define L_PTE_MT_DEV_SHARED 0x010

/* First-level entry of a coarse table in the kernel domain. */
#define PMD_TYPE_MASK 0x3
#define PMD_TYPE_TABLE 0x1
#define PMD_TYPE_SECT 0x2
#define PMD_BIT4 0x10
#define PMD_KERNEL_TABLE (PMD_TYPE_TABLE | PMD_BIT4)

/* Kernel protections: read-write-execute memory, and with execute-never. */
#define pgprot_kernel ((pgprot_t)(L_PTE_PRESENT | L_PTE_YOUNG | L_PTE_DIRTY | L_PTE_MT_WRITEBACK))
#define PAGE_KERNEL ((pgprot_t)(pgprot_kernel | L_PTE_XN))
#define PAGE_KERNEL_EXEC pgprot_kernel
#define PAGE_KERNEL_RO ((pgprot_t)(PAGE_KERNEL | L_PTE_RDONLY))
/* Shared device memory: present, young, dirty, execute-never. */
#define FIXMAP_PAGE_IO ((pgprot_t)0x653)

/* Fixed windows of the kernel address space. */
#define MODULES_VADDR 0xbf000000UL
#define MODULES_END 0xbfe00000UL
#define PKMAP_BASE 0xbfe00000UL
#define LAST_PKMAP 512
#define PKMAP_NR(virt) (((virt) - PKMAP_BASE) >> PAGE_SHIFT)
#define PKMAP_ADDR(nr) (PKMAP_BASE + ((unsigned long)(nr) << PAGE_SHIFT))
#define VMALLOC_OFFSET (8UL << 20)
#define VMALLOC_END 0xff800000UL
#define VMALLOC_START ((((unsigned long)high_memory) + VMALLOC_OFFSET) & ~(VMALLOC_OFFSET - 1))
#define FIXADDR_START 0xffc80000UL
#define FIXADDR_END 0xfff00000UL
#define FIXADDR_TOP (FIXADDR_END - PAGE_SIZE)
#define __fix_to_virt(x) (FIXADDR_TOP - ((unsigned long)(x) << PAGE_SHIFT))
#define __virt_to_fix(x) ((FIXADDR_TOP - ((x) & PAGE_MASK)) >> PAGE_SHIFT)

__BEGIN_DECLS
extern void *high_memory;

/* The first-level pair covering addr in the kernel's tables. */
pmd_t *pmd_off_k(unsigned long addr);
/* Writes a software PTE and its hardware twin. */
void set_pte_ext(pte_t *ptep, pte_t pte, unsigned int ext);
/* Gives an empty first-level pair a zeroed second-level page; 0 or -ENOMEM. */
int __pte_alloc_kernel(pmd_t *pmd);
/* Empties a first-level pair that holds a section instead of a table. */
void pmd_clear_bad(pmd_t *pmd);
void flush_tlb_kernel_range(unsigned long start, unsigned long end);
void flush_tlb_kernel_page(unsigned long addr);
/* The whole data cache: the cache is virtually indexed. */
void flush_cache_all(void);
/* Installs (prot non-zero) or clears the PTE of fixmap slot idx. */
void __set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t prot);
__END_DECLS

static inline bool pmd_none(const pmd_t *pmd) { return !pmd[0]; }
static inline bool pmd_bad(const pmd_t *pmd) { return (pmd[0] & PMD_TYPE_MASK) != PMD_TYPE_TABLE; }
static inline bool pte_none(pte_t pte) { return !pte; }
static inline bool pte_present(pte_t pte) { return pte & L_PTE_PRESENT; }
static inline unsigned long pte_pfn(pte_t pte) { return pte >> PAGE_SHIFT; }
static inline pte_t pfn_pte(unsigned long pfn, pgprot_t prot) { return (pfn << PAGE_SHIFT) | prot; }
static inline unsigned long pte_index(unsigned long addr) { return (addr >> PAGE_SHIFT) & (PTRS_PER_PTE - 1); }

/* The software PTE of addr inside the table the pair points at. */
static inline pte_t *pte_offset_kernel(const pmd_t *pmd, unsigned long addr)
{
	phys_addr_t table = (pmd[0] & ~(phys_addr_t)0x3ff) - PTE_HWTABLE_PTRS * sizeof(pte_t);
	return static_cast<pte_t *>(__va(table)) + pte_index(addr);
}

static inline void set_pte_at_k(pte_t *ptep, pte_t pte) { set_pte_ext(ptep, pte, 0); }
static inline void pte_clear_k(pte_t *ptep) { set_pte_ext(ptep, 0, 0); }
