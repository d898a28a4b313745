// Support code of the device-tree tests (see of_test.h).
#include "of_test.h"

#include <ovrin/cpu_device.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

#include "../../../drivers/of/of_private.h"

namespace oftest {

namespace {

constexpr size_t GUARD_SIZE = 256;
constexpr u8 GUARD_BYTE = 0xa5;
alignas(8) u8 work[WORK_SIZE + GUARD_SIZE];

constexpr size_t AREA_SIZE = 48 * 1024;
alignas(8) u8 area[AREA_SIZE];
size_t area_used;

} // namespace

u8 *work_copy(blob_ref b, size_t room)
{
	memset(work, 0, WORK_SIZE);
	memset(work + WORK_SIZE, GUARD_BYTE, GUARD_SIZE);
	if (b.size() + room > WORK_SIZE)
		return nullptr;
	memcpy(work, b.begin, b.size());
	return work;
}

u8 *work_buffer()
{
	return work;
}

bool guards_intact()
{
	for (size_t i = 0; i < GUARD_SIZE; i++)
		if (work[WORK_SIZE + i] != GUARD_BYTE)
			return false;
	return true;
}

bool in_work(const void *p, size_t len)
{
	auto a = reinterpret_cast<uintptr_t>(p), lo = reinterpret_cast<uintptr_t>(work);
	return a >= lo && a <= lo + WORK_SIZE && len <= lo + WORK_SIZE - a;
}

void *area_alloc(u64 size, u64 align)
{
	size_t start = (area_used + static_cast<size_t>(align) - 1) & ~(static_cast<size_t>(align) - 1);
	if (start > AREA_SIZE || size > AREA_SIZE - start)
		return nullptr;
	area_used = start + static_cast<size_t>(size);
	memset(area + start, 0, static_cast<size_t>(size));
	return area + start;
}

void area_reset()
{
	// Nodes of the area that sysfs shows go first, children before their
	// parents (the kset lists them parents first).
	if (of_kset) {
		struct kobject *k, *n;
		list_for_each_entry_safe_reverse(k, n, &of_kset->list, entry)
			if (in_area(k, sizeof(*k)))
				__of_detach_node_sysfs(container_of(k, struct device_node, kobj));
	}
	// The alias scan of a tree made here left its records and nodes in
	// the globals: the area is about to be written over.
	if (aliases_lookup && in_area(aliases_lookup, sizeof(*aliases_lookup)))
		aliases_lookup = nullptr;
	if (of_aliases && in_area(of_aliases, sizeof(*of_aliases)))
		of_aliases = nullptr;
	if (of_chosen && in_area(of_chosen, sizeof(*of_chosen)))
		of_chosen = nullptr;
	if (of_stdout && in_area(of_stdout, sizeof(*of_stdout))) {
		of_stdout = nullptr;
		of_stdout_options = nullptr;
	}
	area_used = 0;
}

bool in_area(const void *p, size_t len)
{
	auto a = reinterpret_cast<uintptr_t>(p), lo = reinterpret_cast<uintptr_t>(area);
	return a >= lo && a <= lo + AREA_SIZE && len <= lo + AREA_SIZE - a;
}

struct device_node *live_tree(const void *blob)
{
	area_reset();
	memset(phandle_cache, 0, sizeof(phandle_cache));
	of_root = nullptr;
	__unflatten_device_tree(blob, nullptr, &of_root, area_alloc, false);
	of_alias_scan(area_alloc);
	// A CPU device an earlier case registered keeps a node of the old
	// tree, whose memory the new one reuses: it takes its node in the new
	// tree, as start-up would have given it.
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		struct device *dev = get_cpu_device(cpu);
		if (dev) {
			dev->of_node = of_get_cpu_node(int(cpu), nullptr);
			dev->fwnode = of_node_to_fwnode(dev->of_node);
		}
	}
	if (of_kset) {
		struct device_node *np;
		for_each_of_allnodes(np)
			__of_attach_node_sysfs(np);
	}
	return of_root;
}

namespace {

bool in_blob_or_area(const void *p, size_t len)
{
	return in_work(p, len) || in_area(p, len) ||
	       (p >= sim_dtb().begin && static_cast<const u8 *>(p) + len <= sim_dtb().end) ||
	       (p >= edge_dtb().begin && static_cast<const u8 *>(p) + len <= edge_dtb().end);
}

} // namespace

bool tree_within_bounds(const struct device_node *np)
{
	for (; np; np = np->sibling) {
		if (!in_area(np, sizeof(*np)) || !in_area(np->full_name, strlen(np->full_name) + 1)) {
			printk("out of bounds: node %s\n", np->full_name);
			return false;
		}
		for (const struct property *pp = np->properties; pp; pp = pp->next) {
			// A synthesised "name" has its name from the image, its value in the area.
			const bool synthesised = !strcmp(pp->name, "name") && in_area(pp->value, 1);
			if (!in_area(pp, sizeof(*pp)) || pp->length < 0 ||
			    (!synthesised && !in_blob_or_area(pp->name, strlen(pp->name) + 1)) ||
			    !in_blob_or_area(pp->value, static_cast<size_t>(pp->length))) {
				printk("out of bounds: property %s of %s\n", pp->name, np->full_name);
				return false;
			}
		}
		if (!tree_within_bounds(np->child))
			return false;
	}
	return true;
}

int count_nodes(const struct device_node *np)
{
	int n = 0;
	for (; np; np = np->sibling)
		n += 1 + count_nodes(np->child);
	return n;
}

} // namespace oftest
