/* The fuzzer's port mapped (port.h). */
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <user/syscall.h>

#include "port.h"

int fz_port_on;

__u32 fz_port_map(void)
{
	long fd = sys_openat(AT_FDCWD, "/dev/mem", O_RDWR | O_DSYNC | O_CLOEXEC, 0);
	if (fd < 0)
		return 0;
	long m = sys_mmap2((void *)FZ_PORT, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, (int)fd,
			   FZ_PORT_PHYS >> 12);
	sys_close((int)fd);
	if (m != (long)FZ_PORT)
		return 0;
	/* A board without the port reads 0 there. */
	__u32 flags = *(volatile __u32 *)(FZ_PORT + FZ_PORT_FLAGS);
	if (!(flags & FZ_PORT_RECORDING)) {
		sys_munmap((void *)FZ_PORT, 4096);
		return 0;
	}
	fz_port_on = 1;
	return flags;
}
