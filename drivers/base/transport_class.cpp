// Transport classes: the set-up, add, configure, remove and destroy steps
// a bus driver takes for each of its devices, run over the attribute
// containers that match the device.  An anonymous class's steps run once
// per container with no class device.
#include <ovrin/attribute_container.h>
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/sysfs.h>
#include <ovrin/transport_class.h>

namespace {

struct transport_container *tc_of(struct attribute_container *cont)
{
	return container_of(cont, struct transport_container, ac);
}

struct transport_class *tclass_of(struct attribute_container *cont)
{
	return container_of(cont->class_, struct transport_class, class_);
}

int anon_transport_dummy_function(struct transport_container *, struct device *, struct device *)
{
	return 0;
}

bool is_anon(struct transport_class *tclass)
{
	return tclass->remove == anon_transport_dummy_function;
}

int transport_setup_classdev(struct attribute_container *cont, struct device *dev, struct device *classdev)
{
	struct transport_class *tclass = tclass_of(cont);
	if (tclass->setup)
		tclass->setup(tc_of(cont), dev, classdev);
	return 0;
}

int transport_add_class_device(struct attribute_container *cont, struct device *dev, struct device *classdev)
{
	// An anonymous class's container has no class device to show.
	if (!classdev)
		return 0;
	int error = attribute_container_add_class_device(classdev);
	if (error)
		return error;
	struct transport_container *tc = tc_of(cont);
	if (tc->statistics) {
		error = sysfs_create_group(&classdev->kobj, tc->statistics);
		// The undo only reaches the class devices before this one:
		// this one goes now, or it would stay shown after its device
		// is destroyed.
		if (error)
			attribute_container_class_device_del(classdev);
	}
	return error;
}

int transport_configure(struct attribute_container *cont, struct device *dev, struct device *cdev)
{
	struct transport_class *tclass = tclass_of(cont);
	if (tclass->configure)
		tclass->configure(tc_of(cont), dev, cdev);
	return 0;
}

int transport_remove_classdev(struct attribute_container *cont, struct device *dev, struct device *classdev)
{
	struct transport_class *tclass = tclass_of(cont);
	if (tclass->remove)
		tclass->remove(tc_of(cont), dev, classdev);
	if (!is_anon(tclass)) {
		struct transport_container *tc = tc_of(cont);
		if (tc->statistics)
			sysfs_remove_group(&classdev->kobj, tc->statistics);
		attribute_container_class_device_del(classdev);
	}
	return 0;
}

void transport_destroy_classdev(struct attribute_container *cont, struct device *, struct device *classdev)
{
	if (!is_anon(tclass_of(cont)))
		put_device(classdev);
}

} // namespace

extern "C" {

int transport_class_register(struct transport_class *tclass)
{
	return class_register(&tclass->class_);
}

void transport_class_unregister(struct transport_class *tclass)
{
	class_unregister(&tclass->class_);
}

int anon_transport_class_register(struct anon_transport_class *atc)
{
	atc->container.class_ = &atc->tclass.class_;
	atc->container.flags |= ATTRIBUTE_CONTAINER_NO_CLASSDEVS;
	int error = attribute_container_register(&atc->container);
	if (error)
		return error;
	atc->tclass.setup = anon_transport_dummy_function;
	atc->tclass.remove = anon_transport_dummy_function;
	return 0;
}

void anon_transport_class_unregister(struct anon_transport_class *atc)
{
	if (unlikely(attribute_container_unregister(&atc->container)))
		BUG();
}

void transport_setup_device(struct device *dev)
{
	attribute_container_add_device(dev, transport_setup_classdev);
}

int transport_add_device(struct device *dev)
{
	return attribute_container_device_trigger_safe(dev, transport_add_class_device, transport_remove_classdev);
}

void transport_configure_device(struct device *dev)
{
	attribute_container_device_trigger(dev, transport_configure);
}

void transport_remove_device(struct device *dev)
{
	attribute_container_device_trigger(dev, transport_remove_classdev);
}

void transport_destroy_device(struct device *dev)
{
	attribute_container_remove_device(dev, transport_destroy_classdev);
}

} // extern "C"
