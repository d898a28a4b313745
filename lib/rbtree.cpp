// Red-black tree rebalancing, erase, in-order and post-order walks and node
// replacement.  Keys are the users' business; this file only keeps the
// colour rules: the root is black, no red node has a red child, and every
// path down to a null link passes the same number of black nodes.
//
// Every child link is written with one word store, so a lockless reader
// walking down sees either the old or the new child, never a torn pointer.
#include <ovrin/rbtree_augmented.h>

namespace {

inline void rb_set_black(struct rb_node *rb)
{
	rb->__rb_parent_color |= RB_BLACK;
}

// The parent of a node known to be red: its colour bit is 0.
inline struct rb_node *rb_red_parent(struct rb_node *red)
{
	return reinterpret_cast<struct rb_node *>(red->__rb_parent_color);
}

// After a rotation: newn takes old's parent link and colour, old gets newn
// as parent and the given colour.
inline void rotate_set_parents(struct rb_node *old, struct rb_node *newn, struct rb_root *root, int color)
{
	struct rb_node *parent = rb_parent(old);
	newn->__rb_parent_color = old->__rb_parent_color;
	rb_set_parent_color(old, newn, color);
	__rb_change_child(old, newn, parent, root);
}

template <class Rotate>
__always_inline void insert_fixup(struct rb_node *node, struct rb_root *root, Rotate augment_rotate)
{
	struct rb_node *parent = rb_red_parent(node), *gparent, *tmp;

	for (;;) {
		if (!parent) {
			// The root is always black.
			rb_set_parent_color(node, nullptr, RB_BLACK);
			break;
		}
		if (rb_is_black(parent))
			break;

		// A red parent is never the root, so the grandparent exists.
		gparent = rb_red_parent(parent);
		tmp = gparent->rb_right;
		if (parent != tmp) {
			// Parent is a left child; tmp is the uncle.
			if (tmp && rb_is_red(tmp)) {
				// Push the grandparent's black down one level and
				// carry on with the grandparent as the red node.
				rb_set_parent_color(tmp, gparent, RB_BLACK);
				rb_set_parent_color(parent, gparent, RB_BLACK);
				node = gparent;
				parent = rb_parent(node);
				rb_set_parent_color(node, parent, RB_RED);
				continue;
			}
			tmp = parent->rb_right;
			if (node == tmp) {
				// Inner grandchild: rotate left at the parent so
				// that the case below sees an outer one.
				tmp = node->rb_left;
				WRITE_ONCE(parent->rb_right, tmp);
				WRITE_ONCE(node->rb_left, parent);
				if (tmp)
					rb_set_parent_color(tmp, parent, RB_BLACK);
				rb_set_parent_color(parent, node, RB_RED);
				augment_rotate(parent, node);
				parent = node;
				tmp = node->rb_right;
			}
			// Rotate right at the grandparent.
			WRITE_ONCE(gparent->rb_left, tmp);
			WRITE_ONCE(parent->rb_right, gparent);
			if (tmp)
				rb_set_parent_color(tmp, gparent, RB_BLACK);
			rotate_set_parents(gparent, parent, root, RB_RED);
			augment_rotate(gparent, parent);
			break;
		} else {
			tmp = gparent->rb_left;
			if (tmp && rb_is_red(tmp)) {
				rb_set_parent_color(tmp, gparent, RB_BLACK);
				rb_set_parent_color(parent, gparent, RB_BLACK);
				node = gparent;
				parent = rb_parent(node);
				rb_set_parent_color(node, parent, RB_RED);
				continue;
			}
			tmp = parent->rb_left;
			if (node == tmp) {
				tmp = node->rb_right;
				WRITE_ONCE(parent->rb_left, tmp);
				WRITE_ONCE(node->rb_right, parent);
				if (tmp)
					rb_set_parent_color(tmp, parent, RB_BLACK);
				rb_set_parent_color(parent, node, RB_RED);
				augment_rotate(parent, node);
				parent = node;
				tmp = node->rb_left;
			}
			WRITE_ONCE(gparent->rb_right, tmp);
			WRITE_ONCE(parent->rb_left, gparent);
			if (tmp)
				rb_set_parent_color(tmp, gparent, RB_BLACK);
			rotate_set_parents(gparent, parent, root, RB_RED);
			augment_rotate(gparent, parent);
			break;
		}
	}
}

// parent's child on the side of node (null the first time round) is one
// black short of its sibling's side.
template <class Rotate>
__always_inline void erase_fixup(struct rb_node *parent, struct rb_root *root, Rotate augment_rotate)
{
	struct rb_node *node = nullptr, *sibling, *tmp1, *tmp2;

	for (;;) {
		sibling = parent->rb_right;
		if (node != sibling) {
			// The short side is the left one.
			if (rb_is_red(sibling)) {
				// Rotate left at the parent so that the sibling
				// becomes black.
				tmp1 = sibling->rb_left;
				WRITE_ONCE(parent->rb_right, tmp1);
				WRITE_ONCE(sibling->rb_left, parent);
				rb_set_parent_color(tmp1, parent, RB_BLACK);
				rotate_set_parents(parent, sibling, root, RB_RED);
				augment_rotate(parent, sibling);
				sibling = tmp1;
			}
			tmp1 = sibling->rb_right;
			if (!tmp1 || rb_is_black(tmp1)) {
				tmp2 = sibling->rb_left;
				if (!tmp2 || rb_is_black(tmp2)) {
					// Sibling turns red: both sides are short now.
					rb_set_parent_color(sibling, parent, RB_RED);
					if (rb_is_red(parent)) {
						rb_set_black(parent);
					} else {
						node = parent;
						parent = rb_parent(node);
						if (parent)
							continue;
					}
					break;
				}
				// Near child red, far child black: rotate right
				// at the sibling.
				tmp1 = tmp2->rb_right;
				WRITE_ONCE(sibling->rb_left, tmp1);
				WRITE_ONCE(tmp2->rb_right, sibling);
				WRITE_ONCE(parent->rb_right, tmp2);
				if (tmp1)
					rb_set_parent_color(tmp1, sibling, RB_BLACK);
				augment_rotate(sibling, tmp2);
				tmp1 = sibling;
				sibling = tmp2;
			}
			// Far child red: rotate left at the parent.
			tmp2 = sibling->rb_left;
			WRITE_ONCE(parent->rb_right, tmp2);
			WRITE_ONCE(sibling->rb_left, parent);
			rb_set_parent_color(tmp1, sibling, RB_BLACK);
			if (tmp2)
				rb_set_parent(tmp2, parent);
			rotate_set_parents(parent, sibling, root, RB_BLACK);
			augment_rotate(parent, sibling);
			break;
		} else {
			sibling = parent->rb_left;
			if (rb_is_red(sibling)) {
				tmp1 = sibling->rb_right;
				WRITE_ONCE(parent->rb_left, tmp1);
				WRITE_ONCE(sibling->rb_right, parent);
				rb_set_parent_color(tmp1, parent, RB_BLACK);
				rotate_set_parents(parent, sibling, root, RB_RED);
				augment_rotate(parent, sibling);
				sibling = tmp1;
			}
			tmp1 = sibling->rb_left;
			if (!tmp1 || rb_is_black(tmp1)) {
				tmp2 = sibling->rb_right;
				if (!tmp2 || rb_is_black(tmp2)) {
					rb_set_parent_color(sibling, parent, RB_RED);
					if (rb_is_red(parent)) {
						rb_set_black(parent);
					} else {
						node = parent;
						parent = rb_parent(node);
						if (parent)
							continue;
					}
					break;
				}
				tmp1 = tmp2->rb_left;
				WRITE_ONCE(sibling->rb_right, tmp1);
				WRITE_ONCE(tmp2->rb_left, sibling);
				WRITE_ONCE(parent->rb_left, tmp2);
				if (tmp1)
					rb_set_parent_color(tmp1, sibling, RB_BLACK);
				augment_rotate(sibling, tmp2);
				tmp1 = sibling;
				sibling = tmp2;
			}
			tmp2 = sibling->rb_right;
			WRITE_ONCE(parent->rb_left, tmp2);
			WRITE_ONCE(sibling->rb_right, parent);
			rb_set_parent_color(tmp1, sibling, RB_BLACK);
			if (tmp2)
				rb_set_parent(tmp2, parent);
			rotate_set_parents(parent, sibling, root, RB_BLACK);
			augment_rotate(parent, sibling);
			break;
		}
	}
}

// Plain trees carry no augmented value.
void dummy_propagate(struct rb_node *, struct rb_node *) {}
void dummy_copy(struct rb_node *, struct rb_node *) {}
void dummy_rotate(struct rb_node *, struct rb_node *) {}

const struct rb_augment_callbacks dummy_callbacks = {dummy_propagate, dummy_copy, dummy_rotate};

struct no_rotate {
	void operator()(struct rb_node *, struct rb_node *) const {}
};

struct rb_node *leftmost(struct rb_node *n)
{
	while (n->rb_left)
		n = n->rb_left;
	return n;
}

// The deepest node reached by preferring left children, then right ones:
// the first node of a post-order walk of n's subtree.
const struct rb_node *left_deepest(const struct rb_node *n)
{
	for (;;) {
		if (n->rb_left)
			n = n->rb_left;
		else if (n->rb_right)
			n = n->rb_right;
		else
			return n;
	}
}

} // namespace

extern "C" void rb_insert_color(struct rb_node *node, struct rb_root *root)
{
	insert_fixup(node, root, no_rotate{});
}

extern "C" void __rb_insert_augmented(struct rb_node *node, struct rb_root *root,
				      void (*augment_rotate)(struct rb_node *old, struct rb_node *newn))
{
	insert_fixup(node, root, augment_rotate);
}

extern "C" void rb_erase(struct rb_node *node, struct rb_root *root)
{
	struct rb_node *rebalance = __rb_erase_augmented(node, root, &dummy_callbacks);
	if (rebalance)
		erase_fixup(rebalance, root, no_rotate{});
}

extern "C" void __rb_erase_color(struct rb_node *parent, struct rb_root *root,
				 void (*augment_rotate)(struct rb_node *old, struct rb_node *newn))
{
	erase_fixup(parent, root, augment_rotate);
}

extern "C" struct rb_node *rb_first(const struct rb_root *root)
{
	struct rb_node *n = root->rb_node;
	return n ? leftmost(n) : nullptr;
}

extern "C" struct rb_node *rb_last(const struct rb_root *root)
{
	struct rb_node *n = root->rb_node;
	if (!n)
		return nullptr;
	while (n->rb_right)
		n = n->rb_right;
	return n;
}

extern "C" struct rb_node *rb_next(const struct rb_node *node)
{
	if (RB_EMPTY_NODE(node))
		return nullptr;
	if (node->rb_right)
		return leftmost(node->rb_right);
	// Climb while we come from a right child; the first parent reached
	// from its left side is next.
	struct rb_node *parent;
	while ((parent = rb_parent(node)) && node == parent->rb_right)
		node = parent;
	return parent;
}

extern "C" struct rb_node *rb_prev(const struct rb_node *node)
{
	if (RB_EMPTY_NODE(node))
		return nullptr;
	if (node->rb_left) {
		node = node->rb_left;
		while (node->rb_right)
			node = node->rb_right;
		return const_cast<struct rb_node *>(node);
	}
	struct rb_node *parent;
	while ((parent = rb_parent(node)) && node == parent->rb_left)
		node = parent;
	return parent;
}

extern "C" struct rb_node *rb_first_postorder(const struct rb_root *root)
{
	if (!root->rb_node)
		return nullptr;
	return const_cast<struct rb_node *>(left_deepest(root->rb_node));
}

extern "C" struct rb_node *rb_next_postorder(const struct rb_node *node)
{
	if (!node)
		return nullptr;
	const struct rb_node *parent = rb_parent(node);
	// Coming up from a left child with a right sibling: that subtree is
	// next.  Otherwise the parent itself.
	if (parent && node == parent->rb_left && parent->rb_right)
		return const_cast<struct rb_node *>(left_deepest(parent->rb_right));
	return const_cast<struct rb_node *>(parent);
}

extern "C" void rb_replace_node(struct rb_node *victim, struct rb_node *newn, struct rb_root *root)
{
	struct rb_node *parent = rb_parent(victim);

	*newn = *victim;
	if (victim->rb_left)
		rb_set_parent(victim->rb_left, newn);
	if (victim->rb_right)
		rb_set_parent(victim->rb_right, newn);
	__rb_change_child(victim, newn, parent, root);
}

extern "C" void rb_replace_node_rcu(struct rb_node *victim, struct rb_node *newn, struct rb_root *root)
{
	struct rb_node *parent = rb_parent(victim);

	*newn = *victim;
	if (victim->rb_left)
		rb_set_parent(victim->rb_left, newn);
	if (victim->rb_right)
		rb_set_parent(victim->rb_right, newn);
	// Readers find newn only once it is complete.
	barrier();
	__rb_change_child(victim, newn, parent, root);
}
