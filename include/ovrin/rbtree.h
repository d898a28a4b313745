// Intrusive red-black trees: the node type, the root forms, and the inline
// helpers users need to walk down and link a node before rebalancing.
//
// The library never compares keys.  A user finds the link where a new node
// belongs with its own comparison, links it with rb_link_node and then calls
// rb_insert_color (or the cached form) to restore the colour rules; for a
// cached tree kept in order by one comparison, rb_add_cached does all three.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct rb_node {
	// Parent address with the colour in bit 0 (0 red, 1 black).
	unsigned long __rb_parent_color;
	struct rb_node *rb_right;
	struct rb_node *rb_left;
} __aligned(sizeof(long));

struct rb_root {
	struct rb_node *rb_node;
};

// A root that also remembers its smallest node.
struct rb_root_cached {
	struct rb_root rb_root;
	struct rb_node *rb_leftmost;
};

#define RB_ROOT          \
	(struct rb_root) \
	{                \
		nullptr  \
	}
#define RB_ROOT_CACHED             \
	(struct rb_root_cached)    \
	{                          \
		{nullptr}, nullptr \
	}

#define rb_parent(r) ((struct rb_node *)((r)->__rb_parent_color & ~3UL))
#define rb_entry(ptr, type, member) container_of(ptr, type, member)
#define rb_entry_safe(ptr, type, member)                             \
	({                                                           \
		__typeof__(ptr) ____ptr = (ptr);                     \
		____ptr ? rb_entry(____ptr, type, member) : nullptr; \
	})

#define RB_EMPTY_ROOT(root) (READ_ONCE((root)->rb_node) == nullptr)
// A node that points at itself is in no tree.
#define RB_EMPTY_NODE(node) ((node)->__rb_parent_color == (unsigned long)(node))
#define RB_CLEAR_NODE(node) ((node)->__rb_parent_color = (unsigned long)(node))

__BEGIN_DECLS
void rb_insert_color(struct rb_node *node, struct rb_root *root);
void rb_erase(struct rb_node *node, struct rb_root *root);
struct rb_node *rb_next(const struct rb_node *node);
struct rb_node *rb_prev(const struct rb_node *node);
struct rb_node *rb_first(const struct rb_root *root);
struct rb_node *rb_last(const struct rb_root *root);
struct rb_node *rb_first_postorder(const struct rb_root *root);
struct rb_node *rb_next_postorder(const struct rb_node *node);
void rb_replace_node(struct rb_node *victim, struct rb_node *newn, struct rb_root *root);
void rb_replace_node_rcu(struct rb_node *victim, struct rb_node *newn, struct rb_root *root);
__END_DECLS

inline void rb_link_node(struct rb_node *node, struct rb_node *parent, struct rb_node **rb_link)
{
	node->__rb_parent_color = (unsigned long)parent;
	node->rb_left = node->rb_right = nullptr;
	*rb_link = node;
}

// The same, for trees read without locks: the node is complete before the
// link that makes it reachable is written.
inline void rb_link_node_rcu(struct rb_node *node, struct rb_node *parent, struct rb_node **rb_link)
{
	node->__rb_parent_color = (unsigned long)parent;
	node->rb_left = node->rb_right = nullptr;
	barrier();
	WRITE_ONCE(*rb_link, node);
}

#define rb_first_cached(root) ((root)->rb_leftmost)

inline void rb_insert_color_cached(struct rb_node *node, struct rb_root_cached *root, bool leftmost)
{
	if (leftmost)
		root->rb_leftmost = node;
	rb_insert_color(node, &root->rb_root);
}

// Links node in order, less(a, b) saying whether a sorts before b; a node
// equal to some already there goes after them.  Whether it became the
// leftmost.
template <typename Less>
static __always_inline bool rb_add_cached(struct rb_node *node, struct rb_root_cached *root, Less less)
{
	struct rb_node **link = &root->rb_root.rb_node, *parent = nullptr;
	bool leftmost = true;
	while (*link) {
		parent = *link;
		if (less(node, parent)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(node, parent, link);
	rb_insert_color_cached(node, root, leftmost);
	return leftmost;
}

// rb_next of the leftmost node, which has no left child and is nobody's
// right child: the first of its right subtree, else its parent.
inline struct rb_node *rb_next_of_leftmost(const struct rb_node *node)
{
	struct rb_node *n = node->rb_right;
	if (!n)
		return rb_parent(node);
	while (n->rb_left)
		n = n->rb_left;
	return n;
}

inline void rb_erase_cached(struct rb_node *node, struct rb_root_cached *root)
{
	if (root->rb_leftmost == node)
		root->rb_leftmost = rb_next_of_leftmost(node);
	rb_erase(node, &root->rb_root);
}

inline void rb_replace_node_cached(struct rb_node *victim, struct rb_node *newn, struct rb_root_cached *root)
{
	if (root->rb_leftmost == victim)
		root->rb_leftmost = newn;
	rb_replace_node(victim, newn, &root->rb_root);
}

// Post-order walk over the entries, safe against freeing pos.
#define rbtree_postorder_for_each_entry_safe(pos, n, root, field)                                \
	for (pos = rb_entry_safe(rb_first_postorder(root), __typeof__(*pos), field);             \
	     pos && ({                                                                           \
		     n = rb_entry_safe(rb_next_postorder(&pos->field), __typeof__(*pos), field); \
		     1;                                                                          \
	     });                                                                                 \
	     pos = n)
