// Per-CPU data.  With one CPU a per-CPU pointer addresses the only instance.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/types.h>

#define this_cpu_ptr(ptr) (ptr)
#define raw_cpu_ptr(ptr) (ptr)
#define per_cpu_ptr(ptr, cpu) ((void)(cpu), (ptr))

__BEGIN_DECLS
void *__alloc_percpu(size_t size, size_t align);
void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp);
void *__alloc_reserved_percpu(size_t size, size_t align);
void free_percpu(void *ptr);
phys_addr_t per_cpu_ptr_to_phys(void *addr);
bool is_kernel_percpu_address(unsigned long addr);
bool __is_kernel_percpu_address(unsigned long addr, unsigned long *can_addr);
unsigned long pcpu_nr_pages(void);
void setup_per_cpu_areas(void);
__END_DECLS
