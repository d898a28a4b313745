// The blocking tree of the file-locking core: a request queues behind the
// deepest request it conflicts with, and a blocker's release hands each
// direct waiter back unlinked, with no blocker left, by its lock manager's
// notification or a wake-up on its queue, while the requests behind it
// stay behind it.
#include "ovtest.h"

#include "../../../fs/locks_internal.h"

#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/filelock.h>
#include <ovrin/wait.h>

namespace {

int owners[3];

// A POSIX write lock of owner i over [start, end].
void posix_write(struct file_lock *fl, int i, loff_t start, loff_t end)
{
	locks_init_lock(fl);
	fl->fl_flags = FL_POSIX | FL_SLEEP;
	fl->fl_type = F_WRLCK;
	fl->fl_owner = &owners[i];
	fl->fl_start = start;
	fl->fl_end = end;
}

// What the waiter looked like when it was told.
struct seen {
	int calls;
	bool unlinked;
	bool hashed;
};
struct file_lock *watched;
seen told;

void record(struct file_lock *waiter)
{
	told.calls++;
	told.unlinked = list_empty(&waiter->fl_blocked_member);
	told.hashed = !hlist_unhashed(&waiter->fl_link);
}

void notified(struct file_lock *waiter)
{
	record(waiter);
}

int woken(struct wait_queue_entry *, unsigned int, int, void *)
{
	record(watched);
	return 1;
}

constexpr struct lock_manager_operations notifying = {.lm_notify = notified};

} // namespace

OVTEST(lock_blocking, a_released_waiter_leaves_unlinked_with_no_blocker)
{
	static const struct {
		const char *name;
		bool notify;
	} cases[] = {{"lock manager", true}, {"wait queue", false}};
	for (const auto &c : cases) {
		t->context = c.name;
		struct file_lock held, first, behind;
		posix_write(&held, 0, 0, 99);
		posix_write(&first, 1, 0, 9);
		// Conflicts with the first waiter too: queued behind it.
		posix_write(&behind, 2, 5, 5);
		struct wait_queue_entry entry;
		init_waitqueue_func_entry(&entry, woken);
		if (c.notify)
			first.fl_lmops = &notifying;
		else
			add_wait_queue(&first.fl_wait, &entry);
		watched = &first;
		told = {};

		__locks_insert_block(&held, &first, posix_locks_conflict);
		__locks_insert_block(&held, &behind, posix_locks_conflict);
		EXPECT_TRUE(first.fl_blocker == &held);
		EXPECT_TRUE(behind.fl_blocker == &first);
		EXPECT_EQ(told.calls, 0);

		locks_wake_up_blocks(&held);
		EXPECT_EQ(told.calls, 1);
		EXPECT_TRUE(told.unlinked);
		EXPECT_FALSE(told.hashed);
		EXPECT_TRUE(first.fl_blocker == nullptr);
		EXPECT_TRUE(list_empty(&held.fl_blocked_requests));
		// Only direct waiters go.
		EXPECT_TRUE(behind.fl_blocker == &first);
		EXPECT_FALSE(list_empty(&behind.fl_blocked_member));
		// No longer waiting: dequeuing it only releases what is
		// behind it.
		EXPECT_EQ(locks_delete_block(&first), -ENOENT);
		EXPECT_TRUE(behind.fl_blocker == nullptr);
		EXPECT_EQ(locks_delete_block(&behind), -ENOENT);

		if (!c.notify)
			remove_wait_queue(&first.fl_wait, &entry);
	}
}
