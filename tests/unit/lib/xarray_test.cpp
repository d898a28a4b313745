// XArray: the head entry and the first split, shrinking back, random stores
// and erases against a reference with structure checks, marks and their
// propagation, free tracking and index allocation, the cursor's searches,
// steps and pause, and the allocation-failure paths (nothing leaks).
#include "tree_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/sprintf.h>
#include <ovrin/xarray.h>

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

unsigned long count_entries(struct xarray *xa)
{
	unsigned long index, n = 0;
	void *entry;
	xa_for_each(xa, index, entry)
		n++;
	return n;
}

} // namespace

OVTEST(xarray, head_entry_splits_into_leaves_and_shrinks_back)
{
	alloc_baseline mem;
	DEFINE_XARRAY(xa);

	EXPECT_EQ(xa_store(&xa, 0, item(0), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa.xa_head, item(0));
	EXPECT_EQ(mem.leaked(), 0);

	EXPECT_EQ(xa_store(&xa, 64, item(1), GFP_KERNEL), nullptr);
	ASSERT_TRUE(xa_is_node(xa.xa_head));
	struct xa_node *root = xa_to_node(xa.xa_head);
	EXPECT_EQ(root->shift, 6);
	EXPECT_EQ(root->count, 2);
	ASSERT_TRUE(xa_is_node(root->slots[0]) && xa_is_node(root->slots[1]));
	struct xa_node *leaf0 = xa_to_node(root->slots[0]), *leaf1 = xa_to_node(root->slots[1]);
	EXPECT_EQ(leaf0->shift, 0);
	EXPECT_EQ(leaf0->slots[0], item(0));
	EXPECT_EQ(leaf1->slots[0], item(1));
	EXPECT_EQ(leaf1->offset, 1);
	EXPECT_EQ(mem.leaked(), 3);
	EXPECT_TREE_OK(&xa);

	EXPECT_EQ(xa_load(&xa, 0), item(0));
	EXPECT_EQ(xa_load(&xa, 64), item(1));
	EXPECT_EQ(xa_load(&xa, 65), nullptr);
	EXPECT_EQ(xa_load(&xa, 1UL << 20), nullptr);

	// Erasing everything but index 0 brings the entry back into the head.
	EXPECT_EQ(xa_erase(&xa, 64), item(1));
	EXPECT_EQ(xa.xa_head, item(0));
	EXPECT_EQ(mem.leaked(), 0);
	EXPECT_EQ(xa_erase(&xa, 0), item(0));
	EXPECT_EQ(xa.xa_head, nullptr);
	EXPECT_TRUE(xa_empty(&xa));
}

OVTEST(xarray, random_stores_and_erases_match_a_reference)
{
	static const struct {
		const char *name;
		u32 seed;
		unsigned long base, span;
	} cases[] = {
		{"dense from 0", 1, 0, 300},
		{"sparse", 2, 0, 1UL << 24},
		{"whole index space", 3, 0, 0},
		{"top of the space", 4, ~0UL - 200, 200},
	};
	constexpr unsigned N = 200;
	static unsigned long idx[N];
	static bool present[N];

	for (auto &c : cases) {
		t->context = c.name;
		alloc_baseline mem;
		DEFINE_XARRAY(xa);
		rng_state = c.seed;
		for (unsigned i = 0; i < N; i++) {
			bool dup;
			do {
				idx[i] = c.base + (c.span ? rng() % c.span : rng());
				dup = false;
				for (unsigned j = 0; j < i; j++)
					dup |= idx[j] == idx[i];
			} while (dup);
			present[i] = false;
		}
		bool ok = true;
		for (unsigned step = 0; step < 3 * N && ok; step++) {
			unsigned i = rng() % N;
			// Every third entry is a value entry.
			void *e = i % 3 ? item(i) : xa_mk_value(i);
			if (present[i] && step % 2) {
				ok &= xa_erase(&xa, idx[i]) == e;
				present[i] = false;
			} else {
				ok &= xa_store(&xa, idx[i], e, GFP_KERNEL) == (present[i] ? e : nullptr);
				present[i] = true;
			}
		}
		EXPECT_TRUE(ok);
		EXPECT_TREE_OK(&xa);
		unsigned n = 0;
		for (unsigned i = 0; i < N; i++) {
			void *e = i % 3 ? item(i) : xa_mk_value(i);
			if (xa_load(&xa, idx[i]) != (present[i] ? e : nullptr))
				ok = false;
			n += present[i];
		}
		EXPECT_TRUE(ok);
		EXPECT_EQ(count_entries(&xa), n);

		// Iteration is in ascending index order.
		unsigned long index, prev = 0;
		void *entry;
		bool first = true, ordered = true;
		xa_for_each(&xa, index, entry) {
			ordered &= first || index > prev;
			first = false;
			prev = index;
		}
		EXPECT_TRUE(ordered);

		for (unsigned i = 0; i < N; i++)
			if (present[i])
				xa_erase(&xa, idx[i]);
		EXPECT_EQ(xa.xa_head, nullptr);
		EXPECT_EQ(mem.leaked(), 0);
	}
}

OVTEST(xarray, marks_propagate_and_go_with_their_entry)
{
	alloc_baseline mem;
	DEFINE_XARRAY(xa);
	static const unsigned long where[] = {0, 5, 64, 4095, 4096, 1UL << 20};
	for (unsigned i = 0; i < ARRAY_SIZE(where); i++)
		xa_store(&xa, where[i], item(i), GFP_KERNEL);

	// Nothing happens at an empty index.
	xa_set_mark(&xa, 6, XA_MARK_1);
	EXPECT_FALSE(xa_get_mark(&xa, 6, XA_MARK_1));
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_1));

	xa_set_mark(&xa, 4096, XA_MARK_1);
	xa_set_mark(&xa, 5, XA_MARK_1);
	xa_set_mark(&xa, 5, XA_MARK_2);
	EXPECT_TRUE(xa_marked(&xa, XA_MARK_1));
	EXPECT_TRUE(xa_get_mark(&xa, 4096, XA_MARK_1));
	EXPECT_FALSE(xa_get_mark(&xa, 4095, XA_MARK_1));
	EXPECT_FALSE(xa_get_mark(&xa, 4096, XA_MARK_0));
	EXPECT_TREE_OK(&xa);

	unsigned long index = 0;
	EXPECT_EQ(xa_find(&xa, &index, ULONG_MAX, XA_MARK_1), item(1));
	EXPECT_EQ(index, 5UL);
	EXPECT_EQ(xa_find_after(&xa, &index, ULONG_MAX, XA_MARK_1), item(4));
	EXPECT_EQ(index, 4096UL);
	EXPECT_EQ(xa_find_after(&xa, &index, ULONG_MAX, XA_MARK_1), nullptr);
	EXPECT_EQ(index, 4096UL);
	index = 6;
	EXPECT_EQ(xa_find(&xa, &index, 4095, XA_MARK_1), nullptr);
	EXPECT_EQ(index, 6UL);

	// Clearing the last mark below a node clears it all the way up.
	xa_clear_mark(&xa, 5, XA_MARK_1);
	EXPECT_TRUE(xa_marked(&xa, XA_MARK_1));
	EXPECT_TREE_OK(&xa);
	xa_clear_mark(&xa, 4096, XA_MARK_1);
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_1));
	EXPECT_TREE_OK(&xa);

	// Erasing drops the entry's marks; a new entry there starts clean.
	EXPECT_TRUE(xa_get_mark(&xa, 5, XA_MARK_2));
	xa_erase(&xa, 5);
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_2));
	xa_store(&xa, 5, item(9), GFP_KERNEL);
	EXPECT_FALSE(xa_get_mark(&xa, 5, XA_MARK_2));
	EXPECT_TREE_OK(&xa);

	// A mark on the head entry lives in the array summary and moves into
	// the root when the array grows.
	DEFINE_XARRAY(small);
	xa_store(&small, 0, item(0), GFP_KERNEL);
	xa_set_mark(&small, 0, XA_MARK_0);
	EXPECT_TRUE(xa_get_mark(&small, 0, XA_MARK_0));
	xa_store(&small, 100, item(1), GFP_KERNEL);
	EXPECT_TRUE(xa_get_mark(&small, 0, XA_MARK_0));
	EXPECT_FALSE(xa_get_mark(&small, 100, XA_MARK_0));
	EXPECT_TREE_OK(&small);
	xa_destroy(&small);
	EXPECT_FALSE(xa_marked(&small, XA_MARK_0));

	xa_destroy(&xa);
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(xarray, free_tracking_keeps_stored_null_allocated)
{
	alloc_baseline mem;
	DEFINE_XARRAY_ALLOC(xa);
	u32 id;

	EXPECT_EQ(xa_store(&xa, 3, nullptr, GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_load(&xa, 3), nullptr);
	// Index 3 is reserved: not found, not handed out.
	unsigned long index = 0;
	EXPECT_EQ(xa_find(&xa, &index, ULONG_MAX, XA_PRESENT), nullptr);
	static const u32 wants[] = {0, 1, 2, 4};
	for (u32 want : wants) {
		EXPECT_EQ(xa_alloc(&xa, &id, item(want), xa_limit_32b, GFP_KERNEL), 0);
		EXPECT_EQ(id, want);
	}
	EXPECT_TREE_OK(&xa);
	// Erasing frees it again.
	EXPECT_EQ(xa_erase(&xa, 3), nullptr);
	EXPECT_EQ(xa_alloc(&xa, &id, item(3), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 3u);

	// xa_reserve / xa_release on a plain array.
	DEFINE_XARRAY(plain);
	EXPECT_EQ(xa_reserve(&plain, 7, GFP_KERNEL), 0);
	EXPECT_EQ(xa_load(&plain, 7), nullptr);
	EXPECT_EQ(xa_insert(&plain, 7, item(7), GFP_KERNEL), -EBUSY);
	xa_release(&plain, 7);
	EXPECT_TRUE(xa_empty(&plain));

	xa_destroy(&xa);
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_TRUE(xa_marked(&xa, XA_FREE_MARK));
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(xarray, index_allocation_limits_and_cyclic_wrap)
{
	alloc_baseline mem;
	u32 id = 99;

	DEFINE_XARRAY_ALLOC(xa);
	EXPECT_EQ(xa_alloc(&xa, &id, item(5), XA_LIMIT(5, 5), GFP_KERNEL), 0);
	EXPECT_EQ(id, 5u);
	id = 99;
	EXPECT_EQ(xa_alloc(&xa, &id, item(6), XA_LIMIT(5, 5), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(id, 99u);
	EXPECT_EQ(xa_alloc(&xa, &id, item(6), XA_LIMIT(6, 5), GFP_KERNEL), -EBUSY);
	// Lowest free at or above min, across node boundaries.
	for (u32 i = 0; i < 130; i++) {
		if (i == 5)
			continue;
		EXPECT_EQ(xa_alloc(&xa, &id, item(i), xa_limit_32b, GFP_KERNEL), 0);
		EXPECT_EQ(id, i);
	}
	EXPECT_EQ(xa_alloc(&xa, &id, item(0), XA_LIMIT(1000000, 2000000), GFP_KERNEL), 0);
	EXPECT_EQ(id, 1000000u);
	EXPECT_EQ(xa_alloc(&xa, &id, nullptr, XA_LIMIT(0xfffffffe, 0xffffffff), GFP_KERNEL), 0);
	EXPECT_EQ(id, 0xfffffffeu);
	EXPECT_TREE_OK(&xa);
	xa_destroy(&xa);

	// Zero-busy: index 0 is never handed out, not even from an empty array.
	DEFINE_XARRAY_ALLOC1(xa1);
	EXPECT_EQ(xa_alloc(&xa1, &id, item(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	EXPECT_EQ(xa_alloc(&xa1, &id, item(2), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 2u);
	xa_erase(&xa1, 1);
	xa_erase(&xa1, 2);
	EXPECT_TRUE(xa_empty(&xa1));
	EXPECT_EQ(xa_alloc(&xa1, &id, item(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	xa_destroy(&xa1);

	// Cyclic: after the top of the limit the search wraps to min (result 1).
	DEFINE_XARRAY_ALLOC(cyc);
	u32 next = 0;
	struct {
		int ret;
		u32 id;
	} want[] = {{0, 10}, {0, 11}, {0, 12}, {1, 10}, {-EBUSY, 0}};
	xa_erase(&cyc, 0);
	for (unsigned i = 0; i < ARRAY_SIZE(want); i++) {
		if (i == 3)
			xa_erase(&cyc, 10);
		int ret = xa_alloc_cyclic(&cyc, &id, item(i), XA_LIMIT(10, 12), &next, GFP_KERNEL);
		EXPECT_EQ(ret, want[i].ret);
		if (ret >= 0)
			EXPECT_EQ(id, want[i].id);
	}
	EXPECT_EQ(next, 11u);
	xa_destroy(&cyc);

	// Handing out the largest index sets the wrapped flag; the next
	// success reports the wrap.
	next = 0xffffffff;
	EXPECT_EQ(xa_alloc_cyclic(&cyc, &id, item(0), xa_limit_32b, &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0xffffffffu);
	EXPECT_EQ(next, 0u);
	EXPECT_EQ(xa_alloc_cyclic(&cyc, &id, item(1), xa_limit_32b, &next, GFP_KERNEL), 1);
	EXPECT_EQ(id, 0u);
	EXPECT_EQ(xa_alloc_cyclic(&cyc, &id, item(2), xa_limit_32b, &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	xa_destroy(&cyc);
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(xarray, insert_cmpxchg_and_refused_entries)
{
	alloc_baseline mem;
	DEFINE_XARRAY(xa);
	EXPECT_EQ(xa_insert(&xa, 9, item(9), GFP_KERNEL), 0);
	EXPECT_EQ(xa_insert(&xa, 9, item(1), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(xa_load(&xa, 9), item(9));

	EXPECT_EQ(xa_cmpxchg(&xa, 9, item(1), item(2), GFP_KERNEL), item(9));
	EXPECT_EQ(xa_load(&xa, 9), item(9));
	EXPECT_EQ(xa_cmpxchg(&xa, 9, item(9), item(2), GFP_KERNEL), item(9));
	EXPECT_EQ(xa_load(&xa, 9), item(2));
	EXPECT_EQ(xa_cmpxchg(&xa, 100, nullptr, item(3), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_load(&xa, 100), item(3));

	// Internal entries other than the zero entry are refused.
	ovtest_capture_start();
	void *r = xa_store(&xa, 1, XA_RETRY_ENTRY, GFP_KERNEL);
	ovtest_capture_stop();
	EXPECT_TRUE(xa_is_err(r));
	EXPECT_EQ(xa_err(r), -EINVAL);
	EXPECT_EQ(xa_load(&xa, 1), nullptr);
	u32 id;
	ovtest_capture_start();
	EXPECT_EQ(xa_alloc(&xa, &id, item(0), xa_limit_32b, GFP_KERNEL), -EINVAL);
	ovtest_capture_stop();

	xa_destroy(&xa);
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(xarray, allocation_failures_report_enomem_and_leak_nothing)
{
	static const struct {
		const char *name;
		unsigned skip, fail;
		bool fails;
	} cases[] = {
		{"first try fails, retry succeeds", 0, 1, false},
		{"retry fails too", 0, 2, true},
		{"path half built", 1, 1000, true},
		{"growing half done", 2, 1000, true},
	};
	enum { STORE, INSERT, ALLOC, CMPXCHG };
	static const char *const ops[] = {"store", "insert", "alloc", "cmpxchg"};
	char ctx[96];
	for (auto &c : cases) {
		for (int op = STORE; op <= CMPXCHG; op++) {
			snprintf(ctx, sizeof ctx, "%s: %s", c.name, ops[op]);
			t->context = ctx;
			alloc_baseline mem;
			DEFINE_XARRAY_ALLOC(xa);
			xa_store(&xa, 0, item(0), GFP_KERNEL);
			// Index far enough for three new levels.
			constexpr unsigned long far = 1UL << 18;
			stub_slab_fail_from(c.skip, c.fail);
			int err = 0;
			u32 id;
			switch (op) {
			case STORE:
				err = xa_err(xa_store(&xa, far, item(1), GFP_KERNEL));
				break;
			case INSERT:
				err = xa_insert(&xa, far, item(1), GFP_KERNEL);
				break;
			case ALLOC:
				err = xa_alloc(&xa, &id, item(1), XA_LIMIT(far, far), GFP_KERNEL);
				break;
			case CMPXCHG:
				err = xa_err(xa_cmpxchg(&xa, far, nullptr, item(1), GFP_KERNEL));
				break;
			}
			stub_slab_fail_next(0);
			EXPECT_EQ(err, c.fails ? -ENOMEM : 0);
			EXPECT_EQ(xa_load(&xa, far), c.fails ? nullptr : item(1));
			EXPECT_EQ(xa_load(&xa, 0), item(0));
			EXPECT_TREE_OK(&xa, {false});
			// The array still works, and destroying it returns every node.
			EXPECT_EQ(xa_err(xa_store(&xa, far + 1, item(2), GFP_KERNEL)), 0);
			EXPECT_EQ(xa_load(&xa, far + 1), item(2));
			xa_destroy(&xa);
			EXPECT_EQ(mem.leaked(), 0);
		}
	}
}

OVTEST(xarray, cursor_steps_find_and_pause)
{
	alloc_baseline mem;
	DEFINE_XARRAY(xa);
	static const unsigned long where[] = {3, 63, 64, 200, 5000};
	for (unsigned i = 0; i < ARRAY_SIZE(where); i++)
		xa_store(&xa, where[i], item(i), GFP_KERNEL);

	// Stepping across the boundary between two leaves.
	XA_STATE(xas, &xa, 62);
	EXPECT_EQ(xas_load(&xas), nullptr);
	EXPECT_EQ(xas_next(&xas), item(1));
	EXPECT_EQ(xas.xa_index, 63UL);
	EXPECT_EQ(xas_next(&xas), item(2));
	EXPECT_EQ(xas.xa_index, 64UL);
	EXPECT_EQ(xas_prev(&xas), item(1));
	EXPECT_EQ(xas_prev(&xas), nullptr);
	EXPECT_EQ(xas.xa_index, 62UL);

	// From the restart state the first step loads the index itself.
	xas_set(&xas, 3);
	EXPECT_EQ(xas_next(&xas), item(0));
	EXPECT_EQ(xas.xa_index, 3UL);

	// An iteration that pauses after every entry still sees each once.
	xas_set(&xas, 0);
	void *entry;
	unsigned seen = 0;
	bool ok = true;
	xas_for_each(&xas, entry, ULONG_MAX) {
		ok &= seen < ARRAY_SIZE(where) && xas.xa_index == where[seen] && entry == item(seen);
		seen++;
		xas_pause(&xas);
	}
	EXPECT_TRUE(ok);
	EXPECT_EQ(seen, unsigned(ARRAY_SIZE(where)));

	// xas_find with a max inside the tree stops there.
	xas_set(&xas, 4);
	EXPECT_EQ(xas_find(&xas, 62), nullptr);
	xas_set(&xas, 4);
	EXPECT_EQ(xas_find(&xas, 63), item(1));

	// Pausing in the last slot of the index space ends the walk.
	DEFINE_XARRAY(top);
	xa_store(&top, ULONG_MAX, item(0), GFP_KERNEL);
	XA_STATE(tx, &top, ULONG_MAX);
	EXPECT_EQ(xas_load(&tx), item(0));
	xas_pause(&tx);
	EXPECT_EQ(tx.xa_node, XAS_BOUNDS);
	EXPECT_EQ(xas_find(&tx, ULONG_MAX), nullptr);
	unsigned long index = ULONG_MAX;
	EXPECT_EQ(xa_find_after(&top, &index, ULONG_MAX, XA_PRESENT), nullptr);
	index = 0;
	EXPECT_EQ(xa_find(&top, &index, ULONG_MAX, XA_PRESENT), item(0));
	EXPECT_EQ(index, ULONG_MAX);

	// A head-only array: the second find call moves to index 1 and stops.
	DEFINE_XARRAY(one);
	xa_store(&one, 0, item(7), GFP_KERNEL);
	XA_STATE(ox, &one, 0);
	EXPECT_EQ(xas_find(&ox, ULONG_MAX), item(7));
	EXPECT_EQ(xas_find(&ox, ULONG_MAX), nullptr);
	EXPECT_EQ(ox.xa_index, 1UL);

	xa_destroy(&xa);
	xa_destroy(&top);
	xa_destroy(&one);
	EXPECT_EQ(mem.leaked(), 0);
}

// A walk that erases each entry it meets frees each leaf as it empties and
// climbs to the parent: it must go on at the next leaf's first index, as
// the page cache's batched removal does.  Marked walks likewise.
OVTEST(xarray, a_walk_that_erases_as_it_goes_sees_every_entry)
{
	alloc_baseline mem;
	DEFINE_XARRAY(xa);
	for (unsigned long i = 0; i < 200; i++) {
		xa_store(&xa, i, item(unsigned(i)), GFP_KERNEL);
		if (i % 2)
			xa_set_mark(&xa, i, XA_MARK_1);
	}
	// The odd entries carry the mark and go first; then the rest.
	for (int pass = 0; pass < 2; pass++) {
		const bool marked = pass == 0;
		t->context = marked ? "marked" : "all";
		XA_STATE(xas, &xa, marked ? 1UL : 0UL);
		void *entry;
		unsigned long seen = 0, expected = marked ? 1 : 0;
		bool in_order = true;
		xa_lock(&xa);
		if (marked) {
			xas_for_each_marked(&xas, entry, ULONG_MAX, XA_MARK_1) {
				in_order &= xas.xa_index == expected && entry == item(unsigned(expected));
				expected += 2;
				seen++;
				xas_store(&xas, nullptr);
			}
		} else {
			// Only the even entries are left.
			xas_for_each(&xas, entry, ULONG_MAX) {
				in_order &= xas.xa_index == expected && entry == item(unsigned(expected));
				expected += 2;
				seen++;
				xas_store(&xas, nullptr);
			}
		}
		xa_unlock(&xa);
		EXPECT_TRUE(in_order);
		EXPECT_EQ(seen, 100ul);
		EXPECT_TREE_OK(&xa);
	}
	t->context = nullptr;
	EXPECT_EQ(count_entries(&xa), 0ul);
	EXPECT_TRUE(xa_empty(&xa));
	xa_destroy(&xa);
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(xarray, free_mark_search_stands_on_free_slot)
{
	alloc_baseline mem;
	DEFINE_XARRAY_ALLOC(xa);
	for (unsigned long i = 0; i < 70; i++)
		xa_store(&xa, i, item(unsigned(i)), GFP_KERNEL);
	xa_erase(&xa, 66);

	XA_STATE(xas, &xa, 0);
	EXPECT_EQ(xas_find_marked(&xas, ULONG_MAX, XA_FREE_MARK), nullptr);
	EXPECT_EQ(xas.xa_index, 66UL);
	EXPECT_TRUE(xas_valid(&xas));
	EXPECT_TRUE(xas_get_mark(&xas, XA_FREE_MARK));

	// Nothing free up to max: the cursor is left to restart.
	xas_set(&xas, 0);
	EXPECT_EQ(xas_find_marked(&xas, 65, XA_FREE_MARK), nullptr);
	EXPECT_EQ(xas.xa_node, XAS_RESTART);
	xa_destroy(&xa);
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(xarray, extract_copies_in_index_order)
{
	alloc_baseline mem;
	DEFINE_XARRAY(xa);
	static const unsigned long where[] = {1, 2, 70, 71, 9000};
	for (unsigned i = 0; i < ARRAY_SIZE(where); i++)
		xa_store(&xa, where[i], item(i), GFP_KERNEL);
	xa_reserve(&xa, 3, GFP_KERNEL);
	xa_set_mark(&xa, 2, XA_MARK_2);
	xa_set_mark(&xa, 9000, XA_MARK_2);

	void *dst[8] = {};
	EXPECT_EQ(xa_extract(&xa, dst, 0, ULONG_MAX, 8, XA_PRESENT), 5u);
	bool ok = true;
	for (unsigned i = 0; i < 5; i++)
		ok &= dst[i] == item(i);
	EXPECT_TRUE(ok);
	EXPECT_EQ(xa_extract(&xa, dst, 2, 71, 2, XA_PRESENT), 2u);
	EXPECT_EQ(dst[0], item(1));
	EXPECT_EQ(dst[1], item(2));
	EXPECT_EQ(xa_extract(&xa, dst, 0, ULONG_MAX, 8, XA_MARK_2), 2u);
	EXPECT_EQ(dst[1], item(4));
	EXPECT_EQ(xa_extract(&xa, dst, 0, ULONG_MAX, 0, XA_PRESENT), 0u);
	xa_destroy(&xa);
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(xarray, create_range_makes_later_stores_infallible)
{
	alloc_baseline mem;
	DEFINE_XARRAY(xa);
	XA_STATE_ORDER(xas, &xa, 128, 8); // indices 0..255
	xas.xa_index = 0;
	xa_lock(&xa);
	do {
		xas_create_range(&xas);
	} while (__xas_nomem(&xas, GFP_KERNEL));
	xa_unlock(&xa);
	EXPECT_EQ(xas_error(&xas), 0);

	stub_slab_fail_next(1000);
	bool ok = true;
	xa_lock(&xa);
	for (unsigned long i = 0; i < 256; i++)
		ok &= !xa_is_err(__xa_store(&xa, i, item(unsigned(i)), GFP_NOWAIT));
	xa_unlock(&xa);
	stub_slab_fail_next(0);
	EXPECT_TRUE(ok);
	EXPECT_EQ(count_entries(&xa), 256UL);
	EXPECT_TREE_OK(&xa);
	xa_destroy(&xa);
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(xarray, update_callback_and_delete_node)
{
	alloc_baseline mem;
	DEFINE_XARRAY(xa);
	static unsigned calls;
	calls = 0;
	XA_STATE(xas, &xa, 130);
	xas_set_update(&xas, [](struct xa_node *) { calls++; });
	xa_lock(&xa);
	xas_store(&xas, item(1));
	xa_unlock(&xa);
	EXPECT_GT(calls, 0u);
	xa_store(&xa, 1, item(2), GFP_KERNEL);

	// Deleting the leaf that holds 130 drops it; the rest stays.
	ASSERT_TRUE(xa_is_node(xa.xa_head));
	struct xa_node *root = xa_to_node(xa.xa_head);
	ASSERT_TRUE(xa_is_node(root->slots[2]));
	xa_lock(&xa);
	xa_delete_node(xa_to_node(root->slots[2]), nullptr);
	xa_unlock(&xa);
	EXPECT_EQ(xa_load(&xa, 130), nullptr);
	EXPECT_EQ(xa_load(&xa, 1), item(2));
	EXPECT_TREE_OK(&xa);
	xa_destroy(&xa);
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(xarray, order_six_entry_covers_its_range)
{
	alloc_baseline mem;
	DEFINE_XARRAY(xa);
	xa_store(&xa, 70, item(70), GFP_KERNEL);
	xa_store(&xa, 200, item(200), GFP_KERNEL);

	// The range 64..127 holds 70: a conflict.
	XA_STATE_ORDER(xas, &xa, 64, 6);
	xa_lock(&xa);
	EXPECT_EQ(xas_find_conflict(&xas), item(70));
	xa_unlock(&xa);

	// One slot of the shift-6 node stands for all 64 indices; the leaf
	// that held 70 goes.
	void *leaf = xa_to_node(xa.xa_head)->slots[1];
	ASSERT_TRUE(xa_is_node(leaf));
	xas_set(&xas, 64);
	xa_lock(&xa);
	do {
		EXPECT_EQ(xas_store(&xas, item(1)), leaf);
	} while (__xas_nomem(&xas, GFP_KERNEL));
	xa_unlock(&xa);
	bool ok = true;
	for (unsigned long i = 64; i < 128; i++)
		ok &= xa_load(&xa, i) == item(1);
	EXPECT_TRUE(ok);
	EXPECT_EQ(xa_load(&xa, 63), nullptr);
	EXPECT_EQ(xa_load(&xa, 200), item(200));
	EXPECT_TREE_OK(&xa);

	// Nothing in 128..191: no conflict.
	XA_STATE_ORDER(other, &xa, 128, 6);
	EXPECT_EQ(xas_find_conflict(&other), nullptr);

	// Erasing any index of the range erases the whole entry.
	EXPECT_EQ(xa_erase(&xa, 100), item(1));
	EXPECT_EQ(xa_load(&xa, 64), nullptr);
	xa_erase(&xa, 200);
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_EQ(mem.leaked(), 0);
}
