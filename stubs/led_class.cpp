// Stand-in for the LED class devices until the LED class is built: a
// registered LED is kept in a list by name (a name taken: -EEXIST) and
// setting its brightness, clamped to its maximum, reaches its driver; no
// class device, sysfs file or trigger exists.
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/leds.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/string.h>

#include "led_class.h"

namespace {

constinit struct list_head leds;
BSS_INIT_LIST_HEAD(stub_leds, &leds);
constinit struct mutex leds_lock;
BSS_INIT_LIST_HEAD(stub_leds_lock_waiters, &leds_lock.wait_list);

struct led_classdev *find(const char *name)
{
	struct led_classdev *cdev;
	list_for_each_entry(cdev, &leds, node)
		if (!strcmp(cdev->name, name))
			return cdev;
	return nullptr;
}

} // namespace

extern "C" {

int led_classdev_register_ext(struct device *parent, struct led_classdev *led_cdev, struct led_init_data *)
{
	ovrin::mutex_guard g(leds_lock);
	if (find(led_cdev->name))
		return -EEXIST;
	if (!led_cdev->max_brightness)
		led_cdev->max_brightness = LED_FULL;
	if (led_cdev->brightness_get)
		led_cdev->brightness = unsigned(led_cdev->brightness_get(led_cdev));
	led_cdev->dev = parent;
	list_add_tail(&led_cdev->node, &leds);
	return 0;
}

void led_classdev_unregister(struct led_classdev *led_cdev)
{
	ovrin::mutex_guard g(leds_lock);
	list_del_init(&led_cdev->node);
}

void led_set_brightness(struct led_classdev *led_cdev, unsigned int brightness)
{
	if (brightness > led_cdev->max_brightness)
		brightness = led_cdev->max_brightness;
	led_cdev->brightness = brightness;
	if (led_cdev->brightness_set)
		led_cdev->brightness_set(led_cdev, static_cast<enum led_brightness>(brightness));
}

struct led_classdev *stub_led_find(const char *name)
{
	ovrin::mutex_guard g(leds_lock);
	return find(name);
}

} // extern "C"
