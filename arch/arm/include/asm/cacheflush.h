/*
 * Level-1 cache maintenance operations.  The processor record names a table
 * of them; the processor set-up copies it into cpu_cache, through which all
 * cache maintenance of the system goes.
 */
#pragma once

/* Executable mapping: flushes of a user range include the I-cache. */
#define VM_EXEC 0x00000004

#ifndef __ASSEMBLY__

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct cpu_cache_fns {
	void (*flush_icache_all)(void);
	void (*flush_kern_all)(void);
	void (*flush_kern_louis)(void);
	void (*flush_user_all)(void);
	void (*flush_user_range)(unsigned long start, unsigned long end, unsigned int flags);
	int (*coherent_kern_range)(unsigned long start, unsigned long end);
	int (*coherent_user_range)(unsigned long start, unsigned long end);
	void (*flush_kern_dcache_area)(void *addr, size_t size);
	void (*dma_map_area)(const void *start, size_t size, int dir);
	void (*dma_unmap_area)(const void *start, size_t size, int dir);
	void (*dma_flush_range)(const void *start, const void *end);
};

static_assert(sizeof(cpu_cache_fns) == 11 * 4);

struct page;
struct mm_struct;
struct vm_area_struct;
struct address_space;

// Copying and clearing user pages, with the cache work a virtually indexed
// cache needs (the processor record names the table).
struct cpu_user_fns {
	void (*cpu_clear_user_highpage)(struct page *page, unsigned long vaddr);
	void (*cpu_copy_user_highpage)(struct page *to, struct page *from, unsigned long vaddr,
				       struct vm_area_struct *vma);
};

// The outer (L2) cache's operations on physical ranges; empty slots are
// operations the cache does not have.  Every caller tests the slot.
struct outer_cache_fns {
	void (*inv_range)(unsigned long start, unsigned long end);
	void (*clean_range)(unsigned long start, unsigned long end);
	void (*flush_range)(unsigned long start, unsigned long end);
	void (*flush_all)(void);
	void (*disable)(void);
	void (*resume)(void);
	void (*write_sec)(unsigned long val, unsigned int reg);
	void (*configure)(const void *config);
};

__BEGIN_DECLS
// The running processor's operations, copied from its record at start-up.
extern struct cpu_cache_fns cpu_cache;
extern struct cpu_user_fns feroceon_user_fns;
extern struct outer_cache_fns outer_cache;
extern struct cpu_cache_fns feroceon_cache_fns;
extern struct cpu_cache_fns feroceon_range_cache_fns;

void feroceon_flush_icache_all(void);
void feroceon_flush_kern_cache_all(void);
void feroceon_flush_user_cache_range(unsigned long start, unsigned long end, unsigned int flags);
int feroceon_coherent_kern_range(unsigned long start, unsigned long end);
void feroceon_flush_kern_dcache_area(void *addr, size_t size);
void feroceon_range_flush_kern_dcache_area(void *addr, size_t size);
void feroceon_dma_map_area(const void *start, size_t size, int dir);
void feroceon_range_dma_map_area(const void *start, size_t size, int dir);
void feroceon_dma_unmap_area(const void *start, size_t size, int dir);
void feroceon_dma_flush_range(const void *start, const void *end);
void feroceon_range_dma_flush_range(const void *start, const void *end);

// User pages through the Feroceon's routines.
void feroceon_copy_user_highpage(struct page *to, struct page *from, unsigned long vaddr, struct vm_area_struct *vma);
void feroceon_clear_user_highpage(struct page *page, unsigned long vaddr);
void copy_user_highpage(struct page *to, struct page *from, unsigned long vaddr, struct vm_area_struct *vma);
void clear_user_highpage(struct page *page, unsigned long vaddr);
// The line-by-line copy and clear under them, on kernel mappings
// (copypage-feroceon.S).
void feroceon_copy_user_page(void *kto, const void *kfrom);
void feroceon_clear_user_page(void *kaddr);

// The Feroceon L2: range operations on physical addresses (end exclusive),
// the end of one hardware step, set-up with or without the write-through
// override; outer_disable turns an outer cache off for a restart.
void feroceon_l2_inv_range(unsigned long start, unsigned long end);
void feroceon_l2_clean_range(unsigned long start, unsigned long end);
void feroceon_l2_flush_range(unsigned long start, unsigned long end);
unsigned long feroceon_l2_range_end(unsigned long start, unsigned long end);
void feroceon_l2_init(int l2_wt_override);
// Finds the L2 in the device tree and sets it up; 0, or -ENOMEM when its
// registers cannot be mapped (the L2 then stays unused).
int feroceon_of_init(void);
void outer_disable(void);

// Coherency of page contents on the virtually indexed cache.
extern u32 shared_pte_mask;
void flush_dcache_page(struct page *page);
void __flush_dcache_page(struct address_space *mapping, struct page *page);
void flush_kernel_dcache_page(struct page *page);
void vivt_flush_cache_page(struct vm_area_struct *vma, unsigned long user_addr, unsigned long pfn);
// The user lines of a space, of a range of an area or of one page, before
// their entries change; each only for the space that is loaded.
void flush_cache_mm(struct mm_struct *mm);
void flush_cache_range(struct vm_area_struct *vma, unsigned long start, unsigned long end);
void flush_cache_page(struct vm_area_struct *vma, unsigned long user_addr, unsigned long pfn);
void __flush_anon_page(struct vm_area_struct *vma, struct page *page, unsigned long vmaddr);
void copy_to_user_page(struct vm_area_struct *vma, struct page *page, unsigned long uaddr, void *dst, const void *src,
		       unsigned long len);
void flush_uprobe_xol_access(struct page *page, unsigned long uaddr, void *kaddr, unsigned long len);
void update_mmu_cache(struct vm_area_struct *vma, unsigned long addr, u32 *ptep);
void check_writebuffer_bugs(void);
__END_DECLS

inline void outer_inv_range(unsigned long start, unsigned long end)
{
	if (outer_cache.inv_range)
		outer_cache.inv_range(start, end);
}

inline void outer_clean_range(unsigned long start, unsigned long end)
{
	if (outer_cache.clean_range)
		outer_cache.clean_range(start, end);
}

inline void outer_flush_range(unsigned long start, unsigned long end)
{
	if (outer_cache.flush_range)
		outer_cache.flush_range(start, end);
}

// Writes back what was stored through a vmap alias, before the pages are
// read through another mapping (their linear one, a user one).
inline void flush_kernel_vmap_range(void *addr, int size)
{
	cpu_cache.flush_kern_dcache_area(addr, size_t(size));
}

#endif /* !__ASSEMBLY__ */
