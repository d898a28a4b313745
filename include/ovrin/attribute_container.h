// Attribute containers: a class-side device with attributes of its own,
// attached to every device a container's match accepts, so that a protocol
// layer can show per-device state under its class without owning the
// device.  Transport classes drive them for a bus's devices.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/device.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct attribute_group;

#define ATTRIBUTE_CONTAINER_NO_CLASSDEVS 0x01

struct attribute_container {
	struct list_head node;
	struct list_head containers; // the class devices it made
	struct class_ *class_;
	const struct attribute_group *grp;
	struct device_attribute **attrs; // ended by none; never with grp
	int (*match)(struct attribute_container *cont, struct device *dev);
	unsigned long flags;
};

struct internal_container {
	struct list_head node;
	struct attribute_container *cont;
	struct device classdev; // its parent is the device it describes
};

inline int attribute_container_no_classdevs(struct attribute_container *atc)
{
	return atc->flags & ATTRIBUTE_CONTAINER_NO_CLASSDEVS;
}

__BEGIN_DECLS
int attribute_container_register(struct attribute_container *cont);
// -EBUSY while the container still has class devices.
int __must_check attribute_container_unregister(struct attribute_container *cont);
void attribute_container_add_device(struct device *dev,
				    int (*fn)(struct attribute_container *, struct device *, struct device *));
void attribute_container_remove_device(struct device *dev,
				       void (*fn)(struct attribute_container *, struct device *, struct device *));
void attribute_container_device_trigger(struct device *dev,
					int (*fn)(struct attribute_container *, struct device *, struct device *));
// Stops at the first non-zero result and undoes what came before it.
int attribute_container_device_trigger_safe(struct device *dev,
					    int (*fn)(struct attribute_container *, struct device *, struct device *),
					    int (*undo)(struct attribute_container *, struct device *,
							struct device *));
void attribute_container_trigger(struct device *dev, int (*fn)(struct attribute_container *, struct device *));
int attribute_container_add_class_device(struct device *classdev);
int attribute_container_add_class_device_adapter(struct attribute_container *cont, struct device *dev,
						 struct device *classdev);
void attribute_container_class_device_del(struct device *classdev);
struct device *attribute_container_find_class_device(struct attribute_container *cont, struct device *dev);
struct attribute_container *attribute_container_classdev_to_container(struct device *classdev);
// The class's device release for class devices of a container.
void attribute_container_release(struct device *classdev);
__END_DECLS
