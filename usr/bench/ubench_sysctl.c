/* The user benchmarks of settings under /proc/sys: a read, a write, and
 * the whole open, read and close. */
#include <ovrin/fcntl.h>
#include "ubench.h"

/* /proc/sys/kernel/pid_max, on a proc mount made for it. */
int open_pid_max(int flags)
{
	static int mounted;
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, "/proc", 0555);
		check("mount proc", sys_mount("proc", "/proc", "proc", 0, 0));
		mounted = 1;
	}
	return (int)check("open pid_max", sys_openat(AT_FDCWD, "/proc/sys/kernel/pid_max", flags, 0));
}

/* A read of a setting from an open file: the handler's text, 64 bytes
 * asked for at position 0. */
void bench_sysctl_pread(long n)
{
	char buf[64];
	int fd = open_pid_max(O_RDONLY);
	for (int i = 0; i < WARMUP; i++)
		check("pread", sys_pread64(fd, buf, sizeof buf, 0));
	phase("sysctl_pread", n, "reads");
	start();
	for (long i = 0; i < n; i++)
		sys_pread64(fd, buf, sizeof buf, 0);
	stop();
	sys_close(fd);
}

/* One integer written (the value it already has). */
void bench_sysctl_write(long n)
{
	static const char value[] = "32768\n";
	int fd = open_pid_max(O_WRONLY);
	for (int i = 0; i < WARMUP; i++)
		check("pwrite", sys_pwrite64(fd, value, sizeof value - 1, 0));
	phase("sysctl_write", n, "writes");
	start();
	for (long i = 0; i < n; i++)
		sys_pwrite64(fd, value, sizeof value - 1, 0);
	stop();
	sys_close(fd);
}

static void open_read_close(void)
{
	char buf[64];
	int fd = (int)sys_openat(AT_FDCWD, "/proc/sys/kernel/pid_max", O_RDONLY, 0);
	sys_read(fd, buf, sizeof buf);
	sys_close(fd);
}

/* The whole look at a setting: the path walked through /proc/sys. */
void bench_sysctl_open_read_close(long n)
{
	sys_close(open_pid_max(O_RDONLY));
	repeat("sysctl_open_read_close", n, "files", open_read_close);
}
