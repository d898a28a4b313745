// The platform bus: devices that cannot be discovered (the SoC's own
// blocks, from the device tree or board code), their resources and
// interrupts, and the drivers that match them by override, device-tree
// table, id table or name.
#pragma once

#include <ovrin/device.h>
#include <ovrin/ioport.h>
#include <ovrin/moduleparam.h>
#include <ovrin/types.h>

#define PLATFORM_DEVID_NONE (-1)
#define PLATFORM_DEVID_AUTO (-2)
#define PLATFORM_NAME_SIZE 20

struct mfd_cell;
struct property_entry;

struct platform_device_id {
	char name[PLATFORM_NAME_SIZE];
	unsigned long driver_data;
};

struct platform_device {
	const char *name;
	int id;
	bool id_auto;
	struct device dev;
	u64 platform_dma_mask;
	struct device_dma_parameters dma_parms;
	u32 num_resources;
	struct resource *resource;
	const struct platform_device_id *id_entry;
	const char *driver_override;
	struct mfd_cell *mfd_cell;
};

struct platform_driver {
	int (*probe)(struct platform_device *pdev);
	int (*remove)(struct platform_device *pdev);
	void (*shutdown)(struct platform_device *pdev);
	int (*suspend)(struct platform_device *pdev, int state);
	int (*resume)(struct platform_device *pdev);
	struct device_driver driver;
	const struct platform_device_id *id_table;
	bool prevent_deferred_probe;
};

struct platform_device_info {
	struct device *parent;
	struct fwnode_handle *fwnode;
	bool of_node_reused;
	const char *name;
	int id;
	const struct resource *res;
	unsigned int num_res;
	const void *data;
	size_t size_data;
	u64 dma_mask;
	const struct property_entry *properties;
};

inline struct platform_device *to_platform_device(struct device *dev)
{
	return container_of(dev, struct platform_device, dev);
}

inline struct platform_driver *to_platform_driver(struct device_driver *drv)
{
	return container_of(drv, struct platform_driver, driver);
}

inline void *platform_get_drvdata(const struct platform_device *pdev)
{
	return dev_get_drvdata(&pdev->dev);
}

inline void platform_set_drvdata(struct platform_device *pdev, void *data)
{
	dev_set_drvdata(&pdev->dev, data);
}

__BEGIN_DECLS
extern struct device platform_bus;
extern struct bus_type platform_bus_type;

int platform_bus_init(void);
struct platform_device *platform_device_alloc(const char *name, int id);
int platform_device_add_resources(struct platform_device *pdev, const struct resource *res, unsigned int num);
int platform_device_add_data(struct platform_device *pdev, const void *data, size_t size);
int platform_device_add_properties(struct platform_device *pdev, const struct property_entry *properties);
int platform_device_add(struct platform_device *pdev);
int platform_device_register(struct platform_device *pdev);
int platform_add_devices(struct platform_device **devs, int num);
struct platform_device *platform_device_register_full(const struct platform_device_info *pdevinfo);
void platform_device_del(struct platform_device *pdev);
void platform_device_put(struct platform_device *pdev);
void platform_device_unregister(struct platform_device *pdev);
struct resource *platform_get_resource(struct platform_device *dev, unsigned int type, unsigned int num);
struct resource *platform_get_resource_byname(struct platform_device *dev, unsigned int type, const char *name);
int platform_get_irq_optional(struct platform_device *dev, unsigned int num);
int platform_get_irq(struct platform_device *dev, unsigned int num);
int platform_irq_count(struct platform_device *dev);
int platform_get_irq_byname_optional(struct platform_device *dev, const char *name);
int platform_get_irq_byname(struct platform_device *dev, const char *name);
void __iomem *devm_platform_get_and_ioremap_resource(struct platform_device *pdev, unsigned int index,
						     struct resource **res);
void __iomem *devm_platform_ioremap_resource(struct platform_device *pdev, unsigned int index);
void __iomem *devm_platform_ioremap_resource_wc(struct platform_device *pdev, unsigned int index);
void __iomem *devm_platform_ioremap_resource_byname(struct platform_device *pdev, const char *name);
int __platform_driver_register(struct platform_driver *drv, struct module *owner);
void platform_driver_unregister(struct platform_driver *drv);
int __platform_register_drivers(struct platform_driver *const *drivers, unsigned int count, struct module *owner);
void platform_unregister_drivers(struct platform_driver *const *drivers, unsigned int count);
int __platform_driver_probe(struct platform_driver *driver, int (*probe)(struct platform_device *),
			    struct module *module);
struct platform_device *__platform_create_bundle(struct platform_driver *driver, int (*probe)(struct platform_device *),
						 struct resource *res, unsigned int n_res, const void *data,
						 size_t size, struct module *module);
struct device *platform_find_device_by_driver(struct device *start, const struct device_driver *drv);
int platform_dma_configure(struct device *dev);
__END_DECLS

inline struct platform_device *platform_device_register_simple(const char *name, int id, const struct resource *res,
							       unsigned int num)
{
	struct platform_device_info pdevinfo = {};
	pdevinfo.name = name;
	pdevinfo.id = id;
	pdevinfo.res = res;
	pdevinfo.num_res = num;
	return platform_device_register_full(&pdevinfo);
}

#define platform_driver_register(drv) __platform_driver_register(drv, THIS_MODULE)
#define platform_register_drivers(drivers, count) __platform_register_drivers(drivers, count, THIS_MODULE)
#define platform_driver_probe(drv, probe) __platform_driver_probe(drv, probe, THIS_MODULE)
