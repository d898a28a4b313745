/* Function probes that switch a trace event: added to an array's filter
 * file, listed, taken off again by name, and left on when the array goes.
 * The last function's removal lets the event's soft mode go with it, so
 * what the event's release takes (the tracepoint's registration, the
 * buffered events) runs where the probe's counts leave; a lock taken in
 * the wrong order there, a warning, or the event left switched shows. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mount.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define TR "/tr-event-probes"
#define ARRAY TR "/instances/ep"
#define FILTER ARRAY "/set_ftrace_filter"
#define EVENT ARRAY "/events/timer/timer_start/enable"

static int mounted(void)
{
	static int done;
	if (!done) {
		sys_mkdirat(AT_FDCWD, TR, 0755);
		done = sys_mount("none", TR, "tracefs", 0, 0) == 0 ? 1 : -1;
	}
	return done == 1;
}

static long write_file(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return r;
}

static int listed(const char *line)
{
	static char buf[4096];
	if (utest_read_file(FILTER, buf, sizeof buf) <= 0)
		return 0;
	unsigned long n = strlen(line);
	for (const char *p = buf; *p; p++)
		if (!strncmp(p, line, n))
			return 1;
	return 0;
}

UTEST(event_probes_added_taken_off_and_left_to_the_array)
{
	UT_ASSERT(mounted());
	long made = sys_mkdirat(AT_FDCWD, ARRAY, 0755);
	UT_ASSERT(made == 0 || made == -EEXIST);
	long warnings = utest_warn_count();
	static const struct {
		const char *add, *shown, *remove;
	} kinds[] = {
		{"kstrtou8:enable_event:timer:timer_start\n", "kstrtou8:enable_event:timer:timer_start:unlimited",
		 "!kstrtou8:enable_event:timer:timer_start\n"},
		/* A counted kind is named with a count to go. */
		{"kstrto*:disable_event:timer:timer_start:3\n", "kstrtou16:disable_event:timer:timer_start:count=3",
		 "!kstrto*:disable_event:timer:timer_start:0\n"},
	};
	static char buf[64];
	for (unsigned round = 0; round < 2; round++) {
		for (unsigned k = 0; k < sizeof kinds / sizeof kinds[0]; k++) {
			UT_EXPECT_EQ(write_file(FILTER, kinds[k].add), (long)strlen(kinds[k].add));
			UT_EXPECT(listed(kinds[k].shown));
			/* The event stands by in soft mode while the probe is on. */
			UT_EXPECT(utest_read_file(EVENT, buf, sizeof buf) > 0);
			UT_EXPECT_STREQ(buf, "0*\n");
			UT_EXPECT_EQ(write_file(FILTER, kinds[k].remove), (long)strlen(kinds[k].remove));
			UT_EXPECT(!listed(kinds[k].shown));
			UT_EXPECT(utest_read_file(EVENT, buf, sizeof buf) > 0);
			UT_EXPECT_STREQ(buf, "0\n");
		}
	}
	/* Left on: the array's removal takes both kinds off. */
	for (unsigned k = 0; k < sizeof kinds / sizeof kinds[0]; k++)
		UT_EXPECT_EQ(write_file(FILTER, kinds[k].add), (long)strlen(kinds[k].add));
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, ARRAY, AT_REMOVEDIR), 0);
	UT_EXPECT_EQ(utest_warn_count(), warnings);
}
