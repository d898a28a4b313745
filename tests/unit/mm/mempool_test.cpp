// Memory pools over a backend the test controls: the order in which an
// allocation tries the allocator, the reserve and the full flags; a
// sleeping caller woken by a free; the reserve refilled before the
// allocator gets anything back; creation and resizing when the backend
// runs dry.
#include "ovtest.h"
#include "slab_fixture.h"
#include "../kernel/actors.h"

#include <ovrin/mempool.h>
#include <ovrin/mm.h>
#include <ovrin/slab.h>

using namespace actors;

namespace {

// A backend handing out kmalloc'd elements until `left` runs out (-1: no
// limit), recording the flags of every request and counting elements.
struct backend {
	int left;
	unsigned calls;
	gfp_t flags[8];
	int live; // elements handed out and not freed
	unsigned frees;
};
backend be;

void *backend_alloc(gfp_t gfp, void *)
{
	if (be.calls < 8)
		be.flags[be.calls] = gfp;
	be.calls++;
	if (be.left == 0)
		return nullptr;
	if (be.left > 0)
		be.left--;
	void *p = kmalloc(32, GFP_KERNEL);
	if (p)
		be.live++;
	return p;
}

void backend_free(void *element, void *)
{
	be.live--;
	be.frees++;
	kfree(element);
}

mempool_t *make_pool(int min_nr)
{
	be = {-1, 0, {}, 0, 0};
	mempool_t *pool = mempool_create(min_nr, backend_alloc, backend_free, nullptr);
	be.calls = 0;
	return pool;
}

constexpr gfp_t EXTRA = __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN;

mempool_t *shared_pool;
void *got[2];

} // namespace

// The allocator is asked first with reclaim and I/O taken away; the
// reserve comes next; the full flags get one more try only when they
// differ; a caller that cannot sleep then gets null.
OVTEST(mempool, allocation_order_with_a_dry_backend)
{
	struct step {
		const char *name;
		gfp_t gfp;
		int reserve; // elements in the reserve before the call
		bool served;
		unsigned calls;
		gfp_t first, second;
	};
	static const step steps[] = {
		{"reserve serves after the reduced try", GFP_NOWAIT, 1, true, 1, GFP_NOWAIT | EXTRA, 0},
		{"atomic: one try, then null", GFP_ATOMIC, 0, false, 1, GFP_ATOMIC | EXTRA, 0},
		{"I/O allowed: reduced, then full, then null", GFP_NOWAIT | __GFP_IO, 0, false, 2, GFP_NOWAIT | EXTRA,
		 GFP_NOWAIT | __GFP_IO | EXTRA},
		{"sleeping caller with a reserve: reduced try only", GFP_KERNEL, 1, true, 1,
		 (GFP_KERNEL & ~(__GFP_DIRECT_RECLAIM | __GFP_IO)) | EXTRA, 0},
	};
	for (const step &c : steps) {
		t->context = c.name;
		mempool_t *pool = make_pool(c.reserve ? c.reserve : 1);
		ASSERT_TRUE(pool != nullptr);
		be.left = 0;
		void *taken = c.reserve ? nullptr : mempool_alloc(pool, GFP_ATOMIC); // empties it
		be.calls = 0;
		void *p = mempool_alloc(pool, c.gfp);
		EXPECT_EQ(p != nullptr, c.served);
		EXPECT_EQ(be.calls, c.calls);
		EXPECT_EQ(be.flags[0], c.first);
		if (c.calls > 1)
			EXPECT_EQ(be.flags[1], c.second);
		EXPECT_EQ(pool->curr_nr, 0);
		mempool_free(p, pool);
		mempool_free(taken, pool);
		mempool_destroy(pool);
		EXPECT_EQ(be.live, 0);
	}
}

// Two reserved elements and a backend that has nothing: two callers that
// may not sleep are served, the third is refused.
OVTEST(mempool, two_element_reserve_serves_two_then_refuses)
{
	mempool_t *pool = make_pool(2);
	ASSERT_TRUE(pool != nullptr);
	be.left = 0;
	void *a = mempool_alloc(pool, GFP_ATOMIC);
	void *b = mempool_alloc(pool, GFP_NOWAIT);
	void *c = mempool_alloc(pool, GFP_ATOMIC);
	EXPECT_TRUE(a != nullptr && b != nullptr && a != b);
	EXPECT_TRUE(c == nullptr);
	EXPECT_EQ(pool->curr_nr, 0);
	// Freed, both go back into the reserve, the allocator gets nothing.
	mempool_free(a, pool);
	mempool_free(b, pool);
	EXPECT_EQ(pool->curr_nr, 2);
	EXPECT_EQ(be.frees, 0u);
	// With the reserve full, a freed element goes back to the allocator.
	be.left = -1;
	void *d = mempool_alloc(pool, GFP_KERNEL);
	ASSERT_TRUE(d != nullptr);
	EXPECT_EQ(pool->curr_nr, 2);
	mempool_free(d, pool);
	EXPECT_EQ(be.frees, 1u);
	mempool_free(nullptr, pool);
	mempool_destroy(pool);
	EXPECT_EQ(be.live, 0);
	mempool_destroy(nullptr);
}

// A caller that may sleep waits for an element instead of getting null:
// the free that refills the reserve wakes it, and it takes that element.
// Without a wake-up it tries the allocator again after 1250 ticks (5 s).
OVTEST(mempool, a_sleeping_caller_gets_the_freed_element)
{
	scene s;
	// Other cases moved jiffies without running the wheel: it catches up
	// first, so that the sleep's timer is queued against the present.
	pass_ticks(0);
	shared_pool = make_pool(1);
	ASSERT_TRUE(shared_pool != nullptr);
	be.left = 0;
	got[0] = mempool_alloc(shared_pool, GFP_ATOMIC); // the reserve's element
	ASSERT_TRUE(got[0] != nullptr);
	be.calls = 0;
	s.run(s.A, [] { got[1] = mempool_alloc(shared_pool, GFP_KERNEL); });
	ASSERT_TRUE(s.A.busy());
	// Reduced flags, then the full ones, before going to sleep.
	EXPECT_EQ(be.calls, 2u);
	pass_ticks(1249);
	EXPECT_EQ(be.calls, 2u);
	// A timer this far out sits on a coarser level of the wheel, which
	// ends it up to 64 ticks late, never early: 64 late when its expiry
	// falls on the level's boundary, which depends on the ticks every
	// earlier case passed.
	pass_ticks(65);
	EXPECT_TRUE(s.A.busy());
	EXPECT_EQ(be.calls, 3u);
	EXPECT_EQ(be.flags[2], GFP_KERNEL | EXTRA);

	void *element = got[0];
	s.run(s.B, [] { mempool_free(got[0], shared_pool); });
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(got[1], element);
	EXPECT_EQ(shared_pool->curr_nr, 0);
	EXPECT_EQ(be.frees, 0u);
	mempool_free(got[1], shared_pool);
	mempool_destroy(shared_pool);
	EXPECT_EQ(be.live, 0);
}

// Creation fails whole when the reserve cannot be filled; resizing keeps
// what it could get.
OVTEST(mempool, creation_and_resizing_with_a_backend_running_dry)
{
	be = {2, 0, {}, 0, 0};
	EXPECT_TRUE(mempool_create(3, backend_alloc, backend_free, nullptr) == nullptr);
	EXPECT_EQ(be.live, 0);

	mempool_t *pool = make_pool(2);
	ASSERT_TRUE(pool != nullptr);
	be.left = 1;
	EXPECT_EQ(mempool_resize(pool, 5), 0);
	EXPECT_EQ(pool->min_nr, 5);
	EXPECT_EQ(pool->curr_nr, 3);
	// Freed elements fill the rest.
	be.left = -1;
	void *e = mempool_alloc(pool, GFP_ATOMIC);
	ASSERT_TRUE(e != nullptr);
	mempool_free(e, pool);
	EXPECT_EQ(pool->curr_nr, 4);
	EXPECT_EQ(be.frees, 0u);

	// Shrinking hands the surplus back.
	EXPECT_EQ(mempool_resize(pool, 1), 0);
	EXPECT_EQ(pool->min_nr, 1);
	EXPECT_EQ(pool->curr_nr, 1);
	EXPECT_EQ(be.frees, 3u);
	mempool_destroy(pool);
	EXPECT_EQ(be.live, 0);
}

// The ready-made backends: a slab cache, kmalloc of a size and pages of
// an order, embedded and allocated.
OVTEST(mempool, slab_kmalloc_and_page_backends)
{
	struct kmem_cache *cache = kmem_cache_create("mempool_test", 48, 0, 0, nullptr);
	ASSERT_TRUE(cache != nullptr);
	mempool_t embedded = {};
	ASSERT_EQ(mempool_init_slab_pool(&embedded, 2, cache), 0);
	mempool_t *kpool = mempool_create_kmalloc_pool(2, 300);
	mempool_t *ppool = mempool_create_page_pool(1, 2);
	ASSERT_TRUE(kpool != nullptr && ppool != nullptr);

	void *obj = mempool_alloc(&embedded, GFP_KERNEL);
	EXPECT_TRUE(obj != nullptr && virt_to_head_page(obj)->slab_cache == cache);
	void *buf = mempool_alloc(kpool, GFP_KERNEL);
	EXPECT_TRUE(buf != nullptr && ksize(buf) >= 300);
	auto *pages = static_cast<struct page *>(mempool_alloc(ppool, GFP_KERNEL));
	EXPECT_TRUE(pages != nullptr && (page_to_pfn(pages) & 3) == 0); // an order-2 block
	mempool_free(obj, &embedded);
	mempool_free(buf, kpool);
	mempool_free(pages, ppool);

	mempool_exit(&embedded);
	EXPECT_TRUE(embedded.elements == nullptr);
	mempool_destroy(kpool);
	mempool_destroy(ppool);
	slabtest::destroy(cache);
}
