// Block device objects: one per whole disk or partition, sharing its
// allocation with an inode of the internal "bdev" file system whose page
// cache is the device's.  Look-up by device number, the links of device
// nodes, exclusive claims, open and close with the whole disk and its
// partitions kept in step, the devices with cached pages walked, the links
// of stacked disks to their holders, and what swap and the page cache ask
// of the device.  A device's size, block size and cached pages are
// block_dev_cache.cpp's.
#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/device_cgroup.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_services.h>
#include <ovrin/gfp.h>
#include <ovrin/kdev_t.h>
#include <ovrin/libfs.h>
#include <ovrin/mount.h>
#include <ovrin/mutex.h>
#include <ovrin/namei.h>
#include <ovrin/pagemap.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/slab.h>
#include <ovrin/swap.h>
#include <ovrin/sysfs.h>
#include <ovrin/buffer_head.h>
#include <ovrin/truncate.h>
#include <ovrin/wait_bit.h>
#include <ovrin/writeback.h>

#include "block_dev_internal.h"

namespace {

constexpr unsigned long BDEVFS_MAGIC = 0x62646576;

struct bdev_inode {
	struct block_device bdev;
	struct inode vfs_inode;
};

constinit struct kmem_cache *bdev_cachep = nullptr;
constinit struct vfsmount *bd_mnt = nullptr;

struct bdev_inode *BDEV_I(struct inode *inode)
{
	return container_of(inode, struct bdev_inode, vfs_inode);
}

struct inode *bdev_alloc_inode(struct super_block *)
{
	auto *ei = static_cast<struct bdev_inode *>(kmem_cache_alloc(bdev_cachep, GFP_KERNEL));
	return ei ? &ei->vfs_inode : nullptr;
}

void bdev_free_inode(struct inode *inode)
{
	kmem_cache_free(bdev_cachep, BDEV_I(inode));
}

void init_once(void *data)
{
	auto *ei = static_cast<struct bdev_inode *>(data);
	struct block_device *bdev = &ei->bdev;
	memset(bdev, 0, sizeof(*bdev));
	mutex_init(&bdev->bd_mutex);
	mutex_init(&bdev->bd_fsfreeze_mutex);
	INIT_LIST_HEAD(&bdev->bd_holder_disks);
	spin_lock_init(&bdev->bd_size_lock);
	bdev->bd_bdi = &noop_backing_dev_info;
	inode_init_once(&ei->vfs_inode);
}

void bdev_evict_inode(struct inode *inode)
{
	struct block_device *bdev = &BDEV_I(inode)->bdev;
	truncate_inode_pages_final(&inode->i_data);
	invalidate_inode_buffers(inode);
	clear_inode(inode);
	if (bdev->bd_bdi != &noop_backing_dev_info) {
		bdi_put(bdev->bd_bdi);
		bdev->bd_bdi = &noop_backing_dev_info;
	}
}

constinit const struct super_operations bdev_sops = {
	.alloc_inode = bdev_alloc_inode,
	.free_inode = bdev_free_inode,
	.drop_inode = generic_delete_inode,
	.evict_inode = bdev_evict_inode,
	.statfs = simple_statfs,
};

int bd_init_fs_context(struct fs_context *fc)
{
	struct pseudo_fs_context *ctx = init_pseudo(fc, BDEVFS_MAGIC);
	if (!ctx)
		return -ENOMEM;
	fc->s_iflags |= SBI_CGROUPWB;
	ctx->ops = &bdev_sops;
	return 0;
}

// Filled in at start-up, so that it takes no initialised data.
constinit struct file_system_type bd_type = {};

int bdev_test(struct inode *inode, void *data)
{
	return BDEV_I(inode)->bdev.bd_dev == *static_cast<dev_t *>(data);
}

int bdev_set(struct inode *inode, void *data)
{
	BDEV_I(inode)->bdev.bd_dev = *static_cast<dev_t *>(data);
	return 0;
}

// The partition marker a partition's claim leaves on its whole disk.
bool bd_may_claim(struct block_device *bdev, struct block_device *whole, void *holder);
void *const partition_marker = reinterpret_cast<void *>(&bd_may_claim);

bool bd_may_claim(struct block_device *bdev, struct block_device *whole, void *holder)
{
	if (bdev->bd_holder == holder)
		return true;
	if (bdev->bd_holder)
		return false;
	if (bdev == whole)
		return true;
	return !whole->bd_holder || whole->bd_holder == partition_marker;
}

void bd_clear_claiming(struct block_device *whole, void *holder)
{
	BUG_ON(whole->bd_claiming != holder);
	whole->bd_claiming = nullptr;
	wake_up_bit(&whole->bd_claiming, 0);
}

void bd_finish_claiming(struct block_device *bdev, struct block_device *whole, void *holder)
{
	BUG_ON(!bd_may_claim(bdev, whole, holder));
	whole->bd_holders++;
	whole->bd_holder = partition_marker;
	bdev->bd_holders++;
	bdev->bd_holder = holder;
	bd_clear_claiming(whole, holder);
}

void set_init_blocksize(struct block_device *bdev)
{
	unsigned bsize = bdev_logical_block_size(bdev);
	loff_t size = i_size_read(bdev->bd_inode);
	while (bsize < PAGE_SIZE) {
		if (size & bsize)
			break;
		bsize <<= 1;
	}
	bdev->bd_inode->i_blkbits = u8(blksize_bits(bsize));
}

void put_disk_part(struct block_device *bdev)
{
	disk_put_part(bdev->bd_part);
	bdev->bd_part = nullptr;
}

void __blkdev_put(struct block_device *bdev, unsigned mode, int for_part);

// The driver's open of a whole disk, with the partition rescan it may ask
// for; -ERESTARTSYS is the driver's own and left to the caller.
int whole_disk_open(struct block_device *bdev, struct gendisk *disk, unsigned mode)
{
	int ret = 0;
	if (disk->fops->open)
		ret = disk->fops->open(bdev, mode);
	if (test_bit(DISK_STATE_NEED_PART_SCAN, &disk->state) && (!ret || ret == -ENOMEDIUM))
		bdev_disk_changed(bdev, ret == -ENOMEDIUM);
	return ret;
}

int __blkdev_get(struct block_device *bdev, unsigned mode, void *holder, int for_part)
{
	for (;;) {
		struct block_device *whole = nullptr;
		struct block_device *claiming;
		bool unblock_events = true;
		bool first;
		int partno;
		int ret;

		struct gendisk *disk = get_gendisk(bdev->bd_dev, &partno);
		if (!disk)
			return -ENXIO;
		if (hlist_unhashed(&bdev->bd_inode->i_hash)) {
			put_disk_and_module(disk);
			return -ENXIO;
		}
		if (partno) {
			whole = bdget_disk(disk, 0);
			if (!whole) {
				put_disk_and_module(disk);
				return -ENOMEM;
			}
		}
		claiming = nullptr;
		if (!for_part && (mode & FMODE_EXCL)) {
			WARN_ON_ONCE(!holder);
			claiming = whole ? whole : bdev;
			ret = bd_prepare_to_claim(bdev, claiming, holder);
			if (ret) {
				if (whole)
					bdput(whole);
				put_disk_and_module(disk);
				return ret;
			}
		}

		disk_block_events(disk);
		mutex_lock(&bdev->bd_mutex);
		first = !bdev->bd_openers;
		ret = 0;
		if (first) {
			bdev->bd_disk = disk;
			bdev->bd_contains = bdev;
			bdev->bd_partno = u8(partno);
			if (!partno) {
				bdev->bd_part = disk_get_part(disk, partno);
				if (!bdev->bd_part) {
					ret = -ENXIO;
					goto out_clear;
				}
				ret = whole_disk_open(bdev, disk, mode);
				if (!ret) {
					bd_set_nr_sectors(bdev, get_capacity(disk));
					set_init_blocksize(bdev);
				}
				if (ret)
					goto out_clear;
			} else {
				BUG_ON(for_part);
				ret = __blkdev_get(whole, mode, nullptr, 1);
				if (ret)
					goto out_clear;
				bdev->bd_contains = bdgrab(whole);
				bdev->bd_part = disk_get_part(disk, partno);
				if (!(disk->flags & DISK_FL_UP) || !bdev->bd_part || !bdev->bd_part->nr_sects) {
					ret = -ENXIO;
					goto out_clear;
				}
				bd_set_nr_sectors(bdev, bdev->bd_part->nr_sects);
				set_init_blocksize(bdev);
			}
			if (bdev->bd_bdi == &noop_backing_dev_info && disk->queue && disk->queue->backing_dev_info) {
				bdev->bd_bdi = disk->queue->backing_dev_info;
				kref_get(&bdev->bd_bdi->refcnt);
			}
		} else if (bdev->bd_contains == bdev) {
			ret = whole_disk_open(bdev, disk, mode);
			if (ret)
				goto out_unlock;
		}
		bdev->bd_openers++;
		if (for_part)
			bdev->bd_part_count++;
		if (claiming) {
			bd_finish_claiming(bdev, claiming, holder);
			if ((mode & FMODE_WRITE) && !bdev->bd_write_holder &&
			    (disk->flags & DISK_FL_BLOCK_EVENTS_ON_EXCL_WRITE)) {
				bdev->bd_write_holder = true;
				unblock_events = false;
			}
		}
		mutex_unlock(&bdev->bd_mutex);
		if (unblock_events)
			disk_unblock_events(disk);
		if (!first)
			put_disk_and_module(disk);
		if (whole)
			bdput(whole);
		return 0;

out_clear:
		put_disk_part(bdev);
		bdev->bd_disk = nullptr;
		if (bdev != bdev->bd_contains && bdev->bd_contains)
			__blkdev_put(bdev->bd_contains, mode, 1);
		bdev->bd_contains = nullptr;
out_unlock:
		if (claiming)
			bd_abort_claiming(bdev, claiming, holder);
		mutex_unlock(&bdev->bd_mutex);
		disk_unblock_events(disk);
		if (whole)
			bdput(whole);
		put_disk_and_module(disk);
		if (ret != -ERESTARTSYS)
			return ret;
	}
}

void write_dirty_bdev_inode(struct block_device *bdev)
{
	static struct ratelimit_state rs;
	struct inode *inode = bdev->bd_inode;
	while (inode->i_state & (I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES)) {
		int ret = write_inode_now(inode, true);
		if (ret) {
			if (!rs.interval)
				rs = RATELIMIT_STATE_INIT(DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
			char name[DISK_NAME_LEN];
			if (__ratelimit(&rs))
				pr_warn("VFS: Dirty inode writeback failed for block device %s (err=%d).\n",
					bdevname(bdev, name), ret);
		}
	}
}

void __blkdev_put(struct block_device *bdev, unsigned mode, int for_part)
{
	for (;;) {
		struct gendisk *disk = bdev->bd_disk;
		struct block_device *victim = nullptr;

		if (bdev->bd_openers == 1)
			sync_blockdev(bdev);
		mutex_lock(&bdev->bd_mutex);
		if (for_part)
			bdev->bd_part_count--;
		if (!--bdev->bd_openers) {
			WARN_ON_ONCE(bdev->bd_holders);
			sync_blockdev(bdev);
			kill_bdev(bdev);
			write_dirty_bdev_inode(bdev);
		}
		if (bdev->bd_contains == bdev && disk->fops->release)
			disk->fops->release(disk, mode);
		if (!bdev->bd_openers) {
			put_disk_part(bdev);
			bdev->bd_disk = nullptr;
			if (bdev != bdev->bd_contains)
				victim = bdev->bd_contains;
			bdev->bd_contains = nullptr;
			put_disk_and_module(disk);
		}
		mutex_unlock(&bdev->bd_mutex);
		bdput(bdev);
		if (!victim)
			return;
		bdev = victim;
		for_part = 1;
	}
}

// One stacked disk built on a device, with how many times it was linked.
struct bd_holder_disk {
	struct list_head list;
	struct gendisk *disk;
	int refcnt;
};

struct bd_holder_disk *bd_find_holder_disk(struct block_device *bdev, struct gendisk *disk)
{
	struct bd_holder_disk *holder;
	list_for_each_entry(holder, &bdev->bd_holder_disks, list)
		if (holder->disk == disk)
			return holder;
	return nullptr;
}

} // namespace

extern "C" {

constinit struct super_block *blockdev_superblock = nullptr;

struct block_device *I_BDEV(struct inode *inode)
{
	return &BDEV_I(inode)->bdev;
}

struct block_device *bdget(dev_t dev)
{
	struct inode *inode = iget5_locked(blockdev_superblock, MAJOR(dev) + MINOR(dev), bdev_test, bdev_set, &dev);
	if (!inode)
		return nullptr;
	struct block_device *bdev = &BDEV_I(inode)->bdev;
	if (inode->i_state & I_NEW) {
		bdev->bd_contains = nullptr;
		bdev->bd_super = nullptr;
		bdev->bd_inode = inode;
		bdev->bd_part_count = 0;
		inode->i_mode = S_IFBLK;
		inode->i_rdev = dev;
		inode->i_bdev = bdev;
		inode->i_data.a_ops = &def_blk_aops;
		mapping_set_gfp_mask(&inode->i_data, GFP_USER);
		unlock_new_inode(inode);
	}
	return bdev;
}

void bdev_unhash_inode(dev_t dev)
{
	if (!blockdev_superblock)
		return;
	struct inode *inode = ilookup5(blockdev_superblock, MAJOR(dev) + MINOR(dev), bdev_test, &dev);
	if (inode) {
		__remove_inode_hash(inode);
		iput(inode);
	}
}

struct block_device *bdgrab(struct block_device *bdev)
{
	ihold(bdev->bd_inode);
	return bdev;
}

void bdput(struct block_device *bdev)
{
	iput(bdev->bd_inode);
}

struct block_device *bd_acquire(struct inode *inode)
{
	struct block_device *bdev = inode->i_bdev;
	if (bdev && !hlist_unhashed(&bdev->bd_inode->i_hash)) {
		bdgrab(bdev);
		return bdev;
	}
	// A removed device's object is stale: the next open finds a new one.
	if (bdev)
		bd_forget(inode);
	bdev = bdget(inode->i_rdev);
	if (bdev && !inode->i_bdev) {
		bdgrab(bdev);
		inode->i_bdev = bdev;
		inode->i_mapping = bdev->bd_inode->i_mapping;
	}
	return bdev;
}

void bd_forget(struct inode *inode)
{
	struct block_device *bdev = nullptr;
	if (inode->i_sb != blockdev_superblock)
		bdev = inode->i_bdev;
	inode->i_bdev = nullptr;
	inode->i_mapping = &inode->i_data;
	if (bdev)
		bdput(bdev);
}

int bd_prepare_to_claim(struct block_device *bdev, struct block_device *whole, void *holder)
{
	for (;;) {
		if (!bd_may_claim(bdev, whole, holder))
			return -EBUSY;
		if (!whole->bd_claiming) {
			whole->bd_claiming = holder;
			return 0;
		}
		// Another claim is half-way: wait for it to end, then look again.
		wait_on_bit(reinterpret_cast<unsigned long *>(&whole->bd_claiming), 0, TASK_UNINTERRUPTIBLE);
	}
}

void bd_abort_claiming(struct block_device *, struct block_device *whole, void *holder)
{
	bd_clear_claiming(whole, holder);
}

int blkdev_get(struct block_device *bdev, unsigned mode, void *holder)
{
	int ret = 0;
	if (bdev->bd_inode->i_rdev) {
		unsigned access =
			((mode & FMODE_READ) ? DEVCG_ACC_READ : 0) | ((mode & FMODE_WRITE) ? DEVCG_ACC_WRITE : 0);
		ret = devcgroup_check_permission(DEVCG_DEV_BLOCK, MAJOR(bdev->bd_inode->i_rdev),
						 MINOR(bdev->bd_inode->i_rdev), access);
	}
	if (!ret)
		ret = __blkdev_get(bdev, mode, holder, 0);
	if (ret)
		bdput(bdev);
	return ret;
}

struct block_device *blkdev_get_by_dev(dev_t dev, unsigned mode, void *holder)
{
	struct block_device *bdev = bdget(dev);
	if (!bdev)
		return static_cast<struct block_device *>(ERR_PTR(-ENOMEM));
	int err = blkdev_get(bdev, mode, holder);
	if (err)
		return static_cast<struct block_device *>(ERR_PTR(err));
	return bdev;
}

struct block_device *lookup_bdev(const char *pathname)
{
	if (!pathname || !*pathname)
		return static_cast<struct block_device *>(ERR_PTR(-EINVAL));
	struct path path;
	int error = kern_path(pathname, WALK_FOLLOW, &path);
	if (error)
		return static_cast<struct block_device *>(ERR_PTR(error));
	struct inode *inode = d_inode(path.dentry);
	struct block_device *bdev;
	if (!S_ISBLK(inode->i_mode))
		error = -ENOTBLK;
	else if (!may_open_dev(&path))
		error = -EACCES;
	else if (!(bdev = bd_acquire(inode)))
		error = -ENOMEM;
	path_put(&path);
	if (error)
		return static_cast<struct block_device *>(ERR_PTR(error));
	return bdev;
}

struct block_device *blkdev_get_by_path(const char *path, unsigned mode, void *holder)
{
	struct block_device *bdev = lookup_bdev(path);
	if (IS_ERR(bdev))
		return bdev;
	int err = blkdev_get(bdev, mode, holder);
	if (err)
		return static_cast<struct block_device *>(ERR_PTR(err));
	if ((mode & FMODE_WRITE) && bdev_read_only(bdev)) {
		blkdev_put(bdev, mode);
		return static_cast<struct block_device *>(ERR_PTR(-EACCES));
	}
	return bdev;
}

void blkdev_put(struct block_device *bdev, unsigned mode)
{
	mutex_lock(&bdev->bd_mutex);
	if (mode & FMODE_EXCL) {
		struct block_device *whole = bdev->bd_contains;
		WARN_ON_ONCE(--bdev->bd_holders < 0);
		WARN_ON_ONCE(--whole->bd_holders < 0);
		bool bdev_free = !bdev->bd_holders;
		if (bdev_free)
			bdev->bd_holder = nullptr;
		if (!whole->bd_holders)
			whole->bd_holder = nullptr;
		if (bdev_free && bdev->bd_write_holder) {
			disk_unblock_events(bdev->bd_disk);
			bdev->bd_write_holder = false;
		}
	}
	disk_flush_events(bdev->bd_disk, DISK_EVENT_MEDIA_CHANGE);
	mutex_unlock(&bdev->bd_mutex);
	__blkdev_put(bdev, mode, 0);
}

int bdev_disk_changed(struct block_device *bdev, bool invalidate)
{
	struct gendisk *disk = bdev->bd_disk;
	if (!(disk->flags & DISK_FL_UP))
		return -ENXIO;
	int ret;
	do {
		ret = blk_drop_partitions(bdev);
		if (ret)
			return ret;
		clear_bit(DISK_STATE_NEED_PART_SCAN, &disk->state);
		if (invalidate) {
			bool partitionable = ((disk->flags & DISK_FL_EXT_DEVT) || disk->minors > 1) &&
					     !(disk->flags & DISK_FL_NO_PART_SCAN);
			if (partitionable || !(disk->flags & DISK_FL_REMOVABLE))
				set_capacity(disk, 0);
		} else if (disk->fops->revalidate_disk) {
			disk->fops->revalidate_disk(disk);
		}
		check_disk_size_change(disk, bdev, !invalidate);
		if (get_capacity(disk))
			ret = blk_add_partitions(disk, bdev);
		// A disk that lost its media has no directory to tell yet.
	} while (ret == -EAGAIN);
	return ret;
}

// The devices' inodes with cached pages, each held while visited.
void iterate_bdevs(void (*func)(struct block_device *, void *), void *arg)
{
	struct inode *inode, *old_inode = nullptr;
	list_for_each_entry(inode, &blockdev_superblock->s_inodes, i_sb_list) {
		if ((inode->i_state & (I_FREEING | I_WILL_FREE | I_NEW)) || !inode->i_mapping->nrpages)
			continue;
		__iget(inode);
		iput(old_inode);
		old_inode = inode;
		struct block_device *bdev = I_BDEV(inode);
		mutex_lock(&bdev->bd_mutex);
		if (bdev->bd_openers)
			func(bdev, arg);
		mutex_unlock(&bdev->bd_mutex);
	}
	iput(old_inode);
}

long nr_blockdev_pages(void)
{
	long ret = 0;
	struct inode *inode;
	list_for_each_entry(inode, &blockdev_superblock->s_inodes, i_sb_list)
		ret += long(inode->i_mapping->nrpages);
	return ret;
}

int bd_link_disk_holder(struct block_device *bdev, struct gendisk *disk)
{
	int ret = 0;
	mutex_lock(&bdev->bd_mutex);
	WARN_ON_ONCE(!bdev->bd_holder);
	struct kobject *holder_dir = bdev->bd_part ? bdev->bd_part->holder_dir : nullptr;
	struct kobject *part_kobj = bdev->bd_part ? bdev->bd_part->dev_kobj : nullptr;
	struct kobject *disk_kobj = disk->part0.dev_kobj;
	// Without its directories the device cannot show the link; the
	// stacking itself still works.
	if (WARN_ON(!disk->slave_dir || !holder_dir || !part_kobj || !disk_kobj))
		goto out;
	{
		struct bd_holder_disk *holder = bd_find_holder_disk(bdev, disk);
		if (holder) {
			holder->refcnt++;
			goto out;
		}
		holder = static_cast<struct bd_holder_disk *>(kzalloc(sizeof(*holder), GFP_KERNEL));
		if (!holder) {
			ret = -ENOMEM;
			goto out;
		}
		INIT_LIST_HEAD(&holder->list);
		holder->disk = disk;
		holder->refcnt = 1;
		ret = sysfs_create_link(disk->slave_dir, part_kobj, kobject_name(part_kobj));
		if (ret)
			goto out_free;
		ret = sysfs_create_link(holder_dir, disk_kobj, kobject_name(disk_kobj));
		if (ret) {
			sysfs_remove_link(disk->slave_dir, kobject_name(part_kobj));
			goto out_free;
		}
		// The holders directory goes with the partition; keep it while
		// the link in it exists.
		kobject_get(holder_dir);
		list_add(&holder->list, &bdev->bd_holder_disks);
		goto out;
out_free:
		kfree(holder);
	}
out:
	mutex_unlock(&bdev->bd_mutex);
	return ret;
}

void bd_unlink_disk_holder(struct block_device *bdev, struct gendisk *disk)
{
	mutex_lock(&bdev->bd_mutex);
	struct bd_holder_disk *holder = bd_find_holder_disk(bdev, disk);
	if (!WARN_ON_ONCE(holder == nullptr) && !--holder->refcnt) {
		struct kobject *holder_dir = bdev->bd_part->holder_dir;
		sysfs_remove_link(disk->slave_dir, kobject_name(bdev->bd_part->dev_kobj));
		sysfs_remove_link(holder_dir, kobject_name(disk->part0.dev_kobj));
		kobject_put(holder_dir);
		list_del_init(&holder->list);
		kfree(holder);
	}
	mutex_unlock(&bdev->bd_mutex);
}

// The queue has no integrity profiles, so only a driver without rw_page
// sends the caller back to bios.
int bdev_read_page(struct block_device *bdev, sector_t sector, struct page *page)
{
	const struct block_device_operations *ops = bdev->bd_disk->fops;
	if (!ops->rw_page)
		return -EOPNOTSUPP;
	int result = blk_queue_enter(bdev->bd_disk->queue, 0);
	if (result)
		return result;
	result = ops->rw_page(bdev, sector + bdev->bd_part->start_sect, page, REQ_OP_READ);
	blk_queue_exit(bdev->bd_disk->queue);
	return result;
}

int bdev_write_page(struct block_device *bdev, sector_t sector, struct page *page, struct writeback_control *)
{
	const struct block_device_operations *ops = bdev->bd_disk->fops;
	if (!ops->rw_page)
		return -EOPNOTSUPP;
	int result = blk_queue_enter(bdev->bd_disk->queue, 0);
	if (result)
		return result;
	set_page_writeback(page);
	result = ops->rw_page(bdev, sector + bdev->bd_part->start_sect, page, REQ_OP_WRITE);
	if (result) {
		end_page_writeback(page);
	} else {
		clean_page_buffers(page);
		unlock_page(page);
	}
	blk_queue_exit(bdev->bd_disk->queue);
	return result;
}

// What swap and the page cache ask of a device's queue and driver.
bool bdev_nonrot(struct block_device *bdev)
{
	return blk_queue_flag(bdev_get_queue(bdev), QUEUE_FLAG_NONROT);
}

bool bdev_stable_writes(struct block_device *bdev)
{
	return blk_queue_flag(bdev_get_queue(bdev), QUEUE_FLAG_STABLE_WRITES);
}

bool bdev_synchronous(struct block_device *bdev)
{
	return bdev->bd_disk->fops->rw_page != nullptr;
}

bool bdev_discard_supported(struct block_device *bdev)
{
	return blk_queue_flag(bdev_get_queue(bdev), QUEUE_FLAG_DISCARD);
}

int bdev_node_id(struct block_device *bdev)
{
	return bdev_get_queue(bdev)->node;
}

void bdev_swap_slot_free_notify(struct block_device *bdev, unsigned long offset)
{
	const struct block_device_operations *ops = bdev->bd_disk->fops;
	if (ops->swap_slot_free_notify)
		ops->swap_slot_free_notify(bdev, offset);
}

void bdev_cache_init(void)
{
	bdev_cachep = kmem_cache_create("bdev_cache", sizeof(struct bdev_inode), 0,
					SLAB_HWCACHE_ALIGN | SLAB_RECLAIM_ACCOUNT | SLAB_PANIC, init_once);
	bd_type.name = "bdev";
	bd_type.init_fs_context = bd_init_fs_context;
	bd_type.kill_sb = kill_anon_super;
	if (register_filesystem(&bd_type))
		panic("Cannot register bdev pseudo-fs");
	bd_mnt = kern_mount(&bd_type);
	if (IS_ERR(bd_mnt))
		panic("Cannot create bdev pseudo-fs");
	blockdev_superblock = bd_mnt->mnt_sb;
}

} // extern "C"
