/* What an open tracefs file holds while its instance or event goes: a
 * file of the instance's own keeps the instance (its rmdir is refused
 * until the file is closed); a file of one event keeps that event's
 * record, and once the event is gone answers -ENODEV, never what another
 * event put in the record's memory since; a removed file opens no more,
 * even by a name that outlived it; and a directory's link count counts
 * the directories it shows before anything of it is listed.  Booted with
 * init_on_free=1 as well, where a record read after it was freed reads as
 * zeros. */
#include <ovrin/dirent.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/stat.h>
#include <ovrin/unistd.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "trace_fixture.h"

#define INST TRACE_DIR "/instances/"

static const char *path_of(const char *inst, const char *file)
{
	static char path[4][192];
	static int n;
	char *p = path[n++ % 4];
	user_snprintf(p, sizeof path[0], INST "%s/%s", inst, file);
	return p;
}

static long make(const char *inst)
{
	char dir[96];
	user_snprintf(dir, sizeof dir, INST "%s", inst);
	return sys_mkdirat(AT_FDCWD, dir, 0755);
}

static long unmake(const char *inst)
{
	char dir[96];
	user_snprintf(dir, sizeof dir, INST "%s", inst);
	return sys_unlinkat(AT_FDCWD, dir, AT_REMOVEDIR);
}

/* New instances made and kept while a case reads what it held: the
 * records the gone instance freed are another event's by then. */
static const char *const fillers[] = {"tl-fill0", "tl-fill1", "tl-fill2"};

static void fill(void)
{
	for (unsigned i = 0; i < sizeof fillers / sizeof *fillers; i++)
		make(fillers[i]);
}

static void unfill(void)
{
	for (unsigned i = 0; i < sizeof fillers / sizeof *fillers; i++)
		unmake(fillers[i]);
}

static long read_fd(long fd, char *buf, long size)
{
	sys_lseek((int)fd, 0, SEEK_SET);
	long n = sys_read((int)fd, buf, (unsigned long)size - 1);
	buf[n > 0 ? n : 0] = 0;
	return n;
}

/* Every file of one event: held past the instance, then -ENODEV (a
 * filter of a gone event reads as empty). */
static const struct {
	const char *file;
	int flags;
	long after; /* a read once the instance is gone */
} event_files[] = {
	{"events/sched/sched_switch/format", O_RDONLY, -ENODEV}, {"events/sched/sched_switch/id", O_RDONLY, -ENODEV},
	{"events/sched/sched_switch/enable", O_RDWR, -ENODEV},	 {"events/sched/sched_switch/filter", O_RDWR, 0},
	{"events/sched/sched_switch/trigger", O_RDWR, -ENODEV},
};

UTEST(an_event_file_of_a_removed_instance_answers_enodev)
{
	UT_ASSERT(trace_mounted() == 0);
	static char buf[4096];
	long warns = utest_warn_count();
	for (unsigned i = 0; i < sizeof event_files / sizeof *event_files; i++) {
		const char *file = event_files[i].file;
		UT_ASSERT(make("tl-ev") == 0);
		long fd = sys_openat(AT_FDCWD, path_of("tl-ev", file), event_files[i].flags, 0);
		UT_EXPECT(fd >= 0);
		if (fd < 0) {
			unmake("tl-ev");
			continue;
		}
		UT_EXPECT(read_fd(fd, buf, sizeof buf) > 0);
		/* The event's file keeps its record, not the instance.  Read at
		 * once (a freed record is zeros under init_on_free), then once
		 * other instances have had the memory. */
		UT_EXPECT_EQ(unmake("tl-ev"), 0);
		for (int filled = 0; filled < 2; filled++) {
			if (filled)
				fill();
			long r = read_fd(fd, buf, sizeof buf);
			if (r != event_files[i].after)
				utest_fail(__FILE__, __LINE__, file,
					   "read %ld after the instance went, not %ld: \"%.60s\"", r,
					   event_files[i].after, r > 0 ? buf : "");
		}
		if (event_files[i].flags & O_WRONLY || event_files[i].flags & O_RDWR) {
			sys_lseek((int)fd, 0, SEEK_SET);
			UT_EXPECT_EQ(sys_write((int)fd, "0", 1), -ENODEV);
		}
		UT_EXPECT_EQ(sys_close((int)fd), 0);
		unfill();
	}
	UT_EXPECT_EQ(utest_warn_count(), warns);
}

/* Every file of an instance's own, open, keeps the instance: its rmdir
 * is refused while the file is open and succeeds once it is closed. */
static const struct {
	const char *file;
	int flags;
} instance_files[] = {
	{"trace", O_RDONLY},
	{"trace_pipe", O_RDONLY | O_NONBLOCK},
	{"tracing_on", O_RDWR},
	{"buffer_size_kb", O_RDWR},
	{"buffer_total_size_kb", O_RDONLY},
	{"free_buffer", O_WRONLY},
	{"trace_marker", O_WRONLY},
	{"trace_marker_raw", O_WRONLY},
	{"trace_clock", O_RDWR},
	{"timestamp_mode", O_RDONLY},
	{"buffer_percent", O_RDWR},
	{"tracing_cpumask", O_RDWR},
	{"current_tracer", O_RDWR},
	{"available_tracers", O_RDONLY},
	{"trace_options", O_RDWR},
	{"options/overwrite", O_RDWR},
	{"tracing_max_latency", O_RDWR},
	{"snapshot", O_RDONLY},
	{"error_log", O_RDONLY},
	{"set_event", O_RDWR},
	{"set_event_pid", O_RDWR},
	{"set_event_notrace_pid", O_RDWR},
	{"set_ftrace_filter", O_RDONLY},
	{"set_ftrace_notrace", O_RDONLY},
	{"set_ftrace_pid", O_RDWR},
	{"set_ftrace_notrace_pid", O_RDWR},
	{"events/enable", O_RDWR},
	{"events/sched/enable", O_RDWR},
	{"events/sched/filter", O_RDWR},
	{"per_cpu/cpu0/trace", O_RDONLY},
	{"per_cpu/cpu0/trace_pipe", O_RDONLY | O_NONBLOCK},
	{"per_cpu/cpu0/trace_pipe_raw", O_RDONLY | O_NONBLOCK},
	{"per_cpu/cpu0/stats", O_RDONLY},
	{"per_cpu/cpu0/buffer_size_kb", O_RDONLY},
	{"per_cpu/cpu0/snapshot", O_RDONLY},
	{"per_cpu/cpu0/snapshot_raw", O_RDONLY | O_NONBLOCK},
};

#define N_INSTANCE_FILES (sizeof instance_files / sizeof *instance_files)
#define N_EVENT_FILES (sizeof event_files / sizeof *event_files)

/* Any file of a gone instance, its own or one of its events', reached
 * again through a descriptor that only names it (its /proc/self/fd link
 * opened): none opens, neither on what is gone nor on whatever has its
 * memory since. */
UTEST(a_removed_instances_files_opened_again_by_their_names_are_refused)
{
	UT_ASSERT(trace_mounted() == 0);
	UT_ASSERT(utest_mount_proc());
	static long fds[N_INSTANCE_FILES + N_EVENT_FILES];
	UT_ASSERT(make("tl-gone") == 0);
	for (unsigned i = 0; i < N_INSTANCE_FILES + N_EVENT_FILES; i++) {
		const char *file =
			i < N_INSTANCE_FILES ? instance_files[i].file : event_files[i - N_INSTANCE_FILES].file;
		fds[i] = sys_openat(AT_FDCWD, path_of("tl-gone", file), O_PATH, 0);
	}
	UT_EXPECT_EQ(unmake("tl-gone"), 0);
	fill();
	for (unsigned i = 0; i < N_INSTANCE_FILES + N_EVENT_FILES; i++) {
		const char *file =
			i < N_INSTANCE_FILES ? instance_files[i].file : event_files[i - N_INSTANCE_FILES].file;
		int flags = i < N_INSTANCE_FILES ? instance_files[i].flags : event_files[i - N_INSTANCE_FILES].flags;
		char link[48];
		if (fds[i] < 0) {
			utest_fail(__FILE__, __LINE__, file, "O_PATH open: %ld", fds[i]);
			continue;
		}
		user_snprintf(link, sizeof link, "/proc/self/fd/%ld", fds[i]);
		long again = sys_openat(AT_FDCWD, link, flags, 0);
		if (again != -ENODEV)
			utest_fail(__FILE__, __LINE__, file, "opened again after its instance went: %ld", again);
		if (again >= 0)
			sys_close((int)again);
		sys_close((int)fds[i]);
	}
	unfill();
}

UTEST(an_open_file_of_an_instance_keeps_it)
{
	UT_ASSERT(trace_mounted() == 0);
	for (unsigned i = 0; i < sizeof instance_files / sizeof *instance_files; i++) {
		const char *file = instance_files[i].file;
		UT_ASSERT(make("tl-inst") == 0);
		long fd = sys_openat(AT_FDCWD, path_of("tl-inst", file), instance_files[i].flags, 0);
		if (fd < 0)
			utest_fail(__FILE__, __LINE__, file, "open: %ld", fd);
		long r = unmake("tl-inst");
		if (fd >= 0 && r != -EBUSY)
			utest_fail(__FILE__, __LINE__, file, "rmdir with the file open: %ld, not -EBUSY", r);
		if (fd >= 0)
			sys_close((int)fd);
		if (r == -EBUSY)
			UT_EXPECT_EQ(unmake("tl-inst"), 0);
	}
}

/* A function filter file opened while its instance goes: the removal
 * frees the instance's function set before it takes the files away, and
 * sleeps in between; an open that came then read the freed set (the
 * fuzzer's seed 521, under the memory checks).  Openers of both filter
 * files run against instances made and removed; every open either works
 * or finds the instance gone. */
UTEST(filter_files_opened_while_their_instance_goes)
{
	UT_ASSERT(trace_mounted() == 0);
	static const char *const filters[] = {"set_ftrace_filter", "set_ftrace_notrace"};
	int stop[2];
	UT_ASSERT(sys_pipe2(stop, O_NONBLOCK) == 0);
	long openers[2];
	for (unsigned int w = 0; w < 2; w++) {
		openers[w] = sys_fork();
		if (openers[w] == 0) {
			sys_close(stop[1]);
			char c;
			int wrong = 0;
			while (sys_read(stop[0], &c, 1) == -EAGAIN) {
				long fd = sys_openat(AT_FDCWD, path_of("tl-race", filters[w]), O_RDONLY, 0);
				if (fd >= 0)
					sys_close((int)fd);
				else if (fd != -ENOENT && fd != -ENODEV)
					wrong = 1;
			}
			sys_exit_group(wrong);
		}
	}
	sys_close(stop[0]);
	for (int round = 0; round < 40; round++) {
		UT_ASSERT(make("tl-race") == 0);
		long r;
		while ((r = unmake("tl-race")) == -EBUSY)
			;
		UT_EXPECT_EQ(r, 0L);
	}
	sys_close(stop[1]);
	for (unsigned int w = 0; w < 2; w++) {
		int status = 0;
		UT_EXPECT_EQ(sys_wait4((int)openers[w], &status, 0, 0), openers[w]);
		UT_EXPECT_EQ(status, 0);
	}
}

/* Pages of an instance's buffer spliced into a pipe go back to that
 * buffer when the pipe lets them go: the instance is kept until then, its
 * reader closed or not, so that they never go back to a buffer that is
 * gone (or into whatever has its memory since). */
UTEST(a_page_spliced_out_of_an_instance_keeps_it)
{
	UT_ASSERT(trace_mounted() == 0);
	static char text[100], page[4096];
	memset(text, 'p', sizeof text);
	UT_ASSERT(make("tl-splice") == 0);
	for (int i = 0; i < 100; i++)
		trace_write("instances/tl-splice/trace_marker", text, O_WRONLY);
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long fd = sys_openat(AT_FDCWD, path_of("tl-splice", "per_cpu/cpu0/trace_pipe_raw"), O_RDONLY | O_NONBLOCK, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(syscall6(__NR_splice, fd, 0, p[1], 0, 4096, 0), 4096);
	UT_EXPECT_EQ(sys_close((int)fd), 0);
	UT_EXPECT_EQ(unmake("tl-splice"), -EBUSY);
	fill();
	/* Read out, the page goes back; then the instance may go. */
	UT_EXPECT_EQ(sys_read(p[0], page, sizeof page), 4096);
	UT_EXPECT_EQ(unmake("tl-splice"), 0);
	unfill();
	/* Left in a pipe that is closed, it goes back as the pipe goes. */
	UT_ASSERT(make("tl-splice") == 0);
	for (int i = 0; i < 100; i++)
		trace_write("instances/tl-splice/trace_marker", text, O_WRONLY);
	fd = sys_openat(AT_FDCWD, path_of("tl-splice", "per_cpu/cpu0/trace_pipe_raw"), O_RDONLY | O_NONBLOCK, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(syscall6(__NR_splice, fd, 0, p[1], 0, 4096, 0), 4096);
	sys_close((int)fd);
	UT_EXPECT_EQ(unmake("tl-splice"), -EBUSY);
	sys_close(p[0]);
	sys_close(p[1]);
	UT_EXPECT_EQ(unmake("tl-splice"), 0);
}

/* The list of every event is the top array's alone: an instance has all
 * the same events, and nothing of its own to list.  Should an instance
 * list them again, the list held open across its rmdir must not walk
 * the freed array (a read that looks plausible: the simulator's memory
 * checks, on in this program's boot, stop it). */
UTEST(only_the_top_array_lists_the_available_events)
{
	UT_ASSERT(trace_mounted() == 0);
	static char buf[256];
	UT_EXPECT(utest_read_file(TRACE_DIR "/available_events", buf, sizeof buf) > 0);
	UT_ASSERT(make("tl-avail") == 0);
	long fd = sys_openat(AT_FDCWD, path_of("tl-avail", "available_events"), O_RDONLY, 0);
	UT_EXPECT_EQ(fd, -ENOENT);
	long gone = 0;
	if (fd >= 0) {
		gone = unmake("tl-avail") == 0;
		if (gone)
			UT_EXPECT(read_fd(fd, buf, sizeof buf) < 0);
		sys_close((int)fd);
	}
	if (!gone)
		UT_EXPECT_EQ(unmake("tl-avail"), 0);
}

/* The directories below path, or -errno. */
static long subdirs(const char *path)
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
			if (d->d_type == DT_DIR && strcmp(d->d_name, ".") && strcmp(d->d_name, ".."))
				count++;
		}
	}
	sys_close((int)fd);
	return n < 0 ? n : count;
}

static long links(const char *path)
{
	struct stat64 st;
	long r = sys_fstatat64(AT_FDCWD, path, &st, 0);
	return r ? r : (long)st.st_nlink;
}

/* A fresh instance's tree, nothing of it listed yet: each directory's
 * link count is its own two and one for each directory it shows, before
 * the listing and after it alike. */
UTEST(a_directory_counts_its_directories_before_it_is_listed)
{
	UT_ASSERT(trace_mounted() == 0);
	UT_ASSERT(make("tl-links") == 0);
	static const char *const dirs[] = {"events", "events/sched", "events/sched/sched_switch", "events/ftrace"};
	for (unsigned i = 0; i < sizeof dirs / sizeof *dirs; i++) {
		const char *dir = path_of("tl-links", dirs[i]);
		long before = links(dir);
		long shown = subdirs(dir);
		UT_EXPECT(shown >= 0);
		if (before != shown + 2)
			utest_fail(__FILE__, __LINE__, dirs[i], "%ld links before the listing, %ld directories shown",
				   before, shown);
		UT_EXPECT_EQ(links(dir), shown + 2);
	}
	UT_EXPECT_EQ(unmake("tl-links"), 0);
}
