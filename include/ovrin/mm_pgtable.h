// The user page tables as data: copying an area's entries at fork, zapping
// a range with the batch that frees its pages after the TLB flush, freeing
// tables no area needs, the small entry operations, and the fault core's
// installation of entries.
#pragma once

#include <asm/pgtable.h>
#include <ovrin/compiler.h>
#include <ovrin/mm_struct.h>
#include <ovrin/types.h>
#include <ovrin/vm_area.h>

struct address_space;
struct page;

// A batch of pages waiting for the TLB flush; the page pointers follow the
// header (8 in the gather's own batch, 1021 in a page-sized one).
struct mmu_gather_batch {
	struct mmu_gather_batch *next;
	unsigned int nr;
	unsigned int max;
};

#define MMU_GATHER_BUNDLE 8
#define MAX_GATHER_BATCH ((PAGE_SIZE - sizeof(struct mmu_gather_batch)) / sizeof(void *))
#define MAX_GATHER_BATCH_COUNT 9
static_assert(MAX_GATHER_BATCH == 1021);

inline struct page **batch_pages(struct mmu_gather_batch *batch)
{
	return reinterpret_cast<struct page **>(batch + 1);
}

struct mmu_gather {
	struct mm_struct *mm;
	// The range whose TLB entries must go.
	unsigned long start, end;
	unsigned int fullmm : 1;
	unsigned int need_flush_all : 1;
	unsigned int freed_tables : 1;
	unsigned int cleared_ptes : 1;
	unsigned int cleared_pmds : 1;
	unsigned int cleared_puds : 1;
	unsigned int cleared_p4ds : 1;
	unsigned int vma_exec : 1;
	unsigned int vma_huge : 1;
	unsigned int batch_count;
	struct mmu_gather_batch *active;
	struct mmu_gather_batch local;
	struct page *__pages[MMU_GATHER_BUNDLE];
};

// What a zap of a file's pages keeps: pages of other mappings (private
// copies) and swap entries.
struct zap_details {
	struct address_space *check_mapping;
	unsigned long first_index;
	unsigned long last_index;
	struct page *single_page;
};

__BEGIN_DECLS
extern unsigned long zero_pfn;
extern unsigned long fault_around_bytes;
// Records the zero page's frame, which anonymous reads map.
int init_zero_pfn(void);
// Creates the debugfs file "fault_around_bytes".
int fault_around_debugfs(void);

int copy_page_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma);

void tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm, unsigned long start, unsigned long end);
void tlb_finish_mmu(struct mmu_gather *tlb, unsigned long start, unsigned long end);
void tlb_flush_mmu(struct mmu_gather *tlb);
void tlb_flush_mmu_tlbonly(struct mmu_gather *tlb);
// Queues a page for release after the flush; true when the batch is full
// and the caller must flush now.
bool __tlb_remove_page_size(struct mmu_gather *tlb, struct page *page, int page_size);

void unmap_vmas(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start, unsigned long end);
void unmap_page_range(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long addr, unsigned long end,
		      struct zap_details *details);
void unmap_single_vma(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start, unsigned long end,
		      struct zap_details *details);
void zap_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long size);
void zap_page_range_single(struct vm_area_struct *vma, unsigned long address, unsigned long size,
			   struct zap_details *details);
void zap_vma_ptes(struct vm_area_struct *vma, unsigned long address, unsigned long size);
// Maps size bytes of page frames from pfn at addr of a device area.
int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size,
		    pgprot_t prot);
void free_pgtables(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long floor, unsigned long ceiling);
void free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling);

int ptep_set_access_flags(struct vm_area_struct *vma, unsigned long address, pte_t *ptep, pte_t entry, int dirty);
int ptep_clear_flush_young(struct vm_area_struct *vma, unsigned long address, pte_t *ptep);
pte_t ptep_clear_flush(struct vm_area_struct *vma, unsigned long address, pte_t *ptep);

struct page *vm_normal_page(struct vm_area_struct *vma, unsigned long addr, pte_t pte);
void print_bad_pte(struct vm_area_struct *vma, unsigned long addr, pte_t pte, struct page *page);
vm_fault_t finish_fault(struct vm_fault *vmf);
vm_fault_t alloc_set_pte(struct vm_fault *vmf, struct page *page);
// The write fault on a read-only present entry (copy-on-write) and the
// fault on a swap entry.
vm_fault_t do_wp_page(struct vm_fault *vmf);
vm_fault_t do_swap_page(struct vm_fault *vmf);
__END_DECLS

inline void tlb_remove_page(struct mmu_gather *tlb, struct page *page)
{
	if (__tlb_remove_page_size(tlb, page, PAGE_SIZE))
		tlb_flush_mmu(tlb);
}

inline void __tlb_adjust_range(struct mmu_gather *tlb, unsigned long address, unsigned int range_size)
{
	if (address < tlb->start)
		tlb->start = address;
	if (address + range_size > tlb->end)
		tlb->end = address + range_size;
}

inline void tlb_remove_tlb_entry(struct mmu_gather *tlb, pte_t *, unsigned long address)
{
	__tlb_adjust_range(tlb, address, PAGE_SIZE);
	tlb->cleared_ptes = 1;
}
