// MMU notifiers: an address space's subscriptions and the notifications
// the memory-management code sends them before and after page-table
// entries change, for young bits, and at teardown.
//
// Classic subscriptions are read under one sleepable RCU domain, so a
// callback may sleep and an unlinked subscription is freed only once no
// reader can stand on it.  Interval subscriptions live in an interval tree
// that changes only while no invalidation touches it: an insertion or
// removal during one waits on the deferred list until the last running
// invalidation ends (no blocking lock inside an invalidation).  The
// record's sequence is odd while an invalidation of the tree runs; a
// reader that began on that odd value waits for it to move.
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/lock_held.h>
#include <ovrin/mmap.h>
#include <ovrin/mmu_notifier.h>
#include <ovrin/poison.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/sched_mm.h>
#include <ovrin/slab.h>
#include <ovrin/srcu.h>

namespace {

// The one domain every classic subscription is read under.
constinit DEFINE_STATIC_SRCU(mn_srcu);

struct mmu_interval_notifier *interval_sub(struct interval_tree_node *node)
{
	return node ? container_of(node, struct mmu_interval_notifier, interval_tree) : nullptr;
}

bool mn_itree_is_invalidating(struct mmu_notifier_subscriptions *subs)
{
	lock_held(&subs->lock);
	return subs->invalidate_seq & 1;
}

// Opens the interval part of an invalidation: the first subscription it
// overlaps and, in cur_seq, the sequence those subscriptions are handed.
struct mmu_interval_notifier *mn_itree_inv_start_range(struct mmu_notifier_subscriptions *subs,
						       const struct mmu_notifier_range *range, unsigned long *cur_seq)
{
	ovrin::spin_lock_guard guard(subs->lock);
	subs->active_invalidate_ranges++;
	struct interval_tree_node *node = interval_tree_iter_first(&subs->itree, range->start, range->end - 1);
	if (node)
		subs->invalidate_seq |= 1;
	*cur_seq = subs->invalidate_seq;
	return interval_sub(node);
}

// The tree cannot change while the invalidation that found sub runs.
struct mmu_interval_notifier *mn_itree_inv_next(struct mmu_interval_notifier *sub,
						const struct mmu_notifier_range *range)
{
	return interval_sub(interval_tree_iter_next(&sub->interval_tree, range->start, range->end - 1));
}

// Closes the interval part; the last one out makes the sequence even,
// applies the deferred insertions and removals and wakes the readers.
void mn_itree_inv_end(struct mmu_notifier_subscriptions *subs)
{
	{
		ovrin::spin_lock_guard guard(subs->lock);
		if (--subs->active_invalidate_ranges || !mn_itree_is_invalidating(subs))
			return;
		subs->invalidate_seq++;
		struct mmu_interval_notifier *sub;
		struct hlist_node *next;
		hlist_for_each_entry_safe(sub, next, &subs->deferred_list, deferred_item) {
			if (RB_EMPTY_NODE(&sub->interval_tree.rb))
				interval_tree_insert(&sub->interval_tree, &subs->itree);
			else
				interval_tree_remove(&sub->interval_tree, &subs->itree);
			hlist_del(&sub->deferred_item);
		}
	}
	wake_up_all(&subs->wq);
}

int mn_itree_invalidate(struct mmu_notifier_subscriptions *subs, const struct mmu_notifier_range *range)
{
	unsigned long cur_seq;
	for (struct mmu_interval_notifier *sub = mn_itree_inv_start_range(subs, range, &cur_seq); sub;
	     sub = mn_itree_inv_next(sub, range)) {
		if (sub->ops->invalidate(sub, range, cur_seq))
			continue;
		// A blockable range has nothing to fall back on: go on.
		if (WARN_ON(mmu_notifier_range_blockable(range)))
			continue;
		mn_itree_inv_end(subs);
		return -EAGAIN;
	}
	return 0;
}

void mn_itree_release(struct mmu_notifier_subscriptions *subs, struct mm_struct *mm)
{
	struct mmu_notifier_range range = {
		.mm = mm,
		.start = 0,
		.end = ULONG_MAX,
		.flags = MMU_NOTIFIER_RANGE_BLOCKABLE,
		.event = MMU_NOTIFY_RELEASE,
	};
	unsigned long cur_seq;
	for (struct mmu_interval_notifier *sub = mn_itree_inv_start_range(subs, &range, &cur_seq); sub;
	     sub = mn_itree_inv_next(sub, &range))
		WARN_ON(!sub->ops->invalidate(sub, &range, cur_seq));
	mn_itree_inv_end(subs);
}

// Every release callback runs once, then no subscription is left linked;
// after the grace period no callback of any of them is still running.
void mn_hlist_release(struct mmu_notifier_subscriptions *subs, struct mm_struct *mm)
{
	struct mmu_notifier *sub;
	int id = srcu_read_lock(&mn_srcu);
	hlist_for_each_entry_rcu(sub, &subs->list, hlist)
		if (sub->ops->release)
			sub->ops->release(sub, mm);
	while (!hlist_empty(&subs->list)) {
		ovrin::spin_lock_guard guard(subs->lock);
		hlist_del_init_rcu(subs->list.first);
	}
	srcu_read_unlock(&mn_srcu, id);
	synchronize_srcu(&mn_srcu);
}

int mn_hlist_invalidate_range_start(struct mmu_notifier_subscriptions *subs, struct mmu_notifier_range *range)
{
	struct mmu_notifier *sub;
	int ret = 0;
	int id = srcu_read_lock(&mn_srcu);
	hlist_for_each_entry_rcu(sub, &subs->list, hlist) {
		const struct mmu_notifier_ops *ops = sub->ops;
		if (!ops->invalidate_range_start)
			continue;
		int err = ops->invalidate_range_start(sub, range);
		if (!err)
			continue;
		bool blockable = mmu_notifier_range_blockable(range);
		pr_info("%pS callback failed with %d in %sblockable context.\n",
			reinterpret_cast<void *>(ops->invalidate_range_start), err, blockable ? "" : "non-");
		WARN_ON(blockable || err != -EAGAIN);
		// A subscriber that fails its start must not also want an end.
		WARN_ON(ops->invalidate_range_end);
		ret = err;
	}
	if (ret) {
		// The caller will not end a failed range: those that started
		// expect their end now.
		hlist_for_each_entry_rcu(sub, &subs->list, hlist)
			if (sub->ops->invalidate_range_end)
				sub->ops->invalidate_range_end(sub, range);
	}
	srcu_read_unlock(&mn_srcu, id);
	return ret;
}

void mn_hlist_invalidate_end(struct mmu_notifier_subscriptions *subs, struct mmu_notifier_range *range, bool only_end)
{
	struct mmu_notifier *sub;
	int id = srcu_read_lock(&mn_srcu);
	hlist_for_each_entry_rcu(sub, &subs->list, hlist) {
		if (!only_end && sub->ops->invalidate_range)
			sub->ops->invalidate_range(sub, range->mm, range->start, range->end);
		if (sub->ops->invalidate_range_end)
			sub->ops->invalidate_range_end(sub, range);
	}
	srcu_read_unlock(&mn_srcu, id);
}

struct mmu_notifier *find_get_mmu_notifier(struct mm_struct *mm, const struct mmu_notifier_ops *ops)
{
	struct mmu_notifier_subscriptions *subs = mm->notifier_subscriptions;
	struct mmu_notifier *sub;
	ovrin::spin_lock_guard guard(subs->lock);
	hlist_for_each_entry(sub, &subs->list, hlist) {
		if (sub->ops != ops)
			continue;
		if (sub->users == UINT_MAX)
			return static_cast<struct mmu_notifier *>(ERR_PTR(-EOVERFLOW));
		sub->users++;
		return sub;
	}
	return nullptr;
}

void mmu_notifier_free_rcu(struct callback_head *rcu)
{
	struct mmu_notifier *sub = container_of(rcu, struct mmu_notifier, rcu);
	struct mm_struct *mm = sub->mm;
	sub->ops->free_notifier(sub);
	mmdrop(mm);
}

int __mmu_interval_notifier_insert(struct mmu_interval_notifier *sub, struct mm_struct *mm,
				   struct mmu_notifier_subscriptions *subs, unsigned long start, unsigned long length,
				   const struct mmu_interval_notifier_ops *ops)
{
	sub->mm = mm;
	sub->ops = ops;
	RB_CLEAR_NODE(&sub->interval_tree.rb);
	sub->interval_tree.start = start;
	if (length == 0 || start + (length - 1) < start)
		return -EOVERFLOW;
	sub->interval_tree.last = start + (length - 1);
	// The caller keeps the space alive while it inserts.
	if (WARN_ON(atomic_read(&mm->mm_users) <= 0))
		return -EINVAL;
	mmgrab(mm);

	ovrin::spin_lock_guard guard(subs->lock);
	if (subs->active_invalidate_ranges) {
		if (mn_itree_is_invalidating(subs)) {
			// A walk of the tree is running: join when it ends.
			hlist_add_head(&sub->deferred_item, &subs->deferred_list);
		} else {
			subs->invalidate_seq |= 1;
			interval_tree_insert(&sub->interval_tree, &subs->itree);
		}
		sub->invalidate_seq = subs->invalidate_seq;
	} else {
		WARN_ON(mn_itree_is_invalidating(subs));
		// Odd and unlike the current value: a reader's first snapshot
		// is not mistaken for an invalidation in progress.
		sub->invalidate_seq = subs->invalidate_seq - 1;
		interval_tree_insert(&sub->interval_tree, &subs->itree);
	}
	return 0;
}

struct mmu_notifier_subscriptions *itree_subscriptions(struct mm_struct *mm)
{
	struct mmu_notifier_subscriptions *subs = READ_ONCE(mm->notifier_subscriptions);
	return subs && subs->has_itree ? subs : nullptr;
}

} // namespace

extern "C" {

int __mmu_notifier_register(struct mmu_notifier *sub, struct mm_struct *mm)
{
	mmap_assert_write_locked(mm);
	BUG_ON(atomic_read(&mm->mm_users) <= 0);

	struct mmu_notifier_subscriptions *fresh = nullptr;
	if (!mm->notifier_subscriptions) {
		fresh = static_cast<struct mmu_notifier_subscriptions *>(kzalloc(sizeof(*fresh), GFP_KERNEL));
		if (!fresh)
			return -ENOMEM;
		INIT_HLIST_HEAD(&fresh->list);
		spin_lock_init(&fresh->lock);
		fresh->invalidate_seq = 2;
		fresh->itree = RB_ROOT_CACHED;
		init_waitqueue_head(&fresh->wq);
		INIT_HLIST_HEAD(&fresh->deferred_list);
	}
	// With every area's rmap lock held no reclaim walk can be inside a
	// notification while the record appears.
	int ret = mm_take_all_locks(mm);
	if (ret) {
		kfree(fresh);
		return ret;
	}
	if (fresh)
		WRITE_ONCE(mm->notifier_subscriptions, fresh);
	if (sub) {
		mmgrab(mm);
		sub->mm = mm;
		sub->users = 1;
		ovrin::spin_lock_guard guard(mm->notifier_subscriptions->lock);
		hlist_add_head_rcu(&sub->hlist, &mm->notifier_subscriptions->list);
	} else {
		mm->notifier_subscriptions->has_itree = true;
	}
	mm_drop_all_locks(mm);
	return 0;
}

int mmu_notifier_register(struct mmu_notifier *sub, struct mm_struct *mm)
{
	mmap_write_lock(mm);
	int ret = __mmu_notifier_register(sub, mm);
	mmap_write_unlock(mm);
	return ret;
}

struct mmu_notifier *mmu_notifier_get_locked(const struct mmu_notifier_ops *ops, struct mm_struct *mm)
{
	mmap_assert_write_locked(mm);
	if (mm->notifier_subscriptions) {
		if (struct mmu_notifier *sub = find_get_mmu_notifier(mm, ops))
			return sub;
	}
	struct mmu_notifier *sub = ops->alloc_notifier(mm);
	if (IS_ERR(sub))
		return sub;
	sub->ops = ops;
	int ret = __mmu_notifier_register(sub, mm);
	if (ret) {
		ops->free_notifier(sub);
		return static_cast<struct mmu_notifier *>(ERR_PTR(ret));
	}
	return sub;
}

void mmu_notifier_put(struct mmu_notifier *sub)
{
	struct mm_struct *mm = sub->mm;
	{
		ovrin::spin_lock_guard guard(mm->notifier_subscriptions->lock);
		if (WARN_ON(!sub->users) || --sub->users)
			return;
		hlist_del_init_rcu(&sub->hlist);
	}
	call_srcu(&mn_srcu, &sub->rcu, mmu_notifier_free_rcu);
}

void mmu_notifier_unregister(struct mmu_notifier *sub, struct mm_struct *mm)
{
	BUG_ON(atomic_read(&mm->mm_count) <= 0);
	// Teardown may have released and unlinked it already.
	if (!hlist_unhashed(&sub->hlist)) {
		int id = srcu_read_lock(&mn_srcu);
		if (sub->ops->release)
			sub->ops->release(sub, mm);
		srcu_read_unlock(&mn_srcu, id);
		ovrin::spin_lock_guard guard(mm->notifier_subscriptions->lock);
		hlist_del_init_rcu(&sub->hlist);
	}
	synchronize_srcu(&mn_srcu);
	BUG_ON(atomic_read(&mm->mm_count) <= 0);
	mmdrop(mm);
}

void mmu_notifier_synchronize(void)
{
	synchronize_srcu(&mn_srcu);
}

void __mmu_notifier_subscriptions_destroy(struct mm_struct *mm)
{
	BUG_ON(!hlist_empty(&mm->notifier_subscriptions->list));
	kfree(mm->notifier_subscriptions);
	mm->notifier_subscriptions = static_cast<struct mmu_notifier_subscriptions *>(LIST_POISON1);
}

int mmu_interval_notifier_insert(struct mmu_interval_notifier *sub, struct mm_struct *mm, unsigned long start,
				 unsigned long length, const struct mmu_interval_notifier_ops *ops)
{
	struct mmu_notifier_subscriptions *subs = itree_subscriptions(mm);
	if (!subs) {
		int ret = mmu_notifier_register(nullptr, mm);
		if (ret)
			return ret;
		subs = mm->notifier_subscriptions;
	}
	return __mmu_interval_notifier_insert(sub, mm, subs, start, length, ops);
}

int mmu_interval_notifier_insert_locked(struct mmu_interval_notifier *sub, struct mm_struct *mm, unsigned long start,
					unsigned long length, const struct mmu_interval_notifier_ops *ops)
{
	mmap_assert_write_locked(mm);
	struct mmu_notifier_subscriptions *subs = itree_subscriptions(mm);
	if (!subs) {
		int ret = __mmu_notifier_register(nullptr, mm);
		if (ret)
			return ret;
		subs = mm->notifier_subscriptions;
	}
	return __mmu_interval_notifier_insert(sub, mm, subs, start, length, ops);
}

void mmu_interval_notifier_remove(struct mmu_interval_notifier *sub)
{
	struct mm_struct *mm = sub->mm;
	struct mmu_notifier_subscriptions *subs = mm->notifier_subscriptions;
	unsigned long seq = 0;
	{
		ovrin::spin_lock_guard guard(subs->lock);
		if (mn_itree_is_invalidating(subs)) {
			if (RB_EMPTY_NODE(&sub->interval_tree.rb)) {
				// Its deferred insertion simply never happens.
				hlist_del(&sub->deferred_item);
			} else {
				hlist_add_head(&sub->deferred_item, &subs->deferred_list);
				seq = subs->invalidate_seq;
			}
		} else {
			WARN_ON(RB_EMPTY_NODE(&sub->interval_tree.rb));
			interval_tree_remove(&sub->interval_tree, &subs->itree);
		}
	}
	// The invalidation running may still call it: wait until it ended.
	if (seq)
		wait_event(subs->wq, READ_ONCE(subs->invalidate_seq) != seq);
	mmdrop(mm);
}

unsigned long mmu_interval_read_begin(struct mmu_interval_notifier *sub)
{
	struct mmu_notifier_subscriptions *subs = sub->mm->notifier_subscriptions;
	unsigned long seq;
	bool is_invalidating;
	{
		ovrin::spin_lock_guard guard(subs->lock);
		seq = READ_ONCE(sub->invalidate_seq);
		is_invalidating = seq == subs->invalidate_seq;
	}
	// The invalidation that handed sub this value is still running; its
	// end moves the record's sequence on.
	if (is_invalidating)
		wait_event(subs->wq, READ_ONCE(subs->invalidate_seq) != seq);
	return seq;
}

bool mmu_notifier_range_update_to_read_only(const struct mmu_notifier_range *range)
{
	if (!range->vma || range->event != MMU_NOTIFY_PROTECTION_VMA)
		return false;
	return range->vma->vm_flags & VM_READ;
}

int __mmu_notifier_invalidate_range_start(struct mmu_notifier_range *range)
{
	struct mmu_notifier_subscriptions *subs = range->mm->notifier_subscriptions;
	if (subs->has_itree) {
		if (int ret = mn_itree_invalidate(subs, range))
			return ret;
	}
	if (!hlist_empty(&subs->list))
		return mn_hlist_invalidate_range_start(subs, range);
	return 0;
}

void __mmu_notifier_invalidate_range_end(struct mmu_notifier_range *range, bool only_end)
{
	struct mmu_notifier_subscriptions *subs = range->mm->notifier_subscriptions;
	if (subs->has_itree)
		mn_itree_inv_end(subs);
	if (!hlist_empty(&subs->list))
		mn_hlist_invalidate_end(subs, range, only_end);
}

void __mmu_notifier_invalidate_range(struct mm_struct *mm, unsigned long start, unsigned long end)
{
	struct mmu_notifier *sub;
	int id = srcu_read_lock(&mn_srcu);
	hlist_for_each_entry_rcu(sub, &mm->notifier_subscriptions->list, hlist)
		if (sub->ops->invalidate_range)
			sub->ops->invalidate_range(sub, mm, start, end);
	srcu_read_unlock(&mn_srcu, id);
}

int __mmu_notifier_clear_flush_young(struct mm_struct *mm, unsigned long start, unsigned long end)
{
	struct mmu_notifier *sub;
	int young = 0;
	int id = srcu_read_lock(&mn_srcu);
	hlist_for_each_entry_rcu(sub, &mm->notifier_subscriptions->list, hlist)
		if (sub->ops->clear_flush_young)
			young |= sub->ops->clear_flush_young(sub, mm, start, end);
	srcu_read_unlock(&mn_srcu, id);
	return young;
}

int __mmu_notifier_clear_young(struct mm_struct *mm, unsigned long start, unsigned long end)
{
	struct mmu_notifier *sub;
	int young = 0;
	int id = srcu_read_lock(&mn_srcu);
	hlist_for_each_entry_rcu(sub, &mm->notifier_subscriptions->list, hlist)
		if (sub->ops->clear_young)
			young |= sub->ops->clear_young(sub, mm, start, end);
	srcu_read_unlock(&mn_srcu, id);
	return young;
}

int __mmu_notifier_test_young(struct mm_struct *mm, unsigned long address)
{
	struct mmu_notifier *sub;
	int young = 0;
	int id = srcu_read_lock(&mn_srcu);
	hlist_for_each_entry_rcu(sub, &mm->notifier_subscriptions->list, hlist) {
		if (sub->ops->test_young && (young = sub->ops->test_young(sub, mm, address)))
			break;
	}
	srcu_read_unlock(&mn_srcu, id);
	return young;
}

void __mmu_notifier_change_pte(struct mm_struct *mm, unsigned long address, pte_t pte)
{
	struct mmu_notifier *sub;
	int id = srcu_read_lock(&mn_srcu);
	hlist_for_each_entry_rcu(sub, &mm->notifier_subscriptions->list, hlist)
		if (sub->ops->change_pte)
			sub->ops->change_pte(sub, mm, address, pte);
	srcu_read_unlock(&mn_srcu, id);
}

void __mmu_notifier_release(struct mm_struct *mm)
{
	struct mmu_notifier_subscriptions *subs = mm->notifier_subscriptions;
	if (subs->has_itree)
		mn_itree_release(subs, mm);
	if (!hlist_empty(&subs->list))
		mn_hlist_release(subs, mm);
}

} // extern "C"
