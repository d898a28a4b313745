/* The kernel log as the monitor reads it: /dev/kmsg from its end, a
 * record at a time ("prio,seq,time,flags;text"). */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <user/string.h>
#include <user/syscall.h>

#include "monitor.h"

int fz_kmsg_open(void)
{
	long fd = sys_openat(AT_FDCWD, "/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	sys_lseek((int)fd, 0, 2 /* SEEK_END */);
	return (int)fd;
}

int fz_kmsg_next(int fd, char *buf, unsigned int size)
{
	if (fd < 0 || size < 2)
		return 0;
	for (;;) {
		long n = sys_read(fd, buf, size - 1);
		if (n == -EPIPE)
			continue; /* records overwritten meanwhile: go on with the next */
		if (n <= 0)
			return 0;
		buf[n] = 0;
		char *text = strchr(buf, ';');
		if (!text)
			continue;
		text++;
		/* The text only, up to its line's end. */
		unsigned int i = 0;
		while (text[i] && text[i] != '\n')
			i++;
		memmove(buf, text, i);
		buf[i] = 0;
		return 1;
	}
}
