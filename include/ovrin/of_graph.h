// The device-tree graph: devices connected through "port" nodes (directly
// below the device or in its "ports" child) whose "endpoint" children name
// the endpoint on the other side in "remote-endpoint".
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/of.h>

struct of_endpoint {
	unsigned int port; // the "reg" of the endpoint's port, 0 when absent
	unsigned int id;   // the endpoint's own "reg", 0 when absent
	const struct device_node *local_node;
};

__BEGIN_DECLS
bool of_graph_is_present(const struct device_node *node);
int of_graph_parse_endpoint(const struct device_node *node, struct of_endpoint *endpoint);
int of_graph_get_endpoint_count(const struct device_node *np);
struct device_node *of_graph_get_port_by_id(struct device_node *node, u32 id);
struct device_node *of_graph_get_next_endpoint(const struct device_node *parent, struct device_node *previous);
struct device_node *of_graph_get_endpoint_by_regs(const struct device_node *parent, int port_reg, int reg);
struct device_node *of_graph_get_remote_endpoint(const struct device_node *node);
struct device_node *of_graph_get_port_parent(struct device_node *node);
struct device_node *of_graph_get_remote_port_parent(const struct device_node *node);
struct device_node *of_graph_get_remote_port(const struct device_node *node);
struct device_node *of_graph_get_remote_node(const struct device_node *node, u32 port, u32 endpoint);
__END_DECLS

#define for_each_endpoint_of_node(parent, child)                                    \
	for (child = of_graph_get_next_endpoint(parent, nullptr); child != nullptr; \
	     child = of_graph_get_next_endpoint(parent, child))
