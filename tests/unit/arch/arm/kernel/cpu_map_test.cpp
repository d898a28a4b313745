// The CPU map from the device tree's "/cpus": the boot CPU's id found,
// odd "reg" forms, more CPU nodes than this single-core kernel handles,
// and a tree without the boot CPU.
#include "ovtest.h"

#include "../../../drivers/of/of_test.h"

#include <asm/mach.h>
#include <asm/smp_plat.h>
#include <ovrin/string.h>

#include <libfdt.h>

namespace {

using namespace oftest;

// How the sim board's "/cpus" is changed for a case.
enum class edit { none, reg_two_cells, reg_high_bits, second_cpu, duplicate_cpu, boot_cpu_missing, no_cpus };

bool prepare(void *w, edit e)
{
	int cpus = fdt_path_offset(w, "/cpus");
	int cpu = fdt_path_offset(w, "/cpus/cpu@0");
	if (cpus < 0 || cpu < 0)
		return false;
	switch (e) {
	case edit::none:
		return true;
	case edit::reg_two_cells: {
		const fdt32_t reg[] = {cpu_to_fdt32(0), cpu_to_fdt32(0)};
		return fdt_setprop(w, cpu, "reg", reg, sizeof(reg)) == 0;
	}
	case edit::reg_high_bits:
		return fdt_setprop_u32(w, cpu, "reg", 0x01000000) == 0;
	case edit::second_cpu:
	case edit::duplicate_cpu: {
		// A new node goes first among the children: it is the boot CPU,
		// the board's node the second one.
		int n = fdt_add_subnode(w, cpus, "cpu@10");
		if (n < 0 || fdt_setprop_string(w, n, "device_type", "cpu") || fdt_setprop_u32(w, n, "reg", 0))
			return false;
		return e == edit::duplicate_cpu || fdt_setprop_u32(w, fdt_path_offset(w, "/cpus/cpu@0"), "reg", 1) == 0;
	}
	case edit::boot_cpu_missing:
		return fdt_setprop_u32(w, cpu, "reg", 1) == 0;
	case edit::no_cpus:
		return fdt_del_node(w, cpus) == 0;
	}
	return false;
}

} // namespace

OVTEST(cpu_map, boot_cpu_from_cpus_node)
{
	static const struct {
		const char *row;
		edit e;
		bool possible;
		const char *logged;
	} cases[] = {
		{"the board's tree", edit::none, true, nullptr},
		{"reg in two cells", edit::reg_two_cells, true, nullptr},
		{"reg with bits above 23", edit::reg_high_bits, false, nullptr},
		{"a second CPU", edit::second_cpu, true, "DT /cpu 2 nodes greater than max cores 1, capping them\n"},
		{"the same reg twice", edit::duplicate_cpu, false, "Duplicate /cpu reg properties in the DT\n"},
		{"no boot CPU", edit::boot_cpu_missing, false,
		 "DT missing boot CPU MPIDR[23:0], fall back to default cpu_logical_map\n"},
		{"no /cpus", edit::no_cpus, false, nullptr},
	};
	struct device_node *saved_root = of_root;
	for (const auto &c : cases) {
		t->context = c.row;
		u8 *w = work_copy(sim_dtb(), 512);
		ASSERT_TRUE(w != nullptr);
		ASSERT_EQ(fdt_open_into(w, w, static_cast<int>(sim_dtb().size() + 512)), 0);
		ASSERT_TRUE(prepare(w, c.e));
		live_tree(w);
		boot_cpu_possible = false;
		__cpu_logical_map[0] = 0xdead;
		ovtest_capture_start();
		arm_dt_init_cpu_maps();
		ovtest_capture_stop();
		EXPECT_EQ(boot_cpu_possible, c.possible);
		EXPECT_EQ(__cpu_logical_map[0], c.possible ? 0u : 0xdeadu);
		if (c.logged)
			EXPECT_LOGGED(c.logged);
		else
			EXPECT_FALSE(ovtest_captured_contains("cpu"));
	}
	of_root = saved_root;
}
