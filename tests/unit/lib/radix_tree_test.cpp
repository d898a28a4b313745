// Radix tree: insertion and its errors, deletion freeing every level,
// lookups, tags and their propagation, chunked and gang iteration, the node
// reserve, replacement, and allocation failure without leftover nodes.
#include "tree_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/radix-tree.h>

using tree_fixture::alloc_baseline;
using tree_fixture::item;

namespace {

void delete_all(struct radix_tree_root *root)
{
	struct radix_tree_iter iter;
	void **slot;
	radix_tree_for_each_slot(slot, root, &iter, 0)
		radix_tree_iter_delete(root, &iter, slot);
}

} // namespace

OVTEST(radix_tree, insert_lookup_and_delete)
{
	alloc_baseline mem;
	RADIX_TREE(root, GFP_KERNEL);

	EXPECT_EQ(radix_tree_insert(&root, 70, item(70)), 0);
	EXPECT_EQ(radix_tree_insert(&root, 70, item(1)), -EEXIST);
	EXPECT_EQ(radix_tree_lookup(&root, 70), item(70));
	EXPECT_EQ(radix_tree_lookup(&root, 71), nullptr);
	EXPECT_EQ(radix_tree_lookup(&root, 1UL << 30), nullptr);
	EXPECT_EQ(mem.leaked(), 2);
	EXPECT_TREE_OK(&root);

	// An empty slot inside the tree gives no slot address.
	EXPECT_EQ(radix_tree_lookup_slot(&root, 71), nullptr);
	void **slot = radix_tree_lookup_slot(&root, 70);
	ASSERT_TRUE(slot != nullptr);
	EXPECT_EQ(*slot, item(70));

	// The node and slot outputs point into the leaf.
	struct radix_tree_node *node;
	void **s2;
	EXPECT_EQ(__radix_tree_lookup(&root, 70, &node, &s2), item(70));
	EXPECT_EQ(s2, slot);
	EXPECT_EQ(node->shift, 0);

	// delete_item only deletes the matching item.
	EXPECT_EQ(radix_tree_delete_item(&root, 70, item(1)), nullptr);
	EXPECT_EQ(radix_tree_delete(&root, 71), nullptr);
	EXPECT_EQ(radix_tree_delete(&root, 70), item(70));
	EXPECT_EQ(root.xa_head, nullptr);
	EXPECT_EQ(mem.leaked(), 0);

	// Index 0 lives in the head, and a value entry is a plain item.
	EXPECT_EQ(radix_tree_insert(&root, 0, xa_mk_value(5)), 0);
	EXPECT_EQ(root.xa_head, xa_mk_value(5));
	EXPECT_EQ(radix_tree_insert(&root, 64, item(64)), 0);
	EXPECT_EQ(radix_tree_lookup(&root, 0), xa_mk_value(5));
	EXPECT_TREE_OK(&root);
	EXPECT_EQ(radix_tree_delete(&root, 64), item(64));
	EXPECT_EQ(root.xa_head, xa_mk_value(5));
	EXPECT_EQ(radix_tree_delete(&root, 0), xa_mk_value(5));
	EXPECT_EQ(mem.leaked(), 0);

	// A node-looking item is refused.
	EXPECT_BUG(radix_tree_insert(&root, 3, (void *)0x1002));
	EXPECT_EQ(root.xa_head, nullptr);
}

OVTEST(radix_tree, tags_follow_the_path_and_the_root)
{
	alloc_baseline mem;
	RADIX_TREE(root, GFP_KERNEL);
	static const unsigned long where[] = {0, 1, 63, 64, 5000, 300000};
	for (unsigned i = 0; i < ARRAY_SIZE(where); i++)
		radix_tree_insert(&root, where[i], item(i));

	EXPECT_EQ(radix_tree_tag_set(&root, 64, 1), item(3));
	EXPECT_EQ(radix_tree_tag_set(&root, 300000, 1), item(5));
	EXPECT_EQ(radix_tree_tag_set(&root, 1, 2), item(1));
	EXPECT_TRUE(radix_tree_tagged(&root, 1));
	EXPECT_FALSE(radix_tree_tagged(&root, 0));
	EXPECT_EQ(radix_tree_tag_get(&root, 64, 1), 1);
	EXPECT_EQ(radix_tree_tag_get(&root, 63, 1), 0);
	EXPECT_EQ(radix_tree_tag_get(&root, 64, 2), 0);
	EXPECT_TREE_OK(&root);

	void *results[8];
	EXPECT_EQ(radix_tree_gang_lookup_tag(&root, results, 0, 8, 1), 2u);
	EXPECT_EQ(results[0], item(3));
	EXPECT_EQ(results[1], item(5));
	EXPECT_EQ(radix_tree_gang_lookup_tag(&root, results, 65, 8, 1), 1u);
	void **slots[8];
	EXPECT_EQ(radix_tree_gang_lookup_tag_slot(&root, slots, 0, 8, 2), 1u);
	EXPECT_EQ(*slots[0], item(1));

	// Clearing returns the entry, and the summary goes with the last tag.
	EXPECT_EQ(radix_tree_tag_clear(&root, 64, 1), item(3));
	EXPECT_TRUE(radix_tree_tagged(&root, 1));
	EXPECT_EQ(radix_tree_tag_clear(&root, 300000, 1), item(5));
	EXPECT_FALSE(radix_tree_tagged(&root, 1));
	EXPECT_EQ(radix_tree_tag_clear(&root, 2, 1), nullptr);
	EXPECT_TREE_OK(&root);

	// Deleting a tagged entry drops its tags.
	radix_tree_delete(&root, 1);
	EXPECT_FALSE(radix_tree_tagged(&root, 2));
	EXPECT_TREE_OK(&root);

	// A tag on an absent index is a fatal error.
	EXPECT_BUG(radix_tree_tag_set(&root, 2, 0));
	EXPECT_BUG(radix_tree_tag_set(&root, 1UL << 31, 0));
	RADIX_TREE(empty, GFP_KERNEL);
	EXPECT_BUG(radix_tree_tag_set(&empty, 0, 0));

	delete_all(&root);
	EXPECT_EQ(root.xa_head, nullptr);
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(radix_tree, gang_lookup_and_iteration)
{
	alloc_baseline mem;
	RADIX_TREE(root, GFP_KERNEL);
	void *results[64];

	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 0, 8), 0u);
	for (unsigned long i = 10; i < 110; i++)
		radix_tree_insert(&root, i, item(unsigned(i)));
	radix_tree_insert(&root, 1000000, item(7));

	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 0, 0), 0u);
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 2000000, 8), 0u);
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 60, 8), 8u);
	EXPECT_EQ(results[0], item(60));
	EXPECT_EQ(results[7], item(67));
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 105, 64), 6u);
	EXPECT_EQ(results[5], item(7));

	// Every slot once, in order, across leaves.
	struct radix_tree_iter iter;
	void **slot;
	unsigned long expect = 10;
	unsigned n = 0;
	bool ok = true;
	radix_tree_for_each_slot(slot, &root, &iter, 0) {
		ok &= iter.index == expect && *slot == (expect == 1000000 ? item(7) : item(unsigned(expect)));
		expect = expect == 109 ? 1000000 : expect + 1;
		n++;
	}
	EXPECT_TRUE(ok);
	EXPECT_EQ(n, 101u);

	// Tagged iteration over more than 32 tagged slots of one leaf.
	for (unsigned long i = 64; i < 110; i += 1)
		radix_tree_tag_set(&root, i, 0);
	n = 0;
	expect = 64;
	ok = true;
	radix_tree_for_each_tagged(slot, &root, &iter, 0, 0) {
		ok &= iter.index == expect;
		expect++;
		n++;
	}
	EXPECT_TRUE(ok);
	EXPECT_EQ(n, 46u);

	// A contiguous walk stops at the first hole.
	radix_tree_delete(&root, 20);
	n = 0;
	radix_tree_for_each_contig(slot, &root, &iter, 12)
		n++;
	EXPECT_EQ(n, 8u);

	// Deleting while iterating visits and removes everything.
	n = 0;
	radix_tree_for_each_slot(slot, &root, &iter, 0) {
		radix_tree_iter_delete(&root, &iter, slot);
		n++;
	}
	EXPECT_EQ(n, 100u);
	EXPECT_EQ(root.xa_head, nullptr);
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(radix_tree, preload_reserve_serves_atomic_inserts)
{
	// Start-up (kernfs ids) may have left the reserve filled.
	radix_tree_cpu_dead(0);
	alloc_baseline mem;
	RADIX_TREE(root, GFP_ATOMIC);

	EXPECT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	EXPECT_EQ(mem.leaked(), RADIX_TREE_PRELOAD_SIZE);
	// The cache fails; the reserve supplies the three nodes.
	stub_slab_fail_next(1000);
	EXPECT_EQ(radix_tree_insert(&root, 1UL << 12, item(1)), 0);
	radix_tree_preload_end();
	EXPECT_EQ(radix_tree_lookup(&root, 1UL << 12), item(1));
	// Eight nodes are left: four more inserts of two new nodes each.
	unsigned done = 0;
	int err = 0;
	for (unsigned long i = 2; i < 10 && !err; i++) {
		err = radix_tree_insert(&root, i << 12, item(unsigned(i)));
		done += !err;
	}
	EXPECT_EQ(done, 4u);
	EXPECT_EQ(err, -ENOMEM);
	stub_slab_fail_next(0);
	EXPECT_EQ(radix_tree_lookup(&root, 1UL << 12), item(1));
	EXPECT_EQ(radix_tree_lookup(&root, 5UL << 12), item(5));
	EXPECT_EQ(radix_tree_lookup(&root, 6UL << 12), nullptr);
	EXPECT_TREE_OK(&root);

	// A preload that cannot fill keeps what it has.
	stub_slab_fail_from(3, 1);
	EXPECT_EQ(radix_tree_maybe_preload(GFP_KERNEL), -ENOMEM);
	EXPECT_EQ(radix_tree_maybe_preload(GFP_NOWAIT), 0);
	// A preload that cannot sleep is a caller's mistake, reported once.
	ovtest_capture_start();
	radix_tree_preload(GFP_ATOMIC);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");

	delete_all(&root);
	EXPECT_EQ(root.xa_head, nullptr);
	radix_tree_cpu_dead(0);
	EXPECT_EQ(mem.leaked(), 0);
}

OVTEST(radix_tree, failed_insert_leaves_no_empty_nodes)
{
	// Index 4096 over a head entry: growing makes three levels above the
	// head, then the path needs a shift-6 node and a leaf.
	static const struct {
		const char *name;
		unsigned skip;
		long left;
	} cases[] = {
		{"growing, first level", 0, 0}, {"growing, second level", 1, 1},
		{"growing, third level", 2, 2}, {"path, first node", 3, 0},
		{"path, leaf", 4, 0},
	};
	for (auto &c : cases) {
		t->context = c.name;
		alloc_baseline mem;
		RADIX_TREE(root, GFP_KERNEL);
		radix_tree_insert(&root, 0, item(0));
		long before = mem.leaked();
		stub_slab_fail_from(c.skip, 1);
		EXPECT_EQ(radix_tree_insert(&root, 1UL << 12, item(1)), -ENOMEM);
		stub_slab_fail_next(0);
		EXPECT_EQ(radix_tree_lookup(&root, 0), item(0));
		EXPECT_TREE_OK(&root);
		// Levels grown above the head entry stay (they hold index 0);
		// nodes made only for the failed path are gone, and then the
		// tree shrinks back.
		EXPECT_EQ(mem.leaked() - before, c.left);
		EXPECT_EQ(radix_tree_insert(&root, 1UL << 12, item(1)), 0);
		delete_all(&root);
		EXPECT_EQ(root.xa_head, nullptr);
		EXPECT_EQ(mem.leaked(), 0);
	}
}

OVTEST(radix_tree, replace_slot_keeps_counts)
{
	alloc_baseline mem;
	RADIX_TREE(root, GFP_KERNEL);
	radix_tree_insert(&root, 5, item(5));
	radix_tree_insert(&root, 6, item(6));
	void **slot = radix_tree_lookup_slot(&root, 5);
	radix_tree_replace_slot(&root, slot, item(9));
	EXPECT_EQ(radix_tree_lookup(&root, 5), item(9));
	EXPECT_TREE_OK(&root);

	// Emptying a slot without its node would break the count: warned.
	ovtest_capture_start();
	radix_tree_replace_slot(&root, slot, nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	radix_tree_replace_slot(&root, slot, item(9));

	// With the node, replacing by NULL deletes properly.
	struct radix_tree_node *node;
	__radix_tree_lookup(&root, 6, &node, &slot);
	__radix_tree_replace(&root, node, slot, nullptr);
	EXPECT_EQ(radix_tree_lookup(&root, 6), nullptr);
	EXPECT_TREE_OK(&root);
	radix_tree_delete(&root, 5);
	EXPECT_EQ(root.xa_head, nullptr);
	EXPECT_EQ(mem.leaked(), 0);
}
