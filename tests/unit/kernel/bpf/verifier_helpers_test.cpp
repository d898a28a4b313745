// The verifier's checks of helper calls: arguments, results and the
// references they take and release, tail calls and their index bounds,
// and accepted calls run with the helper's address in place of its
// number.
#include "verifier_cases.h"

#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/limits.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>

using bpftest::access_case;
using bpftest::check_cases;
using bpftest::checked;
using bpftest::fake_ctx;
using bpftest::MAP_PROGS;
using bpftest::MAP_RW;
using bpftest::run;
using bpftest::unprivileged;
using bpftest::value_maps;

namespace {

// Key 0 on the stack, the array looked up; what follows is the row's.
#define LOOKUP_KEY0(STORE)                                                                    \
	STORE, BPF_MOV64_REG(2, 10), BPF_ALU64_IMM(BPF_ADD, 2, -4), BPF_LD_MAP_FD(1, MAP_RW), \
		BPF_CALL_HELPER(BPF_FUNC_map_lookup_elem)
// A socket looked up by an 8-byte tuple on the stack.
#define SK_LOOKUP()                                                                                              \
	BPF_ST_MEM(BPF_DW, 10, -8, 0), BPF_MOV64_REG(2, 10), BPF_ALU64_IMM(BPF_ADD, 2, -8), BPF_MOV64_IMM(3, 8), \
		BPF_MOV64_IMM(4, 0), BPF_MOV64_IMM(5, 0), BPF_CALL_HELPER(84)

} // namespace

OVTEST(bpf_verifier_helpers, arguments_results_and_references)
{
	static const access_case cases[] = {
		{"a looked-up value read after a null check",
		 {LOOKUP_KEY0(BPF_ST_MEM(BPF_W, 10, -4, 0)), BPF_JMP_IMM(BPF_JEQ, 0, 0, 1), BPF_LDX_MEM(BPF_B, 0, 0, 3),
		  BPF_EXIT_INSN()},
		 9,
		 0,
		 "",
		 0,
		 ""},
		{"a looked-up value read without a null check",
		 {LOOKUP_KEY0(BPF_ST_MEM(BPF_W, 10, -4, 0)), BPF_LDX_MEM(BPF_B, 0, 0, 3), BPF_EXIT_INSN()},
		 8,
		 -EACCES,
		 "R0 invalid mem access 'map_value_or_null'\n",
		 -EACCES,
		 "R0 invalid mem access 'map_value_or_null'\n"},
		{"a looked-up value moved before its null check",
		 {LOOKUP_KEY0(BPF_ST_MEM(BPF_W, 10, -4, 0)), BPF_ALU64_IMM(BPF_ADD, 0, 4), BPF_MOV64_IMM(0, 0),
		  BPF_EXIT_INSN()},
		 9,
		 -EACCES,
		 "R0 pointer arithmetic on map_value_or_null prohibited, null-check it first\n",
		 -EACCES,
		 "R0 pointer arithmetic on map_value_or_null prohibited, null-check it first\n"},
		{"a looked-up value read past its end",
		 {LOOKUP_KEY0(BPF_ST_MEM(BPF_W, 10, -4, 0)), BPF_JMP_IMM(BPF_JEQ, 0, 0, 1),
		  BPF_LDX_MEM(BPF_B, 0, 0, 16), BPF_EXIT_INSN()},
		 9,
		 -EACCES,
		 "invalid access to map value, value_size=16 off=16 size=1\n",
		 -EACCES,
		 "invalid access to map value, value_size=16 off=16 size=1\n"},
		{"a key half written",
		 {LOOKUP_KEY0(BPF_ST_MEM(BPF_H, 10, -4, 0)), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 8,
		 0,
		 "",
		 -EACCES,
		 "invalid indirect read from stack R2 off -4+2 size 4\n"},
		{"a number for the map",
		 {BPF_ST_MEM(BPF_W, 10, -4, 0), BPF_MOV64_REG(2, 10), BPF_ALU64_IMM(BPF_ADD, 2, -4),
		  BPF_MOV64_IMM(1, 0), BPF_CALL_HELPER(BPF_FUNC_map_lookup_elem), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 7,
		 -EACCES,
		 "R1 type=inv expected=map_ptr\n",
		 -EACCES,
		 "R1 type=inv expected=map_ptr\n"},
		{"a key reaching above the frame",
		 {BPF_ST_MEM(BPF_W, 10, -4, 0), BPF_MOV64_REG(2, 10), BPF_ALU64_IMM(BPF_ADD, 2, -2),
		  BPF_LD_MAP_FD(1, MAP_RW), BPF_CALL_HELPER(BPF_FUNC_map_lookup_elem), BPF_MOV64_IMM(0, 0),
		  BPF_EXIT_INSN()},
		 8,
		 -EINVAL,
		 "invalid indirect access to stack R2 off=-2 size=4\n",
		 -EINVAL,
		 "invalid indirect access to stack R2 off=-2 size=4\n"},
		{"an array given to a redirect",
		 {BPF_LD_MAP_FD(1, MAP_RW), BPF_MOV64_IMM(2, 0), BPF_MOV64_IMM(3, 0), BPF_CALL_HELPER(51),
		  BPF_EXIT_INSN()},
		 6,
		 -EINVAL,
		 "cannot pass map_type 2 into func bpf_redirect_map#51\n",
		 -EINVAL,
		 "cannot pass map_type 2 into func bpf_redirect_map#51\n"},
		{"a lock in a map without type information",
		 {MAP_VALUE(1, MAP_RW, 0), BPF_CALL_HELPER(93), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 5,
		 -EACCES,
		 "has to have BTF in order to use bpf_spin_lock\n",
		 -EACCES,
		 "has to have BTF in order to use bpf_spin_lock\n"},
		{"a socket never released",
		 {SK_LOOKUP(), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 9,
		 -EINVAL,
		 "alloc_insn=6\n",
		 -EINVAL,
		 "Unreleased reference id="},
		{"a socket released where it is not null",
		 {SK_LOOKUP(), BPF_JMP_IMM(BPF_JEQ, 0, 0, 2), BPF_MOV64_REG(1, 0), BPF_CALL_HELPER(86),
		  BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 12,
		 0,
		 "",
		 0,
		 ""},
		// The copy released with it is gone: a user's program can no
		// longer read it, root's sees a number.
		{"a socket released twice",
		 {SK_LOOKUP(), BPF_JMP_IMM(BPF_JEQ, 0, 0, 5), BPF_MOV64_REG(6, 0), BPF_MOV64_REG(1, 0),
		  BPF_CALL_HELPER(86), BPF_MOV64_REG(1, 6), BPF_CALL_HELPER(86), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 15,
		 -EACCES,
		 "R1 type=inv expected=sock_common, sock, tcp_sock, xdp_sock\n",
		 -EACCES,
		 "R6 !read_ok\n"},
		{"a socket the program holds no reference to, released",
		 {BPF_LDX_MEM(BPF_W, 1, 1, offsetof(fake_ctx, sk)), BPF_JMP_IMM(BPF_JEQ, 1, 0, 1), BPF_CALL_HELPER(86),
		  BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 5,
		 -EINVAL,
		 "func bpf_sk_release#86 reference has not been acquired before\n",
		 -EINVAL,
		 "func bpf_sk_release#86 reference has not been acquired before\n"},
	};
	check_cases(t, cases);
}

// A tail call: R1 the context, R2 a program array, R3 the index.
#define TAIL_CALL_SLOT(MAP, INDEX) BPF_LD_MAP_FD(2, MAP), BPF_MOV64_IMM(3, INDEX), BPF_CALL_HELPER(BPF_FUNC_tail_call)

OVTEST(bpf_verifier_helpers, tail_calls)
{
	static const access_case cases[] = {
		{"through a program array",
		 {TAIL_CALL_SLOT(MAP_PROGS, 1), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 6,
		 0,
		 "",
		 0,
		 ""},
		{"through an array of values",
		 {TAIL_CALL_SLOT(MAP_RW, 1), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 6,
		 -EINVAL,
		 "kernel subsystem misconfigured verifier\n",
		 -EINVAL,
		 "kernel subsystem misconfigured verifier\n"},
		{"a program array looked up",
		 {BPF_ST_MEM(BPF_W, 10, -4, 0), BPF_MOV64_REG(2, 10), BPF_ALU64_IMM(BPF_ADD, 2, -4),
		  BPF_LD_MAP_FD(1, MAP_PROGS), BPF_CALL_HELPER(BPF_FUNC_map_lookup_elem), BPF_MOV64_IMM(0, 0),
		  BPF_EXIT_INSN()},
		 8,
		 -EINVAL,
		 "cannot pass map_type 3 into func bpf_map_lookup_elem#1\n",
		 -EINVAL,
		 "cannot pass map_type 3 into func bpf_map_lookup_elem#1\n"},
		{"while holding a socket",
		 {BPF_MOV64_REG(7, 1), SK_LOOKUP(), BPF_MOV64_REG(1, 7), TAIL_CALL_SLOT(MAP_PROGS, 0),
		  BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 15,
		 -EINVAL,
		 "tail_call would lead to reference leak\n",
		 -EINVAL,
		 "tail_call would lead to reference leak\n"},
		{"beside a call of another function",
		 {TAIL_CALL_SLOT(MAP_PROGS, 0), BPF_RAW_INSN(BPF_JMP | BPF_CALL, 0, BPF_PSEUDO_CALL, 0, 1),
		  BPF_EXIT_INSN(), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()},
		 8,
		 -EINVAL,
		 "tail_calls are not allowed in non-JITed programs with bpf-to-bpf calls\n",
		 -EPERM,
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
