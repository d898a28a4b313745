// The SMBus events: a request before it reaches the bus (smbus_write with
// the data it sends, smbus_read), the data a read brought back
// (smbus_reply) and the request's result (smbus_result).  The protocol is
// shown by name.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/i2c.h>
#include <ovrin/i2c_smbus.h>
#include <ovrin/math.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_i2c.h>

#define SMBUS_PROTO                                                                                     \
	(const struct i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command,   \
	 int protocol, const union i2c_smbus_data *sdata)
#define SMBUS_ARGS (adap, addr, flags, read_write, command, protocol, sdata)
DEFINE_TRACEPOINT(smbus_write);
DEFINE_TRACEPOINT_ITER(smbus_write, SMBUS_PROTO, SMBUS_ARGS)
DEFINE_TRACEPOINT(smbus_reply);
DEFINE_TRACEPOINT_ITER(smbus_reply, SMBUS_PROTO, SMBUS_ARGS)
DEFINE_TRACEPOINT(smbus_read);
DEFINE_TRACEPOINT_ITER(smbus_read,
		       (const struct i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command,
			int protocol),
		       (adap, addr, flags, read_write, command, protocol))
DEFINE_TRACEPOINT(smbus_result);
DEFINE_TRACEPOINT_ITER(smbus_result,
		       (const struct i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command,
			int protocol, int res),
		       (adap, addr, flags, read_write, command, protocol, res))

namespace {
constexpr unsigned int smbus_buf_size = sizeof(union i2c_smbus_data);

// How many bytes of the data the request carries: the byte, the word, or
// a block with its count; a one-byte request reads its byte but sends it
// as the command.
unsigned int smbus_data_len(char read_write, int protocol, const union i2c_smbus_data *data)
{
	if (!data)
		return 0;
	switch (protocol) {
	case I2C_SMBUS_BYTE:
		return read_write == I2C_SMBUS_READ ? 1 : 0;
	case I2C_SMBUS_BYTE_DATA:
		return 1;
	case I2C_SMBUS_WORD_DATA:
	case I2C_SMBUS_PROC_CALL:
		return 2;
	case I2C_SMBUS_BLOCK_DATA:
	case I2C_SMBUS_BLOCK_PROC_CALL:
	case I2C_SMBUS_I2C_BLOCK_DATA:
		return ovrin::min(unsigned(data->block[0]) + 1, smbus_buf_size);
	default:
		return 0;
	}
}

// The record's copy of the data: its first len bytes, the rest zero.
auto smbus_fill(const union i2c_smbus_data *data, unsigned int len)
{
	return [=](u8 *buf) {
		memset(buf, 0, smbus_buf_size);
		if (len)
			memcpy(buf, data->block, len);
	};
}
} // namespace

#define SMBUS_DATA_FIELDS(F)                                                                            \
	F(field, "int", int, adapter_nr, adap->nr)                                                       \
	F(field, "__u16", u16, addr, addr)                                                               \
	F(field, "__u16", u16, flags, flags)                                                             \
	F(field, "__u8", u8, command, command)                                                           \
	F(field, "__u8", u8, len, u8(smbus_data_len(read_write, protocol, sdata)))                        \
	F(field, "__u32", u32, protocol, u32(protocol))                                                  \
	F(filled, "__u8[34]", u8, 34, buf, smbus_fill(sdata, e->len))
TRACE_CLASS(smbus_data, "smbus", SMBUS_PROTO, SMBUS_DATA_FIELDS, "i2c-%d a=%03x f=%04x c=%x %s l=%u [%*phD]",
	    REC->adapter_nr, REC->addr, REC->flags, REC->command,
	    __print_symbolic(REC->protocol, {0, "QUICK"}, {1, "BYTE"}, {2, "BYTE_DATA"}, {3, "WORD_DATA"},
			     {4, "PROC_CALL"}, {5, "BLOCK_DATA"}, {6, "I2C_BLOCK_BROKEN"}, {7, "BLOCK_PROC_CALL"},
			     {8, "I2C_BLOCK_DATA"}),
	    REC->len, REC->len, REC->buf);
TRACE_EVENT_OF(smbus_data, smbus_write);
TRACE_EVENT_OF(smbus_data, smbus_reply);

// The buffer is the request's (not filled in yet): kept zero.
#define SMBUS_READ_FIELDS(F)                                                                            \
	F(field, "int", int, adapter_nr, adap->nr)                                                       \
	F(field, "__u16", u16, flags, flags)                                                             \
	F(field, "__u16", u16, addr, addr)                                                               \
	F(field, "__u8", u8, command, command)                                                           \
	F(field, "__u32", u32, protocol, u32(protocol))                                                  \
	F(filled, "__u8[34]", u8, 34, buf, smbus_fill(nullptr, 0))
TRACE_CLASS(smbus_read,
	    "smbus",
	    (const struct i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command,
	     int protocol),
	    SMBUS_READ_FIELDS, "i2c-%d a=%03x f=%04x c=%x %s", REC->adapter_nr, REC->addr, REC->flags, REC->command,
	    __print_symbolic(REC->protocol, {0, "QUICK"}, {1, "BYTE"}, {2, "BYTE_DATA"}, {3, "WORD_DATA"},
			     {4, "PROC_CALL"}, {5, "BLOCK_DATA"}, {6, "I2C_BLOCK_BROKEN"}, {7, "BLOCK_PROC_CALL"},
			     {8, "I2C_BLOCK_DATA"}));
TRACE_EVENT_OF(smbus_read, smbus_read);

#define SMBUS_RESULT_FIELDS(F)                                                                          \
	F(field, "int", int, adapter_nr, adap->nr)                                                       \
	F(field, "__u16", u16, addr, addr)                                                               \
	F(field, "__u16", u16, flags, flags)                                                             \
	F(field, "__u8", u8, read_write, u8(read_write))                                                 \
	F(field, "__u8", u8, command, command)                                                           \
	F(field, "__s16", s16, res, s16(res))                                                            \
	F(field, "__u32", u32, protocol, u32(protocol))
TRACE_CLASS(smbus_result,
	    "smbus",
	    (const struct i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command,
	     int protocol, int res),
	    SMBUS_RESULT_FIELDS, "i2c-%d a=%03x f=%04x c=%x %s %s res=%d", REC->adapter_nr, REC->addr, REC->flags,
	    REC->command,
	    __print_symbolic(REC->protocol, {0, "QUICK"}, {1, "BYTE"}, {2, "BYTE_DATA"}, {3, "WORD_DATA"},
			     {4, "PROC_CALL"}, {5, "BLOCK_DATA"}, {6, "I2C_BLOCK_BROKEN"}, {7, "BLOCK_PROC_CALL"},
			     {8, "I2C_BLOCK_DATA"}),
	    REC->read_write == 0 ? "wr" : "rd", REC->res);
TRACE_EVENT_OF(smbus_result, smbus_result);
// clang-format on
