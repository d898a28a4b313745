// Flushing to storage on request: the whole system (sync), one file
// system (syncfs and sync_filesystem), one file (fsync, fdatasync and
// vfs_fsync_range), a byte range with fine control (sync_file_range2),
// and the emergency sync of the reboot paths.  The writing itself is the
// page cache's and the inodes' own; this file fixes the order of passes.
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/errseq.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/pagemap.h>
#include <ovrin/printk.h>
#include <ovrin/rwsem.h>
#include <ovrin/slab.h>
#include <ovrin/syscalls.h>
#include <ovrin/workqueue.h>
#include <ovrin/writeback.h>

namespace {

// sync_file_range's flags.
constexpr unsigned int SFR_WAIT_BEFORE = 0x1;
constexpr unsigned int SFR_WRITE = 0x2;
constexpr unsigned int SFR_WAIT_AFTER = 0x4;
// What the page cache of this 32-bit build can address.
constexpr loff_t PAGE_CACHE_LIMIT = loff_t(1) << 44;
constexpr loff_t LLONG_MAX_ = 0x7fffffffffffffffLL;

bool sb_readonly(const struct super_block *sb)
{
	return sb->s_flags & SBF_READONLY;
}

// The inodes are written by the flushers of the superblock's device:
// without waiting (the device's flusher starts on them), or written and
// waited for, with the inodes that were already under writeback.
int sync_fs_pass(struct super_block *sb, int wait)
{
	if (wait)
		sync_inodes_sb(sb);
	else
		writeback_inodes_sb(sb, WB_REASON_SYNC);
	if (sb->s_op->sync_fs) {
		int ret = sb->s_op->sync_fs(sb, wait);
		if (ret)
			return ret;
	}
	return __sync_blockdev(sb->s_bdev, wait);
}

void sync_inodes_one_sb(struct super_block *sb, void *)
{
	if (!sb_readonly(sb))
		sync_inodes_sb(sb);
}

void sync_fs_one_sb(struct super_block *sb, void *arg)
{
	if (!sb_readonly(sb) && !(sb->s_iflags & SBI_SKIP_SYNC) && sb->s_op->sync_fs)
		sb->s_op->sync_fs(sb, *static_cast<int *>(arg));
}

// Devices' own caches: written after the file systems above them.
void fdatawrite_one_bdev(struct block_device *bdev, void *)
{
	filemap_fdatawrite(bdev->bd_inode->i_mapping);
}

void fdatawait_one_bdev(struct block_device *bdev, void *)
{
	// Errors stay recorded for the device's own fsync callers.
	filemap_fdatawait_keep_errors(bdev->bd_inode->i_mapping);
}

void do_sync_work(struct work_struct *work)
{
	int nowait = 0;
	for (int pass = 0; pass < 2; pass++) {
		iterate_supers(sync_inodes_one_sb, nullptr);
		iterate_supers(sync_fs_one_sb, &nowait);
		iterate_bdevs(fdatawrite_one_bdev, nullptr);
	}
	pr_info("Emergency Sync complete\n");
	kfree(work);
}

long do_fsync(unsigned int fd, int datasync)
{
	struct fd f = fdget(fd);
	if (!f.file)
		return -EBADF;
	long ret = vfs_fsync(f.file, datasync);
	fdput(f);
	return ret;
}

} // namespace

extern "C" {

int sync_filesystem(struct super_block *sb)
{
	WARN_ON(!rwsem_is_locked(&sb->s_umount));
	if (sb_readonly(sb))
		return 0;
	int ret = sync_fs_pass(sb, 0);
	if (ret)
		return ret;
	return sync_fs_pass(sb, 1);
}

int vfs_fsync_range(struct file *file, loff_t start, loff_t end, int datasync)
{
	struct inode *inode = file->f_mapping->host;
	if (!file->f_op->fsync)
		return -EINVAL;
	// A full sync writes a lazily kept time stamp too.
	if (!datasync && (inode->i_state & I_DIRTY_TIME))
		__mark_inode_dirty(inode, I_DIRTY_SYNC);
	return file->f_op->fsync(file, start, end, datasync);
}

int vfs_fsync(struct file *file, int datasync)
{
	return vfs_fsync_range(file, 0, LLONG_MAX_, datasync);
}

void ksys_sync(void)
{
	int nowait = 0, wait = 1;
	wakeup_flusher_threads(WB_REASON_SYNC);
	iterate_supers(sync_inodes_one_sb, nullptr);
	iterate_supers(sync_fs_one_sb, &nowait);
	iterate_supers(sync_fs_one_sb, &wait);
	iterate_bdevs(fdatawrite_one_bdev, nullptr);
	iterate_bdevs(fdatawait_one_bdev, nullptr);
	if (unlikely(laptop_mode))
		laptop_sync_completion();
}

void emergency_sync(void)
{
	auto *work = static_cast<struct work_struct *>(kmalloc(sizeof(struct work_struct), GFP_ATOMIC));
	if (work) {
		INIT_WORK(work, do_sync_work);
		schedule_work(work);
	}
}

int sync_file_range(struct file *file, loff_t offset, loff_t nbytes, unsigned int flags)
{
	if (flags & ~(SFR_WAIT_BEFORE | SFR_WRITE | SFR_WAIT_AFTER))
		return -EINVAL;
	loff_t endbyte = loff_t(u64(offset) + u64(nbytes));
	if (offset < 0 || endbyte < 0 || endbyte < offset)
		return -EINVAL;
	if (offset >= PAGE_CACHE_LIMIT)
		return 0;
	if (endbyte >= PAGE_CACHE_LIMIT)
		nbytes = 0;
	if (nbytes == 0)
		endbyte = LLONG_MAX_;
	else
		endbyte--;
	umode_t i_mode = file_inode(file)->i_mode;
	if (!S_ISREG(i_mode) && !S_ISBLK(i_mode) && !S_ISDIR(i_mode) && !S_ISLNK(i_mode))
		return -ESPIPE;
	int ret;
	if (flags & SFR_WAIT_BEFORE) {
		ret = file_fdatawait_range(file, offset, endbyte);
		if (ret < 0)
			return ret;
	}
	if (flags & SFR_WRITE) {
		int sync_mode = (flags & (SFR_WAIT_BEFORE | SFR_WRITE | SFR_WAIT_AFTER)) ==
						(SFR_WAIT_BEFORE | SFR_WRITE | SFR_WAIT_AFTER)
					? WB_SYNC_ALL
					: WB_SYNC_NONE;
		ret = __filemap_fdatawrite_range(file->f_mapping, offset, endbyte, sync_mode);
		if (ret < 0)
			return ret;
	}
	if (flags & SFR_WAIT_AFTER)
		return file_fdatawait_range(file, offset, endbyte);
	return 0;
}

int ksys_sync_file_range(int fd, loff_t offset, loff_t nbytes, unsigned int flags)
{
	struct fd f = fdget(unsigned(fd));
	if (!f.file)
		return -EBADF;
	int ret = sync_file_range(f.file, offset, nbytes, flags);
	fdput(f);
	return ret;
}

long sys_sync(void)
{
	ksys_sync();
	return 0;
}

long sys_fsync(unsigned int fd)
{
	return do_fsync(fd, 0);
}

long sys_fdatasync(unsigned int fd)
{
	return do_fsync(fd, 1);
}

long sys_syncfs(int fd)
{
	struct fd f = fdget(unsigned(fd));
	if (!f.file)
		return -EBADF;
	struct super_block *sb = f.file->f_path.dentry->d_sb;
	down_read(&sb->s_umount);
	int ret = sync_filesystem(sb);
	up_read(&sb->s_umount);
	int ret2 = errseq_check_and_advance(&sb->s_wb_err, &f.file->f_sb_err);
	fdput(f);
	return ret ? ret : ret2;
}

long sys_sync_file_range2(int fd, unsigned int flags, loff_t offset, loff_t nbytes)
{
	return ksys_sync_file_range(fd, offset, nbytes, flags);
}

} // extern "C"
