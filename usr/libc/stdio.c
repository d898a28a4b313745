/* The C library's standard streams, which a program of it must define:
 * stdin, stdout and stderr over descriptors 0, 1 and 2 through the
 * library's own buffered streams (stdio-bufio.h).  stdout and stderr are
 * line-buffered, stdout is written out before stdin waits for input (a
 * prompt without a newline shows), and what is left goes out when the
 * program exits (exit runs the destructors). */
#include <stdio-bufio.h>
#include <stdio.h>
#include <unistd.h>

static char in_buf[BUFSIZ], out_buf[BUFSIZ], err_buf[256];

static ssize_t read_after_prompt(int fd, void *buf, size_t n)
{
	fflush(stdout);
	return read(fd, buf, n);
}

static struct __file_bufio in_file =
	FDEV_SETUP_BUFIO(0, in_buf, BUFSIZ, read_after_prompt, write, lseek, close, __SRD, 0);
static struct __file_bufio out_file = FDEV_SETUP_BUFIO(1, out_buf, BUFSIZ, read, write, lseek, close, __SWR, __BLBF);
static struct __file_bufio err_file =
	FDEV_SETUP_BUFIO(2, err_buf, sizeof err_buf, read, write, lseek, close, __SWR, __BLBF);

FILE *const stdin = &in_file.xfile.cfile.file;
FILE *const stdout = &out_file.xfile.cfile.file;
FILE *const stderr = &err_file.xfile.cfile.file;

__attribute__((destructor)) static void flush_standard_streams(void)
{
	fflush(stdout);
	fflush(stderr);
}
