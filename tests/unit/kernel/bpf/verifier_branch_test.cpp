// The verifier's conditional jumps: what a comparison proves about its
// operands on each branch, and the outcomes decided from bounds alone.
#include "verifier_alu.h"
#include "verifier_cases.h"

#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/limits.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>

using bpftest::access_case;
using bpftest::alu_env;
using bpftest::both;
using bpftest::check_cases;
using bpftest::checked;
using bpftest::fake_ctx;
using bpftest::MAP_RW;
using bpftest::unprivileged;

OVTEST(bpf_verifier_branch, what_a_comparison_proves)
{
	static const access_case cases[] = {
		// [0, 5] > 10 never holds: root follows only the fall-through;
		// an unprivileged load also checks the way speculation takes.
		{"a jump never taken",
		 {BPF_LDX_MEM(BPF_W, 1, 1, offsetof(fake_ctx, len)), BPF_ALU64_IMM(BPF_AND, 1, 5), BPF_MOV64_IMM(0, 0),
		  BPF_JMP_IMM(BPF_JGT, 1, 10, 1), BPF_EXIT_INSN(), BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 7,
		 0,
		 "",
		 -EACCES,
		 "R1 invalid mem access 'inv'\n"},
		// w1 == 5 knows the low half only; its zero extension is 5.
		{"a 32-bit equality, then the low half used",
		 {BPF_LDX_MEM(BPF_W, 1, 1, offsetof(fake_ctx, len)), BPF_MOV64_REG(2, 1), BPF_ALU64_IMM(BPF_LSH, 1, 32),
		  BPF_ALU64_REG(BPF_OR, 1, 2), BPF_MOV64_IMM(0, 0), BPF_JMP32_IMM(BPF_JNE, 1, 5, 5),
		  BPF_MOV32_REG(1, 1), MAP_VALUE(2, MAP_RW, 0), BPF_ALU64_REG(BPF_ADD, 2, 1),
		  BPF_LDX_MEM(BPF_B, 0, 2, 0), BPF_EXIT_INSN()},
		 12,
		 0,
		 "",
		 0,
		 ""},
		{"a 32-bit equality, then all 64 bits used",
		 {BPF_LDX_MEM(BPF_W, 1, 1, offsetof(fake_ctx, len)), BPF_MOV64_REG(2, 1), BPF_ALU64_IMM(BPF_LSH, 1, 32),
		  BPF_ALU64_REG(BPF_OR, 1, 2), BPF_MOV64_IMM(0, 0), BPF_JMP32_IMM(BPF_JNE, 1, 5, 5),
		  BPF_MOV64_REG(1, 1), MAP_VALUE(2, MAP_RW, 0), BPF_ALU64_REG(BPF_ADD, 2, 1),
		  BPF_LDX_MEM(BPF_B, 0, 2, 0), BPF_EXIT_INSN()},
		 12,
		 -EINVAL,
		 "makes map_value pointer be out of bounds\n",
		 -EINVAL,
		 "makes map_value pointer be out of bounds\n"},
		// A copy checked bounds the original too.
		{"the copy checked, the original used",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_MOV64_REG(3, 2), BPF_MOV64_IMM(0, 0),
		  BPF_JMP_IMM(BPF_JGT, 3, 15, 4), MAP_VALUE(1, MAP_RW, 0), BPF_ALU64_REG(BPF_ADD, 1, 2),
		  BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 9,
		 0,
		 "",
		 0,
		 ""},
		{"a 32-bit copy checked, the original used",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_MOV32_REG(3, 2), BPF_MOV64_IMM(0, 0),
		  BPF_JMP_IMM(BPF_JGT, 3, 15, 4), MAP_VALUE(1, MAP_RW, 0), BPF_ALU64_REG(BPF_ADD, 1, 2),
		  BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 9,
		 -EACCES,
		 "R1 unbounded memory access, make sure to bounds check any such access\n",
		 -EACCES,
		 "R1 unbounded memory access, make sure to bounds check any such access\n"},
		// A number unequal to a value at an end of its range lies past
		// that end: [0, 15] unequal to 0 is [1, 15], so one less is not
		// negative; unequal to 15 it is [0, 14], so one more stays in.
		{"r2 == 0 passed over, r2 - 1 used",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_ALU64_IMM(BPF_AND, 2, 15), BPF_MOV64_IMM(0, 0),
		  BPF_JMP_IMM(BPF_JEQ, 2, 0, 5), BPF_ALU64_IMM(BPF_ADD, 2, -1), MAP_VALUE(1, MAP_RW, 0),
		  BPF_ALU64_REG(BPF_ADD, 1, 2), BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 10,
		 0,
		 "",
		 0,
		 ""},
		{"w2 == 0 passed over, r2 - 1 used",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_ALU64_IMM(BPF_AND, 2, 15), BPF_MOV64_IMM(0, 0),
		  BPF_JMP32_IMM(BPF_JEQ, 2, 0, 5), BPF_ALU64_IMM(BPF_ADD, 2, -1), MAP_VALUE(1, MAP_RW, 0),
		  BPF_ALU64_REG(BPF_ADD, 1, 2), BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 10,
		 0,
		 "",
		 0,
		 ""},
		{"r2 != 0 taken, r2 - 1 used",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_ALU64_IMM(BPF_AND, 2, 15), BPF_MOV64_IMM(0, 0),
		  BPF_JMP_IMM(BPF_JNE, 2, 0, 1), BPF_EXIT_INSN(), BPF_ALU64_IMM(BPF_ADD, 2, -1),
		  MAP_VALUE(1, MAP_RW, 0), BPF_ALU64_REG(BPF_ADD, 1, 2), BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 11,
		 0,
		 "",
		 0,
		 ""},
		{"r2 == 15 passed over, r2 + 1 used",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_ALU64_IMM(BPF_AND, 2, 15), BPF_MOV64_IMM(0, 0),
		  BPF_JMP_IMM(BPF_JEQ, 2, 15, 5), BPF_ALU64_IMM(BPF_ADD, 2, 1), MAP_VALUE(1, MAP_RW, 0),
		  BPF_ALU64_REG(BPF_ADD, 1, 2), BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 10,
		 0,
		 "",
		 0,
		 ""},
		// [-8, 7] unequal to -8: [-7, 7], and seven more is [0, 14].
		{"r2 == -8 passed over, r2 + 7 used",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_ALU64_IMM(BPF_AND, 2, 15),
		  BPF_ALU64_IMM(BPF_ADD, 2, -8), BPF_MOV64_IMM(0, 0), BPF_JMP_IMM(BPF_JEQ, 2, -8, 5),
		  BPF_ALU64_IMM(BPF_ADD, 2, 7), MAP_VALUE(1, MAP_RW, 0), BPF_ALU64_REG(BPF_ADD, 1, 2),
		  BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 11,
		 0,
		 "",
		 0,
		 ""},
		// Inside the range, unequal proves nothing of the bounds.
		{"r2 == 7 passed over, r2 + 1 used",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_ALU64_IMM(BPF_AND, 2, 15), BPF_MOV64_IMM(0, 0),
		  BPF_JMP_IMM(BPF_JEQ, 2, 7, 5), BPF_ALU64_IMM(BPF_ADD, 2, 1), MAP_VALUE(1, MAP_RW, 0),
		  BPF_ALU64_REG(BPF_ADD, 1, 2), BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 10,
		 -EACCES,
		 "invalid access to map value, value_size=16 off=16 size=1\n",
		 -EACCES,
		 "R1 pointer arithmetic of map value goes out of range, prohibited for !root\n"},
		// p + 8 < end: nine bytes may be read; p + 8 <= end: eight.
		{"p + 8 < end, the ninth byte read",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, data)),
		  BPF_LDX_MEM(BPF_W, 3, 1, offsetof(fake_ctx, data_end)), BPF_MOV64_IMM(0, 0), BPF_MOV64_REG(4, 2),
		  BPF_ALU64_IMM(BPF_ADD, 4, 8), BPF_JMP_REG(BPF_JLT, 4, 3, 1), BPF_EXIT_INSN(),
		  BPF_LDX_MEM(BPF_B, 0, 2, 8), BPF_EXIT_INSN()},
		 9,
		 0,
		 "",
		 -EACCES,
		 "R3 pointer comparison prohibited\n"},
		{"p + 8 <= end, the ninth byte read",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, data)),
		  BPF_LDX_MEM(BPF_W, 3, 1, offsetof(fake_ctx, data_end)), BPF_MOV64_IMM(0, 0), BPF_MOV64_REG(4, 2),
		  BPF_ALU64_IMM(BPF_ADD, 4, 8), BPF_JMP_REG(BPF_JLE, 4, 3, 1), BPF_EXIT_INSN(),
		  BPF_LDX_MEM(BPF_B, 0, 2, 8), BPF_EXIT_INSN()},
		 9,
		 -EACCES,
		 "invalid access to packet, off=8 size=1, R2(id=0,off=8,r=8)\n",
		 -EACCES,
		 "R3 pointer comparison prohibited\n"},
		{"end >= p + 8, the eighth byte read",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, data)),
		  BPF_LDX_MEM(BPF_W, 3, 1, offsetof(fake_ctx, data_end)), BPF_MOV64_IMM(0, 0), BPF_MOV64_REG(4, 2),
		  BPF_ALU64_IMM(BPF_ADD, 4, 8), BPF_JMP_REG(BPF_JGE, 3, 4, 1), BPF_EXIT_INSN(),
		  BPF_LDX_MEM(BPF_B, 0, 2, 7), BPF_EXIT_INSN()},
		 9,
		 0,
		 "",
		 -EACCES,
		 "R4 pointer comparison prohibited\n"},
	};
	check_cases(t, cases);
}

// Static outcomes of comparisons, both widths.
OVTEST(bpf_verifier_branch, outcomes_decided_from_bounds)
{
	alu_env e(true);
	static const struct {
		s64 lo, hi;
		u8 op;
		u64 val;
		bool jmp32;
		int taken;
	} cases[] = {
		{0, 5, BPF_JGT, 10, false, 0},
		{0, 5, BPF_JLE, 5, false, 1},
		{0, 5, BPF_JGT, 4, false, -1},
		{-3, -1, BPF_JSLT, 0, false, 1},
		{-3, -1, BPF_JGT, 10, false, 1},
		{7, 7, BPF_JEQ, 7, false, 1},
		{7, 7, BPF_JNE, 7, false, 0},
		{4, 4, BPF_JSET, 6, false, 1},
		{8, 8, BPF_JSET, 6, false, 0},
		{0x100000005, 0x100000005, BPF_JEQ, 5, true, 1},
		{0x100000005, 0x100000005, BPF_JEQ, 5, false, 0},
		{0, 0xffffffff, BPF_JSGE, 0, true, -1},
		{-1, -1, BPF_JSGT, u64(-2), true, 1},
	};
	for (const auto &c : cases) {
		e.set_range(1, c.lo, c.hi);
		EXPECT_EQ(is_branch_taken(e.reg(1), c.val, c.op, c.jmp32), c.taken);
	}
}
