// The LED core: brightness changes that never sleep (deferred to a work
// item for hardware that only a sleeping call reaches), the software blink
// timer in its continuous and one-shot forms, and LED names composed from
// firmware properties.
#include <ovrin/bitops.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fwnode.h>
#include <ovrin/init.h>
#include <ovrin/of.h>
#include <ovrin/jiffies.h>
#include <ovrin/leds.h>
#include <ovrin/math.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/timer.h>
#include <ovrin/workqueue.h>

extern "C" {

constinit struct list_head leds_list;
BSS_INIT_LIST_HEAD(leds_list_init, &leds_list);
DECLARE_RWSEM(leds_list_lock);

const char *const led_colors[10] = {"white",  "red",	"green", "blue",       "amber",
				    "violet", "yellow", "ir",	 "multicolor", "rgb"};

} // extern "C"

namespace {

constexpr size_t LED_MAX_NAME_SIZE = 64;

void led_timer_function(struct timer_list *t)
{
	struct led_classdev *led = container_of(t, struct led_classdev, blink_timer);
	if (!led->blink_delay_on || !led->blink_delay_off) {
		led_set_brightness_nosleep(led, LED_OFF);
		clear_bit(LED_WORK_BLINK_SW, &led->work_flags);
		return;
	}
	if (test_and_clear_bit(LED_WORK_BLINK_ONESHOT_STOP, &led->work_flags)) {
		clear_bit(LED_WORK_BLINK_SW, &led->work_flags);
		return;
	}
	unsigned int brightness;
	unsigned long delay;
	if (!led->brightness) {
		brightness = test_and_clear_bit(LED_WORK_BLINK_BRIGHTNESS_CHANGE, &led->work_flags)
				     ? unsigned(led->new_blink_brightness)
				     : unsigned(led->blink_brightness);
		delay = led->blink_delay_on;
	} else {
		led->blink_brightness = int(led->brightness);
		brightness = LED_OFF;
		delay = led->blink_delay_off;
	}
	led_set_brightness_nosleep(led, brightness);
	if (test_bit(LED_WORK_BLINK_ONESHOT, &led->work_flags)) {
		bool invert = test_bit(LED_WORK_BLINK_INVERT, &led->work_flags);
		if (invert ? brightness != 0 : brightness == 0)
			set_bit(LED_WORK_BLINK_ONESHOT_STOP, &led->work_flags);
	}
	mod_timer(&led->blink_timer, jiffies + msecs_to_jiffies(unsigned(delay)));
}

void set_brightness_delayed(struct work_struct *ws)
{
	struct led_classdev *led = container_of(ws, struct led_classdev, set_brightness_work);
	if (test_and_clear_bit(LED_WORK_BLINK_DISABLE, &led->work_flags)) {
		led_stop_software_blink(led);
		if (test_and_clear_bit(LED_WORK_SET_AFTER_BLINK, &led->work_flags))
			led->brightness = unsigned(led->delayed_set_value);
		else
			led->delayed_set_value = LED_OFF;
	}
	if (led->brightness_set) {
		led->brightness_set(led, static_cast<enum led_brightness>(led->delayed_set_value));
		return;
	}
	int ret = led->brightness_set_blocking
			  ? led->brightness_set_blocking(led, static_cast<enum led_brightness>(led->delayed_set_value))
			  : -ENOTSUPP;
	if (ret < 0 &&
	    !(ret == -ENODEV && (led->flags & LED_FLAG_UNREGISTERING) && (led->flags & LED_FLAG_HW_PLUGGABLE)))
		dev_err(led->dev, "Setting an LED's brightness failed (%d)\n", ret);
}

void led_set_software_blink(struct led_classdev *led, unsigned long delay_on, unsigned long delay_off)
{
	int current_brightness = int(led->brightness);
	led->blink_brightness = current_brightness ? current_brightness : int(led->max_brightness);
	led->blink_delay_on = delay_on;
	led->blink_delay_off = delay_off;
	if (!delay_on) {
		led_set_brightness_nosleep(led, LED_OFF);
		return;
	}
	if (!delay_off) {
		led_set_brightness_nosleep(led, unsigned(led->blink_brightness));
		return;
	}
	set_bit(LED_WORK_BLINK_SW, &led->work_flags);
	mod_timer(&led->blink_timer, jiffies + 1);
}

void led_blink_setup(struct led_classdev *led, unsigned long *delay_on, unsigned long *delay_off)
{
	if (!test_bit(LED_WORK_BLINK_ONESHOT, &led->work_flags) && led->blink_set &&
	    !led->blink_set(led, delay_on, delay_off))
		return;
	if (!*delay_on && !*delay_off)
		*delay_on = *delay_off = 500;
	led_set_software_blink(led, *delay_on, *delay_off);
}

} // namespace

extern "C" {

void led_init_core(struct led_classdev *led)
{
	INIT_WORK(&led->set_brightness_work, set_brightness_delayed);
	timer_setup(&led->blink_timer, led_timer_function, 0);
}
EXPORT_SYMBOL_GPL(led_init_core);

void led_blink_set(struct led_classdev *led, unsigned long *delay_on, unsigned long *delay_off)
{
	del_timer_sync(&led->blink_timer);
	clear_bit(LED_WORK_BLINK_SW, &led->work_flags);
	clear_bit(LED_WORK_BLINK_ONESHOT, &led->work_flags);
	clear_bit(LED_WORK_BLINK_ONESHOT_STOP, &led->work_flags);
	led_blink_setup(led, delay_on, delay_off);
}
EXPORT_SYMBOL_GPL(led_blink_set);

void led_blink_set_oneshot(struct led_classdev *led, unsigned long *delay_on, unsigned long *delay_off, int invert)
{
	if (test_bit(LED_WORK_BLINK_ONESHOT, &led->work_flags) && timer_pending(&led->blink_timer))
		return;
	set_bit(LED_WORK_BLINK_ONESHOT, &led->work_flags);
	clear_bit(LED_WORK_BLINK_ONESHOT_STOP, &led->work_flags);
	if (invert)
		set_bit(LED_WORK_BLINK_INVERT, &led->work_flags);
	else
		clear_bit(LED_WORK_BLINK_INVERT, &led->work_flags);
	led_blink_setup(led, delay_on, delay_off);
}
EXPORT_SYMBOL_GPL(led_blink_set_oneshot);

void led_stop_software_blink(struct led_classdev *led)
{
	del_timer_sync(&led->blink_timer);
	led->blink_delay_on = 0;
	led->blink_delay_off = 0;
	clear_bit(LED_WORK_BLINK_SW, &led->work_flags);
}
EXPORT_SYMBOL_GPL(led_stop_software_blink);

void led_set_brightness(struct led_classdev *led, unsigned int brightness)
{
	if (test_bit(LED_WORK_BLINK_SW, &led->work_flags)) {
		if (!brightness) {
			clear_bit(LED_WORK_SET_AFTER_BLINK, &led->work_flags);
			set_bit(LED_WORK_BLINK_DISABLE, &led->work_flags);
			queue_work(system_wq, &led->set_brightness_work);
		} else if (test_bit(LED_WORK_BLINK_DISABLE, &led->work_flags)) {
			// The blink is being stopped: this brightness comes after.
			led->delayed_set_value = int(ovrin::min(brightness, led->max_brightness));
			set_bit(LED_WORK_SET_AFTER_BLINK, &led->work_flags);
		} else {
			set_bit(LED_WORK_BLINK_BRIGHTNESS_CHANGE, &led->work_flags);
			led->new_blink_brightness = int(brightness);
		}
		return;
	}
	led_set_brightness_nosleep(led, brightness);
}
EXPORT_SYMBOL_GPL(led_set_brightness);

void led_set_brightness_nopm(struct led_classdev *led, unsigned int value)
{
	if (led->brightness_set) {
		led->brightness_set(led, static_cast<enum led_brightness>(value));
		return;
	}
	led->delayed_set_value = int(value);
	queue_work(system_wq, &led->set_brightness_work);
}
EXPORT_SYMBOL_GPL(led_set_brightness_nopm);

void led_set_brightness_nosleep(struct led_classdev *led, unsigned int value)
{
	led->brightness = value < led->max_brightness ? value : led->max_brightness;
	if (led->flags & LED_FLAG_SUSPENDED)
		return;
	led_set_brightness_nopm(led, led->brightness);
}
EXPORT_SYMBOL_GPL(led_set_brightness_nosleep);

int led_set_brightness_sync(struct led_classdev *led, unsigned int value)
{
	if (led->blink_delay_on || led->blink_delay_off)
		return -EBUSY;
	led->brightness = value < led->max_brightness ? value : led->max_brightness;
	if (led->flags & LED_FLAG_SUSPENDED)
		return 0;
	if (led->brightness_set_blocking)
		return led->brightness_set_blocking(led, static_cast<enum led_brightness>(led->brightness));
	return -ENOTSUPP;
}
EXPORT_SYMBOL_GPL(led_set_brightness_sync);

int led_update_brightness(struct led_classdev *led)
{
	if (!led->brightness_get)
		return 0;
	int ret = int(led->brightness_get(led));
	if (ret < 0)
		return ret;
	led->brightness = unsigned(ret);
	return 0;
}
EXPORT_SYMBOL_GPL(led_update_brightness);

void led_sysfs_disable(struct led_classdev *led)
{
	led->flags |= LED_FLAG_SYSFS_DISABLE;
}
EXPORT_SYMBOL_GPL(led_sysfs_disable);

void led_sysfs_enable(struct led_classdev *led)
{
	led->flags &= ~LED_FLAG_SYSFS_DISABLE;
}
EXPORT_SYMBOL_GPL(led_sysfs_enable);

u32 *led_get_default_pattern(struct led_classdev *led, unsigned int *size)
{
	struct fwnode_handle *fwnode = led->dev ? dev_fwnode(led->dev) : nullptr;
	if (!fwnode)
		return nullptr;
	int count = fwnode_property_count_u32(fwnode, "led-pattern");
	if (count <= 0)
		return nullptr;
	auto *pattern = static_cast<u32 *>(kcalloc(size_t(count), sizeof(u32), GFP_KERNEL));
	if (!pattern)
		return nullptr;
	if (fwnode_property_read_u32_array(fwnode, "led-pattern", pattern, size_t(count))) {
		kfree(pattern);
		return nullptr;
	}
	*size = unsigned(count);
	return pattern;
}
EXPORT_SYMBOL_GPL(led_get_default_pattern);

int led_compose_name(struct device *parent, struct led_init_data *init_data, char *name)
{
	if (!name)
		return -EINVAL;
	struct fwnode_handle *fwnode = init_data->fwnode;
	const char *devicename = init_data->devicename;
	const char *label = nullptr, *function = nullptr;
	u32 color = 0, func_enum = 0;
	bool color_present = false, func_enum_present = false;
	if (fwnode) {
		int ret;
		if (fwnode_property_present(fwnode, "label")) {
			ret = fwnode_property_read_string(fwnode, "label", &label);
			if (ret)
				dev_err(parent, "Error parsing 'label' property (%d)\n", ret);
		} else {
			if (fwnode_property_present(fwnode, "color")) {
				ret = fwnode_property_read_u32(fwnode, "color", &color);
				if (ret)
					dev_err(parent, "Error parsing 'color' property (%d)\n", ret);
				else if (color >= ARRAY_SIZE(led_colors))
					dev_err(parent, "LED color identifier out of range\n");
				else
					color_present = true;
			}
			if (fwnode_property_present(fwnode, "function")) {
				ret = fwnode_property_read_string(fwnode, "function", &function);
				if (ret)
					dev_err(parent, "Error parsing 'function' property (%d)\n", ret);
				if (fwnode_property_present(fwnode, "function-enumerator")) {
					ret = fwnode_property_read_u32(fwnode, "function-enumerator", &func_enum);
					if (ret)
						dev_err(parent, "Error parsing 'function-enumerator' property (%d)\n",
							ret);
					else
						func_enum_present = true;
				}
			}
		}
	}
	if (label) {
		if (devicename)
			snprintf(name, LED_MAX_NAME_SIZE, "%s:%s", devicename, label);
		else
			strscpy(name, label, LED_MAX_NAME_SIZE);
	} else if (function || color_present) {
		char tmp[LED_MAX_NAME_SIZE];
		const char *c = color_present ? led_colors[color] : "";
		const char *f = function ? function : "";
		if (func_enum_present)
			snprintf(tmp, sizeof(tmp), "%s:%s-%d", c, f, int(func_enum));
		else
			snprintf(tmp, sizeof(tmp), "%s:%s", c, f);
		if (init_data->devname_mandatory)
			snprintf(name, LED_MAX_NAME_SIZE, "%s:%s", devicename, tmp);
		else
			strscpy(name, tmp, LED_MAX_NAME_SIZE);
	} else if (init_data->default_label) {
		if (!devicename) {
			dev_err(parent, "Legacy LED naming requires devicename segment\n");
			return -EINVAL;
		}
		snprintf(name, LED_MAX_NAME_SIZE, "%s:%s", devicename, init_data->default_label);
	} else if (is_of_node(fwnode)) {
		strscpy(name, to_of_node(fwnode)->name, LED_MAX_NAME_SIZE);
	} else {
		return -EINVAL;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(led_compose_name);

} // extern "C"
