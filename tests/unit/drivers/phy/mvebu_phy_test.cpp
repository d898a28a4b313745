// The SoC's SATA PHY (powered off by its probe whatever the boot loader
// left, on and off through the framework with the clock running only
// while the registers change, nothing touched when the clock will not
// start), the A3700 UTMI PHY's refusal to bind and its power sequence on
// a system controller of the test's own, and the USB PHY type names.
#include "../of/socperiph_fixture.h"
#include "../clk/clk_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/phy_mvebu.h>
#include <ovrin/regmap.h>

using socperiph::board;
using socperiph::fake;

namespace {

constexpr unsigned long SATA = 0xe0200000;
constexpr unsigned long SIM_SATA = 0xf1082000;

struct sata_state {
	u32 mode2, if_ctrl;
};

sata_state sata_regs(bool sim)
{
	if (sim)
		return {socperiph::board_reg(SIM_SATA + SATA_PHY_MODE_2),
			socperiph::board_reg(SIM_SATA + SATA_IF_CTRL)};
	return {fake(SATA + SATA_PHY_MODE_2), fake(SATA + SATA_IF_CTRL)};
}

unsigned int clk200_enables()
{
	return __clk_get_enable_count(__clk_lookup("clk200"));
}

} // namespace

OVTEST(mvebu_sata_phy, probe_powers_off_then_framework_powers_on_and_off)
{
	board b;
	// Left powered by the boot loader, with bits the driver must keep.
	fake(SATA + SATA_PHY_MODE_2) = 0x1230f;
	fake(SATA + SATA_IF_CTRL) = 0x81;
	b.driver(&phy_mvebu_sata_driver);
	ASSERT_TRUE(b.create("/sata-phy@e0200000"));
	sata_state s = sata_regs(false);
	EXPECT_EQ(s.mode2, 0x12300u);
	EXPECT_EQ(s.if_ctrl, 0x281u);
	EXPECT_EQ(clk200_enables(), 0u);

	struct phy *phy = of_phy_get(board::node("/sata-user"), "sata");
	ASSERT_TRUE(!IS_ERR(phy));
	EXPECT_STREQ(phy->dev.class_->name, "phy");
	EXPECT_EQ(phy_power_on(phy), 0);
	s = sata_regs(false);
	EXPECT_EQ(s.mode2, 0x1230fu);
	EXPECT_EQ(s.if_ctrl, 0x81u);
	EXPECT_EQ(clk200_enables(), 0u);
	EXPECT_EQ(phy_power_off(phy), 0);
	s = sata_regs(false);
	EXPECT_EQ(s.mode2, 0x12300u);
	EXPECT_EQ(s.if_ctrl, 0x281u);
	of_phy_put(phy);
}

OVTEST(mvebu_sata_phy, probe_without_its_clock_fails)
{
	board b;
	b.driver(&phy_mvebu_sata_driver);
	ovtest_capture_start();
	EXPECT_FALSE(b.create("/sata-phy-noclk@e0200400"));
	ovtest_capture_stop();
	EXPECT_EQ(fake(0xe0200400 + SATA_IF_CTRL), 0u);
}

// A clock that will not start leaves the PHY as it was, and says why.
OVTEST(mvebu_sata_phy, clock_failure_touches_no_register)
{
	board::ready();
	clk_test::clocks clks;
	clk_test::test_clk *tc = clks.add("sata-test-gate", &clk_test::gate_ops, 1000000);
	ASSERT_TRUE(tc != nullptr);
	tc->fail_enable = -EIO;
	static u32 regs[0x400 / 4];
	memset(regs, 0, sizeof regs);
	regs[SATA_PHY_MODE_2 / 4] = 0xf;
	struct priv p = {.clk = __clk_lookup("sata-test-gate"), .base = regs};
	struct device *parent = dmtest::tdevice_new("sata-test-chip");
	ASSERT_EQ(device_add(parent), 0);
	struct phy *phy = phy_create(parent, nullptr, &phy_mvebu_sata_ops);
	ASSERT_TRUE(!IS_ERR(phy));
	phy_set_drvdata(phy, &p);
	EXPECT_EQ(phy_mvebu_sata_power_off(phy), -EIO);
	EXPECT_EQ(regs[SATA_PHY_MODE_2 / 4], 0xfu);
	EXPECT_EQ(regs[SATA_IF_CTRL / 4], 0u);
	regs[SATA_PHY_MODE_2 / 4] = 0;
	regs[SATA_IF_CTRL / 4] = SATA_IF_CTRL_PHY_SHUTDOWN;
	EXPECT_EQ(phy_mvebu_sata_power_on(phy), -EIO);
	EXPECT_EQ(regs[SATA_PHY_MODE_2 / 4], 0u);
	EXPECT_EQ(regs[SATA_IF_CTRL / 4], SATA_IF_CTRL_PHY_SHUTDOWN);
	tc->fail_enable = 0;
	EXPECT_EQ(phy_mvebu_sata_power_on(phy), 0);
	EXPECT_EQ(regs[SATA_PHY_MODE_2 / 4], 0xfu);
	EXPECT_EQ(regs[SATA_IF_CTRL / 4], 0u);
	phy_destroy(phy);
	device_unregister(parent);
}

// The simulated board's PHY comes up powered, as a boot loader may leave it.
OVTEST(mvebu_sata_phy, board_phy_is_off_after_probe)
{
	if (!socperiph::on_board())
		return;
	board b;
	socperiph::board_reg(SIM_SATA + SATA_PHY_MODE_2) = SATA_MODE_2_FORCE_PU_ALL;
	socperiph::board_reg(SIM_SATA + SATA_IF_CTRL) = 0;
	b.driver(&phy_mvebu_sata_driver);
	ASSERT_TRUE(b.create("/sata-phy@f1082000"));
	sata_state s = sata_regs(true);
	EXPECT_EQ(s.mode2 & SATA_MODE_2_FORCE_PU_ALL, 0u);
	EXPECT_EQ(s.if_ctrl & SATA_IF_CTRL_PHY_SHUTDOWN, SATA_IF_CTRL_PHY_SHUTDOWN);
}

OVTEST(usb_phy_mode, names_in_phy_type)
{
	board b;
	const struct {
		const char *node;
		enum usb_phy_interface mode;
	} cases[] = {
		{"/usb-ulpi", USBPHY_INTERFACE_MODE_ULPI},     {"/usb-utmi-wide", USBPHY_INTERFACE_MODE_UTMIW},
		{"/usb-hsic", USBPHY_INTERFACE_MODE_HSIC},     {"/usb-bogus", USBPHY_INTERFACE_MODE_UNKNOWN},
		{"/usb-empty", USBPHY_INTERFACE_MODE_UNKNOWN}, {"/usb-none", USBPHY_INTERFACE_MODE_UNKNOWN},
	};
	for (const auto &c : cases)
		EXPECT_EQ(of_usb_get_phy_mode(board::node(c.node)), c.mode);
}

OVTEST(a3700_utmi_phy, never_binds_without_its_system_controller)
{
	board b;
	b.driver(&mvebu_a3700_utmi_driver);
	ovtest_capture_start();
	EXPECT_FALSE(b.create("/utmi-host@e0200800"));
	ovtest_capture_stop();
	EXPECT_LOGGED("Missing USB misc purpose system controller\n");
	EXPECT_LOGGED("failed with error -524");
}

// The power sequence on registers and a system controller of the test's
// own: the OTG PHY's extra steps and the host PHY's other register.
OVTEST(a3700_utmi_phy, power_sequence)
{
	board::ready();
	static u32 phy_regs[0x40 / 4], misc_regs[0x40 / 4];
	constexpr struct regmap_config config = {.reg_bits = 32, .reg_stride = 4, .val_bits = 32, .max_register = 0x3c};
	struct device *parent = dmtest::tdevice_new("utmi-test-chip");
	ASSERT_EQ(device_add(parent), 0);
	struct regmap *misc = regmap_init_mmio(parent, misc_regs, &config);
	ASSERT_TRUE(!IS_ERR(misc));
	struct phy *phy = phy_create(parent, nullptr, &mvebu_a3700_utmi_phy_ops);
	ASSERT_TRUE(!IS_ERR(phy));
	struct mvebu_a3700_utmi utmi = {.regs = phy_regs, .usb_misc = misc, .phy = phy};
	phy_set_drvdata(phy, &utmi);

	for (int usb32 = 1; usb32 >= 0; usb32--) {
		memset(phy_regs, 0, sizeof phy_regs);
		memset(misc_regs, 0, sizeof misc_regs);
		utmi.caps = usb32 ? &mvebu_a3700_utmi_otg_phy_caps : &mvebu_a3700_utmi_host_phy_caps;
		phy_regs[0] = 0x3ff7f | PLL_SEL_LPFR_MASK | PLL_READY;
		phy_regs[USB2_PHY_CAL_CTRL / 4] = PHY_PLLCAL_DONE | PHY_IMPCAL_DONE;
		phy_regs[USB2_RX_CHAN_CTRL1 / 4] = USB2PHY_SQCAL_DONE;
		phy_regs[USB2_PHY_CHRGR_DETECT / 4] = 0xffff;
		unsigned int ctrl = USB2_PHY_CTRL(usb32) / 4;
		misc_regs[ctrl] = USB2_DP_PULLDN_DEV_MODE | USB2_DM_PULLDN_DEV_MODE;
		EXPECT_EQ(mvebu_a3700_utmi_phy_power_on(phy), 0);
		EXPECT_EQ(phy_regs[0], PLL_READY | 0xff00 | PLL_FB_DIV_96 | PLL_REF_DIV_5);
		u32 up = RB_USB2PHY_PU | RB_USB2PHY_SUSPM(usb32);
		if (usb32) {
			EXPECT_EQ(misc_regs[ctrl], up);
			EXPECT_EQ(phy_regs[USB2_PHY_OTG_CTRL / 4], PHY_PU_OTG);
			EXPECT_EQ(phy_regs[USB2_PHY_CHRGR_DETECT / 4], 0xffffu & ~PHY_CHRGR_DETECT_BITS);
		} else {
			EXPECT_EQ(misc_regs[ctrl], up | USB2_DP_PULLDN_DEV_MODE | USB2_DM_PULLDN_DEV_MODE);
			EXPECT_EQ(phy_regs[USB2_PHY_OTG_CTRL / 4], 0u);
			EXPECT_EQ(phy_regs[USB2_PHY_CHRGR_DETECT / 4], 0xffffu);
		}
		EXPECT_EQ(mvebu_a3700_utmi_phy_power_off(phy), 0);
		EXPECT_EQ(misc_regs[ctrl] & up, 0u);
		EXPECT_EQ(phy_regs[USB2_PHY_OTG_CTRL / 4], 0u);
	}

	phy_destroy(phy);
	regmap_exit(misc);
	device_unregister(parent);
}
