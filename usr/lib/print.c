/* Formatted output to a descriptor. */
#include <user/format.h>
#include <user/syscall.h>

long user_dprintf(int fd, const char *fmt, ...)
{
	char buf[512];
	user_va_list ap;
	user_va_start(ap, fmt);
	int n = user_vsnprintf(buf, sizeof buf, fmt, ap);
	user_va_end(ap);
	if (n > (int)sizeof buf - 1)
		n = sizeof buf - 1;
	return sys_write(fd, buf, (__kernel_size_t)n);
}
