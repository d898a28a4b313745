// Searches over the physical-memory tree: the walks over ranges of a kind
// (System RAM, busy memory, a descriptor), whether a range is RAM, mixed or
// exclusive, the sanity check of a mapping request, and the lines of
// /proc/ioports and /proc/iomem.
#include <ovrin/cred.h>
#include <ovrin/fs.h>
#include <ovrin/errno.h>
#include <ovrin/ioport.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>

namespace {

// Pre-order successor of p among all resources; with siblings_only, the
// next resource on p's own level.
struct resource *next_resource(struct resource *p, bool siblings_only)
{
	if (siblings_only)
		return p->sibling;
	if (p->child)
		return p->child;
	while (!p->sibling && p->parent)
		p = p->parent;
	return p->sibling;
}

// Pre-order successor of p that stays inside root's subtree.
struct resource *next_in_subtree(struct resource *p, const struct resource *root)
{
	if (p->child)
		return p->child;
	while (!p->sibling && p->parent != root)
		p = p->parent;
	return p->sibling;
}

bool is_type_match(const struct resource *p, unsigned long flags, unsigned long desc)
{
	return (p->flags & flags) == flags && (desc == IORES_DESC_NONE || desc == p->desc);
}

// The first memory resource (top level first, then the levels below the
// first one overlapping [start, end]) with all flags and the desc, clipped
// to the range, into res.
int find_next_iomem_res(resource_size_t start, resource_size_t end, unsigned long flags, unsigned long desc,
			struct resource *res)
{
	if (!res || start >= end)
		return -EINVAL;
	struct resource *p = iomem_resource.child;
	for (; p; p = next_resource(p, p->end < start && p->parent == &iomem_resource)) {
		if (p->start > end)
			return -ENODEV;
		if (p->end < start)
			continue;
		if (is_type_match(p, flags, desc))
			break;
	}
	if (!p)
		return -ENODEV;
	*res = {};
	res->start = p->start > start ? p->start : start;
	res->end = p->end < end ? p->end : end;
	res->flags = p->flags;
	res->desc = p->desc;
	res->parent = p->parent;
	return 0;
}

int __walk_iomem_res_desc(resource_size_t start, resource_size_t end, unsigned long flags, unsigned long desc,
			  void *arg, int (*func)(struct resource *, void *))
{
	struct resource res;
	int ret = -EINVAL;
	while (start < end && !find_next_iomem_res(start, end, flags, desc, &res)) {
		ret = func(&res, arg);
		// A range reaching the end is the last one (and its end + 1
		// could wrap to 0).
		if (ret || res.end >= end)
			break;
		start = res.end + 1;
	}
	return ret;
}

int __is_ram(unsigned long, unsigned long, void *)
{
	return 1;
}

} // namespace

extern "C" int walk_iomem_res_desc(unsigned long desc, unsigned long flags, resource_size_t start, resource_size_t end,
				   void *arg, int (*func)(struct resource *, void *))
{
	return __walk_iomem_res_desc(start, end, flags, desc, arg, func);
}

extern "C" int walk_system_ram_res(resource_size_t start, resource_size_t end, void *arg,
				   int (*func)(struct resource *, void *))
{
	return __walk_iomem_res_desc(start, end, IORES_SYSTEM_RAM_BUSY, IORES_DESC_NONE, arg, func);
}

extern "C" int walk_mem_res(resource_size_t start, resource_size_t end, void *arg,
			    int (*func)(struct resource *, void *))
{
	return __walk_iomem_res_desc(start, end, IORES_TYPE_MEM | IORES_BUSY, IORES_DESC_NONE, arg, func);
}

extern "C" int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
				     int (*func)(unsigned long, unsigned long, void *))
{
	// In 64 bits: the range may end at the top of the address space.
	u64 start = u64(start_pfn) << PAGE_SHIFT;
	u64 limit = (u64(start_pfn) + nr_pages) << PAGE_SHIFT;
	if (limit > 0x100000000ULL)
		limit = 0x100000000ULL;
	if (!limit)
		return -EINVAL;
	const u64 end = limit - 1;
	struct resource res;
	int ret = -EINVAL;

	while (start < end && !find_next_iomem_res(resource_size_t(start), resource_size_t(end), IORES_SYSTEM_RAM_BUSY,
						   IORES_DESC_NONE, &res)) {
		unsigned long pfn = PFN_UP(u64(res.start));
		unsigned long end_pfn = static_cast<unsigned long>(PFN_DOWN(u64(res.end) + 1));
		if (end_pfn > pfn)
			ret = func(pfn, end_pfn - pfn, arg);
		if (ret)
			break;
		start = u64(res.end) + 1;
	}
	return ret;
}

extern "C" int page_is_ram(unsigned long pfn)
{
	return walk_system_ram_range(pfn, 1, nullptr, __is_ram) == 1;
}

extern "C" int region_intersects(resource_size_t start, size_t size, unsigned long flags, unsigned long desc)
{
	struct resource range = {};
	range.start = start;
	range.end = start + size - 1;
	int type = 0, other = 0;

	for (struct resource *p = iomem_resource.child; p; p = p->sibling) {
		if (!resource_overlaps(p, &range))
			continue;
		if (is_type_match(p, flags, desc)) {
			type++;
			continue;
		}
		// Matching descendants may cover the part of the range p holds.
		struct resource o = {};
		o.start = p->start > range.start ? p->start : range.start;
		o.end = p->end < range.end ? p->end : range.end;
		bool covered = false;
		for (struct resource *dp = p->child; dp; dp = next_in_subtree(dp, p)) {
			if (!resource_overlaps(dp, &o) || !is_type_match(dp, flags, desc))
				continue;
			type++;
			if (dp->start > o.start)
				break;
			if (dp->end >= o.end) {
				covered = true;
				break;
			}
			o.start = dp->end + 1;
		}
		if (!covered)
			other++;
	}
	if (type == 0)
		return REGION_DISJOINT;
	return other == 0 ? REGION_INTERSECTS : REGION_MIXED;
}

extern "C" int iomem_map_sanity_check(resource_size_t addr, unsigned long size)
{
	const u64 last = u64(addr) + size - 1;
	for (struct resource *p = iomem_resource.child; p; p = next_resource(p, false)) {
		if (p->start > last || p->end < addr)
			continue;
		if (PFN_DOWN(p->start) <= PFN_DOWN(addr) && PFN_DOWN(u64(p->end)) >= PFN_DOWN(last))
			continue;
		// A busy range is a driver's mapping of part of a device, not
		// the device's window: mapping more than it is no concern.
		if (p->flags & IORES_BUSY)
			continue;
		printk(KERN_WARNING "resource sanity check: requesting [mem %#010llx-%#010llx], which spans more than "
				    "%s %pR\n",
		       (unsigned long long)addr, (unsigned long long)last, p->name, p);
		return -1;
	}
	return 0;
}

extern "C" bool iomem_is_exclusive(u64 addr)
{
	if (!strict_iomem_checks)
		return false;
	const u64 page = addr & ~u64(PAGE_SIZE - 1), page_end = page + PAGE_SIZE;
	for (struct resource *p = iomem_resource.child; p; p = next_resource(p, false)) {
		if (p->start >= page_end)
			break;
		if (p->end < page)
			continue;
		// Every busy range is closed to the memory device.
		if (p->flags & IORES_BUSY)
			return true;
	}
	return false;
}

// /proc/ioports and /proc/iomem: the root's descendants in pre-order, the
// n-th at position n.  The sequence's private pointer is the root.
extern "C" void *r_next(struct seq_file *, void *v, loff_t *pos)
{
	(*pos)++;
	return next_resource(static_cast<struct resource *>(v), false);
}

extern "C" void *r_start(struct seq_file *m, loff_t *pos)
{
	auto *root = static_cast<struct resource *>(m->private_);
	struct resource *p = root->child;
	for (loff_t l = 0; p && l < *pos;)
		p = static_cast<struct resource *>(r_next(m, p, &l));
	return p;
}

extern "C" void r_stop(struct seq_file *, void *)
{
}

extern "C" int r_show(struct seq_file *m, void *v)
{
	constexpr int MAX_IORES_LEVEL = 5;
	auto *root = static_cast<const struct resource *>(m->private_);
	auto *r = static_cast<const struct resource *>(v);
	const int width = root->end < 0x10000 ? 4 : 8;
	int depth = 0;
	for (const struct resource *p = r; depth < MAX_IORES_LEVEL && p->parent != root; p = p->parent)
		depth++;
	// The layout is for the privileged only: others see the names.
	unsigned long long start = 0, end = 0;
	if (file_ns_capable(m->file, &init_user_ns, CAP_SYS_ADMIN)) {
		start = r->start;
		end = r->end;
	}
	seq_printf(m, "%*s%0*llx-%0*llx : %s\n", depth * 2, "", width, start, width, end, r->name ? r->name : "<BAD>");
	return 0;
}

extern "C" const struct seq_operations resource_op = {
	.start = r_start,
	.stop = r_stop,
	.next = r_next,
	.show = r_show,
};
