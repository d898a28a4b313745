// The CPU idle core: the registered idle driver and the CPU's idle device,
// the governors with the current one, and the entry into a state with its
// accounting (usage, time, stays too short or too long for the state).
// The idle path takes no lock: it trusts `cpuidle_initialized`, which is
// cleared before and set after every change, with a grace period between.
#define MODULE_PARAM_PREFIX "cpuidle."

#include <ovrin/cpuidle.h>
#include <ovrin/pm_qos.h>
#include <ovrin/cpu.h>
#include <ovrin/cpu_device.h>
#include <ovrin/cpumask.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched_clock.h>
#include <ovrin/string.h>
#include <ovrin/tick.h>
#include <ovrin/trace_power.h>

extern "C" {
constinit struct cpuidle_device *cpuidle_devices;
constinit struct cpuidle_device cpuidle_dev;
constinit struct cpuidle_driver *cpuidle_curr_driver;
constinit struct cpuidle_governor *cpuidle_curr_governor;
constinit struct cpuidle_governor *cpuidle_prev_governor;
constinit LIST_HEAD(cpuidle_governors);
constinit LIST_HEAD(cpuidle_detected_devices);
constinit DEFINE_MUTEX(cpuidle_lock);
constinit int cpuidle_off;
constinit char cpuidle_param_governor[CPUIDLE_NAME_LEN];
constinit int cpuidle_initialized;
constinit int cpuidle_enabled_devices;
}

module_param_named(off, cpuidle_off, int, 0444);
module_param_string(governor, cpuidle_param_governor, CPUIDLE_NAME_LEN, 0444);

namespace {

constexpr u64 TICK_NSEC_250HZ = 4000000;

bool state_enabled(const struct cpuidle_device *dev, int i)
{
	return dev->states_usage[i].disable == 0;
}

// The deepest enabled state within the latency limit; state 0 otherwise.
int find_deepest_state(struct cpuidle_driver *drv, struct cpuidle_device *dev, u64 latency_limit_ns,
		       unsigned int forbidden_flags)
{
	u64 latency_req = 0;
	int ret = 0;
	for (int i = 1; i < drv->state_count; i++) {
		struct cpuidle_state *s = &drv->states[i];
		if (dev->states_usage[i].disable || s->exit_latency_ns <= latency_req ||
		    s->exit_latency_ns > latency_limit_ns || (s->flags & forbidden_flags))
			continue;
		latency_req = s->exit_latency_ns;
		ret = i;
	}
	return ret;
}

bool name_matches(const char *a, const char *b)
{
	return strncasecmp(a, b, CPUIDLE_NAME_LEN) == 0;
}

void unlink_device(struct cpuidle_device *dev)
{
	list_del(&dev->device_list);
	cpuidle_devices = nullptr;
	if (cpuidle_curr_driver)
		module_put(cpuidle_curr_driver->owner);
	dev->registered = 0;
}

} // namespace

extern "C" {

struct cpuidle_driver *cpuidle_get_cpu_driver(struct cpuidle_device *dev)
{
	return dev ? cpuidle_curr_driver : nullptr;
}

struct cpuidle_driver *cpuidle_get_driver(void)
{
	return cpuidle_curr_driver;
}

bool cpuidle_not_available(struct cpuidle_driver *drv, struct cpuidle_device *dev)
{
	return cpuidle_off || !cpuidle_initialized || !drv || !dev || !dev->enabled;
}

int cpuidle_disabled(void)
{
	return cpuidle_off;
}

void disable_cpuidle(void)
{
	cpuidle_off = 1;
}

int cpuidle_find_deepest_state(struct cpuidle_driver *drv, struct cpuidle_device *dev, u64 latency_limit_ns)
{
	return find_deepest_state(drv, dev, latency_limit_ns, 0);
}

int cpuidle_select(struct cpuidle_driver *drv, struct cpuidle_device *dev, bool *stop_tick)
{
	return cpuidle_curr_governor->select(drv, dev, stop_tick);
}

void cpuidle_reflect(struct cpuidle_device *dev, int index)
{
	if (cpuidle_curr_governor && cpuidle_curr_governor->reflect && index >= 0)
		cpuidle_curr_governor->reflect(dev, index);
}

void cpuidle_use_deepest_state(u64 latency_limit_ns)
{
	if (cpuidle_devices)
		cpuidle_devices->forced_idle_latency_limit_ns = latency_limit_ns;
}

int cpuidle_enter_state(struct cpuidle_device *dev, struct cpuidle_driver *drv, int index)
{
	struct cpuidle_state *target = &drv->states[index];
	bool broadcast = target->flags & CPUIDLE_FLAG_TIMER_STOP;

	if (broadcast && tick_broadcast_oneshot_control(1 /* enter */)) {
		index = find_deepest_state(drv, dev, target->exit_latency_ns, CPUIDLE_FLAG_TIMER_STOP);
		target = &drv->states[index];
		broadcast = false;
	}

	sched_idle_set_state(target);
	trace_cpu_idle(unsigned(index), dev->cpu);
	u64 start = local_clock();
	int entered = target->enter(dev, drv, index);
	u64 end = local_clock();
	trace_cpu_idle(PWR_EVENT_EXIT, dev->cpu);
	sched_idle_set_state(nullptr);

	if (broadcast) {
		if (WARN_ON_ONCE(!irqs_disabled()))
			local_irq_disable();
		tick_broadcast_oneshot_control(0 /* exit */);
	}
	local_irq_enable();

	if (entered < 0) {
		dev->last_residency_ns = 0;
		dev->states_usage[index].rejected++;
		return entered;
	}

	u64 diff = end - start;
	dev->last_residency_ns = diff;
	dev->states_usage[entered].time_ns += diff;
	dev->states_usage[entered].usage++;

	if (diff < drv->states[entered].target_residency_ns) {
		for (int i = entered - 1; i >= 0; i--) {
			if (!state_enabled(dev, i))
				continue;
			dev->states_usage[entered].above++;
			break;
		}
	} else if (static_cast<s64>(diff) > static_cast<s64>(drv->states[entered].exit_latency_ns)) {
		for (int i = entered + 1; i < drv->state_count; i++) {
			if (!state_enabled(dev, i))
				continue;
			if (diff - drv->states[entered].exit_latency_ns >= drv->states[i].target_residency_ns)
				dev->states_usage[entered].below++;
			break;
		}
	}
	return entered;
}

int cpuidle_enter(struct cpuidle_driver *drv, struct cpuidle_device *dev, int index)
{
	dev->next_hrtimer = tick_nohz_get_next_hrtimer();
	int ret = cpuidle_enter_state(dev, drv, index);
	dev->next_hrtimer = 0;
	return ret;
}

s64 cpuidle_governor_latency_req(unsigned int)
{
	return static_cast<s64>(cpu_latency_qos_limit()) * 1000;
}

u64 cpuidle_poll_time(struct cpuidle_driver *drv, struct cpuidle_device *dev)
{
	if (dev->poll_limit_ns)
		return dev->poll_limit_ns;
	u64 limit = TICK_NSEC_250HZ;
	for (int i = 1; i < drv->state_count; i++) {
		if (!state_enabled(dev, i))
			continue;
		limit = drv->states[i].target_residency_ns;
		break;
	}
	dev->poll_limit_ns = limit;
	return limit;
}

int cpuidle_play_dead(void)
{
	struct cpuidle_device *dev = cpuidle_devices;
	struct cpuidle_driver *drv = cpuidle_get_cpu_driver(dev);
	if (!drv)
		return -ENODEV;
	for (int i = drv->state_count - 1; i >= 0; i--)
		if (drv->states[i].enter_dead)
			return drv->states[i].enter_dead(dev, i);
	return -ENODEV;
}

// --- The idle handler ---------------------------------------------------------

__cold void cpuidle_install_idle_handler(void)
{
	if (cpuidle_enabled_devices)
		WRITE_ONCE(cpuidle_initialized, 1);
}

void cpuidle_uninstall_idle_handler(void)
{
	if (cpuidle_enabled_devices)
		WRITE_ONCE(cpuidle_initialized, 0);
	// Nobody may still be on the old path when the caller changes it.
	synchronize_rcu();
}

void cpuidle_pause_and_lock(void)
{
	mutex_lock(&cpuidle_lock);
	cpuidle_uninstall_idle_handler();
}

void cpuidle_resume_and_unlock(void)
{
	cpuidle_install_idle_handler();
	mutex_unlock(&cpuidle_lock);
}

void cpuidle_pause(void)
{
	ovrin::mutex_guard g(cpuidle_lock);
	cpuidle_uninstall_idle_handler();
}

__cold void cpuidle_resume(void)
{
	ovrin::mutex_guard g(cpuidle_lock);
	cpuidle_install_idle_handler();
}

// --- Governors ------------------------------------------------------------------

struct cpuidle_governor *cpuidle_find_governor(const char *name)
{
	struct cpuidle_governor *gov;
	list_for_each_entry(gov, &cpuidle_governors, governor_list)
		if (name_matches(name, gov->name))
			return gov;
	return nullptr;
}

int cpuidle_switch_governor(struct cpuidle_governor *gov)
{
	struct cpuidle_device *dev;
	if (!gov)
		return -EINVAL;
	if (gov == cpuidle_curr_governor)
		return 0;
	cpuidle_uninstall_idle_handler();
	if (cpuidle_curr_governor)
		list_for_each_entry(dev, &cpuidle_detected_devices, device_list)
			cpuidle_disable_device(dev);
	cpuidle_curr_governor = gov;
	list_for_each_entry(dev, &cpuidle_detected_devices, device_list)
		cpuidle_enable_device(dev);
	cpuidle_install_idle_handler();
	pr_info("cpuidle: using governor %s\n", gov->name);
	return 0;
}

int cpuidle_register_governor(struct cpuidle_governor *gov)
{
	if (!gov || !gov->select)
		return -EINVAL;
	if (cpuidle_disabled())
		return -ENODEV;
	ovrin::mutex_guard g(cpuidle_lock);
	if (cpuidle_find_governor(gov->name))
		return -EEXIST;
	list_add_tail(&gov->governor_list, &cpuidle_governors);
	if (!cpuidle_curr_governor || name_matches(cpuidle_param_governor, gov->name) ||
	    (cpuidle_curr_governor->rating < gov->rating &&
	     !name_matches(cpuidle_param_governor, cpuidle_curr_governor->name)))
		cpuidle_switch_governor(gov);
	return 0;
}

// --- Drivers --------------------------------------------------------------------

int cpuidle_register_driver(struct cpuidle_driver *drv)
{
	if (!drv || !drv->state_count)
		return -EINVAL;
	if (cpuidle_disabled())
		return -ENODEV;
	if (!drv->cpumask)
		drv->cpumask = const_cast<struct cpumask *>(cpu_possible_mask);
	for (int i = 0; i < drv->state_count; i++) {
		struct cpuidle_state *s = &drv->states[i];
		if (s->flags & CPUIDLE_FLAG_TIMER_STOP)
			drv->bctimer = 1;
		// Microseconds the driver declares win over nanoseconds; the
		// products are 32-bit, as the fields are.
		if (s->target_residency)
			s->target_residency_ns = u64(u32(s->target_residency * 1000u));
		if (s->exit_latency)
			s->exit_latency_ns = u64(u32(s->exit_latency * 1000u));
	}
	if (cpuidle_curr_driver)
		return -EBUSY;
	cpuidle_curr_driver = drv;
	// No broadcast timer on this board: nothing to set up for bctimer.

	if (!cpuidle_param_governor[0] && drv->governor) {
		ovrin::mutex_guard g(cpuidle_lock);
		struct cpuidle_governor *gov = cpuidle_find_governor(drv->governor);
		if (gov) {
			cpuidle_prev_governor = cpuidle_curr_governor;
			if (cpuidle_switch_governor(gov) < 0)
				cpuidle_prev_governor = nullptr;
		}
	}
	return 0;
}

void cpuidle_unregister_driver(struct cpuidle_driver *drv)
{
	bool was_current = drv == cpuidle_curr_driver;
	drv->bctimer = 0;
	if (was_current)
		cpuidle_curr_driver = nullptr;
	if (!was_current)
		return;
	ovrin::mutex_guard g(cpuidle_lock);
	if (cpuidle_prev_governor && !cpuidle_switch_governor(cpuidle_prev_governor))
		cpuidle_prev_governor = nullptr;
}

void cpuidle_driver_state_disabled(struct cpuidle_driver *drv, int idx, bool disable)
{
	ovrin::mutex_guard g(cpuidle_lock);
	if (!drv->cpumask) {
		drv->states[idx].flags |= CPUIDLE_FLAG_UNUSABLE;
		return;
	}
	if (!cpuidle_devices)
		return;
	if (disable)
		cpuidle_devices->states_usage[idx].disable |= CPUIDLE_STATE_DISABLED_BY_DRIVER;
	else
		cpuidle_devices->states_usage[idx].disable &= ~CPUIDLE_STATE_DISABLED_BY_DRIVER;
}

// --- The device -----------------------------------------------------------------

int cpuidle_enable_device(struct cpuidle_device *dev)
{
	if (!dev)
		return -EINVAL;
	if (dev->enabled)
		return 0;
	struct cpuidle_driver *drv = cpuidle_get_cpu_driver(dev);
	if (!drv || !cpuidle_curr_governor)
		return -EIO;
	if (!dev->registered)
		return -EINVAL;
	int ret = cpuidle_add_device_sysfs(dev);
	if (ret)
		return ret;
	if (cpuidle_curr_governor->enable) {
		ret = cpuidle_curr_governor->enable(drv, dev);
		if (ret) {
			cpuidle_remove_device_sysfs(dev);
			return ret;
		}
	}
	dev->enabled = 1;
	cpuidle_enabled_devices++;
	return 0;
}

void cpuidle_disable_device(struct cpuidle_device *dev)
{
	struct cpuidle_driver *drv = cpuidle_get_cpu_driver(dev);
	if (!dev || !dev->enabled || !drv || !cpuidle_curr_governor)
		return;
	dev->enabled = 0;
	if (cpuidle_curr_governor->disable)
		cpuidle_curr_governor->disable(drv, dev);
	cpuidle_remove_device_sysfs(dev);
	cpuidle_enabled_devices--;
}

int cpuidle_register_device(struct cpuidle_device *dev)
{
	if (!dev)
		return -EINVAL;
	ovrin::mutex_guard g(cpuidle_lock);
	if (dev->registered)
		return -EBUSY;
	memset(dev->states_usage, 0, sizeof dev->states_usage);
	dev->last_residency_ns = 0;
	dev->next_hrtimer = 0;

	struct cpuidle_driver *drv = cpuidle_get_cpu_driver(dev);
	if (!drv || !try_module_get(drv->owner))
		return -EINVAL;
	for (int i = 0; i < drv->state_count; i++) {
		if (drv->states[i].flags & CPUIDLE_FLAG_UNUSABLE)
			dev->states_usage[i].disable |= CPUIDLE_STATE_DISABLED_BY_DRIVER;
		if (drv->states[i].flags & CPUIDLE_FLAG_OFF)
			dev->states_usage[i].disable |= CPUIDLE_STATE_DISABLED_BY_USER;
	}
	cpuidle_devices = dev;
	list_add(&dev->device_list, &cpuidle_detected_devices);
	dev->registered = 1;

	int ret = cpuidle_add_sysfs(dev);
	if (ret) {
		unlink_device(dev);
		return ret;
	}
	ret = cpuidle_enable_device(dev);
	if (ret) {
		cpuidle_remove_sysfs(dev);
		unlink_device(dev);
		return ret;
	}
	cpuidle_install_idle_handler();
	return 0;
}

void cpuidle_unregister_device(struct cpuidle_device *dev)
{
	if (!dev || !dev->registered)
		return;
	cpuidle_pause_and_lock();
	cpuidle_disable_device(dev);
	cpuidle_remove_sysfs(dev);
	unlink_device(dev);
	cpuidle_resume_and_unlock();
}

int cpuidle_register(struct cpuidle_driver *drv, const struct cpumask *)
{
	int ret = cpuidle_register_driver(drv);
	if (ret) {
		pr_err("failed to register cpuidle driver\n");
		return ret;
	}
	// One CPU: the mask holds CPU 0 only.
	cpuidle_dev.cpu = 0;
	ret = cpuidle_register_device(&cpuidle_dev);
	if (ret) {
		pr_err("Failed to register cpuidle device for cpu%d\n", 0);
		cpuidle_unregister(drv);
		return ret;
	}
	return 0;
}

void cpuidle_unregister(struct cpuidle_driver *drv)
{
	cpuidle_unregister_device(&cpuidle_dev);
	cpuidle_unregister_driver(drv);
}

int __init cpuidle_init(void)
{
	if (cpuidle_disabled())
		return -ENODEV;
	return cpuidle_add_interface(cpu_subsys.dev_root);
}

EXPORT_SYMBOL_GPL(cpuidle_register);
EXPORT_SYMBOL_GPL(cpuidle_unregister);
EXPORT_SYMBOL_GPL(cpuidle_register_driver);
EXPORT_SYMBOL_GPL(cpuidle_unregister_driver);
EXPORT_SYMBOL_GPL(cpuidle_get_driver);
EXPORT_SYMBOL_GPL(cpuidle_get_cpu_driver);
EXPORT_SYMBOL_GPL(cpuidle_register_device);
EXPORT_SYMBOL_GPL(cpuidle_unregister_device);
EXPORT_SYMBOL_GPL(cpuidle_enable_device);
EXPORT_SYMBOL_GPL(cpuidle_disable_device);
EXPORT_SYMBOL_GPL(cpuidle_pause_and_lock);
EXPORT_SYMBOL_GPL(cpuidle_resume_and_unlock);

} // extern "C"

core_initcall(cpuidle_init);
