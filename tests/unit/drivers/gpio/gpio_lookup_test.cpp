// Consumers' lines: from the device tree (tests/unit/drivers/of/of-gpio.dts;
// "-gpios" before "-gpio", flags, chip-select polarity, hogs and line
// names), from board tables (by chip and offset or by line name, before
// and after the chip), shared lines, managed lines and the legacy numbers.
#include "gpio_fixture.h"
#include "../of/of_test.h"

#include <ovrin/gpio.h>
#include <ovrin/of.h>

using namespace gpio_test;

namespace {

struct device_node *node(const char *path)
{
	return of_find_node_by_path(path);
}

// The tree's chip "gpio@3000": 16 lines from 200.
struct tree_chip : fake_chip {
	tree_chip() : fake_chip("tgpio", 200, 16)
	{
		oftest::live_tree(oftest::gpio_dtb().begin);
		gc.of_node = node("/gpio@3000");
	}
};

struct device *consumer(const char *name, const char *path)
{
	struct device *dev = dmtest::tdevice_new(name);
	if (path)
		dev->of_node = node(path);
	return dev;
}

} // namespace

OVTEST(gpio_lookup, device_tree_lines_and_their_flags)
{
	tree_chip chip;
	ovtest_capture_start();
	ASSERT_EQ(chip.add(), 0);
	ovtest_capture_stop();
	// The hog with a state holds its line from registration on; the one
	// without is skipped and the chip registers all the same.
	EXPECT_STREQ(gpiochip_is_requested(&chip.gc, 5), "pwr");
	EXPECT_TRUE(test_bit(DESC_HOGGED, &chip.desc(5)->flags));
	EXPECT_TRUE(chip.is_out(5) && chip.high(5));
	EXPECT_LOGGED("gpio-205 (pwr): hogged as output/high\n");
	EXPECT_LOGGED("GPIO line 206 (stateless-hog): no hogging state specified, bailing out\n");
	EXPECT_EQ(gpiochip_is_requested(&chip.gc, 6), nullptr);
	EXPECT_EQ(gpio_name_to_desc("l1"), chip.desc(1));

	struct device *a = consumer("cons-a", "/consumer-a");
	EXPECT_EQ(gpiod_count(a, "reset"), 1);
	struct gpio_desc *reset = gpiod_get(a, "reset", GPIOD_OUT_HIGH);
	ASSERT_EQ(reset, chip.desc(3));
	EXPECT_STREQ(gpiochip_is_requested(&chip.gc, 3), "reset");
	EXPECT_TRUE(chip.is_out(3) && chip.high(3));
	EXPECT_EQ(PTR_ERR(gpiod_get_index(a, "reset", 1, GPIOD_ASIS)), -ENOENT);
	EXPECT_EQ(gpiod_get_index_optional(a, "reset", 1, GPIOD_ASIS), nullptr);
	EXPECT_EQ(PTR_ERR(gpiod_get(a, "power", GPIOD_ASIS)), -ENOENT);
	EXPECT_EQ(gpiod_count(a, "power"), -ENOENT);
	// Taken already.
	EXPECT_EQ(PTR_ERR(gpiod_get(a, "reset", GPIOD_ASIS)), -EBUSY);

	// "reset-gpio" is found by the second suffix, active low from its cell.
	struct device *b = consumer("cons-b", "/consumer-b");
	struct gpio_desc *low = gpiod_get(b, "reset", GPIOD_OUT_HIGH);
	ASSERT_EQ(low, chip.desc(4));
	EXPECT_EQ(gpiod_is_active_low(low), 1);
	EXPECT_TRUE(chip.is_out(4) && !chip.high(4));

	// A chip select of a child with "spi-cs-high" is active high whatever
	// its cell says; one without such a child is made active low.
	struct device *spi = consumer("spi", "/spi");
	ovtest_capture_start();
	struct gpio_desc *cs2 = gpiod_get_index(spi, "cs", 2, GPIOD_ASIS);
	struct gpio_desc *cs0 = gpiod_get_index(spi, "cs", 0, GPIOD_ASIS);
	ovtest_capture_stop();
	ASSERT_EQ(cs2, chip.desc(10));
	EXPECT_EQ(gpiod_is_active_low(cs2), 0);
	EXPECT_LOGGED("/spi/dev@2 GPIO handle specifies active low - ignored\n");
	ASSERT_EQ(cs0, chip.desc(8));
	EXPECT_EQ(gpiod_count(spi, "cs"), 3);

	gpiod_put(reset);
	gpiod_put(low);
	gpiod_put(cs2);
	gpiod_put(cs0);
	put_device(a);
	put_device(b);
	put_device(spi);
}

OVTEST(gpio_lookup, a_tree_line_before_its_chip)
{
	oftest::live_tree(oftest::gpio_dtb().begin);
	struct device *a = consumer("cons-a", "/consumer-a");
	EXPECT_EQ(PTR_ERR(gpiod_get(a, "reset", GPIOD_ASIS)), -EPROBE_DEFER);
	put_device(a);
}

OVTEST(gpio_lookup, board_tables)
{
	lookup table("board-dev");
	table.add("tbl", 2, "enable", 0, GPIO_ACTIVE_LOW)
		.add("l2", 0xffff, "named", 0)
		.add("tbl", 9, "far", 0)
		.add("tbl", 1, nullptr, 0);
	table.install();
	struct device *dev = consumer("board-dev", nullptr);

	// Chip and named line not registered yet.
	ovtest_capture_start();
	EXPECT_EQ(PTR_ERR(gpiod_get(dev, "enable", GPIOD_ASIS)), -EPROBE_DEFER);
	EXPECT_EQ(PTR_ERR(gpiod_get(dev, "named", GPIOD_ASIS)), -EPROBE_DEFER);
	ovtest_capture_stop();
	EXPECT_LOGGED("cannot find GPIO chip tbl, deferring\n");
	EXPECT_LOGGED("cannot find GPIO line l2, deferring\n");

	fake_chip tbl("tbl", 300, 8);
	ASSERT_EQ(tbl.add(), 0);
	tree_chip named; // its lines are named l0, l1, l2
	ASSERT_EQ(named.add(), 0);

	struct gpio_desc *en = gpiod_get(dev, "enable", GPIOD_OUT_HIGH);
	ASSERT_EQ(en, tbl.desc(2));
	EXPECT_EQ(gpiod_is_active_low(en), 1);
	EXPECT_FALSE(tbl.high(2));
	struct gpio_desc *l2 = gpiod_get(dev, "named", GPIOD_IN);
	EXPECT_EQ(l2, named.desc(2));
	ovtest_capture_start();
	EXPECT_EQ(PTR_ERR(gpiod_get(dev, "far", GPIOD_ASIS)), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("requested GPIO 0 (9) is out of range [0..7] for chip tbl\n");
	// An entry without function answers any.
	struct gpio_desc *any = gpiod_get(dev, "whatever", GPIOD_ASIS);
	EXPECT_EQ(any, tbl.desc(1));
	EXPECT_STREQ(gpiochip_is_requested(&tbl.gc, 1), "whatever");
	EXPECT_EQ(gpiod_count(dev, "enable"), 2);
	// Another device has no table.
	struct device *other = consumer("other-dev", nullptr);
	EXPECT_EQ(PTR_ERR(gpiod_get(other, "enable", GPIOD_ASIS)), -ENOENT);
	EXPECT_EQ(gpiod_get_optional(other, "enable", GPIOD_ASIS), nullptr);

	gpiod_put(en);
	gpiod_put(l2);
	gpiod_put(any);
	put_device(dev);
	put_device(other);
}

OVTEST(gpio_lookup, shared_and_managed_lines)
{
	fake_chip chip("shared", 320, 4);
	ASSERT_EQ(chip.add(), 0);
	lookup t1("dev-1"), t2("dev-2");
	t1.add("shared", 3, "en", 0);
	t2.add("shared", 3, "en", 0);
	t1.install();
	t2.install();
	struct device *d1 = consumer("dev-1", nullptr), *d2 = consumer("dev-2", nullptr);
	chip.clear_log();
	struct gpio_desc *first = gpiod_get(d1, "en", GPIOD_OUT_HIGH | GPIOD_NONEXCLUSIVE);
	ASSERT_EQ(first, chip.desc(3));
	struct gpio_desc *second = gpiod_get(d2, "en", GPIOD_OUT_LOW | GPIOD_NONEXCLUSIVE);
	EXPECT_EQ(second, first);
	// Only the first configured it (persistence, push-pull, one output),
	// and left it high.
	EXPECT_STREQ(chip.log, "rdcco");
	EXPECT_TRUE(chip.high(3));
	gpiod_put(first);

	// One device asking twice holds one managed record: unbinding frees
	// the line once.
	struct gpio_desc *m1 = devm_gpiod_get(d1, "en", GPIOD_IN | GPIOD_NONEXCLUSIVE);
	struct gpio_desc *m2 = devm_gpiod_get(d1, "en", GPIOD_IN | GPIOD_NONEXCLUSIVE);
	ASSERT_EQ(m1, chip.desc(3));
	EXPECT_EQ(m2, m1);
	chip.clear_log();
	devres_release_all(d1);
	EXPECT_STREQ(chip.log, "f");
	EXPECT_EQ(gpiochip_is_requested(&chip.gc, 3), nullptr);
	put_device(d1);
	put_device(d2);
}

OVTEST(gpio_lookup, legacy_numbers)
{
	EXPECT_EQ(gpio_request(340, "early"), -EPROBE_DEFER);
	ovtest_capture_start();
	EXPECT_EQ(gpio_request(600, "beyond"), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("invalid GPIO 600\n");

	fake_chip chip("legacy", 340, 8);
	ASSERT_EQ(chip.add(), 0);
	EXPECT_EQ(gpio_request_one(341, GPIOF_OUT_INIT_HIGH | GPIOF_ACTIVE_LOW, "one"), 0);
	EXPECT_TRUE(chip.is_out(1) && chip.high(1)); // the level, not the logical value
	EXPECT_EQ(gpiod_is_active_low(chip.desc(1)), 1);

	// An array stops at its first failure and gives back what it took.
	const struct gpio lines[] = {
		{342, GPIOF_IN, "a"},
		{343, GPIOF_OUT_INIT_LOW, "b"},
		{341, GPIOF_IN, "taken"},
	};
	EXPECT_EQ(gpio_request_array(lines, 3), -EBUSY);
	EXPECT_EQ(gpiochip_is_requested(&chip.gc, 2), nullptr);
	EXPECT_EQ(gpiochip_is_requested(&chip.gc, 3), nullptr);
	EXPECT_EQ(gpio_request_array(lines, 2), 0);
	EXPECT_TRUE(chip.is_out(3));
	// Exported on request, unexported by the free.
	EXPECT_EQ(gpio_request_one(344, GPIOF_IN | GPIOF_EXPORT, "exported"), 0);
	EXPECT_TRUE(test_bit(DESC_EXPORTED, &chip.desc(4)->flags));
	gpio_free(344);
	EXPECT_FALSE(test_bit(DESC_EXPORTED, &chip.desc(4)->flags));
	EXPECT_EQ(gpiochip_is_requested(&chip.gc, 4), nullptr);
	gpio_free_array(lines, 2);
	gpio_free(341);
	EXPECT_EQ(gpiochip_is_requested(&chip.gc, 1), nullptr);
}
