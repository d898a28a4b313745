/* File locks as programs see them: byte-range locks that merge, split and
 * go on close, records refused whole, two processes contending (and a
 * cycle of waiters refused), OFD locks that wait instead, a signal ending
 * a wait with nothing left queued, flock locks of open files, leases and
 * their breaking, and the /proc/locks listing. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/signal.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>
#include <user/thread.h>

#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8

#define FILE_NAME "/locks.file"
#define LLONG_MAX_ 0x7fffffffffffffffLL

/* --- Fixture ------------------------------------------------------------ */

static long fcntl(int fd, unsigned int cmd, const void *arg)
{
	return syscall3(__NR_fcntl64, fd, cmd, __SC(arg));
}

static long flock(int fd, unsigned int op)
{
	return syscall2(__NR_flock, fd, op);
}

static int open_file(int flags)
{
	return (int)sys_openat(AT_FDCWD, FILE_NAME, flags | O_CREAT, 0644);
}

static long lock64(int fd, unsigned int cmd, short type, short whence, long long start, long long len)
{
	struct flock64 l = {type, whence, start, len, 0};
	return fcntl(fd, cmd, &l);
}

static int contains(const char *hay, const char *needle)
{
	unsigned long n = strlen(needle);
	for (; *hay; hay++)
		if (!strncmp(hay, needle, n))
			return 1;
	return 0;
}

static char listing[2048];

static const char *proc_locks(void)
{
	if (utest_read_file("/proc/locks", listing, sizeof listing) < 0)
		listing[0] = 0;
	return listing;
}

/* Waits (yielding) until /proc/locks names what; whether it did. */
static int wait_listed(const char *what)
{
	for (int i = 0; i < 20000; i++) {
		if (contains(proc_locks(), what))
			return 1;
		sys_sched_yield();
	}
	return 0;
}

/* The ranges another open file of the same file finds locked, probed with
 * OFD tests from offset 0: "W0-9 R10-EOF" and so on. */
static void layout(int probe, char *out, unsigned long size)
{
	out[0] = 0;
	long long pos = 0;
	unsigned long used = 0;
	for (int n = 0; n < 16; n++) {
		struct flock64 l = {F_WRLCK, SEEK_SET, pos, 0, 0};
		if (fcntl(probe, F_OFD_GETLK, &l) != 0) {
			user_snprintf(out, size, "error");
			return;
		}
		if (l.l_type == F_UNLCK)
			return;
		char one[40];
		if (l.l_len == 0)
			user_snprintf(one, sizeof one, "%s%c%lld-EOF", used ? " " : "", l.l_type == F_WRLCK ? 'W' : 'R',
				      l.l_start);
		else
			user_snprintf(one, sizeof one, "%s%c%lld-%lld", used ? " " : "",
				      l.l_type == F_WRLCK ? 'W' : 'R', l.l_start, l.l_start + l.l_len - 1);
		used += (unsigned long)user_snprintf(out + used, size - used, "%s", one);
		if (l.l_len == 0)
			return;
		pos = l.l_start + l.l_len;
	}
}

static void child_exits(int code)
{
	sys_exit_group(code);
}

static int reap(int pid)
{
	int status = -1;
	sys_wait4(pid, &status, 0, 0);
	return status;
}

static volatile int signalled;

static void note_signal(int sig)
{
	signalled = sig;
}

static long set_handler(int sig, void (*handler)(int))
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = (__sighandler_t)handler;
	return sys_rt_sigaction(sig, &sa, 0);
}

/* --- Ranges ------------------------------------------------------------- */

UTEST(ranges_merge_split_and_unlock)
{
	static const struct {
		const char *what;
		struct {
			short type;
			long long start, len;
		} steps[4];
		const char *expect;
	} cases[] = {
		{"adjacent locks of one type merge", {{F_WRLCK, 0, 10}, {F_WRLCK, 10, 10}}, "W0-19"},
		{"overlapping read locks merge", {{F_RDLCK, 0, 10}, {F_RDLCK, 5, 10}}, "R0-14"},
		{"an unlock in the middle splits", {{F_WRLCK, 0, 30}, {F_UNLCK, 10, 10}}, "W0-9 W20-29"},
		{"another type in the middle splits in three",
		 {{F_WRLCK, 0, 30}, {F_RDLCK, 10, 10}},
		 "W0-9 R10-19 W20-29"},
		{"an overlap of another type takes its part", {{F_RDLCK, 0, 10}, {F_WRLCK, 5, 10}}, "R0-4 W5-14"},
		{"a lock covering others replaces them", {{F_RDLCK, 2, 2}, {F_RDLCK, 6, 2}, {F_WRLCK, 0, 10}}, "W0-9"},
		{"a length of 0 reaches past the end", {{F_WRLCK, 5, 0}}, "W5-EOF"},
		{"a negative length ends before the start", {{F_WRLCK, 10, -5}}, "W5-9"},
		{"a whole-range unlock drops everything", {{F_WRLCK, 0, 10}, {F_RDLCK, 20, 5}, {F_UNLCK, 0, 0}}, ""},
		{"unlocking nothing is no error", {{F_UNLCK, 40, 5}}, ""},
	};
	int fd = open_file(O_RDWR);
	int probe = open_file(O_RDWR);
	UT_ASSERT(fd >= 0 && probe >= 0);
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		for (unsigned int s = 0;
		     s < 4 && cases[i].steps[s].type | cases[i].steps[s].len | cases[i].steps[s].start; s++)
			UT_EXPECT_EQ(lock64(fd, F_SETLK64, cases[i].steps[s].type, SEEK_SET, cases[i].steps[s].start,
					    cases[i].steps[s].len),
				     0);
		char got[160];
		layout(probe, got, sizeof got);
		if (strcmp(got, cases[i].expect))
			utest_fail(__FILE__, __LINE__, cases[i].what, "\"%s\" != \"%s\"", got, cases[i].expect);
		lock64(fd, F_SETLK64, F_UNLCK, SEEK_SET, 0, 0);
	}
	sys_close(probe);
	sys_close(fd);
}

UTEST(bad_records_are_refused_and_change_nothing)
{
	int fd = open_file(O_RDWR);
	int ro = open_file(O_RDONLY);
	int probe = open_file(O_RDWR);
	UT_ASSERT(fd >= 0 && ro >= 0 && probe >= 0);
	UT_EXPECT_EQ(lock64(fd, F_SETLK64, F_WRLCK, SEEK_SET, 100, 10), 0);
	UT_EXPECT_EQ(sys_lseek(fd, 5, SEEK_SET), 5);
	static const struct {
		const char *what;
		int fd_is_ro;
		unsigned int cmd;
		short type, whence;
		long long start, len;
		int pid;
		long expect;
	} cases[] = {
		{"an unknown base", 0, F_SETLK64, F_WRLCK, 3, 0, 1, 0, -EINVAL},
		{"an unknown type", 0, F_SETLK64, 7, SEEK_SET, 0, 1, 0, -EINVAL},
		{"a start before 0", 0, F_SETLK64, F_WRLCK, SEEK_CUR, -6, 1, 0, -EINVAL},
		{"a negative length past 0", 0, F_SETLK64, F_WRLCK, SEEK_SET, 2, -3, 0, -EINVAL},
		{"a start past the largest offset", 0, F_SETLK64, F_WRLCK, SEEK_CUR, LLONG_MAX_, 1, 0, -EOVERFLOW},
		{"an end past the largest offset", 0, F_SETLK64, F_WRLCK, SEEK_SET, 2, LLONG_MAX_, 0, -EOVERFLOW},
		/* The range is checked before the type. */
		{"an overflow and an unknown type", 0, F_SETLK64, 9, SEEK_CUR, LLONG_MAX_, 1, 0, -EOVERFLOW},
		{"a write lock through a read-only file", 1, F_SETLK64, F_WRLCK, SEEK_SET, 0, 1, 0, -EBADF},
		{"an OFD record naming a process", 0, F_OFD_SETLK, F_WRLCK, SEEK_SET, 0, 1, 1, -EINVAL},
		{"an OFD test naming a process", 0, F_OFD_GETLK, F_WRLCK, SEEK_SET, 0, 1, 1, -EINVAL},
		{"a test of no lock type", 0, F_GETLK64, F_UNLCK, SEEK_SET, 0, 1, 0, -EINVAL},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		struct flock64 l = {cases[i].type, cases[i].whence, cases[i].start, cases[i].len, cases[i].pid};
		long got = fcntl(cases[i].fd_is_ro ? ro : fd, cases[i].cmd, &l);
		if (got != cases[i].expect)
			utest_fail(__FILE__, __LINE__, cases[i].what, "%ld != %ld", got, cases[i].expect);
	}
	/* A record the caller cannot read. */
	UT_EXPECT_EQ(fcntl(fd, F_SETLK64, (void *)16), -EFAULT);
	char got[160];
	layout(probe, got, sizeof got);
	UT_EXPECT_STREQ(got, "W100-109");
	sys_close(probe);
	sys_close(ro);
	sys_close(fd);
}

UTEST(closing_any_descriptor_drops_the_process_locks)
{
	int fd = open_file(O_RDWR);
	int other = open_file(O_RDWR);
	int probe = open_file(O_RDWR);
	UT_ASSERT(fd >= 0 && other >= 0 && probe >= 0);
	UT_EXPECT_EQ(lock64(fd, F_SETLK64, F_WRLCK, SEEK_SET, 0, 10), 0);
	/* A dup replaced by dup2 is a close too; OFD locks of the file stay. */
	UT_EXPECT_EQ(lock64(probe, F_OFD_SETLK, F_RDLCK, SEEK_SET, 50, 1), 0);
	int copy = (int)sys_dup(other);
	UT_EXPECT_EQ(sys_dup2(probe, copy), copy);
	int probe2 = open_file(O_RDWR);
	char got[160];
	layout(probe2, got, sizeof got);
	UT_EXPECT_STREQ(got, "R50-50");
	sys_close(copy);
	sys_close(other);
	sys_close(probe);
	layout(probe2, got, sizeof got);
	UT_EXPECT_STREQ(got, "");
	sys_close(probe2);
	sys_close(fd);
}

/* --- Two processes ------------------------------------------------------ */

UTEST(two_processes_contend_and_a_cycle_is_refused)
{
	UT_ASSERT(utest_mount_proc());
	int fd = open_file(O_RDWR);
	int go[2];
	UT_ASSERT(fd >= 0 && sys_pipe2(go, 0) == 0);
	UT_EXPECT_EQ(lock64(fd, F_SETLK64, F_WRLCK, SEEK_SET, 0, 1), 0);
	int me = (int)sys_getpid();
	long pid = sys_fork();
	if (pid == 0) {
		int err = 0;
		/* The parent's lock is in the way and names it. */
		struct flock64 l = {F_RDLCK, SEEK_SET, 0, 5, 0};
		if (fcntl(fd, F_GETLK64, &l) || l.l_type != F_WRLCK || l.l_pid != me || l.l_start != 0 || l.l_len != 1)
			err |= 1;
		if (lock64(fd, F_SETLK64, F_RDLCK, SEEK_SET, 0, 1) != -EAGAIN)
			err |= 2;
		if (lock64(fd, F_SETLK64, F_WRLCK, SEEK_SET, 1, 1))
			err |= 4;
		sys_write(go[1], "x", 1);
		/* Waits for the parent's byte 0. */
		if (lock64(fd, F_SETLKW64, F_WRLCK, SEEK_SET, 0, 1))
			err |= 8;
		child_exits(err);
	}
	UT_ASSERT(pid > 0);
	char c;
	UT_EXPECT_EQ(sys_read(go[0], &c, 1), 1);
	char waiter[40];
	user_snprintf(waiter, sizeof waiter, "-> POSIX  ADVISORY  WRITE %ld ", pid);
	UT_EXPECT(wait_listed(waiter));
	/* The holder and the lock it waits on, as the listing shows them. */
	char held[40];
	user_snprintf(held, sizeof held, "POSIX  ADVISORY  WRITE %d ", me);
	UT_EXPECT(contains(listing, held));
	UT_EXPECT(contains(listing, " 0 0\n"));
	/* The child waits for the parent: the parent waiting for the child
	 * would close a cycle. */
	UT_EXPECT_EQ(lock64(fd, F_SETLKW64, F_WRLCK, SEEK_SET, 1, 1), -EDEADLK);
	UT_EXPECT_EQ(lock64(fd, F_SETLK64, F_UNLCK, SEEK_SET, 0, 1), 0);
	UT_EXPECT_EQ(reap((int)pid), 0);
	sys_close(go[0]);
	sys_close(go[1]);
	sys_close(fd);
}

UTEST(ofd_locks_wait_and_a_signal_ends_the_wait)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(set_handler(SIGUSR1, note_signal) == 0);
	int a = open_file(O_RDWR), b = open_file(O_RDWR);
	int go[2];
	UT_ASSERT(a >= 0 && b >= 0 && sys_pipe2(go, 0) == 0);
	UT_EXPECT_EQ(lock64(a, F_OFD_SETLK, F_WRLCK, SEEK_SET, 0, 1), 0);
	UT_EXPECT_EQ(lock64(b, F_OFD_SETLK, F_WRLCK, SEEK_SET, 1, 1), 0);
	/* OFD locks of one process conflict with each other. */
	UT_EXPECT_EQ(lock64(b, F_OFD_SETLK, F_WRLCK, SEEK_SET, 0, 1), -EAGAIN);
	struct flock64 l = {F_WRLCK, SEEK_SET, 0, 1, 0};
	UT_EXPECT_EQ(fcntl(b, F_OFD_GETLK, &l), 0);
	UT_EXPECT_EQ(l.l_type, F_WRLCK);
	UT_EXPECT_EQ(l.l_pid, -1);
	int me = (int)sys_getpid();
	long pid = sys_fork();
	if (pid == 0) {
		/* b waits for a's byte 0 in the child; once the parent's a
		 * waits for b's byte 1 too (no cycle is looked for between
		 * open files), the parent is interrupted. */
		sys_write(go[1], "x", 1);
		if (lock64(b, F_OFD_SETLKW, F_WRLCK, SEEK_SET, 0, 1))
			child_exits(1);
		child_exits(0);
	}
	UT_ASSERT(pid > 0);
	char c;
	UT_EXPECT_EQ(sys_read(go[0], &c, 1), 1);
	UT_EXPECT(wait_listed("-> OFDLCK ADVISORY  WRITE -1 "));
	long helper = sys_fork();
	if (helper == 0) {
		/* Two OFD waiters: the parent is in its wait. */
		for (int i = 0; i < 20000; i++) {
			const char *s = proc_locks();
			const char *first = s;
			int n = 0;
			for (; *s; s++)
				if (!strncmp(s, "-> OFDLCK", 9))
					n++;
			(void)first;
			if (n == 2)
				break;
			sys_sched_yield();
		}
		sys_kill(me, SIGUSR1);
		child_exits(0);
	}
	signalled = 0;
	UT_EXPECT_EQ(lock64(a, F_OFD_SETLKW, F_WRLCK, SEEK_SET, 1, 1), -EINTR);
	UT_EXPECT_EQ(signalled, SIGUSR1);
	UT_EXPECT_EQ(reap((int)helper), 0);
	signalled = 0;
	/* Only the child's request is left queued. */
	proc_locks();
	int n = 0;
	for (const char *s = listing; *s; s++)
		if (!strncmp(s, "-> ", 3))
			n++;
	UT_EXPECT_EQ(n, 1);
	UT_EXPECT_EQ(lock64(a, F_OFD_SETLK, F_UNLCK, SEEK_SET, 0, 1), 0);
	UT_EXPECT_EQ(reap((int)pid), 0);
	set_handler(SIGUSR1, SIG_DFL);
	sys_close(go[0]);
	sys_close(go[1]);
	sys_close(a);
	sys_close(b);
}

UTEST(mandatory_locks_hold_back_other_processes_io)
{
	sys_mkdirat(AT_FDCWD, "/mand", 0755);
	UT_ASSERT(sys_mount("none", "/mand", "ramfs", 0x40 /* mandatory locks */, 0) == 0);
	int fd = (int)sys_openat(AT_FDCWD, "/mand/f", O_RDWR | O_CREAT, 0644);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_write(fd, "0123456789abcdefghijklmnopqrstuvwxyz", 36), 36);
	/* Set-group-id without group execute asks for mandatory locking. */
	UT_EXPECT_EQ(sys_fchmod(fd, 02644), 0);
	UT_EXPECT_EQ(lock64(fd, F_SETLK64, F_WRLCK, SEEK_SET, 0, 10), 0);
	char buf[8];
	/* The holder's own I/O passes. */
	UT_EXPECT_EQ(sys_pread64(fd, buf, 4, 0), 4);
	long pid = sys_fork();
	if (pid == 0) {
		int bad = 0;
		int o = (int)sys_openat(AT_FDCWD, "/mand/f", O_RDWR | O_NONBLOCK, 0);
		if (sys_pread64(o, buf, 4, 2) != -EAGAIN)
			bad |= 1;
		if (sys_pwrite64(o, "x", 1, 9) != -EAGAIN)
			bad |= 2;
		if (syscall4(__NR_ftruncate64, o, 0, 4, 0) != -EAGAIN)
			bad |= 4;
		if (sys_mmap2(0, 4096, 3, 1 /* shared */, o, 0) != -EAGAIN)
			bad |= 8;
		/* Outside the locked range. */
		if (sys_pread64(o, buf, 4, 20) != 4)
			bad |= 16;
		/* With group execute the lock is advisory again. */
		sys_fchmod(o, 02654);
		if (sys_pread64(o, buf, 4, 2) != 4)
			bad |= 32;
		child_exits(bad);
	}
	UT_ASSERT(pid > 0);
	UT_EXPECT_EQ(reap((int)pid), 0);
	sys_close(fd);
	sys_unlinkat(AT_FDCWD, "/mand/f", 0);
	syscall2(__NR_umount, __SC("/mand"), 0);
}

#define MAND_BANNER "WARNING: the mand mount option is being deprecated and"

/* How often the log still holds the banner of the "mand" option (an early
 * one may have left the ring since). */
static int mand_banners(void)
{
	sys_mkdirat(AT_FDCWD, "/mand.dev", 0755);
	sys_mount("devtmpfs", "/mand.dev", "devtmpfs", 0, 0);
	long fd = sys_openat(AT_FDCWD, "/mand.dev/kmsg", O_RDONLY | O_NONBLOCK, 0);
	if (fd < 0) {
		syscall2(__NR_umount, __SC("/mand.dev"), 0);
		return -1;
	}
	static char rec[1024];
	int seen = 0;
	long n;
	while ((n = sys_read((int)fd, rec, sizeof rec - 1)) > 0 || n == -EPIPE) {
		if (n < 0)
			continue;
		rec[n] = 0;
		for (const char *p = rec; *p; p++)
			if (!strncmp(p, MAND_BANNER, sizeof MAND_BANNER - 1))
				seen++;
	}
	sys_close((int)fd);
	syscall2(__NR_umount, __SC("/mand.dev"), 0);
	return seen;
}

static void mand_refused(int who, void *arg)
{
	(void)arg;
	/* Root of a user namespace may mount in a mount namespace of its own,
	 * but mandatory locking stays the initial administrator's. */
	if (who == UTEST_USERNS_ROOT)
		UT_ASSERT(syscall1(__NR_unshare, 0x00020000 /* CLONE_NEWNS */) == 0);
	UT_EXPECT_EQ(sys_mount("none", "/mand.u", "ramfs", 0x40 /* mandatory locks */, 0), -EPERM);
	if (who == UTEST_USERNS_ROOT) {
		UT_EXPECT_EQ(sys_mount("none", "/mand.u", "ramfs", 0, 0), 0);
		syscall2(__NR_umount, __SC("/mand.u"), 0);
	}
}

/* The option's deprecation is told once however often it is asked for,
 * also when it is refused. */
UTEST(the_mand_option_is_the_administrators_and_warned_of_once)
{
	sys_mkdirat(AT_FDCWD, "/mand.u", 0777);
	UT_ASSERT(sys_mount("none", "/mand.u", "ramfs", 0x40, 0) == 0);
	syscall2(__NR_umount, __SC("/mand.u"), 0);
	int before = mand_banners();
	UT_ASSERT(before >= 0);
	UT_EXPECT(before <= 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, mand_refused, 0);
	UT_ASSERT(sys_mount("none", "/mand.u", "ramfs", 0x40, 0) == 0);
	syscall2(__NR_umount, __SC("/mand.u"), 0);
	UT_EXPECT_EQ(mand_banners(), before);
	sys_unlinkat(AT_FDCWD, "/mand.u", AT_REMOVEDIR);
}

static int waiting_fd;
static unsigned long long waiter_stack[1024];

static int lock_and_wait(void *arg)
{
	(void)arg;
	return (int)lock64(waiting_fd, F_SETLKW64, F_WRLCK, SEEK_SET, 0, 1);
}

UTEST(a_descriptor_closed_during_the_wait_gets_no_lock)
{
	UT_ASSERT(utest_mount_proc());
	waiting_fd = open_file(O_RDWR);
	int spare = open_file(O_RDONLY);
	int go[2], back[2];
	UT_ASSERT(waiting_fd >= 0 && spare >= 0 && sys_pipe2(go, 0) == 0 && sys_pipe2(back, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		int fd = open_file(O_RDWR);
		char c;
		if (lock64(fd, F_SETLK64, F_WRLCK, SEEK_SET, 0, 1))
			child_exits(1);
		sys_write(go[1], "x", 1);
		sys_read(back[0], &c, 1);
		child_exits(0);
	}
	UT_ASSERT(pid > 0);
	char c;
	UT_EXPECT_EQ(sys_read(go[0], &c, 1), 1);
	struct user_thread t;
	UT_ASSERT(user_thread_start(&t, lock_and_wait, 0, waiter_stack, sizeof waiter_stack, 0) > 0);
	char waiter[40];
	user_snprintf(waiter, sizeof waiter, "-> POSIX  ADVISORY  WRITE %ld ", sys_getpid());
	UT_EXPECT(wait_listed(waiter));
	/* The descriptor now names another file; the holder goes away. */
	UT_EXPECT_EQ(sys_dup2(spare, waiting_fd), waiting_fd);
	sys_write(back[1], "y", 1);
	UT_EXPECT_EQ(user_thread_join(&t), -EBADF);
	UT_EXPECT_EQ(reap((int)pid), 0);
	/* The lock it was granted went again. */
	int probe = open_file(O_RDWR);
	char got[160];
	layout(probe, got, sizeof got);
	UT_EXPECT_STREQ(got, "");
	sys_close(probe);
	sys_close(waiting_fd);
	sys_close(spare);
	sys_close(go[0]);
	sys_close(go[1]);
	sys_close(back[0]);
	sys_close(back[1]);
}

/* --- flock -------------------------------------------------------------- */

UTEST(flock_locks_belong_to_open_files_and_convert)
{
	int a = open_file(O_RDWR), b = open_file(O_RDONLY);
	UT_ASSERT(a >= 0 && b >= 0);
	UT_EXPECT_EQ(flock(a, 3), -EINVAL);
	UT_EXPECT_EQ(flock(a, 0), -EINVAL);
	UT_EXPECT_EQ(flock(a, LOCK_SH), 0);
	UT_EXPECT_EQ(flock(b, LOCK_SH | LOCK_NB), 0);
	UT_EXPECT_EQ(flock(b, LOCK_EX | LOCK_NB), -EAGAIN);
	UT_EXPECT_EQ(flock(b, LOCK_UN), 0);
	/* Converted in place; a duplicate shares it. */
	UT_EXPECT_EQ(flock(a, LOCK_EX | LOCK_NB), 0);
	int dup = (int)sys_dup(a);
	UT_EXPECT_EQ(flock(dup, LOCK_EX | LOCK_NB), 0);
	UT_EXPECT_EQ(flock(b, LOCK_SH | LOCK_NB), -EAGAIN);
	/* A POSIX lock of the file is a separate matter. */
	UT_EXPECT_EQ(lock64(b, F_SETLK64, F_RDLCK, SEEK_SET, 0, 0), 0);
	UT_EXPECT_EQ(lock64(b, F_SETLK64, F_UNLCK, SEEK_SET, 0, 0), 0);
	/* The lock goes with the last descriptor of the open file. */
	sys_close(a);
	UT_EXPECT_EQ(flock(b, LOCK_SH | LOCK_NB), -EAGAIN);
	sys_close(dup);
	UT_EXPECT_EQ(flock(b, LOCK_EX | LOCK_NB), 0);
	UT_EXPECT_EQ(flock(40, LOCK_EX), -EBADF);
	sys_close(b);
}

UTEST(flock_waits_for_the_other_process)
{
	int a = open_file(O_RDWR);
	int go[2];
	UT_ASSERT(a >= 0 && sys_pipe2(go, 0) == 0);
	UT_EXPECT_EQ(flock(a, LOCK_EX), 0);
	long pid = sys_fork();
	if (pid == 0) {
		int b = open_file(O_RDWR);
		sys_write(go[1], "x", 1);
		if (flock(b, LOCK_EX))
			child_exits(1);
		sys_write(go[1], "y", 1);
		child_exits(0);
	}
	UT_ASSERT(pid > 0);
	char c;
	UT_EXPECT_EQ(sys_read(go[0], &c, 1), 1);
	for (int i = 0; i < 50; i++)
		sys_sched_yield();
	UT_EXPECT_EQ(flock(a, LOCK_UN), 0);
	UT_EXPECT_EQ(sys_read(go[0], &c, 1), 1);
	UT_EXPECT_EQ(c, 'y');
	UT_EXPECT_EQ(reap((int)pid), 0);
	sys_close(go[0]);
	sys_close(go[1]);
	sys_close(a);
}

/* --- Leases ------------------------------------------------------------- */

UTEST(a_write_lease_needs_the_sole_opener)
{
	int a = open_file(O_RDWR);
	UT_ASSERT(a >= 0);
	UT_EXPECT_EQ(fcntl(a, F_GETLEASE, 0), F_UNLCK);
	int b = open_file(O_RDONLY);
	UT_EXPECT_EQ(fcntl(a, F_SETLEASE, (void *)F_WRLCK), -EAGAIN);
	/* A read lease needs no writer. */
	UT_EXPECT_EQ(fcntl(b, F_SETLEASE, (void *)F_RDLCK), -EAGAIN);
	UT_EXPECT_EQ(fcntl(b, F_SETLEASE, (void *)7), -EINVAL);
	sys_close(b);
	UT_EXPECT_EQ(fcntl(a, F_SETLEASE, (void *)F_WRLCK), 0);
	UT_EXPECT_EQ(fcntl(a, F_GETLEASE, 0), F_WRLCK);
	/* A read lease wants no writer at all, the holder included. */
	UT_EXPECT_EQ(fcntl(a, F_SETLEASE, (void *)F_RDLCK), -EAGAIN);
	UT_EXPECT_EQ(fcntl(a, F_SETLEASE, (void *)F_UNLCK), 0);
	UT_EXPECT_EQ(fcntl(a, F_GETLEASE, 0), F_UNLCK);
	sys_close(a);
	/* The sole reader's write lease, downgraded in place, then dropped. */
	a = open_file(O_RDONLY);
	UT_EXPECT_EQ(fcntl(a, F_SETLEASE, (void *)F_WRLCK), 0);
	UT_EXPECT_EQ(fcntl(a, F_SETLEASE, (void *)F_RDLCK), 0);
	UT_EXPECT_EQ(fcntl(a, F_GETLEASE, 0), F_RDLCK);
	UT_EXPECT_EQ(fcntl(a, F_SETLEASE, (void *)F_UNLCK), 0);
	UT_EXPECT_EQ(fcntl(a, F_GETLEASE, 0), F_UNLCK);
	/* A lease is for regular files. */
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	UT_EXPECT_EQ(fcntl(p[0], F_SETLEASE, (void *)F_RDLCK), -EINVAL);
	sys_close(p[0]);
	sys_close(p[1]);
	sys_close(a);
}

UTEST(an_open_breaks_a_lease_and_waits_for_it)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(set_handler(SIGIO, note_signal) == 0);
	signalled = 0;
	int a = open_file(O_RDONLY);
	UT_ASSERT(a >= 0);
	UT_EXPECT_EQ(fcntl(a, F_SETLEASE, (void *)F_RDLCK), 0);
	char active[48];
	user_snprintf(active, sizeof active, "LEASE  ACTIVE    READ %ld ", sys_getpid());
	UT_EXPECT(contains(proc_locks(), active));
	/* A reader does not break a read lease. */
	int r = open_file(O_RDONLY);
	UT_EXPECT(r >= 0);
	sys_close(r);
	UT_EXPECT_EQ(signalled, 0);
	int go[2];
	UT_ASSERT(sys_pipe2(go, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		/* Refused at once without waiting; then the holder is told. */
		if (open_file(O_WRONLY | O_NONBLOCK) != -EAGAIN)
			child_exits(1);
		sys_write(go[1], "x", 1);
		int w = open_file(O_WRONLY);
		child_exits(w >= 0 ? 0 : 2);
	}
	UT_ASSERT(pid > 0);
	char c;
	long got;
	while ((got = sys_read(go[0], &c, 1)) == -EINTR)
		;
	UT_EXPECT_EQ(got, 1);
	UT_EXPECT(wait_listed("LEASE  BREAKING  UNLCK"));
	UT_EXPECT_EQ(signalled, SIGIO);
	UT_EXPECT_EQ(fcntl(a, F_GETLEASE, 0), F_UNLCK);
	/* Giving the lease up lets the waiting open through. */
	UT_EXPECT_EQ(fcntl(a, F_SETLEASE, (void *)F_UNLCK), 0);
	UT_EXPECT_EQ(reap((int)pid), 0);
	set_handler(SIGIO, SIG_DFL);
	signalled = 0;
	sys_close(go[0]);
	sys_close(go[1]);
	sys_close(a);
}

UTEST(an_unanswered_break_ends_at_the_break_time)
{
	UT_ASSERT(utest_mount_proc());
	if (!utest_clock_runs())
		return;
	int s = (int)sys_openat(AT_FDCWD, "/proc/sys/fs/lease-break-time", O_RDWR, 0);
	UT_ASSERT(s >= 0);
	UT_EXPECT_EQ(sys_write(s, "1\n", 2), 2);
	UT_ASSERT(set_handler(SIGIO, note_signal) == 0);
	int a = open_file(O_RDONLY);
	UT_ASSERT(a >= 0);
	UT_EXPECT_EQ(fcntl(a, F_SETLEASE, (void *)F_RDLCK), 0);
	/* Nobody gives the lease up: the writer waits the break time, then
	 * the lease is taken away. */
	long pid = sys_fork();
	if (pid == 0) {
		struct __kernel_timespec before, after;
		sys_clock_gettime(CLOCK_MONOTONIC, &before);
		int w = open_file(O_WRONLY);
		sys_clock_gettime(CLOCK_MONOTONIC, &after);
		long long ms = (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
		child_exits(w < 0 ? 1 : ms < 900 ? 2 : ms >= 2000 ? 3 : 0);
	}
	UT_ASSERT(pid > 0);
	int status = -1;
	while (sys_wait4((int)pid, &status, 0, 0) == -EINTR)
		;
	UT_EXPECT_EQ(status, 0);
	UT_EXPECT_EQ(signalled, SIGIO);
	UT_EXPECT_EQ(fcntl(a, F_GETLEASE, 0), F_UNLCK);
	sys_close(a);
	set_handler(SIGIO, SIG_DFL);
	signalled = 0;
	UT_EXPECT_EQ(sys_pwrite64(s, "45\n", 3, 0), 3);
	sys_close(s);
}

UTEST(leases_can_be_turned_off)
{
	UT_ASSERT(utest_mount_proc());
	int s = (int)sys_openat(AT_FDCWD, "/proc/sys/fs/leases-enable", O_RDWR, 0);
	UT_ASSERT(s >= 0);
	UT_EXPECT_EQ(sys_write(s, "0\n", 2), 2);
	int a = open_file(O_RDONLY);
	UT_EXPECT_EQ(fcntl(a, F_SETLEASE, (void *)F_RDLCK), -EINVAL);
	UT_EXPECT_EQ(sys_pwrite64(s, "1\n", 2, 0), 2);
	UT_EXPECT_EQ(fcntl(a, F_SETLEASE, (void *)F_RDLCK), 0);
	sys_close(a);
	sys_close(s);
}
