// The verifier's scalar bounds after every ALU operation, in both widths,
// against the concrete values they describe: every result an instruction
// can produce lies within the ranges and known bits computed, results it
// must know exactly are exact, and a register used as a pointer on one
// path and as a scalar on another gets no speculation mask.
#include "verifier_alu.h"
#include "verifier_cases.h"

#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/limits.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>

using bpftest::alu_env;
using bpftest::both;

namespace {

// Whether the abstract value admits the concrete one.
bool admits(const struct bpf_reg_state *r, u64 v)
{
	return r->type == SCALAR_VALUE && v >= r->umin_value && v <= r->umax_value && s64(v) >= r->smin_value &&
	       s64(v) <= r->smax_value && u32(v) >= r->u32_min_value && u32(v) <= r->u32_max_value &&
	       s32(v) >= r->s32_min_value && s32(v) <= r->s32_max_value && (v & ~r->var_off.mask) == r->var_off.value;
}

u64 concrete(u8 op, bool alu64, u64 a, u64 b)
{
	if (alu64) {
		switch (op) {
		case BPF_ADD:
			return a + b;
		case BPF_SUB:
			return a - b;
		case BPF_MUL:
			return a * b;
		case BPF_AND:
			return a & b;
		case BPF_OR:
			return a | b;
		case BPF_XOR:
			return a ^ b;
		case BPF_LSH:
			return a << b;
		case BPF_RSH:
			return a >> b;
		default:
			return u64(s64(a) >> b);
		}
	}
	u32 x = u32(a), y = u32(b);
	switch (op) {
	case BPF_ADD:
		return u32(x + y);
	case BPF_SUB:
		return u32(x - y);
	case BPF_MUL:
		return u32(x * y);
	case BPF_AND:
		return x & y;
	case BPF_OR:
		return x | y;
	case BPF_XOR:
		return x ^ y;
	case BPF_LSH:
		return u32(x << y);
	case BPF_RSH:
		return x >> y;
	default:
		return u32(s32(x) >> y);
	}
}

// The ends, evenly spaced points between them, and a few odd ones.
u32 samples(s64 lo, s64 hi, u64 *out)
{
	u64 span = u64(hi) - u64(lo);
	u32 n = 0;
	for (u64 k = 0; k <= 6; k++)
		out[n++] = u64(lo) + span / 6 * k;
	out[n++] = u64(hi);
	out[n++] = u64(lo) + span / 3 + (span ? 1 : 0);
	out[n++] = u64(hi) - span / 7;
	return n;
}

struct range {
	s64 lo, hi;
};

} // namespace

// Every ALU operation, in both widths and with register and immediate
// sources, on operands across zero, across 32 bits and at the signed
// limits: every result the instruction can produce lies within all four
// ranges and the known bits the verifier computed.
OVTEST(bpf_verifier_bounds, every_result_lies_within_the_computed_bounds)
{
	static const range operands[] = {
		{0, 10},
		{5, 5},
		{-5, 3},
		{-100, -50},
		{0xfffffff0, 0x100000010},
		{0, 0xffff},
		{-1, -1},
		{0x7fffffff, 0x80000001},
		{1LL << 40, (1LL << 40) + 7},
		{S64_MAX - 3, S64_MAX},
		{S64_MIN, S64_MIN + 2},
		{0, 40},
		{32, 32},
	};
	static const u8 ops[] = {BPF_ADD, BPF_SUB, BPF_MUL, BPF_AND, BPF_OR, BPF_XOR, BPF_LSH, BPF_RSH, BPF_ARSH};
	static char what[160];
	u64 xs[10], ys[10];
	for (bool priv : both) {
		alu_env e(priv);
		for (u8 op : ops) {
			for (bool alu64 : both) {
				for (const range &d : operands) {
					for (const range &s : operands) {
						bool imm = s.lo == s.hi && s.lo == s64(s32(s.lo));
						for (bool use_imm : both) {
							if (use_imm && !imm)
								continue;
							e.set_range(1, d.lo, d.hi);
							e.set_range(2, s.lo, s.hi);
							u8 cls = alu64 ? BPF_ALU64 : BPF_ALU;
							struct bpf_insn insn =
								use_imm ? BPF_RAW_INSN(u8(cls | op | BPF_K), 1, 0, 0,
										       s32(s.lo))
									: BPF_RAW_INSN(u8(cls | op | BPF_X), 1, 2, 0,
										       0);
							ASSERT_EQ(e.alu(insn), 0);
							u32 nx = samples(d.lo, d.hi, xs), ny = samples(s.lo, s.hi, ys);
							u32 width = alu64 ? 64 : 32;
							for (u32 i = 0; i < nx; i++) {
								for (u32 j = 0; j < ny; j++) {
									bool shift = op == BPF_LSH || op == BPF_RSH ||
										     op == BPF_ARSH;
									if (shift && ys[j] >= width)
										continue;
									u64 v = concrete(op, alu64, xs[i], ys[j]);
									if (admits(e.reg(1), v))
										continue;
									snprintf(what, sizeof(what),
										 "op %#x alu64 %d imm %d: %#llx op "
										 "%#llx = %#llx",
										 op, alu64, use_imm, xs[i], ys[j], v);
									t->context = what;
									EXPECT_TRUE(admits(e.reg(1), v));
									return;
								}
							}
						}
					}
				}
			}
		}
	}
}

// Results the verifier must know exactly, not merely soundly.
OVTEST(bpf_verifier_bounds, exact_results)
{
	alu_env e(true);
	// [0, 10] + 5: every range [5, 15], the low four bits unknown.
	e.set_range(1, 0, 10);
	ASSERT_EQ(e.alu(BPF_ALU64_IMM(BPF_ADD, 1, 5)), 0);
	const struct bpf_reg_state *r = e.reg(1);
	EXPECT_EQ(r->umin_value, 5u);
	EXPECT_EQ(r->umax_value, 15u);
	EXPECT_EQ(r->smin_value, 5);
	EXPECT_EQ(r->smax_value, 15);
	EXPECT_EQ(r->u32_min_value, 5u);
	EXPECT_EQ(r->u32_max_value, 15u);
	EXPECT_EQ(r->s32_min_value, 5);
	EXPECT_EQ(r->s32_max_value, 15);
	EXPECT_EQ(r->var_off.value, 0u);
	EXPECT_EQ(r->var_off.mask, 0xfu);

	// A 32-bit add that may wrap either way: the low half is anything,
	// the whole register the zero-extended low half.
	e.set_range(1, 0, 0xffffffff);
	ASSERT_EQ(e.alu(BPF_ALU32_IMM(BPF_ADD, 1, 1)), 0);
	EXPECT_EQ(r->u32_min_value, 0u);
	EXPECT_EQ(r->u32_max_value, U32_MAX);
	EXPECT_EQ(r->umin_value, 0u);
	EXPECT_EQ(r->umax_value, u64(U32_MAX));
	EXPECT_EQ(r->smin_value, 0);
	// Wrapping by a known amount: the signed range shows where.
	e.set_range(1, 0xfffffff0, 0xffffffff);
	ASSERT_EQ(e.alu(BPF_ALU32_IMM(BPF_ADD, 1, 0x20)), 0);
	EXPECT_EQ(r->umin_value, 0x10u);
	EXPECT_EQ(r->umax_value, 0x1fu);

	// A small value times 0x10000 keeps its 64-bit product range.
	e.set_range(1, 0, 100);
	ASSERT_EQ(e.alu(BPF_ALU64_IMM(BPF_MUL, 1, 0x10000)), 0);
	EXPECT_EQ(r->umax_value, 100u * 0x10000);

	// Shifting a non-negative 32-bit range up and arithmetically back
	// keeps it.
	e.set_range(1, 0, 100);
	ASSERT_EQ(e.alu(BPF_ALU64_IMM(BPF_LSH, 1, 32)), 0);
	EXPECT_EQ(r->smax_value, 100LL << 32);
	ASSERT_EQ(e.alu(BPF_ALU64_IMM(BPF_ARSH, 1, 32)), 0);
	EXPECT_EQ(r->smin_value, 0);
	EXPECT_EQ(r->smax_value, 100);

	// Two constants give a constant.
	e.set_range(1, 0xf0, 0xf0);
	e.set_range(2, 0x3c, 0x3c);
	ASSERT_EQ(e.alu(BPF_ALU64_REG(BPF_AND, 1, 2)), 0);
	EXPECT_TRUE(tnum_equals_const(r->var_off, 0x30));
	EXPECT_EQ(r->umin_value, 0x30u);
	EXPECT_EQ(r->smax_value, 0x30);

	// A shift by the width or more tells nothing.
	e.set_range(1, 0, 1);
	e.set_range(2, 0, 64);
	ASSERT_EQ(e.alu(BPF_ALU64_REG(BPF_LSH, 1, 2)), 0);
	EXPECT_TRUE(tnum_is_unknown(r->var_off));
}

// A scalar register used in pointer arithmetic on one path and in
// scalar arithmetic on another cannot get one speculation mask.
OVTEST(bpf_verifier_bounds, pointer_and_scalar_uses_of_one_instruction)
{
	alu_env e(false);
	e.set_range(1, 0, 10);
	e.set_range(2, 0, 10);
	e.env->insn_aux_data[0].alu_state = BPF_ALU_SANITIZE_SRC;
	e.env->insn_aux_data[0].alu_limit = 8;
	struct bpf_insn add = BPF_ALU64_REG(BPF_ADD, 1, 2);
	EXPECT_EQ(adjust_reg_min_max_vals(e.env, &add), -EACCES);
	e.env->insn_aux_data[0] = {};
	EXPECT_EQ(adjust_reg_min_max_vals(e.env, &add), 0);
	EXPECT_EQ(e.env->insn_aux_data[0].alu_state, BPF_ALU_NON_POINTER);
}
