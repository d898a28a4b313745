// The triggers built into the image, registered in this order: "timer"
// (a blink whose delays the LED's "delay_on" and "delay_off" files set),
// the disk and flash activity one-shots, the CPU activity triggers ("cpu0"
// for the one processor, "cpu" for all), "default-on" and "panic" (the
// LEDs marked as panic indicators blink with the panic loop).
#include "leds.h"

#include <ovrin/atomic.h>
#include <ovrin/bitops.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/notifier.h>
#include <ovrin/panic.h>
#include <ovrin/percpu.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/syscore_ops.h>
#include <ovrin/workqueue.h>

namespace {

struct led_classdev *dev_led(struct device *dev)
{
	return static_cast<struct led_classdev *>(dev_get_drvdata(dev));
}

ssize_t delay_show(char *buf, unsigned long delay)
{
	return sysfs_emit(buf, "%lu\n", delay);
}

// The new delay restarts the blink; the value written is what is kept,
// even where the blink itself had to fall back to its default.
ssize_t delay_store(struct led_classdev *led, const char *buf, size_t size, bool on)
{
	unsigned long state;
	int ret = kstrtoul(buf, 10, &state);
	if (ret)
		return ret;
	unsigned long delay_on = on ? state : led->blink_delay_on;
	unsigned long delay_off = on ? led->blink_delay_off : state;
	led_blink_set(led, &delay_on, &delay_off);
	(on ? led->blink_delay_on : led->blink_delay_off) = state;
	return ssize_t(size);
}

ssize_t delay_on_show(struct device *dev, struct device_attribute *, char *buf)
{
	return delay_show(buf, dev_led(dev)->blink_delay_on);
}

ssize_t delay_on_store(struct device *dev, struct device_attribute *, const char *buf, size_t size)
{
	return delay_store(dev_led(dev), buf, size, true);
}

ssize_t delay_off_show(struct device *dev, struct device_attribute *, char *buf)
{
	return delay_show(buf, dev_led(dev)->blink_delay_off);
}

ssize_t delay_off_store(struct device *dev, struct device_attribute *, const char *buf, size_t size)
{
	return delay_store(dev_led(dev), buf, size, false);
}

constexpr struct device_attribute dev_attr_delay_on = __ATTR(delay_on, 0644, delay_on_show, delay_on_store);
constexpr struct device_attribute dev_attr_delay_off = __ATTR(delay_off, 0644, delay_off_show, delay_off_store);

struct attribute *const timer_trig_attrs[] = {
	const_cast<struct attribute *>(&dev_attr_delay_on.attr),
	const_cast<struct attribute *>(&dev_attr_delay_off.attr),
	nullptr,
};

constexpr struct attribute_group timer_trig_group = {
	.attrs = const_cast<struct attribute **>(timer_trig_attrs),
};

const struct attribute_group *const timer_trig_groups[] = {&timer_trig_group, nullptr};

int timer_trig_activate(struct led_classdev *led)
{
	if (led->flags & LED_FLAG_INIT_DEFAULT_TRIGGER) {
		unsigned int size = 0;
		u32 *pattern = led_get_default_pattern(led, &size);
		if (pattern) {
			if (size == 2) {
				led->blink_delay_on = pattern[0];
				led->blink_delay_off = pattern[1];
			} else {
				dev_warn(led->dev, "Expected 2 but got %u values for delays pattern\n", size);
			}
			kfree(pattern);
		}
		led->flags &= ~LED_FLAG_INIT_DEFAULT_TRIGGER;
	}
	// A queued "off" must not land after the blink has started.
	flush_work(&led->set_brightness_work);
	led_blink_set(led, &led->blink_delay_on, &led->blink_delay_off);
	return 0;
}

void timer_trig_deactivate(struct led_classdev *led)
{
	led_set_brightness(led, LED_OFF);
}

// The static triggers, syscore operations and notifier are filled in by
// their initcalls, which keeps them out of the initialised data.
constinit struct led_trigger timer_led_trigger;

int defon_trig_activate(struct led_classdev *led)
{
	led_set_brightness_nosleep(led, led->max_brightness);
	return 0;
}

constinit struct led_trigger defon_led_trigger;

// Disk activity: "disk-activity", "disk-read", "disk-write", "ide-disk".
constinit struct led_trigger *ledtrig_disk[4];
// Flash activity: "mtd", "nand-disk".
constinit struct led_trigger *ledtrig_mtd[2];

constexpr unsigned long ACTIVITY_BLINK_MS = 30;

void oneshot(struct led_trigger *trig)
{
	unsigned long delay = ACTIVITY_BLINK_MS;
	led_trigger_blink_oneshot(trig, &delay, &delay, 0);
}

struct cpu_trig_data {
	bool is_active;
	char name[8];
	struct led_trigger *trig;
};

constinit struct cpu_trig_data cpu_trig[NR_CPUS];
constinit struct led_trigger *trig_cpu_all;
constinit atomic_t num_active_cpus;

// As led_trigger_event looks, without its call: LEDs join and leave a
// trigger with interrupts masked, which the one CPU is not inside of here.
inline bool has_leds(const struct led_trigger *trig)
{
	return trig && !list_empty(&trig->led_cdevs);
}

int ledtrig_cpu_syscore_suspend(void)
{
	ledtrig_cpu(CPU_LED_STOP);
	return 0;
}

void ledtrig_cpu_syscore_resume(void)
{
	ledtrig_cpu(CPU_LED_START);
}

void ledtrig_cpu_syscore_shutdown(void)
{
	ledtrig_cpu(CPU_LED_HALTED);
}

constinit struct syscore_ops ledtrig_cpu_syscore_ops;

int ledtrig_online_cpu(unsigned int)
{
	ledtrig_cpu(CPU_LED_START);
	return 0;
}

int ledtrig_prepare_down_cpu(unsigned int)
{
	ledtrig_cpu(CPU_LED_STOP);
	return 0;
}

constinit struct led_trigger *panic_trigger;

long led_panic_blink(int state)
{
	led_trigger_event(panic_trigger, state ? LED_FULL : LED_OFF);
	return 0;
}

// Everything else has stopped: no lock is taken, and the old trigger is
// left without its deactivate call.
void led_trigger_set_panic(struct led_classdev *led)
{
	struct led_trigger *trig;
	list_for_each_entry(trig, &trigger_list, next_trig) {
		if (strcmp("panic", trig->name))
			continue;
		if (led->trigger)
			list_del(&led->trig_list);
		list_add_tail(&led->trig_list, &trig->led_cdevs);
		led->blink_delay_on = 0;
		led->blink_delay_off = 0;
		led->trigger = trig;
		if (trig->activate)
			trig->activate(led);
		break;
	}
}

} // namespace

extern "C" {

int led_trigger_panic_notifier(struct notifier_block *, unsigned long, void *)
{
	struct led_classdev *led;
	list_for_each_entry(led, &leds_list, node)
		if (led->flags & LED_FLAG_PANIC_INDICATOR)
			led_trigger_set_panic(led);
	return NOTIFY_DONE;
}

void ledtrig_disk_activity(bool write)
{
	oneshot(ledtrig_disk[0]);
	oneshot(ledtrig_disk[3]);
	oneshot(ledtrig_disk[write ? 2 : 1]);
}
EXPORT_SYMBOL(ledtrig_disk_activity);

void ledtrig_mtd_activity(void)
{
	oneshot(ledtrig_mtd[0]);
	oneshot(ledtrig_mtd[1]);
}
EXPORT_SYMBOL(ledtrig_mtd_activity);

void ledtrig_cpu(enum cpu_led_event ledevt)
{
	struct cpu_trig_data &t = cpu_trig[smp_processor_id()];
	bool is_active = t.is_active;
	switch (ledevt) {
	case CPU_LED_IDLE_END:
	case CPU_LED_START:
		is_active = true;
		break;
	case CPU_LED_IDLE_START:
	case CPU_LED_STOP:
	case CPU_LED_HALTED:
		is_active = false;
		break;
	default:
		break;
	}
	if (is_active == t.is_active)
		return;
	t.is_active = is_active;
	int active = atomic_add_return(is_active ? 1 : -1, &num_active_cpus);
	// The idle loop comes here at every entry and exit: a trigger no LED
	// is on is not called at all.
	if (has_leds(t.trig))
		led_trigger_event(t.trig, is_active ? LED_FULL : LED_OFF);
	if (has_leds(trig_cpu_all))
		led_trigger_event(trig_cpu_all, static_cast<enum led_brightness>(
							DIV_ROUND_UP(LED_FULL * (active > 0 ? active : 0), NR_CPUS)));
}
EXPORT_SYMBOL(ledtrig_cpu);

int timer_trig_init(void)
{
	timer_led_trigger.name = "timer";
	timer_led_trigger.activate = timer_trig_activate;
	timer_led_trigger.deactivate = timer_trig_deactivate;
	timer_led_trigger.groups = const_cast<const struct attribute_group **>(timer_trig_groups);
	return led_trigger_register(&timer_led_trigger);
}

int ledtrig_disk_init(void)
{
	led_trigger_register_simple("disk-activity", &ledtrig_disk[0]);
	led_trigger_register_simple("disk-read", &ledtrig_disk[1]);
	led_trigger_register_simple("disk-write", &ledtrig_disk[2]);
	led_trigger_register_simple("ide-disk", &ledtrig_disk[3]);
	return 0;
}

int ledtrig_mtd_init(void)
{
	led_trigger_register_simple("mtd", &ledtrig_mtd[0]);
	led_trigger_register_simple("nand-disk", &ledtrig_mtd[1]);
	return 0;
}

int ledtrig_cpu_init(void)
{
	led_trigger_register_simple("cpu", &trig_cpu_all);
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct cpu_trig_data &t = cpu_trig[cpu];
		snprintf(t.name, sizeof(t.name), "cpu%u", cpu);
		led_trigger_register_simple(t.name, &t.trig);
	}
	ledtrig_cpu_syscore_ops.suspend = ledtrig_cpu_syscore_suspend;
	ledtrig_cpu_syscore_ops.resume = ledtrig_cpu_syscore_resume;
	ledtrig_cpu_syscore_ops.shutdown = ledtrig_cpu_syscore_shutdown;
	register_syscore_ops(&ledtrig_cpu_syscore_ops);
	int ret = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "leds/trigger:starting", ledtrig_online_cpu,
				    ledtrig_prepare_down_cpu);
	if (ret < 0)
		pr_err("CPU hotplug notifier for ledtrig-cpu could not be registered: %d\n", ret);
	pr_info("ledtrig-cpu: registered to indicate activity on CPUs\n");
	return 0;
}

int defon_trig_init(void)
{
	defon_led_trigger.name = "default-on";
	defon_led_trigger.activate = defon_trig_activate;
	return led_trigger_register(&defon_led_trigger);
}

namespace {
constinit struct notifier_block led_trigger_panic_nb;
} // namespace

int ledtrig_panic_init(void)
{
	led_trigger_register_simple("panic", &panic_trigger);
	if (!panic_trigger)
		return -ENOMEM;
	led_trigger_panic_nb.notifier_call = led_trigger_panic_notifier;
	atomic_notifier_chain_register(&panic_notifier_list, &led_trigger_panic_nb);
	panic_blink = led_panic_blink;
	return 0;
}

// One initcall for all six, so that they register in this order (the
// trigger file lists them so).
int ledtrig_builtin_init(void)
{
	timer_trig_init();
	ledtrig_disk_init();
	ledtrig_mtd_init();
	ledtrig_cpu_init();
	defon_trig_init();
	ledtrig_panic_init();
	return 0;
}
device_initcall(ledtrig_builtin_init);

} // extern "C"
