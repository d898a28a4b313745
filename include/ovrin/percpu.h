// Per-CPU variables.  This kernel runs on one processor: a per-CPU
// variable has exactly one instance, and CPU 0 is the only possible CPU.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/types.h>

#define __percpu

#define NR_CPUS 1
#define for_each_possible_cpu(cpu) for ((cpu) = 0; (cpu) < NR_CPUS; (cpu)++)
#define smp_processor_id() 0

__BEGIN_DECLS
void __percpu *__alloc_percpu(size_t size, size_t align);
void __percpu *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp);
void __percpu *__alloc_reserved_percpu(size_t size, size_t align);
void free_percpu(void __percpu *ptr);
phys_addr_t per_cpu_ptr_to_phys(void *addr);
bool is_kernel_percpu_address(unsigned long addr);
bool __is_kernel_percpu_address(unsigned long addr, unsigned long *can_addr);
unsigned long pcpu_nr_pages(void);
void setup_per_cpu_areas(void);
__END_DECLS

#define alloc_percpu_gfp(type, gfp) ((type __percpu *)__alloc_percpu_gfp(sizeof(type), alignof(type), gfp))
#define alloc_percpu(type) ((type __percpu *)__alloc_percpu(sizeof(type), alignof(type)))
#define per_cpu_ptr(ptr, cpu) ((void)(cpu), (ptr))
#define this_cpu_ptr(ptr) (ptr)
#define raw_cpu_ptr(ptr) (ptr)
