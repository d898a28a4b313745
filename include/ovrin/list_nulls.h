// Hash chains whose end is not a null pointer but a marker carrying a
// value (the chain's own number): a reader that walks a chain without a
// lock while an entry moves to another chain can tell, at the end, that
// it finished on a chain that is not the one it started from, and walk
// again.  A node has the layout of an hlist_node, so a record may hold
// either kind in the same place.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>

struct hlist_nulls_node {
	struct hlist_nulls_node *next, **pprev;
};

struct hlist_nulls_head {
	struct hlist_nulls_node *first;
};

static_assert(sizeof(struct hlist_nulls_node) == sizeof(struct hlist_node), "node layouts match");

// A marker is an odd value: the chain's number shifted left once.
#define NULLS_MARKER(value) (1UL | (static_cast<unsigned long>(value) << 1))

inline void INIT_HLIST_NULLS_HEAD(struct hlist_nulls_head *h, unsigned long nulls)
{
	h->first = reinterpret_cast<struct hlist_nulls_node *>(NULLS_MARKER(nulls));
}

inline bool is_a_nulls(const struct hlist_nulls_node *ptr)
{
	return reinterpret_cast<unsigned long>(ptr) & 1;
}

inline unsigned long get_nulls_value(const struct hlist_nulls_node *ptr)
{
	return reinterpret_cast<unsigned long>(ptr) >> 1;
}

inline bool hlist_nulls_unhashed(const struct hlist_nulls_node *h)
{
	return !h->pprev;
}

inline bool hlist_nulls_empty(const struct hlist_nulls_head *h)
{
	return is_a_nulls(READ_ONCE(h->first));
}

inline void hlist_nulls_add_head_rcu(struct hlist_nulls_node *n, struct hlist_nulls_head *h)
{
	struct hlist_nulls_node *first = h->first;
	n->next = first;
	n->pprev = &h->first;
	barrier();
	WRITE_ONCE(h->first, n);
	if (!is_a_nulls(first))
		first->pprev = &n->next;
}

inline void hlist_nulls_add_tail_rcu(struct hlist_nulls_node *n, struct hlist_nulls_head *h)
{
	struct hlist_nulls_node **pprev = &h->first;
	while (!is_a_nulls(*pprev))
		pprev = &(*pprev)->next;
	n->next = *pprev;
	n->pprev = pprev;
	barrier();
	WRITE_ONCE(*pprev, n);
}

// Unlinks n; its forward link stays, so that a reader standing on it
// reaches the rest of the chain (and its marker).
inline void __hlist_nulls_del(struct hlist_nulls_node *n)
{
	struct hlist_nulls_node *next = n->next;
	struct hlist_nulls_node **pprev = n->pprev;
	WRITE_ONCE(*pprev, next);
	if (!is_a_nulls(next))
		next->pprev = pprev;
}

inline void hlist_nulls_del_init_rcu(struct hlist_nulls_node *n)
{
	if (!hlist_nulls_unhashed(n)) {
		__hlist_nulls_del(n);
		n->pprev = nullptr;
	}
}

#define hlist_nulls_entry(ptr, type, member) container_of(ptr, type, member)

// Walks a chain; pos ends on the marker, whose value the caller checks.
#define hlist_nulls_for_each_entry_rcu(tpos, pos, head, member)                                   \
	for (pos = READ_ONCE((head)->first);                                                      \
	     !is_a_nulls(pos) && ((tpos = hlist_nulls_entry(pos, __typeof__(*tpos), member)), 1); \
	     pos = READ_ONCE(pos->next))

#define hlist_nulls_for_each_entry(tpos, pos, head, member) hlist_nulls_for_each_entry_rcu(tpos, pos, head, member)
