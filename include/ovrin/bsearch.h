// Binary search of sorted arrays.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// Searches num elements of size bytes at base, sorted in cmp's order, for
// one that cmp(key, element) finds equal (0).  Returns it, or NULL.  With
// several equal elements, any one of them may be returned.
void *bsearch(const void *key, const void *base, size_t num, size_t size, int (*cmp)(const void *key, const void *elt));
__END_DECLS
