// Stable bottom-up merge sort of list_head lists.
//
// Elements are taken one at a time and kept in "pending" sorted sublists of
// power-of-two sizes, merged two equal sizes at a time as soon as a third
// sublist of that size would follow.  This keeps merges balanced (never
// worse than 2:1) without knowing the length up front, and touches only the
// few most recent sublists, which are likely still in the cache.
//
// While sorting, the list is a NULL-terminated chain through next; pending
// sublists are chained through the prev pointer of their first element,
// newest first.  The circle and the prev links come back in the last merge.
#include <ovrin/list_sort.h>
#include <ovrin/types.h>

namespace {

// Merges two NULL-terminated chains; a is the older one and wins ties.
struct list_head *merge(void *priv, list_cmp_func_t cmp, struct list_head *a, struct list_head *b)
{
	struct list_head *head = nullptr, **tail = &head;

	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			*tail = a;
			tail = &a->next;
			a = a->next;
			if (!a) {
				*tail = b;
				break;
			}
		} else {
			*tail = b;
			tail = &b->next;
			b = b->next;
			if (!b) {
				*tail = a;
				break;
			}
		}
	}
	return head;
}

// The last merge: also restores prev links and closes the circle at head.
void merge_final(void *priv, list_cmp_func_t cmp, struct list_head *head, struct list_head *a, struct list_head *b)
{
	struct list_head *tail = head;

	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			tail->next = a;
			a->prev = tail;
			tail = a;
			a = a->next;
			if (!a)
				break;
		} else {
			tail->next = b;
			b->prev = tail;
			tail = b;
			b = b->next;
			if (!b) {
				b = a;
				break;
			}
		}
	}

	// Link the rest of the longer chain.  A very unbalanced last merge
	// can leave a long run here with no comparisons at all: give cmp a
	// chance to yield every 256 elements.
	tail->next = b;
	u8 count = 0;
	do {
		if (unlikely(!++count))
			cmp(priv, b, b);
		b->prev = tail;
		tail = b;
		b = b->next;
	} while (b);

	tail->next = head;
	head->prev = tail;
}

} // namespace

extern "C" void list_sort(void *priv, struct list_head *head, list_cmp_func_t cmp)
{
	struct list_head *list = head->next, *pending = nullptr;
	size_t count = 0; // elements moved to pending so far

	if (list == head->prev) // zero or one element
		return;

	head->prev->next = nullptr;

	// Each bit set in count is one pending sublist of that size.  Adding an
	// element carries through the trailing ones of count; just before the
	// carry reaches the lowest clear bit, the two sublists below it that
	// have the size of that bit merge, unless count is 2^k - 1 (then no
	// pair of equal size is waiting yet).
	do {
		size_t bits;
		struct list_head **tail = &pending;

		for (bits = count; bits & 1; bits >>= 1)
			tail = &(*tail)->prev;
		if (likely(bits)) {
			struct list_head *a = *tail, *b = a->prev;

			a = merge(priv, cmp, b, a);
			a->prev = b->prev;
			*tail = a;
		}

		list->prev = pending;
		pending = list;
		list = list->next;
		pending->next = nullptr;
		count++;
	} while (list);

	// All elements taken: merge the sublists from newest to oldest.
	list = pending;
	pending = pending->prev;
	for (;;) {
		struct list_head *next = pending->prev;

		if (!next)
			break;
		list = merge(priv, cmp, pending, list);
		pending = next;
	}
	merge_final(priv, cmp, head, pending, list);
}
