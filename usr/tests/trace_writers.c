/* Tracing files written by several root processes at once: function
 * filter sets closed while others switch the current tracer, and event
 * triggers of every kind added and removed side by side while the event
 * fires.  The kernel must not warn, every writer must finish, and what is
 * left afterwards must be what the last words say.  The writers take
 * seconds: only as process 1, in a boot test of its own. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mount.h>
#include <ovrin/time.h>
#include <ovrin/unistd.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define TW "/tw"
#define TRIGGER TW "/events/sched/sched_switch/trigger"
#define AVAILABLE_TRIGGERS "# Available triggers:\n# traceon traceoff snapshot stacktrace enable_event disable_event\n"

static int skipped(void)
{
	if (sys_getpid() == 1)
		return 0;
	user_printf("trace_writers: skipped: not process 1\n");
	return 1;
}

static int mounted(void)
{
	static int done;
	if (!done) {
		sys_mkdirat(AT_FDCWD, TW, 0755);
		done = sys_mount("none", TW, "tracefs", 0, 0) == 0 ? 1 : -1;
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
	static char buf[512];
	long n = utest_read_file(path, buf, sizeof buf);
	if (n < 0)
		buf[0] = 0;
	return buf;
}

/* A writer: rounds of words, each written on a fresh open of its file;
 * any answer outside the word's own set ends the child with status 1. */
struct word {
	const char *file;
	const char *text;
	int flags;
	long other; /* a refusal the word may meet besides success */
};

static void write_rounds(const struct word *w, int n, int rounds)
{
	for (int r = 0; r < rounds; r++) {
		for (int i = 0; i < n; i++) {
			long got = write_file(w[i].file, w[i].text, w[i].flags);
			if (got != (long)strlen(w[i].text) && (!w[i].other || got != w[i].other))
				sys_exit(1);
		}
		sys_sched_yield();
	}
	sys_exit(0);
}

/* Starts one child per writer and waits for all; how many failed. */
static int run_writers(void (*const writer[])(void), int n)
{
	long pid[8];
	for (int i = 0; i < n; i++) {
		pid[i] = sys_fork();
		if (pid[i] == 0)
			writer[i]();
	}
	int failed = 0;
	for (int i = 0; i < n; i++) {
		int status = -1;
		if (pid[i] < 0 || sys_wait4((int)pid[i], &status, 0, 0) != pid[i] || status != 0)
			failed++;
	}
	return failed;
}

#define ROUNDS 16
#define WA (O_WRONLY | O_APPEND)
#define WT (O_WRONLY | O_TRUNC)

static void tracer_writer(void)
{
	static const struct word w[] = {
		{TW "/current_tracer", "function\n", WT, 0},
		{TW "/current_tracer", "nop\n", WT, 0},
	};
	write_rounds(w, 2, ROUNDS);
}

static void filter_writer(void)
{
	static const struct word w[] = {
		{TW "/set_ftrace_filter", "sys_getpid\n", WT, 0},
		{TW "/set_ftrace_filter", "sys_getppid\n", WA, 0},
		{TW "/set_ftrace_filter", "!sys_getpid\n", WA, 0},
		/* Only words kept for a module not loaded: nothing traced. */
		{TW "/set_ftrace_filter", "*:mod:nosuchmod\n", WT, 0},
		{TW "/set_ftrace_filter", "sys_getpid\n", WT, 0},
	};
	write_rounds(w, 5, ROUNDS);
}

static void notrace_writer(void)
{
	static const struct word w[] = {
		{TW "/set_ftrace_notrace", "sys_getppid\n", WT, 0},
		{TW "/set_ftrace_notrace", "sys_getpid\n", WA, 0},
		{TW "/set_ftrace_notrace", "!sys_getppid\n", WA, 0},
		{TW "/set_ftrace_notrace", "", WT, 0},
	};
	write_rounds(w, 4, ROUNDS);
}

/* Function records in the caller's own calls, so that the sites the
 * writers patch are run while they patch them. */
static void caller(void)
{
	for (int i = 0; i < ROUNDS * 20; i++) {
		sys_getpid();
		sys_getppid();
		if (i % 8 == 0)
			sys_sched_yield();
	}
	sys_exit(0);
}

UTEST(filter_sets_closed_while_the_tracer_changes_keep_the_counts)
{
	if (skipped())
		return;
	UT_ASSERT(mounted());
	/* Never an empty filter: "function" on every kernel call is slow. */
	UT_ASSERT(write_file(TW "/set_ftrace_filter", "sys_getpid\n", WT) == 11);
	long warns = utest_warn_count();
	static void (*const writers[])(void) = {tracer_writer, filter_writer, notrace_writer, caller};
	UT_EXPECT_EQ(run_writers(writers, 4), 0);
	UT_EXPECT_EQ(utest_warn_count(), warns);
	/* Function tracing still works: the counts went back to nothing. */
	UT_EXPECT_EQ(write_file(TW "/current_tracer", "nop\n", WT), 4);
	UT_EXPECT_EQ(write_file(TW "/set_ftrace_filter", "", WT), 0);
	UT_EXPECT_EQ(write_file(TW "/set_ftrace_notrace", "", WT), 0);
	UT_EXPECT_STREQ(read_text(TW "/enabled_functions"), "");
	UT_EXPECT_EQ(write_file(TW "/set_ftrace_filter", "sys_getpid\n", WT), 11);
	UT_EXPECT_EQ(write_file(TW "/current_tracer", "function\n", WT), 9);
	UT_EXPECT_STREQ(read_text(TW "/enabled_functions"), "sys_getpid (1)      \n");
	UT_EXPECT_EQ(write_file(TW "/current_tracer", "nop\n", WT), 4);
	UT_EXPECT_EQ(write_file(TW "/set_ftrace_filter", "", WT), 0);
	UT_EXPECT_STREQ(read_text(TW "/enabled_functions"), "");
}

static void onoff_writer(void)
{
	static const struct word w[] = {
		{TRIGGER, "traceon\n", WA, -EEXIST},
		{TRIGGER, "traceoff:3 if prev_pid == 1\n", WA, -EEXIST},
		{TRIGGER, "!traceon\n", WA, 0},
		{TRIGGER, "!traceoff\n", WA, 0},
	};
	write_rounds(w, 4, ROUNDS);
}

static void snapshot_writer(void)
{
	static const struct word w[] = {
		{TRIGGER, "snapshot:1\n", WA, -EEXIST},
		{TRIGGER, "stacktrace:2 if next_pid > 0\n", WA, -EEXIST},
		{TRIGGER, "!snapshot\n", WA, 0},
		{TRIGGER, "!stacktrace\n", WA, 0},
	};
	write_rounds(w, 4, ROUNDS);
}

static void enable_writer(void)
{
	static const struct word w[] = {
		{TRIGGER, "enable_event:timer:timer_start\n", WA, -EEXIST},
		{TRIGGER, "disable_event:timer:timer_start:2\n", WA, -EEXIST},
		{TRIGGER, "hist:keys=prev_pid\n", WA, -EINVAL},
		{TRIGGER, "!enable_event:timer:timer_start\n", WA, 0},
		{TRIGGER, "!disable_event:timer:timer_start\n", WA, 0},
	};
	write_rounds(w, 5, ROUNDS);
}

/* Conditional ones, whose filters are set up and torn down with them. */
static void cond_writer(void)
{
	static const struct word w[] = {
		{TRIGGER, "stacktrace if prev_pid == 0\n", WA, -EEXIST},
		{TRIGGER, "traceon if next_pid == 1\n", WA, -EEXIST},
		{TRIGGER, "!stacktrace\n", WA, 0},
		{TRIGGER, "!traceon\n", WA, 0},
	};
	write_rounds(w, 4, ROUNDS);
}

static void switcher(void)
{
	for (int i = 0; i < ROUNDS * 20; i++)
		sys_sched_yield();
	sys_exit(0);
}

UTEST(triggers_written_side_by_side_leave_a_sound_list)
{
	if (skipped())
		return;
	UT_ASSERT(mounted());
	long warns = utest_warn_count();
	static void (*const writers[])(void) = {onoff_writer, snapshot_writer, enable_writer, cond_writer, switcher};
	UT_EXPECT_EQ(run_writers(writers, 5), 0);
	UT_EXPECT_EQ(utest_warn_count(), warns);
	/* Once the last kind is taken away no trigger is left, the event is
	 * silent again and a new trigger still fires. */
	static const char *const removals[] = {"!traceon\n", "!snapshot\n", "!stacktrace\n",
					       "!enable_event:timer:timer_start\n"};
	for (unsigned i = 0; i < sizeof removals / sizeof removals[0]; i++)
		UT_EXPECT_EQ(write_file(TRIGGER, removals[i], WA), (long)strlen(removals[i]));
	UT_EXPECT_STREQ(read_text(TRIGGER), AVAILABLE_TRIGGERS);
	UT_EXPECT_STREQ(read_text(TW "/events/sched/sched_switch/enable"), "0\n");
	/* The enable and disable triggers leave no soft-mode hold on their
	 * target ("0*" or "1*"); the target stays on if an enable_event
	 * fired while it was there, as a fired enable does. */
	const char *target = read_text(TW "/events/timer/timer_start/enable");
	UT_EXPECT(!strcmp(target, "0\n") || !strcmp(target, "1\n"));
	UT_EXPECT_EQ(write_file(TW "/events/timer/timer_start/enable", "0\n", WT), 2);
	UT_EXPECT_EQ(write_file(TW "/tracing_on", "1\n", WT), 2);
	UT_EXPECT_EQ(write_file(TRIGGER, "traceoff:1\n", WA), 11);
	struct __kernel_timespec ts = {0, 2000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
	UT_EXPECT_STREQ(read_text(TRIGGER), "traceoff:count=0\n");
	UT_EXPECT_STREQ(read_text(TW "/tracing_on"), "0\n");
	UT_EXPECT_EQ(write_file(TRIGGER, "!traceoff\n", WA), 10);
	UT_EXPECT_EQ(write_file(TW "/tracing_on", "1\n", WT), 2);
	UT_EXPECT_EQ(write_file(TW "/snapshot", "0\n", WT), 2);
}
