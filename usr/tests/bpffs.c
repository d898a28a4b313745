/* The BPF file system: mounts and their mode, pinning maps and programs
 * under it (not elsewhere, not twice), getting them back by path (also
 * through a symbolic link), a pinned map that outlives its descriptors
 * until its last name goes, names with dots, files that do not open, the
 * text a pinned map whose values BTF describes reads as, and what
 * ordinary users may not do.  "bpffs btf-map PATH" leaves a map described
 * by BTF pinned at PATH, for bpftool to list and dump its types. */
#include "bpf_fixture.h"
#include <ovrin/btf.h>
#include <ovrin/stat.h>
#include <ovrin/time.h>
#include <user/format.h>

#define ROOT "/bpffs"

static long pin(long fd, const char *path)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.bpf_fd = (__u32)fd;
	attr.pathname = (unsigned long)path;
	return bpf_cmd(BPF_OBJ_PIN, &attr);
}

static long get(const char *path, __u32 flags)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.pathname = (unsigned long)path;
	attr.file_flags = flags;
	return bpf_cmd(BPF_OBJ_GET, &attr);
}

static __u32 map_id(long fd)
{
	struct bpf_map_info info;
	memset(&info, 0, sizeof(info));
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.info.bpf_fd = (__u32)fd;
	attr.info.info_len = sizeof(info);
	attr.info.info = (unsigned long)&info;
	return bpf_cmd(BPF_OBJ_GET_INFO_BY_FD, &attr) ? 0 : info.id;
}

static long map_by_id(__u32 id)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_id = id;
	return bpf_cmd(BPF_MAP_GET_FD_BY_ID, &attr);
}

static unsigned root_mode(const char *path)
{
	struct stat64 st;
	if (sys_fstatat64(AT_FDCWD, path, &st, 0))
		return 0;
	return st.st_mode;
}

/* Whether /proc/mounts has a line of a BPF file system on path with
 * text among its options; -1 when there is none. */
static int mount_line_has(const char *path, const char *text)
{
	static char mounts[4096];
	if (utest_read_file("/proc/mounts", mounts, sizeof(mounts)) <= 0)
		return -1;
	unsigned long plen = strlen(path), tlen = strlen(text);
	for (const char *line = mounts; *line;) {
		const char *end = strchr(line, '\n');
		if (!end)
			break;
		const char *at = strchr(line, ' ');
		if (at && at < end && !strncmp(at + 1, path, plen) && !strncmp(at + 1 + plen, " bpf ", 5)) {
			for (const char *p = line; p + tlen <= end; p++)
				if (!strncmp(p, text, tlen))
					return 1;
			return 0;
		}
		line = end + 1;
	}
	return -1;
}

static int mounted;

/* The file system on ROOT, once per program. */
static int bpffs(void)
{
	if (mounted)
		return 1;
	unlimited_memlock();
	sys_mkdirat(AT_FDCWD, ROOT, 0755);
	mounted = sys_mount("bpf", ROOT, "bpf", 0, 0) == 0;
	return mounted;
}

UTEST(mounts_and_their_mode)
{
	UT_ASSERT(utest_mount_proc());
	static const struct {
		const char *path, *options;
		unsigned mode;
		const char *shown;
	} rows[] = {
		{"/bpf1", 0, S_IFDIR | 01777, 0},
		{"/bpf2", "mode=700", S_IFDIR | 01700, "mode=700"},
		{"/bpf3", "mode=0755,gid=5,no_such_option", S_IFDIR | 01755, "mode=755"},
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		sys_mkdirat(AT_FDCWD, rows[i].path, 0755);
		UT_EXPECT_EQ(sys_mount("bpf", rows[i].path, "bpf", 0, rows[i].options), 0);
		UT_EXPECT_EQ(root_mode(rows[i].path), rows[i].mode);
		if (rows[i].shown)
			UT_EXPECT_EQ(mount_line_has(rows[i].path, rows[i].shown), 1);
		else
			UT_EXPECT_EQ(mount_line_has(rows[i].path, "mode="), 0);
	}
	sys_mkdirat(AT_FDCWD, "/bpf4", 0755);
	UT_EXPECT_EQ(sys_mount("bpf", "/bpf4", "bpf", 0, "mode=8"), -EINVAL);
	/* The file system's number. */
	struct statfs64 {
		__u32 f_type;
		__u32 rest[21];
	} sfs;
	UT_EXPECT_EQ(syscall3(__NR_statfs64, __SC("/bpf1"), sizeof(sfs), __SC(&sfs)), 0);
	UT_EXPECT_EQ(sfs.f_type, 0xcafe4a11u);
}

UTEST(pinning_and_getting)
{
	UT_ASSERT(bpffs());
	long map = create(BPF_MAP_TYPE_HASH, 4, 8, 4, 0);
	UT_ASSERT(map >= 0);
	__u32 id = map_id(map);
	UT_EXPECT_EQ(pin(map, ROOT "/m"), 0);
	UT_EXPECT_EQ(pin(map, ROOT "/m"), -EEXIST);
	UT_EXPECT_EQ(pin(map, "/not_bpf"), -EPERM);
	UT_EXPECT_EQ(pin(map, ROOT "/no_dir/m"), -ENOENT);
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	UT_EXPECT_EQ(pin(p[0], ROOT "/pipe"), -EINVAL);
	UT_EXPECT_EQ(get(ROOT, 0), -EACCES);
	UT_EXPECT_EQ(get(ROOT "/missing", 0), -ENOENT);
	UT_EXPECT_EQ(get(ROOT "/m", BPF_F_RDONLY | BPF_F_WRONLY), -EINVAL);
	/* The pinned file itself opens as nothing. */
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, ROOT "/m", O_RDONLY, 0), -EIO);

	long again = get(ROOT "/m", 0);
	UT_ASSERT(again >= 0);
	UT_EXPECT_EQ(map_id(again), id);
	__u32 key = 1;
	__u64 v = 7;
	UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, again, &key, &v, BPF_ANY), 0);
	/* Read-only: the descriptor refuses writes. */
	long ro = get(ROOT "/m", BPF_F_RDONLY);
	UT_ASSERT(ro >= 0);
	UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, ro, &key, &v, BPF_ANY), -EPERM);
	v = 0;
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, ro, &key, &v, 0), 0);
	UT_EXPECT_EQ(v, 7);

	/* Directories, names with dots, a symbolic link. */
	UT_EXPECT_EQ(sys_mkdirat(AT_FDCWD, ROOT "/dir", 0755), 0);
	UT_EXPECT_EQ(sys_mkdirat(AT_FDCWD, ROOT "/a.b", 0755), -EPERM);
	UT_EXPECT_EQ(pin(map, ROOT "/dir/m.1"), -EPERM);
	UT_EXPECT_EQ(pin(map, ROOT "/dir/m"), 0);
	UT_EXPECT_EQ(syscall3(__NR_symlinkat, __SC(ROOT "/dir/m"), AT_FDCWD, __SC(ROOT "/link")), 0);
	long via = get(ROOT "/link", 0);
	UT_EXPECT(via >= 0);
	UT_EXPECT_EQ(map_id(via), id);
	struct stat64 st;
	UT_EXPECT_EQ(sys_fstatat64(AT_FDCWD, ROOT "/dir/m", &st, 0), 0);
	UT_EXPECT_EQ(st.st_mode, S_IFREG | 0600);

	/* A program too. */
	static const struct bpf_insn ret0[] = {
		{.code = BPF_ALU64 | BPF_MOV | BPF_K, .dst_reg = 0},
		{.code = BPF_JMP | BPF_EXIT},
	};
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
	attr.insns = (unsigned long)ret0;
	attr.insn_cnt = 2;
	attr.license = (unsigned long)"GPL";
	long prog = bpf_cmd(BPF_PROG_LOAD, &attr);
	UT_ASSERT(prog >= 0);
	UT_EXPECT_EQ(pin(prog, ROOT "/dir/p"), 0);
	long prog2 = get(ROOT "/dir/p", 0);
	UT_EXPECT(prog2 >= 0);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, ROOT "/dir/p", O_RDONLY, 0), -EIO);

	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, ROOT "/link", 0), 0);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, ROOT "/dir/m", 0), 0);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, ROOT "/dir/p", 0), 0);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, ROOT "/dir", AT_REMOVEDIR), 0);
	sys_close((int)prog);
	sys_close((int)prog2);
	sys_close((int)via);
	sys_close((int)ro);
	sys_close((int)again);
	sys_close(p[0]);
	sys_close(p[1]);
	sys_close((int)map);
}

/* Type information of "int" (type 1) and struct pair { int a; int b; }
 * (type 2). */
static long btf_pair(void)
{
	static const struct {
		struct btf_header hdr;
		__u32 types[4 + 3 + 6];
		char strings[14];
	} __attribute__((packed)) blob = {
		.hdr = {.magic = BTF_MAGIC,
			.version = BTF_VERSION,
			.hdr_len = sizeof(struct btf_header),
			.type_off = 0,
			.type_len = 52,
			.str_off = 52,
			.str_len = 14},
		.types = {1, BTF_INFO_ENC(BTF_KIND_INT, 0, 0), 4, (BTF_INT_SIGNED << 24) | 32, 5,
			  BTF_INFO_ENC(BTF_KIND_STRUCT, 0, 2), 8, 10, 1, 0, 12, 1, 32},
		.strings = "\0int\0pair\0a\0b",
	};
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.btf = (unsigned long)&blob;
	attr.btf_size = sizeof(blob);
	return bpf_cmd(BPF_BTF_LOAD, &attr);
}

/* A hash map "typed" of int keys and pair values, pinned at path; the pin
 * keeps it and its BTF after the program exits. */
static int pin_typed_map(const char *path)
{
	long btf = btf_pair();
	if (btf < 0) {
		user_printf("bpffs: BTF load: %ld\n", btf);
		return 1;
	}
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_type = BPF_MAP_TYPE_HASH;
	attr.key_size = 4;
	attr.value_size = 8;
	attr.max_entries = 4;
	attr.btf_fd = (__u32)btf;
	attr.btf_key_type_id = 1;
	attr.btf_value_type_id = 2;
	memcpy(attr.map_name, "typed", 6);
	long map = bpf_cmd(BPF_MAP_CREATE, &attr);
	long r = map < 0 ? map : pin(map, path);
	if (r)
		user_printf("bpffs: map: %ld\n", r);
	return r ? 1 : 0;
}

#define WARNINGS "# WARNING!! The output is for debug purpose only\n# WARNING!! The output format will change\n"

/* Reading a pinned map whose keys and values are "int"s: two warning
 * lines, then each element as its kind prints it. */
UTEST(a_pinned_map_with_btf_prints_its_elements)
{
	UT_ASSERT(bpffs());
	long btf = btf_int();
	UT_ASSERT(btf >= 0);
	static const struct {
		__u32 type, entries;
		int stored; /* whether key 1 gets -5 */
		const char *text;
	} rows[] = {
		{BPF_MAP_TYPE_HASH, 4, 0, WARNINGS},
		{BPF_MAP_TYPE_HASH, 4, 1, WARNINGS "1: -5\n"},
		{BPF_MAP_TYPE_LRU_HASH, 4, 1, WARNINGS "1: -5\n"},
		{BPF_MAP_TYPE_PERCPU_HASH, 4, 1, WARNINGS "1: {\n\tcpu0: -5\n}\n"},
		{BPF_MAP_TYPE_ARRAY, 2, 1, WARNINGS "0: 0\n1: -5\n"},
		{BPF_MAP_TYPE_PERCPU_ARRAY, 2, 1, WARNINGS "0: {\n\tcpu0: 0\n}\n1: {\n\tcpu0: -5\n}\n"},
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		union bpf_attr attr;
		memset(&attr, 0, sizeof(attr));
		attr.map_type = rows[i].type;
		attr.key_size = 4;
		attr.value_size = 4;
		attr.max_entries = rows[i].entries;
		attr.btf_fd = (__u32)btf;
		attr.btf_key_type_id = 1;
		attr.btf_value_type_id = 1;
		long map = bpf_cmd(BPF_MAP_CREATE, &attr);
		UT_ASSERT(map >= 0);
		/* One slice per possible CPU, value_size rounded up to 8. */
		__s32 value[2] = {-5, 0};
		__u32 key = 1;
		if (rows[i].stored)
			UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, map, &key, value, BPF_ANY), 0);
		UT_EXPECT_EQ(pin(map, ROOT "/dump"), 0);
		static char text[512];
		memset(text, 0, sizeof(text));
		long n = utest_read_file(ROOT "/dump", text, sizeof(text));
		if (n != (long)strlen(rows[i].text) || strcmp(text, rows[i].text))
			utest_fail(__FILE__, __LINE__, "the text", "row %u: %ld bytes \"%s\"", i, n, text);
		UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, ROOT "/dump", 0), 0);
		sys_close((int)map);
	}
	sys_close((int)btf);
}

/* A pinned map lives without descriptors; once its last name goes too,
 * it is freed and its ID finds nothing. */
UTEST(a_pin_keeps_a_map_alive)
{
	UT_ASSERT(bpffs());
	UT_ASSERT(utest_clock_runs());
	long map = create(BPF_MAP_TYPE_ARRAY, 4, 8, 2, 0);
	UT_ASSERT(map >= 0);
	__u32 id = map_id(map);
	UT_EXPECT_EQ(pin(map, ROOT "/kept"), 0);
	UT_EXPECT_EQ(syscall5(__NR_linkat, AT_FDCWD, __SC(ROOT "/kept"), AT_FDCWD, __SC(ROOT "/kept2"), 0), 0);
	sys_close((int)map);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, ROOT "/kept", 0), 0);
	/* One name left: still there. */
	long byid = map_by_id(id);
	UT_EXPECT(byid >= 0);
	sys_close((int)byid);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, ROOT "/kept2", 0), 0);
	/* The inode goes after a grace period, the map after it. */
	long r = 0;
	for (int i = 0; i < 100; i++) {
		r = map_by_id(id);
		if (r < 0)
			break;
		sys_close((int)r);
		struct __kernel_timespec t = {.tv_sec = 0, .tv_nsec = 10 * 1000 * 1000};
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &t, 0);
	}
	UT_EXPECT_EQ(r, -ENOENT);
}

static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	sys_mkdirat(AT_FDCWD, "/tmp_bpf_user", 0755);
	UT_EXPECT_EQ(sys_mount("bpf", "/tmp_bpf_user", "bpf", 0, 0), -EPERM);
	/* The pinned file is its owner's alone. */
	UT_EXPECT_EQ(get(ROOT "/private", 0), -EACCES);
	UT_EXPECT_EQ(get(ROOT "/private", BPF_F_RDONLY), -EACCES);
}

UTEST(what_ordinary_users_may_not_do)
{
	UT_ASSERT(bpffs());
	UT_ASSERT(utest_mount_proc());
	long map = create(BPF_MAP_TYPE_ARRAY, 4, 8, 2, 0);
	UT_ASSERT(map >= 0);
	UT_EXPECT_EQ(pin(map, ROOT "/private"), 0);
	UT_ASSERT(write_sysctl("0") == 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
	UT_EXPECT_EQ(write_sysctl("2"), 1);
	sys_unlinkat(AT_FDCWD, ROOT "/private", 0);
	sys_close((int)map);
}

int main(int argc, char **argv, char **envp)
{
	(void)envp;
	if (argc > 2 && !strcmp(argv[1], "btf-map"))
		return pin_typed_map(argv[2]);
	return utest_run(argc > 0 ? argv[0] : 0);
}
