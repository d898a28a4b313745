// The SMBus protocol layer over the I2C core: transactions by protocol
// number, run natively by the adapter or emulated with I2C messages,
// with the packet error code, and the convenience calls of client drivers.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/i2c.h>
#include <ovrin/types.h>

#define I2C_SMBUS_BLOCK_MAX 32

union i2c_smbus_data {
	u8 byte;
	u16 word;
	u8 block[I2C_SMBUS_BLOCK_MAX + 2]; // block[0] is the length; one more for PEC
};

#define I2C_SMBUS_READ 1
#define I2C_SMBUS_WRITE 0

#define I2C_SMBUS_QUICK 0
#define I2C_SMBUS_BYTE 1
#define I2C_SMBUS_BYTE_DATA 2
#define I2C_SMBUS_WORD_DATA 3
#define I2C_SMBUS_PROC_CALL 4
#define I2C_SMBUS_BLOCK_DATA 5
#define I2C_SMBUS_I2C_BLOCK_BROKEN 6
#define I2C_SMBUS_BLOCK_PROC_CALL 7
#define I2C_SMBUS_I2C_BLOCK_DATA 8

// The end of a list of addresses to probe.
#define I2C_CLIENT_END 0xfffeU

__BEGIN_DECLS
s32 i2c_smbus_xfer(struct i2c_adapter *adapter, u16 addr, unsigned short flags, char read_write, u8 command,
		   int protocol, union i2c_smbus_data *data);
s32 __i2c_smbus_xfer(struct i2c_adapter *adapter, u16 addr, unsigned short flags, char read_write, u8 command,
		     int protocol, union i2c_smbus_data *data);
u8 i2c_smbus_pec(u8 crc, const u8 *p, size_t count);
s32 i2c_smbus_read_byte(const struct i2c_client *client);
s32 i2c_smbus_write_byte(const struct i2c_client *client, u8 value);
s32 i2c_smbus_read_byte_data(const struct i2c_client *client, u8 command);
s32 i2c_smbus_write_byte_data(const struct i2c_client *client, u8 command, u8 value);
s32 i2c_smbus_read_word_data(const struct i2c_client *client, u8 command);
s32 i2c_smbus_write_word_data(const struct i2c_client *client, u8 command, u16 value);
s32 i2c_smbus_read_block_data(const struct i2c_client *client, u8 command, u8 *values);
s32 i2c_smbus_write_block_data(const struct i2c_client *client, u8 command, u8 length, const u8 *values);
s32 i2c_smbus_read_i2c_block_data(const struct i2c_client *client, u8 command, u8 length, u8 *values);
s32 i2c_smbus_write_i2c_block_data(const struct i2c_client *client, u8 command, u8 length, const u8 *values);
s32 i2c_smbus_read_i2c_block_data_or_emulated(const struct i2c_client *client, u8 command, u8 length, u8 *values);

// The SMBus alert line: its client answers at the alert response address
// with the address of a device that pulled the line.
struct i2c_smbus_alert_setup {
	int irq; // the alert line's interrupt; 0 when the bus driver reports alerts itself
};
struct i2c_client *i2c_new_smbus_alert_device(struct i2c_adapter *adapter, struct i2c_smbus_alert_setup *setup);
// Reads the alert response address until no device answers and hands
// each alert to the driver of the client at the answered address; the
// number of alerts delivered.
int i2c_handle_smbus_alert(struct i2c_client *ara);
__END_DECLS
