// Stand-in for the CPU LED trigger until the LED class exists: idle entry
// and exit are reported to nobody.
#include <ovrin/leds.h>

extern "C" __attribute__((weak)) void ledtrig_cpu(enum cpu_led_event)
{
}
