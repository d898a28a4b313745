/* Loops and joins in socket filters.  Loops as root loads them: bounded
 * loops accepted and run, loops that never end refused at once, and
 * loops that carry a value from turn to turn before it moves a pointer
 * into a map value, where a way with an offset past the value must not
 * be cut short on the strength of a way with an offset inside.
 * Ordinary users have no loops at all.  Joins, as root and as nobody
 * load them: two ways that meet before a jump bounds a value through a
 * copy of it, one way with the copy and one without, where the way
 * without must not be cut short on the strength of the way with. */
#include "bpf_fixture.h"

#include <user/format.h>

#define insn(c, d, s, o, i)                                                         \
	{                                                                           \
		.code = (c), .dst_reg = (d), .src_reg = (s), .off = (o), .imm = (i) \
	}

static int contains(const char *text, const char *part)
{
	unsigned long n = strlen(part);
	for (; *text; text++)
		if (!strncmp(text, part, n))
			return 1;
	return 0;
}

#define MOVI(d, v) insn(BPF_ALU64 | BPF_MOV | BPF_K, d, 0, 0, v)
#define MOV(d, s) insn(BPF_ALU64 | BPF_MOV | BPF_X, d, s, 0, 0)
#define MOV32(d, s) insn(BPF_ALU | BPF_MOV | BPF_X, d, s, 0, 0)
#define ADDI(d, v) insn(BPF_ALU64 | BPF_ADD | BPF_K, d, 0, 0, v)
#define ADD(d, s) insn(BPF_ALU64 | BPF_ADD | BPF_X, d, s, 0, 0)
#define LDX(size, d, s, off) insn(BPF_LDX | BPF_MEM | size, d, s, off, 0)
#define STX(d, s, off) insn(BPF_STX | BPF_MEM | BPF_DW, d, s, off, 0)
#define JI(op, d, v, off) insn(BPF_JMP | op | BPF_K, d, 0, off, v)
#define JA(off) insn(BPF_JMP | BPF_JA, 0, 0, off, 0)
#define EXIT insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0)
#define CALL(f) insn(BPF_JMP | BPF_CALL, 0, 0, 0, f)
/* Where the map's descriptor goes. */
#define MAP_FD 0x7fff
#define END_OF_PROGRAM           \
	{                        \
		0xff, 0, 0, 0, 0 \
	}

/* The map's one value: 48 bytes, byte i holding i. */
#define VALUE_SIZE 48

static long value_map(void)
{
	long fd = create(BPF_MAP_TYPE_ARRAY, 4, VALUE_SIZE, 1, 0);
	if (fd < 0)
		return fd;
	__u8 v[VALUE_SIZE];
	for (int i = 0; i < VALUE_SIZE; i++)
		v[i] = (__u8)i;
	__u32 key = 0;
	long r = elem(BPF_MAP_UPDATE_ELEM, fd, &key, v, BPF_ANY);
	if (r < 0) {
		sys_close((int)fd);
		return r;
	}
	return fd;
}

/* The prologue of the map's cases: r7 = the value, r1 = its byte 0
 * (which is 0).  The body follows at instruction 9; a failed look-up
 * goes to r0 = 0 and exit, put after the body's end. */
#define LOOKUP                                                                                                \
	insn(BPF_ST | BPF_MEM | BPF_W, 10, 0, -4, 0), MOV(2, 10), ADDI(2, -4),                                \
		insn(BPF_LD | BPF_DW | BPF_IMM, 1, BPF_PSEUDO_MAP_FD, 0, MAP_FD), insn(0, 0, 0, 0, 0),        \
		insn(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_map_lookup_elem), JI(BPF_JEQ, 0, 0, 0), MOV(7, 0), \
		LDX(BPF_B, 1, 7, 0)

#define MAX_INSNS 40

struct loop_case {
	const char *what;
	struct bpf_insn insns[MAX_INSNS];
	/* 0 and the value a test run returns (on a packet of 64 bytes, whose
	 * length the program sees as 50), or
	 * the load's error and a line of its log. */
	long load;
	__u32 retval;
	const char *msg;
};

/* Loops that carry r2 from before them into r5 over their turns, r2
 * being big when byte 0 is 0 (as it is) and 0 on the other way; r5
 * then moves the value pointer.  The verifier explores the other way in
 * full first; the way with big must not be cut short where they meet,
 * in the loop, on the strength of the first. */

/* Counting down to 0 over three turns, r2 -> r3 -> r4 -> r5. */
#define SHIFT_LOOP(big)                                                                                         \
	LOOKUP, MOVI(2, big), JI(BPF_JEQ, 1, 0, 1), MOVI(2, 0), MOVI(3, 0), MOVI(4, 0), MOVI(5, 0), MOVI(8, 3), \
		MOV(5, 4), MOV(4, 3), MOV(3, 2), MOVI(2, 0), ADDI(8, -1), JI(BPF_JNE, 8, 0, -6), ADD(7, 5),     \
		LDX(BPF_B, 0, 7, 0), EXIT

/* Counting up to 4, r2 -> r3 -> r4 -> r6 -> r5. */
#define COUNT_UP_LOOP(big)                                                                                             \
	LOOKUP, MOVI(2, big), JI(BPF_JEQ, 1, 0, 1), MOVI(2, 0), MOVI(3, 0), MOVI(4, 0), MOVI(5, 0), MOVI(6, 0),        \
		MOVI(8, 0), MOV(5, 6), MOV(6, 4), MOV(4, 3), MOV(3, 2), MOVI(2, 0), ADDI(8, 1), JI(BPF_JLT, 8, 4, -7), \
		ADD(7, 5), LDX(BPF_B, 0, 7, 0), EXIT

/* Through the stack over two turns, fp-16 -> fp-24 -> fp-32, with 8 on
 * the other way and 1 filled in behind (a stored zero is no spill, and
 * its register is made precise at once). */
#define STACK_LOOP(big)                                                                                         \
	LOOKUP, MOVI(2, big), JI(BPF_JEQ, 1, 0, 1), MOVI(2, 8), STX(10, 2, -16), MOVI(3, 1), STX(10, 3, -24),   \
		STX(10, 3, -32), MOVI(8, 2), LDX(BPF_DW, 3, 10, -24), STX(10, 3, -32), LDX(BPF_DW, 3, 10, -16), \
		STX(10, 3, -24), MOVI(3, 1), STX(10, 3, -16), ADDI(8, -1), JI(BPF_JNE, 8, 0, -8),               \
		LDX(BPF_DW, 5, 10, -32), ADD(7, 5), LDX(BPF_B, 0, 7, 0), EXIT

/* A jump within each turn, over r9 on the second. */
#define INNER_JUMP_LOOP(big)                                                                                    \
	LOOKUP, MOVI(2, big), JI(BPF_JEQ, 1, 0, 1), MOVI(2, 0), MOVI(3, 0), MOVI(4, 0), MOVI(5, 0), MOVI(8, 3), \
		MOVI(9, 0), MOV(5, 4), MOV(4, 3), JI(BPF_JNE, 8, 2, 1), ADDI(9, 1), MOV(3, 2), MOVI(2, 0),      \
		ADDI(8, -1), JI(BPF_JNE, 8, 0, -8), ADD(7, 5), LDX(BPF_B, 0, 7, 0), EXIT

/* The test at the head, the way back an unconditional jump. */
#define WHILE_LOOP(big)                                                                                            \
	LOOKUP, MOVI(2, big), JI(BPF_JEQ, 1, 0, 1), MOVI(2, 0), MOVI(3, 0), MOVI(4, 0), MOVI(5, 0), MOVI(8, 3),    \
		JI(BPF_JEQ, 8, 0, 6), MOV(5, 4), MOV(4, 3), MOV(3, 2), MOVI(2, 0), ADDI(8, -1), JA(-7), ADD(7, 5), \
		LDX(BPF_B, 0, 7, 0), EXIT

#define PAST "invalid access to map value, value_size=48 off=1000 size=1\n"

static const struct loop_case cases[] = {
	/* Bounded loops. */
	{"ten turns counting up", {MOVI(0, 0), ADDI(0, 1), JI(BPF_JLT, 0, 10, -2), EXIT, END_OF_PROGRAM}, 0, 10, 0},
	{"ten turns counting down, summed",
	 {MOVI(1, 10), MOVI(0, 0), ADD(0, 1), ADDI(1, -1), JI(BPF_JNE, 1, 0, -3), EXIT, END_OF_PROGRAM},
	 0,
	 55,
	 0},
	/* The sum is unknown and grows; the count decides. */
	{"ten turns adding the length",
	 {LDX(BPF_W, 6, 1, 0), MOVI(8, 10), MOVI(0, 0), ADD(0, 6), ADDI(8, -1), JI(BPF_JNE, 8, 0, -3), EXIT,
	  END_OF_PROGRAM},
	 0,
	 500,
	 0},
	/* The sum grows and the length shrinks, on a jump never known
	 * until it is 0. */
	{"the length counted down to 0, summed",
	 {LDX(BPF_W, 1, 1, 0), insn(BPF_ALU64 | BPF_AND | BPF_K, 1, 0, 0, 0x3f), MOVI(0, 0), JI(BPF_JLT, 1, 1, 3),
	  ADD(0, 1), ADDI(1, -1), JA(-4), EXIT, END_OF_PROGRAM},
	 0,
	 1275,
	 0},
	/* The same tested by == 0: unequal to 0, the length is at least 1,
	 * and one less is again a length of 0 to 62. */
	{"the length counted down while not 0, summed",
	 {LDX(BPF_W, 1, 1, 0), insn(BPF_ALU64 | BPF_AND | BPF_K, 1, 0, 0, 0x3f), MOVI(0, 0), JI(BPF_JEQ, 1, 0, 3),
	  ADD(0, 1), ADDI(1, -1), JA(-4), EXIT, END_OF_PROGRAM},
	 0,
	 1275,
	 0},
	{"three turns down, r2 to r5", {SHIFT_LOOP(40), END_OF_PROGRAM}, 0, 40, 0},
	{"four turns up, r2 to r5", {COUNT_UP_LOOP(40), END_OF_PROGRAM}, 0, 40, 0},
	{"two turns through the stack", {STACK_LOOP(40), END_OF_PROGRAM}, 0, 40, 0},
	{"three turns with a jump in each", {INNER_JUMP_LOOP(40), END_OF_PROGRAM}, 0, 40, 0},
	{"three turns tested at the head", {WHILE_LOOP(40), END_OF_PROGRAM}, 0, 40, 0},

	/* The same with an offset past the value on the second way. */
	{"three turns down, r2 to r5, past the value", {SHIFT_LOOP(1000), END_OF_PROGRAM}, -EACCES, 0, PAST},
	{"three turns down, r2 to r5, far past the value",
	 {SHIFT_LOOP(0x10000000), END_OF_PROGRAM},
	 -EACCES,
	 0,
	 "invalid access to map value, value_size=48 off=268435456 size=1\n"},
	{"four turns up, r2 to r5, past the value", {COUNT_UP_LOOP(1000), END_OF_PROGRAM}, -EACCES, 0, PAST},
	{"two turns through the stack, past the value", {STACK_LOOP(1000), END_OF_PROGRAM}, -EACCES, 0, PAST},
	{"three turns with a jump in each, past the value", {INNER_JUMP_LOOP(1000), END_OF_PROGRAM}, -EACCES, 0, PAST},
	{"three turns tested at the head, past the value", {WHILE_LOOP(1000), END_OF_PROGRAM}, -EACCES, 0, PAST},

	/* Loops that never end: the length never changes, and the sum that
	 * grows at each turn decides nothing.  The test is on a second
	 * reading of the length: tested itself, the length summed is known
	 * to be at least 1 on the way back, the sum's least value grows at
	 * each turn, and no turn repeats the one before (the load then runs
	 * into the instruction limit). */
	{"a sum of the length while it is not 0",
	 {LDX(BPF_W, 2, 1, 0), LDX(BPF_W, 1, 1, 0), MOVI(0, 0), ADD(0, 1), JI(BPF_JNE, 2, 0, -2), EXIT, END_OF_PROGRAM},
	 -EINVAL,
	 0,
	 "infinite loop detected at insn "},
};

/* The count of instructions, up to the end mark. */
static __u32 length(const struct bpf_insn *p)
{
	__u32 n = 0;
	while (n < MAX_INSNS && p[n].code != 0xff)
		n++;
	return n;
}

static char log_buf[65536];

/* Loads insns[0..n) with the map's descriptor in the look-up, if there
 * is one, whose failure then goes to r0 = 0 and exit, put after the end
 * (p has room for them). */
static long load_insns(struct bpf_insn *p, __u32 n, int map, __u32 prog_flags)
{
	int looks_up = 0;
	for (__u32 i = 0; i + 1 < n; i++) {
		if (p[i].code == (BPF_LD | BPF_DW | BPF_IMM) && p[i].src_reg == BPF_PSEUDO_MAP_FD)
			p[i].imm = map;
		if (p[i].code == (BPF_JMP | BPF_CALL) && p[i].imm == BPF_FUNC_map_lookup_elem &&
		    p[i + 1].code == (BPF_JMP | BPF_JEQ | BPF_K) && p[i + 1].dst_reg == 0) {
			p[i + 1].off = (__s16)(n - i - 2);
			looks_up = 1;
		}
	}
	if (looks_up) {
		static const struct bpf_insn fail[2] = {MOVI(0, 0), EXIT};
		memcpy(p + n, fail, sizeof(fail));
		n += 2;
	}
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
	attr.insns = (unsigned long)p;
	attr.insn_cnt = n;
	attr.prog_flags = prog_flags;
	attr.log_level = 1;
	attr.log_size = sizeof(log_buf);
	attr.log_buf = (unsigned long)log_buf;
	memset(log_buf, 0, sizeof(log_buf));
	return bpf_cmd(BPF_PROG_LOAD, &attr);
}

static long load(const struct loop_case *c, int map, __u32 prog_flags)
{
	struct bpf_insn p[MAX_INSNS + 2];
	__u32 n = length(c->insns);
	memcpy(p, c->insns, n * sizeof(p[0]));
	return load_insns(p, n, map, prog_flags);
}

/* On a packet of 64 bytes of 0x41. */
static long test_run(long prog, __u32 *retval)
{
	static __u8 packet[64];
	memset(packet, 0x41, sizeof(packet));
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.test.prog_fd = (__u32)prog;
	attr.test.data_in = (unsigned long)packet;
	attr.test.data_size_in = sizeof(packet);
	long r = bpf_cmd(BPF_PROG_TEST_RUN, &attr);
	*retval = attr.test.retval;
	return r;
}

/* The end of the log, where a refusal says why. */
static const char *log_tail(void)
{
	unsigned long n = strlen(log_buf);
	return n > 600 ? log_buf + n - 600 : log_buf;
}

/* What a load gave (fd) against what it should: the error want with a
 * line of its log, or, want being 0, a program a test run of which
 * returns retval.  What should have been refused is never run.  Closes
 * the program. */
static void expect(const char *what, __u32 prog_flags, long fd, long want, __u32 retval, const char *msg)
{
	if (want) {
		if (fd != want || !contains(log_buf, msg)) {
			utest_fail(__FILE__, __LINE__, what, "flags %#x: load %ld, not %ld with \"%s\"; log below",
				   prog_flags, fd, want, msg);
			user_printf("%s\n", log_tail());
		}
		if (fd >= 0)
			sys_close((int)fd);
		return;
	}
	if (fd < 0) {
		utest_fail(__FILE__, __LINE__, what, "flags %#x: load %ld; log below", prog_flags, fd);
		user_printf("%s\n", log_tail());
		return;
	}
	__u32 got = 0;
	long r = test_run(fd, &got);
	if (r != 0 || got != retval)
		utest_fail(__FILE__, __LINE__, what, "flags %#x: test run %ld, returned %u, not %u", prog_flags, r, got,
			   retval);
	sys_close((int)fd);
}

/* Each case as it is, and with a state remembered at every prune
 * point. */
static const __u32 flags[] = {0, BPF_F_TEST_STATE_FREQ};

UTEST(loops)
{
	unlimited_memlock();
	long map = value_map();
	UT_ASSERT(map >= 0);
	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		for (unsigned int f = 0; f < sizeof(flags) / sizeof(flags[0]); f++) {
			const struct loop_case *c = &cases[i];
			expect(c->what, flags[f], load(c, (int)map, flags[f]), c->load, c->retval, c->msg);
		}
	sys_close((int)map);
}

static void no_loops(int who, void *arg)
{
	(void)who;
	long map = *(long *)arg;
	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		long fd = load(&cases[i], (int)map, 0);
		if (fd != -EINVAL || !contains(log_buf, "back-edge from insn "))
			utest_fail(__FILE__, __LINE__, cases[i].what, "load %ld; log:\n%s", fd, log_buf);
		if (fd >= 0)
			sys_close((int)fd);
	}
}

/* While the sysctl lets them use bpf(), ordinary users' programs are
 * refused any jump back. */
UTEST(loops_need_the_right_to_them)
{
	unlimited_memlock();
	long map = value_map();
	UT_ASSERT(map >= 0);
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(write_sysctl("0") == 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, no_loops, &map);
	UT_EXPECT_EQ(write_sysctl("2"), 1);
	sys_close((int)map);
}

/* Joins.  The map's value: byte 0 is 0, so that the way a test run takes
 * is the second; the u32 at 4 is 9, the value whose copy a jump bounds;
 * byte 8 is 3, the other way's own; byte 9, which the safe ways read, is
 * 77; the rest is 0. */
static long join_map(void)
{
	long fd = create(BPF_MAP_TYPE_ARRAY, 4, VALUE_SIZE, 1, 0);
	if (fd < 0)
		return fd;
	__u8 v[VALUE_SIZE];
	memset(v, 0, sizeof(v));
	v[4] = 9;
	v[8] = 3;
	v[9] = 77;
	__u32 key = 0;
	long r = elem(BPF_MAP_UPDATE_ELEM, fd, &key, v, BPF_ANY);
	if (r < 0) {
		sys_close((int)fd);
		return r;
	}
	return fd;
}

struct part {
	const struct bpf_insn *insns;
	__u32 n;
};

#define PART(...)                                                                                \
	{                                                                                        \
		(const struct bpf_insn[]){__VA_ARGS__},                                          \
			sizeof((const struct bpf_insn[]){__VA_ARGS__}) / sizeof(struct bpf_insn) \
	}

/* 0 and what a test run returns, or the load's error and a line of its
 * log. */
struct verdict {
	long load;
	__u32 retval;
	const char *msg;
};

/* The program: r6 = the context, r7 = the value, r1 = its byte 0, r8 =
 * its u32 at 4; then pre; if r1 == 0 the second way b, else the first
 * way a (which the verifier explores first, and remembers a state of
 * where the ways meet); then join, and if r2 > 10 the end, else use.
 * The end returns 0. */
struct join_case {
	const char *what;
	struct part pre, a, b, join, use;
	struct verdict root, nobody;
};

/* r7 moved by r8 and read; written. */
#define READ_AT_R8 PART(ADD(7, 8), LDX(BPF_B, 0, 7, 0), EXIT)
#define WRITE_AT_R8 PART(ADD(7, 8), insn(BPF_ST | BPF_MEM | BPF_B, 7, 0, 0, 1), MOVI(0, 1), EXIT)
/* r8 + 1 bytes of the packet copied to fp-16 (cleared first: a helper
 * given a size not known exactly may only write memory already
 * written); the first of them returned. */
#define LOAD_R8_BYTES                                                                                                  \
	PART(insn(BPF_ST | BPF_MEM | BPF_DW, 10, 0, -16, 0), insn(BPF_ST | BPF_MEM | BPF_DW, 10, 0, -8, 0), MOV(4, 8), \
	     ADDI(4, 1), MOV(1, 6), MOVI(2, 0), MOV(3, 10), ADDI(3, -16), CALL(BPF_FUNC_skb_load_bytes),               \
	     LDX(BPF_B, 0, 10, -16), EXIT)
#define R2_ANOTHER_BYTE PART(LDX(BPF_B, 2, 7, 8))
#define NONE         \
	{            \
		0, 0 \
	}
#define ACCEPTED(v)     \
	{               \
		0, v, 0 \
	}

static const struct join_case joins[] = {
	/* The second way's r8 is any u32; the first's is bounded through r2
	 * at the join. */
	{"a copy in a register, moving a map-value pointer",
	 NONE,
	 PART(MOV(2, 8)),
	 R2_ANOTHER_BYTE,
	 NONE,
	 READ_AT_R8,
	 {-EACCES, 0, "R7 unbounded memory access"},
	 {-EACCES, 0, "R7 unbounded memory access"}},
	{"a copy in a register, moving a map-value pointer written through",
	 NONE,
	 PART(MOV(2, 8)),
	 R2_ANOTHER_BYTE,
	 NONE,
	 WRITE_AT_R8,
	 {-EACCES, 0, "R7 unbounded memory access"},
	 {-EACCES, 0, "R7 unbounded memory access"}},
	{"a copy in a register, the length of a packet load",
	 NONE,
	 PART(MOV(2, 8)),
	 R2_ANOTHER_BYTE,
	 NONE,
	 LOAD_R8_BYTES,
	 {-EACCES, 0, "R4 unbounded memory access"},
	 {-EACCES, 0, "R4 unbounded memory access"}},
	/* A 32-bit copy shares nothing: the first way is refused itself. */
	{"a 32-bit copy",
	 NONE,
	 PART(MOV32(2, 8)),
	 R2_ANOTHER_BYTE,
	 NONE,
	 READ_AT_R8,
	 {-EACCES, 0, "R7 unbounded memory access"},
	 {-EACCES, 0, "R7 unbounded memory access"}},
	/* The copy in fp-8 at the join, read back after it; the second way
	 * spills its own byte there.  An ordinary user's spilled numbers
	 * come back unknown, so its first way is refused itself. */
	{"a copy through a spill",
	 NONE,
	 PART(MOV(2, 8), STX(10, 2, -8)),
	 PART(LDX(BPF_B, 3, 7, 8), STX(10, 3, -8)),
	 PART(LDX(BPF_DW, 2, 10, -8)),
	 READ_AT_R8,
	 {-EACCES, 0, "R7 unbounded memory access"},
	 {-EACCES, 0, "R7 unbounded memory access"}},
	/* Enough between the ways' parting and their join for a state to be
	 * remembered at the join without BPF_F_TEST_STATE_FREQ. */
	{"a copy followed by padding",
	 NONE,
	 PART(MOV(2, 8), MOVI(4, 0), MOVI(4, 0), MOVI(4, 0), MOVI(4, 0), MOVI(4, 0), MOVI(4, 0), MOVI(4, 0),
	      MOVI(4, 0)),
	 R2_ANOTHER_BYTE,
	 NONE,
	 READ_AT_R8,
	 {-EACCES, 0, "R7 unbounded memory access"},
	 {-EACCES, 0, "R7 unbounded memory access"}},
	/* The same for an ordinary user, whose loads remember no state
	 * where a flag asks for one: a test run would copy 601 bytes of the
	 * packet over the kernel's stack. */
	{"a copy followed by padding, the length of a packet load",
	 NONE,
	 PART(MOV(2, 8), MOVI(4, 0), MOVI(4, 0), MOVI(4, 0), MOVI(4, 0), MOVI(4, 0), MOVI(4, 0), MOVI(4, 0),
	      MOVI(4, 0)),
	 R2_ANOTHER_BYTE,
	 NONE,
	 LOAD_R8_BYTES,
	 {-EACCES, 0, "R4 unbounded memory access"},
	 {-EACCES, 0, "R4 unbounded memory access"}},
	/* Both ways start with the copy; the second replaces it. */
	{"a copy made before the ways part, replaced on one",
	 PART(MOV(2, 8)),
	 NONE,
	 R2_ANOTHER_BYTE,
	 NONE,
	 READ_AT_R8,
	 {-EACCES, 0, "R7 unbounded memory access"},
	 {-EACCES, 0, "R7 unbounded memory access"}},

	/* Ways that are both safe. */
	{"a copy on both ways", NONE, PART(MOV(2, 8)), PART(MOV(2, 8)), NONE, READ_AT_R8, ACCEPTED(77), ACCEPTED(77)},
	{"a copy on both ways, the length of a packet load", NONE, PART(MOV(2, 8)), PART(MOV(2, 8)), NONE,
	 LOAD_R8_BYTES, ACCEPTED(0x41), ACCEPTED(0x41)},
	/* An ordinary user's pointer may be moved by a bound of one kind
	 * only, the mask being one for all ways. */
	{"the second way masking its own",
	 NONE,
	 PART(MOV(2, 8)),
	 PART(LDX(BPF_B, 2, 7, 8), insn(BPF_ALU64 | BPF_AND | BPF_K, 8, 0, 0, 15)),
	 NONE,
	 READ_AT_R8,
	 ACCEPTED(77),
	 {-EACCES, 0, "R7 tried to add from different maps, paths or scalars"}},
	{"the second way masking its own, the length of a packet load", NONE, PART(MOV(2, 8)),
	 PART(LDX(BPF_B, 2, 7, 8), insn(BPF_ALU64 | BPF_AND | BPF_K, 8, 0, 0, 15)), NONE, LOAD_R8_BYTES, ACCEPTED(0x41),
	 ACCEPTED(0x41)},
	/* Spilled numbers are remembered for root only. */
	{"a copy through a spill on both ways",
	 NONE,
	 PART(MOV(2, 8), STX(10, 2, -8)),
	 PART(MOV(2, 8), STX(10, 2, -8)),
	 PART(LDX(BPF_DW, 2, 10, -8)),
	 READ_AT_R8,
	 ACCEPTED(77),
	 {-EACCES, 0, "R7 unbounded memory access"}},
};

#define MAX_JOIN_INSNS 64

static void append(struct bpf_insn *p, __u32 *n, struct part part)
{
	memcpy(p + *n, part.insns, part.n * sizeof(p[0]));
	*n += part.n;
}

/* The case's program in p (room for the look-up's failure after it):
 * its length. */
static __u32 build_join(const struct join_case *c, struct bpf_insn *p)
{
	static const struct bpf_insn head[] = {MOV(6, 1), LOOKUP, LDX(BPF_W, 8, 7, 4)};
	__u32 n = 0;
	append(p, &n, (struct part){head, sizeof(head) / sizeof(head[0])});
	append(p, &n, c->pre);
	p[n++] = (struct bpf_insn)JI(BPF_JEQ, 1, 0, (__s16)(c->a.n + 1));
	append(p, &n, c->a);
	p[n++] = (struct bpf_insn)JA((__s16)c->b.n);
	append(p, &n, c->b);
	append(p, &n, c->join);
	p[n++] = (struct bpf_insn)JI(BPF_JGT, 2, 10, (__s16)c->use.n);
	append(p, &n, c->use);
	p[n++] = (struct bpf_insn)MOVI(0, 0);
	p[n++] = (struct bpf_insn)EXIT;
	return n;
}

/* Each case as each flag asks, checked against what it should be.  What
 * should be refused is never run: the way without the bound would read
 * past the value or write over the kernel's stack. */
static void check_joins(int who, void *arg)
{
	long map = *(long *)arg;
	for (unsigned int i = 0; i < sizeof(joins) / sizeof(joins[0]); i++)
		for (unsigned int f = 0; f < sizeof(flags) / sizeof(flags[0]); f++) {
			const struct join_case *c = &joins[i];
			const struct verdict *v = who ? &c->nobody : &c->root;
			struct bpf_insn p[MAX_JOIN_INSNS + 2];
			long fd = load_insns(p, build_join(c, p), (int)map, flags[f]);
			expect(c->what, flags[f], fd, v->load, v->retval, v->msg);
		}
}

UTEST(joins_of_a_way_with_a_copy_and_a_way_without)
{
	unlimited_memlock();
	long map = join_map();
	UT_ASSERT(map >= 0);
	check_joins(0, &map);
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(write_sysctl("0") == 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, check_joins, &map);
	UT_EXPECT_EQ(write_sysctl("2"), 1);
	sys_close((int)map);
}

/* A length found unequal to 0 is at least 1: the size of a packet load,
 * which may not be 0.  The length is the packet's, 50, less all but its
 * low four bits: 2. */
#define CLEAR_FP16 insn(BPF_ST | BPF_MEM | BPF_DW, 10, 0, -16, 0), insn(BPF_ST | BPF_MEM | BPF_DW, 10, 0, -8, 0)
#define LOAD_R4_BYTES                                                                               \
	CLEAR_FP16, MOV(1, 6), MOVI(2, 0), MOV(3, 10), ADDI(3, -16), CALL(BPF_FUNC_skb_load_bytes), \
		LDX(BPF_B, 0, 10, -16), EXIT
#define LENGTH_IN_R4 MOV(6, 1), LDX(BPF_W, 4, 1, 0), insn(BPF_ALU64 | BPF_AND | BPF_K, 4, 0, 0, 15)

static const struct loop_case sizes[] = {
	{"r4 == 0 passed over",
	 {LENGTH_IN_R4, JI(BPF_JEQ, 4, 0, 9), LOAD_R4_BYTES, MOVI(0, 0), EXIT, END_OF_PROGRAM},
	 0,
	 0x41,
	 0},
	{"w4 == 0 passed over",
	 {LENGTH_IN_R4, insn(BPF_JMP32 | BPF_JEQ | BPF_K, 4, 0, 9, 0), LOAD_R4_BYTES, MOVI(0, 0), EXIT, END_OF_PROGRAM},
	 0,
	 0x41,
	 0},
	{"r4 != 0 taken",
	 {LENGTH_IN_R4, JI(BPF_JNE, 4, 0, 2), MOVI(0, 0), EXIT, LOAD_R4_BYTES, END_OF_PROGRAM},
	 0,
	 0x41,
	 0},
	/* Unequal to 1, the length may still be 0. */
	{"r4 == 1 passed over",
	 {LENGTH_IN_R4, JI(BPF_JEQ, 4, 1, 9), LOAD_R4_BYTES, MOVI(0, 0), EXIT, END_OF_PROGRAM},
	 -EACCES,
	 0,
	 "invalid zero-sized read\n"},
};

static void check_sizes(int who, void *arg)
{
	(void)who;
	(void)arg;
	for (unsigned int i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++) {
		const struct loop_case *c = &sizes[i];
		expect(c->what, 0, load(c, -1, 0), c->load, c->retval, c->msg);
	}
}

UTEST(a_length_unequal_to_0_is_a_size)
{
	unlimited_memlock();
	check_sizes(0, 0);
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(write_sysctl("0") == 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, check_sizes, 0);
	UT_EXPECT_EQ(write_sysctl("2"), 1);
}
