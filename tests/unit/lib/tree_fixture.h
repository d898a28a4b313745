// Shared by the XArray, radix tree and IDR tests: the node cache brought up
// once, allocation counting and failure injection through the allocator
// stand-in's hooks, and a structural check of a tree of XArray nodes.
#pragma once

#include "../kernel/deferred.h"
#include "../mm/slab_hooks.h"
#include "ovtest.h"

#include <ovrin/radix-tree.h>

namespace tree_fixture {

// Remembers how many objects were allocated when the test began, so that
// it can check everything went back.
struct alloc_baseline {
	long before;
	alloc_baseline()
	{
		if (!radix_tree_node_cachep)
			radix_tree_init();
		stub_slab_fail_next(0);
		// What earlier cases left to grace periods goes first (a group
		// released through a reference count takes a chain of them,
		// each queueing the next), or leaked() would count its frees as
		// this case's.
		for (int i = 0; i < 8; i++) {
			rcu_test::grace_period();
			rcu_test::run_workers();
		}
		before = stub_slab_outstanding();
	}
	~alloc_baseline() { stub_slab_fail_next(0); }
	// Nodes are freed after a grace period.
	long leaked() const
	{
		rcu_test::grace_period();
		return stub_slab_outstanding() - before;
	}
};

// Distinct 4-byte aligned pointers to store.
inline void *item(unsigned i)
{
	static u32 objs[4096];
	return &objs[i % 4096];
}

struct check_opts {
	// Leaf free bits must be set exactly on empty slots (arrays whose
	// only allocator is the XArray's own index allocation).
	bool exact_free_leaves;
};

// Why the subtree under node breaks the structure rules, or null.
inline const char *check_node(const struct xarray *xa, const struct xa_node *node, const check_opts &o)
{
	unsigned count = 0, values = 0;
	bool track_free = xa->xa_flags & XA_FLAGS_TRACK_FREE;
	if (node->array != xa)
		return "node array";
	for (unsigned i = 0; i < XA_CHUNK_SIZE; i++) {
		void *e = node->slots[i];
		if (e)
			count++;
		if (xa_is_value(e))
			values++;
		if (xa_is_retry(e) || xa_is_sibling(e) || xa_is_err(e))
			return "stray internal entry";
		if (xa_is_node(e)) {
			if (!node->shift)
				return "node below a leaf";
			const struct xa_node *child = xa_to_node(e);
			if (child->parent != node || child->offset != i || child->shift + XA_CHUNK_SHIFT != node->shift)
				return "child links";
			if (!child->count)
				return "empty child";
			for (unsigned m = 0; m < XA_MAX_MARKS; m++) {
				bool any = child->marks[m][0] | child->marks[m][1];
				if (any != test_bit(i, node->marks[m]))
					return "mark summary in parent";
			}
			if (const char *why = check_node(xa, child, o))
				return why;
		} else {
			for (unsigned m = 0; m < XA_MAX_MARKS; m++) {
				bool set = test_bit(i, node->marks[m]);
				if (track_free && m == XA_FREE_MARK) {
					if (o.exact_free_leaves && set != !e)
						return "free mark on a leaf";
				} else if (set && !e) {
					return "mark on an empty slot";
				}
			}
		}
	}
	if (count != node->count)
		return "count";
	if (values != node->nr_values)
		return "nr_values";
	return nullptr;
}

inline const char *check_tree(const struct xarray *xa, check_opts o = {true})
{
	void *head = xa->xa_head;
	if (!xa_is_node(head))
		return nullptr;
	const struct xa_node *root = xa_to_node(head);
	if (root->parent)
		return "root parent";
	for (unsigned m = 0; m < XA_MAX_MARKS; m++) {
		bool any = root->marks[m][0] | root->marks[m][1];
		if (any != !!(xa->xa_flags & XA_FLAGS_MARK(m)))
			return "array mark summary";
	}
	return check_node(xa, root, o);
}

} // namespace tree_fixture

#define EXPECT_TREE_OK(xa, ...)                                                     \
	do {                                                                        \
		const char *why_ = tree_fixture::check_tree(xa, ##__VA_ARGS__);     \
		if (why_)                                                           \
			ovtest_fail(t, __FILE__, __LINE__, "tree structure", why_); \
	} while (0)
