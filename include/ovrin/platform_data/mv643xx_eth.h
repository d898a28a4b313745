// Platform data of the Marvell gigabit Ethernet controllers registered
// without a device tree: the record shared by a controller's ports and
// each port's own settings.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define MV643XX_ETH_SHARED_NAME "mv643xx_eth"
#define MV643XX_ETH_NAME "mv643xx_eth_port"
// A port without a PHY of its own (wired to a switch, say).
#define MV643XX_ETH_PHY_NONE 0xff
#define MV643XX_ETH_PHY_ADDR_DEFAULT 0
#define MV643XX_ETH_PHY_ADDR(x) (0x80 | (x))

struct platform_device;
struct device_node;

struct mv643xx_eth_shared_platform_data {
	// The largest frame whose transmit checksum the port may compute
	// (0: the driver's default).
	int tx_csum_limit;
};

struct mv643xx_eth_platform_data {
	// The controller's shared device, set when the port is registered.
	struct platform_device *shared;
	int port_number;
	int phy_addr;
	struct device_node *phy_node;
	// All zero: keep the address the boot loader programmed.
	u8 mac_addr[6];
	// Fixed link settings for a port without a PHY (0: autonegotiate).
	int speed;
	int duplex;
	int rx_queue_count;
	int tx_queue_count;
	int rx_queue_size;
	int tx_queue_size;
	unsigned long rx_sram_addr;
	int rx_sram_size;
	unsigned long tx_sram_addr;
	int tx_sram_size;
};
