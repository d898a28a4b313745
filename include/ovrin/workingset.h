// Refault detection as the page cache and swap cache call it: nodes of a
// page tree that hold only shadow entries are tracked for shrinking, and a
// page read back where a shadow lay tells how long it had been gone.
#pragma once

#include <ovrin/compiler.h>

struct lruvec;
struct page;
struct xa_node;

__BEGIN_DECLS
// A node of a page tree changed (the cursor's update callback).
void workingset_update_node(struct xa_node *node);
// A page is being read back where reclaim left the shadow entry.
void workingset_refault(struct page *page, void *shadow);
// The refault clock of reclaim: the page became active again.
void workingset_activation(struct page *page);
// The shadow entry of a page reclaim detaches from its mapping.
void *workingset_eviction(struct page *page, void *target_memcg);
// Advances the eviction clock (evictions plus activations).
void workingset_age_nonresident(struct lruvec *lruvec, unsigned long nr_pages);
__END_DECLS
