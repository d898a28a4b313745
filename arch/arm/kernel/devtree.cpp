// The device-tree side of the machine choice: the descriptor whose
// compatible list best matches the tree's root, and the CPU map from
// "/cpus".
#include <asm/head.h>
#include <asm/mach.h>
#include <asm/smp_plat.h>
#include <ovrin/of.h>
#include <ovrin/of_fdt.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

extern "C" {
u32 __cpu_logical_map[1];
bool boot_cpu_possible;
}

namespace {

const struct machine_desc *next_mach;

// Hands out each descriptor's compatible list in table order.
const void *arch_get_next_mach(const char *const **match)
{
	if (next_mach >= __arch_info_end)
		return nullptr;
	const struct machine_desc *m = next_mach++;
	*match = m->dt_compat;
	return m;
}

} // namespace

extern "C" __init const struct machine_desc *setup_machine_fdt(void *dt_virt)
{
	if (!dt_virt || !early_init_dt_verify(dt_virt))
		return nullptr;

	next_mach = __arch_info_begin;
	// The first entry, the generic machine, has no compatible list and
	// is the fall-back.
	const auto *mdesc = static_cast<const struct machine_desc *>(
		of_flat_dt_match_machine(__arch_info_begin, arch_get_next_mach));
	if (!mdesc)
		return nullptr;

	if (mdesc->dt_fixup)
		mdesc->dt_fixup();
	early_init_dt_scan_nodes();
	__machine_arch_type = mdesc->nr;
	return mdesc;
}

extern "C" bool arch_match_cpu_phys_id(int cpu, u64 phys_id)
{
	return cpu == 0 && phys_id == __cpu_logical_map[0];
}

extern "C" __init void arm_dt_init_cpu_maps(void)
{
	struct device_node *cpus = of_find_node_by_path("/cpus");
	if (!cpus)
		return;

	bool found_boot = false;
	u32 seen[1] = {};
	unsigned n = 0;
	for (struct device_node *cpu = cpus->child; cpu; cpu = cpu->sibling) {
		const char *type = static_cast<const char *>(of_get_property(cpu, "device_type", nullptr));
		if (!type || strcmp(type, "cpu"))
			continue;
		int len;
		const u32 *reg = static_cast<const u32 *>(of_get_property(cpu, "reg", &len));
		if (!reg || len < 4 || len % 4)
			return;
		int cells = len / 4;
		// Leading zero cells are the upper words of a wider value.
		while (cells > 1 && __builtin_bswap32(*reg) == 0) {
			reg++;
			cells--;
		}
		u32 hwid = __builtin_bswap32(*reg);
		if (cells != 1 || (hwid & ~0xffffffu))
			return;
		for (unsigned i = 0; i < n; i++)
			if (seen[i] == hwid) {
				pr_warn("Duplicate /cpu reg properties in the DT\n");
				return;
			}
		if (n == 1) {
			pr_warn("DT /cpu %u nodes greater than max cores %u, capping them\n", 2u, 1u);
			break;
		}
		seen[n++] = hwid;
		if (hwid == 0)
			found_boot = true;
	}
	if (!found_boot) {
		pr_warn("DT missing boot CPU MPIDR[23:0], fall back to default cpu_logical_map\n");
		return;
	}
	boot_cpu_possible = true;
	__cpu_logical_map[0] = 0;
}
