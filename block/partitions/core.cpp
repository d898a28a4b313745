// Partition objects and the scan that makes them: a disk's table is offered
// to the readers in a fixed order, the first that recognises it gives the
// slots, and each slot that fits the disk becomes a partition device.
#include "check.h"

#include <ovrin/blkdev.h>
#include <ovrin/ctype.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/export.h>
#include <ovrin/fs.h>
#include <ovrin/genhd.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <ovrin/vmalloc.h>
#include <ovrin/workqueue.h>

#include "../blk.h"

namespace {

// The readers in the order a disk is offered to them.
int (*const check_part[])(struct parsed_partitions *) = {
	adfspart_check_ICS, efi_partition,   sgi_partition,   ldm_partition, msdos_partition,  osf_partition,
	sun_partition,	    amiga_partition, atari_partition, mac_partition, ultrix_partition, karma_partition,
};

void part_release(struct device *dev)
{
	struct hd_struct *p = dev_to_part(dev);
	blk_free_devt(dev->devt);
	kfree(p->info);
	percpu_ref_exit(&p->ref);
	kfree(p);
}

int part_uevent(struct device *dev, struct kobj_uevent_env *env)
{
	struct hd_struct *part = dev_to_part(dev);
	add_uevent_var(env, "PARTN=%u", unsigned(part->partno));
	if (part->info && part->info->volname[0])
		add_uevent_var(env, "PARTNAME=%.*s", int(sizeof part->info->volname), part->info->volname);
	return 0;
}

ssize_t whole_disk_show(struct device *, struct device_attribute *, char *)
{
	return 0;
}

const struct device_attribute dev_attr_whole_disk = __ATTR(whole_disk, 0444, whole_disk_show, nullptr);

// After the grace period: the disk reference and the partition's own go.
void hd_struct_free_work(struct work_struct *work)
{
	struct hd_struct *part = container_of(to_rcu_work(work), struct hd_struct, rcu_work);
	struct gendisk *disk = part_to_disk(part);
	part->start_sect = 0;
	part->nr_sects = 0;
	memset(&part->dkstats, 0, sizeof part->dkstats);
	put_device(disk_to_dev(disk));
	put_device(part_to_dev(part));
}

void log_piece(char *buf, const char *fmt, const char *arg)
{
	size_t len = strlen(buf);
	if (len < PP_BUF_SIZE - 1)
		snprintf(buf + len, PP_BUF_SIZE - len, fmt, arg);
}

bool partition_overlaps(struct gendisk *disk, sector_t start, sector_t length, int skip_partno)
{
	struct disk_part_iter piter;
	struct hd_struct *part;
	bool overlap = false;
	disk_part_iter_init(&piter, disk, PART_ITER_INCL_EMPTY);
	while ((part = disk_part_iter_next(&piter))) {
		if (part->partno == skip_partno || start >= part->start_sect + part->nr_sects ||
		    start + length <= part->start_sect)
			continue;
		overlap = true;
		break;
	}
	disk_part_iter_exit(&piter);
	return overlap;
}

struct parsed_partitions *check_partition(struct gendisk *hd, struct block_device *bdev)
{
	auto *state = static_cast<struct parsed_partitions *>(kzalloc(sizeof(struct parsed_partitions), GFP_KERNEL));
	if (!state)
		return nullptr;
	int nr = hd->flags & DISK_FL_EXT_DEVT ? DISK_MAX_PARTS : hd->minors;
	state->limit = nr;
	state->parts = static_cast<struct parsed_partition_slot *>(vzalloc(size_t(nr) * sizeof(state->parts[0])));
	state->pp_buf = static_cast<char *>(reinterpret_cast<void *>(__get_free_page(GFP_KERNEL)));
	if (!state->parts || !state->pp_buf) {
		vfree(state->parts);
		free_page(reinterpret_cast<unsigned long>(state->pp_buf));
		kfree(state);
		return nullptr;
	}
	state->pp_buf[0] = '\0';
	state->bdev = bdev;
	disk_name(hd, 0, state->name);
	snprintf(state->pp_buf, PP_BUF_SIZE, " %s:", state->name);
	if (isdigit(state->name[strlen(state->name) - 1]))
		snprintf(state->name, sizeof state->name, "p");

	int err = 0, res = 0;
	for (auto *reader : check_part) {
		memset(state->parts, 0, size_t(state->limit) * sizeof(state->parts[0]));
		res = reader(state);
		if (res > 0) {
			printk(KERN_INFO "%s", state->pp_buf);
			free_page(reinterpret_cast<unsigned long>(state->pp_buf));
			state->pp_buf = nullptr;
			return state;
		}
		if (res < 0 && !err)
			err = res;
	}
	if (state->access_beyond_eod)
		err = -ENOSPC;
	if (err) {
		log_piece(state->pp_buf, "%s", " unable to read partition table\n");
		printk(KERN_INFO "%s", state->pp_buf);
	}
	free_page(reinterpret_cast<unsigned long>(state->pp_buf));
	vfree(state->parts);
	kfree(state);
	return static_cast<struct parsed_partitions *>(ERR_PTR(err));
}

void free_partitions(struct parsed_partitions *state)
{
	vfree(state->parts);
	kfree(state);
}

// One slot of a recognised table: skipped when it starts past the end,
// cut when it reaches past it, unless the drive's full capacity can be
// unlocked (the caller then reads the table again).  False: rescan.
bool blk_add_partition(struct gendisk *disk, struct parsed_partitions *state, int p)
{
	sector_t size = state->parts[p].size;
	sector_t from = state->parts[p].from;
	sector_t capacity = get_capacity(disk);
	if (!size)
		return true;
	if (from >= capacity) {
		printk(KERN_WARNING "%s: p%d start %llu is beyond EOD, ", disk->disk_name, p, (unsigned long long)from);
		return !disk_unlock_native_capacity(disk);
	}
	// Written so that a size near 2^64 cannot wrap past the test.
	if (size > capacity - from) {
		printk(KERN_WARNING "%s: p%d size %llu extends beyond EOD, ", disk->disk_name, p,
		       (unsigned long long)size);
		if (disk_unlock_native_capacity(disk))
			return false;
		size = capacity - from;
	}
	struct hd_struct *part = add_partition(disk, p, from, size, state->parts[p].flags, &state->parts[p].info);
	if (IS_ERR(part) && PTR_ERR(part) != -ENXIO)
		printk(KERN_ERR " %s: p%d could not be added: %ld\n", disk->disk_name, p, PTR_ERR(part));
	return true;
}

// A partition asked for by hand must end inside its disk, or I/O to it
// would reach past the device.
bool partition_inside_disk(struct gendisk *disk, sector_t start, sector_t length)
{
	sector_t capacity = get_capacity(disk);
	return start < capacity && length <= capacity - start;
}

} // namespace

extern "C" {

const struct device_type part_type = {
	.name = "partition",
	.groups = const_cast<const struct attribute_group **>(part_attr_groups),
	.uevent = part_uevent,
	.release = part_release,
};

void hd_struct_free(struct percpu_ref *ref)
{
	struct hd_struct *part = container_of(ref, struct hd_struct, ref);
	struct gendisk *disk = part_to_disk(part);
	rcu_read_lock();
	struct disk_part_tbl *ptbl = READ_ONCE(disk->part_tbl);
	if (ptbl)
		WRITE_ONCE(ptbl->last_lookup, nullptr);
	rcu_read_unlock();
	INIT_RCU_WORK(&part->rcu_work, hd_struct_free_work);
	queue_rcu_work(system_wq, &part->rcu_work);
}

struct block_device *bdget_part(struct hd_struct *part)
{
	return bdget(part_devt(part));
}

void delete_partition(struct hd_struct *part)
{
	struct gendisk *disk = part_to_disk(part);
	struct disk_part_tbl *ptbl = disk->part_tbl;
	// Held until the partition is freed: its release reads the table.
	get_device(disk_to_dev(disk));
	WRITE_ONCE(ptbl->part[part->partno], nullptr);
	kobject_put(part->holder_dir);
	part->holder_dir = nullptr;
	if (part->dev_kobj) {
		device_del(part_to_dev(part));
		part->dev_kobj = nullptr;
	}
	blk_invalidate_devt(part_devt(part));
	// No new opener may find the partition's block device.
	bdev_unhash_inode(part_devt(part));
	percpu_ref_kill(&part->ref);
}

struct hd_struct *add_partition(struct gendisk *disk, int partno, sector_t start, sector_t len, int flags,
				struct partition_meta_info *info)
{
	struct request_queue *q = disk->queue;
	if (q) {
		switch (q->limits.zoned) {
		case BLK_ZONED_HM:
			pr_warn("%s: partitions not supported on host managed zoned block device\n", disk->disk_name);
			return static_cast<struct hd_struct *>(ERR_PTR(-ENXIO));
		case BLK_ZONED_HA:
			pr_info("%s: disabling host aware zoned block device support due to partitions\n",
				disk->disk_name);
			q->limits.zoned = BLK_ZONED_NONE;
			break;
		default:
			break;
		}
	}
	int err = disk_expand_part_tbl(disk, partno);
	if (err)
		return static_cast<struct hd_struct *>(ERR_PTR(err));
	struct disk_part_tbl *ptbl = disk->part_tbl;
	if (ptbl->part[partno])
		return static_cast<struct hd_struct *>(ERR_PTR(-EBUSY));
	auto *p = static_cast<struct hd_struct *>(kzalloc(sizeof(struct hd_struct), GFP_KERNEL));
	if (!p)
		return static_cast<struct hd_struct *>(ERR_PTR(-ENOMEM));
	p->start_sect = start;
	p->nr_sects = len;
	p->partno = partno;
	p->policy = disk->part0.policy;
	if (info) {
		p->info = static_cast<struct partition_meta_info *>(kmemdup(info, sizeof(*info), GFP_KERNEL));
		if (!p->info) {
			kfree(p);
			return static_cast<struct hd_struct *>(ERR_PTR(-ENOMEM));
		}
	}
	struct device *ddev = disk_to_dev(disk);
	struct device *pdev = part_to_dev(p);
	device_initialize(pdev);
	pdev->class_ = &block_class;
	pdev->type = &part_type;
	pdev->parent = ddev;
	const char *dname = dev_name(ddev) ? dev_name(ddev) : disk->disk_name;
	if (isdigit(dname[strlen(dname) - 1]))
		dev_set_name(pdev, "%sp%d", dname, partno);
	else
		dev_set_name(pdev, "%s%d", dname, partno);

	// From here the device's release frees everything.
	dev_t devt;
	err = blk_alloc_devt(p, &devt);
	if (err) {
		put_device(pdev);
		return static_cast<struct hd_struct *>(ERR_PTR(err));
	}
	pdev->devt = devt;
	if (percpu_ref_init(&p->ref, hd_struct_free, 0, GFP_KERNEL)) {
		put_device(pdev);
		return static_cast<struct hd_struct *>(ERR_PTR(-ENOMEM));
	}
	if (device_is_registered(ddev)) {
		dev_set_uevent_suppress(pdev, 1);
		err = device_add(pdev);
		if (err) {
			put_device(pdev);
			return static_cast<struct hd_struct *>(ERR_PTR(err));
		}
		p->holder_dir = kobject_create_and_add("holders", &pdev->kobj);
		if (!p->holder_dir) {
			device_del(pdev);
			put_device(pdev);
			return static_cast<struct hd_struct *>(ERR_PTR(-ENOMEM));
		}
		dev_set_uevent_suppress(pdev, 0);
		if ((flags & PART_FLAG_WHOLEDISK) && device_create_file(pdev, &dev_attr_whole_disk)) {
			kobject_put(p->holder_dir);
			device_del(pdev);
			put_device(pdev);
			return static_cast<struct hd_struct *>(ERR_PTR(-ENOMEM));
		}
		p->dev_kobj = &pdev->kobj;
	}
	WRITE_ONCE(ptbl->part[partno], p);
	if (p->dev_kobj && !ddev->kobj.uevent_suppress)
		kobject_uevent(&pdev->kobj, KOBJ_ADD);
	return p;
}

int bdev_add_partition(struct block_device *bdev, int partno, sector_t start, sector_t length)
{
	ovrin::mutex_guard g(bdev->bd_mutex);
	if (!partition_inside_disk(bdev->bd_disk, start, length))
		return -EINVAL;
	if (partition_overlaps(bdev->bd_disk, start, length, -1))
		return -EBUSY;
	struct hd_struct *part = add_partition(bdev->bd_disk, partno, start, length, 0, nullptr);
	return IS_ERR(part) ? int(PTR_ERR(part)) : 0;
}

int bdev_del_partition(struct block_device *bdev, int partno)
{
	struct block_device *bdevp = bdget_disk(bdev->bd_disk, partno);
	if (!bdevp)
		return -ENXIO;
	int ret = -ENXIO;
	mutex_lock(&bdevp->bd_mutex);
	mutex_lock(&bdev->bd_mutex);
	struct hd_struct *part = disk_get_part(bdev->bd_disk, partno);
	if (part) {
		ret = -EBUSY;
		if (!bdevp->bd_openers) {
			sync_blockdev(bdevp);
			invalidate_bdev(bdevp);
			delete_partition(part);
			ret = 0;
		}
	}
	mutex_unlock(&bdev->bd_mutex);
	mutex_unlock(&bdevp->bd_mutex);
	bdput(bdevp);
	disk_put_part(part);
	return ret;
}

int bdev_resize_partition(struct block_device *bdev, int partno, sector_t start, sector_t length)
{
	struct hd_struct *part = disk_get_part(bdev->bd_disk, partno);
	if (!part)
		return -ENXIO;
	struct block_device *bdevp = bdget_part(part);
	if (!bdevp) {
		disk_put_part(part);
		return -ENOMEM;
	}
	int ret = -EINVAL;
	mutex_lock(&bdevp->bd_mutex);
	mutex_lock(&bdev->bd_mutex);
	if (start == part->start_sect && partition_inside_disk(bdev->bd_disk, start, length)) {
		ret = -EBUSY;
		if (!partition_overlaps(bdev->bd_disk, start, length, partno)) {
			part->nr_sects = length;
			bd_set_nr_sectors(bdevp, length);
			ret = 0;
		}
	}
	mutex_unlock(&bdev->bd_mutex);
	mutex_unlock(&bdevp->bd_mutex);
	bdput(bdevp);
	disk_put_part(part);
	return ret;
}

bool disk_unlock_native_capacity(struct gendisk *disk)
{
	const struct block_device_operations *bdops = disk->fops;
	if (bdops->unlock_native_capacity && !(disk->flags & DISK_FL_NATIVE_CAPACITY)) {
		printk(KERN_CONT "enabling native capacity\n");
		bdops->unlock_native_capacity(disk);
		disk->flags |= DISK_FL_NATIVE_CAPACITY;
		return true;
	}
	printk(KERN_CONT "truncated\n");
	return false;
}

int blk_drop_partitions(struct block_device *bdev)
{
	if (bdev->bd_part_count)
		return -EBUSY;
	sync_blockdev(bdev);
	invalidate_bdev(bdev);
	struct disk_part_iter piter;
	struct hd_struct *part;
	disk_part_iter_init(&piter, bdev->bd_disk, PART_ITER_INCL_EMPTY);
	while ((part = disk_part_iter_next(&piter)))
		delete_partition(part);
	disk_part_iter_exit(&piter);
	return 0;
}

int blk_add_partitions(struct gendisk *disk, struct block_device *bdev)
{
	if (!disk_part_scan_enabled(disk))
		return 0;
	struct parsed_partitions *state = check_partition(disk, bdev);
	if (!state)
		return 0;
	if (IS_ERR(state)) {
		if (PTR_ERR(state) == -ENOSPC) {
			printk(KERN_WARNING "%s: partition table beyond EOD, ", disk->disk_name);
			if (disk_unlock_native_capacity(disk))
				return -EAGAIN;
		}
		return -EIO;
	}
	int ret = -EAGAIN;
	if (disk->queue && disk->queue->limits.zoned == BLK_ZONED_HM) {
		pr_warn("%s: ignoring partition table on host managed zoned block device\n", disk->disk_name);
		ret = 0;
		goto out_free_state;
	}
	if (state->access_beyond_eod) {
		printk(KERN_WARNING "%s: partition table partially beyond EOD, ", disk->disk_name);
		if (disk_unlock_native_capacity(disk))
			goto out_free_state;
	}
	kobject_uevent(&disk_to_dev(disk)->kobj, KOBJ_CHANGE);
	{
		int highest = 0;
		for (int p = 1; p < state->limit; p++) {
			if (state->parts[p].size)
				highest = p;
		}
		disk_expand_part_tbl(disk, highest);
	}
	for (int p = 1; p < state->limit; p++) {
		if (!blk_add_partition(disk, state, p))
			goto out_free_state;
	}
	ret = 0;
out_free_state:
	free_partitions(state);
	return ret;
}

} // extern "C"
