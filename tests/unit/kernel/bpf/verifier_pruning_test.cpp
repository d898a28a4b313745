// State pruning in the verifier: loops, joins of paths, the pending
// paths, and which scalars must match exactly for a remembered state to
// stand for the current one.
#include "verifier_cases.h"

#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/sprintf.h>

using bpftest::access_case;
using bpftest::both;
using bpftest::check_cases;
using bpftest::checked;
using bpftest::fake_ctx;
using bpftest::MAP_RW;
using bpftest::unprivileged;

OVTEST(bpf_verifier_pruning, loops_and_joins)
{
	static const access_case cases[] = {
		{"a jump to itself",
		 {BPF_MOV64_IMM(0, 0), BPF_JMP_A(-1)},
		 2,
		 -EINVAL,
		 "infinite loop detected at insn 1\n",
		 -EINVAL,
		 "back-edge from insn 1 to 1\n"},
		// r1 is unknown at every turn: the same state again.
		{"a loop that never settles",
		 {BPF_LDX_MEM(BPF_W, 1, 1, offsetof(fake_ctx, len)), BPF_MOV64_IMM(0, 0),
		  BPF_JMP_IMM(BPF_JNE, 1, 0, -1), BPF_EXIT_INSN()},
		 4,
		 -EINVAL,
		 "infinite loop detected at insn 2\n",
		 -EINVAL,
		 "back-edge from insn 2 to 2\n"},
		{"a loop of ten turns",
		 {BPF_MOV64_IMM(1, 0), BPF_ALU64_IMM(BPF_ADD, 1, 1), BPF_JMP_IMM(BPF_JLT, 1, 10, -2),
		  BPF_MOV64_REG(0, 1), BPF_EXIT_INSN()},
		 5,
		 0,
		 "processed 23 insns",
		 -EINVAL,
		 "back-edge from insn 2 to 1\n"},
		// At the join the first way's state has r3 a number that is
		// read later; the second way's pointer is not that.
		{"a number remembered, a pointer arriving",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_MOV64_REG(3, 10), BPF_JMP_A(0),
		  BPF_JMP_IMM(BPF_JGT, 2, 5, 6), BPF_MOV64_IMM(3, 0), BPF_MOV64_IMM(4, 0), BPF_MOV64_IMM(5, 0),
		  BPF_MOV64_IMM(6, 0), BPF_MOV64_IMM(7, 0), BPF_JMP_A(0), BPF_MOV64_REG(0, 3), BPF_EXIT_INSN()},
		 12,
		 0,
		 "",
		 -EACCES,
		 "R0 leaks addr as return value\n"},
		// The first way's r3 is 0, the second's [0, 15]: not within.  A
		// user's program meets the mask the first way left.
		{"a constant remembered, a range arriving",
		 {BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)), BPF_MOV64_REG(3, 2), BPF_ALU64_IMM(BPF_AND, 3, 15),
		  BPF_MOV64_IMM(0, 0), BPF_JMP_A(0), BPF_JMP_IMM(BPF_JGT, 2, 5, 4), BPF_MOV64_IMM(3, 0),
		  BPF_MOV64_IMM(4, 0), BPF_MOV64_IMM(5, 0), BPF_JMP_A(0), MAP_VALUE(1, MAP_RW, 0),
		  BPF_ALU64_REG(BPF_ADD, 1, 3), BPF_LDX_MEM(BPF_B, 0, 1, 3), BPF_EXIT_INSN()},
		 15,
		 -EACCES,
		 "R1 max value is outside of the allowed memory range\n",
		 -EACCES,
		 "R1 tried to add from different maps, paths or scalars, pointer arithmetic with it prohibited for "
		 "!root\n"},
	};
	check_cases(t, cases);
}

namespace {

u32 processed(const checked &p)
{
	const char *s = strstr(p.log, "processed ");
	return s ? u32(simple_strtoul(s + 10, nullptr, 10)) : 0;
}

} // namespace

// Twenty branches one after another, each on a value nothing reads after
// the join: a few states each, not 2^20 paths.
OVTEST(bpf_verifier_pruning, independent_branches)
{
	constexpr u32 n = 20 * 3 + 2;
	struct bpf_insn insns[n];
	for (u32 i = 0; i < 20; i++) {
		insns[3 * i] = BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len));
		insns[3 * i + 1] = BPF_JMP_IMM(BPF_JGT, 2, 5, 1);
		insns[3 * i + 2] = BPF_MOV64_IMM(3, 1);
	}
	insns[n - 2] = BPF_MOV64_IMM(0, 0);
	insns[n - 1] = BPF_EXIT_INSN();
	for (bool priv : both) {
		t->context = priv ? "privileged" : "unprivileged";
		// The log of statistics alone: the count of instructions.
		if (priv) {
			checked p(insns, n, BPF_LOG_STATS);
			EXPECT_EQ(p.ret, 0);
			EXPECT_LT(processed(p), 1000u);
		} else {
			unprivileged u;
			checked p(insns, n, BPF_LOG_STATS);
			EXPECT_EQ(p.ret, 0);
			EXPECT_LT(processed(p), 1000u);
		}
	}
}

// Each unpredictable jump leaves a path to explore; 8192 may wait.  The
// length is compared with 1, 2, ... and never with an end of its range
// (0 would leave the other way with the length at least 1, that way 2,
// and so on), so that every way meets the first way's states as one.
OVTEST(bpf_verifier_pruning, pending_paths)
{
	static const u32 counts[] = {8192, 8193};
	for (u32 jumps : counts) {
		u32 n = jumps + 3;
		auto *insns = static_cast<struct bpf_insn *>(kcalloc(n, sizeof(struct bpf_insn), GFP_KERNEL));
		ASSERT_TRUE(insns != nullptr);
		insns[0] = BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len));
		for (u32 i = 0; i < jumps; i++)
			insns[1 + i] = BPF_JMP_IMM(BPF_JEQ, 2, s32(i) + 1, 0);
		insns[n - 2] = BPF_MOV64_IMM(0, 0);
		insns[n - 1] = BPF_EXIT_INSN();
		checked p(insns, n, BPF_LOG_STATS);
		kfree(insns);
		if (jumps == 8192) {
			EXPECT_EQ(p.ret, 0);
		} else {
			EXPECT_EQ(p.ret, -EFAULT);
			EXPECT_TRUE(p.logged("The sequence of 8193 jumps is too complex.\n"));
		}
	}
}

namespace {

// A user's program whose two ways meet before a variable offset is added
// to a map value: the first way arrives with [0, 15], the second with
// [0, 3].  Each needs its own mask, so the second way may not be cut at
// the join on the strength of the first.
struct masked_join {
	bpftest::value_maps maps;
	struct bpf_insn insns[17] = {
		BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)),
		BPF_MOV64_REG(3, 2),
		BPF_ALU64_IMM(BPF_AND, 3, 15),
		BPF_MOV64_IMM(0, 0),
		BPF_JMP_A(0),
		BPF_JMP_IMM(BPF_JGT, 2, 5, 5),
		BPF_MOV64_IMM(4, 0),
		BPF_MOV64_IMM(5, 0),
		BPF_MOV64_IMM(6, 0),
		BPF_MOV64_IMM(7, 0),
		BPF_JMP_A(1),
		BPF_ALU64_IMM(BPF_AND, 3, 3),
		MAP_VALUE(1, MAP_RW, 0),
		BPF_ALU64_REG(BPF_ADD, 1, 3),
		BPF_LDX_MEM(BPF_B, 0, 1, 0),
		BPF_EXIT_INSN(),
	};
	u32 len = 17;
	masked_join() { maps.bind(insns, len); }
};

} // namespace

OVTEST(bpf_verifier_pruning, scalars_behind_a_masked_offset)
{
	masked_join j;
	{
		t->context = "privileged";
		checked p(j.insns, j.len);
		EXPECT_EQ(p.ret, 0);
	}
	t->context = "unprivileged";
	unprivileged u;
	checked p(j.insns, j.len);
	EXPECT_EQ(p.ret, -EACCES);
	EXPECT_TRUE(p.logged("R1 tried to add from different maps, paths or scalars, pointer arithmetic with it "
			     "prohibited for !root\n"));
}

// Speculation past a jump the verifier knows is taken reaches an offset
// added to a map value; the way where the offset is masked to nothing
// must be checked there too, and its read lies before the value.
OVTEST(bpf_verifier_pruning, truncated_offsets_under_speculation)
{
	bpftest::value_maps maps;
	struct bpf_insn insns[] = {
		BPF_LDX_MEM(BPF_W, 3, 1, offsetof(fake_ctx, len)),
		BPF_ALU64_IMM(BPF_AND, 3, 7),
		BPF_ALU64_IMM(BPF_ADD, 3, 1),
		MAP_VALUE(1, MAP_RW, 0),
		BPF_MOV64_IMM(0, 0),
		BPF_JMP_IMM(BPF_JEQ, 0, 0, 3),
		BPF_ALU64_REG(BPF_ADD, 1, 3),
		BPF_LDX_MEM(BPF_B, 0, 1, -1),
		BPF_EXIT_INSN(),
		BPF_EXIT_INSN(),
	};
	maps.bind(insns, ARRAY_SIZE(insns));
	{
		t->context = "privileged";
		checked p(insns, ARRAY_SIZE(insns));
		EXPECT_EQ(p.ret, 0);
	}
	t->context = "unprivileged";
	unprivileged u;
	checked p(insns, ARRAY_SIZE(insns));
	EXPECT_EQ(p.ret, -EACCES);
	EXPECT_TRUE(p.logged("invalid access to map value, value_size=16 off=-1 size=1\n"));
}

// Copies of one value in two frames: r8 of the program and r2 of the
// function it calls, which meets two ways, r2 the copy on the first and
// a byte of the value on the second, before it tells whether r2 > 10.
// The program then moves the value's pointer by r8, bounded on the
// first way only: the second may not be cut where the ways meet on the
// strength of the first, whose r2 and r8 were one value.
OVTEST(bpf_verifier_pruning, copies_in_two_frames)
{
	bpftest::value_maps maps;
	struct bpf_insn insns[] = {
		MAP_VALUE(7, MAP_RW, 0),
		BPF_LDX_MEM(BPF_W, 8, 1, offsetof(fake_ctx, len)),
		BPF_LDX_MEM(BPF_W, 1, 1, offsetof(fake_ctx, mark)),
		BPF_MOV64_REG(2, 8),
		BPF_MOV64_REG(3, 7),
		BPF_CALL_REL(6),
		BPF_JMP_IMM(BPF_JNE, 0, 0, 3),
		BPF_ALU64_REG(BPF_ADD, 7, 8),
		BPF_LDX_MEM(BPF_B, 0, 7, 0),
		BPF_EXIT_INSN(),
		BPF_MOV64_IMM(0, 0),
		BPF_EXIT_INSN(),
		// The function: 0 when r2 <= 10, else 1.
		BPF_JMP_IMM(BPF_JEQ, 1, 0, 1),
		BPF_JMP_A(1),
		BPF_LDX_MEM(BPF_B, 2, 3, 0),
		BPF_JMP_IMM(BPF_JGT, 2, 10, 2),
		BPF_MOV64_IMM(0, 0),
		BPF_EXIT_INSN(),
		BPF_MOV64_IMM(0, 1),
		BPF_EXIT_INSN(),
	};
	maps.bind(insns, ARRAY_SIZE(insns));
	checked p(insns, ARRAY_SIZE(insns), 1, BPF_PROG_TYPE_UNSPEC, 16384, BPF_F_TEST_STATE_FREQ);
	EXPECT_EQ(p.ret, -EACCES);
	EXPECT_TRUE(p.logged("R7 unbounded memory access, make sure to bounds check any such access\n"));
	if (p.ret != -EACCES)
		printk("%s\n", p.log);
}

namespace {

// Twelve unpredictable branches, each doubling a sum and adding one on
// one way; the sum is returned.  Every path has a sum of its own.
struct doubling_sums {
	static constexpr u32 blocks = 12, n = 2 + 4 * blocks + 2;
	struct bpf_insn insns[n];
	doubling_sums()
	{
		u32 i = 0;
		insns[i++] = BPF_MOV64_IMM(3, 0);
		insns[i++] = BPF_MOV64_IMM(0, 0);
		for (u32 b = 0; b < blocks; b++) {
			insns[i++] = BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len));
			insns[i++] = BPF_ALU64_REG(BPF_ADD, 3, 3);
			insns[i++] = BPF_JMP_IMM(BPF_JGT, 2, 5, 1);
			insns[i++] = BPF_ALU64_IMM(BPF_ADD, 3, 1);
		}
		insns[i++] = BPF_MOV64_REG(0, 3);
		insns[i++] = BPF_EXIT_INSN();
	}
};

// The same sums, masked to the value's size, moving a map-value pointer:
// every path's sum decides its access.
struct sums_as_offsets {
	doubling_sums d;
	bpftest::value_maps maps;
	struct bpf_insn insns[doubling_sums::n + 4];
	u32 len;
	sums_as_offsets()
	{
		memcpy(insns, d.insns, sizeof(d.insns));
		const struct bpf_insn tail[] = {BPF_ALU64_IMM(BPF_AND, 3, 7), MAP_VALUE(1, MAP_RW, 0),
						BPF_ALU64_REG(BPF_ADD, 1, 3), BPF_LDX_MEM(BPF_B, 0, 1, 8),
						BPF_EXIT_INSN()};
		memcpy(insns + d.n - 2, tail, sizeof(tail));
		len = d.n - 2 + ARRAY_SIZE(tail);
		maps.bind(insns, len);
	}
};

} // namespace

// Root's sums decide nothing: the paths meet at each join as one.  Used
// as an offset into a map value, the sum decides the access, and each of
// the 4096 paths, with a sum of its own, is checked to the end.
OVTEST(bpf_verifier_pruning, scalars_that_decide_nothing)
{
	doubling_sums d;
	checked p(d.insns, d.n, BPF_LOG_STATS);
	EXPECT_EQ(p.ret, 0);
	EXPECT_LT(processed(p), 1000u);

	// The sum, masked to the value's size, moves a map-value pointer.
	sums_as_offsets used;
	checked q(used.insns, used.len, BPF_LOG_STATS);
	EXPECT_EQ(q.ret, 0);
	// Precision follows the sum back through every addition to each
	// join: no path is cut on the strength of another sum.
	EXPECT_GT(processed(q), 4096u * 3);
}

// A jump decided by a scalar's bounds makes it precise back to where it
// was loaded, through each remembered state on the way; the full log
// shows the walk.
OVTEST(bpf_verifier_pruning, precision_walks_back_through_states)
{
	const struct bpf_insn insns[] = {
		BPF_LDX_MEM(BPF_W, 3, 1, offsetof(fake_ctx, len)),
		BPF_ALU64_IMM(BPF_AND, 3, 7),
		BPF_JMP_A(0),
		BPF_MOV64_IMM(2, 1),
		BPF_JMP_A(0),
		BPF_JMP_IMM(BPF_JGT, 3, 10, 1),
		BPF_MOV64_IMM(0, 0),
		BPF_EXIT_INSN(),
	};
	checked p(insns, ARRAY_SIZE(insns), BPF_LOG_LEVEL2, BPF_PROG_TYPE_UNSPEC, 8192, BPF_F_TEST_STATE_FREQ);
	EXPECT_EQ(p.ret, 0);
	static const char *const lines[] = {
		"last_idx 5 first_idx 5\n",
		"parent didn't have regs=8 stack=0 marks\n",
		"last_idx 4 first_idx 3\n",
		"regs=8 stack=0 before 4: (05) goto pc+0\n",
		"regs=8 stack=0 before 3: (b7) r2 = 1\n",
		"last_idx 2 first_idx 0\n",
		"regs=8 stack=0 before 1: (57) r3 &= 7\n",
		"regs=8 stack=0 before 0: (61) r3 = *(u32 *)(r1 +8)\n",
	};
	const char *at = p.log;
	for (const char *line : lines) {
		t->context = line;
		const char *next = strstr(at, line);
		EXPECT_TRUE(next != nullptr);
		if (next)
			at = next;
	}
	if (!strstr(p.log, "before 0: "))
		printk("%s\n", p.log);
}

namespace {

// A figure of the statistics line ("name N").
u32 stats_figure(const checked &p, const char *name)
{
	const char *s = strstr(p.log, name);
	return s ? u32(simple_strtoul(s + strlen(name) + 1, nullptr, 10)) : 0;
}

} // namespace

// A loop whose bound is an unknown number: each turn has a new count, so
// no turn is the same as one before (no infinite loop) and none can be
// cut, and the load runs into the instruction limit.  The states it
// remembers on the way are let go as the loop's walk leaves them behind:
// only a handful are alive at any time, not one for every few turns (a
// third of a million instructions' worth would fill the image's memory).
OVTEST(bpf_verifier_pruning, a_loop_over_an_unknown_bound_ends_at_the_limit_in_bounded_memory)
{
	static const struct bpf_insn insns[] = {
		BPF_LDX_MEM(BPF_W, 2, 1, offsetof(fake_ctx, len)),
		BPF_MOV64_IMM(0, 0),
		BPF_ALU64_IMM(BPF_ADD, 0, 1),
		BPF_JMP_REG(BPF_JLT, 0, 2, -2),
		BPF_EXIT_INSN(),
	};
	checked p(insns, 5, BPF_LOG_STATS);
	EXPECT_EQ(p.ret, -E2BIG);
	EXPECT_TRUE(p.logged("BPF program is too large. Processed 1000001 insn\n"));
	EXPECT_EQ(stats_figure(p, "processed"), 1000001u);
	EXPECT_TRUE(stats_figure(p, "total_states") > 10000);
	EXPECT_TRUE(stats_figure(p, "peak_states") <= 16);
}

// Each of the 4096 paths of the sums used as offsets arrives at the joins
// with a sum of its own, precise: the states remembered there keep
// missing and are let go.  Each is finished by then (its paths were
// checked to the end) and freed at once, so that a few states per join
// are alive at the end, not one for every path.
OVTEST(bpf_verifier_pruning, finished_states_let_go_are_freed)
{
	sums_as_offsets used;
	checked p(used.insns, used.len, BPF_LOG_STATS);
	EXPECT_EQ(p.ret, 0);
	EXPECT_GT(stats_figure(p, "total_states"), 4000u);
	EXPECT_LT(stats_figure(p, "peak_states"), 128u);
	if (stats_figure(p, "peak_states") >= 128)
		printk("%s\n", p.log);
}
