// Time-ordered queues over the red-black tree, earliest node cached.
#include <ovrin/bug.h>
#include <ovrin/timerqueue.h>

extern "C" bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node)
{
	WARN_ON_ONCE(!RB_EMPTY_NODE(&node->node));
	struct rb_node **link = &head->rb_root.rb_root.rb_node, *parent = nullptr;
	bool leftmost = true;
	while (*link) {
		parent = *link;
		// Equal keys go right: first queued, first out.
		if (node->expires < rb_entry(parent, struct timerqueue_node, node)->expires) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&node->node, parent, link);
	rb_insert_color_cached(&node->node, &head->rb_root, leftmost);
	return leftmost;
}

extern "C" bool timerqueue_del(struct timerqueue_head *head, struct timerqueue_node *node)
{
	WARN_ON_ONCE(RB_EMPTY_NODE(&node->node));
	rb_erase_cached(&node->node, &head->rb_root);
	RB_CLEAR_NODE(&node->node);
	return !RB_EMPTY_ROOT(&head->rb_root.rb_root);
}

extern "C" struct timerqueue_node *timerqueue_iterate_next(struct timerqueue_node *node)
{
	if (!node)
		return nullptr;
	struct rb_node *next = rb_next(&node->node);
	return next ? rb_entry(next, struct timerqueue_node, node) : nullptr;
}
