// Attribute containers: every registered container whose match accepts a
// device gets a class device of its own class for it, named like the
// device and parented to it, carrying the container's attributes.  One
// mutex guards the container list and serialises every walk; callbacks run
// with it held.
#include <ovrin/attribute_container.h>
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/slab.h>
#include <ovrin/sysfs.h>

namespace {

constinit DEFINE_MUTEX(attribute_container_mutex);
constinit LIST_HEAD(attribute_container_list);

using trigger_fn = int (*)(struct attribute_container *, struct device *, struct device *);

struct internal_container *ic_of(struct device *classdev)
{
	return container_of(classdev, struct internal_container, classdev);
}

void remove_attrs(struct device *classdev)
{
	struct attribute_container *cont = attribute_container_classdev_to_container(classdev);
	if (cont->grp) {
		sysfs_remove_group(&classdev->kobj, cont->grp);
		return;
	}
	for (struct device_attribute **attr = cont->attrs; attr && *attr; attr++)
		device_remove_file(classdev, *attr);
}

// Runs fn on the container's class devices of dev (once with none for a
// container without class devices); at a failure, undoes those before it.
int do_trigger_safe(struct device *dev, struct attribute_container *cont, trigger_fn fn, trigger_fn undo)
{
	if (attribute_container_no_classdevs(cont))
		return fn(cont, dev, nullptr);
	struct internal_container *ic, *failed = nullptr;
	int ret = 0;
	list_for_each_entry(ic, &cont->containers, node) {
		if (ic->classdev.parent != dev)
			continue;
		ret = fn(cont, dev, &ic->classdev);
		if (ret) {
			failed = ic;
			break;
		}
	}
	if (!ret || !undo)
		return ret;
	list_for_each_entry(ic, &cont->containers, node) {
		if (ic == failed)
			break;
		if (ic->classdev.parent == dev)
			undo(cont, dev, &ic->classdev);
	}
	return ret;
}

} // namespace

extern "C" {

struct attribute_container *attribute_container_classdev_to_container(struct device *classdev)
{
	return ic_of(classdev)->cont;
}

int attribute_container_register(struct attribute_container *cont)
{
	INIT_LIST_HEAD(&cont->node);
	INIT_LIST_HEAD(&cont->containers);
	ovrin::mutex_guard g(attribute_container_mutex);
	list_add_tail(&cont->node, &attribute_container_list);
	return 0;
}

int attribute_container_unregister(struct attribute_container *cont)
{
	ovrin::mutex_guard g(attribute_container_mutex);
	if (!list_empty(&cont->containers))
		return -EBUSY;
	list_del(&cont->node);
	return 0;
}

void attribute_container_release(struct device *classdev)
{
	struct internal_container *ic = ic_of(classdev);
	struct device *dev = classdev->parent;
	kfree(ic);
	put_device(dev);
}

void attribute_container_add_device(struct device *dev, trigger_fn fn)
{
	ovrin::mutex_guard g(attribute_container_mutex);
	struct attribute_container *cont;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (attribute_container_no_classdevs(cont) || !cont->match(cont, dev))
			continue;
		auto *ic = static_cast<struct internal_container *>(
			kzalloc(sizeof(struct internal_container), GFP_KERNEL));
		if (!ic) {
			dev_err(dev, "failed to allocate class container\n");
			continue;
		}
		ic->cont = cont;
		device_initialize(&ic->classdev);
		ic->classdev.parent = get_device(dev);
		ic->classdev.class_ = cont->class_;
		cont->class_->dev_release = attribute_container_release;
		dev_set_name(&ic->classdev, "%s", dev_name(dev));
		if (fn)
			fn(cont, dev, &ic->classdev);
		else
			attribute_container_add_class_device(&ic->classdev);
		list_add_tail(&ic->node, &cont->containers);
	}
}

void attribute_container_remove_device(struct device *dev,
				       void (*fn)(struct attribute_container *, struct device *, struct device *))
{
	ovrin::mutex_guard g(attribute_container_mutex);
	struct attribute_container *cont;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (attribute_container_no_classdevs(cont) || !cont->match(cont, dev))
			continue;
		struct internal_container *ic, *tmp;
		list_for_each_entry_safe(ic, tmp, &cont->containers, node) {
			if (ic->classdev.parent != dev)
				continue;
			list_del(&ic->node);
			if (fn) {
				fn(cont, dev, &ic->classdev);
			} else {
				remove_attrs(&ic->classdev);
				device_unregister(&ic->classdev);
			}
		}
	}
}

void attribute_container_device_trigger(struct device *dev, trigger_fn fn)
{
	ovrin::mutex_guard g(attribute_container_mutex);
	struct attribute_container *cont;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (!cont->match(cont, dev))
			continue;
		if (attribute_container_no_classdevs(cont)) {
			fn(cont, dev, nullptr);
			continue;
		}
		struct internal_container *ic;
		list_for_each_entry(ic, &cont->containers, node)
			if (ic->classdev.parent == dev)
				fn(cont, dev, &ic->classdev);
	}
}

int attribute_container_device_trigger_safe(struct device *dev, trigger_fn fn, trigger_fn undo)
{
	ovrin::mutex_guard g(attribute_container_mutex);
	struct attribute_container *cont, *failed = nullptr;
	int ret = 0;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (!cont->match(cont, dev))
			continue;
		ret = do_trigger_safe(dev, cont, fn, undo);
		if (ret) {
			failed = cont;
			break;
		}
	}
	if (!ret)
		return 0;
	if (WARN_ON(!undo))
		return ret;
	// The containers before the failing one are undone whole.
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (cont == failed)
			break;
		if (cont->match(cont, dev))
			do_trigger_safe(dev, cont, undo, nullptr);
	}
	return ret;
}

void attribute_container_trigger(struct device *dev, int (*fn)(struct attribute_container *, struct device *))
{
	ovrin::mutex_guard g(attribute_container_mutex);
	struct attribute_container *cont;
	list_for_each_entry(cont, &attribute_container_list, node)
		if (cont->match(cont, dev))
			fn(cont, dev);
}

int attribute_container_add_class_device(struct device *classdev)
{
	struct attribute_container *cont = attribute_container_classdev_to_container(classdev);
	BUG_ON(cont->attrs && cont->grp);
	int error = device_add(classdev);
	if (error)
		return error;
	if (cont->grp)
		return sysfs_create_group(&classdev->kobj, cont->grp);
	for (struct device_attribute **attr = cont->attrs; attr && *attr; attr++) {
		error = device_create_file(classdev, *attr);
		if (error)
			return error;
	}
	return 0;
}

int attribute_container_add_class_device_adapter(struct attribute_container *, struct device *, struct device *classdev)
{
	return attribute_container_add_class_device(classdev);
}

void attribute_container_class_device_del(struct device *classdev)
{
	remove_attrs(classdev);
	device_del(classdev);
}

// Also called from the callbacks, which run with the mutex held.
struct device *attribute_container_find_class_device(struct attribute_container *cont, struct device *dev)
{
	struct internal_container *ic;
	list_for_each_entry(ic, &cont->containers, node)
		if (ic->classdev.parent == dev)
			return &ic->classdev;
	return nullptr;
}

} // extern "C"
