// Walking the device-tree graph: a device's ports (its "port" children, or
// those of its "ports" child), each port's endpoints, and the endpoint,
// port and device on the other side of each "remote-endpoint".
#include <ovrin/bug.h>
#include <ovrin/of_graph.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

namespace {

// The node that holds the ports of parent: its "ports" child, else itself.
const struct device_node *ports_of(const struct device_node *parent)
{
	struct device_node *ports = of_get_child_by_name(parent, "ports");
	return ports ? ports : parent;
}

} // namespace

extern "C" bool of_graph_is_present(const struct device_node *node)
{
	return of_get_child_by_name(ports_of(node), "port") != nullptr;
}

extern "C" int of_graph_parse_endpoint(const struct device_node *node, struct of_endpoint *endpoint)
{
	struct device_node *port_node = of_get_parent(node);

	WARN_ONCE(!port_node, "%s(): endpoint %pOF has no parent node\n", __func__, node);
	memset(endpoint, 0, sizeof(*endpoint));
	endpoint->local_node = node;
	// Either "reg" may be missing: that port or endpoint is number 0.
	of_property_read_u32(port_node, "reg", &endpoint->port);
	of_property_read_u32(node, "reg", &endpoint->id);
	return 0;
}

extern "C" struct device_node *of_graph_get_port_by_id(struct device_node *parent, u32 id)
{
	struct device_node *port;

	for_each_child_of_node(ports_of(parent), port) {
		u32 port_id = 0;
		if (!of_node_name_eq(port, "port"))
			continue;
		of_property_read_u32(port, "reg", &port_id);
		if (id == port_id)
			return port;
	}
	return nullptr;
}

extern "C" struct device_node *of_graph_get_next_endpoint(const struct device_node *parent, struct device_node *prev)
{
	struct device_node *endpoint;
	struct device_node *port;

	if (!parent)
		return nullptr;
	if (!prev) {
		const struct device_node *holder = ports_of(parent);
		port = of_get_child_by_name(holder, "port");
		if (!port) {
			pr_err("OF: graph: no port node found in %pOF\n", holder);
			return nullptr;
		}
	} else {
		port = of_get_parent(prev);
		if (WARN_ONCE(!port, "%s(): endpoint %pOF has no parent node\n", __func__, prev))
			return nullptr;
	}

	for (;;) {
		// The next endpoint of this port, else the first of the next port.
		endpoint = of_get_next_child(port, prev);
		if (endpoint)
			return endpoint;
		prev = nullptr;
		do {
			port = of_get_next_child(parent, port); // its next sibling
			if (!port)
				return nullptr;
		} while (!of_node_name_eq(port, "port"));
	}
}

extern "C" int of_graph_get_endpoint_count(const struct device_node *np)
{
	struct device_node *endpoint;
	int num = 0;

	for_each_endpoint_of_node(np, endpoint)
		num++;
	return num;
}

extern "C" struct device_node *of_graph_get_endpoint_by_regs(const struct device_node *parent, int port_reg, int reg)
{
	struct of_endpoint endpoint;
	struct device_node *node;

	for_each_endpoint_of_node(parent, node) {
		of_graph_parse_endpoint(node, &endpoint);
		if ((port_reg == -1 || endpoint.port == static_cast<unsigned int>(port_reg)) &&
		    (reg == -1 || endpoint.id == static_cast<unsigned int>(reg)))
			return node;
	}
	return nullptr;
}

extern "C" struct device_node *of_graph_get_remote_endpoint(const struct device_node *node)
{
	return of_parse_phandle(node, "remote-endpoint", 0);
}

extern "C" struct device_node *of_graph_get_port_parent(struct device_node *node)
{
	if (!node)
		return nullptr;
	// Endpoint, port, then the device, or "ports" and then the device.
	for (int depth = 3; depth && node; depth--) {
		node = of_get_next_parent(node);
		if (depth == 2 && !of_node_name_eq(node, "ports"))
			break;
	}
	return node;
}

extern "C" struct device_node *of_graph_get_remote_port_parent(const struct device_node *node)
{
	return of_graph_get_port_parent(of_graph_get_remote_endpoint(node));
}

extern "C" struct device_node *of_graph_get_remote_port(const struct device_node *node)
{
	struct device_node *np = of_graph_get_remote_endpoint(node);
	return np ? of_get_next_parent(np) : nullptr;
}

extern "C" struct device_node *of_graph_get_remote_node(const struct device_node *node, u32 port, u32 endpoint)
{
	struct device_node *endpoint_node =
		of_graph_get_endpoint_by_regs(node, static_cast<int>(port), static_cast<int>(endpoint));
	if (!endpoint_node) {
		pr_debug("OF: no valid endpoint (%d, %d) for node %pOF\n", port, endpoint, node);
		return nullptr;
	}
	struct device_node *remote = of_graph_get_remote_port_parent(endpoint_node);
	if (!remote) {
		pr_debug("OF: no valid remote node\n");
		return nullptr;
	}
	if (!of_device_is_available(remote)) {
		pr_debug("OF: not available for remote node\n");
		return nullptr;
	}
	return remote;
}
