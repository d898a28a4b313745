// RTC class devices over a software clock whose time a test sets: hctosys
// refuses a clock past 2038; a range holds both its ends, and a start year
// inside it folds its early seconds over its end; the timer queue
// fires a past alarm (or one due this second) at once and
// timers of equal expiry in their order, programming and disarming the one
// hardware alarm; a hardware alarm with missing fields rolls over to the
// next day, month or leap year; a failed registration is reported; a driver
// command after the driver went answers -ENODEV.
#include "ovtest.h"
#include "../base/dm_fixture.h"

#include <ovrin/cdev.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/rtc.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/workqueue.h>

namespace {

struct soft_rtc {
	struct device parent;
	struct rtc_device *rtc;
	time64_t now;
	struct rtc_wkalrm hw_alarm; // what read_alarm reports
	struct rtc_wkalrm last_set;
	int set_alarm_calls;
	int irq_enabled;
	int ioctl_calls;
};

soft_rtc *of(struct device *dev)
{
	return container_of(dev, soft_rtc, parent);
}

int soft_read_time(struct device *dev, struct rtc_time *tm)
{
	rtc_time64_to_tm(of(dev)->now, tm);
	return 0;
}

int soft_set_time(struct device *dev, struct rtc_time *tm)
{
	of(dev)->now = rtc_tm_to_time64(tm);
	return 0;
}

int soft_read_alarm(struct device *dev, struct rtc_wkalrm *alrm)
{
	*alrm = of(dev)->hw_alarm;
	return 0;
}

int soft_set_alarm(struct device *dev, struct rtc_wkalrm *alrm)
{
	of(dev)->last_set = *alrm;
	of(dev)->set_alarm_calls++;
	of(dev)->irq_enabled = alrm->enabled;
	return 0;
}

int soft_alarm_irq_enable(struct device *dev, unsigned int enabled)
{
	of(dev)->irq_enabled = int(enabled);
	return 0;
}

int soft_ioctl(struct device *dev, unsigned int, unsigned long)
{
	of(dev)->ioctl_calls++;
	return -ENOIOCTLCMD;
}

constexpr struct rtc_class_ops soft_ops = {
	.ioctl = soft_ioctl,
	.read_time = soft_read_time,
	.set_time = soft_set_time,
	.read_alarm = soft_read_alarm,
	.set_alarm = soft_set_alarm,
	.alarm_irq_enable = soft_alarm_irq_enable,
};

void class_ready()
{
	dmtest::ready();
	if (!rtc_class)
		rtc_class = class_create(nullptr, "rtc");
}

// A clock at `now` on a parent of its own, allocated but not registered.
// The hardware alarm reads as nothing set (every field -1).
soft_rtc *make(time64_t now)
{
	class_ready();
	auto *s = static_cast<soft_rtc *>(kzalloc(sizeof(soft_rtc), GFP_KERNEL));
	if (!s)
		return nullptr;
	static int n;
	device_initialize(&s->parent);
	dev_set_name(&s->parent, "soft-rtc.%d", n++);
	if (device_add(&s->parent))
		return nullptr;
	s->now = now;
	s->hw_alarm.time = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
	s->rtc = devm_rtc_allocate_device(&s->parent);
	if (IS_ERR(s->rtc))
		return nullptr;
	s->rtc->ops = &soft_ops;
	return s;
}

soft_rtc *registered(time64_t now)
{
	soft_rtc *s = make(now);
	if (s && __rtc_register_device(nullptr, s->rtc))
		return nullptr;
	return s;
}

unsigned long take_events(struct rtc_device *rtc)
{
	unsigned long v = rtc->irq_data;
	rtc->irq_data = 0;
	return v;
}

constexpr time64_t T = 1767225600; // 2026-01-01 00:00:00

int order[4];
int fired;
void note_a(struct rtc_device *)
{
	order[fired++] = 'a';
}
void note_b(struct rtc_device *)
{
	order[fired++] = 'b';
}

} // namespace

// First: the clock that would be rtc0.
OVTEST(rtc_class, hctosys_refuses_a_clock_past_2038)
{
	time64_t before = ktime_get_real_seconds();
	soft_rtc *s = registered(2147483648LL); // 2038-01-19 03:14:08
	ASSERT_TRUE(s != nullptr);
	if (s->rtc->id != 0)
		return; // another clock took rtc0
	EXPECT_EQ(rtc_hctosys_ret, -ERANGE);
	time64_t after = ktime_get_real_seconds();
	EXPECT_TRUE(after >= before && after < before + 5);
}

// A chip's range holds both its ends: the first and last second it can
// keep are set, one second outside either is refused before the chip
// sees it.
OVTEST(rtc_class, the_range_holds_both_its_ends)
{
	soft_rtc *s = make(T);
	ASSERT_TRUE(s != nullptr);
	s->rtc->range_min = T - 100;
	s->rtc->range_max = timeu64_t(T + 100);
	ASSERT_EQ(__rtc_register_device(nullptr, s->rtc), 0);
	const struct {
		time64_t when;
		int result;
	} rows[] = {
		{T - 101, -ERANGE},
		{T - 100, 0},
		{T + 100, 0},
		{T + 101, -ERANGE},
	};
	for (const auto &r : rows) {
		s->now = T;
		struct rtc_time tm;
		rtc_time64_to_tm(r.when, &tm);
		EXPECT_EQ(rtc_set_time(s->rtc, &tm), r.result);
		EXPECT_EQ(s->now, r.result ? T : r.when);
	}
}

// A chip whose range starts before the system's start year: its seconds
// from the start on are the system's own, the earlier ones come after its
// range's end, and the system's window is one range long from the start.
OVTEST(rtc_class, a_start_inside_the_range_folds_the_early_seconds_over)
{
	soft_rtc *s = make(T);
	ASSERT_TRUE(s != nullptr);
	constexpr time64_t R = T;
	s->rtc->range_min = R;
	s->rtc->range_max = timeu64_t(R + 999);
	s->rtc->start_secs = R + 500;
	s->rtc->set_start_time = true;
	ASSERT_EQ(__rtc_register_device(nullptr, s->rtc), 0);
	const struct {
		time64_t chip, system;
	} reads[] = {
		{R + 500, R + 500},
		{R + 999, R + 999},
		{R, R + 1000},
		{R + 499, R + 1499},
	};
	for (const auto &r : reads) {
		s->now = r.chip;
		struct rtc_time tm;
		EXPECT_EQ(rtc_read_time(s->rtc, &tm), 0);
		EXPECT_EQ(rtc_tm_to_time64(&tm), r.system);
	}
	const struct {
		time64_t system;
		int result;
		time64_t chip;
	} sets[] = {
		{R + 500, 0, R + 500}, {R + 1000, 0, R},       {R + 1499, 0, R + 499},
		{R + 499, -ERANGE, 0}, {R + 1500, -ERANGE, 0},
	};
	for (const auto &r : sets) {
		s->now = 0;
		struct rtc_time tm;
		rtc_time64_to_tm(r.system, &tm);
		EXPECT_EQ(rtc_set_time(s->rtc, &tm), r.result);
		EXPECT_EQ(s->now, r.chip);
	}
}

OVTEST(rtc_class, a_past_alarm_fires_at_once)
{
	// The current second is already past for the chip: no alarm of its
	// own could fire then.
	static const time64_t whens[] = {T - 1, T};
	soft_rtc *s = nullptr;
	struct rtc_wkalrm alarm = {};
	for (time64_t when : whens) {
		s = registered(T);
		ASSERT_TRUE(s != nullptr);
		alarm = {};
		rtc_time64_to_tm(when, &alarm.time);
		alarm.enabled = 1;
		EXPECT_EQ(rtc_set_alarm(s->rtc, &alarm), 0);
		flush_work(&s->rtc->irqwork);
		EXPECT_EQ(take_events(s->rtc), 0x1a0ul);
		EXPECT_EQ(s->rtc->aie_timer.enabled, 0);
		EXPECT_EQ(s->irq_enabled, 0); // the queue is empty: the alarm is off
		EXPECT_EQ(s->set_alarm_calls, 0);
	}

	// A time that is no time never reaches the driver.
	int calls = s->set_alarm_calls;
	alarm.time.tm_mday = 32;
	EXPECT_EQ(rtc_set_alarm(s->rtc, &alarm), -EINVAL);
	EXPECT_EQ(s->set_alarm_calls, calls);
}

OVTEST(rtc_class, equal_expiries_fire_in_queue_order)
{
	soft_rtc *s = registered(T);
	ASSERT_TRUE(s != nullptr);
	struct rtc_timer a, b;
	rtc_timer_init(&a, note_a, s->rtc);
	rtc_timer_init(&b, note_b, s->rtc);
	fired = 0;
	ktime_t at = (T + 5) * NSEC_PER_SEC;
	EXPECT_EQ(rtc_timer_start(s->rtc, &a, at, 0), 0);
	EXPECT_EQ(rtc_timer_start(s->rtc, &b, at, 0), 0);
	EXPECT_EQ(rtc_tm_to_time64(&s->last_set.time), T + 5);
	EXPECT_EQ(s->irq_enabled, 1);

	s->now = T + 5;
	rtc_update_irq(s->rtc, 1, RTC_EVENT_ALARM | RTC_EVENT_ANY);
	flush_work(&s->rtc->irqwork);
	ASSERT_EQ(fired, 2);
	EXPECT_EQ(order[0], 'a');
	EXPECT_EQ(order[1], 'b');
	EXPECT_EQ(a.enabled + b.enabled, 0);
	EXPECT_EQ(s->irq_enabled, 0);

	// A periodic timer comes back; cancelling the last entry disarms.
	EXPECT_EQ(rtc_timer_start(s->rtc, &a, (T + 6) * NSEC_PER_SEC, NSEC_PER_SEC), 0);
	s->now = T + 6;
	rtc_update_irq(s->rtc, 0, 0);
	flush_work(&s->rtc->irqwork);
	EXPECT_EQ(fired, 3);
	EXPECT_EQ(a.enabled, 1);
	EXPECT_EQ(rtc_tm_to_time64(&s->last_set.time), T + 7);
	rtc_timer_cancel(s->rtc, &a);
	EXPECT_EQ(s->irq_enabled, 0);
}

OVTEST(rtc_class, a_hardware_alarm_without_fields_rolls_over)
{
	struct row {
		time64_t now;
		struct rtc_time alarm;
		time64_t expect;
	};
	const row rows[] = {
		// Only 05:00:00 at 10:00: the next day.
		{1736503200, {0, 0, 5, -1, -1, -1, -1, -1, -1}, 1736571600}, // 2025-01-10 10:00 -> 01-11 05:00
		// The 31st of no month on January 31st after the hour: March.
		{1738324800, {0, 0, 6, 31, -1, -1, -1, -1, -1}, 1743400800}, // 2025-01-31 12:00 -> 03-31 06:00
		// February 29th of no year in 2025: the next leap year.
		{1740787200, {0, 0, 0, 29, 1, -1, -1, -1, -1}, 1835395200}, // 2025-03-01 -> 2028-02-29
		// A complete alarm is taken as it is.
		{1736503200, {0, 0, 5, 11, 0, 125, -1, -1, -1}, 1736571600},
	};
	soft_rtc *s = registered(T);
	ASSERT_TRUE(s != nullptr);
	for (const auto &r : rows) {
		s->now = r.now;
		s->hw_alarm.time = r.alarm;
		struct rtc_wkalrm got;
		EXPECT_EQ(__rtc_read_alarm(s->rtc, &got), 0);
		EXPECT_EQ(rtc_tm_to_time64(&got.time), r.expect);
	}
}

OVTEST(rtc_class, event_limits)
{
	soft_rtc *s = registered(T);
	ASSERT_TRUE(s != nullptr);
	EXPECT_EQ(rtc_irq_set_freq(s->rtc, 0), -EINVAL);
	EXPECT_EQ(rtc_irq_set_freq(s->rtc, 8193), -EINVAL);
	EXPECT_EQ(rtc_irq_set_freq(s->rtc, 8192), 0);
	s->rtc->uie_unsupported = 1;
	EXPECT_EQ(rtc_update_irq_enable(s->rtc, 1), -EINVAL);
	EXPECT_EQ(rtc_update_irq_enable(s->rtc, 0), 0);
}

OVTEST(rtc_class, a_failed_registration_is_reported)
{
	soft_rtc *s = make(T);
	ASSERT_TRUE(s != nullptr);
	// Something already holds the class device's name.
	struct device *squatter = static_cast<struct device *>(kzalloc(sizeof(struct device), GFP_KERNEL));
	ASSERT_TRUE(squatter != nullptr);
	device_initialize(squatter);
	squatter->class_ = rtc_class;
	squatter->release = [](struct device *dev) { kfree(dev); };
	dev_set_name(squatter, "%s", dev_name(&s->rtc->dev));
	ASSERT_EQ(device_add(squatter), 0);
	EXPECT_EQ(__rtc_register_device(nullptr, s->rtc), -EEXIST);
	EXPECT_FALSE(s->rtc->registered);
	device_del(squatter);
	put_device(squatter);
}

OVTEST(rtc_class, a_driver_command_after_the_driver_went)
{
	// Device numbers for this case only: other cases count on the
	// dynamic majors being free.
	class_ready();
	ASSERT_EQ(rtc_devt, dev_t(0));
	rtc_dev_init();
	soft_rtc *s = registered(T);
	ASSERT_TRUE(s != nullptr);
	const struct file_operations *fops = s->rtc->char_dev.ops;
	ASSERT_TRUE(fops != nullptr);
	struct inode inode = {};
	struct file file = {};
	inode.i_cdev = &s->rtc->char_dev;
	ASSERT_EQ(fops->open(&inode, &file), 0);
	struct inode again_inode = {};
	struct file again = {};
	again_inode.i_cdev = &s->rtc->char_dev;
	EXPECT_EQ(fops->open(&again_inode, &again), -EBUSY);
	EXPECT_EQ(fops->unlocked_ioctl(&file, 0x7020, 0), -ENOTTY);
	EXPECT_EQ(s->ioctl_calls, 1);
	s->rtc->ops = nullptr; // as unregistration leaves it
	EXPECT_EQ(fops->unlocked_ioctl(&file, 0x7020, 0), -ENODEV);
	EXPECT_EQ(s->ioctl_calls, 1);
	EXPECT_EQ(fops->release(&inode, &file), 0);
	cdev_device_del(&s->rtc->char_dev, &s->rtc->dev);
	rtc_dev_exit();
	rtc_devt = 0;
}
