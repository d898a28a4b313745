/* The file calls of the C library (unistd.h, fcntl.h, sys/stat.h) over
 * the kernel's: read, write, open, close, lseek, fstat, stat, isatty,
 * unlink, dup, dup2, pipe, access, chdir, getcwd, mkdir and rmdir. */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>
#include <user/syscall.h>

#include "glue.h"

ssize_t read(int fd, void *buf, size_t n)
{
	return ovrin_result(sys_read(fd, buf, n));
}

ssize_t write(int fd, const void *buf, size_t n)
{
	return ovrin_result(sys_write(fd, buf, n));
}

int open(const char *path, int flags, ...)
{
	int mode = 0;
	if (flags & O_CREAT) {
		va_list ap;
		va_start(ap, flags);
		mode = va_arg(ap, int);
		va_end(ap);
	}
	return (int)ovrin_result(ovrin_sys_open(path, ovrin_open_flags_to_sys(flags), mode));
}

int close(int fd)
{
	return (int)ovrin_result(sys_close(fd));
}

/* The C library's offsets are 32-bit: a position past 2 GiB is refused
 * by the kernel (EOVERFLOW), never cut. */
off_t lseek(int fd, off_t offset, int whence)
{
	return (off_t)ovrin_result(sys_lseek(fd, offset, whence));
}

/* A size or number the C library's record cannot hold is an overflow,
 * as the kernel's own short records report it. */
static int to_stat(long r, const struct ovrin_file_status *k, struct stat *st)
{
	if (r < 0)
		return (int)ovrin_result(r);
	if (k->size != (off_t)k->size || k->ino != (ino_t)k->ino || k->uid != (uid_t)k->uid ||
	    k->gid != (gid_t)k->gid) {
		errno = EOVERFLOW;
		return -1;
	}
	*st = (struct stat){
		.st_dev = (dev_t)k->dev,
		.st_ino = (ino_t)k->ino,
		.st_mode = (mode_t)k->mode,
		.st_nlink = (nlink_t)k->nlink,
		.st_uid = (uid_t)k->uid,
		.st_gid = (gid_t)k->gid,
		.st_rdev = (dev_t)k->rdev,
		.st_size = (off_t)k->size,
		.st_atim = {k->atime, (long)k->atime_nsec},
		.st_mtim = {k->mtime, (long)k->mtime_nsec},
		.st_ctim = {k->ctime, (long)k->ctime_nsec},
		.st_blksize = (blksize_t)k->blksize,
		.st_blocks = (blkcnt_t)k->blocks,
	};
	return 0;
}

int fstat(int fd, struct stat *st)
{
	struct ovrin_file_status k;
	return to_stat(ovrin_sys_status(fd, 0, &k), &k, st);
}

int stat(const char *path, struct stat *st)
{
	struct ovrin_file_status k;
	return to_stat(ovrin_sys_status(-1, path, &k), &k, st);
}

/* 0 with errno ENOTTY (or EBADF) for anything but a terminal. */
int isatty(int fd)
{
	long r = ovrin_sys_isatty(fd);
	if (r > 0)
		return 1;
	ovrin_result(r);
	return 0;
}

int unlink(const char *path)
{
	return (int)ovrin_result(ovrin_sys_unlink(path));
}

int dup(int fd)
{
	return (int)ovrin_result(sys_dup(fd));
}

int dup2(int fd, int to)
{
	return (int)ovrin_result(sys_dup2(fd, to));
}

int pipe(int fds[2])
{
	return (int)ovrin_result(sys_pipe2(fds, 0));
}

/* F_OK, R_OK, W_OK and X_OK are 0, 4, 2 and 1 on both sides. */
int access(const char *path, int mode)
{
	return (int)ovrin_result(ovrin_sys_access(path, mode));
}

int chdir(const char *path)
{
	return (int)ovrin_result(sys_chdir(path));
}

char *getcwd(char *buf, size_t size)
{
	return ovrin_result(sys_getcwd(buf, size)) < 0 ? 0 : buf;
}

int mkdir(const char *path, mode_t mode)
{
	return (int)ovrin_result(ovrin_sys_mkdir(path, (int)mode));
}

int rmdir(const char *path)
{
	return (int)ovrin_result(ovrin_sys_rmdir(path));
}
