// The verifier's entry and main loop, with a program type of the test's
// own: the control-flow check, subprograms and their combined stack, the
// encoding and register rules of the main loop, the checks at exit, the
// loader's log, and what an accepted program runs as.
#include "bpf_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/filter.h>

using bpftest::checked;
using bpftest::unprivileged;

namespace {

// An environment for the passes before the main loop.
struct env_fixture {
	struct bpf_verifier_env *env;
	struct bpf_prog *prog;
	char log[512] = {};

	env_fixture(const struct bpf_insn *insns, u32 n, bool priv)
	{
		env = static_cast<struct bpf_verifier_env *>(kzalloc(sizeof(*env), GFP_KERNEL));
		prog = static_cast<struct bpf_prog *>(kzalloc(bpf_prog_size(n), GFP_KERNEL));
		prog->aux = static_cast<struct bpf_prog_aux *>(kzalloc(sizeof(struct bpf_prog_aux), GFP_KERNEL));
		prog->len = n;
		memcpy(prog->insnsi, insns, n * sizeof(*insns));
		env->prog = prog;
		env->bpf_capable = priv;
		env->insn_aux_data = static_cast<struct bpf_insn_aux_data *>(
			kzalloc(n * sizeof(struct bpf_insn_aux_data), GFP_KERNEL));
		env->log.level = BPF_LOG_LEVEL1;
		env->log.ubuf = ovtest_user(log);
		env->log.len_total = sizeof(log);
	}
	~env_fixture()
	{
		kfree(env->insn_aux_data);
		kfree(prog->aux);
		kfree(prog);
		kfree(env);
	}
	env_fixture(const env_fixture &) = delete;
	env_fixture &operator=(const env_fixture &) = delete;

	// The passes up to the control-flow check, as bpf_check runs them.
	int cfg()
	{
		int ret = check_subprogs(env);
		return ret ? ret : check_cfg(env);
	}
	bool logged(const char *text) const { return strstr(log, text) != nullptr; }
};

// main calls f1, f1 calls f2, ... depth deep; each function exits.
struct call_chain {
	struct bpf_insn insns[2 * 10];
	u32 len = 0;
	explicit call_chain(int depth)
	{
		for (int i = 0; i < depth; i++) {
			insns[len++] = BPF_CALL_REL(1);
			insns[len++] = BPF_EXIT_INSN();
		}
		insns[len++] = BPF_MOV64_IMM(0, 0);
		insns[len++] = BPF_EXIT_INSN();
	}
};

} // namespace

OVTEST(bpf_verifier, control_flow_check)
{
	static const struct {
		const char *what;
		struct bpf_insn insns[4];
		u32 len;
		bool priv;
		int ret;
		const char *msg;
	} cases[] = {
		{"a loop, privileged",
		 {BPF_MOV64_IMM(0, 0), BPF_JMP_IMM(BPF_JNE, 0, 0, -2), BPF_EXIT_INSN()},
		 3,
		 true,
		 0,
		 ""},
		{"a loop, unprivileged",
		 {BPF_MOV64_IMM(0, 0), BPF_JMP_IMM(BPF_JNE, 0, 0, -2), BPF_EXIT_INSN()},
		 3,
		 false,
		 -EINVAL,
		 "back-edge from insn 1 to 0\n"},
		{"a jump to itself, unprivileged",
		 {BPF_MOV64_IMM(0, 0), BPF_JMP_IMM(BPF_JEQ, 0, 0, -1), BPF_EXIT_INSN()},
		 3,
		 false,
		 -EINVAL,
		 "back-edge from insn 1 to 1\n"},
		{"an unconditional loop, privileged", {BPF_MOV64_IMM(0, 0), BPF_JMP_A(-2)}, 2, true, 0, ""},
		{"code after the exit",
		 {BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN(), BPF_EXIT_INSN()},
		 3,
		 true,
		 -EINVAL,
		 "unreachable insn 2\n"},
		{"the second half of a 64-bit load counts as reached",
		 {BPF_LD_IMM64(0, 1), BPF_EXIT_INSN()},
		 3,
		 false,
		 0,
		 ""},
		{"a jump past the end",
		 {BPF_JMP_A(5), BPF_EXIT_INSN()},
		 2,
		 true,
		 -EINVAL,
		 "jump out of range from insn 0 to 6\n"},
		{"a jump before the start",
		 {BPF_JMP_IMM(BPF_JEQ, 1, 0, -3), BPF_EXIT_INSN()},
		 2,
		 true,
		 -EINVAL,
		 "jump out of range from insn 0 to -2\n"},
		{"no exit at the end", {BPF_MOV64_IMM(0, 0)}, 1, true, -EINVAL, "last insn is not an exit or jmp\n"},
		{"a call to a function after the end",
		 {BPF_CALL_REL(5), BPF_EXIT_INSN()},
		 2,
		 true,
		 -EINVAL,
		 "call to invalid destination\n"},
		{"a jump from one function into another",
		 {BPF_CALL_REL(1), BPF_JMP_A(1), BPF_EXIT_INSN(), BPF_EXIT_INSN()},
		 4,
		 true,
		 -EINVAL,
		 "jump out of range from insn 1 to 3\n"},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		env_fixture f(c.insns, c.len, c.priv);
		EXPECT_EQ(f.cfg(), c.ret);
		EXPECT_TRUE(f.logged(c.msg));
	}
}

OVTEST(bpf_verifier, subprograms)
{
	// 256 functions are the most: the main one and 255 it calls, each
	// an exit of its own; one more is too many.
	static const u32 counts[] = {255, 256};
	for (u32 callees : counts) {
		t->context = callees == 255 ? "256 functions" : "257 functions";
		u32 n = callees + 1 + callees;
		auto *insns = static_cast<struct bpf_insn *>(kcalloc(n, sizeof(struct bpf_insn), GFP_KERNEL));
		for (u32 i = 0; i < callees; i++)
			insns[i] = BPF_CALL_REL(s32(callees + 1 + i - i - 1));
		insns[callees] = BPF_EXIT_INSN();
		for (u32 i = callees + 1; i < n; i++)
			insns[i] = BPF_EXIT_INSN();
		env_fixture f(insns, n, true);
		kfree(insns);
		if (callees == 255) {
			EXPECT_EQ(f.cfg(), 0);
			EXPECT_EQ(f.env->subprog_cnt, 256u);
			EXPECT_EQ(f.env->subprog_info[255].start, n - 1);
			EXPECT_EQ(f.env->subprog_info[256].start, n);
		} else {
			EXPECT_EQ(f.cfg(), -E2BIG);
			EXPECT_TRUE(f.logged("too many subprograms\n"));
		}
	}
	t->context = "unprivileged";
	call_chain one(1);
	env_fixture f(one.insns, one.len, false);
	EXPECT_EQ(f.cfg(), -EPERM);
	EXPECT_TRUE(f.logged("function calls to other bpf functions are allowed for CAP_BPF and CAP_SYS_ADMIN\n"));
}

// Each frame of a chain of calls counts rounded up to 32 bytes, at least
// 32; together they must fit 512.
OVTEST(bpf_verifier, combined_stack_of_calls)
{
	static const struct {
		u16 main_depth, callee_depth;
		int ret;
	} cases[] = {{288, 288, -EACCES}, {256, 256, 0}, {0, 480, 0}, {0, 481, -EACCES}, {260, 250, -EACCES}};
	call_chain chain(1);
	for (const auto &c : cases) {
		env_fixture f(chain.insns, chain.len, true);
		ASSERT_EQ(f.cfg(), 0);
		f.env->subprog_info[0].stack_depth = c.main_depth;
		f.env->subprog_info[1].stack_depth = c.callee_depth;
		EXPECT_EQ(check_max_stack_depth(f.env), c.ret);
		if (c.main_depth == 288)
			EXPECT_TRUE(f.logged("combined stack size of 2 calls is 576. Too large\n"));
	}
	// Nine frames are too many even without any stack.
	call_chain deep(8);
	env_fixture f(deep.insns, deep.len, true);
	ASSERT_EQ(f.cfg(), 0);
	EXPECT_EQ(check_max_stack_depth(f.env), -E2BIG);
	EXPECT_TRUE(f.logged("the call stack of 8 frames is too deep !\n"));
}

OVTEST(bpf_verifier, main_loop_rules)
{
	static const struct {
		const char *what;
		struct bpf_insn insns[5];
		u32 len;
		bool priv;
		int ret;
		const char *msg;
	} cases[] = {
		{"reading an unwritten register",
		 {BPF_MOV64_REG(0, 2), BPF_EXIT_INSN()},
		 2,
		 true,
		 -EACCES,
		 "R2 !read_ok\n"},
		{"exit without R0", {BPF_EXIT_INSN()}, 1, true, -EACCES, "R0 !read_ok\n"},
		{"writing the frame pointer",
		 {BPF_MOV64_IMM(10, 0), BPF_EXIT_INSN()},
		 2,
		 true,
		 -EACCES,
		 "frame pointer is read only\n"},
		{"a 32-bit shift by 32",
		 {BPF_MOV64_IMM(0, 1), BPF_ALU32_IMM(BPF_LSH, 0, 32), BPF_EXIT_INSN()},
		 3,
		 true,
		 -EINVAL,
		 "invalid shift 32\n"},
		{"a 64-bit shift by 32",
		 {BPF_MOV64_IMM(0, 1), BPF_ALU64_IMM(BPF_LSH, 0, 32), BPF_EXIT_INSN()},
		 3,
		 false,
		 0,
		 ""},
		{"a 64-bit shift by 64",
		 {BPF_MOV64_IMM(0, 1), BPF_ALU64_IMM(BPF_RSH, 0, 64), BPF_EXIT_INSN()},
		 3,
		 true,
		 -EINVAL,
		 "invalid shift 64\n"},
		{"division by the constant 0",
		 {BPF_MOV64_IMM(0, 1), BPF_ALU64_IMM(BPF_DIV, 0, 0), BPF_EXIT_INSN()},
		 3,
		 true,
		 -EINVAL,
		 "div by zero\n"},
		{"modulo by the constant 0",
		 {BPF_MOV64_IMM(0, 1), BPF_ALU32_IMM(BPF_MOD, 0, 0), BPF_EXIT_INSN()},
		 3,
		 true,
		 -EINVAL,
		 "div by zero\n"},
		{"neg with a source register",
		 {BPF_MOV64_IMM(0, 1), BPF_RAW_INSN(BPF_ALU64 | BPF_NEG, 0, 1, 0, 0), BPF_EXIT_INSN()},
		 3,
		 true,
		 -EINVAL,
		 "BPF_NEG uses reserved fields\n"},
		{"a byte swap of 8 bits",
		 {BPF_MOV64_IMM(0, 1), BPF_ENDIAN(BPF_TO_BE, 0, 8), BPF_EXIT_INSN()},
		 3,
		 true,
		 -EINVAL,
		 "BPF_END uses reserved fields\n"},
		{"a move with an offset",
		 {BPF_RAW_INSN(BPF_ALU64 | BPF_MOV | BPF_K, 0, 0, 1, 0), BPF_EXIT_INSN()},
		 2,
		 true,
		 -EINVAL,
		 "BPF_MOV uses reserved fields\n"},
		{"an exit with an immediate",
		 {BPF_MOV64_IMM(0, 1), BPF_RAW_INSN(BPF_JMP | BPF_EXIT, 0, 0, 0, 1)},
		 2,
		 true,
		 -EINVAL,
		 "BPF_EXIT uses reserved fields\n"},
		{"a 32-bit copy of the frame pointer, unprivileged",
		 {BPF_MOV32_REG(1, 10), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 3,
		 false,
		 -EACCES,
		 "R10 partial copy of pointer\n"},
		{"a 32-bit copy of the frame pointer, privileged",
		 {BPF_MOV32_REG(0, 10), BPF_EXIT_INSN()},
		 2,
		 true,
		 0,
		 ""},
		{"returning the frame pointer, unprivileged",
		 {BPF_MOV64_REG(0, 10), BPF_EXIT_INSN()},
		 2,
		 false,
		 -EACCES,
		 "R0 leaks addr as return value\n"},
		{"comparing the frame pointer, unprivileged",
		 {BPF_MOV64_IMM(0, 0), BPF_JMP_IMM(BPF_JEQ, 10, 0, 0), BPF_EXIT_INSN()},
		 3,
		 false,
		 -EACCES,
		 "R10 pointer comparison prohibited\n"},
		{"an opcode no program may use",
		 {BPF_RAW_INSN(0x8c, 0, 0, 0, 0), BPF_EXIT_INSN()},
		 2,
		 true,
		 -EINVAL,
		 "unknown opcode 8c\n"},
		{"the internal tail call",
		 {BPF_RAW_INSN(BPF_JMP | BPF_TAIL_CALL, 0, 0, 0, 0), BPF_EXIT_INSN()},
		 2,
		 true,
		 -EINVAL,
		 "unknown opcode f5\n"},
		{"a 64-bit load without its second half",
		 {BPF_RAW_INSN(BPF_LD | BPF_DW | BPF_IMM, 0, 0, 0, 0), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 3,
		 true,
		 -EINVAL,
		 "invalid bpf_ld_imm64 insn\n"},
		{"a bad map descriptor",
		 {BPF_LD_MAP_FD(1, 9999), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 4,
		 true,
		 -EBADF,
		 "fd 9999 is not pointing to valid bpf_map\n"},
		{"a program that loads a 64-bit constant",
		 {BPF_LD_IMM64(0, 0x100000001ULL), BPF_EXIT_INSN()},
		 3,
		 false,
		 0,
		 ""},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		if (c.priv) {
			checked p(c.insns, c.len);
			EXPECT_EQ(p.ret, c.ret);
			EXPECT_TRUE(p.logged(c.msg));
		} else {
			unprivileged u;
			checked p(c.insns, c.len);
			EXPECT_EQ(p.ret, c.ret);
			EXPECT_TRUE(p.logged(c.msg));
		}
	}
}

// A helper the type does not offer, or offers without a function (one
// not built here), is refused.
OVTEST(bpf_verifier, helpers_the_type_does_not_offer)
{
	static const struct {
		const char *what;
		struct bpf_insn insns[2];
		const char *msg;
	} cases[] = {
		{"a helper the type lacks", {BPF_CALL_HELPER(5), BPF_EXIT_INSN()}, "unknown func bpf_ktime_get_ns#5\n"},
		{"a helper without a function",
		 {BPF_CALL_HELPER(6), BPF_EXIT_INSN()},
		 "unknown func bpf_trace_printk#6\n"},
		{"a helper number out of range", {BPF_CALL_HELPER(156), BPF_EXIT_INSN()}, "invalid func unknown#156\n"},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		checked p(c.insns, 2);
		EXPECT_EQ(p.ret, -EINVAL);
		EXPECT_TRUE(p.logged(c.msg));
	}
	// A packet load needs a type that rewrites it.
	const struct bpf_insn ld_abs[] = {BPF_MOV64_REG(6, 1), BPF_LD_ABS(BPF_B, 0), BPF_EXIT_INSN()};
	checked p(ld_abs, 3);
	EXPECT_EQ(p.ret, -EINVAL);
	EXPECT_TRUE(p.logged("BPF_LD_[ABS|IND] instructions not allowed for this program type\n"));
}

OVTEST(bpf_verifier, calls_between_functions)
{
	// Seven nested calls (eight frames) are accepted; an eighth is not.
	call_chain seven(7);
	checked ok(seven.insns, seven.len);
	EXPECT_EQ(ok.ret, 0);
	call_chain eight(8);
	checked deep(eight.insns, eight.len);
	EXPECT_EQ(deep.ret, -E2BIG);
	EXPECT_TRUE(deep.logged("the call stack of 9 frames is too deep\n"));

	// A callee's stack is gone when it returns.
	const struct bpf_insn stack_ret[] = {BPF_CALL_REL(1), BPF_EXIT_INSN(), BPF_MOV64_REG(0, 10), BPF_EXIT_INSN()};
	checked sr(stack_ret, 4);
	EXPECT_EQ(sr.ret, -EINVAL);
	EXPECT_TRUE(sr.logged("cannot return stack pointer to the caller\n"));

	// The arguments reach the callee, R6 stays the caller's, and the
	// accepted program runs through the interpreter's call entry.
	const struct bpf_insn prog[] = {
		BPF_MOV64_IMM(1, 5),	      BPF_MOV64_IMM(6, 100), BPF_CALL_REL(2),
		BPF_ALU64_REG(BPF_ADD, 0, 6), BPF_EXIT_INSN(),	     BPF_MOV64_REG(0, 1),
		BPF_ALU64_IMM(BPF_MUL, 0, 3), BPF_MOV64_IMM(6, 1),   BPF_EXIT_INSN(),
	};
	checked run(prog, 9);
	ASSERT_EQ(run.ret, 0);
	EXPECT_EQ(run.prog->insnsi[2].code, u8(BPF_JMP | BPF_CALL_ARGS));
	EXPECT_EQ(bpf_prog_entry(run.prog->aux->stack_depth)(nullptr, run.prog->insnsi), 115u);
	// Reading a caller-saved register after the call is reading nothing.
	const struct bpf_insn clobbered[] = {BPF_MOV64_IMM(1, 5), BPF_CALL_REL(2),     BPF_MOV64_REG(0, 1),
					     BPF_EXIT_INSN(),	  BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()};
	checked cl(clobbered, 6);
	EXPECT_EQ(cl.ret, -EACCES);
	EXPECT_TRUE(cl.logged("R1 !read_ok\n"));
}

OVTEST(bpf_verifier, return_codes_of_checked_types)
{
	const struct bpf_insn two[] = {BPF_MOV64_IMM(0, 2), BPF_EXIT_INSN()};
	checked sock_ops(two, 2, 1, BPF_PROG_TYPE_SOCK_OPS);
	EXPECT_EQ(sock_ops.ret, -EINVAL);
	EXPECT_TRUE(sock_ops.logged("At program exit the register R0 has value (0x2; 0x0) should have been in "
				    "(0x0; 0x1)\n"));
	// A quotient is not tracked.
	const struct bpf_insn unknown[] = {BPF_MOV64_IMM(0, 2), BPF_MOV64_IMM(1, 3), BPF_ALU64_REG(BPF_DIV, 0, 1),
					   BPF_EXIT_INSN()};
	checked sk_lookup(unknown, 4, 1, BPF_PROG_TYPE_SK_LOOKUP);
	EXPECT_EQ(sk_lookup.ret, -EINVAL);
	EXPECT_TRUE(sk_lookup.logged("has unknown scalar value should have been in (0x0; 0x1)\n"));
	// Other types return what they like.
	checked filter(two, 2, 1, BPF_PROG_TYPE_SOCKET_FILTER);
	EXPECT_EQ(filter.ret, 0);
}

OVTEST(bpf_verifier, the_loaders_log)
{
	const struct bpf_insn prog[] = {BPF_MOV64_IMM(1, 5), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()};
	// Sizes from 128 to 0x3fffffff, levels of 1, 2 and 4.
	static const struct {
		u32 level, size;
		int ret;
	} setups[] = {{1, 127, -EINVAL},  {1, 1073741824, -EINVAL}, {1, 128, 0}, {1, 1073741823, 0},
		      {8, 1024, -EINVAL}, {0x10, 1024, -EINVAL},    {7, 1024, 0}};
	for (const auto &s : setups) {
		checked p(prog, 3, s.level, BPF_PROG_TYPE_UNSPEC, s.size);
		EXPECT_EQ(p.ret, s.ret);
		if (p.ret)
			EXPECT_EQ(p.log[0], 0);
	}
	// Level 1 keeps only the closing line of an accepted program.
	checked one(prog, 3);
	EXPECT_STREQ(one.log, "processed 3 insns (limit 1000000) max_states_per_insn 0 total_states 0 peak_states 0 "
			      "mark_read 0\n");
	// Level 2 shows every instruction and the state before it.
	checked two(prog, 3, 2);
	EXPECT_TRUE(two.logged("0: R1=ctx(id=0,off=0,imm=0) R10=fp0\n0: (b7) r1 = 5\n"));
	EXPECT_TRUE(two.logged("1: R1_w=inv5 R10=fp0\n1: (b7) r0 = 0\n"));
	// Level 4 adds the time and the stack.
	checked four(prog, 3, 4);
	EXPECT_TRUE(four.logged("usec\nstack depth 0\nprocessed 3 insns"));
	// A full log fails the load, however good the program, and stays a
	// string of 127 characters.
	checked full(prog, 3, 2, BPF_PROG_TYPE_UNSPEC, 128);
	EXPECT_EQ(full.ret, -ENOSPC);
	EXPECT_EQ(strlen(full.log), 127u);
	// A rejected program at level 1: the failing path, then the error.
	const struct bpf_insn bad[] = {BPF_MOV64_IMM(0, 0), BPF_JMP_IMM(BPF_JEQ, 1, 0, 1), BPF_EXIT_INSN(),
				       BPF_MOV64_REG(0, 2), BPF_EXIT_INSN()};
	checked rejected(bad, 5);
	EXPECT_EQ(rejected.ret, -EACCES);
	EXPECT_TRUE(rejected.logged("\nfrom 1 to 3: R0_w=inv0 R1=ctx(id=0,off=0,imm=0) R10=fp0\n3: (bf) r0 = r2\n"
				    "R2 !read_ok\n"));
	EXPECT_FALSE(rejected.logged("2: (95) exit"));
}
