// SLUB below the common layer: slot layout and slab orders, constructors,
// the shuffled free lists of new slabs, the moves of slabs between the CPU,
// the partial list, full and free, bulk allocation and freeing, shrinking,
// and the user-copy check.
#include "slab_fixture.h"

using namespace slabtest;

namespace {

int ctor_calls;
void ctor_fill(void *obj)
{
	ctor_calls++;
	memset(obj, 0x77, 24);
}

// Objects of one cache grouped by slab, in allocation order.
constexpr unsigned int MAX_OBJS = 6 * 64;
void *objs[MAX_OBJS];

struct kmem_cache *plain_cache(const char *name, unsigned int size)
{
	return kmem_cache_create(name, size, 0, 0x800000, nullptr); // unmergeable
}

unsigned long free_of(struct page *page)
{
	return page->objects - page->inuse;
}

} // namespace

OVTEST(slub, kmalloc_cache_layouts)
{
	struct {
		unsigned int index;
		unsigned int size, offset, order, objects, min_order, min_objects, min_partial, align;
	} cases[] = {
		{5, 32, 16, 0, 128, 0, 128, 5, 32},   {6, 64, 32, 0, 64, 0, 64, 5, 64},
		{1, 96, 48, 0, 42, 0, 42, 5, 32},     {2, 192, 96, 0, 21, 0, 21, 5, 32},
		{10, 1024, 512, 1, 8, 0, 4, 5, 1024}, {13, 8192, 4096, 3, 4, 1, 1, 6, 8192},
	};
	for (const auto &c : cases) {
		struct kmem_cache *s = kmalloc_caches[KMALLOC_NORMAL][c.index];
		t->context = s->name;
		EXPECT_EQ(s->size, c.size);
		EXPECT_EQ(s->offset, c.offset);
		EXPECT_EQ(oo_order(s->oo), c.order);
		EXPECT_EQ(oo_objects(s->oo), c.objects);
		EXPECT_EQ(oo_order(s->min), c.min_order);
		EXPECT_EQ(oo_objects(s->min), c.min_objects);
		EXPECT_EQ(s->min_partial, (unsigned long)c.min_partial);
		EXPECT_EQ(s->align, c.align);
		EXPECT_EQ(s->usersize, c.size); // the whole object may go to user space
	}
	t->context = nullptr;
	// The allocator's own caches start from the cache-line alignment.
	EXPECT_EQ(kmem_cache->align, 32U);
	EXPECT_EQ(kmem_cache_node->align, 32U);
	EXPECT_EQ(kmem_cache->refcount, -1);
	EXPECT_EQ(kmem_cache_node->refcount, -1);
	EXPECT_TRUE(slab_is_available());
}

OVTEST(slub, order_choice_for_large_objects)
{
	// No order-3 slab holds three or more, so single-object orders are
	// tried; order 4 is the smallest that holds one.
	struct kmem_cache *s = plain_cache("test_40000", 40000);
	ASSERT_TRUE(s != nullptr);
	EXPECT_EQ(oo_order(s->oo), 4U);
	EXPECT_EQ(oo_objects(s->oo), 1U);
	EXPECT_TRUE(s->random_seq == nullptr); // one object: nothing to shuffle
	void *a = kmem_cache_alloc(s, GFP_KERNEL);
	void *b = kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_TRUE(a && b);
	EXPECT_TRUE(slab_of(a) != slab_of(b));
	EXPECT_EQ(compound_order(slab_of(a)), 4U);
	kmem_cache_free(s, a);
	kmem_cache_free(s, b);
	destroy(s);
}

OVTEST(slub, constructor_runs_on_every_slot_of_a_new_slab)
{
	struct kmem_cache *s = kmem_cache_create("test_ctor", 24, 0, 0, ctor_fill);
	ASSERT_TRUE(s != nullptr);
	// The object must survive while free: the free pointer goes behind it.
	EXPECT_EQ(s->offset, 24U);
	EXPECT_EQ(s->size, 32U);
	ctor_calls = 0;
	u8 *p = static_cast<u8 *>(kmem_cache_alloc(s, GFP_KERNEL));
	ASSERT_TRUE(p != nullptr);
	EXPECT_EQ(ctor_calls, int(oo_objects(s->oo)));
	// With a constructor only __GFP_ZERO clears: the constructed state is kept.
	for (int i = 0; i < 24; i++)
		if (p[i] != 0x77) {
			EXPECT_EQ(p[i], 0x77);
			break;
		}
	p[0] = 1;
	kmem_cache_free(s, p);
	u8 *q = static_cast<u8 *>(kmem_cache_alloc(s, GFP_KERNEL));
	EXPECT_TRUE(q == p);
	EXPECT_EQ(q[0], 1); // freed objects are not re-constructed
	EXPECT_EQ(q[1], 0x77);
	EXPECT_EQ(ctor_calls, int(oo_objects(s->oo)));
	kmem_cache_free(s, q);
	destroy(s);
}

OVTEST(slub, new_slabs_use_every_slot_once_in_shuffled_order)
{
	struct kmem_cache *s = plain_cache("test_shuffle", 100);
	ASSERT_TRUE(s != nullptr);
	unsigned int n = oo_objects(s->oo);
	ASSERT_TRUE(s->random_seq != nullptr);
	ASSERT_TRUE(n <= 64);

	void *first = kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_TRUE(first != nullptr);
	struct page *page = slab_of(first);
	u8 *base = static_cast<u8 *>(page_address(page));
	u64 seen = 0;
	bool in_order = true;
	objs[0] = first;
	for (unsigned int i = 1; i < n; i++) {
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
		ASSERT_TRUE(slab_of(objs[i]) == page);
		if (static_cast<u8 *>(objs[i]) != static_cast<u8 *>(objs[i - 1]) + s->size)
			in_order = false;
	}
	for (unsigned int i = 0; i < n; i++) {
		unsigned long off = static_cast<u8 *>(objs[i]) - base;
		EXPECT_EQ(off % s->size, 0UL);
		unsigned long slot = off / s->size;
		ASSERT_TRUE(slot < n);
		EXPECT_FALSE(seen & (1ULL << slot));
		seen |= 1ULL << slot;
	}
	EXPECT_FALSE(in_order);
	// The slab is used up: the next object comes from another one.
	void *next = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_TRUE(slab_of(next) != page);
	kmem_cache_free(s, next);
	for (unsigned int i = 0; i < n; i++)
		kmem_cache_free(s, objs[i]);
	destroy(s);
}

OVTEST(slub, slabs_move_between_full_partial_and_free)
{
	unsigned long before = settled_free_pages();
	struct kmem_cache *s = plain_cache("test_moves", 512);
	ASSERT_TRUE(s != nullptr);
	unsigned int per = oo_objects(s->oo);
	ASSERT_EQ(per, 8U);
	ASSERT_EQ(s->min_partial, 5UL);

	// Three slabs: two full ones on no list, the third the CPU's.
	for (unsigned int i = 0; i < 3 * per; i++)
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
	struct page *a = slab_of(objs[0]);
	struct page *b = slab_of(objs[per]);
	struct page *c = slab_of(objs[2 * per]);
	EXPECT_TRUE(s->cpu_slab->page == c);
	EXPECT_TRUE(s->cpu_slab->freelist == nullptr);
	EXPECT_EQ(nr_partial(s), 0UL);
	EXPECT_FALSE(a->frozen);
	EXPECT_TRUE(c->frozen);

	// A free to a full slab that is not the CPU's puts it on the partial
	// list, at the tail.
	kmem_cache_free(s, objs[0]);
	EXPECT_EQ(nr_partial(s), 1UL);
	kmem_cache_free(s, objs[per]);
	EXPECT_EQ(nr_partial(s), 2UL);
	EXPECT_TRUE(list_first_entry(&s->node[0]->partial, struct page, slab_list) == a);
	EXPECT_TRUE(list_last_entry(&s->node[0]->partial, struct page, slab_list) == b);

	// Emptied with fewer than min_partial partial slabs: kept, empty.
	for (unsigned int i = 1; i < per; i++)
		kmem_cache_free(s, objs[i]);
	EXPECT_EQ(a->inuse, 0U);
	EXPECT_EQ(nr_partial(s), 2UL);

	// With min_partial reached, the emptied slab goes back at once.
	s->min_partial = 2;
	unsigned long pages = free_pages_now();
	for (unsigned int i = per + 1; i < 2 * per; i++)
		kmem_cache_free(s, objs[i]);
	EXPECT_EQ(nr_partial(s), 1UL);
	EXPECT_EQ(free_pages_now(), pages + 1);

	// The CPU slab's objects return to the CPU freelist; an empty CPU
	// slab stays until it is flushed.
	for (unsigned int i = 2 * per; i < 3 * per; i++)
		kmem_cache_free(s, objs[i]);
	EXPECT_TRUE(s->cpu_slab->page == c);
	EXPECT_EQ(c->inuse, per);

	// The partial list serves before a new slab is made; the CPU slab's
	// freelist serves before either.
	void *x = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_TRUE(slab_of(x) == c);
	kmem_cache_free(s, x);

	destroy(s);
	EXPECT_EQ(settled_free_pages(), before);
}

OVTEST(slub, page_list_taken_when_the_cpu_list_runs_dry)
{
	struct kmem_cache *s = plain_cache("test_dry", 512);
	ASSERT_TRUE(s != nullptr);
	unsigned int per = oo_objects(s->oo);
	for (unsigned int i = 0; i < per; i++)
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
	struct page *c = slab_of(objs[0]);
	ASSERT_TRUE(s->cpu_slab->page == c);
	EXPECT_TRUE(s->cpu_slab->freelist == nullptr);
	EXPECT_EQ(c->inuse, per);

	// What an interrupt's free leaves behind when it races with the fast
	// path: the object on the frozen slab's own list.
	set_freepointer(s, objs[3], nullptr);
	c->freelist = objs[3];
	c->inuse = per - 1;

	void *x = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_TRUE(x == objs[3]);
	EXPECT_TRUE(s->cpu_slab->page == c); // still the CPU slab, still frozen
	EXPECT_TRUE(c->frozen);
	EXPECT_TRUE(c->freelist == nullptr);
	EXPECT_EQ(c->inuse, per);

	// With the page's list empty too, the slab is dropped for a new one.
	void *y = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_TRUE(slab_of(y) != c);
	EXPECT_FALSE(c->frozen);
	EXPECT_EQ(nr_partial(s), 0UL); // full: on no list
	kmem_cache_free(s, y);
	for (unsigned int i = 0; i < per; i++)
		kmem_cache_free(s, objs[i]);
	destroy(s);
}

OVTEST(slub, shrink_sorts_partial_slabs_fullest_first)
{
	unsigned long before = settled_free_pages();
	struct kmem_cache *s = plain_cache("test_shrink", 64);
	ASSERT_TRUE(s != nullptr);
	unsigned int per = oo_objects(s->oo);
	ASSERT_EQ(per, 64U);

	// Five slabs: four full, the fifth the CPU's with one object.
	for (unsigned int i = 0; i < 4 * per + 1; i++)
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
	struct page *slabs[5];
	for (unsigned int k = 0; k < 5; k++)
		slabs[k] = slab_of(objs[k * per]);
	// Leave 1, 40, 3 and 64 (all) objects free in the first four.
	const unsigned int frees[] = {1, 40, 3, 64};
	for (unsigned int k = 0; k < 4; k++)
		for (unsigned int i = 0; i < frees[k]; i++)
			kmem_cache_free(s, objs[k * per + i]);
	kmem_cache_free(s, objs[4 * per]); // the CPU slab empties too
	EXPECT_EQ(nr_partial(s), 4UL);

	unsigned long pages = free_pages_now();
	EXPECT_EQ(kmem_cache_shrink(s), 0);
	// The two empty slabs are gone; the rest run 1-free, 3-free, 40-free.
	EXPECT_EQ(free_pages_now(), pages + 2);
	ASSERT_EQ(nr_partial(s), 3UL);
	struct page *p;
	unsigned long want[] = {1, 3, 40};
	struct page *want_page[] = {slabs[0], slabs[2], slabs[1]};
	unsigned int i = 0;
	list_for_each_entry(p, &s->node[0]->partial, slab_list) {
		EXPECT_EQ(free_of(p), want[i]);
		EXPECT_TRUE(p == want_page[i]);
		i++;
	}

	for (unsigned int k = 0; k < 3; k++)
		for (unsigned int j = frees[k]; j < per; j++)
			kmem_cache_free(s, objs[k * per + j]);
	destroy(s);
	EXPECT_EQ(settled_free_pages(), before);
}

OVTEST(slub, bulk_allocation_across_new_slabs)
{
	unsigned long before = settled_free_pages();
	struct kmem_cache *s = plain_cache("test_bulk", 96);
	ASSERT_TRUE(s != nullptr);
	ASSERT_EQ(oo_objects(s->oo), 42U);
	unsigned long pages = free_pages_now();
	bool masked = irqs_disabled();
	ASSERT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL, 100, objs), 100);
	EXPECT_EQ(irqs_disabled(), masked); // the caller's interrupt state is kept
	EXPECT_EQ(free_pages_now(), pages - 3);
	for (unsigned int i = 0; i < 100; i++) {
		EXPECT_TRUE(all_zero(objs[i], 96));
		stamp(objs[i], 96, i);
	}
	for (unsigned int i = 0; i < 100; i++)
		if (!stamped(objs[i], 96, i)) {
			EXPECT_TRUE(stamped(objs[i], 96, i));
			break;
		}
	kmem_cache_free_bulk(s, 100, objs);
	for (unsigned int i = 0; i < 100; i++)
		EXPECT_TRUE(objs[i] == nullptr);
	destroy(s);
	EXPECT_EQ(settled_free_pages(), before);
}

// A failure gives back what was taken and leaves the caller's interrupt
// state as it was, open or masked.
OVTEST(slub, bulk_allocation_failure_gives_everything_back)
{
	static const struct {
		const char *row;
		gfp_t gfp;
		bool masked;
	} rows[] = {
		{"interrupts open", GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN, false},
		{"interrupts masked", GFP_NOWAIT | __GFP_NOWARN, true},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		struct kmem_cache *s = plain_cache("test_bulkfail", 96);
		ASSERT_TRUE(s != nullptr);
		// Take every page these requests may have but two: the third
		// slab cannot be made.  Reclaim may free what earlier users left
		// only on a later pass (a first pass ages what it finds), so ask
		// until several requests in a row get nothing.
		LIST_HEAD(hoard);
		struct page *page;
		for (int misses = 0; misses < 4;) {
			page = alloc_pages(r.gfp, 0);
			if (!page) {
				misses++;
				continue;
			}
			list_add(&page->lru, &hoard);
			misses = 0;
		}
		for (int i = 0; i < 2; i++) {
			page = list_first_entry(&hoard, struct page, lru);
			list_del(&page->lru);
			__free_pages(page, 0);
		}
		unsigned long flags;
		local_irq_save(flags);
		if (!r.masked)
			local_irq_enable();
		int got = kmem_cache_alloc_bulk(s, r.gfp, 100, objs);
		bool masked_after = irqs_disabled();
		local_irq_restore(flags);
		EXPECT_EQ(got, 0);
		EXPECT_EQ(masked_after, r.masked);
		// The objects taken went back: both slabs are empty again.
		struct page *p;
		list_for_each_entry(p, &s->node[0]->partial, slab_list)
			EXPECT_EQ(p->inuse, 0U);
		struct page *n;
		list_for_each_entry_safe(page, n, &hoard, lru) {
			list_del(&page->lru);
			__free_pages(page, 0);
		}
		destroy(s);
	}
	t->context = nullptr;
}

OVTEST(slub, bulk_free_without_a_cache)
{
	unsigned long before = settled_free_pages();
	void *p[3];
	p[0] = kmalloc(runtime(16384), GFP_KERNEL);
	p[1] = kmalloc(runtime(100), GFP_KERNEL);
	p[2] = kmalloc(runtime(100), GFP_KERNEL);
	ASSERT_TRUE(p[0] && p[1] && p[2]);
	kmem_cache_free_bulk(nullptr, 3, p);
	EXPECT_TRUE(p[0] == nullptr && p[1] == nullptr && p[2] == nullptr);
	EXPECT_EQ(settled_free_pages(), before);
	// Both objects are free again: the CPU list hands them back.
	void *a = kmalloc(runtime(100), GFP_KERNEL);
	void *b = kmalloc(runtime(100), GFP_KERNEL);
	EXPECT_TRUE(a != b);
	kfree(a);
	kfree(b);
}

OVTEST(slub, rcu_freed_caches_keep_objects_whole)
{
	struct kmem_cache *s = kmem_cache_create("test_rcu", 40, 0, SLAB_DESTROY_BY_RCU, nullptr);
	ASSERT_TRUE(s != nullptr);
	EXPECT_EQ(s->offset, 40U);
	EXPECT_EQ(s->size, 48U);
	u8 *p = static_cast<u8 *>(kmem_cache_alloc(s, GFP_KERNEL));
	ASSERT_TRUE(p != nullptr);
	EXPECT_EQ(ksize(p), size_t(40)); // the free pointer behind it is not the caller's
	memset(p, 0x3c, 40);
	kmem_cache_free(s, p);
	EXPECT_EQ(p[0], 0x3c);
	EXPECT_EQ(p[39], 0x3c);
	destroy(s);
}

OVTEST(slub, user_copy_window)
{
	struct kmem_cache *narrow = kmem_cache_create_usercopy("test_uc16", 32, 0, 0, 0, 16, nullptr);
	struct kmem_cache *wide = kmem_cache_create_usercopy("test_uc24", 32, 0, 0, 0, 24, nullptr);
	ASSERT_TRUE(narrow && wide);
	u8 *a = static_cast<u8 *>(kmem_cache_alloc(narrow, GFP_KERNEL));
	u8 *b = static_cast<u8 *>(kmem_cache_alloc(wide, GFP_KERNEL));
	__check_heap_object(b + 8, 16, slab_of(b), true);
	__check_heap_object(a, 16, slab_of(a), true);
	ovtest_capture_start();
	EXPECT_BUG(__check_heap_object(a + 8, 16, slab_of(a), true));
	ovtest_capture_stop();
	EXPECT_LOGGED(
		"usercopy: Kernel memory exposure attempt detected from SLUB object 'test_uc16' (offset 8, size 16)!");
	// With the fall-back on, a copy that stays inside the slot only warns;
	// one that leaves the slot is still refused.
	usercopy_fallback = true;
	ovtest_capture_start();
	__check_heap_object(a + 8, 16, slab_of(a), false);
	ovtest_capture_stop();
	EXPECT_LOGGED("Bad or missing usercopy whitelist? Kernel memory overwrite attempt detected to SLUB object "
		      "'test_uc16' (offset 8, size 16)!");
	EXPECT_BUG(__check_heap_object(a + 8, 32, slab_of(a), false));
	usercopy_fallback = false;
	kmem_cache_free(narrow, a);
	kmem_cache_free(wide, b);
	destroy(narrow);
	destroy(wide);
}

// The window's edges, byte for byte: bytes 8 to 23 of each 32-byte object.
OVTEST(slub, user_copy_window_edges)
{
	static const struct {
		unsigned long offset, n;
		bool allowed;
	} rows[] = {
		{8, 16, true}, {23, 1, true},  {12, 4, true},  {8, 17, false},
		{7, 1, false}, {7, 17, false}, {24, 1, false}, {23, 2, false},
	};
	struct kmem_cache *s = kmem_cache_create_usercopy("test_uc_edges", 32, 0, 0, 8, 16, nullptr);
	ASSERT_TRUE(s != nullptr);
	u8 *obj = static_cast<u8 *>(kmem_cache_alloc(s, GFP_KERNEL));
	ASSERT_TRUE(obj != nullptr);
	for (const auto &r : rows) {
		char row[32];
		snprintf(row, sizeof row, "bytes %lu+%lu", r.offset, r.n);
		t->context = row;
		ovtest_capture_start();
		if (r.allowed)
			__check_heap_object(obj + r.offset, r.n, slab_of(obj), true);
		else
			EXPECT_BUG(__check_heap_object(obj + r.offset, r.n, slab_of(obj), true));
		ovtest_capture_stop();
		EXPECT_EQ(ovtest_captured_contains("usercopy:"), !r.allowed);
	}
	t->context = nullptr;
	kmem_cache_free(s, obj);
	destroy(s);
}

// Many objects of caches of odd sizes, allocated and freed in random
// order, each checked for its own contents before it goes.
OVTEST(slub, random_use_pattern)
{
	struct {
		const char *name;
		unsigned int size, align;
		slab_flags_t flags;
	} kinds[] = {
		{"test_r1", 1, 0, 0},	   {"test_r7", 7, 0, 0},
		{"test_r13", 13, 16, 0},   {"test_r100", 100, 0, SLAB_HWCACHE_ALIGN},
		{"test_r200", 200, 64, 0}, {"test_r3000", 3000, 0, 0},
	};
	constexpr unsigned int NK = sizeof kinds / sizeof kinds[0];
	constexpr unsigned int SLOTS = 300;
	struct kmem_cache *caches[NK];
	static struct {
		void *obj;
		unsigned int kind;
		size_t len; // kmalloc slots: the requested length
	} live[SLOTS];

	unsigned long before = settled_free_pages();
	for (unsigned int k = 0; k < NK; k++) {
		caches[k] = kmem_cache_create(kinds[k].name, kinds[k].size, kinds[k].align, kinds[k].flags | 0x800000,
					      nullptr);
		ASSERT_TRUE(caches[k] != nullptr);
	}
	struct rnd_state rs;
	prandom_seed_state(&rs, 12345);
	unsigned int bad = 0;
	for (unsigned int step = 0; step < 6000; step++) {
		unsigned int i = prandom_u32_state(&rs) % SLOTS;
		auto &l = live[i];
		if (l.obj) {
			size_t len = l.len;
			if (!stamped(l.obj, len, i + step * 0) && !bad++)
				EXPECT_TRUE(stamped(l.obj, len, i));
			if (l.kind < NK)
				kmem_cache_free(caches[l.kind], l.obj);
			else
				kfree(l.obj);
			l.obj = nullptr;
			continue;
		}
		unsigned int kind = prandom_u32_state(&rs) % (NK + 1);
		if (kind < NK) {
			l.obj = kmem_cache_alloc(caches[kind], GFP_KERNEL);
			l.len = kinds[kind].size;
			unsigned int align =
				calculate_alignment(kinds[kind].flags, kinds[kind].align, kinds[kind].size);
			if (reinterpret_cast<unsigned long>(l.obj) % align && !bad++)
				EXPECT_EQ(reinterpret_cast<unsigned long>(l.obj) % align, 0UL);
		} else {
			l.len = 1 + prandom_u32_state(&rs) % 9000;
			l.obj = kmalloc(l.len, GFP_KERNEL);
		}
		ASSERT_TRUE(l.obj != nullptr);
		if (!all_zero(l.obj, l.len) && !bad++)
			EXPECT_TRUE(all_zero(l.obj, l.len));
		l.kind = kind;
		stamp(l.obj, l.len, i);
	}
	for (unsigned int i = 0; i < SLOTS; i++) {
		auto &l = live[i];
		if (!l.obj)
			continue;
		if (!stamped(l.obj, l.len, i) && !bad++)
			EXPECT_TRUE(stamped(l.obj, l.len, i));
		if (l.kind < NK)
			kmem_cache_free(caches[l.kind], l.obj);
		else
			kfree(l.obj);
		l.obj = nullptr;
	}
	for (auto *s : caches)
		destroy(s);
	EXPECT_EQ(settled_free_pages(), before);
}

namespace {

int run_option(const char *name, const char *value)
{
	static char buf[16];
	for (const struct obs_kernel_param *o = __setup_start; o < __setup_end; o++) {
		if (strcmp(o->str, name))
			continue;
		strcpy(buf, value);
		return o->setup_func(buf);
	}
	return -1;
}

} // namespace

OVTEST(slub, boot_options)
{
	unsigned int saved_max = slub_max_order, saved_min_objects = slub_min_objects;

	EXPECT_EQ(run_option("slub_max_order=", "20"), 1);
	EXPECT_EQ(slub_max_order, 10U); // bounded by the largest buddy order
	EXPECT_EQ(run_option("slub_max_order=", "2"), 1);
	EXPECT_EQ(slub_max_order, 2U);
	slub_max_order = saved_max;

	// One object per slab is enough: the single-object orders are taken
	// straight away, so a 1500-byte object gets an order-0 slab of two.
	EXPECT_EQ(run_option("slub_min_objects=", "1"), 1);
	EXPECT_EQ(slub_min_objects, 1U);
	struct kmem_cache *s = plain_cache("test_minobj", 1500);
	ASSERT_TRUE(s != nullptr);
	EXPECT_EQ(oo_order(s->oo), 0U);
	EXPECT_EQ(oo_objects(s->oo), 2U);
	slub_min_objects = saved_min_objects;
	destroy(s);
	// By default the same object gets eight or more per slab.
	s = plain_cache("test_minobj8", 1500);
	EXPECT_GE(oo_objects(s->oo), 8U);
	destroy(s);

	bool saved_nomerge = slab_nomerge;
	EXPECT_EQ(run_option("slub_nomerge", ""), 1);
	EXPECT_TRUE(slab_nomerge);
	slab_nomerge = saved_nomerge;
}

OVTEST(slub, reserve_slab_is_dropped_for_other_requests)
{
	struct kmem_cache *s = plain_cache("test_pfmem", 256);
	ASSERT_TRUE(s != nullptr);
	unsigned int per = oo_objects(s->oo);
	for (unsigned int i = 0; i < per; i++)
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
	struct page *reserve = slab_of(objs[0]);
	ASSERT_TRUE(s->cpu_slab->page == reserve);
	// As if the slab's pages had come from the emergency reserves.  The
	// fast path never meets it: the CPU list is empty.
	SetPageSlabPfmemalloc(reserve);
	set_freepointer(s, objs[5], nullptr);
	reserve->freelist = objs[5]; // an object freed to the page meanwhile
	reserve->inuse = per - 1;

	void *b = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_TRUE(slab_of(b) != reserve);
	EXPECT_FALSE(reserve->frozen);
	EXPECT_EQ(nr_partial(s), 1UL); // handed back to the node with its free object
	EXPECT_TRUE(s->cpu_slab->page == slab_of(b));

	// Only reserve requests take it over from the partial list again.
	flush_all(s);
	list_del(&slab_of(b)->slab_list); // leave the reserve slab alone there
	s->node[0]->nr_partial--;
	void *c = kmem_cache_alloc(s, GFP_KERNEL | __GFP_MEMALLOC);
	EXPECT_TRUE(c == objs[5]);
	struct page *other = slab_of(b);
	s->node[0]->nr_partial++;
	list_add(&other->slab_list, &s->node[0]->partial);
	kmem_cache_free(s, b);
	for (unsigned int i = 0; i < per; i++)
		kmem_cache_free(s, objs[i]);
	ClearPageSlabPfmemalloc(reserve);
	destroy(s);
}

OVTEST(slub, constructor_with_zeroing_warns_and_zeroes)
{
	struct kmem_cache *s = kmem_cache_create("test_ctorzero", 24, 0, 0, ctor_fill);
	ASSERT_TRUE(s != nullptr);
	ovtest_capture_start();
	u8 *p = static_cast<u8 *>(kmem_cache_zalloc(s, GFP_KERNEL));
	ovtest_capture_stop();
	ASSERT_TRUE(p != nullptr);
	EXPECT_LOGGED("------------[ cut here ]------------");
	EXPECT_TRUE(all_zero(p, 24));
	kmem_cache_free(s, p);
	destroy(s);
}

OVTEST(slub, init_on_free_clears_objects_as_they_go_back)
{
	// The boot option is settled before any cache exists: a cache makes
	// its choice when it is created.
	bool saved = init_on_free;
	init_on_free = true;
	struct kmem_cache *s = plain_cache("test_onfree", 40);
	init_on_free = saved;
	ASSERT_TRUE(s != nullptr);
	u8 *p = static_cast<u8 *>(kmem_cache_alloc(s, GFP_KERNEL));
	ASSERT_TRUE(p != nullptr);
	memset(p, 0xee, s->size);
	kmem_cache_free(s, p);
	// Everything but the free pointer the free itself wrote is cleared,
	// the padding behind the object included.
	bool clean = true;
	for (unsigned int i = 0; i < s->size; i++)
		if (p[i] && (i < s->offset || i >= s->offset + sizeof(void *)))
			clean = false;
	EXPECT_TRUE(clean);
	// Handed out again, not even the free pointer is left.
	u8 *q = static_cast<u8 *>(kmem_cache_alloc(s, GFP_KERNEL));
	EXPECT_TRUE(q == p);
	EXPECT_TRUE(all_zero(q, s->size));
	kmem_cache_free(s, q);
	destroy(s);
}

namespace {

// Whether the object's first object_size bytes are zero and the rest of its
// slot, free pointer aside, still holds the fill.
bool cleared_exactly(struct kmem_cache *s, const u8 *p, u8 fill)
{
	for (unsigned int i = 0; i < s->size; i++) {
		bool freeptr = i >= s->offset && i < s->offset + sizeof(void *);
		if (i < s->object_size ? p[i] != 0 : (!freeptr && p[i] != fill))
			return false;
	}
	return true;
}

// Frees the object with its whole slot filled, and takes it back.
u8 *refill_and_reuse(struct kmem_cache *s, u8 *p, gfp_t gfp)
{
	memset(p, 0xc3, s->size);
	kmem_cache_free(s, p);
	return static_cast<u8 *>(kmem_cache_alloc(s, gfp));
}

} // namespace

// Clearing on allocation takes the cache's plan (a run of four-register
// stores for small multiples of 16, else a memset): the object is cleared
// whole and nothing behind it, whichever plan, on either trigger.
OVTEST(slub, clearing_on_allocation_covers_the_object_and_no_more)
{
	const unsigned int sizes[] = {16, 24, 40, 48, 64, 200, 240, 256, 264, 272, 1000};
	char name[24];
	for (unsigned int size : sizes) {
		snprintf(name, sizeof name, "test_clear%u", size);
		t->context = name;
		struct kmem_cache *s = plain_cache(name, size);
		ASSERT_TRUE(s != nullptr);
		u8 *p = static_cast<u8 *>(kmem_cache_alloc(s, GFP_KERNEL));
		ASSERT_TRUE(p != nullptr);
		u8 *q = refill_and_reuse(s, p, GFP_KERNEL); // init_on_alloc
		EXPECT_TRUE(q == p);
		EXPECT_TRUE(cleared_exactly(s, q, 0xc3));
		kmem_cache_free(s, q);
		destroy(s);
	}

	// A constructor's cache clears only when asked (__GFP_ZERO).
	struct kmem_cache *s = kmem_cache_create("test_clearctor", 64, 0, 0, ctor_fill);
	ASSERT_TRUE(s != nullptr);
	u8 *p = static_cast<u8 *>(kmem_cache_alloc(s, GFP_KERNEL));
	ASSERT_TRUE(p != nullptr);
	u8 *q = refill_and_reuse(s, p, GFP_KERNEL);
	EXPECT_EQ(q[0], 0xc3);
	ovtest_capture_start(); // a constructor with __GFP_ZERO warns
	q = refill_and_reuse(s, q, GFP_KERNEL | __GFP_ZERO);
	ovtest_capture_stop();
	EXPECT_TRUE(cleared_exactly(s, q, 0xc3));
	kmem_cache_free(s, q);
	destroy(s);

	// A cache whose users write what they read is cleared only when
	// asked, and an ordinary cache of its size never merges into it.
	t->context = "users write first";
	s = kmem_cache_create("test_clearnoinit", 64, 0, SLAB_NO_INIT_ON_ALLOC, nullptr);
	struct kmem_cache *plain = kmem_cache_create("test_clearplain", 64, 0, 0, nullptr);
	ASSERT_TRUE(s != nullptr && plain != nullptr);
	EXPECT_TRUE(plain != s);
	p = static_cast<u8 *>(kmem_cache_alloc(s, GFP_KERNEL));
	ASSERT_TRUE(p != nullptr);
	q = refill_and_reuse(s, p, GFP_KERNEL);
	EXPECT_EQ(q[0], 0xc3);
	EXPECT_EQ(q[63], 0xc3);
	q = refill_and_reuse(s, q, GFP_KERNEL | __GFP_ZERO);
	EXPECT_TRUE(cleared_exactly(s, q, 0xc3));
	kmem_cache_free(s, q);
	p = static_cast<u8 *>(kmem_cache_alloc(plain, GFP_KERNEL));
	ASSERT_TRUE(p != nullptr);
	q = refill_and_reuse(plain, p, GFP_KERNEL);
	EXPECT_TRUE(all_zero(q, 64));
	kmem_cache_free(plain, q);
	destroy(plain);
	destroy(s);

	// A merged creator with a larger object: the whole larger object.
	struct kmem_cache *a = kmem_cache_create("test_clear61", 61, 0, 0, nullptr);
	struct kmem_cache *b = kmem_cache_create("test_clear64", 64, 0, 0, nullptr);
	ASSERT_TRUE(a != nullptr);
	ASSERT_TRUE(a == b);
	EXPECT_EQ(a->object_size, 64U);
	p = static_cast<u8 *>(kmem_cache_alloc(a, GFP_KERNEL));
	ASSERT_TRUE(p != nullptr);
	q = refill_and_reuse(a, p, GFP_KERNEL);
	EXPECT_TRUE(all_zero(q, 64));
	kmem_cache_free(a, q);
	destroy(b);
	destroy(a);
}

// The boot options as a cache sees them when it is made: an object handed
// out again holds nothing of its last user's when either option is on (the
// free pointer too, with init_on_free alone), and keeps its bytes with
// both off unless __GFP_ZERO asks; the run of stores (64 bytes) and the
// memset (40) alike.
OVTEST(slub, boot_options_decide_what_an_object_keeps)
{
	const struct {
		bool on_alloc, on_free;
		gfp_t gfp;
		bool cleared;
	} cases[] = {
		{true, false, GFP_KERNEL, true},
		{false, true, GFP_KERNEL, true},
		{true, true, GFP_KERNEL, true},
		{false, false, GFP_KERNEL, false},
		{false, false, GFP_KERNEL | __GFP_ZERO, true},
	};
	const unsigned int sizes[] = {64, 40};
	bool saved_alloc = init_on_alloc, saved_free = init_on_free;
	for (const auto &c : cases) {
		for (unsigned int size : sizes) {
			t->context = c.on_alloc ? (c.on_free ? "both" : "init_on_alloc")
						: (c.on_free ? "init_on_free" : "neither");
			init_on_alloc = c.on_alloc;
			init_on_free = c.on_free;
			struct kmem_cache *s = plain_cache("test_options", size);
			init_on_alloc = saved_alloc;
			init_on_free = saved_free;
			ASSERT_TRUE(s != nullptr);
			u8 *p = static_cast<u8 *>(kmem_cache_alloc(s, GFP_KERNEL));
			ASSERT_TRUE(p != nullptr);
			u8 *q = refill_and_reuse(s, p, c.gfp);
			EXPECT_TRUE(q == p);
			if (c.cleared)
				EXPECT_TRUE(all_zero(q, s->object_size));
			else
				EXPECT_EQ(q[0], 0xc3);
			kmem_cache_free(s, q);
			destroy(s);
		}
	}
}
