// The verifier's checks of what a program computes and touches: scalar
// bounds after every ALU operation against the concrete values they
// describe, pointer arithmetic, loads and stores through every kind of
// pointer the test type offers (stack, context, packet, map value),
// conditional jumps and what they prove, and the rewrites an accepted
// program runs with.
#include "verifier_cases.h"

#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/limits.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>

using bpftest::access_case;
using bpftest::both;
using bpftest::check_cases;
using bpftest::checked;
using bpftest::fake_ctx;
using bpftest::MAP_PROGS;
using bpftest::MAP_ODD;
using bpftest::MAP_RO;
using bpftest::MAP_RW;
using bpftest::map_fd;
using bpftest::run;
using bpftest::unprivileged;
using bpftest::value_maps;

namespace {

// One path state and the records an ALU check reads, without a program
// to run.
struct alu_env {
	struct bpf_verifier_env *env;
	struct bpf_verifier_state *st;

	explicit alu_env(bool priv)
	{
		env = static_cast<struct bpf_verifier_env *>(kzalloc(sizeof(*env), GFP_KERNEL));
		env->prog = static_cast<struct bpf_prog *>(kzalloc(bpf_prog_size(1), GFP_KERNEL));
		env->prog->aux = static_cast<struct bpf_prog_aux *>(kzalloc(sizeof(struct bpf_prog_aux), GFP_KERNEL));
		env->insn_aux_data =
			static_cast<struct bpf_insn_aux_data *>(kzalloc(sizeof(struct bpf_insn_aux_data), GFP_KERNEL));
		st = static_cast<struct bpf_verifier_state *>(kzalloc(sizeof(*st), GFP_KERNEL));
		st->frame[0] = static_cast<struct bpf_func_state *>(kzalloc(sizeof(struct bpf_func_state), GFP_KERNEL));
		env->cur_state = st;
		env->bpf_capable = env->bypass_spec_v1 = env->allow_ptr_leaks = priv;
	}
	~alu_env()
	{
		kfree(st->frame[0]);
		kfree(st);
		kfree(env->insn_aux_data);
		kfree(env->prog->aux);
		kfree(env->prog);
		kfree(env);
	}
	alu_env(const alu_env &) = delete;
	alu_env &operator=(const alu_env &) = delete;

	struct bpf_reg_state *reg(int r) { return &st->frame[0]->regs[r]; }
	// A scalar known only to lie in [lo, hi] (signed), as a load and a
	// comparison would leave it.
	void set_range(int r, s64 lo, s64 hi)
	{
		struct bpf_reg_state *x = reg(r);
		__mark_reg_unknown(env, x);
		x->smin_value = lo;
		x->smax_value = hi;
		if (lo >= 0) {
			x->umin_value = u64(lo);
			x->umax_value = u64(hi);
		}
		__reg_combine_64_into_32(x);
		if (lo == hi)
			__mark_reg_known(x, u64(lo));
	}
	int alu(struct bpf_insn insn)
	{
		env->insn_aux_data[0] = {};
		return adjust_reg_min_max_vals(env, &insn);
	}
};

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
		{0, 10},	     {5, 5},		  {-5, 3},		      {-100, -50},
		{0xfffffff0, 0x100000010}, {0, 0xffff},	  {-1, -1},		      {0x7fffffff, 0x80000001},
		{1LL << 40, (1LL << 40) + 7}, {S64_MAX - 3, S64_MAX}, {S64_MIN, S64_MIN + 2}, {0, 40},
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
							struct bpf_insn insn = use_imm ?
								BPF_RAW_INSN(u8(cls | op | BPF_K), 1, 0, 0, s32(s.lo)) :
								BPF_RAW_INSN(u8(cls | op | BPF_X), 1, 2, 0, 0);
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
										 "op %#x alu64 %d imm %d: %#llx op %#llx = %#llx",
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


OVTEST(bpf_verifier_mem, stack_accesses)
{
	static const access_case cases[] = {
		{"a written slot read",
		 {BPF_ST_MEM(BPF_DW, 10, -16, 7), BPF_LDX_MEM(BPF_DW, 0, 10, -16), BPF_EXIT_INSN()}, 3, 0, "", 0, ""},
		{"a half-written slot read whole",
		 {BPF_ST_MEM(BPF_W, 10, -8, 7), BPF_LDX_MEM(BPF_DW, 0, 10, -8), BPF_EXIT_INSN()}, 3, 0, "", -EACCES,
		 "invalid read from stack off -8+4 size 8\n"},
		{"a write below the frame",
		 {BPF_ST_MEM(BPF_DW, 10, -520, 0), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 3, -EACCES,
		 "invalid write to stack R10 off=-520 size=8\n", -EACCES, "invalid write to stack R10 off=-520 size=8\n"},
		{"the lowest slot written",
		 {BPF_ST_MEM(BPF_DW, 10, -512, 0), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 3, 0, "", 0, ""},
		{"a write above the frame",
		 {BPF_ST_MEM(BPF_B, 10, 0, 0), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 3, -EACCES,
		 "invalid write to stack R10 off=0 size=1\n", -EACCES, "invalid write to stack R10 off=0 size=1\n"},
		{"a read below what was ever written",
		 {BPF_ST_MEM(BPF_DW, 10, -8, 0), BPF_LDX_MEM(BPF_DW, 0, 10, -16), BPF_EXIT_INSN()}, 3, -EACCES,
		 "invalid read from stack R10 off=-16 size=8\n", -EACCES, "invalid read from stack R10 off=-16 size=8\n"},
		{"a misaligned store",
		 {BPF_ST_MEM(BPF_DW, 10, -4, 0), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 3, -EACCES,
		 "misaligned stack access off (0x0; 0x0)+0+-4 size 8\n", -EACCES,
		 "misaligned stack access off (0x0; 0x0)+0+-4 size 8\n"},
		// A zero stored comes back as the constant 0, however much of
		// it is read, so the way where it is not is never taken; an
		// unprivileged load still checks that way as speculation could
		// run it.
		{"zero written, four bytes of it read",
		 {BPF_ST_MEM(BPF_DW, 10, -8, 0), BPF_LDX_MEM(BPF_W, 1, 10, -8), BPF_MOV64_IMM(0, 1),
		  BPF_JMP_IMM(BPF_JEQ, 1, 0, 1), BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 6, 0, "", -EACCES, "R1 invalid mem access 'inv'\n"},
	};
	check_cases(t, cases);
}

OVTEST(bpf_verifier_mem, spills_and_fills)
{
	static const access_case cases[] = {
		{"a pointer spilled and filled",
		 {BPF_STX_MEM(BPF_DW, 10, 10, -8), BPF_LDX_MEM(BPF_DW, 1, 10, -8), BPF_ST_MEM(BPF_DW, 1, -16, 3),
		  BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 5, 0, "", 0, ""},
		{"half a spilled pointer filled",
		 {BPF_STX_MEM(BPF_DW, 10, 10, -8), BPF_LDX_MEM(BPF_W, 0, 10, -8), BPF_EXIT_INSN()}, 3, -EACCES,
		 "invalid size of register fill\n", -EACCES, "invalid size of register fill\n"},
		{"a pointer spilled in four bytes",
		 {BPF_STX_MEM(BPF_W, 10, 10, -8), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 3, -EACCES,
		 "invalid size of register spill\n", -EACCES, "invalid size of register spill\n"},
		{"a spilled pointer partly overwritten",
		 {BPF_STX_MEM(BPF_DW, 10, 10, -8), BPF_ST_MEM(BPF_W, 10, -8, 0), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 4, 0, "", -EACCES, "attempt to corrupt spilled pointer on stack\n"},
		{"an atomic add on a spilled pointer",
		 {BPF_STX_MEM(BPF_DW, 10, 10, -8), BPF_MOV64_IMM(0, 1), BPF_STX_XADD(BPF_DW, 10, 0, -8),
		  BPF_EXIT_INSN()},
		 4, 0, "", -EACCES, "leaking pointer from stack off -8\n"},
	};
	check_cases(t, cases);
}

OVTEST(bpf_verifier_mem, map_values)
{
	static const access_case cases[] = {
		{"the last word of the value",
		 {MAP_VALUE(1, MAP_RW, 0), BPF_LDX_MEM(BPF_W, 0, 1, 12), BPF_EXIT_INSN()}, 4, 0, "", 0, ""},
		{"past the end of the value",
		 {MAP_VALUE(1, MAP_RW, 0), BPF_LDX_MEM(BPF_B, 0, 1, 16), BPF_EXIT_INSN()}, 4, -EACCES,
		 "invalid access to map value, value_size=16 off=16 size=1\n", -EACCES,
		 "invalid access to map value, value_size=16 off=16 size=1\n"},
		{"past the end through the reference's offset",
		 {MAP_VALUE(1, MAP_RW, 8), BPF_LDX_MEM(BPF_DW, 0, 1, 8), BPF_EXIT_INSN()}, 4, -EACCES,
		 "invalid access to map value, value_size=16 off=16 size=8\n", -EACCES,
		 "invalid access to map value, value_size=16 off=16 size=8\n"},
		// Starting inside is not enough: the last byte must be too.
		{"a load that starts inside and runs past the end",
		 {MAP_VALUE(1, MAP_ODD, 0), BPF_LDX_MEM(BPF_DW, 0, 1, 8), BPF_EXIT_INSN()}, 4, -EACCES,
		 "invalid access to map value, value_size=12 off=8 size=8\n", -EACCES,
		 "invalid access to map value, value_size=12 off=8 size=8\n"},
		{"a store that starts inside and runs past the end",
		 {MAP_VALUE(1, MAP_ODD, 8), BPF_ST_MEM(BPF_DW, 1, 0, 1), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 5,
		 -EACCES, "invalid access to map value, value_size=12 off=8 size=8\n", -EACCES,
		 "invalid access to map value, value_size=12 off=8 size=8\n"},
		{"an index never checked",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), MAP_VALUE(1, MAP_RW, 0),
		  BPF_ALU64_REG(BPF_ADD, 1, 2), BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 6, -EACCES, "R1 unbounded memory access, make sure to bounds check any such access\n", -EACCES,
		 "R1 unbounded memory access, make sure to bounds check any such access\n"},
		{"an index checked against the value's size",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_MOV64_IMM(0, 0), BPF_JMP_IMM(BPF_JGT, 2, 15, 4),
		  MAP_VALUE(1, MAP_RW, 0), BPF_ALU64_REG(BPF_ADD, 1, 2), BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 8, 0, "", 0, ""},
		{"an index checked one too loosely",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_MOV64_IMM(0, 0), BPF_JMP_IMM(BPF_JGT, 2, 16, 4),
		  MAP_VALUE(1, MAP_RW, 0), BPF_ALU64_REG(BPF_ADD, 1, 2), BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 8, -EACCES, "R1 max value is outside of the allowed memory range\n", -EACCES,
		 "R1 pointer arithmetic of map value goes out of range, prohibited for !root\n"},
		{"a store into a map the program may only read",
		 {MAP_VALUE(1, MAP_RO, 0), BPF_ST_MEM(BPF_W, 1, 0, 1), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 5,
		 -EACCES, "write into map forbidden, value_size=16 off=0 size=4\n", -EACCES,
		 "write into map forbidden, value_size=16 off=0 size=4\n"},
		{"a pointer stored into a value",
		 {MAP_VALUE(1, MAP_RW, 0), BPF_STX_MEM(BPF_DW, 1, 10, 0), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 5, 0,
		 "", -EACCES, "R10 leaks addr into map\n"},
		{"a misaligned value load",
		 {MAP_VALUE(1, MAP_RW, 0), BPF_LDX_MEM(BPF_W, 0, 1, 2), BPF_EXIT_INSN()}, 4, -EACCES,
		 "misaligned value access off (0x0; 0x0)+0+2 size 4\n", -EACCES,
		 "misaligned value access off (0x0; 0x0)+0+2 size 4\n"},
	};
	check_cases(t, cases);
}

OVTEST(bpf_verifier_mem, context_and_packet)
{
	static const access_case cases[] = {
		{"a context field",
		 {BPF_LDX_MEM(BPF_W, 0, 1, offsetof(fake_ctx, len)), BPF_EXIT_INSN()}, 2, 0, "", 0, ""},
		{"past the context",
		 {BPF_LDX_MEM(BPF_W, 0, 1, sizeof(fake_ctx)), BPF_EXIT_INSN()}, 2, -EACCES,
		 "invalid bpf_context access off=20 size=4\n", -EACCES, "invalid bpf_context access off=20 size=4\n"},
		{"a field the type does not let the program write",
		 {BPF_MOV64_IMM(0, 0), BPF_STX_MEM(BPF_W, 1, 0, offsetof(fake_ctx, len)), BPF_EXIT_INSN()}, 3, -EACCES,
		 "invalid bpf_context access off=8 size=4\n", -EACCES, "invalid bpf_context access off=8 size=4\n"},
		{"a moved context pointer",
		 {BPF_ALU64_IMM(BPF_ADD, 1, 4), BPF_LDX_MEM(BPF_W, 0, 1, 4), BPF_EXIT_INSN()}, 3, -EACCES,
		 "dereference of modified ctx ptr R1 off=4 disallowed\n", -EACCES,
		 "dereference of modified ctx ptr R1 off=4 disallowed\n"},
		{"a pointer stored into the context",
		 {BPF_STX_MEM(BPF_W, 1, 10, offsetof(fake_ctx, mark)), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 3, 0, "",
		 -EACCES, "R10 leaks addr into ctx\n"},
		{"a packet byte read without a check",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, data)), BPF_LDX_MEM(BPF_B, 0, 2, 0), BPF_EXIT_INSN()}, 3,
		 -EACCES, "invalid access to packet, off=0 size=1, R2(id=0,off=0,r=0)\nR2 offset is outside of the packet\n",
		 -EACCES, "invalid access to packet, off=0 size=1, R2(id=0,off=0,r=0)\nR2 offset is outside of the packet\n"},
		{"eight bytes checked, the eighth read",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, data)), BPF_LDX_MEM(BPF_W, 3, 1, offsetof(fake_ctx, data_end)),
		  BPF_MOV64_IMM(0, 0), BPF_MOV64_REG(4, 2), BPF_ALU64_IMM(BPF_ADD, 4, 8), BPF_JMP_REG(BPF_JGT, 4, 3, 1),
		  BPF_LDX_MEM(BPF_B, 0, 2, 7), BPF_EXIT_INSN()},
		 8, 0, "", -EACCES, "R3 pointer comparison prohibited\n"},
		{"eight bytes checked, the ninth read",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, data)), BPF_LDX_MEM(BPF_W, 3, 1, offsetof(fake_ctx, data_end)),
		  BPF_MOV64_IMM(0, 0), BPF_MOV64_REG(4, 2), BPF_ALU64_IMM(BPF_ADD, 4, 8), BPF_JMP_REG(BPF_JGT, 4, 3, 1),
		  BPF_LDX_MEM(BPF_B, 0, 2, 8), BPF_EXIT_INSN()},
		 8, -EACCES, "invalid access to packet, off=8 size=1, R2(id=0,off=8,r=8)\n", -EACCES,
		 "R3 pointer comparison prohibited\n"},
		{"eight bytes checked, a word read across their end",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, data)), BPF_LDX_MEM(BPF_W, 3, 1, offsetof(fake_ctx, data_end)),
		  BPF_MOV64_IMM(0, 0), BPF_MOV64_REG(4, 2), BPF_ALU64_IMM(BPF_ADD, 4, 8), BPF_JMP_REG(BPF_JGT, 4, 3, 1),
		  BPF_LDX_MEM(BPF_W, 0, 2, 6), BPF_EXIT_INSN()},
		 8, -EACCES, "invalid access to packet, off=6 size=4, R2(id=0,off=6,r=8)\n", -EACCES,
		 "R3 pointer comparison prohibited\n"},
		{"a packet written by a type that may only read it",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, data)), BPF_ST_MEM(BPF_B, 2, 0, 0), BPF_MOV64_IMM(0, 0),
		  BPF_EXIT_INSN()},
		 4, -EACCES, "cannot write into packet\n", -EACCES, "cannot write into packet\n"},
		{"the packet's end read",
		 {BPF_LDX_MEM(BPF_W, 3, 1, offsetof(fake_ctx, data_end)), BPF_LDX_MEM(BPF_B, 0, 3, 0), BPF_EXIT_INSN()}, 3,
		 -EACCES, "R3 invalid mem access 'pkt_end'\n", -EACCES, "R3 invalid mem access 'pkt_end'\n"},
		{"a scalar dereferenced",
		 {BPF_MOV64_IMM(1, 0), BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()}, 3, -EACCES,
		 "R1 invalid mem access 'inv'\n", -EACCES, "R1 invalid mem access 'inv'\n"},
	};
	check_cases(t, cases);
}

OVTEST(bpf_verifier_mem, pointer_arithmetic)
{
	static const access_case cases[] = {
		{"a stack pointer moved to the frame's lowest byte",
		 {BPF_MOV64_REG(1, 10), BPF_ALU64_IMM(BPF_ADD, 1, -512), BPF_ST_MEM(BPF_B, 1, 0, 0), BPF_MOV64_IMM(0, 0),
		  BPF_EXIT_INSN()},
		 5, 0, "", 0, ""},
		{"a stack pointer moved to the frame's top",
		 {BPF_MOV64_REG(1, 10), BPF_ALU64_IMM(BPF_ADD, 1, 0), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 4, 0, "",
		 -EACCES, "R1 stack pointer arithmetic goes out of range, prohibited for !root; off=0\n"},
		{"a stack pointer moved 2^29 away",
		 {BPF_MOV64_REG(1, 10), BPF_ALU64_IMM(BPF_ADD, 1, 1 << 29), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 4,
		 -EINVAL, "math between fp pointer and 536870912 is not allowed\n", -EINVAL,
		 "math between fp pointer and 536870912 is not allowed\n"},
		{"a bitwise operation on a pointer",
		 {BPF_MOV64_REG(1, 10), BPF_ALU64_IMM(BPF_AND, 1, -8), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 4, -EACCES,
		 "R1 bitwise operator &= on pointer prohibited\n", -EACCES, "R1 bitwise operator &= on pointer prohibited\n"},
		{"a pointer multiplied",
		 {BPF_MOV64_REG(1, 10), BPF_ALU64_IMM(BPF_MUL, 1, 2), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 4, -EACCES,
		 "R1 pointer arithmetic with *= operator prohibited\n", -EACCES,
		 "R1 pointer arithmetic with *= operator prohibited\n"},
		{"32-bit arithmetic on a pointer",
		 {BPF_MOV64_REG(1, 10), BPF_ALU32_IMM(BPF_ADD, 1, -8), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 4, -EACCES,
		 "R1 32-bit pointer arithmetic prohibited\n", -EACCES, "R1 32-bit pointer arithmetic prohibited\n"},
		{"a negated pointer",
		 {BPF_MOV64_REG(1, 10), BPF_ALU64_IMM(BPF_NEG, 1, 0), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 4, 0, "",
		 -EACCES, "R1 pointer arithmetic prohibited\n"},
		{"two pointers added",
		 {BPF_MOV64_REG(1, 10), BPF_ALU64_REG(BPF_ADD, 1, 10), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 4, -EACCES,
		 "R1 pointer += pointer prohibited\n", -EACCES, "R1 pointer += pointer prohibited\n"},
		{"a pointer subtracted from a scalar",
		 {BPF_MOV64_IMM(1, 4), BPF_ALU64_REG(BPF_SUB, 1, 10), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 4, -EACCES,
		 "R1 tried to subtract pointer from scalar\n", -EACCES, "R1 tried to subtract pointer from scalar\n"},
		{"a stack pointer moved one below the frame",
		 {BPF_MOV64_REG(1, 10), BPF_ALU64_IMM(BPF_ADD, 1, -513), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 4, 0, "",
		 -EACCES, "R1 stack pointer arithmetic goes out of range, prohibited for !root; off=-513\n"},
		// The difference of two addresses is an address leaked as a
		// number.
		{"32-bit subtraction from a pointer",
		 {BPF_MOV64_REG(1, 10), BPF_ALU32_IMM(BPF_SUB, 1, 8), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 4, 0, "",
		 -EACCES, "R1 32-bit pointer arithmetic prohibited\n"},
		{"a map reference moved",
		 {BPF_LD_MAP_FD(1, MAP_RW), BPF_ALU64_IMM(BPF_ADD, 1, 8), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 5,
		 -EACCES, "R1 pointer arithmetic on map_ptr prohibited\n", -EACCES,
		 "R1 pointer arithmetic on map_ptr prohibited\n"},
		{"a map reference plus nothing",
		 {BPF_LD_MAP_FD(1, MAP_RW), BPF_ALU64_IMM(BPF_ADD, 1, 0), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 5, 0,
		 "", 0, ""},
		{"the packet's end moved",
		 {BPF_LDX_MEM(BPF_W, 3, 1, offsetof(fake_ctx, data_end)), BPF_ALU64_IMM(BPF_ADD, 3, 1), BPF_MOV64_IMM(0, 0),
		  BPF_EXIT_INSN()},
		 4, -EACCES, "R3 pointer arithmetic on pkt_end prohibited\n", -EACCES,
		 "R3 pointer arithmetic on pkt_end prohibited\n"},
		// A variable packet offset makes a new pointer whose range is
		// unknown until it is checked again.
		{"a packet pointer moved by a variable, then read",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, data)), BPF_LDX_MEM(BPF_W, 3, 1, offsetof(fake_ctx, data_end)),
		  BPF_LDX_MEM(BPF_W, 5, 1, offsetof(fake_ctx, len)), BPF_MOV64_IMM(0, 0), BPF_MOV64_REG(4, 2),
		  BPF_ALU64_IMM(BPF_ADD, 4, 8), BPF_JMP_REG(BPF_JGT, 4, 3, 3), BPF_ALU64_IMM(BPF_AND, 5, 3),
		  BPF_ALU64_REG(BPF_ADD, 2, 5), BPF_LDX_MEM(BPF_B, 0, 2, 0), BPF_EXIT_INSN()},
		 11, -EACCES, "invalid access to packet, off=0 size=1, R2(id=", -EACCES,
		 "R3 pointer comparison prohibited\n"},
	};
	check_cases(t, cases);
}

OVTEST(bpf_verifier_branch, what_a_comparison_proves)
{
	static const access_case cases[] = {
		// [0, 5] > 10 never holds: root follows only the fall-through;
		// an unprivileged load also checks the way speculation takes.
		{"a jump never taken",
		 {BPF_LDX_MEM(BPF_W, 1, 1, offsetof(fake_ctx, len)), BPF_ALU64_IMM(BPF_AND, 1, 5), BPF_MOV64_IMM(0, 0),
		  BPF_JMP_IMM(BPF_JGT, 1, 10, 1), BPF_EXIT_INSN(), BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 7, 0, "", -EACCES, "R1 invalid mem access 'inv'\n"},
		// w1 == 5 knows the low half only; its zero extension is 5.
		{"a 32-bit equality, then the low half used",
		 {BPF_LDX_MEM(BPF_W, 1, 1, offsetof(fake_ctx, len)), BPF_MOV64_REG(2, 1), BPF_ALU64_IMM(BPF_LSH, 1, 32),
		  BPF_ALU64_REG(BPF_OR, 1, 2), BPF_MOV64_IMM(0, 0), BPF_JMP32_IMM(BPF_JNE, 1, 5, 5), BPF_MOV32_REG(1, 1),
		  MAP_VALUE(2, MAP_RW, 0), BPF_ALU64_REG(BPF_ADD, 2, 1), BPF_LDX_MEM(BPF_B, 0, 2, 0), BPF_EXIT_INSN()},
		 12, 0, "", 0, ""},
		{"a 32-bit equality, then all 64 bits used",
		 {BPF_LDX_MEM(BPF_W, 1, 1, offsetof(fake_ctx, len)), BPF_MOV64_REG(2, 1), BPF_ALU64_IMM(BPF_LSH, 1, 32),
		  BPF_ALU64_REG(BPF_OR, 1, 2), BPF_MOV64_IMM(0, 0), BPF_JMP32_IMM(BPF_JNE, 1, 5, 5), BPF_MOV64_REG(1, 1),
		  MAP_VALUE(2, MAP_RW, 0), BPF_ALU64_REG(BPF_ADD, 2, 1), BPF_LDX_MEM(BPF_B, 0, 2, 0), BPF_EXIT_INSN()},
		 12, -EINVAL, "makes map_value pointer be out of bounds\n", -EINVAL,
		 "makes map_value pointer be out of bounds\n"},
		// A copy checked bounds the original too.
		{"the copy checked, the original used",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_MOV64_REG(3, 2), BPF_MOV64_IMM(0, 0),
		  BPF_JMP_IMM(BPF_JGT, 3, 15, 4), MAP_VALUE(1, MAP_RW, 0), BPF_ALU64_REG(BPF_ADD, 1, 2),
		  BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 9, 0, "", 0, ""},
		{"a 32-bit copy checked, the original used",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_MOV32_REG(3, 2), BPF_MOV64_IMM(0, 0),
		  BPF_JMP_IMM(BPF_JGT, 3, 15, 4), MAP_VALUE(1, MAP_RW, 0), BPF_ALU64_REG(BPF_ADD, 1, 2),
		  BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 9, -EACCES, "R1 unbounded memory access, make sure to bounds check any such access\n", -EACCES,
		 "R1 unbounded memory access, make sure to bounds check any such access\n"},
		// A number unequal to a value at an end of its range lies past
		// that end: [0, 15] unequal to 0 is [1, 15], so one less is not
		// negative; unequal to 15 it is [0, 14], so one more stays in.
		{"r2 == 0 passed over, r2 - 1 used",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_ALU64_IMM(BPF_AND, 2, 15), BPF_MOV64_IMM(0, 0),
		  BPF_JMP_IMM(BPF_JEQ, 2, 0, 5), BPF_ALU64_IMM(BPF_ADD, 2, -1), MAP_VALUE(1, MAP_RW, 0),
		  BPF_ALU64_REG(BPF_ADD, 1, 2), BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 10, 0, "", 0, ""},
		{"w2 == 0 passed over, r2 - 1 used",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_ALU64_IMM(BPF_AND, 2, 15), BPF_MOV64_IMM(0, 0),
		  BPF_JMP32_IMM(BPF_JEQ, 2, 0, 5), BPF_ALU64_IMM(BPF_ADD, 2, -1), MAP_VALUE(1, MAP_RW, 0),
		  BPF_ALU64_REG(BPF_ADD, 1, 2), BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 10, 0, "", 0, ""},
		{"r2 != 0 taken, r2 - 1 used",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_ALU64_IMM(BPF_AND, 2, 15), BPF_MOV64_IMM(0, 0),
		  BPF_JMP_IMM(BPF_JNE, 2, 0, 1), BPF_EXIT_INSN(), BPF_ALU64_IMM(BPF_ADD, 2, -1), MAP_VALUE(1, MAP_RW, 0),
		  BPF_ALU64_REG(BPF_ADD, 1, 2), BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 11, 0, "", 0, ""},
		{"r2 == 15 passed over, r2 + 1 used",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_ALU64_IMM(BPF_AND, 2, 15), BPF_MOV64_IMM(0, 0),
		  BPF_JMP_IMM(BPF_JEQ, 2, 15, 5), BPF_ALU64_IMM(BPF_ADD, 2, 1), MAP_VALUE(1, MAP_RW, 0),
		  BPF_ALU64_REG(BPF_ADD, 1, 2), BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 10, 0, "", 0, ""},
		// [-8, 7] unequal to -8: [-7, 7], and seven more is [0, 14].
		{"r2 == -8 passed over, r2 + 7 used",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_ALU64_IMM(BPF_AND, 2, 15),
		  BPF_ALU64_IMM(BPF_ADD, 2, -8), BPF_MOV64_IMM(0, 0), BPF_JMP_IMM(BPF_JEQ, 2, -8, 5),
		  BPF_ALU64_IMM(BPF_ADD, 2, 7), MAP_VALUE(1, MAP_RW, 0), BPF_ALU64_REG(BPF_ADD, 1, 2),
		  BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 11, 0, "", 0, ""},
		// Inside the range, unequal proves nothing of the bounds.
		{"r2 == 7 passed over, r2 + 1 used",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_ALU64_IMM(BPF_AND, 2, 15), BPF_MOV64_IMM(0, 0),
		  BPF_JMP_IMM(BPF_JEQ, 2, 7, 5), BPF_ALU64_IMM(BPF_ADD, 2, 1), MAP_VALUE(1, MAP_RW, 0),
		  BPF_ALU64_REG(BPF_ADD, 1, 2), BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()},
		 10, -EACCES, "invalid access to map value, value_size=16 off=16 size=1\n", -EACCES,
		 "R1 pointer arithmetic of map value goes out of range, prohibited for !root\n"},
		// p + 8 < end: nine bytes may be read; p + 8 <= end: eight.
		{"p + 8 < end, the ninth byte read",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, data)), BPF_LDX_MEM(BPF_W, 3, 1, offsetof(fake_ctx, data_end)),
		  BPF_MOV64_IMM(0, 0), BPF_MOV64_REG(4, 2), BPF_ALU64_IMM(BPF_ADD, 4, 8), BPF_JMP_REG(BPF_JLT, 4, 3, 1),
		  BPF_EXIT_INSN(), BPF_LDX_MEM(BPF_B, 0, 2, 8), BPF_EXIT_INSN()},
		 9, 0, "", -EACCES, "R3 pointer comparison prohibited\n"},
		{"p + 8 <= end, the ninth byte read",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, data)), BPF_LDX_MEM(BPF_W, 3, 1, offsetof(fake_ctx, data_end)),
		  BPF_MOV64_IMM(0, 0), BPF_MOV64_REG(4, 2), BPF_ALU64_IMM(BPF_ADD, 4, 8), BPF_JMP_REG(BPF_JLE, 4, 3, 1),
		  BPF_EXIT_INSN(), BPF_LDX_MEM(BPF_B, 0, 2, 8), BPF_EXIT_INSN()},
		 9, -EACCES, "invalid access to packet, off=8 size=1, R2(id=0,off=8,r=8)\n", -EACCES,
		 "R3 pointer comparison prohibited\n"},
		{"end >= p + 8, the eighth byte read",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, data)), BPF_LDX_MEM(BPF_W, 3, 1, offsetof(fake_ctx, data_end)),
		  BPF_MOV64_IMM(0, 0), BPF_MOV64_REG(4, 2), BPF_ALU64_IMM(BPF_ADD, 4, 8), BPF_JMP_REG(BPF_JGE, 3, 4, 1),
		  BPF_EXIT_INSN(), BPF_LDX_MEM(BPF_B, 0, 2, 7), BPF_EXIT_INSN()},
		 9, 0, "", -EACCES, "R4 pointer comparison prohibited\n"},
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
		{0, 5, BPF_JGT, 10, false, 0},	      {0, 5, BPF_JLE, 5, false, 1},	  {0, 5, BPF_JGT, 4, false, -1},
		{-3, -1, BPF_JSLT, 0, false, 1},      {-3, -1, BPF_JGT, 10, false, 1},	  {7, 7, BPF_JEQ, 7, false, 1},
		{7, 7, BPF_JNE, 7, false, 0},	      {4, 4, BPF_JSET, 6, false, 1},	  {8, 8, BPF_JSET, 6, false, 0},
		{0x100000005, 0x100000005, BPF_JEQ, 5, true, 1}, {0x100000005, 0x100000005, BPF_JEQ, 5, false, 0},
		{0, 0xffffffff, BPF_JSGE, 0, true, -1}, {-1, -1, BPF_JSGT, u64(-2), true, 1},
	};
	for (const auto &c : cases) {
		e.set_range(1, c.lo, c.hi);
		EXPECT_EQ(is_branch_taken(e.reg(1), c.val, c.op, c.jmp32), c.taken);
	}
}


OVTEST(bpf_verifier_rewrites, zero_divisors)
{
	static const struct {
		const char *what;
		struct bpf_insn insns[6];
		u32 len;
		u32 result;
	} cases[] = {
		{"division by zero", {BPF_MOV64_IMM(0, 7), BPF_MOV64_IMM(1, 0), BPF_ALU64_REG(BPF_DIV, 0, 1), BPF_EXIT_INSN()},
		 4, 0},
		{"modulo by zero", {BPF_MOV64_IMM(0, 7), BPF_MOV64_IMM(1, 0), BPF_ALU64_REG(BPF_MOD, 0, 1), BPF_EXIT_INSN()},
		 4, 7},
		// The 32-bit forms look only at the low word of the divisor.
		{"32-bit division by a zero low word",
		 {BPF_MOV64_IMM(0, 7), BPF_LD_IMM64(1, 0x100000000ULL), BPF_ALU32_REG(BPF_DIV, 0, 1), BPF_EXIT_INSN()}, 5,
		 0},
		{"32-bit modulo by a zero low word clears the upper half",
		 {BPF_MOV64_IMM(0, -1), BPF_LD_IMM64(1, 0x100000000ULL), BPF_ALU32_REG(BPF_MOD, 0, 1),
		  BPF_ALU64_IMM(BPF_RSH, 0, 16), BPF_EXIT_INSN()},
		 6, 0xffff},
		{"division by a non-zero register", {BPF_MOV64_IMM(0, 7), BPF_MOV64_IMM(1, 2), BPF_ALU64_REG(BPF_DIV, 0, 1),
		 BPF_EXIT_INSN()}, 4, 3},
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
				       BPF_LDX_MEM(BPF_B, 2, 1, offsetof(fake_ctx, len) + 1), BPF_ALU64_REG(BPF_ADD, 0, 2),
				       BPF_EXIT_INSN()};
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
	struct bpf_insn prog[] = {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_MOV64_IMM(0, 0),
				  BPF_JMP_IMM(BPF_JGT, 2, 15, 4), MAP_VALUE(1, MAP_RW, 0), BPF_ALU64_REG(BPF_ADD, 1, 2),
				  BPF_LDX_MEM(BPF_B, 0, 1, 0), BPF_EXIT_INSN()};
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
		if (p.prog->insnsi[i].code == u8(BPF_ALU64 | BPF_ADD | BPF_X) && p.prog->insnsi[i].src_reg == BPF_REG_AX)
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
		{"a 32-bit result read as 32 bits", {BPF_MOV32_IMM(2, 7), BPF_MOV32_REG(0, 2), BPF_EXIT_INSN()}, 3, rnd, 6,
		 0, 7},
		{"the same without the test mode", {BPF_MOV32_IMM(2, 7), BPF_MOV32_REG(0, 2), BPF_EXIT_INSN()}, 3, 0, 3, 0,
		 7},
		{"a context field read as 32 bits",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_MOV32_REG(0, 2), BPF_EXIT_INSN()}, 3, rnd, 3, 4,
		 4},
		// The way taken second meets the first's state at the join and
		// ends there: its own definition of w3 is read whole after it.
		{"the upper half of a value defined on a way cut at the join",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_JMP_IMM(BPF_JGT, 2, 5, 2), BPF_MOV32_IMM(3, 1),
		  BPF_JMP_A(1), BPF_MOV32_IMM(3, 2), BPF_MOV64_REG(0, 3), BPF_ALU64_IMM(BPF_RSH, 0, 32), BPF_EXIT_INSN()},
		 8, rnd | freq, 8, 9, 0},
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

namespace {

// Key 0 on the stack, the array looked up; what follows is the row's.
#define LOOKUP_KEY0(STORE)                                                                                    \
	STORE, BPF_MOV64_REG(2, 10), BPF_ALU64_IMM(BPF_ADD, 2, -4), BPF_LD_MAP_FD(1, MAP_RW),                    \
		BPF_CALL_HELPER(BPF_FUNC_map_lookup_elem)
// A socket looked up by an 8-byte tuple on the stack.
#define SK_LOOKUP()                                                                                           \
	BPF_ST_MEM(BPF_DW, 10, -8, 0), BPF_MOV64_REG(2, 10), BPF_ALU64_IMM(BPF_ADD, 2, -8), BPF_MOV64_IMM(3, 8), \
		BPF_MOV64_IMM(4, 0), BPF_MOV64_IMM(5, 0), BPF_CALL_HELPER(84)

} // namespace

OVTEST(bpf_verifier_helpers, arguments_results_and_references)
{
	static const access_case cases[] = {
		{"a looked-up value read after a null check",
		 {LOOKUP_KEY0(BPF_ST_MEM(BPF_W, 10, -4, 0)), BPF_JMP_IMM(BPF_JEQ, 0, 0, 1), BPF_LDX_MEM(BPF_B, 0, 0, 3),
		  BPF_EXIT_INSN()},
		 9, 0, "", 0, ""},
		{"a looked-up value read without a null check",
		 {LOOKUP_KEY0(BPF_ST_MEM(BPF_W, 10, -4, 0)), BPF_LDX_MEM(BPF_B, 0, 0, 3), BPF_EXIT_INSN()}, 8, -EACCES,
		 "R0 invalid mem access 'map_value_or_null'\n", -EACCES, "R0 invalid mem access 'map_value_or_null'\n"},
		{"a looked-up value moved before its null check",
		 {LOOKUP_KEY0(BPF_ST_MEM(BPF_W, 10, -4, 0)), BPF_ALU64_IMM(BPF_ADD, 0, 4), BPF_MOV64_IMM(0, 0),
		  BPF_EXIT_INSN()},
		 9, -EACCES, "R0 pointer arithmetic on map_value_or_null prohibited, null-check it first\n", -EACCES,
		 "R0 pointer arithmetic on map_value_or_null prohibited, null-check it first\n"},
		{"a looked-up value read past its end",
		 {LOOKUP_KEY0(BPF_ST_MEM(BPF_W, 10, -4, 0)), BPF_JMP_IMM(BPF_JEQ, 0, 0, 1), BPF_LDX_MEM(BPF_B, 0, 0, 16),
		  BPF_EXIT_INSN()},
		 9, -EACCES, "invalid access to map value, value_size=16 off=16 size=1\n", -EACCES,
		 "invalid access to map value, value_size=16 off=16 size=1\n"},
		{"a key half written",
		 {LOOKUP_KEY0(BPF_ST_MEM(BPF_H, 10, -4, 0)), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 8, 0, "", -EACCES,
		 "invalid indirect read from stack R2 off -4+2 size 4\n"},
		{"a number for the map",
		 {BPF_ST_MEM(BPF_W, 10, -4, 0), BPF_MOV64_REG(2, 10), BPF_ALU64_IMM(BPF_ADD, 2, -4), BPF_MOV64_IMM(1, 0),
		  BPF_CALL_HELPER(BPF_FUNC_map_lookup_elem), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 7, -EACCES, "R1 type=inv expected=map_ptr\n", -EACCES, "R1 type=inv expected=map_ptr\n"},
		{"a key reaching above the frame",
		 {BPF_ST_MEM(BPF_W, 10, -4, 0), BPF_MOV64_REG(2, 10), BPF_ALU64_IMM(BPF_ADD, 2, -2), BPF_LD_MAP_FD(1, MAP_RW),
		  BPF_CALL_HELPER(BPF_FUNC_map_lookup_elem), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 8, -EINVAL, "invalid indirect access to stack R2 off=-2 size=4\n", -EINVAL,
		 "invalid indirect access to stack R2 off=-2 size=4\n"},
		{"an array given to a redirect",
		 {BPF_LD_MAP_FD(1, MAP_RW), BPF_MOV64_IMM(2, 0), BPF_MOV64_IMM(3, 0), BPF_CALL_HELPER(51), BPF_EXIT_INSN()},
		 6, -EINVAL, "cannot pass map_type 2 into func bpf_redirect_map#51\n", -EINVAL,
		 "cannot pass map_type 2 into func bpf_redirect_map#51\n"},
		{"a lock in a map without type information",
		 {MAP_VALUE(1, MAP_RW, 0), BPF_CALL_HELPER(93), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 5, -EACCES,
		 "has to have BTF in order to use bpf_spin_lock\n", -EACCES, "has to have BTF in order to use bpf_spin_lock\n"},
		{"a socket never released",
		 {SK_LOOKUP(), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 9, -EINVAL, "alloc_insn=6\n", -EINVAL,
		 "Unreleased reference id="},
		{"a socket released where it is not null",
		 {SK_LOOKUP(), BPF_JMP_IMM(BPF_JEQ, 0, 0, 2), BPF_MOV64_REG(1, 0), BPF_CALL_HELPER(86), BPF_MOV64_IMM(0, 0),
		  BPF_EXIT_INSN()},
		 12, 0, "", 0, ""},
		// The copy released with it is gone: a user's program can no
		// longer read it, root's sees a number.
		{"a socket released twice",
		 {SK_LOOKUP(), BPF_JMP_IMM(BPF_JEQ, 0, 0, 5), BPF_MOV64_REG(6, 0), BPF_MOV64_REG(1, 0), BPF_CALL_HELPER(86),
		  BPF_MOV64_REG(1, 6), BPF_CALL_HELPER(86), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 15, -EACCES, "R1 type=inv expected=sock_common, sock, tcp_sock, xdp_sock\n", -EACCES, "R6 !read_ok\n"},
		{"a socket the program holds no reference to, released",
		 {BPF_LDX_MEM(BPF_W, 1, 1, offsetof(fake_ctx, sk)), BPF_JMP_IMM(BPF_JEQ, 1, 0, 1), BPF_CALL_HELPER(86),
		  BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 5, -EINVAL, "func bpf_sk_release#86 reference has not been acquired before\n", -EINVAL,
		 "func bpf_sk_release#86 reference has not been acquired before\n"},
	};
	check_cases(t, cases);
}

// A tail call: R1 the context, R2 a program array, R3 the index.
#define TAIL_CALL_SLOT(MAP, INDEX) \
	BPF_LD_MAP_FD(2, MAP), BPF_MOV64_IMM(3, INDEX), BPF_CALL_HELPER(BPF_FUNC_tail_call)

OVTEST(bpf_verifier_helpers, tail_calls)
{
	static const access_case cases[] = {
		{"through a program array", {TAIL_CALL_SLOT(MAP_PROGS, 1), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 6, 0, "",
		 0, ""},
		{"through an array of values", {TAIL_CALL_SLOT(MAP_RW, 1), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()}, 6,
		 -EINVAL, "kernel subsystem misconfigured verifier\n", -EINVAL, "kernel subsystem misconfigured verifier\n"},
		{"a program array looked up",
		 {BPF_ST_MEM(BPF_W, 10, -4, 0), BPF_MOV64_REG(2, 10), BPF_ALU64_IMM(BPF_ADD, 2, -4),
		  BPF_LD_MAP_FD(1, MAP_PROGS), BPF_CALL_HELPER(BPF_FUNC_map_lookup_elem), BPF_MOV64_IMM(0, 0),
		  BPF_EXIT_INSN()},
		 8, -EINVAL,
		 "cannot pass map_type 3 into func bpf_map_lookup_elem#1\n", -EINVAL,
		 "cannot pass map_type 3 into func bpf_map_lookup_elem#1\n"},
		{"while holding a socket",
		 {BPF_MOV64_REG(7, 1), SK_LOOKUP(), BPF_MOV64_REG(1, 7), TAIL_CALL_SLOT(MAP_PROGS, 0), BPF_MOV64_IMM(0, 0),
		  BPF_EXIT_INSN()},
		 15, -EINVAL, "tail_call would lead to reference leak\n", -EINVAL,
		 "tail_call would lead to reference leak\n"},
		{"beside a call of another function",
		 {TAIL_CALL_SLOT(MAP_PROGS, 0), BPF_RAW_INSN(BPF_JMP | BPF_CALL, 0, BPF_PSEUDO_CALL, 0, 1), BPF_EXIT_INSN(),
		  BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 8, -EINVAL, "tail_calls are not allowed in non-JITed programs with bpf-to-bpf calls\n", -EPERM,
		 "function calls to other bpf functions are allowed for CAP_BPF and CAP_SYS_ADMIN\n"},
	};
	check_cases(t, cases);
}

// A tail call runs the program in the slot, and falls through once the
// slot is emptied; a user's program gets the index bound and masked in
// front of it.
OVTEST(bpf_verifier_helpers, a_tail_call_runs)
{
	value_maps maps;
	struct bpf_insn target[] = {BPF_MOV64_IMM(0, 7), BPF_EXIT_INSN()};
	union bpf_attr attr = {};
	attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
	attr.insn_cnt = 2;
	attr.insns = reinterpret_cast<unsigned long>(target);
	attr.license = reinterpret_cast<unsigned long>("GPL");
	long prog_fd = bpftest::bpf(BPF_PROG_LOAD, &attr);
	ASSERT_TRUE(prog_fd >= 0);
	u32 fd = u32(prog_fd);
	ASSERT_EQ(maps.progs.update(1, &fd), 0);
	struct bpf_insn prog[] = {TAIL_CALL_SLOT(MAP_PROGS, 1), BPF_MOV64_IMM(0, 3), BPF_EXIT_INSN()};
	maps.bind(prog, ARRAY_SIZE(prog));
	const u32 slot = 1;
	auto check_and_run = [&](const checked &p, bool priv) {
		ASSERT_EQ(p.ret, 0);
		fake_ctx ctx = {};
		EXPECT_EQ(run(p, &ctx), 7u);
		const struct bpf_insn *bound = p.prog->insnsi + 3;
		if (priv) {
			EXPECT_EQ(bound->code, u8(BPF_JMP | BPF_TAIL_CALL));
		} else {
			EXPECT_EQ(bound[0].code, u8(BPF_JMP | BPF_JGE | BPF_K));
			EXPECT_EQ(bound[0].imm, 2);
			EXPECT_EQ(bound[1].code, u8(BPF_ALU | BPF_AND | BPF_K));
			EXPECT_EQ(bound[1].imm, 1);
			EXPECT_EQ(bound[2].code, u8(BPF_JMP | BPF_TAIL_CALL));
		}
		ASSERT_EQ(maps.progs.simple(BPF_MAP_DELETE_ELEM, &slot), 0);
		EXPECT_EQ(run(p, &ctx), 3u);
		ASSERT_EQ(maps.progs.update(slot, &fd), 0);
	};
	t->context = "privileged";
	{
		checked p(prog, ARRAY_SIZE(prog));
		check_and_run(p, true);
	}
	t->context = "unprivileged";
	{
		unprivileged u;
		checked p(prog, ARRAY_SIZE(prog));
		check_and_run(p, false);
	}
	t->context = nullptr;
	close_fd(fd);
}

// An accepted look-up runs: the helper's address replaces its number.
OVTEST(bpf_verifier_helpers, a_lookup_runs)
{
	value_maps maps;
	struct bpf_insn prog[] = {LOOKUP_KEY0(BPF_ST_MEM(BPF_W, 10, -4, 0)), BPF_JMP_IMM(BPF_JEQ, 0, 0, 1),
				  BPF_LDX_MEM(BPF_B, 0, 0, 3), BPF_EXIT_INSN()};
	maps.bind(prog, 9);
	u8 value[16] = {0, 0, 0, 0x5a};
	ASSERT_EQ(maps.rw.update(0, value), 0);
	checked p(prog, 9);
	ASSERT_EQ(p.ret, 0);
	EXPECT_EQ(run(p, nullptr), 0x5au);
}
