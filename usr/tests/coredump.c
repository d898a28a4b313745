/* Core dumps as a crashing program leaves them: the ELF file's header,
 * notes and segments; the size limit; the names kernel.core_pattern gives;
 * an existing file with a second link left alone; a dump of every thread;
 * and a pipe pattern feeding a helper program that gets its own limit of
 * one byte.  Each crash happens in a child, the parent reads the result. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/prctl.h>
#include <ovrin/resource.h>
#include <ovrin/signal.h>
#include <ovrin/stat.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>
#include <user/thread.h>

#define DIR "/dumps"
#define RLIM_INF 0xffffffffUL

struct ehdr {
	unsigned char ident[16];
	unsigned short type, machine;
	unsigned int version, entry, phoff, shoff, flags;
	unsigned short ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};

struct phdr {
	unsigned int type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

static const char *self_path;
static char buf[65536];

/* A page of data the dump must carry, with a marker in it. */
static volatile char marker_page[4096] __attribute__((aligned(4096)));
static const char MARKER[] = "dump marker 7c1d";

static void write_file(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd >= 0) {
		sys_write((int)fd, text, strlen(text));
		sys_close((int)fd);
	}
}

static void set_pattern(const char *pattern, int uses_pid)
{
	write_file("/proc/sys/kernel/core_pattern", pattern);
	write_file("/proc/sys/kernel/core_uses_pid", uses_pid ? "1" : "0");
}

/* Reads a whole file into buf: its length, or -errno. */
static long slurp(const char *path)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long total = 0, n;
	while (total < (long)sizeof buf && (n = sys_read((int)fd, buf + total, sizeof buf - total)) > 0)
		total += n;
	sys_close((int)fd);
	return total;
}

struct crash {
	const char *comm; /* 0: keep the program's */
	unsigned long limit;
	int sig;
	int threads;
	int become_user; /* changes its ids first */
};

static unsigned long long thread_stack[1024];
static struct user_thread sleeper;
static volatile int sleeper_started;

static int sleep_forever(void *arg)
{
	(void)arg;
	sleeper_started = 1;
	for (;;)
		sys_sched_yield();
	return 0;
}

/* Forks a child in DIR that crashes as told: its pid; *status gets how it
 * ended. */
static long crash_child(const struct crash *c, int *status)
{
	long pid = sys_fork();
	if (pid == 0) {
		struct rlimit rl = {c->limit, c->limit};
		sys_setrlimit(RLIMIT_CORE, &rl);
		if (c->comm)
			sys_prctl(PR_SET_NAME, (unsigned long)c->comm, 0, 0, 0);
		if (c->become_user && sys_setresuid(1000, 1000, 1000) != 0)
			sys_exit_group(98);
		memcpy((char *)marker_page + 100, MARKER, sizeof MARKER);
		if (c->threads) {
			user_thread_start(&sleeper, sleep_forever, 0, thread_stack, sizeof thread_stack, 0x1234);
			while (!sleeper_started)
				sys_sched_yield();
		}
		if (c->sig == SIGSEGV) {
			/* A real fault at an address nothing maps. */
			volatile int *volatile bad = (volatile int *)8;
			*bad = 1;
		}
		sys_kill((int)sys_getpid(), c->sig);
		sys_exit_group(99);
	}
	*status = 0;
	if (pid > 0)
		sys_wait4((int)pid, status, 0, 0);
	return pid;
}

UTEST(core_file_header_notes_and_segments)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, DIR, 0755);
	set_pattern(DIR "/core.%p", 0);
	struct crash c = {0, RLIM_INF, SIGSEGV, 0};
	int status;
	long pid = crash_child(&c, &status);
	UT_ASSERT(pid > 0);
	UT_EXPECT_EQ(status & 0x7f, SIGSEGV);
	UT_EXPECT_EQ(status & 0x80, 0x80);

	char name[64];
	user_snprintf(name, sizeof name, DIR "/core.%ld", pid);
	long size = slurp(name);
	UT_ASSERT(size > 4096);
	const struct ehdr *eh = (const struct ehdr *)buf;
	UT_EXPECT(eh->ident[0] == 0x7f && eh->ident[1] == 'E' && eh->ident[2] == 'L' && eh->ident[3] == 'F');
	UT_EXPECT_EQ(eh->ident[4], 1);
	UT_EXPECT_EQ(eh->ident[5], 1);
	UT_EXPECT_EQ(eh->type, 4);
	UT_EXPECT_EQ(eh->machine, 40);
	UT_EXPECT_EQ(eh->phoff, 52);
	UT_EXPECT_EQ(eh->phentsize, 32);
	UT_EXPECT_EQ(eh->shnum, 0);
	UT_ASSERT(eh->phnum >= 3 && 52 + eh->phnum * 32 < 4096);

	const struct phdr *ph = (const struct phdr *)(buf + 52);
	UT_EXPECT_EQ(ph[0].type, 4);
	UT_EXPECT_EQ(ph[0].offset, 52 + 32 * eh->phnum);
	UT_ASSERT(ph[0].offset + ph[0].filesz <= 4096);

	/* The notes in order: the thread's status, the process, the signal,
	 * the auxiliary vector, the mapped files, then the other registers. */
	static const struct {
		const char *name;
		unsigned int type, size;
	} want[] = {
		{"CORE", 1, 148},	 {"CORE", 3, 124}, {"CORE", 0x53494749, 128}, {"CORE", 6, 0},
		{"CORE", 0x46494c45, 0}, {"CORE", 2, 116}, {"OVRIN", 0x400, 260},
	};
	unsigned int off = ph[0].offset, end = ph[0].offset + ph[0].filesz;
	for (unsigned int i = 0; i < sizeof want / sizeof want[0]; i++) {
		UT_ASSERT(off + 12 <= end);
		const unsigned int *nh = (const unsigned int *)(buf + off);
		const char *nname = buf + off + 12;
		const char *desc = nname + ((nh[0] + 3) & ~3u);
		if (nh[0] != strlen(want[i].name) + 1 || strcmp(nname, want[i].name) || nh[2] != want[i].type ||
		    (want[i].size && nh[1] != want[i].size))
			utest_fail(__FILE__, __LINE__, want[i].name, "note %u: %s type %#x size %u", i, nname, nh[2],
				   nh[1]);
		if (nh[2] == 1) {
			UT_EXPECT_EQ(*(const int *)desc, SIGSEGV);	    /* si_signo */
			UT_EXPECT_EQ(*(const short *)(desc + 12), SIGSEGV); /* pr_cursig */
			UT_EXPECT_EQ(*(const int *)(desc + 24), pid);	    /* pr_pid */
			UT_EXPECT_EQ(*(const int *)(desc + 28), sys_getpid());
			UT_EXPECT_EQ(*(const int *)(desc + 144), 1); /* pr_fpvalid */
		} else if (nh[2] == 3) {
			UT_EXPECT_EQ(desc[1], 'R');
			UT_EXPECT_EQ(*(const int *)(desc + 12), pid);
			UT_EXPECT(desc[28] != 0);
		} else if (nh[2] == 0x53494749) {
			UT_EXPECT_EQ(*(const int *)desc, SIGSEGV);
		} else if (nh[2] == 6) {
			/* Pairs that end with the terminating one. */
			UT_EXPECT(nh[1] % 8 == 0 && nh[1] >= 8);
			UT_EXPECT_EQ(*(const unsigned int *)(desc + nh[1] - 8), 0);
		} else if (nh[2] == 0x46494c45) {
			const unsigned int *w = (const unsigned int *)desc;
			UT_EXPECT(w[0] >= 1);
			UT_EXPECT_EQ(w[1], 4096);
			/* The first path names this program. */
			const char *first = (const char *)(w + 2 + 3 * w[0]);
			if (strcmp(first, self_path))
				utest_fail(__FILE__, __LINE__, "file note", "%u files, first [%s] %x-%x", w[0], first,
					   w[2], w[3]);
		}
		off += 12 + ((nh[0] + 3) & ~3u) + ((nh[1] + 3) & ~3u);
	}
	UT_EXPECT_EQ(off, end);

	/* Segments follow one another from the first page after the notes;
	 * the marker is where its address says, and the file is full length. */
	unsigned int data = (end + 4095) & ~4095u, expect_off = data;
	unsigned long addr = (unsigned long)marker_page;
	int found = 0;
	for (unsigned int i = 1; i < eh->phnum; i++) {
		UT_EXPECT_EQ(ph[i].type, 1);
		UT_EXPECT_EQ(ph[i].offset, expect_off);
		UT_EXPECT_EQ(ph[i].align, 4096);
		UT_EXPECT(ph[i].filesz <= ph[i].memsz);
		expect_off += ph[i].filesz;
		if (addr >= ph[i].vaddr && addr < ph[i].vaddr + ph[i].filesz) {
			UT_EXPECT_EQ(ph[i].flags & 6, 6);
			unsigned int at = ph[i].offset + (unsigned int)(addr - ph[i].vaddr) + 100;
			long fd = sys_openat(AT_FDCWD, name, O_RDONLY, 0);
			char got[sizeof MARKER] = {0};
			sys_pread64((int)fd, got, sizeof got, at);
			sys_close((int)fd);
			UT_EXPECT_STREQ(got, MARKER);
			found = 1;
		}
	}
	UT_EXPECT(found);
	struct stat64 st;
	UT_ASSERT(sys_fstatat64(AT_FDCWD, name, &st, 0) == 0);
	UT_EXPECT_EQ((long long)st.st_size, (long long)expect_off);
	UT_EXPECT_EQ(st.st_mode & 0777, 0600);
	sys_unlinkat(AT_FDCWD, name, 0);
}

UTEST(core_size_limit)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, DIR, 0755);
	set_pattern(DIR "/limited", 0);
	static const struct {
		unsigned long limit;
		int file;
		int filled; /* the pages written reach the limit exactly */
	} cases[] = {{0, 0, 0}, {4095, 0, 0}, {4096, 1, 0}, {12288, 1, 1}, {65536, 1, 1}};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		sys_unlinkat(AT_FDCWD, DIR "/limited", 0);
		struct crash c = {0, cases[i].limit, SIGQUIT, 0};
		int status;
		UT_ASSERT(crash_child(&c, &status) > 0);
		UT_EXPECT_EQ(status & 0x7f, SIGQUIT);
		struct stat64 st;
		long got = sys_fstatat64(AT_FDCWD, DIR "/limited", &st, 0);
		if (!cases[i].file) {
			UT_EXPECT_EQ(got, -ENOENT);
			UT_EXPECT_EQ(status & 0x80, 0);
			continue;
		}
		UT_EXPECT_EQ(got, 0);
		UT_EXPECT_EQ(status & 0x80, 0x80);
		/* Writes stop before passing the limit; skipped pages do not
		 * count, but an early stop leaves no length beyond the writes. */
		if ((unsigned long long)st.st_size > cases[i].limit)
			utest_fail(__FILE__, __LINE__, "size", "limit %lu: %lld bytes", cases[i].limit,
				   (long long)st.st_size);
		UT_EXPECT(st.st_size > 52);
		/* Every page that fits is written, up to the last. */
		if (cases[i].filled && (unsigned long long)st.st_size != cases[i].limit)
			utest_fail(__FILE__, __LINE__, "filled", "limit %lu: %lld bytes", cases[i].limit,
				   (long long)st.st_size);
	}
	sys_unlinkat(AT_FDCWD, DIR "/limited", 0);
}

UTEST(core_names)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, DIR, 0755);
	const char *base = self_path;
	for (const char *p = self_path; *p; p++)
		if (*p == '/')
			base = p + 1;
	static const struct {
		const char *pattern;
		int uses_pid;
		const char *comm;
		const char *expect; /* %P: the child's pid, %B: the program's name */
	} cases[] = {
		{"core", 0, 0, "core"},	     {"core", 1, 0, "core.%P"},
		{"c.%p", 1, 0, "c.%P"},	     {"c.%s.%%.%e", 0, "a/b", "c.3.%.a!b"},
		{"c-%e", 0, ".", "c-!"},     {"c-%e", 0, "..", "c-!."},
		{"c-%e", 0, "...", "c-..."}, {"c-%d-%u-%g-%c", 0, 0, "c-1-0-0-4294967295"},
		{"c-%z-%f", 0, 0, "c--%B"},  {"c-%i-", 0, 0, "c-%P-"},
		{"c-%", 0, 0, "c-"},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		char pattern[64];
		user_snprintf(pattern, sizeof pattern, DIR "/%s", cases[i].pattern);
		set_pattern(pattern, cases[i].uses_pid);
		struct crash c = {cases[i].comm, RLIM_INF, SIGQUIT, 0};
		int status;
		long pid = crash_child(&c, &status);
		char expect[96] = DIR "/", *e = expect + strlen(expect);
		for (const char *p = cases[i].expect; *p; p++) {
			if (p[0] == '%' && p[1] == 'P') {
				e += user_snprintf(e, 16, "%ld", pid);
				p++;
			} else if (p[0] == '%' && p[1] == 'B') {
				e += user_snprintf(e, 32, "%s", base);
				p++;
			} else {
				*e++ = *p;
			}
		}
		*e = 0;
		struct stat64 st;
		if (sys_fstatat64(AT_FDCWD, expect, &st, 0) != 0)
			utest_fail(__FILE__, __LINE__, cases[i].pattern, "no dump named %s", expect);
		sys_unlinkat(AT_FDCWD, expect, 0);
	}
	set_pattern("core", 0);
}

UTEST(core_over_linked_file)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, DIR, 0755);
	set_pattern(DIR "/linked", 0);
	write_file(DIR "/linked", "keep me");
	UT_ASSERT(syscall5(__NR_linkat, AT_FDCWD, (long)DIR "/linked", AT_FDCWD, (long)DIR "/other", 0) == 0);
	struct crash c = {0, RLIM_INF, SIGQUIT, 0};
	int status;
	UT_ASSERT(crash_child(&c, &status) > 0);
	UT_EXPECT_EQ(status & 0x80, 0x80);
	/* The second name still holds the old data; the dump is a new file. */
	UT_EXPECT_EQ(slurp(DIR "/other"), 7);
	UT_EXPECT(!memcmp(buf, "keep me", 7));
	UT_ASSERT(slurp(DIR "/linked") > 52);
	UT_EXPECT(!memcmp(buf, "\177ELF", 4));
	struct stat64 st;
	UT_ASSERT(sys_fstatat64(AT_FDCWD, DIR "/linked", &st, 0) == 0);
	UT_EXPECT_EQ(st.st_nlink, 1);
	sys_unlinkat(AT_FDCWD, DIR "/linked", 0);
	sys_unlinkat(AT_FDCWD, DIR "/other", 0);
}

UTEST(core_of_every_thread)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, DIR, 0755);
	set_pattern(DIR "/threads", 0);
	struct crash c = {0, RLIM_INF, SIGSEGV, 1};
	int status;
	long pid = crash_child(&c, &status);
	UT_ASSERT(pid > 0);
	UT_EXPECT_EQ(status & 0xff, 0x80 | SIGSEGV);
	UT_ASSERT(slurp(DIR "/threads") > 4096);
	const struct phdr *ph = (const struct phdr *)(buf + 52);
	unsigned int off = ph[0].offset, end = ph[0].offset + ph[0].filesz;
	int pids[4], n = 0;
	while (off + 12 <= end) {
		const unsigned int *nh = (const unsigned int *)(buf + off);
		if (nh[2] == 1 && n < 4)
			pids[n++] = *(const int *)(buf + off + 12 + 8 + 24);
		off += 12 + ((nh[0] + 3) & ~3u) + ((nh[1] + 3) & ~3u);
	}
	/* The crashing thread first, then the one that was stopped. */
	UT_EXPECT_EQ(n, 2);
	UT_EXPECT_EQ(pids[0], pid);
	UT_EXPECT(n < 2 || (pids[1] != pid && pids[1] > 0));
	sys_unlinkat(AT_FDCWD, DIR "/threads", 0);
}

UTEST(core_of_a_program_that_changed_ids)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, DIR, 0755);
	sys_chdir(DIR);
	/* Dumpable only by root: never to a relative name, and a file dump
	 * belongs to root. */
	static const struct {
		int suid_dumpable;
		const char *pattern, *name;
		int file;
	} cases[] = {
		{0, DIR "/changed", DIR "/changed", 0},
		{2, "changed", DIR "/changed", 0},
		{2, DIR "/changed", DIR "/changed", 1},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		write_file("/proc/sys/fs/suid_dumpable", cases[i].suid_dumpable ? "2" : "0");
		set_pattern(cases[i].pattern, 0);
		sys_unlinkat(AT_FDCWD, cases[i].name, 0);
		struct crash c = {0, RLIM_INF, SIGQUIT, 0, 1};
		int status;
		UT_ASSERT(crash_child(&c, &status) > 0);
		UT_EXPECT_EQ(status & 0x7f, SIGQUIT);
		UT_EXPECT_EQ(status & 0x80, cases[i].file ? 0x80 : 0);
		struct stat64 st;
		long got = sys_fstatat64(AT_FDCWD, cases[i].name, &st, 0);
		UT_EXPECT_EQ(got, cases[i].file ? 0 : -ENOENT);
		if (got == 0) {
			UT_EXPECT_EQ(st.st_uid, 0);
			UT_EXPECT_EQ(st.st_mode & 0777, 0600);
		}
		sys_unlinkat(AT_FDCWD, cases[i].name, 0);
	}
	write_file("/proc/sys/fs/suid_dumpable", "0");
	set_pattern("core", 0);
	sys_chdir("/");
}

static const char helper_arg[] = "--core-helper";

/* The pipe's helper: records its arguments, its core limit and what the
 * pipe brought. */
static int core_helper(int argc, char **argv)
{
	long total = 0, n;
	char head[4] = {0};
	while ((n = sys_read(0, buf, sizeof buf)) > 0) {
		if (total == 0)
			memcpy(head, buf, 4);
		total += n;
	}
	struct rlimit rl = {0, 0};
	sys_getrlimit(RLIMIT_CORE, &rl);
	char out[256];
	user_snprintf(out, sizeof out, "argc=%d a2=[%s] a3=[%s] limit=%lu/%lu elf=%d big=%d", argc,
		      argc > 2 ? argv[2] : "", argc > 3 ? argv[3] : "", rl.rlim_cur, rl.rlim_max,
		      !memcmp(head, "\177ELF", 4), total > 4096);
	write_file(DIR "/helper.out", out);
	return 0;
}

UTEST(core_pipe_helper)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, DIR, 0755);
	sys_unlinkat(AT_FDCWD, DIR "/helper.out", 0);
	char pattern[128];
	/* %e expands to a name with a blank: still one argument. */
	user_snprintf(pattern, sizeof pattern, "|%s %s  %%e %%p", self_path, helper_arg);
	set_pattern(pattern, 1);
	write_file("/proc/sys/kernel/core_pipe_limit", "1");
	struct crash c = {"a b", 0, SIGQUIT, 0};
	int status;
	long pid = crash_child(&c, &status);
	UT_ASSERT(pid > 0);
	/* A limit of 0 does not matter for a pipe. */
	UT_EXPECT_EQ(status & 0xff, 0x80 | SIGQUIT);
	char expect[128];
	user_snprintf(expect, sizeof expect, "argc=4 a2=[a b] a3=[%ld] limit=1/1 elf=1 big=1", pid);
	long n = slurp(DIR "/helper.out");
	UT_ASSERT(n > 0);
	buf[n] = 0;
	UT_EXPECT_STREQ(buf, expect);
	write_file("/proc/sys/kernel/core_pipe_limit", "0");
	set_pattern("core", 0);
	sys_unlinkat(AT_FDCWD, DIR "/helper.out", 0);
}

int main(int argc, char **argv, char **envp)
{
	(void)envp;
	if (argc > 1 && !strcmp(argv[1], helper_arg))
		return core_helper(argc, argv);
	self_path = argc > 0 ? argv[0] : "/bin/coredump";
	return utest_run(self_path);
}
