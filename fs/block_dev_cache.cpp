// A block device's size and the page cache of its inode kept in step with
// it: the size set from the disk's capacity and its changes, the block
// size and the superblock's, syncing, invalidating and truncating the
// cached pages, and a device's file system frozen and thawed.
#include <ovrin/blkdev.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/mutex.h>
#include <ovrin/pagemap.h>
#include <ovrin/printk.h>
#include <ovrin/swap.h>
#include <ovrin/buffer_head.h>
#include <ovrin/truncate.h>
#include <ovrin/writeback.h>

#include "block_dev_internal.h"

extern "C" {

void bd_set_nr_sectors(struct block_device *bdev, sector_t sectors)
{
	spin_lock(&bdev->bd_size_lock);
	i_size_write(bdev->bd_inode, loff_t(sectors) << 9);
	spin_unlock(&bdev->bd_size_lock);
}

unsigned bdev_logical_block_size(struct block_device *bdev)
{
	struct request_queue *q = bdev->bd_disk ? bdev->bd_disk->queue : nullptr;
	if (q && q->limits.logical_block_size)
		return q->limits.logical_block_size;
	return 512;
}

void check_disk_size_change(struct gendisk *disk, struct block_device *bdev, bool verbose)
{
	loff_t disk_size = loff_t(get_capacity(disk)) << 9;
	spin_lock(&bdev->bd_size_lock);
	loff_t bdev_size = i_size_read(bdev->bd_inode);
	if (disk_size != bdev_size) {
		if (verbose)
			pr_info("%s: detected capacity change from %lld to %lld\n", disk->disk_name,
				(long long)bdev_size, (long long)disk_size);
		i_size_write(bdev->bd_inode, disk_size);
	}
	spin_unlock(&bdev->bd_size_lock);
	if (bdev_size > disk_size && __invalidate_device(bdev, false))
		pr_warn("VFS: busy inodes on resized disk %s\n", disk->disk_name);
}

int __sync_blockdev(struct block_device *bdev, int wait)
{
	if (!bdev)
		return 0;
	if (!wait)
		return filemap_flush(bdev->bd_inode->i_mapping);
	return filemap_write_and_wait_range(bdev->bd_inode->i_mapping, 0, LLONG_MAX);
}

int sync_blockdev(struct block_device *bdev)
{
	return __sync_blockdev(bdev, 1);
}

void kill_bdev(struct block_device *bdev)
{
	struct address_space *mapping = bdev->bd_inode->i_mapping;
	if (!mapping->nrpages && !mapping->nrexceptional)
		return;
	invalidate_bh_lrus();
	truncate_inode_pages(mapping, 0);
}

void invalidate_bdev(struct block_device *bdev)
{
	struct address_space *mapping = bdev->bd_inode->i_mapping;
	if (!mapping->nrpages)
		return;
	invalidate_bh_lrus();
	lru_add_drain_all();
	invalidate_mapping_pages(mapping, 0, ~0UL);
}

int __invalidate_device(struct block_device *bdev, bool kill_dirty)
{
	int res = 0;
	struct super_block *sb = user_get_super(bdev->bd_dev);
	if (sb) {
		shrink_dcache_sb(sb);
		res = invalidate_inodes(sb, kill_dirty);
		drop_super(sb);
	}
	invalidate_bdev(bdev);
	return res;
}

int set_blocksize(struct block_device *bdev, int size)
{
	if (size > int(PAGE_SIZE) || size < 512 || (size & (size - 1)))
		return -EINVAL;
	if (unsigned(size) < bdev_logical_block_size(bdev))
		return -EINVAL;
	if (bdev->bd_inode->i_blkbits != blksize_bits(unsigned(size))) {
		sync_blockdev(bdev);
		bdev->bd_inode->i_blkbits = u8(blksize_bits(unsigned(size)));
		kill_bdev(bdev);
	}
	return 0;
}

unsigned block_size(struct block_device *bdev)
{
	return 1U << bdev->bd_inode->i_blkbits;
}

int sb_set_blocksize(struct super_block *sb, int size)
{
	if (set_blocksize(sb->s_bdev, size))
		return 0;
	sb->s_blocksize = unsigned(size);
	sb->s_blocksize_bits = u8(blksize_bits(unsigned(size)));
	return size;
}

int sb_min_blocksize(struct super_block *sb, int size)
{
	int minsize = int(bdev_logical_block_size(sb->s_bdev));
	return sb_set_blocksize(sb, size < minsize ? minsize : size);
}

void revalidate_disk_size(struct gendisk *disk, bool verbose)
{
	if (disk->flags & DISK_FL_HIDDEN)
		return;
	struct block_device *bdev = bdget_disk(disk, 0);
	if (bdev) {
		check_disk_size_change(disk, bdev, verbose);
		bdput(bdev);
	}
}

int fsync_bdev(struct block_device *bdev)
{
	struct super_block *sb = user_get_super(bdev->bd_dev);
	if (sb) {
		int res = sync_filesystem(sb);
		drop_super(sb);
		return res;
	}
	return sync_blockdev(bdev);
}

int truncate_bdev_range(struct block_device *bdev, unsigned mode, loff_t lstart, loff_t lend)
{
	// A device another holder has claimed keeps its dirty pages: only
	// the clean ones go.
	void *holder = reinterpret_cast<void *>(&truncate_bdev_range);
	if (!(mode & FMODE_EXCL)) {
		int err = bd_prepare_to_claim(bdev, bdev->bd_contains, holder);
		if (err)
			return invalidate_inode_pages2_range(bdev->bd_inode->i_mapping,
							     (unsigned long)(lstart >> PAGE_SHIFT),
							     (unsigned long)(lend >> PAGE_SHIFT));
	}
	truncate_inode_pages_range(bdev->bd_inode->i_mapping, lstart, lend);
	if (!(mode & FMODE_EXCL))
		bd_abort_claiming(bdev, bdev->bd_contains, holder);
	return 0;
}

struct super_block *freeze_bdev(struct block_device *bdev)
{
	mutex_lock(&bdev->bd_fsfreeze_mutex);
	if (++bdev->bd_fsfreeze_count > 1) {
		// Frozen already: the caller only learns which superblock.
		struct super_block *sb = get_super(bdev);
		if (sb)
			drop_super(sb);
		mutex_unlock(&bdev->bd_fsfreeze_mutex);
		return sb;
	}
	struct super_block *sb = get_active_super(bdev);
	if (sb) {
		int error = sb->s_op && sb->s_op->freeze_super ? sb->s_op->freeze_super(sb) : freeze_super(sb);
		deactivate_super(sb);
		if (error) {
			bdev->bd_fsfreeze_count--;
			mutex_unlock(&bdev->bd_fsfreeze_mutex);
			return static_cast<struct super_block *>(ERR_PTR(error));
		}
	}
	sync_blockdev(bdev);
	mutex_unlock(&bdev->bd_fsfreeze_mutex);
	return sb;
}

int thaw_bdev(struct block_device *bdev, struct super_block *sb)
{
	int error = 0;
	mutex_lock(&bdev->bd_fsfreeze_mutex);
	if (!bdev->bd_fsfreeze_count) {
		error = -EINVAL;
	} else if (--bdev->bd_fsfreeze_count == 0 && sb) {
		error = sb->s_op && sb->s_op->thaw_super ? sb->s_op->thaw_super(sb) : thaw_super(sb);
		if (error)
			bdev->bd_fsfreeze_count++;
	}
	mutex_unlock(&bdev->bd_fsfreeze_mutex);
	return error;
}

} // extern "C"
