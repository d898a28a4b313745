/* bpf() as a loader uses it: a socket filter loaded, found by its ID and
 * described by its information record and its descriptor's text; an
 * array map created, written, frozen and read, and mapped; loads that
 * fail leave nothing behind; every type, index and identifier field of
 * every command refused at huge and negative values, the link's attach
 * type by an ordinary user too.  Classic programs an ordinary user attaches
 * to sockets, as filters or as a reuseport group's program, let go in
 * every way that user can. */
#include <ovrin/bpf.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/filter.h>
#include <ovrin/in.h>
#include <ovrin/mman.h>
#include <ovrin/socket.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

/* Kernel space: no user access reaches it. */
#define FAULT ((void *)0xc0000000)

static long bpf(int cmd, union bpf_attr *attr, unsigned int size)
{
	return syscall3(__NR_bpf, cmd, __SC(attr), __SC(size));
}

static long bpf_cmd(int cmd, union bpf_attr *attr)
{
	return bpf(cmd, attr, sizeof(*attr));
}

static struct bpf_insn insn(__u8 code, __u8 dst, __u8 src, __s16 off, __s32 imm)
{
	struct bpf_insn i = {.code = code, .dst_reg = dst, .src_reg = src, .off = off, .imm = imm};
	return i;
}

static char log_buf[4096];

static long load(const struct bpf_insn *insns, unsigned int cnt, const char *name, unsigned int name_len)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
	attr.insns = (unsigned long)insns;
	attr.insn_cnt = cnt;
	attr.log_level = 1;
	attr.log_size = sizeof(log_buf);
	attr.log_buf = (unsigned long)log_buf;
	memcpy(attr.prog_name, name, name_len);
	memset(log_buf, 0, sizeof(log_buf));
	return bpf_cmd(BPF_PROG_LOAD, &attr);
}

static const struct bpf_insn *return_zero(void)
{
	static struct bpf_insn prog[2];
	prog[0] = insn(BPF_ALU64 | BPF_MOV | BPF_K, 0, 0, 0, 0);
	prog[1] = insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0);
	return prog;
}

static long info(int fd, void *rec, unsigned int len, unsigned int *len_out)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.info.bpf_fd = fd;
	attr.info.info_len = len;
	attr.info.info = (unsigned long)rec;
	long r = bpf_cmd(BPF_OBJ_GET_INFO_BY_FD, &attr);
	if (len_out)
		*len_out = attr.info.info_len;
	return r;
}

static int contains(const char *text, const char *part)
{
	unsigned long n = strlen(part);
	for (; *text; text++)
		if (!strncmp(text, part, n))
			return 1;
	return 0;
}

/* The IDs of every program, up to max; how many. */
static int prog_ids(__u32 *ids, int max)
{
	union bpf_attr attr;
	int n = 0;
	memset(&attr, 0, sizeof(attr));
	while (n < max && bpf_cmd(BPF_PROG_GET_NEXT_ID, &attr) == 0) {
		ids[n++] = attr.next_id;
		attr.start_id = attr.next_id;
	}
	return n;
}

static long map_create(__u32 type, __u32 value_size, __u32 max_entries, __u32 flags, const char *name)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_type = type;
	attr.key_size = 4;
	attr.value_size = value_size;
	attr.max_entries = max_entries;
	attr.map_flags = flags;
	memcpy(attr.map_name, name, strlen(name));
	return bpf_cmd(BPF_MAP_CREATE, &attr);
}

static long map_elem(int cmd, int fd, __u32 key, void *value, __u64 flags)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = fd;
	attr.key = (unsigned long)&key;
	attr.value = (unsigned long)value;
	attr.flags = flags;
	return bpf_cmd(cmd, &attr);
}

static long freeze(int fd)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = fd;
	return bpf_cmd(BPF_MAP_FREEZE, &attr);
}

UTEST(a_socket_filter_loads_and_describes_itself)
{
	static const __u8 tag[8] = {0xa0, 0x4f, 0x5e, 0xef, 0x06, 0xa7, 0xf5, 0x55};
	long fd = load(return_zero(), 2, "two_insns", 9);
	UT_ASSERT(fd >= 0);
	UT_EXPECT(contains(log_buf, "processed 2 insns (limit 1000000)"));

	struct bpf_insn xlated[4];
	struct bpf_prog_info pi;
	unsigned int len;
	memset(&pi, 0, sizeof(pi));
	memset(xlated, 0x5a, sizeof(xlated));
	pi.xlated_prog_len = sizeof(xlated);
	pi.xlated_prog_insns = (unsigned long)xlated;
	UT_EXPECT_EQ(info(fd, &pi, sizeof(pi), &len), 0);
	UT_EXPECT_EQ(len, 208);
	UT_EXPECT_EQ(pi.type, BPF_PROG_TYPE_SOCKET_FILTER);
	UT_EXPECT(pi.id > 0);
	UT_EXPECT_EQ(memcmp(pi.tag, tag, 8), 0);
	UT_EXPECT_STREQ(pi.name, "two_insns");
	UT_EXPECT_EQ(pi.xlated_prog_len, 16);
	UT_EXPECT_EQ(memcmp(xlated, return_zero(), 16), 0);
	UT_EXPECT_EQ(xlated[2].code, 0x5a);
	UT_EXPECT_EQ(pi.jited_prog_len, 0);
	UT_EXPECT_EQ(pi.nr_map_ids, 0);
	UT_EXPECT_EQ(pi.created_by_uid, 0);
	UT_EXPECT_EQ(pi.nr_jited_ksyms, 1);
	UT_EXPECT_EQ(pi.nr_prog_tags, 1);
	UT_EXPECT_EQ(pi.run_cnt, 0);

	/* A record of 16 bytes: type, ID and tag, nothing past them. */
	struct bpf_prog_info small;
	memset(&small, 0x5a, sizeof(small));
	UT_EXPECT_EQ(info(fd, &small, 16, &len), 0);
	UT_EXPECT_EQ(len, 16);
	UT_EXPECT_EQ(small.type, BPF_PROG_TYPE_SOCKET_FILTER);
	UT_EXPECT_EQ(small.id, pi.id);
	UT_EXPECT_EQ(memcmp(small.tag, tag, 8), 0);
	UT_EXPECT_EQ(small.jited_prog_len, 0x5a5a5a5a);

	/* Found by its ID, as another descriptor of the same program. */
	__u32 ids[64];
	int n = prog_ids(ids, 64), found = 0;
	for (int i = 0; i < n; i++)
		found |= ids[i] == pi.id;
	UT_EXPECT(found);
	union bpf_attr by_id;
	memset(&by_id, 0, sizeof(by_id));
	by_id.prog_id = pi.id;
	long fd2 = bpf_cmd(BPF_PROG_GET_FD_BY_ID, &by_id);
	UT_ASSERT(fd2 >= 0);
	memset(&small, 0, sizeof(small));
	UT_EXPECT_EQ(info(fd2, &small, 16, 0), 0);
	UT_EXPECT_EQ(small.id, pi.id);

	/* The descriptor's text. */
	UT_EXPECT(utest_mount_proc());
	if (utest_mount_proc()) {
		char path[48], text[512];
		user_snprintf(path, sizeof(path), "/proc/self/fdinfo/%ld", fd);
		UT_EXPECT(utest_read_file(path, text, sizeof(text)) > 0);
		UT_EXPECT(contains(text, "prog_type:\t1\nprog_jited:\t0\nprog_tag:\ta04f5eef06a7f555\n"
					 "memlock:\t4096\n"));
		char id_line[32];
		user_snprintf(id_line, sizeof(id_line), "prog_id:\t%u\n", pi.id);
		UT_EXPECT(contains(text, id_line));
	}
	/* The file is no file to read or write. */
	char c;
	UT_EXPECT_EQ(sys_read(fd, &c, 1), -EINVAL);

	sys_close(fd);
	sys_close(fd2);
	/* The last descriptor took the ID along. */
	UT_EXPECT_EQ(bpf_cmd(BPF_PROG_GET_FD_BY_ID, &by_id), -ENOENT);
}

UTEST(an_array_map_is_written_frozen_and_read)
{
	long fd = map_create(BPF_MAP_TYPE_ARRAY, 8, 4, 0, "store");
	UT_ASSERT(fd >= 0);
	unsigned long long v = 0x1122334455667788ULL, out = 0;
	UT_EXPECT_EQ(map_elem(BPF_MAP_UPDATE_ELEM, fd, 1, &v, BPF_ANY), 0);
	UT_EXPECT_EQ(map_elem(BPF_MAP_UPDATE_ELEM, fd, 1, &v, BPF_NOEXIST), -EEXIST);
	UT_EXPECT_EQ(map_elem(BPF_MAP_LOOKUP_ELEM, fd, 1, &out, 0), 0);
	UT_EXPECT_EQ(out, v);
	UT_EXPECT_EQ(map_elem(BPF_MAP_LOOKUP_ELEM, fd, 0, &out, 0), 0);
	UT_EXPECT_EQ(out, 0);
	UT_EXPECT_EQ(map_elem(BPF_MAP_LOOKUP_ELEM, fd, 4, &out, 0), -ENOENT);

	UT_EXPECT_EQ(freeze(fd), 0);
	UT_EXPECT_EQ(freeze(fd), -EBUSY);
	v = 7;
	UT_EXPECT_EQ(map_elem(BPF_MAP_UPDATE_ELEM, fd, 1, &v, BPF_ANY), -EPERM);
	UT_EXPECT_EQ(map_elem(BPF_MAP_LOOKUP_ELEM, fd, 1, &out, 0), 0);
	UT_EXPECT_EQ(out, 0x1122334455667788ULL);

	struct bpf_map_info mi;
	memset(&mi, 0, sizeof(mi));
	UT_EXPECT_EQ(info(fd, &mi, sizeof(mi), 0), 0);
	UT_EXPECT_EQ(mi.type, BPF_MAP_TYPE_ARRAY);
	UT_EXPECT_STREQ(mi.name, "store");
	UT_EXPECT(utest_mount_proc());
	if (utest_mount_proc()) {
		char path[48], text[512];
		user_snprintf(path, sizeof(path), "/proc/self/fdinfo/%ld", fd);
		UT_EXPECT(utest_read_file(path, text, sizeof(text)) > 0);
		UT_EXPECT(contains(text, "map_type:\t2\nkey_size:\t4\nvalue_size:\t8\nmax_entries:\t4\n"));
		UT_EXPECT(contains(text, "frozen:\t1\n"));
	}
	sys_close(fd);
}

/* Writable mappings count as writers: they hold off a freeze, and a
 * frozen map takes no new one. */
UTEST(mappings_and_freezing)
{
	long fd = map_create(BPF_MAP_TYPE_ARRAY, 8, 512, BPF_F_MMAPABLE, "mapped");
	UT_ASSERT(fd >= 0);
	long addr = sys_mmap2(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	UT_ASSERT(!sys_failed(addr));
	UT_EXPECT_EQ(freeze(fd), -EBUSY);
	UT_EXPECT_EQ(sys_munmap((void *)addr, 4096), 0);
	/* Only the values' pages may be mapped. */
	UT_EXPECT_EQ(sys_mmap2(0, 8192, PROT_READ, MAP_SHARED, fd, 0), -EINVAL);
	UT_EXPECT_EQ(sys_mmap2(0, 4096, PROT_READ, MAP_PRIVATE, fd, 0), -EINVAL);
	UT_EXPECT_EQ(freeze(fd), 0);
	UT_EXPECT_EQ(sys_mmap2(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), -EPERM);
	addr = sys_mmap2(0, 4096, PROT_READ, MAP_SHARED, fd, 0);
	UT_EXPECT(!sys_failed(addr));
	if (!sys_failed(addr))
		sys_munmap((void *)addr, 4096);
	sys_close(fd);

	/* Arrays without the flag are not mapped. */
	fd = map_create(BPF_MAP_TYPE_ARRAY, 8, 4, 0, "plain");
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_mmap2(0, 4096, PROT_READ, MAP_SHARED, fd, 0), -EINVAL);
	sys_close(fd);
}

UTEST(large_values)
{
	/* 32765 bytes per processor, 32768 rounded: the largest. */
	long fd = map_create(BPF_MAP_TYPE_PERCPU_ARRAY, 32765, 1, 0, "");
	UT_EXPECT(fd >= 0);
	if (fd >= 0)
		sys_close(fd);
	UT_EXPECT_EQ(map_create(BPF_MAP_TYPE_PERCPU_ARRAY, 32769, 1, 0, ""), -E2BIG);
}

UTEST(failed_loads_leave_nothing)
{
	__u32 before[64], after[64];
	int n_before = prog_ids(before, 64);
	long probe = sys_dup(0);
	UT_ASSERT(probe >= 0);
	sys_close(probe);

	/* A name of 16 characters has no room for its end. */
	UT_EXPECT_EQ(load(return_zero(), 2, "sixteen_chars_ab", 16), -EINVAL);
	/* A program the verifier refuses, with the reason in the log. */
	struct bpf_insn bad[2];
	bad[0] = insn(BPF_ALU64 | BPF_MOV | BPF_X, 0, 2, 0, 0);
	bad[1] = insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0);
	UT_EXPECT_EQ(load(bad, 2, "", 0), -EACCES);
	UT_EXPECT(contains(log_buf, "R2 !read_ok"));
	/* A log the kernel cannot write fails the load. */
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
	attr.insns = (unsigned long)return_zero();
	attr.insn_cnt = 2;
	attr.log_level = 1;
	attr.log_size = 256;
	attr.log_buf = (unsigned long)FAULT;
	UT_EXPECT_EQ(bpf_cmd(BPF_PROG_LOAD, &attr), -EFAULT);
	/* Instructions the kernel cannot read. */
	attr.log_level = 0;
	attr.log_size = 0;
	attr.log_buf = 0;
	attr.insns = (unsigned long)FAULT;
	UT_EXPECT_EQ(bpf_cmd(BPF_PROG_LOAD, &attr), -EFAULT);
	/* An attribute block the kernel cannot read. */
	UT_EXPECT_EQ(bpf(BPF_PROG_LOAD, FAULT, 120), -EFAULT);

	int n_after = prog_ids(after, 64);
	UT_EXPECT_EQ(n_after, n_before);
	UT_EXPECT_EQ(memcmp(before, after, n_before * sizeof(__u32)), 0);
	long next = sys_dup(0);
	UT_EXPECT_EQ(next, probe);
	if (next >= 0)
		sys_close(next);
}

UTEST(information_about_other_files)
{
	struct bpf_prog_info pi;
	UT_EXPECT_EQ(info(999, &pi, sizeof(pi), 0), -EBADFD);
	long fd = sys_openat(AT_FDCWD, "/", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(info(fd, &pi, sizeof(pi), 0), -EINVAL);
	sys_close(fd);
}

static long write_file(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long r = sys_write(fd, text, strlen(text));
	sys_close(fd);
	return r;
}

/* The two settings under /proc/sys/kernel. */
UTEST(settings)
{
	static const char unpriv[] = "/proc/sys/kernel/unprivileged_bpf_disabled";
	static const char stats[] = "/proc/sys/kernel/bpf_stats_enabled";
	char text[16];
	UT_ASSERT(utest_mount_proc());
	UT_EXPECT_EQ(utest_read_file(unpriv, text, sizeof(text)), 2);
	UT_EXPECT_STREQ(text, "2\n");
	UT_EXPECT_EQ(write_file(unpriv, "3"), -EINVAL);
	UT_EXPECT_EQ(write_file(unpriv, "0"), 1);
	UT_EXPECT_EQ(utest_read_file(unpriv, text, sizeof(text)), 2);
	UT_EXPECT_STREQ(text, "0\n");
	UT_EXPECT_EQ(write_file(unpriv, "2"), 1);

	UT_EXPECT_EQ(utest_read_file(stats, text, sizeof(text)), 2);
	UT_EXPECT_STREQ(text, "0\n");
	UT_EXPECT_EQ(write_file(stats, "1"), 1);
	UT_EXPECT_EQ(utest_read_file(stats, text, sizeof(text)), 2);
	UT_EXPECT_STREQ(text, "1\n");
	UT_EXPECT_EQ(write_file(stats, "0"), 1);
}

/* Fields that choose a table entry or an object, at values past every
 * table: the word's top bit set (a negative enumeration, one that times
 * an entry's size wraps to the table itself, one a gigabyte past it), all
 * ones, and just past the largest type. */
static const __u32 huge_values[] = {0x80000000u, 0x90000000u, 0xffffffffu, 1000};

static void set_word(union bpf_attr *attr, unsigned long offset, __u32 value)
{
	memcpy((char *)attr + offset, &value, sizeof value);
}

#define AT(field) ((unsigned long)&((union bpf_attr *)0)->field)

static long link_with_attach_type(int prog, __u32 type)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.link_create.prog_fd = (__u32)prog;
	attr.link_create.attach_type = type;
	return bpf_cmd(BPF_LINK_CREATE, &attr);
}

UTEST(type_and_index_fields_past_every_table)
{
	long prog = load(return_zero(), 2, "t", 1);
	UT_ASSERT(prog >= 0);
	static const struct {
		int cmd;
		unsigned long at;
		long want;
		int prog_fd_at; /* 1: the program's descriptor goes there */
		unsigned long fd_at;
	} rows[] = {
		{BPF_MAP_CREATE, AT(map_type), -EINVAL, 0, 0},
		{BPF_PROG_LOAD, AT(prog_type), -EINVAL, 0, 0},
		{BPF_PROG_ATTACH, AT(attach_type), -EINVAL, 1, AT(attach_bpf_fd)},
		{BPF_PROG_DETACH, AT(attach_type), -EINVAL, 0, 0},
		{BPF_PROG_QUERY, AT(query.attach_type), -EINVAL, 0, 0},
		{BPF_LINK_CREATE, AT(link_create.attach_type), -EINVAL, 1, AT(link_create.prog_fd)},
		{BPF_ENABLE_STATS, AT(enable_stats.type), -EINVAL, 0, 0},
		{BPF_PROG_TEST_RUN, AT(test.cpu), -EINVAL, 1, AT(test.prog_fd)},
		{BPF_PROG_GET_FD_BY_ID, AT(prog_id), -ENOENT, 0, 0},
		{BPF_MAP_GET_FD_BY_ID, AT(map_id), -ENOENT, 0, 0},
		{BPF_BTF_GET_FD_BY_ID, AT(btf_id), -ENOENT, 0, 0},
		{BPF_LINK_GET_FD_BY_ID, AT(link_id), -ENOENT, 0, 0},
		{BPF_TASK_FD_QUERY, AT(task_fd_query.pid), -ENOENT, 0, 0},
	};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++)
		for (unsigned int v = 0; v < sizeof huge_values / sizeof huge_values[0]; v++) {
			union bpf_attr attr;
			static char packet[64];
			memset(&attr, 0, sizeof(attr));
			/* What the command needs besides the field. */
			if (rows[i].cmd == BPF_MAP_CREATE)
				attr.key_size = attr.value_size = attr.max_entries = 4;
			if (rows[i].cmd == BPF_PROG_LOAD) {
				attr.insns = (unsigned long)return_zero();
				attr.insn_cnt = 2;
			}
			if (rows[i].cmd == BPF_PROG_TEST_RUN) {
				attr.test.data_in = attr.test.data_out = (unsigned long)packet;
				attr.test.data_size_in = attr.test.data_size_out = sizeof packet;
			}
			if (rows[i].prog_fd_at)
				set_word(&attr, rows[i].fd_at, (__u32)prog);
			/* An ID of 1000 may be taken: the largest one is not. */
			__u32 value = huge_values[v];
			if (rows[i].want == -ENOENT && value == 1000)
				value = 0x7ffffffe;
			set_word(&attr, rows[i].at, value);
			long got = bpf_cmd(rows[i].cmd, &attr);
			if (got != rows[i].want)
				utest_fail(__FILE__, __LINE__, "bpf_cmd", "command %d, field at %lu = %#x: %ld != %ld",
					   rows[i].cmd, rows[i].at, value, got, rows[i].want);
		}
	/* The walks by ID start below the largest. */
	static const int next[] = {BPF_PROG_GET_NEXT_ID, BPF_MAP_GET_NEXT_ID, BPF_BTF_GET_NEXT_ID,
				   BPF_LINK_GET_NEXT_ID};
	for (unsigned int i = 0; i < sizeof next / sizeof next[0]; i++)
		for (unsigned int v = 0; v < 2; v++) {
			union bpf_attr attr;
			memset(&attr, 0, sizeof(attr));
			attr.start_id = huge_values[v];
			UT_EXPECT_EQ(bpf_cmd(next[i], &attr), -EINVAL);
		}
	/* The command itself. */
	static const int cmds[] = {-1, (int)0x80000000u, BPF_PROG_BIND_MAP + 1, 1000};
	for (unsigned int i = 0; i < sizeof cmds / sizeof cmds[0]; i++) {
		union bpf_attr attr;
		memset(&attr, 0, sizeof(attr));
		UT_EXPECT_EQ(bpf_cmd(cmds[i], &attr), -EINVAL);
	}
	/* An attach type the program must carry from its load. */
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = BPF_PROG_TYPE_CGROUP_SOCK;
	attr.insns = (unsigned long)return_zero();
	attr.insn_cnt = 2;
	for (unsigned int v = 0; v < sizeof huge_values / sizeof huge_values[0]; v++) {
		attr.expected_attach_type = huge_values[v];
		UT_EXPECT_EQ(bpf_cmd(BPF_PROG_LOAD, &attr), -EINVAL);
	}
	sys_close((int)prog);
}

/* An ordinary user's own socket filter, once the setting lets it load
 * one, names any attach type it likes for a link. */
static void user_link_types(int who, void *arg)
{
	(void)who;
	(void)arg;
	long prog = load(return_zero(), 2, "u", 1);
	UT_ASSERT(prog >= 0);
	for (unsigned int v = 0; v < sizeof huge_values / sizeof huge_values[0]; v++)
		UT_EXPECT_EQ(link_with_attach_type((int)prog, huge_values[v]), -EINVAL);
	sys_close((int)prog);
}

UTEST(an_ordinary_users_link_of_any_attach_type)
{
	static const char unpriv[] = "/proc/sys/kernel/unprivileged_bpf_disabled";
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(write_file(unpriv, "0") == 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, user_link_types, 0);
	UT_EXPECT_EQ(write_file(unpriv, "2"), 1);
}

#define USER 1000

/* Runs fn in a child as an ordinary user: its exit code, 0x100 | the
 * signal that ended it, or -1 when it has not ended after three seconds
 * (a task stuck in the kernel, which no signal ends). */
static int as_user(int (*fn)(void))
{
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(sys_setresuid(USER, USER, USER) ? 99 : fn());
	if (sys_failed(pid))
		return -2;
	for (int waited = 0; waited < 300; waited++) {
		int status = 0;
		long r = sys_wait4((int)pid, &status, WNOHANG, 0);
		if (r == pid)
			return (status & 0x7f) ? 0x100 | (status & 0x7f) : (status >> 8) & 0xff;
		if (r != 0)
			return -2;
		struct __kernel_timespec pause = {0, 10000000};
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, 0);
	}
	return -1;
}

/* A valid classic program of n instructions: loads, then the whole
 * packet kept.  2048 of them convert to a program larger than the
 * option-memory limit (10240 bytes). */
static struct sock_filter classic_insns[2048];

static struct sock_fprog classic(unsigned short n)
{
	for (unsigned short i = 0; i + 1 < n; i++) {
		struct sock_filter ld = BPF_STMT(BPF_LD | BPF_IMM, i);
		classic_insns[i] = ld;
	}
	struct sock_filter ret = BPF_STMT(BPF_RET | BPF_K, 0xffff);
	classic_insns[n - 1] = ret;
	struct sock_fprog prog = {n, classic_insns};
	return prog;
}

static long set_option(int fd, int option, unsigned short insns)
{
	if (!insns)
		return sys_setsockopt(fd, SOL_SOCKET, option, "\0\0\0\0", 4);
	struct sock_fprog prog = classic(insns);
	return sys_setsockopt(fd, SOL_SOCKET, option, &prog, sizeof(prog));
}

/* A UDP socket; with a port, a member of that port's reuseport group. */
static long udp_socket(unsigned short port)
{
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	if (fd < 0 || !port)
		return fd;
	int one = 1;
	struct sockaddr_in any;
	memset(&any, 0, sizeof(any));
	any.sin_family = AF_INET;
	any.sin_port = (unsigned short)(port << 8 | port >> 8);
	if (sys_setsockopt((int)fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) ||
	    sys_bind((int)fd, (struct sockaddr *)&any, sizeof(any))) {
		sys_close((int)fd);
		return -1;
	}
	return fd;
}

/* One option set (a program of insns instructions, or a word 0 when
 * insns is 0), or with READ_BACK the number of instructions the filter
 * reads back as, and what it gives. */
#define READ_BACK (-1)

struct filter_step {
	int option;
	unsigned short insns;
	long result;
};

static const struct filter_case {
	const char *name;
	unsigned short port;
	struct filter_step steps[4];
} filter_cases[] = {
	{"filter over the option-memory limit",
	 0,
	 {{SO_ATTACH_FILTER, 1, 0}, {SO_ATTACH_FILTER, 2048, -ENOMEM}, {READ_BACK, 0, 1}}},
	{"reuseport program on a socket in no group", 0, {{SO_ATTACH_REUSEPORT_CBPF, 1, -EINVAL}}},
	{"reuseport program over the option-memory limit", 6001, {{SO_ATTACH_REUSEPORT_CBPF, 2048, -ENOMEM}}},
	{"reuseport program replaced, then detached",
	 6002,
	 {{SO_ATTACH_REUSEPORT_CBPF, 1, 0},
	  {SO_ATTACH_REUSEPORT_CBPF, 2, 0},
	  {SO_DETACH_REUSEPORT_BPF, 0, 0},
	  {SO_DETACH_REUSEPORT_BPF, 0, -ENOENT}}},
};

static const struct filter_case *running_case;

/* 0, 1 without a socket, 10 + the step that gave something else. */
static int run_filter_case(void)
{
	long fd = udp_socket(running_case->port);
	if (fd < 0)
		return 1;
	for (int i = 0; i < 4 && running_case->steps[i].option; i++) {
		const struct filter_step *step = &running_case->steps[i];
		long r;
		if (step->option == READ_BACK) {
			int len = 0;
			r = sys_getsockopt((int)fd, SOL_SOCKET, SO_GET_FILTER, 0, &len);
			if (!r)
				r = len;
		} else {
			r = set_option((int)fd, step->option, step->insns);
		}
		if (r != step->result)
			return 10 + i;
	}
	return sys_close((int)fd) ? 2 : 0;
}

/* A program the call itself lets go (refused, replaced, detached): the
 * call answers, the socket closes and the process ends. */
UTEST(classic_programs_let_go_in_the_call)
{
	for (unsigned int i = 0; i < sizeof(filter_cases) / sizeof(filter_cases[0]); i++) {
		running_case = &filter_cases[i];
		int r = as_user(run_filter_case);
		if (r)
			utest_fail(__FILE__, __LINE__, filter_cases[i].name, "child gave %d", r);
	}
}

/* Computes for ns of the monotonic clock, asking it only between long
 * stretches of user-mode work: the ticks of that time come while the
 * processor runs this process in user mode. */
static void compute_for(long long ns)
{
	struct __kernel_timespec start, now;
	sys_clock_gettime(CLOCK_MONOTONIC, &start);
	do {
		for (volatile int i = 0; i < 100000; i++)
			;
		sys_clock_gettime(CLOCK_MONOTONIC, &now);
	} while ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec) < ns);
}

/* Programs let go after a grace period: a socket's filter replaced,
 * detached, and closed with its socket; a group's program freed with the
 * group.  Their callbacks run from the tick, while this process computes. */
static int let_go_after_a_grace_period(void)
{
	long filtered = udp_socket(0), member = udp_socket(6003);
	if (filtered < 0 || member < 0)
		return 1;
	if (set_option((int)filtered, SO_ATTACH_FILTER, 1) || set_option((int)filtered, SO_ATTACH_FILTER, 2) ||
	    set_option((int)filtered, SO_DETACH_FILTER, 0) || set_option((int)filtered, SO_ATTACH_FILTER, 1))
		return 2;
	if (set_option((int)member, SO_ATTACH_REUSEPORT_CBPF, 1))
		return 3;
	if (sys_close((int)filtered) || sys_close((int)member))
		return 4;
	compute_for(1000000000LL);
	return 0;
}

UTEST(classic_programs_let_go_after_a_grace_period)
{
	UT_ASSERT(utest_clock_runs());
	UT_EXPECT_EQ(as_user(let_go_after_a_grace_period), 0);
}
