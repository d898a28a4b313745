// Firmware nodes: one handle through which drivers read a node's
// configuration (properties, children, references, graph connections)
// whatever describes it.  Each kind of node fills a table of operations;
// the generic entry points (drivers/base/property.cpp) dispatch through it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/err.h>
#include <ovrin/types.h>

struct device;
struct fwnode_handle;

// The most arguments one reference of a firmware node carries.
#define NR_FWNODE_REFERENCE_ARGS 8

// A resolved reference: the target (with a reference taken) and its
// arguments.
struct fwnode_reference_args {
	struct fwnode_handle *fwnode;
	unsigned int nargs;
	u64 args[NR_FWNODE_REFERENCE_ARGS];
};

// A graph endpoint: its port number, its own number and the endpoint node.
struct fwnode_endpoint {
	unsigned int port;
	unsigned int id;
	const struct fwnode_handle *local_fwnode;
};

// What a kind of firmware node can do; an absent operation answers -ENXIO,
// NULL or false through the generic entry points.
struct fwnode_operations {
	struct fwnode_handle *(*get)(struct fwnode_handle *fwnode);
	void (*put)(struct fwnode_handle *fwnode);
	bool (*device_is_available)(const struct fwnode_handle *fwnode);
	const void *(*device_get_match_data)(const struct fwnode_handle *fwnode, const struct device *dev);
	bool (*property_present)(const struct fwnode_handle *fwnode, const char *propname);
	// With a NULL val, the number of elem_size elements in the property.
	int (*property_read_int_array)(const struct fwnode_handle *fwnode, const char *propname, unsigned int elem_size,
				       void *val, size_t nval);
	// With a NULL val, the number of strings in the property.
	int (*property_read_string_array)(const struct fwnode_handle *fwnode, const char *propname, const char **val,
					  size_t nval);
	const char *(*get_name)(const struct fwnode_handle *fwnode);
	const char *(*get_name_prefix)(const struct fwnode_handle *fwnode);
	struct fwnode_handle *(*get_parent)(const struct fwnode_handle *fwnode);
	struct fwnode_handle *(*get_next_child_node)(const struct fwnode_handle *fwnode, struct fwnode_handle *child);
	struct fwnode_handle *(*get_named_child_node)(const struct fwnode_handle *fwnode, const char *name);
	int (*get_reference_args)(const struct fwnode_handle *fwnode, const char *prop, const char *nargs_prop,
				  unsigned int nargs, unsigned int index, struct fwnode_reference_args *args);
	struct fwnode_handle *(*graph_get_next_endpoint)(const struct fwnode_handle *fwnode,
							 struct fwnode_handle *prev);
	struct fwnode_handle *(*graph_get_remote_endpoint)(const struct fwnode_handle *fwnode);
	struct fwnode_handle *(*graph_get_port_parent)(struct fwnode_handle *fwnode);
	int (*graph_parse_endpoint)(const struct fwnode_handle *fwnode, struct fwnode_endpoint *endpoint);
	int (*add_links)(const struct fwnode_handle *fwnode, struct device *dev);
};

struct fwnode_handle {
	// Consulted when this node lacks a property or child; NULL or an
	// error pointer when there is none.
	struct fwnode_handle *secondary;
	const struct fwnode_operations *ops;
	struct device *dev; // the device made for this node, if any
};

// How a device reaches memory, as its firmware node describes it.
enum dev_dma_attr {
	DEV_DMA_NOT_SUPPORTED = 0,
	DEV_DMA_NON_COHERENT = 1,
	DEV_DMA_COHERENT = 2,
};

// Flags of fwnode_graph_get_endpoint_by_id.
#define FWNODE_GRAPH_ENDPOINT_NEXT 0x1	 // the nearest higher id when the exact one is missing
#define FWNODE_GRAPH_DEVICE_DISABLED 0x2 // also endpoints whose remote device is unavailable

// Calls through a node's table: an integer operation gives -EINVAL for no
// node and -ENXIO when the operation is absent, a pointer operation NULL, a
// boolean one false, a void one nothing.
#define fwnode_has_op(fwnode, op) (!IS_ERR_OR_NULL(fwnode) && (fwnode)->ops && (fwnode)->ops->op)
#define fwnode_call_int_op(fwnode, op, ...) \
	((fwnode) ? (fwnode_has_op(fwnode, op) ? (fwnode)->ops->op(fwnode, ##__VA_ARGS__) : -ENXIO) : -EINVAL)
#define fwnode_call_bool_op(fwnode, op, ...) \
	(fwnode_has_op(fwnode, op) ? (fwnode)->ops->op(fwnode, ##__VA_ARGS__) : false)
#define fwnode_call_ptr_op(fwnode, op, ...) \
	(fwnode_has_op(fwnode, op) ? (fwnode)->ops->op(fwnode, ##__VA_ARGS__) : nullptr)
#define fwnode_call_void_op(fwnode, op, ...)                      \
	do {                                                      \
		if (fwnode_has_op(fwnode, op))                    \
			(fwnode)->ops->op(fwnode, ##__VA_ARGS__); \
	} while (false)

__BEGIN_DECLS
// Nodes.
struct fwnode_handle *fwnode_handle_get(struct fwnode_handle *fwnode);
void fwnode_handle_put(struct fwnode_handle *fwnode);
const char *fwnode_get_name(const struct fwnode_handle *fwnode);
const char *fwnode_get_name_prefix(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_get_parent(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_get_next_parent(struct fwnode_handle *fwnode);
unsigned int fwnode_count_parents(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_get_nth_parent(struct fwnode_handle *fwnode, unsigned int depth);
struct fwnode_handle *fwnode_get_next_child_node(const struct fwnode_handle *fwnode, struct fwnode_handle *child);
struct fwnode_handle *fwnode_get_next_available_child_node(const struct fwnode_handle *fwnode,
							   struct fwnode_handle *child);
struct fwnode_handle *fwnode_get_named_child_node(const struct fwnode_handle *fwnode, const char *childname);
bool fwnode_device_is_available(const struct fwnode_handle *fwnode);
// The children of a device's device-tree node, then of its secondary node
// (nothing for a device without a device-tree node); the previous child's
// reference is dropped.
struct fwnode_handle *device_get_next_child_node(const struct device *dev, struct fwnode_handle *child);
unsigned int device_get_child_node_count(const struct device *dev);
struct fwnode_handle *device_get_named_child_node(const struct device *dev, const char *childname);
// The data of the match-table entry the device's firmware node matched.
const void *device_get_match_data(const struct device *dev);

// Properties.
bool fwnode_property_present(const struct fwnode_handle *fwnode, const char *propname);
// Whether a device's firmware node (or its secondary) has the property.
bool device_property_present(const struct device *dev, const char *propname);
int fwnode_property_read_u8_array(const struct fwnode_handle *fwnode, const char *propname, u8 *val, size_t nval);
int fwnode_property_read_u16_array(const struct fwnode_handle *fwnode, const char *propname, u16 *val, size_t nval);
int fwnode_property_read_u32_array(const struct fwnode_handle *fwnode, const char *propname, u32 *val, size_t nval);
int fwnode_property_read_u64_array(const struct fwnode_handle *fwnode, const char *propname, u64 *val, size_t nval);
int device_property_read_u32_array(const struct device *dev, const char *propname, u32 *val, size_t nval);
int fwnode_property_read_string_array(const struct fwnode_handle *fwnode, const char *propname, const char **val,
				      size_t nval);
int fwnode_property_read_string(const struct fwnode_handle *fwnode, const char *propname, const char **val);
int fwnode_property_match_string(const struct fwnode_handle *fwnode, const char *propname, const char *string);
int fwnode_property_get_reference_args(const struct fwnode_handle *fwnode, const char *prop, const char *nargs_prop,
				       unsigned int nargs, unsigned int index, struct fwnode_reference_args *args);
struct fwnode_handle *fwnode_find_reference(const struct fwnode_handle *fwnode, const char *name, unsigned int index);

// The port/endpoint graph.
struct fwnode_handle *fwnode_graph_get_next_endpoint(const struct fwnode_handle *fwnode, struct fwnode_handle *prev);
struct fwnode_handle *fwnode_graph_get_remote_endpoint(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_graph_get_port_parent(const struct fwnode_handle *endpoint);
struct fwnode_handle *fwnode_graph_get_remote_port_parent(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_graph_get_remote_port(const struct fwnode_handle *fwnode);
int fwnode_graph_parse_endpoint(const struct fwnode_handle *fwnode, struct fwnode_endpoint *endpoint);
struct fwnode_handle *fwnode_graph_get_remote_node(const struct fwnode_handle *fwnode, u32 port, u32 endpoint);
struct fwnode_handle *fwnode_graph_get_endpoint_by_id(const struct fwnode_handle *fwnode, u32 port, u32 endpoint,
						      unsigned long flags);
typedef void *(*devcon_match_fn_t)(struct fwnode_handle *fwnode, const char *id, void *data);
void *fwnode_connection_find_match(struct fwnode_handle *fwnode, const char *con_id, void *data,
				   devcon_match_fn_t match);

// Network and interrupt helpers.
int fwnode_get_phy_mode(struct fwnode_handle *fwnode);
void *fwnode_get_mac_address(struct fwnode_handle *fwnode, char *addr, int alen);
int fwnode_irq_get(const struct fwnode_handle *fwnode, unsigned int index);
int device_get_phy_mode(struct device *dev);
void *device_get_mac_address(struct device *dev, char *addr, int alen);

// DMA: supported only with a device-tree node, which says whether it is
// coherent.
bool device_dma_supported(const struct device *dev);
enum dev_dma_attr device_get_dma_attr(const struct device *dev);

bool is_software_node(const struct fwnode_handle *fwnode);
__END_DECLS

inline int fwnode_property_read_u32(const struct fwnode_handle *fwnode, const char *propname, u32 *val)
{
	return fwnode_property_read_u32_array(fwnode, propname, val, 1);
}

inline int fwnode_property_count_u32(const struct fwnode_handle *fwnode, const char *propname)
{
	return fwnode_property_read_u32_array(fwnode, propname, nullptr, 0);
}

inline int fwnode_property_count_strings(const struct fwnode_handle *fwnode, const char *propname)
{
	return fwnode_property_read_string_array(fwnode, propname, nullptr, 0);
}

#define fwnode_for_each_child_node(fwnode, child)                        \
	for (child = fwnode_get_next_child_node(fwnode, nullptr); child; \
	     child = fwnode_get_next_child_node(fwnode, child))
#define fwnode_graph_for_each_endpoint(fwnode, child)                        \
	for (child = fwnode_graph_get_next_endpoint(fwnode, nullptr); child; \
	     child = fwnode_graph_get_next_endpoint(fwnode, child))
