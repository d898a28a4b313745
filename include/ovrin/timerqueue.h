// Time-ordered queues: a red-black tree of nodes keyed by expiry, with the
// earliest node cached so that finding it costs nothing.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ktime.h>
#include <ovrin/rbtree.h>

struct timerqueue_node {
	struct rb_node node;
	ktime_t expires;
};

struct timerqueue_head {
	struct rb_root_cached rb_root;
};

__BEGIN_DECLS
// Adds a node; nodes of equal expiry go after those already queued.  True
// when it became the earliest.
bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node);
// Removes a node; true when the queue still holds others.
bool timerqueue_del(struct timerqueue_head *head, struct timerqueue_node *node);
struct timerqueue_node *timerqueue_iterate_next(struct timerqueue_node *node);
__END_DECLS

inline struct timerqueue_node *timerqueue_getnext(struct timerqueue_head *head)
{
	struct rb_node *leftmost = rb_first_cached(&head->rb_root);
	return leftmost ? rb_entry(leftmost, struct timerqueue_node, node) : nullptr;
}

inline void timerqueue_init(struct timerqueue_node *node)
{
	RB_CLEAR_NODE(&node->node);
}

inline bool timerqueue_node_queued(struct timerqueue_node *node)
{
	return !RB_EMPTY_NODE(&node->node);
}

inline void timerqueue_init_head(struct timerqueue_head *head)
{
	head->rb_root = RB_ROOT_CACHED;
}
