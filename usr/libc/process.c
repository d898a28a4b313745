/* The process calls of the C library over the kernel's: _exit, the ids,
 * kill, fork, execve, wait and waitpid, sleep, usleep and nanosleep,
 * gettimeofday, times, sigprocmask and getentropy.  Signal numbers (in
 * kill, the mask and the wait status) are the C library's outside and
 * the kernel's inside. */
#include <errno.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/times.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <user/syscall.h>

#include "glue.h"
#include "names.h"

void _exit(int status)
{
	sys_exit_group(status);
}

pid_t getpid(void)
{
	return (pid_t)sys_getpid();
}

pid_t getppid(void)
{
	return (pid_t)sys_getppid();
}

uid_t getuid(void)
{
	return (uid_t)sys_getuid();
}

uid_t geteuid(void)
{
	return (uid_t)sys_geteuid();
}

gid_t getgid(void)
{
	return (gid_t)syscall0(__NR_getgid);
}

gid_t getegid(void)
{
	return (gid_t)syscall0(__NR_getegid);
}

int kill(pid_t pid, int sig)
{
	int k = ovrin_signal_to_sys(sig);
	if (k < 0) {
		errno = EINVAL;
		return -1;
	}
	return (int)ovrin_result(sys_kill(pid, k));
}

pid_t fork(void)
{
	return (pid_t)ovrin_result(sys_fork());
}

int execve(const char *path, char *const argv[], char *const envp[])
{
	return (int)ovrin_result(sys_execve(path, argv, envp));
}

/* The status word's signal (of a killed or a stopped child) in the C
 * library's numbering; the layout is the same on both sides. */
static int status_from_sys(int status)
{
	if ((status & 0xff) == 0x7f)
		return (ovrin_signal_from_sys((status >> 8) & 0xff) & 0xff) << 8 | 0x7f;
	if (status & 0x7f)
		return (status & ~0x7f) | (ovrin_signal_from_sys(status & 0x7f) & 0x7f);
	return status;
}

/* WNOHANG and WUNTRACED are 1 and 2 on both sides. */
pid_t waitpid(pid_t pid, int *status, int options)
{
	int k = 0;
	long r = ovrin_result(ovrin_sys_wait(pid, &k, options));
	if (r > 0 && status)
		*status = status_from_sys(k);
	return (pid_t)r;
}

pid_t wait(int *status)
{
	return waitpid(-1, status, 0);
}

int nanosleep(const struct timespec *req, struct timespec *rem)
{
	__s64 left_sec;
	long left_nsec;
	long r = ovrin_sys_sleep(req->tv_sec, req->tv_nsec, &left_sec, &left_nsec);
	if (r < 0 && rem)
		*rem = (struct timespec){left_sec, left_nsec};
	return (int)ovrin_result(r);
}

/* What is left of the seconds when a signal ends the sleep early. */
unsigned sleep(unsigned seconds)
{
	struct timespec req = {seconds, 0}, rem = {0, 0};
	if (nanosleep(&req, &rem) < 0 && errno == EINTR)
		return (unsigned)rem.tv_sec + (rem.tv_nsec > 0);
	return 0;
}

int usleep(useconds_t usec)
{
	struct timespec req = {usec / 1000000, (long)(usec % 1000000) * 1000};
	return nanosleep(&req, 0);
}

/* No time zone: the clock is UTC. */
int gettimeofday(struct timeval *restrict tv, void *restrict tz)
{
	(void)tz;
	__s64 sec;
	long nsec;
	long r = ovrin_sys_realtime(&sec, &nsec);
	if (r < 0)
		return (int)ovrin_result(r);
	if (tv)
		*tv = (struct timeval){sec, nsec / 1000};
	return 0;
}

/* The record is four clock ticks on both sides, in the C library's
 * CLOCKS_PER_SEC (100), the kernel's unit too. */
clock_t times(struct tms *buf)
{
	return (clock_t)ovrin_result(syscall1(__NR_times, __SC(buf)));
}

/* The C library's set is 32 bits, signal n at bit n - 1. */
static __u64 mask_to_sys(sigset_t set)
{
	__u64 out = 0;
	for (int sig = 1; sig < 32; sig++) {
		int k = ovrin_signal_to_sys(sig);
		if ((set & (1ul << (sig - 1))) && k > 0)
			out |= 1ull << (k - 1);
	}
	return out;
}

static sigset_t mask_from_sys(__u64 set)
{
	sigset_t out = 0;
	for (int sig = 1; sig < 32; sig++) {
		int k = ovrin_signal_to_sys(sig);
		if (k > 0 && (set & (1ull << (k - 1))))
			out |= 1ul << (sig - 1);
	}
	return out;
}

int sigprocmask(int how, const sigset_t *set, sigset_t *old)
{
	int k = -1;
	for (int i = 0; i < OVRIN_LIBC_COUNT(OVRIN_LIBC_SIGMASK_HOW_NAMES); i++)
		if (ovrin_libc_sigmask_how[i] == how)
			k = ovrin_sys_sigmask_how[i];
	if (set && k < 0) {
		errno = EINVAL;
		return -1;
	}
	__u64 kset = set ? mask_to_sys(*set) : 0, kold = 0;
	long r = ovrin_sys_sigprocmask(k < 0 ? 0 : k, set ? &kset : 0, &kold);
	if (r < 0)
		return (int)ovrin_result(r);
	if (old)
		*old = mask_from_sys(kold);
	return 0;
}

/* At most 256 bytes, as the call promises; all of them or an error. */
int getentropy(void *buf, size_t len)
{
	if (len > 256) {
		errno = EIO;
		return -1;
	}
	for (size_t done = 0; done < len;) {
		long r = syscall3(__NR_getrandom, __SC((char *)buf + done), __SC(len - done), 0);
		if (r == -EINTR) /* 4 on both sides */
			continue;
		if (r < 0)
			return (int)ovrin_result(r);
		done += (size_t)r;
	}
	return 0;
}
