// Reserved memory regions: the "reserved-memory" node's children reserved or
// allocated in the boot memory map while the tree is still flat, recorded
// in a fixed table, and handed to the initialiser of their region type.
#include "of_private.h"

#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/slab.h>
#include <ovrin/init.h>
#include <ovrin/memblock.h>
#include <ovrin/of_fdt.h>
#include <ovrin/of_reserved_mem.h>
#include <ovrin/printk.h>
#include <ovrin/sort.h>
#include <ovrin/string.h>

#include <libfdt.h>

#define FDT_PFX "OF: fdt: "
#define RMEM_PFX "OF: reserved mem: "

extern "C" {
struct reserved_mem reserved_mem[MAX_RESERVED_REGIONS];
int reserved_mem_count;
}

namespace {

constexpr unsigned long SZ_1M = 1UL << 20;

// A range of the device tree that the 32-bit physical space cannot hold.
bool beyond_phys(u64 base, u64 size)
{
	return base > PHYS_ADDR_MAX || size > PHYS_ADDR_MAX - base + 1ULL;
}

bool node_available(unsigned long node)
{
	const char *status = static_cast<const char *>(of_get_flat_dt_prop(node, "status", nullptr));
	return !status || !strcmp(status, "okay") || !strcmp(status, "ok");
}

bool has_prop(unsigned long node, const char *name)
{
	return of_get_flat_dt_prop(node, name, nullptr) != nullptr;
}

// The node's cells must match the root's, and it must translate 1:1.
int __init reserved_mem_check_root(unsigned long node)
{
	const __be32 *prop = static_cast<const __be32 *>(of_get_flat_dt_prop(node, "#size-cells", nullptr));
	if (!prop || u32(of_read_number(prop, 1)) != u32(dt_root_size_cells))
		return -EINVAL;
	prop = static_cast<const __be32 *>(of_get_flat_dt_prop(node, "#address-cells", nullptr));
	if (!prop || u32(of_read_number(prop, 1)) != u32(dt_root_addr_cells))
		return -EINVAL;
	if (!has_prop(node, "ranges"))
		return -EINVAL;
	return 0;
}

// Every "reg" range of a fixed region is reserved; the first is recorded.
int __init reserved_mem_reserve_reg(unsigned long node, const char *uname)
{
	const int t_len = (dt_root_addr_cells + dt_root_size_cells) * int(sizeof(__be32));
	int len;
	const __be32 *prop = static_cast<const __be32 *>(of_get_flat_dt_prop(node, "reg", &len));
	if (!prop)
		return -ENOENT;
	if (len && len % t_len) {
		pr_err(FDT_PFX "Reserved memory: invalid reg property in '%s', skipping node.\n", uname);
		return -EINVAL;
	}
	const bool nomap = has_prop(node, "no-map");
	bool first = true;
	for (; len >= t_len; len -= t_len) {
		const u64 base64 = dt_mem_next_cell(dt_root_addr_cells, &prop);
		const u64 size64 = dt_mem_next_cell(dt_root_size_cells, &prop);
		const bool fits = !beyond_phys(base64, size64);
		phys_addr_t base = phys_addr_t(base64);
		const unsigned long mib = static_cast<unsigned long>(size64 / SZ_1M);
		if (size64 && fits && early_init_dt_reserve_memory_arch(base, phys_addr_t(size64), nomap) == 0)
			pr_debug(FDT_PFX "Reserved memory: reserved region for node '%s': base %pa, size %lu MiB\n",
				 uname, &base, mib);
		else
			pr_info(FDT_PFX
				"Reserved memory: failed to reserve memory for node '%s': base %pa, size %lu MiB\n",
				uname, &base, mib);
		if (first && fits)
			fdt_reserved_mem_save_node(node, uname, base, phys_addr_t(size64));
		first = false;
	}
	return 0;
}

// A child (or deeper descendant) of "reserved-memory".
void __init reserved_mem_node(unsigned long node, const char *uname)
{
	if (!node_available(node))
		return;
	if (reserved_mem_reserve_reg(node, uname) == -ENOENT && has_prop(node, "size"))
		fdt_reserved_mem_save_node(node, uname, 0, 0);
}

// A dynamic region: "size", "alignment" and the "alloc-ranges" windows.
int __init reserved_mem_alloc_size(unsigned long node, const char *uname, phys_addr_t *res_base, phys_addr_t *res_size)
{
	const int t_len = (dt_root_addr_cells + dt_root_size_cells) * int(sizeof(__be32));
	int len;
	const __be32 *prop = static_cast<const __be32 *>(of_get_flat_dt_prop(node, "size", &len));
	if (!prop)
		return -EINVAL;
	if (len != dt_root_size_cells * int(sizeof(__be32))) {
		pr_err(RMEM_PFX "invalid size property in '%s' node.\n", uname);
		return -EINVAL;
	}
	const u64 size64 = dt_mem_next_cell(dt_root_size_cells, &prop);

	u64 align = 0;
	prop = static_cast<const __be32 *>(of_get_flat_dt_prop(node, "alignment", &len));
	if (prop) {
		if (len != dt_root_addr_cells * int(sizeof(__be32))) {
			pr_err(RMEM_PFX "invalid alignment property in '%s' node.\n", uname);
			return -EINVAL;
		}
		align = dt_mem_next_cell(dt_root_addr_cells, &prop);
	}
	const bool nomap = has_prop(node, "no-map");
	const phys_addr_t size = phys_addr_t(size64);
	phys_addr_t base = 0;
	// Sizes and windows the physical space cannot hold are never tried.
	const bool size_fits = size64 && size64 <= PHYS_ADDR_MAX && align <= PHYS_ADDR_MAX;

	prop = static_cast<const __be32 *>(of_get_flat_dt_prop(node, "alloc-ranges", &len));
	if (prop) {
		if (len % t_len) {
			pr_err(RMEM_PFX "invalid alloc-ranges property in '%s', skipping node.\n", uname);
			return -EINVAL;
		}
		for (; len > 0; len -= t_len) {
			const u64 start = dt_mem_next_cell(dt_root_addr_cells, &prop);
			const u64 window = dt_mem_next_cell(dt_root_size_cells, &prop);
			if (!size_fits || beyond_phys(start, window))
				continue;
			if (!early_init_dt_alloc_reserved_memory_arch(size, phys_addr_t(align), phys_addr_t(start),
								      phys_addr_t(start + window), nomap, &base)) {
				pr_debug(RMEM_PFX "allocated memory for '%s' node: base %pa, size %lu MiB\n", uname,
					 &base, static_cast<unsigned long>(size / SZ_1M));
				break;
			}
		}
	} else if (size_fits &&
		   !early_init_dt_alloc_reserved_memory_arch(size, phys_addr_t(align), 0, 0, nomap, &base)) {
		pr_debug(RMEM_PFX "allocated memory for '%s' node: base %pa, size %lu MiB\n", uname, &base,
			 static_cast<unsigned long>(size / SZ_1M));
	}

	if (!base) {
		pr_info(RMEM_PFX "failed to allocate memory for node '%s'\n", uname);
		return -ENOMEM;
	}
	*res_base = base;
	*res_size = size;
	return 0;
}

// The first region type that accepts the region; -ENOENT when none matches.
int __init reserved_mem_init_node(struct reserved_mem *rmem)
{
	int ret = -ENOENT;
	for (const struct of_device_id *i = __reservedmem_of_table; i < __reservedmem_of_table_end; i++) {
		if (!of_flat_dt_is_compatible(rmem->fdt_node, i->compatible))
			continue;
		auto init = reinterpret_cast<reservedmem_of_init_fn>(const_cast<void *>(i->data));
		ret = init(rmem);
		if (ret == 0) {
			pr_info(RMEM_PFX "initialized node %s, compatible id %s\n", rmem->name, i->compatible);
			break;
		}
	}
	return ret;
}

int rmem_cmp(const void *a, const void *b)
{
	const auto *ra = static_cast<const struct reserved_mem *>(a);
	const auto *rb = static_cast<const struct reserved_mem *>(b);
	if (ra->base != rb->base)
		return ra->base < rb->base ? -1 : 1;
	if (ra->size != rb->size)
		return ra->size < rb->size ? -1 : 1;
	return 0;
}

// Overlaps are only reported: both regions stay reserved.
void __init rmem_check_for_overlap()
{
	if (reserved_mem_count < 2)
		return;
	sort(reserved_mem, size_t(reserved_mem_count), sizeof(reserved_mem[0]), rmem_cmp, nullptr);
	for (int i = 0; i < reserved_mem_count - 1; i++) {
		struct reserved_mem *cur = &reserved_mem[i], *next = &reserved_mem[i + 1];
		// In 64 bits: a region may end at the top of the physical space.
		if (u64(cur->base) + cur->size <= next->base)
			continue;
		phys_addr_t cur_end = cur->base + cur->size, next_end = next->base + next->size;
		pr_err(RMEM_PFX "OVERLAP DETECTED!\n%s (%pa--%pa) overlaps with %s (%pa--%pa)\n", cur->name, &cur->base,
		       &cur_end, next->name, &next->base, &next_end);
	}
}

} // namespace

extern "C" void __init fdt_reserved_mem_save_node(unsigned long node, const char *uname, phys_addr_t base,
						  phys_addr_t size)
{
	if (reserved_mem_count == MAX_RESERVED_REGIONS) {
		pr_err(RMEM_PFX "not enough space for all defined regions.\n");
		return;
	}
	struct reserved_mem *rmem = &reserved_mem[reserved_mem_count++];
	*rmem = {};
	rmem->name = uname;
	rmem->fdt_node = node;
	rmem->base = base;
	rmem->size = size;
}

extern "C" int __init early_init_dt_alloc_reserved_memory_arch(phys_addr_t size, phys_addr_t align, phys_addr_t start,
							       phys_addr_t end, bool nomap, phys_addr_t *res_base)
{
	if (!align)
		align = SMP_CACHE_BYTES;
	if (!end)
		end = MEMBLOCK_ALLOC_ANYWHERE;
	const phys_addr_t base = memblock_find_in_range(start, end, size, align);
	if (!base)
		return -ENOMEM;
	*res_base = base;
	if (nomap)
		return memblock_remove(base, size);
	return memblock_reserve(base, size);
}

extern "C" void __init fdt_init_reserved_mem(void)
{
	rmem_check_for_overlap();
	for (int i = 0; i < reserved_mem_count; i++) {
		struct reserved_mem *rmem = &reserved_mem[i];
		const unsigned long node = rmem->fdt_node;
		const bool nomap = has_prop(node, "no-map");
		int len;
		const __be32 *prop = static_cast<const __be32 *>(of_get_flat_dt_prop(node, "phandle", &len));
		if (!prop)
			prop = static_cast<const __be32 *>(of_get_flat_dt_prop(node, "ovrin,phandle", &len));
		if (prop)
			rmem->phandle = u32(of_read_number(prop, len / 4));

		int err = 0;
		if (rmem->size == 0)
			err = reserved_mem_alloc_size(node, rmem->name, &rmem->base, &rmem->size);
		if (err)
			continue;
		err = reserved_mem_init_node(rmem);
		if (err && err != -ENOENT) {
			pr_info(RMEM_PFX "node %s compatible matching fail\n", rmem->name);
			memblock_free(rmem->base, rmem->size);
			if (nomap)
				memblock_add(rmem->base, rmem->size);
		}
	}
}

extern "C" void __init fdt_scan_reserved_mem(void)
{
	const void *blob = initial_boot_params;
	if (!blob)
		return;
	// Only a child of the root can be the node: the walk visits the root's
	// children and then the node's own subtree, not the whole tree.
	int found = -1, node;
	fdt_for_each_subnode(node, blob, 0)
	{
		const char *name = fdt_get_name(blob, node, nullptr);
		if (name && !strcmp(name, "reserved-memory")) {
			found = node;
			break;
		}
	}
	if (found < 0)
		return;
	if (reserved_mem_check_root(static_cast<unsigned long>(found))) {
		pr_err(FDT_PFX "Reserved memory: unsupported node format, ignoring\n");
		return;
	}
	// Every node below it, in tree order, up to the node's end.
	int depth = 1;
	for (node = fdt_next_node(blob, found, &depth); node >= 0 && depth >= 2;
	     node = fdt_next_node(blob, node, &depth)) {
		const char *uname = fdt_get_name(blob, node, nullptr);
		if (!uname)
			break;
		reserved_mem_node(static_cast<unsigned long>(node), uname);
	}
}

extern "C" struct reserved_mem *of_reserved_mem_lookup(struct device_node *np)
{
	if (!np || !np->full_name)
		return nullptr;
	const char *name = kbasename(np->full_name);
	for (int i = 0; i < reserved_mem_count; i++)
		if (reserved_mem[i].name && !strcmp(reserved_mem[i].name, name))
			return &reserved_mem[i];
	return nullptr;
}

namespace {

// A region in a device's use.
struct rmem_assigned_device {
	struct device *dev;
	struct reserved_mem *rmem;
	struct list_head list;
};

// Newest first; the regions' own calls run outside the lock.  Zero but
// for the list heads, which start-up points at themselves.
constinit struct list_head of_rmem_assigned_device_list = {};
constinit struct mutex of_rmem_assigned_device_mutex = {};
BSS_INIT_LIST_HEAD(rmem_assigned_list, &of_rmem_assigned_device_list);
BSS_INIT_LIST_HEAD(rmem_assigned_waiters, &of_rmem_assigned_device_mutex.wait_list);

} // namespace

extern "C" int of_reserved_mem_device_init_by_idx(struct device *dev, struct device_node *np, int idx)
{
	if (!np || !dev)
		return -EINVAL;
	struct device_node *target = of_parse_phandle(np, "memory-region", idx);
	if (!target)
		return -ENODEV;
	if (!of_device_is_available(target)) {
		of_node_put(target);
		return 0;
	}
	struct reserved_mem *rmem = nullptr;
	if (target->phandle)
		for (int i = 0; i < reserved_mem_count; i++)
			if (reserved_mem[i].phandle == target->phandle) {
				rmem = &reserved_mem[i];
				break;
			}
	of_node_put(target);
	if (!rmem || !rmem->ops || !rmem->ops->device_init)
		return -EINVAL;

	auto *rd = static_cast<struct rmem_assigned_device *>(kmalloc(sizeof(struct rmem_assigned_device), GFP_KERNEL));
	if (!rd)
		return -ENOMEM;
	int ret = rmem->ops->device_init(rmem, dev);
	if (ret) {
		kfree(rd);
		return ret;
	}
	rd->dev = dev;
	rd->rmem = rmem;
	{
		ovrin::mutex_guard g(of_rmem_assigned_device_mutex);
		list_add(&rd->list, &of_rmem_assigned_device_list);
	}
	dev_info(dev, "assigned reserved memory node %s\n", rmem->name);
	return 0;
}
EXPORT_SYMBOL_GPL(of_reserved_mem_device_init_by_idx);

extern "C" int of_reserved_mem_device_init_by_name(struct device *dev, struct device_node *np, const char *name)
{
	int idx = of_property_match_string(np, "memory-region-names", name);
	return of_reserved_mem_device_init_by_idx(dev, np, idx);
}
EXPORT_SYMBOL_GPL(of_reserved_mem_device_init_by_name);

extern "C" void of_reserved_mem_device_release(struct device *dev)
{
	LIST_HEAD(release_list);
	struct rmem_assigned_device *rd, *tmp;
	{
		ovrin::mutex_guard g(of_rmem_assigned_device_mutex);
		list_for_each_entry_safe(rd, tmp, &of_rmem_assigned_device_list, list)
			if (rd->dev == dev)
				list_move_tail(&rd->list, &release_list);
	}
	list_for_each_entry_safe(rd, tmp, &release_list, list) {
		if (rd->rmem && rd->rmem->ops && rd->rmem->ops->device_release)
			rd->rmem->ops->device_release(rd->rmem, dev);
		kfree(rd);
	}
}
EXPORT_SYMBOL_GPL(of_reserved_mem_device_release);
