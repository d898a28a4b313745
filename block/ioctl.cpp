// The ioctls of block devices: sizes, block sizes, read-ahead, the
// read-only flag, partition rescans and partition control, discard and
// zeroing of byte ranges, persistent reservations; the trace commands go
// to the trace facility, the zoned-device ones are not supported, and
// every other command is the driver's.
#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/err.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fs.h>
#include <ovrin/genhd.h>
#include <ovrin/irqflags.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/blkdev_ioctl.h>

#include "blk.h"

namespace {

// The driver did not take the command: the generic action follows.
bool driver_declined(int ret)
{
	return ret == -EINVAL || ret == -ENOTTY || ret == -ENOIOCTLCMD;
}

template <typename T>
int put_value(unsigned long arg, T val)
{
	return copy_to_user(user_ptr<T>(arg), &val, sizeof val) ? -EFAULT : 0;
}

unsigned logical_block_size(struct block_device *bdev)
{
	struct request_queue *q = bdev_get_queue(bdev);
	if (!q || !q->limits.logical_block_size)
		return 512;
	return q->limits.logical_block_size;
}

loff_t bdev_bytes(struct block_device *bdev)
{
	return i_size_read(bdev->bd_inode);
}

struct backing_dev_info *bdev_bdi(struct block_device *bdev)
{
	return bdev->bd_bdi ? bdev->bd_bdi : bdev_get_queue(bdev)->backing_dev_info;
}

int blkpg_do_ioctl(struct block_device *bdev, user_ptr<struct blkpg_partition> upart, int op)
{
	struct blkpg_partition p;
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	if (copy_from_user(&p, upart, sizeof p))
		return -EFAULT;
	if (bdev->bd_partno)
		return -EINVAL;
	if (p.pno <= 0)
		return -EINVAL;
	if (op == PARTITION_OP_DELETE)
		return bdev_del_partition(bdev, p.pno);
	if (p.start < 0 || p.length <= 0 || p.start > (long long)(~0ULL >> 1) - p.length)
		return -EINVAL;
	const long long lbs = logical_block_size(bdev);
	if (p.start % lbs || p.length % lbs)
		return -EINVAL;
	const sector_t start = sector_t(p.start >> 9), length = sector_t(p.length >> 9);
	switch (op) {
	case PARTITION_OP_ADD:
		return bdev_add_partition(bdev, p.pno, start, length);
	case PARTITION_OP_RESIZE:
		return bdev_resize_partition(bdev, p.pno, start, length);
	default:
		return -EINVAL;
	}
}

int blkpg_ioctl(struct block_device *bdev, unsigned long arg)
{
	auto uarg = user_ptr<struct blkpg_ioctl_arg>(arg);
	int op;
	u32 data;
	if (copy_from_user(&op, user_member(uarg, op), sizeof op) ||
	    copy_from_user(&data, user_member(uarg, data), sizeof data))
		return -EFAULT;
	return blkpg_do_ioctl(bdev, user_ptr<struct blkpg_partition>(data), op);
}

int blkdev_reread_part(struct block_device *bdev, unsigned mode)
{
	if (!disk_part_scan_enabled(bdev->bd_disk) || bdev->bd_partno)
		return -EINVAL;
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	if (bdev->bd_part_count)
		return -EBUSY;
	{
		ovrin::irq_save_guard guard;
		set_bit(DISK_STATE_NEED_PART_SCAN, &bdev->bd_disk->state);
	}
	// The open rescans the table.
	mode &= ~FMODE_EXCL;
	struct block_device *tmp = blkdev_get_by_dev(bdev->bd_dev, mode, nullptr);
	if (IS_ERR(tmp))
		return int(PTR_ERR(tmp));
	blkdev_put(tmp, mode);
	return 0;
}

int blk_ioctl_discard(struct block_device *bdev, unsigned mode, unsigned long arg, unsigned long flags)
{
	u64 range[2];
	if (!(mode & FMODE_WRITE))
		return -EBADF;
	if (!blk_queue_flag(bdev_get_queue(bdev), QUEUE_FLAG_DISCARD))
		return -EOPNOTSUPP;
	if (copy_from_user(range, user_ptr<const u64>(arg), sizeof range))
		return -EFAULT;
	const u64 start = range[0], len = range[1];
	if ((start & 511) || (len & 511))
		return -EINVAL;
	if (start + len < start || start + len > u64(bdev_bytes(bdev)))
		return -EINVAL;
	if (len) {
		int err = truncate_bdev_range(bdev, mode, loff_t(start), loff_t(start + len - 1));
		if (err)
			return err;
	}
	return blkdev_issue_discard(bdev, start >> 9, len >> 9, GFP_KERNEL, flags);
}

int blk_ioctl_zeroout(struct block_device *bdev, unsigned mode, unsigned long arg)
{
	u64 range[2];
	if (!(mode & FMODE_WRITE))
		return -EBADF;
	if (copy_from_user(range, user_ptr<const u64>(arg), sizeof range))
		return -EFAULT;
	const u64 start = range[0], len = range[1], end = start + len - 1;
	if ((start & 511) || (len & 511))
		return -EINVAL;
	if (end >= u64(bdev_bytes(bdev)) || end < start)
		return -EINVAL;
	int err = truncate_bdev_range(bdev, mode, loff_t(start), loff_t(end));
	if (err)
		return err;
	return blkdev_issue_zeroout(bdev, start >> 9, len >> 9, GFP_KERNEL, BLKDEV_ZERO_NOUNMAP);
}

int blkdev_roset(struct block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	int ret = __blkdev_driver_ioctl(bdev, mode, cmd, arg);
	if (!driver_declined(ret))
		return ret;
	int n;
	if (copy_from_user(&n, user_ptr<const int>(arg), sizeof n))
		return -EFAULT;
	const struct block_device_operations *ops = bdev->bd_disk->fops;
	if (ops->set_read_only) {
		ret = ops->set_read_only(bdev, n != 0);
		if (ret)
			return ret;
	}
	set_device_ro(bdev, n);
	return 0;
}

int blkdev_flushbuf(struct block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	int ret = __blkdev_driver_ioctl(bdev, mode, cmd, arg);
	if (!driver_declined(ret))
		return ret;
	fsync_bdev(bdev);
	invalidate_bdev(bdev);
	return 0;
}

int alignment_offset(struct block_device *bdev)
{
	struct request_queue *q = bdev_get_queue(bdev);
	if (q->limits.misaligned)
		return -1;
	if (!bdev->bd_partno)
		return int(q->limits.alignment_offset);
	unsigned g =
		q->limits.physical_block_size > q->limits.io_min ? q->limits.physical_block_size : q->limits.io_min;
	if (!g)
		return 0;
	unsigned a = unsigned(bdev->bd_part->start_sect % (g >> 9)) << 9;
	return int((g + q->limits.alignment_offset - a) % g);
}

const struct pr_ops *pr_ops_of(struct block_device *bdev)
{
	return bdev->bd_disk->fops->pr_ops;
}

int blkdev_pr_register(struct block_device *bdev, unsigned long arg)
{
	const struct pr_ops *ops = pr_ops_of(bdev);
	struct pr_registration reg;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!ops || !ops->pr_register)
		return -EOPNOTSUPP;
	if (copy_from_user(&reg, user_ptr<const struct pr_registration>(arg), sizeof reg))
		return -EFAULT;
	if (reg.flags & ~PR_FL_IGNORE_KEY)
		return -EOPNOTSUPP;
	return ops->pr_register(bdev, reg.old_key, reg.new_key, reg.flags);
}

int blkdev_pr_reserve(struct block_device *bdev, unsigned long arg)
{
	const struct pr_ops *ops = pr_ops_of(bdev);
	struct pr_reservation rsv;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!ops || !ops->pr_reserve)
		return -EOPNOTSUPP;
	if (copy_from_user(&rsv, user_ptr<const struct pr_reservation>(arg), sizeof rsv))
		return -EFAULT;
	if (rsv.flags & ~PR_FL_IGNORE_KEY)
		return -EOPNOTSUPP;
	return ops->pr_reserve(bdev, rsv.key, rsv.type, rsv.flags);
}

int blkdev_pr_release(struct block_device *bdev, unsigned long arg)
{
	const struct pr_ops *ops = pr_ops_of(bdev);
	struct pr_reservation rsv;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!ops || !ops->pr_release)
		return -EOPNOTSUPP;
	if (copy_from_user(&rsv, user_ptr<const struct pr_reservation>(arg), sizeof rsv))
		return -EFAULT;
	if (rsv.flags)
		return -EOPNOTSUPP;
	return ops->pr_release(bdev, rsv.key, rsv.type);
}

int blkdev_pr_preempt(struct block_device *bdev, unsigned long arg, bool abort)
{
	const struct pr_ops *ops = pr_ops_of(bdev);
	struct pr_preempt p;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!ops || !ops->pr_preempt)
		return -EOPNOTSUPP;
	if (copy_from_user(&p, user_ptr<const struct pr_preempt>(arg), sizeof p))
		return -EFAULT;
	if (p.flags)
		return -EOPNOTSUPP;
	return ops->pr_preempt(bdev, p.old_key, p.new_key, p.type, abort);
}

int blkdev_pr_clear(struct block_device *bdev, unsigned long arg)
{
	const struct pr_ops *ops = pr_ops_of(bdev);
	struct pr_clear c;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!ops || !ops->pr_clear)
		return -EOPNOTSUPP;
	if (copy_from_user(&c, user_ptr<const struct pr_clear>(arg), sizeof c))
		return -EFAULT;
	if (c.flags)
		return -EOPNOTSUPP;
	return ops->pr_clear(bdev, c.key);
}

// The rows every device shares; -ENOIOCTLCMD for a command that is not
// one of them.
int blkdev_common_ioctl(struct block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	struct request_queue *q = bdev_get_queue(bdev);
	switch (cmd) {
	case BDEV_IOC_FLUSH_BUFFERS:
		return blkdev_flushbuf(bdev, mode, cmd, arg);
	case BDEV_IOC_SET_READ_ONLY:
		return blkdev_roset(bdev, mode, cmd, arg);
	case BDEV_IOC_DISCARD:
		return blk_ioctl_discard(bdev, mode, arg, 0);
	case BDEV_IOC_SECURE_DISCARD:
		return blk_ioctl_discard(bdev, mode, arg, BLKLIB_DISCARD_SECURE);
	case BDEV_IOC_ZERO_OUT:
		return blk_ioctl_zeroout(bdev, mode, arg);
	case BDEV_IOC_REPORT_ZONES:
	case BDEV_IOC_RESET_ZONES:
	case BDEV_IOC_OPEN_ZONES:
	case BDEV_IOC_CLOSE_ZONES:
	case BDEV_IOC_FINISH_ZONES:
		return -ENOTTY;
	case BDEV_IOC_GET_ZONE_SIZE:
	case BDEV_IOC_GET_ZONE_COUNT:
		return put_value<u32>(arg, 0);
	case BDEV_IOC_GET_READ_ONLY:
		return put_value<int>(arg, bdev_read_only(bdev) != 0);
	case BDEV_IOC_GET_LOGICAL_BLOCK_SIZE:
		return put_value<int>(arg, int(logical_block_size(bdev)));
	case BDEV_IOC_GET_PHYSICAL_BLOCK_SIZE:
		return put_value<u32>(arg, q->limits.physical_block_size);
	case BDEV_IOC_GET_IO_MIN:
		return put_value<u32>(arg, q->limits.io_min);
	case BDEV_IOC_GET_IO_OPT:
		return put_value<u32>(arg, q->limits.io_opt);
	case BDEV_IOC_GET_ALIGNMENT_OFFSET:
		return put_value<int>(arg, alignment_offset(bdev));
	case BDEV_IOC_GET_DISCARD_ZEROES:
		return put_value<u32>(arg, 0);
	case BDEV_IOC_GET_MAX_SECTORS:
		return put_value<u16>(arg, u16(q->limits.max_sectors < 65535 ? q->limits.max_sectors : 65535));
	case BDEV_IOC_GET_ROTATIONAL:
		return put_value<u16>(arg, u16(!blk_queue_flag(q, QUEUE_FLAG_NONROT)));
	case BDEV_IOC_SET_READAHEAD:
	case BDEV_IOC_SET_FS_READAHEAD:
		if (!capable(CAP_SYS_ADMIN))
			return -EACCES;
		bdev_bdi(bdev)->ra_pages = u32(arg) * 512 / PAGE_SIZE;
		return 0;
	case BDEV_IOC_RESCAN_PARTITIONS:
		return blkdev_reread_part(bdev, mode);
	case BDEV_IOC_TRACE_START:
	case BDEV_IOC_TRACE_STOP:
	case BDEV_IOC_TRACE_TEARDOWN:
		return blk_trace_ioctl(bdev, cmd, user_ptr<char>(arg));
	case BDEV_IOC_PR_REGISTER:
		return blkdev_pr_register(bdev, arg);
	case BDEV_IOC_PR_RESERVE:
		return blkdev_pr_reserve(bdev, arg);
	case BDEV_IOC_PR_RELEASE:
		return blkdev_pr_release(bdev, arg);
	case BDEV_IOC_PR_PREEMPT:
		return blkdev_pr_preempt(bdev, arg, false);
	case BDEV_IOC_PR_PREEMPT_ABORT:
		return blkdev_pr_preempt(bdev, arg, true);
	case BDEV_IOC_PR_CLEAR:
		return blkdev_pr_clear(bdev, arg);
	default:
		return -ENOIOCTLCMD;
	}
}

int blkdev_getgeo(struct block_device *bdev, unsigned long arg)
{
	struct hd_geometry geo = {};
	if (!arg)
		return -EINVAL;
	const struct block_device_operations *ops = bdev->bd_disk->fops;
	if (!ops->getgeo)
		return -ENOTTY;
	geo.start = u32(bdev->bd_partno ? bdev->bd_part->start_sect : 0);
	int ret = ops->getgeo(bdev, &geo);
	if (ret)
		return ret;
	return copy_to_user(user_ptr<struct hd_geometry>(arg), &geo, sizeof geo) ? -EFAULT : 0;
}

int blkdev_bszset(struct block_device *bdev, unsigned mode, unsigned long arg)
{
	int n;
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	if (!arg)
		return -EINVAL;
	if (copy_from_user(&n, user_ptr<const int>(arg), sizeof n))
		return -EFAULT;
	if (mode & FMODE_EXCL)
		return set_blocksize(bdev, n);
	int holder;
	struct block_device *claimed = blkdev_get_by_dev(bdev->bd_dev, mode | FMODE_EXCL, &holder);
	if (IS_ERR(claimed))
		return -EBUSY;
	int ret = set_blocksize(bdev, n);
	blkdev_put(claimed, mode | FMODE_EXCL);
	return ret;
}

} // namespace

extern "C" {

int __blkdev_driver_ioctl(struct block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	const struct block_device_operations *ops = bdev->bd_disk->fops;
	if (!ops->ioctl)
		return -ENOTTY;
	return ops->ioctl(bdev, mode, cmd, arg);
}
EXPORT_SYMBOL_GPL(__blkdev_driver_ioctl);

int blkdev_ioctl(struct block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	switch (cmd) {
	case BDEV_IOC_GET_GEOMETRY:
		return blkdev_getgeo(bdev, arg);
	case BDEV_IOC_PARTITION_CONTROL:
		return blkpg_ioctl(bdev, arg);
	case BDEV_IOC_GET_READAHEAD:
	case BDEV_IOC_GET_FS_READAHEAD:
		if (!arg)
			return -EINVAL;
		return put_value<int>(arg, int(u32(bdev_bdi(bdev)->ra_pages) * PAGE_SIZE / 512));
	case BDEV_IOC_GET_SIZE_SECTORS: {
		u64 size = u64(bdev_bytes(bdev)) >> 9;
		if (size > ~0U)
			return -EFBIG;
		return put_value<u32>(arg, u32(size));
	}
	case BDEV_IOC_GET_BLOCK_SIZE:
		return put_value<int>(arg, int(block_size(bdev)));
	case BDEV_IOC_SET_BLOCK_SIZE:
		return blkdev_bszset(bdev, mode, arg);
	case BDEV_IOC_GET_SIZE_BYTES:
		return put_value<u64>(arg, u64(bdev_bytes(bdev)));
	case BDEV_IOC_TRACE_SETUP:
		return blk_trace_ioctl(bdev, cmd, user_ptr<char>(arg));
	default:
		break;
	}
	int ret = blkdev_common_ioctl(bdev, mode, cmd, arg);
	if (ret != -ENOIOCTLCMD)
		return ret;
	return __blkdev_driver_ioctl(bdev, mode, cmd, arg);
}
EXPORT_SYMBOL_GPL(blkdev_ioctl);

} // extern "C"
