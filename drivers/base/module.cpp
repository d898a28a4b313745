// Links between drivers and their modules: "module" in the driver's
// directory and "<bus>:<driver>" in the module's "drivers" directory.  A
// loaded module's driver links to the module's own directory; a built-in
// driver to the /sys/module entry its mod_name names, when there is one.
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>

#include "base.h"

namespace {

constinit DEFINE_MUTEX(drivers_dir_mutex);

char *make_driver_name(struct device_driver *drv)
{
	return kasprintf(GFP_KERNEL, "%s:%s", drv->bus->name, drv->name);
}

void module_create_drivers_dir(struct module_kobject *mk)
{
	ovrin::mutex_guard g(drivers_dir_mutex);
	if (!mk->drivers_dir)
		mk->drivers_dir = kobject_create_and_add("drivers", &mk->kobj);
}

} // namespace

extern "C" void module_add_driver(struct module *mod, struct device_driver *drv)
{
	if (!drv || !module_kset)
		return;
	struct kobject *mkobj;
	if (mod)
		mkobj = kobject_get(&mod->mkobj.kobj);
	else if (drv->mod_name)
		mkobj = kset_find_obj(module_kset, drv->mod_name);
	else
		return;
	if (!mkobj)
		return;
	struct module_kobject *mk = container_of(mkobj, struct module_kobject, kobj);
	// The reference the look-up took stays with the driver.
	drv->p->mkobj = mkobj;
	(void)sysfs_create_link(&drv->p->kobj, &mk->kobj, "module");
	char *driver_name = make_driver_name(drv);
	if (driver_name) {
		module_create_drivers_dir(mk);
		if (mk->drivers_dir)
			(void)sysfs_create_link(mk->drivers_dir, &drv->p->kobj, driver_name);
		kfree(driver_name);
	}
}

extern "C" void module_remove_driver(struct device_driver *drv)
{
	if (!drv || !drv->p)
		return;
	sysfs_remove_link(&drv->p->kobj, "module");
	struct kobject *mkobj = drv->p->mkobj;
	if (!mkobj)
		return;
	struct module_kobject *mk = container_of(mkobj, struct module_kobject, kobj);
	char *driver_name = make_driver_name(drv);
	if (driver_name && mk->drivers_dir)
		sysfs_remove_link(mk->drivers_dir, driver_name);
	kfree(driver_name);
	drv->p->mkobj = nullptr;
	kobject_put(mkobj);
}
