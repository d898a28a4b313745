// Multi-purpose pin configuration on memory standing in for the control
// registers: each entry sets its pin's nibble and the directions its GPIO
// may take in the bank that holds it, an entry beyond the last pin or for
// another SoC variant is refused alone.
#include "gpio_banks.h"
#include "ovtest.h"

#include <asm/plat-orion.h>
#include <ovrin/string.h>

namespace {

constexpr unsigned int mpp(unsigned int num, unsigned int sel, bool in, bool out, unsigned int variants)
{
	return num | sel << 8 | (in ? MPP_INPUT_MASK : 0) | (out ? MPP_OUTPUT_MASK : 0) | variants << 14;
}

} // namespace

OVTEST(orion_mpp, entries_set_their_pins)
{
	static u32 regs[3];
	const unsigned int list[] = {
		mpp(0, 0x5, true, true, 0x7),	// every variant
		mpp(9, 0x3, true, false, 0x1),	// input only
		mpp(10, 0x2, false, true, 0x2), // another variant only
		mpp(20, 0x1, true, true, 0x7),	// beyond MPP 19
		mpp(19, 0xa, false, true, 0x7), 0,
	};
	const struct {
		const char *row;
		unsigned int variant_mask;
		u32 want[3];
		const char *log;
	} rows[] = {
		{"variant 0x1",
		 1u << 14,
		 {0xfffffff5, 0xffffff3f, 0xffffafff},
		 "orion_mpp_conf: requested MPP10 config unavailable on this hardware"},
		{"every entry", 0, {0xfffffff5, 0xfffff23f, 0xffffafff}, "orion_mpp_conf: invalid MPP number (20)"},
	};
	struct orion_gpio_chip *bank = orion_gpio_test::get().b[0];
	// The directions a pin's GPIO may take: bit 0 input, bit 1 output.
	auto valid = [bank](unsigned int pin) {
		return (orion_gpio_is_valid(bank, pin, GPIO_INPUT_OK) ? 1 : 0) |
		       (orion_gpio_is_valid(bank, pin, GPIO_OUTPUT_OK) ? 2 : 0);
	};
	for (const auto &r : rows) {
		t->context = r.row;
		memset(regs, 0xff, sizeof regs);
		bank->valid_input = bank->valid_output = 0;
		ovtest_capture_start();
		orion_mpp_conf(list, r.variant_mask, 19, regs);
		ovtest_capture_stop();
		EXPECT_LOGGED(r.log);
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(regs[i], r.want[i]);
		EXPECT_EQ(valid(0), 3);
		// Input alone is given as mode 1, which the banks take as both.
		EXPECT_EQ(valid(9), 3);
		EXPECT_EQ(valid(19), 2);
		EXPECT_EQ(valid(20), 0);
	}
	// More control registers than there are is refused before any write.
	memset(regs, 0, sizeof regs);
	ovtest_capture_start();
	orion_mpp_conf(list, 0, 64, regs);
	ovtest_capture_stop();
	EXPECT_LOGGED("orion_mpp_conf: invalid mpp_max");
	EXPECT_EQ(regs[0], 0u);
}
