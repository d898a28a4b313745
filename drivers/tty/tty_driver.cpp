// Terminal drivers: the driver object and its life, the list of registered
// drivers and the mapping of a device number to a driver's line, the line
// names, the "tty" class and the fixed nodes /dev/tty (5:0) and
// /dev/console (5:1) with the console's "active" attribute.
#include <ovrin/cdev.h>
#include <ovrin/console.h>
#include <ovrin/ctype.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/kdev_t.h>
#include <ovrin/kstrtox.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <uapi/ovrin/fcntl.h>

#include "tty_internal.h"

extern "C" {
constinit LIST_HEAD(tty_drivers);
constinit struct class_ *tty_class = nullptr;
}

namespace {

constinit struct cdev tty_cdev = {};
constinit struct cdev console_cdev = {};
constinit struct device *consdev = nullptr;

void destruct_tty_driver(struct kref *kref)
{
	struct tty_driver *driver = container_of(kref, struct tty_driver, kref);

	if (driver->flags & TTYDRV_INSTALLED) {
		for (unsigned i = 0; i < driver->num; i++) {
			if (driver->termios) {
				kfree(driver->termios[i]);
				driver->termios[i] = nullptr;
			}
			if (!(driver->flags & TTYDRV_DYNAMIC_DEV))
				tty_unregister_device(driver, i);
		}
		proc_tty_unregister_driver(driver);
		if (driver->flags & TTYDRV_DYNAMIC_ALLOC)
			cdev_del(driver->cdevs[0]);
	}
	kfree(driver->cdevs);
	kfree(driver->ports);
	kfree(driver->termios);
	kfree(driver->ttys);
	kfree(driver);
}

int tty_cdev_add(struct tty_driver *driver, dev_t dev, unsigned int index, unsigned int count)
{
	// A fresh character device every time: a reused one may still be
	// held by an inode of the old line.
	driver->cdevs[index] = cdev_alloc();
	if (!driver->cdevs[index])
		return -ENOMEM;
	driver->cdevs[index]->ops = &tty_fops;
	driver->cdevs[index]->owner = driver->owner;
	int err = cdev_add(driver->cdevs[index], dev, count);
	if (err) {
		cdev_put(driver->cdevs[index]);
		driver->cdevs[index] = nullptr;
	}
	return err;
}

void tty_device_create_release(struct device *dev)
{
	kfree(dev);
}

char *tty_devnode(struct device *dev, umode_t *mode)
{
	if (mode && (dev->devt == MKDEV(5, 0) || dev->devt == MKDEV(5, 2)))
		*mode = 0666;
	return nullptr;
}

ssize_t show_cons_active(struct device *, struct device_attribute *, char *buf)
{
	struct console *cs[16];
	int i = 0;
	struct console *c;
	ssize_t count = 0;

	console_lock();
	for_each_console(c) {
		if (!c->device || !c->write || !(c->flags & CONS_ENABLED))
			continue;
		cs[i++] = c;
		if (i >= int(ARRAY_SIZE(cs)))
			break;
	}
	while (i--) {
		int index = cs[i]->index;
		struct tty_driver *drv = cs[i]->device(cs[i], &index);
		if (drv && (cs[i]->index > 0 || drv->major != 4)) {
			char name[TTY_NAME_LEN];
			tty_line_name(drv, index, name);
			count += sprintf(buf + count, "%s", name);
		} else {
			count += sprintf(buf + count, "%s%d", cs[i]->name, cs[i]->index);
		}
		count += sprintf(buf + count, "%c", i ? ' ' : '\n');
	}
	console_unlock();
	return count;
}

constinit struct device_attribute dev_attr_active = {
	.attr = {.name = "active", .mode = 0444},
	.show = show_cons_active,
};
constinit struct attribute *cons_dev_attrs[] = {&dev_attr_active.attr, nullptr};
constinit const struct attribute_group cons_dev_group = {.attrs = cons_dev_attrs};
constinit const struct attribute_group *cons_dev_groups[] = {&cons_dev_group, nullptr};

int __init tty_class_initcall()
{
	return tty_class_init();
}
postcore_initcall(tty_class_initcall);

} // namespace

extern "C" {

void tty_line_name(struct tty_driver *driver, int index, char *p)
{
	if (driver->flags & TTYDRV_UNNUMBERED_NODE) {
		strcpy(p, driver->name);
		return;
	}
	if (driver->type == TTY_DRIVER_TYPE_PTY) {
		static const char ptychar[] = "pqrstuvwxyzabcde";
		int i = index + driver->name_base;
		sprintf(p, "%s%c%x", driver->subtype == PTY_TYPE_SLAVE ? "tty" : driver->name, ptychar[(i >> 4) & 0xf],
			i & 0xf);
		return;
	}
	sprintf(p, "%s%d", driver->name, index + driver->name_base);
}

struct tty_driver *__tty_alloc_driver(unsigned int lines, struct module *owner, unsigned long flags)
{
	if (!lines || ((flags & TTYDRV_UNNUMBERED_NODE) && lines > 1))
		return TTY_ERR(-EINVAL);

	struct tty_driver *driver = static_cast<struct tty_driver *>(kzalloc(sizeof *driver, GFP_KERNEL));
	if (!driver)
		return TTY_ERR(-ENOMEM);
	kref_init(&driver->kref);
	driver->magic = TTY_DRIVER_MAGIC;
	driver->num = lines;
	driver->owner = owner;
	driver->flags = flags;
	INIT_LIST_HEAD(&driver->tty_drivers);

	unsigned int cdevs = lines;
	if (!(flags & TTYDRV_DEVPTS_MEM)) {
		driver->ttys = static_cast<struct tty_struct **>(kcalloc(lines, sizeof(void *), GFP_KERNEL));
		driver->termios = static_cast<struct ktermios **>(kcalloc(lines, sizeof(void *), GFP_KERNEL));
		if (!driver->ttys || !driver->termios)
			goto err_free_all;
	}
	if (!(flags & TTYDRV_DYNAMIC_ALLOC)) {
		driver->ports = static_cast<struct tty_port **>(kcalloc(lines, sizeof(void *), GFP_KERNEL));
		if (!driver->ports)
			goto err_free_all;
	} else {
		cdevs = 1;
	}
	driver->cdevs = static_cast<struct cdev **>(kcalloc(cdevs, sizeof(void *), GFP_KERNEL));
	if (!driver->cdevs)
		goto err_free_all;
	return driver;

err_free_all:
	kfree(driver->ports);
	kfree(driver->ttys);
	kfree(driver->termios);
	kfree(driver->cdevs);
	kfree(driver);
	return TTY_ERR(-ENOMEM);
}

void tty_set_operations(struct tty_driver *driver, const struct tty_operations *op)
{
	driver->ops = op;
}

void tty_driver_kref_put(struct tty_driver *driver)
{
	kref_put(&driver->kref, destruct_tty_driver);
}

void put_tty_driver(struct tty_driver *driver)
{
	tty_driver_kref_put(driver);
}

int tty_register_driver(struct tty_driver *driver)
{
	int error;
	unsigned int i;
	dev_t dev;
	struct device *d;

	if (!driver->major) {
		error = alloc_chrdev_region(&dev, unsigned(driver->minor_start), driver->num, driver->name);
		if (!error) {
			driver->major = int(MAJOR(dev));
			driver->minor_start = int(MINOR(dev));
		}
	} else {
		dev = MKDEV(unsigned(driver->major), unsigned(driver->minor_start));
		error = register_chrdev_region(dev, driver->num, driver->name);
	}
	if (error < 0)
		return error;

	if (driver->flags & TTYDRV_DYNAMIC_ALLOC) {
		error = tty_cdev_add(driver, dev, 0, driver->num);
		if (error)
			goto err_unreg_char;
	}

	mutex_lock(&tty_mutex);
	list_add(&driver->tty_drivers, &tty_drivers);
	mutex_unlock(&tty_mutex);

	if (!(driver->flags & TTYDRV_DYNAMIC_DEV)) {
		for (i = 0; i < driver->num; i++) {
			d = tty_register_device(driver, i, nullptr);
			if (IS_ERR(d)) {
				error = int(PTR_ERR(d));
				goto err_unreg_devs;
			}
		}
	}
	proc_tty_register_driver(driver);
	driver->flags |= TTYDRV_INSTALLED;
	return 0;

err_unreg_devs:
	while (i--)
		tty_unregister_device(driver, i);
	mutex_lock(&tty_mutex);
	list_del(&driver->tty_drivers);
	mutex_unlock(&tty_mutex);
	if (driver->flags & TTYDRV_DYNAMIC_ALLOC) {
		cdev_del(driver->cdevs[0]);
		driver->cdevs[0] = nullptr;
	}
err_unreg_char:
	unregister_chrdev_region(dev, driver->num);
	return error;
}

int tty_unregister_driver(struct tty_driver *driver)
{
	unregister_chrdev_region(MKDEV(unsigned(driver->major), unsigned(driver->minor_start)), driver->num);
	mutex_lock(&tty_mutex);
	list_del(&driver->tty_drivers);
	mutex_unlock(&tty_mutex);
	return 0;
}

struct device *tty_register_device(struct tty_driver *driver, unsigned index, struct device *device)
{
	return tty_register_device_attr(driver, index, device, nullptr, nullptr);
}

struct device *tty_register_device_attr(struct tty_driver *driver, unsigned index, struct device *device, void *drvdata,
					const struct attribute_group **attr_grp)
{
	char name[TTY_NAME_LEN];
	dev_t devt = MKDEV(unsigned(driver->major), unsigned(driver->minor_start)) + index;
	int retval;

	if (index >= driver->num) {
		pr_err("%s: Attempt to register invalid tty line number (%d)\n", driver->name, index);
		return TTY_ERR(-EINVAL);
	}
	tty_line_name(driver, int(index), name);

	struct device *dev = static_cast<struct device *>(kzalloc(sizeof *dev, GFP_KERNEL));
	if (!dev)
		return TTY_ERR(-ENOMEM);
	dev->devt = devt;
	dev->class_ = tty_class;
	dev->parent = device;
	dev->release = tty_device_create_release;
	dev_set_name(dev, "%s", name);
	dev->groups = attr_grp;
	dev_set_drvdata(dev, drvdata);
	dev_set_uevent_suppress(dev, 1);

	retval = device_register(dev);
	if (retval)
		goto err_put;

	if (!(driver->flags & TTYDRV_DYNAMIC_ALLOC)) {
		// A reused minor starts from the driver's settings.
		if (driver->termios) {
			kfree(driver->termios[index]);
			driver->termios[index] = nullptr;
		}
		retval = tty_cdev_add(driver, devt, index, 1);
		if (retval)
			goto err_del;
	}
	dev_set_uevent_suppress(dev, 0);
	kobject_uevent(&dev->kobj, KOBJ_ADD);
	return dev;

err_del:
	device_del(dev);
err_put:
	put_device(dev);
	return TTY_ERR(retval);
}

void tty_unregister_device(struct tty_driver *driver, unsigned index)
{
	device_destroy(tty_class, MKDEV(unsigned(driver->major), unsigned(driver->minor_start)) + index);
	if (!(driver->flags & TTYDRV_DYNAMIC_ALLOC) && driver->cdevs[index]) {
		cdev_del(driver->cdevs[index]);
		driver->cdevs[index] = nullptr;
	}
}

int tty_dev_name_to_number(const char *name, dev_t *number)
{
	const char *str = name;
	while (*str && !isdigit(*str))
		str++;
	if (!*str)
		return -EINVAL;
	int index;
	int ret = kstrtoint(str, 10, &index);
	if (ret)
		return ret;
	size_t prefix_length = size_t(str - name);

	ovrin::mutex_guard g(tty_mutex);
	struct tty_driver *p;
	list_for_each_entry(p, &tty_drivers, tty_drivers) {
		if (prefix_length == strlen(p->name) && strncmp(name, p->name, prefix_length) == 0 && index >= 0 &&
		    unsigned(index) < p->num) {
			*number = MKDEV(unsigned(p->major), unsigned(p->minor_start + index));
			return 0;
		}
	}
	return -ENODEV;
}

struct tty_driver *tty_lookup_driver(dev_t device, struct file *filp, int *index)
{
	if (device == MKDEV(5, 1)) {
		struct tty_driver *console_driver = console_device(index);
		if (!console_driver)
			return TTY_ERR(-ENODEV);
		if (filp) {
			tty_driver_kref_get(console_driver);
			// A console open never waits.
			filp->f_flags |= O_NONBLOCK;
		}
		return console_driver;
	}
	struct tty_driver *p;
	list_for_each_entry(p, &tty_drivers, tty_drivers) {
		dev_t base = MKDEV(unsigned(p->major), unsigned(p->minor_start));
		if (device < base || device >= base + p->num)
			continue;
		*index = int(device - base);
		return tty_driver_kref_get(p);
	}
	return TTY_ERR(-ENODEV);
}

struct tty_struct *tty_driver_lookup_tty(struct tty_driver *driver, struct file *file, int idx)
{
	struct tty_struct *tty;
	if (driver->ops->lookup) {
		if (!file)
			tty = TTY_ERR(-EIO);
		else
			tty = driver->ops->lookup(driver, file, idx);
	} else {
		if (idx < 0 || unsigned(idx) >= driver->num)
			return TTY_ERR(-EINVAL);
		tty = driver->ttys[idx];
	}
	if (!IS_ERR(tty))
		tty_kref_get(tty);
	return tty;
}

void console_sysfs_notify(void)
{
	if (consdev)
		sysfs_notify(&consdev->kobj, nullptr, "active");
}

int tty_class_init(void)
{
	struct class_ *cls = class_create(nullptr, "tty");
	if (IS_ERR(cls))
		return int(PTR_ERR(cls));
	cls->devnode = tty_devnode;
	tty_class = cls;
	return 0;
}

int tty_init(void)
{
	tty_sysctl_init();
	cdev_init(&tty_cdev, &tty_fops);
	if (cdev_add(&tty_cdev, MKDEV(5, 0), 1) || register_chrdev_region(MKDEV(5, 0), 1, "/dev/tty") < 0)
		panic("Couldn't register /dev/tty driver\n");
	device_create(tty_class, nullptr, MKDEV(5, 0), nullptr, "tty");

	// /dev/console opens the terminal of the console that offers one when
	// it is opened (the serial console's line arrives later, with its
	// driver); until then an open finds none and fails with -ENODEV.
	cdev_init(&console_cdev, &console_fops);
	if (cdev_add(&console_cdev, MKDEV(5, 1), 1) || register_chrdev_region(MKDEV(5, 1), 1, "/dev/console") < 0)
		panic("Couldn't register /dev/console driver\n");
	struct device *d =
		device_create_with_groups(tty_class, nullptr, MKDEV(5, 1), nullptr, cons_dev_groups, "console");
	consdev = IS_ERR(d) ? nullptr : d;
	return 0;
}

} // extern "C"
