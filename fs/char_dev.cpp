// Character device numbers: the registry of claimed major/minor ranges
// with their driver names (/proc/devices), the cdev objects drivers map
// onto ranges, and the open of every character-device inode, which finds
// the driver's cdev for the inode's number and switches the file to the
// driver's operations.
#include <ovrin/cdev.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/genhd.h>
#include <ovrin/init.h>
#include <ovrin/kmod.h>
#include <ovrin/kobj_map.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

struct char_device_struct {
	struct char_device_struct *next;
	unsigned int major;
	unsigned int baseminor;
	int minorct;
	char name[64];
	struct cdev *cdev;
};

constinit struct char_device_struct *chrdevs[CHRDEV_MAJOR_HASH_SIZE];
DEFINE_MUTEX(chrdevs_lock);
struct kobj_map *cdev_map;

unsigned int major_to_index(unsigned int major)
{
	return major % CHRDEV_MAJOR_HASH_SIZE;
}

// 254 down to 234 while a chain head is free (a major i + 255 blocks i
// too), then 511 down to 384 while no range of the chain uses it.
int find_dynamic_major(void)
{
	for (unsigned int i = CHRDEV_MAJOR_HASH_SIZE - 1; i >= CHRDEV_MAJOR_DYN_END; i--)
		if (!chrdevs[i])
			return int(i);
	for (unsigned int i = CHRDEV_MAJOR_DYN_EXT_START; i >= CHRDEV_MAJOR_DYN_EXT_END; i--) {
		struct char_device_struct *cd;
		for (cd = chrdevs[major_to_index(i)]; cd; cd = cd->next)
			if (cd->major == i)
				break;
		if (!cd)
			return int(i);
	}
	return -EBUSY;
}

struct char_device_struct *__register_chrdev_region(unsigned int major, unsigned int baseminor, int minorct,
						    const char *name)
{
	if (major > CHRDEV_MAJOR_MAX) {
		pr_err("CHRDEV \"%s\" major requested (%u) is greater than the maximum (%u)\n", name, major,
		       CHRDEV_MAJOR_MAX);
		return static_cast<struct char_device_struct *>(ERR_PTR(-EINVAL));
	}
	if (minorct < 0 || unsigned(minorct) > MINORMASK + 1 - baseminor) {
		pr_err("CHRDEV \"%s\" minor range requested (%u-%u) is out of range of maximum range (%u-%u) for a "
		       "single major\n",
		       name, baseminor, baseminor + unsigned(minorct) - 1, 0U, MINORMASK);
		return static_cast<struct char_device_struct *>(ERR_PTR(-EINVAL));
	}
	auto *cd = static_cast<struct char_device_struct *>(kzalloc(sizeof(struct char_device_struct), GFP_KERNEL));
	if (!cd)
		return static_cast<struct char_device_struct *>(ERR_PTR(-ENOMEM));

	ovrin::mutex_guard lock(chrdevs_lock);
	if (major == 0) {
		int found = find_dynamic_major();
		if (found < 0) {
			pr_err("CHRDEV \"%s\" dynamic allocation region is full\n", name);
			kfree(cd);
			return static_cast<struct char_device_struct *>(ERR_PTR(found));
		}
		major = unsigned(found);
	}
	struct char_device_struct **cp = &chrdevs[major_to_index(major)];
	for (struct char_device_struct *curr = *cp; curr; cp = &curr->next, curr = *cp) {
		if (curr->major < major)
			continue;
		if (curr->major > major)
			break;
		if (curr->baseminor + unsigned(curr->minorct) <= baseminor)
			continue;
		if (curr->baseminor >= baseminor + unsigned(minorct))
			break;
		kfree(cd);
		return static_cast<struct char_device_struct *>(ERR_PTR(-EBUSY));
	}
	cd->major = major;
	cd->baseminor = baseminor;
	cd->minorct = minorct;
	strscpy(cd->name, name, sizeof cd->name);
	cd->next = *cp;
	*cp = cd;
	return cd;
}

// Unlinks the record of exactly that range; NULL when there is none.
struct char_device_struct *__unregister_chrdev_region(unsigned major, unsigned baseminor, int minorct)
{
	ovrin::mutex_guard lock(chrdevs_lock);
	for (struct char_device_struct **cp = &chrdevs[major_to_index(major)]; *cp; cp = &(*cp)->next) {
		struct char_device_struct *cd = *cp;
		if (cd->major == major && cd->baseminor == baseminor && cd->minorct == minorct) {
			*cp = cd->next;
			return cd;
		}
	}
	return nullptr;
}

// The end of the piece of [n, to) that lies within n's major.
dev_t piece_end(dev_t n, dev_t to)
{
	dev_t next = MKDEV(MAJOR(n) + 1, 0);
	return next > to || next == 0 ? to : next;
}

void cdev_default_release(struct kobject *kobj);
void cdev_dynamic_release(struct kobject *kobj);

constinit const struct kobj_type ktype_cdev_default = {
	.release = cdev_default_release,
};

constinit const struct kobj_type ktype_cdev_dynamic = {
	.release = cdev_dynamic_release,
};

// Detaches every inode still pointing at the cdev.
void cdev_purge(struct cdev *cdev)
{
	while (!list_empty(&cdev->list)) {
		struct inode *inode = list_first_entry(&cdev->list, struct inode, i_devices);
		list_del_init(&inode->i_devices);
		inode->i_cdev = nullptr;
	}
}

void cdev_default_release(struct kobject *kobj)
{
	struct cdev *p = container_of(kobj, struct cdev, kobj);
	struct kobject *parent = kobj->parent;
	cdev_purge(p);
	kobject_put(parent);
}

void cdev_dynamic_release(struct kobject *kobj)
{
	struct cdev *p = container_of(kobj, struct cdev, kobj);
	struct kobject *parent = kobj->parent;
	cdev_purge(p);
	kfree(p);
	kobject_put(parent);
}

struct kobject *cdev_get(struct cdev *p)
{
	struct module *owner = p->owner;
	if (owner && !try_module_get(owner))
		return nullptr;
	struct kobject *kobj = kobject_get_unless_zero(&p->kobj);
	if (!kobj)
		module_put(owner);
	return kobj;
}

struct kobject *exact_match(dev_t, int *, void *data)
{
	return &static_cast<struct cdev *>(data)->kobj;
}

int exact_lock(dev_t, void *data)
{
	return cdev_get(static_cast<struct cdev *>(data)) ? 0 : -1;
}

// The map's fallback: ask for the driver's module; the look-up retries.
struct kobject *base_probe(dev_t dev, int *, void *)
{
	if (request_module("char-major-%d-%d", int(MAJOR(dev)), int(MINOR(dev))) > 0)
		request_module("char-major-%d", int(MAJOR(dev)));
	return nullptr;
}

// /proc/devices: positions 0..511 the character majors (the heading
// before the first), 512..1023 the block majors likewise.
constexpr loff_t DEVINFO_END = 2 * (CHRDEV_MAJOR_MAX + 1);

void *devinfo_start(struct seq_file *, loff_t *pos)
{
	return *pos < DEVINFO_END ? pos : nullptr;
}

void *devinfo_next(struct seq_file *, void *, loff_t *pos)
{
	++*pos;
	return *pos < DEVINFO_END ? pos : nullptr;
}

void devinfo_stop(struct seq_file *, void *)
{
}

int devinfo_show(struct seq_file *f, void *v)
{
	loff_t i = *static_cast<loff_t *>(v);
	if (i <= CHRDEV_MAJOR_MAX) {
		if (i == 0)
			seq_puts(f, "Character devices:\n");
		chrdev_show(f, off_t(i));
	} else {
		i -= CHRDEV_MAJOR_MAX + 1;
		if (i == 0)
			seq_puts(f, "\nBlock devices:\n");
		blkdev_show(f, off_t(i));
	}
	return 0;
}

constinit const struct seq_operations devinfo_ops = {
	.start = devinfo_start,
	.stop = devinfo_stop,
	.next = devinfo_next,
	.show = devinfo_show,
};

int proc_devices_init(void)
{
	proc_create_seq("devices", 0, nullptr, &devinfo_ops);
	return 0;
}
fs_initcall(proc_devices_init);

} // namespace

extern "C" int register_chrdev_region(dev_t from, unsigned count, const char *name)
{
	dev_t to = from + count;
	dev_t n, next;
	for (n = from; n < to; n = next) {
		next = piece_end(n, to);
		struct char_device_struct *cd = __register_chrdev_region(MAJOR(n), MINOR(n), int(next - n), name);
		if (IS_ERR(cd)) {
			for (dev_t m = from; m < n; m = next) {
				next = piece_end(m, to);
				kfree(__unregister_chrdev_region(MAJOR(m), MINOR(m), int(next - m)));
			}
			return int(PTR_ERR(cd));
		}
	}
	return 0;
}

extern "C" int alloc_chrdev_region(dev_t *dev, unsigned baseminor, unsigned count, const char *name)
{
	struct char_device_struct *cd = __register_chrdev_region(0, baseminor, int(count), name);
	if (IS_ERR(cd))
		return int(PTR_ERR(cd));
	*dev = MKDEV(cd->major, cd->baseminor);
	return 0;
}
EXPORT_SYMBOL(alloc_chrdev_region);

extern "C" void unregister_chrdev_region(dev_t from, unsigned count)
{
	dev_t to = from + count;
	dev_t next;
	for (dev_t n = from; n < to; n = next) {
		next = piece_end(n, to);
		kfree(__unregister_chrdev_region(MAJOR(n), MINOR(n), int(next - n)));
	}
}
EXPORT_SYMBOL(unregister_chrdev_region);

extern "C" int __register_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *name,
				 const struct file_operations *fops)
{
	struct char_device_struct *cd = __register_chrdev_region(major, baseminor, int(count), name);
	if (IS_ERR(cd))
		return int(PTR_ERR(cd));
	int err = -ENOMEM;
	struct cdev *cdev = cdev_alloc();
	if (!cdev)
		goto out2;
	cdev->ops = fops;
	kobject_set_name(&cdev->kobj, "%s", name);
	err = cdev_add(cdev, MKDEV(cd->major, baseminor), count);
	if (err)
		goto out;
	cd->cdev = cdev;
	return major ? 0 : int(cd->major);
out:
	kobject_put(&cdev->kobj);
out2:
	kfree(__unregister_chrdev_region(cd->major, baseminor, int(count)));
	return err;
}

extern "C" void __unregister_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *)
{
	struct char_device_struct *cd = __unregister_chrdev_region(major, baseminor, int(count));
	if (cd && cd->cdev)
		cdev_del(cd->cdev);
	kfree(cd);
}

extern "C" struct cdev *cdev_alloc(void)
{
	auto *p = static_cast<struct cdev *>(kzalloc(sizeof(struct cdev), GFP_KERNEL));
	if (p) {
		INIT_LIST_HEAD(&p->list);
		kobject_init(&p->kobj, &ktype_cdev_dynamic);
	}
	return p;
}

extern "C" void cdev_init(struct cdev *cdev, const struct file_operations *fops)
{
	memset(cdev, 0, sizeof *cdev);
	INIT_LIST_HEAD(&cdev->list);
	kobject_init(&cdev->kobj, &ktype_cdev_default);
	cdev->ops = fops;
}

extern "C" int cdev_add(struct cdev *p, dev_t dev, unsigned count)
{
	p->dev = dev;
	p->count = count;
	if (WARN_ON(dev == 0))
		return -EBUSY;
	int error = kobj_map(cdev_map, dev, count, nullptr, exact_match, exact_lock, p);
	if (error)
		return error;
	kobject_get(p->kobj.parent);
	return 0;
}

extern "C" void cdev_set_parent(struct cdev *p, struct kobject *kobj)
{
	WARN_ON(!kobj->state_initialized);
	p->kobj.parent = kobj;
}

extern "C" void cdev_del(struct cdev *p)
{
	kobj_unmap(cdev_map, p->dev, p->count);
	kobject_put(&p->kobj);
}

extern "C" int cdev_device_add(struct cdev *cdev, struct device *dev)
{
	if (dev->devt) {
		cdev_set_parent(cdev, &dev->kobj);
		int rc = cdev_add(cdev, dev->devt, 1);
		if (rc)
			return rc;
	}
	int rc = device_add(dev);
	if (rc && dev->devt)
		cdev_del(cdev);
	return rc;
}

extern "C" void cdev_device_del(struct cdev *cdev, struct device *dev)
{
	device_del(dev);
	if (dev->devt)
		cdev_del(cdev);
}

extern "C" void cdev_put(struct cdev *p)
{
	if (p) {
		struct module *owner = p->owner;
		kobject_put(&p->kobj);
		module_put(owner);
	}
}

extern "C" void cd_forget(struct inode *inode)
{
	list_del_init(&inode->i_devices);
	inode->i_cdev = nullptr;
	inode->i_mapping = &inode->i_data;
}

extern "C" int chrdev_open(struct inode *inode, struct file *filp)
{
	// The inode-to-cdev link is tested and changed with no sleep between
	// (one processor, no preemption); the map look-up between two such
	// tests may sleep loading a module, hence the second test.
	struct cdev *p = inode->i_cdev;
	if (!p) {
		int idx;
		struct kobject *kobj = kobj_lookup(cdev_map, inode->i_rdev, &idx);
		if (!kobj)
			return -ENXIO;
		struct cdev *found = container_of(kobj, struct cdev, kobj);
		p = inode->i_cdev;
		if (!p) {
			inode->i_cdev = p = found;
			list_add(&inode->i_devices, &p->list);
			found = nullptr;
		} else if (!cdev_get(p)) {
			cdev_put(found);
			return -ENXIO;
		}
		cdev_put(found);
	} else if (!cdev_get(p)) {
		return -ENXIO;
	}
	const struct file_operations *fops = fops_get(p->ops);
	if (!fops) {
		cdev_put(p);
		return -ENXIO;
	}
	replace_fops(filp, fops);
	if (fops->open) {
		int ret = fops->open(inode, filp);
		if (ret) {
			cdev_put(p);
			return ret;
		}
	}
	return 0;
}

extern "C" void chrdev_show(struct seq_file *f, off_t offset)
{
	if (offset < 0 || offset > CHRDEV_MAJOR_MAX)
		return;
	unsigned int major = unsigned(offset);
	ovrin::mutex_guard lock(chrdevs_lock);
	for (struct char_device_struct *cd = chrdevs[major_to_index(major)]; cd; cd = cd->next)
		if (cd->major == major)
			seq_printf(f, "%3d %s\n", cd->major, cd->name);
}

extern "C" void chrdev_init(void)
{
	cdev_map = kobj_map_init(base_probe, &chrdevs_lock);
}

extern "C" const struct file_operations def_chr_fops = {
	.llseek = noop_llseek,
	.open = chrdev_open,
};
