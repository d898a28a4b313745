// Logical port I/O: CPU-mapped windows packed from token 0 with overlaps
// refused and a window too big cut to 64 KiB, indirect ranges after the
// CPU-mapped space, and the translations between tokens and addresses.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/fwnode.h>
#include <ovrin/logic_pio.h>

namespace {

struct fwnode_handle nodes[8];
const struct logic_pio_host_ops host_ops = {};

struct logic_pio_hwaddr cpu_range(int node, resource_size_t hw_start, resource_size_t size)
{
	struct logic_pio_hwaddr r = {};
	r.fwnode = &nodes[node];
	r.hw_start = hw_start;
	r.size = size;
	r.flags = LOGIC_PIO_CPU_MMIO;
	return r;
}

struct logic_pio_hwaddr indirect_range(int node, resource_size_t size)
{
	struct logic_pio_hwaddr r = {};
	r.fwnode = &nodes[node];
	r.size = size;
	r.flags = LOGIC_PIO_INDIRECT;
	r.ops = &host_ops;
	return r;
}

} // namespace

OVTEST(logic_pio, ranges_are_packed_checked_and_cut)
{
	struct logic_pio_hwaddr first = cpu_range(0, 0x1000, 0x20000);
	struct logic_pio_hwaddr second = cpu_range(1, 0x100000, 0x10000);
	ASSERT_EQ(logic_pio_register_range(&first), 0);
	EXPECT_EQ(first.io_start, 0u);
	ASSERT_EQ(logic_pio_register_range(&second), 0);
	EXPECT_EQ(second.io_start, 0x20000u);

	// A range too big for what is left is cut to 64 KiB.
	struct logic_pio_hwaddr big = cpu_range(2, 0x40000000, 0x200000);
	ovtest_capture_start();
	ASSERT_EQ(logic_pio_register_range(&big), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("LOGIC PIO: Requested IO range too big, new size set to 64K\n");
	EXPECT_EQ(big.io_start, 0x30000u);
	EXPECT_EQ(big.size, 0x10000u);

	struct logic_pio_hwaddr dup = cpu_range(0, 0x80000000, 0x100);
	struct logic_pio_hwaddr overlap = cpu_range(3, 0x100800, 0x1000);
	struct logic_pio_hwaddr just_below = cpu_range(3, 0xff000, 0x1000);
	struct logic_pio_hwaddr no_ops = indirect_range(3, 1);
	no_ops.ops = nullptr;
	struct logic_pio_hwaddr bad_flags = cpu_range(3, 0x90000000, 0x100);
	bad_flags.flags = 7;
	struct logic_pio_hwaddr no_node = cpu_range(3, 0x90000000, 0x100);
	no_node.fwnode = nullptr;
	struct logic_pio_hwaddr empty = cpu_range(3, 0x90000000, 0);
	struct logic_pio_hwaddr indirect2 = indirect_range(3, 2);
	static const struct {
		const char *name;
		struct logic_pio_hwaddr *range;
		int result;
	} refused[] = {
		{"the same node again", &dup, -EEXIST},
		{"overlapping a window", &overlap, -EFAULT},
		// A window whose end meets another's start counts as touching it.
		{"ending at a window's start", &just_below, -EFAULT},
		{"no range", nullptr, -EINVAL},
		{"no node", &no_node, -EINVAL},
		{"no size", &empty, -EINVAL},
		{"indirect without operations", &no_ops, -EINVAL},
		{"unknown kind", &bad_flags, -EINVAL},
		// Indirect ranges start at the top of the space.
		{"indirect of two ports", &indirect2, -E2BIG},
	};
	for (const auto &c : refused) {
		t->context = c.name;
		EXPECT_EQ(logic_pio_register_range(c.range), c.result);
	}
	t->context = nullptr;

	struct logic_pio_hwaddr indirect1 = indirect_range(4, 1);
	ASSERT_EQ(logic_pio_register_range(&indirect1), 0);
	EXPECT_EQ(indirect1.io_start, 0xfffffu);

	// Translations, both ways.
	EXPECT_EQ(logic_pio_to_hwaddr(0x20010), 0x100010u);
	EXPECT_EQ(logic_pio_trans_cpuaddr(0x40000004), 0x30004ul);
	EXPECT_EQ(logic_pio_trans_cpuaddr(0x1000), 0x0ul);
	EXPECT_EQ(logic_pio_trans_hwaddr(&nodes[4], 0, 1), 0xffffful);
	ovtest_capture_start();
	EXPECT_EQ(logic_pio_to_hwaddr(0x40000), 0xffffffffu);
	EXPECT_EQ(logic_pio_trans_cpuaddr(0x40010000), ~0UL);	       // cut off
	EXPECT_EQ(logic_pio_trans_hwaddr(&nodes[0], 0x1000, 1), ~0UL); // not indirect
	EXPECT_EQ(logic_pio_trans_hwaddr(&nodes[4], 0, 2), ~0UL);
	ovtest_capture_stop();
	EXPECT_LOGGED("LOGIC PIO: PIO entry token 0x40000 invalid\n");
	EXPECT_LOGGED("LOGIC PIO: addr 0x40010000 not registered in io_range_list\n");
	EXPECT_LOGGED("LOGIC PIO: IO range not found or invalid\n");
	EXPECT_LOGGED("LOGIC PIO: resource size 0x00000002 cannot fit in IO range size 0x00000001\n");
	EXPECT_EQ(find_io_range_by_fwnode(&nodes[1]), &second);
	EXPECT_TRUE(find_io_range_by_fwnode(&nodes[5]) == nullptr);

	// Fill the space up to its last 64 KiB; a window too big for that is
	// cut to it, and after that nothing fits.
	struct logic_pio_hwaddr fill = cpu_range(5, 0x50000000, 0xb0000);
	struct logic_pio_hwaddr cut = cpu_range(6, 0x60000000, 0x20000);
	struct logic_pio_hwaddr full = cpu_range(7, 0x70000000, 0x100);
	ASSERT_EQ(logic_pio_register_range(&fill), 0);
	EXPECT_EQ(fill.io_start, 0x40000u);
	ovtest_capture_start();
	ASSERT_EQ(logic_pio_register_range(&cut), 0);
	ovtest_capture_stop();
	EXPECT_EQ(cut.io_start, 0xf0000u);
	EXPECT_EQ(cut.size, 0x10000u);
	EXPECT_EQ(logic_pio_register_range(&full), -E2BIG);

	struct logic_pio_hwaddr *all[] = {&first, &second, &big, &indirect1, &fill, &cut};
	for (auto *r : all)
		logic_pio_unregister_range(r);
	EXPECT_TRUE(find_io_range_by_fwnode(&nodes[0]) == nullptr);
}
