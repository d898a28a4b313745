// Notifications to secondary users of an address space's page tables
// (device MMUs, mirrors): told before and after entries of a range change,
// when young bits are tested or cleared, and when the space goes.  Classic
// subscriptions sit in a list read under sleepable RCU; interval
// subscriptions sit in an interval tree over the range they mirror and
// follow a sequence protocol (read_begin ... read_retry) that tells a
// reader whether an invalidation overtook its snapshot.
//
// An address space without subscriptions pays one pointer test per call.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/interval_tree.h>
#include <ovrin/list.h>
#include <ovrin/mm_struct.h>
#include <ovrin/rcupdate.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>

struct mmu_notifier;
struct mmu_interval_notifier;
struct vm_area_struct;

enum mmu_notifier_event {
	MMU_NOTIFY_UNMAP = 0,
	MMU_NOTIFY_CLEAR,
	MMU_NOTIFY_PROTECTION_VMA,
	MMU_NOTIFY_PROTECTION_PAGE,
	MMU_NOTIFY_SOFT_DIRTY,
	MMU_NOTIFY_RELEASE,
	MMU_NOTIFY_MIGRATE,
};

// The callbacks of a range may sleep.
#define MMU_NOTIFIER_RANGE_BLOCKABLE (1 << 0)

// The per-space record, made at the first registration.
struct mmu_notifier_subscriptions {
	struct hlist_head list; // classic subscriptions; written under lock, read under srcu
	bool has_itree;		// interval subscriptions are in use
	spinlock_t lock;	// guards everything below and list changes
	// Even while idle, odd while an invalidation of the tree runs.
	unsigned long invalidate_seq;
	unsigned long active_invalidate_ranges;
	struct rb_root_cached itree;
	struct wait_queue_head wq; // readers waiting for invalidate_seq to move
	// Interval subscriptions whose insertion or removal waits for the end
	// of the running invalidation.
	struct hlist_head deferred_list;
};

struct mmu_notifier_range {
	struct vm_area_struct *vma;
	struct mm_struct *mm;
	unsigned long start;
	unsigned long end; // exclusive
	unsigned flags;	   // MMU_NOTIFIER_RANGE_*
	enum mmu_notifier_event event;
	void *migrate_pgmap_owner;
};

struct mmu_notifier_ops {
	void (*release)(struct mmu_notifier *sub, struct mm_struct *mm);
	int (*clear_flush_young)(struct mmu_notifier *sub, struct mm_struct *mm, unsigned long start,
				 unsigned long end);
	int (*clear_young)(struct mmu_notifier *sub, struct mm_struct *mm, unsigned long start, unsigned long end);
	int (*test_young)(struct mmu_notifier *sub, struct mm_struct *mm, unsigned long address);
	void (*change_pte)(struct mmu_notifier *sub, struct mm_struct *mm, unsigned long address, pte_t pte);
	// 0, or -EAGAIN when the range is not blockable and the subscriber
	// would have to sleep.
	int (*invalidate_range_start)(struct mmu_notifier *sub, const struct mmu_notifier_range *range);
	void (*invalidate_range_end)(struct mmu_notifier *sub, const struct mmu_notifier_range *range);
	void (*invalidate_range)(struct mmu_notifier *sub, struct mm_struct *mm, unsigned long start,
				 unsigned long end);
	struct mmu_notifier *(*alloc_notifier)(struct mm_struct *mm);
	void (*free_notifier)(struct mmu_notifier *sub);
};

// A classic subscription, embedded in the subscriber's object.
struct mmu_notifier {
	struct hlist_node hlist;
	const struct mmu_notifier_ops *ops;
	struct mm_struct *mm;
	struct callback_head rcu;
	unsigned int users; // references by mmu_notifier_get_locked
};

struct mmu_interval_notifier_ops {
	// Records cur_seq (mmu_interval_set_seq) under the subscriber's own
	// lock; false when the range is not blockable and it would sleep.
	bool (*invalidate)(struct mmu_interval_notifier *sub, const struct mmu_notifier_range *range,
			   unsigned long cur_seq);
};

struct mmu_interval_notifier {
	struct interval_tree_node interval_tree; // detached: rb node cleared
	const struct mmu_interval_notifier_ops *ops;
	struct mm_struct *mm;
	struct hlist_node deferred_item;
	unsigned long invalidate_seq; // odd while the subscriber must retry
};

__BEGIN_DECLS
int mmu_notifier_register(struct mmu_notifier *sub, struct mm_struct *mm);
int __mmu_notifier_register(struct mmu_notifier *sub, struct mm_struct *mm);
struct mmu_notifier *mmu_notifier_get_locked(const struct mmu_notifier_ops *ops, struct mm_struct *mm);
void mmu_notifier_put(struct mmu_notifier *sub);
void mmu_notifier_unregister(struct mmu_notifier *sub, struct mm_struct *mm);
void mmu_notifier_synchronize(void);
void __mmu_notifier_subscriptions_destroy(struct mm_struct *mm);

int mmu_interval_notifier_insert(struct mmu_interval_notifier *sub, struct mm_struct *mm, unsigned long start,
				 unsigned long length, const struct mmu_interval_notifier_ops *ops);
int mmu_interval_notifier_insert_locked(struct mmu_interval_notifier *sub, struct mm_struct *mm, unsigned long start,
					unsigned long length, const struct mmu_interval_notifier_ops *ops);
void mmu_interval_notifier_remove(struct mmu_interval_notifier *sub);
unsigned long mmu_interval_read_begin(struct mmu_interval_notifier *sub);
bool mmu_notifier_range_update_to_read_only(const struct mmu_notifier_range *range);

int __mmu_notifier_invalidate_range_start(struct mmu_notifier_range *range);
void __mmu_notifier_invalidate_range_end(struct mmu_notifier_range *range, bool only_end);
void __mmu_notifier_invalidate_range(struct mm_struct *mm, unsigned long start, unsigned long end);
int __mmu_notifier_clear_flush_young(struct mm_struct *mm, unsigned long start, unsigned long end);
int __mmu_notifier_clear_young(struct mm_struct *mm, unsigned long start, unsigned long end);
int __mmu_notifier_test_young(struct mm_struct *mm, unsigned long address);
void __mmu_notifier_change_pte(struct mm_struct *mm, unsigned long address, pte_t pte);
void __mmu_notifier_release(struct mm_struct *mm);
__END_DECLS

inline bool mm_has_notifiers(const struct mm_struct *mm)
{
	return unlikely(mm->notifier_subscriptions != nullptr);
}

inline void mmu_notifier_subscriptions_init(struct mm_struct *mm)
{
	mm->notifier_subscriptions = nullptr;
}

inline void mmu_notifier_subscriptions_destroy(struct mm_struct *mm)
{
	if (mm_has_notifiers(mm))
		__mmu_notifier_subscriptions_destroy(mm);
}

inline void mmu_notifier_range_init(struct mmu_notifier_range *range, enum mmu_notifier_event event, unsigned flags,
				    struct vm_area_struct *vma, struct mm_struct *mm, unsigned long start,
				    unsigned long end)
{
	range->vma = vma;
	range->mm = mm;
	range->start = start;
	range->end = end;
	range->flags = flags;
	range->event = event;
	range->migrate_pgmap_owner = nullptr;
}

inline bool mmu_notifier_range_blockable(const struct mmu_notifier_range *range)
{
	return range->flags & MMU_NOTIFIER_RANGE_BLOCKABLE;
}

// For the paths that may sleep (every caller but the OOM reaper).
inline void mmu_notifier_invalidate_range_start(struct mmu_notifier_range *range)
{
	range->flags |= MMU_NOTIFIER_RANGE_BLOCKABLE;
	if (mm_has_notifiers(range->mm))
		__mmu_notifier_invalidate_range_start(range);
}

// 0, or -EAGAIN when a subscriber would have to sleep; after a failure the
// caller does not end the range.
inline int mmu_notifier_invalidate_range_start_nonblock(struct mmu_notifier_range *range)
{
	range->flags &= ~MMU_NOTIFIER_RANGE_BLOCKABLE;
	if (mm_has_notifiers(range->mm))
		return __mmu_notifier_invalidate_range_start(range);
	return 0;
}

inline void mmu_notifier_invalidate_range_end(struct mmu_notifier_range *range)
{
	if (mm_has_notifiers(range->mm))
		__mmu_notifier_invalidate_range_end(range, false);
}

// The end of a range whose cleared entries were already reported one by
// one (mmu_notifier_invalidate_range under the table lock).
inline void mmu_notifier_invalidate_range_only_end(struct mmu_notifier_range *range)
{
	if (mm_has_notifiers(range->mm))
		__mmu_notifier_invalidate_range_end(range, true);
}

inline void mmu_notifier_invalidate_range(struct mm_struct *mm, unsigned long start, unsigned long end)
{
	if (mm_has_notifiers(mm))
		__mmu_notifier_invalidate_range(mm, start, end);
}

inline int mmu_notifier_clear_flush_young(struct mm_struct *mm, unsigned long start, unsigned long end)
{
	return mm_has_notifiers(mm) ? __mmu_notifier_clear_flush_young(mm, start, end) : 0;
}

inline int mmu_notifier_clear_young(struct mm_struct *mm, unsigned long start, unsigned long end)
{
	return mm_has_notifiers(mm) ? __mmu_notifier_clear_young(mm, start, end) : 0;
}

inline int mmu_notifier_test_young(struct mm_struct *mm, unsigned long address)
{
	return mm_has_notifiers(mm) ? __mmu_notifier_test_young(mm, address) : 0;
}

inline void mmu_notifier_change_pte(struct mm_struct *mm, unsigned long address, pte_t pte)
{
	if (mm_has_notifiers(mm))
		__mmu_notifier_change_pte(mm, address, pte);
}

inline void mmu_notifier_release(struct mm_struct *mm)
{
	if (mm_has_notifiers(mm))
		__mmu_notifier_release(mm);
}

// The invalidate callback's record of the sequence it was handed; the
// subscriber holds the lock its readers check read_retry under.
inline void mmu_interval_set_seq(struct mmu_interval_notifier *sub, unsigned long cur_seq)
{
	WRITE_ONCE(sub->invalidate_seq, cur_seq);
}

// Under the subscriber's lock: whether an invalidation ran since
// mmu_interval_read_begin returned seq (the snapshot must be redone).
inline bool mmu_interval_read_retry(struct mmu_interval_notifier *sub, unsigned long seq)
{
	return sub->invalidate_seq != seq;
}

// The same without the lock: a cheap early test, true may be stale-safe.
inline bool mmu_interval_check_retry(struct mmu_interval_notifier *sub, unsigned long seq)
{
	return READ_ONCE(sub->invalidate_seq) != seq;
}
