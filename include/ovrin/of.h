// The live device tree: nodes and their properties.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/fwnode.h>
#include <ovrin/types.h>

typedef u32 phandle;

struct property {
	char *name;
	int length;
	void *value;
	struct property *next;
};

struct device_node {
	const char *name;
	u32 phandle;
	const char *full_name; // the node's own name with unit address
	struct fwnode_handle fwnode;
	struct property *properties;
	struct property *deadprops;
	struct device_node *parent;
	struct device_node *child;
	struct device_node *sibling;
	unsigned long _flags;
	void *data;
};

// Bit numbers in device_node._flags.
#define OF_DYNAMIC 1
#define OF_DETACHED 2
#define OF_POPULATED 3
#define OF_POPULATED_BUS 4

__BEGIN_DECLS
const void *of_get_property(const struct device_node *node, const char *name, int *lenp);
__END_DECLS

static inline bool of_node_check_flag(const struct device_node *n, unsigned long flag)
{
	return n->_flags & (1UL << flag);
}
