/* Loops in socket filters as root loads them: bounded loops accepted and
 * run, loops that never end refused at once, and loops that carry a
 * value from turn to turn before it moves a pointer into a map value,
 * where a way with an offset past the value must not be cut short on
 * the strength of a way with an offset inside.  Ordinary users have no
 * loops at all. */
#include "bpf_fixture.h"

#define insn(c, d, s, o, i) {.code = (c), .dst_reg = (d), .src_reg = (s), .off = (o), .imm = (i)}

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
#define ADDI(d, v) insn(BPF_ALU64 | BPF_ADD | BPF_K, d, 0, 0, v)
#define ADD(d, s) insn(BPF_ALU64 | BPF_ADD | BPF_X, d, s, 0, 0)
#define LDX(size, d, s, off) insn(BPF_LDX | BPF_MEM | size, d, s, off, 0)
#define STX(d, s, off) insn(BPF_STX | BPF_MEM | BPF_DW, d, s, off, 0)
#define JI(op, d, v, off) insn(BPF_JMP | op | BPF_K, d, 0, off, v)
#define JA(off) insn(BPF_JMP | BPF_JA, 0, 0, off, 0)
#define EXIT insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0)
/* Where the map's descriptor goes. */
#define MAP_FD 0x7fff
#define END_OF_PROGRAM {0xff, 0, 0, 0, 0}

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
#define LOOKUP                                                                                       \
	insn(BPF_ST | BPF_MEM | BPF_W, 10, 0, -4, 0), MOV(2, 10), ADDI(2, -4),                        \
		insn(BPF_LD | BPF_DW | BPF_IMM, 1, BPF_PSEUDO_MAP_FD, 0, MAP_FD), insn(0, 0, 0, 0, 0), \
		insn(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_map_lookup_elem), JI(BPF_JEQ, 0, 0, 0),      \
		MOV(7, 0), LDX(BPF_B, 1, 7, 0)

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
#define SHIFT_LOOP(big)                                                                                \
	LOOKUP, MOVI(2, big), JI(BPF_JEQ, 1, 0, 1), MOVI(2, 0), MOVI(3, 0), MOVI(4, 0), MOVI(5, 0),   \
		MOVI(8, 3), MOV(5, 4), MOV(4, 3), MOV(3, 2), MOVI(2, 0), ADDI(8, -1), JI(BPF_JNE, 8, 0, -6), \
		ADD(7, 5), LDX(BPF_B, 0, 7, 0), EXIT

/* Counting up to 4, r2 -> r3 -> r4 -> r6 -> r5. */
#define COUNT_UP_LOOP(big)                                                                                  \
	LOOKUP, MOVI(2, big), JI(BPF_JEQ, 1, 0, 1), MOVI(2, 0), MOVI(3, 0), MOVI(4, 0), MOVI(5, 0), MOVI(6, 0), \
		MOVI(8, 0), MOV(5, 6), MOV(6, 4), MOV(4, 3), MOV(3, 2), MOVI(2, 0), ADDI(8, 1),                  \
		JI(BPF_JLT, 8, 4, -7), ADD(7, 5), LDX(BPF_B, 0, 7, 0), EXIT

/* Through the stack over two turns, fp-16 -> fp-24 -> fp-32, with 8 on
 * the other way and 1 filled in behind (a stored zero is no spill, and
 * its register is made precise at once). */
#define STACK_LOOP(big)                                                                                         \
	LOOKUP, MOVI(2, big), JI(BPF_JEQ, 1, 0, 1), MOVI(2, 8), STX(10, 2, -16), MOVI(3, 1), STX(10, 3, -24),     \
		STX(10, 3, -32), MOVI(8, 2), LDX(BPF_DW, 3, 10, -24), STX(10, 3, -32), LDX(BPF_DW, 3, 10, -16),     \
		STX(10, 3, -24), MOVI(3, 1), STX(10, 3, -16), ADDI(8, -1), JI(BPF_JNE, 8, 0, -8),                   \
		LDX(BPF_DW, 5, 10, -32), ADD(7, 5), LDX(BPF_B, 0, 7, 0), EXIT

/* A jump within each turn, over r9 on the second. */
#define INNER_JUMP_LOOP(big)                                                                                  \
	LOOKUP, MOVI(2, big), JI(BPF_JEQ, 1, 0, 1), MOVI(2, 0), MOVI(3, 0), MOVI(4, 0), MOVI(5, 0), MOVI(8, 3), \
		MOVI(9, 0), MOV(5, 4), MOV(4, 3), JI(BPF_JNE, 8, 2, 1), ADDI(9, 1), MOV(3, 2), MOVI(2, 0),       \
		ADDI(8, -1), JI(BPF_JNE, 8, 0, -8), ADD(7, 5), LDX(BPF_B, 0, 7, 0), EXIT

/* The test at the head, the way back an unconditional jump. */
#define WHILE_LOOP(big)                                                                                \
	LOOKUP, MOVI(2, big), JI(BPF_JEQ, 1, 0, 1), MOVI(2, 0), MOVI(3, 0), MOVI(4, 0), MOVI(5, 0),   \
		MOVI(8, 3), JI(BPF_JEQ, 8, 0, 6), MOV(5, 4), MOV(4, 3), MOV(3, 2), MOVI(2, 0), ADDI(8, -1), \
		JA(-7), ADD(7, 5), LDX(BPF_B, 0, 7, 0), EXIT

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
	 * grows at each turn decides nothing. */
	{"a sum of the length while it is not 0",
	 {LDX(BPF_W, 1, 1, 0), MOVI(0, 0), ADD(0, 1), JI(BPF_JNE, 1, 0, -2), EXIT, END_OF_PROGRAM},
	 -EINVAL,
	 0,
	 "infinite loop detected at insn 2\n"},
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

static long load(const struct loop_case *c, int map, __u32 prog_flags)
{
	struct bpf_insn p[MAX_INSNS + 2];
	__u32 n = length(c->insns);
	memcpy(p, c->insns, n * sizeof(p[0]));
	/* The look-up's failure goes to two instructions after the end. */
	if (n > 6 && p[5].code == (BPF_JMP | BPF_CALL)) {
		p[3].imm = map;
		p[6].off = (__s16)(n - 7);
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

static long test_run(long prog, __u32 *retval)
{
	static __u8 packet[64];
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.test.prog_fd = (__u32)prog;
	attr.test.data_in = (unsigned long)packet;
	attr.test.data_size_in = sizeof(packet);
	long r = bpf_cmd(BPF_PROG_TEST_RUN, &attr);
	*retval = attr.test.retval;
	return r;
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
			long fd = load(c, (int)map, flags[f]);
			if (c->load) {
				if (fd != c->load || !contains(log_buf, c->msg))
					utest_fail(__FILE__, __LINE__, c->what,
						   "flags %#x: load %ld, not %ld with \"%s\"; log:\n%s", flags[f], fd,
						   c->load, c->msg, log_buf);
				/* Never run what should have been refused. */
				if (fd >= 0)
					sys_close((int)fd);
				continue;
			}
			if (fd < 0) {
				utest_fail(__FILE__, __LINE__, c->what, "flags %#x: load %ld; log:\n%s", flags[f], fd,
					   log_buf);
				continue;
			}
			__u32 retval = 0;
			long r = test_run(fd, &retval);
			if (r != 0 || retval != c->retval)
				utest_fail(__FILE__, __LINE__, c->what, "flags %#x: test run %ld, returned %u, not %u",
					   flags[f], r, retval, c->retval);
			sys_close((int)fd);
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
