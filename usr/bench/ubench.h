/* What every phase of the user benchmarks shares: the marks and the
 * lines the script reads, the checks, the copies and the waits the phases
 * build on, and the phases themselves, which ubench.c runs from its
 * table.  The helpers a measured loop runs through (the marks, the
 * checks, the copies, the loop of repeat) are inline, so that a phase's
 * loop is the same code whichever file it lives in; the error path and
 * the wait for a child are calls into ubench.c. */
#ifndef UBENCH_H
#define UBENCH_H

#include <ovrin/errno.h>
#include <ovrin/resource.h>
#include <user/format.h>
#include <user/syscall.h>

#define PAGE 4096
#define CHUNK 4096
#define WARMUP 8

/* The marks the simulator brackets: short, on lines of their own. */
static inline void start(void)
{
	static const char mark_start[] = "{ubench}\n";
	sys_write(1, mark_start, sizeof mark_start - 1);
}

static inline void stop(void)
{
	static const char mark_end[] = "{/ubench}\n";
	sys_write(1, mark_end, sizeof mark_end - 1);
}

/* The error line, and the end of the program (ubench.c). */
__attribute__((noreturn)) void fail(const char *what, long r);

static inline long check(const char *what, long r)
{
	if (sys_failed(r))
		fail(what, r);
	return r;
}

static inline void phase(const char *name, long n, const char *unit)
{
	user_printf("ubench: phase %s %ld %s\n", name, n, unit);
}

static inline void count(const char *name, const char *what, long value)
{
	user_printf("ubench: count %s %s %ld\n", name, what, value);
}

/* Waits for child pid, which must have exited with status 0 (ubench.c). */
void reap(long pid);

static inline long read_all(int fd, char *buf, long n)
{
	long done = 0;
	while (done < n) {
		long r = check("read", sys_read(fd, buf + done, (__kernel_size_t)(n - done)));
		if (r == 0)
			break;
		done += r;
	}
	return done;
}

static inline void write_all(int fd, const char *buf, long n)
{
	long done = 0;
	while (done < n)
		done += check("write", sys_write(fd, buf + done, (__kernel_size_t)(n - done)));
}

static inline void usage(struct rusage *ru)
{
	check("getrusage", sys_getrusage(RUSAGE_SELF, ru));
}

/* Keeps a value alive, so that the compiler cannot drop a loop's loads. */
static inline void keep(unsigned long v)
{
	__asm__ __volatile__("" : : "r"(v) : "memory");
}

/* n rounds of `step` between the marks, after a few to warm up. */
static inline void repeat(const char *name, long n, const char *unit, void (*step)(void))
{
	for (int i = 0; i < WARMUP; i++)
		step();
	phase(name, n, unit);
	start();
	for (long i = 0; i < n; i++)
		step();
	stop();
}

/* Sizes the phases and the usual counts of the table share. */
#define PIPE_BYTES (1L << 20)
#define PTY_BYTES (64L << 10)
#define TCP_BYTES (4L << 20)
#define URING_BATCH 32

/* A CHUNK-sized buffer the bandwidth phases send from and read into
 * (ubench_pipe.c). */
extern char chunk[CHUNK];

/* The static program exec runs (ubench_process.c); main points it at the
 * folder ubench was started from, where that is not the initramfs's /bin. */
extern char nop_path[64];

/* The mappings the fault phases leave behind (ubench_mm.c), so that a
 * process that must not carry them (the core dumps') can drop them. */
struct kept_mapping {
	long addr, len;
};
extern struct kept_mapping kept[2];

/* /proc/sys/kernel/pid_max opened with flags, on a proc mount made for it
 * the first time (ubench_sysctl.c). */
int open_pid_max(int flags);

/* The phases, each running its count n (ubench.c's table). */
void bench_calibrate(long n);
/* ubench_process.c */
void bench_getppid(long n);
void bench_getpid(long n);
void bench_stdio_copy(long n);
void bench_raw_copy(long n);
void bench_nosys(long n);
void bench_fork_exit(long n);
void bench_fork_exec(long n);
void bench_fork_exec_dynamic(long n);
void bench_getppid_filtered(long n);
void bench_core_dump_page(long n);
void bench_core_nodump_page(long n);
void bench_unshare_mnt(long n);
void bench_cgroup_move(long n);
/* ubench_pipe.c */
void bench_pipe_rtt(long n);
void bench_pipe_rtt64(long n);
void bench_pipe_bw(long n);
void bench_pipe_local(long n);
void bench_unix_rtt(long n);
void bench_unix_bw(long n);
/* ubench_dev.c */
void bench_pty_rtt(long n);
void bench_pty_bw(long n);
void bench_gpio_set_values(long n);
/* ubench_mm.c */
void bench_anon_fault(long n);
void bench_shm_fault(long n);
void bench_tmpfs_write(long n);
void bench_madv_dontneed16(long n);
void bench_pagecache_fault(long n);
/* ubench_uring.c */
void bench_uring_nop(long n);
void bench_uring_sqpoll_nop(long n);
void bench_uring_read4k(long n);
void bench_pread4k(long n);
/* ubench_ipc.c */
void bench_futex_wake(long n);
void bench_futex_wait_changed(long n);
void bench_futex_rtt(long n);
void bench_mq_pair(long n);
void bench_semop_pair(long n);
void bench_msg_pair(long n);
void bench_shmat_dt(long n);
/* ubench_net.c */
void bench_udp_lo(long n);
void bench_udp_rtt(long n);
void bench_tcp_rtt(long n);
void bench_tcp_bw(long n);
void bench_tcp_connect(long n);
void bench_ping_rtt(long n);
/* ubench_sysctl.c */
void bench_sysctl_pread(long n);
void bench_sysctl_write(long n);
void bench_sysctl_open_read_close(long n);
/* ubench_bpf.c */
void bench_bpf_lookup(long n);
void bench_bpf_hash_update(long n);
void bench_bpf_load(long n);
/* ubench_keys.c */
void bench_key_request(long n);
void bench_key_read32(long n);
void bench_key_add_unlink(long n);
/* ubench_events.c */
void bench_epoll_wait_10(long n);
void bench_epoll_wait_1000(long n);
void bench_eventfd_rw(long n);
void bench_write_unwatched(long n);
void bench_write_inotify(long n);
void bench_timerfd_expiry(long n);

#endif
