// Priority-sorted lists: insertion, removal and round-robin requeue.
#include <ovrin/bug.h>
#include <ovrin/plist.h>

namespace {

struct plist_node *prio_next(struct plist_node *n)
{
	return list_entry(n->prio_list.next, struct plist_node, prio_list);
}

} // namespace

extern "C" void plist_add(struct plist_node *node, struct plist_head *head)
{
	// Linking a node a second time would tear it out of its old place
	// and leave its old neighbours pointing at it.
	if (WARN_ON(!plist_node_empty(node)) || WARN_ON(!list_empty(&node->prio_list)))
		return;

	struct list_head *node_next = &head->node_list;
	if (!plist_head_empty(head)) {
		struct plist_node *first = plist_first(head);
		struct plist_node *iter = first;
		struct plist_node *prev = nullptr;

		// One step per distinct priority: find the first run of a
		// strictly greater priority.
		do {
			if (node->prio < iter->prio) {
				node_next = &iter->node_list;
				break;
			}
			prev = iter;
			iter = prio_next(iter);
		} while (iter != first);

		// A new priority starts its own run on the priority list.
		if (!prev || prev->prio != node->prio)
			list_add_tail(&node->prio_list, &iter->prio_list);
	}
	list_add_tail(&node->node_list, node_next);
}

extern "C" void plist_del(struct plist_node *node, struct plist_head *head)
{
	if (!list_empty(&node->prio_list)) {
		if (node->node_list.next != &head->node_list) {
			struct plist_node *next = plist_next(node);

			// The next node of the same priority now leads the run.
			if (list_empty(&next->prio_list))
				list_add(&next->prio_list, &node->prio_list);
		}
		list_del_init(&node->prio_list);
	}
	list_del_init(&node->node_list);
}

extern "C" void plist_requeue(struct plist_node *node, struct plist_head *head)
{
	BUG_ON(plist_head_empty(head));
	BUG_ON(plist_node_empty(node));

	if (node == plist_last(head))
		return;
	struct plist_node *iter = plist_next(node);
	if (node->prio != iter->prio)
		return;

	plist_del(node, head);

	// Behind the last node of its priority: before the first node of
	// another priority, or at the end.  The run keeps its leader, so the
	// node does not join the priority list.
	struct list_head *node_next = &head->node_list;
	plist_for_each_continue(iter, head) {
		if (node->prio != iter->prio) {
			node_next = &iter->node_list;
			break;
		}
	}
	list_add_tail(&node->node_list, node_next);
}
