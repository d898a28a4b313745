// LED triggers: the events the rest of the kernel reports to them.
#pragma once

#include <ovrin/compiler.h>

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
