// Stand-in for refault detection until reclaim is built: tree nodes are
// not tracked, a refault is only recorded for tests, and an activation
// changes nothing.
#include <ovrin/workingset.h>

#include "workingset.h"

extern "C" {

constinit struct stub_workingset_record stub_workingset = {};

void workingset_update_node(struct xa_node *) {}

void workingset_refault(struct page *page, void *shadow)
{
	stub_workingset.refaults++;
	stub_workingset.page = page;
	stub_workingset.shadow = shadow;
}

void workingset_activation(struct page *) {}

} // extern "C"
