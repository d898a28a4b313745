/* The user benchmarks: system calls, processes, pipes and page faults as a
 * real process sees them.  Run as the first program of the benchmark
 * initramfs, it goes through its phases in turn; each prints a line
 *
 *	ubench: phase NAME ITERATIONS UNIT
 *
 * then the start mark, does exactly the measured work, then the end mark,
 * and after it, where the phase counted something, a line
 *
 *	ubench: count NAME WHAT VALUE
 *
 * The simulator counts the instructions between the two marks
 * ("ovrin-sim --mark-start '{ubench}' --mark-end '{/ubench}'") and
 * tests/bench/run-user-bench divides them by the iterations.  The marks
 * themselves cost a write each; the phase "calibrate" is a bracket with
 * nothing in it, which the script subtracts.  Set-up and a few warm-up
 * rounds (caches filled, the program's own pages faulted in) happen
 * before the start mark, clean-up after the end mark.
 *
 * Without arguments every phase runs with its usual count; arguments
 * "NAME" or "NAME:ITERATIONS" pick phases (and counts), as the profiling
 * runs do; a phase that needs a program only the Debian image has
 * (fork_exec_dynamic) runs only when named.  The program ends with
 * "ubench: done".
 *
 * This file holds the marks' own phase, the table of phases and the
 * runner; the helpers every phase shares are in ubench.h, and the phases
 * live in files named for what they measure (ubench_process.c,
 * ubench_pipe.c, ubench_mm.c, ubench_net.c, ubench_stdio.c, ...). */
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include "ubench.h"

void fail(const char *what, long r)
{
	user_printf("ubench: error: %s: %ld\n", what, r);
	sys_exit_group(1);
}

void reap(long pid)
{
	int status = 0;
	long w;
	do
		w = sys_wait4((int)pid, &status, 0, 0);
	while (w == -EINTR);
	if (w != pid || status != 0)
		fail("child", w == pid ? status : w);
}

/* Empty brackets: what the two marks cost by themselves. */
void bench_calibrate(long n)
{
	for (long i = 0; i < n; i++) {
		phase("calibrate", 1, "brackets");
		start();
		stop();
	}
}

static const struct {
	const char *name;
	void (*run)(long n);
	long n;
	int on_request;
} phases[] = {
	{"calibrate", bench_calibrate, 3},
	{"getppid", bench_getppid, 20000},
	{"getpid", bench_getpid, 20000},
	{"nosys", bench_nosys, 20000},
	{"fork_exit", bench_fork_exit, 200},
	{"fork_exec", bench_fork_exec, 100},
	{"pipe_rtt", bench_pipe_rtt, 2000},
	{"pipe_rtt64", bench_pipe_rtt64, 2000},
	{"pipe_local", bench_pipe_local, 2000},
	{"pipe_bw", bench_pipe_bw, PIPE_BYTES},
	{"unix_rtt", bench_unix_rtt, 2000},
	{"unix_bw", bench_unix_bw, PIPE_BYTES},
	{"anon_fault", bench_anon_fault, 1024},
	{"pagecache_fault", bench_pagecache_fault, 1024},
	{"shm_fault", bench_shm_fault, 1024},
	{"tmpfs_write", bench_tmpfs_write, 256, 0},
	{"madv_dontneed16", bench_madv_dontneed16, 64, 0},
	{"mq_pair", bench_mq_pair, 2000, 0},
	{"udp_lo", bench_udp_lo, 2000, 0},
	{"udp_rtt", bench_udp_rtt, 2000, 0},
	{"ping_rtt", bench_ping_rtt, 2000, 0},
	{"tcp_rtt", bench_tcp_rtt, 2000, 0},
	{"tcp_bw", bench_tcp_bw, TCP_BYTES, 0},
	{"tcp_connect", bench_tcp_connect, 500, 0},
	{"futex_wake", bench_futex_wake, 20000, 0},
	{"futex_wait_changed", bench_futex_wait_changed, 20000, 0},
	{"futex_rtt", bench_futex_rtt, 2000, 0},
	{"getppid_filtered", bench_getppid_filtered, 20000, 0},
	{"sysctl_pread", bench_sysctl_pread, 2000, 0},
	{"sysctl_write", bench_sysctl_write, 2000, 0},
	{"sysctl_open_read_close", bench_sysctl_open_read_close, 500, 0},
	{"bpf_lookup", bench_bpf_lookup, 2000, 0},
	{"bpf_hash_update", bench_bpf_hash_update, 2000, 0},
	{"key_request", bench_key_request, 2000, 0},
	{"key_read32", bench_key_read32, 2000, 0},
	{"gpio_set_values", bench_gpio_set_values, 2000, 0},
	{"key_add_unlink", bench_key_add_unlink, 150, 0},
	{"bpf_load", bench_bpf_load, 64, 0},
	{"pty_rtt", bench_pty_rtt, 2000, 0},
	{"pty_bw", bench_pty_bw, PTY_BYTES, 0},
	{"epoll_wait_10", bench_epoll_wait_10, 2000, 0},
	{"epoll_wait_1000", bench_epoll_wait_1000, 2000, 0},
	{"eventfd_rw", bench_eventfd_rw, 2000, 0},
	{"write_unwatched", bench_write_unwatched, 2000, 0},
	{"write_inotify", bench_write_inotify, 2000, 0},
	{"timerfd_expiry", bench_timerfd_expiry, 200, 0},
	{"core_dump_page", bench_core_dump_page, 1024, 0},
	{"core_nodump_page", bench_core_nodump_page, 1024, 0},
	{"unshare_mnt", bench_unshare_mnt, 200, 0},
	{"cgroup_move", bench_cgroup_move, 500, 0},
	{"semop_pair", bench_semop_pair, 2000, 0},
	{"msg_pair", bench_msg_pair, 2000, 0},
	{"shmat_dt", bench_shmat_dt, 500, 0},
	{"uring_nop", bench_uring_nop, 64 * URING_BATCH, 0},
	{"uring_read4k", bench_uring_read4k, 500, 0},
	{"uring_sqpoll_nop", bench_uring_sqpoll_nop, 64 * URING_BATCH, 0},
	{"pread4k", bench_pread4k, 500, 0},
	{"stdio_copy", bench_stdio_copy, PIPE_BYTES, 0},
	{"raw_copy", bench_raw_copy, PIPE_BYTES, 0},
	{"fork_exec_dynamic", bench_fork_exec_dynamic, 100, 1},
};

#define NPHASES (long)(sizeof phases / sizeof phases[0])

/* "NAME" or "NAME:N": the phase's index, and its count in *n. */
static long parse(const char *arg, long *n)
{
	const char *colon = strchr(arg, ':');
	__kernel_size_t len = colon ? (__kernel_size_t)(colon - arg) : strlen(arg);
	for (long i = 0; i < NPHASES; i++) {
		if (strlen(phases[i].name) != len || strncmp(phases[i].name, arg, len))
			continue;
		*n = phases[i].n;
		if (colon) {
			long v = 0;
			for (const char *d = colon + 1; *d; d++) {
				if (*d < '0' || *d > '9')
					return -1;
				v = v * 10 + (*d - '0');
			}
			*n = v;
		}
		return i;
	}
	return -1;
}

int main(int argc, char **argv, char **envp)
{
	(void)envp;
	const char *slash = 0;
	for (const char *c = argv[0]; *c; c++)
		if (*c == '/')
			slash = c;
	if (slash && slash != argv[0] && (__kernel_size_t)(slash - argv[0]) + sizeof "/nop" <= sizeof nop_path) {
		memcpy(nop_path, argv[0], (__kernel_size_t)(slash - argv[0]));
		strcpy(nop_path + (slash - argv[0]), "/nop");
	}
	if (argc <= 1) {
		for (long i = 0; i < NPHASES; i++)
			if (!phases[i].on_request)
				phases[i].run(phases[i].n);
	} else {
		for (int a = 1; a < argc; a++) {
			long n, i = parse(argv[a], &n);
			if (i < 0) {
				user_printf("ubench: unknown phase %s\n", argv[a]);
				return 1;
			}
			phases[i].run(n);
		}
	}
	user_printf("ubench: done\n");
	return 0;
}
