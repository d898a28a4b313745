// The SPI core, brought up once for every SPI benchmark of the image.
#pragma once

#include "../../drivers/spi/spi_internal.h"

inline int ovbench_spi_core(void)
{
	static bool up;
	if (up)
		return 0;
	int err = spi_core_init();
	up = !err;
	return err;
}
