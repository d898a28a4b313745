/* What debugfs holds once the system has started: the directories the
 * core-level initcalls make there (the component framework's and the
 * operating points'), which exist only when debugfs is ready before them,
 * and the boot memory map under "memblock", whose memory regions are the
 * System RAM of /proc/iomem and whose reservations cover the kernel. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/stat.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DBG "/debugfs_views.d"

/* Mounted for one case: the other programs of a run see the mount tables
 * they expect. */
static int mount_debugfs(void)
{
	sys_mkdirat(AT_FDCWD, DBG, 0755);
	return sys_mount("none", DBG, "debugfs", 0, 0) == 0;
}

static void unmount_debugfs(void)
{
	syscall2(__NR_umount, __SC(DBG), 0);
}

static long mode_of(const char *path)
{
	struct stat64 st;
	long r = sys_fstatat64(AT_FDCWD, path, &st, 0);
	return r ? r : (long)st.st_mode;
}

UTEST(core_level_directories_exist)
{
	UT_ASSERT(mount_debugfs());
	static const char *const dirs[] = {DBG "/device_component", DBG "/opp", DBG "/memblock"};
	for (unsigned i = 0; i < sizeof dirs / sizeof dirs[0]; i++) {
		long mode = mode_of(dirs[i]);
		UT_EXPECT(mode > 0 && S_ISDIR(mode));
	}
	UT_EXPECT_EQ(mode_of(DBG "/memblock/memory"), (long)(S_IFREG | 0444));
	UT_EXPECT_EQ(mode_of(DBG "/memblock/reserved"), (long)(S_IFREG | 0444));
	unmount_debugfs();
}

static unsigned long hex(const char *p, const char **end)
{
	unsigned long v = 0;
	for (;; p++) {
		int d = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : -1;
		if (d < 0)
			break;
		v = v * 16 + (unsigned long)d;
	}
	if (end)
		*end = p;
	return v;
}

static char iomem[8192], map[65536];

/* The top-level ranges of /proc/iomem named name, as memblock would print
 * them ("%4d: 0x%08lx..0x%08lx\n"), into out. */
static void iomem_as_map(const char *name, char *out, long size)
{
	long used = 0;
	int n = 0;
	for (const char *l = iomem; *l;) {
		const char *nl = strchr(l, '\n');
		const char *p;
		unsigned long start = hex(l, &p), end = *p == '-' ? hex(p + 1, &p) : 0;
		__kernel_size_t len = strlen(name);
		if (*l != ' ' && !strncmp(p, " : ", 3) && !strncmp(p + 3, name, len) && p[3 + len] == '\n')
			used += user_snprintf(out + used, (__SIZE_TYPE__)(size - used), "%4d: 0x%08lx..0x%08lx\n", n++,
					      start, end);
		if (!nl)
			break;
		l = nl + 1;
	}
}

UTEST(memblock_memory_is_the_system_ram)
{
	UT_ASSERT(mount_debugfs() && utest_mount_proc());
	UT_ASSERT(utest_read_file("/proc/iomem", iomem, sizeof iomem) > 0);
	static char want[1024];
	iomem_as_map("System RAM", want, sizeof want);
	UT_ASSERT(want[0] != 0);
	UT_ASSERT(utest_read_file(DBG "/memblock/memory", map, sizeof map) > 0);
	UT_EXPECT_STREQ(map, want);
	unmount_debugfs();
}

/* Every line of "reserved" is a region in the format, in address order, and
 * one of them holds the end of the kernel's code. */
UTEST(memblock_reserved_holds_the_kernel)
{
	UT_ASSERT(mount_debugfs() && utest_mount_proc());
	UT_ASSERT(utest_read_file("/proc/iomem", iomem, sizeof iomem) > 0);
	unsigned long code = 0;
	for (const char *l = iomem; *l;) {
		const char *p = l;
		while (*p == ' ')
			p++;
		const char *q;
		hex(p, &q);
		if (!strncmp(q, "-", 1)) {
			unsigned long end = hex(q + 1, &q);
			if (!strncmp(q, " : Kernel code\n", 15))
				code = end;
		}
		const char *nl = strchr(l, '\n');
		if (!nl)
			break;
		l = nl + 1;
	}
	UT_ASSERT(code != 0);
	UT_ASSERT(utest_read_file(DBG "/memblock/reserved", map, sizeof map) > 0);
	int n = 0, holds = 0;
	unsigned long last_end = 0;
	for (const char *l = map; *l; n++) {
		char head[8];
		user_snprintf(head, sizeof head, "%4d: ", n);
		UT_ASSERT(!strncmp(l, head, 6));
		UT_ASSERT(!strncmp(l + 6, "0x", 2));
		const char *p;
		unsigned long base = hex(l + 8, &p);
		UT_ASSERT(p == l + 16 && !strncmp(p, "..0x", 4));
		unsigned long end = hex(p + 4, &p);
		UT_ASSERT(*p == '\n' && p == l + 28);
		UT_EXPECT(base <= end);
		UT_EXPECT(n == 0 || base > last_end);
		if (base <= code && code <= end)
			holds = 1;
		last_end = end;
		l = p + 1;
	}
	UT_EXPECT(n > 0);
	UT_EXPECT(holds);
	unmount_debugfs();
}
