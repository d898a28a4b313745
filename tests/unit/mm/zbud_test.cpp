// zbud: the size limits, two buddies sharing a page from both ends, the
// best-filled page chosen for a new object, pages freed with their last
// object, and reclaim through the owner's evict callback.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/string.h>
#include <ovrin/zbud.h>

namespace {

// The owner's side of reclaim: which handles it was asked to evict, and
// whether it frees them.
struct evictor {
	bool frees;
	int calls;
	unsigned long seen[8];
};
evictor owner;

int evict(struct zbud_pool *pool, unsigned long handle)
{
	if (owner.calls < 8)
		owner.seen[owner.calls] = handle;
	owner.calls++;
	if (!owner.frees)
		return -EBUSY;
	zbud_free(pool, handle);
	return 0;
}

constexpr struct zbud_ops evict_ops = {.evict = evict};
constexpr struct zbud_ops no_evict = {};

struct pool_fixture {
	struct zbud_pool *pool;
	explicit pool_fixture(const struct zbud_ops *ops = &evict_ops) : pool(zbud_create_pool(GFP_KERNEL, ops))
	{
		owner = {};
	}
	~pool_fixture() { zbud_destroy_pool(pool); }
};

} // namespace

OVTEST(zbud, sizes)
{
	pool_fixture f;
	ASSERT_TRUE(f.pool != nullptr);
	unsigned long h = 0;
	EXPECT_EQ(zbud_alloc(f.pool, 0, GFP_KERNEL, &h), -EINVAL);
	EXPECT_EQ(zbud_alloc(f.pool, 100, GFP_KERNEL | __GFP_HIGHMEM, &h), -EINVAL);
	EXPECT_EQ(zbud_alloc(f.pool, 3969, GFP_KERNEL, &h), -ENOSPC);
	EXPECT_EQ(zbud_get_pool_size(f.pool), 0u);

	// 3968 bytes: the first side takes 62 chunks, and one chunk is left,
	// too small for another object of more than 64 bytes.
	ASSERT_EQ(zbud_alloc(f.pool, 3968, GFP_KERNEL, &h), 0);
	EXPECT_EQ(h & ~PAGE_MASK, 64ul);
	unsigned long small = 0, other = 0;
	ASSERT_EQ(zbud_alloc(f.pool, 65, GFP_KERNEL, &other), 0);
	EXPECT_EQ(zbud_get_pool_size(f.pool), 2u);
	ASSERT_EQ(zbud_alloc(f.pool, 64, GFP_KERNEL, &small), 0);
	EXPECT_EQ(small, (h & PAGE_MASK) + PAGE_SIZE - 64);
	EXPECT_EQ(zbud_get_pool_size(f.pool), 2u);
	// The whole object is writable through the handle.
	memset(zbud_map(f.pool, h), 0xa5, 3968);
	memset(zbud_map(f.pool, small), 0x5a, 64);
	EXPECT_EQ(static_cast<unsigned char *>(zbud_map(f.pool, h))[3967], 0xa5);
	zbud_unmap(f.pool, h);
	zbud_free(f.pool, h);
	zbud_free(f.pool, small);
	zbud_free(f.pool, other);
	EXPECT_EQ(zbud_get_pool_size(f.pool), 0u);
}

OVTEST(zbud, buddies_share_a_page)
{
	pool_fixture f;
	unsigned long a = 0, b = 0, c = 0;
	ASSERT_EQ(zbud_alloc(f.pool, 1000, GFP_KERNEL, &a), 0);
	ASSERT_EQ(zbud_alloc(f.pool, 1000, GFP_KERNEL, &b), 0);
	EXPECT_EQ(a & PAGE_MASK, b & PAGE_MASK);
	EXPECT_EQ(b & ~PAGE_MASK, (unsigned long)PAGE_SIZE - 1024);
	EXPECT_EQ(zbud_get_pool_size(f.pool), 1u);
	// A buddied page takes nothing more.
	ASSERT_EQ(zbud_alloc(f.pool, 100, GFP_KERNEL, &c), 0);
	EXPECT_NE(c & PAGE_MASK, a & PAGE_MASK);
	EXPECT_EQ(zbud_get_pool_size(f.pool), 2u);

	// The freed first side is reused by an object that fits it.
	zbud_free(f.pool, a);
	EXPECT_EQ(zbud_get_pool_size(f.pool), 2u);
	unsigned long d = 0;
	ASSERT_EQ(zbud_alloc(f.pool, 2000, GFP_KERNEL, &d), 0);
	// c's page has more room (61 free chunks) than b's (47): d goes to the
	// better-filled one that fits.
	EXPECT_EQ(d, (b & PAGE_MASK) + 64);
	zbud_free(f.pool, b);
	zbud_free(f.pool, d);
	EXPECT_EQ(zbud_get_pool_size(f.pool), 1u);
	zbud_free(f.pool, c);
	EXPECT_EQ(zbud_get_pool_size(f.pool), 0u);
}

OVTEST(zbud, reclaim)
{
	{
		pool_fixture f(&no_evict);
		unsigned long h = 0;
		ASSERT_EQ(zbud_alloc(f.pool, 100, GFP_KERNEL, &h), 0);
		EXPECT_EQ(zbud_reclaim_page(f.pool, 3), -EINVAL);
		zbud_free(f.pool, h);
	}
	pool_fixture f;
	EXPECT_EQ(zbud_reclaim_page(f.pool, 3), -EINVAL); // nothing in the pool
	unsigned long a = 0, b = 0, c = 0;
	ASSERT_EQ(zbud_alloc(f.pool, 1000, GFP_KERNEL, &a), 0);
	ASSERT_EQ(zbud_alloc(f.pool, 1000, GFP_KERNEL, &b), 0);
	ASSERT_EQ(zbud_alloc(f.pool, 3000, GFP_KERNEL, &c), 0);
	EXPECT_EQ(zbud_reclaim_page(f.pool, 0), -EINVAL);

	// Every evict fails: each page is tried once, the first buddy only.
	owner.frees = false;
	EXPECT_EQ(zbud_reclaim_page(f.pool, 2), -EAGAIN);
	EXPECT_EQ(owner.calls, 2);
	EXPECT_EQ(owner.seen[0], a); // least recently used first
	EXPECT_EQ(owner.seen[1], c);
	EXPECT_EQ(zbud_get_pool_size(f.pool), 2u);

	// Failed pages went back to the head: a's page is again the oldest.
	owner = {};
	owner.frees = true;
	EXPECT_EQ(zbud_reclaim_page(f.pool, 2), 0);
	EXPECT_EQ(owner.calls, 2);
	EXPECT_EQ(owner.seen[0], a);
	EXPECT_EQ(owner.seen[1], b);
	EXPECT_EQ(zbud_get_pool_size(f.pool), 1u);
	EXPECT_EQ(zbud_reclaim_page(f.pool, 1), 0);
	EXPECT_EQ(zbud_get_pool_size(f.pool), 0u);
	EXPECT_EQ(zbud_reclaim_page(f.pool, 1), -EINVAL);
}
