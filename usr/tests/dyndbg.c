/* The dynamic-debug control file as a program sees it: the listing of the
 * image's call sites, queries written to it (and what they change), the
 * size limits of a write, a faulting buffer, a query that does not parse,
 * and a module's "dyndbg" word from the boot command line. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define CONTROL "/proc/dynamic_debug/control"

static char text[65536];
static char big[4097];

static const char *find(const char *hay, const char *needle)
{
	__kernel_size_t n = strlen(needle);
	for (; *hay; hay++)
		if (!strncmp(hay, needle, n))
			return hay;
	return 0;
}

static long read_control(void)
{
	if (!utest_mount_proc())
		return -ENOENT;
	return utest_read_file(CONTROL, text, sizeof text);
}

static long write_control(const void *buf, __kernel_size_t len)
{
	long fd = sys_openat(AT_FDCWD, CONTROL, O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, buf, len);
	sys_close((int)fd);
	return r;
}

/* The flags of the first listed site of file (a line "file:N [...]... =F"). */
static const char *flags_of(const char *file, char *out, int size)
{
	const char *line = find(text, file);
	out[0] = 0;
	if (!line)
		return out;
	const char *eq = find(line, " =");
	if (!eq)
		return out;
	int i = 0;
	for (eq += 2; *eq && *eq != ' ' && i < size - 1; eq++)
		out[i++] = *eq;
	out[i] = 0;
	return out;
}

UTEST(boot_word_of_a_module)
{
	/* Booted with "kobject.dyndbg=+l" by its own boot test; without the
	 * word (under /init) the sites start with no flag. */
	static char cmdline[1024];
	char flags[16];
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(utest_read_file("/proc/cmdline", cmdline, sizeof cmdline) > 0);
	UT_ASSERT(read_control() > 0);
	const char *want = find(cmdline, "kobject.dyndbg=+l") ? "l" : "_";
	UT_EXPECT_STREQ(flags_of("\nlib/kobject.cpp:", flags, sizeof flags), want);
	static const char reset[] = "module kobject =_";
	UT_EXPECT_EQ(write_control(reset, sizeof reset - 1), (long)(sizeof reset - 1));
}

UTEST(control_lists_the_sites)
{
	long n = read_control();
	UT_ASSERT(n > 0);
	UT_EXPECT(!strncmp(text, "# filename:lineno [module]function flags format\n", 48));
	int lines = 0;
	for (const char *p = text; *p; p++)
		lines += *p == '\n';
	UT_EXPECT(lines > 100);
	/* Sites of drivers, start-up and the library, each with its module. */
	UT_EXPECT(find(text, "\ndrivers/gpio/gpiolib.cpp:") != 0);
	UT_EXPECT(find(text, " [gpiolib]") != 0);
	UT_EXPECT(find(text, "\ninit/initcalls.cpp:") != 0);
	const char *line = find(text, "\nlib/kobject.cpp:");
	UT_EXPECT(line != 0);
	if (line)
		UT_EXPECT(find(line, " [kobject]") != 0);
}

UTEST(queries_change_the_listing)
{
	char flags[16];
	UT_ASSERT(read_control() > 0);
	UT_EXPECT_STREQ(flags_of("\nlib/kobject.cpp:", flags, sizeof flags), "_");
	static const char q[] = "module kobject +mfl";
	UT_EXPECT_EQ(write_control(q, sizeof q - 1), (long)(sizeof q - 1));
	UT_ASSERT(read_control() > 0);
	UT_EXPECT_STREQ(flags_of("\nlib/kobject.cpp:", flags, sizeof flags), "mfl");
	static const char back[] = "module kobject -mfl\n";
	UT_EXPECT_EQ(write_control(back, sizeof back - 1), (long)(sizeof back - 1));
	UT_ASSERT(read_control() > 0);
	UT_EXPECT_STREQ(flags_of("\nlib/kobject.cpp:", flags, sizeof flags), "_");
}

UTEST(write_limits_and_errors)
{
	UT_EXPECT_EQ(write_control("", 0), 0);
	memset(big, ' ', sizeof big);
	memcpy(big, "module nosuch +p", 16);
	UT_EXPECT_EQ(write_control(big, 4095), 4095);
	UT_EXPECT_EQ(write_control(big, 4096), -E2BIG);
	UT_EXPECT_EQ(write_control((const void *)16, 10), -EFAULT);
	static const char bad[] = "module kobject frobnicate";
	UT_EXPECT_EQ(write_control(bad, sizeof bad - 1), -EINVAL);
	/* The last error is the result; the good query still applied. */
	static const char two[] = "module kobject +t; bogus +p";
	UT_EXPECT_EQ(write_control(two, sizeof two - 1), -EINVAL);
	char flags[16];
	UT_ASSERT(read_control() > 0);
	UT_EXPECT_STREQ(flags_of("\nlib/kobject.cpp:", flags, sizeof flags), "t");
	static const char back[] = "module kobject =_";
	UT_EXPECT_EQ(write_control(back, sizeof back - 1), (long)(sizeof back - 1));
}
