// RTC class devices: numbering and naming rtcN, the range offset of a
// configured start year, registration with the character device, the sysfs
// files and /proc/driver/rtc, the system clock set from rtc0 as it
// registers, and the network-time code's write-back to rtc0.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fwnode.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/kdev_t.h>
#include <ovrin/module.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/rtc.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/time.h>
#include <ovrin/timekeeping.h>

extern "C" {

struct class_ *rtc_class;
DEFINE_IDA(rtc_ida);
int rtc_hctosys_ret = -ENODEV;

} // extern "C"

namespace {

void rtc_device_release(struct device *dev)
{
	struct rtc_device *rtc = to_rtc_device(dev);
	{
		ovrin::mutex_guard g(rtc->ops_lock);
		struct timerqueue_node *node;
		while ((node = timerqueue_getnext(&rtc->timerqueue))) {
			timerqueue_del(&rtc->timerqueue, node);
			container_of(node, struct rtc_timer, node)->enabled = 0;
		}
	}
	cancel_work_sync(&rtc->irqwork);
	ida_free(&rtc_ida, unsigned(rtc->id));
	kfree(rtc);
}

void devm_rtc_release_device(void *res)
{
	struct rtc_device *rtc = static_cast<struct rtc_device *>(res);
	if (rtc->registered) {
		ovrin::mutex_guard g(rtc->ops_lock);
		rtc_proc_del_device(rtc);
		cdev_device_del(&rtc->char_dev, &rtc->dev);
		rtc->ops = nullptr;
	}
	put_device(&rtc->dev);
}

int rtc_allocate_id(struct device *dev)
{
	struct device_node *np = dev->of_node;
	if (!np && dev->parent)
		np = dev->parent->of_node;
	if (np) {
		int of_id = of_alias_get_id(np, "rtc");
		if (of_id >= 0) {
			int id = ida_alloc_range(&rtc_ida, unsigned(of_id), unsigned(of_id), GFP_KERNEL);
			if (id >= 0)
				return id;
			dev_warn(dev, "/aliases ID %d not available\n", of_id);
		}
	}
	return ida_alloc(&rtc_ida, GFP_KERNEL);
}

void rtc_device_get_offset(struct rtc_device *rtc)
{
	if (rtc->range_min == time64_t(rtc->range_max))
		return;
	u32 start_year;
	if (fwnode_property_read_u32(dev_fwnode(rtc->dev.parent), "start-year", &start_year) == 0) {
		rtc->start_secs = mktime64(start_year, 1, 1, 0, 0, 0);
		rtc->set_start_time = true;
	}
	if (!rtc->set_start_time)
		return;
	time64_t range_secs = time64_t(rtc->range_max - timeu64_t(rtc->range_min) + 1);
	if (timeu64_t(rtc->start_secs) > rtc->range_max || rtc->start_secs + range_secs - 1 < rtc->range_min)
		rtc->offset_secs = rtc->start_secs - rtc->range_min;
	else if (rtc->start_secs > rtc->range_min)
		rtc->offset_secs = range_secs;
	else if (rtc->start_secs < rtc->range_min)
		rtc->offset_secs = -range_secs;
	else
		rtc->offset_secs = 0;
}

void rtc_hctosys(struct rtc_device *rtc)
{
	struct rtc_time tm;
	int err = rtc_read_time(rtc, &tm);
	if (err) {
		dev_err(rtc->dev.parent, "hctosys: unable to read the hardware clock\n");
		rtc_hctosys_ret = err;
		return;
	}
	struct timespec64 tv64 = {.tv_sec = rtc_tm_to_time64(&tm), .tv_nsec = NSEC_PER_SEC >> 1};
	if (tv64.tv_sec > 2147483647) {
		rtc_hctosys_ret = -ERANGE;
		return;
	}
	err = do_settimeofday64(&tv64);
	dev_info(rtc->dev.parent, "setting system clock to %ptR UTC (%lld)\n", &tm, (long long)tv64.tv_sec);
	rtc_hctosys_ret = err;
}

} // namespace

extern "C" {

struct rtc_device *devm_rtc_allocate_device(struct device *dev)
{
	int id = rtc_allocate_id(dev);
	if (id < 0)
		return static_cast<struct rtc_device *>(ERR_PTR(id));
	struct rtc_device *rtc = static_cast<struct rtc_device *>(kzalloc(sizeof(*rtc), GFP_KERNEL));
	if (!rtc) {
		ida_free(&rtc_ida, unsigned(id));
		return static_cast<struct rtc_device *>(ERR_PTR(-ENOMEM));
	}
	device_initialize(&rtc->dev);
	rtc->set_offset_nsec = NSEC_PER_SEC / 2;
	rtc->irq_freq = 1;
	rtc->max_user_freq = 64;
	rtc->dev.class_ = rtc_class;
	rtc->dev.groups = rtc_get_dev_attribute_groups();
	rtc->dev.release = rtc_device_release;
	mutex_init(&rtc->ops_lock);
	spin_lock_init(&rtc->irq_lock);
	init_waitqueue_head(&rtc->irq_queue);
	timerqueue_init_head(&rtc->timerqueue);
	INIT_WORK(&rtc->irqwork, rtc_timer_do_work);
	rtc_timer_init(&rtc->aie_timer, rtc_aie_update_irq, rtc);
	rtc_timer_init(&rtc->uie_rtctimer, rtc_uie_update_irq, rtc);
	hrtimer_init(&rtc->pie_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	rtc->pie_timer.function = rtc_pie_update_irq;
	rtc->pie_enabled = 0;
	rtc->id = id;
	rtc->dev.parent = dev;
	int err = dev_set_name(&rtc->dev, "rtc%d", id);
	if (!err)
		err = devm_add_action(dev, devm_rtc_release_device, rtc);
	if (err) {
		// The release frees the id and the record.
		put_device(&rtc->dev);
		return static_cast<struct rtc_device *>(ERR_PTR(-ENOMEM));
	}
	return rtc;
}
EXPORT_SYMBOL_GPL(devm_rtc_allocate_device);

int __rtc_register_device(struct module *owner, struct rtc_device *rtc)
{
	if (!rtc->ops) {
		dev_dbg(&rtc->dev, "no ops set\n");
		return -EINVAL;
	}
	rtc->owner = owner;
	rtc_device_get_offset(rtc);

	struct rtc_wkalrm alrm;
	if (!__rtc_read_alarm(rtc, &alrm) && !rtc_valid_tm(&alrm.time))
		rtc_initialize_alarm(rtc, &alrm);

	rtc_dev_prepare(rtc);
	int err = cdev_device_add(&rtc->char_dev, &rtc->dev);
	if (err) {
		dev_warn(rtc->dev.parent, "failed to add char device %d:%d\n", MAJOR(rtc->dev.devt), rtc->id);
		return err;
	}
	dev_dbg(rtc->dev.parent, "char device (%d:%d)\n", MAJOR(rtc->dev.devt), rtc->id);

	rtc_proc_add_device(rtc);
	rtc->registered = true;
	dev_info(rtc->dev.parent, "registered as %s\n", dev_name(&rtc->dev));
	if (!strcmp(dev_name(&rtc->dev), "rtc0"))
		rtc_hctosys(rtc);
	return 0;
}
EXPORT_SYMBOL_GPL(__rtc_register_device);

struct rtc_device *devm_rtc_device_register(struct device *dev, const char *, const struct rtc_class_ops *ops,
					    struct module *owner)
{
	struct rtc_device *rtc = devm_rtc_allocate_device(dev);
	if (IS_ERR(rtc))
		return rtc;
	rtc->ops = ops;
	int err = __rtc_register_device(owner, rtc);
	if (err)
		return static_cast<struct rtc_device *>(ERR_PTR(err));
	return rtc;
}
EXPORT_SYMBOL_GPL(devm_rtc_device_register);

struct rtc_device *rtc_class_open(const char *name)
{
	if (!rtc_class)
		return nullptr;
	struct device *dev = class_find_device(rtc_class, nullptr, name, device_match_name);
	if (!dev)
		return nullptr;
	struct rtc_device *rtc = to_rtc_device(dev);
	if (!try_module_get(rtc->owner)) {
		put_device(dev);
		return nullptr;
	}
	return rtc;
}
EXPORT_SYMBOL_GPL(rtc_class_open);

void rtc_class_close(struct rtc_device *rtc)
{
	module_put(rtc->owner);
	put_device(&rtc->dev);
}
EXPORT_SYMBOL_GPL(rtc_class_close);

int rtc_set_ntp_time(struct timespec64 now, unsigned long *target_nsec)
{
	struct rtc_device *rtc = rtc_class_open("rtc0");
	if (!rtc)
		return -ENODEV;
	int err = -ENODEV;
	if (rtc->ops && rtc->ops->set_time) {
		struct timespec64 target;
		set_normalized_timespec64(&target, 0, -rtc->set_offset_nsec);
		*target_nsec = (unsigned long)target.tv_nsec;
		struct timespec64 to_set;
		set_normalized_timespec64(&to_set, now.tv_sec, s64(now.tv_nsec) + rtc->set_offset_nsec);
		constexpr long tolerance = 5 * (NSEC_PER_SEC / HZ);
		if (to_set.tv_nsec < tolerance) {
			to_set.tv_nsec = 0;
		} else if (to_set.tv_nsec > NSEC_PER_SEC - tolerance) {
			to_set.tv_sec++;
			to_set.tv_nsec = 0;
		} else {
			rtc_class_close(rtc);
			return -EPROTO;
		}
		struct rtc_time tm;
		rtc_time64_to_tm(to_set.tv_sec, &tm);
		err = rtc_set_time(rtc, &tm);
	}
	rtc_class_close(rtc);
	return err;
}

} // extern "C"

namespace {

int __init rtc_init(void)
{
	rtc_class = class_create(nullptr, "rtc");
	if (IS_ERR(rtc_class)) {
		int err = int(PTR_ERR(rtc_class));
		pr_err("rtc_core: couldn't create class\n");
		rtc_class = nullptr;
		return err;
	}
	rtc_class->pm = nullptr;
	rtc_dev_init();
	return 0;
}
subsys_initcall(rtc_init);

} // namespace
