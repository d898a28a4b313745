/* A test harness for user programs, read back from the console by boot
 * tests.  A test program defines cases with UTEST and no main of its own;
 * the library's main runs the cases in the order written and prints, on
 * lines starting with "usertest: ",
 *
 *     usertest: PROGRAM: start
 *     usertest: PROGRAM: FAIL CASE (FILE:LINE): EXPR: DETAIL
 *     usertest: PROGRAM: N passed, M failed
 *     usertest: PROGRAM: PASS        (or FAIL when a case failed)
 *
 * where PROGRAM is the last component of argv[0], and exits with status 0
 * when every case passed, 1 otherwise.  A boot test expects the verdict
 * "usertest: PROGRAM: PASS" (ovrin_user_boot_check in tests/tests.cmake). */
#pragma once

#include <user/string.h>

#ifdef __cplusplus
extern "C" {
#endif

struct utest_case {
	const char *name;
	void (*run)(void);
};

#define UTEST(name)                                                                                \
	static void utest_##name(void);                                                            \
	static const struct utest_case utest_case_##name                                           \
		__attribute__((used, section("utest_cases"), aligned(4))) = {#name, utest_##name}; \
	static void utest_##name(void)

/* Runs every case and prints the summary; the exit status for main. */
int utest_run(const char *argv0);

/* The whole text of path into buf (size bytes, terminated): its length or
 * -errno. */
long utest_read_file(const char *path, char *buf, long size);

/* Mounts the proc file system on /proc (made when missing), once per
 * program; true when it is there, mounted now or before. */
int utest_mount_proc(void);

/* The kernel's count of warnings so far (/sys/kernel/warn_count, sysfs
 * mounted on /sys when it is not there yet), or -errno: a case that must
 * give none compares it before and after. */
long utest_warn_count(void);

/* Whether the monotonic clock moves on this board (it stands still where
 * no timer ticks): timed sleeps and waits end only where it does. */
int utest_clock_runs(void);

/* The identities a case body runs as to see a refusal, each in a child
 * process of its own:
 *   UTEST_NOBODY       uid and gid 65534 with no supplementary group and
 *                      no capability;
 *   UTEST_USERNS_ROOT  uid and gid 0 of a new user namespace, which are
 *                      65534 outside it: every capability there, none
 *                      over what the initial namespaces own (the mount,
 *                      network, IPC and pid namespaces stay the caller's,
 *                      so a body that wants its own unshares it). */
#define UTEST_NOBODY 1
#define UTEST_USERNS_ROOT 2
#define UTEST_UNPRIVILEGED (UTEST_NOBODY | UTEST_USERNS_ROOT)
/* The id both identities have outside their namespace. */
#define UTEST_UNPRIVILEGED_ID 65534

/* Runs body(who, arg) once for each identity in whom, one after the other,
 * in a child that first takes that identity.  The body checks with
 * UT_EXPECT and UT_ASSERT as a case does; its failures are the running
 * case's, reported as "CASE [nobody]" or "CASE [userns root]", and so is
 * a child that could not take the identity or was killed.  The caller is
 * root of the initial user namespace (it writes the new namespace's maps
 * through /proc, which it mounts when missing). */
void utest_unprivileged(int whom, void (*body)(int who, void *arg), void *arg);

/* Records a failure of the running case: where, what and why. */
void utest_fail(const char *file, int line, const char *expr, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));

#define UT_EXPECT(cond)                                                 \
	do {                                                            \
		if (!(cond))                                            \
			utest_fail(__FILE__, __LINE__, #cond, "false"); \
	} while (0)

/* Integers of any width, compared and shown as 64-bit values. */
#define UT_EXPECT_EQ(a, b)                                                                                          \
	do {                                                                                                        \
		long long ut_a_ = (long long)(a), ut_b_ = (long long)(b);                                           \
		if (ut_a_ != ut_b_)                                                                                 \
			utest_fail(__FILE__, __LINE__, #a " == " #b, "%lld != %lld (%#llx != %#llx)", ut_a_, ut_b_, \
				   ut_a_, ut_b_);                                                                   \
	} while (0)

#define UT_EXPECT_STREQ(a, b)                                                                           \
	do {                                                                                            \
		const char *ut_a_ = (a), *ut_b_ = (b);                                                  \
		if (!ut_a_ || !ut_b_ || strcmp(ut_a_, ut_b_) != 0)                                      \
			utest_fail(__FILE__, __LINE__, #a " == " #b, "\"%s\" != \"%s\"", ut_a_, ut_b_); \
	} while (0)

/* Ends the running case at the first failure. */
#define UT_ASSERT(cond)                                                 \
	do {                                                            \
		if (!(cond)) {                                          \
			utest_fail(__FILE__, __LINE__, #cond, "false"); \
			return;                                         \
		}                                                       \
	} while (0)

#ifdef __cplusplus
}
#endif
