// Software nodes: firmware nodes that kernel code describes itself, as a
// named record with a parent and an array of typed properties, for devices
// whose firmware says nothing (or not enough) about them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/fwnode.h>
#include <ovrin/types.h>

struct device;

enum dev_prop_type {
	DEV_PROP_U8 = 0,
	DEV_PROP_U16 = 1,
	DEV_PROP_U32 = 2,
	DEV_PROP_U64 = 3,
	DEV_PROP_STRING = 4,
	DEV_PROP_REF = 5,
};

// Arrays of entries end with one whose name is NULL.  The data is value
// when is_inline, else what pointer addresses; length is its size in bytes
// (0: no data).  Strings are arrays of string pointers; references are
// never inline and point at software_node_ref_args records.
struct property_entry {
	const char *name;
	size_t length;
	bool is_inline;
	enum dev_prop_type type;
	union {
		const void *pointer;
		union {
			u8 u8_data[8];
			u16 u16_data[4];
			u32 u32_data[2];
			u64 u64_data[1];
			const char *str[8 / sizeof(const char *)];
		} value;
	};
};
static_assert(sizeof(((struct property_entry *)nullptr)->value) == 8);

struct software_node;

struct software_node_ref_args {
	const struct software_node *node;
	unsigned int nargs;
	u64 args[NR_FWNODE_REFERENCE_ARGS];
};

// Arrays of nodes end with one whose name is NULL.
struct software_node {
	const char *name;
	const struct software_node *parent;
	const struct property_entry *properties;
};

__BEGIN_DECLS
extern const struct fwnode_operations software_node_ops;

const struct software_node *to_software_node(const struct fwnode_handle *fwnode);
struct fwnode_handle *software_node_fwnode(const struct software_node *node);
const struct software_node *software_node_find_by_name(const struct software_node *parent, const char *name);

struct property_entry *property_entries_dup(const struct property_entry *properties);
void property_entries_free(const struct property_entry *properties);

int software_node_register(const struct software_node *node);
void software_node_unregister(const struct software_node *node);
int software_node_register_nodes(const struct software_node *nodes);
void software_node_unregister_nodes(const struct software_node *nodes);
int software_node_register_node_group(const struct software_node **node_group);
void software_node_unregister_node_group(const struct software_node **node_group);
struct fwnode_handle *fwnode_create_software_node(const struct property_entry *properties,
						  const struct fwnode_handle *parent);
void fwnode_remove_software_node(struct fwnode_handle *fwnode);
// The device core's hook: action 0 when dev is added, 1 when it goes.
int software_node_notify(struct device *dev, unsigned long action);

// The device-property layer's built-in property lists: a software node
// made from them becomes the device's secondary node.
int device_add_properties(struct device *dev, const struct property_entry *properties);
void device_remove_properties(struct device *dev);
__END_DECLS
