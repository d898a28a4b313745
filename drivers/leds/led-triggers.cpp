// LED triggers: the registry of named sources of LED activity, attaching
// and detaching LEDs (the trigger's hooks and attribute groups), the
// "trigger" file, and the fan-out calls with which a trigger drives all
// its LEDs from any context.
#include "leds.h"

#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/libfs.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

extern "C" {

constinit struct list_head trigger_list;
BSS_INIT_LIST_HEAD(trigger_list_init, &trigger_list);
DECLARE_RWSEM(triggers_list_lock);

} // extern "C"

namespace {

bool relevant(struct led_classdev *led, struct led_trigger *trig)
{
	return !trig->trigger_type || trig->trigger_type == led->trigger_type;
}

// The "trigger" file's text, or its length with a null buffer.
int format_triggers(char *buf, size_t size, struct led_classdev *led)
{
	int len = snprintf(buf, size, "%s", led->trigger ? "none" : "[none]");
	struct led_trigger *trig;
	list_for_each_entry(trig, &trigger_list, next_trig) {
		if (!relevant(led, trig))
			continue;
		bool hit = led->trigger == trig;
		len += snprintf(buf ? buf + len : nullptr, buf ? size - size_t(len) : 0, " %s%s%s", hit ? "[" : "",
				trig->name, hit ? "]" : "");
	}
	len += snprintf(buf ? buf + len : nullptr, buf ? size - size_t(len) : 0, "\n");
	return len;
}

// The input, ignoring one trailing newline, names the trigger.
bool names(const char *buf, size_t count, const char *name)
{
	size_t n = strlen(name);
	if (count && buf[count - 1] == '\n')
		count--;
	return count == n && !memcmp(buf, name, n);
}

} // namespace

extern "C" {

int led_trigger_set(struct led_classdev *led, struct led_trigger *trig)
{
	if (!led->trigger && !trig)
		return 0;
	char *event = kasprintf(GFP_KERNEL, "TRIGGER=%s", trig ? trig->name : "none");
	if (led->trigger) {
		{
			ovrin::spin_lock_irqsave_guard g(led->trigger->leddev_list_lock);
			list_del_init(&led->trig_list);
		}
		cancel_work_sync(&led->set_brightness_work);
		led_stop_software_blink(led);
		device_remove_groups(led->dev, led->trigger->groups);
		if (led->trigger->deactivate)
			led->trigger->deactivate(led);
		led->trigger = nullptr;
		led->trigger_data = nullptr;
		led->activated = false;
		led_set_brightness(led, LED_OFF);
	}
	if (trig) {
		{
			ovrin::spin_lock_irqsave_guard g(trig->leddev_list_lock);
			list_add_tail(&led->trig_list, &trig->led_cdevs);
		}
		led->trigger = trig;
		int ret = trig->activate ? trig->activate(led) : 0;
		if (!ret) {
			ret = device_add_groups(led->dev, trig->groups);
			if (ret) {
				dev_err(led->dev, "Failed to add trigger attributes\n");
				if (trig->deactivate)
					trig->deactivate(led);
			}
		}
		if (ret) {
			{
				ovrin::spin_lock_irqsave_guard g(trig->leddev_list_lock);
				list_del_init(&led->trig_list);
			}
			led->trigger = nullptr;
			led->trigger_data = nullptr;
			led_set_brightness(led, LED_OFF);
			kfree(event);
			return ret;
		}
	}
	if (event) {
		char *envp[] = {event, nullptr};
		if (kobject_uevent_env(&led->dev->kobj, KOBJ_CHANGE, envp))
			dev_err(led->dev, "%s: Error sending uevent\n", "led_trigger_set");
		kfree(event);
	}
	return 0;
}
EXPORT_SYMBOL_GPL(led_trigger_set);

void led_trigger_remove(struct led_classdev *led)
{
	ovrin::write_guard g(led->trigger_lock);
	led_trigger_set(led, nullptr);
}
EXPORT_SYMBOL_GPL(led_trigger_remove);

void led_trigger_set_default(struct led_classdev *led)
{
	if (!led->default_trigger)
		return;
	ovrin::read_guard l(triggers_list_lock);
	ovrin::write_guard g(led->trigger_lock);
	struct led_trigger *trig;
	list_for_each_entry(trig, &trigger_list, next_trig) {
		if (!strcmp(led->default_trigger, trig->name) && relevant(led, trig)) {
			led->flags |= LED_FLAG_INIT_DEFAULT_TRIGGER;
			led_trigger_set(led, trig);
			break;
		}
	}
}
EXPORT_SYMBOL_GPL(led_trigger_set_default);

void led_trigger_rename_static(const char *name, struct led_trigger *trig)
{
	ovrin::write_guard g(triggers_list_lock);
	// The caller owns storage large enough for the new name.
	strcpy(const_cast<char *>(trig->name), name);
}
EXPORT_SYMBOL_GPL(led_trigger_rename_static);

int led_trigger_register(struct led_trigger *trig)
{
	spin_lock_init(&trig->leddev_list_lock);
	INIT_LIST_HEAD(&trig->led_cdevs);
	{
		ovrin::write_guard g(triggers_list_lock);
		struct led_trigger *t;
		list_for_each_entry(t, &trigger_list, next_trig) {
			if (!strcmp(t->name, trig->name) &&
			    (!t->trigger_type || !trig->trigger_type || t->trigger_type == trig->trigger_type))
				return -EEXIST;
		}
		list_add_tail(&trig->next_trig, &trigger_list);
	}
	ovrin::read_guard l(leds_list_lock);
	struct led_classdev *led;
	list_for_each_entry(led, &leds_list, node) {
		ovrin::write_guard g(led->trigger_lock);
		if (!led->trigger && led->default_trigger && !strcmp(led->default_trigger, trig->name) &&
		    relevant(led, trig)) {
			led->flags |= LED_FLAG_INIT_DEFAULT_TRIGGER;
			led_trigger_set(led, trig);
		}
	}
	return 0;
}
EXPORT_SYMBOL_GPL(led_trigger_register);

void led_trigger_unregister(struct led_trigger *trig)
{
	if (!trig->next_trig.next || list_empty(&trig->next_trig))
		return;
	{
		ovrin::write_guard g(triggers_list_lock);
		list_del_init(&trig->next_trig);
	}
	ovrin::read_guard l(leds_list_lock);
	struct led_classdev *led;
	list_for_each_entry(led, &leds_list, node) {
		ovrin::write_guard g(led->trigger_lock);
		if (led->trigger == trig)
			led_trigger_set(led, nullptr);
	}
}
EXPORT_SYMBOL_GPL(led_trigger_unregister);

void led_trigger_register_simple(const char *name, struct led_trigger **tp)
{
	auto *trig = static_cast<struct led_trigger *>(kzalloc(sizeof(struct led_trigger), GFP_KERNEL));
	if (trig) {
		trig->name = name;
		int err = led_trigger_register(trig);
		if (err < 0) {
			kfree(trig);
			trig = nullptr;
			pr_warn("LED trigger %s failed to register (%d)\n", name, err);
		}
	} else {
		pr_warn("LED trigger %s failed to register (no memory)\n", name);
	}
	*tp = trig;
}
EXPORT_SYMBOL_GPL(led_trigger_register_simple);

void led_trigger_unregister_simple(struct led_trigger *trig)
{
	if (trig)
		led_trigger_unregister(trig);
	kfree(trig);
}
EXPORT_SYMBOL_GPL(led_trigger_unregister_simple);

void led_trigger_event(struct led_trigger *trig, enum led_brightness brightness)
{
	// No LED on the trigger: nothing to tell, and the idle loop tells
	// the CPU triggers at every entry and exit.  LEDs join and leave in
	// process context with interrupts masked, which the one CPU cannot
	// be inside of here, so the unlocked look sees the list as it is.
	if (!trig || list_empty(&trig->led_cdevs))
		return;
	ovrin::spin_lock_irqsave_guard g(trig->leddev_list_lock);
	struct led_classdev *led;
	list_for_each_entry(led, &trig->led_cdevs, trig_list)
		led_set_brightness(led, brightness);
}
EXPORT_SYMBOL_GPL(led_trigger_event);

void led_trigger_blink(struct led_trigger *trig, unsigned long *delay_on, unsigned long *delay_off)
{
	if (!trig)
		return;
	ovrin::spin_lock_irqsave_guard g(trig->leddev_list_lock);
	struct led_classdev *led;
	list_for_each_entry(led, &trig->led_cdevs, trig_list)
		led_blink_set(led, delay_on, delay_off);
}
EXPORT_SYMBOL_GPL(led_trigger_blink);

void led_trigger_blink_oneshot(struct led_trigger *trig, unsigned long *delay_on, unsigned long *delay_off, int invert)
{
	if (!trig)
		return;
	ovrin::spin_lock_irqsave_guard g(trig->leddev_list_lock);
	struct led_classdev *led;
	list_for_each_entry(led, &trig->led_cdevs, trig_list)
		led_blink_set_oneshot(led, delay_on, delay_off, invert);
}
EXPORT_SYMBOL_GPL(led_trigger_blink_oneshot);

ssize_t led_trigger_read(struct file *, struct kobject *kobj, struct bin_attribute *, char *buf, loff_t pos,
			 size_t count)
{
	struct led_classdev *led = static_cast<struct led_classdev *>(dev_get_drvdata(kobj_to_dev(kobj)));
	char *text;
	int len;
	{
		ovrin::read_guard l(triggers_list_lock);
		ovrin::read_guard g(led->trigger_lock);
		len = format_triggers(nullptr, 0, led);
		text = static_cast<char *>(kmalloc(size_t(len) + 1, GFP_KERNEL));
		if (!text)
			return -ENOMEM;
		len = format_triggers(text, size_t(len) + 1, led);
	}
	ssize_t n = memory_read_from_buffer(buf, count, &pos, text, size_t(len));
	kfree(text);
	return n;
}

ssize_t led_trigger_write(struct file *, struct kobject *kobj, struct bin_attribute *, char *buf, loff_t, size_t count)
{
	struct led_classdev *led = static_cast<struct led_classdev *>(dev_get_drvdata(kobj_to_dev(kobj)));
	ovrin::mutex_guard a(led->led_access);
	if (led->flags & LED_FLAG_SYSFS_DISABLE)
		return -EBUSY;
	if (names(buf, count, "none")) {
		led_trigger_remove(led);
		return ssize_t(count);
	}
	ovrin::read_guard l(triggers_list_lock);
	struct led_trigger *trig;
	list_for_each_entry(trig, &trigger_list, next_trig) {
		if (names(buf, count, trig->name) && relevant(led, trig)) {
			ovrin::write_guard g(led->trigger_lock);
			// A trigger that refuses the LED leaves it without one:
			// the writer hears why.
			int err = led_trigger_set(led, trig);
			return err ? err : ssize_t(count);
		}
	}
	return -EINVAL;
}

} // extern "C"
