/* The user runtime checked from inside a running program: what the entry
 * code found on the stack, the system-call convention and the library's
 * formatting and string routines. */
#include <ovrin/auxvec.h>
#include <ovrin/capability.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <user/format.h>
#include <user/start.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

UTEST(arguments_and_environment)
{
	/* The runner was handed argv[0]; main's view must match the stack's. */
	unsigned long *auxv = user_auxv;
	char **e = environ;
	UT_ASSERT(e != 0);
	while (*e)
		e++;
	/* The auxiliary vector starts right after the environment's null. */
	UT_EXPECT(auxv == (unsigned long *)(e + 1));
}

UTEST(auxiliary_vector)
{
	UT_EXPECT_EQ(user_getauxval(AT_PAGESZ), 4096);
	UT_EXPECT(user_getauxval(AT_ENTRY) != 0);
	UT_EXPECT(user_getauxval(AT_RANDOM) != 0);
	UT_EXPECT_EQ(user_getauxval(AT_IGNORE + 1000), 0);
}

UTEST(errors_come_back_negated)
{
	UT_EXPECT_EQ(sys_close(-1), -EBADF);
	UT_EXPECT_EQ(syscall0(__NR_syscalls), -ENOSYS);
	UT_EXPECT(sys_failed(-ENOSYS));
	UT_EXPECT(!sys_failed(0));
}

UTEST(write_reports_the_bytes_written)
{
	static const char line[] = "usertest: selftest: a line on standard output\n";
	UT_EXPECT_EQ(sys_write(1, line, sizeof line - 1), sizeof line - 1);
	UT_EXPECT(sys_getpid() > 0);
}

UTEST(formatting)
{
	char buf[64];
	UT_EXPECT_EQ(user_snprintf(buf, sizeof buf, "%d|%5u|%-4x|%08X|%s", -42, 7u, 0xabu, 0xbeefu, "ok"), 26);
	UT_EXPECT_STREQ(buf, "-42|    7|ab  |0000BEEF|ok");
	UT_EXPECT_EQ(user_snprintf(buf, 4, "%lld", -1234567890123ll), 14);
	UT_EXPECT_STREQ(buf, "-12");
}

UTEST(strings)
{
	char buf[16];
	UT_EXPECT_EQ(strlen("kirkwood"), 8);
	UT_EXPECT(strcmp("abc", "abd") < 0);
	UT_EXPECT_STREQ(strcpy(buf, "feroceon"), "feroceon");
	UT_EXPECT(strchr(buf, 'r') == buf + 2);
	memmove(buf + 1, buf, 8);
	UT_EXPECT_EQ(memcmp(buf, "fferoceon", 9), 0);
}

UTEST(process_thread_and_parent_ids)
{
	long me = sys_getpid();
	UT_EXPECT(me > 0);
	UT_EXPECT_EQ(sys_gettid(), me);
	long child = sys_fork();
	if (child == 0)
		sys_exit_group(sys_getppid() == me && sys_getpid() != me ? 0 : 1);
	UT_ASSERT(child > 0);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)child, &status, 0, 0), child);
	UT_EXPECT_EQ(status, 0);
}

/* ---- the unprivileged fixture ---- */

static int is_mapped_0_to_65534(void)
{
	char map[64];
	/* "0 65534 1" in the file's columns. */
	return utest_read_file("/proc/self/uid_map", map, sizeof map) > 0 &&
	       !strcmp(map, "         0      65534          1\n");
}

static void identity_body(int who, void *arg)
{
	(void)arg;
	struct __user_cap_header_struct hdr = {_OVRIN_CAPABILITY_VERSION_3, 0};
	struct __user_cap_data_struct caps[2];
	UT_ASSERT(sys_capget(&hdr, caps) == 0);
	if (who == UTEST_NOBODY) {
		UT_EXPECT_EQ(sys_getuid(), UTEST_UNPRIVILEGED_ID);
		UT_EXPECT_EQ(syscall0(__NR_getgid), UTEST_UNPRIVILEGED_ID);
		UT_EXPECT_EQ(caps[0].effective | caps[1].effective, 0);
	} else {
		UT_EXPECT_EQ(sys_getuid(), 0);
		UT_EXPECT_EQ(syscall0(__NR_getgid), 0);
		UT_EXPECT(is_mapped_0_to_65534());
		/* Every capability, but only in its own namespace. */
		UT_EXPECT(caps[0].effective == ~0u);
	}
	UT_EXPECT_EQ(syscall2(__NR_getgroups, 0, 0), 0);
	/* The host name belongs to the initial namespaces. */
	UT_EXPECT_EQ(syscall2(__NR_sethostname, __SC("x"), 1), -EPERM);
}

UTEST(unprivileged_bodies_run_as_nobody_and_as_root_of_a_user_namespace)
{
	utest_unprivileged(UTEST_UNPRIVILEGED, identity_body, 0);
	/* The caller is unchanged. */
	UT_EXPECT_EQ(sys_getuid(), 0);
}

static void failing_body(int who, void *arg)
{
	(void)arg;
	if (who == UTEST_USERNS_ROOT)
		sys_kill((int)sys_getpid(), 9);
	UT_EXPECT_EQ(who, 0);
}

/* A body's failures are the case's, under the identity's name: what the
 * fixture prints when they fail, read back from a child's output. */
UTEST(unprivileged_failures_are_reported_with_the_identity)
{
	int out[2];
	UT_ASSERT(sys_pipe2(out, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		sys_dup2(out[1], 1);
		utest_unprivileged(UTEST_UNPRIVILEGED, failing_body, 0);
		sys_exit_group(0);
	}
	UT_ASSERT(pid > 0);
	sys_close(out[1]);
	static char text[1024];
	long used = 0, n;
	while (used < (long)sizeof text - 1 && (n = sys_read(out[0], text + used, sizeof text - 1 - used)) > 0)
		used += n;
	text[used] = 0;
	sys_close(out[0]);
	sys_wait4((int)pid, 0, 0, 0);
	static const char *const want[] = {
		"[nobody] (usr/tests/selftest.c:",
		"[userns root] (usr/lib/test.c:",
		"ended with status 0x9",
	};
	for (unsigned i = 0; i < sizeof want / sizeof want[0]; i++) {
		int found = 0;
		for (const char *p = text; *p && !found; p++)
			found = !strncmp(p, want[i], strlen(want[i]));
		if (!found)
			utest_fail(__FILE__, __LINE__, want[i], "not in \"%s\"", text);
	}
}
