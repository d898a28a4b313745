/* Compaction moving a program's mapped pages while it uses them: with
 * half of the memory taken by this program and every other of its pages
 * given back, a compaction moves the pages in the lower part of memory
 * into the holes above.  The pages keep what was written to them, as seen
 * through the same addresses after every cache line of the old frames is
 * gone, and their permissions: a page shared copy-on-write with a child
 * stays read-only to both, a read-only area stays read-only.  Compaction
 * runs through the vm.compact_memory write of this program and through
 * kcompactd's proactive run while the program sleeps with its last writes
 * still in the data cache.  The vm compaction settings refuse values out
 * of their ranges.  Booted with 32 MiB of RAM (its own boot test), the
 * program's pages reach low memory and some are sure to move; with more
 * they may all lie above what compaction moves, and only what moved is
 * checked. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/signal.h>
#include <ovrin/sysinfo.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define PAGE 4096UL
#define RW (PROT_READ | PROT_WRITE)
#define ANON (MAP_PRIVATE | MAP_ANONYMOUS)

static char text[256];

static long write_file(const char *path, const char *s)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, s, strlen(s));
	sys_close((int)fd);
	return r;
}

/* The frame a page of this program sits in (its pagemap entry), 0 when
 * it is not present. */
static unsigned long long frame_of(const void *addr)
{
	static long fd = -1;
	if (fd < 0)
		fd = sys_openat(AT_FDCWD, "/proc/self/pagemap", O_RDONLY, 0);
	unsigned long long entry = 0;
	if (sys_failed(fd) || sys_pread64((int)fd, &entry, 8, (long long)((unsigned long)addr / PAGE) * 8) != 8)
		return 0;
	if (!(entry >> 63))
		return 0;
	return entry & ((1ULL << 55) - 1);
}

/* The program's share of memory: `pages` pages of which the odd ones are
 * given back, and what each kept page held and where, before a move. */
#define MAX_PAGES 3072
static char *area;
static unsigned long pages;
/* The program's pages reach low memory (a small board): compaction is
 * sure to move some of them. */
static int small_memory;
static unsigned long long frame_before[MAX_PAGES];

static unsigned int word_of(unsigned long page, unsigned int seed)
{
	return (unsigned int)(page * 2654435761u) ^ seed;
}

static void fill(unsigned long page, unsigned int seed)
{
	unsigned int *w = (unsigned int *)(area + page * PAGE);
	for (unsigned int i = 0; i < PAGE / 4; i++)
		w[i] = word_of(page, seed) + i;
}

/* The first wrong page (its number + 1), or 0. */
static unsigned long first_wrong(unsigned int seed)
{
	for (unsigned long p = 0; p < pages; p += 2) {
		const unsigned int *w = (const unsigned int *)(area + p * PAGE);
		for (unsigned int i = 0; i < PAGE / 4; i++)
			if (w[i] != word_of(p, seed) + i)
				return p + 1;
	}
	return 0;
}

static unsigned long moved(void)
{
	unsigned long n = 0;
	for (unsigned long p = 0; p < pages; p += 2)
		n += frame_of(area + p * PAGE) != frame_before[p];
	return n;
}

static void note_frames(void)
{
	for (unsigned long p = 0; p < pages; p += 2)
		frame_before[p] = frame_of(area + p * PAGE);
}

/* Takes most of the free memory and gives every other page back. */
static int fragment(void)
{
	struct sysinfo si;
	if (sys_sysinfo(&si))
		return 0;
	small_memory = (unsigned long long)si.totalram * si.mem_unit <= (64ULL << 20);
	pages = (unsigned long)((unsigned long long)si.freeram * si.mem_unit / PAGE) * 3 / 4;
	if (pages > MAX_PAGES)
		pages = MAX_PAGES;
	long a = sys_mmap2(0, pages * PAGE, RW, ANON, -1, 0);
	if (sys_failed(a))
		return 0;
	area = (char *)a;
	for (unsigned long p = 0; p < pages; p++)
		fill(p, 0x1000);
	for (unsigned long p = 1; p < pages; p += 2)
		if (sys_munmap(area + p * PAGE, PAGE))
			return 0;
	note_frames();
	return 1;
}

/* Every dirty line of the cache out to memory and dropped: a child runs
 * (another address space) and is reaped. */
static void through_another_space(void)
{
	long child = sys_fork();
	if (child == 0)
		sys_exit(0);
	int status;
	sys_wait4((int)child, &status, 0, 0);
}

UTEST(settings_and_their_ranges)
{
	UT_ASSERT(utest_mount_proc());
	static const struct {
		const char *name, *value;
		long result;
	} rows[] = {
		{"compaction_proactiveness", "101", -EINVAL}, {"compaction_proactiveness", "-1", -EINVAL},
		{"extfrag_threshold", "1001", -EINVAL},	      {"compact_unevictable_allowed", "2", -EINVAL},
		{"compaction_proactiveness", "20", 2},	      {"extfrag_threshold", "500", 3},
		{"compact_unevictable_allowed", "1", 1},
	};
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		char path[64] = "/proc/sys/vm/";
		strcpy(path + strlen(path), rows[i].name);
		UT_EXPECT_EQ(write_file(path, rows[i].value), rows[i].result);
	}
	UT_EXPECT(utest_read_file("/proc/sys/vm/compaction_proactiveness", text, sizeof text) > 0);
	UT_EXPECT_STREQ(text, "20\n");
	UT_EXPECT(utest_read_file("/proc/sys/vm/extfrag_threshold", text, sizeof text) > 0);
	UT_EXPECT_STREQ(text, "500\n");
	UT_EXPECT(utest_read_file("/proc/sys/vm/compact_unevictable_allowed", text, sizeof text) > 0);
	UT_EXPECT_STREQ(text, "1\n");
	/* Write-only, even to the superuser. */
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, "/proc/sys/vm/compact_memory", O_RDONLY, 0), -EACCES);
}

UTEST(pages_move_with_contents_and_permissions)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(fragment());
	/* The first kept page is shared copy-on-write with a child, the
	 * second made read-only; the child waits on a pipe. */
	char *shared = area, *ro = area + 2 * PAGE;
	UT_ASSERT(sys_mprotect(ro, PAGE, PROT_READ) == 0);
	int go[2], back[2];
	UT_ASSERT(sys_pipe2(go, 0) == 0 && sys_pipe2(back, 0) == 0);
	long child = sys_fork();
	if (child == 0) {
		char c;
		sys_read(go[0], &c, 1);
		/* The parent wrote its own copy: this one is as it was. */
		int ok = first_wrong(0x1000) == 0;
		sys_write(back[1], &ok, sizeof ok);
		/* The read-only page faults. */
		*(volatile char *)ro = 1;
		sys_exit(0);
	}
	UT_ASSERT(child > 0);
	note_frames();

	UT_EXPECT_EQ(write_file("/proc/sys/vm/compact_memory", "1"), 1);
	UT_EXPECT(moved() > 0 || !small_memory);
	through_another_space();
	UT_EXPECT_EQ(first_wrong(0x1000), 0);

	/* Writing the shared page gives this program its own copy. */
	unsigned long long frame = frame_of(shared);
	shared[5] = 0x55;
	UT_EXPECT(frame_of(shared) != frame);
	char c = 0;
	sys_write(go[1], &c, 1);
	int ok = 0;
	UT_EXPECT_EQ(sys_read(back[0], &ok, sizeof ok), (long)sizeof ok);
	UT_EXPECT_EQ(ok, 1);
	int status = 0;
	UT_EXPECT_EQ(sys_wait4((int)child, &status, 0, 0), child);
	UT_EXPECT(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
	sys_munmap(area, pages * PAGE);
}

/* The kept pages in the lowest frames, which a compaction moves first. */
#define EARLY 8
static unsigned long early[EARLY];

static void find_early(void)
{
	for (unsigned i = 0; i < EARLY; i++)
		early[i] = ~0UL;
	for (unsigned long p = 0; p < pages; p += 2) {
		unsigned long long f = frame_before[p];
		for (unsigned i = 0; i < EARLY; i++) {
			if (early[i] == ~0UL || f < frame_before[early[i]]) {
				for (unsigned j = EARLY - 1; j > i; j--)
					early[j] = early[j - 1];
				early[i] = p;
				break;
			}
		}
	}
}

/* While the program sleeps, kcompactd runs on its address space (a kernel
 * thread borrows the last one) and moves its pages: the lines the program
 * wrote last and the translations it used last are still in the data
 * cache and the TLB.  What it writes after waking must land in the new
 * frames, and what it wrote before must have been copied there. */
UTEST(kcompactd_moves_pages_the_program_used_just_before_a_sleep)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(fragment());
	find_early();
	UT_EXPECT_EQ(write_file("/proc/sys/vm/compaction_proactiveness", "100"), 3);
	/* The old contents in memory, the new ones only in the cache. */
	through_another_space();
	for (unsigned i = 0; i < EARLY; i++)
		fill(early[i], 0x2000);
	/* Two of kcompactd's periods. */
	struct __kernel_timespec ts = {1, 100000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
	unsigned n = 0;
	for (unsigned i = 0; i < EARLY; i++)
		n += frame_of(area + early[i] * PAGE) != frame_before[early[i]];
	UT_EXPECT(n > 0 || !small_memory);
	unsigned long wrong = 0;
	for (unsigned i = 0; i < EARLY && !wrong; i++) {
		const unsigned int *w = (const unsigned int *)(area + early[i] * PAGE);
		for (unsigned int k = 0; k < PAGE / 4; k++)
			if (w[k] != word_of(early[i], 0x2000) + k)
				wrong = early[i] + 1;
	}
	UT_EXPECT_EQ(wrong, 0);
	for (unsigned i = 0; i < EARLY; i++)
		fill(early[i], 0x3000);
	through_another_space();
	for (unsigned i = 0; i < EARLY && !wrong; i++) {
		const unsigned int *w = (const unsigned int *)(area + early[i] * PAGE);
		for (unsigned int k = 0; k < PAGE / 4; k++)
			if (w[k] != word_of(early[i], 0x3000) + k)
				wrong = early[i] + 1;
	}
	UT_EXPECT_EQ(wrong, 0);
	write_file("/proc/sys/vm/compaction_proactiveness", "20");
	sys_munmap(area, pages * PAGE);
}
