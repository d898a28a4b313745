// SPI devices as boards describe them: the driver's name, its bus, chip
// select and clock.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define SPI_NAME_SIZE 32

struct spi_board_info {
	char modalias[SPI_NAME_SIZE];
	const void *platform_data;
	u32 max_speed_hz;
	u16 bus_num;
	u16 chip_select;
	u32 mode;
	int irq;
};

__BEGIN_DECLS
// Copies the records: 0, or -ENOMEM.
int spi_register_board_info(const struct spi_board_info *info, unsigned int n);
__END_DECLS
