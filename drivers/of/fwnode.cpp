// The device tree as firmware nodes: the table of operations through which
// the generic property interface reads a device-tree node, the bindings
// that name a node's suppliers (clocks, interrupt parents, regulators,
// GPIOs, ...), and the device links made from them.
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/fwnode.h>
#include <ovrin/of.h>
#include <ovrin/of_device.h>
#include <ovrin/of_graph.h>
#include <ovrin/string.h>

#include "of_private.h"

namespace {

struct device_node *node_of(const struct fwnode_handle *fwnode)
{
	return to_of_node(fwnode);
}

struct fwnode_handle *of_fwnode_get(struct fwnode_handle *fwnode)
{
	return of_node_to_fwnode(of_node_get(node_of(fwnode)));
}

void of_fwnode_put(struct fwnode_handle *fwnode)
{
	of_node_put(node_of(fwnode));
}

bool of_fwnode_device_is_available(const struct fwnode_handle *fwnode)
{
	return of_device_is_available(node_of(fwnode));
}

const void *of_fwnode_device_get_match_data(const struct fwnode_handle *, const struct device *dev)
{
	return of_device_get_match_data(dev);
}

bool of_fwnode_property_present(const struct fwnode_handle *fwnode, const char *propname)
{
	return of_property_read_bool(node_of(fwnode), propname);
}

int of_fwnode_property_read_int_array(const struct fwnode_handle *fwnode, const char *propname, unsigned int elem_size,
				      void *val, size_t nval)
{
	const struct device_node *node = node_of(fwnode);

	if (!val)
		return of_property_count_elems_of_size(node, propname, static_cast<int>(elem_size));
	switch (elem_size) {
	case sizeof(u8):
		return of_property_read_u8_array(node, propname, static_cast<u8 *>(val), nval);
	case sizeof(u16):
		return of_property_read_u16_array(node, propname, static_cast<u16 *>(val), nval);
	case sizeof(u32):
		return of_property_read_u32_array(node, propname, static_cast<u32 *>(val), nval);
	case sizeof(u64):
		return of_property_read_u64_array(node, propname, static_cast<u64 *>(val), nval);
	default:
		return -ENXIO;
	}
}

int of_fwnode_property_read_string_array(const struct fwnode_handle *fwnode, const char *propname, const char **val,
					 size_t nval)
{
	const struct device_node *node = node_of(fwnode);
	return val ? of_property_read_string_array(node, propname, val, nval)
		   : of_property_count_strings(node, propname);
}

const char *of_fwnode_get_name(const struct fwnode_handle *fwnode)
{
	return kbasename(node_of(fwnode)->full_name);
}

const char *of_fwnode_get_name_prefix(const struct fwnode_handle *fwnode)
{
	// The root's name stands alone; every other follows a "/".
	return node_of(fwnode)->parent ? "/" : "";
}

struct fwnode_handle *of_fwnode_get_parent(const struct fwnode_handle *fwnode)
{
	return of_node_to_fwnode(of_get_parent(node_of(fwnode)));
}

struct fwnode_handle *of_fwnode_get_next_child_node(const struct fwnode_handle *fwnode, struct fwnode_handle *child)
{
	return of_node_to_fwnode(of_get_next_available_child(node_of(fwnode), to_of_node(child)));
}

struct fwnode_handle *of_fwnode_get_named_child_node(const struct fwnode_handle *fwnode, const char *childname)
{
	struct device_node *child;

	for_each_available_child_of_node(node_of(fwnode), child)
		if (of_node_name_eq(child, childname))
			return of_node_to_fwnode(child);
	return nullptr;
}

int of_fwnode_get_reference_args(const struct fwnode_handle *fwnode, const char *prop, const char *nargs_prop,
				 unsigned int nargs, unsigned int index, struct fwnode_reference_args *args)
{
	struct of_phandle_args of_args;
	int ret;

	if (nargs_prop)
		ret = of_parse_phandle_with_args(node_of(fwnode), prop, nargs_prop, static_cast<int>(index), &of_args);
	else
		ret = of_parse_phandle_with_fixed_args(node_of(fwnode), prop, static_cast<int>(nargs),
						       static_cast<int>(index), &of_args);
	if (ret < 0)
		return ret;
	if (!args)
		return 0;

	args->nargs = static_cast<unsigned int>(of_args.args_count);
	args->fwnode = of_node_to_fwnode(of_args.np);
	for (int i = 0; i < NR_FWNODE_REFERENCE_ARGS; i++)
		args->args[i] = i < of_args.args_count ? of_args.args[i] : 0;
	return 0;
}

struct fwnode_handle *of_fwnode_graph_get_next_endpoint(const struct fwnode_handle *fwnode, struct fwnode_handle *prev)
{
	return of_node_to_fwnode(of_graph_get_next_endpoint(node_of(fwnode), to_of_node(prev)));
}

struct fwnode_handle *of_fwnode_graph_get_remote_endpoint(const struct fwnode_handle *fwnode)
{
	return of_node_to_fwnode(of_graph_get_remote_endpoint(node_of(fwnode)));
}

struct fwnode_handle *of_fwnode_graph_get_port_parent(struct fwnode_handle *fwnode)
{
	// The generic layer hands over the port; "ports" is skipped.
	struct device_node *np = of_get_parent(node_of(fwnode));
	if (!np)
		return nullptr;
	if (of_node_name_eq(np, "ports"))
		np = of_get_next_parent(np);
	return of_node_to_fwnode(np);
}

int of_fwnode_graph_parse_endpoint(const struct fwnode_handle *fwnode, struct fwnode_endpoint *endpoint)
{
	struct of_endpoint ep;

	of_graph_parse_endpoint(node_of(fwnode), &ep);
	endpoint->local_fwnode = fwnode;
	endpoint->port = ep.port;
	endpoint->id = ep.id;
	return 0;
}

} // namespace

namespace {
int of_fwnode_add_links(const struct fwnode_handle *fwnode, struct device *dev);
} // namespace

extern "C" constinit const struct fwnode_operations of_fwnode_ops = {
	.get = of_fwnode_get,
	.put = of_fwnode_put,
	.device_is_available = of_fwnode_device_is_available,
	.device_get_match_data = of_fwnode_device_get_match_data,
	.property_present = of_fwnode_property_present,
	.property_read_int_array = of_fwnode_property_read_int_array,
	.property_read_string_array = of_fwnode_property_read_string_array,
	.get_name = of_fwnode_get_name,
	.get_name_prefix = of_fwnode_get_name_prefix,
	.get_parent = of_fwnode_get_parent,
	.get_next_child_node = of_fwnode_get_next_child_node,
	.get_named_child_node = of_fwnode_get_named_child_node,
	.get_reference_args = of_fwnode_get_reference_args,
	.graph_get_next_endpoint = of_fwnode_graph_get_next_endpoint,
	.graph_get_remote_endpoint = of_fwnode_graph_get_remote_endpoint,
	.graph_get_port_parent = of_fwnode_graph_get_port_parent,
	.graph_parse_endpoint = of_fwnode_graph_parse_endpoint,
	.add_links = of_fwnode_add_links,
};

// ---------------------------------------------------------------------------
// Supplier bindings.

namespace {

// Whether name ends in suffix and is longer than it.
bool strends(const char *name, const char *suffix)
{
	const size_t len = strlen(name), slen = strlen(suffix);
	return len > slen && strcmp(name + len - slen, suffix) == 0;
}

// Entry index of a list of phandles with arguments counted by cells_name
// in each target, or of bare phandles when cells_name is null.
struct device_node *parse_list(struct device_node *np, const char *prop_name, const char *cells_name, int index)
{
	struct of_phandle_args sup_args;
	if (!cells_name)
		return of_parse_phandle(np, prop_name, index);
	if (of_parse_phandle_with_args(np, prop_name, cells_name, index, &sup_args))
		return nullptr;
	return sup_args.np;
}

// A binding of the property named `prop`.
template <const char *prop, const char *cells>
struct device_node *parse_named(struct device_node *np, const char *prop_name, int index)
{
	return strcmp(prop_name, prop) ? nullptr : parse_list(np, prop_name, cells, index);
}

// A binding of every property whose name ends in `suffix`.
template <const char *suffix, const char *cells>
struct device_node *parse_suffix(struct device_node *np, const char *prop_name, int index)
{
	return strends(prop_name, suffix) ? parse_list(np, prop_name, cells, index) : nullptr;
}

struct device_node *parse_iommu_maps(struct device_node *np, const char *prop_name, int index)
{
	// Entries of four cells, the phandle second.
	if (strcmp(prop_name, "iommu-map") || index < 0 || index > (0x7fffffff - 1) / 4)
		return nullptr;
	return of_parse_phandle(np, prop_name, index * 4 + 1);
}

struct device_node *parse_gpios(struct device_node *np, const char *prop_name, int index)
{
	// A count of GPIOs, not a reference to a controller.
	if (strends(prop_name, ",nr-gpios"))
		return nullptr;
	return strends(prop_name, "-gpios") ? parse_list(np, prop_name, "#gpio-cells", index) : nullptr;
}

constexpr char p_clocks[] = "clocks", c_clock[] = "#clock-cells";
constexpr char p_interconnects[] = "interconnects", c_interconnect[] = "#interconnect-cells";
constexpr char p_iommus[] = "iommus", c_iommu[] = "#iommu-cells";
constexpr char p_mboxes[] = "mboxes", c_mbox[] = "#mbox-cells";
constexpr char p_io_channels[] = "io-channels", c_io_channel[] = "#io-channel-cells";
constexpr char p_interrupt_parent[] = "interrupt-parent";
constexpr char p_dmas[] = "dmas", c_dma[] = "#dma-cells";
constexpr char p_power_domains[] = "power-domains", c_power_domain[] = "#power-domain-cells";
constexpr char p_hwlocks[] = "hwlocks", c_hwlock[] = "#hwlock-cells";
constexpr char p_extcon[] = "extcon";
constexpr char p_interrupts_extended[] = "interrupts-extended", c_interrupt[] = "#interrupt-cells";
constexpr char p_nvmem_cells[] = "nvmem-cells";
constexpr char p_phys[] = "phys", c_phy[] = "#phy-cells";
constexpr char p_wakeup_parent[] = "wakeup-parent";
constexpr char p_pinctrl0[] = "pinctrl-0", p_pinctrl1[] = "pinctrl-1", p_pinctrl2[] = "pinctrl-2",
	       p_pinctrl3[] = "pinctrl-3", p_pinctrl4[] = "pinctrl-4", p_pinctrl5[] = "pinctrl-5",
	       p_pinctrl6[] = "pinctrl-6", p_pinctrl7[] = "pinctrl-7", p_pinctrl8[] = "pinctrl-8";
constexpr char s_supply[] = "-supply", s_gpio[] = "-gpio", c_gpio[] = "#gpio-cells";
constexpr const char *bare = nullptr;

} // namespace

extern "C" constinit const struct supplier_bindings of_supplier_bindings[] = {
	{.parse_prop = parse_named<p_clocks, c_clock>},
	{.parse_prop = parse_named<p_interconnects, c_interconnect>},
	{.parse_prop = parse_named<p_iommus, c_iommu>},
	{.parse_prop = parse_iommu_maps},
	{.parse_prop = parse_named<p_mboxes, c_mbox>},
	{.parse_prop = parse_named<p_io_channels, c_io_channel>},
	{.parse_prop = parse_named<p_interrupt_parent, bare>},
	{.parse_prop = parse_named<p_dmas, c_dma>},
	{.parse_prop = parse_named<p_power_domains, c_power_domain>},
	{.parse_prop = parse_named<p_hwlocks, c_hwlock>},
	{.parse_prop = parse_named<p_extcon, bare>},
	{.parse_prop = parse_named<p_interrupts_extended, c_interrupt>},
	{.parse_prop = parse_named<p_nvmem_cells, bare>},
	{.parse_prop = parse_named<p_phys, c_phy>},
	{.parse_prop = parse_named<p_wakeup_parent, bare>},
	{.parse_prop = parse_named<p_pinctrl0, bare>},
	{.parse_prop = parse_named<p_pinctrl1, bare>},
	{.parse_prop = parse_named<p_pinctrl2, bare>},
	{.parse_prop = parse_named<p_pinctrl3, bare>},
	{.parse_prop = parse_named<p_pinctrl4, bare>},
	{.parse_prop = parse_named<p_pinctrl5, bare>},
	{.parse_prop = parse_named<p_pinctrl6, bare>},
	{.parse_prop = parse_named<p_pinctrl7, bare>},
	{.parse_prop = parse_named<p_pinctrl8, bare>},
	{.parse_prop = parse_suffix<s_supply, bare>},
	{.parse_prop = parse_suffix<s_gpio, c_gpio>},
	{.parse_prop = parse_gpios},
	{},
};

extern "C" struct device_node *of_supplier_of(struct device_node *np, const char *prop_name, int index)
{
	for (const struct supplier_bindings *s = of_supplier_bindings; s->parse_prop; s++) {
		// The first binding that knows the property owns all its entries.
		if (!s->parse_prop(np, prop_name, 0))
			continue;
		return s->parse_prop(np, prop_name, index);
	}
	return nullptr;
}

// ---------------------------------------------------------------------------
// Device links from the suppliers a device's node and its descendants name.

extern "C" bool of_is_ancestor_of(struct device_node *test_ancestor, struct device_node *child)
{
	for (struct device_node *np = of_node_get(child); np; np = of_get_next_parent(np)) {
		if (np == test_ancestor) {
			of_node_put(np);
			return true;
		}
	}
	return false;
}

// One supplier node: 0 when linked, -ENODEV when there is no device to
// link to (nor will be), -EINVAL when it cannot be linked, -EAGAIN when
// its device may still come.
extern "C" int of_link_to_phandle(struct device *dev, struct device_node *sup_np, u32 dl_flags)
{
	// The device, if any, is made for the nearest node with a
	// "compatible"; below a disabled node there is none.
	struct device_node *np = of_node_get(sup_np);
	while (np && of_device_is_available(np) && !of_find_property(np, "compatible", nullptr))
		np = of_get_next_parent(np);
	if (!np || !of_device_is_available(np)) {
		dev_dbg(dev, "Not linking to %pOFP - No device\n", sup_np);
		of_node_put(np);
		return -ENODEV;
	}
	if (of_is_ancestor_of(dev->of_node, np)) {
		dev_dbg(dev, "Not linking to %pOFP - is descendant\n", np);
		of_node_put(np);
		return -EINVAL;
	}
	struct device *sup_dev = np->fwnode.dev;
	int ret;
	if (sup_dev) {
		ret = device_link_add(dev, sup_dev, dl_flags) ? 0 : -EINVAL;
	} else if (of_node_check_flag(np, OF_POPULATED)) {
		// Started early, without a device of its own.
		dev_dbg(dev, "Not linking to %pOFP - No struct device\n", np);
		ret = -ENODEV;
	} else if (dl_flags & DL_FLAG_SYNC_STATE_ONLY) {
		// Such links hold back no probe, so a loop does no harm.
		ret = -EAGAIN;
	} else {
		// The device an ancestor's driver would add: waiting for it is
		// a deadlock when that ancestor already waits for us.
		struct device_node *anc = of_get_parent(np);
		while (anc && !anc->fwnode.dev)
			anc = of_get_next_parent(anc);
		bool cycle = false;
		if (anc) {
			device_links_write_lock();
			cycle = device_is_dependent(dev, anc->fwnode.dev);
			device_links_write_unlock();
		}
		if (cycle) {
			dev_dbg(dev, "Not linking to %pOFP - cycle detected\n", np);
			ret = -EINVAL;
		} else {
			ret = -EAGAIN;
		}
		of_node_put(anc);
	}
	of_node_put(np);
	return ret;
}

// Links every supplier of one property of con_np: -EAGAIN when one of them
// may still come, else 0 (a property no binding knows included).
extern "C" int of_link_property(struct device *dev, struct device_node *con_np, const char *prop_name, u32 dl_flags)
{
	int ret = 0;
	for (const struct supplier_bindings *s = of_supplier_bindings; s->parse_prop; s++) {
		struct device_node *sup = s->parse_prop(con_np, prop_name, 0);
		if (!sup)
			continue;
		// The first binding that knows the property owns all its
		// entries.
		for (int i = 1; sup; i++) {
			if (of_link_to_phandle(dev, sup, dl_flags) == -EAGAIN)
				ret = -EAGAIN;
			of_node_put(sup);
			sup = s->parse_prop(con_np, prop_name, i);
		}
		break;
	}
	return ret;
}

namespace {

// The node's own suppliers get the device core's flags, its descendants'
// only hold back sync_state: -ENODEV when one of the node's own may still
// come, -EAGAIN when only a descendant's may, else 0.
int link_to_suppliers(struct device *dev, struct device_node *con_np, bool own)
{
	const u32 flags = own ? fw_devlink_get_flags() : DL_FLAG_SYNC_STATE_ONLY;
	int ret = 0;
	struct property *p;
	for_each_property_of_node(con_np, p) {
		// Only whole cells can hold a phandle: a flag or a text is
		// nobody's reference, whatever its name.
		if (p->length <= 0 || p->length % 4)
			continue;
		if (of_link_property(dev, con_np, p->name, flags))
			ret = -ENODEV;
	}
	struct device_node *child;
	for_each_available_child_of_node(con_np, child)
		if (link_to_suppliers(dev, child, false) && !ret)
			ret = -EAGAIN;
	return ret;
}

int of_fwnode_add_links(const struct fwnode_handle *fwnode, struct device *dev)
{
	struct device_node *np = to_of_node(fwnode);
	if (!np)
		return 0;
	return link_to_suppliers(dev, np, true);
}

} // namespace
