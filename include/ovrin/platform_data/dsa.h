// An Ethernet switch wired to a host port, as board code describes it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define DSA_MAX_PORTS 12

struct device;
struct device_node;

struct dsa_chip_data {
	// The device the switch's management bus hangs off and the switch's
	// address on it.
	struct device *host_dev;
	int sw_addr;
	// Per port: the host device a CPU port is wired to, and the port's
	// name ("cpu" for the port to the host; none for an unused port).
	struct device *netdev[DSA_MAX_PORTS];
	int eeprom_len;
	struct device_node *of_node;
	const char *port_names[DSA_MAX_PORTS];
	struct device_node *port_dn[DSA_MAX_PORTS];
	// The port that leads to each other switch of a chain.
	s8 rtable[4];
};
