/* The user runtime checked from inside a running program: what the entry
 * code found on the stack, the system-call convention and the library's
 * formatting and string routines. */
#include <ovrin/auxvec.h>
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
