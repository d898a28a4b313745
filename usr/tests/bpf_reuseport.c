/* Reuseport socket arrays through bpf(): which sockets a slot takes
 * (bound members of a reuseport group only, each in one slot at a
 * time), cookies read back, slots emptied by close and delete, and a
 * group's selection program steering datagrams to whatever socket slot
 * 0 holds.  Creating one needs CAP_BPF. */
#include "bpf_fixture.h"

#define PORT_A 4660
#define PORT_B 4661

/* A UDP socket, with SO_REUSEPORT when reuse, bound to 127.0.0.1:port
 * unless port is 0. */
static long udp(int reuse, unsigned short port)
{
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	if (fd < 0)
		return fd;
	int one = 1;
	if (reuse && sys_setsockopt((int)fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one))
		return -1;
	if (port) {
		struct sockaddr_in at = loopback(port);
		if (sys_bind((int)fd, (struct sockaddr *)&at, sizeof at))
			return -1;
	}
	return fd;
}

static long store(long map, __u32 index, long sock, __u64 flags)
{
	__u64 fd = (__u64)sock;
	return elem(BPF_MAP_UPDATE_ELEM, map, &index, &fd, flags);
}

static long store32(long map, __u32 index, long sock, __u64 flags)
{
	__u32 fd = (__u32)sock;
	return elem(BPF_MAP_UPDATE_ELEM, map, &index, &fd, flags);
}

static long cookie(long map, __u32 index, __u64 *out)
{
	return elem(BPF_MAP_LOOKUP_ELEM, map, &index, out, 0);
}

static long del(long map, __u32 index)
{
	return elem(BPF_MAP_DELETE_ELEM, map, &index, 0, 0);
}

UTEST(creation)
{
	static const struct {
		__u32 key_size, value_size, max_entries, flags;
		long err;
	} rows[] = {
		{4, 4, 4, 0, 0},
		{4, 8, 4, 0, 0},
		{4, 2, 4, 0, -EINVAL},
		{4, 16, 4, 0, -EINVAL},
		{8, 8, 4, 0, -EINVAL},
		{4, 8, 0, 0, -EINVAL},
		{4, 8, 4, BPF_F_NO_PREALLOC, -EINVAL},
		{4, 8, 4, BPF_F_MMAPABLE, -EINVAL},
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		long fd = create(BPF_MAP_TYPE_REUSEPORT_SOCKARRAY, rows[i].key_size, rows[i].value_size,
				 rows[i].max_entries, rows[i].flags);
		if (rows[i].err)
			UT_EXPECT_EQ(fd, rows[i].err);
		else
			UT_EXPECT(fd >= 0);
		if (fd >= 0)
			sys_close((int)fd);
	}
}

/* What a slot takes: only bound, grouped TCP or UDP sockets, and each
 * only in one slot; bad indexes, flags and descriptors are refused with
 * nothing stored. */
UTEST(what_a_slot_takes)
{
	UT_ASSERT(loopback_up());
	long map = create(BPF_MAP_TYPE_REUSEPORT_SOCKARRAY, 4, 8, 4, 0);
	long other = create(BPF_MAP_TYPE_REUSEPORT_SOCKARRAY, 4, 4, 4, 0);
	UT_ASSERT(map >= 0 && other >= 0);
	long member = udp(1, PORT_A);
	long unbound = udp(1, 0);
	long lonely = udp(0, PORT_B); /* bound, but in no group */
	long raw = sys_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	long unix_sock = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	UT_ASSERT(member >= 0 && unbound >= 0 && lonely >= 0 && raw >= 0 && unix_sock >= 0);

	static const struct {
		const char *what;
		int which; /* 0 member, 1 unbound, 2 lonely, 3 raw, 4 unix, 5 the map itself, 6 a closed descriptor */
		__u32 index;
		__u64 flags;
		long err;
	} rows[] = {
		{"unbound UDP", 1, 0, BPF_ANY, -EINVAL},
		{"bound without a group", 2, 0, BPF_ANY, -EINVAL},
		{"raw", 3, 0, BPF_ANY, -ENOTSUPP},
		{"unix", 4, 0, BPF_ANY, -ENOTSUPP},
		{"not a socket", 5, 0, BPF_ANY, -ENOTSOCK},
		{"closed descriptor", 6, 0, BPF_ANY, -EBADF},
		{"index past the end", 0, 4, BPF_ANY, -E2BIG},
		{"unknown flags", 0, 0, 3, -EINVAL},
		{"must exist", 0, 0, BPF_EXIST, -ENOENT},
	};
	long fds[] = {member, unbound, lonely, raw, unix_sock, map, 999};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		long r = store(map, rows[i].index, fds[rows[i].which], rows[i].flags);
		if (r != rows[i].err)
			utest_fail(__FILE__, __LINE__, rows[i].what, "%ld != %ld", r, rows[i].err);
	}
	__u64 c;
	for (__u32 i = 0; i < 4; i++)
		UT_EXPECT_EQ(cookie(map, i, &c), -ENOENT);

	/* A descriptor above 2^31 - 1 in a 64-bit value. */
	__u32 key = 0;
	__u64 big = 0x80000000ull | (__u64)member;
	UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, map, &key, &big, BPF_ANY), -EINVAL);

	UT_EXPECT_EQ(store(map, 0, member, BPF_NOEXIST), 0);
	UT_EXPECT_EQ(store(map, 1, member, BPF_ANY), -EBUSY);
	UT_EXPECT_EQ(store32(other, 0, member, BPF_ANY), -EBUSY);
	UT_EXPECT_EQ(store(map, 0, member, BPF_NOEXIST), -EEXIST);
	UT_EXPECT_EQ(cookie(map, 1, &c), -ENOENT);

	sys_close((int)member);
	sys_close((int)unbound);
	sys_close((int)lonely);
	sys_close((int)raw);
	sys_close((int)unix_sock);
	sys_close((int)other);
	sys_close((int)map);
}

/* Cookies: stable per socket, only for 8-byte values; replacing frees
 * the old socket's back pointer; close and delete empty slots. */
UTEST(cookies_replacement_close_delete)
{
	UT_ASSERT(loopback_up());
	long map = create(BPF_MAP_TYPE_REUSEPORT_SOCKARRAY, 4, 8, 3, 0);
	long narrow = create(BPF_MAP_TYPE_REUSEPORT_SOCKARRAY, 4, 4, 3, 0);
	long a = udp(1, PORT_A), b = udp(1, PORT_A);
	UT_ASSERT(map >= 0 && narrow >= 0 && a >= 0 && b >= 0);

	UT_EXPECT_EQ(store32(narrow, 0, a, BPF_ANY), 0);
	__u64 c1 = 0, c2 = 0, cb = 0;
	UT_EXPECT_EQ(cookie(narrow, 0, &c1), -ENOSPC);
	UT_EXPECT_EQ(del(narrow, 0), 0);

	UT_EXPECT_EQ(store(map, 0, a, BPF_ANY), 0);
	UT_EXPECT_EQ(cookie(map, 0, &c1), 0);
	UT_EXPECT_EQ(cookie(map, 0, &c2), 0);
	UT_EXPECT(c1 != 0);
	UT_EXPECT_EQ(c1, c2);

	/* b replaces a; a is free to go elsewhere. */
	UT_EXPECT_EQ(store(map, 0, b, BPF_EXIST), 0);
	UT_EXPECT_EQ(cookie(map, 0, &cb), 0);
	UT_EXPECT(cb != c1);
	UT_EXPECT_EQ(store(map, 1, a, BPF_NOEXIST), 0);
	UT_EXPECT_EQ(cookie(map, 1, &c2), 0);
	UT_EXPECT_EQ(c2, c1);

	/* Closing a empties its own slot (an odd one: its neighbour keeps b). */
	sys_close((int)a);
	UT_EXPECT_EQ(cookie(map, 1, &c2), -ENOENT);
	UT_EXPECT_EQ(del(map, 1), -ENOENT);

	UT_EXPECT_EQ(del(map, 3), -E2BIG);
	UT_EXPECT_EQ(del(map, 0), 0);
	UT_EXPECT_EQ(del(map, 0), -ENOENT);
	/* Deleted, b may be stored again. */
	UT_EXPECT_EQ(store(map, 2, b, BPF_ANY), 0);

	/* Keys walk as an array's. */
	__u32 key = 7, next = 99;
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = (__u32)map;
	attr.key = (unsigned long)&key;
	attr.next_key = (unsigned long)&next;
	UT_EXPECT_EQ(bpf_cmd(BPF_MAP_GET_NEXT_KEY, &attr), 0);
	UT_EXPECT_EQ(next, 0);
	key = 1;
	UT_EXPECT_EQ(bpf_cmd(BPF_MAP_GET_NEXT_KEY, &attr), 0);
	UT_EXPECT_EQ(next, 2);
	key = 2;
	UT_EXPECT_EQ(bpf_cmd(BPF_MAP_GET_NEXT_KEY, &attr), -ENOENT);

	/* The map goes first: b's back pointer goes with it. */
	sys_close((int)map);
	sys_close((int)narrow);
	long again = create(BPF_MAP_TYPE_REUSEPORT_SOCKARRAY, 4, 8, 1, 0);
	UT_ASSERT(again >= 0);
	/* Freed a moment after its last descriptor closed. */
	long r = -EBUSY;
	for (int tries = 0; tries < 100 && r == -EBUSY; tries++) {
		r = store(again, 0, b, BPF_ANY);
		if (r == -EBUSY)
			sys_sched_yield();
	}
	UT_EXPECT_EQ(r, 0);
	sys_close((int)again);
	sys_close((int)b);
}

static struct bpf_insn insn(__u8 code, __u8 dst, __u8 src, __s16 off, __s32 imm)
{
	struct bpf_insn i = {.code = code, .dst_reg = dst, .src_reg = src, .off = off, .imm = imm};
	return i;
}

/* Picks the socket in slot 0; drops the datagram when that fails. */
static long steering_program(long map)
{
	struct bpf_insn p[] = {
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 6, 1, 0, 0),
		insn(BPF_ST | BPF_MEM | BPF_W, 10, 0, -4, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 1, 6, 0, 0),
		insn(BPF_LD | BPF_DW | BPF_IMM, 2, BPF_PSEUDO_MAP_FD, 0, (__s32)map),
		insn(0, 0, 0, 0, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 3, 10, 0, 0),
		insn(BPF_ALU64 | BPF_ADD | BPF_K, 3, 0, 0, -4),
		insn(BPF_ALU64 | BPF_MOV | BPF_K, 4, 0, 0, 0),
		insn(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_sk_select_reuseport),
		insn(BPF_JMP | BPF_JNE | BPF_K, 0, 0, 2, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_K, 0, 0, 0, 1), /* pass */
		insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_K, 0, 0, 0, 0), /* drop */
		insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0),
	};
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = BPF_PROG_TYPE_SK_REUSEPORT;
	attr.insns = (unsigned long)p;
	attr.insn_cnt = sizeof(p) / sizeof(p[0]);
	attr.license = (unsigned long)"GPL";
	return bpf_cmd(BPF_PROG_LOAD, &attr);
}

/* Which of n members got a datagram sent to port: its index, -1 for
 * none, -2 when more than one did or the send failed. */
static int receiver(int tx, const long *members, int n, unsigned short port)
{
	struct sockaddr_in to = loopback(port);
	char out[8] = "steer", in[8];
	if (sys_sendto(tx, out, sizeof(out), 0, (struct sockaddr *)&to, sizeof(to)) != sizeof(out))
		return -2;
	int got = -1;
	for (int i = 0; i < n; i++)
		if (sys_recvfrom((int)members[i], in, sizeof(in), MSG_DONTWAIT, 0, 0) == sizeof(out))
			got = got == -1 ? i : -2;
	return got;
}

/* The group's program sends every datagram to slot 0's socket, and
 * drops it when slot 0 is empty or holds a member of another group. */
UTEST(steering)
{
	UT_ASSERT(loopback_up());
	long map = create(BPF_MAP_TYPE_REUSEPORT_SOCKARRAY, 4, 8, 1, 0);
	UT_ASSERT(map >= 0);
	long prog = steering_program(map);
	UT_ASSERT(prog >= 0);
	long m[3];
	for (int i = 0; i < 3; i++) {
		m[i] = udp(1, PORT_A);
		UT_ASSERT(m[i] >= 0);
	}
	long stranger = udp(1, PORT_B);
	long tx = udp(0, 0);
	UT_ASSERT(stranger >= 0 && tx >= 0);
	int pfd = (int)prog;
	UT_ASSERT(sys_setsockopt((int)m[0], SOL_SOCKET, SO_ATTACH_REUSEPORT_EBPF, &pfd, sizeof pfd) == 0);

	for (int round = 0; round < 2; round++)
		for (int i = 2; i >= 0; i--) {
			UT_EXPECT_EQ(store(map, 0, m[i], BPF_ANY), 0);
			for (int n = 0; n < 3; n++)
				UT_EXPECT_EQ(receiver((int)tx, m, 3, PORT_A), i);
		}

	/* A member of another group: the helper refuses it, the program drops. */
	UT_EXPECT_EQ(store(map, 0, stranger, BPF_ANY), 0);
	UT_EXPECT_EQ(receiver((int)tx, m, 3, PORT_A), -1);

	/* Slot 0's socket closed: the slot is empty and the datagram dropped. */
	UT_EXPECT_EQ(store(map, 0, m[2], BPF_ANY), 0);
	UT_EXPECT_EQ(receiver((int)tx, m, 3, PORT_A), 2);
	sys_close((int)m[2]);
	UT_EXPECT_EQ(receiver((int)tx, m, 2, PORT_A), -1);

	sys_close((int)tx);
	sys_close((int)stranger);
	sys_close((int)m[0]);
	sys_close((int)m[1]);
	sys_close((int)prog);
	sys_close((int)map);
}

struct given {
	long map, member;
};

static void refused(int who, void *arg)
{
	(void)who;
	const struct given *g = arg;
	UT_EXPECT_EQ(create(BPF_MAP_TYPE_REUSEPORT_SOCKARRAY, 4, 8, 4, 0), -EPERM);
	/* Given an array and a member, its limits hold for them as for root. */
	UT_EXPECT_EQ(store(g->map, 4, g->member, BPF_ANY), -E2BIG);
	UT_EXPECT_EQ(store(g->map, 1, g->member, BPF_ANY), -EBUSY);
}

/* Creating one needs CAP_BPF, even while ordinary users may make maps. */
UTEST(rights)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(loopback_up());
	struct given g = {create(BPF_MAP_TYPE_REUSEPORT_SOCKARRAY, 4, 8, 4, 0), udp(1, PORT_A)};
	UT_ASSERT(g.map >= 0 && g.member >= 0);
	UT_EXPECT_EQ(store(g.map, 0, g.member, BPF_ANY), 0);
	UT_ASSERT(write_sysctl("0") == 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, &g);
	UT_EXPECT_EQ(write_sysctl("2"), 1);
	sys_close((int)g.member);
	sys_close((int)g.map);
}
