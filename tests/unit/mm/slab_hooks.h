// Test hooks on the object allocator (slab_hooks.cpp), for code whose
// allocation-failure paths and leaks need checking.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// The next n object allocations fail.
void stub_slab_fail_next(unsigned n);
// The same, after skip of them went through.
void stub_slab_fail_from(unsigned skip, unsigned n);
// How many of the failures asked for have not happened yet.
unsigned stub_slab_fails_left(void);
// Runs fn once, at the next object allocation (which then goes on as
// usual): for code that must meet an event in the middle of its work.
void stub_slab_call_next(void (*fn)(void));
// Objects of every cache allocated and not yet freed (page-block kmalloc
// buffers aside).
long stub_slab_outstanding(void);
__END_DECLS
