// Fixed links: emulated clause-22 PHYs on the software bus "fixed-0",
// whose registers are made up from a link description at every read; the
// link follows a carrier switch, a MAC's callback or a link GPIO.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/list.h>
#include <ovrin/netdevice.h>
#include <ovrin/of.h>
#include <ovrin/phy.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

#include "phy_internal.h"

namespace {

struct fixed_phy {
	int addr;
	struct phy_device *phydev;
	struct fixed_phy_status status;
	bool no_carrier;
	int (*link_update)(struct net_device *, struct fixed_phy_status *);
	struct list_head node;
	struct gpio_desc *link_gpiod;
};

struct fixed_mdio_bus {
	struct mii_bus *mii_bus;
	// In order of addition; changed by probe and remove paths, which
	// their callers serialise.
	struct list_head phys;
};

constinit struct fixed_mdio_bus platform_fmb = {.phys = LIST_HEAD_INIT(platform_fmb.phys)};
constinit struct platform_device *pdev;
DEFINE_IDA(phy_fixed_ida);

struct fixed_phy *find_by_addr(int addr)
{
	struct fixed_phy *fp;
	list_for_each_entry(fp, &platform_fmb.phys, node)
		if (fp->addr == addr)
			return fp;
	return nullptr;
}

void fixed_phy_update(struct fixed_phy *fp)
{
	if (!fp->no_carrier && fp->link_gpiod)
		fp->status.link = !!gpiod_get_value_cansleep(fp->link_gpiod);
}

int fixed_mdio_read(struct mii_bus *, int phy_addr, int reg_num)
{
	struct fixed_phy *fp = find_by_addr(phy_addr);
	if (!fp)
		return 0xffff;
	fp->status.link = !fp->no_carrier;
	if (fp->link_update)
		fp->link_update(fp->phydev ? fp->phydev->attached_dev : nullptr, &fp->status);
	fixed_phy_update(fp);
	struct fixed_phy_status state = fp->status;
	return swphy_read_reg(reg_num, &state);
}

int fixed_mdio_write(struct mii_bus *, int, int, u16)
{
	return 0;
}

int fixed_phy_add_gpiod(unsigned int irq, int phy_addr, struct fixed_phy_status *status, struct gpio_desc *gpiod)
{
	int ret = swphy_validate_state(status);
	if (ret < 0)
		return ret;
	// An address the bus can never reach is refused.
	if (phy_addr < 0 || phy_addr >= PHY_MAX_ADDR)
		return -EINVAL;
	auto *fp = static_cast<struct fixed_phy *>(kzalloc(sizeof(struct fixed_phy), GFP_KERNEL));
	if (!fp)
		return -ENOMEM;
	if (irq != unsigned(PHY_POLL) && platform_fmb.mii_bus)
		platform_fmb.mii_bus->irq[phy_addr] = int(irq);
	fp->addr = phy_addr;
	fp->status = *status;
	fp->link_gpiod = gpiod;
	fixed_phy_update(fp);
	list_add_tail(&fp->node, &platform_fmb.phys);
	return 0;
}

void fixed_phy_del(int phy_addr)
{
	struct fixed_phy *fp = find_by_addr(phy_addr);
	if (!fp)
		return;
	list_del(&fp->node);
	if (fp->link_gpiod)
		gpiod_put(fp->link_gpiod);
	kfree(fp);
	ida_free(&phy_fixed_ida, unsigned(phy_addr));
}

struct gpio_desc *fixed_phy_get_gpiod(struct device_node *np)
{
	if (!np)
		return nullptr;
	struct device_node *fixed_link_node = of_get_child_by_name(np, "fixed-link");
	if (!fixed_link_node)
		return nullptr;
	struct gpio_desc *gpiod =
		fwnode_gpiod_get_index(of_node_to_fwnode(fixed_link_node), "link", 0, GPIOD_IN, "mdio");
	if (IS_ERR(gpiod) && PTR_ERR(gpiod) != -EPROBE_DEFER) {
		if (PTR_ERR(gpiod) != -ENOENT)
			pr_err("error getting GPIO for fixed link %pOF, proceed without\n", fixed_link_node);
		gpiod = nullptr;
	}
	of_node_put(fixed_link_node);
	return gpiod;
}

struct phy_device *__fixed_phy_register(unsigned int irq, struct fixed_phy_status *status, struct device_node *np,
					struct gpio_desc *gpiod)
{
	struct mii_bus *fmb = platform_fmb.mii_bus;
	if (!fmb || fmb->state != MDIOBUS_REGISTERED)
		return static_cast<struct phy_device *>(ERR_PTR(-EPROBE_DEFER));
	if (!gpiod) {
		gpiod = fixed_phy_get_gpiod(np);
		if (IS_ERR(gpiod))
			return static_cast<struct phy_device *>(ERR_PTR(PTR_ERR(gpiod)));
	}
	int phy_addr = ida_alloc_max(&phy_fixed_ida, PHY_MAX_ADDR - 1, GFP_KERNEL);
	if (phy_addr < 0)
		return static_cast<struct phy_device *>(ERR_PTR(phy_addr));
	int ret = fixed_phy_add_gpiod(irq, phy_addr, status, gpiod);
	if (ret < 0) {
		ida_free(&phy_fixed_ida, unsigned(phy_addr));
		return static_cast<struct phy_device *>(ERR_PTR(ret));
	}
	struct phy_device *phy = get_phy_device(fmb, phy_addr, false);
	if (IS_ERR(phy)) {
		fixed_phy_del(phy_addr);
		return static_cast<struct phy_device *>(ERR_PTR(-EINVAL));
	}
	phy->link = status->link;
	if (status->link) {
		phy->speed = status->speed;
		phy->duplex = status->duplex;
		phy->pause = status->pause;
		phy->asym_pause = status->asym_pause;
	}
	of_node_get(np);
	phy->mdio.dev.of_node = np;
	phy->is_pseudo_fixed_link = true;

	switch (status->speed) {
	case 1000:
		linkmode_set_bit(ETHTOOL_LINK_MODE_1000baseT_Half_BIT, phy->supported);
		linkmode_set_bit(ETHTOOL_LINK_MODE_1000baseT_Full_BIT, phy->supported);
		[[fallthrough]];
	case 100:
		linkmode_set_bit(ETHTOOL_LINK_MODE_100baseT_Half_BIT, phy->supported);
		linkmode_set_bit(ETHTOOL_LINK_MODE_100baseT_Full_BIT, phy->supported);
		[[fallthrough]];
	case 10:
	default:
		linkmode_set_bit(ETHTOOL_LINK_MODE_10baseT_Half_BIT, phy->supported);
		linkmode_set_bit(ETHTOOL_LINK_MODE_10baseT_Full_BIT, phy->supported);
	}
	phy_advertise_supported(phy);

	ret = phy_device_register(phy);
	if (ret) {
		phy_device_free(phy);
		of_node_put(np);
		fixed_phy_del(phy_addr);
		return static_cast<struct phy_device *>(ERR_PTR(ret));
	}
	return phy;
}

} // namespace

extern "C" {

int fixed_phy_add(unsigned int irq, int phy_addr, struct fixed_phy_status *status)
{
	return fixed_phy_add_gpiod(irq, phy_addr, status, nullptr);
}

struct phy_device *fixed_phy_register(unsigned int irq, struct fixed_phy_status *status, struct device_node *np)
{
	return __fixed_phy_register(irq, status, np, nullptr);
}

struct phy_device *fixed_phy_register_with_gpiod(unsigned int irq, struct fixed_phy_status *status,
						 struct gpio_desc *gpiod)
{
	return __fixed_phy_register(irq, status, nullptr, gpiod);
}

void fixed_phy_unregister(struct phy_device *phy)
{
	phy_device_remove(phy);
	of_node_put(phy->mdio.dev.of_node);
	fixed_phy_del(phy->mdio.addr);
}

int fixed_phy_change_carrier(struct net_device *dev, bool new_carrier)
{
	struct phy_device *phydev = dev->phydev;
	if (!phydev || !phydev->mdio.bus)
		return -EINVAL;
	struct fixed_phy *fp = find_by_addr(phydev->mdio.addr);
	if (!fp)
		return -EINVAL;
	fp->no_carrier = !new_carrier;
	return 0;
}

int fixed_phy_set_link_update(struct phy_device *phydev,
			      int (*link_update)(struct net_device *, struct fixed_phy_status *))
{
	if (!phydev || !phydev->mdio.bus)
		return -EINVAL;
	struct fixed_phy *fp = find_by_addr(phydev->mdio.addr);
	if (!fp)
		return -ENOENT;
	fp->link_update = link_update;
	fp->phydev = phydev;
	return 0;
}

int fixed_mdio_bus_init(void)
{
	if (platform_fmb.mii_bus)
		return 0;
	pdev = platform_device_register_simple("Fixed MDIO bus", 0, nullptr, 0);
	if (IS_ERR(pdev))
		return int(PTR_ERR(pdev));
	struct mii_bus *bus = mdiobus_alloc_size(0);
	if (!bus) {
		platform_device_unregister(pdev);
		return -ENOMEM;
	}
	snprintf(bus->id, MII_BUS_ID_SIZE, "fixed-0");
	bus->name = "Fixed MDIO Bus";
	bus->priv = &platform_fmb;
	bus->parent = &pdev->dev;
	bus->read = fixed_mdio_read;
	bus->write = fixed_mdio_write;
	platform_fmb.mii_bus = bus;
	int ret = __mdiobus_register(bus, nullptr);
	if (ret) {
		platform_fmb.mii_bus = nullptr;
		mdiobus_free(bus);
		platform_device_unregister(pdev);
		return ret;
	}
	return 0;
}

void fixed_mdio_bus_exit(void)
{
	struct fixed_phy *fp, *tmp;
	mdiobus_unregister(platform_fmb.mii_bus);
	mdiobus_free(platform_fmb.mii_bus);
	platform_fmb.mii_bus = nullptr;
	platform_device_unregister(pdev);
	list_for_each_entry_safe(fp, tmp, &platform_fmb.phys, node) {
		list_del(&fp->node);
		kfree(fp);
	}
	ida_destroy(&phy_fixed_ida);
}

} // extern "C"

namespace {

int __init fixed_mdio_bus_initcall()
{
	return fixed_mdio_bus_init();
}

} // namespace

device_initcall(fixed_mdio_bus_initcall);
