// Lock-less stacks: batch push, single-consumer pop and chain reversal.
//
// Pushes and pops are compare-and-exchange loops on the head's first
// pointer, so they need no lock against each other or against interrupts.
#include <asm/cmpxchg.h>
#include <ovrin/llist.h>

extern "C" bool llist_add_batch(struct llist_node *new_first, struct llist_node *new_last, struct llist_head *head)
{
	struct llist_node *first = READ_ONCE(head->first);

	for (;;) {
		new_last->next = first;
		struct llist_node *seen = cmpxchg(&head->first, first, new_first);
		if (seen == first)
			return !first;
		first = seen;
	}
}

extern "C" struct llist_node *llist_del_first(struct llist_head *head)
{
	struct llist_node *entry = READ_ONCE(head->first);

	for (;;) {
		if (!entry)
			return nullptr;
		// Safe to read: only this consumer takes nodes off, so entry
		// stays on the list until the exchange below.
		struct llist_node *next = READ_ONCE(entry->next);
		struct llist_node *seen = cmpxchg(&head->first, entry, next);
		if (seen == entry)
			return entry;
		entry = seen;
	}
}

extern "C" struct llist_node *llist_reverse_order(struct llist_node *head)
{
	struct llist_node *reversed = nullptr;

	while (head) {
		struct llist_node *next = head->next;
		head->next = reversed;
		reversed = head;
		head = next;
	}
	return reversed;
}
