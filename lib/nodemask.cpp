// Node masks: round-robin over the nodes set.
#include <ovrin/bitops.h>
#include <ovrin/nodemask.h>

extern "C" int __next_node_in(int node, const nodemask_t *srcp)
{
	unsigned long ret = find_next_bit(srcp->bits, MAX_NUMNODES, unsigned(node + 1));
	if (ret >= MAX_NUMNODES)
		ret = find_first_bit(srcp->bits, MAX_NUMNODES);
	return ret >= MAX_NUMNODES ? MAX_NUMNODES : int(ret);
}
