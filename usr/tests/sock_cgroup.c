/* Sockets and control groups: a socket belongs to the group of the task
 * that made it, which a classifier's test run (its packet's socket is made
 * by the caller) reports as the id user space reads from the group
 * directory's file handle; an accepted socket holds its listener's group,
 * and a removed group stays dying until the last socket made in it, or
 * accepted from one made there, is gone. */
#include "bpf_fixture.h"
#include <ovrin/fhandle.h>
#include <ovrin/time.h>
#include <user/format.h>
#include <user/thread.h>

#define CG "/sockcg"
/* The tests' groups live below this one, whose statistics count theirs
 * alone whatever other programs leave in the hierarchy. */
#define TOP "/sk"
/* The helpers' numbers: the packet socket's group id, its ancestor's. */
#define SKB_CGROUP_ID 79
#define SKB_ANCESTOR_CGROUP_ID 83

static char buf[256];

static struct bpf_insn insn(__u8 code, __u8 dst, __u8 src, __s16 off, __s32 imm)
{
	struct bpf_insn i = {.code = code, .dst_reg = dst, .src_reg = src, .off = off, .imm = imm};
	return i;
}

static int mount_cgroup2(void)
{
	static int mounted;
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, CG, 0755);
		mounted = sys_mount("none", CG, "cgroup2", 0, 0) == 0;
		long r = sys_mkdirat(AT_FDCWD, CG TOP, 0755);
		mounted &= r == 0 || r == -EEXIST;
	}
	return mounted;
}

static long write_file(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return n < 0 ? n : 0;
}

/* Moves this process into group (a directory below CG, "" the root). */
static long move_self(const char *group)
{
	char path[64], pid[16];
	user_snprintf(path, sizeof path, CG "%s/cgroup.procs", group);
	user_snprintf(pid, sizeof pid, "%ld", sys_getpid());
	return write_file(path, pid);
}

static const char *stat_of_top(void)
{
	long n = utest_read_file(CG TOP "/cgroup.stat", buf, sizeof buf);
	if (n < 0)
		user_snprintf(buf, sizeof buf, "error %ld", n);
	return buf;
}

/* A group's id as user space names it: its directory's handle, the
 * inode number and then the generation. */
static __u64 group_id(const char *path)
{
	struct {
		__u32 handle_bytes;
		int handle_type;
		__u32 words[2];
	} h = {sizeof h.words, 0, {0, 0}};
	int mnt_id;
	if (syscall5(__NR_name_to_handle_at, AT_FDCWD, __SC(path), __SC(&h), __SC(&mnt_id), 0))
		return 0;
	return (__u64)h.words[1] << 32 | h.words[0];
}

/* A classifier handing back half (the low one for shift 0, the high one
 * for 32) of its packet's socket's group id, or of its ancestor's at
 * level when level is not negative. */
static long id_half(int level, int shift)
{
	struct bpf_insn p[] = {
		insn(BPF_ALU64 | BPF_MOV | BPF_K, 2, 0, 0, level),
		insn(BPF_JMP | BPF_CALL, 0, 0, 0, level < 0 ? SKB_CGROUP_ID : SKB_ANCESTOR_CGROUP_ID),
		insn(BPF_ALU64 | BPF_RSH | BPF_K, 0, 0, 0, shift),
		insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0),
	};
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = BPF_PROG_TYPE_SCHED_CLS;
	attr.insns = (unsigned long)p;
	attr.insn_cnt = sizeof p / sizeof p[0];
	attr.license = (unsigned long)"GPL";
	return bpf_cmd(BPF_PROG_LOAD, &attr);
}

static __u32 run_half(int level, int shift)
{
	static __u8 frame[64] = {[12] = 0x08, [13] = 0x00, [14] = 0x45};
	long prog = id_half(level, shift);
	if (prog < 0)
		return 0xdeadbeef;
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.test.prog_fd = (__u32)prog;
	attr.test.data_in = (unsigned long)frame;
	attr.test.data_size_in = sizeof frame;
	long r = bpf_cmd(BPF_PROG_TEST_RUN, &attr);
	sys_close((int)prog);
	return r ? 0xdeadbeef : attr.test.retval;
}

/* The group id a socket made now by this process carries (level < 0),
 * or its ancestor's at level. */
static __u64 socket_group(int level)
{
	return (__u64)run_half(level, 32) << 32 | run_half(level, 0);
}

/* Whether the statistics of TOP reach want within about a second. */
static int top_stat_becomes(const char *want)
{
	for (int i = 0; i < 100; i++) {
		if (!strcmp(stat_of_top(), want))
			return 1;
		user_sleep_ms(10);
	}
	return 0;
}

UTEST(a_socket_carries_the_group_of_the_task_that_made_it)
{
	UT_ASSERT(mount_cgroup2());
	UT_ASSERT(sys_mkdirat(AT_FDCWD, CG TOP "/a", 0755) == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, CG TOP "/a/b", 0755) == 0);
	/* The root's id: inode 1 of the hierarchy's first generation. */
	__u64 root = group_id(CG), top = group_id(CG TOP), a = group_id(CG TOP "/a"), b = group_id(CG TOP "/a/b");
	UT_EXPECT_EQ(root, 0x100000001ULL);
	UT_EXPECT_EQ(socket_group(-1), root);

	UT_ASSERT(move_self(TOP "/a/b") == 0);
	UT_EXPECT_EQ(socket_group(-1), b);
	/* Its ancestors by level, and none below its own. */
	const __u64 ids[] = {root, top, a, b, 0};
	for (int level = 0; level < 5; level++) {
		__u64 got = socket_group(level);
		if (got != ids[level])
			utest_fail(__FILE__, __LINE__, "ancestor", "level %d: %llx, not %llx", level,
				   (unsigned long long)got, (unsigned long long)ids[level]);
	}
	UT_EXPECT_EQ(move_self(""), 0);
	UT_EXPECT_EQ(socket_group(-1), root);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, CG TOP "/a/b", AT_REMOVEDIR), 0);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, CG TOP "/a", AT_REMOVEDIR), 0);
	/* The test runs' sockets are gone, and their references with them. */
	UT_EXPECT(top_stat_becomes("nr_descendants 0\nnr_dying_descendants 0\n"));
}

UTEST(a_removed_group_lives_until_its_last_socket_closes)
{
	UT_ASSERT(mount_cgroup2());
	UT_ASSERT(loopback_up());
	UT_ASSERT(top_stat_becomes("nr_descendants 0\nnr_dying_descendants 0\n"));
	UT_ASSERT(sys_mkdirat(AT_FDCWD, CG TOP "/d", 0755) == 0);
	UT_ASSERT(move_self(TOP "/d") == 0);
	long lsn = sys_socket(AF_INET, SOCK_STREAM, 0), udp = sys_socket(AF_INET, SOCK_DGRAM, 0);
	UT_ASSERT(move_self("") == 0);
	UT_ASSERT(lsn >= 0 && udp >= 0);
	struct sockaddr_in addr = loopback(4793);
	UT_ASSERT(sys_bind((int)lsn, (struct sockaddr *)&addr, sizeof addr) == 0);
	UT_ASSERT(sys_listen((int)lsn, 4) == 0);

	/* No task is left in it, so it goes; its sockets keep it dying. */
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, CG TOP "/d", AT_REMOVEDIR), 0);
	UT_EXPECT_STREQ(stat_of_top(), "nr_descendants 0\nnr_dying_descendants 1\n");

	/* Accepted here in the root, the connection is the listener's clone
	 * and holds the listener's group after the listener is gone. */
	long c = sys_socket(AF_INET, SOCK_STREAM, 0);
	UT_ASSERT(c >= 0);
	UT_ASSERT(sys_connect((int)c, (struct sockaddr *)&addr, sizeof addr) == 0);
	long a = sys_accept4((int)lsn, 0, 0, 0);
	UT_ASSERT(a >= 0);
	sys_close((int)lsn);
	sys_close((int)udp);
	sys_close((int)c);
	user_sleep_ms(50);
	UT_EXPECT_STREQ(stat_of_top(), "nr_descendants 0\nnr_dying_descendants 1\n");

	sys_close((int)a);
	UT_EXPECT(top_stat_becomes("nr_descendants 0\nnr_dying_descendants 0\n"));
}
