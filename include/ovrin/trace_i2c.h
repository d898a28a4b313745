// The I2C and SMBus trace events ("i2c" and "smbus" systems): each message
// of a transfer on its way out (i2c_write with its bytes, i2c_read), each
// read message's bytes on the way back (i2c_reply) and the transfer's
// result (i2c_result); an SMBus request (smbus_write, smbus_read), the data
// it read (smbus_reply) and its result (smbus_result).
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#pragma once

#include <ovrin/jump_label.h>
#include <ovrin/tracepoint.h>

struct i2c_adapter;
struct i2c_msg;
union i2c_smbus_data;

// On while any of the four message events is enabled: __i2c_transfer walks
// the messages for them only then.
DECLARE_STATIC_KEY_FALSE(i2c_trace_msg_key);

__BEGIN_DECLS
int i2c_transfer_trace_reg(void);
void i2c_transfer_trace_unreg(void);
__END_DECLS

DECLARE_TRACE_EVENT(i2c_write, (const struct i2c_adapter *adap, const struct i2c_msg *msg, int num),
		    (adap, msg, num))
DECLARE_TRACE_EVENT(i2c_read, (const struct i2c_adapter *adap, const struct i2c_msg *msg, int num),
		    (adap, msg, num))
DECLARE_TRACE_EVENT(i2c_reply, (const struct i2c_adapter *adap, const struct i2c_msg *msg, int num),
		    (adap, msg, num))
DECLARE_TRACE_EVENT(i2c_result, (const struct i2c_adapter *adap, int num, int ret), (adap, num, ret))

DECLARE_TRACE_EVENT(smbus_write,
		    (const struct i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command,
		     int protocol, const union i2c_smbus_data *data),
		    (adap, addr, flags, read_write, command, protocol, data))
DECLARE_TRACE_EVENT(smbus_read,
		    (const struct i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command,
		     int protocol),
		    (adap, addr, flags, read_write, command, protocol))
DECLARE_TRACE_EVENT(smbus_reply,
		    (const struct i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command,
		     int protocol, const union i2c_smbus_data *data),
		    (adap, addr, flags, read_write, command, protocol, data))
DECLARE_TRACE_EVENT(smbus_result,
		    (const struct i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command,
		     int protocol, int res),
		    (adap, addr, flags, read_write, command, protocol, res))
// clang-format on
