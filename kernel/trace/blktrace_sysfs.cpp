// The disk's sysfs "trace" attributes: enable, act_mask (a number or a
// list of category names), pid, start_lba and end_lba.  Setting one of a
// disk that has no trace starts one without a relay channel, recorded only
// by the "blk" tracer.  The traces themselves are blktrace.cpp's.
#include <ovrin/blkdev.h>
#include <ovrin/blktrace.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/genhd.h>
#include <ovrin/kstrtox.h>
#include <ovrin/lock_held.h>
#include <ovrin/mutex.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

#include "blktrace_internal.h"

namespace {

struct mask_name {
	u16 mask;
	const char *str;
};

constexpr struct mask_name mask_maps[] = {
	{BLK_TC_READ, "read"},	 {BLK_TC_WRITE, "write"},	{BLK_TC_FLUSH, "flush"},
	{BLK_TC_SYNC, "sync"},	 {BLK_TC_QUEUE, "queue"},	{BLK_TC_REQUEUE, "requeue"},
	{BLK_TC_ISSUE, "issue"}, {BLK_TC_COMPLETE, "complete"}, {BLK_TC_FS, "fs"},
	{BLK_TC_PC, "pc"},	 {BLK_TC_NOTIFY, "notify"},	{BLK_TC_AHEAD, "ahead"},
	{BLK_TC_META, "meta"},	 {BLK_TC_DISCARD, "discard"},	{BLK_TC_DRV_DATA, "drv_data"},
	{BLK_TC_FUA, "fua"},
};

int blk_trace_str2mask(const char *str)
{
	char *buf = kstrdup(str, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	int mask = 0;
	char *s = strim(buf), *token;
	while ((token = strsep(&s, ",")) != nullptr) {
		if (*token == '\0')
			continue;
		size_t i = 0;
		while (i < ARRAY_SIZE(mask_maps) && strcasecmp(token, mask_maps[i].str))
			i++;
		if (i == ARRAY_SIZE(mask_maps)) {
			mask = -EINVAL;
			break;
		}
		mask |= mask_maps[i].mask;
	}
	kfree(buf);
	return mask;
}

ssize_t blk_trace_mask2str(char *buf, int mask)
{
	char *p = buf;
	for (const auto &m : mask_maps) {
		if (mask & m.mask)
			p += sprintf(p, "%s%s", (p == buf) ? "" : ",", m.str);
	}
	*p++ = '\n';
	return p - buf;
}

ssize_t trace_attr_show(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t trace_attr_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);

DEVICE_ATTR(enable, 0644, trace_attr_show, trace_attr_store);
DEVICE_ATTR(act_mask, 0644, trace_attr_show, trace_attr_store);
DEVICE_ATTR(pid, 0644, trace_attr_show, trace_attr_store);
DEVICE_ATTR(start_lba, 0644, trace_attr_show, trace_attr_store);
DEVICE_ATTR(end_lba, 0644, trace_attr_show, trace_attr_store);

struct attribute *blk_trace_attrs[] = {
	&dev_attr_enable.attr,	  &dev_attr_act_mask.attr, &dev_attr_pid.attr,
	&dev_attr_start_lba.attr, &dev_attr_end_lba.attr,  nullptr,
};

constexpr struct attribute_group blk_trace_attr_group = {
	.name = "trace",
	.attrs = blk_trace_attrs,
};

struct request_queue *dev_queue(struct device *dev)
{
	return dev_to_disk(dev)->queue;
}

ssize_t trace_attr_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct request_queue *q = dev_queue(dev);
	if (!q)
		return -ENXIO;
	ovrin::mutex_guard guard(q->debugfs_mutex);
	struct blk_trace *bt = q->blk_trace;
	if (attr == &dev_attr_enable)
		return sprintf(buf, "%u\n", unsigned(!!bt));
	if (!bt)
		return sprintf(buf, "disabled\n");
	if (attr == &dev_attr_act_mask)
		return blk_trace_mask2str(buf, bt->act_mask);
	if (attr == &dev_attr_pid)
		return sprintf(buf, "%u\n", bt->pid);
	return sprintf(buf, "%llu\n", (unsigned long long)(attr == &dev_attr_start_lba ? bt->start_lba : bt->end_lba));
}

// A trace made through sysfs: no channel, recorded only by the tracer.
int blk_trace_setup_queue(struct request_queue *q, struct gendisk *disk)
{
	lock_held(&q->debugfs_mutex);
	auto *bt = static_cast<struct blk_trace *>(kzalloc(sizeof(struct blk_trace), GFP_KERNEL));
	if (!bt)
		return -ENOMEM;
	INIT_LIST_HEAD(&bt->running_list);
	bt->dev = u32(disk_devt(disk));
	bt->act_mask = 0xffff;
	blk_trace_setup_lba(bt, nullptr);
	bt->end_lba = get_capacity(disk);
	WRITE_ONCE(q->blk_trace, bt);
	get_probe_ref();
	return 0;
}

ssize_t trace_attr_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	if (count == 0)
		return -EINVAL;
	unsigned long long value;
	if (attr == &dev_attr_act_mask) {
		if (kstrtoull(buf, 0, &value)) {
			int mask = blk_trace_str2mask(buf);
			if (mask < 0)
				return mask;
			value = unsigned(mask);
		}
	} else if (kstrtoull(buf, 0, &value)) {
		return -EINVAL;
	}
	struct request_queue *q = dev_queue(dev);
	if (!q)
		return -ENXIO;
	ovrin::mutex_guard guard(q->debugfs_mutex);
	struct blk_trace *bt = q->blk_trace;
	if (attr == &dev_attr_enable) {
		if (!!value == !!bt)
			return ssize_t(count);
		int ret = value ? blk_trace_setup_queue(q, dev_to_disk(dev)) : __blk_trace_remove(q);
		return ret ? ret : ssize_t(count);
	}
	if (!bt) {
		int ret = blk_trace_setup_queue(q, dev_to_disk(dev));
		if (ret)
			return ret;
		bt = q->blk_trace;
	}
	if (attr == &dev_attr_act_mask)
		bt->act_mask = u16(value);
	else if (attr == &dev_attr_pid)
		bt->pid = u32(value);
	else if (attr == &dev_attr_start_lba)
		bt->start_lba = value;
	else
		bt->end_lba = value;
	return ssize_t(count);
}

} // namespace

extern "C" {

int blk_trace_init_sysfs(struct device *dev)
{
	return sysfs_create_group(&dev->kobj, &blk_trace_attr_group);
}

void blk_trace_remove_sysfs(struct device *dev)
{
	sysfs_remove_group(&dev->kobj, &blk_trace_attr_group);
}

} // extern "C"
