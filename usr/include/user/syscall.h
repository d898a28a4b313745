/* System calls for user programs: "svc #0" with the number in r7 and the
 * arguments in r0-r5; the result comes back in r0, an error as -errno
 * (-4095..-1).  Nothing sets a global error variable: callers look at the
 * result.  The typed wrappers name each call after its slot in the table
 * (<ovrin/unistd.h>) and pass their arguments through unchanged. */
#pragma once

#include <ovrin/unistd.h>
#include <ovrin/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct stat64;
struct new_utsname;
struct sigaction;
struct __kernel_timespec;
struct rusage;
struct dirent64;
struct iovec;
struct rlimit;
struct rlimit64;
struct tms;
struct sysinfo;
struct __user_cap_header_struct;
struct __user_cap_data_struct;
struct siginfo;
struct sigaltstack;

/* True when a call's result is an error number. */
static inline int sys_failed(long r)
{
	return (unsigned long)r >= (unsigned long)-4095;
}

#define __SYSCALL_ASM(...) __asm__ __volatile__("svc #0" : "+r"(r0) : "r"(r7), ##__VA_ARGS__ : "memory")

static inline long syscall0(long n)
{
	register long r7 __asm__("r7") = n;
	register long r0 __asm__("r0");
	__SYSCALL_ASM();
	return r0;
}

static inline long syscall1(long n, long a)
{
	register long r7 __asm__("r7") = n;
	register long r0 __asm__("r0") = a;
	__SYSCALL_ASM();
	return r0;
}

static inline long syscall2(long n, long a, long b)
{
	register long r7 __asm__("r7") = n;
	register long r0 __asm__("r0") = a;
	register long r1 __asm__("r1") = b;
	__SYSCALL_ASM("r"(r1));
	return r0;
}

static inline long syscall3(long n, long a, long b, long c)
{
	register long r7 __asm__("r7") = n;
	register long r0 __asm__("r0") = a;
	register long r1 __asm__("r1") = b;
	register long r2 __asm__("r2") = c;
	__SYSCALL_ASM("r"(r1), "r"(r2));
	return r0;
}

static inline long syscall4(long n, long a, long b, long c, long d)
{
	register long r7 __asm__("r7") = n;
	register long r0 __asm__("r0") = a;
	register long r1 __asm__("r1") = b;
	register long r2 __asm__("r2") = c;
	register long r3 __asm__("r3") = d;
	__SYSCALL_ASM("r"(r1), "r"(r2), "r"(r3));
	return r0;
}

static inline long syscall5(long n, long a, long b, long c, long d, long e)
{
	register long r7 __asm__("r7") = n;
	register long r0 __asm__("r0") = a;
	register long r1 __asm__("r1") = b;
	register long r2 __asm__("r2") = c;
	register long r3 __asm__("r3") = d;
	register long r4 __asm__("r4") = e;
	__SYSCALL_ASM("r"(r1), "r"(r2), "r"(r3), "r"(r4));
	return r0;
}

static inline long syscall6(long n, long a, long b, long c, long d, long e, long f)
{
	register long r7 __asm__("r7") = n;
	register long r0 __asm__("r0") = a;
	register long r1 __asm__("r1") = b;
	register long r2 __asm__("r2") = c;
	register long r3 __asm__("r3") = d;
	register long r4 __asm__("r4") = e;
	register long r5 __asm__("r5") = f;
	__SYSCALL_ASM("r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5));
	return r0;
}

#define __SC(x) ((long)(x))

/* A 64-bit argument takes an even-odd register pair, low word first. */
#define __SC_LO(x) __SC((__u64)(x)&0xffffffffu)
#define __SC_HI(x) __SC((__u64)(x) >> 32)

static inline __attribute__((noreturn)) void sys_exit(int status)
{
	for (;;)
		syscall1(__NR_exit, status);
}

static inline __attribute__((noreturn)) void sys_exit_group(int status)
{
	for (;;)
		syscall1(__NR_exit_group, status);
}

static inline long sys_read(int fd, void *buf, __kernel_size_t n)
{
	return syscall3(__NR_read, fd, __SC(buf), __SC(n));
}

static inline long sys_write(int fd, const void *buf, __kernel_size_t n)
{
	return syscall3(__NR_write, fd, __SC(buf), __SC(n));
}

/* The 64-bit offset takes the pair r4-r5, r3 left unused. */
static inline long sys_pread64(int fd, void *buf, __kernel_size_t n, __s64 offset)
{
	return syscall6(__NR_pread64, fd, __SC(buf), __SC(n), 0, __SC_LO(offset), __SC_HI(offset));
}

static inline long sys_pwrite64(int fd, const void *buf, __kernel_size_t n, __s64 offset)
{
	return syscall6(__NR_pwrite64, fd, __SC(buf), __SC(n), 0, __SC_LO(offset), __SC_HI(offset));
}

static inline long sys_readv(int fd, const struct iovec *iov, int count)
{
	return syscall3(__NR_readv, fd, __SC(iov), count);
}

static inline long sys_writev(int fd, const struct iovec *iov, int count)
{
	return syscall3(__NR_writev, fd, __SC(iov), count);
}

static inline long sys_openat(int dirfd, const char *path, int flags, int mode)
{
	return syscall4(__NR_openat, dirfd, __SC(path), flags, mode);
}

static inline long sys_close(int fd)
{
	return syscall1(__NR_close, fd);
}

static inline long sys_lseek(int fd, long offset, int whence)
{
	return syscall3(__NR_lseek, fd, offset, whence);
}

static inline long sys_llseek(int fd, __s64 offset, __s64 *result, int whence)
{
	return syscall5(__NR_llseek, fd, __SC_HI(offset), __SC_LO(offset), __SC(result), whence);
}

static inline long sys_ioctl(int fd, unsigned int request, unsigned long arg)
{
	return syscall3(__NR_ioctl, fd, __SC(request), __SC(arg));
}

static inline long sys_dup(int fd)
{
	return syscall1(__NR_dup, fd);
}

static inline long sys_dup2(int oldfd, int newfd)
{
	return syscall2(__NR_dup2, oldfd, newfd);
}

static inline long sys_dup3(int oldfd, int newfd, int flags)
{
	return syscall3(__NR_dup3, oldfd, newfd, flags);
}

static inline long sys_pipe2(int fds[2], int flags)
{
	return syscall2(__NR_pipe2, __SC(fds), flags);
}

static inline long sys_fstat64(int fd, struct stat64 *st)
{
	return syscall2(__NR_fstat64, fd, __SC(st));
}

static inline long sys_fstatat64(int dirfd, const char *path, struct stat64 *st, int flags)
{
	return syscall4(__NR_fstatat64, dirfd, __SC(path), __SC(st), flags);
}

static inline long sys_getdents64(int fd, struct dirent64 *buf, unsigned int n)
{
	return syscall3(__NR_getdents64, fd, __SC(buf), __SC(n));
}

static inline long sys_mkdirat(int dirfd, const char *path, int mode)
{
	return syscall3(__NR_mkdirat, dirfd, __SC(path), mode);
}

static inline long sys_unlinkat(int dirfd, const char *path, int flags)
{
	return syscall3(__NR_unlinkat, dirfd, __SC(path), flags);
}

static inline long sys_chdir(const char *path)
{
	return syscall1(__NR_chdir, __SC(path));
}

static inline long sys_getcwd(char *buf, __kernel_size_t n)
{
	return syscall2(__NR_getcwd, __SC(buf), __SC(n));
}

static inline long sys_mount(const char *source, const char *target, const char *type, unsigned long flags,
			     const void *data)
{
	return syscall5(__NR_mount, __SC(source), __SC(target), __SC(type), __SC(flags), __SC(data));
}

static inline long sys_getpid(void)
{
	return syscall0(__NR_getpid);
}

static inline long sys_getppid(void)
{
	return syscall0(__NR_getppid);
}

static inline long sys_gettid(void)
{
	return syscall0(__NR_gettid);
}

static inline long sys_kill(int pid, int sig)
{
	return syscall2(__NR_kill, pid, sig);
}

static inline long sys_clone(unsigned long flags, void *stack, int *parent_tid, unsigned long tls, int *child_tid)
{
	return syscall5(__NR_clone, __SC(flags), __SC(stack), __SC(parent_tid), __SC(tls), __SC(child_tid));
}

static inline long sys_fork(void)
{
	return syscall0(__NR_fork);
}

static inline long sys_execve(const char *path, char *const argv[], char *const envp[])
{
	return syscall3(__NR_execve, __SC(path), __SC(argv), __SC(envp));
}

static inline long sys_wait4(int pid, int *status, int options, struct rusage *ru)
{
	return syscall4(__NR_wait4, pid, __SC(status), options, __SC(ru));
}

static inline long sys_ptrace(long request, int pid, unsigned long addr, unsigned long data)
{
	return syscall4(__NR_ptrace, request, pid, addr, data);
}

static inline long sys_brk(void *end)
{
	return syscall1(__NR_brk, __SC(end));
}

static inline long sys_mmap2(void *addr, __kernel_size_t len, int prot, int flags, int fd, unsigned long pgoff)
{
	return syscall6(__NR_mmap2, __SC(addr), __SC(len), prot, flags, fd, __SC(pgoff));
}

static inline long sys_munmap(void *addr, __kernel_size_t len)
{
	return syscall2(__NR_munmap, __SC(addr), __SC(len));
}

static inline long sys_mprotect(void *addr, __kernel_size_t len, int prot)
{
	return syscall3(__NR_mprotect, __SC(addr), __SC(len), prot);
}

static inline long sys_rt_sigaction(int sig, const struct sigaction *act, struct sigaction *old)
{
	return syscall4(__NR_rt_sigaction, sig, __SC(act), __SC(old), 8);
}

static inline long sys_rt_sigprocmask(int how, const void *set, void *old)
{
	return syscall4(__NR_rt_sigprocmask, how, __SC(set), __SC(old), 8);
}

static inline long sys_tkill(int tid, int sig)
{
	return syscall2(__NR_tkill, tid, sig);
}

static inline long sys_tgkill(int tgid, int tid, int sig)
{
	return syscall3(__NR_tgkill, tgid, tid, sig);
}

static inline long sys_rt_sigqueueinfo(int pid, int sig, const struct siginfo *info)
{
	return syscall3(__NR_rt_sigqueueinfo, pid, sig, __SC(info));
}

static inline long sys_rt_sigpending(void *set)
{
	return syscall2(__NR_rt_sigpending, __SC(set), 8);
}

static inline long sys_rt_sigsuspend(const void *set)
{
	return syscall2(__NR_rt_sigsuspend, __SC(set), 8);
}

static inline long sys_rt_sigtimedwait(const void *set, struct siginfo *info, const struct __kernel_timespec *timeout)
{
	return syscall4(__NR_rt_sigtimedwait, __SC(set), __SC(info), __SC(timeout), 8);
}

static inline long sys_sigaltstack(const struct sigaltstack *ss, struct sigaltstack *old)
{
	return syscall2(__NR_sigaltstack, __SC(ss), __SC(old));
}

static inline long sys_waitid(int which, int id, struct siginfo *info, int options, struct rusage *ru)
{
	return syscall5(__NR_waitid, which, id, __SC(info), options, __SC(ru));
}

static inline long sys_setpgid(int pid, int pgid)
{
	return syscall2(__NR_setpgid, pid, pgid);
}

static inline long sys_getpgid(int pid)
{
	return syscall1(__NR_getpgid, pid);
}

static inline long sys_newuname(struct new_utsname *u)
{
	return syscall1(__NR_newuname, __SC(u));
}

static inline long sys_clock_gettime(int clock, struct __kernel_timespec *ts)
{
	return syscall2(__NR_clock_gettime, clock, __SC(ts));
}

static inline long sys_clock_nanosleep(int clock, int flags, const struct __kernel_timespec *req,
				       struct __kernel_timespec *rem)
{
	return syscall4(__NR_clock_nanosleep, clock, flags, __SC(req), __SC(rem));
}

static inline long sys_sched_yield(void)
{
	return syscall0(__NR_sched_yield);
}

static inline long sys_reboot(unsigned int magic1, unsigned int magic2, unsigned int cmd, const void *arg)
{
	return syscall4(__NR_reboot, __SC(magic1), __SC(magic2), __SC(cmd), __SC(arg));
}

struct kexec_segment;
static inline long sys_kexec_load(unsigned long entry, unsigned long nr_segments, const struct kexec_segment *segments,
				  unsigned long flags)
{
	return syscall4(__NR_kexec_load, __SC(entry), __SC(nr_segments), __SC(segments), __SC(flags));
}

static inline long sys_set_tls(void *tp)
{
	return syscall1(__ARM_NR_set_tls, __SC(tp));
}

static inline long sys_getuid(void)
{
	return syscall0(__NR_getuid);
}

static inline long sys_geteuid(void)
{
	return syscall0(__NR_geteuid);
}

static inline long sys_setresuid(unsigned int ruid, unsigned int euid, unsigned int suid)
{
	return syscall3(__NR_setresuid, (long)ruid, (long)euid, (long)suid);
}

static inline long sys_setresgid(unsigned int rgid, unsigned int egid, unsigned int sgid)
{
	return syscall3(__NR_setresgid, (long)rgid, (long)egid, (long)sgid);
}

static inline long sys_setgroups(int size, const unsigned int *list)
{
	return syscall2(__NR_setgroups, size, __SC(list));
}

static inline long sys_fchmod(int fd, int mode)
{
	return syscall2(__NR_fchmod, fd, mode);
}

static inline long sys_getrlimit(unsigned int resource, struct rlimit *rlim)
{
	return syscall2(__NR_getrlimit, (long)resource, __SC(rlim));
}

static inline long sys_setrlimit(unsigned int resource, const struct rlimit *rlim)
{
	return syscall2(__NR_setrlimit, (long)resource, __SC(rlim));
}

static inline long sys_prlimit64(int pid, unsigned int resource, const struct rlimit64 *new_rlim,
				 struct rlimit64 *old_rlim)
{
	return syscall4(__NR_prlimit64, pid, (long)resource, __SC(new_rlim), __SC(old_rlim));
}

static inline long sys_getrusage(int who, struct rusage *ru)
{
	return syscall2(__NR_getrusage, who, __SC(ru));
}

static inline long sys_getpriority(int which, int who)
{
	return syscall2(__NR_getpriority, which, who);
}

static inline long sys_setpriority(int which, int who, int nice)
{
	return syscall3(__NR_setpriority, which, who, nice);
}

static inline long sys_times(struct tms *buf)
{
	return syscall1(__NR_times, __SC(buf));
}

static inline long sys_sysinfo(struct sysinfo *info)
{
	return syscall1(__NR_sysinfo, __SC(info));
}

static inline long sys_getcpu(unsigned int *cpu, unsigned int *node)
{
	return syscall3(__NR_getcpu, __SC(cpu), __SC(node), 0);
}

static inline long sys_capget(struct __user_cap_header_struct *hdr, struct __user_cap_data_struct *data)
{
	return syscall2(__NR_capget, __SC(hdr), __SC(data));
}

static inline long sys_capset(struct __user_cap_header_struct *hdr, const struct __user_cap_data_struct *data)
{
	return syscall2(__NR_capset, __SC(hdr), __SC(data));
}

/* The futex call: timeout is a relative (FUTEX_WAIT) or absolute time, or
 * for the requeue and wake-op operations a count. */
static inline long sys_futex(volatile int *uaddr, int op, int val, const struct __kernel_timespec *timeout,
			     volatile int *uaddr2, int val3)
{
	return syscall6(__NR_futex, __SC(uaddr), op, val, __SC(timeout), __SC(uaddr2), val3);
}

struct robust_list_head;

static inline long sys_set_robust_list(struct robust_list_head *head, __kernel_size_t len)
{
	return syscall2(__NR_set_robust_list, __SC(head), __SC(len));
}

static inline long sys_get_robust_list(int pid, struct robust_list_head **head, __kernel_size_t *len)
{
	return syscall3(__NR_get_robust_list, pid, __SC(head), __SC(len));
}

static inline long sys_prctl(int option, unsigned long a2, unsigned long a3, unsigned long a4, unsigned long a5)
{
	return syscall5(__NR_prctl, option, __SC(a2), __SC(a3), __SC(a4), __SC(a5));
}

static inline long sys_seccomp(unsigned int op, unsigned int flags, const void *args)
{
	return syscall3(__NR_seccomp, __SC(op), __SC(flags), __SC(args));
}

static inline long sys_rseq(void *rseq, unsigned int len, int flags, unsigned int sig)
{
	return syscall4(__NR_rseq, __SC(rseq), __SC(len), flags, __SC(sig));
}

static inline long sys_acct(const char *path)
{
	return syscall1(__NR_acct, __SC(path));
}

static inline long sys_unshare(unsigned long flags)
{
	return syscall1(__NR_unshare, __SC(flags));
}

static inline long sys_setns(int fd, int nstype)
{
	return syscall2(__NR_setns, fd, nstype);
}

/* POSIX message queues; the timeouts are absolute on the wall clock. */
struct mq_attr;
struct sigevent;

static inline long sys_mq_open(const char *name, int oflag, int mode, const struct mq_attr *attr)
{
	return syscall4(__NR_mq_open, __SC(name), oflag, mode, __SC(attr));
}

static inline long sys_mq_unlink(const char *name)
{
	return syscall1(__NR_mq_unlink, __SC(name));
}

static inline long sys_mq_timedsend(int mqd, const void *msg, __kernel_size_t len, unsigned int prio,
				    const struct __kernel_timespec *abs_timeout)
{
	return syscall5(__NR_mq_timedsend, mqd, __SC(msg), __SC(len), __SC(prio), __SC(abs_timeout));
}

static inline long sys_mq_timedreceive(int mqd, void *msg, __kernel_size_t len, unsigned int *prio,
				       const struct __kernel_timespec *abs_timeout)
{
	return syscall5(__NR_mq_timedreceive, mqd, __SC(msg), __SC(len), __SC(prio), __SC(abs_timeout));
}

static inline long sys_mq_notify(int mqd, const struct sigevent *notification)
{
	return syscall2(__NR_mq_notify, mqd, __SC(notification));
}

static inline long sys_mq_getsetattr(int mqd, const struct mq_attr *attr, struct mq_attr *old)
{
	return syscall3(__NR_mq_getsetattr, mqd, __SC(attr), __SC(old));
}

/* Sockets. */
struct sockaddr;
struct msghdr;
struct mmsghdr;

static inline long sys_socket(int family, int type, int protocol)
{
	return syscall3(__NR_socket, family, type, protocol);
}

static inline long sys_socketpair(int family, int type, int protocol, int fds[2])
{
	return syscall4(__NR_socketpair, family, type, protocol, __SC(fds));
}

static inline long sys_bind(int fd, const struct sockaddr *addr, int len)
{
	return syscall3(__NR_bind, fd, __SC(addr), len);
}

static inline long sys_connect(int fd, const struct sockaddr *addr, int len)
{
	return syscall3(__NR_connect, fd, __SC(addr), len);
}

static inline long sys_listen(int fd, int backlog)
{
	return syscall2(__NR_listen, fd, backlog);
}

static inline long sys_accept(int fd, struct sockaddr *addr, int *len)
{
	return syscall3(__NR_accept, fd, __SC(addr), __SC(len));
}

static inline long sys_accept4(int fd, struct sockaddr *addr, int *len, int flags)
{
	return syscall4(__NR_accept4, fd, __SC(addr), __SC(len), flags);
}

static inline long sys_getsockname(int fd, struct sockaddr *addr, int *len)
{
	return syscall3(__NR_getsockname, fd, __SC(addr), __SC(len));
}

static inline long sys_getpeername(int fd, struct sockaddr *addr, int *len)
{
	return syscall3(__NR_getpeername, fd, __SC(addr), __SC(len));
}

static inline long sys_send(int fd, const void *buf, __kernel_size_t len, unsigned int flags)
{
	return syscall4(__NR_send, fd, __SC(buf), __SC(len), flags);
}

static inline long sys_sendto(int fd, const void *buf, __kernel_size_t len, unsigned int flags,
			      const struct sockaddr *addr, int addrlen)
{
	return syscall6(__NR_sendto, fd, __SC(buf), __SC(len), flags, __SC(addr), addrlen);
}

static inline long sys_recv(int fd, void *buf, __kernel_size_t len, unsigned int flags)
{
	return syscall4(__NR_recv, fd, __SC(buf), __SC(len), flags);
}

static inline long sys_recvfrom(int fd, void *buf, __kernel_size_t len, unsigned int flags, struct sockaddr *addr,
				int *addrlen)
{
	return syscall6(__NR_recvfrom, fd, __SC(buf), __SC(len), flags, __SC(addr), __SC(addrlen));
}

static inline long sys_shutdown(int fd, int how)
{
	return syscall2(__NR_shutdown, fd, how);
}

static inline long sys_setsockopt(int fd, int level, int name, const void *val, int len)
{
	return syscall5(__NR_setsockopt, fd, level, name, __SC(val), len);
}

static inline long sys_getsockopt(int fd, int level, int name, void *val, int *len)
{
	return syscall5(__NR_getsockopt, fd, level, name, __SC(val), __SC(len));
}

static inline long sys_sendmsg(int fd, const struct msghdr *msg, unsigned int flags)
{
	return syscall3(__NR_sendmsg, fd, __SC(msg), flags);
}

static inline long sys_recvmsg(int fd, struct msghdr *msg, unsigned int flags)
{
	return syscall3(__NR_recvmsg, fd, __SC(msg), flags);
}

static inline long sys_sendmmsg(int fd, struct mmsghdr *msgs, unsigned int vlen, unsigned int flags)
{
	return syscall4(__NR_sendmmsg, fd, __SC(msgs), vlen, flags);
}

static inline long sys_recvmmsg(int fd, struct mmsghdr *msgs, unsigned int vlen, unsigned int flags,
				struct __kernel_timespec *timeout)
{
	return syscall5(__NR_recvmmsg, fd, __SC(msgs), vlen, flags, __SC(timeout));
}

#ifdef __cplusplus
}
#endif
