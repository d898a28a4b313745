/* Function tracing's files as a program sees them: words that name
 * nothing, a pid past pid_max and unknown commands are refused and leave
 * the sets as they were, and so do event names, pids and filters that are
 * not valid, as are unknown trigger commands and a second trigger of a
 * kind; a listing of a set held open across a change shows the set in
 * force; a write at a position is refused by the filter files; nobody
 * and root of a new user namespace may not write the filter
 * files, the ftrace_enabled switch or the event files. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mount.h>
#include <ovrin/time.h>
#include <ovrin/unistd.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define TR "/tr"
#define AVAILABLE_TRIGGERS "# Available triggers:\n# traceon traceoff snapshot stacktrace enable_event disable_event\n"

static long write_file(const char *path, const char *text, int flags);
static const char *read_text(const char *path);
static void boot_events(void);

static int mounted(void)
{
	static int done;
	if (!done) {
		sys_mkdirat(AT_FDCWD, TR, 0755);
		done = sys_mount("none", TR, "tracefs", 0, 0) == 0 ? 1 : -1;
		if (done == 1)
			boot_events();
	}
	return done == 1;
}

/* One write on a fresh open: the write's result, or the open's error. */
static long write_file(const char *path, const char *text, int flags)
{
	long fd = sys_openat(AT_FDCWD, path, flags, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return r;
}

static const char *read_text(const char *path)
{
	static char buf[256];
	long n = utest_read_file(path, buf, sizeof buf);
	if (n < 0)
		buf[0] = 0;
	return buf;
}

static int contains(const char *hay, const char *needle)
{
	for (unsigned long n = strlen(needle); *hay; hay++)
		if (!strncmp(hay, needle, n))
			return 1;
	return 0;
}

/* Booted with "trace_event=" (alone; under /init it is not): the events it
 * names are on before process 1 starts, a word naming nothing is skipped
 * with a warning.  Checked by the first case that mounts; the events are
 * switched off again for the cases that follow. */
static void boot_events(void)
{
	static char cmdline[512];
	if (!utest_mount_proc() || utest_read_file("/proc/cmdline", cmdline, sizeof cmdline) <= 0 ||
	    !contains(cmdline, "trace_event="))
		return;
	UT_EXPECT_STREQ(read_text(TR "/events/sched/sched_switch/enable"), "1\n");
	UT_EXPECT_STREQ(read_text(TR "/set_event"), "sched:sched_switch\n");
	UT_EXPECT_EQ(write_file(TR "/set_event", "\n", O_WRONLY | O_TRUNC), 1);
	UT_EXPECT_STREQ(read_text(TR "/events/sched/sched_switch/enable"), "0\n");
}

UTEST(bad_words_are_refused_and_change_nothing)
{
	UT_ASSERT(mounted());
	UT_EXPECT_STREQ(read_text(TR "/set_ftrace_pid"), "no pid\n");
	static const struct {
		const char *file;
		const char *text;
	} bad[] = {
		{TR "/set_ftrace_pid", "70000\n"},
		{TR "/set_ftrace_notrace_pid", "12x\n"},
		{TR "/set_ftrace_filter", "0\n"},
		{TR "/set_ftrace_filter", "no_such_function_at_all\n"},
		{TR "/set_ftrace_filter", "schedule:nosuch\n"},
		{TR "/set_ftrace_notrace", "schedule:mod\n"},
		{TR "/set_event", "no_such:event\n"},
		{TR "/set_event_pid", "70000\n"},
		{TR "/events/enable", "2\n"},
		{TR "/events/sched/sched_switch/enable", "x\n"},
		{TR "/events/sched/sched_switch/filter", "no_such_field == 1\n"},
		{TR "/events/sched/sched_switch/trigger", "no_such_command\n"},
		{TR "/events/sched/sched_switch/trigger", "traceoff:1x\n"},
		{TR "/events/sched/sched_switch/trigger", "stacktrace if no_such_field == 1\n"},
		{TR "/events/sched/sched_switch/trigger", "enable_event:sched:no_such_event\n"},
	};
	for (unsigned int i = 0; i < sizeof bad / sizeof bad[0]; i++) {
		long r = write_file(bad[i].file, bad[i].text, O_WRONLY);
		if (r != -EINVAL)
			utest_fail(__FILE__, __LINE__, "write", "%s %s: %ld", bad[i].file, bad[i].text, r);
	}
	UT_EXPECT_STREQ(read_text(TR "/set_ftrace_pid"), "no pid\n");
	UT_EXPECT_STREQ(read_text(TR "/set_ftrace_filter"), "#### all functions enabled ####\n");
	UT_EXPECT_STREQ(read_text(TR "/set_ftrace_notrace"), "#### no functions disabled ####\n");
	UT_EXPECT_STREQ(read_text(TR "/set_event"), "");
	UT_EXPECT_STREQ(read_text(TR "/set_event_pid"), "");
	UT_EXPECT_STREQ(read_text(TR "/events/sched/sched_switch/enable"), "0\n");
	UT_EXPECT_STREQ(read_text(TR "/events/sched/sched_switch/trigger"), AVAILABLE_TRIGGERS);
	UT_EXPECT_EQ(write_file(TR "/events/sched/sched_switch/filter", "0\n", O_WRONLY), 2);
	/* A good word is taken, and a truncating open empties the set. */
	UT_EXPECT_EQ(write_file(TR "/set_ftrace_filter", "schedule\n", O_WRONLY), 9);
	UT_EXPECT_STREQ(read_text(TR "/set_ftrace_filter"), "schedule\n");
	UT_EXPECT_EQ(write_file(TR "/set_ftrace_filter", "\n", O_WRONLY | O_TRUNC), 1);
	UT_EXPECT_STREQ(read_text(TR "/set_ftrace_filter"), "#### all functions enabled ####\n");
}

/* A listing open while another open changes the set lists the set in
 * force when it is read: the set it saw at its open was freed when the
 * change went in (the simulator's memory checks, on in this program's
 * boot, stop a read of it). */
UTEST(a_listing_held_open_across_a_change_shows_the_set_in_force)
{
	UT_ASSERT(mounted());
	static const struct {
		const char *file;
		const char *none;
	} sets[] = {
		{TR "/set_ftrace_filter", "#### all functions enabled ####\n"},
		{TR "/set_ftrace_notrace", "#### no functions disabled ####\n"},
	};
	static char buf[256];
	for (unsigned int i = 0; i < sizeof sets / sizeof sets[0]; i++) {
		UT_EXPECT_EQ(write_file(sets[i].file, "sys_getpid\n", O_WRONLY | O_TRUNC), 11);
		long fd = sys_openat(AT_FDCWD, sets[i].file, O_RDONLY, 0);
		UT_ASSERT(fd >= 0);
		UT_EXPECT_EQ(write_file(sets[i].file, "sys_getppid\n", O_WRONLY | O_TRUNC), 12);
		long n = sys_pread64((int)fd, buf, sizeof buf - 1, 0);
		buf[n > 0 ? n : 0] = 0;
		UT_EXPECT_STREQ(buf, "sys_getppid\n");
		UT_EXPECT_EQ(write_file(sets[i].file, "\n", O_WRONLY | O_TRUNC), 1);
		n = sys_pread64((int)fd, buf, sizeof buf - 1, 0);
		buf[n > 0 ? n : 0] = 0;
		UT_EXPECT_STREQ(buf, sets[i].none);
		sys_close((int)fd);
	}
}

/* The filter files take words one after another, each write going on
 * from where the last one stopped, whatever its position: a write at a
 * position has nowhere to go, and pwrite is refused as on any file
 * without positions, whether the file is open for writing alone or for
 * reading too.  Plain writes go on as before. */
UTEST(a_write_at_a_position_is_refused_by_the_filter_files)
{
	UT_ASSERT(mounted());
	static const struct {
		const char *file;
		const char *word;
	} files[] = {
		{TR "/set_ftrace_filter", "sys_getpid\n"},
		{TR "/set_ftrace_notrace", "sys_getpid\n"},
		{TR "/set_ftrace_pid", "1\n"},
		{TR "/set_ftrace_notrace_pid", "1\n"},
		{TR "/set_event", "sched:sched_switch\n"},
		{TR "/set_event_pid", "1\n"},
	};
	static const int modes[] = {O_WRONLY, O_RDWR};
	for (unsigned int i = 0; i < sizeof files / sizeof files[0]; i++) {
		for (unsigned int m = 0; m < sizeof modes / sizeof modes[0]; m++) {
			long fd = sys_openat(AT_FDCWD, files[i].file, modes[m], 0);
			UT_ASSERT(fd >= 0);
			const unsigned long n = strlen(files[i].word);
			static const __s64 positions[] = {0, 5};
			for (unsigned int p = 0; p < sizeof positions / sizeof positions[0]; p++) {
				long r = sys_pwrite64((int)fd, files[i].word, n, positions[p]);
				if (r != -ESPIPE)
					utest_fail(__FILE__, __LINE__, "pwrite", "%s (%s) at %lld: %ld", files[i].file,
						   modes[m] == O_WRONLY ? "write only" : "read and write",
						   (long long)positions[p], r);
			}
			sys_close((int)fd);
		}
	}
	UT_EXPECT_STREQ(read_text(TR "/set_ftrace_filter"), "#### all functions enabled ####\n");
	UT_EXPECT_STREQ(read_text(TR "/set_ftrace_notrace"), "#### no functions disabled ####\n");
	UT_EXPECT_STREQ(read_text(TR "/set_ftrace_pid"), "no pid\n");
	UT_EXPECT_STREQ(read_text(TR "/set_event"), "");
	/* A word cut across two writes of one open is one word. */
	long fd = sys_openat(AT_FDCWD, TR "/set_ftrace_filter", O_WRONLY | O_TRUNC, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_write((int)fd, "sys_get", 7), 7);
	UT_EXPECT_EQ(sys_write((int)fd, "pid\n", 4), 4);
	sys_close((int)fd);
	UT_EXPECT_STREQ(read_text(TR "/set_ftrace_filter"), "sys_getpid\n");
	UT_EXPECT_EQ(write_file(TR "/set_ftrace_filter", "\n", O_WRONLY | O_TRUNC), 1);
}

static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	static const char *const files[] = {
		TR "/set_ftrace_filter",
		TR "/set_ftrace_notrace",
		TR "/set_ftrace_pid",
		TR "/set_ftrace_notrace_pid",
		"/proc/sys/kernel/ftrace_enabled",
		TR "/set_event",
		TR "/set_event_pid",
		TR "/set_event_notrace_pid",
		TR "/events/enable",
		TR "/events/sched/enable",
		TR "/events/sched/filter",
		TR "/events/sched/sched_switch/enable",
		TR "/events/sched/sched_switch/filter",
		TR "/events/sched/sched_switch/trigger",
	};
	for (unsigned int i = 0; i < sizeof files / sizeof files[0]; i++) {
		long r = write_file(files[i], "1\n", O_WRONLY);
		if (r != -EACCES)
			utest_fail(__FILE__, __LINE__, "write", "%s: %ld", files[i], r);
	}
	UT_EXPECT_STREQ(read_text("/proc/sys/kernel/ftrace_enabled"), "1\n");
}

UTEST(the_unprivileged_may_not_change_function_tracing)
{
	UT_ASSERT(mounted());
	UT_ASSERT(utest_mount_proc());
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
	UT_EXPECT_STREQ(read_text(TR "/set_ftrace_pid"), "no pid\n");
	UT_EXPECT_STREQ(read_text(TR "/events/sched/sched_switch/enable"), "0\n");
	UT_EXPECT_STREQ(read_text(TR "/set_event"), "");
	UT_EXPECT_STREQ(read_text(TR "/events/sched/sched_switch/trigger"), AVAILABLE_TRIGGERS);
}

/* A trigger on the switch event runs while the event itself records
 * nothing: a counted stacktrace is spent by the switches that follow, a
 * second trigger of its kind is refused and "!" takes it away. */
UTEST(a_counted_trigger_is_spent_by_switches)
{
	UT_ASSERT(mounted());
	const char *trig = TR "/events/sched/sched_switch/trigger";
	UT_EXPECT_EQ(write_file(trig, "stacktrace:2\n", O_WRONLY), 13);
	UT_EXPECT_EQ(write_file(trig, "stacktrace\n", O_WRONLY), -EEXIST);
	UT_EXPECT_STREQ(read_text(TR "/events/sched/sched_switch/enable"), "0*\n");
	for (int i = 0; i < 4; i++)
		sys_sched_yield();
	struct __kernel_timespec ts = {0, 2000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
	UT_EXPECT_STREQ(read_text(trig), "stacktrace:count=0\n");
	UT_EXPECT_EQ(write_file(trig, "!stacktrace\n", O_WRONLY), 12);
	UT_EXPECT_STREQ(read_text(trig), AVAILABLE_TRIGGERS);
	UT_EXPECT_STREQ(read_text(TR "/events/sched/sched_switch/enable"), "0\n");
}
