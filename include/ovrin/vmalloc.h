// Virtually contiguous allocations.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
void *vmalloc(unsigned long size);
void *vzalloc(unsigned long size);
void vfree(const void *addr);
__END_DECLS
