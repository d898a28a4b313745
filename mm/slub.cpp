// SLUB: how a cache's slots are laid out and its slab order chosen, its node
// and per-CPU structures, making and freeing slab pages (with the shuffled
// free list), the bootstrap of the allocator's own two caches, the boot
// options, and shutting a cache down.
#include "slab.h"

#include <ovrin/bitops.h>
#include <ovrin/cmdline.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/percpu.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/rcupdate.h>
#include <ovrin/reciprocal_div.h>
#include <ovrin/string.h>

#define OO_SHIFT 16
#define MAX_OBJS_PER_PAGE 32767
#define MAX_PARTIAL 10
#define MIN_PARTIAL 5

struct kmem_cache *kmem_cache_node;
unsigned int slub_min_order;
unsigned int slub_max_order = 3; // PAGE_ALLOC_COSTLY_ORDER
unsigned int slub_min_objects;

static int __init setup_slub_min_order(char *str)
{
	get_option(&str, reinterpret_cast<int *>(&slub_min_order));
	return 1;
}
__setup("slub_min_order=", setup_slub_min_order);

static int __init setup_slub_max_order(char *str)
{
	get_option(&str, reinterpret_cast<int *>(&slub_max_order));
	if (slub_max_order > MAX_ORDER - 1)
		slub_max_order = MAX_ORDER - 1;
	return 1;
}
__setup("slub_max_order=", setup_slub_max_order);

static int __init setup_slub_min_objects(char *str)
{
	get_option(&str, reinterpret_cast<int *>(&slub_min_objects));
	return 1;
}
__setup("slub_min_objects=", setup_slub_min_objects);

// ---------------------------------------------------------------------------
// Layout.

static unsigned int slab_order(unsigned int size, unsigned int min_objects, unsigned int max_order,
			       unsigned int fract_leftover)
{
	unsigned int min_order = slub_min_order;

	if ((PAGE_SIZE << min_order) / size > MAX_OBJS_PER_PAGE)
		return get_order(size * MAX_OBJS_PER_PAGE) - 1;

	unsigned int order = get_order(min_objects * size);
	if (order < min_order)
		order = min_order;
	for (; order <= max_order; order++) {
		unsigned int slab_size = (unsigned int)PAGE_SIZE << order;
		if (slab_size % size <= slab_size / fract_leftover)
			break;
	}
	return order;
}

static int calculate_order(unsigned int size)
{
	unsigned int min_objects = slub_min_objects ? slub_min_objects : 8;
	unsigned int max_objects = ((unsigned int)PAGE_SIZE << slub_max_order) / size;
	if (min_objects > max_objects)
		min_objects = max_objects;

	// Prefer several objects per slab with little waste; give up on waste
	// before giving up on objects.
	while (min_objects > 1) {
		for (unsigned int fraction = 16; fraction >= 4; fraction /= 2) {
			unsigned int order = slab_order(size, min_objects, slub_max_order, fraction);
			if (order <= slub_max_order)
				return int(order);
		}
		min_objects--;
	}

	unsigned int order = slab_order(size, 1, slub_max_order, 1);
	if (order <= slub_max_order)
		return int(order);
	order = slab_order(size, 1, MAX_ORDER, 1);
	if (order < MAX_ORDER)
		return int(order);
	return -ENOSYS;
}

static int calculate_sizes(struct kmem_cache *s)
{
	slab_flags_t flags = s->flags;
	unsigned int size = (s->object_size + 3) & ~3U;

	s->inuse = size;
	if ((flags & SLAB_DESTROY_BY_RCU) || s->ctor) {
		// The object must keep its contents while free: the free pointer
		// goes behind it.
		s->offset = size;
		size += sizeof(void *);
	} else {
		s->offset = (s->object_size / 2) & ~3U;
	}

	size = (size + s->align - 1) / s->align * s->align;
	s->size = size;
	s->reciprocal_size = reciprocal_value(size);

	int order = calculate_order(size);
	if (order < 0)
		return 0;

	s->allocflags = 0;
	if (order)
		s->allocflags |= __GFP_COMP;
	if (flags & SLAB_DMA)
		s->allocflags |= GFP_DMA;
	if (flags & SLAB_DMA32)
		s->allocflags |= GFP_DMA32;
	if (flags & SLAB_RECLAIM_ACCOUNT)
		s->allocflags |= __GFP_RECLAIMABLE;

	s->oo = oo_make(unsigned(order), size);
	s->min = oo_make(get_order(size), size);
	if (oo_objects(s->oo) > oo_objects(s->max))
		s->max = s->oo;

	return !!oo_objects(s->oo);
}

void set_min_partial(struct kmem_cache *s, unsigned long min)
{
	if (min < MIN_PARTIAL)
		min = MIN_PARTIAL;
	else if (min > MAX_PARTIAL)
		min = MAX_PARTIAL;
	s->min_partial = min;
}

static unsigned int ilog2_u32(u32 v)
{
	return unsigned(fls(v)) - 1;
}

// ---------------------------------------------------------------------------
// Slab pages.

static void init_kmem_cache_node(struct kmem_cache_node *n)
{
	n->nr_partial = 0;
	INIT_LIST_HEAD(&n->partial);
	n->nr_slabs = 0;
	n->total_objects = 0;
}

static struct page *alloc_slab_page(struct kmem_cache *s, gfp_t flags, struct kmem_cache_order_objects oo)
{
	unsigned int order = oo_order(oo);
	struct page *page = alloc_pages(flags, order);
	if (page)
		node_stat_pages(page, cache_vmstat_idx(s), 1L << order);
	return page;
}

// Next slot of the shuffled order that lies inside this slab.
static void *next_freelist_entry(struct kmem_cache *s, unsigned long *pos, void *start, unsigned long page_limit,
				 unsigned long freelist_count)
{
	unsigned int idx;
	do {
		idx = s->random_seq[*pos];
		*pos += 1;
		if (*pos >= freelist_count)
			*pos = 0;
	} while (unlikely(idx >= page_limit));
	return static_cast<u8 *>(start) + idx;
}

static void setup_object(struct kmem_cache *s, void *object)
{
	if (unlikely(s->ctor))
		s->ctor(object);
}

static bool shuffle_freelist(struct kmem_cache *s, struct page *page)
{
	if (page->objects < 2 || !s->random_seq)
		return false;

	unsigned long freelist_count = oo_objects(s->oo);
	unsigned long pos = get_random_u32() % freelist_count;
	unsigned long page_limit = (unsigned long)page->objects * s->size;
	void *start = page_address(page);

	void *cur = next_freelist_entry(s, &pos, start, page_limit, freelist_count);
	setup_object(s, cur);
	page->freelist = cur;
	for (unsigned int idx = 1; idx < page->objects; idx++) {
		void *next = next_freelist_entry(s, &pos, start, page_limit, freelist_count);
		setup_object(s, next);
		set_freepointer(s, cur, next);
		cur = next;
	}
	set_freepointer(s, cur, nullptr);
	return true;
}

struct page *allocate_slab(struct kmem_cache *s, gfp_t flags, int)
{
	struct kmem_cache_order_objects oo = s->oo;

	flags &= gfp_allowed_mask;
	bool enable_irqs = gfpflags_allow_blocking(flags);
	if (enable_irqs)
		local_irq_enable();

	flags |= s->allocflags;
	// The first attempt takes a high-order block only if one is free now.
	gfp_t alloc_gfp = (flags | __GFP_NOWARN | __GFP_NORETRY) & ~__GFP_NOFAIL;
	if ((alloc_gfp & __GFP_DIRECT_RECLAIM) && oo_order(oo) > oo_order(s->min))
		alloc_gfp = (alloc_gfp | __GFP_NOMEMALLOC) & ~__GFP_RECLAIM;

	struct page *page = alloc_slab_page(s, alloc_gfp, oo);
	if (unlikely(!page)) {
		oo = s->min;
		page = alloc_slab_page(s, flags, oo);
		if (unlikely(!page))
			goto out;
	}

	{
		// The reserve mark shares its word with the free list: read it first.
		bool pfmemalloc = page_is_pfmemalloc(page);
		page->objects = oo_objects(oo);
		page->slab_cache = s;
		__SetPageSlab(page);
		if (pfmemalloc)
			SetPageSlabPfmemalloc(page);
		else
			__ClearPageSlabPfmemalloc(page);
		page->freelist = nullptr;

		if (!shuffle_freelist(s, page)) {
			u8 *start = static_cast<u8 *>(page_address(page));
			u8 *p = start;
			page->freelist = p;
			for (unsigned int idx = 0; idx < page->objects; idx++) {
				setup_object(s, p);
				u8 *next = idx + 1 < page->objects ? p + s->size : nullptr;
				set_freepointer(s, p, next);
				p = next;
			}
		}
		page->inuse = page->objects;
		page->frozen = 1;
		// The node-structure cache's first slab comes before its node.
		if (s->node[0]) {
			s->node[0]->nr_slabs++;
			s->node[0]->total_objects += page->objects;
		}
	}
out:
	if (enable_irqs)
		local_irq_disable();
	return page;
}

struct page *new_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	if (unlikely(flags & 0xff800006U))
		flags = kmalloc_fix_flags(flags);
	return allocate_slab(s, flags & 0x3beee0U, node);
}

void __free_slab(struct kmem_cache *s, struct page *page)
{
	unsigned int order = compound_order(page);
	long pages = 1L << order;

	__ClearPageSlabPfmemalloc(page);
	__ClearPageSlab(page);
	page->slab_cache = nullptr;
	node_stat_pages(page, cache_vmstat_idx(s), -pages);
	__free_pages(page, order);
}

static void rcu_free_slab(struct callback_head *h)
{
	struct page *page = container_of(h, struct page, callback_head);
	__free_slab(page->slab_cache, page);
}

void free_slab(struct kmem_cache *s, struct page *page)
{
	// Counted off now: an RCU-delayed slab holds no objects any more.
	s->node[0]->nr_slabs--;
	s->node[0]->total_objects -= page->objects;
	if (unlikely(s->flags & SLAB_DESTROY_BY_RCU))
		call_rcu(&page->callback_head, rcu_free_slab);
	else
		__free_slab(s, page);
}

int init_cache_random_seq(struct kmem_cache *s)
{
	unsigned int count = oo_objects(s->oo);

	if (s->random_seq)
		return 0;
	int err = cache_random_seq_create(s, count, GFP_KERNEL);
	if (err) {
		printk(KERN_ERR "SLUB: Unable to initialize free list for %s\n", s->name);
		return err;
	}
	// Store byte offsets: the slab walk then only adds.
	if (s->random_seq)
		for (unsigned int i = 0; i < count; i++)
			s->random_seq[i] *= s->size;
	return 0;
}

// ---------------------------------------------------------------------------
// Node and per-CPU structures.

// The node structure of the node-structure cache itself, taken from its
// first slab before any cache can allocate.
static void __init early_kmem_cache_node_alloc(int node)
{
	BUG_ON(kmem_cache_node->size < sizeof(struct kmem_cache_node));

	struct page *page = new_slab(kmem_cache_node, GFP_NOWAIT, node);
	BUG_ON(!page);

	auto *n = static_cast<struct kmem_cache_node *>(page->freelist);
	BUG_ON(!n);
	page->freelist = get_freepointer(kmem_cache_node, n);
	page->inuse = 1;
	page->frozen = 0;
	kmem_cache_node->node[0] = n;
	init_kmem_cache_node(n);
	n->nr_partial++;
	n->nr_slabs = 1;
	n->total_objects = page->objects;
	list_add(&page->slab_list, &n->partial);
}

static void free_kmem_cache_nodes(struct kmem_cache *s)
{
	struct kmem_cache_node *n = s->node[0];
	s->node[0] = nullptr;
	if (n)
		kmem_cache_free(kmem_cache_node, n);
}

static int init_kmem_cache_nodes(struct kmem_cache *s)
{
	if (slab_state == DOWN) {
		early_kmem_cache_node_alloc(0);
		return 1;
	}
	auto *n = static_cast<struct kmem_cache_node *>(kmem_cache_alloc(kmem_cache_node, GFP_KERNEL));
	if (!n) {
		free_kmem_cache_nodes(s);
		return 0;
	}
	init_kmem_cache_node(n);
	s->node[0] = n;
	return 1;
}

static int alloc_kmem_cache_cpus(struct kmem_cache *s)
{
	s->cpu_slab =
		static_cast<struct kmem_cache_cpu *>(__alloc_percpu(sizeof(struct kmem_cache_cpu), 2 * sizeof(void *)));
	if (!s->cpu_slab)
		return 0;
	s->cpu_slab->tid = 0; // the CPU number
	return 1;
}

void __kmem_cache_release(struct kmem_cache *s)
{
	cache_random_seq_destroy(s);
	free_percpu(s->cpu_slab);
	s->cpu_slab = nullptr;
	free_kmem_cache_nodes(s);
}

int __kmem_cache_create(struct kmem_cache *s, slab_flags_t flags)
{
	s->flags = kmem_cache_flags(s->size, flags, s->name);
	if (!calculate_sizes(s))
		goto error;
	set_init_plan(s);
	set_min_partial(s, ilog2_u32(s->size) / 2);

	if (slab_state >= UP && init_cache_random_seq(s))
		goto error;
	if (!init_kmem_cache_nodes(s))
		goto error;
	if (!alloc_kmem_cache_cpus(s))
		goto error;

	if (slab_state <= UP)
		return 0;
	{
		int err = sysfs_slab_add(s);
		if (err)
			__kmem_cache_release(s);
		return err;
	}
error:
	__kmem_cache_release(s);
	return -EINVAL;
}

struct kmem_cache *__kmem_cache_alias(const char *name, unsigned int size, unsigned int align, slab_flags_t flags,
				      void (*ctor)(void *))
{
	struct kmem_cache *s = find_mergeable(size, align, flags, name, ctor);
	if (!s)
		return nullptr;

	s->refcount++;
	// The shared cache serves the larger of the two objects.
	if (s->object_size < size) {
		s->object_size = size;
		set_init_plan(s);
	}
	unsigned int inuse = (size + 3) & ~3U;
	if (s->inuse < inuse)
		s->inuse = inuse;

	if (sysfs_slab_alias(s, name)) {
		s->refcount--;
		return nullptr;
	}
	return s;
}

bool __kmem_cache_empty(struct kmem_cache *s)
{
	struct kmem_cache_node *n = s->node[0];
	return !n || !n->nr_partial;
}

int __kmem_cache_shutdown(struct kmem_cache *s)
{
	LIST_HEAD(discard);
	struct page *page, *h;
	struct kmem_cache_node *n = s->node[0];

	flush_all(s);
	BUG_ON(irqs_disabled());
	local_irq_disable();
	list_for_each_entry_safe(page, h, &n->partial, slab_list) {
		if (!page->inuse) {
			list_del(&page->slab_list);
			n->nr_partial--;
			list_add(&page->slab_list, &discard);
		}
	}
	local_irq_enable();
	list_for_each_entry_safe(page, h, &discard, slab_list)
		free_slab(s, page);
	// Slabs on no list are full ones: their objects are still in use too.
	return n->nr_partial || n->nr_slabs ? 1 : 0;
}

int slub_cpu_dead(unsigned int)
{
	struct kmem_cache *s;

	mutex_lock(&slab_mutex);
	list_for_each_entry(s, &slab_caches, list) {
		unsigned long flags;
		local_irq_save(flags);
		struct kmem_cache_cpu *c = s->cpu_slab;
		if (c->page)
			deactivate_slab(s, c->page, c->freelist, c);
		local_irq_restore(flags);
	}
	mutex_unlock(&slab_mutex);
	return 0;
}

// ---------------------------------------------------------------------------
// Start-up.

// Moves a static start-up descriptor into an object of the descriptor
// cache, and points its slabs at the copy.
static struct kmem_cache *__init bootstrap(struct kmem_cache *static_cache)
{
	auto *s = static_cast<struct kmem_cache *>(kmem_cache_zalloc(kmem_cache, GFP_NOWAIT));
	memcpy(s, static_cache, kmem_cache->object_size);

	// The copy's CPU slab goes back to the node first, so every slab of
	// the cache is on the partial list and can be re-pointed.
	unsigned long flags;
	local_irq_save(flags);
	struct kmem_cache_cpu *c = s->cpu_slab;
	if (c->page)
		deactivate_slab(s, c->page, c->freelist, c);
	local_irq_restore(flags);

	struct kmem_cache_node *n = s->node[0];
	struct page *p;
	list_for_each_entry(p, &n->partial, slab_list)
		p->slab_cache = s;
	list_add(&s->list, &slab_caches);
	return s;
}

void __init kmem_cache_init(void)
{
	static __initdata struct kmem_cache boot_kmem_cache, boot_kmem_cache_node;

	kmem_cache_node = &boot_kmem_cache_node;
	kmem_cache = &boot_kmem_cache;

	create_boot_cache(kmem_cache_node, "kmem_cache_node", sizeof(struct kmem_cache_node), SLAB_HWCACHE_ALIGN, 0, 0);
	slab_state = PARTIAL;

	create_boot_cache(kmem_cache, "kmem_cache",
			  offsetof(struct kmem_cache, node) + sizeof(struct kmem_cache_node *), SLAB_HWCACHE_ALIGN, 0,
			  0);

	kmem_cache = bootstrap(&boot_kmem_cache);
	kmem_cache_node = bootstrap(&boot_kmem_cache_node);

	setup_kmalloc_cache_index_table();
	create_kmalloc_caches(0);

	// The kmalloc caches exist now: give every cache its shuffled order.
	struct kmem_cache *s;
	mutex_lock(&slab_mutex);
	list_for_each_entry(s, &slab_caches, list)
		init_cache_random_seq(s);
	mutex_unlock(&slab_mutex);

	// A leaving CPU's slabs go back to their caches.
	cpuhp_setup_state_nocalls(CPUHP_SLUB_DEAD, "slub:dead", nullptr, slub_cpu_dead);

	printk(KERN_INFO "SLUB: HWalign=%d, Order=%u-%u, MinObjects=%u, CPUs=%u, Nodes=%u\n", 32, slub_min_order,
	       slub_max_order, slub_min_objects, 1U, 1U);
}

void __init kmem_cache_init_late(void)
{
}
