// /sys/kernel/mm: the directory memory management's parts hang their own
// under (swap, transparent pages and the like).
#include <ovrin/export.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>

extern "C" {
constinit struct kobject *mm_kobj = nullptr;
}

namespace {
int __init mm_sysfs_init(void)
{
	mm_kobj = kobject_create_and_add("mm", kernel_kobj);
	return mm_kobj ? 0 : -ENOMEM;
}
} // namespace

postcore_initcall(mm_sysfs_init);

EXPORT_SYMBOL(mm_kobj);
