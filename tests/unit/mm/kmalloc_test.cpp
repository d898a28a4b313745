// kmalloc and its helpers: the size classes at every edge, the zero-size
// address, large buffers from the page allocator, krealloc, ksize,
// kfree_sensitive and the overflow checks of the array forms.
#include "slab_fixture.h"

using namespace slabtest;

namespace {

struct size_case {
	size_t size;
	unsigned int cls; // bytes of the cache that must serve it
};

// Every class edge: the last size of the class below, the class size, the
// first size above.
const size_case size_cases[] = {
	{1, 32},      {31, 32},	    {32, 32},	  {33, 64},	{63, 64},     {64, 64},	    {65, 96},
	{95, 96},     {96, 96},	    {97, 128},	  {127, 128},	{128, 128},   {129, 192},   {191, 192},
	{192, 192},   {193, 256},   {255, 256},	  {256, 256},	{257, 512},   {511, 512},   {512, 512},
	{513, 1024},  {1023, 1024}, {1024, 1024}, {1025, 2048}, {2047, 2048}, {2048, 2048}, {2049, 4096},
	{4095, 4096}, {4096, 4096}, {4097, 8192}, {8191, 8192}, {8192, 8192},
};

char name_buf[32];

const char *class_name(const char *prefix, unsigned int cls)
{
	if (cls >= 1024)
		snprintf(name_buf, sizeof name_buf, "%s%uk", prefix, cls / 1024);
	else
		snprintf(name_buf, sizeof name_buf, "%s%u", prefix, cls);
	return name_buf;
}

} // namespace

OVTEST(kmalloc, size_class_edges)
{
	unsigned long before = settled_free_pages();
	for (const auto &c : size_cases) {
		char row[24];
		snprintf(row, sizeof row, "size %zu", c.size);
		t->context = row;
		void *p = kmalloc(runtime(c.size), GFP_KERNEL);
		ASSERT_TRUE(p != nullptr);
		EXPECT_STREQ(cache_of(p)->name, class_name("kmalloc-", c.cls));
		EXPECT_EQ(ksize(p), size_t(c.cls));
		// Cache-line aligned at least; power-of-two classes to their size.
		unsigned long align = (c.cls & (c.cls - 1)) ? 32 : c.cls;
		EXPECT_EQ(reinterpret_cast<unsigned long>(p) % align, 0UL);
		// The whole usable size is the caller's.
		stamp(p, ksize(p), u32(c.size));
		EXPECT_TRUE(stamped(p, ksize(p), u32(c.size)));
		kfree(p);
	}
	t->context = nullptr;
	EXPECT_EQ(settled_free_pages(), before);
}

OVTEST(kmalloc, reclaimable_requests_use_their_own_row)
{
	for (const auto &c : size_cases) {
		char row[24];
		snprintf(row, sizeof row, "size %zu", c.size);
		t->context = row;
		void *p = kmalloc(runtime(c.size), GFP_KERNEL | __GFP_RECLAIMABLE);
		ASSERT_TRUE(p != nullptr);
		EXPECT_STREQ(cache_of(p)->name, class_name("kmalloc-rcl-", c.cls));
		EXPECT_TRUE(cache_of(p)->flags & SLAB_RECLAIM_ACCOUNT);
		kfree(p);
	}
}

// The small-size table has one row per kind, the reclaimable row right
// behind the normal one: a request just past the table's reach that were
// looked up in it would land in the next row's smallest caches, and be
// served from there whenever those have objects on their CPU freelist.
// So each request comes right after both rows' smallest caches were made
// current with a free object.
OVTEST(kmalloc, every_edge_gets_room_for_the_request_with_small_caches_current)
{
	static const gfp_t kinds[] = {GFP_KERNEL, GFP_KERNEL | __GFP_RECLAIMABLE};
	static const size_t extra_edges[] = {8, 9, 200};
	for (gfp_t gfp : kinds) {
		for (unsigned i = 0; i < ARRAY_SIZE(size_cases) + ARRAY_SIZE(extra_edges); i++) {
			size_t size = i < ARRAY_SIZE(size_cases) ? size_cases[i].size
								 : extra_edges[i - ARRAY_SIZE(size_cases)];
			char row[40];
			snprintf(row, sizeof row, "size %zu%s", size, gfp & __GFP_RECLAIMABLE ? " reclaimable" : "");
			t->context = row;
			static const size_t smallest[] = {1, 33, 65};
			for (size_t small : smallest) {
				kfree(kmalloc(runtime(small), GFP_KERNEL));
				kfree(kmalloc(runtime(small), GFP_KERNEL | __GFP_RECLAIMABLE));
			}
			void *p = kmalloc(runtime(size), gfp);
			ASSERT_TRUE(p != nullptr);
			EXPECT_TRUE(ksize(p) >= size);
			EXPECT_EQ(!!(cache_of(p)->flags & SLAB_RECLAIM_ACCOUNT), !!(gfp & __GFP_RECLAIMABLE));
			kfree(p);
			p = __kmalloc_track_caller(runtime(size), gfp, _RET_IP_);
			ASSERT_TRUE(p != nullptr);
			EXPECT_TRUE(ksize(p) >= size);
			kfree(p);
		}
	}
	t->context = nullptr;
}

OVTEST(kmalloc, constant_sizes_pick_the_same_cache_when_compiled)
{
	void *a = kmalloc(1, GFP_KERNEL);
	void *b = kmalloc(33, GFP_KERNEL);
	void *c = kmalloc(65, GFP_KERNEL);
	void *d = kmalloc(129, GFP_KERNEL);
	void *e = kmalloc(193, GFP_KERNEL);
	EXPECT_STREQ(cache_of(a)->name, "kmalloc-32");
	EXPECT_STREQ(cache_of(b)->name, "kmalloc-64");
	EXPECT_STREQ(cache_of(c)->name, "kmalloc-96");
	EXPECT_STREQ(cache_of(d)->name, "kmalloc-192");
	EXPECT_STREQ(cache_of(e)->name, "kmalloc-256");
	EXPECT_TRUE(kmalloc(0, GFP_KERNEL) == ZERO_SIZE_PTR);
	kfree(a);
	kfree(b);
	kfree(c);
	kfree(d);
	kfree(e);
}

OVTEST(kmalloc, zero_size_and_null_are_no_objects)
{
	void *z = kmalloc(runtime(0), GFP_KERNEL);
	EXPECT_EQ(reinterpret_cast<unsigned long>(z), 16UL);
	EXPECT_EQ(ksize(z), size_t(0));
	EXPECT_EQ(ksize(nullptr), size_t(0));
	EXPECT_EQ(__ksize(ZERO_SIZE_PTR), size_t(0));
	unsigned long before = free_pages_now();
	kfree(z);
	kfree(nullptr);
	kfree(reinterpret_cast<void *>(8)); // anything at or below 16
	kfree_sensitive(z);
	kfree_sensitive(nullptr);
	kmem_cache_free(nullptr, z);
	EXPECT_EQ(free_pages_now(), before);
	EXPECT_TRUE(kmalloc_slab(0, GFP_KERNEL) == ZERO_SIZE_PTR);
}

OVTEST(kmalloc, large_buffers_are_compound_page_blocks)
{
	struct {
		size_t size;
		unsigned int order;
	} cases[] = {{8193, 2}, {16384, 2}, {16385, 3}, {65536, 4}};
	unsigned long before = settled_free_pages();
	unsigned long stat = global_node_page_state(NR_SLAB_UNRECLAIMABLE_B);
	for (const auto &c : cases) {
		char row[24];
		snprintf(row, sizeof row, "size %zu", c.size);
		t->context = row;
		u8 *p = static_cast<u8 *>(kmalloc(runtime(c.size), GFP_KERNEL));
		ASSERT_TRUE(p != nullptr);
		struct page *page = slab_of(p);
		EXPECT_FALSE(PageSlab(page));
		EXPECT_TRUE(PageHead(page));
		EXPECT_EQ(compound_order(page), c.order);
		EXPECT_EQ(ksize(p), size_t(PAGE_SIZE << c.order));
		EXPECT_EQ(free_pages_now(), before - (1UL << c.order));
		EXPECT_EQ(global_node_page_state(NR_SLAB_UNRECLAIMABLE_B), stat + (1UL << c.order));
		EXPECT_EQ(p[c.size - 1], 0); // init-on-alloc: zeroed pages
		p[c.size - 1] = 1;
		kfree(p + 100); // any address inside the block finds its head
		EXPECT_EQ(free_pages_now(), before);
		EXPECT_EQ(global_node_page_state(NR_SLAB_UNRECLAIMABLE_B), stat);
	}
	t->context = nullptr;
	// Beyond the largest page block: refused, nothing taken.
	EXPECT_TRUE(kmalloc(runtime(8UL << 20), GFP_KERNEL | __GFP_NOWARN) == nullptr);
	EXPECT_EQ(free_pages_now(), before);
}

OVTEST(kmalloc, kfree_of_a_plain_page_is_a_bug)
{
	struct page *page = alloc_pages(GFP_KERNEL, 0);
	ASSERT_TRUE(page != nullptr);
	EXPECT_BUG(kfree(page_address(page)));
	// __ksize only warns about it.
	ovtest_capture_start();
	EXPECT_EQ(__ksize(page_address(page)), size_t(4096));
	ovtest_capture_stop();
	EXPECT_LOGGED("------------[ cut here ]------------");
	__free_pages(page, 0);
}

OVTEST(kmalloc, array_forms_refuse_overflow)
{
	EXPECT_TRUE(kmalloc_array(0x10000, 0x10000, GFP_KERNEL) == nullptr);
	EXPECT_TRUE(kcalloc(0x80000000U, 2, GFP_KERNEL) == nullptr);
	u32 *p = static_cast<u32 *>(kcalloc(runtime(10), sizeof(u32), GFP_KERNEL));
	ASSERT_TRUE(p != nullptr);
	EXPECT_TRUE(all_zero(p, 10 * sizeof(u32)));
	EXPECT_STREQ(cache_of(p)->name, "kmalloc-64");
	kfree(p);
}

OVTEST(kmalloc, every_object_comes_back_zeroed)
{
	// init_on_alloc is on by default: no stale data, even without __GFP_ZERO.
	u8 *p = static_cast<u8 *>(kmalloc(runtime(200), GFP_KERNEL));
	ASSERT_TRUE(p != nullptr);
	memset(p, 0xa5, ksize(p));
	kfree(p);
	u8 *q = static_cast<u8 *>(kmalloc(runtime(200), GFP_KERNEL));
	EXPECT_TRUE(q == p); // the CPU freelist hands the last freed object back
	EXPECT_TRUE(all_zero(q, 200));
	kfree(q);
}

OVTEST(krealloc, grows_and_shrinks_keeping_contents)
{
	unsigned long before = settled_free_pages();
	u8 *p = static_cast<u8 *>(kmalloc(runtime(40), GFP_KERNEL));
	ASSERT_TRUE(p != nullptr);
	stamp(p, 40, 7);

	// Inside the usable size: the same buffer.
	u8 *q = static_cast<u8 *>(krealloc(p, 64, GFP_KERNEL));
	EXPECT_TRUE(q == p);
	EXPECT_TRUE(stamped(q, 40, 7));

	// Growth through every class and into a page block keeps the bytes.
	const size_t sizes[] = {65, 300, 5000, 20000};
	for (size_t n : sizes) {
		q = static_cast<u8 *>(krealloc(p, n, GFP_KERNEL));
		ASSERT_TRUE(q != nullptr);
		EXPECT_TRUE(stamped(q, 40, 7));
		EXPECT_GE(ksize(q), n);
		p = q;
	}

	// Shrinking keeps the buffer and, with init-on-alloc on, clears what
	// lies past the new end up to the usable size.
	stamp(p, 20000, 9);
	q = static_cast<u8 *>(krealloc(p, 100, GFP_KERNEL));
	EXPECT_TRUE(q == p);
	EXPECT_TRUE(stamped(q, 100, 9));
	EXPECT_TRUE(all_zero(q + 100, ksize(q) - 100));

	// Size 0 frees and answers the zero-size address.
	EXPECT_TRUE(krealloc(q, 0, GFP_KERNEL) == ZERO_SIZE_PTR);
	EXPECT_EQ(settled_free_pages(), before);
}

OVTEST(krealloc, failed_growth_leaves_the_buffer_alone)
{
	u8 *p = static_cast<u8 *>(kmalloc(runtime(100), GFP_KERNEL));
	ASSERT_TRUE(p != nullptr);
	stamp(p, 100, 3);
	EXPECT_TRUE(krealloc(p, 16UL << 20, GFP_KERNEL | __GFP_NOWARN) == nullptr);
	EXPECT_TRUE(stamped(p, 100, 3));
	EXPECT_TRUE(cache_of(p) == kmalloc_caches[KMALLOC_NORMAL][7]);
	kfree(p);
}

OVTEST(krealloc, from_nothing_allocates)
{
	void *p = krealloc(nullptr, 10, GFP_KERNEL);
	ASSERT_TRUE(p != nullptr);
	EXPECT_EQ(ksize(p), size_t(32));
	void *q = krealloc(ZERO_SIZE_PTR, 10, GFP_KERNEL);
	ASSERT_TRUE(q != nullptr);
	EXPECT_TRUE(q != ZERO_SIZE_PTR);
	kfree(p);
	kfree(q);
	EXPECT_TRUE(krealloc(nullptr, 0, GFP_KERNEL) == ZERO_SIZE_PTR);
}

OVTEST(kmalloc, kfree_sensitive_clears_the_usable_size)
{
	u8 *p = static_cast<u8 *>(kmalloc(runtime(50), GFP_KERNEL));
	ASSERT_TRUE(p != nullptr);
	memset(p, 0x5a, ksize(p));
	struct kmem_cache *s = cache_of(p);
	kfree_sensitive(p);
	// Only the free pointer, written by the free itself, may be non-zero.
	for (unsigned int i = 0; i < s->size; i++) {
		if (i >= s->offset && i < s->offset + sizeof(void *))
			continue;
		if (p[i]) {
			EXPECT_EQ(p[i], 0);
			break;
		}
	}
}

// The fast path of a run-time size serves the sizes its table reaches and
// none past it; the count is read while both rows' smallest caches are
// current with a free object, where a size past the table looked up in it
// would be served at once (and overflow the object it got).  A failure
// injected just before leaves the fast path as it was: the next request
// is served there, and once the hook and the count are gone the key is off.
OVTEST(kmalloc, fast_path_serves_exactly_the_small_sizes)
{
	static const gfp_t kinds[] = {GFP_KERNEL, GFP_KERNEL | __GFP_RECLAIMABLE};
	for (gfp_t gfp : kinds) {
		for (const auto &c : size_cases) {
			char row[40];
			snprintf(row, sizeof row, "size %zu%s", c.size, gfp & __GFP_RECLAIMABLE ? " reclaimable" : "");
			t->context = row;
			stub_slab_fail_next(1);
			EXPECT_TRUE(kmalloc(runtime(c.size), gfp) == nullptr);
			EXPECT_EQ(stub_slab_fails_left(), 0U);
			slab_fast_path_count(true);
			// Twice: the first may find the CPU freelist empty.
			kfree(kmalloc(runtime(c.size), gfp));
			kfree(kmalloc(runtime(c.size), gfp));
			static const size_t smallest[] = {1, 33, 65};
			for (size_t small : smallest) {
				kfree(kmalloc(runtime(small), GFP_KERNEL));
				kfree(kmalloc(runtime(small), GFP_KERNEL | __GFP_RECLAIMABLE));
			}
			unsigned long before = slab_fast_path_taken;
			void *p = kmalloc(runtime(c.size), gfp);
			unsigned long served_fast = slab_fast_path_taken - before;
			slab_fast_path_count(false);
			ASSERT_TRUE(p != nullptr);
			EXPECT_EQ(served_fast, c.size <= 192 ? 1UL : 0UL);
			EXPECT_TRUE(ksize(p) >= c.size);
			kfree(p);
			EXPECT_FALSE(static_key_enabled(&failslab_key));
		}
	}
	t->context = nullptr;
}
