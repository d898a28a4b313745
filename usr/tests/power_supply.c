/* The files of the test battery on the board that has one (test-battery,
 * discharging at 87 %, Li-ion, TB-1, its status writable): enums as their
 * text, a status off the table as its number, text written by exact case,
 * bad text refused with the status kept, the files' modes, and writes
 * refused to an unprivileged user.  Where there is no such battery every
 * case returns at once. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/stat.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DIR "/psy.d"
#define BAT DIR "/class/power_supply/test-battery/"

static int ready(void)
{
	static int mounted;
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, DIR, 0755);
		mounted = sys_mount("sysfs", DIR, "sysfs", 0, 0) == 0 ? 1 : -1;
	}
	if (mounted < 0)
		return 0;
	struct stat64 st;
	return sys_fstatat64(AT_FDCWD, BAT "status", &st, 0) == 0;
}

static long write_file(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return n;
}

static void expect_file(const char *path, const char *text)
{
	char buf[64];
	long n = utest_read_file(path, buf, sizeof(buf));
	UT_EXPECT_EQ(n, (long)strlen(text));
	if (n >= 0)
		UT_EXPECT_STREQ(buf, text);
}

UTEST(files_show_their_values)
{
	if (!ready())
		return;
	static const struct {
		const char *file, *text;
	} files[] = {
		{BAT "type", "Battery\n"}, {BAT "status", "Discharging\n"}, {BAT "technology", "Li-ion\n"},
		{BAT "capacity", "87\n"},  {BAT "model_name", "TB-1\n"},
	};
	for (unsigned i = 0; i < sizeof(files) / sizeof(files[0]); i++)
		expect_file(files[i].file, files[i].text);
	struct stat64 st;
	UT_EXPECT_EQ(sys_fstatat64(AT_FDCWD, BAT "status", &st, 0), 0);
	UT_EXPECT_EQ(st.st_mode & 0777, 0644);
	UT_EXPECT_EQ(sys_fstatat64(AT_FDCWD, BAT "capacity", &st, 0), 0);
	UT_EXPECT_EQ(st.st_mode & 0777, 0444);
	UT_EXPECT_EQ(sys_fstatat64(AT_FDCWD, BAT "online", &st, 0), -ENOENT);
}

UTEST(status_written_as_text_or_number)
{
	if (!ready())
		return;
	static const struct {
		const char *text;
		long ret;
		const char *shown;
	} writes[] = {
		{"Charging\n", 9, "Charging\n"},
		{"charging", -EINVAL, "Charging\n"},
		{"4", 1, "Full\n"},
		{"9", 1, "9\n"},
		{"Full of", -EINVAL, "9\n"},
		{"Discharging", 11, "Discharging\n"},
	};
	for (unsigned i = 0; i < sizeof(writes) / sizeof(writes[0]); i++) {
		UT_EXPECT_EQ(write_file(BAT "status", writes[i].text), writes[i].ret);
		expect_file(BAT "status", writes[i].shown);
	}
}

static void unprivileged(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(write_file(BAT "status", "Full"), -EACCES);
	expect_file(BAT "status", "Discharging\n");
}

UTEST(writes_refused_to_others)
{
	if (!ready())
		return;
	utest_unprivileged(UTEST_UNPRIVILEGED, unprivileged, 0);
}
