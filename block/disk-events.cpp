// Disk events: a removable-media driver's "medium changed" and "eject
// requested", asked for by polling or on demand, kept pending until
// consumed and told to user space with "change" uevents.  Opens of the
// block device hold checking off while they run.
#define MODULE_PARAM_PREFIX "block."

#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/export.h>
#include <ovrin/genhd.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kobject.h>
#include <ovrin/list.h>
#include <ovrin/moduleparam.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/sprintf.h>
#include <ovrin/workqueue.h>

extern "C" {

// Every disk with event state, for the default interval's setter.
constinit struct list_head disk_events;
constinit struct mutex disk_events_mutex;
// The interval of disks that ask for polling without one of their own.
constinit unsigned long disk_events_dfl_poll_msecs;

} // extern "C"

BSS_INIT_LIST_HEAD(disk_events_list, &disk_events);
BSS_INIT_LIST_HEAD(disk_events_mutex_waiters, &disk_events_mutex.wait_list);

namespace {

const char *const disk_events_strs[] = {"media_change", "eject_request"};
const char *const disk_uevents[] = {"DISK_MEDIA_CHANGE=1", "DISK_EJECT_REQUEST=1"};

unsigned long disk_events_poll_jiffies(struct gendisk *disk)
{
	struct disk_events *ev = disk->ev;
	long intv_msecs = 0;
	if (ev->poll_msecs >= 0)
		intv_msecs = ev->poll_msecs;
	else if (disk->event_flags & DISK_EVENT_FLAG_POLL)
		intv_msecs = long(disk_events_dfl_poll_msecs);
	return msecs_to_jiffies(unsigned(intv_msecs));
}

void __disk_unblock_events(struct gendisk *disk, bool check_now)
{
	struct disk_events *ev = disk->ev;
	ovrin::spin_lock_irqsave_guard g(ev->lock);
	if (WARN_ON_ONCE(ev->block <= 0))
		return;
	if (--ev->block)
		return;
	unsigned long intv = disk_events_poll_jiffies(disk);
	if (check_now)
		queue_delayed_work(system_freezable_power_efficient_wq, &ev->dwork, 0);
	else if (intv)
		queue_delayed_work(system_freezable_power_efficient_wq, &ev->dwork, intv);
}

void disk_check_events(struct disk_events *ev, unsigned int *clearing_ptr)
{
	struct gendisk *disk = ev->disk;
	unsigned int clearing = *clearing_ptr;
	unsigned int events = disk->fops->check_events(disk, clearing);
	unsigned int new_events;
	{
		ovrin::spin_lock_irqsave_guard g(ev->lock);
		new_events = events & ~ev->pending;
		ev->pending |= events;
		*clearing_ptr &= ~clearing;
		unsigned long intv = disk_events_poll_jiffies(disk);
		if (!ev->block && intv)
			queue_delayed_work(system_freezable_power_efficient_wq, &ev->dwork, intv);
	}
	char *envp[ARRAY_SIZE(disk_uevents) + 1] = {};
	int nr_events = 0;
	for (size_t i = 0; i < ARRAY_SIZE(disk_uevents); i++)
		if ((events & disk->events & (1U << i)) && (new_events & (1U << i)) &&
		    (disk->event_flags & DISK_EVENT_FLAG_UEVENT))
			envp[nr_events++] = const_cast<char *>(disk_uevents[i]);
	if (nr_events)
		kobject_uevent_env(&disk_to_dev(disk)->kobj, KOBJ_CHANGE, envp);
}

// The pending events of mask, consumed: the driver is asked to clear
// them first.
unsigned int disk_clear_events(struct gendisk *disk, unsigned int mask)
{
	struct disk_events *ev = disk->ev;
	if (!ev)
		return 0;
	disk_block_events(disk);
	unsigned int clearing = mask;
	{
		ovrin::spin_lock_irqsave_guard g(ev->lock);
		clearing |= ev->clearing;
		ev->clearing = 0;
	}
	disk_check_events(ev, &clearing);
	bool rearm;
	{
		ovrin::spin_lock_irqsave_guard g(ev->lock);
		rearm = ev->clearing != 0;
	}
	__disk_unblock_events(disk, rearm);
	unsigned int pending;
	{
		ovrin::spin_lock_irqsave_guard g(ev->lock);
		pending = ev->pending & mask;
		ev->pending &= ~mask;
	}
	WARN_ON_ONCE(clearing & mask);
	return pending;
}

ssize_t __disk_events_show(unsigned int events, char *buf)
{
	const char *delim = "";
	ssize_t pos = 0;
	for (size_t i = 0; i < ARRAY_SIZE(disk_events_strs); i++)
		if (events & (1U << i)) {
			pos += sprintf(buf + pos, "%s%s", delim, disk_events_strs[i]);
			delim = " ";
		}
	if (pos)
		pos += sprintf(buf + pos, "\n");
	return pos;
}

ssize_t disk_events_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct gendisk *disk = dev_to_disk(dev);
	if (!(disk->event_flags & DISK_EVENT_FLAG_UEVENT))
		return 0;
	return __disk_events_show(disk->events, buf);
}

ssize_t disk_events_async_show(struct device *, struct device_attribute *, char *)
{
	return 0;
}

ssize_t disk_events_poll_msecs_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct gendisk *disk = dev_to_disk(dev);
	if (!disk->ev)
		return sprintf(buf, "-1\n");
	return sprintf(buf, "%ld\n", disk->ev->poll_msecs);
}

ssize_t disk_events_poll_msecs_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct gendisk *disk = dev_to_disk(dev);
	long intv;
	if (!count || !sscanf(buf, "%ld", &intv))
		return -EINVAL;
	if (intv < 0 && intv != -1)
		return -EINVAL;
	if (!disk->ev)
		return -ENODEV;
	disk_block_events(disk);
	disk->ev->poll_msecs = intv;
	__disk_unblock_events(disk, true);
	return ssize_t(count);
}

const struct device_attribute dev_attr_events = __ATTR(events, 0444, disk_events_show, nullptr);
const struct device_attribute dev_attr_events_async = __ATTR(events_async, 0444, disk_events_async_show, nullptr);
const struct device_attribute dev_attr_events_poll_msecs =
	__ATTR(events_poll_msecs, 0644, disk_events_poll_msecs_show, disk_events_poll_msecs_store);

const struct device_attribute *const disk_events_attrs[] = {
	&dev_attr_events,
	&dev_attr_events_async,
	&dev_attr_events_poll_msecs,
};

} // namespace

extern "C" {

void disk_events_workfn(struct work_struct *work)
{
	struct delayed_work *dwork = to_delayed_work(work);
	struct disk_events *ev = container_of(dwork, struct disk_events, dwork);
	disk_check_events(ev, &ev->clearing);
}

int disk_events_set_dfl_poll_msecs(const char *val, const struct kernel_param *kp)
{
	int ret = param_set_ulong(val, kp);
	if (ret < 0)
		return ret;
	ovrin::mutex_guard g(disk_events_mutex);
	struct disk_events *ev;
	list_for_each_entry(ev, &disk_events, node)
		disk_flush_events(ev->disk, 0);
	return 0;
}

} // extern "C"

namespace {

const struct kernel_param_ops disk_events_dfl_poll_msecs_param_ops = {
	.set = disk_events_set_dfl_poll_msecs,
	.get = param_get_ulong,
};

module_param_cb(events_dfl_poll_msecs, &disk_events_dfl_poll_msecs_param_ops, &disk_events_dfl_poll_msecs, 0644);

} // namespace

extern "C" {

void disk_block_events(struct gendisk *disk)
{
	struct disk_events *ev = disk->ev;
	if (!ev)
		return;
	// The mutex makes a second blocker wait until the check the first
	// one cancelled has finished.
	ovrin::mutex_guard g(ev->block_mutex);
	bool cancel;
	{
		ovrin::spin_lock_irqsave_guard lg(ev->lock);
		cancel = !ev->block++;
	}
	if (cancel)
		cancel_delayed_work_sync(&disk->ev->dwork);
}
EXPORT_SYMBOL(disk_block_events);

void disk_unblock_events(struct gendisk *disk)
{
	if (disk->ev)
		__disk_unblock_events(disk, false);
}
EXPORT_SYMBOL(disk_unblock_events);

void disk_flush_events(struct gendisk *disk, unsigned int mask)
{
	struct disk_events *ev = disk->ev;
	if (!ev)
		return;
	ovrin::spin_lock_irqsave_guard g(ev->lock);
	ev->clearing |= mask;
	if (!ev->block)
		mod_delayed_work(system_freezable_power_efficient_wq, &ev->dwork, 0);
}
EXPORT_SYMBOL(disk_flush_events);

bool bdev_check_media_change(struct block_device *bdev)
{
	unsigned int events = disk_clear_events(bdev->bd_disk, DISK_EVENT_MEDIA_CHANGE | DISK_EVENT_EJECT_REQUEST);
	if (!(events & DISK_EVENT_MEDIA_CHANGE))
		return false;
	if (__invalidate_device(bdev, true))
		pr_warn("VFS: busy inodes on changed media %s\n", bdev->bd_disk->disk_name);
	set_bit(DISK_STATE_NEED_PART_SCAN, &bdev->bd_disk->state);
	return true;
}
EXPORT_SYMBOL(bdev_check_media_change);

void disk_alloc_events(struct gendisk *disk)
{
	if (!disk->fops->check_events || !disk->events)
		return;
	auto *ev = static_cast<struct disk_events *>(kzalloc(sizeof(struct disk_events), GFP_KERNEL));
	if (!ev) {
		pr_warn("%s: failed to initialize events\n", disk->disk_name);
		return;
	}
	INIT_LIST_HEAD(&ev->node);
	ev->disk = disk;
	spin_lock_init(&ev->lock);
	mutex_init(&ev->block_mutex);
	ev->block = 1;
	ev->poll_msecs = -1;
	INIT_DELAYED_WORK(&ev->dwork, disk_events_workfn);
	disk->ev = ev;
}

void disk_add_events(struct gendisk *disk)
{
	struct device *ddev = disk_to_dev(disk);
	if (device_is_registered(ddev))
		for (const struct device_attribute *attr : disk_events_attrs)
			if (device_create_file(ddev, attr))
				pr_warn("%s: failed to create sysfs files for events\n", disk->disk_name);
	if (!disk->ev)
		return;
	{
		ovrin::mutex_guard g(disk_events_mutex);
		list_add_tail(&disk->ev->node, &disk_events);
	}
	// The first check runs at once; polling, if any, goes on from it.
	__disk_unblock_events(disk, true);
}

void disk_del_events(struct gendisk *disk)
{
	if (disk->ev) {
		disk_block_events(disk);
		ovrin::mutex_guard g(disk_events_mutex);
		list_del_init(&disk->ev->node);
	}
	struct device *ddev = disk_to_dev(disk);
	if (device_is_registered(ddev))
		for (const struct device_attribute *attr : disk_events_attrs)
			device_remove_file(ddev, attr);
}

void disk_release_events(struct gendisk *disk)
{
	// Deletion left the events blocked once.
	WARN_ON_ONCE(disk->ev && disk->ev->block != 1);
	kfree(disk->ev);
	disk->ev = nullptr;
}

} // extern "C"
