/* Copies between a program's memory and the kernel, seen through a pipe
 * the program writes and reads itself: every byte arrives at every
 * alignment of both buffers and across page boundaries, short and long
 * copies alike; and a copy honours the protections of the pages it
 * reads or writes (an inaccessible or read-only page is -EFAULT even
 * when its contents are in memory, a copy stops at such a page, and what
 * a failed read could not store stays in the pipe). */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define PAGE 4096
#define RW (PROT_READ | PROT_WRITE)

static char *map_anon(unsigned long len)
{
	long a = sys_mmap2(0, len, RW, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	return sys_failed(a) ? 0 : (char *)a;
}

static unsigned char pattern(unsigned long i)
{
	return (unsigned char)(i * 37 + 11);
}

/* A pipe that never blocks its only user. */
static int open_pipe(int p[2])
{
	return sys_pipe2(p, O_NONBLOCK) == 0;
}

static void close_pair(int p[2])
{
	sys_close(p[0]);
	sys_close(p[1]);
}

UTEST(every_byte_arrives_at_every_alignment)
{
	static const unsigned long offsets[][2] = {
		{0, 0}, {1, 0}, {0, 3}, {2, 1}, {3, 2}, {31, 5}, {PAGE - 1, 17}, {PAGE - 60, PAGE - 2},
	};
	static const unsigned long lengths[] = {1,   7,	  63,  64,	 65,   127,	 200,
						511, 512, 513, PAGE - 1, PAGE, PAGE + 3, 3 * PAGE + 5};
	char *src = map_anon(5 * PAGE), *dst = map_anon(5 * PAGE);
	int p[2];
	UT_ASSERT(src && dst && open_pipe(p));
	for (unsigned long i = 0; i < 5 * PAGE; i++)
		src[i] = (char)pattern(i);
	for (unsigned long o = 0; o < sizeof offsets / sizeof offsets[0]; o++)
		for (unsigned long l = 0; l < sizeof lengths / sizeof lengths[0]; l++) {
			unsigned long so = offsets[o][0], d = offsets[o][1], n = lengths[l];
			memset(dst, 0x5a, 5 * PAGE);
			UT_EXPECT_EQ(sys_write(p[1], src + so, n), (long)n);
			UT_EXPECT_EQ(sys_read(p[0], dst + d, n + 1), (long)n);
			UT_EXPECT(memcmp(dst + d, src + so, n) == 0);
			/* Nothing around the destination was touched. */
			UT_EXPECT(d == 0 || dst[d - 1] == 0x5a);
			UT_EXPECT_EQ(dst[d + n], 0x5a);
		}
	close_pair(p);
	sys_munmap(src, 5 * PAGE);
	sys_munmap(dst, 5 * PAGE);
}

/* A map whose second page is made inaccessible after both were written,
 * so that its contents are in memory. */
UTEST(an_inaccessible_source_page_is_efault_and_ends_the_copy)
{
	char *m = map_anon(2 * PAGE), *back = map_anon(2 * PAGE);
	int p[2];
	UT_ASSERT(m && back && open_pipe(p));
	memset(m, 'a', PAGE);
	memset(m + PAGE, 's', PAGE);
	UT_EXPECT_EQ(sys_mprotect(m + PAGE, PAGE, PROT_NONE), 0);
	static const struct {
		unsigned long start, len;
		long result;
	} cases[] = {
		{PAGE, 10, -EFAULT},	     /* short copy */
		{PAGE, 600, -EFAULT},	     /* long copy */
		{PAGE + 100, PAGE, -EFAULT}, /* long, past the end of the map */
		{0, 2 * PAGE, PAGE},	     /* stops at the page */
		{PAGE - 80, 200, -EFAULT},   /* one page's slot: nothing goes in */
	};
	for (unsigned long i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		UT_EXPECT_EQ(sys_write(p[1], m + cases[i].start, cases[i].len), cases[i].result);
		/* What went in comes out; after a failure the pipe is empty. */
		long want = cases[i].result > 0 ? cases[i].result : 0;
		long empty = want ? want : -EAGAIN;
		UT_EXPECT_EQ(sys_read(p[0], back, 2 * PAGE), empty);
		for (long j = 0; j < want; j++)
			if (back[j] != 'a') {
				UT_EXPECT_EQ(back[j], 'a');
				break;
			}
	}
	close_pair(p);
	sys_munmap(m, 2 * PAGE);
	sys_munmap(back, 2 * PAGE);
}

UTEST(a_read_only_destination_is_efault_and_the_data_stays)
{
	char *ro = map_anon(PAGE), *ok = map_anon(PAGE), *src = map_anon(PAGE);
	int p[2];
	UT_ASSERT(ro && ok && src && open_pipe(p));
	memset(ro, 'r', PAGE);
	UT_EXPECT_EQ(sys_mprotect(ro, PAGE, PROT_READ), 0);
	for (unsigned long i = 0; i < PAGE; i++)
		src[i] = (char)pattern(i);
	static const unsigned long lengths[] = {10, 300, PAGE};
	for (unsigned long l = 0; l < sizeof lengths / sizeof lengths[0]; l++) {
		unsigned long n = lengths[l];
		UT_EXPECT_EQ(sys_write(p[1], src, n), (long)n);
		UT_EXPECT_EQ(sys_read(p[0], ro, n), -EFAULT);
		UT_EXPECT_EQ(sys_read(p[0], ok, PAGE), (long)n);
		UT_EXPECT(memcmp(ok, src, n) == 0);
	}
	for (unsigned long i = 0; i < PAGE; i++)
		if (ro[i] != 'r') {
			UT_EXPECT_EQ(ro[i], 'r');
			break;
		}
	close_pair(p);
	sys_munmap(ro, PAGE);
	sys_munmap(ok, PAGE);
	sys_munmap(src, PAGE);
}

/* Pages never touched are brought in by the copy: zeroes go out, and
 * what comes back lands in fresh pages. */
UTEST(untouched_pages_are_faulted_in_both_ways)
{
	char *src = map_anon(3 * PAGE), *dst = map_anon(3 * PAGE);
	int p[2];
	UT_ASSERT(src && dst && open_pipe(p));
	UT_EXPECT_EQ(sys_write(p[1], src + 5, 2 * PAGE + 7), 2 * PAGE + 7);
	UT_EXPECT_EQ(sys_read(p[0], dst + 1, 3 * PAGE - 1), 2 * PAGE + 7);
	for (unsigned long i = 0; i < 2 * PAGE + 7; i++)
		if (dst[1 + i]) {
			UT_EXPECT_EQ(dst[1 + i], 0);
			break;
		}
	close_pair(p);
	sys_munmap(src, 3 * PAGE);
	sys_munmap(dst, 3 * PAGE);
}
