// The handler of every system-call number that has no call.
#include <ovrin/errno.h>
#include <ovrin/syscalls.h>

extern "C" long sys_ni_syscall(void)
{
	return -ENOSYS;
}
