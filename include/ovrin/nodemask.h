// Node masks: the memory nodes a request may use (one on this system).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/mmzone.h>

__BEGIN_DECLS
// The next node set after node, wrapping to the first; MAX_NUMNODES when
// the mask is empty.
int __next_node_in(int node, const nodemask_t *srcp);
__END_DECLS

#define next_node_in(n, src) __next_node_in((n), &(src))
