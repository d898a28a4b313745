/* A module's open files hold it: mt_file's misc device, the anonymous
 * file its ioctl hands out, and its two debug files (one fully proxied,
 * one with only its open proxied) each keep the module from being removed
 * while open, and it goes once they are closed. */
#include "modlib.h"

#include "../../tests/modules/mt_file/mt_file.h"

static void mount_views(void)
{
	mods_setup();
	sys_mkdirat(AT_FDCWD, "/dev", 0755);
	sys_mount("devtmpfs", "/dev", "devtmpfs", 0, 0);
	sys_mount("debugfs", "/sys/kernel/debug", "debugfs", 0, 0);
}

static long refcnt(void)
{
	char text[16];
	if (mods_sys("mt_file", "refcnt", text, sizeof text) < 0)
		return -1;
	long n = 0;
	for (const char *s = text; *s >= '0' && *s <= '9'; s++)
		n = n * 10 + (*s - '0');
	return n;
}

UTEST(an_open_file_holds_its_module)
{
	static const char *const paths[] = {"/dev/mt_file", "/sys/kernel/debug/mt_file",
					    "/sys/kernel/debug/mt_file_unsafe"};
	mount_views();
	for (unsigned i = 0; i < sizeof paths / sizeof paths[0]; i++) {
		UT_ASSERT(mods_load("mt_file", "") == 0);
		long fd = sys_openat(AT_FDCWD, paths[i], O_RDONLY, 0);
		UT_ASSERT(!sys_failed(fd));
		UT_EXPECT_EQ(refcnt(), 1);
		UT_EXPECT_EQ(mods_delete_module("mt_file", RMMOD_FLAGS), -EWOULDBLOCK);
		char c;
		UT_EXPECT_EQ(sys_read((int)fd, &c, 1), 0);
		sys_close((int)fd);
		UT_EXPECT_EQ(refcnt(), 0);
		UT_EXPECT_EQ(mods_delete_module("mt_file", RMMOD_FLAGS), 0);
	}
}

/* The anonymous file outlives the device file it came from. */
UTEST(an_anonymous_file_holds_its_module)
{
	mount_views();
	UT_ASSERT(mods_load("mt_file", "") == 0);
	long fd = sys_openat(AT_FDCWD, "/dev/mt_file", O_RDONLY, 0);
	UT_ASSERT(!sys_failed(fd));
	long anon = sys_ioctl((int)fd, MT_FILE_ANON, 0);
	UT_ASSERT(!sys_failed(anon));
	sys_close((int)fd);
	UT_EXPECT_EQ(refcnt(), 1);
	UT_EXPECT_EQ(mods_delete_module("mt_file", RMMOD_FLAGS), -EWOULDBLOCK);
	sys_close((int)anon);
	UT_EXPECT_EQ(mods_delete_module("mt_file", RMMOD_FLAGS), 0);
}
