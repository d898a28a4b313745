// Interval trees: overlap queries checked against a brute-force scan over
// random intervals while nodes come and go, the subtree maximum kept through
// rotations, and closed-interval and equal-start behaviour.
#include "ovtest.h"

#include <ovrin/interval_tree.h>

namespace {

constexpr unsigned N = 160;
struct interval_tree_node nodes[N];
bool in_tree[N];

u32 rng_state;
u32 rng()
{
	rng_state ^= rng_state << 13;
	rng_state ^= rng_state >> 17;
	rng_state ^= rng_state << 5;
	return rng_state;
}

unsigned long subtree_max(const struct rb_node *rb, bool *ok)
{
	if (!rb)
		return 0;
	const interval_tree_node *n = rb_entry(rb, interval_tree_node, rb);
	unsigned long m = n->last;
	unsigned long l = subtree_max(rb->rb_left, ok), r = subtree_max(rb->rb_right, ok);
	if (rb->rb_left && l > m)
		m = l;
	if (rb->rb_right && r > m)
		m = r;
	if (m != n->__subtree_last)
		*ok = false;
	return m;
}

// The query's results, in order, are exactly the overlapping nodes sorted by
// start (brute force: mark every overlapping node, then check each result
// is marked, starts are non-decreasing and the counts match).
bool query_matches(struct rb_root_cached *root, unsigned long start, unsigned long last)
{
	unsigned want = 0;
	for (unsigned i = 0; i < N; i++)
		if (in_tree[i] && nodes[i].start <= last && start <= nodes[i].last)
			want++;
	unsigned got = 0;
	unsigned long prev_start = 0;
	for (auto *n = interval_tree_iter_first(root, start, last); n; n = interval_tree_iter_next(n, start, last)) {
		unsigned i = unsigned(n - nodes);
		if (!in_tree[i] || n->start > last || n->last < start || n->start < prev_start)
			return false;
		prev_start = n->start;
		if (++got > want)
			return false;
	}
	return got == want;
}

} // namespace

OVTEST(interval_tree, closed_intervals_and_equal_starts_in_insertion_order)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	static const unsigned long iv[][2] = {{10, 20}, {1, 5}, {11, 12}, {3, 3}, {3, 9}, {3, 4}};
	for (unsigned i = 0; i < ARRAY_SIZE(iv); i++) {
		nodes[i].start = iv[i][0];
		nodes[i].last = iv[i][1];
		interval_tree_insert(&nodes[i], &root);
	}
	// [5, 10]: [1,5], [3,9], [10,20] but not [11,12] nor [3,3], [3,4].
	struct interval_tree_node *n = interval_tree_iter_first(&root, 5, 10);
	EXPECT_EQ(n, &nodes[1]);
	n = interval_tree_iter_next(n, 5, 10);
	EXPECT_EQ(n, &nodes[4]);
	n = interval_tree_iter_next(n, 5, 10);
	EXPECT_EQ(n, &nodes[0]);
	EXPECT_EQ(interval_tree_iter_next(n, 5, 10), nullptr);

	// Equal starts come back in insertion order: [3,3], [3,9], [3,4].
	n = interval_tree_iter_first(&root, 3, 3);
	EXPECT_EQ(n, &nodes[1]);
	n = interval_tree_iter_next(n, 3, 3);
	EXPECT_EQ(n, &nodes[3]);
	n = interval_tree_iter_next(n, 3, 3);
	EXPECT_EQ(n, &nodes[4]);
	n = interval_tree_iter_next(n, 3, 3);
	EXPECT_EQ(n, &nodes[5]);
	EXPECT_EQ(interval_tree_iter_next(n, 3, 3), nullptr);

	// Past every end, before every start.
	EXPECT_EQ(interval_tree_iter_first(&root, 21, 100), nullptr);
	EXPECT_EQ(interval_tree_iter_first(&root, 0, 0), nullptr);
	struct rb_root_cached empty = RB_ROOT_CACHED;
	EXPECT_EQ(interval_tree_iter_first(&empty, 0, ~0UL), nullptr);
}

OVTEST(interval_tree, random_queries_match_brute_force)
{
	static const struct {
		const char *name;
		u32 seed;
		unsigned long span, len;
	} cases[] = {
		{"short intervals", 3, 1000, 20},
		{"long intervals", 11, 1000, 400},
		{"full range", 17, ~0UL, ~0UL / 4},
	};
	for (auto &c : cases) {
		t->context = c.name;
		rng_state = c.seed;
		struct rb_root_cached root = RB_ROOT_CACHED;
		for (unsigned i = 0; i < N; i++) {
			nodes[i].start = rng() % c.span;
			unsigned long len = rng() % (c.len + 1);
			nodes[i].last = nodes[i].start + len < nodes[i].start ? ~0UL : nodes[i].start + len;
			interval_tree_insert(&nodes[i], &root);
			in_tree[i] = true;
		}
		bool ok = true;
		for (unsigned step = 0; step < 400 && ok; step++) {
			unsigned i = rng() % N;
			if (in_tree[i]) {
				interval_tree_remove(&nodes[i], &root);
				in_tree[i] = false;
			} else {
				interval_tree_insert(&nodes[i], &root);
				in_tree[i] = true;
			}
			subtree_max(root.rb_root.rb_node, &ok);
			unsigned long a = rng() % c.span, b = rng() % c.span;
			if (a > b) {
				unsigned long x = a;
				a = b;
				b = x;
			}
			if (step % 8 == 0)
				b = a; // point queries
			ok = ok && query_matches(&root, a, b);
		}
		EXPECT_TRUE(ok);
		for (unsigned i = 0; i < N; i++)
			if (in_tree[i]) {
				interval_tree_remove(&nodes[i], &root);
				in_tree[i] = false;
			}
		EXPECT_EQ(root.rb_root.rb_node, nullptr);
	}
}
