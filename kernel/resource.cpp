// The resource trees: the I/O-port and physical-memory ranges that
// platform, bus and driver code insert and claim, the searches for free
// space, the busy regions drivers request, and the "reserve=" and "iomem="
// boot options.  The searches over the memory tree are in resource_walk.cpp.
//
// One lock guards both trees.  On this single-processor, non-preemptible
// system it would be a reader/writer spin lock with no storage that does
// nothing (the trees change only in process context, never from an
// interrupt handler), so there is none: every walk and change below runs
// without being interleaved, apart from the sleep in the muxed wait.
#include <ovrin/bug.h>
#include <ovrin/cmdline.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/ioport.h>
#include <ovrin/mm.h>
#include <ovrin/page-flags.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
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
			pr_warn("resource: Unaddressable device %s %pR conflicts with %pR", conflict->name, conflict,
				res);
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

void __reserve_region_with_split(struct resource *root, resource_size_t start, resource_size_t end, const char *name)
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
	auto *entry =
		static_cast<struct resource_entry *>(kzalloc(sizeof(struct resource_entry) + extra_size, GFP_KERNEL));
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
