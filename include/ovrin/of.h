// The live device tree: nodes, properties, phandle references, aliases and
// match tables, and the lookups every consumer of the board description uses.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/fwnode.h>
#include <ovrin/kobject.h>
#include <ovrin/sysfs.h>
#include <ovrin/types.h>

typedef u32 phandle;

struct property {
	char *name;
	int length;
	void *value;
	struct property *next;
	struct bin_attribute attr; // its file in the node's directory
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
	struct kobject kobj; // its directory under /sys/firmware/devicetree
	unsigned long _flags;
	void *data;
};

// Bit numbers in device_node._flags.
#define OF_DYNAMIC 1
#define OF_DETACHED 2
#define OF_POPULATED 3
#define OF_POPULATED_BUS 4

#define MAX_PHANDLE_ARGS 16

// A resolved reference: the target node and its argument cells in CPU order.
struct of_phandle_args {
	struct device_node *np;
	int args_count;
	u32 args[MAX_PHANDLE_ARGS];
};

// Cursor over a list of phandles, each followed by its argument cells.
struct of_phandle_iterator {
	const char *cells_name;
	int cell_count;
	const struct device_node *parent;
	const __be32 *list_end;
	const __be32 *phandle_end;
	const __be32 *cur;
	u32 cur_count;
	u32 phandle;
	struct device_node *node;
};

// One entry of a driver's match table; a table ends with an all-empty entry.
struct of_device_id {
	char name[32];
	char type[32];
	char compatible[128];
	const void *data;
};

// One usable entry of /aliases.  The stem is stored right after the record.
struct alias_prop {
	struct alias_prop *next;
	struct device_node *np;
	int id;
	const char *alias;
	char stem[];
};

__BEGIN_DECLS
extern struct device_node *of_root;
extern struct device_node *of_chosen;
extern struct device_node *of_aliases;
extern struct device_node *of_stdout;
extern const char *of_stdout_options;
// Head of the alias records, in /aliases property order.
extern struct alias_prop *aliases_lookup;

extern const struct fwnode_operations of_fwnode_ops;
__END_DECLS

// A firmware node is a device-tree node exactly when it carries the tree's
// operations.
inline bool is_of_node(const struct fwnode_handle *fwnode)
{
	return fwnode && fwnode->ops == &of_fwnode_ops;
}
inline struct device_node *to_of_node(const struct fwnode_handle *fwnode)
{
	return is_of_node(fwnode) ? container_of(fwnode, struct device_node, fwnode) : nullptr;
}
inline struct fwnode_handle *of_node_to_fwnode(struct device_node *node)
{
	return node ? &node->fwnode : nullptr;
}

__BEGIN_DECLS

// Nodes are never freed on this build: references are not counted.
struct device_node *of_node_get(struct device_node *node);
void of_node_put(struct device_node *node);

// Walking.
struct device_node *of_get_parent(const struct device_node *node);
struct device_node *of_get_next_parent(struct device_node *node);
struct device_node *of_get_next_child(const struct device_node *node, struct device_node *prev);
struct device_node *of_get_next_available_child(const struct device_node *node, struct device_node *prev);
struct device_node *of_get_child_by_name(const struct device_node *node, const char *name);
struct device_node *of_get_compatible_child(const struct device_node *parent, const char *compatible);
struct device_node *of_find_all_nodes(struct device_node *prev);
struct device_node *of_find_node_by_name(struct device_node *from, const char *name);
struct device_node *of_find_node_by_type(struct device_node *from, const char *type);
struct device_node *of_find_compatible_node(struct device_node *from, const char *type, const char *compat);
struct device_node *of_find_node_with_property(struct device_node *from, const char *prop_name);
struct device_node *of_find_matching_node_and_match(struct device_node *from, const struct of_device_id *matches,
						    const struct of_device_id **match);
struct device_node *of_find_node_opts_by_path(const char *path, const char **opts);
// The tree's stdout names this node: unless "console=" chose otherwise,
// the console name/index becomes a preferred console.
bool of_console_check(struct device_node *dn, char *name, int index);
struct device_node *of_find_node_by_path(const char *path);
struct device_node *of_find_node_by_phandle(phandle handle);

// The tree in sysfs (/sys/firmware/devicetree/base): a directory per node,
// a read-only file per property, kept in step with property changes.
extern struct kset *of_kset;
extern const struct kobj_type of_node_ktype;
void of_core_init(void);
int __of_attach_node_sysfs(struct device_node *np);
void __of_detach_node_sysfs(struct device_node *np);
int __of_add_property_sysfs(struct device_node *np, struct property *pp);
void __of_remove_property_sysfs(struct device_node *np, struct property *prop);
void __of_update_property_sysfs(struct device_node *np, struct property *newprop, struct property *oldprop);
bool of_node_is_attached(const struct device_node *node);

// Raw properties.
struct property *__of_find_property(const struct device_node *np, const char *name, int *lenp);
struct property *of_find_property(const struct device_node *np, const char *name, int *lenp);
const void *__of_get_property(const struct device_node *np, const char *name, int *lenp);
const void *of_get_property(const struct device_node *node, const char *name, int *lenp);
bool of_device_is_big_endian(const struct device_node *device);
int of_add_property(struct device_node *np, struct property *prop);
int of_remove_property(struct device_node *np, struct property *prop);
int of_update_property(struct device_node *np, struct property *newprop);

// Cells and names.
int of_bus_n_addr_cells(const struct device_node *np);
int of_bus_n_size_cells(const struct device_node *np);
int of_n_addr_cells(const struct device_node *np);
int of_n_size_cells(const struct device_node *np);
bool of_node_name_eq(const struct device_node *np, const char *name);
bool of_node_name_prefix(const struct device_node *np, const char *prefix);
int of_modalias_node(struct device_node *node, char *modalias, int len);

// Compatibility and matching.
int __of_device_is_compatible(const struct device_node *device, const char *compat, const char *type, const char *name);
int of_device_is_compatible(const struct device_node *device, const char *compat);
int of_device_compatible_match(const struct device_node *device, const char *const *compat);
int of_machine_is_compatible(const char *compat);
const struct of_device_id *__of_match_node(const struct of_device_id *matches, const struct device_node *node);
const struct of_device_id *of_match_node(const struct of_device_id *matches, const struct device_node *node);
bool of_device_is_available(const struct device_node *device);

// Aliases.
void of_alias_scan(void *(*dt_alloc)(u64 size, u64 align));
int of_alias_get_id(const struct device_node *np, const char *stem);
int of_alias_get_highest_id(const char *stem);
int of_alias_get_alias_list(const struct of_device_id *matches, const char *stem, unsigned long *bitmap,
			    unsigned int nbits);

// Phandle lists.
int of_phandle_iterator_init(struct of_phandle_iterator *it, const struct device_node *np, const char *list_name,
			     const char *cells_name, int cell_count);
int of_phandle_iterator_next(struct of_phandle_iterator *it);
int of_phandle_iterator_args(struct of_phandle_iterator *it, u32 *args, int size);
struct device_node *of_parse_phandle(const struct device_node *np, const char *phandle_name, int index);
int of_parse_phandle_with_args(const struct device_node *np, const char *list_name, const char *cells_name, int index,
			       struct of_phandle_args *out_args);
int of_parse_phandle_with_fixed_args(const struct device_node *np, const char *list_name, int cell_count, int index,
				     struct of_phandle_args *out_args);
int of_count_phandle_with_args(const struct device_node *np, const char *list_name, const char *cells_name);
int of_parse_phandle_with_args_map(const struct device_node *np, const char *list_name, const char *stem_name,
				   int index, struct of_phandle_args *out_args);
void of_print_phandle_args(const char *msg, const struct of_phandle_args *args);
int of_map_id(const struct device_node *np, u32 id, const char *map_name, const char *map_mask_name,
	      struct device_node **target, u32 *id_out);

// Processor and cache nodes.
struct device_node *of_find_next_cache_node(const struct device_node *np);
int of_find_last_cache_level(unsigned int cpu);
struct device_node *of_get_next_cpu_node(struct device_node *prev);
struct device_node *of_get_cpu_node(int cpu, unsigned int *thread);
bool arch_find_n_match_cpu_physical_id(struct device_node *cpun, int cpu, unsigned int *thread);
struct device_node *of_cpu_device_node_get(int cpu);
int of_cpu_node_to_id(struct device_node *cpu_node);
struct device_node *of_get_cpu_state_node(struct device_node *cpu_node, int index);

// Typed property readers: values are big-endian in the tree, CPU order here.
// The value of a property of min .. max bytes (max 0: no upper bound), or
// -EINVAL (absent), -ENODATA (no value) or -EOVERFLOW as an error pointer.
const void *of_find_property_value_of_size(const struct device_node *np, const char *propname, u32 min, u32 max,
					   size_t *len);
int of_property_count_elems_of_size(const struct device_node *np, const char *propname, int elem_size);
int of_property_read_u32_index(const struct device_node *np, const char *propname, u32 index, u32 *out_value);
int of_property_read_u64_index(const struct device_node *np, const char *propname, u32 index, u64 *out_value);
int of_property_read_u64(const struct device_node *np, const char *propname, u64 *out_value);
int of_property_read_variable_u8_array(const struct device_node *np, const char *propname, u8 *out_values,
				       size_t sz_min, size_t sz_max);
int of_property_read_variable_u16_array(const struct device_node *np, const char *propname, u16 *out_values,
					size_t sz_min, size_t sz_max);
int of_property_read_variable_u32_array(const struct device_node *np, const char *propname, u32 *out_values,
					size_t sz_min, size_t sz_max);
int of_property_read_variable_u64_array(const struct device_node *np, const char *propname, u64 *out_values,
					size_t sz_min, size_t sz_max);
int of_property_read_string(const struct device_node *np, const char *propname, const char **out_string);
int of_property_read_string_helper(const struct device_node *np, const char *propname, const char **out_strs, size_t sz,
				   int skip);
int of_property_match_string(const struct device_node *np, const char *propname, const char *string);
const __be32 *of_prop_next_u32(struct property *prop, const __be32 *cur, u32 *pu);
const char *of_prop_next_string(struct property *prop, const char *cur);
__END_DECLS

inline bool of_node_check_flag(const struct device_node *n, unsigned long flag)
{
	return n->_flags & (1UL << flag);
}

inline void of_node_set_flag(struct device_node *n, unsigned long flag)
{
	n->_flags |= 1UL << flag;
}

inline void of_node_clear_flag(struct device_node *n, unsigned long flag)
{
	n->_flags &= ~(1UL << flag);
}

inline int of_property_read_u32_array(const struct device_node *np, const char *propname, u32 *out_values, size_t sz)
{
	int ret = of_property_read_variable_u32_array(np, propname, out_values, sz, 0);
	return ret >= 0 ? 0 : ret;
}

inline int of_property_read_u8_array(const struct device_node *np, const char *propname, u8 *out_values, size_t sz)
{
	int ret = of_property_read_variable_u8_array(np, propname, out_values, sz, 0);
	return ret >= 0 ? 0 : ret;
}

inline int of_property_read_u16_array(const struct device_node *np, const char *propname, u16 *out_values, size_t sz)
{
	int ret = of_property_read_variable_u16_array(np, propname, out_values, sz, 0);
	return ret >= 0 ? 0 : ret;
}

inline int of_property_read_u64_array(const struct device_node *np, const char *propname, u64 *out_values, size_t sz)
{
	int ret = of_property_read_variable_u64_array(np, propname, out_values, sz, 0);
	return ret >= 0 ? 0 : ret;
}

inline int of_property_read_u32(const struct device_node *np, const char *propname, u32 *out_value)
{
	return of_property_read_u32_array(np, propname, out_value, 1);
}

inline int of_property_read_string_index(const struct device_node *np, const char *propname, int index,
					 const char **output)
{
	int rc = of_property_read_string_helper(np, propname, output, 1, index);
	return rc < 0 ? rc : 0;
}

inline int of_property_read_string_array(const struct device_node *np, const char *propname, const char **out_strs,
					 size_t sz)
{
	return of_property_read_string_helper(np, propname, out_strs, sz, 0);
}

inline int of_property_count_strings(const struct device_node *np, const char *propname)
{
	return of_property_read_string_helper(np, propname, nullptr, 0, 0);
}

inline int of_property_count_u32_elems(const struct device_node *np, const char *propname)
{
	return of_property_count_elems_of_size(np, propname, sizeof(u32));
}

inline bool of_property_read_bool(const struct device_node *np, const char *propname)
{
	return of_find_property(np, propname, nullptr) != nullptr;
}

inline struct device_node *of_find_compatible_node_from_root(const char *compat)
{
	return of_find_compatible_node(nullptr, nullptr, compat);
}

inline struct device_node *of_find_matching_node(struct device_node *from, const struct of_device_id *matches)
{
	return of_find_matching_node_and_match(from, matches, nullptr);
}

// A device-tree cell list read as one number: the last two cells count.
inline u64 of_read_number(const __be32 *cell, int size)
{
	u64 r = 0;
	for (; size--; cell++)
		r = (r << 32) | __builtin_bswap32(*cell);
	return r;
}

inline unsigned long of_read_ulong(const __be32 *cell, int size)
{
	return static_cast<unsigned long>(of_read_number(cell, size));
}

#define for_each_child_of_node(parent, child) \
	for (child = of_get_next_child(parent, nullptr); child != nullptr; child = of_get_next_child(parent, child))
#define for_each_available_child_of_node(parent, child)                              \
	for (child = of_get_next_available_child(parent, nullptr); child != nullptr; \
	     child = of_get_next_available_child(parent, child))
#define for_each_of_allnodes(dn) for (dn = of_find_all_nodes(nullptr); dn; dn = of_find_all_nodes(dn))
#define for_each_compatible_node(dn, type, compatible)                    \
	for (dn = of_find_compatible_node(nullptr, type, compatible); dn; \
	     dn = of_find_compatible_node(dn, type, compatible))
#define for_each_property_of_node(dn, pp) for (pp = (dn)->properties; pp != nullptr; pp = pp->next)
