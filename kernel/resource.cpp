// The resource trees: the I/O-port and physical-memory ranges that
// platform, bus and driver code insert and claim, the searches for free
// space, the busy regions drivers request, the walks other subsystems make
// over the memory tree, and the "reserve=" and "iomem=" boot options.
//
// One lock guards both trees.  On this single-processor, non-preemptible
// system it would be a reader/writer spin lock with no storage that does
// nothing (the trees change only in process context, never from an
// interrupt handler), so there is none: every walk and change below runs
// without being interleaved, apart from the sleep in the muxed wait.
#include <ovrin/bug.h>
#include <ovrin/cmdline.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/ioport.h>
#include <ovrin/mm.h>
#include <ovrin/page-flags.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/wait.h>

extern "C" {
struct resource ioport_resource = {0, 0xfffff, "PCI IO", IORES_TYPE_IO, 0, nullptr, nullptr, nullptr};
struct resource iomem_resource = {0, 0xffffffff, "PCI mem", IORES_TYPE_MEM, 0, nullptr, nullptr, nullptr};
int strict_iomem_checks = 1;
struct wait_queue_head muxed_resource_wait = {{}, LIST_HEAD_INIT(muxed_resource_wait.head)};
}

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

struct resource *alloc_resource(gfp_t flags)
{
	return static_cast<struct resource *>(kzalloc(sizeof(struct resource), flags));
}

// Start-up records that did not come from the slab allocator stay where
// they are.
void free_resource(struct resource *res)
{
	if (res && PageSlab(virt_to_head_page(res)))
		kfree(res);
}

// Links new_ among root's children, or returns what stops it: root itself
// when new_ is malformed or outside it, else the first overlapping child.
struct resource *__request_resource(struct resource *root, struct resource *new_)
{
	resource_size_t start = new_->start, end = new_->end;
	if (end < start || start < root->start || end > root->end)
		return root;
	struct resource **p = &root->child;
	for (;;) {
		struct resource *tmp = *p;
		if (!tmp || tmp->start > end) {
			new_->sibling = tmp;
			*p = new_;
			new_->parent = root;
			return nullptr;
		}
		p = &tmp->sibling;
		if (tmp->end < start)
			continue;
		return tmp;
	}
}

int __release_resource(struct resource *old, bool release_child)
{
	// A resource in no tree is in no parent's list either.
	if (!old->parent)
		return -EINVAL;
	struct resource **p = &old->parent->child;
	for (struct resource *tmp; (tmp = *p); p = &tmp->sibling) {
		if (tmp != old)
			continue;
		if (release_child || !tmp->child) {
			*p = tmp->sibling;
		} else {
			struct resource *chd = tmp->child;
			for (;; chd = chd->sibling) {
				chd->parent = tmp->parent;
				if (!chd->sibling)
					break;
			}
			*p = tmp->child;
			chd->sibling = tmp->sibling;
		}
		old->parent = nullptr;
		return 0;
	}
	return -EINVAL;
}

void __release_child_resources(struct resource *r)
{
	struct resource *p = r->child;
	r->child = nullptr;
	while (p) {
		struct resource *tmp = p;
		p = p->sibling;
		tmp->parent = nullptr;
		tmp->sibling = nullptr;
		__release_child_resources(tmp);
		printk(KERN_DEBUG "release child resource %pR\n", tmp);
		resource_size_t size = resource_size(tmp);
		tmp->start = 0;
		tmp->end = size - 1;
	}
}

struct resource *__insert_resource(struct resource *parent, struct resource *new_)
{
	struct resource *first, *next;

	for (;; parent = first) {
		first = __request_resource(parent, new_);
		if (!first || first == parent)
			return first;
		if (WARN_ON(first == new_)) // inserted twice
			return first;
		if (first->start > new_->start || first->end < new_->end)
			break;
		if (first->start == new_->start && first->end == new_->end)
			break;
	}

	for (next = first;; next = next->sibling) {
		// Partial overlap: new_ cannot adopt it.
		if (next->start < new_->start || next->end > new_->end)
			return next;
		if (!next->sibling || next->sibling->start > new_->end)
			break;
	}

	new_->parent = parent;
	new_->sibling = next->sibling;
	new_->child = first;
	next->sibling = nullptr;
	for (next = first; next; next = next->sibling)
		next->parent = new_;

	if (parent->child == first) {
		parent->child = new_;
	} else {
		next = parent->child;
		while (next->sibling != first)
			next = next->sibling;
		next->sibling = new_;
	}
	return nullptr;
}

void resource_clip(struct resource *res, resource_size_t min, resource_size_t max)
{
	if (res->start < min)
		res->start = min;
	if (res->end > max)
		res->end = max;
}

resource_size_t simple_align_resource(void *, const struct resource *avail, resource_size_t, resource_size_t)
{
	return avail->start;
}

// Finds room for size bytes in the gaps between root's children; the range
// old occupies counts as free.
int __find_resource(struct resource *root, struct resource *old, struct resource *new_, resource_size_t size,
		    const struct resource_constraint *constraint)
{
	struct resource *that = root->child;
	struct resource tmp = *new_, avail = {}, alloc = {};

	tmp.start = root->start;
	// A first child at the very start leaves no gap before it (and
	// start - 1 would wrap).
	if (that && that->start == root->start) {
		tmp.start = (that == old) ? old->start : that->end + 1;
		that = that->sibling;
	}
	for (;;) {
		if (that)
			tmp.end = (that == old) ? that->end : that->start - 1;
		else
			tmp.end = root->end;

		if (tmp.end >= tmp.start) {
			resource_clip(&tmp, constraint->min, constraint->max);
			resource_size_t align = constraint->align;
			avail.start = (tmp.start + align - 1) & ~(align - 1);
			avail.end = tmp.end;
			avail.flags = new_->flags & ~IORES_UNSET;
			if (avail.start >= tmp.start) {
				alloc.flags = avail.flags;
				alloc.start = constraint->alignf(constraint->alignf_data, &avail, size, align);
				alloc.end = alloc.start + size - 1;
				if (alloc.start <= alloc.end && resource_contains(&avail, &alloc)) {
					new_->start = alloc.start;
					new_->end = alloc.end;
					return 0;
				}
			}
		}
		if (!that || that->end == root->end)
			break;
		if (that != old)
			tmp.start = that->end + 1;
		that = that->sibling;
	}
	return -EBUSY;
}

int reallocate_resource(struct resource *root, struct resource *old, resource_size_t newsize,
			const struct resource_constraint *constraint)
{
	struct resource new_ = *old;
	int err = __find_resource(root, old, &new_, newsize, constraint);
	if (err)
		return err;
	if (resource_contains(&new_, old)) {
		old->start = new_.start;
		old->end = new_.end;
		return 0;
	}
	if (old->child)
		return -EBUSY;
	if (resource_contains(old, &new_)) {
		old->start = new_.start;
		old->end = new_.end;
	} else {
		__release_resource(old, true);
		*old = new_;
		struct resource *conflict = __request_resource(root, old);
		BUG_ON(conflict);
	}
	return 0;
}

// A muxed requester sleeps here until a muxed region is released.
void wait_for_muxed_release()
{
	struct wait_queue_entry wait = {0, get_current(), default_wake_function, LIST_HEAD_INIT(wait.entry)};
	{
		ovrin::spin_lock_irqsave_guard g(muxed_resource_wait.lock);
		__add_wait_queue_entry_tail(&muxed_resource_wait, &wait);
	}
	set_current_state(TASK_UNINTERRUPTIBLE);
	schedule();
	ovrin::spin_lock_irqsave_guard g(muxed_resource_wait.lock);
	list_del(&wait.entry);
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

// A window in the way sends the request one level down; a busy muxed
// region makes the requester wait for its release and try again.
struct resource *request_region_locked(struct resource *parent, struct resource *res, int flags)
{
	for (;;) {
		res->flags = resource_type(parent) | resource_ext_type(parent) | IORES_BUSY | unsigned(flags);
		res->desc = parent->desc;
		struct resource *conflict = __request_resource(parent, res);
		if (!conflict)
			return res;
		if (conflict->desc == IORES_DESC_DEVICE_PRIVATE_MEMORY)
			pr_warn("resource: Unaddressable device %s %pR conflicts with %pR", conflict->name, conflict, res);
		if (conflict != parent && !(conflict->flags & IORES_BUSY)) {
			parent = conflict;
			continue;
		}
		if (conflict->flags & unsigned(flags) & IORES_MUXED) {
			wait_for_muxed_release();
			continue;
		}
		return nullptr;
	}
}

void __reserve_region_with_split(struct resource *root, resource_size_t start, resource_size_t end,
				 const char *name)
{
	const unsigned long type = resource_type(root);
	struct resource *res = alloc_resource(GFP_ATOMIC);
	struct resource *next_res = nullptr;
	if (!res)
		return;
	res->name = name;
	res->start = start;
	res->end = end;
	res->flags = type | IORES_BUSY;
	res->desc = IORES_DESC_NONE;

	for (;;) {
		struct resource *conflict = __request_resource(root, res);
		if (!conflict) {
			if (!next_res)
				break;
			res = next_res;
			next_res = nullptr;
			continue;
		}
		if (conflict->start <= res->start && conflict->end >= res->end) {
			// Already claimed as a whole.
			free_resource(res);
			WARN_ON(next_res);
			free_resource(next_res);
			break;
		}
		if (conflict->start > res->start) {
			resource_size_t piece_end = res->end;
			res->end = conflict->start - 1;
			if (conflict->end < piece_end) {
				next_res = alloc_resource(GFP_ATOMIC);
				if (!next_res) {
					free_resource(res);
					break;
				}
				next_res->name = name;
				next_res->start = conflict->end + 1;
				next_res->end = piece_end;
				next_res->flags = type | IORES_BUSY;
				next_res->desc = IORES_DESC_NONE;
			}
		} else {
			res->start = conflict->end + 1;
		}
	}
}

} // namespace

extern "C" struct resource *request_resource_conflict(struct resource *root, struct resource *new_)
{
	return __request_resource(root, new_);
}

extern "C" int request_resource(struct resource *root, struct resource *new_)
{
	return request_resource_conflict(root, new_) ? -EBUSY : 0;
}

extern "C" int release_resource(struct resource *old)
{
	return __release_resource(old, true);
}

extern "C" int remove_resource(struct resource *old)
{
	return __release_resource(old, false);
}

extern "C" void release_child_resources(struct resource *r)
{
	__release_child_resources(r);
}

extern "C" struct resource *insert_resource_conflict(struct resource *parent, struct resource *new_)
{
	return __insert_resource(parent, new_);
}

extern "C" int insert_resource(struct resource *parent, struct resource *new_)
{
	return insert_resource_conflict(parent, new_) ? -EBUSY : 0;
}

extern "C" void insert_resource_expand_to_fit(struct resource *root, struct resource *new_)
{
	if (new_->parent)
		return;
	for (;;) {
		struct resource *conflict = __insert_resource(root, new_);
		if (!conflict || conflict == root)
			break;
		if (conflict->start < new_->start)
			new_->start = conflict->start;
		if (conflict->end > new_->end)
			new_->end = conflict->end;
		printk("Expanded resource %s due to conflict with %s\n", new_->name, conflict->name);
	}
}

extern "C" int adjust_resource(struct resource *res, resource_size_t start, resource_size_t size)
{
	struct resource *parent = res->parent;
	const resource_size_t end = start + size - 1;

	if (parent) {
		if (start < parent->start || end > parent->end)
			return -EBUSY;
		if (res->sibling && res->sibling->start <= end)
			return -EBUSY;
		struct resource *tmp = parent->child;
		if (tmp != res) {
			while (tmp->sibling != res)
				tmp = tmp->sibling;
			if (start <= tmp->end)
				return -EBUSY;
		}
	}
	for (struct resource *tmp = res->child; tmp; tmp = tmp->sibling)
		if (tmp->start < start || tmp->end > end)
			return -EBUSY;
	res->start = start;
	res->end = end;
	return 0;
}

extern "C" int allocate_resource(struct resource *root, struct resource *new_, resource_size_t size,
				 resource_size_t min, resource_size_t max, resource_size_t align,
				 resource_alignf alignf, void *alignf_data)
{
	const struct resource_constraint constraint = {min, max, align, alignf ? alignf : simple_align_resource,
						       alignf_data};
	if (new_->parent)
		return reallocate_resource(root, new_, size, &constraint);
	int err = __find_resource(root, nullptr, new_, size, &constraint);
	if (err >= 0 && __request_resource(root, new_))
		err = -EBUSY;
	return err;
}

extern "C" struct resource *lookup_resource(struct resource *root, resource_size_t start)
{
	struct resource *res = root->child;
	while (res && res->start != start)
		res = res->sibling;
	return res;
}

extern "C" resource_size_t resource_alignment(struct resource *res)
{
	switch (res->flags & (IORES_SIZEALIGN | IORES_STARTALIGN)) {
	case IORES_SIZEALIGN:
		return resource_size(res);
	case IORES_STARTALIGN:
		return res->start;
	default:
		return 0;
	}
}

extern "C" struct resource *__request_region(struct resource *parent, resource_size_t start, resource_size_t n,
					     const char *name, int flags)
{
	struct resource *res = alloc_resource(GFP_KERNEL);
	if (!res)
		return nullptr;
	res->name = name;
	res->start = start;
	res->end = start + n - 1;

	if (!request_region_locked(parent, res, flags)) {
		free_resource(res);
		return nullptr;
	}
	if (parent == &iomem_resource)
		revoke_devmem(res);
	return res;
}

extern "C" void __release_region(struct resource *parent, resource_size_t start, resource_size_t n)
{
	const resource_size_t end = start + n - 1;
	struct resource **p = &parent->child;

	for (;;) {
		struct resource *res = *p;
		if (!res)
			break;
		if (res->start <= start && res->end >= end) {
			if (!(res->flags & IORES_BUSY)) {
				p = &res->child;
				continue;
			}
			if (res->start != start || res->end != end)
				break;
			*p = res->sibling;
			if (res->flags & IORES_MUXED)
				__wake_up(&muxed_resource_wait, TASK_NORMAL, 1, nullptr);
			free_resource(res);
			return;
		}
		p = &res->sibling;
	}
	printk(KERN_WARNING "Trying to free nonexistent resource <%016llx-%016llx>\n", (unsigned long long)start,
	       (unsigned long long)end);
}

extern "C" void reserve_region_with_split(struct resource *root, resource_size_t start, resource_size_t end,
					  const char *name)
{
	if (root->start > start || root->end < end) {
		pr_err("resource: requested range [0x%llx-0x%llx] not in root %pr\n", (unsigned long long)start,
		       (unsigned long long)end, root);
		if (start > root->end || end < root->start) {
			dump_stack();
			return;
		}
		if (end > root->end)
			end = root->end;
		if (start < root->start)
			start = root->start;
		pr_err("resource: fixing request to [0x%llx-0x%llx]\n", (unsigned long long)start,
		       (unsigned long long)end);
		dump_stack();
	}
	__reserve_region_with_split(root, start, end, name);
}

extern "C" struct resource_entry *resource_list_create_entry(struct resource *res, size_t extra_size)
{
	auto *entry = static_cast<struct resource_entry *>(kzalloc(sizeof(struct resource_entry) + extra_size,
								     GFP_KERNEL));
	if (entry) {
		INIT_LIST_HEAD(&entry->node);
		entry->res = res ? res : &entry->__res;
	}
	return entry;
}

extern "C" void resource_list_free(struct list_head *head)
{
	struct resource_entry *entry, *tmp;
	list_for_each_entry_safe(entry, tmp, head, node) {
		list_del(&entry->node);
		kfree(entry);
	}
}

extern "C" int walk_iomem_res_desc(unsigned long desc, unsigned long flags, resource_size_t start,
				   resource_size_t end, void *arg, int (*func)(struct resource *, void *))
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

	while (start < end && !find_next_iomem_res(resource_size_t(start), resource_size_t(end),
						   IORES_SYSTEM_RAM_BUSY, IORES_DESC_NONE, &res)) {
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

extern "C" void r_stop(struct seq_file *, void *) {}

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
	seq_printf(m, "%*s%0*llx-%0*llx : %s\n", depth * 2, "", width, start, width, end,
		   r->name ? r->name : "<BAD>");
	return 0;
}

extern "C" const struct seq_operations resource_op = {r_start, r_stop, r_next, r_show};

namespace {

// "reserve=start,count[,start,count...]": up to four ranges kept from
// drivers, ports below 0x10000 and memory above.
constexpr int MAXRESERVE = 4;
constinit struct resource reserve[MAXRESERVE];
constinit int reserved;

int __init reserve_setup(char *str)
{
	for (;;) {
		int io_start, io_num;
		if (get_option(&str, &io_start) != 2)
			break;
		if (get_option(&str, &io_num) == 0)
			break;
		if (reserved >= MAXRESERVE)
			continue;
		struct resource *res = &reserve[reserved];
		struct resource *parent;
		const resource_size_t start = resource_size_t(io_start);
		if (start < 0x10000) {
			res->flags = IORES_TYPE_IO;
			parent = &ioport_resource;
		} else {
			res->flags = IORES_TYPE_MEM;
			parent = &iomem_resource;
		}
		res->name = "reserved";
		res->start = start;
		res->end = start + resource_size_t(io_num) - 1;
		res->flags |= IORES_BUSY;
		res->desc = IORES_DESC_NONE;
		res->child = nullptr;
		if (request_resource(parent, res) == 0)
			reserved++;
	}
	return 1;
}
__setup("reserve=", reserve_setup);

int __init strict_iomem(char *str)
{
	if (strstr(str, "relaxed"))
		strict_iomem_checks = 0;
	if (strstr(str, "strict"))
		strict_iomem_checks = 1;
	return 1;
}
__setup("iomem=", strict_iomem);

} // namespace
