// In-place heap sort of arrays.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

// Negative, zero or positive as a sorts before, with or after b.
typedef int (*cmp_func_t)(const void *a, const void *b);
typedef int (*cmp_r_func_t)(const void *a, const void *b, const void *priv);
// Exchanges two elements of size bytes.
typedef void (*swap_func_t)(void *a, void *b, int size);

__BEGIN_DECLS
// Sorts num elements of size bytes at base; not stable.  swap_func may be
// NULL: elements are then swapped by 64-bit words, 32-bit words or bytes,
// the widest that base and size are both aligned to.
void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func);
// The same with priv passed to every comparison.
void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_func_t swap_func, const void *priv);
__END_DECLS
