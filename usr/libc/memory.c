/* The program break for the C library's allocator (malloc takes its
 * memory through sbrk) over the kernel's brk, which answers the break it
 * set: the old one when it could not move it. */
#include <errno.h>
#include <stdint.h>
#include <unistd.h>
#include <user/syscall.h>

static char *current_break;

int brk(void *addr)
{
	char *got = (char *)sys_brk(addr);
	current_break = got;
	if (got != addr) {
		errno = ENOMEM;
		return -1;
	}
	return 0;
}

void *sbrk(ptrdiff_t increment)
{
	if (!current_break)
		current_break = (char *)sys_brk(0);
	char *old = current_break;
	if (!increment)
		return old;
	/* A move past either end of the address space is refused, not
	 * wrapped round. */
	if ((increment > 0 && (uintptr_t)old + (uintptr_t)increment < (uintptr_t)old) ||
	    (increment < 0 && (uintptr_t)old < (uintptr_t)-increment)) {
		errno = ENOMEM;
		return (void *)-1;
	}
	if (brk(old + increment) < 0)
		return (void *)-1;
	return old;
}
