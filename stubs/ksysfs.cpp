// Stand-in for the core kernel services' /sys/kernel until they are built:
// the directory alone, made at the core initcall level so that the
// subsystems adding to it at later levels find it.
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>

extern "C" {
constinit struct kobject *kernel_kobj = nullptr;
}

namespace {
int __init ksysfs_init(void)
{
	kernel_kobj = kobject_create_and_add("kernel", nullptr);
	return kernel_kobj ? 0 : -ENOMEM;
}
} // namespace

core_initcall(ksysfs_init);
