// The BPF interpreter: every program of every type runs here (there is
// no native compiler).  It trusts its input: bounded loops, valid memory,
// initialised registers, non-zero divisors and in-range shifts are the
// verifier's to guarantee before a program ever reaches it.
#include <ovrin/bpf.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/irqflags.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

namespace {

// The opcodes a program handed to the load command may contain.
constexpr bool is_public(unsigned code)
{
	unsigned cls = BPF_CLASS(code), op = BPF_OP(code);
	switch (cls) {
	case BPF_ALU:
	case BPF_ALU64:
		if (op == BPF_NEG)
			return BPF_SRC(code) == BPF_K;
		if (op == BPF_END)
			return cls == BPF_ALU;
		return op <= BPF_ARSH;
	case BPF_JMP:
		if (code == (BPF_JMP | BPF_JA) || code == (BPF_JMP | BPF_CALL) || code == (BPF_JMP | BPF_EXIT))
			return true;
		[[fallthrough]];
	case BPF_JMP32:
		return op != BPF_JA && op != BPF_CALL && op != BPF_EXIT && op <= BPF_JSLE;
	case BPF_LD:
		if (code == (BPF_LD | BPF_DW | BPF_IMM))
			return true;
		return (BPF_MODE(code) == BPF_ABS || BPF_MODE(code) == BPF_IND) && BPF_SIZE(code) != BPF_DW;
	case BPF_LDX:
	case BPF_ST:
		return BPF_MODE(code) == BPF_MEM;
	case BPF_STX:
		if (BPF_MODE(code) == BPF_XADD)
			return BPF_SIZE(code) == BPF_W || BPF_SIZE(code) == BPF_DW;
		return BPF_MODE(code) == BPF_MEM;
	}
	return false;
}

struct opcode_table {
	bool v[256];
};

constexpr opcode_table make_public_table()
{
	opcode_table t{};
	for (unsigned c = 0; c < 256; c++)
		t.v[c] = is_public(c);
	return t;
}

constexpr opcode_table public_insntable = make_public_table();

constexpr unsigned count_public()
{
	unsigned n = 0;
	for (bool b : public_insntable.v)
		n += b;
	return n;
}
static_assert(count_public() == 120, "120 public opcodes");

using helper_fn = u64 (*)(u64, u64, u64, u64, u64);
using args_fn = u64 (*)(u64, u64, u64, u64, u64, const struct bpf_insn *);

__noreturn __cold void unknown_opcode(u8 code)
{
	pr_warn("BPF interpreter: unknown opcode %02x\n", code);
	BUG();
}

// The program's stack and register file in the entry's own frame, so
// that a program with little stack takes little of the kernel's.
template <unsigned N>
__always_inline u64 run_on_stack(const struct bpf_insn *insn, u64 r1, u64 r2 = 0, u64 r3 = 0, u64 r4 = 0, u64 r5 = 0)
{
	u64 stack[N / sizeof(u64)];
	u64 regs[MAX_BPF_EXT_REG];
	regs[BPF_REG_FP] = u64(reinterpret_cast<unsigned long>(&stack[N / sizeof(u64)]));
	regs[BPF_REG_ARG1] = r1;
	regs[BPF_REG_ARG2] = r2;
	regs[BPF_REG_ARG3] = r3;
	regs[BPF_REG_ARG4] = r4;
	regs[BPF_REG_ARG5] = r5;
	return ___bpf_prog_run(regs, insn);
}

} // namespace

extern "C" {

bool bpf_opcode_in_insntable(u8 code)
{
	return public_insntable.v[code];
}

noinline u64 __bpf_call_base(u64 r1, u64 r2, u64 r3, u64 r4, u64 r5)
{
	return 0;
}

unsigned int __bpf_prog_ret1(const void *ctx, const struct bpf_insn *insn)
{
	return 1;
}

// No fault-tolerant kernel read exists: the destination is zeroed and the
// read reports a fault.
u64 bpf_probe_read_kernel(void *dst, u32 size, const void *unsafe_ptr)
{
	memset(dst, 0, size);
	return u64(s64(-EFAULT));
}

u64 ___bpf_prog_run(u64 *regs, const struct bpf_insn *insn)
{
	static const void *const jumptable[256] = {
		&&UNKNOWN,	 &&UNKNOWN,	    &&UNKNOWN,		&&UNKNOWN,	   &&ALU_ADD_K,
		&&JMP_JA,	 &&UNKNOWN,	    &&ALU64_ADD_K,	&&UNKNOWN,	   &&UNKNOWN,
		&&UNKNOWN,	 &&UNKNOWN,	    &&ALU_ADD_X,	&&UNKNOWN,	   &&UNKNOWN,
		&&ALU64_ADD_X,	 &&UNKNOWN,	    &&UNKNOWN,		&&UNKNOWN,	   &&UNKNOWN,
		&&ALU_SUB_K,	 &&JMP_JEQ_K,	    &&JMP32_JEQ_K,	&&ALU64_SUB_K,	   &&LD_IMM_DW,
		&&UNKNOWN,	 &&UNKNOWN,	    &&UNKNOWN,		&&ALU_SUB_X,	   &&JMP_JEQ_X,
		&&JMP32_JEQ_X,	 &&ALU64_SUB_X,	    &&UNKNOWN,		&&LDX_PROBE_MEM_W, &&UNKNOWN,
		&&UNKNOWN,	 &&ALU_MUL_K,	    &&JMP_JGT_K,	&&JMP32_JGT_K,	   &&ALU64_MUL_K,
		&&UNKNOWN,	 &&LDX_PROBE_MEM_H, &&UNKNOWN,		&&UNKNOWN,	   &&ALU_MUL_X,
		&&JMP_JGT_X,	 &&JMP32_JGT_X,	    &&ALU64_MUL_X,	&&UNKNOWN,	   &&LDX_PROBE_MEM_B,
		&&UNKNOWN,	 &&UNKNOWN,	    &&ALU_DIV_K,	&&JMP_JGE_K,	   &&JMP32_JGE_K,
		&&ALU64_DIV_K,	 &&UNKNOWN,	    &&LDX_PROBE_MEM_DW, &&UNKNOWN,	   &&UNKNOWN,
		&&ALU_DIV_X,	 &&JMP_JGE_X,	    &&JMP32_JGE_X,	&&ALU64_DIV_X,	   &&UNKNOWN,
		&&UNKNOWN,	 &&UNKNOWN,	    &&UNKNOWN,		&&ALU_OR_K,	   &&JMP_JSET_K,
		&&JMP32_JSET_K,	 &&ALU64_OR_K,	    &&UNKNOWN,		&&UNKNOWN,	   &&UNKNOWN,
		&&UNKNOWN,	 &&ALU_OR_X,	    &&JMP_JSET_X,	&&JMP32_JSET_X,	   &&ALU64_OR_X,
		&&UNKNOWN,	 &&UNKNOWN,	    &&UNKNOWN,		&&UNKNOWN,	   &&ALU_AND_K,
		&&JMP_JNE_K,	 &&JMP32_JNE_K,	    &&ALU64_AND_K,	&&UNKNOWN,	   &&UNKNOWN,
		&&UNKNOWN,	 &&UNKNOWN,	    &&ALU_AND_X,	&&JMP_JNE_X,	   &&JMP32_JNE_X,
		&&ALU64_AND_X,	 &&UNKNOWN,	    &&LDX_MEM_W,	&&ST_MEM_W,	   &&STX_MEM_W,
		&&ALU_LSH_K,	 &&JMP_JSGT_K,	    &&JMP32_JSGT_K,	&&ALU64_LSH_K,	   &&UNKNOWN,
		&&LDX_MEM_H,	 &&ST_MEM_H,	    &&STX_MEM_H,	&&ALU_LSH_X,	   &&JMP_JSGT_X,
		&&JMP32_JSGT_X,	 &&ALU64_LSH_X,	    &&UNKNOWN,		&&LDX_MEM_B,	   &&ST_MEM_B,
		&&STX_MEM_B,	 &&ALU_RSH_K,	    &&JMP_JSGE_K,	&&JMP32_JSGE_K,	   &&ALU64_RSH_K,
		&&UNKNOWN,	 &&LDX_MEM_DW,	    &&ST_MEM_DW,	&&STX_MEM_DW,	   &&ALU_RSH_X,
		&&JMP_JSGE_X,	 &&JMP32_JSGE_X,    &&ALU64_RSH_X,	&&UNKNOWN,	   &&UNKNOWN,
		&&UNKNOWN,	 &&UNKNOWN,	    &&ALU_NEG,		&&JMP_CALL,	   &&UNKNOWN,
		&&ALU64_NEG,	 &&UNKNOWN,	    &&UNKNOWN,		&&UNKNOWN,	   &&UNKNOWN,
		&&UNKNOWN,	 &&UNKNOWN,	    &&UNKNOWN,		&&UNKNOWN,	   &&UNKNOWN,
		&&UNKNOWN,	 &&UNKNOWN,	    &&UNKNOWN,		&&ALU_MOD_K,	   &&JMP_EXIT,
		&&UNKNOWN,	 &&ALU64_MOD_K,	    &&UNKNOWN,		&&UNKNOWN,	   &&UNKNOWN,
		&&UNKNOWN,	 &&ALU_MOD_X,	    &&UNKNOWN,		&&UNKNOWN,	   &&ALU64_MOD_X,
		&&UNKNOWN,	 &&UNKNOWN,	    &&UNKNOWN,		&&UNKNOWN,	   &&ALU_XOR_K,
		&&JMP_JLT_K,	 &&JMP32_JLT_K,	    &&ALU64_XOR_K,	&&UNKNOWN,	   &&UNKNOWN,
		&&UNKNOWN,	 &&UNKNOWN,	    &&ALU_XOR_X,	&&JMP_JLT_X,	   &&JMP32_JLT_X,
		&&ALU64_XOR_X,	 &&UNKNOWN,	    &&UNKNOWN,		&&UNKNOWN,	   &&UNKNOWN,
		&&ALU_MOV_K,	 &&JMP_JLE_K,	    &&JMP32_JLE_K,	&&ALU64_MOV_K,	   &&UNKNOWN,
		&&UNKNOWN,	 &&UNKNOWN,	    &&UNKNOWN,		&&ALU_MOV_X,	   &&JMP_JLE_X,
		&&JMP32_JLE_X,	 &&ALU64_MOV_X,	    &&UNKNOWN,		&&UNKNOWN,	   &&ST_NOSPEC,
		&&STX_XADD_W,	 &&ALU_ARSH_K,	    &&JMP_JSLT_K,	&&JMP32_JSLT_K,	   &&ALU64_ARSH_K,
		&&UNKNOWN,	 &&UNKNOWN,	    &&UNKNOWN,		&&UNKNOWN,	   &&ALU_ARSH_X,
		&&JMP_JSLT_X,	 &&JMP32_JSLT_X,    &&ALU64_ARSH_X,	&&UNKNOWN,	   &&UNKNOWN,
		&&UNKNOWN,	 &&UNKNOWN,	    &&ALU_END_TO_LE,	&&JMP_JSLE_K,	   &&JMP32_JSLE_K,
		&&UNKNOWN,	 &&UNKNOWN,	    &&UNKNOWN,		&&UNKNOWN,	   &&STX_XADD_DW,
		&&ALU_END_TO_BE, &&JMP_JSLE_X,	    &&JMP32_JSLE_X,	&&UNKNOWN,	   &&UNKNOWN,
		&&UNKNOWN,	 &&UNKNOWN,	    &&UNKNOWN,		&&UNKNOWN,	   &&JMP_CALL_ARGS,
		&&UNKNOWN,	 &&UNKNOWN,	    &&UNKNOWN,		&&UNKNOWN,	   &&UNKNOWN,
		&&UNKNOWN,	 &&UNKNOWN,	    &&UNKNOWN,		&&UNKNOWN,	   &&UNKNOWN,
		&&UNKNOWN,	 &&UNKNOWN,	    &&UNKNOWN,		&&UNKNOWN,	   &&UNKNOWN,
		&&JMP_TAIL_CALL, &&UNKNOWN,	    &&UNKNOWN,		&&UNKNOWN,	   &&UNKNOWN,
		&&UNKNOWN,	 &&UNKNOWN,	    &&UNKNOWN,		&&UNKNOWN,	   &&UNKNOWN,
		&&UNKNOWN,
	};
	u32 tail_call_cnt = 0;

#define DST regs[insn->dst_reg]
#define SRC regs[insn->src_reg]
#define FP regs[BPF_REG_FP]
#define AX regs[BPF_REG_AX]
#define ARG1 regs[BPF_REG_ARG1]
#define CTX regs[BPF_REG_CTX]
#define IMM insn->imm
#define ADDR(base) (reinterpret_cast<void *>(static_cast<unsigned long>(u32(base) + u32(s32(insn->off)))))
#define CONT                      \
	({                        \
		insn++;           \
		goto select_insn; \
	})
#define CONT_JMP                  \
	({                        \
		insn++;           \
		goto select_insn; \
	})

select_insn:
	goto *jumptable[insn->code];

#define ALU(OPCODE, OP)                                  \
	ALU64_##OPCODE##_X : DST = DST OP SRC;           \
	CONT;                                            \
	ALU_##OPCODE##_X : DST = u32(DST) OP u32(SRC);   \
	CONT;                                            \
	ALU64_##OPCODE##_K : DST = DST OP u64(s64(IMM)); \
	CONT;                                            \
	ALU_##OPCODE##_K : DST = u32(DST) OP u32(IMM);   \
	CONT;
	ALU(ADD, +)
	ALU(SUB, -)
	ALU(AND, &)
	ALU(OR, |)
	ALU(XOR, ^)
	ALU(MUL, *)
#undef ALU
// Shifts: a register count is masked to the width; an immediate one
// is in range by the verifier's rules.
ALU64_LSH_X:
	DST = DST << (SRC & 63);
	CONT;
ALU_LSH_X:
	DST = u32(DST) << (SRC & 31);
	CONT;
ALU64_LSH_K:
	DST = DST << IMM;
	CONT;
ALU_LSH_K:
	DST = u32(u32(DST) << IMM);
	CONT;
ALU64_RSH_X:
	DST = DST >> (SRC & 63);
	CONT;
ALU_RSH_X:
	DST = u32(DST) >> (SRC & 31);
	CONT;
ALU64_RSH_K:
	DST = DST >> IMM;
	CONT;
ALU_RSH_K:
	DST = u32(DST) >> IMM;
	CONT;
ALU64_ARSH_X:
	DST = u64(s64(DST) >> (SRC & 63));
	CONT;
ALU_ARSH_X:
	DST = u32(s32(DST) >> (SRC & 31));
	CONT;
ALU64_ARSH_K:
	DST = u64(s64(DST) >> IMM);
	CONT;
ALU_ARSH_K:
	DST = u32(s32(DST) >> IMM);
	CONT;
ALU64_NEG:
	DST = -DST;
	CONT;
ALU_NEG:
	DST = u32(-u32(DST));
	CONT;
ALU64_MOV_X:
	DST = SRC;
	CONT;
ALU_MOV_X:
	DST = u32(SRC);
	CONT;
ALU64_MOV_K:
	DST = u64(s64(IMM));
	CONT;
ALU_MOV_K:
	DST = u32(IMM);
	CONT;
LD_IMM_DW:
	DST = u64(u32(insn[0].imm)) | (u64(u32(insn[1].imm)) << 32);
	insn++;
	CONT;
// Division is unsigned; the 32-bit forms go through the auxiliary
// register.  No zero test: the verifier guards every divisor.
ALU64_DIV_X:
	DST = DST / SRC;
	CONT;
ALU64_MOD_X:
	DST = DST % SRC;
	CONT;
ALU64_DIV_K:
	DST = DST / u64(s64(IMM));
	CONT;
ALU64_MOD_K:
	DST = DST % u64(s64(IMM));
	CONT;
ALU_DIV_X:
	AX = u32(DST);
	AX = u32(AX) / u32(SRC);
	DST = u32(AX);
	CONT;
ALU_MOD_X:
	AX = u32(DST);
	AX = u32(AX) / u32(SRC);
	DST = u32(u32(DST) - u32(AX) * u32(SRC));
	CONT;
ALU_DIV_K:
	AX = u32(DST);
	AX = u32(AX) / u32(IMM);
	DST = u32(AX);
	CONT;
ALU_MOD_K:
	AX = u32(DST);
	AX = u32(AX) / u32(IMM);
	DST = u32(u32(DST) - u32(AX) * u32(IMM));
	CONT;
ALU_END_TO_BE:
	switch (IMM) {
	case 16:
		DST = __builtin_bswap16(u16(DST));
		break;
	case 32:
		DST = __builtin_bswap32(u32(DST));
		break;
	case 64:
		DST = __builtin_bswap64(DST);
		break;
	}
	CONT;
ALU_END_TO_LE:
	switch (IMM) {
	case 16:
		DST = u16(DST);
		break;
	case 32:
		DST = u32(DST);
		break;
	}
	CONT;

JMP_CALL:
	regs[BPF_REG_0] = reinterpret_cast<helper_fn>(reinterpret_cast<unsigned long>(__bpf_call_base) + unsigned(IMM))(
		regs[BPF_REG_1], regs[BPF_REG_2], regs[BPF_REG_3], regs[BPF_REG_4], regs[BPF_REG_5]);
	CONT;
JMP_CALL_ARGS:
	regs[BPF_REG_0] = reinterpret_cast<args_fn>(reinterpret_cast<unsigned long>(__bpf_call_base) + unsigned(IMM))(
		regs[BPF_REG_1], regs[BPF_REG_2], regs[BPF_REG_3], regs[BPF_REG_4], regs[BPF_REG_5],
		insn + insn->off + 1);
	CONT;
JMP_TAIL_CALL : {
	auto *array = reinterpret_cast<struct bpf_array *>(static_cast<unsigned long>(regs[BPF_REG_2]));
	u32 index = u32(regs[BPF_REG_3]);
	if (__builtin_expect(index >= array->map.max_entries, 0))
		CONT;
	if (__builtin_expect(tail_call_cnt > MAX_TAIL_CALL_CNT, 0))
		CONT;
	tail_call_cnt++;
	auto *prog = static_cast<struct bpf_prog *>(READ_ONCE(array->ptrs[index]));
	if (!prog)
		CONT;
	// The next program runs in this frame: same registers and stack.
	insn = prog->insnsi;
	goto select_insn;
}
JMP_JA:
	insn += insn->off;
	CONT;
JMP_EXIT:
	return regs[BPF_REG_0];

#define COND_JMP(SIGN, OPCODE, CMP_OP)                                  \
	JMP_##OPCODE##_X : if ((SIGN##64)DST CMP_OP(SIGN##64) SRC)      \
	{                                                               \
		insn += insn->off;                                      \
		CONT_JMP;                                               \
	}                                                               \
	CONT;                                                           \
	JMP32_##OPCODE##_X : if ((SIGN##32)DST CMP_OP(SIGN##32) SRC)    \
	{                                                               \
		insn += insn->off;                                      \
		CONT_JMP;                                               \
	}                                                               \
	CONT;                                                           \
	JMP_##OPCODE##_K : if ((SIGN##64)DST CMP_OP(SIGN##64)(s64) IMM) \
	{                                                               \
		insn += insn->off;                                      \
		CONT_JMP;                                               \
	}                                                               \
	CONT;                                                           \
	JMP32_##OPCODE##_K : if ((SIGN##32)DST CMP_OP(SIGN##32) IMM)    \
	{                                                               \
		insn += insn->off;                                      \
		CONT_JMP;                                               \
	}                                                               \
	CONT;
	COND_JMP(u, JEQ, ==)
	COND_JMP(u, JNE, !=)
	COND_JMP(u, JGT, >)
	COND_JMP(u, JLT, <)
	COND_JMP(u, JGE, >=)
	COND_JMP(u, JLE, <=)
	COND_JMP(u, JSET, &)
	COND_JMP(s, JSGT, >)
	COND_JMP(s, JSLT, <)
	COND_JMP(s, JSGE, >=)
	COND_JMP(s, JSLE, <=)
#undef COND_JMP

// Nothing to wait for on this processor.
ST_NOSPEC:
	CONT;

#define LDST(SIZEOP, SIZE)                                                             \
	STX_MEM_##SIZEOP : *static_cast<SIZE *>(ADDR(DST)) = SIZE(SRC);                \
	CONT;                                                                          \
	ST_MEM_##SIZEOP : *static_cast<SIZE *>(ADDR(DST)) = SIZE(s64(IMM));            \
	CONT;                                                                          \
	LDX_MEM_##SIZEOP : DST = *static_cast<const SIZE *>(ADDR(SRC));                \
	CONT;                                                                          \
	LDX_PROBE_MEM_##SIZEOP : bpf_probe_read_kernel(&DST, sizeof(SIZE), ADDR(SRC)); \
	DST = *reinterpret_cast<SIZE *>(&DST);                                         \
	CONT;
	LDST(B, u8)
	LDST(H, u16)
	LDST(W, u32)
	LDST(DW, u64)
#undef LDST

STX_XADD_W : {
	auto *p = static_cast<u32 *>(ADDR(DST));
	unsigned long flags;
	local_irq_save(flags);
	*p += u32(SRC);
	local_irq_restore(flags);
	CONT;
}
STX_XADD_DW:
	atomic64_add(s64(SRC), static_cast<atomic64_t *>(ADDR(DST)));
	CONT;

UNKNOWN:
	unknown_opcode(insn->code);
#undef DST
#undef SRC
#undef FP
#undef AX
#undef ARG1
#undef CTX
#undef IMM
#undef ADDR
#undef CONT
#undef CONT_JMP
}

#define BPF_DEFINE_ENTRIES(n)                                                                           \
	unsigned int __bpf_prog_run##n(const void *ctx, const struct bpf_insn *insn)                    \
	{                                                                                               \
		return u32(run_on_stack<n>(insn, u64(reinterpret_cast<unsigned long>(ctx))));           \
	}                                                                                               \
	u64 __bpf_prog_run_args##n(u64 r1, u64 r2, u64 r3, u64 r4, u64 r5, const struct bpf_insn *insn) \
	{                                                                                               \
		return run_on_stack<n>(insn, r1, r2, r3, r4, r5);                                       \
	}
BPF_STACK_SIZES(BPF_DEFINE_ENTRIES)
#undef BPF_DEFINE_ENTRIES

#define BPF_ENTRY(n) __bpf_prog_run##n,
#define BPF_ENTRY_ARGS(n) __bpf_prog_run_args##n,
unsigned int (*const interpreters[16])(const void *ctx, const struct bpf_insn *insn) = {BPF_STACK_SIZES(BPF_ENTRY)};
int bpf_prog_active;
u64 (*const interpreters_args[16])(u64 r1, u64 r2, u64 r3, u64 r4, u64 r5,
				   const struct bpf_insn *insn) = {BPF_STACK_SIZES(BPF_ENTRY_ARGS)};
#undef BPF_ENTRY
#undef BPF_ENTRY_ARGS

// Stack depths 0-32 take the first entry, 481-512 the last.
unsigned int (*bpf_prog_entry(u32 stack_depth))(const void *ctx, const struct bpf_insn *insn)
{
	u32 d = stack_depth ? stack_depth : 1;
	return interpreters[(d + 31) / 32 - 1];
}

void bpf_patch_call_args(struct bpf_insn *insn, u32 stack_depth)
{
	u32 d = stack_depth ? stack_depth : 1;
	insn->off = s16(insn->imm);
	insn->imm = s32(reinterpret_cast<unsigned long>(interpreters_args[(d + 31) / 32 - 1]) -
			reinterpret_cast<unsigned long>(__bpf_call_base));
	insn->code = BPF_JMP | BPF_CALL_ARGS;
}

// No function: the verifier recodes the call as the interpreter's own
// tail-call instruction.
constinit const struct bpf_func_proto bpf_tail_call_proto = {
	.func = nullptr,
	.gpl_only = false,
	.ret_type = RET_VOID,
	.arg_type = {ARG_PTR_TO_CTX, ARG_CONST_MAP_PTR, ARG_ANYTHING},
};

} // extern "C"
