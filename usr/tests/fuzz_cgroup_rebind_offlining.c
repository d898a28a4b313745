/* A fault the system-call fuzzer found (seeds 104, 107 and 112, phase
 * root), reduced by hand: its replay needs a file an earlier generation
 * made.  A legacy hierarchy with perf_event (every controller, as the
 * fuzzer's mount asked, or perf_event alone) that went at once (mounted
 * onto a file, which fails once the hierarchy is set up; its context
 * closed, or the mount undone, right after) handed perf_event back to the
 * default hierarchy while the csses the binding had killed in its
 * cgroups were still on their way offline.  The default cgroups kept the
 * dying ones, seen as
 *   WARNING: ... at kernel/cgroup/cgroup_css.cpp:445 cgroup_apply_control_enable
 * and were left with no perf_event css once those went, although their
 * parents offered it: the next child made there took its parent's css as
 * a null pointer,
 *   Unable to handle kernel NULL pointer dereference at virtual address 00000024
 *   PC is at css_get+0xc/0x6c (init_and_link_css <- cgroup_mkdir)
 * with the cgroup locks held for good.  It binds every controller, which
 * another program's groups may hold: it runs only as process 1 of its
 * own boot. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/stat.h>
#include <ovrin/time.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define FSCONFIG_SET_FLAG 0
#define FSCONFIG_CMD_CREATE 6

#define DFL "/cgr2"
#define V1 "/cgr1"
#define FILE_TARGET "/cgr1f"

static long mkdir(const char *path)
{
	return sys_mkdirat(AT_FDCWD, path, 0755);
}

static long rmdir(const char *path)
{
	return sys_unlinkat(AT_FDCWD, path, AT_REMOVEDIR);
}

static void pause_ms(long ms)
{
	struct __kernel_timespec t = {0, ms * 1000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &t, 0);
}

/* The ways a hierarchy goes in the call that made it or the next one. */
static long onto_a_file(const char *options)
{
	return sys_mount("cgroup", FILE_TARGET, "cgroup", 0, options) == -ENOTDIR ? 0 : -1;
}

static long unmounted_at_once(const char *options)
{
	long ret = sys_mount("cgroup", V1, "cgroup", 0, options);
	if (ret)
		return ret;
	return syscall2(__NR_umount, __SC(V1), 0);
}

static long context_closed(const char *options)
{
	long fd = syscall2(__NR_fsopen, __SC("cgroup"), 0);
	if (fd < 0)
		return fd;
	long ret = options[0] ? syscall5(__NR_fsconfig, fd, FSCONFIG_SET_FLAG, __SC(options), 0, 0) : 0;
	if (!ret)
		ret = syscall5(__NR_fsconfig, fd, FSCONFIG_CMD_CREATE, 0, 0, 0);
	sys_close((int)fd);
	return ret;
}

UTEST(controllers_come_back_whole_from_a_hierarchy_gone_at_once)
{
	static const struct {
		const char *how;
		long (*bind_and_drop)(const char *options);
		const char *options; /* "": every controller */
	} cases[] = {
		{"mounted onto a file", onto_a_file, ""},
		{"context closed", context_closed, "perf_event"},
		{"unmounted at once", unmounted_at_once, "perf_event"},
	};
	if (sys_getpid() != 1) {
		user_printf("fuzz_cgroup_rebind_offlining: skipped: not process 1 of its own boot\n");
		return;
	}
	mkdir(DFL);
	mkdir(V1);
	long fd = sys_openat(AT_FDCWD, FILE_TARGET, O_CREAT | O_WRONLY, 0644);
	UT_ASSERT(fd >= 0);
	sys_close((int)fd);
	UT_ASSERT(sys_mount("cgroup2", DFL, "cgroup2", 0, 0) == 0);
	/* Default cgroups two deep: each has a perf_event css of its own. */
	UT_ASSERT(mkdir(DFL "/a") == 0);
	UT_ASSERT(mkdir(DFL "/a/b") == 0);
	long warns = utest_warn_count();
	UT_ASSERT(warns >= 0);
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		UT_EXPECT_EQ(cases[i].bind_and_drop(cases[i].options), 0);
		if (utest_warn_count() != warns)
			user_printf("  %s: the kernel warned\n", cases[i].how);
		UT_EXPECT_EQ(utest_warn_count(), warns);
		/* Long enough for the killed csses to have gone. */
		pause_ms(50);
		static const char *const dirs[] = {DFL "/c", DFL "/a/c", DFL "/a/b/c"};
		for (unsigned int d = 0; d < sizeof dirs / sizeof dirs[0]; d++) {
			long ret = mkdir(dirs[d]);
			UT_EXPECT_EQ(ret, 0);
			if (ret)
				user_printf("  %s: %s\n", cases[i].how, dirs[d]);
			rmdir(dirs[d]);
		}
		UT_EXPECT_EQ(utest_warn_count(), warns);
	}
	UT_EXPECT(rmdir(DFL "/a/b") == 0);
	UT_EXPECT(rmdir(DFL "/a") == 0);
	syscall2(__NR_umount, __SC(DFL), 0);
}
