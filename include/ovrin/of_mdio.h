// MDIO buses and PHYs described by the device tree: registering a bus
// with the devices its node lists, finding and connecting the PHY a
// controller's node names, and fixed links.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/phy.h>

struct device_node;
struct net_device;

__BEGIN_DECLS
int __of_mdiobus_register(struct mii_bus *mdio, struct device_node *np, struct module *owner);
int __devm_of_mdiobus_register(struct device *dev, struct mii_bus *mdio, struct device_node *np, struct module *owner);
bool of_mdiobus_child_is_phy(struct device_node *child);
int of_mdiobus_phy_device_register(struct mii_bus *mdio, struct phy_device *phy, struct device_node *child, u32 addr);
struct mdio_device *of_mdio_find_device(struct device_node *np);
struct phy_device *of_phy_find_device(struct device_node *phy_np);
struct phy_device *of_phy_connect(struct net_device *dev, struct device_node *phy_np,
				  void (*hndlr)(struct net_device *), u32 flags, phy_interface_t iface);
struct phy_device *of_phy_attach(struct net_device *dev, struct device_node *phy_np, u32 flags, phy_interface_t iface);
struct phy_device *of_phy_get_and_connect(struct net_device *dev, struct device_node *np,
					  void (*hndlr)(struct net_device *));
bool of_phy_is_fixed_link(struct device_node *np);
int of_phy_register_fixed_link(struct device_node *np);
void of_phy_deregister_fixed_link(struct device_node *np);
__END_DECLS

#define of_mdiobus_register(mdio, np) __of_mdiobus_register(mdio, np, THIS_MODULE)
