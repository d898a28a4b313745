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
