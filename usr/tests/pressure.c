/* Pressure-stall files: what /proc/pressure and a cgroup's pressure files
 * read, the triggers a write sets up (one per open file, gone with it),
 * poll on them, and who may write them.  Booted with "psi=0" the /proc
 * files are gone and the cgroup files refuse; the other cases skip. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/signal.h>
#include <ovrin/poll.h>
#include <ovrin/stat.h>
#include <ovrin/time.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define CG "/pcg"

static char buf[1024];

static const char *read_text(const char *path)
{
	long n = utest_read_file(path, buf, sizeof buf);
	if (n < 0)
		user_snprintf(buf, sizeof buf, "error %ld", n);
	return buf;
}

/* Every line is "some|full avg10=N.NN avg60=N.NN avg300=N.NN total=N". */
static int well_formed(const char *text, const char *kinds)
{
	for (const char *k = kinds; *k; k++) {
		const char *word = *k == 's' ? "some avg10=" : "full avg10=";
		if (strncmp(text, word, strlen(word)))
			return 0;
		const char *fields[] = {" avg60=", " avg300=", " total="};
		const char *p = text + strlen(word);
		for (int f = 0; f < 4; f++) {
			int digits = 0;
			while (*p >= '0' && *p <= '9')
				p++, digits++;
			if (!digits)
				return 0;
			if (f < 3) {
				if (p[0] != '.' || p[1] < '0' || p[1] > '9' || p[2] < '0' || p[2] > '9')
					return 0;
				p += 3;
				if (strncmp(p, fields[f], strlen(fields[f])))
					return 0;
				p += strlen(fields[f]);
			}
		}
		if (*p != '\n')
			return 0;
		text = p + 1;
	}
	return *text == '\0';
}

/* The first read's result: an error, or the byte count. */
static long first_read(const char *path)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_read((int)fd, buf, sizeof buf);
	sys_close((int)fd);
	return n;
}

static int off_checked, off;

/* Whether the kernel was booted with pressure accounting off. */
static int psi_off(void)
{
	if (!off_checked) {
		static char cmdline[512];
		off_checked = 1;
		utest_mount_proc();
		if (utest_read_file("/proc/cmdline", cmdline, sizeof cmdline) > 0)
			for (const char *p = cmdline; *p && !off; p++)
				off = !strncmp(p, "psi=0", 5) && (p == cmdline || p[-1] == ' ');
	}
	return off;
}

static int cg_mounted;

static int mount_cg(void)
{
	if (!cg_mounted) {
		sys_mkdirat(AT_FDCWD, CG, 0755);
		cg_mounted = sys_mount("none", CG, "cgroup2", 0, 0) == 0;
		sys_mkdirat(AT_FDCWD, CG "/g", 0755);
	}
	return cg_mounted;
}

UTEST(the_system_files_read_some_and_full_lines)
{
	if (psi_off())
		return;
	UT_EXPECT(well_formed(read_text("/proc/pressure/io"), "sf"));
	UT_EXPECT(well_formed(read_text("/proc/pressure/memory"), "sf"));
	UT_EXPECT(well_formed(read_text("/proc/pressure/cpu"), "s"));
}

UTEST(a_cgroups_files_read_like_the_systems)
{
	if (psi_off())
		return;
	UT_ASSERT(mount_cg());
	const char *names[] = {"io", "memory", "cpu"};
	for (int i = 0; i < 3; i++) {
		char path[64];
		user_snprintf(path, sizeof path, CG "/g/%s.pressure", names[i]);
		UT_EXPECT(well_formed(read_text(path), i == 2 ? "s" : "sf"));
		user_snprintf(path, sizeof path, CG "/%s.pressure", names[i]);
		UT_EXPECT(well_formed(read_text(path), i == 2 ? "s" : "sf"));
	}
}

/* Each text on a fresh open of the file: what the write returns.  Only 31
 * bytes of a /proc write are kept, the last one cut for the terminator. */
UTEST(trigger_texts_on_the_proc_files)
{
	if (psi_off())
		return;
	struct row {
		const char *file, *text;
		long result; /* 0: the text's length */
	} rows[] = {
		{"memory", "some 150000 1000000\n", 0},
		{"memory", "some 150000 1000000", -EINVAL}, /* window 100000 */
		{"io", "full 500000 500000\n", 0},
		{"cpu", "some 10000 1000000\n", 0},
		{"cpu", "full 10000 1000000\n", -EINVAL},
		{"memory", "some 1 10000001\n", -EINVAL},
		{"memory", "some 0 1000000\n", -EINVAL},
		{"memory", "some 1000001 1000000\n", -EINVAL},
		{"memory", "nothing\n", -EINVAL},
		{"memory", "some 150000             1000000\n", 0},
		{"memory", "some 150000              1000000\n", -EINVAL},
	};
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		char path[40];
		user_snprintf(path, sizeof path, "/proc/pressure/%s", rows[i].file);
		long fd = sys_openat(AT_FDCWD, path, O_RDWR, 0);
		UT_ASSERT(fd >= 0);
		long want = rows[i].result ? rows[i].result : (long)strlen(rows[i].text);
		long got = sys_write((int)fd, rows[i].text, strlen(rows[i].text));
		if (got != want)
			utest_fail(__FILE__, __LINE__, "write", "row %u: %ld, not %ld", i, got, want);
		sys_close((int)fd);
	}
	long fd = sys_openat(AT_FDCWD, "/proc/pressure/memory", O_RDWR, 0);
	UT_EXPECT_EQ(sys_write((int)fd, "", 0), -EINVAL);
	sys_close((int)fd);
}

/* One trigger per open file; a file without one polls as an error; one
 * with a trigger and no stall has nothing to report. */
static void one_trigger_per_open_file(const char *path)
{
	const char *text = "some 150000 1000000\n";
	long fd = sys_openat(AT_FDCWD, path, O_RDWR, 0);
	UT_ASSERT(fd >= 0);
	struct pollfd pfd = {.fd = (int)fd, .events = POLLPRI};
	struct __kernel_timespec zero = {0, 0};
	UT_EXPECT_EQ(syscall5(__NR_ppoll, __SC(&pfd), 1, __SC(&zero), 0, 0), 1);
	UT_EXPECT_EQ(pfd.revents, POLLPRI | POLLERR);
	UT_EXPECT_EQ(sys_write((int)fd, text, strlen(text)), (long)strlen(text));
	UT_EXPECT_EQ(sys_write((int)fd, text, strlen(text)), -EBUSY);
	pfd.revents = 0;
	UT_EXPECT_EQ(syscall5(__NR_ppoll, __SC(&pfd), 1, __SC(&zero), 0, 0), 0);
	long again = sys_openat(AT_FDCWD, path, O_RDWR, 0);
	UT_EXPECT_EQ(sys_write((int)again, text, strlen(text)), (long)strlen(text));
	sys_close((int)again);
	sys_close((int)fd);
}

UTEST(one_trigger_per_open_file)
{
	if (psi_off())
		return;
	one_trigger_per_open_file("/proc/pressure/memory");
	UT_ASSERT(mount_cg());
	one_trigger_per_open_file(CG "/g/memory.pressure");
	one_trigger_per_open_file(CG "/io.pressure");
}

static void cannot_set_a_trigger(int who __attribute__((unused)), void *arg __attribute__((unused)))
{
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, "/proc/pressure/memory", O_WRONLY, 0), -EACCES);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, "/proc/pressure/cpu", O_RDWR, 0), -EACCES);
	/* Reading stays open to all. */
	UT_EXPECT(well_formed(read_text("/proc/pressure/memory"), "sf"));
}

UTEST(only_the_administrator_sets_system_triggers)
{
	if (psi_off())
		return;
	utest_unprivileged(UTEST_UNPRIVILEGED, cannot_set_a_trigger, 0);
}

UTEST(switched_off_the_files_are_gone_or_refuse)
{
	if (!psi_off())
		return;
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, "/proc/pressure/memory", O_RDONLY, 0), -ENOENT);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, "/proc/pressure", O_RDONLY, 0), -ENOENT);
	UT_ASSERT(mount_cg());
	UT_EXPECT_EQ(first_read(CG "/g/memory.pressure"), -EOPNOTSUPP);
	UT_EXPECT_EQ(first_read(CG "/cpu.pressure"), -EOPNOTSUPP);
	long fd = sys_openat(AT_FDCWD, CG "/g/io.pressure", O_RDWR, 0);
	UT_EXPECT_EQ(sys_write((int)fd, "some 150000 1000000\n", 20), -EOPNOTSUPP);
	sys_close((int)fd);
}

/* Booted with "mem=32M" (no swap): children that touch memory without end
 * make the allocator reclaim (each for well under a millisecond: nothing
 * here can be reclaimed) until the out-of-memory killer ends them, and a
 * "some" memory trigger of 100 us in a 500 ms window fires. */
static int small_memory(void)
{
	static char cmdline[512];
	utest_mount_proc();
	if (utest_read_file("/proc/cmdline", cmdline, sizeof cmdline) <= 0)
		return 0;
	for (const char *p = cmdline; *p; p++)
		if (!strncmp(p, "mem=32M", 7) && (p == cmdline || p[-1] == ' '))
			return 1;
	return 0;
}

static void hog_memory(void)
{
	for (;;) {
		long a = sys_mmap2(0, 1024 * 1024, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (a < 0 && a > -4096)
			sys_exit(1);
		for (long off = 0; off < 1024 * 1024; off += 4096)
			((volatile char *)a)[off] = 1;
	}
}

UTEST(a_memory_trigger_fires_after_a_reclaim_stall)
{
	if (psi_off() || !small_memory())
		return;
	long fd = sys_openat(AT_FDCWD, "/proc/pressure/memory", O_RDWR, 0);
	UT_ASSERT(fd >= 0);
	UT_ASSERT(sys_write((int)fd, "some 100 500000\n", 16) == 16);
	/* Nothing has stalled yet. */
	struct pollfd pfd = {.fd = (int)fd, .events = POLLPRI};
	struct __kernel_timespec zero = {0, 0}, ten = {3, 0};
	UT_EXPECT_EQ(syscall5(__NR_ppoll, __SC(&pfd), 1, __SC(&zero), 0, 0), 0);
	/* Hogs one after another: the monitor starts its window at the
	 * first stall it sees, so the later ones are what it measures. */
	long pid = sys_fork();
	if (pid == 0) {
		for (;;) {
			long hog = sys_fork();
			if (hog == 0)
				hog_memory();
			sys_wait4((int)hog, 0, 0, 0);
			struct __kernel_timespec t = {0, 20 * 1000000};
			sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &t, 0);
		}
	}
	UT_ASSERT(pid > 0);
	pfd.revents = 0;
	UT_EXPECT_EQ(syscall5(__NR_ppoll, __SC(&pfd), 1, __SC(&ten), 0, 0), 1);
	UT_EXPECT_EQ(pfd.revents, POLLPRI);
	sys_kill((int)pid, SIGKILL);
	int status = 0;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status & 0x7f, SIGKILL);
	const char *text = read_text("/proc/pressure/memory");
	/* The stall is in the "some" total. */
	const char *total = strchr(text, 't');
	UT_EXPECT(total && strncmp(total, "total=0\n", 8) != 0);
	sys_close((int)fd);
}
