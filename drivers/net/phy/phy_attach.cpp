// Attaching PHYs to network devices: binding a generic driver when the
// PHY has none, the cross-links in memory and sysfs, initialisation and
// resume, connecting the MAC driver's handler and the interrupt, detaching,
// the link-change hook, the "attached PHY driver" report, the SFP hooks and
// the LED triggers that follow the link speed.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/leds.h>
#include <ovrin/module.h>
#include <ovrin/netdevice.h>
#include <ovrin/phy.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

#include "phy_internal.h"

namespace {

ssize_t phy_standalone_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", !to_phy_device(dev)->attached_dev);
}

constinit DEVICE_ATTR_RO(phy_standalone);

// The module of the driver of dev's parent: the MAC driver's.
struct module *mac_module(struct net_device *dev)
{
	if (!dev || !dev->dev.parent || !dev->dev.parent->driver)
		return nullptr;
	return dev->dev.parent->driver->owner;
}

struct phy_device *find_phy_by_name(const char *bus_id)
{
	struct device *d = bus_find_device(&mdio_bus_type, nullptr, bus_id, device_match_name);
	if (!d) {
		pr_err("libphy: PHY %s not found\n", bus_id);
		return nullptr;
	}
	// A name of an MDIO device that is no PHY is no use as one.
	if (!(to_mdio_device(d)->flags & MDIO_DEVICE_FLAG_PHY)) {
		put_device(d);
		pr_err("libphy: %s is not a PHY\n", bus_id);
		return nullptr;
	}
	return to_phy_device(d);
}

void phy_led_trigger_set(struct phy_led_trigger *t, enum led_brightness b)
{
	led_trigger_event(&t->trigger, b);
}

void phy_led_trigger_no_link(struct phy_device *phy)
{
	if (phy->last_triggered) {
		phy_led_trigger_set(phy->last_triggered, LED_OFF);
		phy_led_trigger_set(phy->led_link_trigger, LED_OFF);
		phy->last_triggered = nullptr;
	}
}

void phy_led_trigger_format_name(struct phy_device *phy, char *buf, size_t size, const char *suffix)
{
	snprintf(buf, size, "%s:%02x:%s", phy->mdio.bus->id, phy->mdio.addr, suffix);
}

int phy_led_trigger_register(struct phy_device *phy, struct phy_led_trigger *plt, unsigned int speed)
{
	plt->speed = speed;
	phy_led_trigger_format_name(phy, plt->name, sizeof plt->name, phy_speed_to_str(int(speed)));
	plt->trigger.name = plt->name;
	return led_trigger_register(&plt->trigger);
}

} // namespace

extern "C" {

void phy_link_change(struct phy_device *phydev, bool up)
{
	struct net_device *netdev = phydev->attached_dev;
	if (up)
		netif_carrier_on(netdev);
	else
		netif_carrier_off(netdev);
	if (phydev->adjust_link)
		phydev->adjust_link(netdev);
	if (phydev->mii_ts && phydev->mii_ts->link_state)
		phydev->mii_ts->link_state(phydev->mii_ts, phydev);
}

int phy_attach_direct(struct net_device *dev, struct phy_device *phydev, u32 flags, phy_interface_t interface)
{
	struct mii_bus *bus = phydev->mdio.bus;
	struct device *d = &phydev->mdio.dev;
	struct module *ndev_owner = mac_module(dev);
	bool using_genphy = false;
	int err;

	if (ndev_owner != bus->owner && !try_module_get(bus->owner)) {
		phydev_err(phydev, "failed to get the bus module\n");
		return -EIO;
	}
	get_device(d);

	if (!d->driver) {
		d->driver = phydev->is_c45 ? &genphy_c45_driver.mdiodrv.driver : &genphy_driver.mdiodrv.driver;
		using_genphy = true;
	}
	if (!try_module_get(d->driver->owner)) {
		phydev_err(phydev, "failed to get the device driver module\n");
		err = -EIO;
		goto error_put_device;
	}
	if (using_genphy) {
		err = d->driver->probe(d);
		if (err >= 0)
			err = device_bind_driver(d);
		if (err)
			goto error_module_put;
	}
	if (phydev->attached_dev) {
		if (dev)
			pr_err("%s: PHY already attached\n", netdev_name(dev));
		else
			phydev_err(phydev, "PHY already attached\n");
		err = -EBUSY;
		module_put(d->driver->owner);
		goto error_put_device;
	}

	phydev->phy_link_change = phy_link_change;
	if (dev) {
		phydev->attached_dev = dev;
		dev->phydev = phydev;
	}

	phydev->sysfs_links = false;
	if (dev) {
		err = sysfs_create_link(&phydev->mdio.dev.kobj, &dev->dev.kobj, "attached_dev");
		if (!err) {
			err = sysfs_create_link_nowarn(&dev->dev.kobj, &phydev->mdio.dev.kobj, "phydev");
			if (err)
				pr_err("%s: could not add device link to %s err %d\n", netdev_name(dev),
				       kobject_name(&phydev->mdio.dev.kobj), err);
			phydev->sysfs_links = true;
		}
	} else {
		err = device_create_file(&phydev->mdio.dev, &dev_attr_phy_standalone);
		if (err)
			phydev_err(phydev, "error creating 'phy_standalone' sysfs entry\n");
	}

	phydev->dev_flags |= flags;
	phydev->interface = interface;
	phydev->state = PHY_READY;
	if (using_genphy)
		phydev->port = PORT_MII;
	if (dev)
		netif_carrier_off(phydev->attached_dev);

	err = phy_init_hw(phydev);
	if (err)
		goto error;
	err = phy_disable_interrupts(phydev);
	if (err)
		goto error;
	phy_resume(phydev);
	phy_led_triggers_register(phydev);
	return 0;

error:
	// Undoes everything above, the references included.
	phy_detach(phydev);
	return err;

error_module_put:
	module_put(d->driver->owner);
	d->driver = nullptr;
error_put_device:
	put_device(d);
	if (ndev_owner != bus->owner)
		module_put(bus->owner);
	return err;
}

struct phy_device *phy_attach(struct net_device *dev, const char *bus_id, phy_interface_t interface)
{
	if (!dev)
		return static_cast<struct phy_device *>(ERR_PTR(-EINVAL));
	struct phy_device *phydev = find_phy_by_name(bus_id);
	if (!phydev)
		return static_cast<struct phy_device *>(ERR_PTR(-ENODEV));
	int rc = phy_attach_direct(dev, phydev, phydev->dev_flags, interface);
	put_device(&phydev->mdio.dev);
	if (rc)
		return static_cast<struct phy_device *>(ERR_PTR(rc));
	return phydev;
}

int phy_connect_direct(struct net_device *dev, struct phy_device *phydev, void (*handler)(struct net_device *),
		       phy_interface_t interface)
{
	if (!dev)
		return -EINVAL;
	int rc = phy_attach_direct(dev, phydev, phydev->dev_flags, interface);
	if (rc)
		return rc;
	phydev->adjust_link = handler;
	if (phy_interrupt_is_valid(phydev))
		phy_request_interrupt(phydev);
	return 0;
}

struct phy_device *phy_connect(struct net_device *dev, const char *bus_id, void (*handler)(struct net_device *),
			       phy_interface_t interface)
{
	struct phy_device *phydev = find_phy_by_name(bus_id);
	if (!phydev)
		return static_cast<struct phy_device *>(ERR_PTR(-ENODEV));
	int rc = phy_connect_direct(dev, phydev, handler, interface);
	put_device(&phydev->mdio.dev);
	if (rc)
		return static_cast<struct phy_device *>(ERR_PTR(rc));
	return phydev;
}

void phy_detach(struct phy_device *phydev)
{
	struct net_device *dev = phydev->attached_dev;
	struct module *ndev_owner = mac_module(dev);

	if (phydev->sysfs_links) {
		if (dev)
			sysfs_remove_link(&dev->dev.kobj, "phydev");
		sysfs_remove_link(&phydev->mdio.dev.kobj, "attached_dev");
	}
	if (!phydev->attached_dev)
		device_remove_file(&phydev->mdio.dev, &dev_attr_phy_standalone);
	phy_suspend(phydev);
	if (dev) {
		phydev->attached_dev->phydev = nullptr;
		phydev->attached_dev = nullptr;
	}
	phydev->phylink = nullptr;
	phy_led_triggers_unregister(phydev);
	if (phydev->mdio.dev.driver)
		module_put(phydev->mdio.dev.driver->owner);
	if (phy_driver_is_genphy(phydev) || phy_driver_is_genphy_10g(phydev))
		device_release_driver(&phydev->mdio.dev);
	phy_device_reset(phydev, 1);
	// The PHY may be freed by the put.
	struct mii_bus *bus = phydev->mdio.bus;
	put_device(&phydev->mdio.dev);
	if (ndev_owner != bus->owner)
		module_put(bus->owner);
}

void phy_disconnect(struct phy_device *phydev)
{
	if (phy_is_started(phydev))
		phy_stop(phydev);
	if (phy_interrupt_is_valid(phydev))
		phy_free_interrupt(phydev);
	phydev->adjust_link = nullptr;
	phy_detach(phydev);
}

char *phy_attached_info_irq(struct phy_device *phydev)
{
	if (phydev->irq == PHY_POLL)
		return kstrdup("POLL", GFP_KERNEL);
	if (phydev->irq == PHY_IGNORE_INTERRUPT)
		return kstrdup("IGNORE", GFP_KERNEL);
	return kasprintf(GFP_KERNEL, "%d", phydev->irq);
}

void phy_attached_print(struct phy_device *phydev, const char *fmt, ...)
{
	const char *drv_name = phydev->drv ? phydev->drv->name : "unbound";
	char *irq_str = phy_attached_info_irq(phydev);
	if (!fmt) {
		phydev_info(phydev, "attached PHY driver [%s] (mii_bus:phy_addr=%s, irq=%s)\n", drv_name,
			    phydev_name(phydev), irq_str);
	} else {
		phydev_info(phydev, "attached PHY driver [%s] (mii_bus:phy_addr=%s, irq=%s)", drv_name,
			    phydev_name(phydev), irq_str);
		va_list ap;
		va_start(ap, fmt);
		vprintk(fmt, ap);
		va_end(ap);
	}
	kfree(irq_str);
}

void phy_attached_info(struct phy_device *phydev)
{
	phy_attached_print(phydev, nullptr);
}

// No SFP cage is ever found here.
void phy_sfp_attach(void *upstream, struct sfp_bus *bus)
{
	struct phy_device *phydev = static_cast<struct phy_device *>(upstream);
	(void)phydev->attached_dev;
	phydev->sfp_bus_attached = true;
	phydev->sfp_bus = bus;
}

void phy_sfp_detach(void *upstream, struct sfp_bus *)
{
	struct phy_device *phydev = static_cast<struct phy_device *>(upstream);
	phydev->sfp_bus_attached = false;
}

int phy_sfp_probe(struct phy_device *phydev, const void *)
{
	if (phydev->mdio.dev.fwnode || phydev->mdio.dev.of_node)
		phydev->sfp_bus = nullptr;
	return 0;
}

// ---------------------------------------------------------------------------
// LED triggers.

void phy_led_trigger_change_speed(struct phy_device *phy)
{
	if (!phy->link) {
		phy_led_trigger_no_link(phy);
		return;
	}
	if (phy->speed == 0)
		return;
	struct phy_led_trigger *plt = nullptr;
	for (unsigned int i = 0; i < phy->phy_num_led_triggers; i++) {
		if (phy->phy_led_triggers[i].speed == unsigned(phy->speed)) {
			plt = &phy->phy_led_triggers[i];
			break;
		}
	}
	if (!plt) {
		if (phy->attached_dev)
			netdev_alert(phy->attached_dev, "No phy led trigger registered for speed(%d)\n", phy->speed);
		else
			dev_alert(&phy->mdio.dev, "No phy led trigger registered for speed(%d)\n", phy->speed);
		phy_led_trigger_no_link(phy);
		return;
	}
	if (plt != phy->last_triggered) {
		if (!phy->last_triggered)
			phy_led_trigger_set(phy->led_link_trigger, LED_FULL);
		else
			phy_led_trigger_set(phy->last_triggered, LED_OFF);
		phy_led_trigger_set(plt, LED_FULL);
		phy->last_triggered = plt;
	}
}

int phy_led_triggers_register(struct phy_device *phy)
{
	unsigned int speeds[50];
	int err;
	phy->phy_num_led_triggers = unsigned(phy_supported_speeds(phy, speeds, ARRAY_SIZE(speeds)));
	if (!phy->phy_num_led_triggers)
		return 0;

	phy->led_link_trigger =
		static_cast<struct phy_led_trigger *>(kzalloc(sizeof(struct phy_led_trigger), GFP_KERNEL));
	if (!phy->led_link_trigger) {
		err = -ENOMEM;
		goto out_clear;
	}
	phy_led_trigger_format_name(phy, phy->led_link_trigger->name, sizeof phy->led_link_trigger->name, "link");
	phy->led_link_trigger->trigger.name = phy->led_link_trigger->name;
	err = led_trigger_register(&phy->led_link_trigger->trigger);
	if (err)
		goto out_free_link;

	phy->phy_led_triggers = static_cast<struct phy_led_trigger *>(
		kcalloc(phy->phy_num_led_triggers, sizeof(struct phy_led_trigger), GFP_KERNEL));
	if (!phy->phy_led_triggers) {
		err = -ENOMEM;
		goto out_unreg_link;
	}
	for (unsigned int i = 0; i < phy->phy_num_led_triggers; i++) {
		err = phy_led_trigger_register(phy, &phy->phy_led_triggers[i], speeds[i]);
		if (err) {
			while (i-- > 0)
				led_trigger_unregister(&phy->phy_led_triggers[i].trigger);
			kfree(phy->phy_led_triggers);
			phy->phy_led_triggers = nullptr;
			goto out_unreg_link;
		}
	}
	phy->last_triggered = nullptr;
	phy_led_trigger_change_speed(phy);
	return 0;

out_unreg_link:
	led_trigger_unregister(&phy->led_link_trigger->trigger);
out_free_link:
	kfree(phy->led_link_trigger);
	phy->led_link_trigger = nullptr;
out_clear:
	phy->phy_num_led_triggers = 0;
	return err;
}

void phy_led_triggers_unregister(struct phy_device *phy)
{
	for (unsigned int i = 0; i < phy->phy_num_led_triggers; i++)
		led_trigger_unregister(&phy->phy_led_triggers[i].trigger);
	kfree(phy->phy_led_triggers);
	phy->phy_led_triggers = nullptr;
	phy->phy_num_led_triggers = 0;
	phy->last_triggered = nullptr;
	if (phy->led_link_trigger) {
		led_trigger_unregister(&phy->led_link_trigger->trigger);
		kfree(phy->led_link_trigger);
		phy->led_link_trigger = nullptr;
	}
}

} // extern "C"
