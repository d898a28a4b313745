// Device-tree interrupts: a node's n-th interrupt ("interrupts" for its
// interrupt parent, or "interrupts-extended") walked through the nexus
// nodes' "interrupt-map"s to the controller that takes it, mapped to a
// kernel interrupt number through the controller's domain, the MSI
// domains a device's "msi-parent" or its bus's "msi-map" names, and the
// start of every interrupt controller of the board, parents first.
//
// The tree comes from outside: specifier and address sizes are checked
// against the 16-cell buffers before anything is copied, a map is walked
// only while whole entries remain in it, and chains of parents or maps
// that loop end with an error instead of a hang.
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/ioport.h>
#include <ovrin/irq.h>
#include <ovrin/irqdomain.h>
#include <ovrin/list.h>
#include <ovrin/of_irq.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include "of_private.h"

namespace {

// Interrupt parents and nexus levels a walk follows before it takes the
// tree for a loop: deeper than any tree the unflattener keeps.
constexpr int MAX_IRQ_WALK = 64;

// The interrupt parent of np (the node itself may be its own, as a root
// controller that names itself).
struct device_node *next_irq_parent(struct device_node *np)
{
	u32 parent;
	if (of_property_read_u32(np, "interrupt-parent", &parent) == 0)
		return of_find_node_by_phandle(parent);
	return of_get_parent(np);
}

// A cell mask of at least `cells` cells, the all-ones default when absent;
// NULL when present but shorter.
const __be32 *map_mask(const struct device_node *np, u32 cells)
{
	static constexpr __be32 all_ones[MAX_PHANDLE_ARGS + 1] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u,
								  ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
	int len = 0;
	const __be32 *mask = static_cast<const __be32 *>(of_get_property(np, "interrupt-map-mask", &len));
	if (!mask)
		return all_ones;
	return len >= 0 && static_cast<u32>(len) / 4 >= cells ? mask : nullptr;
}

// The "#address-cells" that rules a controller's or nexus's unit
// addresses: its own or its nearest ancestor's, 2 when none has one.
u32 irq_addr_cells(const struct device_node *np)
{
	u32 cells;
	for (; np; np = np->parent)
		if (of_property_read_u32(np, "#address-cells", &cells) == 0)
			return cells;
	return 2;
}

} // namespace

extern "C" struct device_node *of_irq_find_parent(struct device_node *child)
{
	struct device_node *np = child;

	if (!child)
		return nullptr;
	for (int hops = 0; hops < MAX_IRQ_WALK; hops++) {
		np = next_irq_parent(np);
		if (!np || of_get_property(np, "#interrupt-cells", nullptr))
			return np;
	}
	pr_err("OF: %pOF: interrupt-parent chain too long or looping\n", child);
	return nullptr;
}

extern "C" int of_irq_parse_raw(const __be32 *addr, struct of_phandle_args *out_irq)
{
	__be32 initial_match_array[MAX_PHANDLE_ARGS];
	const __be32 *match_array = initial_match_array;
	struct device_node *ipar = out_irq->np;
	u32 intsize = 1, addrsize;

	// The controller or nexus whose "#interrupt-cells" reads the
	// specifier.
	for (int hops = 0; ipar; hops++) {
		if (of_property_read_u32(ipar, "#interrupt-cells", &intsize) == 0)
			break;
		ipar = hops < MAX_IRQ_WALK ? of_irq_find_parent(ipar) : nullptr;
	}
	if (!ipar || out_irq->args_count < 0 || intsize != static_cast<u32>(out_irq->args_count))
		return -EINVAL;

	addrsize = irq_addr_cells(ipar);
	if (WARN_ON(addrsize > MAX_PHANDLE_ARGS || addrsize + intsize > MAX_PHANDLE_ARGS))
		return -EFAULT;

	for (u32 i = 0; i < addrsize; i++)
		initial_match_array[i] = addr ? addr[i] : 0;
	for (u32 i = 0; i < intsize; i++)
		initial_match_array[addrsize + i] = __builtin_bswap32(out_irq->args[i]);

	for (int level = 0; ipar; level++) {
		struct device_node *newpar = nullptr;
		u32 newintsize = 0, newaddrsize = 0;

		if (of_property_read_bool(ipar, "interrupt-controller"))
			return 0;
		if (level == MAX_IRQ_WALK) {
			pr_err("OF: %pOF: interrupt-map chain too long or looping\n", out_irq->np);
			return -EINVAL;
		}
		if (addrsize && !addr)
			return -EINVAL;

		int imaplen = 0;
		const __be32 *imap = static_cast<const __be32 *>(of_get_property(ipar, "interrupt-map", &imaplen));
		if (!imap) {
			newpar = of_irq_find_parent(ipar);
		} else {
			const u32 cells = addrsize + intsize;
			const __be32 *imask = map_mask(ipar, cells);
			if (!imask)
				return -EINVAL;
			// Whole cells only; a partial last cell is never read.
			u32 left = imaplen > 0 ? static_cast<u32>(imaplen) / 4 : 0;
			bool match = false;

			while (left > cells + 1 && !match) {
				match = true;
				for (u32 i = 0; i < cells; i++)
					match &= !((match_array[i] ^ imap[i]) & imask[i]);
				imap += cells;
				left -= cells;

				newpar = of_find_node_by_phandle(__builtin_bswap32(*imap));
				imap++;
				left--;
				if (!newpar)
					return -EINVAL;
				if (!of_device_is_available(newpar))
					match = false;
				if (of_property_read_u32(newpar, "#interrupt-cells", &newintsize))
					return -EINVAL;
				if (of_property_read_u32(newpar, "#address-cells", &newaddrsize))
					newaddrsize = 0;
				if (WARN_ON(newaddrsize > MAX_PHANDLE_ARGS || newintsize > MAX_PHANDLE_ARGS ||
					    newaddrsize + newintsize > MAX_PHANDLE_ARGS) ||
				    left < newaddrsize + newintsize)
					return -EFAULT;
				imap += newaddrsize + newintsize;
				left -= newaddrsize + newintsize;
			}
			if (!match)
				return -EINVAL;

			// The parent's unit address and specifier, as the map
			// holds them, are what the next level matches.
			match_array = imap - newaddrsize - newintsize;
			const __be32 *newspec = imap - newintsize;
			for (u32 i = 0; i < newintsize; i++)
				out_irq->args[i] = __builtin_bswap32(newspec[i]);
			out_irq->args_count = static_cast<int>(newintsize);
			intsize = newintsize;
			addrsize = newaddrsize;
		}
		out_irq->np = newpar;
		ipar = newpar;
	}
	return -ENOENT;
}

extern "C" int of_irq_parse_one(struct device_node *device, int index, struct of_phandle_args *out_irq)
{
	// The walk may match up to 16 address cells; those the first three
	// cells of "reg" do not give are zero.
	__be32 addr_buf[MAX_PHANDLE_ARGS] = {};
	u32 intsize;

	if (!device || index < 0)
		return -EINVAL;

	int len = 0;
	const void *reg = of_get_property(device, "reg", &len);
	if (reg && len > 0)
		memcpy(addr_buf, reg, static_cast<size_t>(len < 12 ? len : 12));

	if (of_parse_phandle_with_args(device, "interrupts-extended", "#interrupt-cells", index, out_irq) == 0)
		return of_irq_parse_raw(addr_buf, out_irq);

	struct device_node *p = of_irq_find_parent(device);
	if (!p)
		return -EINVAL;
	if (of_property_read_u32(p, "#interrupt-cells", &intsize))
		return -EINVAL;
	// A specifier of no cells would make every index valid; one of more
	// than 16 cannot be held.
	if (intsize == 0 || intsize > MAX_PHANDLE_ARGS)
		return -EINVAL;

	out_irq->np = p;
	out_irq->args_count = static_cast<int>(intsize);
	const u64 first = static_cast<u64>(index) * intsize;
	for (u32 i = 0; i < intsize; i++) {
		if (first + i > 0xffffffffu)
			return -EOVERFLOW;
		int res = of_property_read_u32_index(device, "interrupts", static_cast<u32>(first + i),
						     &out_irq->args[i]);
		if (res)
			return res;
	}
	return of_irq_parse_raw(addr_buf, out_irq);
}

extern "C" unsigned int irq_of_parse_and_map(struct device_node *dev, int index)
{
	struct of_phandle_args oirq;

	if (of_irq_parse_one(dev, index, &oirq))
		return 0;
	return irq_create_of_mapping(&oirq);
}

extern "C" int of_irq_get(struct device_node *dev, int index)
{
	struct of_phandle_args oirq;

	int rc = of_irq_parse_one(dev, index, &oirq);
	if (rc)
		return rc;
	// A controller that is in the tree but whose driver has not made its
	// domain yet: the caller's probe is retried later.
	if (!irq_find_host(oirq.np))
		return -EPROBE_DEFER;
	return static_cast<int>(irq_create_of_mapping(&oirq));
}

extern "C" int of_irq_get_byname(struct device_node *dev, const char *name)
{
	if (!name)
		return -EINVAL;
	int index = of_property_match_string(dev, "interrupt-names", name);
	if (index < 0)
		return index;
	return of_irq_get(dev, index);
}

extern "C" int of_irq_count(struct device_node *dev)
{
	struct of_phandle_args irq;
	int nr = 0;

	while (of_irq_parse_one(dev, nr, &irq) == 0)
		nr++;
	return nr;
}

extern "C" int of_irq_to_resource(struct device_node *dev, int index, struct resource *r)
{
	int irq = of_irq_get(dev, index);

	if (irq < 0)
		return irq;
	if (r && irq) {
		const char *name = nullptr;
		memset(r, 0, sizeof(*r));
		of_property_read_string_index(dev, "interrupt-names", index, &name);
		r->start = r->end = static_cast<resource_size_t>(irq);
		struct irq_data *d = irq_get_irq_data(static_cast<unsigned int>(irq));
		r->flags = IORES_TYPE_IRQ | (d ? irqd_get_trigger_type(d) : 0);
		r->name = name ? name : (dev ? dev->full_name : "<no-node>");
	}
	return irq;
}

extern "C" int of_irq_to_resource_table(struct device_node *dev, struct resource *res, int nr_irqs)
{
	int i;

	for (i = 0; i < nr_irqs; i++, res++)
		if (of_irq_to_resource(dev, i, res) <= 0)
			break;
	return i;
}

// ---------------------------------------------------------------------------
// Starting the interrupt controllers.

namespace {

struct of_intc_desc {
	struct list_head list;
	of_irq_init_cb_t irq_init_cb;
	struct device_node *dev;
	struct device_node *interrupt_parent;
};

void free_descs(struct list_head *head)
{
	struct of_intc_desc *desc, *temp;
	list_for_each_entry_safe(desc, temp, head, list) {
		list_del(&desc->list);
		kfree(desc);
	}
}

} // namespace

extern "C" void of_irq_init(const struct of_device_id *matches)
{
	const struct of_device_id *match;
	struct device_node *np;
	LIST_HEAD(intc_desc_list);
	LIST_HEAD(intc_parent_list);

	for (np = of_find_matching_node_and_match(nullptr, matches, &match); np;
	     np = of_find_matching_node_and_match(np, matches, &match)) {
		if (!of_property_read_bool(np, "interrupt-controller") || !of_device_is_available(np))
			continue;
		if (WARN(!match->data, "of_irq_init: no init function for %s\n", match->compatible))
			continue;

		auto *desc = static_cast<struct of_intc_desc *>(kzalloc(sizeof(struct of_intc_desc), GFP_KERNEL));
		if (!desc) {
			free_descs(&intc_desc_list);
			return;
		}
		desc->irq_init_cb = reinterpret_cast<of_irq_init_cb_t>(const_cast<void *>(match->data));
		desc->dev = np;
		desc->interrupt_parent = of_irq_find_parent(np);
		if (desc->interrupt_parent == np)
			desc->interrupt_parent = nullptr;
		list_add_tail(&desc->list, &intc_desc_list);
	}

	// The root controllers first, then those whose parent has started,
	// one parent at a time in the order they started.
	struct device_node *parent = nullptr;
	while (!list_empty(&intc_desc_list)) {
		struct of_intc_desc *desc, *temp;
		list_for_each_entry_safe(desc, temp, &intc_desc_list, list) {
			if (desc->interrupt_parent != parent)
				continue;
			list_del(&desc->list);
			of_node_set_flag(desc->dev, OF_POPULATED);
			pr_debug("OF: of_irq_init: init %pOF (%p), parent %p\n", desc->dev, desc->dev,
				 desc->interrupt_parent);
			int ret = desc->irq_init_cb(desc->dev, desc->interrupt_parent);
			if (ret) {
				of_node_clear_flag(desc->dev, OF_POPULATED);
				kfree(desc);
				continue;
			}
			// Its children may start once it has.
			list_add_tail(&desc->list, &intc_parent_list);
		}

		desc = list_first_entry_or_null(&intc_parent_list, struct of_intc_desc, list);
		if (!desc) {
			pr_err("OF: of_irq_init: children remain, but no parents\n");
			break;
		}
		list_del(&desc->list);
		parent = desc->dev;
		kfree(desc);
	}

	free_descs(&intc_parent_list);
	free_descs(&intc_desc_list);
}

// ---------------------------------------------------------------------------
// MSI domains.

namespace {

// The requester id as the first "msi-map" from dev up maps it (towards
// *msi_np when set; *msi_np becomes the controller the entry names when
// not); devices without a node, without a map or with a map that cannot
// be read pass it on to their parent.
u32 msi_map_id(struct device *dev, struct device_node **msi_np, u32 id_in)
{
	u32 id_out = id_in;
	for (struct device *parent = dev; parent; parent = parent->parent) {
		if (!parent->of_node || !of_get_property(parent->of_node, "msi-map", nullptr))
			continue;
		if (of_map_id(parent->of_node, id_in, "msi-map", "msi-map-mask", msi_np, &id_out) == 0)
			break;
		id_out = id_in;
	}
	return id_out;
}

struct irq_domain *msi_domain_of(struct device_node *np, enum irq_domain_bus_token token)
{
	// A domain that matches any node must not be taken for no node.
	return np ? irq_find_matching_fwnode(of_node_to_fwnode(np), token) : nullptr;
}

} // namespace

extern "C" u32 of_msi_map_id(struct device *dev, struct device_node *msi_np, u32 id_in)
{
	return msi_map_id(dev, &msi_np, id_in);
}

extern "C" struct irq_domain *of_msi_map_get_device_domain(struct device *dev, u32 id,
							   enum irq_domain_bus_token bus_token)
{
	struct device_node *np = nullptr;
	msi_map_id(dev, &np, id);
	return msi_domain_of(np, bus_token);
}

extern "C" struct irq_domain *of_msi_get_domain(struct device *, struct device_node *np,
						enum irq_domain_bus_token token)
{
	struct of_phandle_iterator it;
	if (!np || of_phandle_iterator_init(&it, np, "msi-parent", "#msi-cells", 0))
		return nullptr;
	while (of_phandle_iterator_next(&it) == 0) {
		struct irq_domain *d = msi_domain_of(it.node, token);
		if (d)
			return d;
	}
	return nullptr;
}

extern "C" void of_msi_configure(struct device *dev, struct device_node *np)
{
	dev_set_msi_domain(dev, of_msi_get_domain(dev, np, DOMAIN_BUS_PLATFORM_MSI));
}
