// Managed device resources: each acquisition is recorded on the device's
// list with the function that undoes it, and undone newest first when the
// driver's probe fails, when it is unbound and when the device goes.
// Groups mark a stretch of the list to undo or keep as a whole.  Managed
// memory, pages, actions and I/O mappings are built on the records.
#include <ovrin/export.h>
#include <ovrin/bitmap.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/of_address.h>
#include <ovrin/percpu.h>
#include <ovrin/printk.h>
#include <ovrin/sections.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include <asm/io.h>

#include "base.h"

namespace {

struct devres_node {
	struct list_head entry;
	dr_release_t release;
};

// The header is padded so that the data lies 32 bytes into the record.
constexpr size_t DEVRES_HDR = 32;

struct devres {
	struct devres_node node;
	u8 pad[DEVRES_HDR - sizeof(struct devres_node)];
	u8 data[];
};
static_assert(__builtin_offsetof(struct devres, data) == DEVRES_HDR);

struct devres_group {
	struct devres_node node[2];
	void *id;
	int color;
};

// Markers do nothing when released; they are recognised by these.
void group_open_release(struct device *, void *)
{
}
void group_close_release(struct device *, void *)
{
}

struct devres_group *node_to_group(struct devres_node *node)
{
	if (node->release == &group_open_release)
		return container_of(node, struct devres_group, node[0]);
	if (node->release == &group_close_release)
		return container_of(node, struct devres_group, node[1]);
	return nullptr;
}

struct devres *data_to_dr(void *data)
{
	return container_of(static_cast<u8(*)[]>(data), struct devres, data);
}

bool check_dr_size(size_t size, size_t *tot_size)
{
	return !__builtin_add_overflow(sizeof(struct devres), size, tot_size);
}

struct devres *alloc_dr(dr_release_t release, size_t size, gfp_t gfp)
{
	size_t tot_size;
	if (!check_dr_size(size, &tot_size))
		return nullptr;
	struct devres *dr = static_cast<struct devres *>(kmalloc(tot_size, gfp));
	if (!dr)
		return nullptr;
	// The header always starts clean; the data only when asked.
	memset(dr, 0, DEVRES_HDR);
	INIT_LIST_HEAD(&dr->node.entry);
	dr->node.release = release;
	return dr;
}

void add_dr(struct device *dev, struct devres_node *node)
{
	BUG_ON(!list_empty(&node->entry));
	list_add_tail(&node->entry, &dev->devres_head);
}

void replace_dr(struct device *, struct devres_node *old, struct devres_node *new_)
{
	BUG_ON(!list_empty(&new_->entry));
	list_replace(&old->entry, &new_->entry);
}

struct devres *find_dr(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	struct devres_node *node;
	list_for_each_entry_reverse(node, &dev->devres_head, entry) {
		struct devres *dr = container_of(node, struct devres, node);
		if (node->release != release)
			continue;
		if (match && !match(dev, dr->data, match_data))
			continue;
		return dr;
	}
	return nullptr;
}

// Moves the ordinary records of [first, end) and the groups lying wholly
// inside it to todo; the count of ordinary records moved.
int remove_nodes(struct device *, struct list_head *first, struct list_head *end, struct list_head *todo)
{
	int cnt = 0, nr_groups = 0;
	struct list_head *cur = first;
	while (cur != end) {
		struct devres_node *node = container_of(cur, struct devres_node, entry);
		cur = cur->next;
		struct devres_group *grp = node_to_group(node);
		if (grp) {
			grp->color = 0;
			nr_groups++;
		} else {
			if (&node->entry == first)
				first = first->next;
			list_move_tail(&node->entry, todo);
			cnt++;
		}
	}
	if (!nr_groups)
		return cnt;
	cur = first;
	while (cur != end) {
		struct devres_node *node = container_of(cur, struct devres_node, entry);
		cur = cur->next;
		struct devres_group *grp = node_to_group(node);
		BUG_ON(!grp || list_empty(&grp->node[0].entry));
		grp->color++;
		if (list_empty(&grp->node[1].entry))
			grp->color++;
		BUG_ON(grp->color <= 0 || grp->color > 2);
		if (grp->color == 2) {
			list_move_tail(&grp->node[0].entry, todo);
			list_del_init(&grp->node[1].entry);
		}
	}
	return cnt;
}

void release_nodes(struct device *dev, struct list_head *todo)
{
	struct devres *dr, *tmp;
	list_for_each_entry_safe_reverse(dr, tmp, todo, node.entry) {
		dr->node.release(dev, dr->data);
		kfree(dr);
	}
}

struct devres_group *find_group(struct device *dev, void *id)
{
	struct devres_node *node;
	list_for_each_entry_reverse(node, &dev->devres_head, entry) {
		if (node->release != &group_open_release)
			continue;
		struct devres_group *grp = container_of(node, struct devres_group, node[0]);
		if (id) {
			if (grp->id == id)
				return grp;
		} else if (list_empty(&grp->node[1].entry)) {
			return grp;
		}
	}
	return nullptr;
}

bool is_rodata(const void *p)
{
	return p >= static_cast<const void *>(__start_rodata) && p < static_cast<const void *>(__end_rodata);
}

} // namespace

extern "C" void *devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int)
{
	struct devres *dr = alloc_dr(release, size, gfp | __GFP_ZERO);
	return dr ? dr->data : nullptr;
}

extern "C" void devres_free(void *res)
{
	if (res) {
		struct devres *dr = data_to_dr(res);
		BUG_ON(!list_empty(&dr->node.entry));
		kfree(dr);
	}
}

extern "C" void devres_add(struct device *dev, void *res)
{
	struct devres *dr = data_to_dr(res);
	ovrin::spin_lock_irqsave_guard g(dev->devres_lock);
	add_dr(dev, &dr->node);
}

extern "C" void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	ovrin::spin_lock_irqsave_guard g(dev->devres_lock);
	struct devres *dr = find_dr(dev, release, match, match_data);
	return dr ? dr->data : nullptr;
}

extern "C" void *devres_get(struct device *dev, void *new_res, dr_match_t match, void *match_data)
{
	struct devres *new_dr = data_to_dr(new_res);
	struct devres *dr;
	{
		ovrin::spin_lock_irqsave_guard g(dev->devres_lock);
		dr = find_dr(dev, new_dr->node.release, match, match_data);
		if (!dr) {
			add_dr(dev, &new_dr->node);
			dr = new_dr;
			new_res = nullptr;
		}
	}
	devres_free(new_res);
	return dr->data;
}

extern "C" void *devres_remove(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	ovrin::spin_lock_irqsave_guard g(dev->devres_lock);
	struct devres *dr = find_dr(dev, release, match, match_data);
	if (!dr)
		return nullptr;
	list_del_init(&dr->node.entry);
	return dr->data;
}

extern "C" int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);
	if (!res)
		return -ENOENT;
	devres_free(res);
	return 0;
}

extern "C" int devres_release(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);
	if (!res)
		return -ENOENT;
	release(dev, res);
	devres_free(res);
	return 0;
}

extern "C" void devres_for_each_res(struct device *dev, dr_release_t release, dr_match_t match, void *match_data,
				    void (*fn)(struct device *, void *, void *), void *data)
{
	if (!fn)
		return;
	ovrin::spin_lock_irqsave_guard g(dev->devres_lock);
	struct devres_node *node, *tmp;
	list_for_each_entry_safe_reverse(node, tmp, &dev->devres_head, entry) {
		struct devres *dr = container_of(node, struct devres, node);
		if (node->release != release)
			continue;
		if (match && !match(dev, dr->data, match_data))
			continue;
		fn(dev, dr->data, data);
	}
}

extern "C" int devres_release_all(struct device *dev)
{
	if (WARN_ON(dev->devres_head.next == nullptr))
		return -ENODEV;
	if (list_empty(&dev->devres_head))
		return 0;
	LIST_HEAD(todo);
	int cnt;
	{
		ovrin::spin_lock_irqsave_guard g(dev->devres_lock);
		cnt = remove_nodes(dev, dev->devres_head.next, &dev->devres_head, &todo);
	}
	release_nodes(dev, &todo);
	return cnt;
}

extern "C" void *devres_open_group(struct device *dev, void *id, gfp_t gfp)
{
	struct devres_group *grp = static_cast<struct devres_group *>(kmalloc(sizeof(*grp), gfp));
	if (!grp)
		return nullptr;
	grp->node[0].release = &group_open_release;
	grp->node[1].release = &group_close_release;
	INIT_LIST_HEAD(&grp->node[0].entry);
	INIT_LIST_HEAD(&grp->node[1].entry);
	grp->id = id ? id : grp;
	grp->color = 0;
	ovrin::spin_lock_irqsave_guard g(dev->devres_lock);
	add_dr(dev, &grp->node[0]);
	return grp->id;
}

extern "C" void devres_close_group(struct device *dev, void *id)
{
	ovrin::spin_lock_irqsave_guard g(dev->devres_lock);
	struct devres_group *grp = find_group(dev, id);
	if (grp)
		add_dr(dev, &grp->node[1]);
	else
		WARN_ON(1);
}

extern "C" void devres_remove_group(struct device *dev, void *id)
{
	struct devres_group *grp;
	{
		ovrin::spin_lock_irqsave_guard g(dev->devres_lock);
		grp = find_group(dev, id);
		if (grp) {
			list_del_init(&grp->node[0].entry);
			list_del_init(&grp->node[1].entry);
		} else {
			WARN_ON(1);
		}
	}
	kfree(grp);
}

extern "C" int devres_release_group(struct device *dev, void *id)
{
	LIST_HEAD(todo);
	int cnt = 0;
	bool found;
	{
		ovrin::spin_lock_irqsave_guard g(dev->devres_lock);
		struct devres_group *grp = find_group(dev, id);
		found = grp != nullptr;
		if (grp) {
			struct list_head *first = &grp->node[0].entry;
			struct list_head *end = &dev->devres_head;
			if (!list_empty(&grp->node[1].entry))
				end = grp->node[1].entry.next;
			cnt = remove_nodes(dev, first, end, &todo);
		}
	}
	if (!found) {
		WARN_ON(1);
		return 0;
	}
	release_nodes(dev, &todo);
	return cnt;
}

// ---- actions ----

namespace {
struct action_devres {
	void *data;
	void (*action)(void *);
};

int devm_action_match(struct device *, void *res, void *p)
{
	struct action_devres *devres = static_cast<struct action_devres *>(res);
	struct action_devres *target = static_cast<struct action_devres *>(p);
	return devres->action == target->action && devres->data == target->data;
}

void devm_action_release(struct device *, void *res)
{
	struct action_devres *devres = static_cast<struct action_devres *>(res);
	devres->action(devres->data);
}
} // namespace

extern "C" int devm_add_action(struct device *dev, void (*action)(void *), void *data)
{
	struct action_devres *devres =
		static_cast<struct action_devres *>(devres_alloc(devm_action_release, sizeof(*devres), GFP_KERNEL));
	if (!devres)
		return -ENOMEM;
	devres->data = data;
	devres->action = action;
	devres_add(dev, devres);
	return 0;
}

extern "C" void devm_remove_action(struct device *dev, void (*action)(void *), void *data)
{
	struct action_devres devres = {data, action};
	WARN_ON(devres_destroy(dev, devm_action_release, devm_action_match, &devres));
}

extern "C" void devm_release_action(struct device *dev, void (*action)(void *), void *data)
{
	struct action_devres devres = {data, action};
	WARN_ON(devres_release(dev, devm_action_release, devm_action_match, &devres));
}

// ---- managed memory ----

namespace {
void devm_kmalloc_release(struct device *, void *)
{
}

int devm_kmalloc_match(struct device *, void *res, void *data)
{
	return res == data;
}
} // namespace

extern "C" void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp)
{
	if (!size)
		return ZERO_SIZE_DEVRES;
	struct devres *dr = alloc_dr(devm_kmalloc_release, size, gfp);
	if (!dr)
		return nullptr;
	devres_add(dev, dr->data);
	return dr->data;
}

extern "C" void *devm_krealloc(struct device *dev, void *ptr, size_t new_size, gfp_t gfp)
{
	if (!new_size) {
		devm_kfree(dev, ptr);
		return ZERO_SIZE_DEVRES;
	}
	if (!ptr || ptr <= ZERO_SIZE_DEVRES)
		return devm_kmalloc(dev, new_size, gfp);
	if (WARN_ON(is_rodata(ptr)))
		return nullptr;
	size_t total_new_size;
	if (!check_dr_size(new_size, &total_new_size))
		return nullptr;
	size_t total_old_size = ksize(data_to_dr(ptr));
	if (total_old_size == 0) {
		WARN(1, "Pointer doesn't point to dynamically allocated memory.");
		return nullptr;
	}
	if (total_new_size <= total_old_size)
		return ptr;
	struct devres *new_dr = alloc_dr(devm_kmalloc_release, new_size, gfp);
	if (!new_dr)
		return nullptr;
	struct devres *old_dr;
	{
		ovrin::spin_lock_irqsave_guard g(dev->devres_lock);
		old_dr = find_dr(dev, devm_kmalloc_release, devm_kmalloc_match, ptr);
		if (old_dr)
			replace_dr(dev, &old_dr->node, &new_dr->node);
	}
	if (!old_dr) {
		kfree(new_dr);
		WARN(1, "Memory chunk not managed or managed by a different device.");
		return nullptr;
	}
	memcpy(new_dr->data, old_dr->data, total_old_size - DEVRES_HDR);
	kfree(old_dr);
	return new_dr->data;
}

extern "C" char *devm_kstrdup(struct device *dev, const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t size = strlen(s) + 1;
	char *buf = static_cast<char *>(devm_kmalloc(dev, size, gfp));
	if (buf)
		memcpy(buf, s, size);
	return buf;
}

extern "C" const char *devm_kstrdup_const(struct device *dev, const char *s, gfp_t gfp)
{
	if (is_rodata(s))
		return s;
	return devm_kstrdup(dev, s, gfp);
}

extern "C" void *devm_kmemdup(struct device *dev, const void *src, size_t len, gfp_t gfp)
{
	void *p = devm_kmalloc(dev, len, gfp);
	if (p && len)
		memcpy(p, src, len);
	return p;
}

extern "C" char *devm_kvasprintf(struct device *dev, gfp_t gfp, const char *fmt, va_list ap)
{
	va_list aq;
	va_copy(aq, ap);
	unsigned int len = unsigned(vsnprintf(nullptr, 0, fmt, aq));
	va_end(aq);
	char *p = static_cast<char *>(devm_kmalloc(dev, len + 1, gfp));
	if (!p)
		return nullptr;
	vsnprintf(p, len + 1, fmt, ap);
	return p;
}

extern "C" char *devm_kasprintf(struct device *dev, gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *p = devm_kvasprintf(dev, gfp, fmt, ap);
	va_end(ap);
	return p;
}

extern "C" void devm_kfree(struct device *dev, const void *p)
{
	// Constant strings of devm_kstrdup_const and the zero-size pointer
	// were never allocated.
	if (is_rodata(p) || p <= ZERO_SIZE_DEVRES)
		return;
	int rc = devres_destroy(dev, devm_kmalloc_release, devm_kmalloc_match, const_cast<void *>(p));
	WARN_ON(rc);
}

namespace {
struct pages_devres {
	unsigned long addr;
	unsigned int order;
};

int devm_pages_match(struct device *, void *res, void *p)
{
	return static_cast<struct pages_devres *>(res)->addr == static_cast<struct pages_devres *>(p)->addr;
}

void devm_pages_release(struct device *, void *res)
{
	struct pages_devres *devres = static_cast<struct pages_devres *>(res);
	free_pages(devres->addr, devres->order);
}
} // namespace

extern "C" unsigned long devm_get_free_pages(struct device *dev, gfp_t gfp_mask, unsigned int order)
{
	unsigned long addr = __get_free_pages(gfp_mask, order);
	if (!addr)
		return 0;
	struct pages_devres *devres =
		static_cast<struct pages_devres *>(devres_alloc(devm_pages_release, sizeof(*devres), GFP_KERNEL));
	if (!devres) {
		free_pages(addr, order);
		return 0;
	}
	devres->addr = addr;
	devres->order = order;
	devres_add(dev, devres);
	return addr;
}

extern "C" void devm_free_pages(struct device *dev, unsigned long addr)
{
	struct pages_devres devres = {.addr = addr, .order = 0};
	WARN_ON(devres_release(dev, devm_pages_release, devm_pages_match, &devres));
}

namespace {
void devm_percpu_release(struct device *, void *pdata)
{
	free_percpu(*static_cast<void __percpu **>(pdata));
}

int devm_percpu_match(struct device *, void *data, void *p)
{
	return *static_cast<void **>(data) == p;
}
} // namespace

extern "C" void __percpu *__devm_alloc_percpu(struct device *dev, size_t size, size_t align)
{
	void __percpu *pcpu = __alloc_percpu(size, align);
	if (!pcpu)
		return nullptr;
	void __percpu **p =
		static_cast<void __percpu **>(devres_alloc(devm_percpu_release, sizeof(void *), GFP_KERNEL));
	if (!p) {
		free_percpu(pcpu);
		return nullptr;
	}
	*p = pcpu;
	devres_add(dev, p);
	return pcpu;
}

extern "C" void devm_free_percpu(struct device *dev, void __percpu *pdata)
{
	WARN_ON(devres_release(dev, devm_percpu_release, devm_percpu_match, (void *)pdata));
}

namespace {
void devm_bitmap_free(void *data)
{
	bitmap_free(static_cast<unsigned long *>(data));
}
} // namespace

extern "C" unsigned long *devm_bitmap_alloc(struct device *dev, unsigned int nbits, gfp_t flags)
{
	unsigned long *bitmap = bitmap_alloc(nbits, flags);
	if (!bitmap)
		return nullptr;
	if (devm_add_action_or_reset(dev, devm_bitmap_free, bitmap))
		return nullptr;
	return bitmap;
}

extern "C" unsigned long *devm_bitmap_zalloc(struct device *dev, unsigned int nbits, gfp_t flags)
{
	return devm_bitmap_alloc(dev, nbits, flags | __GFP_ZERO);
}

// ---- managed I/O ----

namespace {
enum devm_ioremap_type { DEVM_IOREMAP = 0, DEVM_IOREMAP_UC, DEVM_IOREMAP_WC };

void devm_ioremap_release(struct device *, void *res)
{
	iounmap(*static_cast<void __iomem **>(res));
}

int devm_ioremap_match(struct device *, void *res, void *match_data)
{
	return *static_cast<void **>(res) == match_data;
}

void __iomem *__devm_ioremap(struct device *dev, resource_size_t offset, resource_size_t size,
			     enum devm_ioremap_type type)
{
	void __iomem **ptr = static_cast<void __iomem **>(devres_alloc(devm_ioremap_release, sizeof(*ptr), GFP_KERNEL));
	if (!ptr)
		return nullptr;
	void __iomem *addr = nullptr;
	switch (type) {
	case DEVM_IOREMAP:
		addr = ioremap(offset, size);
		break;
	case DEVM_IOREMAP_UC:
		// No uncached mapping on this processor.
		break;
	case DEVM_IOREMAP_WC:
		addr = ioremap_wc(offset, size);
		break;
	}
	if (addr) {
		*ptr = addr;
		devres_add(dev, ptr);
	} else {
		devres_free(ptr);
	}
	return addr;
}

void __iomem *__devm_ioremap_resource(struct device *dev, const struct resource *res, enum devm_ioremap_type type)
{
	BUG_ON(!dev);
	if (!res || resource_type(res) != IORES_TYPE_MEM) {
		dev_err(dev, "invalid resource\n");
		return static_cast<void __iomem *>(ERR_PTR(-EINVAL));
	}
	resource_size_t size = resource_size(res);
	char *pretty_name = res->name ? devm_kasprintf(dev, GFP_KERNEL, "%s %s", dev_name(dev), res->name)
				      : devm_kstrdup(dev, dev_name(dev), GFP_KERNEL);
	if (!pretty_name)
		return static_cast<void __iomem *>(ERR_PTR(-ENOMEM));
	if (!__devm_request_region(dev, &iomem_resource, res->start, size, pretty_name)) {
		dev_err(dev, "can't request region for resource %pR\n", res);
		return static_cast<void __iomem *>(ERR_PTR(-EBUSY));
	}
	void __iomem *dest_ptr = __devm_ioremap(dev, res->start, size, type);
	if (!dest_ptr) {
		dev_err(dev, "ioremap failed for resource %pR\n", res);
		__devm_release_region(dev, &iomem_resource, res->start, size);
		dest_ptr = static_cast<void __iomem *>(ERR_PTR(-ENOMEM));
	}
	return dest_ptr;
}

struct region_devres {
	struct resource *parent;
	resource_size_t start;
	resource_size_t n;
};

void devm_region_release(struct device *, void *res)
{
	struct region_devres *this_ = static_cast<struct region_devres *>(res);
	__release_region(this_->parent, this_->start, this_->n);
}

int devm_region_match(struct device *, void *res, void *match_data)
{
	struct region_devres *this_ = static_cast<struct region_devres *>(res);
	struct region_devres *match = static_cast<struct region_devres *>(match_data);
	return this_->parent == match->parent && this_->start == match->start && this_->n == match->n;
}
} // namespace

extern "C" struct resource *__devm_request_region(struct device *dev, struct resource *parent, resource_size_t start,
						  resource_size_t n, const char *name)
{
	struct region_devres *dr =
		static_cast<struct region_devres *>(devres_alloc(devm_region_release, sizeof(*dr), GFP_KERNEL));
	if (!dr)
		return nullptr;
	dr->parent = parent;
	dr->start = start;
	dr->n = n;
	struct resource *res = __request_region(parent, start, n, name, 0);
	if (res)
		devres_add(dev, dr);
	else
		devres_free(dr);
	return res;
}

extern "C" void __devm_release_region(struct device *dev, struct resource *parent, resource_size_t start,
				      resource_size_t n)
{
	struct region_devres match_data = {parent, start, n};
	__release_region(parent, start, n);
	WARN_ON(devres_destroy(dev, devm_region_release, devm_region_match, &match_data));
}

namespace {
void devm_resource_release(struct device *, void *ptr)
{
	release_resource(*static_cast<struct resource **>(ptr));
}

int devm_resource_match(struct device *, void *res, void *data)
{
	return *static_cast<struct resource **>(res) == data;
}
} // namespace

extern "C" int devm_request_resource(struct device *dev, struct resource *root, struct resource *new_)
{
	auto **ptr = static_cast<struct resource **>(
		devres_alloc(devm_resource_release, sizeof(struct resource *), GFP_KERNEL));
	if (!ptr)
		return -ENOMEM;
	*ptr = new_;
	struct resource *conflict = request_resource_conflict(root, new_);
	if (conflict) {
		dev_err(dev, "resource collision: %pR conflicts with %s %pR\n", new_, conflict->name, conflict);
		devres_free(ptr);
		return -EBUSY;
	}
	devres_add(dev, ptr);
	return 0;
}

extern "C" void devm_release_resource(struct device *dev, struct resource *new_)
{
	WARN_ON(devres_release(dev, devm_resource_release, devm_resource_match, new_));
}

extern "C" void __iomem *devm_ioremap(struct device *dev, resource_size_t offset, resource_size_t size)
{
	return __devm_ioremap(dev, offset, size, DEVM_IOREMAP);
}

extern "C" void __iomem *devm_ioremap_uc(struct device *dev, resource_size_t offset, resource_size_t size)
{
	return __devm_ioremap(dev, offset, size, DEVM_IOREMAP_UC);
}

extern "C" void __iomem *devm_ioremap_wc(struct device *dev, resource_size_t offset, resource_size_t size)
{
	return __devm_ioremap(dev, offset, size, DEVM_IOREMAP_WC);
}

extern "C" void devm_iounmap(struct device *dev, void __iomem *addr)
{
	WARN_ON(devres_destroy(dev, devm_ioremap_release, devm_ioremap_match, (void *)addr));
	iounmap(addr);
}

namespace {
void devm_ioport_map_release(struct device *, void *res)
{
	ioport_unmap(*static_cast<void __iomem **>(res));
}

int devm_ioport_map_match(struct device *, void *res, void *match_data)
{
	return *static_cast<void **>(res) == match_data;
}
} // namespace

extern "C" void __iomem *devm_ioport_map(struct device *dev, unsigned long port, unsigned int nr)
{
	void __iomem **ptr =
		static_cast<void __iomem **>(devres_alloc(devm_ioport_map_release, sizeof(*ptr), GFP_KERNEL));
	if (!ptr)
		return nullptr;
	void __iomem *addr = ioport_map(port, nr);
	if (addr) {
		*ptr = addr;
		devres_add(dev, ptr);
	} else {
		devres_free(ptr);
	}
	return addr;
}

extern "C" void devm_ioport_unmap(struct device *dev, void __iomem *addr)
{
	ioport_unmap(addr);
	WARN_ON(devres_destroy(dev, devm_ioport_map_release, devm_ioport_map_match, (void *)addr));
}

extern "C" void __iomem *devm_ioremap_resource(struct device *dev, const struct resource *res)
{
	return __devm_ioremap_resource(dev, res, DEVM_IOREMAP);
}

extern "C" void __iomem *devm_ioremap_resource_wc(struct device *dev, const struct resource *res)
{
	return __devm_ioremap_resource(dev, res, DEVM_IOREMAP_WC);
}

extern "C" void __iomem *devm_of_iomap(struct device *dev, struct device_node *node, int index, resource_size_t *size)
{
	struct resource res;
	if (of_address_to_resource(node, index, &res))
		return static_cast<void __iomem *>(ERR_PTR(-EINVAL));
	if (size)
		*size = resource_size(&res);
	return devm_ioremap_resource(dev, &res);
}

extern "C" void __iowrite32_copy(void __iomem *to, const void *from, size_t count)
{
	u32 __iomem *dst = static_cast<u32 __iomem *>(to);
	const u32 *src = static_cast<const u32 *>(from);
	for (const u32 *end = src + count; src < end; src++, dst++)
		writel_relaxed(*src, dst);
}

extern "C" void __ioread32_copy(void *to, const void __iomem *from, size_t count)
{
	u32 *dst = static_cast<u32 *>(to);
	const u32 __iomem *src = static_cast<const u32 __iomem *>(from);
	for (const u32 __iomem *end = src + count; src < end; src++, dst++)
		*dst = readl_relaxed(src);
}

extern "C" void __iowrite64_copy(void __iomem *to, const void *from, size_t count)
{
	__iowrite32_copy(to, from, count * 2);
}

extern "C" int check_signature(const volatile void __iomem *io_addr, const unsigned char *signature, int length)
{
	const volatile u8 __iomem *p = static_cast<const volatile u8 __iomem *>(io_addr);
	while (length--) {
		if (readb_relaxed(p) != *signature)
			return 0;
		p++;
		signature++;
	}
	return 1;
}

// Exported to modules.
EXPORT_SYMBOL_GPL(devm_ioremap_resource);
EXPORT_SYMBOL_GPL(devm_kmalloc);
