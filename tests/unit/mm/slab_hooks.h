// Test hooks on the object allocator (slab_hooks.cpp), for code whose
// allocation-failure paths and leaks need checking.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// The next n object allocations fail.
void stub_slab_fail_next(unsigned n);
// The same, after skip of them went through.
void stub_slab_fail_from(unsigned skip, unsigned n);
// Objects of every cache allocated and not yet freed (page-block kmalloc
// buffers aside).
long stub_slab_outstanding(void);
__END_DECLS
