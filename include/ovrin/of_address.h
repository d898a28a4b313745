// Stand-in header (see stubs/README.md) for the device tree's address
// translation: mapping a node's register ranges.
#pragma once

#include <ovrin/compiler.h>

struct device_node;

__BEGIN_DECLS
// Maps the node's index-th "reg" range, translated to a physical address
// through the parents' "ranges", as device memory; the address or null.
void __iomem *of_iomap(struct device_node *node, int index);
__END_DECLS
