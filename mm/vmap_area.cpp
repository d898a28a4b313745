// The kernel virtual address allocator: busy and free ranges in two
// red-black trees with sorted lists beside them, the free tree augmented
// with the largest free size of each subtree for a logarithmic lowest-first
// fit, and lazy freeing whose TLB flush is batched over many ranges.
#include "vmalloc_internal.h"

#include <ovrin/atomic.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/mm.h>
#include <ovrin/notifier.h>
#include <ovrin/printk.h>
#include <ovrin/rbtree_augmented.h>
#include <ovrin/sched.h>
#include <ovrin/lock_held.h>

using namespace vmalloc_detail;

extern "C" {
DEFINE_SPINLOCK(vmap_area_lock);
DEFINE_MUTEX(vmap_purge_lock);
LIST_HEAD(vmap_area_list);
LLIST_HEAD(vmap_purge_list);
struct kmem_cache *vmap_area_cachep;
bool vmap_initialized;
}

namespace {

DEFINE_SPINLOCK(free_vmap_area_lock);
struct rb_root vmap_area_root = RB_ROOT;
struct rb_root free_vmap_area_root = RB_ROOT;
LIST_HEAD(free_vmap_area_list);
atomic_long_t vmap_lazy_nr;
struct vmap_area *ne_fit_preload_node;
BLOCKING_NOTIFIER_HEAD(vmap_notify_list);

constexpr unsigned long LAZY_MAX_PAGES = 8192;

unsigned long va_size_of(struct vmap_area *va)
{
	return va_size(va);
}

unsigned long get_subtree_max_size(struct rb_node *node)
{
	return node ? rb_entry(node, struct vmap_area, rb_node)->subtree_max_size : 0;
}

RB_DECLARE_CALLBACKS_MAX(static, free_vmap_area_rb_augment_cb, struct vmap_area, rb_node, unsigned long,
			 subtree_max_size, va_size_of)

// Where va belongs below the starting point; null (after the warning) when
// it overlaps a range already in the tree.
struct rb_node **find_va_links(struct vmap_area *va, struct rb_root *root, struct rb_node *from,
			       struct rb_node **parent)
{
	struct rb_node **link;
	if (root) {
		link = &root->rb_node;
		if (!*link) {
			*parent = nullptr;
			return link;
		}
	} else {
		link = &from;
	}

	struct vmap_area *tmp;
	do {
		tmp = rb_entry(*link, struct vmap_area, rb_node);
		if (va->va_start < tmp->va_end && va->va_end <= tmp->va_start) {
			link = &(*link)->rb_left;
		} else if (va->va_end > tmp->va_start && va->va_start >= tmp->va_end) {
			link = &(*link)->rb_right;
		} else {
			WARN(1, "vmalloc bug: 0x%lx-0x%lx overlaps with 0x%lx-0x%lx\n", va->va_start, va->va_end,
			     tmp->va_start, tmp->va_end);
			return nullptr;
		}
	} while (*link);
	*parent = &tmp->rb_node;
	return link;
}

// The list entry the new node goes in front of.
struct list_head *get_va_next_sibling(struct rb_node *parent, struct rb_node **link, struct list_head *head)
{
	if (!parent)
		return head;
	struct list_head *list = &rb_entry(parent, struct vmap_area, rb_node)->list;
	return &parent->rb_right == link ? list->next : list;
}

void link_va(struct vmap_area *va, struct rb_root *root, struct rb_node *parent, struct rb_node **link,
	     struct list_head *head)
{
	struct list_head *next = get_va_next_sibling(parent, link, head);
	rb_link_node(&va->rb_node, parent, link);
	if (root == &free_vmap_area_root) {
		// Zero first: the propagation after insertion sets the real value.
		va->subtree_max_size = 0;
		rb_insert_augmented(&va->rb_node, root, &free_vmap_area_rb_augment_cb);
	} else {
		rb_insert_color(&va->rb_node, root);
	}
	list_add_tail(&va->list, next);
}

void unlink_va(struct vmap_area *va, struct rb_root *root)
{
	if (WARN_ON(RB_EMPTY_NODE(&va->rb_node)))
		return;
	if (root == &free_vmap_area_root)
		rb_erase_augmented(&va->rb_node, root, &free_vmap_area_rb_augment_cb);
	else
		rb_erase(&va->rb_node, root);
	list_del(&va->list);
	RB_CLEAR_NODE(&va->rb_node);
}

void augment_tree_propagate_from(struct vmap_area *va)
{
	free_vmap_area_rb_augment_cb_propagate(&va->rb_node, nullptr);
}

void insert_vmap_area(struct vmap_area *va, struct rb_root *root, struct list_head *head)
{
	struct rb_node *parent;
	struct rb_node **link = find_va_links(va, root, nullptr, &parent);
	if (link)
		link_va(va, root, parent, link, head);
}

void insert_vmap_area_augment(struct vmap_area *va, struct rb_node *from, struct rb_root *root, struct list_head *head)
{
	struct rb_node *parent;
	struct rb_node **link =
		from ? find_va_links(va, nullptr, from, &parent) : find_va_links(va, root, nullptr, &parent);
	if (link) {
		link_va(va, root, parent, link, head);
		augment_tree_propagate_from(va);
	}
}

// Returns a freed range to the free tree, merged with the free neighbours
// it touches; a range that overlaps free space is dropped.
struct vmap_area *merge_or_add_vmap_area(struct vmap_area *va, struct rb_root *root, struct list_head *head)
{
	struct rb_node *parent;
	struct rb_node **link = find_va_links(va, root, nullptr, &parent);
	if (!link) {
		kmem_cache_free(vmap_area_cachep, va);
		return nullptr;
	}

	struct list_head *next = get_va_next_sibling(parent, link, head);
	bool merged = false;
	if (next != head) {
		struct vmap_area *sibling = list_entry(next, struct vmap_area, list);
		if (sibling->va_start == va->va_end) {
			sibling->va_start = va->va_start;
			kmem_cache_free(vmap_area_cachep, va);
			va = sibling;
			merged = true;
		}
	}
	if (next->prev != head) {
		struct vmap_area *sibling = list_entry(next->prev, struct vmap_area, list);
		if (sibling->va_end == va->va_start) {
			if (merged)
				unlink_va(va, root);
			sibling->va_end = va->va_end;
			kmem_cache_free(vmap_area_cachep, va);
			va = sibling;
			merged = true;
		}
	}
	if (!merged)
		link_va(va, root, parent, link, head);
	augment_tree_propagate_from(va);
	return va;
}

bool is_within_this_va(struct vmap_area *va, unsigned long size, unsigned long align, unsigned long vstart)
{
	unsigned long nva_start = va->va_start > vstart ? align_up(va->va_start, align) : align_up(vstart, align);
	if (nva_start + size < nva_start || nva_start < vstart)
		return false;
	return nva_start + size <= va->va_end;
}

// The lowest free range that holds the request, through the subtree maxima.
struct vmap_area *find_vmap_lowest_match(unsigned long size, unsigned long align, unsigned long vstart)
{
	unsigned long length = size + align - 1;
	struct rb_node *node = free_vmap_area_root.rb_node;
	while (node) {
		struct vmap_area *va = rb_entry(node, struct vmap_area, rb_node);
		if (get_subtree_max_size(node->rb_left) >= length && vstart < va->va_start) {
			node = node->rb_left;
			continue;
		}
		if (is_within_this_va(va, size, align, vstart))
			return va;
		if (get_subtree_max_size(node->rb_right) >= length) {
			node = node->rb_right;
			continue;
		}
		// Climb: an ancestor, or its right subtree, may still hold it.
		while ((node = rb_parent(node))) {
			va = rb_entry(node, struct vmap_area, rb_node);
			if (is_within_this_va(va, size, align, vstart))
				return va;
			if (get_subtree_max_size(node->rb_right) >= length && vstart <= va->va_start) {
				node = node->rb_right;
				break;
			}
		}
	}
	return nullptr;
}

enum fit_type { NOTHING_FIT, FL_FIT_TYPE, LE_FIT_TYPE, RE_FIT_TYPE, NE_FIT_TYPE };

fit_type classify_va_fit_type(struct vmap_area *va, unsigned long nva_start, unsigned long size)
{
	unsigned long nva_end = nva_start + size;
	if (nva_start < va->va_start || nva_end > va->va_end)
		return NOTHING_FIT;
	if (va->va_start == nva_start)
		return va->va_end == nva_end ? FL_FIT_TYPE : LE_FIT_TYPE;
	return va->va_end == nva_end ? RE_FIT_TYPE : NE_FIT_TYPE;
}

int adjust_va_to_fit_type(struct vmap_area *va, unsigned long nva_start, unsigned long size, fit_type type)
{
	struct vmap_area *lva = nullptr;
	switch (type) {
	case FL_FIT_TYPE:
		unlink_va(va, &free_vmap_area_root);
		kmem_cache_free(vmap_area_cachep, va);
		return 0;
	case LE_FIT_TYPE:
		va->va_start += size;
		break;
	case RE_FIT_TYPE:
		va->va_end = nva_start;
		break;
	case NE_FIT_TYPE:
		lva = ne_fit_preload_node;
		ne_fit_preload_node = nullptr;
		if (!lva)
			lva = static_cast<struct vmap_area *>(kmem_cache_alloc(vmap_area_cachep, GFP_NOWAIT));
		if (!lva)
			return -1;
		lva->va_start = va->va_start;
		lva->va_end = nva_start;
		va->va_start = nva_start + size;
		break;
	default:
		return -1;
	}
	augment_tree_propagate_from(va);
	if (lva)
		insert_vmap_area_augment(lva, &va->rb_node, &free_vmap_area_root, &free_vmap_area_list);
	return 0;
}

// The start of the carved range, or vend when nothing fits.
unsigned long __alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend)
{
	struct vmap_area *va = find_vmap_lowest_match(size, align, vstart);
	if (!va)
		return vend;
	unsigned long nva_start = va->va_start > vstart ? align_up(va->va_start, align) : align_up(vstart, align);
	if (nva_start + size > vend)
		return vend;
	fit_type type = classify_va_fit_type(va, nva_start, size);
	if (WARN_ON_ONCE(type == NOTHING_FIT))
		return vend;
	if (adjust_va_to_fit_type(va, nva_start, size, type))
		return vend;
	return nva_start;
}

bool __purge_vmap_area_lazy(unsigned long start, unsigned long end)
{
	struct llist_node *valist = llist_del_all(&vmap_purge_list);
	if (!valist)
		return false;

	struct vmap_area *va, *n_va;
	llist_for_each_entry(va, valist, purge_list) {
		if (va->va_start < start)
			start = va->va_start;
		if (va->va_end > end)
			end = va->va_end;
	}
	flush_tlb_kernel_range(start, end);

	const long resched_threshold = 2 * LAZY_MAX_PAGES;
	spin_lock(&free_vmap_area_lock);
	llist_for_each_entry_safe(va, n_va, valist, purge_list) {
		long nr = static_cast<long>(va_size(va) >> PAGE_SHIFT);
		merge_or_add_vmap_area(va, &free_vmap_area_root, &free_vmap_area_list);
		atomic_long_sub(nr, &vmap_lazy_nr);
		if (atomic_long_read(&vmap_lazy_nr) < resched_threshold) {
			spin_unlock(&free_vmap_area_lock);
			_cond_resched();
			spin_lock(&free_vmap_area_lock);
		}
	}
	spin_unlock(&free_vmap_area_lock);
	// The count may have been raised by set_iounmap_nonlazy without pages
	// behind it; with nothing left to purge it must not keep every later
	// lazy free purging.
	if (!READ_ONCE(vmap_purge_list.first))
		atomic_long_set(&vmap_lazy_nr, 0);
	return true;
}

void purge_vmap_area_lazy()
{
	ovrin::mutex_guard purge(vmap_purge_lock);
	purge_fragmented_blocks_allcpus();
	__purge_vmap_area_lazy(ULONG_MAX, 0);
}

// Fills the spare record used by a middle split, outside the free-tree lock.
void preload_ne_fit(gfp_t gfp_mask)
{
	if (ne_fit_preload_node)
		return;
	auto *pva = static_cast<struct vmap_area *>(kmem_cache_alloc(vmap_area_cachep, gfp_mask));
	ovrin::spin_lock_guard lock(free_vmap_area_lock);
	if (pva && ne_fit_preload_node)
		kmem_cache_free(vmap_area_cachep, pva);
	else if (!ne_fit_preload_node)
		ne_fit_preload_node = pva;
}

bool vmap_warn_ratelimit()
{
	// The kernel's message rate limit: the first ten reports.
	static unsigned reports;
	return reports++ < 10;
}

} // namespace

extern "C" struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
					     unsigned long vend, int, gfp_t gfp_mask)
{
	BUG_ON(!size);
	BUG_ON(size & ~PAGE_MASK);
	BUG_ON(!is_power_of_2(align));
	if (unlikely(!vmap_initialized))
		return static_cast<struct vmap_area *>(ERR_PTR(-EBUSY));
	_cond_resched();
	gfp_mask &= GFP_RECLAIM_MASK;

	auto *va = static_cast<struct vmap_area *>(kmem_cache_alloc(vmap_area_cachep, gfp_mask));
	if (unlikely(!va))
		return static_cast<struct vmap_area *>(ERR_PTR(-ENOMEM));

	bool purged = false;
	for (;;) {
		preload_ne_fit(gfp_mask);
		unsigned long addr;
		{
			ovrin::spin_lock_guard lock(free_vmap_area_lock);
			addr = __alloc_vmap_area(size, align, vstart, vend);
		}

		if (addr != vend) {
			va->va_start = addr;
			va->va_end = addr + size;
			va->vm = nullptr;
			{
				ovrin::spin_lock_guard lock(vmap_area_lock);
				insert_vmap_area(va, &vmap_area_root, &vmap_area_list);
			}
			BUG_ON(va->va_start & (align - 1));
			BUG_ON(va->va_start < vstart);
			BUG_ON(va->va_end > vend);
			return va;
		}

		if (!purged) {
			purge_vmap_area_lazy();
			purged = true;
			continue;
		}
		if (gfpflags_allow_blocking(gfp_mask)) {
			unsigned long freed = 0;
			blocking_notifier_call_chain(&vmap_notify_list, 0, &freed);
			if (freed > 0) {
				purged = false;
				continue;
			}
		}
		break;
	}

	if (!(gfp_mask & __GFP_NOWARN) && vmap_warn_ratelimit())
		pr_warn("vmap allocation for size %lu failed: use vmalloc=<size> to increase size\n", size);
	kmem_cache_free(vmap_area_cachep, va);
	return static_cast<struct vmap_area *>(ERR_PTR(-EBUSY));
}

// Returns a range to the free tree at once, without a TLB flush: for ranges
// that were never mapped.
extern "C" void free_vmap_area(struct vmap_area *va)
{
	{
		ovrin::spin_lock_guard lock(vmap_area_lock);
		unlink_va(va, &vmap_area_root);
	}
	ovrin::spin_lock_guard lock(free_vmap_area_lock);
	merge_or_add_vmap_area(va, &free_vmap_area_root, &free_vmap_area_list);
}

extern "C" void free_vmap_area_noflush(struct vmap_area *va)
{
	{
		ovrin::spin_lock_guard lock(vmap_area_lock);
		unlink_va(va, &vmap_area_root);
	}

	unsigned long nr_lazy = static_cast<unsigned long>(
		atomic_long_add_return(static_cast<long>(va_size(va) >> PAGE_SHIFT), &vmap_lazy_nr));
	llist_add(&va->purge_list, &vmap_purge_list);
	if (unlikely(nr_lazy > LAZY_MAX_PAGES) && mutex_trylock(&vmap_purge_lock)) {
		__purge_vmap_area_lazy(ULONG_MAX, 0);
		mutex_unlock(&vmap_purge_lock);
	}
}

extern "C" void free_unmap_vmap_area(struct vmap_area *va)
{
	flush_cache_all();
	unmap_kernel_range_noflush(va->va_start, va_size(va));
	free_vmap_area_noflush(va);
}

extern "C" struct vmap_area *__find_vmap_area(unsigned long addr)
{
	struct rb_node *n = vmap_area_root.rb_node;
	while (n) {
		struct vmap_area *va = rb_entry(n, struct vmap_area, rb_node);
		if (addr < va->va_start)
			n = n->rb_left;
		else if (addr >= va->va_end)
			n = n->rb_right;
		else
			return va;
	}
	return nullptr;
}

extern "C" struct vmap_area *find_vmap_area(unsigned long addr)
{
	ovrin::spin_lock_guard lock(vmap_area_lock);
	return __find_vmap_area(addr);
}

extern "C" void set_iounmap_nonlazy(void)
{
	atomic_long_set(&vmap_lazy_nr, LAZY_MAX_PAGES + 1);
}

extern "C" unsigned long vmap_lazy_pages(void)
{
	return static_cast<unsigned long>(atomic_long_read(&vmap_lazy_nr));
}

extern "C" __cold int register_vmap_purge_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&vmap_notify_list, nb);
}

extern "C" __cold int unregister_vmap_purge_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&vmap_notify_list, nb);
}

extern "C" bool is_vmalloc_addr(const void *x)
{
	unsigned long addr = reinterpret_cast<unsigned long>(x);
	return addr >= VMALLOC_START && addr < VMALLOC_END;
}

extern "C" bool is_vmalloc_or_module_addr(const void *x)
{
	unsigned long addr = reinterpret_cast<unsigned long>(x);
	if (addr >= MODULES_VADDR && addr < MODULES_END)
		return true;
	return is_vmalloc_addr(x);
}

namespace {

struct vmap_area *new_free_record(unsigned long start, unsigned long end)
{
	auto *va = static_cast<struct vmap_area *>(kmem_cache_zalloc(vmap_area_cachep, GFP_NOWAIT));
	if (WARN_ON_ONCE(!va))
		return nullptr;
	va->va_start = start;
	va->va_end = end;
	return va;
}

// Free space is everything from 1 to the top that no early area holds.
void vmap_init_free_space()
{
	unsigned long vmap_start = 1;
	const unsigned long vmap_end = ULONG_MAX;
	struct vmap_area *busy;
	list_for_each_entry(busy, &vmap_area_list, list) {
		if (busy->va_start > vmap_start) {
			if (struct vmap_area *free = new_free_record(vmap_start, busy->va_start))
				insert_vmap_area_augment(free, nullptr, &free_vmap_area_root, &free_vmap_area_list);
		}
		vmap_start = busy->va_end;
	}
	if (vmap_end > vmap_start) {
		if (struct vmap_area *free = new_free_record(vmap_start, vmap_end))
			insert_vmap_area_augment(free, nullptr, &free_vmap_area_root, &free_vmap_area_list);
	}
}

} // namespace

extern "C" void vmalloc_init(void)
{
	vmap_area_cachep = kmem_cache_create("vmap_area", sizeof(struct vmap_area), alignof(struct vmap_area),
					     SLAB_PANIC, nullptr);
	vfree_deferred_init();

	for (struct vm_struct *tmp = vmlist; tmp; tmp = tmp->next) {
		auto *va = static_cast<struct vmap_area *>(kmem_cache_zalloc(vmap_area_cachep, GFP_NOWAIT));
		if (WARN_ON_ONCE(!va))
			continue;
		va->va_start = reinterpret_cast<unsigned long>(tmp->addr);
		va->va_end = va->va_start + tmp->size;
		va->vm = tmp;
		insert_vmap_area(va, &vmap_area_root, &vmap_area_list);
	}
	vmap_init_free_space();
	vmap_initialized = true;
}

extern "C" long vmap_free_tree_check(void)
{
	long n = 0;
	unsigned long prev_end = 0;
	struct vmap_area *va;
	ovrin::spin_lock_guard lock(free_vmap_area_lock);
	struct rb_node *node = rb_first(&free_vmap_area_root);
	list_for_each_entry(va, &free_vmap_area_list, list) {
		if (!node || &va->rb_node != node || va->va_start >= va->va_end || (n && va->va_start <= prev_end))
			return -1;
		unsigned long m = va_size(va);
		if (get_subtree_max_size(node->rb_left) > m)
			m = get_subtree_max_size(node->rb_left);
		if (get_subtree_max_size(node->rb_right) > m)
			m = get_subtree_max_size(node->rb_right);
		if (va->subtree_max_size != m)
			return -1;
		prev_end = va->va_end;
		node = rb_next(node);
		n++;
	}
	return node ? -1 : n;
}

extern "C" bool vmap_free_range_at(unsigned long addr, unsigned long *start, unsigned long *end)
{
	struct vmap_area *va;
	ovrin::spin_lock_guard lock(free_vmap_area_lock);
	list_for_each_entry(va, &free_vmap_area_list, list) {
		if (addr >= va->va_start && addr < va->va_end) {
			*start = va->va_start;
			*end = va->va_end;
			return true;
		}
	}
	return false;
}

extern "C" void vm_unmap_aliases(void)
{
	_vm_unmap_aliases(ULONG_MAX, 0, 0);
}

extern "C" bool vmap_purge_lazy_locked(unsigned long start, unsigned long end)
{
	lock_held(&vmap_purge_lock);
	return __purge_vmap_area_lazy(start, end);
}
