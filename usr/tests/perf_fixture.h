/* What the perf_event_open test programs share: the call, a software
 * event's attribute block, an address no user access reaches, page
 * faults made on purpose and a text written to a file. */
#pragma once

#include <ovrin/bpf.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/perf_event.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/stat.h>
#include <ovrin/time.h>
#include <ovrin/unistd.h>
#include <user/format.h>
#include <user/syscall.h>
#include <user/test.h>

/* Kernel space: no user access reaches it. */
#define FAULT ((void *)0xc0000000)

static inline long perf_event_open(void *attr, int pid, int cpu, int group_fd, unsigned long flags)
{
	return syscall5(__NR_perf_event_open, __SC(attr), pid, cpu, group_fd, flags);
}

static inline struct perf_event_attr software(unsigned long long config)
{
	struct perf_event_attr a = {0};
	a.type = PERF_TYPE_SOFTWARE;
	a.size = sizeof a;
	a.config = config;
	return a;
}

/* Touches n fresh pages: n page faults. */
static inline void touch_pages(int n)
{
	long p = sys_mmap2(0, (unsigned long)n * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(p > 0 || p < -4095);
	for (int i = 0; i < n; i++)
		((volatile char *)p)[i * 4096] = 1;
	sys_munmap((void *)p, (unsigned long)n * 4096);
}

static inline __u64 now_ns(void)
{
	struct __kernel_timespec t;
	sys_clock_gettime(CLOCK_MONOTONIC, &t);
	return (__u64)t.tv_sec * 1000000000 + (__u64)t.tv_nsec;
}

/* The time rounds of plain work take: what the program gets of the
 * processor. */
static inline __u64 work_ns(unsigned long rounds)
{
	static volatile unsigned long sink;
	__u64 start = now_ns();
	for (unsigned long i = 0; i < rounds; i++)
		sink += i;
	return now_ns() - start;
}

/* Whether the kernel's log (as dmesg reads it) holds part: 1 or 0, -1
 * when it cannot be read. */
static inline int kernel_log_has(const char *part)
{
	static char log[1 << 17];
	long n = syscall3(__NR_syslog, 3, (long)log, sizeof log - 1);
	if (n <= 0)
		return -1;
	log[n] = 0;
	for (const char *text = log; *text; text++) {
		const char *a = text, *b = part;
		while (*b && *a == *b)
			a++, b++;
		if (!*b)
			return 1;
	}
	return 0;
}

/* Writes text to a file: the write's result, or the open's error. */
static inline long write_text(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = 0;
	while (text[n])
		n++;
	long r = sys_write((int)fd, text, (unsigned long)n);
	sys_close((int)fd);
	return r;
}
