// The Marvell MPP controllers as their drivers probe them
// (tests/unit/drivers/of/of-gpio.dts, ../gpio/mvebu_fixture.h): on the
// simulated Kirkwood board's selector registers, a function muxed from
// the device tree, GPIO requests and directions per SoC variant and the
// group view; and the Orion controller's second register block.
#include "../gpio/mvebu_fixture.h"
#include "pinctrl_fixture.h"

using namespace mvebu_test;

namespace {

constexpr unsigned long MPP = 0xf1010000;

struct pinctrl_dev *mpp_controller()
{
	return get_pinctrl_dev_from_devname("f1010000.pin-controller");
}

// The group view of pin n.
const char *group_view(struct pinctrl_dev *pctldev, unsigned int pin)
{
	static char buf[256];
	char group[8];
	snprintf(group, sizeof group, "mpp%u", pin);
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof buf - 1;
	pctldev->desc->confops->pin_config_group_dbg_show(pctldev, &m,
							  unsigned(pinctrl_get_group_selector(pctldev, group)));
	buf[m.count] = 0;
	return buf;
}

} // namespace

OVTEST(mvebu_pinctrl, sim_a_function_from_the_tree)
{
	if (!on_kirkwood_sim())
		return;
	board b;
	reg<u32>(MPP + 4) = 0xf000000f;
	ovtest_capture_start();
	ASSERT_TRUE(b.create("/soc/pin-controller@f1010000"));
	ovtest_capture_stop();
	EXPECT_LOGGED("kirkwood-pinctrl f1010000.pin-controller: registered pinctrl driver\n");
	// uart0 on mpp10 and mpp11: 3 in each pin's nibble, bits 8-15 of +4.
	pinctrl_test::consumer c("uart0-user", board::node("/uart0-user"));
	ASSERT_TRUE(!IS_ERR(c.get()));
	EXPECT_EQ(c.select("default"), 0);
	EXPECT_EQ(reg<u32>(MPP + 4), 0xf000330fu);
	// A pin list with an unknown pin and one without the function keeps
	// the rest.
	pinctrl_test::consumer p("partly-user", board::node("/partly-user"));
	ovtest_capture_start();
	ASSERT_TRUE(!IS_ERR(p.get()));
	ovtest_capture_stop();
	EXPECT_LOGGED("unknown pin mpp99");
	EXPECT_LOGGED("unsupported function uart0 on pin mpp13");
	EXPECT_EQ(p.settings("default"), 1u);
	reg<u32>(MPP + 4) = 0;
}

OVTEST(mvebu_pinctrl, sim_gpio_use_on_an_88f6281)
{
	if (!on_kirkwood_sim())
		return;
	board b;
	ASSERT_TRUE(b.create("/soc/pin-controller@f1010000"));
	// Pin 12 offers "gpio" on this SoC: a request writes its value, 0.
	reg<u32>(MPP + 4) = 0x000a0000;
	EXPECT_EQ(pinctrl_gpio_request(12), 0);
	EXPECT_EQ(reg<u32>(MPP + 4), 0u);
	EXPECT_EQ(pinctrl_gpio_direction_input(12), 0);
	EXPECT_EQ(pinctrl_gpio_direction_output(12), 0);
	pinctrl_gpio_free(12);
	// Pin 6 has no GPIO setting, pin 1 only drives.
	EXPECT_EQ(pinctrl_gpio_request(6), -ENOTSUPP);
	EXPECT_EQ(pinctrl_gpio_direction_input(1), -ENOTSUPP);
	EXPECT_EQ(pinctrl_gpio_direction_output(1), 0);
	// GPIO 49 is pin 49 through the second range.
	EXPECT_EQ(pinctrl_gpio_direction_input(49), 0);

	struct pinctrl_dev *pctldev = mpp_controller();
	ASSERT_TRUE(pctldev != nullptr);
	reg<u32>(MPP + 0) = 0x00000000;
	EXPECT_STREQ(group_view(pctldev, 0), "current: gpio(io), available = [ nand(io2) spi(cs) ]");
	EXPECT_STREQ(group_view(pctldev, 6), "current: UNKNOWN, available = [ sysrst(out) spi(mosi) ptp(trig) ]");
	reg<u32>(MPP + 0) = 0x00000200;
	EXPECT_STREQ(group_view(pctldev, 2), "current: spi(sck), available = [ gpo(o) nand(io4) ]");
	reg<u32>(MPP + 0) = 0;
}

OVTEST(mvebu_pinctrl, sim_gpio_use_on_an_88f6180)
{
	if (!on_kirkwood_sim())
		return;
	board b;
	ovtest_capture_start();
	ASSERT_TRUE(b.create("/soc/pin-controller@f1010000-6180"));
	ovtest_capture_stop();
	// Its modes of pins 45 to 49 offer it nothing, and say nothing.
	EXPECT_FALSE(ovtest_captured_contains("unknown pinctrl group"));
	// Pin 12 is "gpo" here: requested as the same 0, but never an input.
	reg<u32>(MPP + 4) = 0x000a0000;
	EXPECT_EQ(pinctrl_gpio_request(12), 0);
	EXPECT_EQ(reg<u32>(MPP + 4), 0u);
	EXPECT_EQ(pinctrl_gpio_direction_input(12), -ENOTSUPP);
	EXPECT_EQ(pinctrl_gpio_direction_output(12), 0);
	pinctrl_gpio_free(12);
	// Its second range starts at pin 35.
	EXPECT_EQ(pinctrl_gpio_direction_input(30), -EPROBE_DEFER);
	EXPECT_EQ(pinctrl_gpio_direction_input(35), 0);
}

OVTEST(mvebu_pinctrl, orion_pins_from_16_in_the_second_block)
{
	board b;
	ASSERT_TRUE(b.create("/soc/orion-mpp@e0000000"));
	// Pin 17's "gpio" on an 88F5182 is 5, in bits 4-7 of the second block.
	EXPECT_EQ(pinctrl_gpio_request(17), 0);
	EXPECT_EQ(fake_banks[1][0], 0x50u);
	EXPECT_EQ(fake_banks[0][0] | fake_banks[0][1], 0u);
	// Pin 9 is bits 4-7 of the first block's second word.
	fake_banks[0][1] = 0x000000f0;
	EXPECT_EQ(pinctrl_gpio_request(9), 0);
	EXPECT_EQ(fake_banks[0][1], 0u);
	pinctrl_gpio_free(17);
	pinctrl_gpio_free(9);
}
