// LED triggers: the events the rest of the kernel reports to them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>

// Events of the CPU activity trigger.
enum cpu_led_event {
	CPU_LED_IDLE_START,
	CPU_LED_IDLE_END,
	CPU_LED_START,
	CPU_LED_STOP,
	CPU_LED_HALTED,
};

__BEGIN_DECLS
void ledtrig_cpu(enum cpu_led_event evt);
__END_DECLS

struct device;
struct fwnode_handle;

// A named event source LEDs can follow; its brightness is what the
// source last reported.
enum led_brightness {
	LED_OFF = 0,
	LED_ON = 1,
	LED_HALF = 127,
	LED_FULL = 255,
};

struct led_trigger {
	const char *name;
	struct list_head next_trig;
};

__BEGIN_DECLS
int led_trigger_register(struct led_trigger *trigger);
void led_trigger_unregister(struct led_trigger *trigger);
void led_trigger_event(struct led_trigger *trigger, enum led_brightness brightness);
__END_DECLS

// An LED as its driver registers it with the LED class.
struct led_classdev {
	const char *name;
	unsigned int brightness;
	unsigned int max_brightness;
	void (*brightness_set)(struct led_classdev *led_cdev, enum led_brightness brightness);
	enum led_brightness (*brightness_get)(struct led_classdev *led_cdev);
	const char *default_trigger;
	struct device *dev;
	struct list_head node;
};

struct led_init_data {
	struct fwnode_handle *fwnode;
	const char *default_label;
	const char *devicename;
	bool devname_mandatory;
};

__BEGIN_DECLS
int led_classdev_register_ext(struct device *parent, struct led_classdev *led_cdev, struct led_init_data *init_data);
void led_classdev_unregister(struct led_classdev *led_cdev);
void led_set_brightness(struct led_classdev *led_cdev, unsigned int brightness);
__END_DECLS
