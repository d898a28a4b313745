// I2C devices as boards describe them: the chip type, its address on the
// bus and its interrupt, registered per bus before the buses come up.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define I2C_NAME_SIZE 20

struct i2c_board_info {
	char type[I2C_NAME_SIZE];
	unsigned short flags;
	unsigned short addr;
	const char *dev_name;
	void *platform_data;
	int irq;
};

#define I2C_BOARD_INFO(dev_type, dev_addr) .type = dev_type, .addr = (dev_addr)

__BEGIN_DECLS
// Copies the records for bus busnum: 0, or -ENOMEM.
int i2c_register_board_info(int busnum, const struct i2c_board_info *info, unsigned int n);
__END_DECLS
