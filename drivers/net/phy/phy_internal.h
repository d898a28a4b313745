// What the PHY layer's files share among themselves: binding hooks, the
// bus scan's device-tree link, the board-record callback, and the
// start-up functions (which tests run themselves).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/phy.h>
#include <ovrin/trace_mdio.h>

struct device_node;

__BEGIN_DECLS
// Bus scan and board records.
void of_mdiobus_link_mdiodev(struct mii_bus *bus, struct mdio_device *mdiodev);
int of_mdio_parse_addr(struct device *dev, const struct device_node *np);
int mdiobus_create_device(struct mii_bus *bus, struct mdio_board_info *bi);

// PHY devices and binding.
int phy_bus_match(struct device *dev, struct device_driver *drv);
int phy_probe(struct device *dev);
int phy_remove(struct device *dev);
int phy_scan_fixups(struct phy_device *phydev);
void phy_link_change(struct phy_device *phydev, bool up);
void phy_link_up(struct phy_device *phydev);
void phy_link_down(struct phy_device *phydev);
int phy_check_link_status(struct phy_device *phydev);

// Start-up of the layer and of the fixed-link bus.
int phy_layer_init(void);
void phy_layer_exit(void);
int fixed_mdio_bus_init(void);
void fixed_mdio_bus_exit(void);
__END_DECLS
