/* What the two halves of the C library's system-call glue share.  The
 * kernel half (sys_*.c) is built against the kernel's interface headers
 * only, the C-library half (the rest) against picolibc's, which define the
 * same names (struct stat, O_CREAT, EAGAIN, SIGCHLD) with other layouts
 * and values: neither half can see both, so what passes between them is
 * this header's plain records, kernel values and tables of values by name
 * (names.h).  Kernel calls return -errno as the kernel does; the C-library
 * half turns that into -1 and errno. */
#pragma once

#include <ovrin/types.h>

/* Value tables, entry i the value of name i of the list in names.h. */
extern const int ovrin_sys_errno[], ovrin_libc_errno[];
extern const int ovrin_sys_open_flags[], ovrin_libc_open_flags[];
extern const int ovrin_sys_signals[], ovrin_libc_signals[];
extern const int ovrin_sys_sigmask_how[], ovrin_libc_sigmask_how[];

/* A file's status as the kernel's stat64 record gives it. */
struct ovrin_file_status {
	__u64 dev;
	__u64 ino;
	__u64 rdev;
	__s64 size;
	__s64 blocks;
	__u32 mode;
	__u32 nlink;
	__u32 uid;
	__u32 gid;
	__u32 blksize;
	__s64 atime, mtime, ctime;
	__u32 atime_nsec, mtime_nsec, ctime_nsec;
};

/* The status of path (relative to the working folder, links followed),
 * or of the open file fd when path is null. */
long ovrin_sys_status(int fd, const char *path, struct ovrin_file_status *st);
/* open, unlink, mkdir and rmdir relative to the working folder (flags
 * in the kernel's values). */
long ovrin_sys_open(const char *path, int flags, int mode);
long ovrin_sys_unlink(const char *path);
long ovrin_sys_mkdir(const char *path, int mode);
long ovrin_sys_rmdir(const char *path);
long ovrin_sys_access(const char *path, int mode);
/* 1 when fd is a terminal, or -errno (-ENOTTY for any other file). */
long ovrin_sys_isatty(int fd);
/* The real-time clock. */
long ovrin_sys_realtime(__s64 *sec, long *nsec);
/* Sleeps that long; what is left of it when a signal cut it short. */
long ovrin_sys_sleep(__s64 sec, long nsec, __s64 *left_sec, long *left_nsec);
/* The signal mask, 64 bits in the kernel's numbering (how in the
 * kernel's values); old may be null. */
long ovrin_sys_sigprocmask(int how, const __u64 *set, __u64 *old);
/* Waits for a child; the status word as the kernel gives it. */
long ovrin_sys_wait(int pid, int *status, int options);

/* The C-library half's translations of kernel values. */
int ovrin_errno_from_sys(int sys_errno);
int ovrin_open_flags_to_sys(int flags);
int ovrin_signal_to_sys(int sig);
int ovrin_signal_from_sys(int sig);
/* A kernel call's result for the C library: r, or -1 with errno set. */
long ovrin_result(long r);
