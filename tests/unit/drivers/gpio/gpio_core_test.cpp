// The GPIO core over the tests' chip: the number space (dynamic bases from
// the top, overlaps and empty chips refused whole), requests, values with
// active-low inversion and open-drain or open-source emulation, arrays
// through the fast path and across chips, and a chip removed under its
// consumers.
#include "gpio_fixture.h"

#include <ovrin/notifier.h>
#include <ovrin/seq_file.h>

using namespace gpio_test;

OVTEST(gpio_core, bases_from_the_top_and_overlaps)
{
	fake_chip a("a", -1, 32), b("b", -1, 32), c("c", -1, 32);
	ASSERT_EQ(a.add(), 0);
	ASSERT_EQ(b.add(), 0);
	ASSERT_EQ(c.add(), 0);
	EXPECT_EQ(a.gc.base, 480);
	EXPECT_EQ(b.gc.base, 448);
	EXPECT_EQ(c.gc.base, 416);
	fake_chip fixed("fixed", 0, 32);
	EXPECT_EQ(fixed.add(), 0);

	const struct {
		const char *row;
		int base;
		u16 ngpio;
		int result;
		const char *message;
	} rows[] = {
		{"overlaps c", 440, 16, -EBUSY, "GPIO integer space overlap, cannot add chip\n"},
		{"overlaps fixed", 31, 1, -EBUSY, "GPIO integer space overlap, cannot add chip\n"},
		{"no lines", -1, 0, -EINVAL, "(bad): tried to insert a GPIO chip with zero lines\n"},
		{"no room below", -1, 400, -ENOSPC, "gpiochip_find_base: cannot find free range\n"},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		fake_chip bad("bad", r.base, r.ngpio);
		ovtest_capture_start();
		EXPECT_EQ(bad.add(), r.result);
		ovtest_capture_stop();
		EXPECT_LOGGED(r.message);
		EXPECT_LOGGED("gpiochip_add_data_with_key: GPIOs");
		// Nothing of it stays: its numbers are the others' or nobody's.
		EXPECT_EQ(bad.gc.gpiodev, nullptr);
		EXPECT_EQ(gpiod_to_chip(gpio_to_desc(440)), &c.gc);
		EXPECT_EQ(gpiod_to_chip(gpio_to_desc(31)), &fixed.gc);
		EXPECT_EQ(gpio_to_desc(100), nullptr);
	}
	// The next dynamic chip goes just below the lowest one at the top.
	fake_chip d("d", -1, 8);
	ASSERT_EQ(d.add(), 0);
	EXPECT_EQ(d.gc.base, 408);
	// The hole a removed chip leaves at the top is the highest free block.
	b.remove();
	fake_chip e("e", -1, 32);
	ASSERT_EQ(e.add(), 0);
	EXPECT_EQ(e.gc.base, 448);
}

OVTEST(gpio_core, numbers_outside_every_chip)
{
	fake_chip big("big", 0, 600);
	ovtest_capture_start();
	ASSERT_EQ(big.add(), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("(big): line cnt 600 is greater than fast path cnt 512\n");
	big.remove();
	ovtest_capture_start();
	EXPECT_EQ(gpio_to_desc(5), nullptr);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("invalid GPIO"));
	ovtest_capture_start();
	EXPECT_EQ(gpio_to_desc(512), nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("invalid GPIO 512\n");
}

namespace {

struct counter {
	struct notifier_block nb {};
	unsigned long last = 0;
	unsigned int events = 0;
	static int call(struct notifier_block *nb, unsigned long what, void *)
	{
		counter *c = container_of(nb, counter, nb);
		c->last = what;
		c->events++;
		return NOTIFY_OK;
	}
	counter() { nb.notifier_call = call; }
};

} // namespace

OVTEST(gpio_core, requests)
{
	fake_chip chip("req", 0, 8);
	chip.refuse = 1u << 2;
	ASSERT_EQ(chip.add(), 0);
	chip.clear_log();
	counter events;
	ASSERT_EQ(blocking_notifier_chain_register(&chip.gc.gpiodev->notifier, &events.nb), 0);

	struct gpio_desc *d1 = chip.desc(1);
	ASSERT_EQ(gpiod_request(d1, "first"), 0);
	EXPECT_EQ(gpiod_request(d1, "second"), -EBUSY);
	EXPECT_STREQ(gpiochip_is_requested(&chip.gc, 1), "first");
	// The chip refuses line 2: it stays free.
	EXPECT_EQ(gpiod_request(chip.desc(2), "refused"), -EBUSY);
	EXPECT_EQ(gpiochip_is_requested(&chip.gc, 2), nullptr);
	EXPECT_EQ(gpiod_request(chip.desc(3), nullptr), 0);
	EXPECT_STREQ(gpiochip_is_requested(&chip.gc, 3), "?");
	EXPECT_EQ(gpiochip_is_requested(&chip.gc, 9), nullptr);

	// A free tells listeners even when the line was not requested.
	gpiod_free(chip.desc(4));
	EXPECT_EQ(events.events, 1u);
	EXPECT_EQ(events.last, (unsigned long)GPIOLINE_CHANGED_RELEASED);
	gpiod_free(d1);
	gpiod_free(chip.desc(3));
	EXPECT_EQ(gpiochip_is_requested(&chip.gc, 1), nullptr);
	EXPECT_EQ(events.events, 3u);
	EXPECT_STREQ(chip.log, "rdrrdff");
	blocking_notifier_chain_unregister(&chip.gc.gpiodev->notifier, &events.nb);

	// The descriptor checks: absent lines are fine, error pointers not.
	EXPECT_EQ(gpiod_direction_input(nullptr), 0);
	ovtest_capture_start();
	EXPECT_EQ(gpiod_direction_input(static_cast<struct gpio_desc *>(ERR_PTR(-ENOENT))), -ENOENT);
	ovtest_capture_stop();
	EXPECT_LOGGED("gpiod_direction_input: invalid GPIO (errorpointer)\n");
}

OVTEST(gpio_core, values_with_inversion_and_emulation)
{
	// Each row starts from an output line driven low and sets one value.
	const struct {
		const char *row;
		bool active_low, open_drain, open_source;
		int value;
		const char *ops; // chip calls
		bool out, high;	 // the line afterwards
	} rows[] = {
		{"plain", false, false, false, 1, "s", true, true},
		{"active low", true, false, false, 1, "s", true, false},
		{"active low 0", true, false, false, 0, "s", true, true},
		// Emulated open drain: low drives, high floats (an input).
		{"open drain, active low, 1", true, true, false, 1, "o", true, false},
		{"open drain, active low, 0", true, true, false, 0, "i", false, false},
		{"open drain 1", false, true, false, 1, "i", false, false},
		{"open source 1", false, false, true, 1, "o", true, true},
		{"open source 0", false, false, true, 0, "i", false, false},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		fake_chip chip("val", 0, 4);
		ASSERT_EQ(chip.add(), 0);
		struct gpio_desc *d = chip.desc(0);
		ASSERT_EQ(gpiod_request(d, "v"), 0);
		ASSERT_EQ(gpiod_direction_output_raw(d, 0), 0);
		if (r.active_low)
			set_bit(DESC_ACTIVE_LOW, &d->flags);
		if (r.open_drain)
			set_bit(DESC_OPEN_DRAIN, &d->flags);
		if (r.open_source)
			set_bit(DESC_OPEN_SOURCE, &d->flags);
		chip.clear_log();
		gpiod_set_value(d, r.value);
		EXPECT_STREQ(chip.log, r.ops);
		EXPECT_EQ(chip.is_out(0), r.out);
		if (r.out)
			EXPECT_EQ(chip.high(0), r.high);
		// The cached direction stays "out" while an open-drain line floats.
		EXPECT_TRUE(test_bit(DESC_IS_OUT, &d->flags));
		gpiod_free(d);
	}
}

OVTEST(gpio_core, directions_with_configuration)
{
	fake_chip chip("dir", 0, 4);
	ASSERT_EQ(chip.add(), 0);
	struct gpio_desc *d = chip.desc(1);
	ASSERT_EQ(gpiod_request(d, "d"), 0);
	set_bit(DESC_OPEN_DRAIN, &d->flags);
	set_bit(DESC_ACTIVE_LOW, &d->flags);
	// Open drain the chip cannot do: logical 0 is level 1, so it floats.
	chip.clear_log();
	EXPECT_EQ(gpiod_direction_output(d, 0), 0);
	EXPECT_STREQ(chip.log, "ci");
	EXPECT_EQ(chip.configs[0], pinconf_to_config_packed(PIN_CONFIG_DRIVE_OPEN_DRAIN, 0));
	EXPECT_TRUE(test_bit(DESC_IS_OUT, &d->flags));
	EXPECT_EQ(gpiod_get_direction(d), 0);
	// A chip that can: a real output at the level.
	chip.config_result = 0;
	chip.clear_log();
	EXPECT_EQ(gpiod_direction_output(d, 0), 0);
	EXPECT_STREQ(chip.log, "co");
	EXPECT_TRUE(chip.high(1));
	// Bias on input: pull-up is sent with argument 1.
	clear_bit(DESC_OPEN_DRAIN, &d->flags);
	set_bit(DESC_PULL_UP, &d->flags);
	chip.clear_log();
	EXPECT_EQ(gpiod_direction_input(d), 0);
	EXPECT_STREQ(chip.log, "ic");
	EXPECT_EQ(chip.configs[0], pinconf_to_config_packed(PIN_CONFIG_BIAS_PULL_UP, 1));
	EXPECT_FALSE(test_bit(DESC_IS_OUT, &d->flags));
	// Reads: the logical value inverts, errors do not.
	chip.level = 0;
	EXPECT_EQ(gpiod_get_value(d), 1);
	EXPECT_EQ(gpiod_get_raw_value(d), 0);
	chip.get_error = -EIO;
	EXPECT_EQ(gpiod_get_value(d), -EIO);
	// Without a get, an input cannot be made.
	chip.gc.get = nullptr;
	ovtest_capture_start();
	EXPECT_EQ(gpiod_direction_input(d), -EIO);
	ovtest_capture_stop();
	EXPECT_LOGGED("gpio-1 (d): gpiod_direction_input: missing get() but have direction_input()\n");
	gpiod_free(d);
}

OVTEST(gpio_core, arrays_and_their_fast_path)
{
	fake_chip a("chip-a", 0, 8), b("chip-b", 50, 8);
	ASSERT_EQ(a.add(), 0);
	ASSERT_EQ(b.add(), 0);
	fake_chip *chips[] = {&a, &b};
	const struct {
		const char *row;
		unsigned int chip[4]; // 0: chip-a, 1: chip-b
		unsigned int lines[4];
		unsigned int n;
		bool record;
		unsigned long mask; // the fast path's get and set masks
	} rows[] = {
		{"in order", {0, 0, 0, 0}, {0, 1, 2, 3}, 4, true, 0xf},
		{"3 before 2", {0, 0, 0, 0}, {0, 1, 3, 2}, 4, false, 0},
		{"1 first", {0, 0}, {1, 0}, 2, false, 0},
		{"another chip's member, then one out of order", {0, 1, 0, 0}, {0, 0, 2, 5}, 4, true, 0x5},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		lookup table("arr");
		for (unsigned int i = 0; i < r.n; i++)
			table.add(chips[r.chip[i]]->gc.label, u16(r.lines[i]), "data", i);
		table.install();
		struct device *dev = dmtest::tdevice_new("arr");
		struct gpio_descs *descs = gpiod_get_array(dev, "data", GPIOD_OUT_LOW);
		ASSERT_TRUE(!IS_ERR(descs));
		ASSERT_EQ(descs->ndescs, r.n);
		EXPECT_EQ(descs->info != nullptr, r.record);
		if (descs->info) {
			EXPECT_EQ(descs->info->get_mask[0], r.mask);
			EXPECT_EQ(descs->info->set_mask[0], r.mask);
			EXPECT_EQ(descs->info->invert_mask[0], 0ul);
		}
		// Member i gets bit i whatever path it takes.
		unsigned long values = 0x5;
		a.level = b.level = 0;
		ASSERT_EQ(gpiod_set_array_value(descs->ndescs, descs->desc, descs->info, &values), 0);
		u32 want[2] = {};
		for (unsigned int i = 0; i < r.n; i++)
			if (values & (1ul << i))
				want[r.chip[i]] |= 1u << r.lines[i];
		EXPECT_EQ(a.level, want[0]);
		EXPECT_EQ(b.level, want[1]);
		unsigned long back = 0;
		ASSERT_EQ(gpiod_get_array_value(descs->ndescs, descs->desc, descs->info, &back), 0);
		EXPECT_EQ(back, values & ((1ul << r.n) - 1));
		gpiod_put_array(descs);
		put_device(dev);
	}
}

OVTEST(gpio_core, array_members_the_fast_path_leaves_out)
{
	fake_chip chip("arr-chip", 0, 8);
	ASSERT_EQ(chip.add(), 0);
	lookup table("arr");
	table.add("arr-chip", 0, "data", 0).add("arr-chip", 1, "data", 1, GPIO_ACTIVE_LOW);
	table.add("arr-chip", 2, "data", 2, GPIO_OPEN_DRAIN).add("arr-chip", 3, "data", 3);
	table.install();
	struct device *dev = dmtest::tdevice_new("arr");
	struct gpio_descs *descs = gpiod_get_array(dev, "data", GPIOD_OUT_LOW);
	ASSERT_TRUE(!IS_ERR(descs));
	ASSERT_TRUE(descs->info != nullptr);
	EXPECT_EQ(descs->info->get_mask[0], 0xful);
	EXPECT_EQ(descs->info->set_mask[0], 0xbul); // the open-drain line goes alone
	EXPECT_EQ(descs->info->invert_mask[0], 0x2ul);
	unsigned long values = 0xf;
	chip.clear_log();
	ASSERT_EQ(gpiod_set_array_value(4, descs->desc, descs->info, &values), 0);
	// One write for lines 0, 1, 3, the open-drain line floats (input).
	EXPECT_STREQ(chip.log, "Si");
	EXPECT_EQ(chip.level & 0xb, 0x9u); // line 1 is active low
	unsigned long back = 0;
	chip.level |= 1u << 2;
	ASSERT_EQ(gpiod_get_array_value(4, descs->desc, descs->info, &back), 0);
	EXPECT_EQ(back, 0xful);
	ASSERT_EQ(gpiod_get_raw_array_value(4, descs->desc, descs->info, &back), 0);
	EXPECT_EQ(back, 0xdul);
	EXPECT_EQ(gpiod_set_array_value(4, nullptr, nullptr, &back), -EINVAL);
	gpiod_put_array(descs);
	put_device(dev);
}

OVTEST(gpio_core, an_array_across_two_chips)
{
	fake_chip first("first", 0, 32), second("second", 100, 8);
	ASSERT_EQ(first.add(), 0);
	ASSERT_EQ(second.add(), 0);
	lookup table("wide");
	// 40 members: lines 0-31 of the first chip, then 0-7 of the second.
	struct gpio_desc *descs[40];
	for (unsigned int i = 0; i < 40; i++) {
		descs[i] = i < 32 ? first.desc(i) : second.desc(i - 32);
		ASSERT_EQ(gpiod_request(descs[i], "wide"), 0);
		ASSERT_EQ(gpiod_direction_output(descs[i], 0), 0);
	}
	unsigned long values[2] = {0x80000001ul, 0x81ul};
	first.set_multiple_calls = second.set_multiple_calls = 0;
	ASSERT_EQ(gpiod_set_array_value(40, descs, nullptr, values), 0);
	EXPECT_EQ(first.set_multiple_calls, 1u);
	EXPECT_EQ(second.set_multiple_calls, 1u);
	EXPECT_EQ(first.level, 0x80000001u);
	EXPECT_EQ(second.level, 0x81u);
	unsigned long back[2] = {};
	ASSERT_EQ(gpiod_get_array_value(40, descs, nullptr, back), 0);
	EXPECT_EQ(back[0], values[0]);
	EXPECT_EQ(back[1], values[1]);
	for (auto *d : descs)
		gpiod_free(d);
}

OVTEST(gpio_core, a_chip_removed_under_its_consumer)
{
	fake_chip chip("gone", 0, 4);
	ASSERT_EQ(chip.add(), 0);
	chip.clear_log();
	struct gpio_desc *d = chip.desc(2);
	ASSERT_EQ(gpiod_request(d, "holder"), 0);
	ovtest_capture_start();
	chip.remove();
	ovtest_capture_stop();
	EXPECT_LOGGED("REMOVING GPIOCHIP WITH GPIOS STILL REQUESTED\n");
	// The descriptor stays valid memory; every call does nothing.
	ovtest_capture_start();
	gpiod_set_value(d, 1);
	EXPECT_EQ(gpiod_get_value(d), 0);
	EXPECT_EQ(gpiod_direction_output(d, 1), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("gpiod_set_value: backing chip is gone\n");
	EXPECT_STREQ(chip.log, "rd");
	// Its numbers stay taken until the last holder lets go.
	fake_chip again("again", 0, 4);
	ovtest_capture_start();
	EXPECT_EQ(again.add(), -EBUSY);
	ovtest_capture_stop();
	gpiod_free(d);
	EXPECT_EQ(again.add(), 0);
}

OVTEST(gpio_core, debugfs_listing)
{
	fake_chip chip("listed", 0, 4);
	static const char *const names[] = {"led", nullptr, "key", nullptr};
	chip.gc.names = names;
	ASSERT_EQ(chip.add(), 0);
	ASSERT_EQ(gpiod_request(chip.desc(0), "blinker"), 0);
	ASSERT_EQ(gpiod_direction_output(chip.desc(0), 1), 0);
	set_bit(DESC_ACTIVE_LOW, &chip.desc(0)->flags);
	ASSERT_EQ(gpiod_request(chip.desc(1), "button"), 0);
	EXPECT_EQ(gpio_name_to_desc("key"), chip.desc(2));
	static char buf[1024];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof buf - 1;
	gpiolib_show(&m, nullptr);
	buf[m.count] = 0;
	char head[64];
	snprintf(head, sizeof head, "%s: GPIOs 0-3, listed:\n", dev_name(&chip.gc.gpiodev->dev));
	EXPECT_TRUE(strstr(buf, head) != nullptr);
	EXPECT_TRUE(strstr(buf, " gpio-0   (led                 |blinker             ) out hi ACTIVE LOW\n"
				" gpio-1   (                    |button              ) in  lo \n"
				" gpio-2   (key                 )\n") != nullptr);
	gpiod_free(chip.desc(0));
	gpiod_free(chip.desc(1));
}
