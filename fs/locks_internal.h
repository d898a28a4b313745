// What the lock files share: the global lock state and the inner
// functions of the locking core (fs/locks.cpp) that the lock commands,
// leases and the listing build on.
#pragma once

#include <ovrin/filelock.h>
#include <ovrin/notifier.h>
#include <ovrin/percpu-rwsem.h>
#include <ovrin/slab.h>
#include <ovrin/trace_filelock.h>

#define BLOCKED_HASH_BITS 7
#define BLOCKED_HASH_SIZE (1U << BLOCKED_HASH_BITS)

__BEGIN_DECLS
// Held for reading by every change of the lists and the blocking tree,
// for writing by the /proc/locks listing.
extern struct percpu_rw_semaphore file_rwsem;
// Every held lock, newest first: the per-CPU list of the one processor.
extern struct hlist_head file_lock_list;
// Requests waiting behind non-OFD POSIX locks, by owner.
extern struct hlist_head blocked_hash[BLOCKED_HASH_SIZE];
extern struct kmem_cache *filelock_cache;
extern struct kmem_cache *flctx_cache;
extern struct srcu_notifier_head lease_notifier_chain;

// The inode's lock context, made unless the request is an unlock; NULL
// when there is none and none could be made.
struct file_lock_context *locks_get_lock_context(struct inode *inode, int type);
// 0, LOCK_QUEUED (the request waits behind a blocker) or a negative errno.
int posix_lock_inode(struct inode *inode, struct file_lock *request, struct file_lock *conflock);
int flock_lock_inode(struct inode *inode, struct file_lock *request);
bool posix_locks_conflict(struct file_lock *caller, struct file_lock *sys);
// Queues a waiter behind the deepest request of the blocker's tree it
// conflicts with (by the rule); releases the requests behind a blocker.
void __locks_insert_block(struct file_lock *blocker, struct file_lock *waiter,
			  bool (*conflict)(struct file_lock *, struct file_lock *));
void __locks_wake_up_blocks(struct file_lock *blocker);
void locks_wake_up_blocks(struct file_lock *blocker);
void __locks_delete_block(struct file_lock *waiter);
void locks_move_blocks(struct file_lock *nw, struct file_lock *fl);
// A held lock onto its context list before the position (and onto the
// list of held locks), and off again: freed at once or onto dispose.
void locks_insert_lock_ctx(struct file_lock *fl, struct list_head *before);
void locks_unlink_lock_ctx(struct file_lock *fl);
void locks_delete_lock_ctx(struct file_lock *fl, struct list_head *dispose);
void locks_dispose_list(struct list_head *dispose);
// Runs step until it answers something other than LOCK_QUEUED, sleeping
// between passes until the request leaves its queue; -ERESTARTSYS on a
// signal.  The request is out of the blocking tree afterwards.
int locks_wait_loop(struct file_lock *fl, int (*step)(void *), void *arg);
__END_DECLS
