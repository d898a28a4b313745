// Stand-in for the driver core's /sys/firmware until the driver core is
// built: the directory alone, made at the core initcall level so that the
// firmware code adding to it later finds it.
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>

extern "C" {
constinit struct kobject *firmware_kobj = nullptr;
}

namespace {
int __init firmware_init(void)
{
	firmware_kobj = kobject_create_and_add("firmware", nullptr);
	return firmware_kobj ? 0 : -ENOMEM;
}
} // namespace

core_initcall(firmware_init);
