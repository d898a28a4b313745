// The rewrites an accepted program runs with: divisors that may be zero,
// narrow context loads, dead code, map-value arithmetic masked against
// speculation and, in the test mode, random upper halves of 32-bit
// results.
#include "verifier_cases.h"

#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/limits.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>

using bpftest::checked;
using bpftest::fake_ctx;
using bpftest::MAP_RW;
using bpftest::run;
using bpftest::unprivileged;
using bpftest::value_maps;

OVTEST(bpf_verifier_rewrites, zero_divisors)
{
	static const struct {
		const char *what;
		struct bpf_insn insns[6];
		u32 len;
		u32 result;
	} cases[] = {
		{"division by zero",
		 {BPF_MOV64_IMM(0, 7), BPF_MOV64_IMM(1, 0), BPF_ALU64_REG(BPF_DIV, 0, 1), BPF_EXIT_INSN()},
		 4,
		 0},
		{"modulo by zero",
		 {BPF_MOV64_IMM(0, 7), BPF_MOV64_IMM(1, 0), BPF_ALU64_REG(BPF_MOD, 0, 1), BPF_EXIT_INSN()},
		 4,
		 7},
		// The 32-bit forms look only at the low word of the divisor.
		{"32-bit division by a zero low word",
		 {BPF_MOV64_IMM(0, 7), BPF_LD_IMM64(1, 0x100000000ULL), BPF_ALU32_REG(BPF_DIV, 0, 1), BPF_EXIT_INSN()},
		 5,
		 0},
		{"32-bit modulo by a zero low word clears the upper half",
		 {BPF_MOV64_IMM(0, -1), BPF_LD_IMM64(1, 0x100000000ULL), BPF_ALU32_REG(BPF_MOD, 0, 1),
		  BPF_ALU64_IMM(BPF_RSH, 0, 16), BPF_EXIT_INSN()},
		 6,
		 0xffff},
		{"division by a non-zero register",
		 {BPF_MOV64_IMM(0, 7), BPF_MOV64_IMM(1, 2), BPF_ALU64_REG(BPF_DIV, 0, 1), BPF_EXIT_INSN()},
		 4,
		 3},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		checked p(c.insns, c.len);
		ASSERT_EQ(p.ret, 0);
		EXPECT_EQ(run(p, nullptr), c.result);
	}
}

OVTEST(bpf_verifier_rewrites, narrow_context_loads)
{
	fake_ctx ctx = {0, 0, 0x11223344, 0, 0};
	// The third byte of a 4-byte field: a load of the field, a shift and
	// a mask.
	const struct bpf_insn third[] = {BPF_LDX_MEM(BPF_B, 0, 1, offsetof(fake_ctx, len) + 2), BPF_EXIT_INSN()};
	checked b(third, 2);
	ASSERT_EQ(b.ret, 0);
	ASSERT_EQ(b.prog->len, 4u);
	EXPECT_EQ(b.prog->insnsi[0].code, u8(BPF_LDX | BPF_MEM | BPF_W));
	EXPECT_EQ(b.prog->insnsi[0].off, s16(offsetof(fake_ctx, len)));
	EXPECT_EQ(b.prog->insnsi[1].code, u8(BPF_ALU | BPF_RSH | BPF_K));
	EXPECT_EQ(b.prog->insnsi[1].imm, 16);
	EXPECT_EQ(b.prog->insnsi[2].imm, 0xff);
	EXPECT_EQ(run(b, &ctx), 0x22u);
	// At the field's start there is nothing to shift.
	const struct bpf_insn low[] = {BPF_LDX_MEM(BPF_H, 0, 1, offsetof(fake_ctx, len)), BPF_EXIT_INSN()};
	checked h(low, 2);
	ASSERT_EQ(h.ret, 0);
	EXPECT_EQ(h.prog->len, 3u);
	EXPECT_EQ(run(h, &ctx), 0x3344u);
	// A second narrow load after the first one's patch is widened too.
	const struct bpf_insn two[] = {BPF_LDX_MEM(BPF_B, 0, 1, offsetof(fake_ctx, len) + 2),
				       BPF_LDX_MEM(BPF_B, 2, 1, offsetof(fake_ctx, len) + 1),
				       BPF_ALU64_REG(BPF_ADD, 0, 2), BPF_EXIT_INSN()};
	checked b2(two, 4);
	ASSERT_EQ(b2.ret, 0);
	EXPECT_EQ(b2.prog->len, 8u);
	EXPECT_EQ(run(b2, &ctx), 0x55u);
}

OVTEST(bpf_verifier_rewrites, dead_code)
{
	// r0 = 0 makes the jump certain: the fall-through is dead.
	const struct bpf_insn prog[] = {BPF_MOV64_IMM(0, 0), BPF_JMP_IMM(BPF_JEQ, 0, 0, 1), BPF_MOV64_IMM(0, 1),
					BPF_EXIT_INSN()};
	// Root's program loses it and the jump.
	checked priv(prog, 4);
	ASSERT_EQ(priv.ret, 0);
	ASSERT_EQ(priv.prog->len, 2u);
	EXPECT_EQ(priv.prog->insnsi[1].code, u8(BPF_JMP | BPF_EXIT));
	// A user's keeps its length; the dead instruction jumps to itself.
	unprivileged u;
	checked user(prog, 4);
	ASSERT_EQ(user.ret, 0);
	ASSERT_EQ(user.prog->len, 4u);
	EXPECT_EQ(user.prog->insnsi[2].code, u8(BPF_JMP | BPF_JA));
	EXPECT_EQ(user.prog->insnsi[2].off, -1);
	EXPECT_EQ(run(user, nullptr), 0u);
}

// A variable offset added to a map value by a user's program is masked
// so that even speculation stays within the value.
OVTEST(bpf_verifier_rewrites, masked_pointer_arithmetic)
{
	value_maps maps;
	struct bpf_insn prog[] = {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)),
				  BPF_MOV64_IMM(0, 0),
				  BPF_JMP_IMM(BPF_JGT, 2, 15, 4),
				  MAP_VALUE(1, MAP_RW, 0),
				  BPF_ALU64_REG(BPF_ADD, 1, 2),
				  BPF_LDX_MEM(BPF_B, 0, 1, 0),
				  BPF_EXIT_INSN()};
	maps.bind(prog, 8);
	u8 value[16];
	for (u32 i = 0; i < 16; i++)
		value[i] = u8(0x40 + i);
	ASSERT_EQ(maps.rw.update(0, value), 0);
	unprivileged u;
	checked p(prog, 8);
	ASSERT_EQ(p.ret, 0);
	// The add now takes its offset from the auxiliary register.
	bool masked = false;
	for (u32 i = 0; i < p.prog->len; i++)
		if (p.prog->insnsi[i].code == u8(BPF_ALU64 | BPF_ADD | BPF_X) &&
		    p.prog->insnsi[i].src_reg == BPF_REG_AX)
			masked = true;
	EXPECT_TRUE(masked);
	fake_ctx ctx = {0, 0, 9, 0, 0};
	EXPECT_EQ(run(p, &ctx), 0x49u);
	ctx.len = 16;
	EXPECT_EQ(run(p, &ctx), 0u);
}

// In the test mode, a 32-bit result that no instruction reads whole gets
// random upper bits; one read whole (also by a path cut at a remembered
// state) and a context load keep theirs clear.
OVTEST(bpf_verifier_rewrites, random_upper_halves)
{
	constexpr u32 rnd = BPF_F_TEST_RND_HI32, freq = BPF_F_TEST_STATE_FREQ;
	static const struct {
		const char *what;
		struct bpf_insn insns[8];
		u32 len, flags, patched_len, ctx_len, result;
	} cases[] = {
		{"a 32-bit result returned", {BPF_MOV32_IMM(0, 5), BPF_EXIT_INSN()}, 2, rnd, 2, 0, 5},
		{"a 32-bit result read as 32 bits",
		 {BPF_MOV32_IMM(2, 7), BPF_MOV32_REG(0, 2), BPF_EXIT_INSN()},
		 3,
		 rnd,
		 6,
		 0,
		 7},
		{"the same without the test mode",
		 {BPF_MOV32_IMM(2, 7), BPF_MOV32_REG(0, 2), BPF_EXIT_INSN()},
		 3,
		 0,
		 3,
		 0,
		 7},
		{"a context field read as 32 bits",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_MOV32_REG(0, 2), BPF_EXIT_INSN()},
		 3,
		 rnd,
		 3,
		 4,
		 4},
		// The way taken second meets the first's state at the join and
		// ends there: its own definition of w3 is read whole after it.
		{"the upper half of a value defined on a way cut at the join",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_JMP_IMM(BPF_JGT, 2, 5, 2), BPF_MOV32_IMM(3, 1),
		  BPF_JMP_A(1), BPF_MOV32_IMM(3, 2), BPF_MOV64_REG(0, 3), BPF_ALU64_IMM(BPF_RSH, 0, 32),
		  BPF_EXIT_INSN()},
		 8,
		 rnd | freq,
		 8,
		 9,
		 0},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		checked p(c.insns, c.len, 1, BPF_PROG_TYPE_UNSPEC, 2048, c.flags);
		ASSERT_EQ(p.ret, 0);
		EXPECT_EQ(p.prog->len, c.patched_len);
		fake_ctx ctx = {0, 0, c.ctx_len, 0, 0};
		EXPECT_EQ(run(p, &ctx), c.result);
	}
	// The fill: a random word in the auxiliary register, moved up and
	// or-ed into the result.
	const struct bpf_insn prog[] = {BPF_MOV32_IMM(2, 7), BPF_MOV32_REG(0, 2), BPF_EXIT_INSN()};
	checked p(prog, 3, 1, BPF_PROG_TYPE_UNSPEC, 2048, rnd);
	ASSERT_EQ(p.prog->len, 6u);
	const struct bpf_insn *fill = p.prog->insnsi + 1;
	EXPECT_EQ(fill[0].code, u8(BPF_ALU64 | BPF_MOV | BPF_K));
	EXPECT_EQ(fill[0].dst_reg, u8(BPF_REG_AX));
	EXPECT_EQ(fill[1].code, u8(BPF_ALU64 | BPF_LSH | BPF_K));
	EXPECT_EQ(fill[1].imm, 32);
	EXPECT_EQ(fill[2].code, u8(BPF_ALU64 | BPF_OR | BPF_X));
	EXPECT_EQ(fill[2].dst_reg, 2);
	EXPECT_EQ(fill[2].src_reg, u8(BPF_REG_AX));
}
