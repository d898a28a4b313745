/* A program's memory as it sees it: anonymous maps that start zeroed and
 * stay private to a process, fixed maps that replace what they cover,
 * part of a map unmapped (the hole faults, the rest keeps its bytes), the
 * errors of mmap2 and munmap, maps of a ramfs file that show its bytes in
 * both directions (also once a written map is gone), copies on write
 * after fork that each side sees whole and alone, and the break moved by
 * brk. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/personality.h>
#include <ovrin/signal.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define PAGE 4096
#define ANON (MAP_PRIVATE | MAP_ANONYMOUS)
#define RW (PROT_READ | PROT_WRITE)
#define MAP_FILE_NAME "/memory.data"

static char *map_anon(unsigned long len)
{
	long a = sys_mmap2(0, len, RW, ANON, -1, 0);
	return sys_failed(a) ? 0 : (char *)a;
}

/* Each byte is 0 over the range. */
static int all_zero(const char *p, unsigned long len)
{
	for (unsigned long i = 0; i < len; i++)
		if (p[i])
			return 0;
	return 1;
}

static int all_byte(const char *p, unsigned long len, char c)
{
	for (unsigned long i = 0; i < len; i++)
		if (p[i] != c)
			return 0;
	return 1;
}

/* The wait status of a child that loads from addr, or stores to it, and
 * then exits 0. */
static int status_after_access(char *addr, int store)
{
	long child = sys_fork();
	if (child == 0) {
		if (store)
			*(volatile char *)addr = 1;
		else
			(void)*(const volatile char *)addr;
		sys_exit(0);
	}
	int status = -1;
	if (child < 0 || sys_wait4((int)child, &status, 0, 0) != child)
		return -1;
	return status;
}

#define status_after_store(addr) status_after_access((char *)(addr), 1)
#define status_after_load(addr) status_after_access((char *)(addr), 0)

#define UT_EXPECT_KILLED_BY(status, sig)                \
	do {                                            \
		int s_ = (status);                      \
		UT_EXPECT(s_ != -1 && WIFSIGNALED(s_)); \
		UT_EXPECT_EQ(WTERMSIG(s_), sig);        \
	} while (0)

UTEST(anonymous_private_maps_start_zeroed_and_stay_private)
{
	char *m = map_anon(3 * PAGE);
	UT_ASSERT(m);
	UT_EXPECT(all_zero(m, 3 * PAGE));
	memset(m, 'p', 3 * PAGE);
	/* A child's stores go to copies of its own. */
	long child = sys_fork();
	if (child == 0) {
		int saw = all_byte(m, 3 * PAGE, 'p');
		memset(m + PAGE, 'c', PAGE);
		sys_exit(saw && all_byte(m + PAGE, PAGE, 'c') ? 0 : 1);
	}
	int status = -1;
	UT_ASSERT(child > 0 && sys_wait4((int)child, &status, 0, 0) == child);
	UT_EXPECT_EQ(status, 0);
	UT_EXPECT(all_byte(m, 3 * PAGE, 'p'));
	UT_EXPECT_EQ(sys_munmap(m, 3 * PAGE), 0);
	/* A new map over the same addresses starts zeroed again. */
	char *again = map_anon(3 * PAGE);
	UT_ASSERT(again);
	UT_EXPECT(all_zero(again, 3 * PAGE));
	sys_munmap(again, 3 * PAGE);
}

/* Right after fork the parent's own pages are write-protected: its next
 * stores (with no other call between) take copies of their own, never
 * reaching the pages the child still sees, whatever the TLB held.  Many
 * pages, each stored to just before the fork, so that the fork's own
 * work cannot have pushed every one of them out of the TLB. */
#define FORK_PAGES 48
static volatile int fork_words[FORK_PAGES][PAGE / sizeof(int)];

UTEST(after_fork_the_parents_next_stores_go_to_copies)
{
	int go[2];
	UT_ASSERT(sys_pipe2(go, 0) == 0);
	for (unsigned i = 0; i < FORK_PAGES; i++)
		fork_words[i][0] = 1;
	long child = sys_fork();
	if (child == 0) {
		char c;
		sys_read(go[0], &c, 1);
		unsigned changed = 0;
		for (unsigned i = 0; i < FORK_PAGES; i++)
			changed += fork_words[i][0] != 1;
		sys_exit((int)changed);
	}
	for (unsigned i = 0; i < FORK_PAGES; i++)
		fork_words[i][0] = 2;
	UT_ASSERT(child > 0);
	UT_EXPECT_EQ(sys_write(go[1], "g", 1), 1);
	int status = -1;
	UT_ASSERT(sys_wait4((int)child, &status, 0, 0) == child);
	UT_EXPECT_EQ(status, 0);
	UT_EXPECT_EQ(fork_words[FORK_PAGES - 1][0], 2);
	sys_close(go[0]);
	sys_close(go[1]);
}

/* A copy made on a write fault holds the whole page as it was, read at
 * once through the process's own address, which shares no cache lines
 * with the kernel's view the copy was made through.  The map is not
 * executable (the personality that makes every readable map so is
 * dropped for it): an executable page is cleaned when its entry is set,
 * for the instruction cache, which would hide a copy left in the data
 * cache. */
#define COW_PAGES 4

static char cow_byte(unsigned i)
{
	return (char)(i * 13 + 1);
}

UTEST(a_copy_on_write_copy_reads_back_whole)
{
	long persona = syscall1(__NR_personality, 0xffffffff);
	syscall1(__NR_personality, persona & ~READ_IMPLIES_EXEC);
	char *m = map_anon(COW_PAGES * PAGE);
	UT_ASSERT(m);
	for (unsigned i = 0; i < COW_PAGES * PAGE; i++)
		m[i] = cow_byte(i);
	long child = sys_fork();
	if (child == 0) {
		for (unsigned p = 0; p < COW_PAGES; p++)
			m[p * PAGE + 7] = 0;
		unsigned wrong = 0;
		for (unsigned i = 0; i < COW_PAGES * PAGE; i++)
			wrong += m[i] != (i % PAGE == 7 ? 0 : cow_byte(i));
		sys_exit(wrong ? 1 : 0);
	}
	int status = -1;
	UT_ASSERT(child > 0 && sys_wait4((int)child, &status, 0, 0) == child);
	UT_EXPECT_EQ(status, 0);
	UT_EXPECT_EQ(m[PAGE + 7], cow_byte(PAGE + 7));
	sys_munmap(m, COW_PAGES * PAGE);
	syscall1(__NR_personality, persona);
}

/* Shared anonymous memory needs shared-memory files, which do not exist
 * yet: the map is refused, and the case says so. */
UTEST(anonymous_shared_maps_start_zeroed_and_are_shared)
{
	long a = sys_mmap2(0, 2 * PAGE, RW, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (a == -ENOMEM) {
		user_printf("memory: skipped shared anonymous maps: no shared-memory files yet\n");
		return;
	}
	UT_ASSERT(!sys_failed(a));
	char *m = (char *)a;
	UT_EXPECT(all_zero(m, 2 * PAGE));
	long child = sys_fork();
	if (child == 0) {
		memset(m + PAGE, 's', PAGE);
		sys_exit(0);
	}
	int status = -1;
	UT_ASSERT(child > 0 && sys_wait4((int)child, &status, 0, 0) == child);
	UT_EXPECT(all_zero(m, PAGE));
	UT_EXPECT(all_byte(m + PAGE, PAGE, 's'));
	sys_munmap(m, 2 * PAGE);
}

UTEST(a_fixed_map_replaces_what_it_covers)
{
	char *m = map_anon(3 * PAGE);
	UT_ASSERT(m);
	memset(m, 'x', 3 * PAGE);
	long r = sys_mmap2(m + PAGE, PAGE, RW, ANON | MAP_FIXED, -1, 0);
	UT_EXPECT_EQ(r, (long)(m + PAGE));
	UT_EXPECT(all_byte(m, PAGE, 'x'));
	UT_EXPECT(all_zero(m + PAGE, PAGE));
	UT_EXPECT(all_byte(m + 2 * PAGE, PAGE, 'x'));
	/* A fixed map that may not replace anything refuses. */
	UT_EXPECT_EQ(sys_mmap2(m, 2 * PAGE, RW, ANON | MAP_FIXED_NOREPLACE, -1, 0), -EEXIST);
	UT_EXPECT(all_byte(m, PAGE, 'x'));
	/* Into a hole it fits, up to the next map's first byte. */
	UT_EXPECT_EQ(sys_munmap(m, PAGE), 0);
	UT_EXPECT_EQ(sys_mmap2(m, PAGE, RW, ANON | MAP_FIXED_NOREPLACE, -1, 0), (long)m);
	UT_EXPECT(all_zero(m, PAGE));
	memset(m, 'x', PAGE);
	/* A read-only replacement: loads see zeroes, a store is SIGSEGV. */
	UT_EXPECT_EQ(sys_mmap2(m + 2 * PAGE, PAGE, PROT_READ, ANON | MAP_FIXED, -1, 0), (long)(m + 2 * PAGE));
	UT_EXPECT(all_zero(m + 2 * PAGE, PAGE));
	UT_EXPECT_KILLED_BY(status_after_store(m + 2 * PAGE), SIGSEGV);
	sys_munmap(m, 3 * PAGE);
}

UTEST(unmapping_part_of_a_map_leaves_a_hole_that_faults)
{
	char *m = map_anon(4 * PAGE);
	UT_ASSERT(m);
	memset(m, 'k', 4 * PAGE);
	UT_EXPECT_EQ(sys_munmap(m + PAGE, 2 * PAGE), 0);
	UT_EXPECT(all_byte(m, PAGE, 'k'));
	UT_EXPECT(all_byte(m + 3 * PAGE, PAGE, 'k'));
	/* Both directions fault, at both ends of the hole. */
	UT_EXPECT_KILLED_BY(status_after_store(m + PAGE), SIGSEGV);
	UT_EXPECT_KILLED_BY(status_after_load(m + 3 * PAGE - 1), SIGSEGV);
	/* The hole has no protection to change; unmapping it again is fine. */
	UT_EXPECT_EQ(sys_mprotect(m + PAGE, PAGE, PROT_READ), -ENOMEM);
	UT_EXPECT_EQ(sys_munmap(m + PAGE, PAGE), 0);
	/* The two pieces are separate maps, each unmapped on its own. */
	UT_EXPECT_EQ(sys_munmap(m, PAGE), 0);
	UT_EXPECT(all_byte(m + 3 * PAGE, PAGE, 'k'));
	UT_EXPECT_EQ(sys_munmap(m + 3 * PAGE, PAGE), 0);
	UT_EXPECT_KILLED_BY(status_after_load(m + 3 * PAGE), SIGSEGV);
}

UTEST(map_and_unmap_errors)
{
	long ro = sys_openat(AT_FDCWD, "/bin/memory", O_RDONLY, 0);
	UT_ASSERT(ro >= 0);
	char *m = map_anon(PAGE);
	UT_ASSERT(m);
	static const struct {
		const char *what;
		unsigned long addr, len;
		int prot, flags, file;
		long want;
	} cases[] = {
		{"length 0", 0, 0, RW, ANON, 0, -EINVAL},
		{"length 0 of a file", 0, 0, PROT_READ, MAP_PRIVATE, 1, -EINVAL},
		{"fixed at an unaligned address", 0x40000010, PAGE, RW, ANON | MAP_FIXED, 0, -EINVAL},
		{"neither private nor shared", 0, PAGE, RW, MAP_ANONYMOUS, 0, -EINVAL},
		{"neither private nor shared, a file", 0, PAGE, PROT_READ, 0, 1, -EINVAL},
		{"an unknown type", 0, PAGE, RW, 0x0f | MAP_ANONYMOUS, 0, -EINVAL},
		{"a shared writable map of a read-only file", 0, PAGE, RW, MAP_SHARED, 1, -EACCES},
		{"larger than the address space", 0, 0xfffff000ul, RW, ANON, 0, -ENOMEM},
		{"fixed over the kernel", 0xc0000000ul, PAGE, RW, ANON | MAP_FIXED, 0, -ENOMEM},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		long r = sys_mmap2((void *)cases[i].addr, cases[i].len, cases[i].prot, cases[i].flags,
				   cases[i].file ? (int)ro : -1, 0);
		if (r != cases[i].want)
			utest_fail(__FILE__, __LINE__, cases[i].what, "%ld, not %ld", r, cases[i].want);
	}
	UT_EXPECT_EQ(sys_mmap2(0, PAGE, PROT_READ, MAP_PRIVATE, 1 << 20, 0), -EBADF);
	UT_EXPECT_EQ(sys_mmap2(0, PAGE, PROT_READ, MAP_PRIVATE, -1, 0), -EBADF);
	/* munmap: an unaligned start or nothing to unmap is -EINVAL; the
	 * map it was aimed at stays. */
	*m = 'm';
	UT_EXPECT_EQ(sys_munmap(m + 1, PAGE), -EINVAL);
	UT_EXPECT_EQ(sys_munmap(m, 0), -EINVAL);
	UT_EXPECT_EQ(sys_munmap((void *)0xc0000000ul, PAGE), -EINVAL);
	UT_EXPECT_EQ(*m, 'm');
	/* A private writable map of a read-only file is a private copy. */
	long r = sys_mmap2(0, PAGE, RW, MAP_PRIVATE, (int)ro, 0);
	UT_ASSERT(!sys_failed(r));
	char *c = (char *)r;
	UT_EXPECT_EQ(c[1], 'E');
	c[1] = 'X';
	char head[4];
	UT_EXPECT_EQ(sys_pread64((int)ro, head, 4, 0), 4);
	UT_EXPECT(!memcmp(head, "\177ELF", 4));
	sys_munmap(c, PAGE);
	sys_munmap(m, PAGE);
	sys_close((int)ro);
}

/* A ramfs file of two pages and 100 bytes, each byte from its offset. */
static int make_file(void)
{
	static char buf[2 * PAGE + 100];
	for (unsigned int i = 0; i < sizeof buf; i++)
		buf[i] = (char)(i * 7 + i / PAGE);
	long fd = sys_openat(AT_FDCWD, MAP_FILE_NAME, O_RDWR | O_CREAT | O_TRUNC, 0644);
	if (fd < 0 || sys_write((int)fd, buf, sizeof buf) != (long)sizeof buf)
		return -1;
	return (int)fd;
}

static char file_byte(unsigned int i)
{
	return (char)(i * 7 + i / PAGE);
}

UTEST(a_file_map_shows_the_file)
{
	int fd = make_file();
	UT_ASSERT(fd >= 0);
	long r = sys_mmap2(0, 4 * PAGE, PROT_READ, MAP_PRIVATE, fd, 0);
	UT_ASSERT(!sys_failed(r));
	const char *m = (const char *)r;
	int same = 1;
	for (unsigned int i = 0; i < 2 * PAGE + 100; i++)
		same &= m[i] == file_byte(i);
	UT_EXPECT(same);
	/* Past the end of the file in its last page: zeroes; in a page
	 * wholly past it: SIGBUS. */
	UT_EXPECT(all_zero(m + 2 * PAGE + 100, PAGE - 100));
	UT_EXPECT_KILLED_BY(status_after_load(m + 3 * PAGE), SIGBUS);
	sys_munmap((void *)m, 4 * PAGE);

	/* From an offset: the second page onwards. */
	r = sys_mmap2(0, PAGE, PROT_READ, MAP_PRIVATE, fd, 1);
	UT_ASSERT(!sys_failed(r));
	UT_EXPECT_EQ(((const char *)r)[5], file_byte(PAGE + 5));
	sys_munmap((void *)r, PAGE);
	sys_close(fd);
	sys_unlinkat(AT_FDCWD, MAP_FILE_NAME, 0);
}

/* A shared map and the file's reads and writes see one copy of the
 * bytes; a private map stops following the file at its first store. */
UTEST(a_shared_file_map_and_the_file_agree)
{
	int fd = make_file();
	UT_ASSERT(fd >= 0);
	long r = sys_mmap2(0, 3 * PAGE, RW, MAP_SHARED, fd, 0);
	UT_ASSERT(!sys_failed(r));
	char *m = (char *)r;
	long p = sys_mmap2(0, PAGE, RW, MAP_PRIVATE, fd, 0);
	UT_ASSERT(!sys_failed(p));
	char *priv = (char *)p;

	m[10] = 'S';
	char got = 0;
	UT_EXPECT_EQ(sys_pread64(fd, &got, 1, 10), 1);
	UT_EXPECT_EQ(got, 'S');
	UT_EXPECT_EQ(priv[10], 'S');
	priv[11] = 'P';
	UT_EXPECT_EQ(sys_pwrite64(fd, "W", 1, PAGE + 3), 1);
	UT_EXPECT_EQ(m[PAGE + 3], 'W');
	UT_EXPECT_EQ(m[11], file_byte(11));
	UT_EXPECT_EQ(sys_pwrite64(fd, "V", 1, 12), 1);
	UT_EXPECT_EQ(priv[12], file_byte(12));
	UT_EXPECT_EQ(m[12], 'V');
	/* A child's store through the shared map reaches the file. */
	long child = sys_fork();
	if (child == 0) {
		m[2 * PAGE + 5] = 'C';
		sys_exit(0);
	}
	int status = -1;
	UT_ASSERT(child > 0 && sys_wait4((int)child, &status, 0, 0) == child);
	UT_EXPECT_EQ(sys_pread64(fd, &got, 1, 2 * PAGE + 5), 1);
	UT_EXPECT_EQ(got, 'C');
	sys_munmap(priv, PAGE);
	sys_munmap(m, 3 * PAGE);
	sys_close(fd);
	sys_unlinkat(AT_FDCWD, MAP_FILE_NAME, 0);
}

/* Stores through a shared map reach the file even when the map is gone
 * before anything else read them: the file's reads and a new map show
 * them. */
UTEST(a_shared_file_map_unmapped_after_stores_leaves_them_in_the_file)
{
	int fd = make_file();
	UT_ASSERT(fd >= 0);
	long r = sys_mmap2(0, 2 * PAGE, RW, MAP_SHARED, fd, 0);
	UT_ASSERT(!sys_failed(r));
	/* Read whole first, so that the stores land in cached lines. */
	int same = 1;
	for (unsigned i = 0; i < 2 * PAGE; i++)
		same &= ((volatile char *)r)[i] == file_byte(i);
	UT_EXPECT(same);
	memset((char *)r, 'd', 2 * PAGE);
	UT_EXPECT_EQ(sys_munmap((void *)r, 2 * PAGE), 0);
	static char back[2 * PAGE];
	UT_EXPECT_EQ(sys_pread64(fd, back, sizeof back, 0), (long)sizeof back);
	UT_EXPECT(all_byte(back, sizeof back, 'd'));
	r = sys_mmap2(0, 2 * PAGE, PROT_READ, MAP_SHARED, fd, 0);
	UT_ASSERT(!sys_failed(r));
	UT_EXPECT(all_byte((const char *)r, 2 * PAGE, 'd'));
	sys_munmap((void *)r, 2 * PAGE);
	sys_close(fd);
	sys_unlinkat(AT_FDCWD, MAP_FILE_NAME, 0);
}

/* Protection changes keep the bytes; one unmap covers several maps and
 * the gaps between them. */
UTEST(protection_changes_and_an_unmap_across_maps)
{
	char *m = map_anon(4 * PAGE);
	UT_ASSERT(m);
	memset(m, 'q', 4 * PAGE);
	UT_EXPECT_EQ(sys_mprotect(m + PAGE, PAGE, PROT_NONE), 0);
	UT_EXPECT_KILLED_BY(status_after_load(m + PAGE), SIGSEGV);
	UT_EXPECT_EQ(sys_mprotect(m + 2 * PAGE, PAGE, PROT_READ), 0);
	UT_EXPECT_KILLED_BY(status_after_store(m + 2 * PAGE), SIGSEGV);
	UT_EXPECT_EQ(sys_mprotect(m + PAGE, 2 * PAGE, RW), 0);
	UT_EXPECT(all_byte(m, 4 * PAGE, 'q'));
	UT_EXPECT_EQ(sys_mprotect(m + 1, PAGE, PROT_READ), -EINVAL);
	UT_EXPECT_EQ(sys_mprotect(m, PAGE, 0x100), -EINVAL);
	/* Three maps of their own with holes between: gone together. */
	UT_EXPECT_EQ(sys_munmap(m + PAGE, PAGE), 0);
	UT_EXPECT_EQ(sys_mprotect(m + 2 * PAGE, PAGE, PROT_READ), 0);
	UT_EXPECT_EQ(sys_munmap(m, 4 * PAGE), 0);
	for (int i = 0; i < 4; i++)
		UT_EXPECT_KILLED_BY(status_after_load(m + i * PAGE), SIGSEGV);
}

UTEST(the_break_grows_zeroed_and_shrinks)
{
	unsigned long start = (unsigned long)sys_brk(0);
	UT_ASSERT(start && !sys_failed((long)start));
	unsigned long base = (start + PAGE - 1) & ~(unsigned long)(PAGE - 1);
	char *heap = (char *)start;

	UT_EXPECT_EQ(sys_brk((char *)base + 3 * PAGE), base + 3 * PAGE);
	UT_EXPECT(all_zero(heap, base + 3 * PAGE - start));
	memset(heap, 'h', base + 3 * PAGE - start);
	/* Shrunk by two pages: the lower part keeps its bytes, the freed
	 * pages fault, and growing again brings zeroes back. */
	UT_EXPECT_EQ(sys_brk((char *)base + PAGE), base + PAGE);
	UT_EXPECT(all_byte(heap, base + PAGE - start, 'h'));
	UT_EXPECT_KILLED_BY(status_after_store((char *)base + PAGE), SIGSEGV);
	UT_EXPECT_EQ(sys_brk((char *)base + 3 * PAGE), base + 3 * PAGE);
	UT_EXPECT(all_zero((char *)base + PAGE, 2 * PAGE));
	UT_EXPECT(all_byte(heap, base + PAGE - start, 'h'));

	/* Refused moves leave the break where it was: below its start, into
	 * the kernel, and into a map just above it. */
	unsigned long now = base + 3 * PAGE;
	UT_EXPECT_EQ(sys_brk((char *)start - PAGE), now);
	UT_EXPECT_EQ(sys_brk((char *)1), now);
	UT_EXPECT_EQ(sys_brk((char *)0xc0000000ul), now);
	long above = sys_mmap2((char *)now + 2 * PAGE, PAGE, RW, ANON | MAP_FIXED_NOREPLACE, -1, 0);
	UT_EXPECT_EQ(above, (long)(now + 2 * PAGE));
	if (!sys_failed(above)) {
		*(char *)above = 'a';
		UT_EXPECT_EQ(sys_brk((char *)now + 4 * PAGE), now);
		UT_EXPECT_EQ(*(char *)above, 'a');
		sys_munmap((void *)above, PAGE);
	}
	UT_EXPECT(all_byte(heap, base + PAGE - start, 'h'));
	UT_EXPECT_EQ(sys_brk((char *)start), start);
}
