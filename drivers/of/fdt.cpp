// The flattened device tree before it is unflattened: header checks, flat
// walks over the boot blob, the machine match, and the early scans of
// "chosen", the root's cell sizes and the memory nodes that run before any
// allocator exists.  The blob is read through libfdt, which bounds every
// access by the header's sizes; the checks here cover what libfdt hands back
// unchecked (property texts and cell counts).
#include <ovrin/crc32.h>
#include <ovrin/earlycon.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/memblock.h>
#include <ovrin/of_fdt.h>
#include <ovrin/of_reserved_mem.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

#include <asm/memory.h>

#include <libfdt.h>

#include "of_private.h"

#define FDT_PFX "OF: fdt: "

extern "C" {
void *initial_boot_params;
u32 of_fdt_crc32;
int dt_root_addr_cells = 1;
int dt_root_size_cells = 1;
}

namespace {

constexpr u64 MAX_USABLE_PHYS = 0xffffffffULL;

// The linear map, computed from the RAM start rather than through the
// patched translation sites: these scans also run in the unit-test image,
// which never patches them.
u64 linear_map_phys_start()
{
	return PHYS_OFFSET;
}

unsigned long linear_phys_to_virt(u64 phys)
{
	return static_cast<unsigned long>(phys - PHYS_OFFSET + PAGE_OFFSET);
}

phys_addr_t linear_virt_to_phys(const void *virt)
{
	return static_cast<phys_addr_t>(reinterpret_cast<unsigned long>(virt) - PAGE_OFFSET + PHYS_OFFSET);
}

u32 blob_crc(const void *blob)
{
	return crc32_be(0xffffffff, static_cast<const unsigned char *>(blob), fdt_totalsize(blob));
}

} // namespace

// ---------------------------------------------------------------------------
// Flat-tree access.

extern "C" int of_scan_flat_dt(int (*it)(unsigned long node, const char *uname, int depth, void *data), void *data)
{
	const void *blob = initial_boot_params;
	int depth = -1;
	int rc = 0;

	if (!blob)
		return 0;
	for (int offset = fdt_next_node(blob, -1, &depth); offset >= 0 && depth >= 0 && !rc;
	     offset = fdt_next_node(blob, offset, &depth)) {
		const char *pathp = fdt_get_name(blob, offset, nullptr);
		if (!pathp)
			break;
		// Old blobs store full paths: keep the last component.
		if (*pathp == '/') {
			const char *slash = strrchr(pathp, '/');
			pathp = slash + 1;
		}
		rc = it(static_cast<unsigned long>(offset), pathp, depth, data);
	}
	return rc;
}

extern "C" int of_scan_flat_dt_subnodes(unsigned long parent,
					int (*it)(unsigned long node, const char *uname, void *data), void *data)
{
	const void *blob = initial_boot_params;
	int node;

	if (!blob)
		return 0;
	fdt_for_each_subnode(node, blob, static_cast<int>(parent))
	{
		const char *pathp = fdt_get_name(blob, node, nullptr);
		if (!pathp)
			break;
		int rc = it(static_cast<unsigned long>(node), pathp, data);
		if (rc)
			return rc;
	}
	return 0;
}

extern "C" int of_get_flat_dt_subnode_by_name(unsigned long node, const char *uname)
{
	return fdt_subnode_offset(initial_boot_params, static_cast<int>(node), uname);
}

extern "C" unsigned long of_get_flat_dt_root(void)
{
	return 0;
}

extern "C" const void *of_get_flat_dt_prop(unsigned long node, const char *name, int *size)
{
	if (!initial_boot_params)
		return nullptr;
	return fdt_getprop(initial_boot_params, static_cast<int>(node), name, size);
}

extern "C" u32 of_get_flat_dt_phandle(unsigned long node)
{
	return fdt_get_phandle(initial_boot_params, static_cast<int>(node));
}

extern "C" int of_fdt_is_compatible(const void *blob, unsigned long node, const char *compat)
{
	int cplen;
	const char *cp = static_cast<const char *>(fdt_getprop(blob, static_cast<int>(node), "compatible", &cplen));
	int score = 0;

	if (!cp)
		return 0;
	while (cplen > 0) {
		score++;
		int l = of_prop_text_len(cp, cplen);
		if (l < 0)
			return 0; // the list ends inside an unterminated entry
		if (strcasecmp(cp, compat) == 0)
			return score;
		cp += l + 1;
		cplen -= l + 1;
	}
	return 0;
}

extern "C" int of_flat_dt_is_compatible(unsigned long node, const char *compat)
{
	return of_fdt_is_compatible(initial_boot_params, node, compat);
}

extern "C" const char *of_flat_dt_get_machine_name(void)
{
	unsigned long dt_root = of_get_flat_dt_root();
	int len;
	const char *name = static_cast<const char *>(of_get_flat_dt_prop(dt_root, "model", &len));

	if (!name || of_prop_text_len(name, len) < 0)
		name = static_cast<const char *>(of_get_flat_dt_prop(dt_root, "compatible", &len));
	if (!name || of_prop_text_len(name, len) < 0)
		return nullptr;
	return name;
}

extern "C" const void *of_flat_dt_match_machine(const void *default_match,
						const void *(*get_next_compat)(const char *const **))
{
	const void *best_data = default_match;
	unsigned int best_score = ~1u;
	unsigned long dt_root = of_get_flat_dt_root();
	const char *const *compat;
	const void *data;

	while ((data = get_next_compat(&compat))) {
		unsigned int score = 0;
		for (; compat && *compat; compat++) {
			unsigned int s = static_cast<unsigned int>(of_flat_dt_is_compatible(dt_root, *compat));
			if (s && (!score || s < score))
				score = s;
		}
		if (score && score < best_score) {
			best_data = data;
			best_score = score;
		}
	}
	if (!best_data) {
		int size;
		const char *prop = static_cast<const char *>(of_get_flat_dt_prop(dt_root, "compatible", &size));

		pr_err(FDT_PFX "\n unrecognized device tree list:\n[ ");
		while (prop && size > 0) {
			int l = of_prop_text_len(prop, size);
			if (l < 0)
				break;
			pr_cont("'%s' ", prop);
			size -= l + 1;
			prop += l + 1;
		}
		pr_cont("]\n\n");
		return nullptr;
	}
	const char *model = of_flat_dt_get_machine_name();
	pr_info(FDT_PFX "Machine model: %s\n", model ? model : "");
	return best_data;
}

extern "C" int early_init_dt_scan_chosen_stdout(void)
{
	const void *fdt = initial_boot_params;
	int l = 0;

	if (!fdt)
		return -ENOENT;
	int offset = fdt_path_offset(fdt, "/chosen");
	if (offset < 0)
		offset = fdt_path_offset(fdt, "/chosen@0");
	if (offset < 0)
		return -ENOENT;

	const char *p = static_cast<const char *>(fdt_getprop(fdt, offset, "stdout-path", &l));
	if (!p)
		p = static_cast<const char *>(fdt_getprop(fdt, offset, "ovrin,stdout-path", &l));
	if (!p || !l)
		return -ENOENT;

	// The path runs to the first ':' (or the end of the value); the
	// options follow it, and exist only when terminated inside the value.
	const size_t n = strnlen(p, static_cast<size_t>(l));
	const char *colon = static_cast<const char *>(memchr(p, ':', n));
	const char *options = colon && n < static_cast<size_t>(l) ? colon + 1 : nullptr;
	const int path_len = colon ? static_cast<int>(colon - p) : static_cast<int>(n);

	offset = fdt_path_offset_namelen(fdt, p, path_len);
	if (offset < 0) {
		pr_warn(FDT_PFX "earlycon: stdout-path %.*s not found\n", path_len, p);
		return 0;
	}
	for (const struct earlycon_id *match = __earlycon_table; match < __earlycon_table_end; match++) {
		if (!match->compatible[0])
			continue;
		if (fdt_node_check_compatible(fdt, offset, match->compatible))
			continue;
		if (!of_setup_earlycon(match, static_cast<unsigned long>(offset), options))
			return 0;
	}
	return -ENODEV;
}

// ---------------------------------------------------------------------------
// Address translation in the flat tree (default bus only).

namespace {

// A bus node's cell counts, each defaulting to the root's.
bool flat_bus_cells(const void *blob, int node, int *na, int *ns)
{
	int len;
	const void *p = fdt_getprop(blob, node, "#address-cells", &len);
	*na = p && len >= 4 ? static_cast<int>(of_be32(p)) : dt_root_addr_cells;
	p = fdt_getprop(blob, node, "#size-cells", &len);
	*ns = p && len >= 4 ? static_cast<int>(of_be32(p)) : dt_root_size_cells;
	return *na >= 1 && *na <= 4 && *ns > 0;
}

const char *flat_name(const void *blob, int node)
{
	const char *name = fdt_get_name(blob, node, nullptr);
	return name ? name : "";
}

// Moves `addr` (na cells) from the bus at `bus` into its parent's address
// space (pna cells) through the bus's "ranges".  False when untranslatable.
bool flat_translate_one(const void *blob, int bus, __be32 *addr, int na, int ns, int pna)
{
	int rlen;
	const __be32 *ranges = static_cast<const __be32 *>(fdt_getprop(blob, bus, "ranges", &rlen));
	u64 offset = OF_BAD_ADDR;

	if (!ranges)
		return false;
	if (rlen == 0) {
		offset = of_read_number(addr, na);
		memset(addr, 0, static_cast<size_t>(pna) * 4);
	} else {
		int cells = rlen / 4;
		int rone = na + pna + ns;
		u64 da = of_read_number(addr, na);
		for (; cells >= rone; cells -= rone, ranges += rone) {
			u64 cp = of_read_number(ranges, na);
			u64 s = of_read_number(ranges + na + pna, ns);
			if (da >= cp && da - cp < s) {
				offset = da - cp;
				break;
			}
		}
		if (offset == OF_BAD_ADDR)
			return false;
		memcpy(addr, ranges + na, static_cast<size_t>(pna) * 4);
	}
	u64 a = of_read_number(addr, pna) + offset;
	memset(addr, 0, static_cast<size_t>(pna) * 4);
	if (pna > 1)
		addr[pna - 2] = __builtin_bswap32(static_cast<u32>(a >> 32));
	addr[pna - 1] = __builtin_bswap32(static_cast<u32>(a));
	return true;
}

} // namespace

extern "C" u64 of_flat_dt_translate_address(unsigned long node)
{
	const void *blob = initial_boot_params;
	int offset = static_cast<int>(node);
	__be32 addr[4];
	int na, ns, len;

	if (!blob)
		return OF_BAD_ADDR;
	const __be32 *reg = static_cast<const __be32 *>(fdt_getprop(blob, offset, "reg", &len));
	if (!reg) {
		pr_err(FDT_PFX "warning: device tree node '%s' has no address.\n", flat_name(blob, offset));
		return OF_BAD_ADDR;
	}
	int parent = fdt_parent_offset(blob, offset);
	if (parent < 0)
		return OF_BAD_ADDR;
	if (!flat_bus_cells(blob, parent, &na, &ns)) {
		pr_err(FDT_PFX "Bad cell count for %s\n", flat_name(blob, offset));
		return OF_BAD_ADDR;
	}
	if (len < na * 4)
		return OF_BAD_ADDR; // "reg" shorter than one address
	memcpy(addr, reg, static_cast<size_t>(na) * 4);

	for (;;) {
		offset = parent;
		parent = fdt_parent_offset(blob, offset);
		if (parent < 0)
			return of_read_number(addr, na);
		int pna, pns;
		if (!flat_bus_cells(blob, parent, &pna, &pns)) {
			pr_err(FDT_PFX "Bad cell count for %s\n", flat_name(blob, offset));
			return OF_BAD_ADDR;
		}
		if (!flat_translate_one(blob, offset, addr, na, ns, pna))
			return OF_BAD_ADDR;
		na = pna;
		ns = pns;
	}
}

// ---------------------------------------------------------------------------
// Memory and reservations.

extern "C" int early_init_dt_reserve_memory_arch(phys_addr_t base, phys_addr_t size, bool nomap)
{
	if (nomap) {
		// A range someone already reserved must not vanish from the map.
		if (memblock_is_region_reserved(base, size))
			return -EBUSY;
		return memblock_mark_nomap(base, size);
	}
	return memblock_reserve(base, size);
}

extern "C" void early_init_fdt_reserve_self(void)
{
	if (!initial_boot_params)
		return;
	early_init_dt_reserve_memory_arch(linear_virt_to_phys(initial_boot_params), fdt_totalsize(initial_boot_params),
					  false);
}

extern "C" void early_init_fdt_scan_reserved_mem(void)
{
	const void *blob = initial_boot_params;

	if (!blob)
		return;
	const int n = fdt_num_mem_rsv(blob);
	for (int i = 0; i < n; i++) {
		u64 base, size;
		if (fdt_get_mem_rsv(blob, i, &base, &size) < 0 || !size)
			break;
		early_init_dt_reserve_memory_arch(static_cast<phys_addr_t>(base), static_cast<phys_addr_t>(size),
						  false);
	}
	fdt_scan_reserved_mem();
	fdt_init_reserved_mem();
}

extern "C" void early_init_dt_add_memory_arch(u64 base, u64 size)
{
	const u64 phys_offset = linear_map_phys_start();
	const u64 in_page = base & (PAGE_SIZE - 1);

	if (size < PAGE_SIZE - in_page) {
		pr_warn(FDT_PFX "Ignoring memory block 0x%llx - 0x%llx\n", base, base + size);
		return;
	}
	if (in_page) {
		size -= PAGE_SIZE - in_page;
		base += PAGE_SIZE - in_page;
	}
	size &= ~u64(PAGE_SIZE - 1);

	if (base > MAX_USABLE_PHYS) {
		pr_warn(FDT_PFX "Ignoring memory block 0x%llx - 0x%llx\n", base, base + size);
		return;
	}
	if (base + size - 1 > MAX_USABLE_PHYS) {
		pr_warn(FDT_PFX "Ignoring memory range 0x%llx - 0x%llx\n", MAX_USABLE_PHYS + 1, base + size);
		size = MAX_USABLE_PHYS + 1 - base;
	}
	if (base + size < phys_offset) {
		pr_warn(FDT_PFX "Ignoring memory block 0x%llx - 0x%llx\n", base, base + size);
		return;
	}
	if (base < phys_offset) {
		pr_warn(FDT_PFX "Ignoring memory range 0x%llx - 0x%llx\n", base, phys_offset);
		size -= phys_offset - base;
		base = phys_offset;
	}
	// The whole 4 GiB from address 0 does not fit a 32-bit size: the last
	// page is given up rather than the size wrapping to nothing.
	if (size > MAX_USABLE_PHYS)
		size = MAX_USABLE_PHYS + 1 - PAGE_SIZE;
	if (size)
		memblock_add(static_cast<phys_addr_t>(base), static_cast<phys_addr_t>(size));
}

extern "C" int early_init_dt_mark_hotplug_memory_arch(u64 base, u64 size)
{
	return memblock_mark_hotplug(static_cast<phys_addr_t>(base), static_cast<phys_addr_t>(size));
}

extern "C" void *early_init_dt_alloc_memory_arch(u64 size, u64 align)
{
	void *ptr = memblock_alloc_try_nid(static_cast<phys_addr_t>(size), static_cast<phys_addr_t>(align),
					   MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
	if (!ptr)
		panic("%s: Failed to allocate %llu bytes align=0x%llx\n", "early_init_dt_alloc_memory_arch", size,
		      align);
	return ptr;
}

extern "C" void of_fdt_limit_memory(int limit)
{
	void *blob = initial_boot_params;
	int len, nr_address_cells = 1, nr_size_cells = 1;

	if (!blob || limit < 0)
		return;
	int root = fdt_path_offset(blob, "/");
	if (root < 0)
		return;
	const void *p = fdt_getprop(blob, root, "#address-cells", &len);
	if (p && len >= 4)
		nr_address_cells = static_cast<int>(of_be32(p));
	p = fdt_getprop(blob, root, "#size-cells", &len);
	if (p && len >= 4)
		nr_size_cells = static_cast<int>(of_be32(p));

	int memory = fdt_path_offset(blob, "/memory");
	if (memory < 0)
		return;
	const void *val = fdt_getprop(blob, memory, "reg", &len);
	u64 cut = u64(static_cast<u32>(limit)) * 4 * static_cast<u32>(nr_address_cells + nr_size_cells);
	if (val && u64(len) > cut)
		fdt_setprop(blob, memory, "reg", val, static_cast<int>(cut));
}

// ---------------------------------------------------------------------------
// Early scans.

namespace {

void early_init_dt_check_for_initrd(unsigned long node)
{
	int len;
	const __be32 *prop = static_cast<const __be32 *>(of_get_flat_dt_prop(node, "ovrin,initrd-start", &len));
	if (!prop)
		return;
	u64 start = of_read_number(prop, len / 4);

	prop = static_cast<const __be32 *>(of_get_flat_dt_prop(node, "ovrin,initrd-end", &len));
	if (!prop)
		return;
	u64 end = of_read_number(prop, len / 4);

	initrd_start = linear_phys_to_virt(start);
	initrd_end = linear_phys_to_virt(end);
	initrd_below_start_ok = 1;
	phys_initrd_start = static_cast<phys_addr_t>(start);
	phys_initrd_size = static_cast<unsigned long>(end - start);
}

} // namespace

extern "C" int early_init_dt_scan_chosen(unsigned long node, const char *uname, int depth, void *data)
{
	char *cmdline = static_cast<char *>(data);
	int l;

	if (depth != 1 || !cmdline || (strcmp(uname, "chosen") != 0 && strcmp(uname, "chosen@0") != 0))
		return 0;

	early_init_dt_check_for_initrd(node);

	// A bounded copy: the value need not be terminated within its length.
	const char *p = static_cast<const char *>(of_get_flat_dt_prop(node, "bootargs", &l));
	if (p && l > 0) {
		size_t limit = static_cast<size_t>(l) < COMMAND_LINE_SIZE ? static_cast<size_t>(l) : COMMAND_LINE_SIZE;
		size_t n = strnlen(p, limit - 1);
		memcpy(cmdline, p, n);
		cmdline[n] = '\0';
	}

	const void *rng_seed = of_get_flat_dt_prop(node, "rng-seed", &l);
	if (rng_seed && l > 0) {
		add_bootloader_randomness(rng_seed, static_cast<size_t>(l));
		// The seed must not stay readable in the published blob.
		fdt_nop_property(initial_boot_params, static_cast<int>(node), "rng-seed");
		of_fdt_crc32 = blob_crc(initial_boot_params);
	}
	return 1;
}

extern "C" int early_init_dt_scan_root(unsigned long node, const char *uname, int depth, void *data)
{
	int len;

	if (depth != 0)
		return 0;
	dt_root_size_cells = 1;
	dt_root_addr_cells = 1;
	const void *prop = of_get_flat_dt_prop(node, "#size-cells", &len);
	if (prop && len >= 4)
		dt_root_size_cells = static_cast<int>(of_be32(prop));
	prop = of_get_flat_dt_prop(node, "#address-cells", &len);
	if (prop && len >= 4)
		dt_root_addr_cells = static_cast<int>(of_be32(prop));
	return 1;
}

extern "C" int early_init_dt_scan_memory(unsigned long node, const char *uname, int depth, void *data)
{
	int l;
	const void *type = of_get_flat_dt_prop(node, "device_type", &l);

	if (!of_prop_text_eq(type, l, "memory"))
		return 0;

	const __be32 *reg = static_cast<const __be32 *>(of_get_flat_dt_prop(node, "ovrin,usable-memory", &l));
	if (!reg)
		reg = static_cast<const __be32 *>(of_get_flat_dt_prop(node, "reg", &l));
	if (!reg)
		return 0;

	// Cell counts of 0 would never advance through the ranges.
	const int na = dt_root_addr_cells, ns = dt_root_size_cells;
	if (na < 1 || ns < 1 || na > 4 || ns > 4) {
		pr_err(FDT_PFX "Bad cell count for %s\n", uname);
		return 0;
	}
	const __be32 *endp = reg + l / 4;
	const bool hotpluggable = of_get_flat_dt_prop(node, "hotpluggable", nullptr) != nullptr;

	while (endp - reg >= na + ns) {
		u64 base = dt_mem_next_cell(na, &reg);
		u64 size = dt_mem_next_cell(ns, &reg);
		if (size == 0)
			continue;
		early_init_dt_add_memory_arch(base, size);
		if (hotpluggable && early_init_dt_mark_hotplug_memory_arch(base, size))
			pr_warn(FDT_PFX "failed to mark hotplug range 0x%llx - 0x%llx\n", base, base + size);
	}
	return 0;
}

extern "C" bool early_init_dt_verify(void *params)
{
	if (!params || fdt_check_header(params))
		return false;
	initial_boot_params = params;
	of_fdt_crc32 = blob_crc(params);
	return true;
}

extern "C" void early_init_dt_scan_nodes(void)
{
	if (!of_scan_flat_dt(early_init_dt_scan_chosen, boot_command_line))
		pr_warn(FDT_PFX "No chosen node found, continuing without\n");
	of_scan_flat_dt(early_init_dt_scan_root, nullptr);
	of_scan_flat_dt(early_init_dt_scan_memory, nullptr);
}

extern "C" bool early_init_dt_scan(void *params)
{
	if (!early_init_dt_verify(params))
		return false;
	early_init_dt_scan_nodes();
	return true;
}

namespace {

ssize_t of_fdt_raw_read(struct file *, struct kobject *, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	// sysfs keeps off and count inside the blob's size.
	memcpy(buf, static_cast<const char *>(initial_boot_params) + off, count);
	return ssize_t(count);
}

constinit struct bin_attribute of_fdt_raw_attr = {
	.attr = {"fdt", 0400},
	.read = of_fdt_raw_read,
};

int __init of_fdt_raw_init(void)
{
	if (!initial_boot_params)
		return 0;
	// A blob changed since it was checked is not published.
	if (of_fdt_crc32 != blob_crc(initial_boot_params)) {
		pr_warn(FDT_PFX "not creating '/sys/firmware/fdt': CRC check failed\n");
		return 0;
	}
	of_fdt_raw_attr.size = fdt_totalsize(initial_boot_params);
	return sysfs_create_bin_file(firmware_kobj, &of_fdt_raw_attr);
}

} // namespace

late_initcall(of_fdt_raw_init);
