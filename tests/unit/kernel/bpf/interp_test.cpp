// The interpreter on raw instruction arrays: 32-bit results zero-extended,
// shift counts masked, moves and byte swaps, division through the
// auxiliary register, signed, unsigned and 32-bit jumps, atomic adds,
// helper and function calls, tail calls and their limit, the stack-size
// entries, and the opcode tables.
#include "ovtest.h"

#include <ovrin/bpf.h>
#include <ovrin/filter.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

// Runs insns on a register file preset from regs_in; the file after the
// run stays in regs for the test to look at.
struct machine {
	u64 regs[MAX_BPF_EXT_REG] = {};
	u64 stack[64] = {};

	u64 run(const struct bpf_insn *insns)
	{
		regs[BPF_REG_FP] = reinterpret_cast<unsigned long>(&stack[64]);
		return ___bpf_prog_run(regs, insns);
	}
};

u64 helper_sum(u64 r1, u64 r2, u64 r3, u64 r4, u64 r5)
{
	return r1 + r2 * 10 + r3 * 100 + r4 * 1000 + r5 * 10000;
}

// A program array of n slots.
struct prog_array {
	struct bpf_array *array;

	explicit prog_array(u32 n)
	{
		array = static_cast<struct bpf_array *>(
			kzalloc(sizeof(struct bpf_array) + n * sizeof(void *), GFP_KERNEL));
		array->map.max_entries = n;
	}
	~prog_array() { kfree(array); }
	prog_array(const prog_array &) = delete;
	prog_array &operator=(const prog_array &) = delete;
	u64 addr() const { return reinterpret_cast<unsigned long>(array); }
};

// A program object around instructions (only bpf_func and the
// instructions are read when it runs).
template <unsigned N>
struct static_prog {
	struct bpf_prog prog;
	struct bpf_insn insns[N];
};

#define TAIL_CALL() BPF_RAW_INSN(BPF_JMP | BPF_TAIL_CALL, 0, 0, 0, 0)

} // namespace

OVTEST(bpf_interp, alu_results_by_width)
{
	static const struct {
		const char *what;
		struct bpf_insn op;
		u64 in;
		u64 out;
	} cases[] = {
		{"alu add wraps in 32 bits, upper half cleared", BPF_ALU32_IMM(BPF_ADD, 1, 1), 0xffffffffULL, 0},
		{"alu64 add carries", BPF_ALU64_IMM(BPF_ADD, 1, 1), 0xffffffffULL, 0x100000000ULL},
		{"alu of any op clears the upper half", BPF_ALU32_IMM(BPF_OR, 1, 0), 0x1234567800000001ULL, 1},
		{"alu64 mov -1 sets all bits", BPF_MOV64_IMM(1, -1), 5, ~0ULL},
		{"alu mov -1 sets the low half only", BPF_MOV32_IMM(1, -1), ~0ULL, 0xffffffffULL},
		{"alu64 add of a negative immediate", BPF_ALU64_IMM(BPF_ADD, 1, -2), 1, ~0ULL},
		{"alu add of -2 is modulo 2^32", BPF_ALU32_IMM(BPF_ADD, 1, -2), 1, 0xffffffffULL},
		{"alu neg", BPF_RAW_INSN(BPF_ALU | BPF_NEG, 1, 0, 0, 0), 1, 0xffffffffULL},
		{"alu64 neg", BPF_RAW_INSN(BPF_ALU64 | BPF_NEG, 1, 0, 0, 0), 1, ~0ULL},
		{"alu arsh keeps the sign of bit 31 and zero-extends", BPF_ALU32_IMM(BPF_ARSH, 1, 4), 0x80000000ULL,
		 0xf8000000ULL},
		{"alu64 arsh", BPF_ALU64_IMM(BPF_ARSH, 1, 4), 0x8000000000000000ULL, 0xf800000000000000ULL},
		{"alu64 rsh is logical", BPF_ALU64_IMM(BPF_RSH, 1, 4), 0x8000000000000000ULL, 0x0800000000000000ULL},
		{"alu mul keeps 32 bits", BPF_ALU32_IMM(BPF_MUL, 1, 3), 0x80000001ULL, 0x80000003ULL},
		{"alu64 div by an immediate is unsigned on its sign-extension", BPF_ALU64_IMM(BPF_DIV, 1, -1), ~0ULL,
		 1},
		{"alu64 mod by -1 (2^64 - 1)", BPF_ALU64_IMM(BPF_MOD, 1, -1), 5, 5},
		{"to-le 64 changes nothing", BPF_ENDIAN(BPF_TO_LE, 1, 64), 0x0102030405060708ULL,
		 0x0102030405060708ULL},
		{"to-le 16 keeps the low two bytes", BPF_ENDIAN(BPF_TO_LE, 1, 16), 0x0102030405060708ULL, 0x0708},
		{"to-be 16 swaps the low two bytes, clears the rest", BPF_ENDIAN(BPF_TO_BE, 1, 16),
		 0x0102030405060708ULL, 0x0807},
		{"to-be 32", BPF_ENDIAN(BPF_TO_BE, 1, 32), 0x0102030405060708ULL, 0x08070605},
		{"to-be 64", BPF_ENDIAN(BPF_TO_BE, 1, 64), 0x0102030405060708ULL, 0x0807060504030201ULL},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		const struct bpf_insn prog[] = {c.op, BPF_EXIT_INSN()};
		machine m;
		m.regs[1] = c.in;
		m.run(prog);
		EXPECT_EQ(m.regs[1], c.out);
	}
}

OVTEST(bpf_interp, register_shift_counts_are_masked_to_the_width)
{
	static const struct {
		struct bpf_insn op;
		u64 in, count;
		u64 out;
	} cases[] = {
		{BPF_ALU32_REG(BPF_LSH, 1, 2), 1, 33, 2},
		{BPF_ALU64_REG(BPF_LSH, 1, 2), 1, 65, 2},
		{BPF_ALU64_REG(BPF_LSH, 1, 2), 1, 33, 0x200000000ULL},
		{BPF_ALU32_REG(BPF_RSH, 1, 2), 1, 32, 1},
		{BPF_ALU64_REG(BPF_ARSH, 1, 2), 1, 64, 1},
		// Arithmetic shifts by a register keep the sign of their width.
		{BPF_ALU32_REG(BPF_ARSH, 1, 2), 0x80000000ULL, 4, 0xf8000000ULL},
		{BPF_ALU32_REG(BPF_ARSH, 1, 2), 0x80000000ULL, 36, 0xf8000000ULL},
		{BPF_ALU32_REG(BPF_ARSH, 1, 2), 0x1fffffff0ULL, 4, 0xffffffffULL},
		{BPF_ALU32_REG(BPF_RSH, 1, 2), 0x80000000ULL, 4, 0x08000000ULL},
		{BPF_ALU64_REG(BPF_ARSH, 1, 2), 0x8000000000000000ULL, 4, 0xf800000000000000ULL},
		{BPF_ALU64_REG(BPF_ARSH, 1, 2), 0x80000000ULL, 4, 0x08000000ULL},
	};
	for (const auto &c : cases) {
		const struct bpf_insn prog[] = {c.op, BPF_EXIT_INSN()};
		machine m;
		m.regs[1] = c.in;
		m.regs[2] = c.count;
		m.run(prog);
		EXPECT_EQ(m.regs[1], c.out);
	}
}

// 32-bit division copies the dividend into the auxiliary register and
// leaves the quotient there; the remainder is written to the destination.
OVTEST(bpf_interp, alu_division_goes_through_the_auxiliary_register)
{
	static const struct {
		struct bpf_insn op;
		u64 dst, src, out, ax;
	} cases[] = {
		{BPF_ALU32_REG(BPF_DIV, 1, 2), 0xffffffff00000064ULL, 7, 14, 14},
		{BPF_ALU32_REG(BPF_MOD, 1, 2), 0xffffffff00000064ULL, 7, 2, 14},
		{BPF_ALU32_IMM(BPF_DIV, 1, 7), 100, 0, 14, 14},
		{BPF_ALU32_IMM(BPF_MOD, 1, -1), 0xfffffffeULL, 0, 0xfffffffeULL, 0},
		{BPF_ALU64_REG(BPF_MOD, 1, 2), 0x100000005ULL, 0x100000000ULL, 5, 0x5555},
	};
	for (const auto &c : cases) {
		const struct bpf_insn prog[] = {c.op, BPF_EXIT_INSN()};
		machine m;
		m.regs[1] = c.dst;
		m.regs[2] = c.src;
		m.regs[BPF_REG_AX] = 0x5555;
		m.run(prog);
		EXPECT_EQ(m.regs[1], c.out);
		EXPECT_EQ(m.regs[BPF_REG_AX], c.ax);
	}
}

OVTEST(bpf_interp, jumps_compare_signed_unsigned_and_32_bit)
{
	static const struct {
		const char *what;
		struct bpf_insn jmp;
		u64 r1, r2;
		bool taken;
	} cases[] = {
		{"jgt is unsigned", BPF_JMP_REG(BPF_JGT, 1, 2, 1), ~0ULL, 1, true},
		{"jsgt is signed", BPF_JMP_REG(BPF_JSGT, 1, 2, 1), ~0ULL, 1, false},
		{"jlt with the immediate sign-extended", BPF_JMP_IMM(BPF_JLT, 1, -1, 1), 5, 0, true},
		{"jslt immediate", BPF_JMP_IMM(BPF_JSLT, 1, -1, 1), 5, 0, false},
		{"jge equal", BPF_JMP_REG(BPF_JGE, 1, 2, 1), 7, 7, true},
		{"jsle", BPF_JMP_REG(BPF_JSLE, 1, 2, 1), ~0ULL, 0, true},
		{"jsge", BPF_JMP_REG(BPF_JSGE, 1, 2, 1), ~0ULL, 0, false},
		{"jle", BPF_JMP_REG(BPF_JLE, 1, 2, 1), 8, 7, false},
		{"jeq compares all 64 bits", BPF_JMP_REG(BPF_JEQ, 1, 2, 1), 0x100000001ULL, 1, false},
		{"jmp32 jeq compares the low halves", BPF_JMP32_REG(BPF_JEQ, 1, 2, 1), 0x100000001ULL, 1, true},
		{"jne", BPF_JMP_IMM(BPF_JNE, 1, 3, 1), 3, 0, false},
		{"jmp32 jgt of the low halves", BPF_JMP32_REG(BPF_JGT, 1, 2, 1), 0x1ULL, 0xffffffff00000000ULL, true},
		{"jmp32 jsgt: 0x80000000 is negative", BPF_JMP32_IMM(BPF_JSGT, 1, 0, 1), 0x80000000ULL, 0, false},
		{"jmp32 jslt immediate", BPF_JMP32_IMM(BPF_JSLT, 1, 0, 1), 0xffffffffULL, 0, true},
		{"jset", BPF_JMP_IMM(BPF_JSET, 1, 4, 1), 6, 0, true},
		{"jset of the high half only", BPF_JMP_REG(BPF_JSET, 1, 2, 1), 0x100000000ULL, 0x100000000ULL, true},
		{"jmp32 jset ignores the high half", BPF_JMP32_REG(BPF_JSET, 1, 2, 1), 0x100000000ULL, 0x100000000ULL,
		 false},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		const struct bpf_insn prog[] = {BPF_MOV64_IMM(0, 0), c.jmp, BPF_EXIT_INSN(), BPF_MOV64_IMM(0, 1),
						BPF_EXIT_INSN()};
		machine m;
		m.regs[1] = c.r1;
		m.regs[2] = c.r2;
		EXPECT_EQ(m.run(prog), u64(c.taken));
	}
}

// Every ordered comparison in its four forms (64 and 32 bits, against a
// register and an immediate), with the first operand below, equal to and
// above the second.  The signed ones take a negative and a positive
// operand, whose unsigned order is the other way round; the 32-bit ones
// carry high halves that would reverse a 64-bit comparison.
OVTEST(bpf_interp, ordered_jumps_at_and_around_equality)
{
	static const struct {
		const char *what;
		u8 op;
		bool is_signed;
		bool below, equal, above;
	} ops[] = {
		{"jgt", BPF_JGT, false, false, false, true},  {"jge", BPF_JGE, false, false, true, true},
		{"jlt", BPF_JLT, false, true, false, false},  {"jle", BPF_JLE, false, true, true, false},
		{"jsgt", BPF_JSGT, true, false, false, true}, {"jsge", BPF_JSGE, true, false, true, true},
		{"jslt", BPF_JSLT, true, true, false, false}, {"jsle", BPF_JSLE, true, true, true, false},
		{"jeq", BPF_JEQ, false, false, true, false},  {"jne", BPF_JNE, false, true, false, true},
	};
	// (a, b) pairs as signed 32-bit values: a below, equal to, above b
	// in the comparison's own sense.
	struct pair {
		s32 a, b;
	};
	static const pair signed_pairs[] = {{-5, 3}, {-5, -5}, {3, -5}};
	static const pair unsigned_pairs[] = {{3, -5}, {-5, -5}, {-5, 3}};
	for (const auto &o : ops) {
		const pair *pairs = o.is_signed ? signed_pairs : unsigned_pairs;
		const bool want[3] = {o.below, o.equal, o.above};
		for (int form = 0; form < 4; form++) {
			const bool wide = form < 2, imm = form & 1;
			for (int k = 0; k < 3; k++) {
				const u8 cls = wide ? BPF_JMP : BPF_JMP32;
				const struct bpf_insn jmp =
					imm ? BPF_RAW_INSN(u8(cls | o.op | BPF_K), 1, 0, 1, pairs[k].b)
					    : BPF_RAW_INSN(u8(cls | o.op | BPF_X), 1, 2, 1, 0);
				const struct bpf_insn prog[] = {BPF_MOV64_IMM(0, 0), jmp, BPF_EXIT_INSN(),
								BPF_MOV64_IMM(0, 1), BPF_EXIT_INSN()};
				machine m;
				// Sign-extended to 64 bits; the 32-bit forms get
				// high halves that order the other way.
				m.regs[1] = u64(s64(pairs[k].a));
				m.regs[2] = u64(s64(pairs[k].b));
				if (!wide) {
					m.regs[1] = (m.regs[1] & 0xffffffffULL) | (u64(k == 2 ? 1 : 3) << 32);
					m.regs[2] = (m.regs[2] & 0xffffffffULL) | (u64(k == 0 ? 1 : 3) << 32);
					if (k == 1)
						m.regs[2] = (m.regs[2] & 0xffffffffULL) | (4ULL << 32);
				}
				char row[64];
				snprintf(row, sizeof row, "%s, %s against %s, pair %d", o.what,
					 wide ? "64-bit" : "32-bit", imm ? "an immediate" : "a register", k);
				t->context = row;
				EXPECT_EQ(m.run(prog), u64(want[k]));
			}
		}
	}
	t->context = nullptr;
}

OVTEST(bpf_interp, memory_and_atomic_adds)
{
	alignas(8) u64 buf[2] = {0xfffffffeULL, 0xffffffffffffffffULL};
	const struct bpf_insn prog[] = {
		BPF_MOV64_IMM(2, 3),
		BPF_STX_XADD(BPF_W, 1, 2, 0),  // the low word wraps to 1, the high word untouched
		BPF_STX_XADD(BPF_DW, 1, 2, 8), // all 64 bits carry
		BPF_ST_MEM(BPF_DW, 10, -8, -1),
		BPF_LDX_MEM(BPF_B, 0, 10, -8), // a byte load zero-extends
		BPF_LDX_MEM(BPF_H, 3, 1, 2),
		BPF_EXIT_INSN(),
	};
	machine m;
	m.regs[1] = reinterpret_cast<unsigned long>(buf);
	EXPECT_EQ(m.run(prog), 0xffULL);
	EXPECT_EQ(buf[0], 1ULL);
	EXPECT_EQ(buf[1], 2ULL);
	EXPECT_EQ(m.stack[63], ~0ULL);
	EXPECT_EQ(m.regs[3], 0ULL);
}

// The probing load reads nothing here: the destination is always 0.
OVTEST(bpf_interp, probing_loads_give_zero)
{
	u64 word = 0x1122334455667788ULL;
	static const u8 sizes[] = {BPF_B, BPF_H, BPF_W, BPF_DW};
	for (u8 size : sizes) {
		const struct bpf_insn prog[] = {
			BPF_RAW_INSN(u8(BPF_LDX | size | BPF_PROBE_MEM), 0, 1, 0, 0),
			BPF_EXIT_INSN(),
		};
		machine m;
		m.regs[0] = 77;
		m.regs[1] = reinterpret_cast<unsigned long>(&word);
		EXPECT_EQ(m.run(prog), 0ULL);
	}
}

OVTEST(bpf_interp, helper_calls_pass_five_arguments)
{
	const struct bpf_insn prog[] = {
		BPF_MOV64_IMM(1, 1), BPF_MOV64_IMM(2, 2),	BPF_MOV64_IMM(3, 3), BPF_MOV64_IMM(4, 4),
		BPF_MOV64_IMM(5, 5), BPF_EMIT_CALL(helper_sum), BPF_EXIT_INSN(),
	};
	machine m;
	EXPECT_EQ(m.run(prog), 54321ULL);
}

// A call of a function of the program, as the verifier leaves it: a fresh
// frame with its own stack and registers; the caller's R6-R9 survive.
OVTEST(bpf_interp, function_calls_run_in_a_fresh_frame)
{
	struct bpf_insn prog[] = {
		BPF_MOV64_IMM(1, 5),
		BPF_MOV64_IMM(2, 7),
		BPF_MOV64_IMM(6, 100),
		BPF_CALL_REL(2),
		BPF_ALU64_REG(BPF_ADD, 0, 6),
		BPF_EXIT_INSN(),
		BPF_MOV64_REG(0, 1),
		BPF_ALU64_REG(BPF_ADD, 0, 2),
		BPF_MOV64_IMM(6, 1),
		BPF_ST_MEM(BPF_DW, 10, -8, 9),
		BPF_EXIT_INSN(),
	};
	bpf_patch_call_args(&prog[3], 8);
	EXPECT_EQ(prog[3].code, u8(BPF_JMP | BPF_CALL_ARGS));
	EXPECT_EQ(prog[3].off, 2);
	machine m;
	EXPECT_EQ(m.run(prog), 112ULL);
	EXPECT_EQ(m.stack[63], 0ULL);
}

// Stack depths 0-32 take the 32-byte entry, 33 the 64-byte one, 512 the
// last; a function call's entry follows the same rule.
OVTEST(bpf_interp, stack_sizes_pick_the_entries)
{
	static const struct {
		u32 depth;
		unsigned index;
	} cases[] = {{0, 0}, {1, 0}, {32, 0}, {33, 1}, {64, 1}, {481, 15}, {512, 15}};
	for (const auto &c : cases) {
		EXPECT_EQ(reinterpret_cast<unsigned long>(bpf_prog_entry(c.depth)),
			  reinterpret_cast<unsigned long>(interpreters[c.index]));
		struct bpf_insn call = BPF_CALL_REL(4);
		bpf_patch_call_args(&call, c.depth);
		EXPECT_EQ(unsigned(call.imm), unsigned(reinterpret_cast<unsigned long>(interpreters_args[c.index]) -
						       reinterpret_cast<unsigned long>(__bpf_call_base)));
	}
	EXPECT_EQ(reinterpret_cast<unsigned long>(bpf_prog_entry(0)),
		  reinterpret_cast<unsigned long>(__bpf_prog_run32));
	EXPECT_EQ(reinterpret_cast<unsigned long>(bpf_prog_entry(33)),
		  reinterpret_cast<unsigned long>(__bpf_prog_run64));
	// The entry's register R1 is the context, R10 the top of its stack.
	u64 ctx = 0;
	const struct bpf_insn prog[] = {
		BPF_ST_MEM(BPF_DW, 10, -512, 3),
		BPF_LDX_MEM(BPF_DW, 0, 10, -512),
		BPF_STX_MEM(BPF_DW, 1, 0, 0),
		BPF_EXIT_INSN(),
	};
	EXPECT_EQ(__bpf_prog_run512(&ctx, prog), 3u);
	EXPECT_EQ(ctx, 3ULL);
}

// Every run increments the counter ctx points to and tail-calls slot 0:
// the first run and 33 tail calls, then the 34th falls through.
OVTEST(bpf_interp, a_self_tail_call_runs_34_times)
{
	prog_array slots(1);
	auto *p = static_cast<static_prog<10> *>(kzalloc(sizeof(static_prog<10>), GFP_KERNEL));
	const struct bpf_insn body[] = {
		BPF_LDX_MEM(BPF_W, 0, 1, 0), BPF_ALU64_IMM(BPF_ADD, 0, 1),
		BPF_STX_MEM(BPF_W, 1, 0, 0), BPF_LD_IMM64(2, slots.addr()),
		BPF_MOV64_IMM(3, 0),	     TAIL_CALL(),
		BPF_MOV64_IMM(0, 42),	     BPF_EXIT_INSN(),
	};
	memcpy(p->insns, body, sizeof(body));
	slots.array->ptrs[0] = &p->prog;
	u32 count = 0;
	EXPECT_EQ(__bpf_prog_run32(&count, p->prog.insnsi), 42u);
	EXPECT_EQ(count, 34u);
	kfree(p);
}

// An index at max_entries falls through without using up a tail call;
// an empty slot below it falls through but uses one.  Slot 1 holds a
// program that returns 7.
OVTEST(bpf_interp, tail_calls_count_empty_slots_but_not_bad_indexes)
{
	prog_array slots(2);
	auto *seven = static_cast<static_prog<2> *>(kzalloc(sizeof(static_prog<2>), GFP_KERNEL));
	seven->insns[0] = BPF_MOV64_IMM(0, 7);
	seven->insns[1] = BPF_EXIT_INSN();
	slots.array->ptrs[1] = &seven->prog;
	static const struct {
		const char *what;
		s32 index;
		s32 repeat;
		u32 result;
	} cases[] = {
		{"100 calls past the end use nothing", 2, 100, 7},
		{"32 calls of the empty slot leave one", 0, 32, 7},
		{"33 calls of the empty slot leave none", 0, 33, 0},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		const struct bpf_insn prog[] = {
			BPF_MOV64_IMM(6, c.repeat),   BPF_LD_IMM64(2, slots.addr()),
			BPF_MOV64_IMM(3, c.index),    TAIL_CALL(),
			BPF_ALU64_IMM(BPF_SUB, 6, 1), BPF_JMP_IMM(BPF_JNE, 6, 0, -6),
			BPF_MOV64_IMM(3, 1),	      TAIL_CALL(),
			BPF_MOV64_IMM(0, 0),	      BPF_EXIT_INSN(),
		};
		EXPECT_EQ(__bpf_prog_run32(nullptr, prog), c.result);
	}
	kfree(seven);
}

OVTEST(bpf_interp, the_public_opcodes)
{
	static const struct {
		u8 code;
		bool pub;
	} cases[] = {
		{0x07, true}, {0x0f, true},  {0x84, true},  {0x8c, false}, {0x87, true},  {0x8f, false},
		{0xd4, true}, {0xdc, true},  {0xd7, false}, {0xe4, false}, {0x05, true},  {0x06, false},
		{0x85, true}, {0x8d, false}, {0x95, true},  {0x96, false}, {0xe5, false}, {0xf5, false},
		{0xdd, true}, {0xde, true},  {0x18, true},  {0x10, false}, {0x20, true},  {0x38, false},
		{0x50, true}, {0x80, false}, {0x61, true},  {0x21, false}, {0x62, true},  {0xc2, false},
		{0x7b, true}, {0xc3, true},  {0xdb, true},  {0xcb, false}, {0xd3, false}, {0x00, false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(bpf_opcode_in_insntable(c.code), c.pub);
}

// An opcode without a handler stops the system.
OVTEST(bpf_interp, an_unknown_opcode_is_a_bug)
{
	const struct bpf_insn prog[] = {BPF_RAW_INSN(0x8c, 0, 0, 0, 0), BPF_EXIT_INSN()};
	ovtest_capture_start();
	machine m;
	EXPECT_BUG(m.run(prog));
	ovtest_capture_stop();
	EXPECT_LOGGED("BPF interpreter: unknown opcode 8c");
}
