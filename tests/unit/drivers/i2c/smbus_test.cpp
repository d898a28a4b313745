// The SMBus layer against an adapter of the tests' own (i2c_fixture.h):
// the emulation's packet error code and block counts, and alerts read
// from the alert response address and handed to the answering client's
// driver.
#include "i2c_fixture.h"

using i2ctest::fake;
using i2ctest::irq_chip_driver;
using i2ctest::ready;

OVTEST(smbus, packet_error_code)
{
	// The CRC-8 check value of the polynomial x^8 + x^2 + x + 1.
	EXPECT_EQ(i2c_smbus_pec(0, reinterpret_cast<const u8 *>("123456789"), 9), 0xf4);

	fake f(24);
	ASSERT_EQ(f.add(), 0);
	struct i2c_client *c = f.client("pecchip", 0x50, I2C_CLIENT_PEC);
	ASSERT_TRUE(!(IS_ERR(c)));
	// A write carries the code of the address byte and the data.
	EXPECT_EQ(i2c_smbus_write_byte_data(c, 0x10, 0xab), 0);
	const u8 sent[] = {0xa0, 0x10, 0xab};
	EXPECT_EQ(f.regs[0x11], i2c_smbus_pec(0, sent, 3));
	EXPECT_EQ(f.regs[0x10], 0xab);

	// A read is checked against the code of both messages.
	const u8 wr[] = {0xa0, 0x20}, rd[] = {0xa1, 0x5a};
	f.regs[0x20] = 0x5a;
	f.regs[0x21] = i2c_smbus_pec(i2c_smbus_pec(0, wr, 2), rd, 2);
	EXPECT_EQ(i2c_smbus_read_byte_data(c, 0x20), 0x5a);
	f.regs[0x21] ^= 1;
	EXPECT_EQ(i2c_smbus_read_byte_data(c, 0x20), -EBADMSG);
}

OVTEST(smbus, block_counts_and_protocols)
{
	fake f(25);
	ASSERT_EQ(f.add(), 0);
	struct i2c_client *c = f.client("blockchip", 0x50);
	ASSERT_TRUE(!(IS_ERR(c)));
	for (int i = 0; i < 40; i++)
		f.regs[0x40 + i] = u8(i + 1);

	u8 out[40];
	f.block_count = 4;
	EXPECT_EQ(i2c_smbus_read_block_data(c, 0x40, out), 4);
	EXPECT_EQ(out[0], 1);
	EXPECT_EQ(out[3], 4);

	f.block_count = 33;
	ovtest_capture_start();
	EXPECT_EQ(i2c_smbus_read_block_data(c, 0x40, out), -EPROTO);
	ovtest_capture_stop();
	EXPECT_LOGGED("Invalid block size returned: 33");

	// A length of 40 is cut to 32 (command, count, 32 bytes).
	static u8 in[40];
	memset(in, 0x77, sizeof in);
	EXPECT_EQ(i2c_smbus_write_block_data(c, 0x80, 40, in), 0);
	EXPECT_EQ(f.regs[0x81], 0x77);
	EXPECT_EQ(f.regs[0x80 + 32], 0x77);
	EXPECT_EQ(f.regs[0x80 + 33], 0);

	union i2c_smbus_data d = {};
	ovtest_capture_start();
	EXPECT_EQ(i2c_smbus_xfer(&f.adap, 0x50, 0, I2C_SMBUS_READ, 0, I2C_SMBUS_I2C_BLOCK_BROKEN, &d), -EOPNOTSUPP);
	ovtest_capture_stop();
	EXPECT_LOGGED("Unsupported transaction 6");

	// An absent chip's error comes through.
	f.chip = 0x51;
	EXPECT_EQ(i2c_smbus_read_byte_data(c, 0), -ENXIO);
}

namespace {

// A bus whose only answering device is the alert response address, giving
// the queued answers one by one and then no acknowledge.
struct alert_bus {
	struct i2c_adapter adap = {};
	struct i2c_algorithm algo = {};
	u8 answers[4] = {};
	int count = 0;
	int next = 0;

	static int xfer(struct i2c_adapter *a, struct i2c_msg *msgs, int num)
	{
		alert_bus *b = container_of(a, alert_bus, adap);
		if (num != 1 || msgs[0].addr != 0x0c || !(msgs[0].flags & I2C_M_RD) || b->next >= b->count)
			return -ENXIO;
		msgs[0].buf[0] = b->answers[b->next++];
		return 1;
	}

	static u32 func(struct i2c_adapter *) { return I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL; }

	alert_bus()
	{
		ready();
		algo.master_xfer = xfer;
		algo.functionality = func;
		adap.algo = &algo;
		adap.nr = 27;
		strscpy(adap.name, "i2ctest alert bus", sizeof adap.name);
	}
};

} // namespace

// The alert client reads the alert response address until it is quiet and
// hands each alert to the driver of the client at the answered address;
// an unknown address, a driver without the hook and a device that keeps
// answering after it was told are reported and left.
OVTEST(smbus, alerts_reach_the_client_at_the_answered_address)
{
	alert_bus bus;
	ASSERT_EQ(i2c_add_numbered_adapter(&bus.adap), 0);
	static struct i2c_smbus_alert_setup setup;
	setup = {};
	struct i2c_client *ara = i2c_new_smbus_alert_device(&bus.adap, &setup);
	ASSERT_TRUE(!IS_ERR(ara));
	EXPECT_STREQ(ara->name, "smbus_alert");
	EXPECT_EQ(ara->addr, 0x0c);
	EXPECT_TRUE(ara->dev.driver != nullptr);

	irq_chip_driver d;
	ASSERT_EQ(i2c_register_driver(nullptr, &d.drv), 0);
	struct i2c_board_info info = {};
	strscpy(info.type, "irqchip", sizeof info.type);
	info.addr = 0x2a;
	struct i2c_client *c = i2c_new_client_device(&bus.adap, &info);
	info.addr = 0x2b;
	struct i2c_client *unbound = i2c_new_client_device(&bus.adap, &info);
	ASSERT_TRUE(!IS_ERR(c) && !IS_ERR(unbound));
	i2c_del_driver(&d.drv); // both unbound
	ASSERT_EQ(i2c_register_driver(nullptr, &d.drv), 0);
	device_release_driver(&unbound->dev);

	static const struct {
		const char *what;
		u8 answers[3];
		int count;
		int delivered;
		unsigned int data;  // ~0: the hook is not called
		const char *logged; // the report, when there is one
	} cases[] = {
		{"alert with the low bit set", {0x2a << 1 | 1}, 1, 1, 1, nullptr},
		{"alert with the low bit clear", {0x2a << 1}, 1, 1, 0, nullptr},
		{"unknown address", {0x33 << 1}, 1, 0, ~0u, "unknown address 0x33"},
		{"client without a driver", {0x2b << 1}, 1, 0, ~0u, nullptr},
		{"unknown, then a known one", {0x33 << 1, 0x2a << 1 | 1}, 2, 1, 1, "unknown address 0x33"},
		{"a device that never lets go",
		 {0x2a << 1, 0x2a << 1, 0x2a << 1},
		 3,
		 1,
		 0,
		 "Duplicate SMBALERT# from dev 0x2a"},
		{"no answer", {}, 0, 0, ~0u, nullptr},
	};
	for (const auto &k : cases) {
		printk("i2ctest: %s\n", k.what);
		ovtest_capture_start();
		memcpy(bus.answers, k.answers, sizeof k.answers);
		bus.count = k.count;
		bus.next = 0;
		irq_chip_driver::alerted = nullptr;
		irq_chip_driver::alert_data = ~0u;
		EXPECT_EQ(i2c_handle_smbus_alert(ara), k.delivered);
		EXPECT_EQ(irq_chip_driver::alerted, k.data == ~0u ? nullptr : c);
		EXPECT_EQ(irq_chip_driver::alert_data, k.data);
		EXPECT_LE(bus.next, 2 < k.count ? 2 : k.count);
		if (k.logged)
			EXPECT_LOGGED(k.logged);
		ovtest_capture_stop();
	}

	// A driver without the hook is told nothing.
	i2c_del_driver(&d.drv);
	irq_chip_driver nohook(false);
	ASSERT_EQ(i2c_register_driver(nullptr, &nohook.drv), 0);
	bus.answers[0] = 0x2a << 1;
	bus.count = 1;
	bus.next = 0;
	EXPECT_EQ(i2c_handle_smbus_alert(ara), 0);
	EXPECT_EQ(irq_chip_driver::alerted, nullptr);

	i2c_del_driver(&nohook.drv);
	i2c_unregister_device(c);
	i2c_unregister_device(unbound);
	i2c_unregister_device(ara);
	i2c_del_adapter(&bus.adap);
}
