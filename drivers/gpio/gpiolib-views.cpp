// The GPIO core's debugfs listing, "gpio": each registered device with its
// numbers, parent, label and whether it sleeps, then its chip's own view
// or, for chips without one, a line for every named or requested line.
#include "gpiolib.h"

#include <ovrin/debugfs.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/seq_file.h>
#include <ovrin/spinlock.h>

namespace {

void gpiolib_dbg_show(struct seq_file *s, struct gpio_device *gdev)
{
	struct gpio_chip *gc = gdev->chip;
	unsigned int gpio = unsigned(gdev->base);
	for (unsigned int i = 0; i < gdev->ngpio; i++, gpio++) {
		struct gpio_desc *desc = &gdev->descs[i];
		if (!test_bit(DESC_REQUESTED, &desc->flags)) {
			if (desc->name)
				seq_printf(s, " gpio-%-3d (%-20.20s)\n", gpio, desc->name);
			continue;
		}
		gpiod_get_direction(desc);
		bool is_out = test_bit(DESC_IS_OUT, &desc->flags);
		bool is_irq = test_bit(DESC_USED_AS_IRQ, &desc->flags);
		bool active_low = test_bit(DESC_ACTIVE_LOW, &desc->flags);
		seq_printf(s, " gpio-%-3d (%-20.20s|%-20.20s) %s %s %s%s", gpio, desc->name ? desc->name : "",
			   desc->label, is_out ? "out" : "in ", gc->get ? (gc->get(gc, i) ? "hi" : "lo") : "?  ",
			   is_irq ? "IRQ " : "", active_low ? "ACTIVE LOW" : "");
		seq_puts(s, "\n");
	}
}

void *gpiolib_seq_start(struct seq_file *s, loff_t *pos)
{
	struct gpio_device *gdev;
	loff_t index = *pos;
	s->private_ = const_cast<char *>("");
	ovrin::spin_lock_irqsave_guard lock(gpio_lock);
	list_for_each_entry(gdev, &gpio_devices, list)
		if (index-- == 0)
			return gdev;
	return nullptr;
}

void *gpiolib_seq_next(struct seq_file *s, void *v, loff_t *pos)
{
	auto *gdev = static_cast<struct gpio_device *>(v);
	void *ret;
	{
		ovrin::spin_lock_irqsave_guard lock(gpio_lock);
		if (list_is_last(&gdev->list, &gpio_devices))
			ret = nullptr;
		else
			ret = list_entry(gdev->list.next, struct gpio_device, list);
	}
	s->private_ = const_cast<char *>("\n");
	++*pos;
	return ret;
}

void gpiolib_seq_stop(struct seq_file *, void *)
{
}

int gpiolib_seq_show(struct seq_file *s, void *v)
{
	auto *gdev = static_cast<struct gpio_device *>(v);
	struct gpio_chip *gc = gdev->chip;
	const char *sep = static_cast<const char *>(s->private_);
	if (!gc) {
		seq_printf(s, "%s%s: (dangling chip)", sep, dev_name(&gdev->dev));
		return 0;
	}
	seq_printf(s, "%s%s: GPIOs %d-%d", sep, dev_name(&gdev->dev), gdev->base, gdev->base + gdev->ngpio - 1);
	struct device *parent = gc->parent;
	if (parent)
		seq_printf(s, ", parent: %s/%s", parent->bus ? parent->bus->name : "no-bus", dev_name(parent));
	if (gc->label)
		seq_printf(s, ", %s", gc->label);
	if (gc->can_sleep)
		seq_puts(s, ", can sleep");
	seq_puts(s, ":\n");
	if (gc->dbg_show)
		gc->dbg_show(s, gc);
	else
		gpiolib_dbg_show(s, gdev);
	return 0;
}

constexpr struct seq_operations gpiolib_sops = {
	.start = gpiolib_seq_start,
	.stop = gpiolib_seq_stop,
	.next = gpiolib_seq_next,
	.show = gpiolib_seq_show,
};

int gpiolib_open(struct inode *, struct file *file)
{
	return seq_open(file, &gpiolib_sops);
}

constexpr struct file_operations gpiolib_fops = {
	.llseek = seq_lseek,
	.read_iter = seq_read_iter,
	.open = gpiolib_open,
	.release = seq_release,
};

} // namespace

extern "C" {

int gpiolib_show(struct seq_file *s, void *)
{
	loff_t pos = 0;
	void *v = gpiolib_seq_start(s, &pos);
	while (v) {
		gpiolib_seq_show(s, v);
		v = gpiolib_seq_next(s, v, &pos);
	}
	gpiolib_seq_stop(s, nullptr);
	return 0;
}

int __init gpiolib_debugfs_init(void)
{
	debugfs_create_file("gpio", 0444, nullptr, nullptr, &gpiolib_fops);
	return 0;
}

} // extern "C"

subsys_initcall(gpiolib_debugfs_init);
