/* Writers of one array's probes side by side: counted probes added,
 * taken off some of their functions and off all of them by several
 * writers at once, while the probes fire and a reader lists the filter
 * file (whose probe lines read each function's count).  A removal that
 * freed a count, a set or the probe with a writer, a reader or a firing
 * probe still on it shows as a warning, a crash or a count gone wrong;
 * once every writer is done, no probe is left. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/mount.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define TR "/tr-writers"
#define ARRAY TR "/instances/pw"
#define FILTER ARRAY "/set_ftrace_filter"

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

struct shared {
	volatile int stop;
	volatile long rounds[8];
	/* The first answer no writer should get, and its word. */
	volatile long bad;
	volatile int bad_word;
};

/* Each writer's words, in turn: an addition, a removal from some of its
 * functions, one from all of them.  Another writer's removal may have
 * taken the functions first, so a removal finding none is fine. */
static const char *const words[][3] = {
	{"vfs_*:traceoff:1000\n", "!vfs_read:traceoff:1\n", "!*:traceoff:1\n"},
	{"kmem_cache_*:stacktrace:2\n", "!kmem_cache_alloc*:stacktrace:1\n", "!kmem_cache_*:stacktrace:1\n"},
	{"*lock*:traceoff:5\n", "!*unlock*:traceoff:1\n", "!*lock*:traceoff:1\n"},
	{"kfree:stacktrace:3\n", "!kfree:stacktrace:1\n", "!*:stacktrace:1\n"},
};
#define WRITERS (int)(sizeof words / sizeof words[0])

static int acceptable(long r, const char *word)
{
	if (r == (long)strlen(word))
		return 1;
	/* Refused: the kind or the functions went with another writer. */
	return word[0] == '!' && (r == -EINVAL || r == -ENODEV);
}

static void writer(struct shared *sh, int w)
{
	while (!sh->stop) {
		for (int i = 0; i < 3; i++) {
			long r = write_file(FILTER, words[w][i]);
			if (!acceptable(r, words[w][i]) && !sh->bad) {
				sh->bad = r;
				sh->bad_word = w * 3 + i;
			}
		}
		sh->rounds[w]++;
	}
	sys_exit_group(0);
}

static void reader(struct shared *sh)
{
	static char buf[16384];
	while (!sh->stop) {
		long fd = sys_openat(AT_FDCWD, FILTER, O_RDONLY, 0);
		if (!sys_failed(fd)) {
			while (sys_read((int)fd, buf, sizeof buf) > 0)
				;
			sys_close((int)fd);
		}
		sh->rounds[WRITERS]++;
	}
	sys_exit_group(0);
}

UTEST(counted_probes_added_and_taken_off_by_writers_side_by_side)
{
	UT_ASSERT(mounted());
	long made = sys_mkdirat(AT_FDCWD, ARRAY, 0755);
	UT_ASSERT(made == 0 || made == -EEXIST);
	long warnings = utest_warn_count();
	struct shared *sh =
		(struct shared *)sys_mmap2(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(!sys_failed((long)sh));
	long pids[WRITERS + 1];
	for (int w = 0; w <= WRITERS; w++) {
		pids[w] = sys_fork();
		if (pids[w] == 0) {
			if (w < WRITERS)
				writer(sh, w);
			reader(sh);
		}
		UT_ASSERT(pids[w] > 0);
	}
	__u64 end = now_us() + 12 * 1000000ULL;
	struct __kernel_timespec tick = {.tv_sec = 0, .tv_nsec = 100 * 1000 * 1000};
	while (now_us() < end && !sh->bad)
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &tick, 0);
	sh->stop = 1;
	for (int w = 0; w <= WRITERS; w++) {
		int status = 0;
		UT_EXPECT_EQ(sys_wait4((int)pids[w], &status, 0, 0), pids[w]);
		UT_EXPECT_EQ(status, 0);
	}
	for (int w = 0; w <= WRITERS; w++) {
		user_printf("ftrace_probe_writers: %s %d made %ld rounds\n", w < WRITERS ? "writer" : "reader", w,
			    sh->rounds[w]);
		UT_EXPECT(sh->rounds[w] > 0);
	}
	if (sh->bad)
		user_printf("ftrace_probe_writers: word %d answered %ld\n", sh->bad_word, sh->bad);
	UT_EXPECT_EQ(sh->bad, 0);
	/* Whatever is left goes; then the listing holds no probe. */
	write_file(FILTER, "!*:traceoff:1\n");
	write_file(FILTER, "!*:stacktrace:1\n");
	static char buf[256];
	UT_EXPECT(utest_read_file(FILTER, buf, sizeof buf) > 0);
	UT_EXPECT_STREQ(buf, "#### all functions enabled ####\n");
	UT_EXPECT_EQ(utest_warn_count(), warnings);
	sys_munmap(sh, 4096);
}
