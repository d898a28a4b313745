// The Kirkwood machine's MAC carry-over: a port without an address of its
// own gets the one its controller's registers hold; one with its own
// keeps it; a port under a disabled controller is left alone.
#include "ovtest.h"
#include "../irqchip/orion_fixture.h"

#include <asm/mach-hooks.h>
#include <ovrin/string.h>

using namespace orion_test;

OVTEST(kirkwood_eth, mac_carried_from_the_registers)
{
	orion_soc soc;
	const u32 low = 0x0203, high = 0x00504301;
	static const unsigned long controllers[] = {0xe0006000, 0xe000a000, 0xe000e000};
	for (unsigned long base : controllers) {
		regs_at(base)[0x414 / 4] = low;
		regs_at(base)[0x418 / 4] = high;
	}
	kirkwood_dt_eth_fixup();

	static const u8 carried[6] = {0x00, 0x50, 0x43, 0x01, 0x02, 0x03};
	static const u8 own[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	const struct {
		const char *path;
		const u8 *want; // null: no address
	} rows[] = {
		{"/ethernet-controller@e0006000/port-no-mac@0", carried},
		{"/ethernet-controller@e000a000/port-own-mac@0", own},
		{"/ethernet-controller@e000e000/port-parent-off@0", nullptr},
	};
	for (const auto &r : rows) {
		t->context = r.path;
		int len = 0;
		const void *mac = of_get_property(orion_soc::node(r.path), "local-mac-address", &len);
		if (!r.want) {
			EXPECT_TRUE(mac == nullptr);
			continue;
		}
		ASSERT_TRUE(mac != nullptr);
		EXPECT_EQ(len, 6);
		EXPECT_EQ(memcmp(mac, r.want, 6), 0);
	}
	// The controller's clock ran only for the read.
	EXPECT_EQ(orion_soc::tclk_enables(), 0u);
	EXPECT_EQ(orion_soc::tclk_users(), 0u);
}
