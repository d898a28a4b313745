// The sysfs files of every RTC class device, and the extra groups a driver
// may add before it registers.
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/kstrtox.h>
#include <ovrin/pm_wakeup.h>
#include <ovrin/rtc.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

namespace {

struct rtc_device *dev_rtc(struct device *dev)
{
	return to_rtc_device(dev);
}

ssize_t name_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%s %s\n", dev_driver_string(dev->parent), dev_name(dev->parent));
}

ssize_t date_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct rtc_time tm;
	int err = rtc_read_time(dev_rtc(dev), &tm);
	return err ? err : sysfs_emit(buf, "%ptRd\n", &tm);
}

ssize_t time_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct rtc_time tm;
	int err = rtc_read_time(dev_rtc(dev), &tm);
	return err ? err : sysfs_emit(buf, "%ptRt\n", &tm);
}

ssize_t since_epoch_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct rtc_time tm;
	int err = rtc_read_time(dev_rtc(dev), &tm);
	return err ? err : sysfs_emit(buf, "%lld\n", (long long)rtc_tm_to_time64(&tm));
}

ssize_t max_user_freq_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", dev_rtc(dev)->max_user_freq);
}

ssize_t max_user_freq_store(struct device *dev, struct device_attribute *, const char *buf, size_t n)
{
	unsigned long val;
	int err = kstrtoul(buf, 0, &val);
	if (err)
		return err;
	if (val >= 4096 || val == 0)
		return -EINVAL;
	dev_rtc(dev)->max_user_freq = int(val);
	return ssize_t(n);
}

ssize_t hctosys_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", rtc_hctosys_ret == 0 && !strcmp(dev_name(dev), "rtc0"));
}

ssize_t wakealarm_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct rtc_wkalrm alm;
	int err = rtc_read_alarm(dev_rtc(dev), &alm);
	if (err)
		return err;
	if (!alm.enabled)
		return 0;
	return sysfs_emit(buf, "%lld\n", (long long)rtc_tm_to_time64(&alm.time));
}

ssize_t wakealarm_store(struct device *dev, struct device_attribute *, const char *buf, size_t n)
{
	struct rtc_device *rtc = dev_rtc(dev);
	struct rtc_time tm;
	int err = rtc_read_time(rtc, &tm);
	if (err)
		return err;
	time64_t now = rtc_tm_to_time64(&tm);
	bool relative = false, extend = false;
	const char *p = buf;
	if (*p == '+') {
		p++;
		if (*p == '=') {
			p++;
			extend = true;
		} else {
			relative = true;
		}
	}
	s64 alarm;
	err = kstrtos64(p, 0, &alarm);
	if (err)
		return err;
	if (relative)
		alarm += now;
	struct rtc_wkalrm alm;
	if (alarm > now || extend) {
		err = rtc_read_alarm(rtc, &alm);
		if (err)
			return err;
		if (alm.enabled) {
			if (!extend)
				return -EBUSY;
			alarm = rtc_tm_to_time64(&alm.time) + alarm;
		} else if (extend) {
			return -EINVAL;
		}
		alm.enabled = 1;
	} else {
		alm.enabled = 0;
		// A record that stays valid while disarmed.
		alarm = now + 300;
	}
	alm.pending = 0;
	rtc_time64_to_tm(alarm, &alm.time);
	err = rtc_set_alarm(rtc, &alm);
	return err ? err : ssize_t(n);
}

ssize_t offset_show(struct device *dev, struct device_attribute *, char *buf)
{
	long offset;
	int err = rtc_read_offset(dev_rtc(dev), &offset);
	return err ? err : sysfs_emit(buf, "%ld\n", offset);
}

ssize_t offset_store(struct device *dev, struct device_attribute *, const char *buf, size_t n)
{
	long offset;
	int err = kstrtol(buf, 10, &offset);
	if (!err)
		err = rtc_set_offset(dev_rtc(dev), offset);
	return err ? err : ssize_t(n);
}

ssize_t range_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct rtc_device *rtc = dev_rtc(dev);
	return sysfs_emit(buf, "[%lld,%llu]\n", (long long)rtc->range_min, (unsigned long long)rtc->range_max);
}

constexpr struct device_attribute dev_attr_name = __ATTR(name, 0444, name_show, nullptr);
constexpr struct device_attribute dev_attr_date = __ATTR(date, 0444, date_show, nullptr);
constexpr struct device_attribute dev_attr_time = __ATTR(time, 0444, time_show, nullptr);
constexpr struct device_attribute dev_attr_since_epoch = __ATTR(since_epoch, 0444, since_epoch_show, nullptr);
constexpr struct device_attribute dev_attr_max_user_freq =
	__ATTR(max_user_freq, 0644, max_user_freq_show, max_user_freq_store);
constexpr struct device_attribute dev_attr_hctosys = __ATTR(hctosys, 0444, hctosys_show, nullptr);
constexpr struct device_attribute dev_attr_wakealarm = __ATTR(wakealarm, 0644, wakealarm_show, wakealarm_store);
constexpr struct device_attribute dev_attr_offset = __ATTR(offset, 0644, offset_show, offset_store);
constexpr struct device_attribute dev_attr_range = __ATTR(range, 0444, range_show, nullptr);

struct attribute *const rtc_attrs[] = {
	const_cast<struct attribute *>(&dev_attr_wakealarm.attr),
	const_cast<struct attribute *>(&dev_attr_offset.attr),
	const_cast<struct attribute *>(&dev_attr_range.attr),
	const_cast<struct attribute *>(&dev_attr_name.attr),
	const_cast<struct attribute *>(&dev_attr_date.attr),
	const_cast<struct attribute *>(&dev_attr_time.attr),
	const_cast<struct attribute *>(&dev_attr_since_epoch.attr),
	const_cast<struct attribute *>(&dev_attr_max_user_freq.attr),
	const_cast<struct attribute *>(&dev_attr_hctosys.attr),
	nullptr,
};

umode_t rtc_attr_is_visible(struct kobject *kobj, struct attribute *attr, int)
{
	struct device *dev = kobj_to_dev(kobj);
	struct rtc_device *rtc = dev_rtc(dev);
	if (attr == &dev_attr_wakealarm.attr) {
		if (!device_can_wakeup(dev->parent) || !rtc->ops || !rtc->ops->set_alarm)
			return 0;
	} else if (attr == &dev_attr_offset.attr) {
		if (!rtc->ops || !rtc->ops->set_offset)
			return 0;
	} else if (attr == &dev_attr_range.attr) {
		if (rtc->range_min == time64_t(rtc->range_max))
			return 0;
	}
	return attr->mode;
}

constexpr struct attribute_group rtc_attr_group = {
	.is_visible = rtc_attr_is_visible,
	.attrs = const_cast<struct attribute **>(rtc_attrs),
};

const struct attribute_group *const rtc_attr_groups[] = {&rtc_attr_group, nullptr};

} // namespace

extern "C" {

const struct attribute_group **rtc_get_dev_attribute_groups(void)
{
	return const_cast<const struct attribute_group **>(rtc_attr_groups);
}

int rtc_add_groups(struct rtc_device *rtc, const struct attribute_group **grps)
{
	if (rtc->registered || !grps)
		return -EINVAL;
	size_t old_cnt = 0, add_cnt = 0;
	const struct attribute_group **old = rtc->dev.groups;
	while (old && old[old_cnt])
		old_cnt++;
	while (grps[add_cnt])
		add_cnt++;
	size_t total;
	if (__builtin_add_overflow(old_cnt, add_cnt, &total) || __builtin_add_overflow(total, size_t(1), &total))
		return -ENOMEM;
	auto **groups = static_cast<const struct attribute_group **>(
		devm_kcalloc(&rtc->dev, total, sizeof(struct attribute_group *), GFP_KERNEL));
	if (!groups)
		return -ENOMEM;
	if (old_cnt)
		memcpy(static_cast<void *>(groups), static_cast<const void *>(old), old_cnt * sizeof(*groups));
	memcpy(static_cast<void *>(groups + old_cnt), static_cast<const void *>(grps), add_cnt * sizeof(*groups));
	groups[old_cnt + add_cnt] = nullptr;
	rtc->dev.groups = groups;
	if (old && old != rtc_attr_groups)
		devm_kfree(&rtc->dev, old);
	return 0;
}
EXPORT_SYMBOL(rtc_add_groups);

int rtc_add_group(struct rtc_device *rtc, const struct attribute_group *grp)
{
	const struct attribute_group *groups[] = {grp, nullptr};
	return rtc_add_groups(rtc, groups);
}
EXPORT_SYMBOL(rtc_add_group);

} // extern "C"
