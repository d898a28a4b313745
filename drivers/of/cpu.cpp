// The processor and cache nodes: finding the CPU's node under "/cpus" by
// its hardware id, its idle states, and the chain of cache levels behind it.
// This system has one CPU, hardware id 0.
#include <ovrin/cpu_device.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>

#include "of_private.h"

extern "C" struct device_node *of_get_next_cpu_node(struct device_node *prev)
{
	struct device_node *cpus = prev ? nullptr : of_find_node_by_path("/cpus");
	devtree_guard guard;
	struct device_node *next = prev ? prev->sibling : (cpus ? cpus->child : nullptr);

	for (; next; next = next->sibling) {
		int len = 0;
		const void *type = __of_get_property(next, "device_type", &len);
		if (of_node_name_eq(next, "cpu") || of_prop_text_eq(type, len, "cpu"))
			break;
	}
	return next;
}

extern "C" bool arch_find_n_match_cpu_physical_id(struct device_node *cpun, int cpu, unsigned int *thread)
{
	const u64 hwid = 0;
	if (cpu != 0)
		return false;

	const int ac = of_n_addr_cells(cpun);
	int prop_len = 0;
	const __be32 *cell = static_cast<const __be32 *>(of_get_property(cpun, "reg", &prop_len));
	if (!cell && !ac)
		return hwid == 0;
	if (!cell || !ac || ac > 2)
		return false;

	const int entries = prop_len / 4 / ac;
	for (int tid = 0; tid < entries; tid++) {
		if (of_read_number(cell + tid * ac, ac) == hwid) {
			if (thread)
				*thread = static_cast<unsigned int>(tid);
			return true;
		}
	}
	return false;
}

extern "C" struct device_node *of_get_cpu_node(int cpu, unsigned int *thread)
{
	for (struct device_node *cpun = of_get_next_cpu_node(nullptr); cpun; cpun = of_get_next_cpu_node(cpun))
		if (arch_find_n_match_cpu_physical_id(cpun, cpu, thread))
			return cpun;
	return nullptr;
}

extern "C" struct device_node *of_find_next_cache_node(const struct device_node *np)
{
	struct device_node *cache_node = of_parse_phandle(np, "l2-cache", 0);
	if (!cache_node)
		cache_node = of_parse_phandle(np, "next-level-cache", 0);
	return cache_node;
}

extern "C" int of_find_last_cache_level(unsigned int cpu)
{
	// Cache levels are few; a longer chain of cache phandles is a loop.
	constexpr int MAX_CACHE_LEVELS = 8;
	struct device_node *prev = nullptr;
	struct device_node *np = of_get_cpu_node(static_cast<int>(cpu), nullptr);
	int levels = 0;
	u32 cache_level = 0;

	for (; np; np = of_find_next_cache_node(np)) {
		if (levels++ > MAX_CACHE_LEVELS) {
			pr_err("OF: %pOF: cache nodes refer to each other in a loop\n", np);
			return 0;
		}
		prev = np;
	}
	if (prev)
		of_property_read_u32(prev, "cache-level", &cache_level);
	return static_cast<int>(cache_level);
}

extern "C" struct device_node *of_cpu_device_node_get(int cpu)
{
	// The CPU device's own node, else the tree's.
	struct device *dev = get_cpu_device(unsigned(cpu));
	if (dev && dev->of_node)
		return of_node_get(dev->of_node);
	return of_get_cpu_node(cpu, nullptr);
}

extern "C" int of_cpu_node_to_id(struct device_node *cpu_node)
{
	return cpu_node && cpu_node == of_get_cpu_node(0, nullptr) ? 0 : -ENODEV;
}

extern "C" struct device_node *of_get_cpu_state_node(struct device_node *cpu_node, int index)
{
	struct of_phandle_args args;

	if (!of_parse_phandle_with_args(cpu_node, "power-domains", "#power-domain-cells", 0, &args)) {
		struct device_node *state_node = of_parse_phandle(args.np, "domain-idle-states", index);
		if (state_node)
			return state_node;
	}
	return of_parse_phandle(cpu_node, "cpu-idle-states", index);
}
