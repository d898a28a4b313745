// Stand-in for the device tree's address translation until the driver
// core's address code is built: a "reg" range is carried up through each
// parent's "ranges" (an empty property is the identity, a missing one ends
// the translation with no address) and mapped with ioremap.  Addresses and
// sizes of up to two cells; no bus-specific rules.
#include <asm/io.h>
#include <ovrin/of.h>
#include <ovrin/of_address.h>

namespace {

// addr, in bus's child address space, as an address of bus's parent;
// false when the bus does not pass it through.
bool translate_one(const device_node *bus, u64 *addr)
{
	int len;
	const __be32 *ranges = static_cast<const __be32 *>(of_get_property(bus, "ranges", &len));
	if (!ranges)
		return false;
	if (!len)
		return true;
	int cna = of_bus_n_addr_cells(bus), pna = of_n_addr_cells(bus), ns = of_bus_n_size_cells(bus);
	int entry = cna + pna + ns;
	for (int i = 0; (i + 1) * entry * 4 <= len; i++) {
		const __be32 *r = ranges + i * entry;
		u64 child = of_read_number(r, cna), parent = of_read_number(r + cna, pna);
		u64 size = of_read_number(r + cna + pna, ns);
		if (*addr >= child && *addr - child < size) {
			*addr = *addr - child + parent;
			return true;
		}
	}
	return false;
}

} // namespace

extern "C" void __iomem *of_iomap(struct device_node *node, int index)
{
	int len;
	const __be32 *reg = static_cast<const __be32 *>(of_get_property(node, "reg", &len));
	int na = of_n_addr_cells(node), ns = of_n_size_cells(node);
	if (!reg || index < 0 || na > 2 || ns > 2 || (index + 1) * (na + ns) * 4 > len)
		return nullptr;
	reg += index * (na + ns);
	u64 addr = of_read_number(reg, na), size = of_read_number(reg + na, ns);
	for (const device_node *bus = node->parent; bus && bus->parent; bus = bus->parent)
		if (!translate_one(bus, &addr))
			return nullptr;
	if (addr > 0xffffffffULL || size > 0xffffffffULL)
		return nullptr;
	return ioremap(phys_addr_t(addr), size_t(size));
}
