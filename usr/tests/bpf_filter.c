/* A socket filter that keeps or drops datagrams by what an array map
 * holds: it looks up the map's one value, bounds-checks the index the
 * value names and returns the verdict byte at that index.  Datagrams
 * sent over 127.0.0.1 arrive or not as user space rewrites the value.
 * Each unsafe twin (no null check after the look-up, no bounds check, a
 * constant index past the value) is refused with the verifier's
 * message.  Root and ordinary users alike, the latter only while the
 * sysctl allows unprivileged use. */
#include "bpf_fixture.h"
#include <ovrin/time.h>

static int contains(const char *text, const char *part)
{
	unsigned long n = strlen(part);
	for (; *text; text++)
		if (!strncmp(text, part, n))
			return 1;
	return 0;
}

/* The map's one value: which verdict counts, and the verdicts (0 drops,
 * anything else keeps that many bytes). */
struct verdicts {
	__u32 index;
	__u8 verdict[8];
};

static long verdict_map(void)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_type = BPF_MAP_TYPE_ARRAY;
	attr.key_size = 4;
	attr.value_size = sizeof(struct verdicts);
	attr.max_entries = 1;
	return bpf_cmd(BPF_MAP_CREATE, &attr);
}

static long set_verdicts(int map, __u32 index, __u8 keep_at)
{
	struct verdicts v;
	memset(&v, 0, sizeof(v));
	v.index = index;
	v.verdict[keep_at] = 0xff;
	__u32 key = 0;
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = map;
	attr.key = (unsigned long)&key;
	attr.value = (unsigned long)&v;
	return bpf_cmd(BPF_MAP_UPDATE_ELEM, &attr);
}

static struct bpf_insn insn(__u8 code, __u8 dst, __u8 src, __s16 off, __s32 imm)
{
	struct bpf_insn i = {.code = code, .dst_reg = dst, .src_reg = src, .off = off, .imm = imm};
	return i;
}

/* Where the twins differ from the safe filter. */
#define NULL_CHECK 6
#define INDEX_READ 7
#define BOUNDS_CHECK 8
#define FILTER_LEN 14

static void safe_filter(struct bpf_insn *p, int map)
{
	p[0] = insn(BPF_ST | BPF_MEM | BPF_W, 10, 0, -4, 0); /* key 0 */
	p[1] = insn(BPF_ALU64 | BPF_MOV | BPF_X, 2, 10, 0, 0);
	p[2] = insn(BPF_ALU64 | BPF_ADD | BPF_K, 2, 0, 0, -4);
	p[3] = insn(BPF_LD | BPF_DW | BPF_IMM, 1, BPF_PSEUDO_MAP_FD, 0, map);
	p[4] = insn(0, 0, 0, 0, 0);
	p[5] = insn(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_map_lookup_elem);
	p[NULL_CHECK] = insn(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 5, 0);
	p[INDEX_READ] = insn(BPF_LDX | BPF_MEM | BPF_W, 1, 0, 0, 0);
	p[BOUNDS_CHECK] = insn(BPF_JMP | BPF_JGT | BPF_K, 1, 0, 3, 7);
	p[9] = insn(BPF_ALU64 | BPF_ADD | BPF_X, 0, 1, 0, 0);
	p[10] = insn(BPF_LDX | BPF_MEM | BPF_B, 0, 0, 4, 0); /* verdict[index] */
	p[11] = insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0);
	p[12] = insn(BPF_ALU64 | BPF_MOV | BPF_K, 0, 0, 0, 0);
	p[13] = insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0);
}

static char log_buf[4096];

static long load(const struct bpf_insn *p)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
	attr.insns = (unsigned long)p;
	attr.insn_cnt = FILTER_LEN;
	attr.license = (unsigned long)"GPL";
	attr.log_level = 1;
	attr.log_size = sizeof(log_buf);
	attr.log_buf = (unsigned long)log_buf;
	memset(log_buf, 0, sizeof(log_buf));
	return bpf_cmd(BPF_PROG_LOAD, &attr);
}

static const struct twin {
	const char *name;
	int at;
	struct bpf_insn with;
	const char *message;
} twins[] = {
	{"no null check after the look-up",
	 NULL_CHECK,
	 {.code = BPF_ALU64 | BPF_MOV | BPF_K, .dst_reg = 3},
	 "R0 invalid mem access 'map_value_or_null'"},
	{"no bounds check",
	 BOUNDS_CHECK,
	 {.code = BPF_ALU64 | BPF_MOV | BPF_K, .dst_reg = 3},
	 "R0 unbounded memory access, make sure to bounds check any such access"},
	/* The index a constant 8, unchecked: one byte past the value. */
	{"constant index past the value",
	 INDEX_READ,
	 {.code = BPF_ALU64 | BPF_MOV | BPF_K, .dst_reg = 1, .imm = 8},
	 "invalid access to map value, value_size=12 off=12 size=1"},
};

/* The whole check, for whoever runs it. */
static void filter_by_map(int who, void *arg)
{
	(void)who;
	(void)arg;
	long map = verdict_map();
	UT_ASSERT(map >= 0);
	struct bpf_insn p[FILTER_LEN];
	for (unsigned i = 0; i < sizeof(twins) / sizeof(twins[0]); i++) {
		safe_filter(p, (int)map);
		p[twins[i].at] = twins[i].with;
		if (twins[i].at == INDEX_READ)
			p[BOUNDS_CHECK] = twins[i].with;
		UT_EXPECT_EQ(load(p), -EACCES);
		if (!contains(log_buf, twins[i].message))
			utest_fail(__FILE__, __LINE__, twins[i].name, "log: %s", log_buf);
	}

	safe_filter(p, (int)map);
	long prog = load(p);
	if (prog < 0)
		utest_fail(__FILE__, __LINE__, "load(safe)", "%ld, log: %s", prog, log_buf);
	UT_ASSERT(prog >= 0);

	const unsigned short port = 7411;
	long rx = sys_socket(AF_INET, SOCK_DGRAM, 0);
	long tx = sys_socket(AF_INET, SOCK_DGRAM, 0);
	UT_ASSERT(rx >= 0 && tx >= 0);
	struct sockaddr_in at = loopback(port);
	UT_ASSERT(sys_bind((int)rx, (struct sockaddr *)&at, sizeof(at)) == 0);
	int fd = (int)prog;
	UT_EXPECT_EQ(sys_setsockopt((int)rx, SOL_SOCKET, SO_ATTACH_BPF, &fd, sizeof(fd)), 0);

	/* An empty value names verdict 0, which drops. */
	UT_EXPECT_EQ(arrives((int)tx, (int)rx, port, 'a'), 0);
	UT_EXPECT_EQ(set_verdicts((int)map, 3, 3), 0);
	UT_EXPECT_EQ(arrives((int)tx, (int)rx, port, 'b'), 1);
	UT_EXPECT_EQ(set_verdicts((int)map, 2, 3), 0);
	UT_EXPECT_EQ(arrives((int)tx, (int)rx, port, 'c'), 0);
	/* An index past the verdicts fails the bounds check: dropped. */
	UT_EXPECT_EQ(set_verdicts((int)map, 8, 7), 0);
	UT_EXPECT_EQ(arrives((int)tx, (int)rx, port, 'd'), 0);
	UT_EXPECT_EQ(set_verdicts((int)map, 7, 7), 0);
	UT_EXPECT_EQ(arrives((int)tx, (int)rx, port, 'e'), 1);

	sys_close((int)rx);
	sys_close((int)tx);
	sys_close((int)prog);
	sys_close((int)map);
}

static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(verdict_map(), -EPERM);
	struct bpf_insn p[FILTER_LEN];
	safe_filter(p, -1);
	UT_EXPECT_EQ(load(p), -EPERM);
}

UTEST(a_filter_keeps_datagrams_by_an_array_value)
{
	UT_ASSERT(loopback_up());
	filter_by_map(0, 0);
}

UTEST(ordinary_users_only_while_the_sysctl_allows)
{
	UT_ASSERT(loopback_up());
	UT_ASSERT(utest_mount_proc());
	char text[8];
	UT_EXPECT_EQ(utest_read_file(unpriv_sysctl, text, sizeof(text)), 2);
	UT_EXPECT_STREQ(text, "2\n");
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
	UT_ASSERT(write_sysctl("0") == 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, filter_by_map, 0);
	UT_EXPECT_EQ(write_sysctl("2"), 1);
}
