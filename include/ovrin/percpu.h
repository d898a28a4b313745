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
void free_percpu(void *ptr);
__END_DECLS
