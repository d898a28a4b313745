// Intrusive doubly linked lists (list_head) and hash-bucket lists (hlist).
//
// A list is a circle through a head: an empty head points to itself both
// ways.  Every insertion is checked by __list_add_valid and every removal by
// __list_del_entry_valid (lib/list_debug.cpp), their passing outcome inline;
// a corrupted list stops the system there rather than spreading bad
// pointers.  Removed entries are
// poisoned so that a use after removal faults at a known address.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/poison.h>
#include <ovrin/types.h>

struct list_head {
	struct list_head *next, *prev;
};

struct hlist_head {
	struct hlist_node *first;
};

struct hlist_node {
	struct hlist_node *next, **pprev;
};

__BEGIN_DECLS
// Whether entry may be linked between prev and next; a corrupted list or a
// double add is reported and stops with a BUG instead.
bool __list_add_valid(struct list_head *entry, struct list_head *prev, struct list_head *next);
// Whether entry may be unlinked; a corrupted or already unlinked entry is
// reported and stops with a BUG instead.
bool __list_del_entry_valid(struct list_head *entry);
__END_DECLS

// The checks' common outcome, inline: links that point back as they should,
// and are no null, poison or other first-page value (which the full check
// must see before anything follows them).  Anything else goes to the full
// check, which reports.
static __always_inline bool list_link_suspect(const struct list_head *p)
{
	return (unsigned long)p < 4096;
}

static __always_inline bool list_add_valid(struct list_head *entry, struct list_head *prev, struct list_head *next)
{
	if (likely(!list_link_suspect(prev) && !list_link_suspect(next) && next->prev == prev && prev->next == next &&
		   entry != prev && entry != next))
		return true;
	return __list_add_valid(entry, prev, next);
}

static __always_inline bool list_del_entry_valid(struct list_head *entry)
{
	struct list_head *prev = entry->prev;
	struct list_head *next = entry->next;
	if (likely(!list_link_suspect(prev) && !list_link_suspect(next) && prev->next == entry && next->prev == entry))
		return true;
	return __list_del_entry_valid(entry);
}

#define LIST_HEAD_INIT(name)     \
	{                        \
		&(name), &(name) \
	}
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)

inline void INIT_LIST_HEAD(struct list_head *list)
{
	WRITE_ONCE(list->next, list);
	list->prev = list;
}

// Links entry between two consecutive entries known to the caller.
inline void __list_add(struct list_head *entry, struct list_head *prev, struct list_head *next)
{
	if (!list_add_valid(entry, prev, next))
		return;
	next->prev = entry;
	entry->next = next;
	entry->prev = prev;
	WRITE_ONCE(prev->next, entry);
}

// Adds entry right after head (stack order).
inline void list_add(struct list_head *entry, struct list_head *head)
{
	__list_add(entry, head, head->next);
}

// Adds entry right before head, that is at the end of the list (queue order).
inline void list_add_tail(struct list_head *entry, struct list_head *head)
{
	__list_add(entry, head->prev, head);
}

inline void __list_del(struct list_head *prev, struct list_head *next)
{
	next->prev = prev;
	WRITE_ONCE(prev->next, next);
}

inline void __list_del_entry(struct list_head *entry)
{
	if (!list_del_entry_valid(entry))
		return;
	__list_del(entry->prev, entry->next);
}

// Unlinks entry and poisons it: list_empty() on it is no longer meaningful.
inline void list_del(struct list_head *entry)
{
	__list_del_entry(entry);
	entry->next = (struct list_head *)LIST_POISON1;
	entry->prev = (struct list_head *)LIST_POISON2;
}

// Unlinks entry and leaves it as an empty list of its own.
inline void list_del_init(struct list_head *entry)
{
	__list_del_entry(entry);
	INIT_LIST_HEAD(entry);
}

// Puts entry in old's place; old keeps its stale links.  An empty head as
// old leaves entry pointing at old: use list_replace_init then.
inline void list_replace(struct list_head *old, struct list_head *entry)
{
	if (!list_del_entry_valid(old))
		return;
	entry->next = old->next;
	entry->next->prev = entry;
	entry->prev = old->prev;
	entry->prev->next = entry;
}

inline void list_replace_init(struct list_head *old, struct list_head *entry)
{
	list_replace(old, entry);
	INIT_LIST_HEAD(old);
}

// Moves from one list to another (or within one list).
inline void list_move(struct list_head *list, struct list_head *head)
{
	__list_del_entry(list);
	list_add(list, head);
}

inline void list_move_tail(struct list_head *list, struct list_head *head)
{
	__list_del_entry(list);
	list_add_tail(list, head);
}

// Swaps two entries' places, on the same list or on different ones.
inline void list_swap(struct list_head *entry1, struct list_head *entry2)
{
	struct list_head *pos = entry2->prev;

	list_del(entry2);
	list_replace(entry1, entry2);
	if (pos == entry1)
		pos = entry2;
	list_add(entry1, pos);
}

// Moves the run first..last (on one list) to the end of head's list.
inline void list_bulk_move_tail(struct list_head *head, struct list_head *first, struct list_head *last)
{
	if (!list_del_entry_valid(first) || !list_del_entry_valid(last))
		return;
	first->prev->next = last->next;
	last->next->prev = first->prev;

	head->prev->next = first;
	first->prev = head->prev;

	last->next = head;
	head->prev = last;
}

inline bool list_is_first(const struct list_head *list, const struct list_head *head)
{
	return list->prev == head;
}

inline bool list_is_last(const struct list_head *list, const struct list_head *head)
{
	return list->next == head;
}

inline bool list_empty(const struct list_head *head)
{
	return READ_ONCE(head->next) == head;
}

// Emptiness checked on both links, for a head that may be changing.
inline bool list_empty_careful(const struct list_head *head)
{
	struct list_head *next = head->next;
	return next == head && next == head->prev;
}

// Moves the first entry to the end.
inline void list_rotate_left(struct list_head *head)
{
	if (!list_empty(head))
		list_move_tail(head->next, head);
}

// Makes list the first entry, keeping the circular order.
inline void list_rotate_to_front(struct list_head *list, struct list_head *head)
{
	list_move_tail(head, list);
}

inline bool list_is_singular(const struct list_head *head)
{
	return !list_empty(head) && head->next == head->prev;
}

inline void __list_cut_position(struct list_head *list, struct list_head *head, struct list_head *entry)
{
	struct list_head *new_first = entry->next;
	list->next = head->next;
	list->next->prev = list;
	list->prev = entry;
	entry->next = list;
	head->next = new_first;
	new_first->prev = head;
}

// Moves head's entries up to and including entry to list (whose old
// contents are dropped).  entry must be on head's list, or be head itself
// (then nothing moves).
inline void list_cut_position(struct list_head *list, struct list_head *head, struct list_head *entry)
{
	if (list_empty(head))
		return;
	if (list_is_singular(head) && head->next != entry && head != entry)
		return;
	if (entry == head)
		INIT_LIST_HEAD(list);
	else
		__list_cut_position(list, head, entry);
}

// Moves head's entries before entry to list (whose old contents are dropped).
inline void list_cut_before(struct list_head *list, struct list_head *head, struct list_head *entry)
{
	if (head->next == entry) {
		INIT_LIST_HEAD(list);
		return;
	}
	list->next = head->next;
	list->next->prev = list;
	list->prev = entry->prev;
	list->prev->next = list;
	head->next = entry;
	entry->prev = head;
}

// Links the entries of a non-empty list between prev and next.  The check
// is the one of a single insertion, for the first entry spliced in.
//
// Callers often splice a shared list into a head on their stack and back:
// when the compiler inlines that, it cannot see that the local head is
// linked only while the list is non-empty and warns of a dangling pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
inline void __list_splice(const struct list_head *list, struct list_head *prev, struct list_head *next)
{
	struct list_head *first = list->next;
	struct list_head *last = list->prev;

	if (!list_add_valid(first, prev, next))
		return;
	first->prev = prev;
	prev->next = first;
	last->next = next;
	next->prev = last;
}
#pragma GCC diagnostic pop

// Joins list's entries at the front of head; list itself is left stale.
inline void list_splice(const struct list_head *list, struct list_head *head)
{
	if (!list_empty(list))
		__list_splice(list, head, head->next);
}

// Joins list's entries at the end of head; list itself is left stale.
inline void list_splice_tail(struct list_head *list, struct list_head *head)
{
	if (!list_empty(list))
		__list_splice(list, head->prev, head);
}

inline void list_splice_init(struct list_head *list, struct list_head *head)
{
	if (!list_empty(list)) {
		__list_splice(list, head, head->next);
		INIT_LIST_HEAD(list);
	}
}

inline void list_splice_tail_init(struct list_head *list, struct list_head *head)
{
	if (!list_empty(list)) {
		__list_splice(list, head->prev, head);
		INIT_LIST_HEAD(list);
	}
}

inline size_t list_count_nodes(const struct list_head *head)
{
	size_t count = 0;
	for (const struct list_head *pos = head->next; pos != head; pos = pos->next)
		count++;
	return count;
}

#define list_entry(ptr, type, member) container_of(ptr, type, member)
#define list_first_entry(ptr, type, member) list_entry((ptr)->next, type, member)
#define list_last_entry(ptr, type, member) list_entry((ptr)->prev, type, member)
#define list_first_entry_or_null(ptr, type, member)                       \
	({                                                                \
		struct list_head *head__ = (ptr);                         \
		struct list_head *pos__ = READ_ONCE(head__->next);        \
		pos__ != head__ ? list_entry(pos__, type, member) : NULL; \
	})
#define list_next_entry(pos, member) list_entry((pos)->member.next, __typeof__(*(pos)), member)
#define list_prev_entry(pos, member) list_entry((pos)->member.prev, __typeof__(*(pos)), member)
#define list_entry_is_head(pos, head, member) (&(pos)->member == (head))

#define list_for_each(pos, head) for (pos = (head)->next; pos != (head); pos = pos->next)
#define list_for_each_continue(pos, head) for (pos = pos->next; pos != (head); pos = pos->next)
#define list_for_each_prev(pos, head) for (pos = (head)->prev; pos != (head); pos = pos->prev)
// The _safe forms allow deleting pos inside the loop.
#define list_for_each_safe(pos, n, head) for (pos = (head)->next, n = pos->next; pos != (head); pos = n, n = pos->next)
#define list_for_each_prev_safe(pos, n, head) \
	for (pos = (head)->prev, n = pos->prev; pos != (head); pos = n, n = pos->prev)

#define list_for_each_entry(pos, head, member)                                                               \
	for (pos = list_first_entry(head, __typeof__(*pos), member); !list_entry_is_head(pos, head, member); \
	     pos = list_next_entry(pos, member))
#define list_for_each_entry_reverse(pos, head, member)                                                      \
	for (pos = list_last_entry(head, __typeof__(*pos), member); !list_entry_is_head(pos, head, member); \
	     pos = list_prev_entry(pos, member))
// A start point for list_for_each_entry_continue: pos, or the head when NULL.
#define list_prepare_entry(pos, head, member) ((pos) ?: list_entry(head, __typeof__(*pos), member))
#define list_for_each_entry_continue(pos, head, member)                                  \
	for (pos = list_next_entry(pos, member); !list_entry_is_head(pos, head, member); \
	     pos = list_next_entry(pos, member))
#define list_for_each_entry_continue_reverse(pos, head, member)                          \
	for (pos = list_prev_entry(pos, member); !list_entry_is_head(pos, head, member); \
	     pos = list_prev_entry(pos, member))
#define list_for_each_entry_from(pos, head, member) \
	for (; !list_entry_is_head(pos, head, member); pos = list_next_entry(pos, member))
#define list_for_each_entry_from_reverse(pos, head, member) \
	for (; !list_entry_is_head(pos, head, member); pos = list_prev_entry(pos, member))
#define list_for_each_entry_safe(pos, n, head, member)                                                 \
	for (pos = list_first_entry(head, __typeof__(*pos), member), n = list_next_entry(pos, member); \
	     !list_entry_is_head(pos, head, member); pos = n, n = list_next_entry(n, member))
#define list_for_each_entry_safe_continue(pos, n, head, member)                    \
	for (pos = list_next_entry(pos, member), n = list_next_entry(pos, member); \
	     !list_entry_is_head(pos, head, member); pos = n, n = list_next_entry(n, member))
#define list_for_each_entry_safe_from(pos, n, head, member)                            \
	for (n = list_next_entry(pos, member); !list_entry_is_head(pos, head, member); \
	     pos = n, n = list_next_entry(n, member))
#define list_for_each_entry_safe_reverse(pos, n, head, member)                                        \
	for (pos = list_last_entry(head, __typeof__(*pos), member), n = list_prev_entry(pos, member); \
	     !list_entry_is_head(pos, head, member); pos = n, n = list_prev_entry(n, member))
// Re-reads the saved next entry after the loop body dropped its lock.
#define list_safe_reset_next(pos, n, member) n = list_next_entry(pos, member)

// ---------------------------------------------------------------------------
// hlist: one pointer per bucket.  pprev points at the previous node's next or
// at the head's first, so a node is removed without knowing its bucket.

#define HLIST_HEAD_INIT       \
	{                     \
		.first = NULL \
	}
#define HLIST_HEAD(name) struct hlist_head name = {.first = NULL}
#define INIT_HLIST_HEAD(ptr) ((ptr)->first = NULL)

inline void INIT_HLIST_NODE(struct hlist_node *h)
{
	h->next = NULL;
	h->pprev = NULL;
}

// Whether h is on no list (never added, or removed with hlist_del_init).
inline bool hlist_unhashed(const struct hlist_node *h)
{
	return !h->pprev;
}

inline bool hlist_empty(const struct hlist_head *h)
{
	return !READ_ONCE(h->first);
}

inline void __hlist_del(struct hlist_node *n)
{
	struct hlist_node *next = n->next;
	struct hlist_node **pprev = n->pprev;

	WRITE_ONCE(*pprev, next);
	if (next)
		next->pprev = pprev;
}

// Unlinks n and poisons it.
inline void hlist_del(struct hlist_node *n)
{
	__hlist_del(n);
	n->next = (struct hlist_node *)LIST_POISON1;
	n->pprev = (struct hlist_node **)LIST_POISON2;
}

// Unlinks n if it is linked and leaves it unhashed.
inline void hlist_del_init(struct hlist_node *n)
{
	if (!hlist_unhashed(n)) {
		__hlist_del(n);
		INIT_HLIST_NODE(n);
	}
}

inline void hlist_add_head(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *first = h->first;
	n->next = first;
	if (first)
		first->pprev = &n->next;
	WRITE_ONCE(h->first, n);
	n->pprev = &h->first;
}

// Adds n before next, which must be linked.
inline void hlist_add_before(struct hlist_node *n, struct hlist_node *next)
{
	n->pprev = next->pprev;
	n->next = next;
	next->pprev = &n->next;
	WRITE_ONCE(*(n->pprev), n);
}

// Adds n after prev, which must be linked.
inline void hlist_add_behind(struct hlist_node *n, struct hlist_node *prev)
{
	n->next = prev->next;
	WRITE_ONCE(prev->next, n);
	n->pprev = &prev->next;
	if (n->next)
		n->next->pprev = &n->next;
}

// Makes n look hashed without being on a list, so that hlist_del_init on
// it does nothing harmful.
inline void hlist_add_fake(struct hlist_node *n)
{
	n->pprev = &n->next;
}

inline bool hlist_fake(struct hlist_node *h)
{
	return h->pprev == &h->next;
}

// Whether n is the only node of h.
inline bool hlist_is_singular_node(struct hlist_node *n, struct hlist_head *h)
{
	return !n->next && n->pprev == &h->first;
}

// Moves a whole bucket from old to an empty head.
inline void hlist_move_list(struct hlist_head *old, struct hlist_head *head)
{
	head->first = old->first;
	if (head->first)
		head->first->pprev = &head->first;
	old->first = NULL;
}

#define hlist_entry(ptr, type, member) container_of(ptr, type, member)
#define hlist_entry_safe(ptr, type, member)                          \
	({                                                           \
		__typeof__(ptr) ____ptr = (ptr);                     \
		____ptr ? hlist_entry(____ptr, type, member) : NULL; \
	})

#define hlist_for_each(pos, head) for (pos = (head)->first; pos; pos = pos->next)
#define hlist_for_each_safe(pos, n, head)                \
	for (pos = (head)->first; pos && ({              \
					  n = pos->next; \
					  1;             \
				  });                    \
	     pos = n)
#define hlist_for_each_entry(pos, head, member)                                      \
	for (pos = hlist_entry_safe((head)->first, __typeof__(*(pos)), member); pos; \
	     pos = hlist_entry_safe((pos)->member.next, __typeof__(*(pos)), member))
#define hlist_for_each_entry_continue(pos, member)                                        \
	for (pos = hlist_entry_safe((pos)->member.next, __typeof__(*(pos)), member); pos; \
	     pos = hlist_entry_safe((pos)->member.next, __typeof__(*(pos)), member))
#define hlist_for_each_entry_from(pos, member) \
	for (; pos; pos = hlist_entry_safe((pos)->member.next, __typeof__(*(pos)), member))
#define hlist_for_each_entry_safe(pos, n, head, member)                                                     \
	for (pos = hlist_entry_safe((head)->first, __typeof__(*pos), member); pos && ({                     \
										      n = pos->member.next; \
										      1;                    \
									      });                           \
	     pos = hlist_entry_safe(n, __typeof__(*pos), member))
