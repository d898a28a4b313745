// Changing the state of a live superblock: freezing stops writers level by
// level (new writers, writing page faults, the file system's own writers)
// so that the file system is consistent and can be copied, thawing lets
// them in again, and reconfiguration changes the flags that may change
// while mounted, read-only transitions included.  Also the emergency
// read-only remount and thaw.  No block devices exist yet: the steps that
// concern a superblock's device are those of a superblock without one.
#include <ovrin/bug.h>
#include <ovrin/buffer_head.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_struct.h>
#include <ovrin/mount.h>
#include <ovrin/printk.h>
#include <ovrin/rwsem.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/workqueue.h>

namespace {

bool sb_readonly(const struct super_block *sb)
{
	return sb->s_flags & SBF_READONLY;
}

void sb_wait_write(struct super_block *sb, int level)
{
	percpu_down_write(&sb->s_writers.rw_sem[level - 1]);
}

void sb_freeze_unlock(struct super_block *sb, int level)
{
	for (level--; level >= 0; level--)
		percpu_up_write(&sb->s_writers.rw_sem[level]);
}

// Undoes a freeze that failed at the level: every level taken goes.
int freeze_failed(struct super_block *sb, int level, int error)
{
	sb->s_writers.frozen = SB_UNFROZEN;
	sb_freeze_unlock(sb, level);
	wake_up(&sb->s_writers.wait_unfrozen);
	deactivate_locked_super(sb);
	return error;
}

// The thaw with s_umount held for writing; drops it.
int thaw_super_locked(struct super_block *sb)
{
	if (sb->s_writers.frozen != SB_FREEZE_COMPLETE) {
		up_write(&sb->s_umount);
		return -EINVAL;
	}
	if (sb_readonly(sb)) {
		sb->s_writers.frozen = SB_UNFROZEN;
		goto out;
	}
	if (sb->s_op->unfreeze_fs) {
		int error = sb->s_op->unfreeze_fs(sb);
		if (error) {
			pr_err("VFS:Filesystem thaw failed\n");
			up_write(&sb->s_umount);
			return error;
		}
	}
	sb->s_writers.frozen = SB_UNFROZEN;
	sb_freeze_unlock(sb, SB_FREEZE_FS);
out:
	wake_up(&sb->s_writers.wait_unfrozen);
	deactivate_locked_super(sb);
	return 0;
}

void do_emergency_remount_callback(struct super_block *sb)
{
	down_write(&sb->s_umount);
	if (sb->s_root && sb->s_bdev && (sb->s_flags & SBF_BORN) && !sb_readonly(sb)) {
		struct fs_context *fc = fs_context_for_reconfigure(sb->s_root, SBF_READONLY | SBF_FORCE, SBF_READONLY);
		if (!IS_ERR(fc)) {
			if (generic_parse_monolithic(fc, nullptr) == 0)
				(void)reconfigure_super(fc);
			put_fs_context(fc);
		}
	}
	up_write(&sb->s_umount);
}

void do_emergency_remount(struct work_struct *work)
{
	__iterate_supers(do_emergency_remount_callback);
	kfree(work);
	pr_info("Emergency Remount complete\n");
}

void do_thaw_all_callback(struct super_block *sb)
{
	down_write(&sb->s_umount);
	if (sb->s_root && (sb->s_flags & SBF_BORN)) {
		emergency_thaw_bdev(sb);
		// Drops the lock, and the freeze's reference when it was frozen.
		(void)thaw_super_locked(sb);
	} else {
		up_write(&sb->s_umount);
	}
}

void do_thaw_all(struct work_struct *work)
{
	__iterate_supers(do_thaw_all_callback);
	kfree(work);
	pr_warn("Emergency Thaw complete\n");
}

void queue_emergency(work_func_t fn)
{
	auto *work = static_cast<struct work_struct *>(kmalloc(sizeof(struct work_struct), GFP_ATOMIC));
	if (work) {
		INIT_WORK(work, fn);
		schedule_work(work);
	}
}

} // namespace

extern "C" {

int sb_init_writers(struct super_block *sb)
{
	init_waitqueue_head(&sb->s_writers.wait_unfrozen);
	static const char *const names[SB_FREEZE_LEVELS] = {"sb_writers", "sb_pagefaults", "sb_internal"};
	for (int i = 0; i < SB_FREEZE_LEVELS; i++) {
		if (__percpu_init_rwsem(&sb->s_writers.rw_sem[i], names[i], nullptr)) {
			while (i--)
				percpu_free_rwsem(&sb->s_writers.rw_sem[i]);
			return -ENOMEM;
		}
	}
	return 0;
}

void sb_free_writers(struct super_block *sb)
{
	for (int i = 0; i < SB_FREEZE_LEVELS; i++)
		percpu_free_rwsem(&sb->s_writers.rw_sem[i]);
}

void sb_start_write(struct super_block *sb)
{
	percpu_down_read(&sb->s_writers.rw_sem[SB_FREEZE_WRITE - 1]);
}

bool sb_start_write_trylock(struct super_block *sb)
{
	return percpu_down_read_trylock(&sb->s_writers.rw_sem[SB_FREEZE_WRITE - 1]);
}

void sb_end_write(struct super_block *sb)
{
	percpu_up_read(&sb->s_writers.rw_sem[SB_FREEZE_WRITE - 1]);
}

void sb_start_pagefault(struct super_block *sb)
{
	percpu_down_read(&sb->s_writers.rw_sem[SB_FREEZE_PAGEFAULT - 1]);
}

void sb_end_pagefault(struct super_block *sb)
{
	percpu_up_read(&sb->s_writers.rw_sem[SB_FREEZE_PAGEFAULT - 1]);
}

void sb_start_intwrite(struct super_block *sb)
{
	percpu_down_read(&sb->s_writers.rw_sem[SB_FREEZE_FS - 1]);
}

void sb_end_intwrite(struct super_block *sb)
{
	percpu_up_read(&sb->s_writers.rw_sem[SB_FREEZE_FS - 1]);
}

int reconfigure_super(struct fs_context *fc)
{
	struct super_block *sb = fc->root->d_sb;
	bool force = fc->sb_flags & SBF_FORCE;
	bool remount_ro = false, remount_rw = false;
	int retval;
	if (fc->sb_flags_mask & ~SBF_REMOUNT_MASK)
		return -EINVAL;
	if (sb->s_writers.frozen != SB_UNFROZEN)
		return -EBUSY;
	retval = security_sb_remount(sb, fc->security);
	if (retval)
		return retval;
	if (fc->sb_flags_mask & SBF_READONLY) {
		// No superblock sits on a read-only block device yet.
		remount_ro = (fc->sb_flags & SBF_READONLY) && !sb_readonly(sb);
		remount_rw = !(fc->sb_flags & SBF_READONLY) && sb_readonly(sb);
	}
	if (remount_ro) {
		if (!hlist_empty(&sb->s_pins)) {
			up_write(&sb->s_umount);
			group_pin_kill(&sb->s_pins);
			down_write(&sb->s_umount);
			if (!sb->s_root)
				return 0;
			if (sb->s_writers.frozen != SB_UNFROZEN)
				return -EBUSY;
			remount_ro = !sb_readonly(sb);
		}
	}
	shrink_dcache_sb(sb);
	if (remount_ro) {
		if (force) {
			sb->s_readonly_remount = 1;
		} else {
			retval = sb_prepare_remount_readonly(sb);
			if (retval)
				return retval;
		}
	} else if (remount_rw) {
		sb->s_readonly_remount = 1;
	}
	if (fc->ops->reconfigure) {
		retval = fc->ops->reconfigure(fc);
		if (retval) {
			if (!force) {
				sb->s_readonly_remount = 0;
				return retval;
			}
			WARN(1, "forced remount of a %s fs returned %i\n", sb->s_type->name, retval);
		}
	}
	WRITE_ONCE(sb->s_flags, (sb->s_flags & ~fc->sb_flags_mask) | (fc->sb_flags & fc->sb_flags_mask));
	sb->s_readonly_remount = 0;
	return 0;
}

int freeze_super(struct super_block *sb)
{
	atomic_inc(&sb->s_active);
	down_write(&sb->s_umount);
	if (sb->s_writers.frozen != SB_UNFROZEN) {
		deactivate_locked_super(sb);
		return -EBUSY;
	}
	if (!(sb->s_flags & SBF_BORN)) {
		// Nothing to freeze: the reference goes again, as no thaw will
		// come for it.
		deactivate_locked_super(sb);
		return 0;
	}
	if (sb_readonly(sb)) {
		sb->s_writers.frozen = SB_FREEZE_COMPLETE;
		up_write(&sb->s_umount);
		return 0;
	}
	sb->s_writers.frozen = SB_FREEZE_WRITE;
	up_write(&sb->s_umount);
	sb_wait_write(sb, SB_FREEZE_WRITE);
	down_write(&sb->s_umount);
	sb->s_writers.frozen = SB_FREEZE_PAGEFAULT;
	sb_wait_write(sb, SB_FREEZE_PAGEFAULT);
	int ret = sync_filesystem(sb);
	if (ret)
		return freeze_failed(sb, SB_FREEZE_PAGEFAULT, ret);
	sb->s_writers.frozen = SB_FREEZE_FS;
	sb_wait_write(sb, SB_FREEZE_FS);
	if (sb->s_op->freeze_fs) {
		ret = sb->s_op->freeze_fs(sb);
		if (ret) {
			pr_err("VFS:Filesystem freeze failed\n");
			return freeze_failed(sb, SB_FREEZE_FS, ret);
		}
	}
	sb->s_writers.frozen = SB_FREEZE_COMPLETE;
	up_write(&sb->s_umount);
	return 0;
}

int thaw_super(struct super_block *sb)
{
	down_write(&sb->s_umount);
	return thaw_super_locked(sb);
}

void emergency_remount(void)
{
	queue_emergency(do_emergency_remount);
}

void emergency_thaw_all(void)
{
	queue_emergency(do_thaw_all);
}

} // extern "C"
