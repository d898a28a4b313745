// Platform data of the Marvell I2C controller: the clock dividers M and N
// of its bus clock and the transfer timeout in milliseconds.
#pragma once

#include <ovrin/types.h>

struct mv64xxx_i2c_pdata {
	u32 freq_m;
	u32 freq_n;
	u32 timeout;
};
