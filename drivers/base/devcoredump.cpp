// Device core dumps: each dump is a transient device "devcd%d" of the
// "devcoredump" class with a raw "data" file, gone when user space writes
// to that file or after five minutes.  A dump is freed by its own free
// operation when the device's last reference goes, so an open "data" file
// keeps it readable after the device is deleted.
#include <ovrin/atomic.h>
#include <ovrin/devcoredump.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/kstrtox.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/scatterlist.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <ovrin/vmalloc.h>
#include <ovrin/workqueue.h>

namespace {

// Five minutes of ticks.
constexpr unsigned long DEVCD_TIMEOUT = 75000;

struct devcd_entry {
	struct device devcd_dev;
	void *data;
	size_t datalen;
	struct mutex mutex;
	bool delete_work;
	struct module *owner;
	ssize_t (*read)(char *buffer, loff_t offset, size_t count, void *data, size_t datalen);
	void (*free)(void *data);
	struct delayed_work del_wk;
	struct device *failing_dev;
};

// Disabling is for good: there is no way back.
bool devcd_disabled;
atomic_t devcd_count;

struct devcd_entry *dev_to_devcd(struct device *dev)
{
	return container_of(dev, struct devcd_entry, devcd_dev);
}

void devcd_dev_release(struct device *dev)
{
	struct devcd_entry *devcd = dev_to_devcd(dev);
	devcd->free(devcd->data);
	module_put(devcd->owner);
	// The failing device may be gone from sysfs already.
	if (device_is_registered(devcd->failing_dev))
		sysfs_remove_link(&devcd->failing_dev->kobj, "devcoredump");
	put_device(devcd->failing_dev);
	kfree(devcd);
}

void devcd_del(struct work_struct *wk)
{
	struct devcd_entry *devcd = container_of(wk, struct devcd_entry, del_wk.work);
	device_del(&devcd->devcd_dev);
	put_device(&devcd->devcd_dev);
}

ssize_t devcd_data_read(struct file *, struct kobject *kobj, struct bin_attribute *, char *buffer, loff_t offset,
			size_t count)
{
	struct devcd_entry *devcd = dev_to_devcd(kobj_to_dev(kobj));
	return devcd->read(buffer, offset, count, devcd->data, devcd->datalen);
}

ssize_t devcd_data_write(struct file *, struct kobject *kobj, struct bin_attribute *, char *, loff_t, size_t count)
{
	struct devcd_entry *devcd = dev_to_devcd(kobj_to_dev(kobj));
	ovrin::mutex_guard g(devcd->mutex);
	if (!devcd->delete_work) {
		devcd->delete_work = true;
		mod_delayed_work(system_wq, &devcd->del_wk, 0);
	}
	return ssize_t(count);
}

struct bin_attribute devcd_attr_data = {
	.attr = {.name = "data", .mode = 0600},
	.size = 0,
	.private_ = nullptr,
	.read = devcd_data_read,
	.write = devcd_data_write,
	.mmap = nullptr,
};

struct bin_attribute *devcd_dev_bin_attrs[] = {&devcd_attr_data, nullptr};

const struct attribute_group devcd_dev_group = {
	.name = nullptr,
	.is_visible = nullptr,
	.is_bin_visible = nullptr,
	.attrs = nullptr,
	.bin_attrs = devcd_dev_bin_attrs,
};

const struct attribute_group *devcd_dev_groups[] = {&devcd_dev_group, nullptr};

// Deletes the dump now and waits for the deletion.
int devcd_free(struct device *dev, void *)
{
	struct devcd_entry *devcd = dev_to_devcd(dev);
	ovrin::mutex_guard g(devcd->mutex);
	if (!devcd->delete_work)
		devcd->delete_work = true;
	flush_delayed_work(&devcd->del_wk);
	return 0;
}

ssize_t disabled_show(struct class_ *, struct class_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", devcd_disabled);
}

ssize_t disabled_store(struct class_ *, struct class_attribute *, const char *buf, size_t count);

const struct class_attribute class_attr_disabled = __ATTR(disabled, 0644, disabled_show, disabled_store);

struct attribute *devcd_class_attrs[] = {const_cast<struct attribute *>(&class_attr_disabled.attr), nullptr};

const struct attribute_group devcd_class_group = {
	.name = nullptr,
	.is_visible = nullptr,
	.is_bin_visible = nullptr,
	.attrs = devcd_class_attrs,
	.bin_attrs = nullptr,
};

const struct attribute_group *devcd_class_groups[] = {&devcd_class_group, nullptr};

struct class_ devcd_class;

ssize_t disabled_store(struct class_ *, struct class_attribute *, const char *buf, size_t count)
{
	long tmp;
	if (kstrtol(buf, 10, &tmp) || tmp != 1)
		return -EINVAL;
	devcd_disabled = true;
	class_for_each_device(&devcd_class, nullptr, nullptr, devcd_free);
	return ssize_t(count);
}

int devcd_match_failing(struct device *dev, const void *failing)
{
	return dev_to_devcd(dev)->failing_dev == failing;
}

ssize_t devcd_readv(char *buffer, loff_t offset, size_t count, void *data, size_t datalen)
{
	if (offset < 0 || u64(offset) >= datalen)
		return 0;
	size_t n = datalen - size_t(offset);
	if (n > count)
		n = count;
	memcpy(buffer, static_cast<char *>(data) + offset, n);
	return ssize_t(n);
}

void devcd_freev(void *data)
{
	vfree(data);
}

ssize_t devcd_read_from_sgtable(char *buffer, loff_t offset, size_t buf_len, void *data, size_t data_len)
{
	auto *table = static_cast<struct scatterlist *>(data);
	if (offset < 0 || u64(offset) > data_len)
		return -EINVAL;
	if (u64(offset) + buf_len > data_len)
		buf_len = data_len - size_t(offset);
	return ssize_t(sg_pcopy_to_buffer(table, unsigned(sg_nents(table)), buffer, buf_len, off_t(offset)));
}

void devcd_free_sgtable(void *data)
{
	auto *table = static_cast<struct scatterlist *>(data);
	int nents = sg_nents(table);
	struct scatterlist *iter = table;
	for (int i = 0; i < nents; i++, iter = sg_next(iter)) {
		struct page *page = sg_page(iter);
		if (page)
			__free_page(page);
	}
	// Then the arrays: each chain entry leads to the next one.
	iter = table;
	struct scatterlist *head = table;
	while (!sg_is_last(iter)) {
		iter++;
		if (sg_is_chain(iter)) {
			iter = sg_chain_ptr(iter);
			kfree(head);
			head = iter;
		}
	}
	kfree(head);
}

} // namespace

extern "C" {

void dev_coredumpm(struct device *dev, struct module *owner, void *data, size_t datalen, gfp_t gfp,
		   ssize_t (*read)(char *buffer, loff_t offset, size_t count, void *data, size_t datalen),
		   void (*free)(void *data))
{
	if (devcd_disabled)
		goto free;
	{
		struct device *existing = class_find_device(&devcd_class, nullptr, dev, devcd_match_failing);
		if (existing) {
			// The older dump is kept.
			put_device(existing);
			goto free;
		}
	}
	if (!try_module_get(owner))
		goto free;
	{
		auto *devcd = static_cast<struct devcd_entry *>(kzalloc(sizeof(struct devcd_entry), gfp));
		if (!devcd) {
			module_put(owner);
			goto free;
		}
		devcd->data = data;
		devcd->datalen = datalen;
		devcd->read = read;
		devcd->free = free;
		devcd->owner = owner;
		devcd->failing_dev = get_device(dev);
		devcd->delete_work = false;
		mutex_init(&devcd->mutex);
		device_initialize(&devcd->devcd_dev);
		dev_set_name(&devcd->devcd_dev, "devcd%d", atomic_inc_return(&devcd_count));
		devcd->devcd_dev.class_ = &devcd_class;

		// Nobody may ask for the deletion before its work is set up.
		mutex_lock(&devcd->mutex);
		dev_set_uevent_suppress(&devcd->devcd_dev, 1);
		if (device_add(&devcd->devcd_dev)) {
			mutex_unlock(&devcd->mutex);
			// The release frees the dump and drops the references.
			put_device(&devcd->devcd_dev);
			return;
		}
		// Links are a convenience: the dump works without them.
		(void)sysfs_create_link(&devcd->devcd_dev.kobj, &dev->kobj, "failing_device");
		(void)sysfs_create_link(&dev->kobj, &devcd->devcd_dev.kobj, "devcoredump");
		// User space hears of the dump once its links are there.
		dev_set_uevent_suppress(&devcd->devcd_dev, 0);
		kobject_uevent(&devcd->devcd_dev.kobj, KOBJ_ADD);
		INIT_DELAYED_WORK(&devcd->del_wk, devcd_del);
		schedule_delayed_work(&devcd->del_wk, DEVCD_TIMEOUT);
		mutex_unlock(&devcd->mutex);
		return;
	}
free:
	free(data);
}

void dev_coredumpv(struct device *dev, void *data, size_t datalen, gfp_t gfp)
{
	dev_coredumpm(dev, nullptr, data, datalen, gfp, devcd_readv, devcd_freev);
}

void dev_coredumpsg(struct device *dev, struct scatterlist *table, size_t datalen, gfp_t gfp)
{
	dev_coredumpm(dev, nullptr, table, datalen, gfp, devcd_read_from_sgtable, devcd_free_sgtable);
}

int devcoredump_init(void)
{
	devcd_class.name = "devcoredump";
	devcd_class.owner = nullptr;
	devcd_class.dev_release = devcd_dev_release;
	devcd_class.dev_groups = devcd_dev_groups;
	devcd_class.class_groups = devcd_class_groups;
	return class_register(&devcd_class);
}

void devcoredump_exit(void)
{
	class_for_each_device(&devcd_class, nullptr, nullptr, devcd_free);
	class_unregister(&devcd_class);
}

} // extern "C"

device_initcall(devcoredump_init);
