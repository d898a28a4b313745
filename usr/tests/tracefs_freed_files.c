/* Files of a tracing instance held open while the instance goes (issue
 * 186's tracing faults): an event's "format" and "id", and the instance's
 * "available_events".  After the rmdir a read must not reach what the
 * instance freed: it fails, or the rmdir was refused while a file was
 * open.  A read of the freed records reads back plausibly, so only the
 * simulator's memory checks see the fault: run the program as process 1
 * under them, one case at a time (tracefs_case=format, id or
 * available_events on the command line: /init's environment),
 *
 *   ovrin-sim --check memory --kernel-elf build/target/vmovrin \
 *       --initrd build/target/usr/tests.cpio \
 *       --bootargs "rdinit=/bin/tracefs_freed_files tracefs_case=id" build/target/Image
 *
 * which stops at the case's read with a use-after-free report.  Under
 * /init it only says it was skipped: it has no boot test of its own until
 * the faults are mended. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <user/format.h>
#include <user/string.h>
#include <user/start.h>
#include <user/syscall.h>
#include <user/test.h>

#define TR "/tr"

static int mounted(void)
{
	static int done;
	if (!done) {
		sys_mkdirat(AT_FDCWD, TR, 0755);
		done = sys_mount("none", TR, "tracefs", 0, 0) == 0 ? 1 : -1;
	}
	return done == 1;
}

/* Whether the case runs: as process 1, and the one tracefs_case names
 * when the command line names one. */
static int own_boot(const char *what)
{
	if (sys_getpid() != 1) {
		user_printf("tracefs_freed_files: %s: skipped: not process 1 of its own boot\n", what);
		return 0;
	}
	for (char **e = environ; *e; e++)
		if (!strncmp(*e, "tracefs_case=", 13))
			return !strcmp(*e + 13, what);
	return 1;
}

static long open_ro(const char *path)
{
	return sys_openat(AT_FDCWD, path, O_RDONLY, 0);
}

/* A read of what is open after the rmdir: refused, or (when the rmdir
 * was refused) what it read before. */
static void read_after(long fd, long removed, const char *before, const char *what)
{
	static char buf[4096];
	long n = sys_read((int)fd, buf, sizeof buf - 1);
	if (!removed) {
		UT_EXPECT(n >= 0);
		if (n >= 0) {
			buf[n] = 0;
			UT_EXPECT_STREQ(buf, before);
		}
		return;
	}
	if (n > 0)
		buf[n] = 0;
	if (n >= 0 && (n == 0 || strcmp(buf, before)))
		user_printf("tracefs_freed_files: %s read %ld bytes after the rmdir\n", what, n);
	UT_EXPECT(n < 0);
}

/* An event's file of the instance "held", read after the instance's
 * rmdir. */
static void event_file_read_after_rmdir(const char *name)
{
	static char path[128], before[4096];
	UT_ASSERT(mounted());
	UT_ASSERT(sys_mkdirat(AT_FDCWD, TR "/instances/held", 0755) == 0);
	user_snprintf(path, sizeof path, TR "/instances/held/events/sched/sched_switch/%s", name);
	UT_ASSERT(utest_read_file(path, before, sizeof before) > 0);
	long fd = open_ro(path);
	UT_ASSERT(fd >= 0);
	long removed = sys_unlinkat(AT_FDCWD, TR "/instances/held", AT_REMOVEDIR) == 0;
	read_after(fd, removed, before, name);
	sys_close((int)fd);
	if (!removed)
		UT_EXPECT(sys_unlinkat(AT_FDCWD, TR "/instances/held", AT_REMOVEDIR) == 0);
}

UTEST(an_events_format_read_after_its_instance_goes)
{
	if (own_boot("format"))
		event_file_read_after_rmdir("format");
}

UTEST(an_events_id_read_after_its_instance_goes)
{
	if (own_boot("id"))
		event_file_read_after_rmdir("id");
}

UTEST(an_instances_available_events_read_after_it_goes)
{
	if (!own_boot("available_events"))
		return;
	UT_ASSERT(mounted());
	UT_ASSERT(sys_mkdirat(AT_FDCWD, TR "/instances/listed", 0755) == 0);
	long fd = open_ro(TR "/instances/listed/available_events");
	UT_ASSERT(fd >= 0);
	long removed = sys_unlinkat(AT_FDCWD, TR "/instances/listed", AT_REMOVEDIR);
	/* Every other file of an instance keeps it: the rmdir is refused. */
	UT_EXPECT_EQ(removed, -EBUSY);
	static char buf[4096];
	long n = sys_read((int)fd, buf, sizeof buf);
	if (removed == 0)
		UT_EXPECT(n < 0);
	sys_close((int)fd);
	if (removed)
		UT_EXPECT(sys_unlinkat(AT_FDCWD, TR "/instances/listed", AT_REMOVEDIR) == 0);
}
