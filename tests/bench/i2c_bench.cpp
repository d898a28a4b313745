// I2C benchmarks: one byte of a TWSI write as the mv64xxx driver's
// interrupt handler moves its state machine (the "data sent, acknowledged"
// status answered with the next byte), its registers memory of the
// benchmark's own; and an SMBus byte-data read through the core on an
// adapter of the benchmark's own whose transfer only answers the two
// messages, so the figure is the core's beyond the bus steps.
#include "bench.h"
#include "../../drivers/i2c/busses/i2c-mv64xxx.h"
#include "../../drivers/i2c/i2c-core.h"

#include <ovrin/err.h>
#include <ovrin/i2c.h>
#include <ovrin/i2c_smbus.h>
#include <ovrin/string.h>

namespace {

constexpr unsigned rounds = 256;
constexpr u32 IFLG = 0x08, CONTROL = 0x08 / 4, STATUS = 0x0c / 4;

alignas(16) u32 twsi[8];

int answer(struct i2c_adapter *, struct i2c_msg *msgs, int num)
{
	msgs[num - 1].buf[0] = 0x5a;
	return num;
}

u32 funcs(struct i2c_adapter *)
{
	return I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
}

} // namespace

OVTEST(bench, twsi_byte_interrupt)
{
	static u8 bytes[rounds + 1];
	static struct i2c_msg msg = {.addr = 0x50, .flags = 0, .len = rounds + 1, .buf = bytes};
	static struct mv64xxx_i2c_data d;
	memset(twsi, 0, sizeof twsi);
	d = {};
	spin_lock_init(&d.lock);
	d.reg_base = twsi;
	d.reg_offsets = {.addr = 0x00,
			 .ext_addr = 0x10,
			 .data = 0x04,
			 .control = 0x08,
			 .status = 0x0c,
			 .clock = 0x0c,
			 .soft_reset = 0x1c};
	d.cntl_bits = 0x40 | 0x80 | 0x04;
	d.msg = &msg;
	d.state = MV64XXX_I2C_STATE_WAITING_FOR_SLAVE_ACK;
	d.bytes_left = rounds;
	twsi[STATUS] = MV64XXX_I2C_STATUS_MAST_WR_ACK;
	irqreturn_t r = IRQ_HANDLED;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		twsi[CONTROL] |= IFLG;
		if (mv64xxx_i2c_intr(0, &d) != IRQ_HANDLED)
			r = IRQ_NONE;
	}
	ovbench_stop("i2c.twsi_byte_interrupt", rounds, "byte");
	EXPECT_EQ(r, IRQ_HANDLED);
	EXPECT_EQ(d.byte_posn, rounds);
	EXPECT_EQ(d.state, u32(MV64XXX_I2C_STATE_WAITING_FOR_SLAVE_ACK));
}

OVTEST(bench, i2c_smbus_read_byte_data)
{
	ovbench_driver_model();
	static bool core_up;
	if (!core_up) {
		ASSERT_EQ(i2c_core_init(), 0);
		core_up = true;
	}
	static struct i2c_algorithm algo;
	static struct i2c_adapter adap;
	algo.master_xfer = answer;
	algo.functionality = funcs;
	adap = {};
	adap.algo = &algo;
	adap.nr = -1;
	strscpy(adap.name, "i2cbench adapter", sizeof adap.name);
	ASSERT_EQ(i2c_add_adapter(&adap), 0);
	struct i2c_board_info info = {};
	strscpy(info.type, "i2cbench-chip", sizeof info.type);
	info.addr = 0x50;
	struct i2c_client *client = i2c_new_client_device(&adap, &info);
	ASSERT_TRUE(!IS_ERR(client));

	int v = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		v |= i2c_smbus_read_byte_data(client, 0x10);
	ovbench_stop("i2c.smbus_read_byte_data", rounds, "read");
	EXPECT_EQ(v, 0x5a);

	i2c_unregister_device(client);
	i2c_del_adapter(&adap);
}
