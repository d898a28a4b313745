// Device-managed GPIO: lines, arrays, legacy numbers and chips taken for a
// device and given back when its driver unbinds.
#include "gpiolib.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gpio.h>

namespace {

void devm_gpiod_release(struct device *, void *res)
{
	gpiod_put(*static_cast<struct gpio_desc **>(res));
}

int devm_gpiod_match(struct device *, void *res, void *data)
{
	return *static_cast<struct gpio_desc **>(res) == data;
}

void devm_gpiod_release_array(struct device *, void *res)
{
	gpiod_put_array(*static_cast<struct gpio_descs **>(res));
}

int devm_gpiod_match_array(struct device *, void *res, void *data)
{
	return *static_cast<struct gpio_descs **>(res) == data;
}

void devm_gpio_release(struct device *, void *res)
{
	gpio_free(*static_cast<unsigned int *>(res));
}

int devm_gpio_match(struct device *, void *res, void *data)
{
	return *static_cast<unsigned int *>(res) == *static_cast<unsigned int *>(data);
}

void devm_gpio_chip_release(struct device *, void *res)
{
	gpiochip_remove(*static_cast<struct gpio_chip **>(res));
}

// Records the line for the device; without memory it goes back.
struct gpio_desc *devm_keep(struct device *dev, struct gpio_desc *desc, enum gpiod_flags flags)
{
	if (IS_ERR_OR_NULL(desc))
		return desc;
	// A shared line this device holds already gets no second record.
	if (flags & GPIOD_NONEXCLUSIVE) {
		if (devres_find(dev, devm_gpiod_release, devm_gpiod_match, desc))
			return desc;
	}
	auto **dr = static_cast<struct gpio_desc **>(
		devres_alloc(devm_gpiod_release, sizeof(struct gpio_desc *), GFP_KERNEL));
	if (!dr) {
		gpiod_put(desc);
		return static_cast<struct gpio_desc *>(ERR_PTR(-ENOMEM));
	}
	*dr = desc;
	devres_add(dev, dr);
	return desc;
}

} // namespace

extern "C" {

struct gpio_desc *devm_gpiod_get_index(struct device *dev, const char *con_id, unsigned int idx, enum gpiod_flags flags)
{
	return devm_keep(dev, gpiod_get_index(dev, con_id, idx, flags), flags);
}

struct gpio_desc *devm_gpiod_get(struct device *dev, const char *con_id, enum gpiod_flags flags)
{
	return devm_gpiod_get_index(dev, con_id, 0, flags);
}

struct gpio_desc *devm_gpiod_get_index_optional(struct device *dev, const char *con_id, unsigned int index,
						enum gpiod_flags flags)
{
	struct gpio_desc *desc = devm_gpiod_get_index(dev, con_id, index, flags);
	if (PTR_ERR(desc) == -ENOENT)
		return nullptr;
	return desc;
}

struct gpio_desc *devm_gpiod_get_optional(struct device *dev, const char *con_id, enum gpiod_flags flags)
{
	return devm_gpiod_get_index_optional(dev, con_id, 0, flags);
}

struct gpio_desc *devm_gpiod_get_from_of_node(struct device *dev, const struct device_node *node, const char *propname,
					      int index, enum gpiod_flags dflags, const char *label)
{
	return devm_keep(dev, gpiod_get_from_of_node(node, propname, index, dflags, label), dflags);
}

struct gpio_desc *devm_fwnode_gpiod_get_index(struct device *dev, struct fwnode_handle *fwnode, const char *con_id,
					      int index, enum gpiod_flags flags, const char *label)
{
	auto **dr = static_cast<struct gpio_desc **>(
		devres_alloc(devm_gpiod_release, sizeof(struct gpio_desc *), GFP_KERNEL));
	if (!dr)
		return static_cast<struct gpio_desc *>(ERR_PTR(-ENOMEM));
	struct gpio_desc *desc = fwnode_gpiod_get_index(fwnode, con_id, index, flags, label);
	if (IS_ERR(desc)) {
		devres_free(dr);
		return desc;
	}
	*dr = desc;
	devres_add(dev, dr);
	return desc;
}

struct gpio_descs *devm_gpiod_get_array(struct device *dev, const char *con_id, enum gpiod_flags flags)
{
	auto **dr = static_cast<struct gpio_descs **>(
		devres_alloc(devm_gpiod_release_array, sizeof(struct gpio_descs *), GFP_KERNEL));
	if (!dr)
		return static_cast<struct gpio_descs *>(ERR_PTR(-ENOMEM));
	struct gpio_descs *descs = gpiod_get_array(dev, con_id, flags);
	if (IS_ERR(descs)) {
		devres_free(dr);
		return descs;
	}
	*dr = descs;
	devres_add(dev, dr);
	return descs;
}

struct gpio_descs *devm_gpiod_get_array_optional(struct device *dev, const char *con_id, enum gpiod_flags flags)
{
	struct gpio_descs *descs = devm_gpiod_get_array(dev, con_id, flags);
	if (PTR_ERR(descs) == -ENOENT)
		return nullptr;
	return descs;
}

void devm_gpiod_put(struct device *dev, struct gpio_desc *desc)
{
	WARN_ON(devres_release(dev, devm_gpiod_release, devm_gpiod_match, desc));
}

void devm_gpiod_put_array(struct device *dev, struct gpio_descs *descs)
{
	WARN_ON(devres_release(dev, devm_gpiod_release_array, devm_gpiod_match_array, descs));
}

void devm_gpiod_unhinge(struct device *dev, struct gpio_desc *desc)
{
	if (IS_ERR_OR_NULL(desc))
		return;
	int ret = devres_destroy(dev, devm_gpiod_release, devm_gpiod_match, desc);
	// A shared line may be unhinged by each of its users.
	if (ret == -ENOENT)
		return;
	WARN_ON(ret);
}

int devm_gpio_request(struct device *dev, unsigned int gpio, const char *label)
{
	auto *dr = static_cast<unsigned int *>(devres_alloc(devm_gpio_release, sizeof(unsigned int), GFP_KERNEL));
	if (!dr)
		return -ENOMEM;
	int rc = gpio_request(gpio, label);
	if (rc) {
		devres_free(dr);
		return rc;
	}
	*dr = gpio;
	devres_add(dev, dr);
	return 0;
}

int devm_gpio_request_one(struct device *dev, unsigned int gpio, unsigned long flags, const char *label)
{
	auto *dr = static_cast<unsigned int *>(devres_alloc(devm_gpio_release, sizeof(unsigned int), GFP_KERNEL));
	if (!dr)
		return -ENOMEM;
	int rc = gpio_request_one(gpio, flags, label);
	if (rc) {
		devres_free(dr);
		return rc;
	}
	*dr = gpio;
	devres_add(dev, dr);
	return 0;
}

void devm_gpio_free(struct device *dev, unsigned int gpio)
{
	WARN_ON(devres_release(dev, devm_gpio_release, devm_gpio_match, &gpio));
}

int devm_gpiochip_add_data_with_key(struct device *dev, struct gpio_chip *gc, void *data,
				    struct lock_class_key *lock_key, struct lock_class_key *request_key)
{
	auto **ptr = static_cast<struct gpio_chip **>(
		devres_alloc(devm_gpio_chip_release, sizeof(struct gpio_chip *), GFP_KERNEL));
	if (!ptr)
		return -ENOMEM;
	int ret = gpiochip_add_data_with_key(gc, data, lock_key, request_key);
	if (ret < 0) {
		devres_free(ptr);
		return ret;
	}
	*ptr = gc;
	devres_add(dev, ptr);
	return 0;
}

} // extern "C"
