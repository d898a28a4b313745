// The SoC identification bus (/sys/bus/soc): a device per system-on-chip
// description, and matching drivers' tables against it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/device.h>

struct soc_device_attribute {
	const char *machine;
	const char *family;
	const char *revision;
	const char *serial_number;
	const char *soc_id;
	const void *data;
	const struct attribute_group *custom_attr_group;
};

struct soc_device;

__BEGIN_DECLS
extern struct bus_type soc_bus_type;
int soc_bus_register(void);
struct soc_device *soc_device_register(struct soc_device_attribute *soc_dev_attr);
void soc_device_unregister(struct soc_device *soc_dev);
struct device *soc_device_to_device(struct soc_device *soc);
const struct soc_device_attribute *soc_device_match(const struct soc_device_attribute *matches);
__END_DECLS
