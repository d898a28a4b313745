// What the input core shows of its devices and handlers: /proc/bus/input
// ("devices", pollable for changes, and "handlers"), the sysfs attributes
// of a device, its uevent variables and modalias, the "input" class with
// its node names, and the character-device minors handlers take.
#include "input_internal.h"

#include <ovrin/cdev.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/kdev_t.h>
#include <ovrin/kobject.h>
#include <ovrin/poll.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <ovrin/wait.h>
#include <uapi/ovrin/epoll.h>

namespace {

constexpr unsigned int INPUT_MAJOR = 13;
constexpr unsigned int INPUT_MAX_CHAR_DEVICES = 1024;
constexpr unsigned int INPUT_FIRST_DYNAMIC_DEV = 256;
// Keys below this one are the ordinary keyboard's: a modalias leaves
// them out.
constexpr unsigned int KEY_MIN_INTERESTING = 0x71;

constinit DEFINE_IDA(input_ida);
constinit DECLARE_WAIT_QUEUE_HEAD(input_devices_poll_wait);
constinit int input_devices_state;
constinit struct proc_dir_entry *proc_bus_input_dir;

// Text added to a bounded buffer: what does not fit is dropped, but the
// length counts it, as snprintf's result does.
struct text {
	char *buf;
	int size;
	int len = 0;

	__printf(2, 3) void add(const char *fmt, ...)
	{
		va_list args;
		va_start(args, fmt);
		int room = size - len;
		len += vsnprintf(buf && room > 0 ? buf + len : nullptr, room > 0 ? size_t(room) : 0, fmt, args);
		va_end(args);
	}
};

// A bitmap of codes 0..max as words from the highest down, leading zero
// words left out: "0" when none is set.
void print_bitmap(struct text &t, const unsigned long *bitmap, unsigned int max)
{
	int start = t.len;
	bool skip_empty = true;
	for (int i = int(BITS_TO_LONGS(max)) - 1; i >= 0; i--) {
		if (skip_empty && !bitmap[i])
			continue;
		skip_empty = false;
		t.add("%lx%s", bitmap[i], i > 0 ? " " : "");
	}
	if (t.len == start)
		t.add("0");
}

struct typed_bitmap {
	char letter;
	const char *name;
	unsigned int type;
	const unsigned long *(*bits)(const struct input_dev *dev);
	unsigned int max;
};

const unsigned long *key_bits(const struct input_dev *d)
{
	return d->keybit;
}
const unsigned long *rel_bits(const struct input_dev *d)
{
	return d->relbit;
}
const unsigned long *abs_bits(const struct input_dev *d)
{
	return d->absbit;
}
const unsigned long *msc_bits(const struct input_dev *d)
{
	return d->mscbit;
}
const unsigned long *led_bits(const struct input_dev *d)
{
	return d->ledbit;
}
const unsigned long *snd_bits(const struct input_dev *d)
{
	return d->sndbit;
}
const unsigned long *ff_bits(const struct input_dev *d)
{
	return d->ffbit;
}
const unsigned long *sw_bits(const struct input_dev *d)
{
	return d->swbit;
}

// The types after EV, in the order of the /proc lines and uevent
// variables, with their modalias letters.
constexpr typed_bitmap typed[] = {
	{'k', "KEY", EV_KEY, key_bits, KEY_MAX}, {'r', "REL", EV_REL, rel_bits, REL_MAX},
	{'a', "ABS", EV_ABS, abs_bits, ABS_MAX}, {'m', "MSC", EV_MSC, msc_bits, MSC_MAX},
	{'l', "LED", EV_LED, led_bits, LED_MAX}, {'s', "SND", EV_SND, snd_bits, SND_MAX},
	{'f', "FF", EV_FF, ff_bits, FF_MAX},	 {'w', "SW", EV_SW, sw_bits, SW_MAX},
};

void print_modalias_bits(struct text &t, char letter, const unsigned long *bm, unsigned int min_bit,
			 unsigned int max_bit)
{
	t.add("%c", letter);
	for (unsigned int i = min_bit; i < max_bit; i++)
		if (test_bit(i, bm))
			t.add("%X,", i);
}

// One pass of the modalias into buf: when the whole string (full_len)
// does not fit, the key list is cut short, marked "+,", so that the types
// after it still fit.
int print_modalias_parts(char *buf, int size, int full_len, const struct input_dev *dev)
{
	struct text t {
		buf, size
	};
	t.add("input:b%04Xv%04Xp%04Xe%04X-", dev->id.bustype, dev->id.vendor, dev->id.product, dev->id.version);
	print_modalias_bits(t, 'e', dev->evbit, 0, EV_MAX);

	int space = size - (t.len + 1);
	if (space < 0)
		space = 0;
	int before_keys = t.len;
	print_modalias_bits(t, 'k', dev->keybit, KEY_MIN_INTERESTING, KEY_MAX);
	int klen = t.len - before_keys;

	if (full_len && size < full_len + 1 && klen > 3) {
		int remainder = full_len - t.len;
		if (remainder <= space - 3) {
			for (int i = size - 1 - remainder - 3; i >= 0; i--) {
				if (buf[i] == 'k' || buf[i] == ',') {
					strcpy(buf + i + 1, "+,");
					t.len = i + 3;
					break;
				}
			}
		}
	}
	for (const auto &b : typed)
		if (b.type != EV_KEY)
			print_modalias_bits(t, b.letter, b.bits(dev), 0, b.max);
	return t.len;
}

// The modalias for a buffer of size bytes: its length, which may exceed
// what was stored.
int print_modalias(char *buf, int size, const struct input_dev *dev)
{
	int full_len = print_modalias_parts(nullptr, 0, 0, dev);
	return print_modalias_parts(buf, size, full_len, dev);
}

// ---- /proc/bus/input ----

__poll_t input_proc_devices_poll(struct file *file, poll_table *wait)
{
	poll_wait(file, &input_devices_poll_wait, wait);
	if (file->f_version != u64(input_devices_state)) {
		file->f_version = u64(input_devices_state);
		return EPOLLIN | EPOLLRDNORM;
	}
	return 0;
}

// The iteration holds input_mutex from start to stop.
struct input_seq_state {
	unsigned short pos;
	bool mutex_acquired;
	int input_devices_state;
};

void *input_seq_start(struct seq_file *seq, struct list_head *list, loff_t *pos)
{
	auto *state = static_cast<struct input_seq_state *>(seq->private_);
	int error = mutex_lock_interruptible(&input_mutex);
	if (error) {
		state->mutex_acquired = false;
		return ERR_PTR(error);
	}
	state->mutex_acquired = true;
	return seq_list_start(list, *pos);
}

void input_seq_stop(struct seq_file *seq, void *)
{
	auto *state = static_cast<struct input_seq_state *>(seq->private_);
	if (state->mutex_acquired)
		mutex_unlock(&input_mutex);
}

void *input_devices_seq_start(struct seq_file *seq, loff_t *pos)
{
	return input_seq_start(seq, &input_dev_list, pos);
}

void *input_devices_seq_next(struct seq_file *, void *v, loff_t *pos)
{
	return seq_list_next(v, &input_dev_list, pos);
}

void input_seq_print_bitmap(struct seq_file *seq, const char *name, const unsigned long *bitmap, unsigned int max)
{
	char buf[24 * 9 + 8];
	struct text t {
		buf, int(sizeof buf)
	};
	print_bitmap(t, bitmap, max);
	seq_printf(seq, "B: %s=%s\n", name, buf);
}

int input_devices_seq_show(struct seq_file *seq, void *v)
{
	struct input_dev *dev = container_of(static_cast<struct list_head *>(v), struct input_dev, node);
	char *path = kobject_get_path(&dev->dev.kobj, GFP_KERNEL);

	seq_printf(seq, "I: Bus=%04x Vendor=%04x Product=%04x Version=%04x\n", dev->id.bustype, dev->id.vendor,
		   dev->id.product, dev->id.version);
	seq_printf(seq, "N: Name=\"%s\"\n", dev->name ? dev->name : "");
	seq_printf(seq, "P: Phys=%s\n", dev->phys ? dev->phys : "");
	seq_printf(seq, "S: Sysfs=%s\n", path ? path : "");
	seq_printf(seq, "U: Uniq=%s\n", dev->uniq ? dev->uniq : "");
	seq_puts(seq, "H: Handlers=");
	struct input_handle *handle;
	list_for_each_entry(handle, &dev->h_list, d_node)
		seq_printf(seq, "%s ", handle->name);
	seq_putc(seq, '\n');

	input_seq_print_bitmap(seq, "PROP", dev->propbit, INPUT_PROP_MAX);
	input_seq_print_bitmap(seq, "EV", dev->evbit, EV_MAX);
	for (const auto &b : typed)
		if (test_bit(b.type, dev->evbit))
			input_seq_print_bitmap(seq, b.name, b.bits(dev), b.max);
	seq_putc(seq, '\n');
	kfree(path);
	return 0;
}

constinit const struct seq_operations input_devices_seq_ops = {
	.start = input_devices_seq_start,
	.stop = input_seq_stop,
	.next = input_devices_seq_next,
	.show = input_devices_seq_show,
};

int input_proc_devices_open(struct inode *, struct file *file)
{
	return seq_open_private(file, &input_devices_seq_ops, sizeof(struct input_seq_state));
}

constinit const struct proc_ops input_devices_proc_ops = {
	.proc_open = input_proc_devices_open,
	.proc_read_iter = seq_read_iter,
	.proc_lseek = seq_lseek,
	.proc_release = seq_release_private,
	.proc_poll = input_proc_devices_poll,
};

void *input_handlers_seq_start(struct seq_file *seq, loff_t *pos)
{
	auto *state = static_cast<struct input_seq_state *>(seq->private_);
	state->pos = static_cast<unsigned short>(*pos);
	return input_seq_start(seq, &input_handler_list, pos);
}

void *input_handlers_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	auto *state = static_cast<struct input_seq_state *>(seq->private_);
	state->pos = static_cast<unsigned short>(*pos + 1);
	return seq_list_next(v, &input_handler_list, pos);
}

int input_handlers_seq_show(struct seq_file *seq, void *v)
{
	struct input_handler *handler = container_of(static_cast<struct list_head *>(v), struct input_handler, node);
	auto *state = static_cast<struct input_seq_state *>(seq->private_);
	seq_printf(seq, "N: Number=%u Name=%s", state->pos, handler->name);
	if (handler->filter)
		seq_puts(seq, " (filter)");
	if (handler->legacy_minors)
		seq_printf(seq, " Minor=%d", handler->minor);
	seq_putc(seq, '\n');
	return 0;
}

constinit const struct seq_operations input_handlers_seq_ops = {
	.start = input_handlers_seq_start,
	.stop = input_seq_stop,
	.next = input_handlers_seq_next,
	.show = input_handlers_seq_show,
};

int input_proc_handlers_open(struct inode *, struct file *file)
{
	return seq_open_private(file, &input_handlers_seq_ops, sizeof(struct input_seq_state));
}

constinit const struct proc_ops input_handlers_proc_ops = {
	.proc_open = input_proc_handlers_open,
	.proc_read_iter = seq_read_iter,
	.proc_lseek = seq_lseek,
	.proc_release = seq_release_private,
};

int input_proc_init()
{
	proc_bus_input_dir = proc_mkdir("bus/input", nullptr);
	if (!proc_bus_input_dir)
		return -ENOMEM;
	if (!proc_create("devices", 0, proc_bus_input_dir, &input_devices_proc_ops) ||
	    !proc_create("handlers", 0, proc_bus_input_dir, &input_handlers_proc_ops)) {
		remove_proc_subtree("bus/input", nullptr);
		proc_bus_input_dir = nullptr;
		return -ENOMEM;
	}
	return 0;
}

void input_proc_exit()
{
	remove_proc_subtree("bus/input", nullptr);
	proc_bus_input_dir = nullptr;
}

// ---- sysfs ----

ssize_t show_string(char *buf, const char *s)
{
	return scnprintf(buf, PAGE_SIZE, "%s\n", s ? s : "");
}

ssize_t name_show(struct device *dev, struct device_attribute *, char *buf)
{
	return show_string(buf, to_input_dev(dev)->name);
}

ssize_t phys_show(struct device *dev, struct device_attribute *, char *buf)
{
	return show_string(buf, to_input_dev(dev)->phys);
}

ssize_t uniq_show(struct device *dev, struct device_attribute *, char *buf)
{
	return show_string(buf, to_input_dev(dev)->uniq);
}

ssize_t modalias_show(struct device *dev, struct device_attribute *, char *buf)
{
	ssize_t len = print_modalias(buf, PAGE_SIZE, to_input_dev(dev));
	if (len < ssize_t(PAGE_SIZE) - 2)
		len += scnprintf(buf + len, PAGE_SIZE - size_t(len), "\n");
	return len < ssize_t(PAGE_SIZE) ? len : ssize_t(PAGE_SIZE);
}

// A bitmap file: the bitmap line's value, then a newline.
ssize_t show_bitmap(char *buf, const unsigned long *bitmap, unsigned int max)
{
	struct text t {
		buf, int(PAGE_SIZE)
	};
	print_bitmap(t, bitmap, max);
	t.add("\n");
	return t.len < int(PAGE_SIZE) ? t.len : int(PAGE_SIZE);
}

ssize_t properties_show(struct device *dev, struct device_attribute *, char *buf)
{
	return show_bitmap(buf, to_input_dev(dev)->propbit, INPUT_PROP_MAX);
}

DEVICE_ATTR_RO(name);
DEVICE_ATTR_RO(phys);
DEVICE_ATTR_RO(uniq);
DEVICE_ATTR_RO(modalias);
DEVICE_ATTR_RO(properties);

constinit struct attribute *input_dev_attrs[] = {
	&dev_attr_name.attr,	 &dev_attr_phys.attr,	    &dev_attr_uniq.attr,
	&dev_attr_modalias.attr, &dev_attr_properties.attr, nullptr,
};

constinit const struct attribute_group input_dev_attr_group = {.attrs = input_dev_attrs};

ssize_t id_show(struct device *dev, char *buf, unsigned int v)
{
	(void)dev;
	return scnprintf(buf, PAGE_SIZE, "%04x\n", v);
}

ssize_t bustype_show(struct device *dev, struct device_attribute *, char *buf)
{
	return id_show(dev, buf, to_input_dev(dev)->id.bustype);
}

ssize_t vendor_show(struct device *dev, struct device_attribute *, char *buf)
{
	return id_show(dev, buf, to_input_dev(dev)->id.vendor);
}

ssize_t product_show(struct device *dev, struct device_attribute *, char *buf)
{
	return id_show(dev, buf, to_input_dev(dev)->id.product);
}

ssize_t version_show(struct device *dev, struct device_attribute *, char *buf)
{
	return id_show(dev, buf, to_input_dev(dev)->id.version);
}

DEVICE_ATTR_RO(bustype);
DEVICE_ATTR_RO(vendor);
DEVICE_ATTR_RO(product);
DEVICE_ATTR_RO(version);

constinit struct attribute *input_dev_id_attrs[] = {
	&dev_attr_bustype.attr, &dev_attr_vendor.attr, &dev_attr_product.attr, &dev_attr_version.attr, nullptr,
};

constinit const struct attribute_group input_dev_id_attr_group = {.name = "id", .attrs = input_dev_id_attrs};

#define INPUT_CAP_ATTR(file, field, max)                                              \
	ssize_t file##_show(struct device *dev, struct device_attribute *, char *buf) \
	{                                                                             \
		return show_bitmap(buf, to_input_dev(dev)->field, max);               \
	}                                                                             \
	DEVICE_ATTR_RO(file)

INPUT_CAP_ATTR(ev, evbit, EV_MAX);
INPUT_CAP_ATTR(key, keybit, KEY_MAX);
INPUT_CAP_ATTR(rel, relbit, REL_MAX);
INPUT_CAP_ATTR(abs, absbit, ABS_MAX);
INPUT_CAP_ATTR(msc, mscbit, MSC_MAX);
INPUT_CAP_ATTR(led, ledbit, LED_MAX);
INPUT_CAP_ATTR(snd, sndbit, SND_MAX);
INPUT_CAP_ATTR(ff, ffbit, FF_MAX);
INPUT_CAP_ATTR(sw, swbit, SW_MAX);

constinit struct attribute *input_dev_caps_attrs[] = {
	&dev_attr_ev.attr,  &dev_attr_key.attr, &dev_attr_rel.attr, &dev_attr_abs.attr, &dev_attr_msc.attr,
	&dev_attr_led.attr, &dev_attr_snd.attr, &dev_attr_ff.attr,  &dev_attr_sw.attr,	nullptr,
};

constinit const struct attribute_group input_dev_caps_attr_group = {
	.name = "capabilities",
	.attrs = input_dev_caps_attrs,
};

constinit const struct attribute_group *const input_dev_attr_groups[] = {
	&input_dev_attr_group,
	&input_dev_id_attr_group,
	&input_dev_caps_attr_group,
	&input_poller_attribute_group,
	nullptr,
};

// ---- uevent ----

// NAME=bitmap, the bitmap written straight after the variable's "=".
int input_add_uevent_bm_var(struct kobj_uevent_env *env, const char *name, const unsigned long *bitmap,
			    unsigned int max)
{
	if (add_uevent_var(env, "%s", name))
		return -ENOMEM;
	int room = int(sizeof(env->buf)) - env->buflen;
	struct text t {
		&env->buf[env->buflen - 1], room
	};
	print_bitmap(t, bitmap, max);
	if (t.len >= room)
		return -ENOMEM;
	env->buflen += t.len;
	return 0;
}

int input_add_uevent_modalias_var(struct kobj_uevent_env *env, const struct input_dev *dev)
{
	if (add_uevent_var(env, "MODALIAS="))
		return -ENOMEM;
	// Room is left for the variables the device core adds after ours.
	int room = int(sizeof(env->buf)) - env->buflen - 96;
	int len = print_modalias(&env->buf[env->buflen - 1], room, dev);
	if (len >= room)
		return -ENOMEM;
	env->buflen += len;
	return 0;
}

int input_dev_uevent(struct device *device, struct kobj_uevent_env *env)
{
	struct input_dev *dev = to_input_dev(device);
	if (add_uevent_var(env, "PRODUCT=%x/%x/%x/%x", dev->id.bustype, dev->id.vendor, dev->id.product,
			   dev->id.version))
		return -ENOMEM;
	if (dev->name && add_uevent_var(env, "NAME=\"%s\"", dev->name))
		return -ENOMEM;
	if (dev->phys && add_uevent_var(env, "PHYS=\"%s\"", dev->phys))
		return -ENOMEM;
	if (dev->uniq && add_uevent_var(env, "UNIQ=\"%s\"", dev->uniq))
		return -ENOMEM;
	if (input_add_uevent_bm_var(env, "PROP=", dev->propbit, INPUT_PROP_MAX) ||
	    input_add_uevent_bm_var(env, "EV=", dev->evbit, EV_MAX))
		return -ENOMEM;
	for (const auto &b : typed) {
		if (!test_bit(b.type, dev->evbit))
			continue;
		char var[8];
		snprintf(var, sizeof var, "%s=", b.name);
		if (input_add_uevent_bm_var(env, var, b.bits(dev), b.max))
			return -ENOMEM;
	}
	return input_add_uevent_modalias_var(env, dev);
}

char *input_devnode(struct device *dev, umode_t *)
{
	return kasprintf(GFP_KERNEL, "input/%s", dev_name(dev));
}

} // namespace

extern "C" {

constinit struct class_ input_class = {
	.name = "input",
	.devnode = input_devnode,
};

constinit const struct device_type input_dev_type = {
	.groups = const_cast<const struct attribute_group **>(input_dev_attr_groups),
	.uevent = input_dev_uevent,
	.release = input_dev_release,
};

void input_wakeup_procfs_readers(void)
{
	input_devices_state++;
	wake_up(&input_devices_poll_wait);
}

int input_get_new_minor(int legacy_base, unsigned int legacy_num, bool allow_dynamic)
{
	// Handlers connect under input_mutex: nothing races for a minor.
	if (legacy_base >= 0) {
		int minor = ida_alloc_range(&input_ida, unsigned(legacy_base), unsigned(legacy_base) + legacy_num - 1,
					    GFP_KERNEL);
		if (minor >= 0 || !allow_dynamic)
			return minor;
	}
	return ida_alloc_range(&input_ida, INPUT_FIRST_DYNAMIC_DEV, INPUT_MAX_CHAR_DEVICES - 1, GFP_KERNEL);
}

void input_free_minor(unsigned int minor)
{
	ida_free(&input_ida, minor);
}

int input_init(void)
{
	int err = class_register(&input_class);
	if (err) {
		pr_err("input: unable to register input_dev class\n");
		return err;
	}
	err = input_proc_init();
	if (err)
		goto fail1;
	err = register_chrdev_region(MKDEV(INPUT_MAJOR, 0), INPUT_MAX_CHAR_DEVICES, "input");
	if (err) {
		pr_err("input: unable to register char major %d", INPUT_MAJOR);
		goto fail2;
	}
	return 0;

fail2:
	input_proc_exit();
fail1:
	class_unregister(&input_class);
	return err;
}

void input_exit(void)
{
	input_proc_exit();
	unregister_chrdev_region(MKDEV(INPUT_MAJOR, 0), INPUT_MAX_CHAR_DEVICES);
	class_unregister(&input_class);
}

} // extern "C"

namespace {

int __init input_initcall()
{
	return input_init();
}
subsys_initcall(input_initcall);

} // namespace
