// /sys/firmware, under which firmware-related code (the device tree's view,
// the flattened blob) puts its directories.
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/start_kernel.h>

constinit struct kobject *firmware_kobj = nullptr;

extern "C" int __init firmware_init(void)
{
	firmware_kobj = kobject_create_and_add("firmware", nullptr);
	return firmware_kobj ? 0 : -ENOMEM;
}
