// Augmented red-black trees: a per-node value computed from the subtree,
// kept up to date through rotations by three callbacks, and the inline erase
// that augmented users instantiate with their own callbacks.
#pragma once

#include <ovrin/rbtree.h>

struct rb_augment_callbacks {
	void (*propagate)(struct rb_node *node, struct rb_node *stop);
	void (*copy)(struct rb_node *old, struct rb_node *newn);
	void (*rotate)(struct rb_node *old, struct rb_node *newn);
};

__BEGIN_DECLS
void __rb_insert_augmented(struct rb_node *node, struct rb_root *root,
			   void (*augment_rotate)(struct rb_node *old, struct rb_node *newn));
void __rb_erase_color(struct rb_node *parent, struct rb_root *root,
		      void (*augment_rotate)(struct rb_node *old, struct rb_node *newn));
__END_DECLS

inline void rb_insert_augmented(struct rb_node *node, struct rb_root *root, const struct rb_augment_callbacks *augment)
{
	__rb_insert_augmented(node, root, augment->rotate);
}

inline void rb_insert_augmented_cached(struct rb_node *node, struct rb_root_cached *root, bool newleft,
				       const struct rb_augment_callbacks *augment)
{
	if (newleft)
		root->rb_leftmost = node;
	rb_insert_augmented(node, &root->rb_root, augment);
}

#define RB_RED 0
#define RB_BLACK 1

#define __rb_parent(pc) ((struct rb_node *)((pc) & ~3UL))
#define __rb_color(pc) ((pc)&1)
#define __rb_is_black(pc) __rb_color(pc)
#define __rb_is_red(pc) (!__rb_color(pc))
#define rb_color(rb) __rb_color((rb)->__rb_parent_color)
#define rb_is_red(rb) __rb_is_red((rb)->__rb_parent_color)
#define rb_is_black(rb) __rb_is_black((rb)->__rb_parent_color)

inline void rb_set_parent(struct rb_node *rb, struct rb_node *p)
{
	rb->__rb_parent_color = rb_color(rb) | (unsigned long)p;
}

inline void rb_set_parent_color(struct rb_node *rb, struct rb_node *p, int color)
{
	rb->__rb_parent_color = (unsigned long)p | (unsigned long)color;
}

// Points the parent link (or the root) that held old at newn.
inline void __rb_change_child(struct rb_node *old, struct rb_node *newn, struct rb_node *parent, struct rb_root *root)
{
	if (parent) {
		if (parent->rb_left == old)
			WRITE_ONCE(parent->rb_left, newn);
		else
			WRITE_ONCE(parent->rb_right, newn);
	} else {
		WRITE_ONCE(root->rb_node, newn);
	}
}

// Unlinks node; returns the node where colour rebalancing must start, or
// null when the removal kept every path's black count.
static __always_inline struct rb_node *__rb_erase_augmented(struct rb_node *node, struct rb_root *root,
							    const struct rb_augment_callbacks *augment)
{
	struct rb_node *child = node->rb_right;
	struct rb_node *tmp = node->rb_left;
	struct rb_node *parent, *rebalance;
	unsigned long pc;

	if (!tmp) {
		// At most a right child: it takes the node's place and colour.
		pc = node->__rb_parent_color;
		parent = __rb_parent(pc);
		__rb_change_child(node, child, parent, root);
		if (child) {
			child->__rb_parent_color = pc;
			rebalance = nullptr;
		} else {
			rebalance = __rb_is_black(pc) ? parent : nullptr;
		}
		tmp = parent;
	} else if (!child) {
		tmp->__rb_parent_color = pc = node->__rb_parent_color;
		parent = __rb_parent(pc);
		__rb_change_child(node, tmp, parent, root);
		rebalance = nullptr;
		tmp = parent;
	} else {
		struct rb_node *successor = child, *child2;

		tmp = child->rb_left;
		if (!tmp) {
			// The right child is the successor; its right subtree stays.
			parent = successor;
			child2 = successor->rb_right;
			augment->copy(node, successor);
		} else {
			// The successor is the leftmost node of the right subtree.
			do {
				parent = successor;
				successor = tmp;
				tmp = tmp->rb_left;
			} while (tmp);
			child2 = successor->rb_right;
			WRITE_ONCE(parent->rb_left, child2);
			WRITE_ONCE(successor->rb_right, child);
			rb_set_parent(child, successor);
			augment->copy(node, successor);
			augment->propagate(parent, successor);
		}

		tmp = node->rb_left;
		WRITE_ONCE(successor->rb_left, tmp);
		rb_set_parent(tmp, successor);

		pc = node->__rb_parent_color;
		tmp = __rb_parent(pc);
		__rb_change_child(node, successor, tmp, root);

		if (child2) {
			rb_set_parent_color(child2, parent, RB_BLACK);
			rebalance = nullptr;
		} else {
			rebalance = rb_is_black(successor) ? parent : nullptr;
		}
		successor->__rb_parent_color = pc;
		tmp = successor;
	}

	augment->propagate(tmp, nullptr);
	return rebalance;
}

static __always_inline void rb_erase_augmented(struct rb_node *node, struct rb_root *root,
					       const struct rb_augment_callbacks *augment)
{
	struct rb_node *rebalance = __rb_erase_augmented(node, root, augment);
	if (rebalance)
		__rb_erase_color(rebalance, root, augment->rotate);
}

static __always_inline void rb_erase_augmented_cached(struct rb_node *node, struct rb_root_cached *root,
						      const struct rb_augment_callbacks *augment)
{
	if (root->rb_leftmost == node)
		root->rb_leftmost = rb_next(node);
	rb_erase_augmented(node, &root->rb_root, augment);
}

// Callbacks for an augmented value that is the largest of a per-node value
// over the subtree.  RBCOMPUTE(node, exit) recomputes node's field and
// returns true when it was already right (with exit set, nothing is
// written).
#define RB_DECLARE_CALLBACKS(RBSTATIC, RBNAME, RBSTRUCT, RBFIELD, RBAUGMENTED, RBCOMPUTE) \
	static inline void RBNAME##_propagate(struct rb_node *rb, struct rb_node *stop)   \
	{                                                                                 \
		while (rb != stop) {                                                      \
			RBSTRUCT *node = rb_entry(rb, RBSTRUCT, RBFIELD);                 \
			if (RBCOMPUTE(node, true))                                        \
				break;                                                    \
			rb = rb_parent(&node->RBFIELD);                                   \
		}                                                                         \
	}                                                                                 \
	static inline void RBNAME##_copy(struct rb_node *rb_old, struct rb_node *rb_new)  \
	{                                                                                 \
		RBSTRUCT *old = rb_entry(rb_old, RBSTRUCT, RBFIELD);                      \
		RBSTRUCT *newn = rb_entry(rb_new, RBSTRUCT, RBFIELD);                     \
		newn->RBAUGMENTED = old->RBAUGMENTED;                                     \
	}                                                                                 \
	static void RBNAME##_rotate(struct rb_node *rb_old, struct rb_node *rb_new)       \
	{                                                                                 \
		RBSTRUCT *old = rb_entry(rb_old, RBSTRUCT, RBFIELD);                      \
		RBSTRUCT *newn = rb_entry(rb_new, RBSTRUCT, RBFIELD);                     \
		newn->RBAUGMENTED = old->RBAUGMENTED;                                     \
		RBCOMPUTE(old, false);                                                    \
	}                                                                                 \
	RBSTATIC const struct rb_augment_callbacks RBNAME = {RBNAME##_propagate, RBNAME##_copy, RBNAME##_rotate};

// The usual case: the augmented field is the maximum of RBCOMPUTE(node)
// over the node and its subtrees.
#define RB_DECLARE_CALLBACKS_MAX(RBSTATIC, RBNAME, RBSTRUCT, RBFIELD, RBTYPE, RBAUGMENTED, RBCOMPUTE) \
	static inline bool RBNAME##_compute_max(RBSTRUCT *node, bool exit)                            \
	{                                                                                             \
		RBSTRUCT *child;                                                                      \
		RBTYPE max = RBCOMPUTE(node);                                                         \
		if (node->RBFIELD.rb_left) {                                                          \
			child = rb_entry(node->RBFIELD.rb_left, RBSTRUCT, RBFIELD);                   \
			if (child->RBAUGMENTED > max)                                                 \
				max = child->RBAUGMENTED;                                             \
		}                                                                                     \
		if (node->RBFIELD.rb_right) {                                                         \
			child = rb_entry(node->RBFIELD.rb_right, RBSTRUCT, RBFIELD);                  \
			if (child->RBAUGMENTED > max)                                                 \
				max = child->RBAUGMENTED;                                             \
		}                                                                                     \
		if (exit && node->RBAUGMENTED == max)                                                 \
			return true;                                                                  \
		node->RBAUGMENTED = max;                                                              \
		return false;                                                                         \
	}                                                                                             \
	RB_DECLARE_CALLBACKS(RBSTATIC, RBNAME, RBSTRUCT, RBFIELD, RBAUGMENTED, RBNAME##_compute_max)
