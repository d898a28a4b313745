/* The user benchmarks of readiness descriptors: epoll over few and many
 * watches, eventfd, a write inotify watches, and a timerfd's expiry. */
#include <ovrin/fcntl.h>
#include <ovrin/time.h>
#include "ubench.h"

/* ---- readiness descriptors ---- */

#define EPOLL_SET 1000

/* epoll_wait returning the one ready watch among nfds eventfds (the first
 * holds a count, so it stays ready). */
static void epoll_one_ready(const char *name, long n, int nfds)
{
	static int fds[EPOLL_SET];
	struct rlimit64 old, more = {2 * EPOLL_SET, 2 * EPOLL_SET};
	check("prlimit", sys_prlimit64(0, RLIMIT_NOFILE, &more, &old));
	int ep = (int)check("epoll_create1", syscall1(__NR_epoll_create1, 0));
	for (int i = 0; i < nfds; i++) {
		fds[i] = (int)check("eventfd2", syscall2(__NR_eventfd2, i == nfds / 2, 0));
		struct {
			unsigned int events;
			unsigned int pad;
			unsigned long long data;
		} ev = {1 /* in */, 0, (unsigned long long)i};
		check("epoll_ctl", syscall4(__NR_epoll_ctl, ep, 1 /* add */, fds[i], __SC(&ev)));
	}
	unsigned long long out[2 * 8];
	for (int i = 0; i < WARMUP; i++)
		if (check("epoll_wait", syscall4(__NR_epoll_wait, ep, __SC(out), 8, 0)) != 1)
			fail("ready watches", 0);
	phase(name, n, "waits");
	start();
	for (long i = 0; i < n; i++)
		syscall4(__NR_epoll_wait, ep, __SC(out), 8, 0);
	stop();
	for (int i = 0; i < nfds; i++)
		sys_close(fds[i]);
	sys_close(ep);
	sys_prlimit64(0, RLIMIT_NOFILE, &old, 0);
}

void bench_epoll_wait_10(long n)
{
	epoll_one_ready("epoll_wait_10", n, 10);
}

void bench_epoll_wait_1000(long n)
{
	epoll_one_ready("epoll_wait_1000", n, EPOLL_SET);
}

/* One eventfd write of 1 and the read that takes it. */
void bench_eventfd_rw(long n)
{
	int fd = (int)check("eventfd2", syscall2(__NR_eventfd2, 0, 0));
	unsigned long long v = 1;
	for (int i = 0; i < WARMUP; i++) {
		check("write", sys_write(fd, &v, 8));
		check("read", sys_read(fd, &v, 8));
	}
	v = 1;
	phase("eventfd_rw", n, "write-read-pairs");
	start();
	for (long i = 0; i < n; i++) {
		sys_write(fd, &v, 8);
		sys_read(fd, &v, 8);
	}
	stop();
	sys_close(fd);
}

/* A 1-byte write to a file, unwatched and then watched by inotify for
 * modifications (the records merge: the queue holds one). */
static void write_one_byte(const char *name, long n, int watch)
{
	static const char path[] = "/ubench_notify";
	int fd = (int)check("open", sys_openat(AT_FDCWD, path, O_RDWR | O_CREAT | O_TRUNC, 0600));
	int in = -1;
	if (watch) {
		in = (int)check("inotify_init1", syscall1(__NR_inotify_init1, 0));
		check("inotify_add_watch", syscall3(__NR_inotify_add_watch, in, __SC(path), 2 /* modify */));
	}
	char c = 'x';
	for (int i = 0; i < WARMUP; i++)
		check("pwrite", sys_pwrite64(fd, &c, 1, 0));
	phase(name, n, "writes");
	start();
	for (long i = 0; i < n; i++)
		sys_pwrite64(fd, &c, 1, 0);
	stop();
	if (in >= 0)
		sys_close(in);
	sys_close(fd);
	sys_unlinkat(AT_FDCWD, path, 0);
}

void bench_write_unwatched(long n)
{
	write_one_byte("write_unwatched", n, 0);
}

void bench_write_inotify(long n)
{
	write_one_byte("write_inotify", n, 1);
}

/* A timerfd armed 100 µs ahead and the blocking read that returns at its
 * expiry: arming, the expiry's interrupt and wake-up, the read. */
void bench_timerfd_expiry(long n)
{
	int fd = (int)check("timerfd_create", syscall2(__NR_timerfd_create, 1 /* monotonic */, 0));
	struct __kernel_itimerspec t = {{0, 0}, {0, 100000}};
	unsigned long long ticks;
	for (int i = 0; i < WARMUP; i++) {
		check("timerfd_settime", syscall4(__NR_timerfd_settime, fd, 0, __SC(&t), 0));
		check("read", sys_read(fd, &ticks, 8));
	}
	phase("timerfd_expiry", n, "expirations");
	start();
	for (long i = 0; i < n; i++) {
		syscall4(__NR_timerfd_settime, fd, 0, __SC(&t), 0);
		sys_read(fd, &ticks, 8);
	}
	stop();
	sys_close(fd);
}
