// Device-bus chip-select timings: picoseconds rounded up to cycles of a
// 200 MHz clock (5000 ps a tick), both register layouts, the refusals
// that leave the registers as they were, a node that keeps the boot
// loader's values but still gets its children, and a clock too slow for
// a whole nanosecond-scale tick.
#include "../of/socperiph_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/mvebu_devbus.h>

using socperiph::board;
using socperiph::fake;

namespace {

constexpr u32 UNTOUCHED = 0x5a5a5a5a;

} // namespace

OVTEST(mvebu_devbus, armada_layout_in_cycles)
{
	board b;
	b.driver(&mvebu_devbus_driver);
	ASSERT_TRUE(b.create("/devbus-armada@e0201000"));
	// turn-off 60000 ps = 12, acc-first 5001 = 2, acc-next 5000 = 1,
	// rd-setup 2, rd-hold 3, badr-skew 0, width 16 = 1.
	EXPECT_EQ(fake(0xe0201000), 12u << 0 | 2u << 6 | 2u << 12 | 1u << 17 | 3u << 23 | 0u << 28 | 1u << 30);
	// ale-wr 4, wr-low 5, wr-high 6, sync 1.
	EXPECT_EQ(fake(0xe0201004), 4u << 0 | 5u << 8 | 6u << 16 | 1u << 24);
}

OVTEST(mvebu_devbus, orion_layout_splits_wide_fields)
{
	board b;
	b.driver(&mvebu_devbus_driver);
	ASSERT_TRUE(b.create("/devbus-orion@e0201010"));
	// acc-first 17 cycles: 1 in bits 6:3 and bit 23; turn-off 8: 0 in
	// bits 2:0 and bit 22; acc-next 16: bit 24 only; ale-wr 3, wr-low 9
	// (1 in bits 16:14 and bit 26), wr-high 2; width 8 = 0; skew 1.
	u32 want = 1u << 31 | 0u << 0 | 1u << 3 | 0u << 7 | 3u << 11 | 1u << 14 | 2u << 17 | 0u << 20 | 1u << 22 |
		   1u << 23 | 1u << 24 | 0u << 25 | 1u << 26 | 0u << 27 | 1u << 28;
	EXPECT_EQ(fake(0xe0201010), want);
}

OVTEST(mvebu_devbus, refusals_leave_the_registers)
{
	const struct {
		const char *node;
		unsigned long reg;
		const char *message;
	} cases[] = {
		{"/devbus-wide@e0201020", 0xe0201020, "invalid bus width 32\n"},
		{"/devbus-missing@e0201030", 0xe0201030, "has no 'devbus,sync-enable' property\n"},
		{"/devbus-slow@e0201050", 0xe0201050, "failed with error -22"},
	};
	for (const auto &c : cases) {
		board b;
		b.driver(&mvebu_devbus_driver);
		fake(c.reg) = UNTOUCHED;
		fake(c.reg + 4) = UNTOUCHED;
		ovtest_capture_start();
		EXPECT_FALSE(b.create(c.node));
		ovtest_capture_stop();
		EXPECT_LOGGED(c.message);
		EXPECT_EQ(fake(c.reg), UNTOUCHED);
		EXPECT_EQ(fake(c.reg + 4), UNTOUCHED);
	}
}

OVTEST(mvebu_devbus, keep_config_still_creates_children)
{
	board b;
	b.driver(&mvebu_devbus_driver);
	fake(0xe0201040) = UNTOUCHED;
	fake(0xe0201044) = UNTOUCHED;
	// Its bus width (32) would be refused if it were read.
	ASSERT_TRUE(b.create("/devbus-keep@e0201040"));
	EXPECT_EQ(fake(0xe0201040), UNTOUCHED);
	EXPECT_EQ(fake(0xe0201044), UNTOUCHED);
	struct platform_device *flash = of_find_device_by_node(board::node("/devbus-keep@e0201040/flash@e8000000"));
	ASSERT_TRUE(flash != nullptr);
	platform_device_put(flash);
}

OVTEST(mvebu_devbus, board_chip_select)
{
	if (!socperiph::on_board())
		return;
	board b;
	b.driver(&mvebu_devbus_driver);
	ASSERT_TRUE(b.create("/devbus@f1010400"));
	// turn-off 5000 ps = 1 cycle, acc-first 5001 ps = 2.
	EXPECT_EQ(socperiph::board_reg(0xf1010400), 1u << 0 | 2u << 6);
	EXPECT_EQ(socperiph::board_reg(0xf1010404), 0u);
}
