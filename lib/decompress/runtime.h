// The C runtime the decompression libraries call (runtime.cpp): memory
// allocation only, every allocation allowed to sleep.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
void *malloc(size_t size);
// Zeroed; null when n * size does not fit.
void *calloc(size_t n, size_t size);
void free(void *p);
__END_DECLS
