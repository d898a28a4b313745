// The I2C core against an adapter of the tests' own (i2c_fixture.h):
// client addresses and the busy check, scanned creation, the device ID,
// firmware timings, look-ups by node, the "new_device" and
// "delete_device" files, board records, transfers with retries and
// quirks, bus recovery, host notify and wake-up interrupts; and the
// i2c-dev timeout and the mv64xxx controller's baud factors.
#include "i2c_fixture.h"

using i2ctest::fake;
using i2ctest::irq_chip_driver;
using i2ctest::ready;

OVTEST(i2c, client_addresses_and_the_busy_check)
{
	fake f(20);
	ASSERT_EQ(f.add(), 0);
	const struct {
		const char *row;
		u16 addr, flags;
		int ret;
		const char *name;
		const char *logged;
	} rows[] = {
		{"7-bit", 0x50, 0, 0, "20-0050", nullptr},
		{"the same again", 0x50, 0, -EBUSY, nullptr, "Failed to register i2c client chip at 0x50 (-16)"},
		{"ten-bit at the same number", 0x50, I2C_CLIENT_TEN, 0, "20-a050", nullptr},
		{"own-slave at the same number", 0x50, I2C_CLIENT_SLAVE, 0, "20-1050", nullptr},
		{"ten-bit up to 0x3ff", 0x3ff, I2C_CLIENT_TEN, 0, "20-a3ff", nullptr},
		{"ten-bit beyond", 0x400, I2C_CLIENT_TEN, -EINVAL, nullptr, "Invalid 10-bit I2C address 0x400"},
		{"7-bit beyond", 0x80, 0, -EINVAL, nullptr, "Invalid 7-bit I2C address 0x80"},
		{"7-bit zero", 0, 0, -EINVAL, nullptr, "Invalid 7-bit I2C address 0x00"},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		ovtest_capture_start();
		struct i2c_client *c = f.client("chip", r.addr, r.flags);
		ovtest_capture_stop();
		if (r.ret) {
			ASSERT_TRUE(IS_ERR(c));
			EXPECT_EQ(PTR_ERR(c), r.ret);
		} else {
			ASSERT_TRUE(!(IS_ERR(c)));
			EXPECT_STREQ(dev_name(&c->dev), r.name);
		}
		if (r.logged)
			EXPECT_LOGGED(r.logged);
	}
	t->context = nullptr;
}

// Scanned creation walks the list: an invalid address is skipped with a
// warning, one nobody answers and a busy one are passed over, and the
// first that answers gets the client.
OVTEST(i2c, scanned_devices_take_the_first_free_answering_address)
{
	fake f(21);
	ASSERT_EQ(f.add(), 0);
	const unsigned short list[] = {0x05, 0x48, 0x50, 0x51, I2C_CLIENT_END};
	struct i2c_board_info info = {};
	strscpy(info.type, "scanned", sizeof info.type);
	ovtest_capture_start();
	struct i2c_client *c = i2c_new_scanned_device(&f.adap, &info, list, nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("Invalid 7-bit address 0x05");
	ASSERT_TRUE(!IS_ERR(c));
	EXPECT_EQ(c->addr, 0x50);
	EXPECT_EQ(info.addr, 0x50);
	// 0x50 is taken now, and 0x51 does not answer a quick read either.
	struct i2c_client *again = i2c_new_scanned_device(&f.adap, &info, list, i2c_probe_func_quick_read);
	ASSERT_TRUE(IS_ERR(again));
	EXPECT_EQ(PTR_ERR(again), -ENODEV);
	i2c_unregister_device(c);
}

// The SMBus device ID comes from the reserved address 0x7c, asked with
// the client's address shifted left as the command byte.
OVTEST(i2c, device_id_query)
{
	fake f(22);
	ASSERT_EQ(f.add(), 0);
	struct i2c_client *c = f.client("chip", 0x50);
	ASSERT_TRUE(!IS_ERR(c));
	f.chip = 0x7c;
	f.regs[0xa0] = 0x12;
	f.regs[0xa1] = 0x34;
	f.regs[0xa2] = 0x5e;
	struct i2c_device_identity id = {};
	ASSERT_EQ(i2c_get_device_id(c, &id), 0);
	EXPECT_EQ(id.manufacturer_id, 0x123);
	EXPECT_EQ(id.part_id, 0x8b);
	EXPECT_EQ(id.die_revision, 6);
	f.chip = 0x50;
	EXPECT_EQ(i2c_get_device_id(c, &id), -ENXIO);
	f.algo.functionality = [](struct i2c_adapter *) -> u32 { return I2C_FUNC_I2C; };
	EXPECT_EQ(i2c_get_device_id(c, &id), -EOPNOTSUPP);
}

// Timings from firmware properties; the frequency read decides the
// defaults of the rise and fall times, and the SDA fall time follows the
// SCL one.
OVTEST(i2c, firmware_timings)
{
	ready();
	if (!kernel_kobj)
		kernel_kobj = kobject_create_and_add("kernel", nullptr);
	software_node_init();
	static const struct property_entry fast_props[] = {
		{.name = "clock-frequency",
		 .length = 4,
		 .is_inline = true,
		 .type = DEV_PROP_U32,
		 .value = {.u32_data = {1000000, 0}}},
		{.name = "i2c-sda-hold-time-ns",
		 .length = 4,
		 .is_inline = true,
		 .type = DEV_PROP_U32,
		 .value = {.u32_data = {250, 0}}},
		{},
	};
	static const struct software_node fast = {.name = "i2ctest-fast", .parent = nullptr, .properties = fast_props};
	ASSERT_EQ(software_node_register(&fast), 0);
	// Only its firmware node is looked at.
	static struct device dev;
	dev.fwnode = nullptr;

	struct i2c_timings tm;
	memset(&tm, 0xee, sizeof tm);
	i2c_parse_fw_timings(&dev, &tm, true);
	EXPECT_EQ(tm.bus_freq_hz, 100000u);
	EXPECT_EQ(tm.scl_rise_ns, 1000u);
	EXPECT_EQ(tm.scl_fall_ns, 300u);
	EXPECT_EQ(tm.sda_fall_ns, 300u);
	EXPECT_EQ(tm.sda_hold_ns, 0u);

	dev.fwnode = software_node_fwnode(&fast);
	memset(&tm, 0, sizeof tm);
	i2c_parse_fw_timings(&dev, &tm, true);
	EXPECT_EQ(tm.bus_freq_hz, 1000000u);
	EXPECT_EQ(tm.scl_rise_ns, 120u);
	EXPECT_EQ(tm.scl_fall_ns, 120u);
	EXPECT_EQ(tm.sda_fall_ns, 120u);
	EXPECT_EQ(tm.sda_hold_ns, 250u);

	// Without defaults a missing property leaves its field alone.
	memset(&tm, 0xee, sizeof tm);
	i2c_parse_fw_timings(&dev, &tm, false);
	EXPECT_EQ(tm.bus_freq_hz, 1000000u);
	EXPECT_EQ(tm.sda_hold_ns, 250u);
	EXPECT_EQ(tm.scl_rise_ns, 0xeeeeeeeeu);
	dev.fwnode = nullptr;
	software_node_unregister(&fast);
}

namespace {
int bind_chip(struct i2c_client *)
{
	return 0;
}
} // namespace

// Adapters and clients found by their device-tree nodes (a client's node
// is no adapter's), the match data of a bound driver's id entry, and an
// ancillary client at its default address when the node names none.
OVTEST(i2c, lookups_by_node_match_data_and_ancillary_clients)
{
	static struct device_node bus_node, chip_node, other_node;
	fake f(23);
	f.adap.dev.of_node = &bus_node;
	ASSERT_EQ(f.add(), 0);
	struct i2c_board_info info = {};
	strscpy(info.type, "chip", sizeof info.type);
	info.addr = 0x50;
	info.of_node = &chip_node;
	struct i2c_client *c = i2c_new_client_device(&f.adap, &info);
	ASSERT_TRUE(!IS_ERR(c));

	struct i2c_client *found = of_find_i2c_device_by_node(&chip_node);
	EXPECT_EQ(found, c);
	if (found)
		put_device(&found->dev);
	EXPECT_EQ(of_find_i2c_device_by_node(&bus_node), nullptr);
	struct i2c_adapter *a = of_find_i2c_adapter_by_node(&bus_node);
	EXPECT_EQ(a, &f.adap);
	if (a)
		put_device(&a->dev);
	EXPECT_EQ(of_find_i2c_adapter_by_node(&chip_node), nullptr);
	EXPECT_EQ(of_find_i2c_adapter_by_node(&other_node), nullptr);
	a = of_get_i2c_adapter_by_node(&bus_node);
	EXPECT_EQ(a, &f.adap);
	i2c_put_adapter(a);

	EXPECT_EQ(i2c_get_match_data(c), nullptr);
	static const struct i2c_device_id ids[] = {{"other", 1}, {"chip", 0x1234}, {}};
	static struct i2c_driver drv;
	drv = {};
	drv.driver.name = "i2ctest-chip";
	drv.probe_new = bind_chip;
	drv.id_table = ids;
	ASSERT_EQ(i2c_register_driver(nullptr, &drv), 0);
	EXPECT_TRUE(c->dev.driver != nullptr);
	EXPECT_EQ(reinterpret_cast<unsigned long>(i2c_get_match_data(c)), 0x1234ul);

	struct i2c_client *anc = i2c_new_ancillary_device(c, "secondary", 0x51);
	ASSERT_TRUE(!IS_ERR(anc));
	EXPECT_EQ(anc->addr, 0x51);
	EXPECT_STREQ(anc->name, "dummy");
	i2c_unregister_device(anc);
	i2c_del_driver(&drv);
	i2c_unregister_device(c);
}

OVTEST(i2c, new_device_and_delete_device)
{
	fake f(21);
	ASSERT_EQ(f.add(), 0);
	struct kobject *k = &f.adap.dev.kobj;
	const struct {
		const char *row;
		const char *text;
		ssize_t ret;
		const char *logged;
	} rows[] = {
		{"19 characters", "abcdefghijklmnopqrs 0x51\n", 25,
		 "new_device: Instantiated device abcdefghijklmnopqrs at 0x51"},
		{"20 characters", "abcdefghijklmnopqrst 0x52\n", -EINVAL, "new_device: Invalid device name"},
		{"no address", "chip\n", -EINVAL, "new_device: Missing parameters"},
		{"something after it", "chip 0x53x", -EINVAL, "new_device: Extra parameters"},
		{"no number", "chip zz", -EINVAL, "new_device: Can't parse I2C address"},
		{"ten-bit", "chip 0xa054\n", 12, "new_device: Instantiated device chip at 0x54"},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		ovtest_capture_start();
		EXPECT_EQ(dmtest::write(k, "new_device", r.text), r.ret);
		ovtest_capture_stop();
		EXPECT_LOGGED(r.logged);
	}
	t->context = nullptr;
	EXPECT_TRUE(dmtest::exists(k, "21-0051"));
	EXPECT_TRUE(dmtest::exists(k, "21-a054"));

	// Only what new_device made can be deleted there.
	ASSERT_TRUE(!(IS_ERR(f.client("board", 0x60))));
	ovtest_capture_start();
	EXPECT_EQ(dmtest::write(k, "delete_device", "0x60\n"), -ENOENT);
	ovtest_capture_stop();
	EXPECT_LOGGED("delete_device: Can't find device in list");
	EXPECT_EQ(dmtest::write(k, "delete_device", "0xa054\n"), 7);
	EXPECT_FALSE(dmtest::exists(k, "21-a054"));
	EXPECT_TRUE(dmtest::exists(k, "21-0060"));
}

OVTEST(i2c, board_records_make_clients_on_their_bus)
{
	static const struct i2c_board_info info[] = {{I2C_BOARD_INFO("i2ctest-rtc", 0x68)}};
	ASSERT_EQ(i2c_register_board_info(30, info, 1), 0);
	EXPECT_TRUE(__i2c_first_dynamic_bus_num >= 31);
	fake f(30);
	ASSERT_EQ(f.add(), 0);
	EXPECT_TRUE(dmtest::exists(&f.adap.dev.kobj, "30-0068"));
	// A dynamic number never falls on a described bus.
	fake g;
	ASSERT_EQ(g.add(), 0);
	EXPECT_TRUE(g.adap.nr >= 31);
	// A second adapter cannot take a number in use.
	fake h(30);
	ovtest_capture_start();
	EXPECT_EQ(h.add(), -EBUSY);
	ovtest_capture_stop();
	EXPECT_LOGGED("couldn't get idr");
}

OVTEST(i2c, transfers_retries_quirks_and_suspension)
{
	fake f(22);
	ASSERT_EQ(f.add(), 0);
	u8 b[4] = {};
	struct i2c_msg one[1] = {{.addr = 0x50, .flags = 0, .len = 1, .buf = b}};

	ovtest_capture_start();
	EXPECT_EQ(i2c_transfer(&f.adap, nullptr, 1), -EINVAL);
	EXPECT_EQ(i2c_transfer(&f.adap, one, 0), -EINVAL);
	ovtest_capture_stop();
	EXPECT_EQ(f.calls, 0);

	// Arbitration lost every time: one try and two retries.
	f.fail = -EAGAIN;
	f.adap.retries = 2;
	EXPECT_EQ(i2c_transfer(&f.adap, one, 1), -EAGAIN);
	EXPECT_EQ(f.calls, 3);
	f.fail = 0;
	f.adap.retries = 0;

	const struct {
		const char *row;
		u64 flags;
		u16 max_read_len, max_comb_2nd;
		int num;
		u16 len0, len1;
		bool read1;
		int ret;
		const char *logged;
	} rows[] = {
		{"three with combined only", I2C_AQ_COMB, 0, 0, 3, 1, 1, true, -EOPNOTSUPP,
		 "adapter quirk: too many messages (addr 0x0050, size 1, write)"},
		{"a combined pair beyond the read limit", I2C_AQ_COMB, 2, 4, 2, 1, 4, true, 2, nullptr},
		{"beyond the combined limit", I2C_AQ_COMB, 2, 3, 2, 1, 4, true, -EOPNOTSUPP,
		 "adapter quirk: msg too long (addr 0x0050, size 4, read)"},
		{"second must read", I2C_AQ_COMB | I2C_AQ_COMB_READ_SECOND, 0, 0, 2, 1, 1, false, -EOPNOTSUPP,
		 "2nd comb msg must be read"},
		{"zero-length write", I2C_AQ_NO_ZERO_LEN_WRITE, 0, 0, 1, 0, 0, false, -EOPNOTSUPP, "no zero length"},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		f.quirks = {};
		f.quirks.flags = r.flags;
		f.quirks.max_read_len = r.max_read_len;
		f.quirks.max_comb_2nd_msg_len = r.max_comb_2nd;
		f.adap.quirks = &f.quirks;
		struct i2c_msg m[3] = {
			{.addr = 0x50, .flags = 0, .len = r.len0, .buf = b},
			{.addr = 0x50, .flags = u16(r.read1 ? I2C_M_RD : 0), .len = r.len1, .buf = b},
			{.addr = 0x50, .flags = 0, .len = 1, .buf = b},
		};
		int before = f.calls;
		ovtest_capture_start();
		EXPECT_EQ(i2c_transfer(&f.adap, m, r.num), r.ret);
		ovtest_capture_stop();
		if (r.logged)
			EXPECT_LOGGED(r.logged);
		EXPECT_EQ(f.calls - before, r.ret < 0 ? 0 : 1);
	}
	t->context = nullptr;
	f.adap.quirks = nullptr;

	// A suspended adapter refuses without reaching the driver.
	f.adap.locked_flags = 1ul << I2C_ALF_IS_SUSPENDED;
	int before = f.calls;
	ovtest_capture_start();
	EXPECT_EQ(i2c_transfer(&f.adap, one, 1), -ESHUTDOWN);
	ovtest_capture_stop();
	EXPECT_LOGGED("Transfer while suspended");
	EXPECT_EQ(f.calls, before);
	f.adap.locked_flags = 0;
}

namespace {

// A bus whose SDA comes free after a given number of clock pulses (never
// for -1), counting every change of SCL.
struct line_bus {
	int scl = 1;
	int sda_frees_after = -1;
	int pulses = 0;
	int half_cycles = 0;
} lines;

int rec_get_scl(struct i2c_adapter *)
{
	return lines.scl;
}

void rec_set_scl(struct i2c_adapter *, int v)
{
	if (v != lines.scl)
		lines.half_cycles++;
	if (v && !lines.scl)
		lines.pulses++;
	lines.scl = v;
}

int rec_get_sda(struct i2c_adapter *)
{
	return lines.sda_frees_after >= 0 && lines.pulses >= lines.sda_frees_after;
}

} // namespace

OVTEST(i2c, generic_recovery_pulses_until_the_bus_is_free)
{
	const struct {
		const char *row;
		int frees_after;
		bool has_get_sda;
		int ret;
		int half_cycles;
	} rows[] = {
		{"free after the first pulse", 1, true, 0, 2},
		{"never free", -1, true, -EBUSY, 18},
		{"no way to look", -1, false, 0, 18},
	};
	fake f(23);
	static struct i2c_bus_recovery_info bri;
	for (const auto &r : rows) {
		t->context = r.row;
		bri = {};
		bri.recover_bus = i2c_generic_scl_recovery;
		bri.get_scl = rec_get_scl;
		bri.set_scl = rec_set_scl;
		bri.get_sda = r.has_get_sda ? rec_get_sda : nullptr;
		f.adap.bus_recovery_info = &bri;
		lines = {};
		lines.sda_frees_after = r.frees_after;
		EXPECT_EQ(i2c_recover_bus(&f.adap), r.ret);
		EXPECT_EQ(lines.half_cycles, r.half_cycles);
	}
	t->context = nullptr;
	f.adap.bus_recovery_info = nullptr;
	EXPECT_EQ(i2c_recover_bus(&f.adap), -EOPNOTSUPP);
}

OVTEST(i2c_dev, timeout_argument_does_not_wrap)
{
	const struct {
		unsigned long arg;
		int jiffies;
	} rows[] = {
		{5, int(msecs_to_jiffies(50))},
		{100, int(msecs_to_jiffies(1000))},
		// 429496730 × 10 wraps to 4 in 32 bits: it must stay long.
		{429496730ul, int(msecs_to_jiffies(0x7fffffffu))},
		{2147483647ul, int(msecs_to_jiffies(0x7fffffffu))},
	};
	for (const auto &r : rows)
		EXPECT_EQ(i2c_dev_timeout_jiffies(r.arg), r.jiffies);
	EXPECT_TRUE(i2c_dev_timeout_jiffies(429496730ul) > 1000 * HZ);
}

OVTEST(mv64xxx, baud_factors)
{
	const struct {
		const char *row;
		bool n_base_0;
		u32 hz, tclk;
		bool found;
		u8 m, n;
	} rows[] = {
		{"Marvell divider, 200 MHz: 96153 Hz", false, 100000, 200000000, true, 12, 3},
		{"Allwinner divider, 24 MHz: exact", true, 100000, 24000000, true, 11, 1},
		{"nothing slow enough", false, 100, 200000000, false, 0, 0},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		// Static: the record embeds a whole adapter.
		static struct mv64xxx_i2c_data d;
		d.clk_n_base_0 = r.n_base_0;
		d.freq_m = d.freq_n = 0xff;
		EXPECT_EQ(mv64xxx_find_baud_factors(&d, r.hz, r.tclk), r.found);
		if (r.found) {
			EXPECT_EQ(d.freq_m, r.m);
			EXPECT_EQ(d.freq_n, r.n);
		}
	}
	t->context = nullptr;
}

namespace {

// Bus drivers report host notify from their interrupt handler.
int host_notify(struct i2c_adapter *adap, unsigned short addr)
{
	ovrin::irq_save_guard irq;
	return i2c_handle_smbus_host_notify(adap, addr);
}

} // namespace

// A host-notify event runs the interrupt of the client at the notifying
// address; an address without a client, an adapter that cannot report
// them, a ten-bit client and a missing adapter get nothing.
OVTEST(i2c, host_notify_interrupts)
{
	fake f(24);
	f.extra_func = I2C_FUNC_SMBUS_HOST_NOTIFY;
	ASSERT_EQ(f.add(), 0);
	ASSERT_NE(f.adap.host_notify_domain, nullptr);
	fake plain(25);
	ASSERT_EQ(plain.add(), 0);
	EXPECT_EQ(plain.adap.host_notify_domain, nullptr);

	irq_chip_driver d;
	ASSERT_EQ(i2c_register_driver(nullptr, &d.drv), 0);
	struct i2c_client *c = f.client("irqchip", 0x2a, I2C_CLIENT_HOST_NOTIFY);
	struct i2c_client *ten = f.client("irqchip", 0x12a, I2C_CLIENT_HOST_NOTIFY | I2C_CLIENT_TEN);
	struct i2c_client *other = plain.client("irqchip", 0x2a, I2C_CLIENT_HOST_NOTIFY);
	ASSERT_TRUE(!IS_ERR(c) && !IS_ERR(ten) && !IS_ERR(other));
	EXPECT_TRUE(c->dev.driver != nullptr);
	EXPECT_GT(c->irq, 0);
	EXPECT_EQ(ten->irq, 0);
	EXPECT_EQ(other->irq, 0);

	EXPECT_EQ(host_notify(&f.adap, 0x2a), 0);
	EXPECT_EQ(irq_chip_driver::interrupts, 1);
	EXPECT_EQ(host_notify(&f.adap, 0x2b), -ENXIO);
	EXPECT_EQ(host_notify(&plain.adap, 0x2a), -ENXIO);
	EXPECT_EQ(host_notify(nullptr, 0x2a), -EINVAL);
	EXPECT_EQ(irq_chip_driver::interrupts, 1);

	// Unbound, the client's interrupt is forgotten; bound again it gets
	// the same mapping.
	int irq = c->irq;
	i2c_del_driver(&d.drv);
	EXPECT_EQ(c->irq, 0);
	ASSERT_EQ(i2c_register_driver(nullptr, &d.drv), 0);
	EXPECT_EQ(c->irq, irq);
	EXPECT_EQ(host_notify(&f.adap, 0x2a), 0);
	EXPECT_EQ(irq_chip_driver::interrupts, 2);

	i2c_unregister_device(c);
	i2c_unregister_device(ten);
	i2c_unregister_device(other);
	i2c_del_driver(&d.drv);
	i2c_del_adapter(&f.adap);
	f.registered = false;
	EXPECT_EQ(f.adap.host_notify_domain, nullptr);
	EXPECT_EQ(irq_get_irq_data(unsigned(irq)), nullptr);
}

// A client flagged for wake-up may wake the system by its interrupt while
// a driver is bound: not after a failed probe, not after removal.
OVTEST(i2c, wake_interrupt_follows_the_binding)
{
	fake f(26);
	ASSERT_EQ(f.add(), 0);
	irq_chip_driver d;
	d.drv.probe_new = nullptr; // bound without taking the interrupt
	d.drv.remove = nullptr;
	d.drv.probe = [](struct i2c_client *, const struct i2c_device_id *) { return irq_chip_driver::probe_result; };
	ASSERT_EQ(i2c_register_driver(nullptr, &d.drv), 0);

	struct i2c_board_info info = {};
	strscpy(info.type, "irqchip", sizeof info.type);
	info.addr = 0x40;
	info.flags = I2C_CLIENT_WAKE;
	info.irq = 77;
	struct i2c_client *wake = i2c_new_client_device(&f.adap, &info);
	info.addr = 0x41;
	info.flags = 0;
	struct i2c_client *plain = i2c_new_client_device(&f.adap, &info);
	ASSERT_TRUE(!IS_ERR(wake) && !IS_ERR(plain));
	EXPECT_TRUE(device_may_wakeup(&wake->dev));
	EXPECT_EQ(stub_wake_irq(&wake->dev), 77);
	EXPECT_FALSE(device_may_wakeup(&plain->dev));
	EXPECT_EQ(stub_wake_irq(&plain->dev), 0);

	i2c_del_driver(&d.drv);
	EXPECT_FALSE(device_can_wakeup(&wake->dev));
	EXPECT_EQ(stub_wake_irq(&wake->dev), 0);

	irq_chip_driver::probe_result = -EIO;
	ASSERT_EQ(i2c_register_driver(nullptr, &d.drv), 0);
	EXPECT_EQ(wake->dev.driver, nullptr);
	EXPECT_FALSE(device_can_wakeup(&wake->dev));
	EXPECT_EQ(stub_wake_irq(&wake->dev), 0);
	i2c_del_driver(&d.drv);
	i2c_unregister_device(wake);
	i2c_unregister_device(plain);
}
