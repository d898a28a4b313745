/*
 * The processor operations of the Feroceon core.  Only one processor type
 * is built, so the kernel calls these routines by name; the table exists for
 * the processor record.
 */
#pragma once

#ifndef __ASSEMBLY__

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct mm_struct;
struct pt_regs;

struct processor {
	void (*_data_abort)(void);
	unsigned long (*_prefetch_abort)(unsigned long lr);
	void (*_proc_init)(void);
	void (*check_bugs)(void);
	void (*_proc_fin)(void);
	void (*reset)(unsigned long addr, bool hvc);
	int (*_do_idle)(void);
	void (*dcache_clean_area)(void *addr, int size);
	void (*switch_mm)(phys_addr_t pgd_phys, struct mm_struct *mm);
	void (*set_pte_ext)(u32 *ptep, u32 pte, unsigned int ext);
	unsigned int suspend_size;
	void (*do_suspend)(void *);
	void (*do_resume)(void *);
};

static_assert(sizeof(processor) == 13 * 4);

__BEGIN_DECLS
extern struct processor feroceon_processor_functions;

/* Reads the cache geometry into __cache_params. */
void cpu_feroceon_proc_init(void);
/* Cleans the L2 cache and turns the caches and alignment checking off. */
void cpu_feroceon_proc_fin(void);
/* Turns the MMU and caches off and jumps to addr; runs identity-mapped. */
__noreturn void cpu_feroceon_reset(unsigned long addr, bool hvc);
/* Drains the write buffer and waits for an interrupt. */
int cpu_feroceon_do_idle(void);
/* Cleans [addr, addr + size) from L1 and L2 so the table walker sees it. */
void cpu_feroceon_dcache_clean_area(void *addr, int size);
/* Flushes the caches and installs a new first-level table. */
void cpu_feroceon_switch_mm(phys_addr_t pgd_phys, struct mm_struct *mm);
/*
 * Stores the software entry at ptep and its hardware form 2048 bytes on,
 * then makes the hardware entry visible to the table walker.
 */
void cpu_feroceon_set_pte_ext(u32 *ptep, u32 pte, unsigned int ext);

/* Cache geometry: last set offset within a way, last way index << 30. */
extern unsigned long __cache_params[2];
__END_DECLS

#endif /* !__ASSEMBLY__ */
