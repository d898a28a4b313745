// Time-ordered queues over the red-black tree, earliest node cached.
#include <ovrin/bug.h>
#include <ovrin/timerqueue.h>

extern "C" bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node)
{
	WARN_ON_ONCE(!RB_EMPTY_NODE(&node->node));
	// Equal keys go right: first queued, first out.
	return rb_add_cached(&node->node, &head->rb_root, [](struct rb_node *a, struct rb_node *b) {
		return rb_entry(a, struct timerqueue_node, node)->expires <
		       rb_entry(b, struct timerqueue_node, node)->expires;
	});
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
