// Transport classes: a class with set-up, configure and remove steps, and
// per-device class devices made by attribute containers, driven by the five
// calls a bus driver makes for each of its devices (set up, add,
// configure, remove, destroy).  An anonymous class runs the steps without
// class devices.
#pragma once

#include <ovrin/attribute_container.h>
#include <ovrin/compiler.h>
#include <ovrin/device.h>

struct transport_container;

struct transport_class {
	struct class_ class_;
	int (*setup)(struct transport_container *tc, struct device *dev, struct device *cdev);
	int (*configure)(struct transport_container *tc, struct device *dev, struct device *cdev);
	int (*remove)(struct transport_container *tc, struct device *dev, struct device *cdev);
};

struct transport_container {
	struct attribute_container ac;
	const struct attribute_group *statistics;
};

struct anon_transport_class {
	struct transport_class tclass;
	struct attribute_container container;
};

__BEGIN_DECLS
int transport_class_register(struct transport_class *tclass);
void transport_class_unregister(struct transport_class *tclass);
int anon_transport_class_register(struct anon_transport_class *atc);
void anon_transport_class_unregister(struct anon_transport_class *atc);

void transport_setup_device(struct device *dev);
int transport_add_device(struct device *dev);
void transport_configure_device(struct device *dev);
void transport_remove_device(struct device *dev);
void transport_destroy_device(struct device *dev);

__END_DECLS
