// Devices on an MDIO bus: the map of the 32 addresses with the reset line
// of each device, generic device objects, MDIO drivers whose probe and
// remove drive that line, and the board records from which non-PHY
// devices are made when their bus registers.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/list.h>
#include <ovrin/mdio.h>
#include <ovrin/mutex.h>
#include <ovrin/phy.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include "phy_internal.h"

namespace {

struct mdio_board_entry {
	struct list_head list;
	struct mdio_board_info board_info;
};

DEFINE_MUTEX(mdio_board_lock);
// Guarded by mdio_board_lock; entries are only ever added.
LIST_HEAD(mdio_board_list);

int mdiobus_register_gpiod(struct mdio_device *mdiodev)
{
	struct gpio_desc *gpiod = gpiod_get_optional(&mdiodev->dev, "reset", GPIOD_OUT_LOW);
	if (IS_ERR(gpiod))
		return int(PTR_ERR(gpiod));
	if (gpiod)
		gpiod_set_consumer_name(gpiod, "PHY reset");
	mdiodev->reset_gpio = gpiod;
	return 0;
}

void mdio_device_release(struct device *dev)
{
	kfree(to_mdio_device(dev));
}

int mdio_probe(struct device *dev)
{
	struct mdio_device *mdiodev = to_mdio_device(dev);
	struct mdio_driver *mdiodrv = to_mdio_driver(dev->driver);
	mdio_device_reset(mdiodev, 0);
	int err = 0;
	if (mdiodrv->probe) {
		err = mdiodrv->probe(mdiodev);
		if (err)
			mdio_device_reset(mdiodev, 1);
	}
	return err;
}

int mdio_remove(struct device *dev)
{
	struct mdio_device *mdiodev = to_mdio_device(dev);
	struct mdio_driver *mdiodrv = to_mdio_driver(dev->driver);
	if (mdiodrv->remove)
		mdiodrv->remove(mdiodev);
	mdio_device_reset(mdiodev, 1);
	return 0;
}

void mdio_shutdown(struct device *dev)
{
	struct mdio_driver *mdiodrv = to_mdio_driver(dev->driver);
	if (mdiodrv->shutdown)
		mdiodrv->shutdown(to_mdio_device(dev));
}

} // namespace

extern "C" {

int mdiobus_register_device(struct mdio_device *mdiodev)
{
	if (mdiodev->bus->mdio_map[mdiodev->addr])
		return -EBUSY;
	if (mdiodev->flags & MDIO_DEVICE_FLAG_PHY) {
		int err = mdiobus_register_gpiod(mdiodev);
		if (err)
			return err;
		// No reset-controller framework: reset_ctrl stays empty.
		mdiodev->reset_ctrl = nullptr;
		mdio_device_reset(mdiodev, 1);
	}
	mdiodev->bus->mdio_map[mdiodev->addr] = mdiodev;
	return 0;
}

int mdiobus_unregister_device(struct mdio_device *mdiodev)
{
	if (mdiodev->bus->mdio_map[mdiodev->addr] != mdiodev)
		return -EINVAL;
	mdiodev->bus->mdio_map[mdiodev->addr] = nullptr;
	return 0;
}

struct phy_device *mdiobus_get_phy(struct mii_bus *bus, int addr)
{
	if (addr < 0 || addr >= PHY_MAX_ADDR)
		return nullptr;
	struct mdio_device *mdiodev = bus->mdio_map[addr];
	if (!mdiodev || !(mdiodev->flags & MDIO_DEVICE_FLAG_PHY))
		return nullptr;
	return container_of(mdiodev, struct phy_device, mdio);
}

bool mdiobus_is_registered_device(struct mii_bus *bus, int addr)
{
	return bus->mdio_map[addr] != nullptr;
}

struct mdio_device *mdio_device_create(struct mii_bus *bus, int addr)
{
	auto *mdiodev = static_cast<struct mdio_device *>(kzalloc(sizeof(struct mdio_device), GFP_KERNEL));
	if (!mdiodev)
		return static_cast<struct mdio_device *>(ERR_PTR(-ENOMEM));
	mdiodev->dev.release = mdio_device_release;
	mdiodev->dev.parent = &bus->dev;
	mdiodev->dev.bus = &mdio_bus_type;
	mdiodev->device_free = mdio_device_free;
	mdiodev->device_remove = mdio_device_remove;
	mdiodev->bus = bus;
	mdiodev->addr = addr;
	dev_set_name(&mdiodev->dev, "%s:%02x", bus->id, addr);
	device_initialize(&mdiodev->dev);
	return mdiodev;
}

int mdio_device_register(struct mdio_device *mdiodev)
{
	dev_dbg(&mdiodev->dev, "mdio_device_register\n");
	int err = mdiobus_register_device(mdiodev);
	if (err)
		return err;
	err = device_add(&mdiodev->dev);
	if (err) {
		pr_err("libphy: MDIO %d failed to add\n", mdiodev->addr);
		mdiobus_unregister_device(mdiodev);
		return err;
	}
	return 0;
}

void mdio_device_remove(struct mdio_device *mdiodev)
{
	device_del(&mdiodev->dev);
	mdiobus_unregister_device(mdiodev);
}

void mdio_device_free(struct mdio_device *mdiodev)
{
	put_device(&mdiodev->dev);
}

void mdio_device_reset(struct mdio_device *mdiodev, int value)
{
	if (!mdiodev->reset_gpio && !mdiodev->reset_ctrl)
		return;
	if (mdiodev->reset_gpio)
		gpiod_set_value_cansleep(mdiodev->reset_gpio, value);
	unsigned int d = value ? mdiodev->reset_assert_delay : mdiodev->reset_deassert_delay;
	if (d)
		fsleep(d);
}

int mdio_device_bus_match(struct device *dev, struct device_driver *drv)
{
	struct mdio_device *mdiodev = to_mdio_device(dev);
	struct mdio_driver_common *mdiodrv = to_mdio_common_driver(drv);
	if (mdiodrv->flags & int(MDIO_DEVICE_IS_PHY))
		return 0;
	return strcmp(mdiodev->modalias, drv->name) == 0;
}

int mdio_driver_register(struct mdio_driver *drv)
{
	struct mdio_driver_common *mdiodrv = &drv->mdiodrv;
	pr_debug("libphy: mdio_driver_register: %s\n", mdiodrv->driver.name);
	mdiodrv->driver.bus = &mdio_bus_type;
	mdiodrv->driver.probe = mdio_probe;
	mdiodrv->driver.remove = mdio_remove;
	mdiodrv->driver.shutdown = mdio_shutdown;
	int retval = driver_register(&mdiodrv->driver);
	if (retval) {
		pr_err("libphy: %s: Error %d in registering driver\n", mdiodrv->driver.name, retval);
		return retval;
	}
	return 0;
}

void mdio_driver_unregister(struct mdio_driver *drv)
{
	driver_unregister(&drv->mdiodrv.driver);
}

// ---------------------------------------------------------------------------
// Board records.

int mdiobus_register_board_info(const struct mdio_board_info *info, unsigned int n)
{
	size_t bytes;
	if (__builtin_mul_overflow(size_t(n), sizeof(struct mdio_board_entry), &bytes))
		return -ENOMEM;
	auto *be = static_cast<struct mdio_board_entry *>(kzalloc(bytes, GFP_KERNEL));
	if (!be)
		return -ENOMEM;
	for (unsigned int i = 0; i < n; i++, be++) {
		be->board_info = info[i];
		ovrin::mutex_guard g(mdio_board_lock);
		list_add_tail(&be->list, &mdio_board_list);
	}
	return 0;
}

void mdiobus_setup_mdiodev_from_board_info(struct mii_bus *bus,
					   int (*cb)(struct mii_bus *bus, struct mdio_board_info *bi))
{
	struct mdio_board_entry *be;
	mutex_lock(&mdio_board_lock);
	list_for_each_entry(be, &mdio_board_list, list) {
		if (!be->board_info.bus_id || strcmp(bus->id, be->board_info.bus_id))
			continue;
		// Dropped around the call, so that it may register devices.
		mutex_unlock(&mdio_board_lock);
		cb(bus, &be->board_info);
		mutex_lock(&mdio_board_lock);
	}
	mutex_unlock(&mdio_board_lock);
}

int mdiobus_create_device(struct mii_bus *bus, struct mdio_board_info *bi)
{
	struct mdio_device *mdiodev = mdio_device_create(bus, bi->mdio_addr);
	if (IS_ERR(mdiodev))
		return -ENODEV;
	memcpy(mdiodev->modalias, bi->modalias, sizeof mdiodev->modalias);
	mdiodev->bus_match = mdio_device_bus_match;
	mdiodev->dev.platform_data = const_cast<void *>(bi->platform_data);
	int ret = mdio_device_register(mdiodev);
	if (ret)
		mdio_device_free(mdiodev);
	return ret;
}

} // extern "C"
