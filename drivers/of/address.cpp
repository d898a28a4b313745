// Device-tree address translation: a node's addresses, read in its parent
// bus's cells, are carried up level by level through each bus node's
// "ranges" (or "dma-ranges") until the root, where they are CPU physical
// addresses; then made into resources, mapped, or read as DMA windows.
//
// The tree comes from outside: cell counts are checked before any
// address is copied into the 4-cell work buffer, entries are read only
// while whole ones remain in their property, and walks up through DMA
// parents (which may jump across the tree) are bounded.
#include <asm/io.h>
#include <ovrin/dma-direct.h>
#include <ovrin/errno.h>
#include <ovrin/err.h>
#include <ovrin/ioport.h>
#include <ovrin/logic_pio.h>
#include <ovrin/of_address.h>
#include <ovrin/pci.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include "of_private.h"

// One kind of bus: how its children's addresses are laid out and mapped
// through its ranges.
struct of_bus {
	const char *name;
	const char *addresses; // the property holding a child's addresses
	bool (*match)(struct device_node *parent);
	void (*count_cells)(struct device_node *child, int *addrc, int *sizec);
	// The offset of addr inside the range entry, or OF_BAD_ADDR.
	u64 (*map)(const __be32 *addr, const __be32 *range, int na, int ns, int pna);
	int (*translate)(__be32 *addr, u64 offset, int na);
	bool has_flags; // the first address cell is a flag cell
	unsigned int (*get_flags)(const __be32 *addr);
};

namespace {

constexpr int OF_MAX_ADDR_CELLS = 4;
// Levels a walk up through parents follows before it takes the tree for a
// loop: deeper than any tree the unflattener keeps.
constexpr int MAX_ADDR_WALK = 64;

bool addr_count_ok(int na)
{
	return na > 0 && na <= OF_MAX_ADDR_CELLS;
}

bool counts_ok(int na, int ns)
{
	return addr_count_ok(na) && ns > 0;
}

using parent_fn = struct device_node *(*)(const struct device_node *np);

// ---------------------------------------------------------------------------
// The default bus: plain numbers of the parent's cell counts.

void default_count_cells(struct device_node *dev, int *addrc, int *sizec)
{
	if (addrc)
		*addrc = of_n_addr_cells(dev);
	if (sizec)
		*sizec = of_n_size_cells(dev);
}

// The offset of the na-cell address da inside the range entry whose child
// base is cp (na cells) and whose size is the ns cells at sizep.
u64 map_cells(const __be32 *addr, const __be32 *cp_cells, const __be32 *sizep, int na, int ns)
{
	const u64 cp = of_read_number(cp_cells, na);
	const u64 s = of_read_number(sizep, ns);
	const u64 da = of_read_number(addr, na);
	if (da < cp || da - cp >= s)
		return OF_BAD_ADDR;
	return da - cp;
}

u64 default_map(const __be32 *addr, const __be32 *range, int na, int ns, int pna)
{
	return map_cells(addr, range, range + na + pna, na, ns);
}

int default_translate(__be32 *addr, u64 offset, int na)
{
	u64 a = of_read_number(addr, na);
	memset(addr, 0, static_cast<size_t>(na) * 4);
	a += offset;
	if (na > 1)
		addr[na - 2] = __builtin_bswap32(static_cast<u32>(a >> 32));
	addr[na - 1] = __builtin_bswap32(static_cast<u32>(a));
	return 0;
}

unsigned int default_get_flags(const __be32 *)
{
	return IORES_TYPE_MEM;
}

// ---------------------------------------------------------------------------
// PCI: a flag cell (space code, prefetchable bit) then a 64-bit address.

bool pci_match(struct device_node *np)
{
	int len = 0;
	const void *type = of_get_property(np, "device_type", &len);
	if (type && (of_prop_text_eq(type, len, "pci") || of_prop_text_eq(type, len, "pciex") ||
		     of_prop_text_eq(type, len, "vci") || of_prop_text_eq(type, len, "ht")))
		return true;
	if (of_node_name_eq(np, "pcie")) {
		pr_warn_once("OF: %pOF: Missing device_type\n", np);
		return true;
	}
	return false;
}

void pci_count_cells(struct device_node *, int *addrc, int *sizec)
{
	if (addrc)
		*addrc = 3;
	if (sizec)
		*sizec = 2;
}

unsigned int pci_get_flags(const __be32 *addr)
{
	const u32 w = __builtin_bswap32(*addr);
	unsigned int flags = 0;

	switch ((w >> 24) & 0x03) {
	case 0x01:
		flags |= IORES_TYPE_IO;
		break;
	case 0x02:
	case 0x03:
		flags |= IORES_TYPE_MEM;
		break;
	}
	if (w & 0x40000000)
		flags |= IORES_PREFETCH;
	return flags;
}

u64 pci_map(const __be32 *addr, const __be32 *range, int na, int ns, int pna)
{
	const unsigned int af = pci_get_flags(addr);
	const unsigned int rf = pci_get_flags(range);
	if ((af ^ rf) & (IORES_TYPE_MEM | IORES_TYPE_IO))
		return OF_BAD_ADDR;
	return map_cells(addr + 1, range + 1, range + na + pna, na - 1, ns);
}

int pci_translate(__be32 *addr, u64 offset, int na)
{
	return default_translate(addr + 1, offset, na - 1);
}

// ---------------------------------------------------------------------------
// ISA: a flag cell (bit 0 set for I/O space) then a 32-bit address.

bool isa_match(struct device_node *np)
{
	return of_node_name_eq(np, "isa");
}

void isa_count_cells(struct device_node *, int *addrc, int *sizec)
{
	if (addrc)
		*addrc = 2;
	if (sizec)
		*sizec = 1;
}

u64 isa_map(const __be32 *addr, const __be32 *range, int na, int ns, int pna)
{
	if ((addr[0] ^ range[0]) & __builtin_bswap32(1))
		return OF_BAD_ADDR;
	return map_cells(addr + 1, range + 1, range + na + pna, na - 1, ns);
}

unsigned int isa_get_flags(const __be32 *addr)
{
	return (__builtin_bswap32(*addr) & 1) ? IORES_TYPE_IO : IORES_TYPE_MEM;
}

constexpr struct of_bus of_busses[] = {
	{
		.name = "pci",
		.addresses = "assigned-addresses",
		.match = pci_match,
		.count_cells = pci_count_cells,
		.map = pci_map,
		.translate = pci_translate,
		.has_flags = true,
		.get_flags = pci_get_flags,
	},
	{
		.name = "isa",
		.addresses = "reg",
		.match = isa_match,
		.count_cells = isa_count_cells,
		.map = isa_map,
		.translate = pci_translate,
		.has_flags = true,
		.get_flags = isa_get_flags,
	},
	{
		.name = "default",
		.addresses = "reg",
		.match = nullptr,
		.count_cells = default_count_cells,
		.map = default_map,
		.translate = default_translate,
		.get_flags = default_get_flags,
	},
};

const struct of_bus *of_match_bus(struct device_node *np)
{
	const struct of_bus *bus = of_busses;
	while (bus->match && !bus->match(np))
		bus++; // the last, default bus matches everything
	return bus;
}

// ---------------------------------------------------------------------------
// Translation.

// The node whose ranges a device's DMA goes through: the target of its
// "dma-mem" interconnect when it names one, else its tree parent.
struct device_node *of_get_dma_parent(const struct device_node *np)
{
	struct of_phandle_args args;
	int index = of_property_match_string(np, "interconnect-names", "dma-mem");
	if (index < 0 || of_parse_phandle_with_args(np, "interconnects", "#interconnect-cells", index, &args) < 0)
		return of_get_parent(np);
	return args.np;
}

// Moves addr (na cells, in the bus's cells below parent) one level up
// through parent's range property; true when that fails.
bool translate_one(struct device_node *parent, const struct of_bus *bus, const struct of_bus *pbus, __be32 *addr,
		   int na, int ns, int pna, const char *rprop)
{
	int rlen = 0;
	u64 offset = OF_BAD_ADDR;
	const __be32 *ranges = static_cast<const __be32 *>(of_get_property(parent, rprop, &rlen));

	if (!ranges && strcmp(rprop, "dma-ranges")) {
		pr_debug("OF: no ranges; cannot translate\n");
		return true;
	}
	if (!ranges || rlen <= 0) {
		// An empty property (or no "dma-ranges"): 1:1.
		offset = of_read_number(addr, na);
		memset(addr, 0, static_cast<size_t>(pna) * 4);
		pr_debug("OF: empty ranges; 1:1 translation\n");
		return pbus->translate(addr, offset, pna) != 0;
	}

	// Whole entries only: a partial entry at the end is never read.
	const u64 rone = u64(na) + u64(pna) + u64(ns);
	u64 left = static_cast<u32>(rlen) / 4;
	for (; left >= rone; left -= rone, ranges += rone) {
		offset = bus->map(addr, ranges, na, ns, pna);
		if (offset != OF_BAD_ADDR)
			break;
	}
	if (offset == OF_BAD_ADDR) {
		pr_debug("OF: not found !\n");
		return true;
	}
	memcpy(addr, ranges + na, static_cast<size_t>(pna) * 4);
	return pbus->translate(addr, offset, pna) != 0;
}

// Carries in_addr (of which at least `avail` cells may be read, -1 when the
// caller vouches for the node's own count) up to the root.  A walk that
// ends at an indirect-I/O host leaves the host in *host and the address
// inside it as the result.
u64 translate_address(struct device_node *dev, parent_fn get_parent, const __be32 *in_addr, int avail,
		      const char *rprop, struct device_node **host)
{
	__be32 addr[OF_MAX_ADDR_CELLS];
	int na, ns, pna, pns;

	*host = nullptr;
	struct device_node *parent = get_parent(dev);
	if (!parent)
		return OF_BAD_ADDR;
	const struct of_bus *bus = of_match_bus(parent);
	bus->count_cells(dev, &na, &ns);
	if (!counts_ok(na, ns) || (avail >= 0 && na > avail)) {
		pr_debug("OF: Bad cell count for %pOF\n", dev);
		return OF_BAD_ADDR;
	}
	memcpy(addr, in_addr, static_cast<size_t>(na) * 4);

	for (int level = 0; level < MAX_ADDR_WALK; level++) {
		dev = parent;
		parent = get_parent(dev);
		if (!parent)
			return of_read_number(addr, na);

		// Port I/O behind a host that serves it indirectly: the address
		// inside the host, without its flag cell.
		struct logic_pio_hwaddr *iorange = find_io_range_by_fwnode(&dev->fwnode);
		if (iorange && iorange->flags != LOGIC_PIO_CPU_MMIO) {
			*host = dev;
			return of_read_number(addr + 1, na - 1);
		}

		const struct of_bus *pbus = of_match_bus(parent);
		pbus->count_cells(dev, &pna, &pns);
		if (!counts_ok(pna, pns)) {
			pr_err("OF: Bad cell count for %pOF\n", dev);
			return OF_BAD_ADDR;
		}
		if (translate_one(dev, bus, pbus, addr, na, ns, pna, rprop))
			return OF_BAD_ADDR;
		na = pna;
		ns = pns;
		bus = pbus;
	}
	pr_err("OF: %pOF: parent chain too long or looping\n", dev);
	return OF_BAD_ADDR;
}

u64 translate_cells(struct device_node *dev, const __be32 *in_addr, int avail)
{
	struct device_node *host;
	u64 ret = translate_address(dev, of_get_parent, in_addr, avail, "ranges", &host);
	return host ? OF_BAD_ADDR : ret;
}

u64 translate_dma_cells(struct device_node *dev, const __be32 *in_addr, int avail)
{
	struct device_node *host;
	return translate_address(dev, of_get_dma_parent, in_addr, avail, "dma-ranges", &host);
}

// ---------------------------------------------------------------------------
// Resources.

int address_to_resource(struct device_node *dev, const __be32 *addrp, u64 size, unsigned int flags, const char *name,
			struct resource *r)
{
	u64 taddr;

	if (flags & IORES_TYPE_IO) {
		struct device_node *host;
		taddr = translate_address(dev, of_get_parent, addrp, -1, "ranges", &host);
		if (taddr == OF_BAD_ADDR)
			return -EINVAL;
		const unsigned long port =
			host ? logic_pio_trans_hwaddr(&host->fwnode, static_cast<resource_size_t>(taddr),
						      static_cast<resource_size_t>(size))
			     : pci_address_to_pio(static_cast<phys_addr_t>(taddr));
		if (port == ~0UL)
			return -EINVAL;
		taddr = port;
	} else if (flags & IORES_TYPE_MEM) {
		taddr = of_translate_address(dev, addrp);
	} else {
		return -EINVAL;
	}
	if (taddr == OF_BAD_ADDR)
		return -EINVAL;

	memset(r, 0, sizeof(*r));
	r->start = static_cast<resource_size_t>(taddr);
	r->end = static_cast<resource_size_t>(taddr + size - 1);
	r->flags = flags;
	r->name = name ? name : dev->full_name;
	return 0;
}

// The first entry of dev's address property (in its bus's cells) that
// pick (entry, index) accepts, with its size and flags.
template <typename Pick>
const __be32 *find_address(struct device_node *dev, const struct of_bus *bus, Pick pick, u64 *size, unsigned int *flags)
{
	int na, ns, psize = 0;

	bus->count_cells(dev, &na, &ns);
	if (!addr_count_ok(na) || ns < 0)
		return nullptr;
	const __be32 *prop = static_cast<const __be32 *>(of_get_property(dev, bus->addresses, &psize));
	if (!prop || psize <= 0)
		return nullptr;

	const u64 onesize = u64(na) + u64(ns);
	u64 left = static_cast<u32>(psize) / 4;
	for (int i = 0; left >= onesize; left -= onesize, prop += onesize, i++) {
		if (pick(prop, i)) {
			if (size)
				*size = of_read_number(prop + na, ns);
			if (flags)
				*flags = bus->get_flags(prop);
			return prop;
		}
	}
	return nullptr;
}

// Parser set-up over the range property `name` of node.
int parser_init(struct of_pci_range_parser *parser, struct device_node *node, const char *name)
{
	int rlen = 0;

	parser->node = node;
	parser->pna = of_n_addr_cells(node);
	parser->na = of_bus_n_addr_cells(node);
	parser->ns = of_bus_n_size_cells(node);
	parser->dma = !strcmp(name, "dma-ranges");
	parser->bus = of_match_bus(node);
	parser->range = static_cast<const __be32 *>(of_get_property(node, name, &rlen));
	if (!parser->range)
		return -ENOENT;
	parser->end = parser->range + (rlen > 0 ? rlen / 4 : 0);
	return 0;
}

// Reads the range entry at p, its CPU address translated.
void read_range(const struct of_pci_range_parser *parser, const __be32 *p, struct of_pci_range *range)
{
	const int busflag_na = parser->bus->has_flags ? 1 : 0;
	const int na = parser->na, pna = parser->pna;
	range->flags = parser->bus->get_flags(p);
	range->bus_addr = of_read_number(p + busflag_na, na - busflag_na);
	range->cpu_addr = parser->dma ? translate_dma_cells(parser->node, p + na, pna)
				      : translate_cells(parser->node, p + na, pna);
	range->size = of_read_number(p + pna + na, parser->ns);
}

} // namespace

// ---------------------------------------------------------------------------

extern "C" const __be32 *of_get_address(struct device_node *dev, int index, u64 *size, unsigned int *flags)
{
	struct device_node *parent = of_get_parent(dev);
	if (!parent || index < 0)
		return nullptr;
	return find_address(
		dev, of_match_bus(parent), [index](const __be32 *, int i) { return i == index; }, size, flags);
}

extern "C" __cold const __be32 *of_get_pci_address(struct device_node *dev, int bar_no, u64 *size, unsigned int *flags)
{
	struct device_node *parent = of_get_parent(dev);
	if (!parent)
		return nullptr;
	const struct of_bus *bus = of_match_bus(parent);
	if (strcmp(bus->name, "pci"))
		return nullptr;
	const u32 reg = 0x10 + 4 * static_cast<u32>(bar_no);
	return find_address(
		dev, bus, [reg](const __be32 *p, int) { return (__builtin_bswap32(*p) & 0xff) == reg; }, size, flags);
}

extern "C" u64 of_translate_address(struct device_node *dev, const __be32 *in_addr)
{
	return translate_cells(dev, in_addr, -1);
}

extern "C" u64 of_translate_dma_address(struct device_node *dev, const __be32 *in_addr)
{
	return translate_dma_cells(dev, in_addr, -1);
}

extern "C" int of_address_to_resource(struct device_node *dev, int index, struct resource *r)
{
	u64 size;
	unsigned int flags;
	const char *name = nullptr;

	const __be32 *addrp = of_get_address(dev, index, &size, &flags);
	if (!addrp)
		return -EINVAL;
	of_property_read_string_index(dev, "reg-names", index, &name);
	return address_to_resource(dev, addrp, size, flags, name, r);
}

extern "C" int of_pci_address_to_resource(struct device_node *dev, int bar, struct resource *r)
{
	u64 size;
	unsigned int flags;

	const __be32 *addrp = of_get_pci_address(dev, bar, &size, &flags);
	if (!addrp)
		return -EINVAL;
	return address_to_resource(dev, addrp, size, flags, nullptr, r);
}

extern "C" void __iomem *of_iomap(struct device_node *np, int index)
{
	struct resource res;

	if (of_address_to_resource(np, index, &res))
		return nullptr;
	return ioremap(res.start, resource_size(&res));
}

extern "C" void __iomem *of_io_request_and_map(struct device_node *np, int index, const char *name)
{
	struct resource res;

	if (of_address_to_resource(np, index, &res))
		return ERR_PTR(-EINVAL);
	if (!name)
		name = res.name;
	if (!request_mem_region(res.start, resource_size(&res), name))
		return ERR_PTR(-EBUSY);
	void __iomem *mem = ioremap(res.start, resource_size(&res));
	if (!mem) {
		release_mem_region(res.start, resource_size(&res));
		return ERR_PTR(-ENOMEM);
	}
	return mem;
}

// ---------------------------------------------------------------------------
// Range parsing.

extern "C" int of_pci_range_parser_init(struct of_pci_range_parser *parser, struct device_node *node)
{
	return parser_init(parser, node, "ranges");
}

extern "C" int of_pci_dma_range_parser_init(struct of_pci_range_parser *parser, struct device_node *node)
{
	return parser_init(parser, node, "dma-ranges");
}

extern "C" struct of_pci_range *of_pci_range_parser_one(struct of_pci_range_parser *parser, struct of_pci_range *range)
{
	if (!range || !parser->range)
		return nullptr;
	// Counts that cannot describe an entry (no address, a negative count,
	// a flag cell without room for it) give no ranges.
	const int busflag_na = parser->bus->has_flags ? 1 : 0;
	if (parser->na < busflag_na || parser->na <= 0 || parser->pna <= 0 || parser->ns < 0)
		return nullptr;
	const u64 np = u64(parser->na) + u64(parser->pna) + u64(parser->ns);
	if (u64(parser->end - parser->range) < np)
		return nullptr;

	read_range(parser, parser->range, range);
	parser->range += np;

	// Entries that continue this one on both sides merge into it.
	while (u64(parser->end - parser->range) >= np) {
		struct of_pci_range next;
		read_range(parser, parser->range, &next);
		if (next.flags != range->flags || next.bus_addr != range->bus_addr + range->size ||
		    next.cpu_addr != range->cpu_addr + range->size)
			break;
		range->size += next.size;
		parser->range += np;
	}
	return range;
}

extern "C" int of_pci_range_to_resource(struct of_pci_range *range, struct device_node *np, struct resource *res)
{
	int err;

	res->flags = range->flags;
	res->parent = res->child = res->sibling = nullptr;
	res->name = np->full_name;

	if (res->flags & IORES_TYPE_IO) {
		err = pci_register_io_range(&np->fwnode, static_cast<phys_addr_t>(range->cpu_addr),
					    static_cast<resource_size_t>(range->size));
		if (err)
			goto invalid;
		unsigned long port = pci_address_to_pio(static_cast<phys_addr_t>(range->cpu_addr));
		if (port == ~0UL) {
			err = -EINVAL;
			goto invalid;
		}
		res->start = port;
	} else {
		if (range->cpu_addr >> 32) {
			err = -EINVAL;
			goto invalid;
		}
		res->start = static_cast<resource_size_t>(range->cpu_addr);
	}
	res->end = static_cast<resource_size_t>(res->start + range->size - 1);
	return 0;

invalid:
	res->start = static_cast<resource_size_t>(OF_BAD_ADDR);
	res->end = static_cast<resource_size_t>(OF_BAD_ADDR);
	return err;
}

// ---------------------------------------------------------------------------
// DMA.

extern "C" int of_dma_get_range(struct device_node *np, const struct bus_dma_region **map)
{
	struct device_node *node = np;
	const __be32 *ranges = nullptr;
	bool found_dma_ranges = false;
	struct of_range_parser parser;
	struct of_range range;
	int len = 0, num_ranges = 0, level = 0;

	for (; node && level < MAX_ADDR_WALK; level++) {
		ranges = static_cast<const __be32 *>(of_get_property(node, "dma-ranges", &len));
		// An empty one means no translation at that level.
		if (ranges && len > 0)
			break;
		// Below a level that has one, every level needs one.
		if (found_dma_ranges && !ranges)
			return -ENODEV;
		found_dma_ranges = true;
		node = of_get_dma_parent(node);
	}
	if (!node || !ranges || len <= 0) {
		pr_debug("OF: no dma-ranges found for node(%pOF)\n", np);
		return -ENODEV;
	}

	of_pci_dma_range_parser_init(&parser, node);
	for_each_of_range(&parser, &range)
	{
		if (range.cpu_addr == OF_BAD_ADDR) {
			pr_err("OF: translation of DMA address(%llx) to CPU address failed node(%pOF)\n",
			       range.bus_addr, node);
			continue;
		}
		num_ranges++;
	}
	if (!num_ranges)
		return -EINVAL;

	auto *r = static_cast<struct bus_dma_region *>(
		kcalloc(static_cast<size_t>(num_ranges) + 1, sizeof(struct bus_dma_region), GFP_KERNEL));
	if (!r)
		return -ENOMEM;
	*map = r;
	of_pci_dma_range_parser_init(&parser, node);
	for_each_of_range(&parser, &range)
	{
		if (range.cpu_addr == OF_BAD_ADDR)
			continue;
		r->cpu_start = static_cast<phys_addr_t>(range.cpu_addr);
		r->dma_start = static_cast<dma_addr_t>(range.bus_addr);
		r->size = range.size;
		r->offset = range.cpu_addr - range.bus_addr;
		r++;
	}
	return 0;
}

extern "C" bool of_dma_is_coherent(struct device_node *np)
{
	struct device_node *node = np;
	for (int level = 0; node && level < MAX_ADDR_WALK; level++) {
		if (of_property_read_bool(node, "dma-coherent"))
			return true;
		node = of_get_dma_parent(node);
	}
	return false;
}

extern "C" __cold phys_addr_t of_dma_get_max_cpu_address(struct device_node *np)
{
	phys_addr_t max_cpu_addr = 0xffffffff;
	struct of_range_parser parser;
	struct of_range range;
	struct device_node *child;
	int len = 0;

	if (!np)
		np = of_root;
	const void *ranges = of_get_property(np, "dma-ranges", &len);
	if (ranges && len > 0) {
		u64 cpu_end = 0;
		of_pci_dma_range_parser_init(&parser, np);
		for_each_of_range(&parser, &range) if (range.cpu_addr + range.size > cpu_end) cpu_end =
			range.cpu_addr + range.size - 1;
		if (max_cpu_addr > cpu_end)
			max_cpu_addr = static_cast<phys_addr_t>(cpu_end);
	}
	for_each_available_child_of_node(np, child) {
		phys_addr_t subtree_max_addr = of_dma_get_max_cpu_address(child);
		if (max_cpu_addr > subtree_max_addr)
			max_cpu_addr = subtree_max_addr;
	}
	return max_cpu_addr;
}
