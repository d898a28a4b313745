// The file-locking core: lock objects, the per-inode lock context, the
// conflict rules, setting, merging and splitting POSIX and OFD ranges,
// flock locks, the blocking tree with deadlock detection, and the wait
// of a request behind its blocker.
//
// Every change of a context's lists, of the list of held locks or of the
// blocking tree happens with file_rwsem held for reading; the /proc/locks
// listing takes it for writing.  On this one processor without
// preemption nothing between two sleeping points interleaves with another
// task, so the conflict search, the deadlock test and the queueing are
// one step.  Nothing is allocated while file_rwsem is held.
#include "locks_internal.h"

#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/fcntl.h>
#include <ovrin/kdev_t.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

extern "C" {
constinit struct percpu_rw_semaphore file_rwsem = {};
constinit struct hlist_head file_lock_list = {};
constinit struct hlist_head blocked_hash[BLOCKED_HASH_SIZE] = {};
constinit struct kmem_cache *filelock_cache = nullptr;
constinit struct kmem_cache *flctx_cache = nullptr;
constinit struct srcu_notifier_head lease_notifier_chain = {};
}

namespace {

unsigned int blocked_hash_of(fl_owner_t owner)
{
	return (u32(reinterpret_cast<unsigned long>(owner)) * 0x61c88647U) >> (32 - BLOCKED_HASH_BITS);
}

void locks_init_lock_heads(struct file_lock *fl)
{
	INIT_HLIST_NODE(&fl->fl_link);
	INIT_LIST_HEAD(&fl->fl_list);
	INIT_LIST_HEAD(&fl->fl_blocked_requests);
	INIT_LIST_HEAD(&fl->fl_blocked_member);
	init_waitqueue_head(&fl->fl_wait);
}

bool posix_same_owner(const struct file_lock *a, const struct file_lock *b)
{
	return a->fl_owner == b->fl_owner;
}

bool locks_overlap(const struct file_lock *a, const struct file_lock *b)
{
	return a->fl_end >= b->fl_start && b->fl_end >= a->fl_start;
}

void locks_insert_global_blocked(struct file_lock *waiter)
{
	hlist_add_head(&waiter->fl_link, &blocked_hash[blocked_hash_of(waiter->fl_owner)]);
}

void locks_delete_global_blocked(struct file_lock *waiter)
{
	hlist_del_init(&waiter->fl_link);
}

bool flock_locks_conflict(struct file_lock *caller, struct file_lock *sys)
{
	if (caller->fl_file == sys->fl_file)
		return false;
	if ((caller->fl_type & FLOCK_MSNFS) || (sys->fl_type & FLOCK_MSNFS))
		return false;
	return caller->fl_type == F_WRLCK || sys->fl_type == F_WRLCK;
}

} // namespace

extern "C" {

// --- The blocking tree ---

void __locks_delete_block(struct file_lock *waiter)
{
	locks_delete_global_blocked(waiter);
	list_del_init(&waiter->fl_blocked_member);
}

void __locks_wake_up_blocks(struct file_lock *blocker)
{
	while (!list_empty(&blocker->fl_blocked_requests)) {
		struct file_lock *waiter =
			list_first_entry(&blocker->fl_blocked_requests, struct file_lock, fl_blocked_member);
		__locks_delete_block(waiter);
		if (waiter->fl_lmops && waiter->fl_lmops->lm_notify)
			waiter->fl_lmops->lm_notify(waiter);
		else
			wake_up(&waiter->fl_wait);
		// Cleared last: the waiting task tests only its membership.
		WRITE_ONCE(waiter->fl_blocker, nullptr);
	}
}

void locks_wake_up_blocks(struct file_lock *blocker)
{
	if (list_empty(&blocker->fl_blocked_requests))
		return;
	__locks_wake_up_blocks(blocker);
}

void locks_move_blocks(struct file_lock *nw, struct file_lock *fl)
{
	if (list_empty(&fl->fl_blocked_requests))
		return;
	list_splice_init(&fl->fl_blocked_requests, &nw->fl_blocked_requests);
	struct file_lock *f;
	list_for_each_entry(f, &nw->fl_blocked_requests, fl_blocked_member)
		f->fl_blocker = nw;
}

// --- Held locks on their lists ---

void locks_insert_lock_ctx(struct file_lock *fl, struct list_head *before)
{
	list_add_tail(&fl->fl_list, before);
	fl->fl_link_cpu = 0;
	hlist_add_head(&fl->fl_link, &file_lock_list);
}

void locks_unlink_lock_ctx(struct file_lock *fl)
{
	hlist_del_init(&fl->fl_link);
	list_del_init(&fl->fl_list);
	locks_wake_up_blocks(fl);
}

void locks_delete_lock_ctx(struct file_lock *fl, struct list_head *dispose)
{
	locks_unlink_lock_ctx(fl);
	if (dispose)
		list_add(&fl->fl_list, dispose);
	else
		locks_free_lock(fl);
}

// The POSIX conflict rule, also the rule of queueing behind a request.
bool posix_locks_conflict(struct file_lock *caller, struct file_lock *sys)
{
	if (posix_same_owner(caller, sys))
		return false;
	if (!locks_overlap(caller, sys))
		return false;
	return caller->fl_type == F_WRLCK || sys->fl_type == F_WRLCK;
}

// Queues the waiter behind the deepest request of the blocker's tree
// that it conflicts with.
void __locks_insert_block(struct file_lock *blocker, struct file_lock *waiter,
			  bool (*conflict)(struct file_lock *, struct file_lock *))
{
	BUG_ON(!list_empty(&waiter->fl_blocked_member));
new_blocker:
	struct file_lock *fl;
	list_for_each_entry(fl, &blocker->fl_blocked_requests, fl_blocked_member) {
		if (conflict(fl, waiter)) {
			blocker = fl;
			goto new_blocker;
		}
	}
	waiter->fl_blocker = blocker;
	list_add_tail(&waiter->fl_blocked_member, &blocker->fl_blocked_requests);
	if ((blocker->fl_flags & (FL_POSIX | FL_OFDLCK)) == FL_POSIX)
		locks_insert_global_blocked(waiter);
	// Requests behind the waiter may conflict less with it than with the
	// blocker: they retry.
	__locks_wake_up_blocks(waiter);
}

} // extern "C"

namespace {

// The owner a request of this owner waits for, through the hash.
struct file_lock *what_owner_is_waiting_for(struct file_lock *block_fl)
{
	struct file_lock *fl;
	hlist_for_each_entry(fl, &blocked_hash[blocked_hash_of(block_fl->fl_owner)], fl_link) {
		if (posix_same_owner(fl, block_fl)) {
			while (fl->fl_blocker)
				fl = fl->fl_blocker;
			return fl;
		}
	}
	return nullptr;
}

constexpr int MAX_DEADLK_ITERATIONS = 10;

// Whether the caller waiting for block_fl closes a cycle of owners; the
// walk gives up after a bounded number of owners.
bool posix_locks_deadlock(struct file_lock *caller_fl, struct file_lock *block_fl)
{
	if (caller_fl->fl_flags & FL_OFDLCK)
		return false;
	int i = 0;
	while ((block_fl = what_owner_is_waiting_for(block_fl))) {
		if (i++ > MAX_DEADLK_ITERATIONS)
			return false;
		if (posix_same_owner(caller_fl, block_fl))
			return true;
	}
	return false;
}

} // namespace

extern "C" {

struct file_lock_context *locks_get_lock_context(struct inode *inode, int type)
{
	struct file_lock_context *ctx = locks_inode_context(inode);
	if (likely(ctx) || type == F_UNLCK)
		goto out;
	{
		auto *nw = static_cast<struct file_lock_context *>(kmem_cache_alloc(flctx_cache, GFP_KERNEL));
		if (!nw)
			goto out;
		spin_lock_init(&nw->flc_lock);
		INIT_LIST_HEAD(&nw->flc_flock);
		INIT_LIST_HEAD(&nw->flc_posix);
		INIT_LIST_HEAD(&nw->flc_lease);
		{
			ovrin::irq_save_guard irq;
			ctx = cmpxchg(&inode->i_flctx, static_cast<struct file_lock_context *>(nullptr), nw);
		}
		if (ctx)
			kmem_cache_free(flctx_cache, nw);
		else
			ctx = nw;
	}
out:
	trace_locks_get_lock_context(inode, type, ctx);
	return ctx;
}

} // extern "C"

namespace {

__cold void locks_dump_ctx_list(struct list_head *list, const char *list_type)
{
	struct file_lock *fl;
	list_for_each_entry(fl, list, fl_list)
		pr_warn("%s: fl_owner=%p fl_flags=0x%x fl_type=0x%x fl_pid=%u\n", list_type, fl->fl_owner, fl->fl_flags,
			fl->fl_type, fl->fl_pid);
}

void locks_check_ctx_lists(struct inode *inode)
{
	struct file_lock_context *ctx = inode->i_flctx;
	if (unlikely(!list_empty(&ctx->flc_flock) || !list_empty(&ctx->flc_posix) || !list_empty(&ctx->flc_lease))) {
		pr_warn("Leaked locks on dev=0x%x:0x%x ino=0x%lx:\n", MAJOR(inode->i_sb->s_dev),
			MINOR(inode->i_sb->s_dev), inode->i_ino);
		locks_dump_ctx_list(&ctx->flc_flock, "FLOCK");
		locks_dump_ctx_list(&ctx->flc_posix, "POSIX");
		locks_dump_ctx_list(&ctx->flc_lease, "LEASE");
	}
}

// The request after an expirable conflict was expired: the search
// starts again.
bool expire_conflict(struct file_lock *fl)
{
	if (!fl->fl_lmops || !fl->fl_lmops->lm_lock_expirable || !fl->fl_lmops->lm_lock_expirable(fl))
		return false;
	struct module *owner = fl->fl_lmops->lm_mod_owner;
	void (*expire)(void) = fl->fl_lmops->lm_expire_lock;
	__module_get(owner);
	percpu_up_read(&file_rwsem);
	expire();
	module_put(owner);
	return true;
}

} // namespace

extern "C" {

int posix_lock_inode(struct inode *inode, struct file_lock *request, struct file_lock *conflock)
{
	struct file_lock *fl, *tmp;
	struct file_lock *new_fl = nullptr, *new_fl2 = nullptr;
	struct file_lock *left = nullptr, *right = nullptr;
	struct list_head dispose;
	bool added = false;
	int error;
	struct file_lock_context *ctx = locks_get_lock_context(inode, request->fl_type);
	if (!ctx)
		return request->fl_type == F_UNLCK ? 0 : -ENOMEM;

	// A new lock needs a copy to hold; a lock split in two needs a second
	// one, made when the split is found (nothing has changed by then, as
	// a lock containing the request leaves no neighbour to merge with).
	// An unlock never holds a copy of itself.  A missing spare only
	// matters where it is needed.
	if (!(request->fl_flags & FL_ACCESS) && request->fl_type != F_UNLCK)
		new_fl = locks_alloc_lock();
	INIT_LIST_HEAD(&dispose);
retry:
	percpu_down_read(&file_rwsem);
	if (request->fl_type != F_UNLCK) {
		list_for_each_entry(fl, &ctx->flc_posix, fl_list) {
			if (!posix_locks_conflict(request, fl))
				continue;
			if (expire_conflict(fl))
				goto retry;
			if (conflock)
				locks_copy_conflock(conflock, fl);
			error = -EAGAIN;
			if (!(request->fl_flags & FL_SLEEP))
				goto out;
			// The request may have waiters of its own from an earlier
			// pass: they retry against the new state.
			__locks_wake_up_blocks(request);
			error = -EDEADLK;
			if (likely(!posix_locks_deadlock(request, fl))) {
				error = LOCK_QUEUED;
				__locks_insert_block(fl, request, posix_locks_conflict);
			}
			goto out;
		}
	}
	error = 0;
	if (request->fl_flags & FL_ACCESS)
		goto out;

	// The owner's locks lie together, in ascending order.
	list_for_each_entry(fl, &ctx->flc_posix, fl_list) {
		if (posix_same_owner(request, fl))
			break;
	}
	list_for_each_entry_safe_from(fl, tmp, &ctx->flc_posix, fl_list) {
		if (!posix_same_owner(request, fl))
			break;
		if (request->fl_type == fl->fl_type) {
			// Adjacent or overlapping locks of one type merge.
			if (fl->fl_end < request->fl_start - 1)
				continue;
			if (fl->fl_start - 1 > request->fl_end)
				break;
			if (fl->fl_start > request->fl_start)
				fl->fl_start = request->fl_start;
			else
				request->fl_start = fl->fl_start;
			if (fl->fl_end < request->fl_end)
				fl->fl_end = request->fl_end;
			else
				request->fl_end = fl->fl_end;
			if (added) {
				locks_delete_lock_ctx(fl, &dispose);
				continue;
			}
			request = fl;
			added = true;
		} else {
			if (fl->fl_end < request->fl_start)
				continue;
			if (fl->fl_start > request->fl_end)
				break;
			if (request->fl_type == F_UNLCK)
				added = true;
			if (fl->fl_start < request->fl_start)
				left = fl;
			if (fl->fl_end > request->fl_end) {
				right = fl;
				break;
			}
			if (fl->fl_start >= request->fl_start) {
				// Wholly inside the request: replaced by it.
				if (added) {
					locks_delete_lock_ctx(fl, &dispose);
					continue;
				}
				error = -ENOLCK;
				if (!new_fl)
					goto out;
				locks_copy_lock(new_fl, request);
				locks_move_blocks(new_fl, request);
				request = new_fl;
				new_fl = nullptr;
				locks_insert_lock_ctx(request, &fl->fl_list);
				locks_delete_lock_ctx(fl, &dispose);
				added = true;
			}
		}
	}

	if (right && left == right && !new_fl2) {
		percpu_up_read(&file_rwsem);
		new_fl2 = locks_alloc_lock();
		if (!new_fl2) {
			error = -ENOLCK;
			goto out_unlocked;
		}
		left = right = nullptr;
		added = false;
		goto retry;
	}
	error = 0;
	if (!added) {
		if (request->fl_type == F_UNLCK) {
			if (request->fl_flags & FL_EXISTS)
				error = -ENOENT;
			goto out;
		}
		if (!new_fl) {
			error = -ENOLCK;
			goto out;
		}
		locks_copy_lock(new_fl, request);
		locks_move_blocks(new_fl, request);
		locks_insert_lock_ctx(new_fl, &fl->fl_list);
		fl = new_fl;
		new_fl = nullptr;
	}
	if (right) {
		if (left == right) {
			// The request lies inside one lock of another type: it is
			// split in two around it.
			left = new_fl2;
			new_fl2 = nullptr;
			locks_copy_lock(left, right);
			locks_insert_lock_ctx(left, &fl->fl_list);
		}
		right->fl_start = request->fl_end + 1;
		locks_wake_up_blocks(right);
	}
	if (left) {
		left->fl_end = request->fl_start - 1;
		locks_wake_up_blocks(left);
	}
out:
	trace_posix_lock_inode(inode, request, error);
	percpu_up_read(&file_rwsem);
out_unlocked:
	if (new_fl)
		locks_free_lock(new_fl);
	if (new_fl2)
		locks_free_lock(new_fl2);
	locks_dispose_list(&dispose);
	return error;
}

int flock_lock_inode(struct inode *inode, struct file_lock *request)
{
	struct file_lock *new_fl = nullptr;
	struct file_lock *fl;
	struct list_head dispose;
	int error = 0;
	bool found = false;
	struct file_lock_context *ctx = locks_get_lock_context(inode, request->fl_type);
	if (!ctx) {
		if (request->fl_type != F_UNLCK)
			return -ENOMEM;
		return (request->fl_flags & FL_EXISTS) ? -ENOENT : 0;
	}
	if (!(request->fl_flags & FL_ACCESS) && request->fl_type != F_UNLCK) {
		new_fl = locks_alloc_lock();
		if (!new_fl)
			return -ENOMEM;
	}
	INIT_LIST_HEAD(&dispose);
	percpu_down_read(&file_rwsem);
	if (request->fl_flags & FL_ACCESS)
		goto find_conflict;
	list_for_each_entry(fl, &ctx->flc_flock, fl_list) {
		if (request->fl_file != fl->fl_file)
			continue;
		if (request->fl_type == fl->fl_type)
			goto out;
		found = true;
		locks_delete_lock_ctx(fl, &dispose);
		break;
	}
	if (request->fl_type == F_UNLCK) {
		if ((request->fl_flags & FL_EXISTS) && !found)
			error = -ENOENT;
		goto out;
	}
find_conflict:
	list_for_each_entry(fl, &ctx->flc_flock, fl_list) {
		if (!flock_locks_conflict(request, fl))
			continue;
		error = -EAGAIN;
		if (!(request->fl_flags & FL_SLEEP))
			goto out;
		error = LOCK_QUEUED;
		__locks_insert_block(fl, request, flock_locks_conflict);
		goto out;
	}
	if (request->fl_flags & FL_ACCESS)
		goto out;
	locks_copy_lock(new_fl, request);
	locks_move_blocks(new_fl, request);
	locks_insert_lock_ctx(new_fl, &ctx->flc_flock);
	new_fl = nullptr;
	error = 0;
out:
	percpu_up_read(&file_rwsem);
	if (new_fl)
		locks_free_lock(new_fl);
	locks_dispose_list(&dispose);
	trace_flock_lock_inode(inode, request, error);
	return error;
}

// --- Lock objects ---

struct file_lock *locks_alloc_lock(void)
{
	auto *fl = static_cast<struct file_lock *>(kmem_cache_zalloc(filelock_cache, GFP_KERNEL));
	if (fl)
		locks_init_lock_heads(fl);
	return fl;
}

void locks_init_lock(struct file_lock *fl)
{
	memset(fl, 0, sizeof(*fl));
	locks_init_lock_heads(fl);
}

void locks_release_private(struct file_lock *fl)
{
	BUG_ON(waitqueue_active(&fl->fl_wait));
	BUG_ON(!list_empty(&fl->fl_list));
	BUG_ON(!list_empty(&fl->fl_blocked_requests));
	BUG_ON(!list_empty(&fl->fl_blocked_member));
	BUG_ON(!hlist_unhashed(&fl->fl_link));
	if (fl->fl_ops) {
		if (fl->fl_ops->fl_release_private)
			fl->fl_ops->fl_release_private(fl);
		fl->fl_ops = nullptr;
	}
	if (fl->fl_lmops) {
		if (fl->fl_lmops->lm_put_owner) {
			fl->fl_lmops->lm_put_owner(fl->fl_owner);
			fl->fl_owner = nullptr;
		}
		fl->fl_lmops = nullptr;
	}
}

void locks_free_lock(struct file_lock *fl)
{
	locks_release_private(fl);
	kmem_cache_free(filelock_cache, fl);
}

void locks_dispose_list(struct list_head *dispose)
{
	while (!list_empty(dispose)) {
		struct file_lock *fl = list_first_entry(dispose, struct file_lock, fl_list);
		list_del_init(&fl->fl_list);
		locks_free_lock(fl);
	}
}

void locks_copy_conflock(struct file_lock *nw, struct file_lock *fl)
{
	nw->fl_owner = fl->fl_owner;
	nw->fl_pid = fl->fl_pid;
	nw->fl_file = nullptr;
	nw->fl_flags = fl->fl_flags;
	nw->fl_type = fl->fl_type;
	nw->fl_start = fl->fl_start;
	nw->fl_end = fl->fl_end;
	nw->fl_lmops = fl->fl_lmops;
	nw->fl_ops = nullptr;
	if (fl->fl_lmops && fl->fl_lmops->lm_get_owner)
		fl->fl_lmops->lm_get_owner(fl->fl_owner);
}

void locks_copy_lock(struct file_lock *nw, struct file_lock *fl)
{
	WARN_ON_ONCE(nw->fl_ops);
	locks_copy_conflock(nw, fl);
	nw->fl_file = fl->fl_file;
	nw->fl_ops = fl->fl_ops;
	if (fl->fl_ops && fl->fl_ops->fl_copy_lock)
		fl->fl_ops->fl_copy_lock(nw, fl);
}

void locks_free_lock_context(struct inode *inode)
{
	struct file_lock_context *ctx = locks_inode_context(inode);
	if (unlikely(ctx)) {
		locks_check_ctx_lists(inode);
		kmem_cache_free(flctx_cache, ctx);
		inode->i_flctx = nullptr;
	}
}

bool vfs_inode_has_locks(struct inode *inode)
{
	struct file_lock_context *ctx = locks_inode_context(inode);
	return ctx && (!list_empty(&ctx->flc_posix) || !list_empty(&ctx->flc_flock));
}

bool locks_owner_has_blockers(struct file_lock_context *flctx, fl_owner_t owner)
{
	struct file_lock *fl;
	list_for_each_entry(fl, &flctx->flc_posix, fl_list) {
		if (fl->fl_owner == owner && !list_empty(&fl->fl_blocked_requests))
			return true;
	}
	return false;
}

// --- POSIX and OFD locks ---

void posix_test_lock(struct file *filp, struct file_lock *fl)
{
	struct file_lock_context *ctx = locks_inode_context(file_inode(filp));
	if (!ctx || list_empty_careful(&ctx->flc_posix)) {
		fl->fl_type = F_UNLCK;
		return;
	}
	struct file_lock *cfl;
	list_for_each_entry(cfl, &ctx->flc_posix, fl_list) {
		if (posix_locks_conflict(fl, cfl)) {
			locks_copy_conflock(fl, cfl);
			return;
		}
	}
	fl->fl_type = F_UNLCK;
}

int vfs_test_lock(struct file *filp, struct file_lock *fl)
{
	if (filp->f_op->lock)
		return filp->f_op->lock(filp, FCNTL_GET_LOCK, fl);
	posix_test_lock(filp, fl);
	return 0;
}

int posix_lock_file(struct file *filp, struct file_lock *fl, struct file_lock *conflock)
{
	return posix_lock_inode(file_inode(filp), fl, conflock);
}

int vfs_lock_file(struct file *filp, unsigned int cmd, struct file_lock *fl, struct file_lock *conf)
{
	if (filp->f_op->lock)
		return filp->f_op->lock(filp, int(cmd), fl);
	return posix_lock_file(filp, fl, conf);
}

int vfs_cancel_lock(struct file *filp, struct file_lock *fl)
{
	if (filp->f_op->lock)
		return filp->f_op->lock(filp, FCNTL_CANCEL_LOCK, fl);
	return 0;
}

int locks_delete_block(struct file_lock *waiter)
{
	int status = -ENOENT;
	// A request that never waited has nothing to undo.
	if (!READ_ONCE(waiter->fl_blocker) && list_empty(&waiter->fl_blocked_requests))
		return status;
	if (waiter->fl_blocker)
		status = 0;
	__locks_wake_up_blocks(waiter);
	__locks_delete_block(waiter);
	WRITE_ONCE(waiter->fl_blocker, nullptr);
	return status;
}

int locks_wait_loop(struct file_lock *fl, int (*step)(void *), void *arg)
{
	int error;
	for (;;) {
		error = step(arg);
		if (error != LOCK_QUEUED)
			break;
		error = wait_event_interruptible(fl->fl_wait, list_empty(&fl->fl_blocked_member));
		if (error)
			break;
		cond_resched();
	}
	locks_delete_block(fl);
	return error;
}

int locks_lock_inode_wait(struct inode *inode, struct file_lock *fl)
{
	struct step {
		struct inode *inode;
		struct file_lock *fl;
	} s = {inode, fl};
	switch (fl->fl_flags & (FL_POSIX | FL_FLOCK)) {
	case FL_POSIX:
		return locks_wait_loop(
			fl,
			[](void *a) {
				auto *p = static_cast<struct step *>(a);
				return posix_lock_inode(p->inode, p->fl, nullptr);
			},
			&s);
	case FL_FLOCK:
		return locks_wait_loop(
			fl,
			[](void *a) {
				auto *p = static_cast<struct step *>(a);
				return flock_lock_inode(p->inode, p->fl);
			},
			&s);
	}
	BUG();
}

int locks_lock_file_wait(struct file *filp, struct file_lock *fl)
{
	return locks_lock_inode_wait(file_inode(filp), fl);
}

int filelock_init(void)
{
	flctx_cache = kmem_cache_create("file_lock_ctx", sizeof(struct file_lock_context), 0, SLAB_PANIC, nullptr);
	filelock_cache = kmem_cache_create("file_lock_cache", sizeof(struct file_lock), 0, SLAB_PANIC, nullptr);
	percpu_init_rwsem(&file_rwsem);
	INIT_HLIST_HEAD(&file_lock_list);
	srcu_init_notifier_head(&lease_notifier_chain);
	return 0;
}
core_initcall(filelock_init);

} // extern "C"

EXPORT_SYMBOL(locks_lock_inode_wait);
