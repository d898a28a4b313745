// Devices of an MDIO bus declared by board code before the bus exists: a
// record names the bus by its id and the device by its address there and
// the driver that is to bind to it.
#pragma once

#include <ovrin/compiler.h>

#define MDIO_NAME_SIZE 32

struct mdio_board_info {
	const char *bus_id;
	char modalias[MDIO_NAME_SIZE];
	int mdio_addr;
	const void *platform_data;
};

__BEGIN_DECLS
// Keeps copies of n records (0, or -ENOMEM).
int mdiobus_register_board_info(const struct mdio_board_info *info, unsigned int n);
__END_DECLS
