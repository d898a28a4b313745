// The I2C message events and their key: the four share one key that
// __i2c_transfer tests before it walks a transfer's messages, counted up
// and down as each event gets or loses its first probe.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/i2c.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_i2c.h>

DEFINE_STATIC_KEY_FALSE(i2c_trace_msg_key);

extern "C" int i2c_transfer_trace_reg(void)
{
	static_branch_inc(&i2c_trace_msg_key);
	return 0;
}

extern "C" void i2c_transfer_trace_unreg(void)
{
	static_branch_dec(&i2c_trace_msg_key);
}

#define I2C_MSG_PROTO (const struct i2c_adapter *adap, const struct i2c_msg *msg, int num)
DEFINE_TRACEPOINT_FN(i2c_write, i2c_transfer_trace_reg, i2c_transfer_trace_unreg);
DEFINE_TRACEPOINT_ITER(i2c_write, I2C_MSG_PROTO, (adap, msg, num))
DEFINE_TRACEPOINT_FN(i2c_read, i2c_transfer_trace_reg, i2c_transfer_trace_unreg);
DEFINE_TRACEPOINT_ITER(i2c_read, I2C_MSG_PROTO, (adap, msg, num))
DEFINE_TRACEPOINT_FN(i2c_reply, i2c_transfer_trace_reg, i2c_transfer_trace_unreg);
DEFINE_TRACEPOINT_ITER(i2c_reply, I2C_MSG_PROTO, (adap, msg, num))
DEFINE_TRACEPOINT_FN(i2c_result, i2c_transfer_trace_reg, i2c_transfer_trace_unreg);
DEFINE_TRACEPOINT_ITER(i2c_result, (const struct i2c_adapter *adap, int num, int ret), (adap, num, ret))

// A message with its bytes: those to send (i2c_write), those received
// (i2c_reply); num is the message's place in the transfer.
#define I2C_DATA_FIELDS(F)                                                                              \
	F(field, "int", int, adapter_nr, adap->nr)                                                       \
	F(field, "__u16", u16, msg_nr, u16(num))                                                         \
	F(field, "__u16", u16, addr, msg->addr)                                                          \
	F(field, "__u16", u16, flags, msg->flags)                                                        \
	F(field, "__u16", u16, len, msg->len)                                                            \
	F(bytes, "__data_loc __u8[]", buf, msg->buf, msg->len)
TRACE_CLASS(i2c_data, "i2c", I2C_MSG_PROTO, I2C_DATA_FIELDS, "i2c-%d #%u a=%03x f=%04x l=%u [%*phD]",
	    REC->adapter_nr, REC->msg_nr, REC->addr, REC->flags, REC->len, REC->len, __get_dynamic_array(buf));
TRACE_EVENT_OF(i2c_data, i2c_write);
TRACE_EVENT_OF(i2c_data, i2c_reply);

#define I2C_READ_FIELDS(F)                                                                              \
	F(field, "int", int, adapter_nr, adap->nr)                                                       \
	F(field, "__u16", u16, msg_nr, u16(num))                                                         \
	F(field, "__u16", u16, addr, msg->addr)                                                          \
	F(field, "__u16", u16, flags, msg->flags)                                                        \
	F(field, "__u16", u16, len, msg->len)
TRACE_CLASS(i2c_read, "i2c", I2C_MSG_PROTO, I2C_READ_FIELDS, "i2c-%d #%u a=%03x f=%04x l=%u", REC->adapter_nr,
	    REC->msg_nr, REC->addr, REC->flags, REC->len);
TRACE_EVENT_OF(i2c_read, i2c_read);

#define I2C_RESULT_FIELDS(F)                                                                            \
	F(field, "int", int, adapter_nr, adap->nr)                                                       \
	F(field, "__u16", u16, nr_msgs, u16(num))                                                        \
	F(field, "__s16", s16, ret, s16(ret))
TRACE_CLASS(i2c_result, "i2c", (const struct i2c_adapter *adap, int num, int ret), I2C_RESULT_FIELDS,
	    "i2c-%d n=%u ret=%d", REC->adapter_nr, REC->nr_msgs, REC->ret);
TRACE_EVENT_OF(i2c_result, i2c_result);
// clang-format on
