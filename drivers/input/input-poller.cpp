// Polled input devices: a driver whose hardware cannot interrupt gives the
// core a poll function, called every interval while the device is open;
// the interval can be tuned within its bounds through "poll".
#include "input_internal.h"

#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/kstrtox.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sysfs.h>
#include <ovrin/timer.h>
#include <ovrin/workqueue.h>

namespace {

void input_dev_poller_queue_work(struct input_dev_poller *poller)
{
	unsigned long delay = msecs_to_jiffies(poller->poll_interval);
	if (delay >= HZ)
		delay = round_jiffies_relative(delay);
	queue_delayed_work(system_freezable_wq, &poller->work, delay);
}

void input_dev_poller_work(struct work_struct *work)
{
	struct input_dev_poller *poller = container_of(work, struct input_dev_poller, work.work);
	poller->poll(poller->input);
	input_dev_poller_queue_work(poller);
}

struct input_dev_poller *poller_of(struct device *dev)
{
	return to_input_dev(dev)->poller;
}

ssize_t input_dev_get_poll_interval(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", poller_of(dev)->poll_interval);
}

ssize_t input_dev_set_poll_interval(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct input_dev *input = to_input_dev(dev);
	struct input_dev_poller *poller = input->poller;
	unsigned int interval;
	int err = kstrtouint(buf, 0, &interval);
	if (err)
		return err;
	if (interval < poller->poll_interval_min || interval > poller->poll_interval_max)
		return -EINVAL;
	ovrin::mutex_guard g(input->mutex);
	poller->poll_interval = interval;
	if (input->users) {
		cancel_delayed_work_sync(&poller->work);
		if (poller->poll_interval > 0)
			input_dev_poller_queue_work(poller);
	}
	return ssize_t(count);
}

ssize_t input_dev_get_poll_max(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", poller_of(dev)->poll_interval_max);
}

ssize_t input_dev_get_poll_min(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", poller_of(dev)->poll_interval_min);
}

constexpr struct device_attribute poller_files[] = {
	__ATTR(poll, 0644, input_dev_get_poll_interval, input_dev_set_poll_interval),
	__ATTR(max, 0444, input_dev_get_poll_max, nullptr),
	__ATTR(min, 0444, input_dev_get_poll_min, nullptr),
};

// Filled the first time a device is set up for polling: sysfs only hands
// the files back to their callbacks.
struct attribute *poller_attrs[ARRAY_SIZE(poller_files) + 1];

umode_t input_poller_attrs_visible(struct kobject *kobj, struct attribute *attr, int)
{
	struct input_dev *input = to_input_dev(container_of(kobj, struct device, kobj));
	return input->poller ? attr->mode : 0;
}

} // namespace

extern "C" {

constinit const struct attribute_group input_poller_attribute_group = {
	.is_visible = input_poller_attrs_visible,
	.attrs = poller_attrs,
};

int input_setup_polling(struct input_dev *dev, void (*poll_fn)(struct input_dev *dev))
{
	auto *poller = static_cast<struct input_dev_poller *>(kzalloc(sizeof(struct input_dev_poller), GFP_KERNEL));
	if (!poller) {
		// The device has no name yet: its driver's error is what can be said.
		dev_err(dev->dev.parent ? dev->dev.parent : &dev->dev, "%s: unable to allocate poller structure\n",
			"input_setup_polling");
		return -ENOMEM;
	}
	if (!poller_attrs[0]) {
		for (size_t i = 0; i < ARRAY_SIZE(poller_files); i++)
			poller_attrs[i] = const_cast<struct attribute *>(&poller_files[i].attr);
	}
	INIT_DELAYED_WORK(&poller->work, input_dev_poller_work);
	poller->input = dev;
	poller->poll = poll_fn;
	dev->poller = poller;
	return 0;
}

void input_set_poll_interval(struct input_dev *dev, unsigned int interval)
{
	if (!dev->poller) {
		dev_err(&dev->dev, "poller structure has not been set up\n");
		return;
	}
	dev->poller->poll_interval = interval;
}

void input_set_min_poll_interval(struct input_dev *dev, unsigned int interval)
{
	if (!dev->poller) {
		dev_err(&dev->dev, "poller structure has not been set up\n");
		return;
	}
	dev->poller->poll_interval_min = interval;
}

void input_set_max_poll_interval(struct input_dev *dev, unsigned int interval)
{
	if (!dev->poller) {
		dev_err(&dev->dev, "poller structure has not been set up\n");
		return;
	}
	dev->poller->poll_interval_max = interval;
}

int input_get_poll_interval(struct input_dev *dev)
{
	if (!dev->poller)
		return -EINVAL;
	return int(dev->poller->poll_interval);
}

void input_dev_poller_finalize(struct input_dev_poller *poller)
{
	if (!poller->poll_interval)
		poller->poll_interval = 500;
	if (!poller->poll_interval_max)
		poller->poll_interval_max = poller->poll_interval;
}

void input_dev_poller_start(struct input_dev_poller *poller)
{
	// Only a device that is polled at all starts with a poll.
	if (poller->poll_interval > 0) {
		poller->poll(poller->input);
		input_dev_poller_queue_work(poller);
	}
}

void input_dev_poller_stop(struct input_dev_poller *poller)
{
	cancel_delayed_work_sync(&poller->work);
}

} // extern "C"
