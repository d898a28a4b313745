// What user space sees of the disk registry: the sysfs files of disks and
// partitions, /proc/partitions, /proc/diskstats and the boot-time list.
#include "blk.h"

#include <ovrin/badblocks.h>
#include <ovrin/blk-mq.h>
#include <ovrin/device.h>
#include <ovrin/genhd.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/sysfs.h>

#include "partitions/check.h"

namespace {

unsigned int part_in_flight(struct request_queue *q, struct hd_struct *part)
{
	if (q && q->mq_ops)
		return blk_mq_in_flight(q, part);
	int inflight = atomic_read(&part->dkstats.in_flight[0]) + atomic_read(&part->dkstats.in_flight[1]);
	return inflight < 0 ? 0 : unsigned(inflight);
}

void part_in_flight_rw(struct request_queue *q, struct hd_struct *part, unsigned int inflight[2])
{
	if (q && q->mq_ops) {
		blk_mq_in_flight_rw(q, part, inflight);
		return;
	}
	for (int i = 0; i < 2; i++) {
		int n = atomic_read(&part->dkstats.in_flight[i]);
		inflight[i] = n < 0 ? 0 : unsigned(n);
	}
}

// Milliseconds from nanoseconds, cut to 32 bits as the files print them.
unsigned int ns_to_ms32(u64 ns)
{
	return unsigned(ns / 1000000);
}

struct hd_struct *dev_part(struct device *dev)
{
	return dev_to_part(dev);
}

ssize_t part_stat_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct hd_struct *p = dev_part(dev);
	struct request_queue *q = part_to_disk(p)->queue;
	const struct disk_stats &st = p->dkstats;
	unsigned int inflight = part_in_flight(q, p);
	return sprintf(
		buf, "%8lu %8lu %8llu %8u %8lu %8lu %8llu %8u %8u %8u %8u %8lu %8lu %8llu %8u %8lu %8u\n",
		st.ios[STAT_READ], st.merges[STAT_READ], (unsigned long long)st.sectors[STAT_READ],
		ns_to_ms32(st.nsecs[STAT_READ]), st.ios[STAT_WRITE], st.merges[STAT_WRITE],
		(unsigned long long)st.sectors[STAT_WRITE], ns_to_ms32(st.nsecs[STAT_WRITE]), inflight,
		jiffies_to_msecs(st.io_ticks),
		ns_to_ms32(st.nsecs[STAT_READ] + st.nsecs[STAT_WRITE] + st.nsecs[STAT_DISCARD] + st.nsecs[STAT_FLUSH]),
		st.ios[STAT_DISCARD], st.merges[STAT_DISCARD], (unsigned long long)st.sectors[STAT_DISCARD],
		ns_to_ms32(st.nsecs[STAT_DISCARD]), st.ios[STAT_FLUSH], ns_to_ms32(st.nsecs[STAT_FLUSH]));
}

ssize_t part_inflight_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct hd_struct *p = dev_part(dev);
	unsigned int inflight[2];
	part_in_flight_rw(part_to_disk(p)->queue, p, inflight);
	return sprintf(buf, "%8u %8u\n", inflight[0], inflight[1]);
}

ssize_t disk_range_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", dev_to_disk(dev)->minors);
}

ssize_t disk_ext_range_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct gendisk *disk = dev_to_disk(dev);
	return sprintf(buf, "%d\n", (disk->flags & DISK_FL_EXT_DEVT) ? DISK_MAX_PARTS : disk->minors);
}

ssize_t disk_removable_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", (dev_to_disk(dev)->flags & DISK_FL_REMOVABLE) ? 1 : 0);
}

ssize_t disk_hidden_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", (dev_to_disk(dev)->flags & DISK_FL_HIDDEN) ? 1 : 0);
}

ssize_t disk_ro_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", dev_part(dev)->policy ? 1 : 0);
}

ssize_t disk_size_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)dev_part(dev)->nr_sects);
}

ssize_t disk_alignment_offset_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct request_queue *q = dev_to_disk(dev)->queue;
	if (!q)
		return sprintf(buf, "0\n");
	return sprintf(buf, "%d\n", q->limits.misaligned ? -1 : int(q->limits.alignment_offset));
}

ssize_t disk_discard_alignment_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct request_queue *q = dev_to_disk(dev)->queue;
	if (!q)
		return sprintf(buf, "0\n");
	return sprintf(buf, "%d\n", q->limits.discard_misaligned ? -1 : int(q->limits.discard_alignment));
}

ssize_t disk_capability_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%x\n", unsigned(dev_to_disk(dev)->flags));
}

ssize_t disk_badblocks_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct gendisk *disk = dev_to_disk(dev);
	if (!disk->bb)
		return sprintf(buf, "\n");
	return badblocks_show(disk->bb, buf, 0);
}

ssize_t disk_badblocks_store(struct device *dev, struct device_attribute *, const char *buf, size_t len)
{
	struct gendisk *disk = dev_to_disk(dev);
	if (!disk->bb)
		return -ENXIO;
	return badblocks_store(disk->bb, buf, len, 0);
}

// The offset of a partition's start within the disk's granularity.
unsigned int part_alignment_offset(struct request_queue *q, sector_t start)
{
	unsigned int granularity =
		q->limits.physical_block_size > q->limits.io_min ? q->limits.physical_block_size : q->limits.io_min;
	if (granularity < 512)
		return 0;
	unsigned int g_sectors = granularity >> 9;
	unsigned int rem = unsigned(start % g_sectors) << 9;
	return (granularity + q->limits.alignment_offset - rem) % granularity;
}

unsigned int part_discard_alignment(struct request_queue *q, sector_t start)
{
	if (!q->limits.max_discard_sectors || q->limits.discard_granularity < 512)
		return 0;
	unsigned int g = q->limits.discard_granularity >> 9;
	unsigned int a = q->limits.discard_alignment >> 9;
	unsigned int off = unsigned(start % g);
	return ((g + a - off) % g) << 9;
}

ssize_t part_partition_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", dev_part(dev)->partno);
}

ssize_t part_start_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)dev_part(dev)->start_sect);
}

ssize_t part_alignment_offset_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct hd_struct *p = dev_part(dev);
	struct request_queue *q = part_to_disk(p)->queue;
	return sprintf(buf, "%u\n", q ? part_alignment_offset(q, p->start_sect) : 0);
}

ssize_t part_discard_alignment_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct hd_struct *p = dev_part(dev);
	struct request_queue *q = part_to_disk(p)->queue;
	return sprintf(buf, "%u\n", q ? part_discard_alignment(q, p->start_sect) : 0);
}

constinit const struct device_attribute disk_files[] = {
	__ATTR(range, 0444, disk_range_show, nullptr),
	__ATTR(ext_range, 0444, disk_ext_range_show, nullptr),
	__ATTR(removable, 0444, disk_removable_show, nullptr),
	__ATTR(hidden, 0444, disk_hidden_show, nullptr),
	__ATTR(ro, 0444, disk_ro_show, nullptr),
	__ATTR(size, 0444, disk_size_show, nullptr),
	__ATTR(alignment_offset, 0444, disk_alignment_offset_show, nullptr),
	__ATTR(discard_alignment, 0444, disk_discard_alignment_show, nullptr),
	__ATTR(capability, 0444, disk_capability_show, nullptr),
	__ATTR(stat, 0444, part_stat_show, nullptr),
	__ATTR(inflight, 0444, part_inflight_show, nullptr),
	__ATTR(badblocks, 0644, disk_badblocks_show, disk_badblocks_store),
};
constexpr int DISK_BADBLOCKS_FILE = ARRAY_SIZE(disk_files) - 1;

constinit const struct device_attribute part_files[] = {
	__ATTR(partition, 0444, part_partition_show, nullptr),
	__ATTR(start, 0444, part_start_show, nullptr),
	__ATTR(size, 0444, disk_size_show, nullptr),
	__ATTR(ro, 0444, disk_ro_show, nullptr),
	__ATTR(alignment_offset, 0444, part_alignment_offset_show, nullptr),
	__ATTR(discard_alignment, 0444, part_discard_alignment_show, nullptr),
	__ATTR(stat, 0444, part_stat_show, nullptr),
	__ATTR(inflight, 0444, part_inflight_show, nullptr),
};

// Filled at start-up from the read-only tables: sysfs only hands the files
// back to their callbacks.
struct attribute *disk_attrs[ARRAY_SIZE(disk_files) + 1];
struct attribute *part_attrs[ARRAY_SIZE(part_files) + 1];

umode_t disk_visible(struct kobject *kobj, struct attribute *a, int n)
{
	struct gendisk *disk = dev_to_disk(kobj_to_dev(kobj));
	if (n == DISK_BADBLOCKS_FILE && !disk->bb)
		return 0;
	return a->mode;
}

constinit const struct attribute_group disk_attr_group = {.is_visible = disk_visible, .attrs = disk_attrs};
constinit const struct attribute_group part_attr_group = {.attrs = part_attrs};

// The /proc files walk the disks in registration order.
void *disk_seqf_start(struct seq_file *seqf, loff_t *pos)
{
	auto *iter = static_cast<struct class_dev_iter *>(kmalloc(sizeof(struct class_dev_iter), GFP_KERNEL));
	if (!iter)
		return ERR_PTR(-ENOMEM);
	seqf->private_ = iter;
	class_dev_iter_init(iter, &block_class, nullptr, &disk_type);
	struct device *dev;
	loff_t skip = *pos;
	do {
		dev = class_dev_iter_next(iter);
		if (!dev)
			return nullptr;
	} while (skip--);
	return dev_to_disk(dev);
}

void *disk_seqf_next(struct seq_file *seqf, void *, loff_t *pos)
{
	(*pos)++;
	struct device *dev = class_dev_iter_next(static_cast<struct class_dev_iter *>(seqf->private_));
	return dev ? dev_to_disk(dev) : nullptr;
}

void disk_seqf_stop(struct seq_file *seqf, void *)
{
	auto *iter = static_cast<struct class_dev_iter *>(seqf->private_);
	if (iter) {
		class_dev_iter_exit(iter);
		kfree(iter);
		seqf->private_ = nullptr;
	}
}

void *show_partition_start(struct seq_file *seqf, loff_t *pos)
{
	void *p = disk_seqf_start(seqf, pos);
	if (!IS_ERR_OR_NULL(p) && !*pos)
		seq_puts(seqf, "major minor  #blocks  name\n\n");
	return p;
}

int show_partition(struct seq_file *seqf, void *v)
{
	auto *sgp = static_cast<struct gendisk *>(v);
	char buf[BDEVNAME_SIZE];
	int max_parts = (sgp->flags & DISK_FL_EXT_DEVT) ? DISK_MAX_PARTS : sgp->minors;
	if (!get_capacity(sgp) || (!max_parts && (sgp->flags & DISK_FL_REMOVABLE)))
		return 0;
	if (sgp->flags & DISK_FL_SUPPRESS_PARTITION_INFO)
		return 0;
	struct disk_part_iter piter;
	struct hd_struct *part;
	disk_part_iter_init(&piter, sgp, PART_ITER_INCL_PART0);
	while ((part = disk_part_iter_next(&piter)))
		seq_printf(seqf, "%4d  %7d %10llu %s\n", MAJOR(part_devt(part)), MINOR(part_devt(part)),
			   (unsigned long long)part->nr_sects >> 1, disk_name(sgp, part->partno, buf));
	disk_part_iter_exit(&piter);
	return 0;
}

int diskstats_show(struct seq_file *seqf, void *v)
{
	auto *gp = static_cast<struct gendisk *>(v);
	char buf[BDEVNAME_SIZE];
	struct disk_part_iter piter;
	struct hd_struct *hd;
	disk_part_iter_init(&piter, gp, PART_ITER_INCL_EMPTY_PART0);
	while ((hd = disk_part_iter_next(&piter))) {
		const struct disk_stats &st = hd->dkstats;
		unsigned int inflight = part_in_flight(gp->queue, hd);
		seq_printf(seqf, "%4d %7d %s %lu %lu %lu %u %lu %lu %lu %u %u %u %u %lu %lu %lu %u %lu %u\n",
			   MAJOR(part_devt(hd)), MINOR(part_devt(hd)), disk_name(gp, hd->partno, buf),
			   st.ios[STAT_READ], st.merges[STAT_READ], st.sectors[STAT_READ],
			   ns_to_ms32(st.nsecs[STAT_READ]), st.ios[STAT_WRITE], st.merges[STAT_WRITE],
			   st.sectors[STAT_WRITE], ns_to_ms32(st.nsecs[STAT_WRITE]), inflight,
			   jiffies_to_msecs(st.io_ticks),
			   ns_to_ms32(st.nsecs[STAT_READ] + st.nsecs[STAT_WRITE] + st.nsecs[STAT_DISCARD] +
				      st.nsecs[STAT_FLUSH]),
			   st.ios[STAT_DISCARD], st.merges[STAT_DISCARD], st.sectors[STAT_DISCARD],
			   ns_to_ms32(st.nsecs[STAT_DISCARD]), st.ios[STAT_FLUSH], ns_to_ms32(st.nsecs[STAT_FLUSH]));
	}
	disk_part_iter_exit(&piter);
	return 0;
}

} // namespace

extern "C" {

constinit const struct seq_operations partitions_op = {
	.start = show_partition_start,
	.stop = disk_seqf_stop,
	.next = disk_seqf_next,
	.show = show_partition,
};

constinit const struct seq_operations diskstats_op = {
	.start = disk_seqf_start,
	.stop = disk_seqf_stop,
	.next = disk_seqf_next,
	.show = diskstats_show,
};
}

namespace {

int __init proc_genhd_init(void)
{
	proc_create_seq("diskstats", 0, nullptr, &diskstats_op);
	proc_create_seq("partitions", 0, nullptr, &partitions_op);
	return 0;
}
device_initcall(proc_genhd_init);

} // namespace

extern "C" {

const struct attribute_group *const disk_attr_groups[] = {&disk_attr_group, nullptr};
const struct attribute_group *const part_attr_groups[] = {&part_attr_group, nullptr};

void genhd_views_init(void)
{
	if (disk_attrs[0])
		return;
	for (size_t i = 0; i < ARRAY_SIZE(disk_files); i++)
		disk_attrs[i] = const_cast<struct attribute *>(&disk_files[i].attr);
	for (size_t i = 0; i < ARRAY_SIZE(part_files); i++)
		part_attrs[i] = const_cast<struct attribute *>(&part_files[i].attr);
}

void printk_all_partitions(void)
{
	if (!block_class.p)
		return;
	struct class_dev_iter iter;
	struct device *dev;
	class_dev_iter_init(&iter, &block_class, nullptr, &disk_type);
	while ((dev = class_dev_iter_next(&iter))) {
		struct gendisk *disk = dev_to_disk(dev);
		if (get_capacity(disk) == 0 || (disk->flags & DISK_FL_SUPPRESS_PARTITION_INFO))
			continue;
		struct disk_part_iter piter;
		struct hd_struct *part;
		char name_buf[BDEVNAME_SIZE];
		char devt_buf[BDEVT_SIZE];
		disk_part_iter_init(&piter, disk, PART_ITER_INCL_PART0);
		while ((part = disk_part_iter_next(&piter))) {
			bool is_part0 = part == &disk->part0;
			printk("%s%s %10llu %s %s", is_part0 ? "" : "  ", bdevt_str(part_devt(part), devt_buf),
			       (unsigned long long)part->nr_sects >> 1, disk_name(disk, part->partno, name_buf),
			       part->info ? part->info->uuid : "");
			if (is_part0) {
				if (dev->parent && dev->parent->driver)
					printk(" driver: %s\n", dev->parent->driver->name);
				else
					printk(" (driver?)\n");
			} else {
				printk("\n");
			}
		}
		disk_part_iter_exit(&piter);
	}
	class_dev_iter_exit(&iter);
}

char *bdevt_str(dev_t devt, char *buf)
{
	if (MAJOR(devt) <= 0xff && MINOR(devt) <= 0xff) {
		char tbuf[BDEVT_SIZE];
		snprintf(tbuf, BDEVT_SIZE, "%02x%02x", MAJOR(devt), MINOR(devt));
		snprintf(buf, BDEVT_SIZE, "%-9s", tbuf);
	} else {
		snprintf(buf, BDEVT_SIZE, "%03x:%05x", MAJOR(devt), MINOR(devt));
	}
	return buf;
}

} // extern "C"
