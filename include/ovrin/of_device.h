// Devices described by the device tree: matching a driver's table against
// a device's node, the node's uevent variables and modalias, DMA set-up.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct device;
struct device_node;
struct kobj_uevent_env;
struct of_device_id;
struct platform_device;

__BEGIN_DECLS
const struct of_device_id *of_match_device(const struct of_device_id *matches, const struct device *dev);
const void *of_device_get_match_data(const struct device *dev);
int of_device_add(struct platform_device *ofdev);
int of_device_register(struct platform_device *ofdev);
void of_device_unregister(struct platform_device *ofdev);
struct platform_device *of_dev_get(struct platform_device *dev);
void of_dev_put(struct platform_device *dev);
ssize_t of_device_get_modalias(const struct device *dev, char *str, ssize_t len);
ssize_t of_device_modalias(struct device *dev, char *str, ssize_t len);
int of_device_request_module(struct device *dev);
void of_device_uevent(struct device *dev, struct kobj_uevent_env *env);
int of_device_uevent_modalias(struct device *dev, struct kobj_uevent_env *env);
int of_dma_configure_id(struct device *dev, struct device_node *np, bool force_dma, const u32 *id);
__END_DECLS
