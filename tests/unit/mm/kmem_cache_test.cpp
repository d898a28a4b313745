// Named caches through the common layer: alignment, flag checks, the
// user-copy window, merging of compatible caches and their shared
// reference, destruction with and without objects left.
#include "slab_fixture.h"

using namespace slabtest;

namespace {

int ctor_calls;
void count_ctor(void *obj)
{
	ctor_calls++;
	memset(obj, 0x77, 24);
}

} // namespace

OVTEST(kmem_cache, alignment_rules)
{
	struct {
		slab_flags_t flags;
		unsigned int align, size, want;
	} cases[] = {
		{SLAB_HWCACHE_ALIGN, 0, 20, 32}, // the cache line
		{SLAB_HWCACHE_ALIGN, 0, 10, 16}, // halved while the object fits in half
		{SLAB_HWCACHE_ALIGN, 0, 8, 8},
		{SLAB_HWCACHE_ALIGN, 0, 3, 8},	  // never below 8
		{SLAB_HWCACHE_ALIGN, 64, 20, 64}, // the caller's larger alignment wins
		{0, 0, 100, 8},
		{0, 13, 100, 16}, // rounded up to a multiple of 4
		{0, 128, 4, 128},
	};
	for (const auto &c : cases) {
		char row[40];
		snprintf(row, sizeof row, "flags %#x align %u size %u", c.flags, c.align, c.size);
		t->context = row;
		EXPECT_EQ(calculate_alignment(c.flags, c.align, c.size), c.want);
	}
}

OVTEST(kmem_cache, odd_sizes_and_alignments)
{
	struct {
		unsigned int size, align;
		slab_flags_t flags;
	} cases[] = {{1, 0, 0},
		     {7, 0, 0},
		     {13, 16, 0},
		     {100, 0, SLAB_HWCACHE_ALIGN},
		     {200, 64, 0},
		     {3000, 0, 0},
		     {20, 0, SLAB_HWCACHE_ALIGN},
		     {4097, 0, 0}};
	// The first pass may leave what the allocator keeps for good (a
	// block split for the largest slabs, say); a leak shows in the
	// second pass.
	unsigned long before = 0;
	for (int pass = 0; pass < 2; pass++) {
		if (pass == 1)
			before = settled_free_pages();
		for (const auto &c : cases) {
			char row[40];
			snprintf(row, sizeof row, "size %u align %u", c.size, c.align);
			t->context = row;
			struct kmem_cache *s =
				kmem_cache_create("test_odd", c.size, c.align, c.flags | 0x800000, nullptr);
			ASSERT_TRUE(s != nullptr);
			EXPECT_EQ(kmem_cache_size(s), c.size);
			unsigned int align = calculate_alignment(c.flags, c.align, c.size);
			EXPECT_EQ(s->align, align);
			EXPECT_EQ(s->size % align, 0U);
			EXPECT_GE(s->size, c.size);
			void *objs[20];
			for (unsigned int i = 0; i < 20; i++) {
				objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
				ASSERT_TRUE(objs[i] != nullptr);
				EXPECT_EQ(reinterpret_cast<unsigned long>(objs[i]) % align, 0UL);
				EXPECT_TRUE(all_zero(objs[i], c.size));
				stamp(objs[i], c.size, i);
			}
			for (unsigned int i = 0; i < 20; i++) {
				EXPECT_TRUE(stamped(objs[i], c.size, i));
				kmem_cache_free(s, objs[i]);
			}
			destroy(s);
		}
	}
	t->context = nullptr;
	EXPECT_EQ(settled_free_pages(), before);
}

OVTEST(kmem_cache, bad_flags_fail_with_a_report)
{
	ovtest_capture_start();
	struct kmem_cache *s = kmem_cache_create("test_badflags", 40, 0, 0x1, nullptr);
	ovtest_capture_stop();
	EXPECT_TRUE(s == nullptr);
	EXPECT_LOGGED("kmem_cache_create(test_badflags) failed with error -22");

	// Flags without effect are accepted and dropped.
	s = kmem_cache_create("test_noeffect", 40, 0, 0x100 | 0x400 | 0x800 | 0x10000 | 0x100000 | 0x200000, nullptr);
	ASSERT_TRUE(s != nullptr);
	EXPECT_EQ(s->flags, 0U);
	destroy(s);
}

OVTEST(kmem_cache, inconsistent_user_window_is_dropped)
{
	ovtest_capture_start();
	struct kmem_cache *s = kmem_cache_create_usercopy("test_window", 40, 0, 0x800000, 8, 0, nullptr);
	ovtest_capture_stop();
	ASSERT_TRUE(s != nullptr);
	EXPECT_LOGGED("------------[ cut here ]------------");
	EXPECT_EQ(s->useroffset, 0U);
	EXPECT_EQ(s->usersize, 0U);
	destroy(s);

	ovtest_capture_start();
	s = kmem_cache_create_usercopy("test_window2", 40, 0, 0, 32, 16, nullptr);
	ovtest_capture_stop();
	ASSERT_TRUE(s != nullptr);
	EXPECT_LOGGED("------------[ cut here ]------------");
	EXPECT_EQ(s->usersize, 0U);
	destroy(s);
}

namespace {

// Pages the slabs of the sysfs node cache hold.  The links a merge leaves
// in /sys/kernel/slab come from that cache; whether one needs a new slab
// depends on how full the cache happens to be after what ran before.
unsigned long kernfs_node_pages()
{
	struct kmem_cache *s;
	list_for_each_entry(s, &slab_caches, list)
		if (!strcmp(s->name, "kernfs_node_cache"))
			return s->node[0]->nr_slabs << oo_order(s->oo);
	return 0;
}

} // namespace

OVTEST(kmem_cache, compatible_caches_merge)
{
	// A merged creator leaves the link of its name behind, replaced by the
	// next creator of that name: make the links once before counting, so
	// that whether their nodes need a new slab does not depend on how full
	// the node cache happens to be.
	struct kmem_cache *warm = kmem_cache_create("test_m60", 60, 0, 0, nullptr);
	destroy(kmem_cache_create("test_m62", 62, 0, 0, nullptr));
	destroy(kmem_cache_create("test_m60r", 60, 0, SLAB_RECLAIM_ACCOUNT, nullptr));
	destroy(warm);
	unsigned long before = settled_free_pages() + kernfs_node_pages();
	struct kmem_cache *a = kmem_cache_create("test_m60", 60, 0, 0, nullptr);
	ASSERT_TRUE(a != nullptr);
	// Start-up's own caches of that size may have joined it already, or
	// it may have joined a lasting cache of a larger object.
	int users = a->refcount;
	const unsigned int was = a->object_size;
	struct kmem_cache *b = kmem_cache_create("test_m62", 62, 0, 0, nullptr);
	EXPECT_TRUE(a == b);
	EXPECT_EQ(a->refcount, users + 1);
	EXPECT_EQ(a->object_size, was < 62 ? 62U : was); // raised for the larger creator
	EXPECT_EQ(a->inuse, 64U);

	// Merge key flags must agree.
	struct kmem_cache *r = kmem_cache_create("test_m60r", 60, 0, SLAB_RECLAIM_ACCOUNT, nullptr);
	EXPECT_TRUE(r != a);

	// Two merged creators need two destroys; the cache works in between.
	destroy(b);
	EXPECT_EQ(a->refcount, users);
	void *p = kmem_cache_alloc(a, GFP_KERNEL);
	ASSERT_TRUE(p != nullptr);
	kmem_cache_free(a, p);
	destroy(a);
	destroy(r);
	EXPECT_EQ(settled_free_pages() + kernfs_node_pages(), before);
}

OVTEST(kmem_cache, merge_limits)
{
	// 8 bytes wasted per object is too many.
	struct kmem_cache *big = kmem_cache_create("test_m64", 64, 0, 0, nullptr);
	int users = big->refcount;
	struct kmem_cache *small = kmem_cache_create("test_m56", 56, 0, 0, nullptr);
	EXPECT_TRUE(big != small);

	struct kmem_cache *ctor = kmem_cache_create("test_mctor", 64, 0, 0, count_ctor);
	struct kmem_cache *rcu = kmem_cache_create("test_mrcu", 64, 0, SLAB_DESTROY_BY_RCU, nullptr);
	struct kmem_cache *win = kmem_cache_create_usercopy("test_mwin", 64, 0, 0, 0, 64, nullptr);
	struct kmem_cache *nomerge = kmem_cache_create("test_mno", 64, 0, 0x800000, nullptr);
	// None of these joined the plain 64-byte cache...
	EXPECT_TRUE(ctor != big && rcu != big && win != big && nomerge != big);
	EXPECT_EQ(big->refcount, users);
	// ...and a plain cache created now finds only the plain one.
	struct kmem_cache *again = kmem_cache_create("test_m64b", 64, 0, 0, nullptr);
	EXPECT_TRUE(again == big);
	EXPECT_EQ(big->refcount, users + 1);

	struct kmem_cache *all[] = {again, big, small, ctor, rcu, win, nomerge};
	for (auto *s : all)
		destroy(s);
}

OVTEST(kmem_cache, nomerge_option_makes_every_cache_new)
{
	slab_nomerge = true;
	struct kmem_cache *a = kmem_cache_create("test_n1", 48, 0, 0, nullptr);
	struct kmem_cache *b = kmem_cache_create("test_n2", 48, 0, 0, nullptr);
	slab_nomerge = false;
	EXPECT_TRUE(a != b);
	destroy(a);
	destroy(b);
}

OVTEST(kmem_cache, destroy_with_objects_left_keeps_the_cache)
{
	struct kmem_cache *s = kmem_cache_create("test_busy", 100, 0, 0x800000, nullptr);
	ASSERT_TRUE(s != nullptr);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	void *q = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, q);

	ovtest_capture_start();
	destroy(s);
	ovtest_capture_stop();
	EXPECT_LOGGED("kmem_cache_destroy test_busy: Slab cache still has objects");

	// Still listed and usable.
	bool listed = false;
	struct kmem_cache *x;
	list_for_each_entry(x, &slab_caches, list)
		listed |= x == s;
	EXPECT_TRUE(listed);
	q = kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_TRUE(q != nullptr);
	kmem_cache_free(s, q);
	kmem_cache_free(s, p);

	// The failed destroy used up the last reference; a creator that
	// emptied the cache may now retire it.
	EXPECT_EQ(s->refcount, 0);
	s->refcount = 1;
	destroy(s);
}

OVTEST(kmem_cache, destroy_of_null_is_ignored)
{
	kmem_cache_destroy(nullptr);
}

OVTEST(kmem_cache, lifecycle_leaks_no_pages)
{
	unsigned long before = settled_free_pages();
	for (int round = 0; round < 3; round++) {
		struct kmem_cache *s = kmem_cache_create("test_cycle", 300, 0, 0x800000, nullptr);
		ASSERT_TRUE(s != nullptr);
		void *objs[64];
		for (auto &o : objs)
			o = kmem_cache_alloc(s, GFP_KERNEL);
		for (auto &o : objs)
			kmem_cache_free(s, o);
		destroy(s);
	}
	EXPECT_EQ(settled_free_pages(), before);
}

// A slab's object counters share its pages' owner word: an empty slab given
// back must not leave them for whoever gets those pages next.
OVTEST(kmem_cache, empty_slabs_go_back_without_their_counters)
{
	struct kmem_cache *s = kmem_cache_create("test_counters", 192, 0, 0x800000, nullptr);
	ASSERT_TRUE(s != nullptr);
	void *obj = kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_TRUE(obj != nullptr);
	struct page *slab = slab_of(obj);
	unsigned int nr = 1U << compound_order(slab);
	EXPECT_NE(page_private(slab), 0UL);
	kmem_cache_free(s, obj);
	// Looked at before any drain: a block merged on the free lists would
	// have its head's word rewritten with the block's order.
	destroy(s);
	EXPECT_FALSE(PageSlab(slab));
	for (unsigned int i = 0; i < nr; i++)
		EXPECT_TRUE(PageBuddy(slab + i) || page_private(slab + i) == 0);
}

OVTEST(kmem_cache, destroy_notices_objects_in_full_slabs)
{
	unsigned long before = settled_free_pages();
	struct kmem_cache *s = kmem_cache_create("test_full", 1024, 0, 0x800000, nullptr);
	ASSERT_TRUE(s != nullptr);
	unsigned int per = oo_objects(s->oo);
	static void *objs[64];
	ASSERT_TRUE(per <= 64);
	// One slab, entirely in use: on no list once it stops being the CPU's.
	for (unsigned int i = 0; i < per; i++)
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_EQ(s->node[0]->nr_slabs, 1UL);

	ovtest_capture_start();
	destroy(s);
	ovtest_capture_stop();
	EXPECT_LOGGED("kmem_cache_destroy test_full: Slab cache still has objects");
	EXPECT_EQ(s->node[0]->nr_partial, 0UL);

	// The objects stay good and go back to the kept cache.
	for (unsigned int i = 0; i < per; i++)
		kmem_cache_free(s, objs[i]);
	s->refcount = 1;
	destroy(s);
	EXPECT_EQ(settled_free_pages(), before);
}

OVTEST(kmem_cache, usercopy_fallback_is_a_read_only_parameter)
{
	const struct kernel_param *found = nullptr;
	for (const struct kernel_param *kp = __start___param; kp < __stop___param; kp++)
		if (!strcmp(kp->name, "slab_common.usercopy_fallback"))
			found = kp;
	ASSERT_TRUE(found != nullptr);
	EXPECT_TRUE(found->arg == &usercopy_fallback);
	EXPECT_EQ(unsigned(found->perm), 0400U);
}

OVTEST(kmem_cache, test_hooks_count_and_fail_allocations)
{
	struct kmem_cache *s = kmem_cache_create("test_hooks", 48, 0, 0x800000, nullptr);
	ASSERT_TRUE(s != nullptr);
	long before = stub_slab_outstanding();
	void *a = kmem_cache_alloc(s, GFP_KERNEL);
	void *b = kmalloc(runtime(300), GFP_KERNEL);
	EXPECT_EQ(stub_slab_outstanding(), before + 2);
	flush_all(s); // wherever the free objects sit, the count holds
	EXPECT_EQ(stub_slab_outstanding(), before + 2);
	kfree(b);
	EXPECT_EQ(stub_slab_outstanding(), before + 1);

	stub_slab_fail_next(2);
	EXPECT_TRUE(kmem_cache_alloc(s, GFP_KERNEL) == nullptr);
	EXPECT_TRUE(kmalloc(runtime(20000), GFP_KERNEL) == nullptr);
	void *c = kmem_cache_alloc(s, GFP_KERNEL); // the hook has run out
	EXPECT_TRUE(c != nullptr);

	stub_slab_fail_from(1, 1);
	void *d = kmalloc(runtime(16), GFP_KERNEL);
	EXPECT_TRUE(d != nullptr);
	EXPECT_TRUE(kmalloc(runtime(16), GFP_KERNEL) == nullptr);
	stub_slab_fail_next(0);

	kfree(d);
	kmem_cache_free(s, c);
	kmem_cache_free(s, a);
	EXPECT_EQ(stub_slab_outstanding(), before);
	destroy(s);
}
