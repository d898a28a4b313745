// The firmware-node property interface: drivers read properties, walk
// children and follow references and graph connections through one table
// of operations, whatever kind of node describes them.  A property or
// child the primary node lacks (-EINVAL from its reader) is looked up in
// its secondary node; any other answer, -ENXIO for an absent operation
// among them, is final.  The device_ calls are their fwnode_ twins on the
// device's node, but for the walk of its children and the DMA questions,
// which only a device-tree node answers.
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/fwnode.h>
#include <ovrin/of.h>
#include <ovrin/of_address.h>
#include <ovrin/of_irq.h>
#include <ovrin/phy.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// The secondary node of fwnode, or NULL when it has none.
const struct fwnode_handle *secondary_of(const struct fwnode_handle *fwnode)
{
	if (IS_ERR_OR_NULL(fwnode) || IS_ERR_OR_NULL(fwnode->secondary))
		return nullptr;
	return fwnode->secondary;
}

// A property read from fwnode, else, when fwnode lacks the property
// (-EINVAL), from its secondary node.
template <typename Read>
int read_with_secondary(const struct fwnode_handle *fwnode, Read read)
{
	int ret = read(fwnode);
	const struct fwnode_handle *secondary = secondary_of(fwnode);
	if (ret == -EINVAL && secondary)
		ret = read(secondary);
	return ret;
}

int read_int_array(const struct fwnode_handle *fwnode, const char *propname, unsigned int elem_size, void *val,
		   size_t nval)
{
	return read_with_secondary(fwnode, [=](const struct fwnode_handle *f) {
		return fwnode_call_int_op(f, property_read_int_array, propname, elem_size, val, nval);
	});
}

} // namespace

// ---------------------------------------------------------------------------
// Nodes.

extern "C" struct fwnode_handle *fwnode_handle_get(struct fwnode_handle *fwnode)
{
	if (!fwnode_has_op(fwnode, get))
		return fwnode;
	return fwnode->ops->get(fwnode);
}

extern "C" void fwnode_handle_put(struct fwnode_handle *fwnode)
{
	fwnode_call_void_op(fwnode, put);
}

extern "C" const char *fwnode_get_name(const struct fwnode_handle *fwnode)
{
	return fwnode_call_ptr_op(fwnode, get_name);
}

extern "C" const char *fwnode_get_name_prefix(const struct fwnode_handle *fwnode)
{
	return fwnode_call_ptr_op(fwnode, get_name_prefix);
}

extern "C" struct fwnode_handle *fwnode_get_parent(const struct fwnode_handle *fwnode)
{
	return fwnode_call_ptr_op(fwnode, get_parent);
}

extern "C" struct fwnode_handle *fwnode_get_next_parent(struct fwnode_handle *fwnode)
{
	struct fwnode_handle *parent = fwnode_get_parent(fwnode);
	fwnode_handle_put(fwnode);
	return parent;
}

extern "C" unsigned int fwnode_count_parents(const struct fwnode_handle *fwnode)
{
	unsigned int count = 0;
	struct fwnode_handle *parent = fwnode_get_parent(fwnode);
	for (; parent; parent = fwnode_get_next_parent(parent))
		count++;
	return count;
}

extern "C" struct fwnode_handle *fwnode_get_nth_parent(struct fwnode_handle *fwnode, unsigned int depth)
{
	fwnode = fwnode_handle_get(fwnode);
	for (; fwnode && depth; depth--)
		fwnode = fwnode_get_next_parent(fwnode);
	return fwnode;
}

extern "C" struct fwnode_handle *fwnode_get_next_child_node(const struct fwnode_handle *fwnode,
							    struct fwnode_handle *child)
{
	return fwnode_call_ptr_op(fwnode, get_next_child_node, child);
}

extern "C" struct fwnode_handle *fwnode_get_next_available_child_node(const struct fwnode_handle *fwnode,
								      struct fwnode_handle *child)
{
	if (!fwnode)
		return nullptr;
	struct fwnode_handle *next = child;
	do {
		next = fwnode_get_next_child_node(fwnode, next);
	} while (next && !fwnode_device_is_available(next));
	return next;
}

extern "C" struct fwnode_handle *fwnode_get_named_child_node(const struct fwnode_handle *fwnode, const char *childname)
{
	return fwnode_call_ptr_op(fwnode, get_named_child_node, childname);
}

extern "C" bool fwnode_device_is_available(const struct fwnode_handle *fwnode)
{
	return fwnode_call_bool_op(fwnode, device_is_available);
}

extern "C" struct fwnode_handle *device_get_next_child_node(const struct device *dev, struct fwnode_handle *child)
{
	// Only the device-tree node and what stands behind it: a device's
	// own handle (a software node of its own, say) is not walked.
	const struct fwnode_handle *fwnode = dev->of_node ? of_node_to_fwnode(dev->of_node) : nullptr;
	const struct fwnode_handle *secondary = secondary_of(fwnode);

	// A child the secondary gave goes on among the secondary's: the
	// primary does not know it and would start its own walk again.
	if (child && secondary) {
		struct fwnode_handle *parent = fwnode_get_parent(child);
		fwnode_handle_put(parent);
		if (parent != fwnode)
			return fwnode_get_next_child_node(secondary, child);
	}
	struct fwnode_handle *next = fwnode_get_next_child_node(fwnode, child);
	if (next || !secondary)
		return next;
	return fwnode_get_next_child_node(secondary, nullptr);
}

extern "C" unsigned int device_get_child_node_count(const struct device *dev)
{
	unsigned int count = 0;
	for (struct fwnode_handle *child = device_get_next_child_node(dev, nullptr); child;
	     child = device_get_next_child_node(dev, child))
		count++;
	return count;
}

extern "C" struct fwnode_handle *device_get_named_child_node(const struct device *dev, const char *childname)
{
	return fwnode_get_named_child_node(dev_fwnode(dev), childname);
}

extern "C" const void *device_get_match_data(const struct device *dev)
{
	return fwnode_call_ptr_op(dev_fwnode(dev), device_get_match_data, dev);
}

// ---------------------------------------------------------------------------
// Properties.

extern "C" bool fwnode_property_present(const struct fwnode_handle *fwnode, const char *propname)
{
	if (fwnode_call_bool_op(fwnode, property_present, propname))
		return true;
	const struct fwnode_handle *secondary = secondary_of(fwnode);
	return secondary && fwnode_call_bool_op(secondary, property_present, propname);
}

extern "C" bool device_property_present(const struct device *dev, const char *propname)
{
	return fwnode_property_present(dev_fwnode(dev), propname);
}

extern "C" int fwnode_property_read_u8_array(const struct fwnode_handle *fwnode, const char *propname, u8 *val,
					     size_t nval)
{
	return read_int_array(fwnode, propname, sizeof(u8), val, nval);
}

extern "C" int fwnode_property_read_u16_array(const struct fwnode_handle *fwnode, const char *propname, u16 *val,
					      size_t nval)
{
	return read_int_array(fwnode, propname, sizeof(u16), val, nval);
}

extern "C" int fwnode_property_read_u32_array(const struct fwnode_handle *fwnode, const char *propname, u32 *val,
					      size_t nval)
{
	return read_int_array(fwnode, propname, sizeof(u32), val, nval);
}

extern "C" int device_property_read_u32_array(const struct device *dev, const char *propname, u32 *val, size_t nval)
{
	return fwnode_property_read_u32_array(dev_fwnode(dev), propname, val, nval);
}

extern "C" int fwnode_property_read_u64_array(const struct fwnode_handle *fwnode, const char *propname, u64 *val,
					      size_t nval)
{
	return read_int_array(fwnode, propname, sizeof(u64), val, nval);
}

extern "C" int fwnode_property_read_string_array(const struct fwnode_handle *fwnode, const char *propname,
						 const char **val, size_t nval)
{
	return read_with_secondary(fwnode, [=](const struct fwnode_handle *f) {
		return fwnode_call_int_op(f, property_read_string_array, propname, val, nval);
	});
}

extern "C" int fwnode_property_read_string(const struct fwnode_handle *fwnode, const char *propname, const char **val)
{
	int ret = fwnode_property_read_string_array(fwnode, propname, val, 1);
	return ret < 0 ? ret : 0;
}

extern "C" int fwnode_property_match_string(const struct fwnode_handle *fwnode, const char *propname,
					    const char *string)
{
	int nval = fwnode_property_count_strings(fwnode, propname);
	if (nval < 0)
		return nval;
	if (nval == 0)
		return -ENODATA;

	const char **values =
		static_cast<const char **>(kcalloc(static_cast<size_t>(nval), sizeof(*values), GFP_KERNEL));
	if (!values)
		return -ENOMEM;
	int ret = fwnode_property_read_string_array(fwnode, propname, values, static_cast<size_t>(nval));
	if (ret >= 0) {
		ret = -ENODATA;
		for (int i = 0; i < nval && values[i]; i++) {
			if (strcmp(values[i], string) == 0) {
				ret = i;
				break;
			}
		}
	}
	kfree(values);
	return ret;
}

extern "C" int fwnode_property_get_reference_args(const struct fwnode_handle *fwnode, const char *prop,
						  const char *nargs_prop, unsigned int nargs, unsigned int index,
						  struct fwnode_reference_args *args)
{
	return fwnode_call_int_op(fwnode, get_reference_args, prop, nargs_prop, nargs, index, args);
}

extern "C" struct fwnode_handle *fwnode_find_reference(const struct fwnode_handle *fwnode, const char *name,
						       unsigned int index)
{
	struct fwnode_reference_args args;
	int ret = fwnode_property_get_reference_args(fwnode, name, nullptr, 0, index, &args);
	return ret ? static_cast<struct fwnode_handle *>(ERR_PTR(ret)) : args.fwnode;
}

// ---------------------------------------------------------------------------
// The port/endpoint graph.

extern "C" struct fwnode_handle *fwnode_graph_get_next_endpoint(const struct fwnode_handle *fwnode,
								struct fwnode_handle *prev)
{
	return fwnode_call_ptr_op(fwnode, graph_get_next_endpoint, prev);
}

extern "C" struct fwnode_handle *fwnode_graph_get_remote_endpoint(const struct fwnode_handle *fwnode)
{
	return fwnode_call_ptr_op(fwnode, graph_get_remote_endpoint);
}

extern "C" struct fwnode_handle *fwnode_graph_get_port_parent(const struct fwnode_handle *endpoint)
{
	struct fwnode_handle *port = fwnode_get_parent(endpoint);
	struct fwnode_handle *parent = fwnode_call_ptr_op(port, graph_get_port_parent);
	fwnode_handle_put(port);
	return parent;
}

extern "C" struct fwnode_handle *fwnode_graph_get_remote_port_parent(const struct fwnode_handle *fwnode)
{
	struct fwnode_handle *endpoint = fwnode_graph_get_remote_endpoint(fwnode);
	struct fwnode_handle *parent = fwnode_graph_get_port_parent(endpoint);
	fwnode_handle_put(endpoint);
	return parent;
}

extern "C" struct fwnode_handle *fwnode_graph_get_remote_port(const struct fwnode_handle *fwnode)
{
	return fwnode_get_next_parent(fwnode_graph_get_remote_endpoint(fwnode));
}

extern "C" int fwnode_graph_parse_endpoint(const struct fwnode_handle *fwnode, struct fwnode_endpoint *endpoint)
{
	memset(endpoint, 0, sizeof(*endpoint));
	return fwnode_call_int_op(fwnode, graph_parse_endpoint, endpoint);
}

extern "C" struct fwnode_handle *fwnode_graph_get_remote_node(const struct fwnode_handle *fwnode, u32 port_id,
							      u32 endpoint_id)
{
	struct fwnode_handle *endpoint;

	fwnode_graph_for_each_endpoint(fwnode, endpoint) {
		struct fwnode_endpoint fwnode_ep;
		if (fwnode_graph_parse_endpoint(endpoint, &fwnode_ep) < 0)
			continue;
		if (fwnode_ep.port != port_id || fwnode_ep.id != endpoint_id)
			continue;

		struct fwnode_handle *remote = fwnode_graph_get_remote_port_parent(endpoint);
		fwnode_handle_put(endpoint);
		if (!remote)
			return nullptr;
		if (fwnode_device_is_available(remote))
			return remote;
		fwnode_handle_put(remote);
		return nullptr;
	}
	return nullptr;
}

extern "C" struct fwnode_handle *fwnode_graph_get_endpoint_by_id(const struct fwnode_handle *fwnode, u32 port,
								 u32 endpoint, unsigned long flags)
{
	struct fwnode_handle *ep, *best_ep = nullptr;
	unsigned int best_ep_id = 0;
	const bool endpoint_next = flags & FWNODE_GRAPH_ENDPOINT_NEXT;
	const bool enabled_only = !(flags & FWNODE_GRAPH_DEVICE_DISABLED);

	fwnode_graph_for_each_endpoint(fwnode, ep) {
		struct fwnode_endpoint fwnode_ep = {};

		if (enabled_only) {
			struct fwnode_handle *remote = fwnode_graph_get_remote_port_parent(ep);
			const bool available = fwnode_device_is_available(remote);
			fwnode_handle_put(remote);
			if (!available)
				continue;
		}
		if (fwnode_graph_parse_endpoint(ep, &fwnode_ep) < 0 || fwnode_ep.port != port)
			continue;
		if (fwnode_ep.id == endpoint)
			return ep;
		if (!endpoint_next || fwnode_ep.id < endpoint)
			continue;
		// The nearest higher id so far.
		if (best_ep && best_ep_id < fwnode_ep.id)
			continue;
		fwnode_handle_put(best_ep);
		best_ep = fwnode_handle_get(ep);
		best_ep_id = fwnode_ep.id;
	}
	return best_ep;
}

extern "C" void *fwnode_connection_find_match(struct fwnode_handle *fwnode, const char *con_id, void *data,
					      devcon_match_fn_t match)
{
	struct fwnode_handle *ep;

	if (!fwnode || !match)
		return nullptr;

	fwnode_graph_for_each_endpoint(fwnode, ep) {
		struct fwnode_handle *node = fwnode_graph_get_remote_port_parent(ep);
		if (!fwnode_device_is_available(node)) {
			fwnode_handle_put(node);
			continue;
		}
		void *ret = match(node, con_id, data);
		fwnode_handle_put(node);
		if (ret) {
			fwnode_handle_put(ep);
			return ret;
		}
	}

	for (unsigned int i = 0;; i++) {
		struct fwnode_handle *node = fwnode_find_reference(fwnode, con_id, i);
		if (IS_ERR(node))
			break;
		void *ret = match(node, nullptr, data);
		fwnode_handle_put(node);
		if (ret)
			return ret;
	}
	return nullptr;
}

// ---------------------------------------------------------------------------
// Network and interrupt helpers.

extern "C" int fwnode_get_phy_mode(struct fwnode_handle *fwnode)
{
	const char *pm;
	int err = fwnode_property_read_string(fwnode, "phy-mode", &pm);
	if (err < 0)
		err = fwnode_property_read_string(fwnode, "phy-connection-type", &pm);
	if (err < 0)
		return err;
	for (int i = 0; i < PHY_INTERFACE_MODE_MAX; i++)
		if (!strcasecmp(pm, phy_mode_names[i]))
			return i;
	return -ENODEV;
}

extern "C" int device_get_phy_mode(struct device *dev)
{
	return fwnode_get_phy_mode(dev_fwnode(dev));
}

extern "C" void *fwnode_get_mac_address(struct fwnode_handle *fwnode, char *addr, int alen)
{
	static constexpr const char *names[] = {"mac-address", "local-mac-address", "address"};
	constexpr int ETH_ALEN = 6;

	if (alen < 0)
		return nullptr;
	u8 *mac = reinterpret_cast<u8 *>(addr);
	for (const char *name : names) {
		if (fwnode_property_read_u8_array(fwnode, name, mac, static_cast<size_t>(alen)) != 0 ||
		    alen != ETH_ALEN)
			continue;
		// A station address: not multicast, not all zero.
		const bool zero = !(mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5]);
		if (!(mac[0] & 1) && !zero)
			return addr;
	}
	return nullptr;
}

extern "C" void *device_get_mac_address(struct device *dev, char *addr, int alen)
{
	return fwnode_get_mac_address(dev_fwnode(dev), addr, alen);
}

extern "C" int fwnode_irq_get(const struct fwnode_handle *fwnode, unsigned int index)
{
	if (IS_ERR_OR_NULL(fwnode) || !is_of_node(fwnode))
		return -EINVAL;
	return of_irq_get(to_of_node(fwnode), static_cast<int>(index));
}

// ---------------------------------------------------------------------------
// DMA: only a device-tree node says how a device reaches memory.

extern "C" bool device_dma_supported(const struct device *dev)
{
	return dev->of_node != nullptr;
}

extern "C" enum dev_dma_attr device_get_dma_attr(const struct device *dev)
{
	if (!dev->of_node)
		return DEV_DMA_NOT_SUPPORTED;
	return of_dma_is_coherent(dev->of_node) ? DEV_DMA_COHERENT : DEV_DMA_NON_COHERENT;
}
