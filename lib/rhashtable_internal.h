// Resizable hash tables' internals shared with their tests.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/rhashtable.h>

__BEGIN_DECLS
// A nested table of nbuckets (2048 or more): the top page allocated, the
// lower levels made as buckets are first used; null below 2048 or without
// memory.
struct bucket_table *rht_nested_table_alloc(struct rhashtable *ht, size_t nbuckets, gfp_t gfp);
__END_DECLS
