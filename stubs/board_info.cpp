// Stand-in for the I2C and SPI cores' board records until they are built:
// the records are kept in tables of their own, for the buses to come.
#include <ovrin/errno.h>
#include <ovrin/i2c.h>
#include <ovrin/spi.h>

#include "board_info.h"

extern "C" {

constinit struct stub_board_info_state stub_board_info;

int i2c_register_board_info(int busnum, const struct i2c_board_info *info, unsigned int n)
{
	if (n > STUB_BOARD_INFO_MAX - stub_board_info.i2c_count)
		return -ENOMEM;
	for (unsigned int i = 0; i < n; i++) {
		stub_board_info.i2c[stub_board_info.i2c_count] = info[i];
		stub_board_info.i2c_bus[stub_board_info.i2c_count++] = busnum;
	}
	return 0;
}

int spi_register_board_info(const struct spi_board_info *info, unsigned int n)
{
	if (n > STUB_BOARD_INFO_MAX - stub_board_info.spi_count)
		return -ENOMEM;
	for (unsigned int i = 0; i < n; i++)
		stub_board_info.spi[stub_board_info.spi_count++] = info[i];
	return 0;
}

} // extern "C"
