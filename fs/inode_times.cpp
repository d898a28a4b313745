// The rules every inode shares: time stamps fitted to what the file
// system stores, when an access or a write updates them, the stripping of
// set-id bits on write, the owner of a new inode, special inodes, and
// small helpers (flags, synchronous writes, block mapping, direct-I/O
// waits, locking two inodes in one order).
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/irqflags.h>
#include <ovrin/mount.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/timekeeping.h>
#include <ovrin/wait_bit.h>

namespace {

constexpr u32 nsec_per_sec = 1000000000;
// The state bit whose wait queue direct-I/O completion wakes.
constexpr int dio_wakeup_bit = 9;

int timespec_cmp(const struct timespec64 &a, const struct timespec64 &b)
{
	if (a.tv_sec != b.tv_sec)
		return a.tv_sec < b.tv_sec ? -1 : 1;
	if (a.tv_nsec != b.tv_nsec)
		return a.tv_nsec < b.tv_nsec ? -1 : 1;
	return 0;
}

bool timespec_equal(const struct timespec64 &a, const struct timespec64 &b)
{
	return timespec_cmp(a, b) == 0;
}

// The relative-access-time rule: only an access after a change, or a day
// after the last recorded access, is worth a write.
bool relatime_need_update(struct vfsmount *mnt, struct inode *inode, struct timespec64 now)
{
	if (!(mnt->mnt_flags & MOUNT_RELATIME))
		return true;
	if (timespec_cmp(inode->i_mtime, inode->i_atime) >= 0)
		return true;
	if (timespec_cmp(inode->i_ctime, inode->i_atime) >= 0)
		return true;
	return s32(u32(now.tv_sec) - u32(inode->i_atime.tv_sec)) >= 24 * 60 * 60;
}

bool is_dir(const struct inode *inode)
{
	return S_ISDIR(inode->i_mode);
}

// Lower address first.
void order_by_address(struct inode *&a, struct inode *&b)
{
	if (a > b) {
		struct inode *t = a;
		a = b;
		b = t;
	}
}

} // namespace

extern "C" struct timespec64 timestamp_truncate(struct timespec64 t, struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	u32 gran = sb->s_time_gran;
	if (t.tv_sec < sb->s_time_min)
		t.tv_sec = sb->s_time_min;
	if (t.tv_sec > sb->s_time_max)
		t.tv_sec = sb->s_time_max;
	if (t.tv_sec == sb->s_time_min || t.tv_sec == sb->s_time_max)
		t.tv_nsec = 0;
	if (gran == nsec_per_sec)
		t.tv_nsec = 0;
	else if (gran > 1 && gran < nsec_per_sec)
		t.tv_nsec -= t.tv_nsec % gran;
	else if (gran != 1)
		WARN(1, "invalid file time granularity: %u", gran);
	return t;
}

extern "C" struct timespec64 current_time(struct inode *inode)
{
	struct timespec64 now;
	ktime_get_coarse_real_ts64(&now);
	if (unlikely(!inode->i_sb)) {
		WARN(1, "current_time() called with uninitialized super_block in the inode");
		return now;
	}
	// The common cases, every pipe and socket read and write among them: a
	// time well inside the file system's range, kept to the second or to
	// the nanosecond.
	const struct super_block *sb = inode->i_sb;
	if (likely(now.tv_sec > sb->s_time_min && now.tv_sec < sb->s_time_max)) {
		if (sb->s_time_gran == nsec_per_sec) {
			now.tv_nsec = 0;
			return now;
		}
		if (sb->s_time_gran == 1)
			return now;
	}
	return timestamp_truncate(now, inode);
}

extern "C" struct timespec64 inode_set_ctime_current(struct inode *inode)
{
	struct timespec64 now = current_time(inode);
	inode->i_ctime = now;
	return now;
}

extern "C" bool atime_needs_update(const struct path *path, struct inode *inode)
{
	struct vfsmount *mnt = path->mnt;
	if (inode->i_flags & IFLAG_NOATIME)
		return false;
	if (uid_eq(inode->i_uid, INVALID_UID) || inode->i_gid.val == 0xffffffffU)
		return false;
	if (inode->i_sb->s_flags & (SBF_READONLY | SBF_NOATIME))
		return false;
	if ((inode->i_sb->s_flags & SBF_NODIRATIME) && is_dir(inode))
		return false;
	if (mnt->mnt_flags & MOUNT_NOATIME)
		return false;
	if ((mnt->mnt_flags & MOUNT_NODIRATIME) && is_dir(inode))
		return false;
	struct timespec64 now = current_time(inode);
	if (!relatime_need_update(mnt, inode, now))
		return false;
	return !timespec_equal(inode->i_atime, now);
}

extern "C" void touch_atime(const struct path *path)
{
	struct vfsmount *mnt = path->mnt;
	struct inode *inode = d_inode(path->dentry);
	if (!atime_needs_update(path, inode))
		return;
	if (!sb_start_write_trylock(inode->i_sb))
		return;
	if (__mnt_want_write(mnt) == 0) {
		struct timespec64 now = current_time(inode);
		inode_update_time(inode, &now, UPD_ATIME);
		__mnt_drop_write(mnt);
	}
	sb_end_write(inode->i_sb);
}

extern "C" void file_accessed(struct file *file)
{
	if (!(file->f_flags & O_NOATIME))
		touch_atime(&file->f_path);
}

extern "C" int generic_update_time(struct inode *inode, struct timespec64 *time, int flags)
{
	int dirty_flags = I_DIRTY_TIME;
	bool dirty = false;
	if (flags & UPD_ATIME)
		inode->i_atime = *time;
	if (flags & UPD_VERSION) {
		s64 old = atomic64_read(&inode->i_version);
		// Only a value somebody read must change; a change nobody saw
		// needs no new number.
		while (old & 1) {
			s64 seen = atomic64_cmpxchg(&inode->i_version, old, (old & ~s64(1)) + 2);
			if (seen == old) {
				dirty = true;
				break;
			}
			old = seen;
		}
	}
	if (flags & UPD_CTIME)
		inode->i_ctime = *time;
	if (flags & UPD_MTIME)
		inode->i_mtime = *time;
	if ((flags & (UPD_ATIME | UPD_MTIME | UPD_CTIME)) && !(inode->i_sb->s_flags & SBF_LAZYTIME))
		dirty = true;
	if (dirty)
		dirty_flags |= I_DIRTY_SYNC;
	__mark_inode_dirty(inode, dirty_flags);
	return 0;
}

extern "C" int inode_update_time(struct inode *inode, struct timespec64 *time, int flags)
{
	if (inode->i_op->update_time)
		return inode->i_op->update_time(inode, time, flags);
	return generic_update_time(inode, time, flags);
}

extern "C" int file_update_time(struct file *file)
{
	struct inode *inode = file_inode(file);
	if (inode->i_flags & IFLAG_NOCMTIME)
		return 0;
	struct timespec64 now = current_time(inode);
	int flags = 0;
	if (!timespec_equal(inode->i_mtime, now))
		flags |= UPD_MTIME;
	if (!timespec_equal(inode->i_ctime, now))
		flags |= UPD_CTIME;
	if ((inode->i_sb->s_flags & SBF_IVERSION) && (atomic64_read(&inode->i_version) & 1))
		flags |= UPD_VERSION;
	if (!flags)
		return 0;
	if (__mnt_want_write(file->f_path.mnt))
		return 0;
	int ret = inode_update_time(inode, &now, flags);
	__mnt_drop_write(file->f_path.mnt);
	return ret;
}

extern "C" int file_modified(struct file *file)
{
	int ret = file_remove_privs(file);
	if (ret)
		return ret;
	if (file->f_mode & FMODE_NOCMTIME)
		return 0;
	return file_update_time(file);
}

extern "C" int dentry_needs_remove_privs(struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);
	if (inode->i_flags & IFLAG_NOSEC)
		return 0;
	int mask = setattr_should_drop_suidgid(nullptr, inode);
	int ret = security_inode_need_killpriv(dentry);
	if (ret < 0)
		return ret;
	if (ret)
		mask |= IA_KILL_PRIV;
	return mask;
}

extern "C" int file_remove_privs(struct file *file)
{
	struct dentry *dentry = file->f_path.dentry;
	struct inode *inode = file_inode(file);
	if ((dentry->d_flags & DENTRY_OP_REAL) && dentry->d_op->d_real)
		dentry = dentry->d_op->d_real(dentry, inode);
	if ((inode->i_flags & IFLAG_NOSEC) || !S_ISREG(inode->i_mode))
		return 0;
	int kill = dentry_needs_remove_privs(dentry);
	if (kill < 0)
		return kill;
	if (kill) {
		struct iattr attr = {};
		attr.ia_valid = unsigned(kill) | IA_FORCE;
		int error = notify_change(nullptr, dentry, &attr, nullptr);
		if (error)
			return error;
	}
	if (!(inode->i_mode & (S_ISUID | S_ISGID)) && (inode->i_sb->s_flags & SBF_NOSEC))
		inode->i_flags |= IFLAG_NOSEC;
	return 0;
}

extern "C" void inode_init_owner(struct user_namespace *, struct inode *inode, const struct inode *dir, umode_t mode)
{
	inode->i_uid = current_cred()->fsuid;
	if (dir && (dir->i_mode & S_ISGID)) {
		inode->i_gid = dir->i_gid;
		if (S_ISDIR(mode))
			mode |= S_ISGID;
	} else {
		inode->i_gid = current_cred()->fsgid;
	}
	inode->i_mode = mode;
}

extern "C" bool in_group_or_capable(struct user_namespace *, const struct inode *inode, kgid_t gid)
{
	if (in_group_p(gid))
		return true;
	return capable_wrt_inode_uidgid(inode, CAP_FSETID);
}

extern "C" umode_t mode_strip_sgid(struct user_namespace *mnt_userns, const struct inode *dir, umode_t mode)
{
	if ((mode & (S_ISGID | S_IXGRP)) != (S_ISGID | S_IXGRP))
		return mode;
	if (S_ISDIR(mode) || !dir || !(dir->i_mode & S_ISGID))
		return mode;
	if (in_group_or_capable(mnt_userns, dir, dir->i_gid))
		return mode;
	return umode_t(mode & ~S_ISGID);
}

extern "C" bool inode_owner_or_capable(struct user_namespace *, const struct inode *inode)
{
	if (uid_eq(current_cred()->fsuid, inode->i_uid))
		return true;
	struct user_namespace *ns = current_cred()->user_ns ? current_cred()->user_ns : &init_user_ns;
	if (!kuid_has_mapping(ns, inode->i_uid))
		return false;
	return ns_capable(ns, CAP_FOWNER);
}

extern "C" void init_special_inode(struct inode *inode, umode_t mode, dev_t rdev)
{
	inode->i_mode = mode;
	if (S_ISCHR(mode)) {
		inode->i_fop = &def_chr_fops;
		inode->i_rdev = rdev;
	} else if (S_ISBLK(mode)) {
		inode->i_fop = &def_blk_fops;
		inode->i_rdev = rdev;
	} else if (S_ISFIFO(mode)) {
		inode->i_fop = &pipefifo_fops;
	} else if (!S_ISSOCK(mode)) {
		pr_debug("init_special_inode: bogus i_mode (%o) for inode %s:%lu\n", mode, inode->i_sb->s_id,
			 inode->i_ino);
	}
}

extern "C" void inode_set_flags(struct inode *inode, unsigned int flags, unsigned int mask)
{
	WARN_ON_ONCE(flags & ~mask);
	// Some flags change without the inode lock: one processor, so the
	// update is atomic with interrupts held off.
	ovrin::irq_save_guard irq;
	inode->i_flags = (inode->i_flags & ~mask) | flags;
}

extern "C" void inode_nohighmem(struct inode *inode)
{
	inode->i_mapping->gfp_mask = GFP_USER;
}

extern "C" bool inode_needs_sync(struct inode *inode)
{
	unsigned long sbf = inode->i_sb->s_flags;
	if ((sbf & SBF_SYNCHRONOUS) || (inode->i_flags & IFLAG_SYNC))
		return true;
	if (is_dir(inode))
		return (sbf & SBF_DIRSYNC) || (inode->i_flags & IFLAG_DIRSYNC);
	return false;
}

extern "C" int bmap(struct inode *inode, u64 *block)
{
	const struct address_space_operations *a_ops = inode->i_mapping->a_ops;
	if (!a_ops || !a_ops->bmap)
		return -EINVAL;
	*block = a_ops->bmap(inode->i_mapping, static_cast<unsigned long>(*block));
	return 0;
}

extern "C" void inode_dio_begin(struct inode *inode)
{
	atomic_inc(&inode->i_dio_count);
}

extern "C" void inode_dio_end(struct inode *inode)
{
	if (atomic_dec_and_test(&inode->i_dio_count))
		wake_up_bit(&inode->i_state, dio_wakeup_bit);
}

extern "C" void inode_dio_wait(struct inode *inode)
{
	struct wait_queue_head *wq = bit_waitqueue(&inode->i_state, dio_wakeup_bit);
	struct wait_bit_queue_entry q;
	q.key = {&inode->i_state, dio_wakeup_bit, 0};
	q.wq_entry.flags = 0;
	q.wq_entry.private_ = current;
	q.wq_entry.func = wake_bit_function;
	INIT_LIST_HEAD(&q.wq_entry.entry);
	for (;;) {
		prepare_to_wait(wq, &q.wq_entry, TASK_UNINTERRUPTIBLE);
		if (!atomic_read(&inode->i_dio_count))
			break;
		schedule();
	}
	finish_wait(wq, &q.wq_entry);
}

extern "C" void lock_two_nondirectories(struct inode *a, struct inode *b)
{
	order_by_address(a, b);
	if (a && !is_dir(a))
		inode_lock(a);
	if (b && !is_dir(b) && b != a)
		inode_lock(b);
}

extern "C" void unlock_two_nondirectories(struct inode *a, struct inode *b)
{
	if (a && !is_dir(a))
		inode_unlock(a);
	if (b && !is_dir(b) && b != a)
		inode_unlock(b);
}

extern "C" void lock_two_inodes(struct inode *a, struct inode *b, unsigned int, unsigned int)
{
	if (!a || !b) {
		if (a || b)
			inode_lock(a ? a : b);
		return;
	}
	// A directory goes first; otherwise the lower address.
	if (is_dir(a) != is_dir(b)) {
		if (is_dir(b)) {
			struct inode *t = a;
			a = b;
			b = t;
		}
	} else {
		order_by_address(a, b);
	}
	inode_lock(a);
	if (b != a)
		inode_lock(b);
}
