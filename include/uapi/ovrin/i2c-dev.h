/* The I2C adapters' character devices (/dev/i2c-N): the ioctl numbers
 * and the records they take, as user programs see them. */
#pragma once

#include "types.h"

#define I2C_RETRIES 0x0701
#define I2C_TIMEOUT 0x0702
#define I2C_SLAVE 0x0703
#define I2C_TENBIT 0x0704
#define I2C_FUNCS 0x0705
#define I2C_SLAVE_FORCE 0x0706
#define I2C_RDWR 0x0707
#define I2C_PEC 0x0708
#define I2C_SMBUS 0x0720

#define I2C_RDWR_IOCTL_MAX_MSGS 42

/* One message of a combined transfer; buf is the caller's buffer. */
struct i2c_dev_msg {
	__u16 addr;
	__u16 flags;
	__u16 len;
	__u32 buf;
};

struct i2c_rdwr_ioctl_data {
	__u32 msgs; /* struct i2c_dev_msg *: nmsgs of them */
	__u32 nmsgs;
};

struct i2c_smbus_ioctl_data {
	__u8 read_write;
	__u8 command;
	__u32 size;
	__u32 data; /* union of 34 bytes: byte, word or block */
};
