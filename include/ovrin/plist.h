// Priority-sorted lists.
//
// node_list links every node in order: ascending prio, first in first out
// among equal priorities.  prio_list links only the first node of each
// distinct priority, so an insertion walks one node per priority rather
// than one per node.  Lower prio values sort first.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>

struct plist_head {
	struct list_head node_list;
};

struct plist_node {
	int prio;
	struct list_head prio_list;
	struct list_head node_list;
};

#define PLIST_HEAD_INIT(head)                                 \
	{                                                     \
		.node_list = LIST_HEAD_INIT((head).node_list) \
	}
#define PLIST_HEAD(head) struct plist_head head = PLIST_HEAD_INIT(head)
#define PLIST_NODE_INIT(node, __prio)                                            \
	{                                                                        \
		.prio = (__prio), .prio_list = LIST_HEAD_INIT((node).prio_list), \
		.node_list = LIST_HEAD_INIT((node).node_list),                   \
	}

inline void plist_head_init(struct plist_head *head)
{
	INIT_LIST_HEAD(&head->node_list);
}

inline void plist_node_init(struct plist_node *node, int prio)
{
	node->prio = prio;
	INIT_LIST_HEAD(&node->prio_list);
	INIT_LIST_HEAD(&node->node_list);
}

__BEGIN_DECLS
// Adds an unlinked node at its place: after every node of equal or lower
// prio.  A node that is still linked is reported and left where it is.
void plist_add(struct plist_node *node, struct plist_head *head);
// Unlinks node and leaves it initialised for a later plist_add.
void plist_del(struct plist_node *node, struct plist_head *head);
// Moves node behind the other nodes of its priority (round robin).
void plist_requeue(struct plist_node *node, struct plist_head *head);
__END_DECLS

#define plist_for_each(pos, head) list_for_each_entry(pos, &(head)->node_list, node_list)
#define plist_for_each_continue(pos, head) list_for_each_entry_continue(pos, &(head)->node_list, node_list)
#define plist_for_each_safe(pos, n, head) list_for_each_entry_safe(pos, n, &(head)->node_list, node_list)
#define plist_for_each_entry(pos, head, mem) list_for_each_entry(pos, &(head)->node_list, mem.node_list)
#define plist_for_each_entry_continue(pos, head, m) list_for_each_entry_continue(pos, &(head)->node_list, m.node_list)
#define plist_for_each_entry_safe(pos, n, head, m) list_for_each_entry_safe(pos, n, &(head)->node_list, m.node_list)

inline bool plist_head_empty(const struct plist_head *head)
{
	return list_empty(&head->node_list);
}

inline bool plist_node_empty(const struct plist_node *node)
{
	return list_empty(&node->node_list);
}

#define plist_first_entry(head, type, member) container_of(plist_first(head), type, member)
#define plist_last_entry(head, type, member) container_of(plist_last(head), type, member)
#define plist_next(pos) list_next_entry(pos, node_list)
#define plist_prev(pos) list_prev_entry(pos, node_list)

// The first (lowest prio) and last nodes of a non-empty list.
inline struct plist_node *plist_first(const struct plist_head *head)
{
	return list_entry(head->node_list.next, struct plist_node, node_list);
}

inline struct plist_node *plist_last(const struct plist_head *head)
{
	return list_entry(head->node_list.prev, struct plist_node, node_list);
}
