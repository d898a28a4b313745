// The platform bus: devices that cannot be discovered, with their memory,
// port and interrupt resources, named "%s", "%s.%d" or "%s.%d.auto";
// drivers matched by override, device-tree table, id table or name.
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/clk.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/irq.h>
#include <ovrin/of.h>
#include <ovrin/of_device.h>
#include <ovrin/of_irq.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/property.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include <asm/memory.h>

#include "base.h"

namespace {

constinit DEFINE_IDA(platform_devid_ida);

struct platform_object {
	struct platform_device pdev;
	char name[];
};

void setup_pdev_dma_masks(struct platform_device *pdev)
{
	pdev->dev.dma_parms = &pdev->dma_parms;
	if (!pdev->dev.coherent_dma_mask)
		pdev->dev.coherent_dma_mask = 0xffffffffULL;
	if (!pdev->dev.dma_mask) {
		pdev->platform_dma_mask = 0xffffffffULL;
		pdev->dev.dma_mask = &pdev->platform_dma_mask;
	}
}

void platform_device_release(struct device *dev)
{
	struct platform_object *pa = container_of(dev, struct platform_object, pdev.dev);
	kfree(pa->pdev.dev.platform_data);
	kfree(pa->pdev.mfd_cell);
	kfree(pa->pdev.resource);
	kfree(pa->pdev.driver_override);
	kfree(pa);
}

const struct platform_device_id *platform_match_id(const struct platform_device_id *id, struct platform_device *pdev)
{
	for (; id->name[0]; id++) {
		if (strcmp(pdev->name, id->name) == 0) {
			pdev->id_entry = id;
			return id;
		}
	}
	return nullptr;
}

int platform_match(struct device *dev, struct device_driver *drv)
{
	struct platform_device *pdev = to_platform_device(dev);
	struct platform_driver *pdrv = to_platform_driver(drv);
	if (pdev->driver_override)
		return !strcmp(pdev->driver_override, drv->name);
	if (of_match_device(drv->of_match_table, dev))
		return 1;
	if (pdrv->id_table)
		return platform_match_id(pdrv->id_table, pdev) != nullptr;
	return strcmp(pdev->name, drv->name) == 0;
}

int platform_uevent(struct device *dev, struct kobj_uevent_env *env)
{
	struct platform_device *pdev = to_platform_device(dev);
	int rc = of_device_uevent_modalias(dev, env);
	if (rc != -ENODEV)
		return rc;
	add_uevent_var(env, "MODALIAS=%s%s", "platform:", pdev->name);
	return 0;
}

ssize_t modalias_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct platform_device *pdev = to_platform_device(dev);
	ssize_t len = of_device_modalias(dev, buf, PAGE_SIZE);
	if (len != -ENODEV)
		return len;
	return sysfs_emit(buf, "platform:%s\n", pdev->name);
}
DEVICE_ATTR_RO(modalias);

ssize_t numa_node_show(struct device *, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", -1);
}
DEVICE_ATTR_RO(numa_node);

ssize_t driver_override_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct platform_device *pdev = to_platform_device(dev);
	device_lock(dev);
	ssize_t len = sysfs_emit(buf, "%s\n", pdev->driver_override);
	device_unlock(dev);
	return len;
}

ssize_t driver_override_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct platform_device *pdev = to_platform_device(dev);
	int ret = driver_set_override(dev, &pdev->driver_override, buf, count);
	return ret ? ret : ssize_t(count);
}
DEVICE_ATTR_RW(driver_override);

constinit struct attribute *platform_dev_attrs[] = {
	&dev_attr_modalias.attr,
	&dev_attr_numa_node.attr,
	&dev_attr_driver_override.attr,
	nullptr,
};

umode_t platform_dev_attrs_visible(struct kobject *, struct attribute *a, int)
{
	// There are no memory nodes to show.
	if (a == &dev_attr_numa_node.attr)
		return 0;
	return a->mode;
}

constinit const struct attribute_group platform_dev_group = {
	.is_visible = platform_dev_attrs_visible,
	.attrs = platform_dev_attrs,
};
constinit const struct attribute_group *platform_dev_groups[] = {&platform_dev_group, nullptr};

int platform_drv_probe(struct device *_dev)
{
	struct platform_driver *drv = to_platform_driver(_dev->driver);
	struct platform_device *dev = to_platform_device(_dev);
	int ret = of_clk_set_defaults(_dev->of_node, false);
	if (ret < 0)
		return ret;
	if (drv->probe)
		ret = drv->probe(dev);
	if (drv->prevent_deferred_probe && ret == -EPROBE_DEFER) {
		dev_warn(_dev, "probe deferral not supported\n");
		ret = -ENXIO;
	}
	return ret;
}

int platform_drv_probe_fail(struct device *)
{
	return -ENXIO;
}

int platform_drv_remove(struct device *_dev)
{
	struct platform_driver *drv = to_platform_driver(_dev->driver);
	return drv->remove ? drv->remove(to_platform_device(_dev)) : 0;
}

void platform_drv_shutdown(struct device *_dev)
{
	struct platform_driver *drv = to_platform_driver(_dev->driver);
	if (drv->shutdown)
		drv->shutdown(to_platform_device(_dev));
}

int platform_pm_noop(struct device *)
{
	return 0;
}

struct platform_pm_ops {
	int (*runtime_suspend)(struct device *dev);
	int (*runtime_resume)(struct device *dev);
};

constinit const struct platform_pm_ops platform_dev_pm_ops = {
	.runtime_suspend = platform_pm_noop,
	.runtime_resume = platform_pm_noop,
};

// Releases the resources of pdev inserted so far, last first.
void platform_release_resources(struct platform_device *pdev, int upto)
{
	while (--upto >= 0) {
		struct resource *r = &pdev->resource[upto];
		if (r->parent)
			release_resource(r);
	}
}

int __platform_match(struct device *dev, const void *drv)
{
	return platform_match(dev, const_cast<struct device_driver *>(static_cast<const struct device_driver *>(drv)));
}

} // namespace

extern "C" {

// Zero-initialised but for its name, which the entry code stores with the
// bss.
constinit struct device platform_bus;
BSS_INIT_FIELD(platform_bus_name, platform_bus.init_name, "platform");

constinit struct bus_type platform_bus_type = {
	.name = "platform",
	.dev_groups = platform_dev_groups,
	.match = platform_match,
	.uevent = platform_uevent,
	.dma_configure = platform_dma_configure,
	.pm = &platform_dev_pm_ops,
};

} // extern "C"

extern "C" struct resource *platform_get_resource(struct platform_device *dev, unsigned int type, unsigned int num)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];
		if (type == resource_type(r) && num-- == 0)
			return r;
	}
	return nullptr;
}

extern "C" struct resource *platform_get_resource_byname(struct platform_device *dev, unsigned int type,
							 const char *name)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];
		if (unlikely(!r->name))
			continue;
		if (type == resource_type(r) && !strcmp(r->name, name))
			return r;
	}
	return nullptr;
}

extern "C" int platform_get_irq_optional(struct platform_device *dev, unsigned int num)
{
	int ret;
	if (dev->dev.of_node) {
		ret = of_irq_get(dev->dev.of_node, int(num));
		if (ret > 0 || ret == -EPROBE_DEFER)
			return ret;
	}
	struct resource *r = platform_get_resource(dev, IORES_TYPE_IRQ, num);
	if (!r)
		return -ENXIO;
	if (r->flags & IORES_BITS) {
		struct irq_data *irqd = irq_get_irq_data(unsigned(r->start));
		if (!irqd)
			return -ENXIO;
		irqd_set_trigger_type(irqd, unsigned(r->flags & 0xf));
	}
	ret = int(r->start);
	WARN(ret == 0, "0 is an invalid IRQ number\n");
	return ret;
}

extern "C" int platform_get_irq(struct platform_device *dev, unsigned int num)
{
	int ret = platform_get_irq_optional(dev, num);
	if (ret < 0 && ret != -EPROBE_DEFER)
		dev_err(&dev->dev, "IRQ index %u not found\n", num);
	return ret;
}

extern "C" int platform_irq_count(struct platform_device *dev)
{
	int ret, nr = 0;
	while ((ret = platform_get_irq_optional(dev, unsigned(nr))) >= 0)
		nr++;
	return ret == -EPROBE_DEFER ? ret : nr;
}

extern "C" int platform_get_irq_byname_optional(struct platform_device *dev, const char *name)
{
	if (dev->dev.of_node) {
		int ret = of_irq_get_byname(dev->dev.of_node, name);
		if (ret > 0 || ret == -EPROBE_DEFER)
			return ret;
	}
	struct resource *r = platform_get_resource_byname(dev, IORES_TYPE_IRQ, name);
	if (r) {
		WARN(r->start == 0, "0 is an invalid IRQ number\n");
		return int(r->start);
	}
	return -ENXIO;
}

extern "C" int platform_get_irq_byname(struct platform_device *dev, const char *name)
{
	int ret = platform_get_irq_byname_optional(dev, name);
	if (ret < 0 && ret != -EPROBE_DEFER)
		dev_err(&dev->dev, "IRQ %s not found\n", name);
	return ret;
}

extern "C" void __iomem *devm_platform_get_and_ioremap_resource(struct platform_device *pdev, unsigned int index,
								struct resource **res)
{
	struct resource *r = platform_get_resource(pdev, IORES_TYPE_MEM, index);
	if (res)
		*res = r;
	return devm_ioremap_resource(&pdev->dev, r);
}

extern "C" void __iomem *devm_platform_ioremap_resource(struct platform_device *pdev, unsigned int index)
{
	return devm_platform_get_and_ioremap_resource(pdev, index, nullptr);
}

extern "C" void __iomem *devm_platform_ioremap_resource_wc(struct platform_device *pdev, unsigned int index)
{
	return devm_ioremap_resource_wc(&pdev->dev, platform_get_resource(pdev, IORES_TYPE_MEM, index));
}

extern "C" void __iomem *devm_platform_ioremap_resource_byname(struct platform_device *pdev, const char *name)
{
	return devm_ioremap_resource(&pdev->dev, platform_get_resource_byname(pdev, IORES_TYPE_MEM, name));
}

extern "C" struct platform_device *platform_device_alloc(const char *name, int id)
{
	size_t len = strlen(name) + 1;
	struct platform_object *pa = static_cast<struct platform_object *>(kzalloc(sizeof(*pa) + len, GFP_KERNEL));
	if (!pa)
		return nullptr;
	memcpy(pa->name, name, len);
	pa->pdev.name = pa->name;
	pa->pdev.id = id;
	device_initialize(&pa->pdev.dev);
	pa->pdev.dev.release = platform_device_release;
	setup_pdev_dma_masks(&pa->pdev);
	return &pa->pdev;
}

extern "C" int platform_device_add_resources(struct platform_device *pdev, const struct resource *res, unsigned int num)
{
	struct resource *r = nullptr;
	if (res) {
		r = static_cast<struct resource *>(kmemdup(res, sizeof(struct resource) * num, GFP_KERNEL));
		if (!r)
			return -ENOMEM;
	}
	kfree(pdev->resource);
	pdev->resource = r;
	pdev->num_resources = num;
	return 0;
}

extern "C" int platform_device_add_data(struct platform_device *pdev, const void *data, size_t size)
{
	void *d = nullptr;
	if (data) {
		d = kmemdup(data, size, GFP_KERNEL);
		if (!d)
			return -ENOMEM;
	}
	kfree(pdev->dev.platform_data);
	pdev->dev.platform_data = d;
	return 0;
}

extern "C" int platform_device_add_properties(struct platform_device *pdev, const struct property_entry *properties)
{
	return device_add_properties(&pdev->dev, properties);
}

extern "C" int platform_device_add(struct platform_device *pdev)
{
	if (!pdev)
		return -EINVAL;
	if (!pdev->dev.parent)
		pdev->dev.parent = &platform_bus;
	pdev->dev.bus = &platform_bus_type;

	int ret;
	switch (pdev->id) {
	default:
		dev_set_name(&pdev->dev, "%s.%d", pdev->name, pdev->id);
		break;
	case PLATFORM_DEVID_NONE:
		dev_set_name(&pdev->dev, "%s", pdev->name);
		break;
	case PLATFORM_DEVID_AUTO:
		ret = ida_alloc(&platform_devid_ida, GFP_KERNEL);
		if (ret < 0)
			return ret;
		pdev->id = ret;
		pdev->id_auto = true;
		dev_set_name(&pdev->dev, "%s.%d.auto", pdev->name, pdev->id);
		break;
	}

	u32 i;
	for (i = 0; i < pdev->num_resources; i++) {
		struct resource *p, *r = &pdev->resource[i];
		if (r->name == nullptr)
			r->name = dev_name(&pdev->dev);
		p = r->parent;
		if (!p) {
			if (resource_type(r) == IORES_TYPE_MEM)
				p = &iomem_resource;
			else if (resource_type(r) == IORES_TYPE_IO)
				p = &ioport_resource;
		}
		if (p) {
			ret = insert_resource(p, r);
			if (ret) {
				dev_err(&pdev->dev, "failed to claim resource %d: %pR\n", int(i), r);
				goto failed;
			}
		}
	}
	pr_debug("Registering platform device '%s'. Parent at %s\n", dev_name(&pdev->dev), dev_name(pdev->dev.parent));
	ret = device_add(&pdev->dev);
	if (ret == 0)
		return ret;
failed:
	if (pdev->id_auto) {
		ida_free(&platform_devid_ida, unsigned(pdev->id));
		pdev->id = PLATFORM_DEVID_AUTO;
		pdev->id_auto = false;
	}
	platform_release_resources(pdev, int(i));
	return ret;
}

extern "C" int platform_device_register(struct platform_device *pdev)
{
	device_initialize(&pdev->dev);
	setup_pdev_dma_masks(pdev);
	return platform_device_add(pdev);
}

extern "C" void platform_device_del(struct platform_device *pdev)
{
	if (IS_ERR_OR_NULL(pdev))
		return;
	device_del(&pdev->dev);
	if (pdev->id_auto) {
		ida_free(&platform_devid_ida, unsigned(pdev->id));
		pdev->id = PLATFORM_DEVID_AUTO;
		pdev->id_auto = false;
	}
	for (u32 i = 0; i < pdev->num_resources; i++) {
		struct resource *r = &pdev->resource[i];
		if (r->parent)
			release_resource(r);
	}
}

extern "C" void platform_device_put(struct platform_device *pdev)
{
	if (!IS_ERR_OR_NULL(pdev))
		put_device(&pdev->dev);
}

extern "C" void platform_device_unregister(struct platform_device *pdev)
{
	platform_device_del(pdev);
	platform_device_put(pdev);
}

extern "C" int platform_add_devices(struct platform_device **devs, int num)
{
	for (int i = 0; i < num; i++) {
		int ret = platform_device_register(devs[i]);
		if (ret) {
			while (--i >= 0)
				platform_device_unregister(devs[i]);
			return ret;
		}
	}
	return 0;
}

extern "C" struct platform_device *platform_device_register_full(const struct platform_device_info *pdevinfo)
{
	struct platform_device *pdev = platform_device_alloc(pdevinfo->name, pdevinfo->id);
	if (!pdev)
		return static_cast<struct platform_device *>(ERR_PTR(-ENOMEM));
	pdev->dev.parent = pdevinfo->parent;
	pdev->dev.fwnode = pdevinfo->fwnode;
	pdev->dev.of_node = to_of_node(pdev->dev.fwnode);
	pdev->dev.of_node_reused = pdevinfo->of_node_reused;
	if (pdevinfo->dma_mask) {
		pdev->platform_dma_mask = pdevinfo->dma_mask;
		pdev->dev.dma_mask = &pdev->platform_dma_mask;
		pdev->dev.coherent_dma_mask = pdevinfo->dma_mask;
	}
	int ret = platform_device_add_resources(pdev, pdevinfo->res, pdevinfo->num_res);
	if (ret)
		goto err;
	ret = platform_device_add_data(pdev, pdevinfo->data, pdevinfo->size_data);
	if (ret)
		goto err;
	if (pdevinfo->properties) {
		ret = platform_device_add_properties(pdev, pdevinfo->properties);
		if (ret)
			goto err;
	}
	ret = platform_device_add(pdev);
	if (ret)
		goto err;
	return pdev;
err:
	platform_device_put(pdev);
	return static_cast<struct platform_device *>(ERR_PTR(ret));
}

extern "C" int __platform_driver_register(struct platform_driver *drv, struct module *owner)
{
	drv->driver.owner = owner;
	drv->driver.bus = &platform_bus_type;
	drv->driver.probe = platform_drv_probe;
	drv->driver.remove = platform_drv_remove;
	drv->driver.shutdown = platform_drv_shutdown;
	return driver_register(&drv->driver);
}

extern "C" void platform_driver_unregister(struct platform_driver *drv)
{
	driver_unregister(&drv->driver);
}

extern "C" int __platform_register_drivers(struct platform_driver *const *drivers, unsigned int count,
					   struct module *owner)
{
	unsigned int i;
	int err;
	for (i = 0; i < count; i++) {
		pr_debug("registering platform driver %ps\n", drivers[i]);
		err = __platform_driver_register(drivers[i], owner);
		if (err < 0) {
			pr_err("failed to register platform driver %ps: %d\n", drivers[i], err);
			goto error;
		}
	}
	return 0;
error:
	while (i--) {
		pr_debug("unregistering platform driver %ps\n", drivers[i]);
		platform_driver_unregister(drivers[i]);
	}
	return err;
}

extern "C" void platform_unregister_drivers(struct platform_driver *const *drivers, unsigned int count)
{
	while (count--) {
		pr_debug("unregistering platform driver %ps\n", drivers[count]);
		platform_driver_unregister(drivers[count]);
	}
}

extern "C" int __platform_driver_probe(struct platform_driver *drv, int (*probe)(struct platform_device *),
				       struct module *module)
{
	if (drv->driver.probe_type == PROBE_PREFER_ASYNCHRONOUS) {
		pr_err("%s: drivers registered with %s can not be probed asynchronously\n", drv->driver.name, __func__);
		return -EINVAL;
	}
	drv->driver.probe_type = PROBE_FORCE_SYNCHRONOUS;
	drv->prevent_deferred_probe = true;
	drv->driver.suppress_bind_attrs = true;
	drv->probe = probe;
	int retval = __platform_driver_register(drv, module);
	if (retval)
		return retval;
	int code;
	{
		ovrin::spin_lock_guard g(drv->driver.bus->p->klist_drivers.k_lock);
		drv->probe = nullptr;
		code = list_empty(&drv->driver.p->klist_devices.k_list) ? -ENODEV : 0;
		drv->driver.probe = platform_drv_probe_fail;
	}
	if (code == -ENODEV)
		platform_driver_unregister(drv);
	return code;
}

extern "C" struct platform_device *__platform_create_bundle(struct platform_driver *driver,
							    int (*probe)(struct platform_device *),
							    struct resource *res, unsigned int n_res, const void *data,
							    size_t size, struct module *module)
{
	int error;
	struct platform_device *pdev = platform_device_alloc(driver->driver.name, PLATFORM_DEVID_NONE);
	if (!pdev) {
		error = -ENOMEM;
		goto err_out;
	}
	error = platform_device_add_resources(pdev, res, n_res);
	if (error)
		goto err_pdev_put;
	error = platform_device_add_data(pdev, data, size);
	if (error)
		goto err_pdev_put;
	error = platform_device_add(pdev);
	if (error)
		goto err_pdev_put;
	error = __platform_driver_probe(driver, probe, module);
	if (error)
		goto err_pdev_del;
	return pdev;
err_pdev_del:
	platform_device_del(pdev);
err_pdev_put:
	platform_device_put(pdev);
err_out:
	return static_cast<struct platform_device *>(ERR_PTR(error));
}

extern "C" struct device *platform_find_device_by_driver(struct device *start, const struct device_driver *drv)
{
	return bus_find_device(&platform_bus_type, start, drv, __platform_match);
}

extern "C" int platform_dma_configure(struct device *dev)
{
	if (dev->of_node)
		return of_dma_configure_id(dev, dev->of_node, true, nullptr);
	return 0;
}

extern "C" int __init platform_bus_init(void)
{
	int error = device_register(&platform_bus);
	if (error) {
		put_device(&platform_bus);
		return error;
	}
	error = bus_register(&platform_bus_type);
	if (error)
		device_unregister(&platform_bus);
	return error;
}

// Exported to modules.
EXPORT_SYMBOL_GPL(__platform_driver_register);
EXPORT_SYMBOL_GPL(platform_driver_unregister);
EXPORT_SYMBOL_GPL(platform_get_resource);
