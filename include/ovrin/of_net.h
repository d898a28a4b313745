// A device-tree node's network properties: how its MAC is wired to the
// PHY ("phy-mode") and its station address ("mac-address" and the
// alternatives).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/phy.h>

struct device_node;

__BEGIN_DECLS
// 0 and the mode's index (0 for an empty name), the read's error when
// neither property is there, -ENODEV for a name not in phy_mode_names.
int of_get_phy_mode(struct device_node *np, phy_interface_t *interface);
// Six bytes: the first usable address property, else the address the
// node's platform device reads from NVMEM (kept in memory it manages);
// an error pointer when there is none.
const void *of_get_mac_address(struct device_node *np);
__END_DECLS
