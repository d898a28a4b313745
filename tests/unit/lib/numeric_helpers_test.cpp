// Small numeric and timing helpers: flexible proportions, timer-queue
// ties, windowed maxima, linear ranges, constant-time comparison, pointer
// array concatenation, node masks and generic radix trees.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/flex_proportions.h>
#include <ovrin/generic-radix-tree.h>
#include <ovrin/linear_range.h>
#include <ovrin/memcat_p.h>
#include <ovrin/memneq.h>
#include <ovrin/nodemask.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/timerqueue.h>
#include <ovrin/win_minmax.h>

OVTEST(numeric_helpers, flex_proportions)
{
	struct fprop_global g;
	struct fprop_local_percpu a, b;
	fprop_global_init(&g, GFP_KERNEL);
	fprop_local_init_percpu(&a, GFP_KERNEL);
	fprop_local_init_percpu(&b, GFP_KERNEL);
	EXPECT_FALSE(fprop_new_period(&g, 1)); // nothing to age yet
	unsigned long num, den;
	fprop_fraction_percpu(&g, &a, &num, &den);
	EXPECT_EQ(num, 0ul);
	EXPECT_EQ(den, 1ul);
	for (int i = 0; i < 30; i++)
		__fprop_inc_percpu(&g, &a);
	for (int i = 0; i < 10; i++)
		__fprop_inc_percpu(&g, &b);
	fprop_fraction_percpu(&g, &a, &num, &den);
	EXPECT_EQ(num, 30ul);
	EXPECT_EQ(den, 41ul); // the global count starts at 1
	// A period halves everything; a's count ages when it is next read.
	EXPECT_TRUE(fprop_new_period(&g, 1));
	EXPECT_EQ(g.events, 20ll);
	fprop_fraction_percpu(&g, &a, &num, &den);
	EXPECT_EQ(num, 15ul);
	EXPECT_EQ(a.period, 1u);
	// More than 31 periods behind: a local count is gone.
	EXPECT_TRUE(fprop_new_period(&g, 40));
	fprop_fraction_percpu(&g, &b, &num, &den);
	EXPECT_EQ(num, 0ul);
	// A capped counter stops counting above its share.
	for (int i = 0; i < 8; i++)
		__fprop_inc_percpu_max(&g, &a, 256); // at most a quarter
	fprop_fraction_percpu(&g, &a, &num, &den);
	EXPECT_LE(num * 1024, den * 256 + 1024);

	struct fprop_local_single s;
	fprop_local_init_single(&s);
	__fprop_inc_single(&g, &s);
	fprop_fraction_single(&g, &s, &num, &den);
	EXPECT_EQ(num, 1ul);
}

OVTEST(numeric_helpers, timer_queue_ties)
{
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	struct timerqueue_node n[3];
	for (auto &x : n)
		timerqueue_init(&x);
	n[0].expires = n[1].expires = 100;
	n[2].expires = 50;
	EXPECT_TRUE(timerqueue_add(&head, &n[0]));
	EXPECT_FALSE(timerqueue_add(&head, &n[1])); // equal: after the first
	EXPECT_EQ(timerqueue_iterate_next(&n[0]), &n[1]);
	EXPECT_TRUE(timerqueue_add(&head, &n[2]));
	EXPECT_TRUE(timerqueue_del(&head, &n[2]));
	EXPECT_TRUE(timerqueue_del(&head, &n[0]));
	EXPECT_EQ(timerqueue_getnext(&head), &n[1]);
	EXPECT_FALSE(timerqueue_del(&head, &n[1]));
	EXPECT_EQ(timerqueue_iterate_next(nullptr), nullptr);
}

OVTEST(numeric_helpers, windowed_maximum)
{
	struct minmax m = {};
	const u32 win = 100;
	EXPECT_EQ(minmax_running_max(&m, win, 0, 10), 10u);
	EXPECT_EQ(minmax_running_max(&m, win, 30, 8), 10u);
	EXPECT_EQ(minmax_running_max(&m, win, 60, 6), 10u);
	// The best leaves the window: the next best takes over.
	EXPECT_EQ(minmax_running_max(&m, win, 101, 5), 8u);
	EXPECT_EQ(minmax_running_max(&m, win, 102, 20), 20u); // a new best resets
	EXPECT_EQ(m.s[2].v, 20u);
	// Older than the window everywhere: reset to the new measurement.
	EXPECT_EQ(minmax_running_max(&m, win, 500, 1), 1u);

	struct minmax lo = {};
	minmax_reset(&lo, 0, 50);
	EXPECT_EQ(minmax_running_min(&lo, win, 10, 60), 50u);
	EXPECT_EQ(minmax_running_min(&lo, win, 20, 40), 40u);
}

OVTEST(numeric_helpers, linear_ranges)
{
	static const struct linear_range r = LINEAR_RANGE(800, 0, 10, 50);
	unsigned int sel, val;
	bool found;
	EXPECT_EQ(linear_range_get_selector_high(&r, 825, &sel, &found), 0);
	EXPECT_EQ(sel, 1u);
	EXPECT_TRUE(found);
	EXPECT_EQ(linear_range_get_selector_low(&r, 825, &sel, &found), 0);
	EXPECT_EQ(sel, 0u);
	EXPECT_TRUE(found);
	EXPECT_EQ(linear_range_get_selector_low(&r, 799, &sel, &found), -EINVAL);
	EXPECT_EQ(linear_range_get_selector_low(&r, 5000, &sel, &found), 0);
	EXPECT_EQ(sel, 10u);
	EXPECT_FALSE(found);
	EXPECT_EQ(linear_range_get_selector_high(&r, 1301, &sel, &found), -EINVAL);
	EXPECT_EQ(linear_range_get_selector_high(&r, 100, &sel, &found), 0);
	EXPECT_EQ(sel, 0u);
	EXPECT_FALSE(found);
	EXPECT_EQ(linear_range_get_max_value(&r), 1300u);
	EXPECT_EQ(linear_range_get_value(&r, 11, &val), -EINVAL);

	static const struct linear_range two[] = {LINEAR_RANGE(800, 0, 10, 50), LINEAR_RANGE(2000, 11, 15, 100)};
	EXPECT_EQ(linear_range_values_in_range_array(two, 2), 16u);
	EXPECT_EQ(linear_range_get_value_array(two, 2, 12, &val), 0);
	EXPECT_EQ(val, 2100u);
	EXPECT_EQ(linear_range_get_value_array(two, 2, 16, &val), -EINVAL);
	EXPECT_EQ(linear_range_get_selector_low_array(two, 2, 2150, &sel, &found), 0);
	EXPECT_EQ(sel, 12u);
	EXPECT_TRUE(found);
	EXPECT_EQ(linear_range_get_selector_low_array(two, 2, 700, &sel, &found), -EINVAL);
	static const struct linear_range flat = LINEAR_RANGE(1000, 2, 4, 0);
	EXPECT_EQ(linear_range_get_selector_high(&flat, 1000, &sel, &found), 0);
	EXPECT_EQ(sel, 4u);
}

OVTEST(numeric_helpers, memneq_memcat_nodes)
{
	u8 a[40], b[40];
	for (unsigned i = 0; i < sizeof a; i++)
		a[i] = b[i] = u8(i * 3);
	static const size_t sizes[] = {0, 1, 15, 16, 17, 40};
	for (size_t n : sizes) {
		EXPECT_EQ(__crypto_memneq(a, b, n), 0ul);
		if (n) {
			b[n - 1] ^= 0x80;
			EXPECT_NE(__crypto_memneq(a, b, n), 0ul);
			b[n - 1] ^= 0x80;
		}
	}
	EXPECT_EQ(crypto_memneq("abcd", "abce", 4), 1);

	int x, y, z;
	void *first[] = {&x, &y, nullptr};
	void *second[] = {&z, nullptr};
	void **cat = __memcat_p(first, second);
	ASSERT_TRUE(cat);
	EXPECT_EQ(cat[0], static_cast<void *>(&x));
	EXPECT_EQ(cat[2], static_cast<void *>(&z));
	EXPECT_EQ(cat[3], nullptr);
	kfree(cat);

	nodemask_t one = {{1}}, none = {{0}};
	EXPECT_EQ(__next_node_in(0, &one), 0);
	EXPECT_EQ(__next_node_in(0, &none), MAX_NUMNODES);
}

namespace {
struct obj {
	u32 a, b, c; // 12 bytes: 341 to a page, 4 bytes left over
};
} // namespace

OVTEST(numeric_helpers, genradix_growth_and_walk)
{
	struct __genradix raw = {};
	EXPECT_TRUE(__genradix_ptr_alloc(&raw, 100, GFP_KERNEL) != nullptr);
	EXPECT_EQ(reinterpret_cast<unsigned long>(raw.root) & 3, 0ul); // depth 0
	EXPECT_EQ(__genradix_ptr(&raw, 4096), nullptr);
	u8 *p = static_cast<u8 *>(__genradix_ptr_alloc(&raw, 4096, GFP_KERNEL));
	ASSERT_TRUE(p);
	EXPECT_EQ(reinterpret_cast<unsigned long>(raw.root) & 3, 1ul); // grown
	*p = 7;
	EXPECT_EQ(*static_cast<u8 *>(__genradix_ptr(&raw, 4096)), 7);
	// The old root became child 0: offset 100 is still reached.
	EXPECT_TRUE(__genradix_ptr(&raw, 100) != nullptr);
	EXPECT_EQ(__genradix_ptr(&raw, 3 * 4096), nullptr); // no page there
	u8 *far = static_cast<u8 *>(__genradix_ptr_alloc(&raw, 5u << 22, GFP_KERNEL));
	ASSERT_TRUE(far);
	EXPECT_EQ(reinterpret_cast<unsigned long>(raw.root) & 3, 2ul);
	EXPECT_EQ(*far, 0); // zeroed
	__genradix_free(&raw);
	EXPECT_EQ(raw.root, nullptr);

	GENRADIX(struct obj) tree;
	genradix_init(&tree);
	EXPECT_EQ(genradix_ptr(&tree, 0), nullptr);
	// Object 341 is the first of the second page.
	struct obj *o = genradix_ptr_alloc(&tree, 341, GFP_KERNEL);
	ASSERT_TRUE(o);
	EXPECT_EQ(__genradix_idx_to_offset(341, sizeof(struct obj)), 4096u);
	o->a = 341;
	struct obj *late = genradix_ptr_alloc(&tree, 5000, GFP_KERNEL);
	ASSERT_TRUE(late);
	late->a = 5000;
	// The walk skips the missing pages and names positions right.
	struct genradix_iter iter;
	struct obj *it;
	unsigned int seen = 0, first = 0, last = 0;
	genradix_for_each(&tree, iter, it) {
		if (it->a) {
			if (!first)
				first = unsigned(iter.pos);
			last = unsigned(iter.pos);
			EXPECT_EQ(it->a, unsigned(iter.pos));
		}
		seen++;
	}
	EXPECT_EQ(first, 341u);
	EXPECT_EQ(last, 5000u);
	// Three pages of objects: page 0 (the first root, grown under the new
	// one), 341..681 and 4774..5114.
	EXPECT_EQ(seen, 3u * 341);
	EXPECT_EQ(genradix_prealloc(&tree, 2000, GFP_KERNEL), 0);
	EXPECT_TRUE(genradix_ptr(&tree, 1500) != nullptr);
	genradix_free(&tree);
}
