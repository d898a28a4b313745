/* CPU maps through bpf(): creation limits and rights, the one slot of
 * this build written with a ring length (and a program for the slot's
 * thread, read back by ID), refused and emptied, and the slot's thread
 * "cpumap/0/map:<id>" coming and going with its entry. */
#include "bpf_fixture.h"
#include <ovrin/dirent.h>
#include <user/format.h>

struct cpumap_val {
	__u32 qsize;
	__u32 prog; /* a descriptor written, an ID read */
};

static long put(long map, __u32 key, __u32 qsize, __u32 prog, __u64 flags)
{
	struct cpumap_val v = {qsize, prog};
	return elem(BPF_MAP_UPDATE_ELEM, map, &key, &v, flags);
}

static long get(long map, __u32 key, struct cpumap_val *v)
{
	memset(v, 0xff, sizeof(*v));
	return elem(BPF_MAP_LOOKUP_ELEM, map, &key, v, 0);
}

static long xdp_prog(__u32 type, __u32 expected)
{
	struct bpf_insn p[2] = {
		{.code = BPF_ALU64 | BPF_MOV | BPF_K, .dst_reg = 0, .imm = 2},
		{.code = BPF_JMP | BPF_EXIT},
	};
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = type;
	attr.expected_attach_type = expected;
	attr.insns = (unsigned long)p;
	attr.insn_cnt = 2;
	attr.license = (unsigned long)"GPL";
	return bpf_cmd(BPF_PROG_LOAD, &attr);
}

static __u32 obj_id(long fd, int map)
{
	union {
		struct bpf_prog_info prog;
		struct bpf_map_info map;
	} info;
	memset(&info, 0, sizeof(info));
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.info.bpf_fd = (__u32)fd;
	attr.info.info_len = map ? sizeof(info.map) : sizeof(info.prog);
	attr.info.info = (unsigned long)&info;
	if (bpf_cmd(BPF_OBJ_GET_INFO_BY_FD, &attr))
		return 0;
	return map ? info.map.id : info.prog.id;
}

/* Whether a task named name is alive: its "comm" under /proc. */
static int task_named(const char *name)
{
	static char buf[2048] __attribute__((aligned(8)));
	long dir = sys_openat(AT_FDCWD, "/proc", O_RDONLY | O_DIRECTORY, 0);
	if (dir < 0)
		return -1;
	int found = 0;
	long n;
	while (!found && (n = sys_getdents64((int)dir, (struct dirent64 *)buf, sizeof(buf))) > 0) {
		for (long off = 0; off < n;) {
			const struct dirent64 *d = (const struct dirent64 *)(buf + off);
			off += d->d_reclen;
			if (d->d_name[0] < '1' || d->d_name[0] > '9')
				continue;
			char path[64], comm[32];
			user_snprintf(path, sizeof(path), "/proc/%s/comm", d->d_name);
			long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
			if (fd < 0)
				continue;
			long len = sys_read((int)fd, comm, sizeof(comm) - 1);
			sys_close((int)fd);
			if (len <= 0)
				continue;
			comm[len] = 0;
			if (comm[len - 1] == '\n')
				comm[len - 1] = 0;
			if (!strcmp(comm, name))
				found = 1;
		}
	}
	sys_close((int)dir);
	return found;
}

/* Waits a while for the thread to be there or gone. */
static int thread_is(const char *name, int alive)
{
	for (int tries = 0; tries < 200; tries++) {
		if (task_named(name) == alive)
			return 1;
		sys_sched_yield();
	}
	return 0;
}

UTEST(creation)
{
	static const struct {
		__u32 key_size, value_size, max_entries, flags;
		long err;
	} rows[] = {
		{4, 4, 1, 0, 0},
		{4, 8, 1, 0, 0},
		{4, 8, 2, 0, -E2BIG}, /* one processor */
		{4, 8, 1, BPF_F_RDONLY, -EINVAL},
		{4, 6, 1, 0, -EINVAL},
		{8, 8, 1, 0, -EINVAL},
		{4, 8, 0, 0, -EINVAL},
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		long fd = create(BPF_MAP_TYPE_CPUMAP, rows[i].key_size, rows[i].value_size, rows[i].max_entries,
				 rows[i].flags);
		if (rows[i].err)
			UT_EXPECT_EQ(fd, rows[i].err);
		else
			UT_EXPECT(fd >= 0);
		if (fd >= 0)
			sys_close((int)fd);
	}
}

UTEST(the_slot)
{
	UT_ASSERT(utest_mount_proc());
	unlimited_memlock();
	long map = create(BPF_MAP_TYPE_CPUMAP, 4, 8, 1, 0);
	long good = xdp_prog(BPF_PROG_TYPE_XDP, BPF_XDP_CPUMAP);
	long devmap_prog = xdp_prog(BPF_PROG_TYPE_XDP, BPF_XDP_DEVMAP);
	long filter = xdp_prog(BPF_PROG_TYPE_SOCKET_FILTER, 0);
	UT_ASSERT(map >= 0 && good >= 0 && devmap_prog >= 0 && filter >= 0);
	char thread[32];
	user_snprintf(thread, sizeof(thread), "cpumap/0/map:%u", obj_id(map, 1));
	thread[15] = 0; /* task names keep 15 characters */
	struct cpumap_val v;

	static const struct {
		const char *what;
		__u32 key, qsize;
		int prog; /* 1 good, 2 for device maps, 3 a socket filter, 4 closed */
		__u64 flags;
		long err;
	} refused[] = {
		{"a ring too long", 0, 16385, 0, BPF_ANY, -EOVERFLOW},
		{"slots always exist", 0, 64, 0, BPF_NOEXIST, -EEXIST},
		{"past the one processor", 1, 64, 0, BPF_ANY, -E2BIG},
		{"unknown flags", 0, 64, 0, 3, -EINVAL},
		{"a program for device maps", 0, 64, 2, BPF_ANY, -ENOMEM},
		{"not an XDP program", 0, 64, 3, BPF_ANY, -ENOMEM},
		{"not a program", 0, 64, 4, BPF_ANY, -ENOMEM},
	};
	long progs[] = {0, good, devmap_prog, filter, 999};
	for (unsigned i = 0; i < sizeof(refused) / sizeof(refused[0]); i++) {
		long r = put(map, refused[i].key, refused[i].qsize, (__u32)progs[refused[i].prog], refused[i].flags);
		if (r != refused[i].err)
			utest_fail(__FILE__, __LINE__, refused[i].what, "%ld != %ld", r, refused[i].err);
	}
	UT_EXPECT_EQ(get(map, 0, &v), -ENOENT);
	UT_EXPECT_EQ(task_named(thread), 0);

	UT_EXPECT_EQ(put(map, 0, 16384, 0, BPF_EXIST), 0);
	UT_EXPECT_EQ(get(map, 0, &v), 0);
	UT_EXPECT_EQ(v.qsize, 16384);
	UT_EXPECT_EQ(v.prog, 0);
	UT_EXPECT(thread_is(thread, 1));

	/* A new entry with a program replaces the first. */
	UT_EXPECT_EQ(put(map, 0, 32, (__u32)good, BPF_ANY), 0);
	UT_EXPECT_EQ(get(map, 0, &v), 0);
	UT_EXPECT_EQ(v.qsize, 32);
	UT_EXPECT_EQ(v.prog, obj_id(good, 0));
	UT_EXPECT(v.prog != 0);

	/* A ring of 0 empties the slot, and the thread ends. */
	UT_EXPECT_EQ(put(map, 0, 0, 0, BPF_ANY), 0);
	UT_EXPECT_EQ(get(map, 0, &v), -ENOENT);
	UT_EXPECT(thread_is(thread, 0));

	__u32 key = 1;
	UT_EXPECT_EQ(elem(BPF_MAP_DELETE_ELEM, map, &key, 0, 0), -EINVAL);
	key = 0;
	UT_EXPECT_EQ(put(map, 0, 8, 0, BPF_ANY), 0);
	UT_EXPECT_EQ(elem(BPF_MAP_DELETE_ELEM, map, &key, 0, 0), 0);
	UT_EXPECT_EQ(get(map, 0, &v), -ENOENT);

	/* The map's free takes its entry's thread along. */
	UT_EXPECT_EQ(put(map, 0, 8, 0, BPF_ANY), 0);
	UT_EXPECT(thread_is(thread, 1));
	sys_close((int)map);
	UT_EXPECT(thread_is(thread, 0));

	/* Four-byte values: the ring's length only. */
	long narrow = create(BPF_MAP_TYPE_CPUMAP, 4, 4, 1, 0);
	UT_ASSERT(narrow >= 0);
	__u32 qsize = 128, got = 0;
	UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, narrow, &key, &qsize, BPF_ANY), 0);
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, narrow, &key, &got, 0), 0);
	UT_EXPECT_EQ(got, 128);
	sys_close((int)narrow);

	sys_close((int)filter);
	sys_close((int)devmap_prog);
	sys_close((int)good);
}

static void refused(int who, void *arg)
{
	(void)who;
	long map = *(const long *)arg;
	UT_EXPECT_EQ(create(BPF_MAP_TYPE_CPUMAP, 4, 8, 1, 0), -EPERM);
	/* Given a map, the limits hold for them as for root. */
	UT_EXPECT_EQ(put(map, 0, 16385, 0, BPF_ANY), -EOVERFLOW);
	UT_EXPECT_EQ(put(map, 1, 64, 0, BPF_ANY), -E2BIG);
}

/* CPU maps need CAP_BPF, even while ordinary users may make maps. */
UTEST(rights)
{
	UT_ASSERT(utest_mount_proc());
	long map = create(BPF_MAP_TYPE_CPUMAP, 4, 8, 1, 0);
	UT_ASSERT(map >= 0);
	UT_ASSERT(write_sysctl("0") == 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, &map);
	UT_EXPECT_EQ(write_sysctl("2"), 1);
	sys_close((int)map);
}
