// Corruption checks for list_head insertions and removals.
//
// Each list operation asks here before it changes any pointer.  A failed
// check prints what was found and stops with a BUG: continuing would let
// one stray pointer spread through every structure on the list.
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/list.h>
#include <ovrin/printk.h>

// Reports a corruption at error level and stops there.  The checks keep
// their bool result so that list operations stay correct should a BUG ever
// be made recoverable: a false answer leaves the list untouched.
#define CORRUPTED(fmt, ...)                 \
	({                                  \
		pr_err(fmt, ##__VA_ARGS__); \
		BUG();                      \
		false;                      \
	})

extern "C" bool __list_add_valid(struct list_head *entry, struct list_head *prev, struct list_head *next)
{
	if (unlikely(!prev))
		return CORRUPTED("list_add corruption. prev is NULL.\n");
	if (unlikely(!next))
		return CORRUPTED("list_add corruption. next is NULL.\n");
	if (unlikely(next->prev != prev))
		return CORRUPTED("list_add corruption. next->prev should be prev (%px), but was %px. (next=%px).\n",
				 prev, next->prev, next);
	if (unlikely(prev->next != next))
		return CORRUPTED("list_add corruption. prev->next should be next (%px), but was %px. (prev=%px).\n",
				 next, prev->next, prev);
	if (unlikely(entry == prev || entry == next))
		return CORRUPTED("list_add double add: new=%px, prev=%px, next=%px.\n", entry, prev, next);
	return true;
}
EXPORT_SYMBOL_GPL(__list_add_valid);

extern "C" bool __list_del_entry_valid(struct list_head *entry)
{
	struct list_head *prev = entry->prev;
	struct list_head *next = entry->next;

	if (unlikely(!next))
		return CORRUPTED("list_del corruption, %px->next is NULL\n", entry);
	if (unlikely(!prev))
		return CORRUPTED("list_del corruption, %px->prev is NULL\n", entry);
	if (unlikely(next == LIST_POISON1))
		return CORRUPTED("list_del corruption, %px->next is LIST_POISON1 (%px)\n", entry, LIST_POISON1);
	if (unlikely(prev == LIST_POISON2))
		return CORRUPTED("list_del corruption, %px->prev is LIST_POISON2 (%px)\n", entry, LIST_POISON2);
	if (unlikely(prev->next != entry))
		return CORRUPTED("list_del corruption. prev->next should be %px, but was %px\n", entry, prev->next);
	if (unlikely(next->prev != entry))
		return CORRUPTED("list_del corruption. next->prev should be %px, but was %px\n", entry, next->prev);
	return true;
}
EXPORT_SYMBOL_GPL(__list_del_entry_valid);
