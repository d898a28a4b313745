// Stand-in for the core kernel services' /sys/kernel until they are built:
// the directory and its "mm" directory alone, made at the core initcall
// level so that the subsystems adding to them at later levels find them.
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>

extern "C" {
constinit struct kobject *kernel_kobj = nullptr;
constinit struct kobject *mm_kobj = nullptr;
}

namespace {
int __init ksysfs_init(void)
{
	kernel_kobj = kobject_create_and_add("kernel", nullptr);
	if (!kernel_kobj)
		return -ENOMEM;
	mm_kobj = kobject_create_and_add("mm", kernel_kobj);
	return mm_kobj ? 0 : -ENOMEM;
}
} // namespace

core_initcall(ksysfs_init);
