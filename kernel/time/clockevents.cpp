// Clock-event devices: the list of registered timers, the conversion of
// nanosecond delays into device ticks within the device's limits, the
// device state machine, event programming with its minimum-delay retries,
// hand-over to the tick layer, and the clockevents sysfs files.
#include <ovrin/bug.h>
#include <ovrin/clockchips.h>
#include <ovrin/clocksource.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/math64.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/tick.h>
#include <ovrin/timekeeping.h>

#include "tick_internal.h"

extern "C" {
// Devices offered to the tick layer, and those it gave back.  Changed
// with interrupts masked; sysfs unbinding also holds the mutex.
constinit LIST_HEAD(clockevent_devices);
constinit LIST_HEAD(clockevents_released);
}

namespace {

constinit DEFINE_MUTEX(clockevents_mutex);

constexpr int MIN_DELTA_RETRIES = 10;
constexpr u64 MIN_DELTA_FLOOR_NS = 1000;

u64 cev_delta2ns(unsigned long latch, struct clock_event_device *evt, bool ismax)
{
	u64 clc = u64(latch) << evt->shift;
	if (WARN_ON(!evt->mult))
		evt->mult = 1;
	u64 rnd = u64(evt->mult) - 1;
	if ((clc >> evt->shift) != u64(latch))
		clc = ~0ULL;
	// Round the minimum up, so it is never below min_delta_ticks in
	// ticks; the maximum of a device above 1 GHz is not rounded, so it
	// never exceeds max_delta_ticks.
	if ((~0ULL - clc > rnd) && (!ismax || evt->mult <= (1ULL << evt->shift)))
		clc += rnd;
	do_div(clc, evt->mult);
	return clc > MIN_DELTA_FLOOR_NS ? clc : MIN_DELTA_FLOOR_NS;
}

void clockevents_config(struct clock_event_device *dev, u32 freq)
{
	if (!(dev->features & CLOCK_EVT_FEAT_ONESHOT))
		return;
	u64 sec = dev->max_delta_ticks;
	do_div(sec, freq);
	if (!sec)
		sec = 1;
	clocks_calc_mult_shift(&dev->mult, &dev->shift, NSEC_PER_SEC, freq, u32(sec));
	dev->min_delta_ns = cev_delta2ns(dev->min_delta_ticks, dev, false);
	dev->max_delta_ns = cev_delta2ns(dev->max_delta_ticks, dev, true);
}

int __clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state)
{
	if (dev->features & CLOCK_EVT_FEAT_DUMMY)
		return 0;
	switch (state) {
	case CLOCK_EVT_STATE_DETACHED:
	case CLOCK_EVT_STATE_SHUTDOWN:
		return dev->set_state_shutdown ? dev->set_state_shutdown(dev) : 0;
	case CLOCK_EVT_STATE_PERIODIC:
		if (!(dev->features & CLOCK_EVT_FEAT_PERIODIC))
			return -ENOSYS;
		return dev->set_state_periodic ? dev->set_state_periodic(dev) : 0;
	case CLOCK_EVT_STATE_ONESHOT:
		if (!(dev->features & CLOCK_EVT_FEAT_ONESHOT))
			return -ENOSYS;
		return dev->set_state_oneshot ? dev->set_state_oneshot(dev) : 0;
	case CLOCK_EVT_STATE_ONESHOT_STOPPED:
		if (WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n", int(clockevent_get_state(dev))))
			return -EINVAL;
		return dev->set_state_oneshot_stopped ? dev->set_state_oneshot_stopped(dev) : -ENOSYS;
	}
	return -ENOSYS;
}

// The minimum delay, growing by itself each time the device refuses.
int clockevents_program_min_delta(struct clock_event_device *dev)
{
	s64 delta = 0;
	for (int i = 0; i < MIN_DELTA_RETRIES; i++) {
		delta += s64(dev->min_delta_ns);
		dev->next_event = ktime_get() + delta;
		if (clockevent_state_shutdown(dev))
			return 0;
		dev->retries++;
		u64 clc = (u64(delta) * dev->mult) >> dev->shift;
		if (dev->set_next_event((unsigned long)clc, dev) == 0)
			return 0;
	}
	return -ETIME;
}

void clockevents_notify_released(void)
{
	// A device the new one displaced gets another chance.
	while (!list_empty(&clockevents_released)) {
		struct clock_event_device *dev = list_entry(clockevents_released.next, struct clock_event_device, list);
		list_move(&dev->list, &clockevent_devices);
		tick_check_new_device(dev);
	}
}

int __clockevents_try_unbind(struct clock_event_device *ced, int cpu)
{
	if (clockevent_state_detached(ced)) {
		list_del_init(&ced->list);
		return 0;
	}
	return ced == tick_get_device(cpu)->evtdev ? -EAGAIN : -EBUSY;
}

int clockevents_replace(struct clock_event_device *ced)
{
	struct clock_event_device *dev, *newdev = nullptr;
	list_for_each_entry(dev, &clockevent_devices, list) {
		if (dev == ced || !clockevent_state_detached(dev))
			continue;
		if (!tick_check_replacement(newdev, dev))
			continue;
		if (!try_module_get(dev->owner))
			continue;
		if (newdev)
			module_put(newdev->owner);
		newdev = dev;
	}
	if (!newdev)
		return -EBUSY;
	tick_install_replacement(newdev);
	list_del_init(&ced->list);
	return 0;
}

int __clockevents_unbind(struct clock_event_device *ced, int cpu)
{
	ovrin::irq_save_guard g;
	int res = __clockevents_try_unbind(ced, cpu);
	if (res == -EAGAIN)
		res = clockevents_replace(ced);
	return res;
}

// On the named CPU: there is only CPU 0.
int clockevents_unbind(struct clock_event_device *ced, int cpu)
{
	if (cpu != 0)
		return -ENODEV;
	return __clockevents_unbind(ced, cpu);
}

DEVICE_ATTR_RO_NAMED(current_device, sysfs_show_current_tick_dev);
DEVICE_ATTR_WO_NAMED(unbind_device, sysfs_unbind_tick_dev);

struct attribute *clockevents_attrs[] = {&dev_attr_current_device.attr, &dev_attr_unbind_device.attr, nullptr};
const struct attribute_group clockevents_group = {nullptr, nullptr, nullptr, clockevents_attrs, nullptr};
const struct attribute_group *clockevents_groups[] = {&clockevents_group, nullptr};

constinit struct bus_type clockevents_subsys = {.name = "clockevents", .dev_name = "clockevent"};
// Filled in where it is registered: nothing sees it before.
constinit struct device tick_percpu_dev;

int __init clockevents_init_sysfs(void)
{
	tick_percpu_dev.bus = &clockevents_subsys;
	tick_percpu_dev.groups = clockevents_groups;
	int err = subsys_system_register(&clockevents_subsys, nullptr);
	if (!err)
		err = device_register(&tick_percpu_dev);
	return err;
}
device_initcall(clockevents_init_sysfs);

} // namespace

extern "C" {

u64 clockevent_delta2ns(unsigned long latch, struct clock_event_device *evt)
{
	return cev_delta2ns(latch, evt, false);
}

void clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state)
{
	if (clockevent_get_state(dev) == state)
		return;
	// A failing callback leaves the old state.
	if (__clockevents_switch_state(dev, state))
		return;
	dev->state_use_accessors = state;
	if (clockevent_state_oneshot(dev) && WARN_ON(!dev->mult))
		dev->mult = 1;
}

void clockevents_shutdown(struct clock_event_device *dev)
{
	clockevents_switch_state(dev, CLOCK_EVT_STATE_SHUTDOWN);
	dev->next_event = KTIME_MAX;
}

int clockevents_tick_resume(struct clock_event_device *dev)
{
	return dev->tick_resume ? dev->tick_resume(dev) : 0;
}

int clockevents_program_event(struct clock_event_device *dev, ktime_t expires, bool force)
{
	if (WARN_ON_ONCE(expires < 0))
		return -ETIME;
	dev->next_event = expires;
	if (clockevent_state_shutdown(dev))
		return 0;
	WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n", int(clockevent_get_state(dev)));

	if (dev->features & CLOCK_EVT_FEAT_KTIME)
		return dev->set_next_ktime(expires, dev);

	s64 delta = expires - ktime_get();
	if (delta <= 0)
		return force ? clockevents_program_min_delta(dev) : -ETIME;
	if (delta > s64(dev->max_delta_ns))
		delta = s64(dev->max_delta_ns);
	if (delta < s64(dev->min_delta_ns))
		delta = s64(dev->min_delta_ns);
	u64 clc = (u64(delta) * dev->mult) >> dev->shift;
	int rc = dev->set_next_event((unsigned long)clc, dev);
	return (rc && force) ? clockevents_program_min_delta(dev) : rc;
}

void clockevents_register_device(struct clock_event_device *dev)
{
	dev->state_use_accessors = CLOCK_EVT_STATE_DETACHED;
	if (!dev->cpumask)
		dev->cpumask = cpumask_of(0);
	if (dev->cpumask == cpu_all_mask) {
		WARN(1, "%s cpumask == cpu_all_mask, using cpu_possible_mask instead\n", dev->name);
		dev->cpumask = cpu_possible_mask;
	}
	ovrin::irq_save_guard g;
	list_add(&dev->list, &clockevent_devices);
	tick_check_new_device(dev);
	clockevents_notify_released();
}

void clockevents_config_and_register(struct clock_event_device *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta)
{
	dev->min_delta_ticks = min_delta;
	dev->max_delta_ticks = max_delta;
	clockevents_config(dev, freq);
	clockevents_register_device(dev);
}

int clockevents_update_freq(struct clock_event_device *dev, u32 freq)
{
	ovrin::irq_save_guard g;
	clockevents_config(dev, freq);
	if (clockevent_state_oneshot(dev))
		return clockevents_program_event(dev, dev->next_event, false);
	if (clockevent_state_periodic(dev))
		return __clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
	return 0;
}

void clockevents_handle_noop(struct clock_event_device *)
{
}

void clockevents_exchange_device(struct clock_event_device *old, struct clock_event_device *newdev)
{
	if (old) {
		module_put(old->owner);
		clockevents_switch_state(old, CLOCK_EVT_STATE_DETACHED);
		list_move(&old->list, &clockevents_released);
	}
	if (newdev) {
		BUG_ON(!clockevent_state_detached(newdev));
		clockevents_shutdown(newdev);
	}
}

void clockevents_suspend(void)
{
	struct clock_event_device *dev;
	list_for_each_entry_reverse(dev, &clockevent_devices, list)
		if (dev->suspend && !clockevent_state_detached(dev))
			dev->suspend(dev);
}

void clockevents_resume(void)
{
	struct clock_event_device *dev;
	list_for_each_entry(dev, &clockevent_devices, list)
		if (dev->resume && !clockevent_state_detached(dev))
			dev->resume(dev);
}

int clockevents_unbind_device(struct clock_event_device *ced, int cpu)
{
	ovrin::mutex_guard g(clockevents_mutex);
	return clockevents_unbind(ced, cpu);
}

ssize_t sysfs_show_current_tick_dev(struct device *dev, struct device_attribute *, char *buf)
{
	ovrin::irq_save_guard g;
	struct tick_device *td = tick_get_device(int(dev->id));
	if (!td || !td->evtdev)
		return 0;
	return scnprintf(buf, 4096, "%s\n", td->evtdev->name);
}

ssize_t sysfs_unbind_tick_dev(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	char name[CS_NAME_LEN];
	ssize_t ret = sysfs_get_uname(buf, name, count);
	if (ret < 0)
		return ret;

	ret = -ENODEV;
	struct clock_event_device *ce = nullptr;
	ovrin::mutex_guard g(clockevents_mutex);
	{
		ovrin::irq_save_guard irq;
		struct clock_event_device *iter;
		list_for_each_entry(iter, &clockevent_devices, list) {
			if (!strcmp(iter->name, name)) {
				ret = __clockevents_try_unbind(iter, int(dev->id));
				ce = iter;
				break;
			}
		}
	}
	if (ret == -EAGAIN)
		ret = clockevents_unbind(ce, int(dev->id));
	return ret ? ret : ssize_t(count);
}

} // extern "C"
