// Lock-less singly linked stacks.
//
// Any context, interrupts included, may push nodes at any time; one consumer
// at a time may take nodes, either the whole chain at once (llist_del_all,
// safe against any number of consumers) or one by one (llist_del_first,
// which must not race with another llist_del_first).  The chain taken is
// newest first; llist_reverse_order gives the order of addition.
#pragma once

#include <asm/cmpxchg.h>
#include <ovrin/compiler.h>

struct llist_head {
	struct llist_node *first;
};

struct llist_node {
	struct llist_node *next;
};

#define LLIST_HEAD_INIT(name) \
	{                     \
		NULL          \
	}
#define LLIST_HEAD(name) struct llist_head name = LLIST_HEAD_INIT(name)

inline void init_llist_head(struct llist_head *list)
{
	list->first = NULL;
}

#define llist_entry(ptr, type, member) container_of(ptr, type, member)
// NULL-safe: the member of a NULL entry pointer would not be NULL.
#define member_address_is_nonnull(ptr, member) ((uintptr_t)(ptr) + offsetof(__typeof__(*(ptr)), member) != 0)

// Walk a chain taken off a list; the _safe forms allow freeing pos.
#define llist_for_each(pos, node) for ((pos) = (node); pos; (pos) = (pos)->next)
#define llist_for_each_safe(pos, n, node) for ((pos) = (node); (pos) && ((n) = (pos)->next, true); (pos) = (n))
#define llist_for_each_entry(pos, node, member)                                                               \
	for ((pos) = llist_entry((node), __typeof__(*(pos)), member); member_address_is_nonnull(pos, member); \
	     (pos) = llist_entry((pos)->member.next, __typeof__(*(pos)), member))
#define llist_for_each_entry_safe(pos, n, node, member)                         \
	for (pos = llist_entry((node), __typeof__(*pos), member);               \
	     member_address_is_nonnull(pos, member) &&                          \
	     (n = llist_entry(pos->member.next, __typeof__(*n), member), true); \
	     pos = n)

inline bool llist_empty(const struct llist_head *head)
{
	return READ_ONCE(head->first) == NULL;
}

inline struct llist_node *llist_next(struct llist_node *node)
{
	return node->next;
}

__BEGIN_DECLS
// Pushes the chain new_first..new_last; returns whether the list was empty.
bool llist_add_batch(struct llist_node *new_first, struct llist_node *new_last, struct llist_head *head);
// Takes the first node, or returns NULL when empty.  One caller at a time.
struct llist_node *llist_del_first(struct llist_head *head);
// Reverses a chain taken off a list; returns its new first node.
struct llist_node *llist_reverse_order(struct llist_node *head);
__END_DECLS

// Pushes one node; returns whether the list was empty.
inline bool llist_add(struct llist_node *node, struct llist_head *head)
{
	return llist_add_batch(node, node, head);
}

// Takes the whole chain, newest first.
inline struct llist_node *llist_del_all(struct llist_head *head)
{
	return xchg(&head->first, NULL);
}
