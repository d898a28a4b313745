// Test hooks of the I2C and SPI board-record stand-in (board_info.cpp).
#pragma once

#include <ovrin/i2c.h>
#include <ovrin/spi.h>

#define STUB_BOARD_INFO_MAX 16

struct stub_board_info_state {
	struct i2c_board_info i2c[STUB_BOARD_INFO_MAX];
	int i2c_bus[STUB_BOARD_INFO_MAX];
	unsigned int i2c_count;
	struct spi_board_info spi[STUB_BOARD_INFO_MAX];
	unsigned int spi_count;
};

__BEGIN_DECLS
extern struct stub_board_info_state stub_board_info;
__END_DECLS
