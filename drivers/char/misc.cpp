// The misc-device registry: character major 10, one minor per device,
// given by the driver or handed out from 63 downwards, with /proc/misc
// listing the devices newest first.
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/cdev.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/kdev_t.h>
#include <ovrin/kmod.h>
#include <ovrin/list.h>
#include <ovrin/miscdevice.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

namespace {

constexpr int DYNAMIC_MINORS = 64;

constinit LIST_HEAD(misc_list);
DEFINE_MUTEX(misc_mtx);
// Bit i set: minor 63 - i was handed out dynamically and is held, by the
// record in dynamic_holder[i].
constinit u64 misc_minors;
constinit struct miscdevice *dynamic_holder[64];
constinit struct class_ *misc_class;
constinit struct proc_dir_entry *misc_proc;

bool minor_on_list(int minor)
{
	struct miscdevice *c;
	list_for_each_entry(c, &misc_list, list) {
		if (c->minor == minor)
			return true;
	}
	return false;
}

// The lowest clear bit whose minor no device holds: a driver's fixed
// minor in the range is never handed out a second time.  -1 when none.
int free_dynamic_bit()
{
	for (int i = 0; i < DYNAMIC_MINORS; i++) {
		if (misc_minors & (u64(1) << i))
			continue;
		if (minor_on_list(DYNAMIC_MINORS - 1 - i))
			continue;
		return i;
	}
	return -1;
}

// The bit of a minor in the dynamic range, or -1.
int dynamic_bit(int minor)
{
	int i = DYNAMIC_MINORS - 1 - minor;
	return i >= 0 && i < DYNAMIC_MINORS ? i : -1;
}

void *misc_seq_start(struct seq_file *, loff_t *pos)
{
	mutex_lock(&misc_mtx);
	return seq_list_start(&misc_list, *pos);
}

void *misc_seq_next(struct seq_file *, void *v, loff_t *pos)
{
	return seq_list_next(v, &misc_list, pos);
}

void misc_seq_stop(struct seq_file *, void *)
{
	mutex_unlock(&misc_mtx);
}

int misc_seq_show(struct seq_file *seq, void *v)
{
	const struct miscdevice *p = list_entry(static_cast<struct list_head *>(v), struct miscdevice, list);
	seq_printf(seq, "%3i %s\n", p->minor, p->name ? p->name : "");
	return 0;
}

constinit const struct seq_operations misc_seq_ops = {
	.start = misc_seq_start,
	.stop = misc_seq_stop,
	.next = misc_seq_next,
	.show = misc_seq_show,
};

const struct file_operations *find_fops(int minor, struct miscdevice **found)
{
	struct miscdevice *c;
	list_for_each_entry(c, &misc_list, list) {
		if (c->minor == minor) {
			*found = c;
			return c->fops;
		}
	}
	return nullptr;
}

int misc_open(struct inode *inode, struct file *file)
{
	int minor = int(MINOR(inode->i_rdev));
	struct miscdevice *c = nullptr;

	mutex_lock(&misc_mtx);
	const struct file_operations *new_fops = find_fops(minor, &c);
	if (!new_fops) {
		mutex_unlock(&misc_mtx);
		__request_module(true, "char-major-%d-%d", MISC_MAJOR, minor);
		mutex_lock(&misc_mtx);
		new_fops = find_fops(minor, &c);
		if (!new_fops) {
			mutex_unlock(&misc_mtx);
			return -ENODEV;
		}
	}

	// A driver module on its way out opens nothing more.
	new_fops = fops_get(new_fops);
	if (!new_fops) {
		mutex_unlock(&misc_mtx);
		return -ENODEV;
	}
	// The device's open finds its record here.
	file->private_data = c;
	replace_fops(file, new_fops);
	int err = 0;
	if (file->f_op->open)
		err = file->f_op->open(inode, file);
	mutex_unlock(&misc_mtx);
	return err;
}

char *misc_devnode(struct device *dev, umode_t *mode)
{
	auto *c = static_cast<struct miscdevice *>(dev_get_drvdata(dev));
	if (mode && c->mode)
		*mode = c->mode;
	if (c->nodename)
		return kstrdup(c->nodename, GFP_KERNEL);
	return nullptr;
}

} // namespace

extern "C" {

const struct file_operations misc_fops = {
	.llseek = noop_llseek,
	.open = misc_open,
};

int misc_register(struct miscdevice *misc)
{
	bool is_dynamic = misc->minor == MISC_DYNAMIC_MINOR;

	INIT_LIST_HEAD(&misc->list);
	ovrin::mutex_guard guard(misc_mtx);

	if (is_dynamic) {
		int i = free_dynamic_bit();
		if (i < 0)
			return -EBUSY;
		misc->minor = DYNAMIC_MINORS - 1 - i;
		misc_minors |= u64(1) << i;
		dynamic_holder[i] = misc;
	} else if (minor_on_list(misc->minor)) {
		return -EBUSY;
	}

	dev_t dev = MKDEV(MISC_MAJOR, misc->minor);
	struct device *d =
		device_create_with_groups(misc_class, misc->parent, dev, misc, misc->groups, "%s", misc->name);
	if (IS_ERR(d)) {
		if (is_dynamic) {
			int i = dynamic_bit(misc->minor);
			if (i >= 0) {
				misc_minors &= ~(u64(1) << i);
				dynamic_holder[i] = nullptr;
			}
			misc->minor = MISC_DYNAMIC_MINOR;
		}
		return int(PTR_ERR(d));
	}
	misc->this_device = d;
	list_add(&misc->list, &misc_list);
	return 0;
}

void misc_deregister(struct miscdevice *misc)
{
	if (WARN_ON(list_empty(&misc->list)))
		return;

	ovrin::mutex_guard guard(misc_mtx);
	// Left empty, so that a second removal is caught above.
	list_del_init(&misc->list);
	device_destroy(misc_class, MKDEV(MISC_MAJOR, misc->minor));
	// Only a minor this record was handed goes back to the pool: a
	// driver's fixed minor in the range never held a bit.
	int i = dynamic_bit(misc->minor);
	if (i >= 0 && dynamic_holder[i] == misc) {
		misc_minors &= ~(u64(1) << i);
		dynamic_holder[i] = nullptr;
	}
}

int __init misc_init(void)
{
	misc_proc = proc_create_seq("misc", 0, nullptr, &misc_seq_ops);
	struct class_ *cls = class_create(nullptr, "misc");
	if (IS_ERR(cls)) {
		if (misc_proc)
			proc_remove(misc_proc);
		return int(PTR_ERR(cls));
	}
	if (register_chrdev(MISC_MAJOR, "misc", &misc_fops)) {
		pr_err("unable to get major %d for misc devices\n", MISC_MAJOR);
		class_destroy(cls);
		if (misc_proc)
			proc_remove(misc_proc);
		return -EIO;
	}
	cls->devnode = misc_devnode;
	misc_class = cls;
	return 0;
}
subsys_initcall(misc_init);

} // extern "C"

EXPORT_SYMBOL(misc_deregister);
EXPORT_SYMBOL(misc_register);
