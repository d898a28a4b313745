// Leases and delegations: a holder of an open regular file learns through
// signal 29 that another task is about to open it in a conflicting way or
// change it, and gets lease-break-time seconds to downgrade or drop the
// lease before the break is forced.  Leases live on the lease list of the
// inode's lock context; breakers wait behind the first lease of the list.
#include "locks_internal.h"

#include <ovrin/export.h>
#include <ovrin/err.h>
#include <ovrin/fcntl.h>
#include <ovrin/jiffies.h>
#include <ovrin/printk.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/signal.h>

extern "C" {
constinit int leases_enable = 1;
constinit int lease_break_time = 45;
}

namespace {

bool lease_break_callback(struct file_lock *fl)
{
	kill_fasync(&fl->fl_fasync, SIGIO, POLL_MSG);
	return false;
}

void lease_setup(struct file_lock *fl, void **priv)
{
	struct file *filp = fl->fl_file;
	auto *fa = static_cast<struct fasync_struct *>(*priv);
	// The entry is consumed unless the file had one on the list already.
	if (!fasync_insert_entry(fa->fa_fd, filp, &fl->fl_fasync, fa))
		*priv = nullptr;
	__f_setown(filp, task_pid(current), PIDTYPE_TGID, 0);
}

bool lease_breaking(const struct file_lock *fl)
{
	return fl->fl_flags & FL_BREAKING;
}

int target_leasetype(const struct file_lock *fl)
{
	if (fl->fl_flags & FL_UNLOCK_PENDING)
		return F_UNLCK;
	if (fl->fl_flags & FL_DOWNGRADE_PENDING)
		return F_RDLCK;
	return fl->fl_type;
}

void lease_clear_pending(struct file_lock *fl, int arg)
{
	switch (arg) {
	case F_UNLCK:
		fl->fl_flags &= ~FL_UNLOCK_PENDING;
		[[fallthrough]];
	case F_RDLCK:
		fl->fl_flags &= ~FL_DOWNGRADE_PENDING;
	}
}

bool past_time(unsigned long then)
{
	return then && long(then - jiffies) < 0;
}

void time_out_leases(struct inode *inode, struct list_head *dispose)
{
	struct file_lock_context *ctx = inode->i_flctx;
	struct file_lock *fl, *tmp;
	list_for_each_entry_safe(fl, tmp, &ctx->flc_lease, fl_list) {
		trace_time_out_leases(inode, fl);
		if (past_time(fl->fl_downgrade_time))
			lease_modify(fl, F_RDLCK, dispose);
		if (past_time(fl->fl_break_time))
			lease_modify(fl, F_UNLCK, dispose);
	}
}

bool leases_conflict(struct file_lock *lease, struct file_lock *breaker)
{
	bool rc;
	if (lease->fl_lmops && lease->fl_lmops->lm_breaker_owns_lease && lease->fl_lmops->lm_breaker_owns_lease(lease))
		return false;
	if ((breaker->fl_flags & FL_ALT_LEASE) != (lease->fl_flags & FL_ALT_LEASE))
		rc = false;
	else if ((breaker->fl_flags & FL_DELEG) && (lease->fl_flags & FL_LEASE))
		rc = false;
	else
		rc = lease->fl_type == F_WRLCK || breaker->fl_type == F_WRLCK;
	trace_leases_conflict(rc, lease, breaker);
	return rc;
}

bool any_leases_conflict(struct inode *inode, struct file_lock *breaker)
{
	struct file_lock *fl;
	list_for_each_entry(fl, &inode->i_flctx->flc_lease, fl_list) {
		if (leases_conflict(fl, breaker))
			return true;
	}
	return false;
}

constinit const struct lock_manager_operations lease_manager_ops = {
	.lm_break = lease_break_callback,
	.lm_change = lease_modify,
	.lm_setup = lease_setup,
};

struct file_lock *lease_alloc(struct file *filp, long type)
{
	struct file_lock *fl = locks_alloc_lock();
	if (!fl)
		return static_cast<struct file_lock *>(ERR_PTR(-ENOMEM));
	if ((unsigned long)type > F_UNLCK) {
		locks_free_lock(fl);
		return static_cast<struct file_lock *>(ERR_PTR(-EINVAL));
	}
	fl->fl_type = static_cast<unsigned char>(type);
	fl->fl_owner = filp;
	fl->fl_pid = unsigned(current->tgid);
	fl->fl_file = filp;
	fl->fl_flags = FL_LEASE;
	fl->fl_start = 0;
	fl->fl_end = LOCK_EOF;
	fl->fl_ops = nullptr;
	fl->fl_lmops = &lease_manager_ops;
	return fl;
}

// Whether the opens of the inode allow the lease: a read lease no
// writer, a write lease no opener but this file.
int check_conflicting_open(struct file *filp, long arg, unsigned int flags)
{
	if (flags & (FL_DELEG | FL_ALT_LEASE))
		return 0;
	struct inode *inode = file_inode(filp);
	if (arg == F_RDLCK)
		return atomic_read(&inode->i_writecount) > 0 ? -EAGAIN : 0;
	if (arg != F_WRLCK)
		return 0;
	int self_wcount = 0, self_rcount = 0;
	if (filp->f_mode & FM_WRITE)
		self_wcount = 1;
	else if (filp->f_mode & FM_READ)
		self_rcount = 1;
	if (atomic_read(&inode->i_writecount) != self_wcount || atomic_read(&inode->i_readcount) != self_rcount)
		return -EAGAIN;
	return 0;
}

int generic_add_lease(struct file *filp, long arg, struct file_lock **flp, void **priv)
{
	struct file_lock *fl, *my_fl = nullptr, *lease = *flp;
	struct inode *inode = file_inode(filp);
	bool is_deleg = lease->fl_flags & FL_DELEG;
	struct list_head dispose;
	INIT_LIST_HEAD(&dispose);
	trace_generic_add_lease(inode, lease);
	struct file_lock_context *ctx = locks_get_lock_context(inode, int(arg));
	if (!ctx)
		return -ENOMEM;
	// A delegation never waits for the inode: whoever holds it is about
	// to change the file.
	if (is_deleg) {
		if (!down_write_trylock(&inode->i_rwsem))
			return -EAGAIN;
		if (arg == F_WRLCK) {
			up_write(&inode->i_rwsem);
			WARN_ON_ONCE(1);
			return -EINVAL;
		}
	}
	percpu_down_read(&file_rwsem);
	time_out_leases(inode, &dispose);
	int error = check_conflicting_open(filp, arg, lease->fl_flags);
	if (error)
		goto out;
	error = -EAGAIN;
	list_for_each_entry(fl, &ctx->flc_lease, fl_list) {
		if (fl->fl_file == filp && fl->fl_owner == lease->fl_owner) {
			my_fl = fl;
			continue;
		}
		if (arg == F_WRLCK)
			goto out;
		if (fl->fl_flags & FL_UNLOCK_PENDING)
			goto out;
	}
	if (my_fl) {
		lease = my_fl;
		error = lease->fl_lmops->lm_change(lease, int(arg), &dispose);
		if (error)
			goto out;
		goto out_setup;
	}
	error = -EINVAL;
	if (!leases_enable)
		goto out;
	locks_insert_lock_ctx(lease, &ctx->flc_lease);
	// An open may have raced in: opens look at the list without the lock.
	error = check_conflicting_open(filp, arg, lease->fl_flags);
	if (error) {
		locks_unlink_lock_ctx(lease);
		goto out;
	}
out_setup:
	if (lease->fl_lmops->lm_setup)
		lease->fl_lmops->lm_setup(lease, priv);
out:
	percpu_up_read(&file_rwsem);
	locks_dispose_list(&dispose);
	if (is_deleg)
		up_write(&inode->i_rwsem);
	if (!error && !my_fl)
		*flp = nullptr;
	return error;
}

int generic_delete_lease(struct file *filp, void *owner)
{
	int error = -EAGAIN;
	struct file_lock *fl, *victim = nullptr;
	struct inode *inode = file_inode(filp);
	struct file_lock_context *ctx = locks_inode_context(inode);
	if (!ctx) {
		trace_generic_delete_lease(inode, nullptr);
		return error;
	}
	struct list_head dispose;
	INIT_LIST_HEAD(&dispose);
	percpu_down_read(&file_rwsem);
	list_for_each_entry(fl, &ctx->flc_lease, fl_list) {
		if (fl->fl_file == filp && fl->fl_owner == owner) {
			victim = fl;
			break;
		}
	}
	trace_generic_delete_lease(inode, victim);
	if (victim)
		error = victim->fl_lmops->lm_change(victim, F_UNLCK, &dispose);
	percpu_up_read(&file_rwsem);
	locks_dispose_list(&dispose);
	return error;
}

int do_fcntl_add_lease(unsigned int fd, struct file *filp, long arg)
{
	struct file_lock *fl = lease_alloc(filp, arg);
	if (IS_ERR(fl))
		return int(PTR_ERR(fl));
	struct fasync_struct *nw = fasync_alloc();
	if (!nw) {
		locks_free_lock(fl);
		return -ENOMEM;
	}
	nw->fa_fd = int(fd);
	void *priv = nw;
	int error = vfs_setlease(filp, arg, &fl, &priv);
	if (fl)
		locks_free_lock(fl);
	if (priv)
		fasync_free(static_cast<struct fasync_struct *>(priv));
	return error;
}

} // namespace

extern "C" {

int lease_modify(struct file_lock *fl, int arg, struct list_head *dispose)
{
	if (unsigned(arg) > F_UNLCK)
		return -EINVAL;
	fl->fl_type = static_cast<unsigned char>(arg);
	lease_clear_pending(fl, arg);
	locks_wake_up_blocks(fl);
	if (arg == F_UNLCK) {
		struct file *filp = fl->fl_file;
		f_delown(filp);
		filp->f_owner.signum = 0;
		fasync_helper(0, fl->fl_file, 0, &fl->fl_fasync);
		if (fl->fl_fasync) {
			pr_err("locks_delete_lock: fasync == %p\n", fl->fl_fasync);
			fl->fl_fasync = nullptr;
		}
		locks_delete_lock_ctx(fl, dispose);
	}
	return 0;
}

int generic_setlease(struct file *filp, long arg, struct file_lock **flp, void **priv)
{
	struct inode *inode = file_inode(filp);
	if (!uid_eq(current_cred()->fsuid, inode->i_uid) && !capable(CAP_LEASE))
		return -EACCES;
	if (!S_ISREG(inode->i_mode))
		return -EINVAL;
	int error = security_file_lock(filp, unsigned(arg));
	if (error)
		return error;
	switch (arg) {
	case F_UNLCK:
		return generic_delete_lease(filp, *priv);
	case F_RDLCK:
	case F_WRLCK:
		if (!(*flp)->fl_lmops->lm_break) {
			WARN_ON_ONCE(1);
			return -ENOLCK;
		}
		return generic_add_lease(filp, arg, flp, priv);
	}
	return -EINVAL;
}

int vfs_setlease(struct file *filp, long arg, struct file_lock **lease, void **priv)
{
	if (lease && arg != F_UNLCK)
		srcu_notifier_call_chain(&lease_notifier_chain, (unsigned long)arg, *lease);
	if (filp->f_op->setlease)
		return filp->f_op->setlease(filp, arg, lease, priv);
	return generic_setlease(filp, arg, lease, priv);
}

int fcntl_setlease(unsigned int fd, struct file *filp, long arg)
{
	if (arg == F_UNLCK) {
		void *owner = filp;
		return vfs_setlease(filp, F_UNLCK, nullptr, &owner);
	}
	return do_fcntl_add_lease(fd, filp, arg);
}

int fcntl_getlease(struct file *filp)
{
	struct inode *inode = file_inode(filp);
	struct file_lock_context *ctx = locks_inode_context(inode);
	int type = F_UNLCK;
	if (!ctx || list_empty_careful(&ctx->flc_lease))
		return type;
	struct list_head dispose;
	INIT_LIST_HEAD(&dispose);
	percpu_down_read(&file_rwsem);
	time_out_leases(inode, &dispose);
	struct file_lock *fl;
	list_for_each_entry(fl, &ctx->flc_lease, fl_list) {
		if (fl->fl_file != filp)
			continue;
		type = target_leasetype(fl);
		break;
	}
	percpu_up_read(&file_rwsem);
	locks_dispose_list(&dispose);
	return type;
}

int __break_lease(struct inode *inode, unsigned int mode, unsigned int type)
{
	bool want_write = (mode & O_ACCMODE) != O_RDONLY;
	struct file_lock *new_fl = lease_alloc(nullptr, want_write ? F_WRLCK : F_RDLCK);
	if (IS_ERR(new_fl))
		return int(PTR_ERR(new_fl));
	new_fl->fl_flags = type;
	struct list_head dispose;
	INIT_LIST_HEAD(&dispose);
	int error = 0;
	struct file_lock *fl, *tmp;
	unsigned long break_time;
	struct file_lock_context *ctx = locks_inode_context(inode);
	if (!ctx) {
		WARN_ON_ONCE(1);
		goto free_lock;
	}
	percpu_down_read(&file_rwsem);
	time_out_leases(inode, &dispose);
	if (!any_leases_conflict(inode, new_fl))
		goto out;
	break_time = 0;
	if (lease_break_time > 0) {
		break_time = jiffies + (unsigned long)lease_break_time * HZ;
		if (break_time == 0)
			break_time++;
	}
	list_for_each_entry_safe(fl, tmp, &ctx->flc_lease, fl_list) {
		if (!leases_conflict(fl, new_fl))
			continue;
		if (want_write) {
			if (fl->fl_flags & FL_UNLOCK_PENDING)
				continue;
			fl->fl_flags |= FL_UNLOCK_PENDING;
			fl->fl_break_time = break_time;
		} else {
			if (lease_breaking(fl))
				continue;
			fl->fl_flags |= FL_DOWNGRADE_PENDING;
			fl->fl_downgrade_time = break_time;
		}
		if (fl->fl_lmops->lm_break(fl))
			locks_delete_lock_ctx(fl, &dispose);
	}
	if (list_empty(&ctx->flc_lease))
		goto out;
	if (mode & OPEN_NONBLOCK) {
		trace_break_lease_noblock(inode, new_fl);
		error = -EAGAIN;
		goto out;
	}
restart:
	fl = list_first_entry(&ctx->flc_lease, struct file_lock, fl_list);
	break_time = fl->fl_break_time;
	if (break_time != 0)
		break_time -= jiffies;
	if (break_time == 0)
		break_time++;
	__locks_insert_block(fl, new_fl, leases_conflict);
	trace_break_lease_block(inode, new_fl);
	percpu_up_read(&file_rwsem);
	locks_dispose_list(&dispose);
	{
		long left = wait_event_interruptible_timeout(new_fl->fl_wait, list_empty(&new_fl->fl_blocked_member),
							     long(break_time));
		percpu_down_read(&file_rwsem);
		trace_break_lease_unblock(inode, new_fl);
		locks_delete_block(new_fl);
		if (left < 0) {
			error = int(left);
			goto out;
		}
		if (left == 0)
			time_out_leases(inode, &dispose);
		if (any_leases_conflict(inode, new_fl))
			goto restart;
		error = 0;
	}
out:
	percpu_up_read(&file_rwsem);
	locks_dispose_list(&dispose);
free_lock:
	locks_free_lock(new_fl);
	return error;
}

void lease_get_mtime(struct inode *inode, struct timespec64 *time)
{
	struct file_lock_context *ctx = locks_inode_context(inode);
	if (ctx && !list_empty_careful(&ctx->flc_lease)) {
		struct file_lock *fl = list_first_entry(&ctx->flc_lease, struct file_lock, fl_list);
		if (fl->fl_type == F_WRLCK)
			*time = current_time(inode);
	}
}

int lease_register_notifier(struct notifier_block *nb)
{
	return srcu_notifier_chain_register(&lease_notifier_chain, nb);
}

void lease_unregister_notifier(struct notifier_block *nb)
{
	srcu_notifier_chain_unregister(&lease_notifier_chain, nb);
}

void locks_remove_lease(struct file *filp, struct file_lock_context *ctx)
{
	if (list_empty(&ctx->flc_lease))
		return;
	struct list_head dispose;
	INIT_LIST_HEAD(&dispose);
	percpu_down_read(&file_rwsem);
	struct file_lock *fl, *tmp;
	list_for_each_entry_safe(fl, tmp, &ctx->flc_lease, fl_list) {
		if (filp == fl->fl_file)
			lease_modify(fl, F_UNLCK, &dispose);
	}
	percpu_up_read(&file_rwsem);
	locks_dispose_list(&dispose);
}

} // extern "C"

EXPORT_SYMBOL(__break_lease);
EXPORT_SYMBOL(generic_setlease);
EXPORT_SYMBOL(lease_get_mtime);
EXPORT_SYMBOL(lease_modify);
EXPORT_SYMBOL(lease_register_notifier);
EXPORT_SYMBOL(lease_unregister_notifier);
EXPORT_SYMBOL(vfs_setlease);
