/* The user benchmarks of memory: zero-fill, shared and page-cache faults,
 * new pages of a memory file, and pages dropped by madvise. */
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <user/string.h>
#include "ubench.h"

/* Touches one word of each of n pages; a write when `store`. */
static unsigned long touch(volatile char *p, long n, int store)
{
	unsigned long sum = 0;
	for (long i = 0; i < n; i++) {
		if (store)
			p[i * PAGE] = (char)i;
		else
			sum += (unsigned char)p[i * PAGE];
	}
	return sum;
}

/* The first touch of a page takes the fault, the second is the loop
 * alone: the difference is the fault. */
static void touch_twice(const char *name, const char *again, volatile char *p, long n, int store)
{
	struct rusage before, after;
	usage(&before);
	phase(name, n, "pages");
	start();
	keep(touch(p, n, store));
	stop();
	usage(&after);
	count(name, "faults", after.ru_minflt - before.ru_minflt);
	phase(again, n, "pages");
	start();
	keep(touch(p, n, store));
	stop();
}

/* What the fault phases leave mapped, in the order they mapped it. */
struct kept_mapping kept[2];

static void keep_mapping(long addr, long len)
{
	for (unsigned i = 0; i < sizeof kept / sizeof kept[0]; i++) {
		if (!kept[i].len) {
			kept[i].addr = addr;
			kept[i].len = len;
			return;
		}
	}
}

/* Zero-fill: fresh pages of a private anonymous mapping, written.  The
 * mappings of this phase and the next stay until the program ends, so
 * that nothing outside the brackets grows with the pages touched (the
 * profiling runs compare two counts). */
void bench_anon_fault(long n)
{
	long p = check("mmap", sys_mmap2(0, (__kernel_size_t)(n * PAGE), PROT_READ | PROT_WRITE,
					 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	keep_mapping(p, n * PAGE);
	touch_twice("anon_fault", "anon_touch", (volatile char *)p, n, 1);
}

/* The same for a shared anonymous mapping, whose pages come from its
 * tmpfs file. */
void bench_shm_fault(long n)
{
	long p = check("mmap", sys_mmap2(0, (__kernel_size_t)(n * PAGE), PROT_READ | PROT_WRITE,
					 MAP_SHARED | MAP_ANONYMOUS, -1, 0));
	touch_twice("shm_fault", "shm_touch", (volatile char *)p, n, 1);
}

/* 4 KiB writes into new pages of a memory file, then the same writes
 * over the pages now there: the difference is what a new page costs
 * beyond the copy. */
void bench_tmpfs_write(long n)
{
	static char buf[PAGE];
	memset(buf, 'w', sizeof buf);
	int fd = (int)check("memfd_create", syscall2(__NR_memfd_create, (long)"ubench", 0));
	phase("tmpfs_write", n, "writes");
	start();
	for (long i = 0; i < n; i++)
		sys_pwrite64(fd, buf, PAGE, i * PAGE);
	stop();
	phase("tmpfs_rewrite", n, "writes");
	start();
	for (long i = 0; i < n; i++)
		sys_pwrite64(fd, buf, PAGE, i * PAGE);
	stop();
	sys_close(fd);
}

/* madvise(DONTNEED) of 16 present pages, with the 16 zero-fill faults
 * that bring them back each round (the script subtracts those). */
void bench_madv_dontneed16(long n)
{
	long p = check("mmap", sys_mmap2(0, 16 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	keep(touch((volatile char *)p, 16, 1));
	phase("madv_dontneed16", n, "calls");
	start();
	for (long i = 0; i < n; i++) {
		syscall3(__NR_madvise, p, 16 * PAGE, MADV_DONTNEED);
		keep(touch((volatile char *)p, 16, 1));
	}
	stop();
	sys_munmap((void *)p, 16 * PAGE);
}

/* A page-cache hit: a ramfs file written first, so that every page is in
 * the cache, mapped and read.  The file has PAGECACHE_PAGES whatever n. */
#define PAGECACHE_PAGES 1024
void bench_pagecache_fault(long n)
{
	static const char name[] = "/tmp/ubench.pagecache";
	if (n > PAGECACHE_PAGES)
		fail("pages in the file", PAGECACHE_PAGES);
	int fd = (int)check("open", sys_openat(AT_FDCWD, name, O_RDWR | O_CREAT | O_TRUNC, 0600));
	memset(chunk, 'c', sizeof chunk);
	for (long i = 0; i < PAGECACHE_PAGES; i++)
		write_all(fd, chunk, PAGE);
	long p = check("mmap", sys_mmap2(0, PAGECACHE_PAGES * PAGE, PROT_READ, MAP_SHARED, fd, 0));
	keep_mapping(p, PAGECACHE_PAGES * PAGE);
	touch_twice("pagecache_fault", "pagecache_touch", (volatile char *)p, n, 0);
	sys_close(fd);
	check("unlink", sys_unlinkat(AT_FDCWD, name, 0));
}
