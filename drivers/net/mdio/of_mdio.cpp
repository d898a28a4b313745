// MDIO buses from the device tree: a bus node's children become PHYs or
// other MDIO devices at their "reg" addresses (children without one are
// placed by probing), a controller finds and connects the PHY its node
// names, and fixed links become emulated PHYs.
#include <ovrin/export.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/netdevice.h>
#include <ovrin/of.h>
#include <ovrin/of_irq.h>
#include <ovrin/of_mdio.h>
#include <ovrin/byteorder.h>
#include <ovrin/phy.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

#include "../phy/phy_internal.h"

namespace {

constexpr const char *whitelist_phys[] = {
	"brcm,40nm-ephy",  "broadcom,bcm5241", "marvell,88E1111",	"marvell,88e1116",
	"marvell,88e1118", "marvell,88e1145",  "marvell,88e1149r",	"marvell,88e1310",
	"marvell,88E1510", "marvell,88E1514",  "moxa,moxart-rtl8201cp",
};

// The identifier an "ethernet-phy-idXXXX.XXXX" entry of "compatible"
// gives: 0 and the identifier, or -EINVAL.
int of_get_phy_id(struct device_node *device, u32 *phy_id)
{
	const char *cp;
	for (int i = 0; !of_property_read_string_index(device, "compatible", i, &cp); i++) {
		static constexpr char prefix[] = "ethernet-phy-id";
		if (strncmp(cp, prefix, sizeof prefix - 1))
			continue;
		const char *s = cp + sizeof prefix - 1;
		u32 part[2] = {0, 0};
		bool ok = true;
		for (int p = 0; p < 2 && ok; p++) {
			int digits = 0;
			while (digits < 4) {
				char c = *s;
				int v = c >= '0' && c <= '9'   ? c - '0'
					: c >= 'a' && c <= 'f' ? c - 'a' + 10
					: c >= 'A' && c <= 'F' ? c - 'A' + 10
							       : -1;
				if (v < 0)
					break;
				part[p] = part[p] << 4 | u32(v);
				s++;
				digits++;
			}
			if (!digits)
				ok = false;
			else if (p == 0) {
				if (*s != '.')
					ok = false;
				else
					s++;
			}
		}
		if (ok) {
			*phy_id = (part[0] & 0xffff) << 16 | (part[1] & 0xffff);
			return 0;
		}
	}
	return -EINVAL;
}

int of_mdiobus_register_device(struct mii_bus *mdio, struct device_node *child, u32 addr)
{
	struct mdio_device *mdiodev = mdio_device_create(mdio, int(addr));
	if (IS_ERR(mdiodev))
		return int(PTR_ERR(mdiodev));
	of_node_get(child);
	mdiodev->dev.of_node = child;
	mdiodev->dev.fwnode = of_node_to_fwnode(child);
	int rc = mdio_device_register(mdiodev);
	if (rc) {
		mdio_device_free(mdiodev);
		of_node_put(child);
		return rc;
	}
	dev_dbg(&mdio->dev, "registered mdio device %pOFn at address %i\n", child, addr);
	return 0;
}

int of_find_mii_timestamper(struct device_node *node)
{
	struct of_phandle_args arg;
	int err = of_parse_phandle_with_fixed_args(node, "timestamper", 1, 0, &arg);
	if (err == -ENOENT)
		return 0;
	if (err)
		return err;
	int count = arg.args_count;
	of_node_put(arg.np);
	if (count != 1)
		return -EINVAL;
	// No time-stamper provider is built.
	return 0;
}

int of_mdiobus_register_phy(struct mii_bus *mdio, struct device_node *child, u32 addr)
{
	int rc = of_find_mii_timestamper(child);
	if (rc)
		return rc;
	bool is_c45 = of_device_is_compatible(child, "ethernet-phy-ieee802.3-c45");
	u32 phy_id;
	struct phy_device *phy;
	if (!is_c45 && !of_get_phy_id(child, &phy_id))
		phy = phy_device_create(mdio, int(addr), phy_id, false, nullptr);
	else
		phy = get_phy_device(mdio, int(addr), is_c45);
	if (IS_ERR(phy))
		return int(PTR_ERR(phy));
	rc = of_mdiobus_phy_device_register(mdio, phy, child, addr);
	if (rc) {
		phy_device_free(phy);
		return rc;
	}
	return 0;
}

int mdio_node_match(struct device *dev, const void *np)
{
	return dev->of_node == np;
}

} // namespace

extern "C" {

int of_mdio_parse_addr(struct device *dev, const struct device_node *np)
{
	u32 addr;
	int ret = of_property_read_u32(np, "reg", &addr);
	if (ret < 0) {
		dev_err(dev, "%s has invalid PHY address\n", np->full_name);
		return ret;
	}
	if (addr >= PHY_MAX_ADDR) {
		dev_err(dev, "%s PHY address %i is too large\n", np->full_name, addr);
		return -EINVAL;
	}
	return int(addr);
}

void of_mdiobus_link_mdiodev(struct mii_bus *bus, struct mdio_device *mdiodev)
{
	struct device *dev = &mdiodev->dev;
	if (dev->of_node || !bus->dev.of_node)
		return;
	struct device_node *child;
	for_each_available_child_of_node(bus->dev.of_node, child) {
		int addr = of_mdio_parse_addr(dev, child);
		if (addr < 0)
			continue;
		if (addr == mdiodev->addr) {
			dev->of_node = child;
			dev->fwnode = of_node_to_fwnode(child);
			return;
		}
	}
}

bool of_mdiobus_child_is_phy(struct device_node *child)
{
	u32 phy_id;
	if (of_get_phy_id(child, &phy_id) != -EINVAL)
		return true;
	if (of_device_is_compatible(child, "ethernet-phy-ieee802.3-c45"))
		return true;
	if (of_device_is_compatible(child, "ethernet-phy-ieee802.3-c22"))
		return true;
	for (const char *c : whitelist_phys) {
		if (of_device_is_compatible(child, c)) {
			pr_warn("[Firmware Warn]: %pOF: Whitelisted compatible string. Please remove\n", child);
			return true;
		}
	}
	if (!of_find_property(child, "compatible", nullptr))
		return true;
	return false;
}

int of_mdiobus_phy_device_register(struct mii_bus *mdio, struct phy_device *phy, struct device_node *child, u32 addr)
{
	int rc = of_irq_get(child, 0);
	if (rc == -EPROBE_DEFER)
		return rc;
	if (rc > 0) {
		phy->irq = rc;
		mdio->irq[addr] = rc;
	} else {
		phy->irq = mdio->irq[addr];
	}
	if (of_property_read_bool(child, "broken-turn-around"))
		mdio->phy_ignore_ta_mask |= 1u << addr;
	of_property_read_u32(child, "reset-assert-us", &phy->mdio.reset_assert_delay);
	of_property_read_u32(child, "reset-deassert-us", &phy->mdio.reset_deassert_delay);
	of_node_get(child);
	phy->mdio.dev.of_node = child;
	phy->mdio.dev.fwnode = of_node_to_fwnode(child);
	rc = phy_device_register(phy);
	if (rc) {
		of_node_put(child);
		phy->mdio.dev.of_node = nullptr;
		phy->mdio.dev.fwnode = nullptr;
		return rc;
	}
	dev_dbg(&mdio->dev, "registered phy %pOFn at address %i\n", child, addr);
	return 0;
}

int __of_mdiobus_register(struct mii_bus *mdio, struct device_node *np, struct module *owner)
{
	struct device_node *child;
	bool scanphys = false;
	if (!np)
		return __mdiobus_register(mdio, owner);
	if (!of_device_is_available(np))
		return -ENODEV;

	// The tree lists the devices: nothing is probed on its own.
	mdio->phy_mask = ~0u;
	mdio->dev.of_node = np;
	mdio->dev.fwnode = of_node_to_fwnode(np);
	mdio->reset_delay_us = 10;
	mdio->reset_post_delay_us = 0;
	u32 v;
	if (!of_property_read_u32(np, "reset-delay-us", &v))
		mdio->reset_delay_us = int(v);
	if (!of_property_read_u32(np, "reset-post-delay-us", &v))
		mdio->reset_post_delay_us = int(v);

	int rc = __mdiobus_register(mdio, owner);
	if (rc)
		return rc;

	for_each_available_child_of_node(np, child) {
		int addr = of_mdio_parse_addr(&mdio->dev, child);
		if (addr < 0) {
			scanphys = true;
			continue;
		}
		if (of_mdiobus_child_is_phy(child))
			rc = of_mdiobus_register_phy(mdio, child, u32(addr));
		else
			rc = of_mdiobus_register_device(mdio, child, u32(addr));
		if (rc == -ENODEV)
			dev_err(&mdio->dev, "MDIO device at address %d is missing.\n", addr);
		else if (rc)
			goto unregister;
	}
	if (!scanphys)
		return 0;

	for_each_available_child_of_node(np, child) {
		// Only children with no "reg" at all are placed by probing.
		if (of_find_property(child, "reg", nullptr))
			continue;
		for (int addr = 0; addr < PHY_MAX_ADDR; addr++) {
			if (mdiobus_is_registered_device(mdio, addr))
				continue;
			dev_info(&mdio->dev, "scan phy %pOFn at address %i\n", child, addr);
			if (of_mdiobus_child_is_phy(child)) {
				rc = of_mdiobus_register_phy(mdio, child, u32(addr));
				if (rc == 0)
					break;
				if (rc != -ENODEV)
					goto unregister;
			}
		}
	}
	return 0;

unregister:
	of_node_put(child);
	mdiobus_unregister(mdio);
	return rc;
}

struct mdio_device *of_mdio_find_device(struct device_node *np)
{
	if (!np)
		return nullptr;
	struct device *d = bus_find_device(&mdio_bus_type, nullptr, np, mdio_node_match);
	return d ? to_mdio_device(d) : nullptr;
}

struct phy_device *of_phy_find_device(struct device_node *phy_np)
{
	struct mdio_device *mdiodev = of_mdio_find_device(phy_np);
	if (!mdiodev)
		return nullptr;
	if (mdiodev->flags & MDIO_DEVICE_FLAG_PHY)
		return container_of(mdiodev, struct phy_device, mdio);
	put_device(&mdiodev->dev);
	return nullptr;
}

struct phy_device *of_phy_connect(struct net_device *dev, struct device_node *phy_np,
				  void (*hndlr)(struct net_device *), u32 flags, phy_interface_t iface)
{
	struct phy_device *phy = of_phy_find_device(phy_np);
	if (!phy)
		return nullptr;
	phy->dev_flags |= flags;
	int ret = phy_connect_direct(dev, phy, hndlr, iface);
	put_device(&phy->mdio.dev);
	return ret ? nullptr : phy;
}

struct phy_device *of_phy_attach(struct net_device *dev, struct device_node *phy_np, u32 flags, phy_interface_t iface)
{
	struct phy_device *phy = of_phy_find_device(phy_np);
	if (!phy)
		return nullptr;
	int ret = phy_attach_direct(dev, phy, flags, iface);
	put_device(&phy->mdio.dev);
	return ret ? nullptr : phy;
}

bool of_phy_is_fixed_link(struct device_node *np)
{
	struct device_node *dn = of_get_child_by_name(np, "fixed-link");
	if (dn) {
		of_node_put(dn);
		return true;
	}
	const char *managed;
	if (!of_property_read_string(np, "managed", &managed) && strcmp(managed, "auto") != 0)
		return true;
	int len;
	if (of_get_property(np, "fixed-link", &len) && len == 5 * int(sizeof(u32)))
		return true;
	return false;
}

int of_phy_register_fixed_link(struct device_node *np)
{
	struct fixed_phy_status status = {};
	const char *managed;
	if (!of_property_read_string(np, "managed", &managed) && !strcmp(managed, "in-band-status"))
		goto register_phy;

	if (struct device_node *fixed_link_node = of_get_child_by_name(np, "fixed-link")) {
		status.link = 1;
		status.duplex = of_property_read_bool(fixed_link_node, "full-duplex");
		u32 speed;
		if (of_property_read_u32(fixed_link_node, "speed", &speed)) {
			of_node_put(fixed_link_node);
			return -EINVAL;
		}
		status.speed = int(speed);
		status.pause = of_property_read_bool(fixed_link_node, "pause");
		status.asym_pause = of_property_read_bool(fixed_link_node, "asym-pause");
		of_node_put(fixed_link_node);
		goto register_phy;
	}
	{
		int len;
		const __be32 *fixed_link_prop = static_cast<const __be32 *>(of_get_property(np, "fixed-link", &len));
		if (!fixed_link_prop || len != 5 * int(sizeof(u32)))
			return -ENODEV;
		status.link = 1;
		status.duplex = int(be32_to_cpu(fixed_link_prop[1]));
		status.speed = int(be32_to_cpu(fixed_link_prop[2]));
		status.pause = int(be32_to_cpu(fixed_link_prop[3]));
		status.asym_pause = int(be32_to_cpu(fixed_link_prop[4]));
	}
register_phy : {
	struct phy_device *phy = fixed_phy_register(unsigned(PHY_POLL), &status, np);
	return IS_ERR(phy) ? int(PTR_ERR(phy)) : 0;
}
}

void of_phy_deregister_fixed_link(struct device_node *np)
{
	struct phy_device *phydev = of_phy_find_device(np);
	if (!phydev)
		return;
	fixed_phy_unregister(phydev);
	put_device(&phydev->mdio.dev);
	phy_device_free(phydev);
}

struct phy_device *of_phy_get_and_connect(struct net_device *dev, struct device_node *np,
					  void (*hndlr)(struct net_device *))
{
	int mode = fwnode_get_phy_mode(of_node_to_fwnode(np));
	if (mode < 0)
		return nullptr;
	struct device_node *phy_np;
	if (of_phy_is_fixed_link(np)) {
		if (of_phy_register_fixed_link(np) < 0) {
			pr_err("%s: broken fixed-link specification\n", netdev_name(dev));
			return nullptr;
		}
		phy_np = of_node_get(np);
	} else {
		phy_np = of_parse_phandle(np, "phy-handle", 0);
		if (!phy_np)
			return nullptr;
	}
	struct phy_device *phy = of_phy_connect(dev, phy_np, hndlr, 0, phy_interface_t(mode));
	of_node_put(phy_np);
	return phy;
}

} // extern "C"

EXPORT_SYMBOL(of_mdiobus_phy_device_register);
