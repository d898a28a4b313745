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
