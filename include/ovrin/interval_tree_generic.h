// Interval trees over any node type: INTERVAL_TREE_DEFINE instantiates
// insert, remove and the overlap queries for a structure that embeds an
// rb_node, has a closed interval [ITSTART(node), ITLAST(node)] and keeps
// the largest end point of its subtree in ITSUBTREE.
//
// Nodes are ordered by start point; equal starts go right, so nodes with
// the same start are met in insertion order.
#pragma once

#include <ovrin/rbtree_augmented.h>

#define INTERVAL_TREE_DEFINE(ITSTRUCT, ITRB, ITTYPE, ITSUBTREE, ITSTART, ITLAST, ITSTATIC, ITPREFIX)     \
                                                                                                         \
	RB_DECLARE_CALLBACKS_MAX(static, ITPREFIX##_augment, ITSTRUCT, ITRB, ITTYPE, ITSUBTREE, ITLAST)  \
                                                                                                         \
	ITSTATIC void ITPREFIX##_insert(ITSTRUCT *node, struct rb_root_cached *root)                     \
	{                                                                                                \
		struct rb_node **link = &root->rb_root.rb_node, *rb_parent = nullptr;                    \
		ITTYPE start = ITSTART(node), last = ITLAST(node);                                       \
		ITSTRUCT *parent;                                                                        \
		bool leftmost = true;                                                                    \
                                                                                                         \
		while (*link) {                                                                          \
			rb_parent = *link;                                                               \
			parent = rb_entry(rb_parent, ITSTRUCT, ITRB);                                    \
			if (parent->ITSUBTREE < last)                                                    \
				parent->ITSUBTREE = last;                                                \
			if (start < ITSTART(parent)) {                                                   \
				link = &parent->ITRB.rb_left;                                            \
			} else {                                                                         \
				link = &parent->ITRB.rb_right;                                           \
				leftmost = false;                                                        \
			}                                                                                \
		}                                                                                        \
		node->ITSUBTREE = last;                                                                  \
		rb_link_node(&node->ITRB, rb_parent, link);                                              \
		rb_insert_augmented_cached(&node->ITRB, root, leftmost, &ITPREFIX##_augment);            \
	}                                                                                                \
                                                                                                         \
	ITSTATIC void ITPREFIX##_remove(ITSTRUCT *node, struct rb_root_cached *root)                     \
	{                                                                                                \
		rb_erase_augmented_cached(&node->ITRB, root, &ITPREFIX##_augment);                       \
	}                                                                                                \
                                                                                                         \
	/* The overlapping node of node's subtree with the smallest start;                           \
	 * the caller knows node->ITSUBTREE >= start. */   \
	static ITSTRUCT *ITPREFIX##_subtree_search(ITSTRUCT *node, ITTYPE start, ITTYPE last)            \
	{                                                                                                \
		for (;;) {                                                                               \
			if (node->ITRB.rb_left) {                                                        \
				ITSTRUCT *left = rb_entry(node->ITRB.rb_left, ITSTRUCT, ITRB);           \
				if (start <= left->ITSUBTREE) {                                          \
					node = left;                                                     \
					continue;                                                        \
				}                                                                        \
			}                                                                                \
			if (ITSTART(node) <= last) {                                                     \
				if (start <= ITLAST(node))                                               \
					return node;                                                     \
				if (node->ITRB.rb_right) {                                               \
					node = rb_entry(node->ITRB.rb_right, ITSTRUCT, ITRB);            \
					if (start <= node->ITSUBTREE)                                    \
						continue;                                                \
				}                                                                        \
			}                                                                                \
			return nullptr;                                                                  \
		}                                                                                        \
	}                                                                                                \
                                                                                                         \
	ITSTATIC ITSTRUCT *ITPREFIX##_iter_first(struct rb_root_cached *root, ITTYPE start, ITTYPE last) \
	{                                                                                                \
		ITSTRUCT *node, *leftmost;                                                               \
                                                                                                         \
		if (!root->rb_root.rb_node)                                                              \
			return nullptr;                                                                  \
		node = rb_entry(root->rb_root.rb_node, ITSTRUCT, ITRB);                                  \
		if (node->ITSUBTREE < start)                                                             \
			return nullptr;                                                                  \
		leftmost = rb_entry(root->rb_leftmost, ITSTRUCT, ITRB);                                  \
		if (ITSTART(leftmost) > last)                                                            \
			return nullptr;                                                                  \
		return ITPREFIX##_subtree_search(node, start, last);                                     \
	}                                                                                                \
                                                                                                         \
	ITSTATIC ITSTRUCT *ITPREFIX##_iter_next(ITSTRUCT *node, ITTYPE start, ITTYPE last)               \
	{                                                                                                \
		struct rb_node *rb = node->ITRB.rb_right, *prev;                                         \
                                                                                                         \
		for (;;) {                                                                               \
			if (rb) {                                                                        \
				ITSTRUCT *right = rb_entry(rb, ITSTRUCT, ITRB);                          \
				if (start <= right->ITSUBTREE)                                           \
					return ITPREFIX##_subtree_search(right, start, last);            \
			}                                                                                \
			/* Climb to the first ancestor reached from its left side. */                    \
			do {                                                                             \
				rb = rb_parent(&node->ITRB);                                             \
				if (!rb)                                                                 \
					return nullptr;                                                  \
				prev = &node->ITRB;                                                      \
				node = rb_entry(rb, ITSTRUCT, ITRB);                                     \
				rb = node->ITRB.rb_right;                                                \
			} while (prev == rb);                                                            \
			if (last < ITSTART(node))                                                        \
				return nullptr;                                                          \
			if (start <= ITLAST(node))                                                       \
				return node;                                                             \
		}                                                                                        \
	}
