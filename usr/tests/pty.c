/* Pseudo terminals as their users see them: a devtmpfs with a devpts
 * instance beside its ptmx in a scratch directory; new pairs locked until
 * the master unlocks them; a child in a session of its own with the slave
 * as its controlling terminal, its lines edited and echoed, its raw input
 * byte by byte and its signals (interrupt character, window sizes, the
 * signal ioctl); packet mode with its status bytes; the peer open; and the
 * hang-up of the slave when the master goes. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/ioctl.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/stat.h>
#include <ovrin/termios.h>
#include <ovrin/time.h>
#include <ovrin/unistd.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DIR "/tmp/pty_dev"
#define PTMX DIR "/ptmx"

#define BIT(sig) (1ULL << ((sig)-1))

static int mounted;

/* A devtmpfs with its ptmx, and a fresh devpts instance at "pts" beside
 * it: the ptmx finds that instance. */
static int setup(void)
{
	if (mounted)
		return 1;
	if (!utest_mount_proc())
		return 0;
	sys_mkdirat(AT_FDCWD, "/tmp", 0755);
	sys_mkdirat(AT_FDCWD, DIR, 0755);
	if (sys_mount("devtmpfs", DIR, "devtmpfs", 0, 0) != 0)
		return 0;
	sys_mkdirat(AT_FDCWD, DIR "/pts", 0755);
	if (sys_mount("devpts", DIR "/pts", "devpts", 0, "mode=0600") != 0)
		return 0;
	mounted = 1;
	return 1;
}

static void slave_path(char *buf, unsigned n)
{
	user_snprintf(buf, 32, DIR "/pts/%u", n);
}

static int contains(const char *text, const char *part)
{
	for (__kernel_size_t n = strlen(part); *text; text++)
		if (strncmp(text, part, n) == 0)
			return 1;
	return 0;
}

static long pty_nr(void)
{
	char buf[16];
	if (utest_read_file("/proc/sys/kernel/pty/nr", buf, sizeof buf) <= 0)
		return -1;
	long v = 0;
	for (char *p = buf; *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (*p - '0');
	return v;
}

/* A new master, its number and (unless lock is kept) unlocked; reads on
 * it give up after half a second, so that a missing byte fails the case
 * instead of hanging it. */
static int open_master(unsigned *n, int unlock)
{
	int m = (int)sys_openat(AT_FDCWD, PTMX, O_RDWR | O_NOCTTY, 0);
	if (m < 0)
		return m;
	struct termios t;
	int zero = 0;
	if (sys_ioctl(m, TIOCGPTN, (unsigned long)n) || sys_ioctl(m, TCGETS, (unsigned long)&t) ||
	    (unlock && sys_ioctl(m, TIOCSPTLCK, (unsigned long)&zero))) {
		sys_close(m);
		return -1;
	}
	t.c_cc[VMIN] = 0;
	t.c_cc[VTIME] = 5;
	sys_ioctl(m, TCSETS, (unsigned long)&t);
	return m;
}

static int open_slave(unsigned n, int flags)
{
	char path[32];
	slave_path(path, n);
	return (int)sys_openat(AT_FDCWD, path, flags, 0);
}

/* Reads exactly what is expected (or less, at the time-out): 1 when it
 * came. */
static int read_is(int fd, const char *want, long len)
{
	char buf[64];
	long got = 0;
	while (got < len) {
		long r = sys_read(fd, buf + got, (__kernel_size_t)(len - got));
		if (r <= 0)
			break;
		got += r;
	}
	if (got != len || memcmp(buf, want, (__kernel_size_t)len) != 0) {
		buf[got < 63 ? got : 63] = 0;
		user_dprintf(1, "pty: read %ld bytes \"%s\"\n", got, buf);
		return 0;
	}
	return 1;
}
#define READ_IS(fd, s) read_is(fd, s, (long)sizeof(s) - 1)

/* Steps of a child: the parent lets it go on with a byte on go[1]. */
static int go[2];

static void wait_go(void)
{
	char c;
	sys_read(go[0], &c, 1);
}

static void send_go(void)
{
	sys_write(go[1], "g", 1);
}

static unsigned long long pending(void)
{
	unsigned long long set = 0;
	sys_rt_sigpending(&set);
	return set;
}

/* The child's start: the master left to the parent, a session of its
 * own, the slave as its controlling terminal, the signals asked for
 * blocked. */
static int child_on_slave(int m, unsigned n, unsigned long long block)
{
	sys_close(m);
	if (sys_failed(syscall0(__NR_setsid)))
		sys_exit(2);
	int s = open_slave(n, O_RDWR);
	int sid = 0;
	if (s < 0 || sys_ioctl(s, TIOCGSID, (unsigned long)&sid) || sid != (int)sys_getpid())
		sys_exit(3);
	if (block && sys_rt_sigprocmask(SIG_BLOCK, &block, 0))
		sys_exit(4);
	return s;
}

/* The status the child ended with. */
static int wait_child(long pid)
{
	int status = -1;
	if (pid > 0 && sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return status;
}

UTEST(a_new_pair_is_locked_and_named_by_its_number)
{
	UT_ASSERT(setup());
	long before = pty_nr();
	unsigned n = 99;
	int m = open_master(&n, 0);
	UT_ASSERT(m >= 0);
	UT_EXPECT_EQ(pty_nr(), before + 1);

	char path[32];
	struct stat64 st;
	slave_path(path, n);
	UT_EXPECT_EQ(sys_fstatat64(AT_FDCWD, path, &st, 0), 0);
	UT_EXPECT_EQ(st.st_mode & S_IFMT, S_IFCHR);
	UT_EXPECT_EQ(st.st_rdev, (136 << 8) | (n & 0xff) | ((n & ~0xffu) << 12));

	int lock = -1, zero = 0;
	UT_EXPECT_EQ(sys_ioctl(m, TIOCGPTLCK, (unsigned long)&lock), 0);
	UT_EXPECT_EQ(lock, 1);
	UT_EXPECT_EQ(open_slave(n, O_RDWR | O_NOCTTY), -EIO);
	UT_EXPECT_EQ(sys_ioctl(m, TIOCSPTLCK, (unsigned long)&zero), 0);
	UT_EXPECT_EQ(sys_ioctl(m, TIOCGPTLCK, (unsigned long)&lock), 0);
	UT_EXPECT_EQ(lock, 0);
	UT_EXPECT_EQ(sys_ioctl(m, TIOCSPTLCK, 0x10), -EFAULT);

	/* Unlocked, the slave opens, and again while it is open. */
	int s1 = open_slave(n, O_RDWR | O_NOCTTY);
	int s2 = open_slave(n, O_RDWR | O_NOCTTY);
	UT_EXPECT(s1 >= 0);
	UT_EXPECT(s2 >= 0);

	/* The master's record names its number; a slave has no master
	 * requests. */
	char info[256], want[32];
	user_snprintf(info, sizeof info, "/proc/self/fdinfo/%d", m);
	char fdinfo[256];
	UT_EXPECT(utest_read_file(info, fdinfo, sizeof fdinfo) > 0);
	user_snprintf(want, sizeof want, "tty-index:\t%u\n", n);
	UT_EXPECT(contains(fdinfo, want));
	unsigned other;
	UT_EXPECT_EQ(sys_ioctl(s1, TIOCGPTN, (unsigned long)&other), -ENOTTY);
	UT_EXPECT_EQ(sys_ioctl(m, TIOCGPTN, 0x10), -EFAULT);

	sys_close(s1);
	sys_close(s2);
	sys_close(m);
	UT_EXPECT_EQ(sys_fstatat64(AT_FDCWD, path, &st, 0), -ENOENT);
	UT_EXPECT_EQ(pty_nr(), before);
}

UTEST(a_child_on_the_slave_edits_lines_reads_raw_bytes_and_is_interrupted)
{
	UT_ASSERT(setup());
	unsigned n;
	int m = open_master(&n, 1);
	UT_ASSERT(m >= 0);
	long pid = sys_fork();
	if (pid == 0) {
		int s = child_on_slave(m, n, 0);
		char buf[16];
		sys_write(s, "R", 1);
		/* Canonical: the line as edited. */
		if (sys_read(s, buf, sizeof buf) != 3 || memcmp(buf, "ac\n", 3) != 0)
			sys_exit(10);
		struct termios t;
		sys_ioctl(s, TCGETS, (unsigned long)&t);
		t.c_lflag &= ~(unsigned)(ICANON | ECHO);
		t.c_cc[VMIN] = 1;
		t.c_cc[VTIME] = 0;
		sys_ioctl(s, TCSETS, (unsigned long)&t);
		sys_write(s, "W", 1);
		/* Raw: each byte as it comes, sent back. */
		for (int i = 0; i < 3; i++) {
			if (sys_read(s, buf, sizeof buf) != 1)
				sys_exit(11);
			sys_write(s, buf, 1);
		}
		t.c_lflag |= ICANON | ECHO;
		sys_ioctl(s, TCSETS, (unsigned long)&t);
		sys_write(s, "S", 1);
		sys_read(s, buf, sizeof buf);
		sys_exit(12);
	}
	UT_ASSERT(pid > 0);
	UT_EXPECT(READ_IS(m, "R"));
	UT_EXPECT_EQ(sys_write(m,
			       "ab\x7f"
			       "c\n",
			       5),
		     5);
	UT_EXPECT(READ_IS(m, "ab\b \bc\r\n"));
	UT_EXPECT(READ_IS(m, "W"));
	for (const char *c = "xyz"; *c; c++) {
		UT_EXPECT_EQ(sys_write(m, c, 1), 1);
		UT_EXPECT(read_is(m, c, 1));
	}
	UT_EXPECT(READ_IS(m, "S"));
	UT_EXPECT_EQ(sys_write(m, "\x03", 1), 1);
	UT_EXPECT(READ_IS(m, "^C"));
	int status = wait_child(pid);
	UT_EXPECT(WIFSIGNALED(status));
	UT_EXPECT_EQ(WTERMSIG(status), SIGINT);
	sys_close(m);
}

UTEST(window_sizes_and_the_signal_request_reach_the_foreground_group)
{
	UT_ASSERT(setup());
	unsigned n;
	int m = open_master(&n, 1);
	UT_ASSERT(m >= 0);
	UT_ASSERT(sys_pipe2(go, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		int s = child_on_slave(m, n, BIT(SIGWINCH) | BIT(SIGINT) | BIT(SIGQUIT) | BIT(SIGTSTP));
		sys_write(s, "R", 1);
		wait_go();
		struct winsize w;
		if (!(pending() & BIT(SIGWINCH)))
			sys_exit(20);
		if (sys_ioctl(s, TIOCGWINSZ, (unsigned long)&w) || w.ws_row != 24 || w.ws_col != 80)
			sys_exit(21);
		unsigned long long set = BIT(SIGWINCH);
		struct __kernel_timespec now = {0, 0};
		if (sys_rt_sigtimedwait(&set, 0, &now) != SIGWINCH)
			sys_exit(22);
		sys_write(s, "1", 1);
		wait_go();
		/* The same size again sent nothing; the signal requests did,
		 * each of the three a terminal sends its foreground group. */
		if (pending() != (BIT(SIGINT) | BIT(SIGQUIT) | BIT(SIGTSTP)))
			sys_exit(23);
		sys_exit(0);
	}
	UT_ASSERT(pid > 0);
	UT_EXPECT(READ_IS(m, "R"));
	struct winsize w = {24, 80, 0, 0}, back;
	UT_EXPECT_EQ(sys_ioctl(m, TIOCSWINSZ, (unsigned long)&w), 0);
	UT_EXPECT_EQ(sys_ioctl(m, TIOCGWINSZ, (unsigned long)&back), 0);
	UT_EXPECT_EQ(back.ws_col, 80);
	send_go();
	UT_EXPECT(READ_IS(m, "1"));
	UT_EXPECT_EQ(sys_ioctl(m, TIOCSWINSZ, (unsigned long)&w), 0);
	struct {
		int sig, result;
	} sigs[] = {{SIGKILL, -EINVAL}, {SIGHUP, -EINVAL}, {SIGCONT, -EINVAL}, {SIGINT, 0}, {SIGQUIT, 0}, {SIGTSTP, 0}};
	for (unsigned i = 0; i < sizeof sigs / sizeof sigs[0]; i++)
		UT_EXPECT_EQ(sys_ioctl(m, TIOCSIG, (unsigned long)sigs[i].sig), sigs[i].result);
	send_go();
	UT_EXPECT_EQ(wait_child(pid), 0);
	sys_close(go[0]);
	sys_close(go[1]);
	sys_close(m);
}

static void set_ixon(int s, int on)
{
	struct termios t;
	sys_ioctl(s, TCGETS, (unsigned long)&t);
	if (on)
		t.c_iflag |= IXON;
	else
		t.c_iflag &= ~(unsigned)IXON;
	sys_ioctl(s, TCSETS, (unsigned long)&t);
}

UTEST(packet_mode_reports_flow_control_and_flushes)
{
	UT_ASSERT(setup());
	unsigned n;
	int m = open_master(&n, 1);
	UT_ASSERT(m >= 0);
	int s = open_slave(n, O_RDWR | O_NOCTTY);
	UT_ASSERT(s >= 0);
	int one = 1, pkt = -1;
	UT_EXPECT_EQ(sys_ioctl(m, TIOCPKT, (unsigned long)&one), 0);
	UT_EXPECT_EQ(sys_ioctl(m, TIOCGPKT, (unsigned long)&pkt), 0);
	UT_EXPECT_EQ(pkt, 1);

	/* Data comes with a zero status byte in front. */
	UT_EXPECT_EQ(sys_write(s, "hi", 2), 2);
	UT_EXPECT(read_is(m, "\0hi", 3));

	enum { STOP_CHAR, START_CHAR, IXON_OFF, IXON_ON, FLUSH_IN, FLUSH_OUT };
	struct {
		int what;
		unsigned char status;
	} cases[] = {
		{STOP_CHAR, TIOCPKT_STOP}, {START_CHAR, TIOCPKT_START},	  {IXON_OFF, TIOCPKT_NOSTOP},
		{IXON_ON, TIOCPKT_DOSTOP}, {FLUSH_IN, TIOCPKT_FLUSHREAD}, {FLUSH_OUT, TIOCPKT_FLUSHWRITE},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		switch (cases[i].what) {
		case STOP_CHAR:
			sys_write(m, "\x13", 1);
			break;
		case START_CHAR:
			sys_write(m, "\x11", 1);
			break;
		case IXON_OFF:
		case IXON_ON:
			set_ixon(s, cases[i].what == IXON_ON);
			break;
		case FLUSH_IN:
			sys_ioctl(s, TCFLSH, 0);
			break;
		case FLUSH_OUT:
			sys_ioctl(s, TCFLSH, 1);
			break;
		}
		unsigned char c = 0xff;
		UT_EXPECT_EQ(sys_read(m, &c, 8), 1);
		UT_EXPECT_EQ(c, cases[i].status);
	}
	one = 0;
	UT_EXPECT_EQ(sys_ioctl(m, TIOCPKT, (unsigned long)&one), 0);
	UT_EXPECT_EQ(sys_ioctl(m, TIOCGPKT, (unsigned long)&pkt), 0);
	UT_EXPECT_EQ(pkt, 0);
	UT_EXPECT_EQ(sys_ioctl(m, TIOCPKT, 0x10), -EFAULT);

	/* A status left unread when packet mode went off is stale when it
	 * comes back on: data comes first, behind a zero status byte. */
	one = 1;
	UT_EXPECT_EQ(sys_ioctl(m, TIOCPKT, (unsigned long)&one), 0);
	sys_ioctl(s, TCFLSH, 0);
	one = 0;
	UT_EXPECT_EQ(sys_ioctl(m, TIOCPKT, (unsigned long)&one), 0);
	one = 1;
	UT_EXPECT_EQ(sys_ioctl(m, TIOCPKT, (unsigned long)&one), 0);
	UT_EXPECT_EQ(sys_write(s, "ok", 2), 2);
	UT_EXPECT(read_is(m, "\0ok", 3));
	sys_close(s);
	sys_close(m);
}

UTEST(the_peer_request_opens_the_slave)
{
	UT_ASSERT(setup());
	unsigned n;
	int m = open_master(&n, 1);
	UT_ASSERT(m >= 0);
	int p = (int)sys_ioctl(m, TIOCGPTPEER, O_RDWR | O_NOCTTY);
	UT_ASSERT(p >= 0);
	struct stat64 st;
	UT_EXPECT_EQ(sys_fstat64(p, &st), 0);
	UT_EXPECT_EQ(st.st_rdev, (136 << 8) | (n & 0xff) | ((n & ~0xffu) << 12));
	UT_EXPECT_EQ(sys_write(p, "z", 1), 1);
	UT_EXPECT(READ_IS(m, "z"));
	/* Only a master has a peer to open. */
	UT_EXPECT_EQ(sys_ioctl(p, TIOCGPTPEER, O_RDWR), -EIO);
	sys_close(p);
	sys_close(m);
}

/* A reader asleep on the master: closing one of two slave descriptors
 * leaves it asleep; closing the last wakes it with -EIO. */
UTEST(the_last_slave_close_wakes_the_masters_reader)
{
	UT_ASSERT(setup());
	unsigned n;
	int m = open_master(&n, 1);
	UT_ASSERT(m >= 0);
	struct termios t;
	UT_ASSERT(sys_ioctl(m, TCGETS, (unsigned long)&t) == 0);
	/* Reads wait without a time-out. */
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	UT_ASSERT(sys_ioctl(m, TCSETS, (unsigned long)&t) == 0);
	int s1 = open_slave(n, O_RDWR | O_NOCTTY), s2 = open_slave(n, O_RDWR | O_NOCTTY);
	UT_ASSERT(s1 >= 0 && s2 >= 0);
	long pid = sys_fork();
	if (pid == 0) {
		sys_close(s1);
		sys_close(s2);
		char c;
		sys_exit((int)-sys_read(m, &c, 1));
	}
	UT_ASSERT(pid > 0);
	struct __kernel_timespec five_ms = {0, 5000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &five_ms, 0);
	int status = 0;
	sys_close(s1);
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &five_ms, 0);
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, WNOHANG, 0), 0);
	sys_close(s2);
	long w = 0;
	for (int i = 0; i < 20 && w == 0; i++) {
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &five_ms, 0);
		w = sys_wait4((int)pid, &status, WNOHANG, 0);
	}
	if (w == 0) {
		utest_fail(__FILE__, __LINE__, "w", "the reader still sleeps");
		sys_kill((int)pid, SIGKILL);
		sys_wait4((int)pid, &status, 0, 0);
	} else {
		UT_EXPECT(WIFEXITED(status));
		UT_EXPECT_EQ(WEXITSTATUS(status), EIO);
	}
	sys_close(m);
}

/* A reader asleep on the slave when the master goes: woken with -EIO (the
 * other side closed); a read begun after the hang-up reads end of file. */
UTEST(the_masters_close_wakes_the_slaves_reader)
{
	UT_ASSERT(setup());
	unsigned n;
	int m = open_master(&n, 1);
	UT_ASSERT(m >= 0);
	int s = open_slave(n, O_RDWR | O_NOCTTY);
	UT_ASSERT(s >= 0);
	long pid = sys_fork();
	if (pid == 0) {
		sys_close(m);
		char c;
		long first = sys_read(s, &c, 1);
		if (first != -EIO)
			sys_exit(first < 0 ? (int)-first : 100 + (int)first);
		sys_exit(sys_read(s, &c, 1) == 0 ? 0 : 99);
	}
	UT_ASSERT(pid > 0);
	sys_close(s);
	struct __kernel_timespec five_ms = {0, 5000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &five_ms, 0);
	int status = 0;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, WNOHANG, 0), 0);
	sys_close(m);
	long w = 0;
	for (int i = 0; i < 20 && w == 0; i++) {
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &five_ms, 0);
		w = sys_wait4((int)pid, &status, WNOHANG, 0);
	}
	if (w == 0) {
		utest_fail(__FILE__, __LINE__, "w", "the reader still sleeps");
		sys_kill((int)pid, SIGKILL);
		sys_wait4((int)pid, &status, 0, 0);
	} else {
		UT_EXPECT(WIFEXITED(status));
		UT_EXPECT_EQ(WEXITSTATUS(status), 0);
	}
}

/* ---- limits ---- */

#define MAXDIR "/tmp/pty_max"

struct limit_row {
	const char *name;
	const char *options;
	int opened; /* as root of the initial namespaces */
	int opened_userns;
};

/* A devpts instance of its own at MAXDIR with the row's options: how many
 * pairs its ptmx gives before -ENOSPC. */
static void check_instance(const struct limit_row *r, int userns)
{
	sys_mkdirat(AT_FDCWD, MAXDIR, 0755);
	char opts[64];
	user_snprintf(opts, sizeof opts, "ptmxmode=0666%s%s", *r->options ? "," : "", r->options);
	long m = sys_mount("devpts", MAXDIR, "devpts", 0, opts);
	if (m) {
		utest_fail(__FILE__, __LINE__, r->name, "mount: %ld", m);
		return;
	}
	long refusal;
	int fds[8], n = 0;
	while (n < 8 && (refusal = sys_openat(AT_FDCWD, MAXDIR "/ptmx", O_RDWR | O_NOCTTY, 0)) >= 0)
		fds[n++] = (int)refusal;
	int want = userns ? r->opened_userns : r->opened;
	if (n != want || refusal != -ENOSPC)
		utest_fail(__FILE__, __LINE__, r->name, "%d pairs, then %ld; not %d, then -ENOSPC", n, refusal, want);
	/* One closed, one more opens. */
	if (n > 0) {
		sys_close(fds[--n]);
		long again = sys_openat(AT_FDCWD, MAXDIR "/ptmx", O_RDWR | O_NOCTTY, 0);
		if (again < 0)
			utest_fail(__FILE__, __LINE__, r->name, "after a close: %ld", again);
		else
			fds[n++] = (int)again;
	}
	while (n > 0)
		sys_close(fds[--n]);
	syscall2(__NR_umount, __SC(MAXDIR), 0);
}

static void instance_in_user_namespace(int who, void *arg)
{
	(void)who;
	UT_ASSERT(sys_unshare(CLONE_NEWNS) == 0);
	check_instance(arg, 1);
}

static long write_text(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long r = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return r;
}

/* An instance's max=N gives N pairs; the system's kernel/pty/max bounds
 * them all, less kernel/pty/reserve for instances mounted outside the
 * initial mount namespace.  Here the system's limit is set 3 above what
 * is open, with a reserve of 1. */
UTEST(instance_and_system_limits)
{
	UT_ASSERT(setup());
	char old_max[16], old_reserve[16], text[16];
	UT_ASSERT(utest_read_file("/proc/sys/kernel/pty/max", old_max, sizeof old_max) > 0);
	UT_ASSERT(utest_read_file("/proc/sys/kernel/pty/reserve", old_reserve, sizeof old_reserve) > 0);
	static const struct limit_row rows[] = {
		{"max=2", "max=2", 2, 2},
		{"max=0", "max=0", 0, 0},
		{"the system's limit", "", 2, 1},
	};
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		if (!*rows[i].options) {
			user_snprintf(text, sizeof text, "%ld", pty_nr() + 3);
			UT_ASSERT(write_text("/proc/sys/kernel/pty/max", text) > 0);
			UT_ASSERT(write_text("/proc/sys/kernel/pty/reserve", "1") > 0);
		}
		check_instance(&rows[i], 0);
		utest_unprivileged(UTEST_USERNS_ROOT, instance_in_user_namespace, (void *)&rows[i]);
	}
	write_text("/proc/sys/kernel/pty/max", old_max);
	write_text("/proc/sys/kernel/pty/reserve", old_reserve);
	/* Out of range. */
	UT_EXPECT_EQ(sys_mount("devpts", MAXDIR, "devpts", 0, "max=1048577"), -EINVAL);
	UT_EXPECT_EQ(sys_mount("devpts", MAXDIR, "devpts", 0, "max=-1"), -EINVAL);
}

UTEST(closing_the_master_hangs_the_slave_up)
{
	UT_ASSERT(setup());
	long before = pty_nr();
	unsigned n;
	int m = open_master(&n, 1);
	UT_ASSERT(m >= 0);
	UT_ASSERT(sys_pipe2(go, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		int s = child_on_slave(m, n, BIT(SIGHUP));
		sys_write(s, "R", 1);
		wait_go();
		if (!(pending() & BIT(SIGHUP)))
			sys_exit(30);
		char c;
		if (sys_read(s, &c, 1) != 0)
			sys_exit(31);
		if (sys_write(s, "x", 1) != -EIO)
			sys_exit(32);
		sys_exit(0);
	}
	UT_ASSERT(pid > 0);
	UT_EXPECT(READ_IS(m, "R"));
	sys_close(m);
	char path[32];
	struct stat64 st;
	slave_path(path, n);
	UT_EXPECT_EQ(sys_fstatat64(AT_FDCWD, path, &st, 0), -ENOENT);
	UT_EXPECT_EQ(pty_nr(), before + 1);
	send_go();
	UT_EXPECT_EQ(wait_child(pid), 0);
	UT_EXPECT_EQ(pty_nr(), before);
	sys_close(go[0]);
	sys_close(go[1]);
}
