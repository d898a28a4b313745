// Lists that readers walk under RCU while a writer (holding the list's own
// lock) changes them: an entry is published only once it is whole, and an
// unlinked entry keeps its forward link, so that a reader standing on it
// still reaches the rest of the list.  The entry is freed only after a
// grace period.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>

inline void list_add_rcu(struct list_head *entry, struct list_head *head)
{
	struct list_head *next = head->next;
	if (!list_add_valid(entry, head, next))
		return;
	entry->next = next;
	entry->prev = head;
	barrier();
	WRITE_ONCE(head->next, entry);
	next->prev = entry;
}

inline void list_add_tail_rcu(struct list_head *entry, struct list_head *head)
{
	struct list_head *prev = head->prev;
	if (!list_add_valid(entry, prev, head))
		return;
	entry->next = head;
	entry->prev = prev;
	barrier();
	WRITE_ONCE(prev->next, entry);
	head->prev = entry;
}

// Puts entry in old's place; a reader on old still reaches the rest.
inline void list_replace_rcu(struct list_head *old, struct list_head *entry)
{
	entry->next = old->next;
	entry->prev = old->prev;
	barrier();
	WRITE_ONCE(entry->prev->next, entry);
	entry->next->prev = entry;
	old->prev = (struct list_head *)LIST_POISON2;
}

// Unlinks entry; only its backward link is poisoned.
inline void list_del_rcu(struct list_head *entry)
{
	__list_del_entry(entry);
	entry->prev = (struct list_head *)LIST_POISON2;
}

#define list_for_each_entry_rcu(pos, head, member)                                                        \
	for (pos = list_entry(READ_ONCE((head)->next), __typeof__(*pos), member); &pos->member != (head); \
	     pos = list_entry(READ_ONCE(pos->member.next), __typeof__(*pos), member))

inline void hlist_add_head_rcu(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *first = h->first;
	n->next = first;
	n->pprev = &h->first;
	barrier();
	WRITE_ONCE(h->first, n);
	if (first)
		first->pprev = &n->next;
}

// Links n right after prev; a reader on prev sees either the old or the
// new chain, both whole.
inline void hlist_add_behind_rcu(struct hlist_node *n, struct hlist_node *prev)
{
	n->next = prev->next;
	n->pprev = &prev->next;
	barrier();
	WRITE_ONCE(prev->next, n);
	if (n->next)
		n->next->pprev = &n->next;
}

// Unlinks n and leaves it unhashed; its forward link stays for a reader
// standing on it.
inline void hlist_del_init_rcu(struct hlist_node *n)
{
	if (!hlist_unhashed(n)) {
		__hlist_del(n);
		WRITE_ONCE(n->pprev, nullptr);
	}
}

#define hlist_for_each_entry_rcu(pos, head, member)                                             \
	for (pos = hlist_entry_safe(READ_ONCE((head)->first), __typeof__(*(pos)), member); pos; \
	     pos = hlist_entry_safe(READ_ONCE((pos)->member.next), __typeof__(*(pos)), member))
