// Reservation objects: the shared list's capacity and how it grows,
// leaving signaled fences behind; a shared fence replacing one of its own
// context or one that has signaled; the exclusive fence discarding the
// shared ones; snapshots, tests, waits and copies seeing only what is
// still pending; every reference given back.
#include "fence_fixture.h"

#include <ovrin/dma-resv.h>
#include <ovrin/errno.h>

using namespace fence_test;

namespace {

struct resv {
	struct dma_resv obj;
	resv()
	{
		dma_resv_init(&obj);
		dma_resv_lock(&obj, nullptr);
	}
	~resv()
	{
		dma_resv_unlock(&obj);
		dma_resv_fini(&obj);
	}
	u32 count() { return obj.fence ? obj.fence->shared_count : 0; }
};

} // namespace

OVTEST(dma_resv, capacity_grows_and_leaves_signaled_fences)
{
	const struct {
		unsigned int reserve;
		u32 at_least;
	} rows[] = {{0, 4}, {1, 4}, {4, 4}, {5, 8}, {9, 16}};
	for (const auto &row : rows) {
		resv r;
		ASSERT_EQ(dma_resv_reserve_shared(&r.obj, row.reserve), 0);
		EXPECT_GE(r.obj.fence->shared_max, row.at_least);
	}

	test_fence f[4]; // older than the object that holds them
	resv r;
	ASSERT_EQ(dma_resv_reserve_shared(&r.obj, 4), 0);
	u32 max = r.obj.fence->shared_max;
	for (auto &mf : f)
		dma_resv_add_shared_fence(&r.obj, &mf.f);
	dma_fence_signal(&f[0].f);
	dma_fence_signal(&f[2].f);
	// More than the room left: a new list, at least twice the size.
	ASSERT_EQ(dma_resv_reserve_shared(&r.obj, max), 0);
	EXPECT_GE(r.obj.fence->shared_max, 2 * max);
	ASSERT_EQ(r.count(), 2u);
	EXPECT_EQ(r.obj.fence->shared[0], &f[1].f);
	EXPECT_EQ(r.obj.fence->shared[1], &f[3].f);
	EXPECT_EQ(kref_read(&f[0].f.refcount), 1u);
	EXPECT_EQ(kref_read(&f[1].f.refcount), 2u);
	// Enough room already: the same list.
	struct dma_resv_list *list = r.obj.fence;
	ASSERT_EQ(dma_resv_reserve_shared(&r.obj, 1), 0);
	EXPECT_EQ(r.obj.fence, list);
	dma_fence_signal(&f[1].f);
	dma_fence_signal(&f[3].f);
}

OVTEST(dma_resv, shared_and_exclusive_fences)
{
	test_fence a, b, c, e;
	test_fence a2(&ops32, a.f.context, 2);
	{
		resv r;
		ASSERT_EQ(dma_resv_reserve_shared(&r.obj, 3), 0);
		dma_resv_add_shared_fence(&r.obj, &a.f);
		dma_resv_add_shared_fence(&r.obj, &b.f);
		// Same context: replaced in place.
		dma_resv_add_shared_fence(&r.obj, &a2.f);
		EXPECT_EQ(r.count(), 2u);
		EXPECT_EQ(r.obj.fence->shared[0], &a2.f);
		EXPECT_EQ(kref_read(&a.f.refcount), 1u);
		// A signaled one makes room.
		dma_fence_signal(&b.f);
		dma_resv_add_shared_fence(&r.obj, &c.f);
		EXPECT_EQ(r.count(), 2u);
		EXPECT_EQ(r.obj.fence->shared[1], &c.f);

		struct dma_fence *excl = &e.f, **shared = nullptr;
		unsigned int n = 9;
		ASSERT_EQ(dma_resv_get_fences_rcu(&r.obj, &excl, &n, &shared), 0);
		EXPECT_TRUE(excl == nullptr);
		ASSERT_EQ(n, 2u);
		EXPECT_EQ(shared[0], &a2.f);
		EXPECT_EQ(shared[1], &c.f);
		for (unsigned int i = 0; i < n; i++)
			dma_fence_put(shared[i]);
		kfree(shared);

		EXPECT_FALSE(dma_resv_test_signaled_rcu(&r.obj, true));
		EXPECT_TRUE(dma_resv_test_signaled_rcu(&r.obj, false));
		EXPECT_EQ(dma_resv_wait_timeout_rcu(&r.obj, false, false, 0), 1);

		// Copied: only what is still pending.
		dma_fence_signal(&c.f);
		resv copy;
		ASSERT_EQ(dma_resv_copy_fences(&copy.obj, &r.obj), 0);
		ASSERT_EQ(copy.count(), 1u);
		EXPECT_EQ(copy.obj.fence->shared[0], &a2.f);

		// The exclusive fence discards the shared ones.
		dma_resv_add_excl_fence(&r.obj, &e.f);
		EXPECT_EQ(r.count(), 0u);
		ASSERT_EQ(dma_resv_get_fences_rcu(&r.obj, nullptr, &n, &shared), 0);
		ASSERT_EQ(n, 1u);
		EXPECT_EQ(shared[0], &e.f);
		dma_fence_put(shared[0]);
		kfree(shared);
		EXPECT_FALSE(dma_resv_test_signaled_rcu(&r.obj, true));
		dma_fence_signal(&e.f);
		EXPECT_TRUE(dma_resv_test_signaled_rcu(&r.obj, true));
		EXPECT_EQ(dma_resv_wait_timeout_rcu(&r.obj, true, false, 0), 1);
		EXPECT_EQ(dma_resv_wait_timeout_rcu(&r.obj, true, true, 5), 5);
	}
	test_fence *all[] = {&a, &a2, &b, &c, &e};
	for (test_fence *tp : all)
		EXPECT_EQ(kref_read(&tp->f.refcount), 1u);
	dma_fence_signal(&a2.f);
	dma_fence_signal(&a.f);
}
