// Ethernet PHY interface modes: how a MAC is wired to its PHY, named in a
// node's "phy-mode" (or "phy-connection-type") and numbered by the index
// of the name in phy_mode_names.
#pragma once

#include <ovrin/compiler.h>

typedef enum {
	PHY_INTERFACE_MODE_NA,
	PHY_INTERFACE_MODE_INTERNAL,
	PHY_INTERFACE_MODE_MII,
	PHY_INTERFACE_MODE_GMII,
	PHY_INTERFACE_MODE_SGMII,
	PHY_INTERFACE_MODE_TBI,
	PHY_INTERFACE_MODE_REVMII,
	PHY_INTERFACE_MODE_RMII,
	PHY_INTERFACE_MODE_RGMII,
	PHY_INTERFACE_MODE_RGMII_ID,
	PHY_INTERFACE_MODE_RGMII_RXID,
	PHY_INTERFACE_MODE_RGMII_TXID,
	PHY_INTERFACE_MODE_RTBI,
	PHY_INTERFACE_MODE_SMII,
	PHY_INTERFACE_MODE_XGMII,
	PHY_INTERFACE_MODE_XLGMII,
	PHY_INTERFACE_MODE_MOCA,
	PHY_INTERFACE_MODE_QSGMII,
	PHY_INTERFACE_MODE_TRGMII,
	PHY_INTERFACE_MODE_1000BASEX,
	PHY_INTERFACE_MODE_2500BASEX,
	PHY_INTERFACE_MODE_RXAUI,
	PHY_INTERFACE_MODE_XAUI,
	PHY_INTERFACE_MODE_10GBASER,
	PHY_INTERFACE_MODE_USXGMII,
	PHY_INTERFACE_MODE_10GKR,
	PHY_INTERFACE_MODE_MAX,
} phy_interface_t;

inline constexpr const char *phy_mode_names[PHY_INTERFACE_MODE_MAX] = {
	"",	    "internal",	  "mii",	"gmii",	      "sgmii",	    "tbi",   "rev-mii",
	"rmii",	    "rgmii",	  "rgmii-id",	"rgmii-rxid", "rgmii-txid", "rtbi",  "smii",
	"xgmii",    "xlgmii",	  "moca",	"qsgmii",     "trgmii",	    "1000base-x",
	"2500base-x", "rxaui",	  "xaui",	"10gbase-r",  "usxgmii",    "10gbase-kr",
};

// The name of a mode, "unknown" for a value outside the table.
static inline const char *phy_modes(phy_interface_t interface)
{
	return interface >= PHY_INTERFACE_MODE_NA && interface < PHY_INTERFACE_MODE_MAX ? phy_mode_names[interface]
										 : "unknown";
}
