// IDR and IDA: lowest-free allocation in ranges, cyclic allocation and its
// wrap, IDs holding NULL, replacement and removal, iteration, the base
// offset, random workloads against a reference, the IDA's value-entry and
// bitmap forms, the not-allocated warning, and allocation failures without
// leaks.
#include "tree_fixture.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/idr.h>
#include <ovrin/limits.h>

using tree_fixture::alloc_baseline;
using tree_fixture::item;

namespace {

u32 rng_state;
u32 rng()
{
	rng_state ^= rng_state << 13;
	rng_state ^= rng_state >> 17;
	rng_state ^= rng_state << 5;
	return rng_state;
}

int count_cb(int, void *, void *data)
{
	++*static_cast<int *>(data);
	return 0;
}

} // namespace

OVTEST(idr, first_id_lives_in_a_leaf_and_ranges_are_respected)
{
	alloc_baseline mem;
	DEFINE_IDR(idr);

	EXPECT_TRUE(idr_is_empty(&idr));
	EXPECT_EQ(idr_alloc(&idr, item(0), 0, 0, GFP_KERNEL), 0);
	ASSERT_TRUE(radix_tree_is_internal_node(idr.idr_rt.xa_head));
	EXPECT_EQ(xa_to_node(idr.idr_rt.xa_head)->shift, 0);
	EXPECT_EQ(idr_find(&idr, 0), item(0));
	EXPECT_EQ(idr_find(&idr, 1), nullptr);
	EXPECT_EQ(idr_find(&idr, 1UL << 20), nullptr);

	struct {
		int start, end, want;
	} cases[] = {
		{0, 0, 1}, {0, 3, 2},	{0, 3, -ENOSPC},    {10, 11, 10},	   {10, 11, -ENOSPC},
		{5, 0, 5}, {64, 0, 64}, {4000, 5000, 4000}, {INT_MAX, 0, INT_MAX}, {INT_MAX, 0, -ENOSPC},
	};
	for (auto &c : cases) {
		int got = idr_alloc(&idr, item(unsigned(c.start)), c.start, c.end, GFP_KERNEL);
		EXPECT_EQ(got, c.want);
	}
	ovtest_capture_start();
	EXPECT_EQ(idr_alloc(&idr, item(1), -1, 0, GFP_KERNEL), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	EXPECT_EQ(idr_find(&idr, INT_MAX), item(unsigned(INT_MAX)));
	EXPECT_EQ(idr_find(&idr, 4000), item(4000));

	// Iteration sees every ID in order.
	int id, n = 0, prev = -1;
	void *p;
	bool ordered = true;
	idr_for_each_entry(&idr, p, id) {
		ordered &= id > prev;
		prev = id;
		n++;
	}
	EXPECT_TRUE(ordered);
	EXPECT_EQ(n, 8);

	idr_destroy(&idr);
	EXPECT_TRUE(idr_is_empty(&idr));
	EXPECT_EQ(mem.leaked(), 0);
	EXPECT_EQ(idr_alloc(&idr, item(0), 0, 0, GFP_KERNEL), 0);
	idr_destroy(&idr);
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(idr, cyclic_allocation_wraps_to_start)
{
	alloc_baseline mem;
	DEFINE_IDR(idr);
	static const int want[] = {1, 2, 3, 1, -ENOSPC};
	for (unsigned i = 0; i < ARRAY_SIZE(want); i++) {
		if (i == 3)
			idr_remove(&idr, 1);
		EXPECT_EQ(idr_alloc_cyclic(&idr, item(i), 1, 4, GFP_KERNEL), want[i]);
	}
	// The search starts at the cursor (one past the last ID handed out)
	// and wraps to start only when nothing is free from there.
	idr_remove(&idr, 2);
	EXPECT_EQ(idr_alloc_cyclic(&idr, item(9), 1, 4, GFP_KERNEL), 2);
	idr_remove(&idr, 3);
	idr_remove(&idr, 1);
	EXPECT_EQ(idr_alloc_cyclic(&idr, item(9), 1, 4, GFP_KERNEL), 3);
	EXPECT_EQ(idr_alloc_cyclic(&idr, item(9), 1, 4, GFP_KERNEL), 1);
	idr_destroy(&idr);
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(idr, null_pointers_replace_remove_and_base)
{
	alloc_baseline mem;
	DEFINE_IDR(idr);
	EXPECT_EQ(idr_alloc(&idr, item(0), 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(idr_alloc(&idr, nullptr, 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_alloc(&idr, item(2), 0, 0, GFP_KERNEL), 2);

	// The NULL ID is allocated but invisible to the walks.
	int n = 0;
	EXPECT_EQ(idr_for_each(&idr, count_cb, &n), 0);
	EXPECT_EQ(n, 2);
	int id = 1;
	EXPECT_EQ(idr_get_next(&idr, &id), item(2));
	EXPECT_EQ(id, 2);
	unsigned long ul = 3;
	EXPECT_EQ(idr_get_next_ul(&idr, &ul), nullptr);
	EXPECT_EQ(ul, 3UL);

	// Replace works on it; a free ID or one beyond the tree gives -ENOENT.
	EXPECT_EQ(idr_replace(&idr, item(1), 1), nullptr);
	EXPECT_EQ(idr_find(&idr, 1), item(1));
	EXPECT_EQ(idr_replace(&idr, nullptr, 1), item(1));
	EXPECT_EQ(PTR_ERR(idr_replace(&idr, item(5), 5)), -ENOENT);
	EXPECT_EQ(PTR_ERR(idr_replace(&idr, item(5), 1UL << 20)), -ENOENT);
	EXPECT_EQ(idr_alloc(&idr, item(3), 0, 0, GFP_KERNEL), 3);

	// Removing it returns NULL but frees the ID.
	EXPECT_EQ(idr_remove(&idr, 1), nullptr);
	EXPECT_EQ(idr_remove(&idr, 1), nullptr);
	EXPECT_EQ(idr_alloc(&idr, item(1), 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_remove(&idr, 9), nullptr);

	// idr_for_each stops at the first non-zero result.
	EXPECT_EQ(idr_for_each(
			  &idr, [](int i, void *, void *) { return i == 2 ? 7 : 0; }, nullptr),
		  7);

	for (int i = 0; i < 4; i++)
		idr_remove(&idr, unsigned(i));
	EXPECT_TRUE(idr_is_empty(&idr));
	EXPECT_EQ(mem.leaked(), 0);

	// With a base, IDs start there and index 0 stands for it.
	struct idr based;
	idr_init_base(&based, 1);
	EXPECT_EQ(idr_alloc(&based, item(0), 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_alloc(&based, item(1), 0, 0, GFP_KERNEL), 2);
	EXPECT_EQ(idr_find(&based, 1), item(0));
	EXPECT_EQ(idr_find(&based, 0), nullptr);
	id = 0;
	EXPECT_EQ(idr_get_next(&based, &id), item(0));
	EXPECT_EQ(id, 1);
	EXPECT_EQ(idr_remove(&based, 2), item(1));
	idr_destroy(&based);
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(idr, random_allocs_and_removes_match_a_reference)
{
	alloc_baseline mem;
	DEFINE_IDR(idr);
	constexpr unsigned N = 3000;
	static bool used[N];
	for (unsigned i = 0; i < N; i++)
		used[i] = false;
	rng_state = 77;
	bool ok = true;
	for (unsigned step = 0; step < 6000 && ok; step++) {
		unsigned r = rng();
		if (r % 3) {
			int start = int(r % N / 2);
			int id = idr_alloc(&idr, item(r % N), start, int(N), GFP_KERNEL);
			unsigned want = unsigned(start);
			while (want < N && used[want])
				want++;
			if (want == N)
				ok &= id == -ENOSPC;
			else
				ok &= id == int(want) && (used[want] = true);
		} else {
			unsigned id = rng() % N;
			void *p = idr_remove(&idr, id);
			ok &= (p != nullptr) == used[id];
			used[id] = false;
		}
	}
	EXPECT_TRUE(ok);
	EXPECT_TREE_OK(&idr.idr_rt, {false});
	for (unsigned i = 0; i < N; i++)
		ok &= (idr_find(&idr, i) != nullptr) == used[i];
	EXPECT_TRUE(ok);
	idr_destroy(&idr);
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(idr, allocation_failure_gives_enomem)
{
	// Start-up (kernfs ids) may have left the reserve filled.
	radix_tree_cpu_dead(0);
	alloc_baseline mem;
	DEFINE_IDR(idr);
	EXPECT_EQ(idr_alloc(&idr, item(0), 0, 0, GFP_KERNEL), 0);
	stub_slab_fail_next(1000);
	EXPECT_EQ(idr_alloc(&idr, item(1), 1UL << 20, 0, GFP_KERNEL), -ENOMEM);
	EXPECT_EQ(idr_alloc(&idr, item(1), 1, 0, GFP_KERNEL), 1);
	stub_slab_fail_next(0);
	EXPECT_EQ(idr_alloc(&idr, item(1), 1 << 20, 0, GFP_KERNEL), 1 << 20);
	// A preloaded reserve carries an atomic allocation through.
	idr_preload(GFP_KERNEL);
	stub_slab_fail_next(1000);
	EXPECT_EQ(idr_alloc(&idr, item(2), 1 << 26, 0, GFP_NOWAIT), 1 << 26);
	idr_preload_end();
	stub_slab_fail_next(0);
	idr_destroy(&idr);
	radix_tree_cpu_dead(0);
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(ida, value_entry_then_bitmap)
{
	alloc_baseline mem;
	DEFINE_IDA(ida);
	EXPECT_EQ(ida_alloc_range(&ida, 0, ~0U, GFP_KERNEL), 0);
	EXPECT_EQ(ida.xa.xa_head, (void *)3);
	for (int i = 1; i < 31; i++)
		EXPECT_EQ(ida_alloc(&ida, GFP_KERNEL), i);
	EXPECT_TRUE(xa_is_value(ida.xa.xa_head));
	EXPECT_EQ(mem.leaked(), 0);
	EXPECT_EQ(ida_alloc(&ida, GFP_KERNEL), 31);
	EXPECT_FALSE(xa_is_value(ida.xa.xa_head));
	EXPECT_EQ(mem.leaked(), 1);

	// A full bitmap loses its free mark: the next ID is in the next block.
	for (int i = 32; i < 1024; i++)
		ida_alloc(&ida, GFP_KERNEL);
	EXPECT_EQ(ida_alloc(&ida, GFP_KERNEL), 1024);
	ida_free(&ida, 500);
	EXPECT_EQ(ida_alloc(&ida, GFP_KERNEL), 500);

	// Freeing every ID of a bitmap frees it and empties the slot.
	for (unsigned i = 0; i < 1024; i++)
		ida_free(&ida, i);
	EXPECT_EQ(xa_load(&ida.xa, 0), nullptr);
	ida_free(&ida, 1024);
	EXPECT_TRUE(ida_is_empty(&ida));
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(ida, ranges_and_freeing_what_is_not_allocated)
{
	alloc_baseline mem;
	DEFINE_IDA(ida);
	struct {
		unsigned min, max;
		int want;
	} cases[] = {
		{5, 5, 5},
		{5, 5, -ENOSPC},
		{5, 6, 6},
		{30, 31, 30},
		{30, 31, 31},
		{30, 31, -ENOSPC},
		{2000, 100, -ENOSPC},
		{0x80000000u, ~0U, -ENOSPC},
		{INT_MAX, ~0U, INT_MAX},
		{INT_MAX, ~0U, -ENOSPC},
		{1023, 1025, 1023},
		{1023, 1025, 1024},
	};
	for (auto &c : cases)
		EXPECT_EQ(ida_alloc_range(&ida, c.min, c.max, GFP_KERNEL), c.want);

	ovtest_capture_start();
	ida_free(&ida, 4);
	ida_free(&ida, 40);
	ida_free(&ida, 1022);
	ida_free(&ida, 5000000);
	ovtest_capture_stop();
	EXPECT_LOGGED("ida_free called for id=4 which is not allocated.");
	EXPECT_LOGGED("ida_free called for id=40 which is not allocated.");
	EXPECT_LOGGED("ida_free called for id=1022 which is not allocated.");
	EXPECT_LOGGED("ida_free called for id=5000000 which is not allocated.");
	ovtest_capture_start();
	ida_free(&ida, ~0U);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("ida_free"));
	EXPECT_EQ(ida_alloc_range(&ida, 5, 5, GFP_KERNEL), -ENOSPC);

	ida_destroy(&ida);
	EXPECT_TRUE(ida_is_empty(&ida));
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(ida, random_allocs_and_frees_match_a_reference)
{
	alloc_baseline mem;
	DEFINE_IDA(ida);
	constexpr unsigned N = 3500;
	static bool used[N];
	for (unsigned i = 0; i < N; i++)
		used[i] = false;
	rng_state = 123;
	bool ok = true;
	for (unsigned step = 0; step < 8000 && ok; step++) {
		unsigned r = rng();
		if (r % 4) {
			unsigned min = r % N;
			int id = ida_alloc_range(&ida, min, N - 1, GFP_KERNEL);
			unsigned want = min;
			while (want < N && used[want])
				want++;
			if (want == N)
				ok &= id == -ENOSPC;
			else
				ok &= id == int(want) && (used[want] = true);
		} else {
			unsigned id = rng() % N;
			if (used[id]) {
				ida_free(&ida, id);
				used[id] = false;
			}
		}
	}
	EXPECT_TRUE(ok);
	EXPECT_TREE_OK(&ida.xa, {false});
	ida_destroy(&ida);
	EXPECT_TRUE(ida_is_empty(&ida));
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(ida, allocation_failures_give_enomem_and_leak_nothing)
{
	// Each case allocates one ID needing a new bitmap (ID 40: block 0
	// holds a value entry), a new block (a node as well), or both.
	static const struct {
		const char *name;
		unsigned min, skip, fail;
		int want;
	} cases[] = {
		{"bitmap: nowait fails, caller's flags work", 40, 0, 1, 40},
		{"bitmap: both fail", 40, 0, 2, -ENOMEM},
		{"node: first try fails, retry works", 2048, 0, 1, 2048},
		{"node: both fail", 2048, 0, 2, -ENOMEM},
		{"second node fails for good", 65536, 1, 1000, -ENOMEM},
		{"bitmap and node: nowait bitmap fails", 2088, 0, 1, 2088},
		{"bitmap made, its node fails twice", 2088, 1, 2, -ENOMEM},
	};
	for (auto &c : cases) {
		t->context = c.name;
		alloc_baseline mem;
		DEFINE_IDA(ida);
		EXPECT_EQ(ida_alloc(&ida, GFP_KERNEL), 0);
		stub_slab_fail_from(c.skip, c.fail);
		EXPECT_EQ(ida_alloc_min(&ida, c.min, GFP_KERNEL), c.want);
		stub_slab_fail_next(0);
		EXPECT_EQ(ida_alloc_min(&ida, c.min, GFP_KERNEL), c.want < 0 ? int(c.min) : int(c.min) + 1);
		ida_destroy(&ida);
		EXPECT_EQ(mem.leaked(), 0);
	}
}

OVTEST(idr, root_without_idr_bit_is_repaired_with_a_warning)
{
	alloc_baseline mem;
	struct idr idr;
	idr_init(&idr);
	idr.idr_rt.xa_flags = 0;
	ovtest_capture_start();
	EXPECT_EQ(idr_alloc(&idr, item(0), 0, 0, GFP_KERNEL), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	EXPECT_EQ(idr.idr_rt.xa_flags & IDR_RT_MARKER, IDR_RT_MARKER);
	EXPECT_EQ(idr_alloc(&idr, item(1), 0, 0, GFP_KERNEL), 1);
	idr_destroy(&idr);
	EXPECT_EQ(mem.leaked(), 0);
}
