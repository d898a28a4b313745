// Unflattening: turning a flattened blob into the live tree of device_node
// and property records.  The walk runs twice over the blob, first to size
// one allocation exactly and then to fill it; property names and values
// keep pointing into the blob, so the blob stays mapped for the tree's life.
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/of_fdt.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include <libfdt.h>

#include "of_private.h"

#define FDT_PFX "OF: fdt: "

namespace {

// Deeper nodes are skipped: the parent table has this many entries.
constexpr int FDT_MAX_DEPTH = 64;
constexpr u32 END_MARKER = 0xdeadbeef;
constexpr uintptr_t RECORD_ALIGN = 4;

// The area being filled, or (when `dry`) only measured from address 0.
struct unflatten_area {
	uintptr_t cur;
	bool dry;

	void *take(size_t size)
	{
		cur = (cur + RECORD_ALIGN - 1) & ~(RECORD_ALIGN - 1);
		void *res = reinterpret_cast<void *>(cur);
		cur += size;
		return res;
	}
};

void populate_properties(const void *blob, int offset, unflatten_area &area, struct device_node *np,
			 const char *nodename)
{
	struct property **pprev = &np->properties;
	bool has_name = false;
	int cur;

	for (cur = fdt_first_property_offset(blob, offset); cur >= 0; cur = fdt_next_property_offset(blob, cur)) {
		const char *pname = nullptr;
		int sz = 0;
		const void *val = fdt_getprop_by_offset(blob, cur, &pname, &sz);

		if (!val) {
			pr_warn(FDT_PFX "Cannot locate property at 0x%x\n", cur);
			continue;
		}
		if (!pname) {
			pr_warn(FDT_PFX "Cannot find property name at 0x%x\n", cur);
			continue;
		}
		// Only a terminated "name" can stand for the node's name.
		if (!strcmp(pname, "name") && of_prop_text_len(val, sz) >= 0)
			has_name = true;

		auto *pp = static_cast<struct property *>(area.take(sizeof(struct property)));
		if (area.dry)
			continue;

		// "phandle" and its vendor form count only while none is set; the
		// old "ibm,phandle" always wins.  A value shorter than a cell is
		// not a phandle.
		if (sz >= 4) {
			if ((!strcmp(pname, "phandle") || !strcmp(pname, "ovrin,phandle")) && !np->phandle)
				np->phandle = of_be32(val);
			if (!strcmp(pname, "ibm,phandle"))
				np->phandle = of_be32(val);
		}
		pp->name = const_cast<char *>(pname);
		pp->length = sz;
		pp->value = const_cast<void *>(val);
		*pprev = pp;
		pprev = &pp->next;
	}

	if (has_name)
		return;

	// The name is the last path component up to its unit address.
	const char *p = nodename, *ps = nodename, *pa = nullptr;
	for (; *p; p++) {
		if (*p == '@')
			pa = p;
		else if (*p == '/')
			ps = p + 1;
	}
	if (!pa || pa < ps)
		pa = p;
	const size_t len = static_cast<size_t>(pa - ps) + 1;

	auto *pp = static_cast<struct property *>(area.take(sizeof(struct property) + len));
	if (area.dry)
		return;
	pp->name = const_cast<char *>("name");
	pp->length = static_cast<int>(len);
	pp->value = pp + 1;
	char *value = static_cast<char *>(pp->value);
	memcpy(value, ps, len - 1);
	value[len - 1] = '\0';
	*pprev = pp;
}

const char *node_name_of(const struct device_node *np)
{
	for (const struct property *pp = np->properties; pp; pp = pp->next)
		if (!strcmp(pp->name, "name") && of_prop_text_len(pp->value, pp->length) >= 0)
			return static_cast<const char *>(pp->value);
	return "<NULL>";
}

bool populate_node(const void *blob, int offset, unflatten_area &area, struct device_node *dad,
		   struct device_node **pnp)
{
	int l = 0;
	const char *pathp = fdt_get_name(blob, offset, &l);

	if (!pathp) {
		*pnp = nullptr;
		return false;
	}
	const size_t allocl = static_cast<size_t>(l) + 1;
	auto *np = static_cast<struct device_node *>(area.take(sizeof(struct device_node) + allocl));
	if (!area.dry) {
		char *fn = reinterpret_cast<char *>(np + 1);
		memcpy(fn, pathp, allocl - 1);
		fn[allocl - 1] = '\0';
		np->full_name = fn;
		np->fwnode.ops = &of_fwnode_ops;
		kobject_init(&np->kobj, &of_node_ktype);
		if (dad) {
			// Linked first; the finished tree is reversed into blob order.
			np->parent = dad;
			np->sibling = dad->child;
			dad->child = np;
		}
	}
	populate_properties(blob, offset, area, np, pathp);
	if (!area.dry)
		np->name = node_name_of(np);
	*pnp = np;
	return true;
}

void reverse_nodes(struct device_node *parent)
{
	for (struct device_node *child = parent->child; child; child = child->sibling)
		reverse_nodes(child);

	struct device_node *child = parent->child;
	parent->child = nullptr;
	while (child) {
		struct device_node *next = child->sibling;
		child->sibling = parent->child;
		parent->child = child;
		child = next;
	}
}

// Walks the blob, placing records in `area`; returns the bytes used or a
// negative error.
long unflatten_dt_nodes(const void *blob, unflatten_area &area, struct device_node *dad, struct device_node **nodepp)
{
	struct device_node *nps[FDT_MAX_DEPTH];
	struct device_node *root = dad;
	const uintptr_t base = area.cur;
	int offset, depth = 0, initial_depth = 0;

	if (nodepp)
		*nodepp = nullptr;
	// Below a given parent the blob's top-level nodes all become children.
	if (dad)
		depth = initial_depth = 1;
	nps[depth] = dad;

	for (offset = 0; offset >= 0 && depth >= initial_depth; offset = fdt_next_node(blob, offset, &depth)) {
		if (WARN_ON_ONCE(depth >= FDT_MAX_DEPTH - 1))
			continue;
		if (!populate_node(blob, offset, area, nps[depth], &nps[depth + 1]))
			return static_cast<long>(area.cur - base);
		if (!area.dry) {
			if (nodepp && !*nodepp)
				*nodepp = nps[depth + 1];
			if (!root)
				root = nps[depth + 1];
		}
	}
	if (offset < 0 && offset != -FDT_ERR_NOTFOUND) {
		pr_err(FDT_PFX "Error %d processing FDT\n", offset);
		return -EINVAL;
	}
	if (!area.dry && root)
		reverse_nodes(root);
	return static_cast<long>(area.cur - base);
}

} // namespace

extern "C" void *__unflatten_device_tree(const void *blob, struct device_node *dad, struct device_node **mynodes,
					 void *(*dt_alloc)(u64 size, u64 align), bool detached)
{
	if (mynodes)
		*mynodes = nullptr;
	if (!blob)
		return nullptr;
	if (fdt_check_header(blob)) {
		pr_err(FDT_PFX "Invalid device tree blob header\n");
		return nullptr;
	}

	// Measured from a dummy non-null base: only differences count.
	unflatten_area sizing{0x1000, true};
	long size = unflatten_dt_nodes(blob, sizing, dad, nullptr);
	if (size < 0)
		return nullptr;
	size = (size + 3) & ~3L;

	u8 *mem = static_cast<u8 *>(dt_alloc(static_cast<u64>(size) + 4, RECORD_ALIGN));
	if (!mem)
		return nullptr;
	memset(mem, 0, static_cast<size_t>(size));
	u32 *marker = reinterpret_cast<u32 *>(mem + size);
	*marker = __builtin_bswap32(END_MARKER);

	unflatten_area area{reinterpret_cast<uintptr_t>(mem), false};
	unflatten_dt_nodes(blob, area, dad, mynodes);
	if (__builtin_bswap32(*marker) != END_MARKER)
		pr_warn(FDT_PFX "End of tree marker overwritten: %08x\n", static_cast<u32>(__builtin_bswap32(*marker)));

	if (detached && mynodes && *mynodes)
		of_node_set_flag(*mynodes, OF_DETACHED);
	return mem;
}

// Serialises unflattening into the kernel heap.
extern "C" {
struct of_sleeping_lock of_fdt_unflatten_mutex;
}

namespace {

void *kernel_tree_alloc(u64 size, u64 align)
{
	// The object allocator's pieces are 8-byte aligned, more than records need.
	return kzalloc(static_cast<size_t>(size), GFP_KERNEL);
}

} // namespace

extern "C" void *of_fdt_unflatten_tree(const unsigned long *blob, struct device_node *dad, struct device_node **mynodes)
{
	of_mutex_lock(&of_fdt_unflatten_mutex);
	void *mem = __unflatten_device_tree(blob, dad, mynodes, kernel_tree_alloc, true);
	of_mutex_unlock(&of_fdt_unflatten_mutex);
	return mem;
}

extern "C" void unflatten_device_tree(void)
{
	__unflatten_device_tree(initial_boot_params, nullptr, &of_root, early_init_dt_alloc_memory_arch, false);
	of_alias_scan(early_init_dt_alloc_memory_arch);
}

extern "C" void unflatten_and_copy_device_tree(void)
{
	if (!initial_boot_params) {
		pr_warn(FDT_PFX "No valid device tree found, continuing without\n");
		return;
	}
	const u32 size = fdt_totalsize(initial_boot_params);
	void *dt = early_init_dt_alloc_memory_arch(size, 64);
	memcpy(dt, initial_boot_params, size);
	initial_boot_params = dt;
	unflatten_device_tree();
}
