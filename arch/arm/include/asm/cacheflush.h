/*
 * Level-1 cache maintenance operations.  The processor record names a table
 * of them; the processor set-up copies it into cpu_cache, through which all
 * cache maintenance of the system goes.
 */
#pragma once

/* Executable mapping: flushes of a user range include the I-cache. */
#define VM_EXEC		0x00000004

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

__BEGIN_DECLS
// The running processor's operations, copied from its record at start-up.
extern struct cpu_cache_fns cpu_cache;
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
__END_DECLS

#endif /* !__ASSEMBLY__ */
