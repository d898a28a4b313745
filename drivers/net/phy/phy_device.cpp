// PHY devices and drivers: identification from the identifier registers,
// creation, registration and removal, board fix-ups, package sharing, the
// sysfs files; driver registration, matching, binding and unbinding, the
// operations on a bound PHY (initialisation, suspend, resume, loopback),
// and the start-up of the PHY layer with its feature masks.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kmod.h>
#include <ovrin/list.h>
#include <ovrin/mdio.h>
#include <ovrin/netdevice.h>
#include <ovrin/of.h>
#include <ovrin/phy.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

#include "phy_internal.h"

extern "C" {

__ETHTOOL_DECLARE_LINK_MODE_MASK(phy_basic_features);
__ETHTOOL_DECLARE_LINK_MODE_MASK(phy_basic_t1_features);
__ETHTOOL_DECLARE_LINK_MODE_MASK(phy_gbit_features);
__ETHTOOL_DECLARE_LINK_MODE_MASK(phy_gbit_fibre_features);
__ETHTOOL_DECLARE_LINK_MODE_MASK(phy_gbit_all_ports_features);
__ETHTOOL_DECLARE_LINK_MODE_MASK(phy_10gbit_features);
__ETHTOOL_DECLARE_LINK_MODE_MASK(phy_10gbit_fec_features);
__ETHTOOL_DECLARE_LINK_MODE_MASK(phy_10gbit_full_features);

constinit const int phy_basic_ports_array[3] = {
	ETHTOOL_LINK_MODE_Autoneg_BIT,
	ETHTOOL_LINK_MODE_TP_BIT,
	ETHTOOL_LINK_MODE_MII_BIT,
};
constinit const int phy_fibre_port_array[1] = {ETHTOOL_LINK_MODE_FIBRE_BIT};
constinit const int phy_all_ports_features_array[7] = {
	ETHTOOL_LINK_MODE_Autoneg_BIT,	 ETHTOOL_LINK_MODE_TP_BIT,  ETHTOOL_LINK_MODE_MII_BIT,
	ETHTOOL_LINK_MODE_FIBRE_BIT,	 ETHTOOL_LINK_MODE_AUI_BIT, ETHTOOL_LINK_MODE_BNC_BIT,
	ETHTOOL_LINK_MODE_Backplane_BIT,
};
constinit const int phy_10_100_features_array[4] = {
	ETHTOOL_LINK_MODE_10baseT_Half_BIT,
	ETHTOOL_LINK_MODE_10baseT_Full_BIT,
	ETHTOOL_LINK_MODE_100baseT_Half_BIT,
	ETHTOOL_LINK_MODE_100baseT_Full_BIT,
};
constinit const int phy_basic_t1_features_array[2] = {
	ETHTOOL_LINK_MODE_TP_BIT,
	ETHTOOL_LINK_MODE_100baseT1_Full_BIT,
};
constinit const int phy_gbit_features_array[2] = {
	ETHTOOL_LINK_MODE_1000baseT_Half_BIT,
	ETHTOOL_LINK_MODE_1000baseT_Full_BIT,
};
constinit const int phy_10gbit_features_array[1] = {ETHTOOL_LINK_MODE_10000baseT_Full_BIT};
constinit const int phy_10gbit_full_features_array[4] = {
	ETHTOOL_LINK_MODE_10baseT_Full_BIT,
	ETHTOOL_LINK_MODE_100baseT_Full_BIT,
	ETHTOOL_LINK_MODE_1000baseT_Full_BIT,
	ETHTOOL_LINK_MODE_10000baseT_Full_BIT,
};
constinit const int phy_10gbit_fec_features_array[1] = {ETHTOOL_LINK_MODE_10000baseR_FEC_BIT};

} // extern "C"

namespace {

#define SET_ARRAY(a, mask) linkmode_set_bit_array(a, int(ARRAY_SIZE(a)), mask)

void features_init()
{
	SET_ARRAY(phy_basic_ports_array, phy_basic_features);
	SET_ARRAY(phy_10_100_features_array, phy_basic_features);
	SET_ARRAY(phy_basic_t1_features_array, phy_basic_t1_features);
	SET_ARRAY(phy_basic_ports_array, phy_gbit_features);
	SET_ARRAY(phy_10_100_features_array, phy_gbit_features);
	SET_ARRAY(phy_gbit_features_array, phy_gbit_features);
	SET_ARRAY(phy_basic_ports_array, phy_gbit_fibre_features);
	SET_ARRAY(phy_10_100_features_array, phy_gbit_fibre_features);
	SET_ARRAY(phy_gbit_features_array, phy_gbit_fibre_features);
	SET_ARRAY(phy_fibre_port_array, phy_gbit_fibre_features);
	SET_ARRAY(phy_all_ports_features_array, phy_gbit_all_ports_features);
	SET_ARRAY(phy_10_100_features_array, phy_gbit_all_ports_features);
	SET_ARRAY(phy_gbit_features_array, phy_gbit_all_ports_features);
	SET_ARRAY(phy_all_ports_features_array, phy_10gbit_features);
	SET_ARRAY(phy_10_100_features_array, phy_10gbit_features);
	SET_ARRAY(phy_gbit_features_array, phy_10gbit_features);
	SET_ARRAY(phy_10gbit_features_array, phy_10gbit_features);
	SET_ARRAY(phy_all_ports_features_array, phy_10gbit_full_features);
	SET_ARRAY(phy_10gbit_full_features_array, phy_10gbit_full_features);
	SET_ARRAY(phy_10gbit_fec_features_array, phy_10gbit_fec_features);
}

// ---------------------------------------------------------------------------
// Fix-ups.

DEFINE_MUTEX(phy_fixup_lock);
// Guarded by phy_fixup_lock, in registration order.
LIST_HEAD(phy_fixup_list);

bool phy_needs_fixup(struct phy_device *phydev, struct phy_fixup *fixup)
{
	if (strcmp(fixup->bus_id, phydev_name(phydev)) != 0 && strcmp(fixup->bus_id, PHY_ANY_ID) != 0)
		return false;
	if ((fixup->phy_uid & fixup->phy_uid_mask) != (phydev->phy_id & fixup->phy_uid_mask) &&
	    fixup->phy_uid != PHY_ANY_UID)
		return false;
	return true;
}

// ---------------------------------------------------------------------------
// Sysfs files.

ssize_t phy_id_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "0x%.8lx\n", static_cast<unsigned long>(to_phy_device(dev)->phy_id));
}

ssize_t phy_interface_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct phy_device *phydev = to_phy_device(dev);
	const char *mode = phydev->is_internal ? "internal" : phy_interface_mode_name(phydev->interface);
	return sysfs_emit(buf, "%s\n", mode);
}

ssize_t phy_has_fixups_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", int(to_phy_device(dev)->has_fixups));
}

constinit DEVICE_ATTR_RO(phy_id);
constinit DEVICE_ATTR_RO(phy_interface);
constinit DEVICE_ATTR_RO(phy_has_fixups);

constinit struct attribute *phy_dev_attrs[] = {
	&dev_attr_phy_id.attr,
	&dev_attr_phy_interface.attr,
	&dev_attr_phy_has_fixups.attr,
	nullptr,
};
constinit struct attribute_group phy_dev_group = {.attrs = phy_dev_attrs};
constinit const struct attribute_group *phy_dev_groups[] = {&phy_dev_group, nullptr};

void phy_device_release(struct device *dev)
{
	kfree(to_phy_device(dev));
}

constinit const struct device_type mdio_bus_phy_type = {
	.name = "PHY",
	.groups = phy_dev_groups,
	.release = phy_device_release,
};

void phy_mdio_device_free(struct mdio_device *mdiodev)
{
	phy_device_free(container_of(mdiodev, struct phy_device, mdio));
}

void phy_mdio_device_remove(struct mdio_device *mdiodev)
{
	phy_device_remove(container_of(mdiodev, struct phy_device, mdio));
}

int phy_request_driver_module(struct phy_device *dev, u32 phy_id)
{
	char bits[33];
	for (int i = 0; i < 32; i++)
		bits[i] = (phy_id >> (31 - i)) & 1 ? '1' : '0';
	bits[32] = '\0';
	int ret = __request_module(true, "mdio:%s", bits);
	// No loader at all is not an error; whether a module for the
	// identifier exists is not checked.
	if (ret < 0 && ret != -ENOENT) {
		phydev_err(dev, "error %d loading PHY driver module for ID 0x%08lx\n", ret,
			   static_cast<unsigned long>(phy_id));
		return ret;
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Identification.

int get_phy_c22_id(struct mii_bus *bus, int addr, u32 *phy_id)
{
	int phy_reg = mdiobus_read(bus, addr, MII_PHYSID1);
	if (phy_reg < 0)
		return (phy_reg == -EIO || phy_reg == -ENODEV) ? -ENODEV : -EIO;
	*phy_id = u32(phy_reg) << 16;
	phy_reg = mdiobus_read(bus, addr, MII_PHYSID2);
	if (phy_reg < 0)
		return (phy_reg == -EIO || phy_reg == -ENODEV) ? -ENODEV : -EIO;
	*phy_id |= u32(phy_reg);
	if ((*phy_id & 0x1fffffff) == 0x1fffffff)
		return -ENODEV;
	return 0;
}

int phy_c45_probe_present(struct mii_bus *bus, int prtad, int devad)
{
	int stat2 = mdiobus_read(bus, prtad, mdiobus_c45_addr(devad, 8));
	if (stat2 < 0)
		return stat2;
	return (stat2 & 0xc000) == 0x8000;
}

int get_phy_c45_devs_in_pkg(struct mii_bus *bus, int addr, int dev_addr, u32 *devices_in_package)
{
	int phy_reg = mdiobus_read(bus, addr, mdiobus_c45_addr(dev_addr, 6));
	if (phy_reg < 0)
		return -EIO;
	*devices_in_package = u32(phy_reg) << 16;
	phy_reg = mdiobus_read(bus, addr, mdiobus_c45_addr(dev_addr, 5));
	if (phy_reg < 0)
		return -EIO;
	*devices_in_package |= u32(phy_reg);
	return 0;
}

bool all_ones(u32 v)
{
	return (v & 0x1fffffff) == 0x1fffffff;
}

int get_phy_c45_ids(struct mii_bus *bus, int addr, struct phy_c45_device_ids *c45_ids)
{
	u32 devs_in_pkg = 0;
	for (int i = 1; i < 32 && (devs_in_pkg == 0 || all_ones(devs_in_pkg)); i++) {
		if (i == 30 || i == 31) {
			int ret = phy_c45_probe_present(bus, addr, i);
			if (ret < 0)
				return -EIO;
			if (!ret)
				continue;
		}
		if (get_phy_c45_devs_in_pkg(bus, addr, i, &devs_in_pkg) < 0)
			return -EIO;
	}
	if (all_ones(devs_in_pkg)) {
		if (get_phy_c45_devs_in_pkg(bus, addr, 0, &devs_in_pkg) < 0)
			return -EIO;
		if (all_ones(devs_in_pkg))
			return -ENODEV;
	}
	for (int i = 1; i < 32; i++) {
		if (!(devs_in_pkg & (1u << i)))
			continue;
		if (i == 30 || i == 31) {
			int ret = phy_c45_probe_present(bus, addr, i);
			if (ret < 0)
				return ret;
			if (!ret)
				continue;
		}
		int phy_reg = mdiobus_read(bus, addr, mdiobus_c45_addr(i, MII_PHYSID1));
		if (phy_reg < 0)
			return -EIO;
		c45_ids->device_ids[i] = u32(phy_reg) << 16;
		phy_reg = mdiobus_read(bus, addr, mdiobus_c45_addr(i, MII_PHYSID2));
		if (phy_reg < 0)
			return -EIO;
		c45_ids->device_ids[i] |= u32(phy_reg);
	}
	c45_ids->devices_in_package = devs_in_pkg;
	c45_ids->mmds_present = devs_in_pkg & ~1u;
	return 0;
}

bool phy_drv_supports_irq(const struct phy_driver *phydrv)
{
	return phydrv->config_intr && phydrv->ack_interrupt;
}

} // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Creation and registration.

struct phy_device *phy_device_create(struct mii_bus *bus, int addr, u32 phy_id, bool is_c45,
				     struct phy_c45_device_ids *c45_ids)
{
	auto *dev = static_cast<struct phy_device *>(kzalloc(sizeof(struct phy_device), GFP_KERNEL));
	if (!dev)
		return static_cast<struct phy_device *>(ERR_PTR(-ENOMEM));
	struct mdio_device *mdiodev = &dev->mdio;
	mdiodev->dev.parent = &bus->dev;
	mdiodev->dev.bus = &mdio_bus_type;
	mdiodev->dev.type = &mdio_bus_phy_type;
	mdiodev->bus = bus;
	mdiodev->bus_match = phy_bus_match;
	mdiodev->addr = addr;
	mdiodev->flags = MDIO_DEVICE_FLAG_PHY;
	mdiodev->device_free = phy_mdio_device_free;
	mdiodev->device_remove = phy_mdio_device_remove;

	dev->speed = SPEED_UNKNOWN;
	dev->duplex = DUPLEX_UNKNOWN;
	dev->port = PORT_TP;
	dev->interface = PHY_INTERFACE_MODE_GMII;
	dev->autoneg = AUTONEG_ENABLE;
	dev->is_c45 = is_c45;
	dev->phy_id = phy_id;
	if (c45_ids)
		dev->c45_ids = *c45_ids;
	dev->irq = bus->irq[addr];

	dev_set_name(&mdiodev->dev, "%s:%02x", bus->id, addr);
	device_initialize(&mdiodev->dev);
	dev->state = PHY_DOWN;
	mutex_init(&dev->lock);
	INIT_DELAYED_WORK(&dev->state_queue, phy_state_machine);

	int ret = 0;
	if (is_c45 && c45_ids) {
		for (int i = 1; i < 32; i++) {
			if (c45_ids->device_ids[i] == 0xffffffff)
				continue;
			ret = phy_request_driver_module(dev, c45_ids->device_ids[i]);
			if (ret)
				break;
		}
	} else {
		ret = phy_request_driver_module(dev, phy_id);
	}
	if (ret) {
		put_device(&mdiodev->dev);
		return static_cast<struct phy_device *>(ERR_PTR(ret));
	}
	return dev;
}

struct phy_device *get_phy_device(struct mii_bus *bus, int addr, bool is_c45)
{
	struct phy_c45_device_ids c45_ids = {};
	for (u32 &id : c45_ids.device_ids)
		id = 0xffffffff;
	u32 phy_id = 0;
	int r = is_c45 ? get_phy_c45_ids(bus, addr, &c45_ids) : get_phy_c22_id(bus, addr, &phy_id);
	if (r)
		return static_cast<struct phy_device *>(ERR_PTR(r));
	return phy_device_create(bus, addr, phy_id, is_c45, &c45_ids);
}

int phy_device_reset(struct phy_device *phydev, int value)
{
	mdio_device_reset(&phydev->mdio, value);
	return 0;
}

int phy_device_register(struct phy_device *phydev)
{
	int err = mdiobus_register_device(&phydev->mdio);
	if (err)
		return err;
	phy_device_reset(phydev, 0);
	err = phy_scan_fixups(phydev);
	if (err) {
		phydev_err(phydev, "failed to initialize\n");
		goto out;
	}
	err = device_add(&phydev->mdio.dev);
	if (err) {
		phydev_err(phydev, "failed to add\n");
		goto out;
	}
	return 0;
out:
	phy_device_reset(phydev, 1);
	mdiobus_unregister_device(&phydev->mdio);
	return err;
}

void phy_device_remove(struct phy_device *phydev)
{
	device_del(&phydev->mdio.dev);
	phy_device_reset(phydev, 1);
	mdiobus_unregister_device(&phydev->mdio);
}

void phy_device_free(struct phy_device *phydev)
{
	put_device(&phydev->mdio.dev);
}

struct phy_device *phy_find_first(struct mii_bus *bus)
{
	for (int addr = 0; addr < PHY_MAX_ADDR; addr++) {
		struct phy_device *phydev = mdiobus_get_phy(bus, addr);
		if (phydev)
			return phydev;
	}
	return nullptr;
}

// ---------------------------------------------------------------------------
// Fix-ups.

int phy_register_fixup(const char *bus_id, u32 phy_uid, u32 phy_uid_mask, int (*run)(struct phy_device *))
{
	auto *fixup = static_cast<struct phy_fixup *>(kzalloc(sizeof(struct phy_fixup), GFP_KERNEL));
	if (!fixup)
		return -ENOMEM;
	strscpy(fixup->bus_id, bus_id, sizeof fixup->bus_id);
	fixup->phy_uid = phy_uid;
	fixup->phy_uid_mask = phy_uid_mask;
	fixup->run = run;
	ovrin::mutex_guard g(phy_fixup_lock);
	list_add_tail(&fixup->list, &phy_fixup_list);
	return 0;
}

int phy_register_fixup_for_uid(u32 phy_uid, u32 phy_uid_mask, int (*run)(struct phy_device *))
{
	return phy_register_fixup(PHY_ANY_ID, phy_uid, phy_uid_mask, run);
}

int phy_register_fixup_for_id(const char *bus_id, int (*run)(struct phy_device *))
{
	return phy_register_fixup(bus_id, PHY_ANY_UID, 0xffffffff, run);
}

int phy_unregister_fixup(const char *bus_id, u32 phy_uid, u32 phy_uid_mask)
{
	struct phy_fixup *fixup;
	ovrin::mutex_guard g(phy_fixup_lock);
	list_for_each_entry(fixup, &phy_fixup_list, list) {
		if (!strcmp(fixup->bus_id, bus_id) && ((fixup->phy_uid ^ phy_uid) & phy_uid_mask) == 0) {
			list_del(&fixup->list);
			kfree(fixup);
			return 0;
		}
	}
	return -ENODEV;
}

int phy_unregister_fixup_for_uid(u32 phy_uid, u32 phy_uid_mask)
{
	return phy_unregister_fixup(PHY_ANY_ID, phy_uid, phy_uid_mask);
}

int phy_unregister_fixup_for_id(const char *bus_id)
{
	return phy_unregister_fixup(bus_id, PHY_ANY_UID, 0xffffffff);
}

int phy_scan_fixups(struct phy_device *phydev)
{
	struct phy_fixup *fixup;
	ovrin::mutex_guard g(phy_fixup_lock);
	list_for_each_entry(fixup, &phy_fixup_list, list) {
		if (!phy_needs_fixup(phydev, fixup))
			continue;
		int err = fixup->run(phydev);
		if (err < 0)
			return err;
		phydev->has_fixups = true;
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Package sharing.

int phy_package_join(struct phy_device *phydev, int addr, size_t priv_size)
{
	struct mii_bus *bus = phydev->mdio.bus;
	if (addr < 0 || addr >= PHY_MAX_ADDR)
		return -EINVAL;
	ovrin::mutex_guard g(bus->shared_lock);
	struct phy_package_shared *shared = bus->shared[addr];
	if (!shared) {
		shared = static_cast<struct phy_package_shared *>(kzalloc(sizeof(*shared), GFP_KERNEL));
		if (!shared)
			return -ENOMEM;
		if (priv_size) {
			shared->priv = kzalloc(priv_size, GFP_KERNEL);
			if (!shared->priv) {
				kfree(shared);
				return -ENOMEM;
			}
			shared->priv_size = priv_size;
		}
		shared->addr = addr;
		refcount_set(&shared->refcnt, 1);
		bus->shared[addr] = shared;
	} else {
		if (priv_size && priv_size != shared->priv_size)
			return -EINVAL;
		refcount_inc(&shared->refcnt);
	}
	phydev->shared = shared;
	return 0;
}

void phy_package_leave(struct phy_device *phydev)
{
	struct phy_package_shared *shared = phydev->shared;
	struct mii_bus *bus = phydev->mdio.bus;
	if (!shared)
		return;
	if (refcount_dec_and_mutex_lock(&shared->refcnt, &bus->shared_lock)) {
		bus->shared[shared->addr] = nullptr;
		mutex_unlock(&bus->shared_lock);
		kfree(shared->priv);
		kfree(shared);
	}
	phydev->shared = nullptr;
}

// ---------------------------------------------------------------------------
// Drivers, matching and binding.

int phy_bus_match(struct device *dev, struct device_driver *drv)
{
	struct phy_device *phydev = to_phy_device(dev);
	struct phy_driver *phydrv = to_phy_driver(drv);
	if (!(phydrv->mdiodrv.flags & int(MDIO_DEVICE_IS_PHY)))
		return 0;
	if (phydrv->match_phy_device)
		return phydrv->match_phy_device(phydev);
	if (phydev->is_c45) {
		for (int i = 1; i < 32; i++) {
			u32 id = phydev->c45_ids.device_ids[i];
			if (id == 0xffffffff)
				continue;
			if (((id ^ phydrv->phy_id) & phydrv->phy_id_mask) == 0)
				return 1;
		}
		return 0;
	}
	return ((phydrv->phy_id ^ phydev->phy_id) & phydrv->phy_id_mask) == 0;
}

int phy_probe(struct device *dev)
{
	struct phy_device *phydev = to_phy_device(dev);
	struct phy_driver *phydrv = to_phy_driver(dev->driver);
	int err = 0;

	phydev->drv = phydrv;
	if (!phy_drv_supports_irq(phydrv) && phy_interrupt_is_valid(phydev))
		phydev->irq = PHY_POLL;
	if (phydrv->flags & PHY_IS_INTERNAL)
		phydev->is_internal = true;
	phy_device_reset(phydev, 0);

	if (phydrv->probe) {
		err = phydrv->probe(phydev);
		if (err)
			goto out;
	}
	if (phydrv->features)
		linkmode_copy(phydev->supported, phydrv->features);
	else if (phydrv->get_features)
		err = phydrv->get_features(phydev);
	else if (phydev->is_c45)
		err = genphy_c45_pma_read_abilities(phydev);
	else
		err = genphy_read_abilities(phydev);
	if (err)
		goto out;

	if (!linkmode_test_bit(ETHTOOL_LINK_MODE_Autoneg_BIT, phydev->supported))
		phydev->autoneg = 0;
	if (linkmode_test_bit(ETHTOOL_LINK_MODE_1000baseT_Half_BIT, phydev->supported) ||
	    linkmode_test_bit(ETHTOOL_LINK_MODE_1000baseT_Full_BIT, phydev->supported))
		phydev->is_gigabit_capable = 1;

	of_set_phy_supported(phydev);
	phy_advertise_supported(phydev);
	of_set_phy_eee_broken(phydev);

	if (!linkmode_test_bit(ETHTOOL_LINK_MODE_Pause_BIT, phydev->supported) &&
	    !linkmode_test_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, phydev->supported)) {
		linkmode_set_bit(ETHTOOL_LINK_MODE_Pause_BIT, phydev->supported);
		linkmode_set_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, phydev->supported);
	}
	phydev->state = PHY_READY;
	return 0;
out:
	phy_device_reset(phydev, 1);
	phydev->drv = nullptr;
	return err;
}

int phy_remove(struct device *dev)
{
	struct phy_device *phydev = to_phy_device(dev);
	cancel_delayed_work_sync(&phydev->state_queue);
	phydev->state = PHY_DOWN;
	phydev->sfp_bus = nullptr;
	if (phydev->drv && phydev->drv->remove)
		phydev->drv->remove(phydev);
	phy_device_reset(phydev, 1);
	phydev->drv = nullptr;
	return 0;
}

int phy_driver_register(struct phy_driver *new_driver, struct module *owner)
{
	if (WARN_ON(new_driver->features && new_driver->get_features)) {
		pr_err("libphy: %s: features and get_features must not both be set\n", new_driver->name);
		return -EINVAL;
	}
	new_driver->mdiodrv.flags |= int(MDIO_DEVICE_IS_PHY);
	new_driver->mdiodrv.driver.name = new_driver->name;
	new_driver->mdiodrv.driver.bus = &mdio_bus_type;
	new_driver->mdiodrv.driver.probe = phy_probe;
	new_driver->mdiodrv.driver.remove = phy_remove;
	new_driver->mdiodrv.driver.owner = owner;
	new_driver->mdiodrv.driver.probe_type = PROBE_FORCE_SYNCHRONOUS;
	int retval = driver_register(&new_driver->mdiodrv.driver);
	if (retval) {
		pr_err("libphy: %s: Error %d in registering driver\n", new_driver->name, retval);
		return retval;
	}
	pr_debug("libphy: %s: Registered new driver\n", new_driver->name);
	return 0;
}

int phy_drivers_register(struct phy_driver *new_driver, int n, struct module *owner)
{
	for (int i = 0; i < n; i++) {
		int ret = phy_driver_register(new_driver + i, owner);
		if (ret) {
			while (i-- > 0)
				phy_driver_unregister(new_driver + i);
			return ret;
		}
	}
	return 0;
}

void phy_driver_unregister(struct phy_driver *drv)
{
	driver_unregister(&drv->mdiodrv.driver);
}

void phy_drivers_unregister(struct phy_driver *drv, int n)
{
	for (int i = 0; i < n; i++)
		phy_driver_unregister(drv + i);
}

bool phy_driver_is_genphy(struct phy_device *phydev)
{
	return phydev->drv == &genphy_driver;
}

bool phy_driver_is_genphy_10g(struct phy_device *phydev)
{
	return phydev->drv == &genphy_c45_driver;
}

int genphy_read_mmd_unsupported(struct phy_device *, int, u16)
{
	return -EOPNOTSUPP;
}

int genphy_write_mmd_unsupported(struct phy_device *, int, u16, u16)
{
	return -EOPNOTSUPP;
}

// ---------------------------------------------------------------------------
// A bound PHY.

int phy_init_hw(struct phy_device *phydev)
{
	phy_device_reset(phydev, 0);
	if (!phydev->drv)
		return 0;
	int ret;
	if (phydev->drv->soft_reset) {
		ret = phydev->drv->soft_reset(phydev);
		if (ret < 0)
			return ret;
		if (ret == 0)
			phydev->suspended = 0;
	}
	ret = phy_scan_fixups(phydev);
	if (ret < 0)
		return ret;
	if (phydev->drv->config_init) {
		ret = phydev->drv->config_init(phydev);
		if (ret < 0)
			return ret;
	}
	if (phydev->drv->config_intr) {
		ret = phydev->drv->config_intr(phydev);
		if (ret < 0)
			return ret;
	}
	return 0;
}

int phy_suspend(struct phy_device *phydev)
{
	struct ethtool_wolinfo wol = {.cmd = ETHTOOL_GWOL};
	struct net_device *netdev = phydev->attached_dev;
	if (phydev->suspended)
		return 0;
	phy_ethtool_get_wol(phydev, &wol);
	// No network device here keeps its own wake-up setting.
	(void)netdev;
	if (wol.wolopts)
		return -EBUSY;
	struct phy_driver *phydrv = phydev->drv;
	if (!phydrv || !phydrv->suspend)
		return 0;
	int ret = phydrv->suspend(phydev);
	if (!ret)
		phydev->suspended = true;
	return ret;
}

int __phy_resume(struct phy_device *phydev)
{
	WARN_ON(!mutex_is_locked(&phydev->lock));
	struct phy_driver *phydrv = phydev->drv;
	if (!phydrv || !phydrv->resume)
		return 0;
	int ret = phydrv->resume(phydev);
	if (!ret)
		phydev->suspended = false;
	return ret;
}

int phy_resume(struct phy_device *phydev)
{
	ovrin::mutex_guard g(phydev->lock);
	return __phy_resume(phydev);
}

int phy_loopback(struct phy_device *phydev, bool enable)
{
	ovrin::mutex_guard g(phydev->lock);
	if (enable && phydev->loopback_enabled)
		return -EBUSY;
	if (!enable && !phydev->loopback_enabled)
		return -EINVAL;
	if (!phydev->drv || !phydev->drv->set_loopback)
		return -EOPNOTSUPP;
	int ret = phydev->drv->set_loopback(phydev, enable);
	if (ret == 0)
		phydev->loopback_enabled = enable;
	return ret;
}

int phy_reset_after_clk_enable(struct phy_device *phydev)
{
	if (!phydev || !phydev->drv)
		return -ENODEV;
	if (phydev->drv->flags & PHY_RST_AFTER_CLK_EN) {
		phy_device_reset(phydev, 1);
		phy_device_reset(phydev, 0);
		return 1;
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Start-up.

constinit const struct ethtool_phy_ops phy_ethtool_phy_ops = {
	.get_sset_count = phy_ethtool_get_sset_count,
	.get_strings = phy_ethtool_get_strings,
	.get_stats = phy_ethtool_get_stats,
	.start_cable_test = phy_start_cable_test,
	.start_cable_test_tdr = phy_start_cable_test_tdr,
};

int phy_layer_init(void)
{
	ethtool_set_ethtool_phy_ops(&phy_ethtool_phy_ops);
	int rc = mdio_bus_init();
	if (rc)
		goto err_ethtool_phy_ops;
	features_init();
	rc = phy_driver_register(&genphy_c45_driver, nullptr);
	if (rc)
		goto err_mdio_bus;
	rc = phy_driver_register(&genphy_driver, nullptr);
	if (rc)
		goto err_c45;
	return 0;
err_c45:
	phy_driver_unregister(&genphy_c45_driver);
err_mdio_bus:
	mdio_bus_exit();
err_ethtool_phy_ops:
	ethtool_set_ethtool_phy_ops(nullptr);
	return rc;
}

void phy_layer_exit(void)
{
	phy_driver_unregister(&genphy_c45_driver);
	phy_driver_unregister(&genphy_driver);
	mdio_bus_exit();
	ethtool_set_ethtool_phy_ops(nullptr);
}

} // extern "C"

namespace {

int __init phy_module_init()
{
	return phy_layer_init();
}

} // namespace

subsys_initcall(phy_module_init);
