// Stable merge sort of list_head lists.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>

// Positive when a sorts after b; zero or negative keeps them in input order.
typedef int (*list_cmp_func_t)(void *priv, const struct list_head *a, const struct list_head *b);

__BEGIN_DECLS
// Sorts head's list; equal elements keep their order.  On very long lists
// cmp is also called with both arguments the same element, once every 256
// elements of the final pass, so that it may yield the processor there.
void list_sort(void *priv, struct list_head *head, list_cmp_func_t cmp);
__END_DECLS
