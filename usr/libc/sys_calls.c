/* The kernel half of the C library's glue: the calls whose records or
 * constants the kernel's interface defines one way and the C library
 * another (stat64, AT_*, termios, timespecs, signal sets), made with the
 * kernel's own and handed over in glue.h's plain form. */
#include <ovrin/fcntl.h>
#include <ovrin/ioctl.h>
#include <ovrin/stat.h>
#include <ovrin/termios.h>
#include <ovrin/time.h>
#include <user/syscall.h>

#include "glue.h"

long ovrin_sys_status(int fd, const char *path, struct ovrin_file_status *st)
{
	struct stat64 k;
	long r = path ? sys_fstatat64(AT_FDCWD, path, &k, 0) : sys_fstat64(fd, &k);
	if (r < 0)
		return r;
	st->dev = k.st_dev;
	st->ino = k.st_ino;
	st->rdev = k.st_rdev;
	st->size = k.st_size;
	st->blocks = (__s64)k.st_blocks;
	st->mode = k.st_mode;
	st->nlink = k.st_nlink;
	st->uid = k.st_uid;
	st->gid = k.st_gid;
	st->blksize = k.st_blksize;
	st->atime = (__s64)k.st_atime;
	st->mtime = (__s64)k.st_mtime;
	st->ctime = (__s64)k.st_ctime;
	st->atime_nsec = k.st_atime_nsec;
	st->mtime_nsec = k.st_mtime_nsec;
	st->ctime_nsec = k.st_ctime_nsec;
	return 0;
}

/* Without O_LARGEFILE: the C library's offsets are 32-bit, and the
 * kernel refuses (EOVERFLOW) a file they cannot reach the end of. */
long ovrin_sys_open(const char *path, int flags, int mode)
{
	return sys_openat(AT_FDCWD, path, flags, mode);
}

long ovrin_sys_unlink(const char *path)
{
	return sys_unlinkat(AT_FDCWD, path, 0);
}

long ovrin_sys_mkdir(const char *path, int mode)
{
	return sys_mkdirat(AT_FDCWD, path, mode);
}

long ovrin_sys_rmdir(const char *path)
{
	return sys_unlinkat(AT_FDCWD, path, AT_REMOVEDIR);
}

long ovrin_sys_access(const char *path, int mode)
{
	return syscall3(__NR_faccessat, AT_FDCWD, __SC(path), mode);
}

long ovrin_sys_isatty(int fd)
{
	struct termios t;
	long r = sys_ioctl(fd, TCGETS, (unsigned long)&t);
	return r < 0 ? r : 1;
}

long ovrin_sys_realtime(__s64 *sec, long *nsec)
{
	struct __kernel_timespec ts;
	long r = sys_clock_gettime(CLOCK_REALTIME, &ts);
	if (r < 0)
		return r;
	*sec = ts.tv_sec;
	*nsec = (long)ts.tv_nsec;
	return 0;
}

long ovrin_sys_sleep(__s64 sec, long nsec, __s64 *left_sec, long *left_nsec)
{
	struct __kernel_timespec req = {sec, nsec}, rem = {0, 0};
	long r = sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &rem);
	*left_sec = r < 0 ? rem.tv_sec : 0;
	*left_nsec = r < 0 ? (long)rem.tv_nsec : 0;
	return r;
}

long ovrin_sys_sigprocmask(int how, const __u64 *set, __u64 *old)
{
	return sys_rt_sigprocmask(how, set, old);
}

long ovrin_sys_wait(int pid, int *status, int options)
{
	return sys_wait4(pid, status, options, 0);
}
