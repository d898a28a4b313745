/*
 * TLB maintenance of this core (separate instruction and data TLBs with
 * single-entry invalidation), through the table the processor record
 * names; the kernel-range forms are declared with the page tables
 * (asm/pgtable.h).
 */
#pragma once

#include <asm/pgtable.h>

struct mm_struct;
struct vm_area_struct;

struct cpu_tlb_fns {
	void (*flush_user_range)(unsigned long start, unsigned long end, struct vm_area_struct *vma);
	void (*flush_kern_range)(unsigned long start, unsigned long end);
	unsigned long tlb_flags;
};

static_assert(sizeof(cpu_tlb_fns) == 3 * 4);

__BEGIN_DECLS
extern struct cpu_tlb_fns v4wbi_tlb_fns;
void v4wbi_flush_user_tlb_range(unsigned long start, unsigned long end, struct vm_area_struct *vma);
void v4wbi_flush_kern_tlb_range(unsigned long start, unsigned long end);
void flush_tlb_range(struct vm_area_struct *vma, unsigned long start, unsigned long end);
void flush_tlb_page(struct vm_area_struct *vma, unsigned long uaddr);
// Every entry of an address space, when it is the one loaded.
void flush_tlb_mm(struct mm_struct *mm);
__END_DECLS

// Every entry of both TLBs.
inline void local_flush_tlb_all(void)
{
	__asm__ __volatile__("mcr p15, 0, %0, c8, c7, 0" : : "r"(0) : "memory");
}

inline void dsb_wb(void)
{
	__asm__ __volatile__("mcr p15, 0, %0, c7, c10, 4" : : "r"(0) : "memory");
}

// One page's entries in the data and instruction TLBs.
inline void local_flush_tlb_kernel_page_entries(unsigned long addr)
{
	__asm__ __volatile__("mcr p15, 0, %0, c8, c6, 1\n\tmcr p15, 0, %0, c8, c5, 1" : : "r"(addr) : "memory");
}
