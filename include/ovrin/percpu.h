// Per-CPU data.  This build has one CPU, so a per-CPU object is a single
// object and this CPU's instance is the object itself.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// Zeroed per-CPU memory, or null.
void *__alloc_percpu(size_t size, size_t align);
void free_percpu(void *ptr);
__END_DECLS

#define alloc_percpu(type) ((type *)__alloc_percpu(sizeof(type), alignof(type)))
#define this_cpu_ptr(ptr) (ptr)
#define per_cpu_ptr(ptr, cpu) ((void)(cpu), (ptr))
