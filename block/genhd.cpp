// The disk registry: block majors by name, disks with their device
// numbers, sysfs directories and uevents, the partition table each disk
// keeps (slot 0 the whole disk) and the look-ups the block device layer
// and the I/O accounting make in it.
#include "blk.h"
#include "partitions/check.h"

#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/ctype.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/export.h>
#include <ovrin/fs.h>
#include <ovrin/genhd.h>
#include <ovrin/idr.h>
#include <ovrin/interrupt.h>
#include <ovrin/init.h>
#include <ovrin/kdev_t.h>
#include <ovrin/kmod.h>
#include <ovrin/kobj_map.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/rcupdate.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

struct blk_major_name {
	struct blk_major_name *next;
	int major;
	char name[16];
};

constexpr unsigned MAJOR_CHAINS = 255;
constexpr unsigned BLKDEV_MAJOR_MAX = 512;
constexpr int NR_EXT_DEVT = 1 << MINORBITS;

// Chains of registered majors by major modulo 255, each in registration
// order; the lock also guards the number map.
constinit struct blk_major_name *major_names[MAJOR_CHAINS];
constinit struct mutex block_class_lock;
constinit struct kobj_map *bdev_map;
// Extended minors of major 259, changed and read with bottom halves off.
constinit struct idr ext_devt_idr;
constinit spinlock_t ext_devt_lock;
constinit struct kobject *block_depr;
constinit bool registry_ready;

void registry_init()
{
	if (registry_ready)
		return;
	registry_ready = true;
	mutex_init(&block_class_lock);
	idr_init_base(&ext_devt_idr, 0);
	spin_lock_init(&ext_devt_lock);
}

bool name_ends_in_digit(const char *name)
{
	size_t len = strlen(name);
	return len && isdigit(name[len - 1]);
}

// The partition limit: 256 with extended numbers, else the driver's range.
int disk_max_parts(const struct gendisk *disk)
{
	return (disk->flags & DISK_FL_EXT_DEVT) ? DISK_MAX_PARTS : disk->minors;
}

void free_part_tbl_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct disk_part_tbl, rcu_head));
}

void disk_replace_part_tbl(struct gendisk *disk, struct disk_part_tbl *new_ptbl)
{
	struct disk_part_tbl *old = disk->part_tbl;
	WRITE_ONCE(disk->part_tbl, new_ptbl);
	if (old) {
		WRITE_ONCE(old->last_lookup, nullptr);
		call_rcu(&old->rcu_head, free_part_tbl_rcu);
	}
}

struct kobject *exact_match(dev_t, int *, void *data)
{
	return &static_cast<struct gendisk *>(data)->part0.__dev.kobj;
}

int exact_lock(dev_t, void *data)
{
	return get_disk_and_module(static_cast<struct gendisk *>(data)) ? 0 : -1;
}

// A number no driver range covers: ask user space for its driver, then
// let the look-up try the ranges again.
struct kobject *base_probe(dev_t devt, int *, void *)
{
	if (request_module("block-major-%d-%d", MAJOR(devt), MINOR(devt)) > 0)
		request_module("block-major-%d", MAJOR(devt));
	return nullptr;
}

char *block_devnode(struct device *dev, umode_t *mode, kuid_t *, kgid_t *)
{
	struct gendisk *disk = dev_to_disk(dev);
	if (disk->fops && disk->fops->devnode)
		return disk->fops->devnode(disk, mode);
	return nullptr;
}

void disk_release(struct device *dev)
{
	struct gendisk *disk = dev_to_disk(dev);
	blk_free_devt(dev->devt);
	disk_release_events(disk);
	kfree(disk->random);
	disk_replace_part_tbl(disk, nullptr);
	kfree(disk->part0.info);
	percpu_ref_exit(&disk->part0.ref);
	if (disk->queue)
		blk_put_queue(disk->queue);
	kfree(disk);
}

// Writes back and forgets what the block device of one partition cached,
// and makes its object stale so that the next open starts afresh.
void invalidate_partition(struct gendisk *disk, int partno)
{
	struct block_device *bdev = bdget_disk(disk, partno);
	if (!bdev)
		return;
	fsync_bdev(bdev);
	__invalidate_device(bdev, true);
	bdev_unhash_inode(bdev->bd_dev);
	bdput(bdev);
}

bool device_model_up()
{
	return block_class.p != nullptr;
}

void register_disk(struct device *parent, struct gendisk *disk, const struct attribute_group **groups)
{
	struct device *ddev = disk_to_dev(disk);
	ddev->parent = parent;
	dev_set_name(ddev, "%s", disk->disk_name);
	dev_set_uevent_suppress(ddev, 1);
	if (groups) {
		WARN_ON(ddev->groups);
		ddev->groups = groups;
	}
	if (!device_model_up())
		return;
	if (device_add(ddev))
		return;
	if (sysfs_create_link(block_depr, &ddev->kobj, kobject_name(&ddev->kobj))) {
		device_del(ddev);
		return;
	}
	disk->part0.dev_kobj = &ddev->kobj;
	disk->part0.holder_dir = kobject_create_and_add("holders", &ddev->kobj);
	disk->slave_dir = kobject_create_and_add("slaves", &ddev->kobj);
	if (disk->flags & DISK_FL_HIDDEN)
		return;
	if (get_capacity(disk) && disk_part_scan_enabled(disk)) {
		set_bit(DISK_STATE_NEED_PART_SCAN, &disk->state);
		struct block_device *bdev = blkdev_get_by_dev(ddev->devt, FMODE_READ, nullptr);
		if (!IS_ERR(bdev))
			blkdev_put(bdev, FMODE_READ);
	}
	dev_set_uevent_suppress(ddev, 0);
	kobject_uevent(&ddev->kobj, KOBJ_ADD);
	struct disk_part_iter piter;
	struct hd_struct *part;
	disk_part_iter_init(&piter, disk, 0);
	while ((part = disk_part_iter_next(&piter)))
		kobject_uevent(&part_to_dev(part)->kobj, KOBJ_ADD);
	disk_part_iter_exit(&piter);
	struct backing_dev_info *bdi = disk->queue ? disk->queue->backing_dev_info : nullptr;
	if (bdi && bdi->dev)
		WARN_ON(sysfs_create_link(&ddev->kobj, &bdi->dev->kobj, "bdi"));
}

void add_disk(struct device *parent, struct gendisk *disk, const struct attribute_group **groups, bool register_queue)
{
	registry_init();
	if (register_queue)
		elevator_init_mq(disk->queue);
	WARN_ON(disk->minors && !(disk->major || disk->first_minor));
	WARN_ON(!disk->minors && !(disk->flags & (DISK_FL_EXT_DEVT | DISK_FL_HIDDEN)));
	disk->flags |= DISK_FL_UP;
	dev_t devt;
	int retval = blk_alloc_devt(&disk->part0, &devt);
	if (retval) {
		WARN_ON(1);
		return;
	}
	disk->major = int(MAJOR(devt));
	disk->first_minor = int(MINOR(devt));
	disk_alloc_events(disk);
	if (disk->flags & DISK_FL_HIDDEN) {
		disk->flags |= DISK_FL_SUPPRESS_PARTITION_INFO | DISK_FL_NO_PART_SCAN;
	} else {
		struct device *dev = disk_to_dev(disk);
		dev->devt = devt;
		if (disk->queue && device_model_up()) {
			struct backing_dev_info *bdi = disk->queue->backing_dev_info;
			int err = bdi_register(bdi, "%u:%u", MAJOR(devt), MINOR(devt));
			WARN(err, "%s: no backing device (%d)\n", disk->disk_name, err);
			bdi_set_owner(bdi, dev);
		}
		kobj_map(bdev_map, devt, unsigned(disk->minors), nullptr, exact_match, exact_lock, disk);
	}
	register_disk(parent, disk, groups);
	if (register_queue)
		blk_register_queue(disk);
	// Released by disk_release.
	if (disk->queue)
		WARN_ON_ONCE(!blk_get_queue(disk->queue));
	disk_add_events(disk);
	blk_integrity_add(disk);
}

} // namespace

extern "C" {

constinit struct class_ block_class = {};

const struct device_type disk_type = {
	.name = "disk",
	.groups = const_cast<const struct attribute_group **>(disk_attr_groups),
	.devnode = block_devnode,
	.release = disk_release,
};

int register_blkdev(unsigned int major, const char *name)
{
	registry_init();
	ovrin::mutex_guard g(block_class_lock);
	bool dynamic = major == 0;
	if (dynamic) {
		for (unsigned index = MAJOR_CHAINS - 1; index > 0; index--) {
			if (!major_names[index]) {
				major = index;
				break;
			}
		}
		if (major == 0) {
			pr_err("%s: failed to get major for %s\n", "register_blkdev", name);
			return -EBUSY;
		}
	} else if (major >= BLKDEV_MAJOR_MAX) {
		pr_err("%s: major requested (%u) is greater than the maximum (%u) for %s\n", "register_blkdev", major,
		       BLKDEV_MAJOR_MAX - 1, name);
		return -EINVAL;
	}
	auto *p = static_cast<struct blk_major_name *>(kmalloc(sizeof(struct blk_major_name), GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	p->major = int(major);
	strscpy(p->name, name, sizeof p->name);
	p->next = nullptr;
	struct blk_major_name **n;
	for (n = &major_names[major % MAJOR_CHAINS]; *n; n = &(*n)->next) {
		if ((*n)->major == int(major)) {
			pr_warn("register_blkdev: cannot get major %u for %s\n", major, name);
			kfree(p);
			return -EBUSY;
		}
	}
	*n = p;
	return dynamic ? int(major) : 0;
}
EXPORT_SYMBOL(register_blkdev);

void unregister_blkdev(unsigned int major, const char *name)
{
	registry_init();
	struct blk_major_name *p = nullptr;
	{
		ovrin::mutex_guard g(block_class_lock);
		struct blk_major_name **n;
		for (n = &major_names[major % MAJOR_CHAINS]; *n; n = &(*n)->next) {
			if ((*n)->major == int(major))
				break;
		}
		if (!*n || strcmp((*n)->name, name)) {
			WARN_ON(1);
		} else {
			p = *n;
			*n = p->next;
		}
	}
	kfree(p);
}
EXPORT_SYMBOL(unregister_blkdev);

void blkdev_show(struct seq_file *seqf, off_t offset)
{
	registry_init();
	ovrin::mutex_guard g(block_class_lock);
	for (struct blk_major_name *dp = major_names[unsigned(offset) % MAJOR_CHAINS]; dp; dp = dp->next) {
		if (dp->major == offset)
			seq_printf(seqf, "%3d %s\n", dp->major, dp->name);
	}
}

int blk_register_region(dev_t devt, unsigned long range, struct module *module, kobj_probe_t *probe,
			int (*lock)(dev_t, void *), void *data)
{
	return kobj_map(bdev_map, devt, range, module, probe, lock, data);
}
EXPORT_SYMBOL(blk_register_region);

void blk_unregister_region(dev_t devt, unsigned long range)
{
	kobj_unmap(bdev_map, devt, range);
}
EXPORT_SYMBOL(blk_unregister_region);

int blk_alloc_devt(struct hd_struct *part, dev_t *devt)
{
	struct gendisk *disk = part_to_disk(part);
	if (part->partno < disk->minors) {
		*devt = MKDEV(unsigned(disk->major), unsigned(disk->first_minor + part->partno));
		return 0;
	}
	registry_init();
	idr_preload(GFP_KERNEL);
	spin_lock_bh(&ext_devt_lock);
	int idx = idr_alloc(&ext_devt_idr, part, 0, NR_EXT_DEVT, GFP_NOWAIT);
	spin_unlock_bh(&ext_devt_lock);
	idr_preload_end();
	if (idx < 0)
		return idx == -ENOSPC ? -EBUSY : idx;
	*devt = MKDEV(BLOCK_EXT_MAJOR, unsigned(idx));
	return 0;
}

void blk_free_devt(dev_t devt)
{
	if (devt == 0 || MAJOR(devt) != BLOCK_EXT_MAJOR)
		return;
	spin_lock_bh(&ext_devt_lock);
	idr_remove(&ext_devt_idr, MINOR(devt));
	spin_unlock_bh(&ext_devt_lock);
}

void blk_invalidate_devt(dev_t devt)
{
	if (MAJOR(devt) != BLOCK_EXT_MAJOR)
		return;
	spin_lock_bh(&ext_devt_lock);
	idr_replace(&ext_devt_idr, nullptr, MINOR(devt));
	spin_unlock_bh(&ext_devt_lock);
}

int disk_expand_part_tbl(struct gendisk *disk, int partno)
{
	struct disk_part_tbl *old = disk->part_tbl;
	int target = partno + 1;
	if (target < 0)
		return -EINVAL;
	int max = disk_max_parts(disk);
	if (max && target > max)
		return -EINVAL;
	int len = old ? old->len : 0;
	if (target <= len)
		return 0;
	auto *tbl = static_cast<struct disk_part_tbl *>(
		kzalloc(sizeof(struct disk_part_tbl) + size_t(target) * sizeof(struct hd_struct *), GFP_KERNEL));
	if (!tbl)
		return -ENOMEM;
	tbl->len = target;
	for (int i = 0; i < len; i++)
		WRITE_ONCE(tbl->part[i], old->part[i]);
	disk_replace_part_tbl(disk, tbl);
	return 0;
}

struct gendisk *__alloc_disk_node(int minors, int node_id)
{
	registry_init();
	if (minors > DISK_MAX_PARTS) {
		pr_err("block: can't allocate more than %d partitions\n", DISK_MAX_PARTS);
		minors = DISK_MAX_PARTS;
	}
	auto *disk = static_cast<struct gendisk *>(kzalloc(sizeof(struct gendisk), GFP_KERNEL));
	if (!disk)
		return nullptr;
	init_rwsem(&disk->lookup_sem);
	disk->node_id = node_id;
	if (disk_expand_part_tbl(disk, 0))
		goto out_free_disk;
	disk->part_tbl->part[0] = &disk->part0;
	if (percpu_ref_init(&disk->part0.ref, hd_struct_free, 0, GFP_KERNEL))
		goto out_free_tbl;
	disk->minors = minors;
	rand_initialize_disk(disk);
	disk_to_dev(disk)->class_ = &block_class;
	disk_to_dev(disk)->type = &disk_type;
	device_initialize(disk_to_dev(disk));
	return disk;

out_free_tbl:
	kfree(disk->part_tbl);
out_free_disk:
	kfree(disk);
	return nullptr;
}
EXPORT_SYMBOL(__alloc_disk_node);

void put_disk(struct gendisk *disk)
{
	if (disk)
		put_device(disk_to_dev(disk));
}
EXPORT_SYMBOL(put_disk);

void device_add_disk(struct device *parent, struct gendisk *disk, const struct attribute_group **groups)
{
	add_disk(parent, disk, groups, true);
}
EXPORT_SYMBOL(device_add_disk);

void device_add_disk_no_queue_reg(struct device *parent, struct gendisk *disk)
{
	add_disk(parent, disk, nullptr, false);
}
EXPORT_SYMBOL(device_add_disk_no_queue_reg);

void del_gendisk(struct gendisk *disk)
{
	blk_integrity_del(disk);
	disk_del_events(disk);
	{
		ovrin::write_guard g(disk->lookup_sem);
		struct disk_part_iter piter;
		struct hd_struct *part;
		disk_part_iter_init(&piter, disk, PART_ITER_INCL_EMPTY | PART_ITER_REVERSE);
		while ((part = disk_part_iter_next(&piter))) {
			invalidate_partition(disk, part->partno);
			delete_partition(part);
		}
		disk_part_iter_exit(&piter);
		invalidate_partition(disk, 0);
		set_capacity(disk, 0);
		disk->flags &= ~DISK_FL_UP;
	}
	bool hidden = disk->flags & DISK_FL_HIDDEN;
	if (!hidden && disk->part0.dev_kobj)
		sysfs_remove_link(&disk_to_dev(disk)->kobj, "bdi");
	if (disk->queue) {
		if (!hidden)
			bdi_unregister(disk->queue->backing_dev_info);
		blk_unregister_queue(disk);
	} else {
		WARN_ON(1);
	}
	if (!hidden)
		blk_unregister_region(disk_devt(disk), unsigned(disk->minors));
	blk_invalidate_devt(disk_devt(disk));
	kobject_put(disk->part0.holder_dir);
	kobject_put(disk->slave_dir);
	disk->part0.holder_dir = nullptr;
	disk->slave_dir = nullptr;
	memset(&disk->part0.dkstats, 0, sizeof disk->part0.dkstats);
	disk->part0.stamp = 0;
	if (disk->part0.dev_kobj) {
		sysfs_remove_link(block_depr, disk->disk_name);
		device_del(disk_to_dev(disk));
		disk->part0.dev_kobj = nullptr;
	}
}
EXPORT_SYMBOL(del_gendisk);

struct gendisk *get_disk_and_module(struct gendisk *disk)
{
	if (!disk->fops)
		return nullptr;
	struct module *owner = disk->fops->owner;
	if (owner && !try_module_get(owner))
		return nullptr;
	if (!kobject_get_unless_zero(&disk_to_dev(disk)->kobj)) {
		module_put(owner);
		return nullptr;
	}
	return disk;
}
EXPORT_SYMBOL(get_disk_and_module);

void put_disk_and_module(struct gendisk *disk)
{
	if (disk) {
		struct module *owner = disk->fops->owner;
		put_disk(disk);
		module_put(owner);
	}
}
EXPORT_SYMBOL(put_disk_and_module);

struct gendisk *get_gendisk(dev_t devt, int *partno)
{
	registry_init();
	struct gendisk *disk = nullptr;
	if (MAJOR(devt) != BLOCK_EXT_MAJOR) {
		if (!bdev_map)
			return nullptr;
		struct kobject *kobj = kobj_lookup(bdev_map, devt, partno);
		if (kobj)
			disk = dev_to_disk(kobj_to_dev(kobj));
	} else {
		spin_lock_bh(&ext_devt_lock);
		auto *part = static_cast<struct hd_struct *>(idr_find(&ext_devt_idr, MINOR(devt)));
		if (part && get_disk_and_module(part_to_disk(part))) {
			*partno = part->partno;
			disk = part_to_disk(part);
		}
		spin_unlock_bh(&ext_devt_lock);
	}
	if (!disk)
		return nullptr;
	down_read(&disk->lookup_sem);
	if (unlikely((disk->flags & DISK_FL_HIDDEN) || !(disk->flags & DISK_FL_UP))) {
		up_read(&disk->lookup_sem);
		put_disk_and_module(disk);
		return nullptr;
	}
	up_read(&disk->lookup_sem);
	return disk;
}
EXPORT_SYMBOL(get_gendisk);

dev_t blk_lookup_devt(const char *name, int partno)
{
	dev_t devt = 0;
	if (!device_model_up())
		return 0;
	struct class_dev_iter iter;
	struct device *dev;
	class_dev_iter_init(&iter, &block_class, nullptr, &disk_type);
	while ((dev = class_dev_iter_next(&iter))) {
		struct gendisk *disk = dev_to_disk(dev);
		if (strcmp(dev_name(dev), name))
			continue;
		if (partno < disk->minors) {
			devt = MKDEV(MAJOR(dev->devt), MINOR(dev->devt) + unsigned(partno));
			break;
		}
		struct hd_struct *part = disk_get_part(disk, partno);
		if (part) {
			devt = part_devt(part);
			disk_put_part(part);
			break;
		}
	}
	class_dev_iter_exit(&iter);
	return devt;
}

struct hd_struct *__disk_get_part(struct gendisk *disk, int partno)
{
	struct disk_part_tbl *ptbl = READ_ONCE(disk->part_tbl);
	if (unlikely(partno < 0 || partno >= ptbl->len))
		return nullptr;
	return READ_ONCE(ptbl->part[partno]);
}

struct hd_struct *disk_get_part(struct gendisk *disk, int partno)
{
	rcu_read_lock();
	struct hd_struct *part = __disk_get_part(disk, partno);
	if (part)
		get_device(part_to_dev(part));
	rcu_read_unlock();
	return part;
}
EXPORT_SYMBOL_GPL(disk_get_part);

void disk_put_part(struct hd_struct *part)
{
	if (part)
		put_device(part_to_dev(part));
}
EXPORT_SYMBOL_GPL(disk_put_part);

struct block_device *bdget_disk(struct gendisk *disk, int partno)
{
	struct block_device *bdev = nullptr;
	struct hd_struct *part = disk_get_part(disk, partno);
	if (part)
		bdev = bdget_part(part);
	disk_put_part(part);
	return bdev;
}
EXPORT_SYMBOL(bdget_disk);

void disk_part_iter_init(struct disk_part_iter *piter, struct gendisk *disk, unsigned int flags)
{
	piter->disk = disk;
	piter->part = nullptr;
	rcu_read_lock();
	struct disk_part_tbl *ptbl = READ_ONCE(disk->part_tbl);
	if (flags & PART_ITER_REVERSE)
		piter->idx = ptbl->len - 1;
	else if (flags & (PART_ITER_INCL_PART0 | PART_ITER_INCL_EMPTY_PART0))
		piter->idx = 0;
	else
		piter->idx = 1;
	piter->flags = flags;
	rcu_read_unlock();
}
EXPORT_SYMBOL_GPL(disk_part_iter_init);

struct hd_struct *disk_part_iter_next(struct disk_part_iter *piter)
{
	disk_put_part(piter->part);
	piter->part = nullptr;
	rcu_read_lock();
	struct disk_part_tbl *ptbl = READ_ONCE(piter->disk->part_tbl);
	int inc, end;
	if (piter->flags & PART_ITER_REVERSE) {
		inc = -1;
		end = (piter->flags & (PART_ITER_INCL_PART0 | PART_ITER_INCL_EMPTY_PART0)) ? -1 : 0;
	} else {
		inc = 1;
		end = ptbl->len;
	}
	for (; piter->idx != end; piter->idx += inc) {
		if (piter->idx < 0 || piter->idx >= ptbl->len)
			continue;
		struct hd_struct *part = READ_ONCE(ptbl->part[piter->idx]);
		if (!part)
			continue;
		if (!part->nr_sects && !(piter->flags & PART_ITER_INCL_EMPTY) &&
		    !((piter->flags & PART_ITER_INCL_EMPTY_PART0) && piter->idx == 0))
			continue;
		get_device(part_to_dev(part));
		piter->part = part;
		piter->idx += inc;
		break;
	}
	rcu_read_unlock();
	return piter->part;
}
EXPORT_SYMBOL_GPL(disk_part_iter_next);

void disk_part_iter_exit(struct disk_part_iter *piter)
{
	disk_put_part(piter->part);
	piter->part = nullptr;
}
EXPORT_SYMBOL_GPL(disk_part_iter_exit);

bool disk_has_partitions(struct gendisk *disk)
{
	bool ret = false;
	rcu_read_lock();
	struct disk_part_tbl *ptbl = READ_ONCE(disk->part_tbl);
	for (int i = 1; i < ptbl->len; i++) {
		if (READ_ONCE(ptbl->part[i])) {
			ret = true;
			break;
		}
	}
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL_GPL(disk_has_partitions);

char *disk_name(struct gendisk *hd, int partno, char *buf)
{
	if (!partno)
		snprintf(buf, BDEVNAME_SIZE, "%s", hd->disk_name);
	else if (name_ends_in_digit(hd->disk_name))
		snprintf(buf, BDEVNAME_SIZE, "%sp%d", hd->disk_name, partno);
	else
		snprintf(buf, BDEVNAME_SIZE, "%s%d", hd->disk_name, partno);
	return buf;
}

const char *bdevname(struct block_device *bdev, char *buf)
{
	return disk_name(bdev->bd_disk, bdev->bd_partno, buf);
}
EXPORT_SYMBOL(bdevname);

void set_device_ro(struct block_device *bdev, int flag)
{
	bdev->bd_part->policy = flag;
}
EXPORT_SYMBOL(set_device_ro);

void set_disk_ro(struct gendisk *disk, int flag)
{
	if (disk->part0.policy != flag) {
		char event[] = "DISK_RO=1";
		char *envp[] = {event, nullptr};
		if (!flag)
			event[8] = '0';
		kobject_uevent_env(&disk_to_dev(disk)->kobj, KOBJ_CHANGE, envp);
		disk->part0.policy = flag;
	}
	struct disk_part_iter piter;
	struct hd_struct *part;
	disk_part_iter_init(&piter, disk, PART_ITER_INCL_EMPTY);
	while ((part = disk_part_iter_next(&piter)))
		part->policy = flag;
	disk_part_iter_exit(&piter);
}
EXPORT_SYMBOL(set_disk_ro);

int bdev_read_only(struct block_device *bdev)
{
	if (!bdev)
		return 0;
	return bdev->bd_part->policy;
}
EXPORT_SYMBOL(bdev_read_only);

bool set_capacity_and_notify(struct gendisk *disk, sector_t size)
{
	sector_t capacity = get_capacity(disk);
	set_capacity(disk, size);
	revalidate_disk_size(disk, true);
	if (capacity != size && capacity != 0 && size != 0) {
		char event[] = "RESIZE=1";
		char *envp[] = {event, nullptr};
		kobject_uevent_env(&disk_to_dev(disk)->kobj, KOBJ_CHANGE, envp);
		return true;
	}
	return false;
}
EXPORT_SYMBOL_GPL(set_capacity_and_notify);

struct gendisk *part_to_disk(struct hd_struct *part)
{
	if (likely(part)) {
		if (part->partno)
			return dev_to_disk(part_to_dev(part)->parent);
		return container_of(part, struct gendisk, part0);
	}
	return nullptr;
}

// The partition whose info uuid starts with uuid (case ignored), moved by
// offset slots on its disk.
dev_t devt_from_partuuid_offset(const char *uuid, int offset)
{
	dev_t devt = 0;
	if (!device_model_up())
		return 0;
	size_t len = strlen(uuid);
	struct class_dev_iter iter;
	struct device *dev;
	class_dev_iter_init(&iter, &block_class, nullptr, &part_type);
	while (!devt && (dev = class_dev_iter_next(&iter))) {
		struct hd_struct *part = dev_to_part(dev);
		if (!part->info || strncasecmp(part->info->uuid, uuid, len) || part->info->uuid[len])
			continue;
		if (!offset) {
			devt = dev->devt;
			break;
		}
		struct hd_struct *other = disk_get_part(part_to_disk(part), part->partno + offset);
		if (other) {
			devt = part_devt(other);
			disk_put_part(other);
		}
	}
	class_dev_iter_exit(&iter);
	return devt;
}

dev_t devt_from_partlabel(const char *label)
{
	dev_t devt = 0;
	if (!device_model_up())
		return 0;
	struct class_dev_iter iter;
	struct device *dev;
	class_dev_iter_init(&iter, &block_class, nullptr, &part_type);
	while ((dev = class_dev_iter_next(&iter))) {
		struct hd_struct *part = dev_to_part(dev);
		if (part->info &&
		    !strncmp(label, reinterpret_cast<const char *>(part->info->volname), sizeof part->info->volname)) {
			devt = dev->devt;
			break;
		}
	}
	class_dev_iter_exit(&iter);
	return devt;
}

int genhd_device_init(void)
{
	registry_init();
	if (!bdev_map) {
		genhd_views_init();
		bdev_map = kobj_map_init(base_probe, &block_class_lock);
		register_blkdev(BLOCK_EXT_MAJOR, "blkext");
		blk_dev_init();
	}
	// Images without the driver model keep their disks out of sysfs.
	if (class_kset && !block_class.p) {
		block_class.name = "block";
		block_class.dev_kobj = sysfs_dev_block_kobj;
		int error = class_register(&block_class);
		if (error)
			return error;
		block_depr = kobject_create_and_add("block", nullptr);
	}
	return 0;
}
subsys_initcall(genhd_device_init);

} // extern "C"
