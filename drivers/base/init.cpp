// Bringing the driver model up, once, before any initcall level runs.
#include <ovrin/device.h>
#include <ovrin/init.h>
#include <ovrin/platform_device.h>
#include <ovrin/start_kernel.h>

#include "base.h"

extern "C" void __init driver_init(void)
{
	// The order matters: each directory is made under the ones before.
	devtmpfs_init();
	devices_init();
	buses_init();
	classes_init();
	platform_bus_init();
}
