// Condition-code evaluation for instructions the kernel emulates or
// traps: whether an ARM instruction's condition passes for given flags.
#include <asm/opcodes.h>

namespace {
// One bit per value of the flags N, Z, C, V (N the top bit of the index):
// set when the condition passes.
constexpr unsigned short cc_map[16] = {
	0xf0f0, // EQ: Z
	0x0f0f, // NE: !Z
	0xcccc, // CS: C
	0x3333, // CC: !C
	0xff00, // MI: N
	0x00ff, // PL: !N
	0xaaaa, // VS: V
	0x5555, // VC: !V
	0x0c0c, // HI: C && !Z
	0xf3f3, // LS: !C || Z
	0xaa55, // GE: N == V
	0x55aa, // LT: N != V
	0x0a05, // GT: !Z && N == V
	0xf5fa, // LE: Z || N != V
	0xffff, // AL
	0,	// the unconditional space, answered before the table
};
} // namespace

extern "C" unsigned int arm_check_condition(u32 opcode, u32 psr)
{
	u32 cc = opcode >> 28;
	if (cc == 0xf)
		return ARM_OPCODE_CONDTEST_UNCOND;
	return (cc_map[cc] >> (psr >> 28)) & 1 ? ARM_OPCODE_CONDTEST_PASS : ARM_OPCODE_CONDTEST_FAIL;
}
