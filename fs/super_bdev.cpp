// Superblocks on block devices and their backing devices: the one
// superblock of a device, found or made (through a mount context or the
// legacy mount call) with the device opened exclusively for the file
// system's type and held against freezing meanwhile, shared only by mounts
// of the same read-only state; the kill that closes the device again; and
// private backing devices for superblocks that have no device of their own.
#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_services.h>
#include <ovrin/mutex.h>
#include <ovrin/rwsem.h>
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>

namespace {

int test_bdev_super_fc(struct super_block *s, struct fs_context *fc)
{
	return s->s_bdev == fc->sget_key;
}

int test_bdev_super(struct super_block *s, void *data)
{
	return s->s_bdev == data;
}

unsigned int bdev_mount_mode(unsigned long sb_flags)
{
	unsigned int mode = FMODE_READ | FMODE_EXCL;
	if (!(sb_flags & SBF_READONLY))
		mode |= FMODE_WRITE;
	return mode;
}

// A new superblock takes over the device reference its opener holds.
void bind_new_super(struct super_block *s, struct block_device *bdev, unsigned int mode)
{
	s->s_mode = mode;
	snprintf(s->s_id, sizeof s->s_id, "%pg", bdev);
	sb_set_blocksize(s, int(bdev_logical_block_size(bdev)));
}

// An existing superblock already holds the device once: the extra open
// goes, with s_umount dropped over the close (the active reference keeps
// the superblock meanwhile).
void drop_extra_open(struct super_block *s, struct block_device *bdev, unsigned int mode)
{
	up_write(&s->s_umount);
	blkdev_put(bdev, mode);
	down_write(&s->s_umount);
}

constinit atomic_long_t bdi_seq = ATOMIC_LONG_INIT(0);

} // namespace

extern "C" int set_bdev_super(struct super_block *s, void *data)
{
	auto *bdev = static_cast<struct block_device *>(data);
	s->s_bdev = bdev;
	s->s_dev = bdev->bd_dev;
	// Counted, and let go when the superblock shuts down.
	s->s_bdi = bdev->bd_bdi;
	if (s->s_bdi != &noop_backing_dev_info)
		kref_get(&s->s_bdi->refcnt);
	if (bdev_stable_writes(bdev))
		s->s_iflags |= SBI_STABLE_WRITES;
	return 0;
}

extern "C" int set_bdev_super_fc(struct super_block *s, struct fs_context *fc)
{
	return set_bdev_super(s, fc->sget_key);
}

extern "C" int get_tree_bdev(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	unsigned int mode = bdev_mount_mode(fc->sb_flags);
	if (!fc->source)
		return invalf(fc, "No source specified");
	struct block_device *bdev = blkdev_get_by_path(fc->source, mode, fc->fs_type);
	if (IS_ERR(bdev)) {
		errorf(fc, "%s: Can't open blockdev", fc->source);
		return int(PTR_ERR(bdev));
	}
	// No freeze may start while the device's superblock is found or made.
	mutex_lock(&bdev->bd_fsfreeze_mutex);
	if (bdev->bd_fsfreeze_count > 0) {
		mutex_unlock(&bdev->bd_fsfreeze_mutex);
		warnf(fc, "%pg: Can't mount, blockdev is frozen", bdev);
		blkdev_put(bdev, mode);
		return -EBUSY;
	}
	fc->sb_flags |= SBF_NOSEC;
	fc->sget_key = bdev;
	struct super_block *s = sget_fc(fc, test_bdev_super_fc, set_bdev_super_fc);
	mutex_unlock(&bdev->bd_fsfreeze_mutex);
	if (IS_ERR(s)) {
		blkdev_put(bdev, mode);
		return int(PTR_ERR(s));
	}
	if (s->s_root) {
		if ((fc->sb_flags ^ s->s_flags) & SBF_READONLY) {
			warnf(fc, "%pg: Can't mount, would change RO state", bdev);
			deactivate_locked_super(s);
			blkdev_put(bdev, mode);
			return -EBUSY;
		}
		drop_extra_open(s, bdev, mode);
	} else {
		bind_new_super(s, bdev, mode);
		int error = fill_super(s, fc);
		if (error) {
			// kill_sb closes the device.
			deactivate_locked_super(s);
			return error;
		}
		s->s_flags |= SBF_ACTIVE;
		bdev->bd_super = s;
	}
	BUG_ON(fc->root);
	fc->root = dget(s->s_root);
	return 0;
}

extern "C" struct dentry *mount_bdev(struct file_system_type *fs_type, int flags, const char *dev_name, void *data,
				     int (*fill_super)(struct super_block *, void *, int))
{
	unsigned int mode = bdev_mount_mode(unsigned(flags));
	struct block_device *bdev = blkdev_get_by_path(dev_name, mode, fs_type);
	if (IS_ERR(bdev))
		return reinterpret_cast<struct dentry *>(bdev);
	mutex_lock(&bdev->bd_fsfreeze_mutex);
	if (bdev->bd_fsfreeze_count > 0) {
		mutex_unlock(&bdev->bd_fsfreeze_mutex);
		blkdev_put(bdev, mode);
		return static_cast<struct dentry *>(ERR_PTR(-EBUSY));
	}
	struct super_block *s = sget(fs_type, test_bdev_super, set_bdev_super, flags | int(SBF_NOSEC), bdev);
	mutex_unlock(&bdev->bd_fsfreeze_mutex);
	if (IS_ERR(s)) {
		blkdev_put(bdev, mode);
		return reinterpret_cast<struct dentry *>(s);
	}
	if (s->s_root) {
		if ((unsigned(flags) ^ s->s_flags) & SBF_READONLY) {
			deactivate_locked_super(s);
			blkdev_put(bdev, mode);
			return static_cast<struct dentry *>(ERR_PTR(-EBUSY));
		}
		drop_extra_open(s, bdev, mode);
	} else {
		bind_new_super(s, bdev, mode);
		int error = fill_super(s, data, (flags & int(SBF_SILENT)) ? 1 : 0);
		if (error) {
			deactivate_locked_super(s);
			return static_cast<struct dentry *>(ERR_PTR(error));
		}
		s->s_flags |= SBF_ACTIVE;
		bdev->bd_super = s;
	}
	return dget(s->s_root);
}

extern "C" void kill_block_super(struct super_block *sb)
{
	struct block_device *bdev = sb->s_bdev;
	unsigned int mode = sb->s_mode;
	bdev->bd_super = nullptr;
	generic_shutdown_super(sb);
	sync_blockdev(bdev);
	WARN_ON_ONCE(!(mode & FMODE_EXCL));
	blkdev_put(bdev, mode | FMODE_EXCL);
}

extern "C" int super_setup_bdi_name(struct super_block *sb, const char *fmt, ...)
{
	struct backing_dev_info *bdi = bdi_alloc(-1);
	if (!bdi)
		return -ENOMEM;
	va_list args;
	va_start(args, fmt);
	int err = bdi_register_va(bdi, fmt, args);
	va_end(args);
	if (err) {
		bdi_put(bdi);
		return err;
	}
	WARN_ON(sb->s_bdi != &noop_backing_dev_info);
	sb->s_bdi = bdi;
	sb->s_iflags |= SBI_PERSB_BDI;
	return 0;
}

extern "C" int super_setup_bdi(struct super_block *sb)
{
	return super_setup_bdi_name(sb, "%.28s-%ld", sb->s_type->name, atomic_long_inc_return(&bdi_seq));
}
