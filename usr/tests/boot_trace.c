/* Events named on the command line record start-up itself: booted with
 * "trace_event=initcall:*", trace_pipe holds, by the time process 1 runs,
 * each initcall level as it began and the calls with their results.
 * Under /init (no such option) the events are only looked up. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mount.h>
#include <ovrin/unistd.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

/* A mount point of its own, unmounted at the end: the other programs run
 * under /init mount tracefs at /tr. */
#define TR "/boot_trace"

static int contains(const char *hay, const char *needle)
{
	for (unsigned long n = strlen(needle); *hay; hay++)
		if (!strncmp(hay, needle, n))
			return 1;
	return 0;
}

UTEST(initcalls_run_at_boot_are_in_the_trace)
{
	static char cmdline[512], chunk[8192];
	static const char *const want[] = {
		" initcall_level: level=core\n", " initcall_level: level=device\n", " initcall_level: level=late\n",
		" initcall_start: func=",	 " initcall_finish: func=",	    " ret=0\n",
	};
	int seen[sizeof want / sizeof want[0]] = {0};
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(utest_read_file("/proc/cmdline", cmdline, sizeof cmdline) > 0);
	sys_mkdirat(AT_FDCWD, TR, 0755);
	UT_ASSERT(sys_mount("none", TR, "tracefs", 0, 0) == 0);
	if (!contains(cmdline, "trace_event=initcall:*")) {
		UT_EXPECT(utest_read_file(TR "/events/initcall/initcall_level/format", chunk, sizeof chunk) > 0);
		UT_EXPECT(utest_read_file(TR "/events/initcall/initcall_finish/format", chunk, sizeof chunk) > 0);
		UT_EXPECT_EQ(syscall2(__NR_umount, __SC(TR), 0), 0);
		return;
	}
	long fd = sys_openat(AT_FDCWD, TR "/trace_pipe", O_RDONLY | O_NONBLOCK, 0);
	UT_ASSERT(!sys_failed(fd));
	/* The pipe hands out whole lines: each read is searched alone. */
	long r;
	while ((r = sys_read((int)fd, chunk, sizeof chunk - 1)) > 0) {
		chunk[r] = 0;
		for (unsigned i = 0; i < sizeof want / sizeof want[0]; i++)
			seen[i] |= contains(chunk, want[i]);
	}
	sys_close((int)fd);
	UT_EXPECT_EQ(syscall2(__NR_umount, __SC(TR), 0), 0);
	UT_EXPECT_EQ(r, -EAGAIN);
	for (unsigned i = 0; i < sizeof want / sizeof want[0]; i++)
		UT_EXPECT(seen[i]);
}
