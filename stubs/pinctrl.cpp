// Stand-in for pin control until it is built: no device has pin states,
// so binding a device's pins before its probe does nothing.
#include <ovrin/device.h>

extern "C" int pinctrl_bind_pins(struct device *)
{
	return 0;
}
