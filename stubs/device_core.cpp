// Stand-in for the driver core until it is built: system buses and their
// devices register without error, but no directory or file appears in
// sysfs (their attribute handlers exist and are called directly).
#include <ovrin/device.h>

extern "C" int subsys_system_register(struct bus_type *, const struct attribute_group **)
{
	return 0;
}

extern "C" int device_register(struct device *)
{
	return 0;
}

extern "C" int subsys_virtual_register(struct bus_type *, const struct attribute_group **)
{
	return 0;
}

extern "C" void device_unregister(struct device *)
{
}

extern "C" int device_create_file(struct device *, const struct device_attribute *)
{
	return 0;
}
