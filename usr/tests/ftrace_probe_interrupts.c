/* Interrupts taken while a writer changes a probe's set.  The probe keeps
 * quiet on the writer's own calls meanwhile, but an interrupt that lands
 * on the writer's stack is not the writer's work, from the first function
 * of its entry on.  The same counted stack trace on the interrupt entry in
 * two arrays, one of which a writer keeps adding counted stack traces to
 * and taking them off: each interrupt takes both counts down, so they go
 * down alike. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mount.h>
#include <ovrin/time.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define TR "/tr-irqprobe"
#define WRITTEN TR "/instances/pia"
#define QUIET TR "/instances/pib"
#define ENTRY "__handle_domain_irq"
#define FILTER "/set_ftrace_filter"
#define START 1000000000L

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
	long c = sys_close((int)fd);
	return r < 0 ? r : c < 0 ? c : r;
}

static __u64 now_us(void)
{
	struct __kernel_timespec t;
	sys_clock_gettime(CLOCK_MONOTONIC, &t);
	return (__u64)t.tv_sec * 1000000 + (__u64)t.tv_nsec / 1000;
}

/* The entry's count left in a filter listing; -1 when it lists none. */
static long entry_count(const char *filter)
{
	static char buf[4096];
	long n = utest_read_file(filter, buf, sizeof buf - 1);
	if (n <= 0)
		return -1;
	buf[n] = 0;
	static const char key[] = ENTRY ":stacktrace:count=";
	for (const char *p = buf; *p; p++) {
		if (strncmp(p, key, sizeof key - 1))
			continue;
		long v = 0;
		for (p += sizeof key - 1; *p >= '0' && *p <= '9'; p++)
			v = v * 10 + (*p - '0');
		return v;
	}
	return -1;
}

UTEST(an_interrupt_on_a_probe_writers_stack_fires_the_probe_from_its_entry)
{
	UT_ASSERT(mounted());
	static const char *const arrays[] = {WRITTEN, QUIET};
	static const char *const filters[] = {WRITTEN FILTER, QUIET FILTER};
	static const char word[] = ENTRY ":stacktrace:1000000000\n";
	for (unsigned int i = 0; i < 2; i++) {
		long made = sys_mkdirat(AT_FDCWD, arrays[i], 0755);
		UT_ASSERT(made == 0 || made == -EEXIST);
		UT_ASSERT(write_file(filters[i], word) == (long)strlen(word));
	}
	long written0 = entry_count(WRITTEN FILTER), quiet0 = entry_count(QUIET FILTER);
	/* Interrupts come between the writes and the reads already. */
	UT_ASSERT(written0 > START - 100 && written0 <= START);
	UT_ASSERT(quiet0 > START - 100 && quiet0 <= START);

	/* Many functions added to the written array's counted stack traces
	 * and taken off again, until a few hundred interrupts have come. */
	static const char add[] = "*lock*:stacktrace:1\n", drop[] = "!*lock*:stacktrace:1\n";
	__u64 t0 = now_us();
	long rounds = 0;
	while (quiet0 - entry_count(QUIET FILTER) < 300 && now_us() - t0 < 20000000) {
		UT_ASSERT(write_file(WRITTEN FILTER, add) == (long)strlen(add));
		UT_ASSERT(write_file(WRITTEN FILTER, drop) == (long)strlen(drop));
		rounds++;
	}
	long written = written0 - entry_count(WRITTEN FILTER), quiet = quiet0 - entry_count(QUIET FILTER);
	user_printf("ftrace_probe_interrupts: %ld rounds in %llu us; the entry's probe fired %ld times in the "
		    "written array, %ld in the other\n",
		    rounds, (unsigned long long)(now_us() - t0), written, quiet);
	UT_EXPECT(quiet >= 300);
	/* The two reads of each pair are a few instructions apart: an
	 * interrupt or two between them at most. */
	UT_EXPECT(written + 4 >= quiet);
	UT_EXPECT(written <= quiet + 4);

	for (unsigned int i = 0; i < 2; i++) {
		UT_EXPECT_EQ(write_file(filters[i], "!*:stacktrace:0\n"), 16);
		UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, arrays[i], AT_REMOVEDIR), 0);
	}
}
