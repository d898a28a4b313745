// The LED handler "leds": every input device with LEDs gets one LED class
// device per named LED ("input3::capslock"), whose brightness reads the
// device's LED state and whose setting is injected as an LED event.
#include <ovrin/input.h>

#include <ovrin/bitops.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/leds.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>

struct input_led {
	struct led_classdev cdev;
	struct input_handle *handle;
	unsigned int code;
};

struct input_leds {
	struct input_handle handle;
	unsigned int num_leds;
	struct input_led leds[];
};

namespace {

constexpr const char *input_led_info[LED_CNT] = {
	"numlock", "capslock", "scrolllock", "compose", "kana", "sleep", "suspend", "mute", "misc", "mail", "charging",
};

const char *led_name(unsigned int code)
{
	return code < LED_CNT ? input_led_info[code] : nullptr;
}

unsigned int input_leds_get_count(struct input_dev *dev)
{
	unsigned int count = 0;
	unsigned int code;
	for_each_set_bit(code, dev->ledbit, LED_CNT)
		if (led_name(code))
			count++;
	return count;
}

enum led_brightness input_leds_brightness_get(struct led_classdev *cdev)
{
	struct input_led *led = container_of(cdev, struct input_led, cdev);
	struct input_dev *input = led->handle->dev;
	return test_bit(led->code, input->led) ? LED_ON : LED_OFF;
}

void input_leds_brightness_set(struct led_classdev *cdev, enum led_brightness brightness)
{
	struct input_led *led = container_of(cdev, struct input_led, cdev);
	input_inject_event(led->handle, EV_LED, led->code, brightness != LED_OFF);
}

void input_leds_event(struct input_handle *, unsigned int, unsigned int, int)
{
}

void input_leds_free(struct input_leds *leds, unsigned int registered)
{
	for (unsigned int i = 0; i < registered; i++) {
		led_classdev_unregister(&leds->leds[i].cdev);
		kfree(leds->leds[i].cdev.name);
	}
}

int input_leds_connect(struct input_handler *handler, struct input_dev *dev, const struct input_device_id *)
{
	unsigned int num_leds = input_leds_get_count(dev);
	if (!num_leds)
		return -ENXIO;
	auto *leds = static_cast<struct input_leds *>(
		kzalloc(sizeof(struct input_leds) + num_leds * sizeof(struct input_led), GFP_KERNEL));
	if (!leds)
		return -ENOMEM;
	leds->num_leds = num_leds;
	leds->handle.dev = dev;
	leds->handle.handler = handler;
	leds->handle.name = "leds";
	leds->handle.private_ = leds;
	int error = input_register_handle(&leds->handle);
	if (error)
		goto err_free_mem;
	error = input_open_device(&leds->handle);
	if (error)
		goto err_unregister_handle;
	{
		unsigned int led_no = 0;
		unsigned int code;
		for_each_set_bit(code, dev->ledbit, LED_CNT) {
			if (!led_name(code))
				continue;
			struct input_led *led = &leds->leds[led_no];
			led->handle = &leds->handle;
			led->code = code;
			led->cdev.name = kasprintf(GFP_KERNEL, "%s::%s", dev_name(&dev->dev), led_name(code));
			if (!led->cdev.name) {
				error = -ENOMEM;
				input_leds_free(leds, led_no);
				goto err_close;
			}
			led->cdev.max_brightness = 1;
			led->cdev.brightness_get = input_leds_brightness_get;
			led->cdev.brightness_set = input_leds_brightness_set;
			error = led_classdev_register_ext(&dev->dev, &led->cdev, nullptr);
			if (error) {
				dev_err(&dev->dev, "failed to register LED %s: %d\n", led->cdev.name, error);
				kfree(led->cdev.name);
				input_leds_free(leds, led_no);
				goto err_close;
			}
			led_no++;
		}
	}
	return 0;

err_close:
	input_close_device(&leds->handle);
err_unregister_handle:
	input_unregister_handle(&leds->handle);
err_free_mem:
	kfree(leds);
	return error;
}

void input_leds_disconnect(struct input_handle *handle)
{
	auto *leds = static_cast<struct input_leds *>(handle->private_);
	input_leds_free(leds, leds->num_leds);
	input_close_device(handle);
	input_unregister_handle(handle);
	kfree(leds);
}

// Every device with LEDs.
constexpr struct input_device_id input_leds_ids[] = {
	{.flags = INPUT_DEVICE_ID_MATCH_EVBIT, .evbit = {BIT_MASK(EV_LED)}},
	{},
};

constinit struct input_handler input_leds_handler;

} // namespace

extern "C" {

int __init input_leds_init(void)
{
	input_leds_handler.event = input_leds_event;
	input_leds_handler.connect = input_leds_connect;
	input_leds_handler.disconnect = input_leds_disconnect;
	input_leds_handler.name = "leds";
	input_leds_handler.id_table = input_leds_ids;
	return input_register_handler(&input_leds_handler);
}

void input_leds_exit(void)
{
	input_unregister_handler(&input_leds_handler);
}

} // extern "C"

device_initcall(input_leds_init);
