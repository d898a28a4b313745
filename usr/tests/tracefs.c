/* Tracing's control files, markers, readers and saved names as a program
 * sees them; booted with tracing's boot options, what they set up; nobody
 * and root of a new user namespace may change none of it; event formats
 * with the image's constants as numbers. */
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mount.h>
#include <ovrin/time.h>
#include <ovrin/unistd.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define TR "/tr"

static char cmdline[512];

static int contains(const char *hay, const char *needle)
{
	for (unsigned long n = strlen(needle); *hay; hay++)
		if (!strncmp(hay, needle, n))
			return 1;
	return 0;
}

static int mounted(void)
{
	static int done;
	if (!done) {
		sys_mkdirat(AT_FDCWD, TR, 0755);
		/* Under /init another test program may have mounted it. */
		static char probe[8];
		done = sys_mount("none", TR, "tracefs", 0, 0) == 0 ||
				       utest_read_file(TR "/tracing_on", probe, sizeof probe) > 0
			       ? 1
			       : -1;
		if (utest_mount_proc())
			utest_read_file("/proc/cmdline", cmdline, sizeof cmdline);
	}
	return done == 1;
}

static long write_n(const char *path, const void *text, unsigned long n, int flags)
{
	long fd = sys_openat(AT_FDCWD, path, flags, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, text, n);
	sys_close((int)fd);
	return r;
}

static long write_file(const char *path, const char *text)
{
	return write_n(path, text, strlen(text), O_WRONLY);
}

static const char *read_text(const char *path)
{
	static char buf[8192];
	long n = utest_read_file(path, buf, sizeof buf);
	if (n < 0)
		buf[0] = 0;
	return buf;
}

/* The image's eval maps were applied as tracing came up: an event's
 * format gives the numbers of the constants its source names. */
UTEST(event_formats_show_numbers_for_constants)
{
	UT_ASSERT(mounted());
	const char *fmt = read_text(TR "/events/xdp/xdp_exception/format");
	UT_EXPECT(contains(fmt, "__print_symbolic(REC->act, { 0, \"ABORTED\" }, { 1, \"DROP\" }, "
				"{ 2, \"PASS\" }, { 3, \"TX\" }, { 4, \"REDIRECT\" })"));
	UT_EXPECT(!contains(fmt, "XDP_"));
	fmt = read_text(TR "/events/xdp/mem_connect/format");
	UT_EXPECT(contains(fmt, "{ 2, \"PAGE_POOL\" }, { 3, \"XSK_BUFF_POOL\" })"));
	UT_EXPECT(!contains(fmt, "MEM_TYPE_"));
}

/* Before anything used tracing the buffer is minimal and says what it
 * grows to; boot options set the buffer size, the tracer and options. */
UTEST(buffer_sizes_and_boot_options)
{
	UT_ASSERT(mounted());
	if (contains(cmdline, "trace_buf_size=100 ")) {
		/* 100 bytes are raised to 4096: the smallest buffer, in use. */
		UT_EXPECT_STREQ(read_text(TR "/buffer_size_kb"), "7\n");
		UT_EXPECT_STREQ(read_text(TR "/current_tracer"), "function\n");
		UT_EXPECT(contains(read_text(TR "/trace_options"), "\nnosym-offset\n"));
		UT_EXPECT(contains(read_text(TR "/trace_options"), "\nnooverwrite\n"));
		UT_EXPECT_STREQ(read_text(TR "/trace_clock"), "[local] global counter uptime perf mono mono_raw boot\n");
		UT_EXPECT_STREQ(read_text("/proc/sys/kernel/traceoff_on_warning"), "1\n");
		UT_EXPECT_STREQ(read_text("/proc/sys/kernel/ftrace_dump_on_oops"), "2\n");
		UT_EXPECT_EQ(write_file(TR "/current_tracer", "nop"), 3);
		return;
	}
	/* Process 1 is the first user; under /init others came before. */
	if (sys_getpid() == 1) {
		UT_EXPECT_STREQ(read_text(TR "/buffer_size_kb"), "7 (expanded: 1408)\n");
		UT_EXPECT_STREQ(read_text(TR "/buffer_total_size_kb"), "7 (expanded: 1408)\n");
	}
	UT_EXPECT_STREQ(read_text("/proc/sys/kernel/traceoff_on_warning"), "0\n");
	UT_EXPECT_EQ(write_file(TR "/buffer_size_kb", "0"), -EINVAL);
	UT_EXPECT_EQ(write_file(TR "/buffer_size_kb", "1408"), 4);
	UT_EXPECT(!contains(read_text(TR "/buffer_size_kb"), "expanded"));
	UT_EXPECT_STREQ(read_text(TR "/saved_cmdlines_size"), "6552\n");
	UT_EXPECT(contains(read_text(TR "/README"), "tracing mini-HOWTO:\n"));
}

/* Markers: cut at 1024 bytes, a raw one of 4 to 3072 bytes, a buffer the
 * writer cannot read records "<faulted>", and none while recording is
 * off; the writer's name is saved with the record. */
UTEST(markers_and_their_limits)
{
	static char big[3100];
	UT_ASSERT(mounted());
	memset(big, 'q', sizeof big);
	UT_EXPECT_EQ(write_n(TR "/trace", "", 0, O_WRONLY | O_TRUNC), 0);
	/* Switches recorded while an event is on save the tasks' names. */
	UT_EXPECT_EQ(write_file(TR "/events/sched/sched_switch/enable", "1"), 1);
	for (int i = 0; i < 4; i++) {
		struct __kernel_timespec ts = {0, 1000000};
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
	}
	UT_EXPECT_EQ(write_file(TR "/events/sched/sched_switch/enable", "0"), 1);
	UT_EXPECT_EQ(write_file(TR "/trace_marker", "hello marker"), 12);
	UT_EXPECT_EQ(write_n(TR "/trace_marker", big, 2000, O_WRONLY), 1024);
	UT_EXPECT_EQ(write_n(TR "/trace_marker", (const void *)16, 8, O_WRONLY), -EFAULT);
	UT_EXPECT_EQ(write_n(TR "/trace_marker_raw", big, 3, O_WRONLY), -EINVAL);
	UT_EXPECT_EQ(write_n(TR "/trace_marker_raw", big, 3073, O_WRONLY), -EINVAL);
	UT_EXPECT_EQ(write_n(TR "/trace_marker_raw", big, 2000, O_WRONLY), 1024);
	const char *trace = read_text(TR "/trace");
	UT_EXPECT(contains(trace, "tracing_mark_write: hello marker\n"));
	UT_EXPECT(contains(trace, "tracing_mark_write: <faulted>\n"));
	if (sys_getpid() == 1) {
		UT_EXPECT(contains(trace, "tracefs-1 "));
		UT_EXPECT(contains(read_text(TR "/saved_cmdlines"), "1 tracefs\n"));
	}
	UT_EXPECT_EQ(write_file(TR "/tracing_on", "0"), 1);
	UT_EXPECT_EQ(write_file(TR "/trace_marker", "off"), -EBADF);
	UT_EXPECT_EQ(write_file(TR "/tracing_on", "1"), 1);
}

/* One consuming reader at a time; it hands out what was written and
 * then has nothing more. */
UTEST(the_consuming_reader)
{
	static char buf[4096];
	UT_ASSERT(mounted());
	UT_EXPECT_EQ(write_n(TR "/trace", "", 0, O_WRONLY | O_TRUNC), 0);
	UT_EXPECT_EQ(write_file(TR "/trace_marker", "piped"), 5);
	long fd = sys_openat(AT_FDCWD, TR "/trace_pipe", O_RDONLY, 0);
	UT_ASSERT(!sys_failed(fd));
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, TR "/trace_pipe", O_RDONLY, 0), -EBUSY);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, TR "/per_cpu/cpu0/trace_pipe", O_RDONLY, 0), -EBUSY);
	long n = sys_read((int)fd, buf, sizeof buf - 1);
	UT_ASSERT(n > 0);
	buf[n] = 0;
	UT_EXPECT(contains(buf, "tracing_mark_write: piped\n"));
	UT_EXPECT(!contains(read_text(TR "/trace"), "piped"));
	sys_close((int)fd);
	fd = sys_openat(AT_FDCWD, TR "/trace_pipe", O_RDONLY | O_NONBLOCK, 0);
	UT_ASSERT(!sys_failed(fd));
	UT_EXPECT_EQ(sys_read((int)fd, buf, sizeof buf), -EAGAIN);
	sys_close((int)fd);
}

/* Raw pages splice into a pipe whole: a length under a page is refused,
 * 6000 bytes move one page. */
UTEST(raw_pages_splice_whole)
{
	static char text[100];
	int p[2];
	UT_ASSERT(mounted());
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	memset(text, 'r', sizeof text);
	UT_EXPECT_EQ(write_n(TR "/trace", "", 0, O_WRONLY | O_TRUNC), 0);
	for (int i = 0; i < 100; i++)
		write_n(TR "/trace_marker", text, sizeof text, O_WRONLY);
	long fd = sys_openat(AT_FDCWD, TR "/per_cpu/cpu0/trace_pipe_raw", O_RDONLY | O_NONBLOCK, 0);
	UT_ASSERT(!sys_failed(fd));
	UT_EXPECT_EQ(syscall6(__NR_splice, fd, 0, p[1], 0, 4000, 0), -EINVAL);
	UT_EXPECT_EQ(syscall6(__NR_splice, fd, 0, p[1], 0, 6000, 0), 4096);
	static char page[4096];
	UT_EXPECT_EQ(sys_read(p[0], page, sizeof page), 4096);
	sys_close((int)fd);
	sys_close(p[0]);
	sys_close(p[1]);
}

/* "trace_pipe" splices text pages of whole lines, consuming only the
 * lines that fit the length asked. */
UTEST(text_pipe_splices_whole_lines)
{
	static char got[4096];
	int p[2];
	UT_ASSERT(mounted());
	UT_ASSERT(sys_pipe2(p, O_NONBLOCK) == 0);
	UT_EXPECT_EQ(write_n(TR "/trace", "", 0, O_WRONLY | O_TRUNC), 0);
	UT_EXPECT_EQ(write_file(TR "/trace_marker", "spliced-one"), 11);
	UT_EXPECT_EQ(write_file(TR "/trace_marker", "spliced-two"), 11);
	long fd = sys_openat(AT_FDCWD, TR "/trace_pipe", O_RDONLY | O_NONBLOCK, 0);
	UT_ASSERT(!sys_failed(fd));
	/* Room for the first line only: the second stays in the buffer. */
	long n = syscall6(__NR_splice, fd, 0, p[1], 0, 120, 0);
	UT_ASSERT(n > 0 && n <= 120);
	UT_EXPECT_EQ(sys_read(p[0], got, sizeof got - 1), n);
	got[n] = 0;
	UT_EXPECT(contains(got, "tracing_mark_write: spliced-one\n"));
	UT_EXPECT(!contains(got, "spliced-two"));
	n = syscall6(__NR_splice, fd, 0, p[1], 0, 65536, 0);
	UT_ASSERT(n > 0);
	UT_EXPECT_EQ(sys_read(p[0], got, sizeof got - 1), n);
	got[n] = 0;
	UT_EXPECT(contains(got, "tracing_mark_write: spliced-two\n"));
	/* Consumed: nothing is left for a reader. */
	UT_EXPECT_EQ(syscall6(__NR_splice, fd, 0, p[1], 0, 65536, 0), -EAGAIN);
	UT_EXPECT_EQ(sys_read((int)fd, got, sizeof got), -EAGAIN);
	sys_close((int)fd);
	sys_close(p[0]);
	sys_close(p[1]);
}

/* A snapshot freezes what was recorded; recording goes on beside it. */
UTEST(a_snapshot_freezes_the_records)
{
	UT_ASSERT(mounted());
	UT_EXPECT(contains(read_text(TR "/snapshot"), "# * Snapshot is freed *\n"));
	UT_EXPECT_EQ(write_n(TR "/trace", "", 0, O_WRONLY | O_TRUNC), 0);
	UT_EXPECT_EQ(write_file(TR "/trace_marker", "frozen"), 6);
	/* The capture is a new maximum: watchers of the latency file hear. */
	long in = syscall1(__NR_inotify_init1, 04000);
	UT_ASSERT(in >= 0);
	UT_EXPECT(syscall3(__NR_inotify_add_watch, in, __SC(TR "/tracing_max_latency"), 2) >= 1);
	UT_EXPECT_EQ(write_file(TR "/snapshot", "1\n"), 2);
	struct __kernel_timespec ts = {0, 20000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
	static char ev[256];
	UT_EXPECT(sys_read((int)in, ev, sizeof ev) > 0);
	sys_close((int)in);
	UT_EXPECT_EQ(write_file(TR "/trace_marker", "later"), 5);
	const char *snap = read_text(TR "/snapshot");
	UT_EXPECT(contains(snap, "tracing_mark_write: frozen\n"));
	UT_EXPECT(!contains(snap, "later"));
	UT_EXPECT_EQ(write_file(TR "/per_cpu/cpu0/snapshot", "1"), -EINVAL);
	UT_EXPECT_EQ(write_file(TR "/snapshot", "0"), 1);
	UT_EXPECT(contains(read_text(TR "/snapshot"), "# * Snapshot is freed *\n"));
}

static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	static const char *const files[] = {
		TR "/trace_marker",	   TR "/trace_marker_raw",     TR "/tracing_on",	 TR "/buffer_size_kb",
		TR "/trace_clock",	   TR "/tracing_cpumask",      TR "/tracing_thresh",	 TR "/saved_cmdlines_size",
		TR "/error_log",	   TR "/tracing_max_latency", TR "/free_buffer",	 TR "/buffer_percent",
		TR "/snapshot",
		"/proc/sys/kernel/ftrace_dump_on_oops", "/proc/sys/kernel/traceoff_on_warning",
		"/proc/sys/kernel/tracepoint_printk",
	};
	for (unsigned int i = 0; i < sizeof files / sizeof files[0]; i++) {
		long r = write_file(files[i], "1\n");
		if (r != -EACCES)
			utest_fail(__FILE__, __LINE__, "write", "%s: %ld", files[i], r);
	}
	long fd = sys_openat(AT_FDCWD, TR "/trace_pipe", O_RDONLY, 0);
	if (fd != -EACCES)
		utest_fail(__FILE__, __LINE__, "open", "trace_pipe: %ld", fd);
}

UTEST(the_unprivileged_may_not_control_tracing)
{
	UT_ASSERT(mounted());
	UT_ASSERT(utest_mount_proc());
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
	UT_EXPECT_STREQ(read_text(TR "/tracing_on"), "1\n");
	UT_EXPECT_STREQ(read_text(TR "/buffer_percent"), "50\n");
	UT_EXPECT_STREQ(read_text(TR "/trace_clock"), "[local] global counter uptime perf mono mono_raw boot\n");
}

/* The dump key prints the buffer on the console, consuming it, and
 * leaves recording off. */
UTEST(the_dump_key_prints_and_stops)
{
	UT_ASSERT(mounted());
	UT_ASSERT(utest_mount_proc());
	if (!contains(cmdline, "tracefs_dump"))
		return;
	UT_EXPECT_EQ(write_n(TR "/trace", "", 0, O_WRONLY | O_TRUNC), 0);
	UT_EXPECT_EQ(write_file(TR "/trace_marker", "before the dump"), 15);
	UT_EXPECT_EQ(write_file("/proc/sysrq-trigger", "z"), 1);
	UT_EXPECT_STREQ(read_text(TR "/tracing_on"), "0\n");
	UT_EXPECT(!contains(read_text(TR "/trace"), "before the dump"));
	UT_EXPECT_EQ(write_file("/proc/sysrq-trigger", "z"), 1);
	UT_EXPECT_EQ(write_file(TR "/tracing_on", "1"), 1);
}
// clang-format on
