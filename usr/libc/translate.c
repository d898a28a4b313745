/* The kernel's values turned into the C library's and back, by the
 * name tables of names.h, and a kernel call's result turned into the C
 * library's -1 with errno. */
#include <errno.h>
#include <fcntl.h>

#include "glue.h"
#include "names.h"

#define ERRNO_COUNT OVRIN_LIBC_COUNT(OVRIN_LIBC_ERRNO_NAMES)
#define OPEN_FLAG_COUNT OVRIN_LIBC_COUNT(OVRIN_LIBC_OPEN_FLAG_NAMES)
#define SIGNAL_COUNT OVRIN_LIBC_COUNT(OVRIN_LIBC_SIGNAL_NAMES)

static int look_up(const int *from, const int *to, int count, int value, int missing)
{
	for (int i = 0; i < count; i++)
		if (from[i] == value)
			return to[i];
	return missing;
}

/* An error the C library has no name for reads as an input/output
 * error: never as another error's number. */
int ovrin_errno_from_sys(int sys_errno)
{
	return look_up(ovrin_sys_errno, ovrin_libc_errno, ERRNO_COUNT, sys_errno, EIO);
}

/* Each flag's bits by name; the access mode (0, 1, 2) is the same on
 * both sides, and a flag the kernel has no name for is dropped. */
int ovrin_open_flags_to_sys(int flags)
{
	int out = flags & O_ACCMODE;
	for (int i = 0; i < OPEN_FLAG_COUNT; i++)
		if (ovrin_libc_open_flags[i] && (flags & ovrin_libc_open_flags[i]) == ovrin_libc_open_flags[i])
			out |= ovrin_sys_open_flags[i];
	return out;
}

/* 0 (the probe of kill) is 0 on both sides; an unknown number is none
 * the other side can take (-1). */
int ovrin_signal_to_sys(int sig)
{
	return sig ? look_up(ovrin_libc_signals, ovrin_sys_signals, SIGNAL_COUNT, sig, -1) : 0;
}

int ovrin_signal_from_sys(int sig)
{
	return sig ? look_up(ovrin_sys_signals, ovrin_libc_signals, SIGNAL_COUNT, sig, -1) : 0;
}

long ovrin_result(long r)
{
	if (r < 0 && r >= -4095) {
		errno = ovrin_errno_from_sys((int)-r);
		return -1;
	}
	return r;
}
