/* One page seen through several mappings, as the virtually tagged data
 * cache makes it hard to get right: code written to a file runs where the
 * file is mapped, and runs anew once rewritten; a file page mapped twice
 * in one process, or written with write() while mapped, shows each store
 * through every mapping; a private page copied on its first store holds
 * the copy, in the process that stored and in its parent.  Everything that
 * should show a missing cache operation happens in one process between
 * two switches of address space, as a switch cleans the whole cache; a
 * case with two processes is there for what they share. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/wait.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define PAGE 4096
#define RW (PROT_READ | PROT_WRITE)
#define FILE_NAME "/coherence.data"

/* Words of a function that returns n (0-255): mov r0, #n; bx lr. */
#define MOV_R0(n) (0xe3a00000u | (n))
#define BX_LR 0xe12fff1eu

/* A new file of one page, each word a pattern of its index and seed, or
 * -1. */
static int make_file(unsigned int seed)
{
	static unsigned int words[PAGE / 4];
	for (unsigned int i = 0; i < PAGE / 4; i++)
		words[i] = (i * 0x9e3779b9u) ^ seed;
	long fd = sys_openat(AT_FDCWD, FILE_NAME, O_RDWR | O_CREAT | O_TRUNC, 0755);
	if (fd < 0 || sys_write((int)fd, words, PAGE) != PAGE)
		return -1;
	return (int)fd;
}

static unsigned int file_word(unsigned int i, unsigned int seed)
{
	return (i * 0x9e3779b9u) ^ seed;
}

static void drop_file(int fd)
{
	sys_close(fd);
	sys_unlinkat(AT_FDCWD, FILE_NAME, 0);
}

static void *map(unsigned long len, int prot, int flags, int fd)
{
	long a = sys_mmap2(0, len, prot, flags, fd, 0);
	return sys_failed(a) ? 0 : (void *)a;
}

/* Words of the page at m that differ from the file's pattern, but for
 * the word at skip. */
static unsigned int differing(const volatile unsigned int *m, unsigned int seed, unsigned int skip)
{
	unsigned int n = 0;
	for (unsigned int i = 0; i < PAGE / 4; i++)
		n += i != skip && m[i] != file_word(i, seed);
	return n;
}

/* The words of one line every 512 bytes of the page: the lines a test
 * looks at, spread over the sets of the cache. */
#define PROBES 8
#define PROBE(i) ((i)*128 + 5)

UTEST(code_written_to_a_file_runs_where_it_is_mapped_and_anew_when_rewritten)
{
	int fd = make_file(0);
	UT_ASSERT(fd >= 0);
	/* Functions at the start of the page and in the middle of it. */
	const unsigned int first[] = {MOV_R0(11), BX_LR}, second[] = {MOV_R0(12), BX_LR};
	UT_ASSERT(sys_pwrite64(fd, first, sizeof first, 0) == sizeof first);
	UT_ASSERT(sys_pwrite64(fd, second, sizeof second, 2048) == sizeof second);
	char *code = map(PAGE, PROT_READ | PROT_EXEC, MAP_SHARED, fd);
	UT_ASSERT(code);
	int (*f)(void) = (int (*)(void))code;
	int (*g)(void) = (int (*)(void))(code + 2048);
	UT_EXPECT_EQ(f(), 11);
	UT_EXPECT_EQ(g(), 12);
	/* Rewritten while mapped (and while its old lines sit in the
	 * instruction cache): the new code runs. */
	const unsigned int again[] = {MOV_R0(21), BX_LR}, again2[] = {MOV_R0(22), BX_LR};
	UT_ASSERT(sys_pwrite64(fd, again, sizeof again, 0) == sizeof again);
	UT_ASSERT(sys_pwrite64(fd, again2, sizeof again2, 2048) == sizeof again2);
	UT_EXPECT_EQ(f(), 21);
	UT_EXPECT_EQ(g(), 22);
	/* A private executable map of the same page. */
	char *priv = map(PAGE, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd);
	UT_ASSERT(priv);
	UT_EXPECT_EQ(((int (*)(void))priv)(), 21);
	sys_munmap(priv, PAGE);
	sys_munmap(code, PAGE);
	drop_file(fd);
}

UTEST(a_file_page_mapped_twice_shows_every_store_through_the_other_map)
{
	int fd = make_file(1);
	UT_ASSERT(fd >= 0);
	volatile unsigned int *a = map(PAGE, RW, MAP_SHARED, fd);
	volatile unsigned int *b = map(PAGE, RW, MAP_SHARED, fd);
	UT_ASSERT(a && b && a != b);
	/* Both read first, so that each may hold the lines. */
	UT_EXPECT_EQ(differing(a, 1, ~0u), 0);
	UT_EXPECT_EQ(differing(b, 1, ~0u), 0);
	for (unsigned int i = 0; i < PROBES; i++) {
		a[PROBE(i)] = 0xa0000000u + i;
		b[PROBE(i) + 1] = 0xb0000000u + i;
	}
	unsigned int stale = 0;
	for (unsigned int i = 0; i < PROBES; i++) {
		stale += b[PROBE(i)] != 0xa0000000u + i;
		stale += a[PROBE(i) + 1] != 0xb0000000u + i;
	}
	UT_EXPECT_EQ(stale, 0);
	/* What the file reads is what both show. */
	unsigned int w = 0;
	UT_EXPECT_EQ(sys_pread64(fd, &w, 4, PROBE(3) * 4), 4);
	UT_EXPECT_EQ(w, 0xa0000003u);
	sys_munmap((void *)a, PAGE);
	sys_munmap((void *)b, PAGE);
	drop_file(fd);
}

UTEST(a_file_written_while_mapped_shows_the_new_bytes_through_the_map)
{
	int fd = make_file(2);
	UT_ASSERT(fd >= 0);
	const volatile unsigned int *m = map(PAGE, PROT_READ, MAP_SHARED, fd);
	UT_ASSERT(m);
	UT_EXPECT_EQ(differing(m, 2, ~0u), 0);
	for (unsigned int i = 0; i < PROBES; i++) {
		unsigned int v = 0xc0000000u + i;
		UT_EXPECT_EQ(sys_pwrite64(fd, &v, 4, PROBE(i) * 4), 4);
	}
	unsigned int stale = 0;
	for (unsigned int i = 0; i < PROBES; i++)
		stale += m[PROBE(i)] != 0xc0000000u + i;
	UT_EXPECT_EQ(stale, 0);
	sys_munmap((void *)m, PAGE);
	drop_file(fd);
}

UTEST(a_private_file_page_copied_on_its_first_store_holds_the_copy)
{
	int fd = make_file(3);
	UT_ASSERT(fd >= 0);
	volatile unsigned int *m = map(PAGE, RW, MAP_PRIVATE, fd);
	UT_ASSERT(m);
	UT_EXPECT_EQ(differing(m, 3, ~0u), 0);
	m[7] = 0x5eed;
	UT_EXPECT_EQ(m[7], 0x5eed);
	UT_EXPECT_EQ(differing(m, 3, 7), 0);
	unsigned int w = 0;
	UT_EXPECT_EQ(sys_pread64(fd, &w, 4, 7 * 4), 4);
	UT_EXPECT_EQ(w, file_word(7, 3));
	sys_munmap((void *)m, PAGE);
	drop_file(fd);
}

/* After fork an anonymous page is shared until one side stores: the child
 * copies it while the parent waits, then the parent copies it while the
 * child, still holding it, waits. */
UTEST(an_anonymous_page_copied_after_fork_holds_the_copy_on_both_sides)
{
	volatile unsigned int *m = map(PAGE, RW, MAP_PRIVATE | MAP_ANONYMOUS, -1);
	UT_ASSERT(m);
	for (unsigned int i = 0; i < PAGE / 4; i++)
		m[i] = file_word(i, 4);
	int go[2], done[2];
	UT_ASSERT(sys_pipe2(go, 0) == 0 && sys_pipe2(done, 0) == 0);
	long child = sys_fork();
	if (child == 0) {
		m[9] = 0xc417d;
		unsigned int bad = differing(m, 4, 9) + (m[9] != 0xc417d);
		char c = 0;
		sys_write(done[1], &c, 1);
		sys_read(go[0], &c, 1);
		sys_exit(bad > 255 ? 255 : (int)bad);
	}
	UT_ASSERT(child > 0);
	char c;
	UT_EXPECT_EQ(sys_read(done[0], &c, 1), 1);
	m[10] = 0x9a7e;
	UT_EXPECT_EQ(differing(m, 4, 10), 0);
	UT_EXPECT_EQ(m[10], 0x9a7e);
	sys_write(go[1], &c, 1);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)child, &status, 0, 0), child);
	UT_EXPECT_EQ(status, 0);
	sys_close(go[0]);
	sys_close(go[1]);
	sys_close(done[0]);
	sys_close(done[1]);
	sys_munmap((void *)m, PAGE);
}

/* Two processes, each with the page mapped shared at an address of its
 * own, take turns storing and reading. */
UTEST(two_processes_sharing_a_file_page_see_each_other_s_stores)
{
	int fd = make_file(5);
	UT_ASSERT(fd >= 0);
	volatile unsigned int *m = map(PAGE, RW, MAP_SHARED, fd);
	UT_ASSERT(m);
	UT_EXPECT_EQ(differing(m, 5, ~0u), 0);
	int to_child[2], to_parent[2];
	UT_ASSERT(sys_pipe2(to_child, 0) == 0 && sys_pipe2(to_parent, 0) == 0);
	long child = sys_fork();
	if (child == 0) {
		/* A second map at another address, read before the parent
		 * stores. */
		volatile unsigned int *own = map(PAGE, RW, MAP_SHARED, fd);
		int bad = !own || own == m || differing(own, 5, ~0u) != 0;
		char c = 0;
		sys_write(to_parent[1], &c, 1);
		sys_read(to_child[0], &c, 1);
		for (unsigned int i = 0; own && i < PROBES; i++) {
			bad += own[PROBE(i)] != 0xd0000000u + i;
			own[PROBE(i) + 1] = 0xe0000000u + i;
		}
		sys_write(to_parent[1], &c, 1);
		sys_exit(bad > 255 ? 255 : bad);
	}
	UT_ASSERT(child > 0);
	char c;
	UT_EXPECT_EQ(sys_read(to_parent[0], &c, 1), 1);
	for (unsigned int i = 0; i < PROBES; i++)
		m[PROBE(i)] = 0xd0000000u + i;
	sys_write(to_child[1], &c, 1);
	UT_EXPECT_EQ(sys_read(to_parent[0], &c, 1), 1);
	unsigned int stale = 0;
	for (unsigned int i = 0; i < PROBES; i++)
		stale += m[PROBE(i) + 1] != 0xe0000000u + i;
	UT_EXPECT_EQ(stale, 0);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)child, &status, 0, 0), child);
	UT_EXPECT_EQ(status, 0);
	sys_close(to_child[0]);
	sys_close(to_child[1]);
	sys_close(to_parent[0]);
	sys_close(to_parent[1]);
	sys_munmap((void *)m, PAGE);
	drop_file(fd);
}
