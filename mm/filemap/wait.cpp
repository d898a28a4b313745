// The page lock and the waits on page bits: 256 hashed queues shared by all
// pages, a PG_waiters bit that lets unlock and end of writeback skip the
// queue when nobody waits, lock hand-over to a waiter that lost the lock
// too often, and the completions of page I/O; the page cache's writeback
// error state.
#include "internal.h"

#include <ovrin/bug.h>
#include <ovrin/delayacct.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/mm_struct.h>
#include <ovrin/sched.h>
#include <ovrin/swap.h>
#include <ovrin/trace_mm.h>
#include <ovrin/writeback.h>

extern "C" {
int sysctl_page_lock_unfairness = 5;
}

namespace {

// Only the addresses of the queues matter until pagecache_init sets them up.
constinit wait_queue_head_t page_wait_table[PAGE_WAIT_TABLE_SIZE];

// The waiter already owns the bit (or, for a shared waiter, saw it clear).
constexpr unsigned WQ_FLAG_DONE = 0x10;

bool trylock_page_bit_common(struct page *page, int bit_nr, struct wait_queue_entry *wait)
{
	if (wait->flags & WQ_FLAG_EXCLUSIVE) {
		if (test_and_set_bit(bit_nr, &page->flags))
			return false;
	} else if (test_bit(bit_nr, &page->flags)) {
		return false;
	}
	wait->flags |= WQ_FLAG_WOKEN | WQ_FLAG_DONE;
	return true;
}

int wake_page_function(wait_queue_entry_t *wait, unsigned mode, int sync, void *arg)
{
	auto *key = static_cast<struct wait_page_key *>(arg);
	struct wait_page_queue *wait_page = container_of(wait, struct wait_page_queue, wait);
	if (wait_page->page != key->page)
		return 0;
	key->page_match = 1;
	if (wait_page->bit_nr != key->bit_nr)
		return 0;

	unsigned flags = wait->flags;
	if (flags & WQ_FLAG_EXCLUSIVE) {
		// Somebody took the bit again: stop the walk.
		if (test_bit(key->bit_nr, &key->page->flags))
			return -1;
		// The waiter lost too often: take the bit on its behalf.
		if (flags & WQ_FLAG_CUSTOM) {
			if (test_and_set_bit(key->bit_nr, &key->page->flags))
				return -1;
			flags |= WQ_FLAG_DONE;
		}
	}
	wait->flags = flags | WQ_FLAG_WOKEN;
	wake_up_state(static_cast<struct task_struct *>(wait->private_), mode);
	(void)sync;
	list_del_init(&wait->entry);
	return (flags & WQ_FLAG_EXCLUSIVE) != 0;
}

int wait_on_page_bit_common(wait_queue_head_t *q, struct page *page, int bit_nr, int state, enum behavior behavior)
{
	int unfairness = sysctl_page_lock_unfairness;
	struct wait_page_queue wait_page;
	wait_queue_entry_t *wait = &wait_page.wait;
	bool thrashing = false;
	unsigned long pflags = 0;

	if (bit_nr == PG_locked && !PageUptodate(page) && PageWorkingset(page)) {
		if (!PageSwapBacked(page))
			__delayacct_thrashing_start();
		psi_memstall_enter(&pflags);
		thrashing = true;
	}

	init_wait_entry(wait, 0);
	wait->func = wake_page_function;
	wait_page.page = page;
	wait_page.bit_nr = bit_nr;

repeat:
	wait->flags = 0;
	if (behavior == EXCLUSIVE) {
		wait->flags = WQ_FLAG_EXCLUSIVE;
		if (--unfairness < 0)
			wait->flags |= WQ_FLAG_CUSTOM;
	}

	spin_lock_irq(&q->lock);
	SetPageWaiters(page);
	if (!trylock_page_bit_common(page, bit_nr, wait))
		__add_wait_queue_entry_tail(q, wait);
	spin_unlock_irq(&q->lock);

	// Only the page's address is used from here on.
	if (behavior == DROP)
		put_page(page);

	for (;;) {
		unsigned flags;
		set_current_state(state);
		flags = READ_ONCE(wait->flags);
		if (!(flags & WQ_FLAG_WOKEN)) {
			if (signal_pending_state(unsigned(state), current))
				break;
			io_schedule();
			continue;
		}
		if (behavior != EXCLUSIVE)
			break;
		if (flags & WQ_FLAG_DONE)
			break;
		// Woken, but the bit is ours only if we get it first.
		if (unlikely(test_and_set_bit(bit_nr, &page->flags)))
			goto repeat;
		wait->flags |= WQ_FLAG_DONE;
		break;
	}

	finish_wait(q, wait);

	if (thrashing) {
		if (!PageSwapBacked(page))
			__delayacct_thrashing_end();
		psi_memstall_leave(&pflags);
	}

	if (behavior == EXCLUSIVE)
		return (wait->flags & WQ_FLAG_DONE) ? 0 : -EINTR;
	return (wait->flags & WQ_FLAG_WOKEN) ? 0 : -EINTR;
}

} // namespace

extern "C" wait_queue_head_t *page_waitqueue(struct page *page)
{
	return &page_wait_table[(u32(reinterpret_cast<unsigned long>(page)) * 0x61C88647U) >> 24];
}

extern "C" void __init pagecache_init(void)
{
	for (auto &q : page_wait_table)
		init_waitqueue_head(&q);
	page_writeback_init();
}

extern "C" void wake_up_page_bit(struct page *page, int bit_nr)
{
	wait_queue_head_t *q = page_waitqueue(page);
	struct wait_page_key key = {.page = page, .bit_nr = bit_nr, .page_match = 0};
	wait_queue_entry_t bookmark = {};
	unsigned long flags;

	INIT_LIST_HEAD(&bookmark.entry);
	spin_lock_irqsave(&q->lock, flags);
	__wake_up_locked_key_bookmark(q, TASK_NORMAL, &key, &bookmark);
	while (bookmark.flags & WQ_FLAG_BOOKMARK) {
		// Long queues are woken in chunks, with interrupts let in between.
		spin_unlock_irqrestore(&q->lock, flags);
		spin_lock_irqsave(&q->lock, flags);
		__wake_up_locked_key_bookmark(q, TASK_NORMAL, &key, &bookmark);
	}
	// Other pages hashed here may still have waiters; they keep their
	// own bit.
	if (!waitqueue_active(q) || !key.page_match)
		ClearPageWaiters(page);
	spin_unlock_irqrestore(&q->lock, flags);
}

extern "C" void add_page_wait_queue(struct page *page, wait_queue_entry_t *waiter)
{
	wait_queue_head_t *q = page_waitqueue(page);
	unsigned long flags;
	spin_lock_irqsave(&q->lock, flags);
	__add_wait_queue_entry_tail(q, waiter);
	SetPageWaiters(page);
	spin_unlock_irqrestore(&q->lock, flags);
}

extern "C" void unlock_page(struct page *page)
{
	page = compound_head(page);
	BUG_ON(!PageLocked(page));
	// Clearing the lock and reading PG_waiters is one step: a waiter
	// sets PG_waiters under the queue lock before its last test.
	unsigned long old;
	{
		ovrin::irq_save_guard irq;
		old = page->flags;
		page->flags = old & ~(1UL << PG_locked);
	}
	if (old & (1UL << PG_waiters))
		wake_up_page_bit(page, PG_locked);
}

extern "C" void end_page_writeback(struct page *page)
{
	// Reclaim wanted the page: it goes to the tail of the inactive list.
	if (PageReclaim(page)) {
		ClearPageReclaim(page);
		rotate_reclaimable_page(page);
	}
	// The page may be freed once writeback ends.
	get_page(page);
	BUG_ON(!test_clear_page_writeback(page));
	if (PageWaiters(page))
		wake_up_page_bit(page, PG_writeback);
	put_page(page);
}

extern "C" void page_endio(struct page *page, bool is_write, int err)
{
	if (!is_write) {
		if (!err) {
			SetPageUptodate(page);
		} else {
			ClearPageUptodate(page);
			SetPageError(page);
		}
		unlock_page(page);
		return;
	}
	if (err) {
		SetPageError(page);
		if (struct address_space *mapping = page_mapping(page))
			mapping_set_error(mapping, err);
	}
	end_page_writeback(page);
}

extern "C" void wait_on_page_bit(struct page *page, int bit_nr)
{
	wait_on_page_bit_common(page_waitqueue(page), page, bit_nr, TASK_UNINTERRUPTIBLE, SHARED);
}

extern "C" int wait_on_page_bit_killable(struct page *page, int bit_nr)
{
	return wait_on_page_bit_common(page_waitqueue(page), page, bit_nr, TASK_KILLABLE, SHARED);
}

extern "C" void put_and_wait_on_page_locked(struct page *page)
{
	page = compound_head(page);
	wait_on_page_bit_common(page_waitqueue(page), page, PG_locked, TASK_UNINTERRUPTIBLE, DROP);
}

extern "C" void __lock_page(struct page *page)
{
	page = compound_head(page);
	wait_on_page_bit_common(page_waitqueue(page), page, PG_locked, TASK_UNINTERRUPTIBLE, EXCLUSIVE);
}

extern "C" int __lock_page_killable(struct page *page)
{
	page = compound_head(page);
	return wait_on_page_bit_common(page_waitqueue(page), page, PG_locked, TASK_KILLABLE, EXCLUSIVE);
}

extern "C" void lock_page(struct page *page)
{
	_cond_resched();
	if (!trylock_page(page))
		__lock_page(page);
}

extern "C" int __wait_on_page_locked_async(struct page *page, struct wait_page_queue *wait, bool set)
{
	wait_queue_head_t *q = page_waitqueue(page);
	int ret = 0;
	wait->page = page;
	wait->bit_nr = PG_locked;

	spin_lock_irq(&q->lock);
	__add_wait_queue_entry_tail(q, &wait->wait);
	SetPageWaiters(page);
	if (set)
		ret = !trylock_page(page);
	else
		ret = PageLocked(page);
	// Locked by us, or found unlocked: no need to stay queued.
	if (!ret) {
		list_del(&wait->wait.entry);
		ret = 0;
	} else {
		ret = -EIOCBQUEUED;
	}
	spin_unlock_irq(&q->lock);
	return ret;
}

extern "C" int __lock_page_async(struct page *page, struct wait_page_queue *wait)
{
	return __wait_on_page_locked_async(page, wait, true);
}

extern "C" int __lock_page_or_retry(struct page *page, struct mm_struct *mm, unsigned int flags)
{
	if ((flags & (FAULT_ALLOW_RETRY | FAULT_TRIED)) == FAULT_ALLOW_RETRY) {
		// The caller asked not to wait: the address-space lock stays.
		if (flags & FAULT_RETRY_NOWAIT)
			return 0;
		mmap_read_unlock(mm);
		if (flags & FAULT_KILLABLE)
			wait_on_page_locked_killable(page);
		else
			wait_on_page_locked(page);
		return 0;
	}
	if (flags & FAULT_KILLABLE) {
		if (__lock_page_killable(page)) {
			mmap_read_unlock(mm);
			return 0;
		}
	} else {
		__lock_page(page);
	}
	return 1;
}

extern "C" int try_to_release_page(struct page *page, gfp_t gfp)
{
	BUG_ON(!PageLocked(page));
	if (PageWriteback(page))
		return 0;
	struct address_space *mapping = page->mapping;
	if (mapping && mapping->a_ops && mapping->a_ops->releasepage)
		return mapping->a_ops->releasepage(page, gfp);
	return try_to_free_buffers(page);
}

// --- Writeback errors ---------------------------------------------------------

extern "C" void __filemap_set_wb_err(struct address_space *mapping, int err)
{
	errseq_t eseq = errseq_set(&mapping->wb_err, err);
	trace_filemap_set_wb_err(mapping, eseq);
}

extern "C" void mapping_set_error(struct address_space *mapping, int error)
{
	if (likely(!error))
		return;
	__filemap_set_wb_err(mapping, error);
	if (mapping->host && mapping->host->i_sb)
		errseq_set(&mapping->host->i_sb->s_wb_err, error);
	if (error == -ENOSPC)
		set_bit(AS_ENOSPC, &mapping->flags);
	else
		set_bit(AS_EIO, &mapping->flags);
}

extern "C" int filemap_check_errors(struct address_space *mapping)
{
	int ret = 0;
	if (test_bit(AS_ENOSPC, &mapping->flags) && test_and_clear_bit(AS_ENOSPC, &mapping->flags))
		ret = -ENOSPC;
	// EIO wins when both were set.
	if (test_bit(AS_EIO, &mapping->flags) && test_and_clear_bit(AS_EIO, &mapping->flags))
		ret = -EIO;
	return ret;
}

extern "C" int filemap_check_and_keep_errors(struct address_space *mapping)
{
	if (test_bit(AS_EIO, &mapping->flags))
		return -EIO;
	if (test_bit(AS_ENOSPC, &mapping->flags))
		return -ENOSPC;
	return 0;
}

extern "C" int file_check_and_advance_wb_err(struct file *file)
{
	int err = 0;
	errseq_t old = READ_ONCE(file->f_wb_err);
	struct address_space *mapping = file->f_mapping;
	if (errseq_check(&mapping->wb_err, old)) {
		spin_lock(&file->f_lock);
		old = file->f_wb_err;
		err = errseq_check_and_advance(&mapping->wb_err, &file->f_wb_err);
		trace_file_check_and_advance_wb_err(file, old);
		spin_unlock(&file->f_lock);
	}
	// Callers without a file must not report the same error again.
	clear_bit(AS_EIO, &mapping->flags);
	clear_bit(AS_ENOSPC, &mapping->flags);
	return err;
}
