/* Splicing to a terminal: sendfile from a file to the console (standard
 * output, /dev/console) and to the serial terminal's own node, and splice
 * from a pipe to the console.  What they send must reach the console: the
 * boot test looks for each line. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/stat.h>
#include <ovrin/unistd.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

static long sendfile64(int out, int in, long count)
{
	return syscall4(__NR_sendfile64, out, in, 0, count);
}

/* A file holding text, opened for reading; -1 on failure. */
static int file_with(const char *name, const char *text)
{
	int fd = (int)sys_openat(AT_FDCWD, name, O_CREAT | O_TRUNC | O_WRONLY, 0600);
	if (fd < 0)
		return -1;
	long n = sys_write(fd, text, strlen(text));
	sys_close(fd);
	if (n != (long)strlen(text))
		return -1;
	return (int)sys_openat(AT_FDCWD, name, O_RDONLY, 0);
}

#define TO_CONSOLE "tty_splice: sent to the console by sendfile\n"
#define TO_TTYS0 "tty_splice: sent to ttyS0 by sendfile\n"
#define FROM_PIPE "tty_splice: spliced from a pipe to the console\n"

UTEST(sendfile_to_the_console)
{
	int in = file_with("/tmp/tty_splice.1", TO_CONSOLE);
	UT_ASSERT(in >= 0);
	UT_EXPECT_EQ(sendfile64(1, in, 4096), (long)strlen(TO_CONSOLE));
	/* At the end of the file nothing more goes. */
	UT_EXPECT_EQ(sendfile64(1, in, 4096), 0);
	sys_close(in);
	sys_unlinkat(AT_FDCWD, "/tmp/tty_splice.1", 0);
}

UTEST(sendfile_to_a_terminal_node)
{
	/* ttyS0: major 4, minor 64. */
	UT_ASSERT(syscall4(__NR_mknodat, AT_FDCWD, (long)"/tmp/ttyS0", S_IFCHR | 0600, (4 << 8) | 64) == 0);
	int tty = (int)sys_openat(AT_FDCWD, "/tmp/ttyS0", O_WRONLY | O_NOCTTY, 0);
	UT_ASSERT(tty >= 0);
	int in = file_with("/tmp/tty_splice.2", TO_TTYS0);
	UT_ASSERT(in >= 0);
	UT_EXPECT_EQ(sendfile64(tty, in, 4096), (long)strlen(TO_TTYS0));
	sys_close(in);
	sys_close(tty);
	sys_unlinkat(AT_FDCWD, "/tmp/tty_splice.2", 0);
	sys_unlinkat(AT_FDCWD, "/tmp/ttyS0", 0);
}

UTEST(splice_from_a_pipe_to_the_console)
{
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long n = (long)strlen(FROM_PIPE);
	UT_ASSERT(sys_write(p[1], FROM_PIPE, (__kernel_size_t)n) == n);
	UT_EXPECT_EQ(syscall6(__NR_splice, p[0], 0, 1, 0, n, 0), n);
	sys_close(p[0]);
	sys_close(p[1]);
}
