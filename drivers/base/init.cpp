// Bringing the driver model up, once, before any initcall level runs.
#include <ovrin/cpu_device.h>
#include <ovrin/device.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/of.h>
#include <ovrin/platform_device.h>
#include <ovrin/start_kernel.h>

#include "base.h"

extern "C" void __init driver_init(void)
{
	// The order matters: each directory is made under the ones before.  A
	// failing step leaves its directory out and the others go on.
	devtmpfs_init();
	devices_init();
	buses_init();
	classes_init();
	firmware_init();
	of_core_init();
	platform_bus_init();
	cpu_dev_init();
	container_dev_init();
}
