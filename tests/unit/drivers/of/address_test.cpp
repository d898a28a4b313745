// Device-tree address translation over of-address.dts: "reg" entries
// carried up through ranges into resources (nested, empty, missing and
// unmatched ranges, PCI and ISA flag cells, bad cell counts, a cut-short
// entry), DMA addresses passing through levels without "dma-ranges", range
// merging, DMA windows, and mapping.
#include "ovtest.h"

#include "of_test.h"

#include <asm/io.h>
#include <ovrin/dma-direct.h>
#include <ovrin/errno.h>
#include <ovrin/ioport.h>
#include <ovrin/logic_pio.h>
#include <ovrin/of_address.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

using namespace oftest;

namespace {

constexpr const char *DEV200 = "/bus-a@10000000/bus-b@100000/bus-c@1,0/dev@200";

struct device_node *node(const char *path)
{
	return of_find_node_by_path(path);
}

// Drops a port window a test registered for a node of its tree, so that a
// later tree reusing the node's address does not find it.
void forget_io_range(struct device_node *np)
{
	struct logic_pio_hwaddr *range = find_io_range_by_fwnode(&np->fwnode);
	if (range) {
		logic_pio_unregister_range(range);
		kfree(range);
	}
}

} // namespace

OVTEST(of_address, resources_through_the_buses)
{
	ASSERT_TRUE(live_tree(address_dtb().begin) != nullptr);

	static const struct {
		const char *name;
		const char *path;
		int index;
		int result;
		resource_size_t start, end;
		unsigned long flags;
		const char *res_name;
	} cases[] = {
		{"three levels", DEV200, 0, 0, 0x10100200, 0x1010020f, IORES_TYPE_MEM, "ctrl"},
		{"no name left in reg-names", DEV200, 1, 0, 0x10100400, 0x1010041f, IORES_TYPE_MEM, "dev@200"},
		{"outside the innermost range", DEV200, 2, -EINVAL},
		{"no such entry", DEV200, 3, -EINVAL},
		{"outside the top range", "/bus-a@10000000/outside@2000000", 0, -EINVAL},
		{"empty ranges", "/empty-bus/dev@9000", 0, 0, 0x9000, 0x90ff, IORES_TYPE_MEM, "dev@9000"},
		{"no ranges", "/opaque-bus/dev@300", 0, -EINVAL},
		{"PCI memory", "/pci@40000000/dev@1,0", 0, 0, 0x40001000, 0x400010ff, IORES_TYPE_MEM, "dev@1,0"},
		{"PCI I/O with no window", "/pci@40000000/dev@1,0", 1, -EINVAL},
		{"ISA I/O with no window", "/isa@50000000/dev@1,60", 0, -EINVAL},
		{"five address cells", "/bad-cells/dev@0", 0, -EINVAL},
		{"no size cells on the way up", "/no-size/dev@40", 0, -EINVAL},
		{"a child of the root", "/short-reg@8000", 0, 0, 0x8000, 0x800f, IORES_TYPE_MEM, "short-reg@8000"},
		{"an entry cut short", "/short-reg@8000", 1, -EINVAL},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		struct device_node *np = node(c.path);
		ASSERT_TRUE(np != nullptr);
		struct resource r;
		memset(&r, 0xa5, sizeof(r));
		EXPECT_EQ(of_address_to_resource(np, c.index, &r), c.result);
		if (c.result) {
			EXPECT_EQ(r.start, 0xa5a5a5a5u); // untouched
			continue;
		}
		EXPECT_EQ(r.start, c.start);
		EXPECT_EQ(r.end, c.end);
		EXPECT_EQ(r.flags, c.flags);
		EXPECT_STREQ(r.name, c.res_name);
		EXPECT_TRUE(r.parent == nullptr && r.sibling == nullptr && r.child == nullptr);
	}
	t->context = nullptr;

	// The raw entries: size and flags as the bus reads them.
	u64 size = 0;
	unsigned int flags = 0;
	const __be32 *cells = of_get_address(node("/pci@40000000/dev@1,0"), 1, &size, &flags);
	ASSERT_TRUE(cells != nullptr);
	EXPECT_EQ(__builtin_bswap32(cells[0]), 0x01000818u);
	EXPECT_EQ(size, 8ull);
	EXPECT_EQ(flags, static_cast<unsigned int>(IORES_TYPE_IO));
	EXPECT_TRUE(of_get_address(node("/bad-cells/dev@0"), 0, &size, &flags) == nullptr);
	EXPECT_TRUE(of_get_address(of_root, 0, &size, &flags) == nullptr);
}

OVTEST(of_address, dma_addresses_pass_levels_without_dma_ranges)
{
	ASSERT_TRUE(live_tree(address_dtb().begin) != nullptr);
	struct device_node *dev = node(DEV200);
	struct device_node *opaque = node("/opaque-bus/dev@300");
	ASSERT_TRUE(dev != nullptr && opaque != nullptr);

	const __be32 *reg = of_get_address(dev, 0, nullptr, nullptr);
	EXPECT_EQ(of_translate_address(dev, reg), 0x10100200ull);
	// bus-c and bus-b have no "dma-ranges": 1:1; bus-a moves it up.
	EXPECT_EQ(of_translate_dma_address(dev, reg), 0x80000200ull);

	// A bus without "ranges" stops CPU addresses but not DMA ones.
	reg = of_get_address(opaque, 0, nullptr, nullptr);
	EXPECT_EQ(of_translate_address(opaque, reg), OF_BAD_ADDR);
	EXPECT_EQ(of_translate_dma_address(opaque, reg), 0x300ull);

	EXPECT_TRUE(of_dma_is_coherent(dev));
	EXPECT_FALSE(of_dma_is_coherent(opaque));
}

OVTEST(of_address, range_parser_merges_contiguous_entries)
{
	ASSERT_TRUE(live_tree(address_dtb().begin) != nullptr);
	struct of_pci_range_parser parser;
	struct of_pci_range range;

	ASSERT_EQ(of_pci_range_parser_init(&parser, node("/merge-bus")), 0);
	ASSERT_TRUE(of_pci_range_parser_one(&parser, &range) != nullptr);
	EXPECT_EQ(range.bus_addr, 0x0ull);
	EXPECT_EQ(range.cpu_addr, 0x20000000ull);
	EXPECT_EQ(range.size, 0x2000ull);
	EXPECT_EQ(range.flags, static_cast<u32>(IORES_TYPE_MEM));
	ASSERT_TRUE(of_pci_range_parser_one(&parser, &range) != nullptr);
	EXPECT_EQ(range.bus_addr, 0x4000ull);
	EXPECT_EQ(range.cpu_addr, 0x30000000ull);
	EXPECT_EQ(range.size, 0x1000ull);
	EXPECT_TRUE(of_pci_range_parser_one(&parser, &range) == nullptr);

	EXPECT_EQ(of_pci_range_parser_init(&parser, node("/opaque-bus")), -ENOENT);
	EXPECT_EQ(of_pci_dma_range_parser_init(&parser, node("/merge-bus")), -ENOENT);
}

OVTEST(of_address, pci_ranges_and_bars)
{
	ASSERT_TRUE(live_tree(address_dtb().begin) != nullptr);
	struct device_node *pci = node("/pci@40000000");
	struct device_node *dev = node("/pci@40000000/dev@1,0");
	ASSERT_TRUE(pci != nullptr && dev != nullptr);
	struct of_pci_range_parser parser;
	struct of_pci_range range;
	struct resource res;

	// Memory, I/O, memory: different kinds never merge.
	ASSERT_EQ(of_pci_range_parser_init(&parser, pci), 0);
	ASSERT_TRUE(of_pci_range_parser_one(&parser, &range) != nullptr);
	EXPECT_EQ(range.cpu_addr, 0x40000000ull);
	EXPECT_EQ(range.size, 0x100000ull);
	ASSERT_TRUE(of_pci_range_parser_one(&parser, &range) != nullptr);
	EXPECT_EQ(range.flags, static_cast<u32>(IORES_TYPE_IO));
	EXPECT_EQ(range.cpu_addr, 0x41000000ull);

	// The I/O range becomes a port window; the BAR in it then has a port.
	ASSERT_EQ(of_pci_range_to_resource(&range, pci, &res), 0);
	EXPECT_EQ(res.flags, static_cast<unsigned long>(IORES_TYPE_IO));
	const resource_size_t base = res.start;
	EXPECT_EQ(res.end, base + 0xffff);
	EXPECT_EQ(of_pci_address_to_resource(dev, 2, &res), 0);
	EXPECT_EQ(res.start, base + 0x20);
	EXPECT_EQ(res.end, base + 0x27);
	EXPECT_EQ(res.flags, static_cast<unsigned long>(IORES_TYPE_IO));
	EXPECT_EQ(of_pci_address_to_resource(dev, 0, &res), 0);
	EXPECT_EQ(res.start, 0x40001000u);
	EXPECT_EQ(of_pci_address_to_resource(dev, 1, &res), -EINVAL);
	forget_io_range(pci);

	ASSERT_TRUE(of_pci_range_parser_one(&parser, &range) != nullptr);
	EXPECT_EQ(range.cpu_addr, 0x50000000ull);
	EXPECT_TRUE(of_pci_range_parser_one(&parser, &range) == nullptr);

	// Memory a 32-bit resource cannot hold.
	struct of_pci_range high = {};
	high.cpu_addr = 0x100000000ull;
	high.size = 0x1000;
	high.flags = IORES_TYPE_MEM;
	EXPECT_EQ(of_pci_range_to_resource(&high, pci, &res), -EINVAL);
	EXPECT_EQ(res.start, 0xffffffffu);
	EXPECT_EQ(res.end, 0xffffffffu);

	// Only a PCI parent has BARs.
	EXPECT_EQ(of_pci_address_to_resource(node(DEV200), 0, &res), -EINVAL);
}

OVTEST(of_address, io_behind_an_indirect_host)
{
	ASSERT_TRUE(live_tree(address_dtb().begin) != nullptr);
	struct device_node *isa = node("/isa@50000000");
	struct device_node *dev = node("/isa@50000000/dev@1,60");
	ASSERT_TRUE(isa != nullptr && dev != nullptr);

	static const struct logic_pio_host_ops ops = {};
	struct logic_pio_hwaddr host = {};
	host.fwnode = &isa->fwnode;
	host.hw_start = 0x60;
	host.size = 1;
	host.flags = LOGIC_PIO_INDIRECT;
	host.ops = &ops;
	ASSERT_EQ(logic_pio_register_range(&host), 0);

	// The walk stops at the host; the address inside it becomes a token.
	// The 4-byte register does not fit the 1-port range.
	struct resource r;
	ovtest_capture_start();
	EXPECT_EQ(of_address_to_resource(dev, 0, &r), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("LOGIC PIO: resource size 0x00000004 cannot fit in IO range size 0x00000001");
	// And a CPU translation never ends at an indirect host.
	EXPECT_EQ(of_translate_address(dev, of_get_address(dev, 0, nullptr, nullptr)), OF_BAD_ADDR);
	logic_pio_unregister_range(&host);
}

OVTEST(of_address, dma_windows)
{
	ASSERT_TRUE(live_tree(address_dtb().begin) != nullptr);
	const struct bus_dma_region *map = nullptr;

	ASSERT_EQ(of_dma_get_range(node("/dma-bus/dev@0"), &map), 0);
	ASSERT_TRUE(map != nullptr);
	EXPECT_EQ(map[0].cpu_start, 0x0u);
	EXPECT_EQ(map[0].size, 0x8000000ull);
	EXPECT_EQ(map[1].cpu_start, 0x60000000u);
	EXPECT_EQ(map[1].dma_start, 0x10000000u);
	EXPECT_EQ(map[1].size, 0x1000000ull);
	EXPECT_EQ(map[1].offset, 0x50000000ull);
	EXPECT_EQ(map[2].size, 0ull); // the end
	kfree(map);

	static const struct {
		const char *path;
		int result;
	} none[] = {
		// An empty "dma-ranges" above a level with none.
		{"/nodma-outer/nodma-inner/dev@0", -ENODEV},
		// A level without "dma-ranges" below one that has them.
		{DEV200, -ENODEV},
		{"/opaque-bus/dev@300", -ENODEV},
	};
	for (const auto &c : none) {
		t->context = c.path;
		map = nullptr;
		EXPECT_EQ(of_dma_get_range(node(c.path), &map), c.result);
		EXPECT_TRUE(map == nullptr);
	}
	t->context = nullptr;

	// The lowest limit of any subtree: dma-bus's windows end at 0x60ffffff.
	EXPECT_EQ(of_dma_get_max_cpu_address(nullptr), 0x60ffffffu);
	EXPECT_EQ(of_dma_get_max_cpu_address(node("/empty-bus")), 0xffffffffu);
}

OVTEST(of_address, mapping_and_claiming)
{
	ASSERT_TRUE(live_tree(address_dtb().begin) != nullptr);
	struct device_node *dev = node(DEV200);

	void *regs = of_iomap(dev, 0);
	ASSERT_TRUE(regs != nullptr);
	// The page offset of the register block is kept.
	EXPECT_EQ(reinterpret_cast<unsigned long>(regs) & 0xfff, 0x200ul);
	iounmap(regs);
	EXPECT_TRUE(of_iomap(dev, 2) == nullptr);
	EXPECT_TRUE(of_iomap(node("/opaque-bus/dev@300"), 0) == nullptr);

	void *claimed = of_io_request_and_map(dev, 1, nullptr);
	ASSERT_TRUE(!IS_ERR_OR_NULL(claimed));
	EXPECT_EQ(PTR_ERR(of_io_request_and_map(dev, 1, "again")), -EBUSY);
	EXPECT_EQ(PTR_ERR(of_io_request_and_map(dev, 2, nullptr)), -EINVAL);
	iounmap(claimed);
	release_mem_region(0x10100400, 0x20);
}

// The simulator's board: every register block below the internal-registers
// window lands in the SoC's page at 0xf1000000, through the MBus window's
// two-cell addresses; PCIe port 0's registers through the PCI bus.
OVTEST(of_address, simulator_board)
{
	ASSERT_TRUE(sim_tree() != nullptr);

	static const struct {
		const char *path;
		int index;
		resource_size_t start, end;
	} cases[] = {
		{"/mbus@f1000000/ocp@f001000000000000/serial@12000", 0, 0xf1012000, 0xf10120ff},
		{"/mbus@f1000000/ocp@f001000000000000/l2-cache@20128", 0, 0xf1020128, 0xf102012b},
		{"/mbus@f1000000/ocp@f001000000000000/interrupt-controller@20200", 1, 0xf1020210, 0xf102021f},
		{"/mbus@f1000000/ocp@f001000000000000/timer@20300", 0, 0xf1020300, 0xf102031f},
		{"/mbus@f1000000/ocp@f001000000000000/mbus-controller@20000", 1, 0xf1001500, 0xf100151f},
		{"/mbus@f1000000/pcie@f001000000040000/pcie@1,0", 0, 0xf1040000, 0xf1041fff},
	};
	for (const auto &c : cases) {
		t->context = c.path;
		struct device_node *np = node(c.path);
		ASSERT_TRUE(np != nullptr);
		struct resource r;
		ASSERT_EQ(of_address_to_resource(np, c.index, &r), 0);
		EXPECT_EQ(r.start, c.start);
		EXPECT_EQ(r.end, c.end);
		EXPECT_EQ(r.flags, static_cast<unsigned long>(IORES_TYPE_MEM));
	}
	t->context = nullptr;
	// The EEPROM's "reg" is an I2C address, not a CPU one.
	struct resource r;
	EXPECT_EQ(of_address_to_resource(node("/mbus@f1000000/ocp@f001000000000000/i2c@11000/eeprom@50"), 0, &r),
		  -EINVAL);
}
