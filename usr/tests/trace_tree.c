/* The "events" tree of tracefs as its readers walk it: every enableable
 * event available_events names has its directory with its files, the
 * directories list nothing else, and an instance has a tree of its own
 * whose switches are its own; a path walked without listing finds what
 * a listing shows. */
#include <ovrin/dirent.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "trace_fixture.h"

static char available[32768];

/* Calls fn(dir, name, type, arg) for every entry of path but the dots;
 * the count of entries, or -errno. */
static long walk(const char *path, void (*fn)(const char *dir, const char *name, int type, void *arg), void *arg)
{
	char buf[2048];
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, 0);
	if (sys_failed(fd))
		return fd;
	long count = 0, n;
	while ((n = sys_getdents64((int)fd, (struct dirent64 *)buf, sizeof buf)) > 0) {
		for (long at = 0; at < n;) {
			struct dirent64 *d = (struct dirent64 *)(buf + at);
			at += d->d_reclen;
			if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, ".."))
				continue;
			count++;
			if (fn)
				fn(path, d->d_name, d->d_type, arg);
		}
	}
	sys_close((int)fd);
	return n < 0 ? n : count;
}

struct tally {
	long events, files, strays;
	char system[64];
};

static void event_file(const char *dir, const char *name, int type, void *arg)
{
	struct tally *t = arg;
	static const char *const files[] = {"enable", "filter", "format", "id", "trigger"};
	for (unsigned i = 0; i < sizeof files / sizeof *files; i++)
		if (type == DT_REG && !strcmp(name, files[i])) {
			t->files++;
			return;
		}
	t->strays++;
	utest_fail(__FILE__, __LINE__, "event file", "%s/%s", dir, name);
}

static void system_entry(const char *dir, const char *name, int type, void *arg)
{
	struct tally *t = arg;
	if (type == DT_REG && (!strcmp(name, "enable") || !strcmp(name, "filter")))
		return;
	char line[160], path[192];
	user_snprintf(line, sizeof line, "%s:%s\n", t->system, name);
	if (type != DT_DIR || !trace_find(available, line)) {
		t->strays++;
		utest_fail(__FILE__, __LINE__, "listed event", "%s/%s", dir, name);
		return;
	}
	t->events++;
	user_snprintf(path, sizeof path, "%s/%s", dir, name);
	long before = t->files;
	UT_EXPECT_EQ(walk(path, event_file, t), 5);
	UT_EXPECT_EQ(t->files - before, 5);
}

static void top_entry(const char *dir, const char *name, int type, void *arg)
{
	struct tally *t = arg;
	/* The tracer's own records are described, never enabled. */
	if (type != DT_DIR || !strcmp(name, "ftrace"))
		return;
	char path[128];
	user_snprintf(path, sizeof path, "%s/%s", dir, name);
	strcpy(t->system, name);
	UT_EXPECT(walk(path, system_entry, t) > 2);
}

UTEST(every_available_event_is_listed_with_its_files_and_nothing_else)
{
	UT_ASSERT(trace_mounted() == 0);
	long n = utest_read_file(TRACE_DIR "/available_events", available, sizeof available);
	UT_ASSERT(n > 0 && n < (long)sizeof available - 1);
	long lines = 0;
	for (const char *p = available; *p; p++)
		lines += *p == '\n';
	struct tally t = {0};
	UT_EXPECT(walk(TRACE_DIR "/events", top_entry, &t) > 3);
	UT_EXPECT_EQ(t.events, lines);
	UT_EXPECT_EQ(t.strays, 0);
	/* A second walk finds the same, now that everything is made. */
	struct tally again = {0};
	walk(TRACE_DIR "/events", top_entry, &again);
	UT_EXPECT_EQ(again.events, t.events);
	UT_EXPECT_EQ(again.files, t.files);
}

/* An instance's tree, walked by path before anything of it is listed:
 * its switch is its own, it records alone, and it goes with its
 * directory. */
UTEST(an_instance_has_a_tree_of_its_own)
{
	UT_ASSERT(trace_mounted() == 0);
	const char *inst = TRACE_DIR "/instances/tree";
	UT_ASSERT(sys_mkdirat(AT_FDCWD, inst, 0755) == 0);
	static char buf[16384];
	UT_EXPECT_EQ(trace_write("instances/tree/events/sched/sched_process_fork/enable", "1", O_WRONLY), 0);
	UT_EXPECT_EQ(
		utest_read_file(TRACE_DIR "/instances/tree/events/sched/sched_process_fork/enable", buf, sizeof buf),
		2);
	UT_EXPECT_STREQ(buf, "1\n");
	UT_EXPECT_EQ(utest_read_file(TRACE_DIR "/events/sched/sched_process_fork/enable", buf, sizeof buf), 2);
	UT_EXPECT_STREQ(buf, "0\n");
	long pid = sys_fork();
	if (pid == 0)
		sys_exit(0);
	UT_ASSERT(pid > 0);
	sys_wait4((int)pid, 0, 0, 0);
	UT_EXPECT(utest_read_file(TRACE_DIR "/instances/tree/trace", buf, sizeof buf) > 0);
	UT_EXPECT(trace_find(buf, "sched_process_fork: comm=") != 0);
	/* Listed now, the tree shows the same. */
	UT_EXPECT_EQ(walk(TRACE_DIR "/instances/tree/events/sched/sched_process_fork", 0, 0), 5);
	UT_EXPECT_EQ(trace_write("instances/tree/events/sched/sched_process_fork/enable", "0", O_WRONLY), 0);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, inst, AT_REMOVEDIR), 0);
	UT_EXPECT_EQ(
		utest_read_file(TRACE_DIR "/instances/tree/events/sched/sched_process_fork/enable", buf, sizeof buf),
		-ENOENT);
}

/* The tree is root's: others can neither list it nor look a path up in
 * it, so nobody else makes any of it either. */
static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, TRACE_DIR "/events/sched/sched_wakeup_new/format", O_RDONLY, 0), -EACCES);
	UT_EXPECT_EQ(walk(TRACE_DIR "/events", 0, 0), -EACCES);
	UT_EXPECT_EQ(sys_mkdirat(AT_FDCWD, TRACE_DIR "/instances/theirs", 0755), -EACCES);
}

UTEST(others_reach_none_of_the_tree)
{
	UT_ASSERT(trace_mounted() == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
	/* Root still finds what was asked for. */
	static char fmt[2048];
	UT_EXPECT(utest_read_file(TRACE_DIR "/events/sched/sched_wakeup_new/format", fmt, sizeof fmt) > 0);
}
