// Firmware nodes: the description-neutral handle of a device-tree node.
#pragma once

#include <ovrin/compiler.h>

struct fwnode_operations;

struct fwnode_handle {
	struct fwnode_handle *secondary;
	const struct fwnode_operations *ops;
};

__BEGIN_DECLS
const char *fwnode_get_name(const struct fwnode_handle *fwnode);
const char *fwnode_get_name_prefix(const struct fwnode_handle *fwnode);
unsigned int fwnode_count_parents(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_get_nth_parent(struct fwnode_handle *fwnode, unsigned int depth);
void fwnode_handle_put(struct fwnode_handle *fwnode);
__END_DECLS
