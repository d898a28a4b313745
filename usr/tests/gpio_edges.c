/* The GPIO test consumer's input as a program sees it: on a board whose
 * tree gives the consumer (tests/fixtures/gpio; its interrupt shows in
 * /proc/interrupts as "gpio-test-consumer"), the two edges the simulator
 * drives onto the input (--gpio-in) reach its handler within a second.
 * A board without the consumer has nothing to count. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/time.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

static int contains(const char *s, const char *word)
{
	__kernel_size_t n = strlen(word);
	for (; *s; s++)
		if (!strncmp(s, word, n))
			return 1;
	return 0;
}

/* The handler's count, or -1 when there is no such interrupt. */
static int edges(void)
{
	static char buf[4096];
	long fd = sys_openat(AT_FDCWD, "/proc/interrupts", O_RDONLY, 0);
	if (fd < 0)
		return -1;
	long n = sys_read((int)fd, buf, sizeof buf - 1);
	sys_close((int)fd);
	if (n <= 0)
		return -1;
	buf[n] = 0;
	for (char *line = buf; *line;) {
		char *end = strchr(line, '\n');
		if (end)
			*end = 0;
		if (contains(line, "gpio-test-consumer")) {
			char *p = strchr(line, ':');
			int count = 0;
			for (p = p ? p + 1 : line; *p == ' '; p++)
				;
			for (; *p >= '0' && *p <= '9'; p++)
				count = count * 10 + (*p - '0');
			return count;
		}
		if (!end)
			break;
		line = end + 1;
	}
	return -1;
}

UTEST(two_edges_reach_the_handler)
{
	utest_mount_proc();
	int n = edges();
	if (n < 0)
		return;
	struct __kernel_timespec ten_ms = {0, 10000000};
	for (int i = 0; i < 100 && n < 2; i++) {
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ten_ms, 0);
		n = edges();
	}
	UT_EXPECT_EQ(n, 2);
}
