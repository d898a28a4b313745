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

// The rebalancing cases come in mirrored pairs.  Each is written once, for
// the side the node under repair hangs on (Near) and its opposite (Far);
// the loops pick the instance by side.
using rb_link = struct rb_node *rb_node::*;
constexpr rb_link LEFT = &rb_node::rb_left, RIGHT = &rb_node::rb_right;

// Repairs a red node whose red parent is gparent's Near child.  Returns
// true when the repair pushed the grandparent's black down a level and
// left the grandparent red, with node and parent moved up to carry on
// from there; false when the tree is whole.
template <rb_link Near, rb_link Far, class Rotate>
__always_inline bool insert_fixup_side(struct rb_node *&node, struct rb_node *&parent, struct rb_node *gparent,
				       struct rb_root *root, Rotate augment_rotate)
{
	struct rb_node *tmp = gparent->*Far; // the uncle
	if (tmp && rb_is_red(tmp)) {
		rb_set_parent_color(tmp, gparent, RB_BLACK);
		rb_set_parent_color(parent, gparent, RB_BLACK);
		node = gparent;
		parent = rb_parent(node);
		rb_set_parent_color(node, parent, RB_RED);
		return true;
	}
	tmp = parent->*Far;
	if (node == tmp) {
		// Inner grandchild: rotate towards Near at the parent so that
		// the case below sees an outer one.
		tmp = node->*Near;
		WRITE_ONCE(parent->*Far, tmp);
		WRITE_ONCE(node->*Near, parent);
		if (tmp)
			rb_set_parent_color(tmp, parent, RB_BLACK);
		rb_set_parent_color(parent, node, RB_RED);
		augment_rotate(parent, node);
		parent = node;
		tmp = node->*Far;
	}
	// Rotate towards Far at the grandparent.
	WRITE_ONCE(gparent->*Near, tmp);
	WRITE_ONCE(parent->*Far, gparent);
	if (tmp)
		rb_set_parent_color(tmp, gparent, RB_BLACK);
	rotate_set_parents(gparent, parent, root, RB_RED);
	augment_rotate(gparent, parent);
	return false;
}

template <class Rotate>
__always_inline void insert_fixup(struct rb_node *node, struct rb_root *root, Rotate augment_rotate)
{
	struct rb_node *parent = rb_red_parent(node), *gparent;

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
		if (parent != gparent->rb_right) {
			if (!insert_fixup_side<LEFT, RIGHT>(node, parent, gparent, root, augment_rotate))
				break;
		} else {
			if (!insert_fixup_side<RIGHT, LEFT>(node, parent, gparent, root, augment_rotate))
				break;
		}
	}
}

// parent's Near child (node; null the first time round) is one black short
// of its Far side.  Returns true when the shortage moved up to parent, with
// node and parent updated.
template <rb_link Near, rb_link Far, class Rotate>
__always_inline bool erase_fixup_side(struct rb_node *&node, struct rb_node *&parent, struct rb_root *root,
				      Rotate augment_rotate)
{
	struct rb_node *sibling = parent->*Far, *tmp1, *tmp2;

	if (rb_is_red(sibling)) {
		// Rotate towards Near at the parent so that the sibling
		// becomes black.
		tmp1 = sibling->*Near;
		WRITE_ONCE(parent->*Far, tmp1);
		WRITE_ONCE(sibling->*Near, parent);
		rb_set_parent_color(tmp1, parent, RB_BLACK);
		rotate_set_parents(parent, sibling, root, RB_RED);
		augment_rotate(parent, sibling);
		sibling = tmp1;
	}
	tmp1 = sibling->*Far;
	if (!tmp1 || rb_is_black(tmp1)) {
		tmp2 = sibling->*Near;
		if (!tmp2 || rb_is_black(tmp2)) {
			// Sibling turns red: both sides are short now.
			rb_set_parent_color(sibling, parent, RB_RED);
			if (rb_is_red(parent)) {
				rb_set_black(parent);
				return false;
			}
			node = parent;
			parent = rb_parent(node);
			return parent != nullptr;
		}
		// Near child red, far child black: rotate towards Far at the
		// sibling.
		tmp1 = tmp2->*Far;
		WRITE_ONCE(sibling->*Near, tmp1);
		WRITE_ONCE(tmp2->*Far, sibling);
		WRITE_ONCE(parent->*Far, tmp2);
		if (tmp1)
			rb_set_parent_color(tmp1, sibling, RB_BLACK);
		augment_rotate(sibling, tmp2);
		tmp1 = sibling;
		sibling = tmp2;
	}
	// Far child red: rotate towards Near at the parent.
	tmp2 = sibling->*Near;
	WRITE_ONCE(parent->*Far, tmp2);
	WRITE_ONCE(sibling->*Near, parent);
	rb_set_parent_color(tmp1, sibling, RB_BLACK);
	if (tmp2)
		rb_set_parent(tmp2, parent);
	rotate_set_parents(parent, sibling, root, RB_BLACK);
	augment_rotate(parent, sibling);
	return false;
}

template <class Rotate>
__always_inline void erase_fixup(struct rb_node *parent, struct rb_root *root, Rotate augment_rotate)
{
	struct rb_node *node = nullptr;

	for (;;) {
		bool up = node != parent->rb_right ? erase_fixup_side<LEFT, RIGHT>(node, parent, root, augment_rotate)
						   : erase_fixup_side<RIGHT, LEFT>(node, parent, root, augment_rotate);
		if (!up)
			break;
	}
}

// Plain trees carry no augmented value.
void dummy_propagate(struct rb_node *, struct rb_node *)
{
}
void dummy_copy(struct rb_node *, struct rb_node *)
{
}
void dummy_rotate(struct rb_node *, struct rb_node *)
{
}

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
