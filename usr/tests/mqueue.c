/* POSIX message queues and IPC namespaces as a program sees them: the
 * order of receipt, the size and name rules, the status line and poll
 * bits of a queue file, notifications, timeouts, the memory limit, a
 * receiver served straight from a sender, the per-namespace instances and
 * limits, and the sysctls under /proc/sys/kernel and fs/mqueue. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mqueue.h>
#include <ovrin/netlink.h>
#include <ovrin/poll.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/socket.h>
#include <ovrin/time.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

static char text[256];

/* A fresh queue of maxmsg messages of msgsize bytes, opened for reading
 * and writing (with extra open flags). */
static long make_queue(const char *name, int maxmsg, int msgsize, int flags)
{
	struct mq_attr attr;
	memset(&attr, 0, sizeof attr);
	attr.mq_maxmsg = maxmsg;
	attr.mq_msgsize = msgsize;
	sys_mq_unlink(name);
	return sys_mq_open(name, O_RDWR | O_CREAT | O_EXCL | flags, 0600, &attr);
}

static long send(int q, const char *s, unsigned int prio)
{
	return sys_mq_timedsend(q, s, strlen(s), prio, 0);
}

static long read_file(const char *path)
{
	return utest_read_file(path, text, sizeof text);
}

static long write_file(const char *path, const char *s)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, s, strlen(s));
	sys_close((int)fd);
	return r;
}

static long poll_bits(int fd)
{
	struct pollfd p = {fd, POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM, 0};
	long n = syscall3(__NR_poll, (long)&p, 1, 0);
	return n < 0 ? n : p.revents;
}

/* The exit status of a child, or -1. */
static int reap(long pid)
{
	int status = -1;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return status;
}

/* A pending signal taken at once: its number (info filled) or -EAGAIN. */
static long take_signal(int sig, siginfo_t *info)
{
	unsigned long long set = 1ULL << (sig - 1);
	struct __kernel_timespec zero = {0, 0};
	return sys_rt_sigtimedwait(&set, info, &zero);
}

UTEST(highest_priority_first_then_oldest)
{
	long q = make_queue("prio", 8, 16, 0);
	UT_ASSERT(q >= 0);
	static const struct {
		const char *text;
		unsigned int prio;
	} sent[] = {{"one", 1}, {"five-a", 5}, {"five-b", 5}, {"three", 3}};
	for (unsigned int i = 0; i < sizeof sent / sizeof sent[0]; i++)
		UT_EXPECT_EQ(send((int)q, sent[i].text, sent[i].prio), 0);
	static const char *const order[] = {"five-a", "five-b", "three", "one"};
	static const unsigned int prios[] = {5, 5, 3, 1};
	for (int i = 0; i < 4; i++) {
		char buf[16];
		unsigned int prio = 99;
		memset(buf, 0, sizeof buf);
		UT_EXPECT_EQ(sys_mq_timedreceive((int)q, buf, sizeof buf, &prio, 0), (long)strlen(order[i]));
		UT_EXPECT_STREQ(buf, order[i]);
		UT_EXPECT_EQ(prio, prios[i]);
	}
	sys_close((int)q);
	UT_EXPECT_EQ(sys_mq_unlink("prio"), 0);
}

UTEST(size_priority_and_direction_rules)
{
	long q = make_queue("sizes", 4, 16, O_NONBLOCK);
	UT_ASSERT(q >= 0);
	char buf[32];
	memset(buf, 'x', sizeof buf);
	/* A receive buffer shorter than the largest message fails even on
	 * an empty queue. */
	UT_EXPECT_EQ(sys_mq_timedreceive((int)q, buf, 15, 0, 0), -EMSGSIZE);
	UT_EXPECT_EQ(sys_mq_timedreceive((int)q, buf, 16, 0, 0), -EAGAIN);
	UT_EXPECT_EQ(sys_mq_timedsend((int)q, buf, 17, 0, 0), -EMSGSIZE);
	UT_EXPECT_EQ(sys_mq_timedsend((int)q, buf, 16, MQ_PRIO_LIMIT, 0), -EINVAL);
	UT_EXPECT_EQ(sys_mq_timedsend((int)q, buf, 16, MQ_PRIO_LIMIT - 1, 0), 0);
	UT_EXPECT_EQ(sys_mq_timedsend((int)q, buf, 0, 0, 0), 0);
	/* Descriptors of the wrong direction or kind. */
	long ro = sys_mq_open("sizes", O_RDONLY, 0, 0);
	UT_ASSERT(ro >= 0);
	UT_EXPECT_EQ(sys_mq_timedsend((int)ro, buf, 1, 0, 0), -EBADF);
	UT_EXPECT_EQ(sys_mq_timedreceive((int)ro, buf, 16, 0, 0), 16);
	int pipe_fds[2];
	UT_ASSERT(sys_pipe2(pipe_fds, 0) == 0);
	UT_EXPECT_EQ(sys_mq_timedsend(pipe_fds[1], buf, 1, 0, 0), -EBADF);
	UT_EXPECT_EQ(sys_mq_getsetattr(pipe_fds[0], 0, 0), -EBADF);
	sys_close(pipe_fds[0]);
	sys_close(pipe_fds[1]);
	/* A faulting buffer: the send changes nothing, the receive has
	 * taken the message. */
	UT_EXPECT_EQ(sys_mq_timedsend((int)q, (const void *)16, 4, 0, 0), -EFAULT);
	struct mq_attr a;
	UT_EXPECT_EQ(sys_mq_getsetattr((int)q, 0, &a), 0);
	UT_EXPECT_EQ(a.mq_curmsgs, 1);
	unsigned int *bad_prio = (unsigned int *)16;
	UT_EXPECT_EQ(sys_mq_timedreceive((int)q, buf, 16, bad_prio, 0), -EFAULT);
	UT_EXPECT_EQ(sys_mq_getsetattr((int)q, 0, &a), 0);
	UT_EXPECT_EQ(a.mq_curmsgs, 0);
	sys_close((int)ro);
	sys_close((int)q);
	sys_mq_unlink("sizes");
}

UTEST(name_rules)
{
	static const struct {
		const char *name;
		int flags;
		long expect;
	} cases[] = {
		{"", O_RDWR | O_CREAT, -ENOENT},
		{".", O_RDWR | O_CREAT, -EACCES},
		{"..", O_RDWR | O_CREAT, -EACCES},
		{"a/b", O_RDWR | O_CREAT, -EACCES},
		{"absent", O_RDWR, -ENOENT},
		/* The name is taken as it is: no leading slash is dropped. */
		{"/names", O_RDWR, -EACCES},
		{"names", O_RDWR | O_CREAT | O_EXCL, -EEXIST},
		{"names", O_ACCMODE, -EINVAL},
	};
	long q = make_queue("names", 2, 8, 0);
	UT_ASSERT(q >= 0);
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		long r = sys_mq_open(cases[i].name, cases[i].flags, 0600, 0);
		if (r != cases[i].expect)
			utest_fail(__FILE__, __LINE__, cases[i].name, "%ld != %ld", r, cases[i].expect);
		if (r >= 0)
			sys_close((int)r);
	}
	char long_name[300];
	memset(long_name, 'n', sizeof long_name);
	long_name[sizeof long_name - 1] = 0;
	UT_EXPECT_EQ(sys_mq_open(long_name, O_RDWR | O_CREAT, 0600, 0), -ENAMETOOLONG);
	/* Opening an existing queue with attributes keeps its own. */
	struct mq_attr big = {0, 9, 99, 0, {0}};
	long again = sys_mq_open("names", O_RDWR | O_CREAT, 0600, &big);
	UT_ASSERT(again >= 0);
	struct mq_attr a;
	UT_EXPECT_EQ(sys_mq_getsetattr((int)again, 0, &a), 0);
	UT_EXPECT_EQ(a.mq_maxmsg, 2);
	UT_EXPECT_EQ(a.mq_msgsize, 8);
	sys_close((int)again);
	sys_close((int)q);
	UT_EXPECT_EQ(sys_mq_unlink("names"), 0);
	UT_EXPECT_EQ(sys_mq_unlink("names"), -ENOENT);
	UT_EXPECT_EQ(sys_mq_unlink("."), -EACCES);
}

UTEST(attributes_bounds_and_defaults)
{
	static const struct {
		int maxmsg, msgsize;
		long expect;
	} cases[] = {
		{0, 8, -EINVAL},
		{8, 0, -EINVAL},
		{-1, 8, -EINVAL},
		/* The superuser may go up to the hard limits, not past them. */
		{65537, 1, -EINVAL},
		{1, 16777217, -EINVAL},
		{65536, 65536, -EOVERFLOW},
		{100, 1, 0},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		long q = make_queue("attrs", cases[i].maxmsg, cases[i].msgsize, 0);
		if ((q < 0 ? q : 0) != cases[i].expect)
			utest_fail(__FILE__, __LINE__, "make_queue", "case %u: %ld != %ld", i, q, cases[i].expect);
		if (q >= 0)
			sys_close((int)q);
	}
	sys_mq_unlink("attrs");
	/* Without attributes: the namespace's defaults. */
	long q = sys_mq_open("defaults", O_RDWR | O_CREAT, 0600, 0);
	UT_ASSERT(q >= 0);
	struct mq_attr a;
	UT_EXPECT_EQ(sys_mq_getsetattr((int)q, 0, &a), 0);
	UT_EXPECT_EQ(a.mq_maxmsg, 10);
	UT_EXPECT_EQ(a.mq_msgsize, 8192);
	UT_EXPECT_EQ(a.mq_flags, 0);
	/* Only the non-blocking flag changes, whatever else is asked. */
	struct mq_attr set = {O_NONBLOCK, 100, 1, 5, {0}};
	UT_EXPECT_EQ(sys_mq_getsetattr((int)q, &set, 0), 0);
	UT_EXPECT_EQ(sys_mq_getsetattr((int)q, 0, &a), 0);
	UT_EXPECT_EQ(a.mq_flags, O_NONBLOCK);
	UT_EXPECT_EQ(a.mq_maxmsg, 10);
	UT_EXPECT_EQ(a.mq_msgsize, 8192);
	UT_EXPECT_EQ(a.mq_curmsgs, 0);
	char buf[8192];
	UT_EXPECT_EQ(sys_mq_timedreceive((int)q, buf, sizeof buf, 0, 0), -EAGAIN);
	struct mq_attr bad = {O_NONBLOCK | O_APPEND, 0, 0, 0, {0}};
	UT_EXPECT_EQ(sys_mq_getsetattr((int)q, &bad, 0), -EINVAL);
	sys_close((int)q);
	sys_mq_unlink("defaults");
}

/* A default queue charges 10 * 8192 + 24 * (10 + 10) = 82400 bytes to its
 * user's message-queue limit. */
UTEST(memory_limit_charges_the_exact_size)
{
	long pid = sys_fork();
	if (pid == 0) {
		struct rlimit lim = {82399, 82399};
		sys_mq_unlink("charged");
		if (sys_setrlimit(RLIMIT_MSGQUEUE, &lim) ||
		    sys_mq_open("charged", O_RDWR | O_CREAT, 0600, 0) != -EMFILE)
			sys_exit(1);
		lim.rlim_cur = lim.rlim_max = 82400;
		if (sys_setrlimit(RLIMIT_MSGQUEUE, &lim))
			sys_exit(5);
		long q = sys_mq_open("charged", O_RDWR | O_CREAT, 0600, 0);
		if (q < 0)
			sys_exit(2);
		/* The queue holds the whole limit: a second one does not fit,
		 * until the first goes. */
		if (sys_mq_open("second", O_RDWR | O_CREAT, 0600, 0) != -EMFILE)
			sys_exit(3);
		sys_close((int)q);
		sys_mq_unlink("charged");
		q = sys_mq_open("second", O_RDWR | O_CREAT, 0600, 0);
		if (q < 0)
			sys_exit(4);
		sys_mq_unlink("second");
		sys_exit(0);
	}
	UT_EXPECT_EQ(reap(pid), 0);
}

UTEST(status_line_of_a_queue_file)
{
	long q = make_queue("status", 4, 16, 0);
	UT_ASSERT(q >= 0);
	UT_EXPECT_EQ(send((int)q, "12345", 0), 0);
	UT_EXPECT_EQ(send((int)q, "1234567", 0), 0);
	memset(text, 0, sizeof text);
	UT_EXPECT_EQ(sys_read((int)q, text, sizeof text), 60);
	UT_EXPECT_STREQ(text, "QSIZE:12         NOTIFY:0     SIGNO:0     NOTIFY_PID:0     \n");
	UT_EXPECT_EQ(sys_read((int)q, text, sizeof text), 0);
	/* A registration shows its kind, signal and owner. */
	struct sigevent ev;
	memset(&ev, 0, sizeof ev);
	ev.sigev_notify = SIGEV_SIGNAL;
	ev.sigev_signo = SIGUSR1;
	UT_EXPECT_EQ(sys_mq_notify((int)q, &ev), 0);
	char want[80];
	user_snprintf(want, sizeof want, "QSIZE:12         NOTIFY:0     SIGNO:10    NOTIFY_PID:%-6ld\n", sys_getpid());
	memset(text, 0, sizeof text);
	UT_EXPECT(sys_pread64((int)q, text, sizeof text, 0) > 0);
	UT_EXPECT_STREQ(text, want);
	sys_close((int)q);
	sys_mq_unlink("status");
}

UTEST(poll_reports_room_and_messages)
{
	long q = make_queue("poll", 2, 8, 0);
	UT_ASSERT(q >= 0);
	UT_EXPECT_EQ(poll_bits((int)q), POLLOUT | POLLWRNORM);
	UT_EXPECT_EQ(send((int)q, "a", 0), 0);
	UT_EXPECT_EQ(poll_bits((int)q), POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM);
	UT_EXPECT_EQ(send((int)q, "b", 0), 0);
	UT_EXPECT_EQ(poll_bits((int)q), POLLIN | POLLRDNORM);
	/* A sleeping poller hears of room, and of a message: a child makes
	 * room in the full queue, then sends into the emptied one. */
	static const short wait_for[] = {POLLOUT, POLLIN};
	char buf[8];
	for (int i = 0; i < 2; i++) {
		if (i == 1)
			UT_EXPECT_EQ(sys_mq_timedreceive((int)q, buf, sizeof buf, 0, 0), 1);
		long pid = sys_fork();
		if (pid == 0) {
			for (int y = 0; y < 20; y++)
				syscall0(__NR_sched_yield);
			long r = i == 0 ? sys_mq_timedreceive((int)q, buf, sizeof buf, 0, 0) - 1 : send((int)q, "c", 0);
			sys_exit(r == 0 ? 0 : 1);
		}
		struct pollfd p = {(int)q, wait_for[i], 0};
		UT_EXPECT_EQ(syscall3(__NR_poll, (long)&p, 1, 5000), 1);
		UT_EXPECT(p.revents & wait_for[i]);
		UT_EXPECT_EQ(reap(pid), 0);
	}
	sys_close((int)q);
	sys_mq_unlink("poll");
}

UTEST(timeouts_on_the_wall_clock)
{
	long q = make_queue("timeouts", 1, 8, 0);
	UT_ASSERT(q >= 0);
	char buf[8];
	/* Now is already past when the call looks. */
	struct __kernel_timespec past;
	UT_ASSERT(sys_clock_gettime(CLOCK_REALTIME, &past) == 0);
	UT_EXPECT_EQ(sys_mq_timedreceive((int)q, buf, sizeof buf, 0, &past), -ETIMEDOUT);
	UT_EXPECT_EQ(send((int)q, "full", 0), 0);
	UT_EXPECT_EQ(sys_mq_timedsend((int)q, "x", 1, 0, &past), -ETIMEDOUT);
	static const struct __kernel_timespec bad[] = {{-1, 0}, {0, -1}, {0, 1000000000}};
	for (int i = 0; i < 3; i++) {
		UT_EXPECT_EQ(sys_mq_timedsend((int)q, "x", 1, 0, &bad[i]), -EINVAL);
		UT_EXPECT_EQ(sys_mq_timedreceive((int)q, buf, sizeof buf, 0, &bad[i]), -EINVAL);
	}
	UT_EXPECT_EQ(sys_mq_timedsend((int)q, "x", 1, 0, (const struct __kernel_timespec *)8), -EFAULT);
	/* The calls with 32-bit seconds read theirs alike. */
	struct old_timespec32 past32 = {(int)past.tv_sec, (int)past.tv_nsec};
	struct old_timespec32 bad32 = {0, 1000000000};
	UT_EXPECT_EQ(syscall5(__NR_mq_timedsend_time32, q, (long)"x", 1, 0, (long)&past32), -ETIMEDOUT);
	UT_EXPECT_EQ(syscall5(__NR_mq_timedsend_time32, q, (long)"x", 1, 0, (long)&bad32), -EINVAL);
	/* The message is still the only one. */
	UT_EXPECT_EQ(syscall5(__NR_mq_timedreceive_time32, q, (long)buf, sizeof buf, 0, (long)&past32), 4);
	UT_EXPECT_EQ(syscall5(__NR_mq_timedreceive_time32, q, (long)buf, sizeof buf, 0, (long)&past32), -ETIMEDOUT);
	sys_close((int)q);
	sys_mq_unlink("timeouts");
}

UTEST(signal_notification_fires_once)
{
	long q = make_queue("notify", 4, 8, 0);
	UT_ASSERT(q >= 0);
	unsigned long long usr1 = 1ULL << (SIGUSR1 - 1), old = 0;
	sys_rt_sigprocmask(SIG_BLOCK, &usr1, &old);
	struct sigevent ev;
	memset(&ev, 0, sizeof ev);
	ev.sigev_notify = SIGEV_SIGNAL;
	ev.sigev_signo = SIGUSR1;
	ev.sigev_value.sival_int = 1234;
	UT_EXPECT_EQ(sys_mq_notify((int)q, &ev), 0);
	UT_EXPECT_EQ(sys_mq_notify((int)q, &ev), -EBUSY);
	siginfo_t info;
	UT_EXPECT_EQ(send((int)q, "m1", 0), 0);
	memset(&info, 0, sizeof info);
	UT_EXPECT_EQ(take_signal(SIGUSR1, &info), SIGUSR1);
	UT_EXPECT_EQ(info.si_code, SI_MESGQ);
	UT_EXPECT_EQ(info._sifields._rt._sigval.sival_int, 1234);
	UT_EXPECT_EQ(info._sifields._rt._pid, sys_getpid());
	/* The registration went with the signal. */
	char buf[8];
	UT_EXPECT_EQ(sys_mq_timedreceive((int)q, buf, sizeof buf, 0, 0), 2);
	UT_EXPECT_EQ(send((int)q, "m2", 0), 0);
	UT_EXPECT_EQ(take_signal(SIGUSR1, &info), -EAGAIN);
	UT_EXPECT_EQ(sys_mq_timedreceive((int)q, buf, sizeof buf, 0, 0), 2);
	/* Only a send into an empty queue fires it. */
	UT_EXPECT_EQ(send((int)q, "m3", 0), 0);
	UT_EXPECT_EQ(sys_mq_notify((int)q, &ev), 0);
	UT_EXPECT_EQ(send((int)q, "m4", 0), 0);
	UT_EXPECT_EQ(take_signal(SIGUSR1, &info), -EAGAIN);
	/* Removing it by hand, and the kinds and signals refused. */
	UT_EXPECT_EQ(sys_mq_notify((int)q, 0), 0);
	UT_EXPECT_EQ(sys_mq_notify((int)q, &ev), 0);
	UT_EXPECT_EQ(sys_mq_notify((int)q, 0), 0);
	struct sigevent bad = ev;
	bad.sigev_notify = 3;
	UT_EXPECT_EQ(sys_mq_notify((int)q, &bad), -EINVAL);
	bad = ev;
	bad.sigev_signo = 65;
	UT_EXPECT_EQ(sys_mq_notify((int)q, &bad), -EINVAL);
	bad.sigev_signo = -1;
	UT_EXPECT_EQ(sys_mq_notify((int)q, &bad), -EINVAL);
	sys_rt_sigprocmask(SIG_SETMASK, &old, 0);
	sys_close((int)q);
	sys_mq_unlink("notify");
}

/* The netlink kind sends the registrant's cookie to its socket, the last
 * byte telling why: 1 a message arrived, 2 the registration went. */
UTEST(netlink_notification_sends_the_cookie)
{
	long q = make_queue("netlink", 4, 8, 0);
	UT_ASSERT(q >= 0);
	long s = sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
	UT_ASSERT(s >= 0);
	static unsigned char cookie[MQ_COOKIE_LEN];
	memset(cookie, 0xab, sizeof cookie);
	struct sigevent ev;
	memset(&ev, 0, sizeof ev);
	ev.sigev_notify = MQ_NOTIFY_NETLINK;
	ev.sigev_signo = (int)s;
	ev.sigev_value.sival_ptr = cookie;
	unsigned char got[64];

	UT_EXPECT_EQ(sys_mq_notify((int)q, &ev), 0);
	UT_EXPECT_EQ(sys_mq_notify((int)q, &ev), -EBUSY);
	UT_EXPECT_EQ(send((int)q, "x", 0), 0);
	memset(got, 0, sizeof got);
	UT_EXPECT_EQ(sys_recv((int)s, got, sizeof got, MSG_DONTWAIT), MQ_COOKIE_LEN);
	UT_EXPECT_EQ(got[0], 0xab);
	UT_EXPECT_EQ(got[MQ_COOKIE_LEN - 1], MQ_COOKIE_WOKEN);
	/* Only one cookie went (the refused registration's was dropped). */
	UT_EXPECT_EQ(sys_recv((int)s, got, sizeof got, MSG_DONTWAIT), -EAGAIN);

	/* Removed by hand, and by the owner's close. */
	UT_EXPECT_EQ(sys_mq_notify((int)q, &ev), 0);
	UT_EXPECT_EQ(sys_mq_notify((int)q, 0), 0);
	UT_EXPECT_EQ(sys_recv((int)s, got, sizeof got, MSG_DONTWAIT), MQ_COOKIE_LEN);
	UT_EXPECT_EQ(got[MQ_COOKIE_LEN - 1], MQ_COOKIE_REMOVED);
	UT_EXPECT_EQ(sys_mq_notify((int)q, &ev), 0);
	sys_close((int)q);
	UT_EXPECT_EQ(sys_recv((int)s, got, sizeof got, MSG_DONTWAIT), MQ_COOKIE_LEN);
	UT_EXPECT_EQ(got[MQ_COOKIE_LEN - 1], MQ_COOKIE_REMOVED);

	/* A descriptor that is no netlink socket, none at all, an unreadable
	 * cookie. */
	q = sys_mq_open("netlink", O_RDWR, 0, 0);
	UT_ASSERT(q >= 0);
	ev.sigev_signo = (int)q;
	UT_EXPECT_EQ(sys_mq_notify((int)q, &ev), -ENOTSOCK);
	ev.sigev_signo = 999;
	UT_EXPECT_EQ(sys_mq_notify((int)q, &ev), -EBADF);
	ev.sigev_signo = (int)s;
	ev.sigev_value.sival_ptr = (void *)16;
	UT_EXPECT_EQ(sys_mq_notify((int)q, &ev), -EFAULT);
	sys_close((int)s);
	sys_close((int)q);
	sys_mq_unlink("netlink");
}

/* Another task closing its descriptor leaves the registration alone; the
 * registrant closing one of its own removes it. */
UTEST(registration_goes_with_the_owners_close)
{
	long q = make_queue("owner", 4, 8, 0);
	UT_ASSERT(q >= 0);
	struct sigevent ev;
	memset(&ev, 0, sizeof ev);
	ev.sigev_notify = SIGEV_NONE;
	UT_EXPECT_EQ(sys_mq_notify((int)q, &ev), 0);
	long pid = sys_fork();
	if (pid == 0) {
		/* Not the owner: asking to remove changes nothing. */
		long r = sys_mq_notify((int)q, 0);
		sys_close((int)q);
		sys_exit(r == 0 ? 0 : 1);
	}
	UT_EXPECT_EQ(reap(pid), 0);
	UT_EXPECT_EQ(sys_mq_notify((int)q, &ev), -EBUSY);
	long dup = sys_dup((int)q);
	UT_ASSERT(dup >= 0);
	sys_close((int)dup);
	UT_EXPECT_EQ(sys_mq_notify((int)q, &ev), 0);
	sys_close((int)q);
	sys_mq_unlink("owner");
}

/* A receiver asleep on an empty queue gets the message straight from the
 * sender; a sender asleep on a full one gets in when a receive makes
 * room. */
UTEST(sleepers_are_served_across_processes)
{
	long q = make_queue("sleepers", 1, 8, 0);
	UT_ASSERT(q >= 0);
	long pid = sys_fork();
	if (pid == 0) {
		/* Let the parent fall asleep on the empty queue first. */
		for (int i = 0; i < 20; i++)
			syscall0(__NR_sched_yield);
		/* The second and third fill the queue, the third sleeps until
		 * the parent makes room. */
		if (send((int)q, "ping", 7) || send((int)q, "one", 0) || send((int)q, "two", 0))
			sys_exit(1);
		sys_exit(0);
	}
	static const char *const want[] = {"ping", "one", "two"};
	for (int i = 0; i < 3; i++) {
		char buf[8];
		unsigned int prio = 99;
		memset(buf, 0, sizeof buf);
		UT_EXPECT_EQ(sys_mq_timedreceive((int)q, buf, sizeof buf, &prio, 0), (long)strlen(want[i]));
		UT_EXPECT_STREQ(buf, want[i]);
		UT_EXPECT_EQ(prio, i ? 0 : 7);
	}
	UT_EXPECT_EQ(reap(pid), 0);
	sys_close((int)q);
	sys_mq_unlink("sleepers");
}

UTEST(unlinked_queue_lives_while_open)
{
	long q = make_queue("unlinked", 2, 8, 0);
	UT_ASSERT(q >= 0);
	UT_EXPECT_EQ(sys_mq_unlink("unlinked"), 0);
	UT_EXPECT_EQ(sys_mq_open("unlinked", O_RDWR, 0, 0), -ENOENT);
	UT_EXPECT_EQ(send((int)q, "kept", 0), 0);
	char buf[8];
	UT_EXPECT_EQ(sys_mq_timedreceive((int)q, buf, sizeof buf, 0, 0), 4);
	sys_close((int)q);
}

/* The instance mounted by hand shows the namespace's queues as files. */
UTEST(mounted_instance_lists_and_removes_queues)
{
	sys_mkdirat(AT_FDCWD, "/mq", 0755);
	UT_ASSERT(sys_mount("none", "/mq", "mqueue", 0, 0) == 0);
	long q = make_queue("listed", 2, 8, 0);
	UT_ASSERT(q >= 0);
	long fd = sys_openat(AT_FDCWD, "/mq/listed", O_RDONLY, 0);
	UT_EXPECT(fd >= 0);
	memset(text, 0, sizeof text);
	UT_EXPECT_EQ(sys_read((int)fd, text, sizeof text), 60);
	sys_close((int)fd);
	/* open(2) makes a queue of the default size. */
	fd = sys_openat(AT_FDCWD, "/mq/byopen", O_RDWR | O_CREAT, 0600);
	UT_EXPECT(fd >= 0);
	struct mq_attr a;
	UT_EXPECT_EQ(sys_mq_getsetattr((int)fd, 0, &a), 0);
	UT_EXPECT_EQ(a.mq_maxmsg, 10);
	sys_close((int)fd);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/mq/listed", 0), 0);
	UT_EXPECT_EQ(sys_mq_open("listed", O_RDWR, 0, 0), -ENOENT);
	UT_EXPECT_EQ(sys_mq_unlink("byopen"), 0);
	sys_close((int)q);
	syscall2(__NR_umount, (long)"/mq", 0);
}

UTEST(fs_mqueue_sysctls)
{
	UT_ASSERT(utest_mount_proc());
	static const struct {
		const char *path, *value;
		long expect;
	} cases[] = {
		{"/proc/sys/fs/mqueue/msg_max", "65536", 5},
		{"/proc/sys/fs/mqueue/msg_max", "65537", -EINVAL},
		{"/proc/sys/fs/mqueue/msg_max", "0", -EINVAL},
		{"/proc/sys/fs/mqueue/msgsize_max", "127", -EINVAL},
		{"/proc/sys/fs/mqueue/msgsize_max", "16777217", -EINVAL},
		{"/proc/sys/fs/mqueue/msg_default", "20", 2},
	};
	long pid = sys_fork();
	if (pid == 0) {
		/* A namespace of its own, so the writes stay there. */
		if (sys_unshare(CLONE_NEWIPC))
			sys_exit(1);
		for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++)
			if (write_file(cases[i].path, cases[i].value) != cases[i].expect)
				sys_exit(10 + (int)i);
		if (read_file("/proc/sys/fs/mqueue/msg_max") < 0 || strcmp(text, "65536\n"))
			sys_exit(2);
		/* The default above the maximum: the smaller counts. */
		if (write_file("/proc/sys/fs/mqueue/msg_max", "10") != 2)
			sys_exit(3);
		long q = sys_mq_open("sysctl", O_RDWR | O_CREAT, 0600, 0);
		struct mq_attr a;
		if (q < 0 || sys_mq_getsetattr((int)q, 0, &a) || a.mq_maxmsg != 10)
			sys_exit(4);
		sys_exit(0);
	}
	UT_EXPECT_EQ(reap(pid), 0);
	UT_EXPECT_EQ(read_file("/proc/sys/fs/mqueue/msg_max"), 3);
	UT_EXPECT_STREQ(text, "10\n");
	UT_EXPECT_EQ(read_file("/proc/sys/fs/mqueue/msg_default"), 3);
	UT_EXPECT_STREQ(text, "10\n");
	UT_EXPECT(read_file("/proc/sys/fs/mqueue/queues_max") > 0);
	UT_EXPECT_STREQ(text, "256\n");
	UT_EXPECT(read_file("/proc/sys/fs/mqueue/msgsize_default") > 0);
	UT_EXPECT_STREQ(text, "8192\n");
}

/* A refused "sem" write leaves all four limits as they were. */
UTEST(sem_sysctl_is_written_whole_or_not_at_all)
{
	UT_ASSERT(utest_mount_proc());
	long pid = sys_fork();
	if (pid == 0) {
		if (sys_unshare(CLONE_NEWIPC))
			sys_exit(1);
		if (write_file("/proc/sys/kernel/sem", "250 32000 32 40000") != -ERANGE)
			sys_exit(2);
		if (read_file("/proc/sys/kernel/sem") < 0 || strcmp(text, "32000\t1024000000\t500\t32000\n"))
			sys_exit(3);
		if (write_file("/proc/sys/kernel/sem", "250 32000 32 -1") != -ERANGE)
			sys_exit(4);
		if (write_file("/proc/sys/kernel/sem", "250 32000 32 128") != 16)
			sys_exit(5);
		if (read_file("/proc/sys/kernel/sem") < 0 || strcmp(text, "250\t32000\t32\t128\n"))
			sys_exit(6);
		sys_exit(0);
	}
	UT_EXPECT_EQ(reap(pid), 0);
	/* The child's namespace had its own. */
	UT_EXPECT(read_file("/proc/sys/kernel/sem") > 0);
	UT_EXPECT_STREQ(text, "32000\t1024000000\t500\t32000\n");
}

UTEST(kernel_ipc_sysctls)
{
	UT_ASSERT(utest_mount_proc());
	static const struct {
		const char *name, *value;
	} defaults[] = {
		{"shmmax", "4278190079\n"}, {"shmall", "4278190079\n"}, {"shmmni", "4096\n"},
		{"shm_rmid_forced", "0\n"}, {"msgmax", "8192\n"},	{"msgmni", "32000\n"},
		{"msgmnb", "16384\n"},	    {"auto_msgmni", "0\n"},
	};
	for (unsigned int i = 0; i < sizeof defaults / sizeof defaults[0]; i++) {
		char path[64];
		user_snprintf(path, sizeof path, "/proc/sys/kernel/%s", defaults[i].name);
		UT_EXPECT(read_file(path) > 0);
		UT_EXPECT_STREQ(text, defaults[i].value);
	}
	long pid = sys_fork();
	if (pid == 0) {
		if (sys_unshare(CLONE_NEWIPC))
			sys_exit(1);
		if (write_file("/proc/sys/kernel/msgmni", "32769") != -EINVAL)
			sys_exit(2);
		if (write_file("/proc/sys/kernel/msgmni", "32768") != 5)
			sys_exit(3);
		if (write_file("/proc/sys/kernel/shm_rmid_forced", "2") != -EINVAL)
			sys_exit(4);
		/* Writing it is accepted, and changes nothing. */
		if (write_file("/proc/sys/kernel/auto_msgmni", "1") != 1 ||
		    read_file("/proc/sys/kernel/auto_msgmni") < 0 || strcmp(text, "0\n"))
			sys_exit(5);
		sys_exit(0);
	}
	UT_EXPECT_EQ(reap(pid), 0);
	UT_EXPECT(read_file("/proc/sys/kernel/msgmni") > 0);
	UT_EXPECT_STREQ(text, "32000\n");
}

/* A new IPC namespace has its own queues: the parent's are not there, and
 * the child's go with its namespace. */
UTEST(namespaces_isolate_queues)
{
	long q = make_queue("isolated", 2, 8, 0);
	UT_ASSERT(q >= 0);
	UT_EXPECT_EQ(send((int)q, "parent", 0), 0);
	long pid = sys_fork();
	if (pid == 0) {
		if (sys_unshare(CLONE_NEWIPC))
			sys_exit(1);
		if (sys_mq_open("isolated", O_RDWR, 0, 0) != -ENOENT)
			sys_exit(2);
		long mine = make_queue("isolated", 4, 16, 0);
		if (mine < 0 || send((int)mine, "child", 0))
			sys_exit(3);
		/* The descriptor from before still reaches the parent's. */
		struct mq_attr a;
		if (sys_mq_getsetattr((int)q, 0, &a) || a.mq_maxmsg != 2 || a.mq_curmsgs != 1)
			sys_exit(4);
		sys_exit(0);
	}
	UT_EXPECT_EQ(reap(pid), 0);
	long again = sys_mq_open("isolated", O_RDWR, 0, 0);
	UT_ASSERT(again >= 0);
	struct mq_attr a;
	UT_EXPECT_EQ(sys_mq_getsetattr((int)again, 0, &a), 0);
	UT_EXPECT_EQ(a.mq_maxmsg, 2);
	UT_EXPECT_EQ(a.mq_curmsgs, 1);
	sys_close((int)again);
	sys_close((int)q);
	sys_mq_unlink("isolated");
	/* The namespace files tell the two apart. */
	UT_ASSERT(utest_mount_proc());
	char before[64], after[64];
	memset(before, 0, sizeof before);
	memset(after, 0, sizeof after);
	UT_EXPECT(syscall3(__NR_readlink, (long)"/proc/self/ns/ipc", (long)before, sizeof before - 1) > 0);
	UT_EXPECT_STREQ(before, "ipc:[4026531839]");
	pid = sys_fork();
	if (pid == 0) {
		if (sys_unshare(CLONE_NEWIPC))
			sys_exit(1);
		syscall3(__NR_readlink, (long)"/proc/self/ns/ipc", (long)after, sizeof after - 1);
		sys_exit(strcmp(after, before) && !strncmp(after, "ipc:[", 5) ? 0 : 2);
	}
	UT_EXPECT_EQ(reap(pid), 0);
}

/* The per-user limit of IPC namespaces refuses the next one. */
UTEST(namespace_count_is_limited_per_user)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(read_file("/proc/sys/user/max_ipc_namespaces") > 0);
	char old[32];
	strcpy(old, text);
	UT_ASSERT(write_file("/proc/sys/user/max_ipc_namespaces", "0") == 1);
	long pid = sys_fork();
	if (pid == 0)
		sys_exit(sys_unshare(CLONE_NEWIPC) == -ENOSPC ? 0 : 1);
	UT_EXPECT_EQ(reap(pid), 0);
	UT_EXPECT(write_file("/proc/sys/user/max_ipc_namespaces", old) > 0);
	pid = sys_fork();
	if (pid == 0)
		sys_exit(sys_unshare(CLONE_NEWIPC) == 0 ? 0 : 1);
	UT_EXPECT_EQ(reap(pid), 0);
}

/* setns back into the first namespace through its file. */
UTEST(setns_joins_a_namespace)
{
	UT_ASSERT(utest_mount_proc());
	long q = make_queue("joined", 2, 8, 0);
	UT_ASSERT(q >= 0);
	long pid = sys_fork();
	if (pid == 0) {
		long nsfd = sys_openat(AT_FDCWD, "/proc/self/ns/ipc", O_RDONLY, 0);
		if (nsfd < 0 || sys_unshare(CLONE_NEWIPC))
			sys_exit(1);
		if (sys_mq_open("joined", O_RDWR, 0, 0) != -ENOENT)
			sys_exit(2);
		if (sys_setns((int)nsfd, CLONE_NEWIPC))
			sys_exit(3);
		long r = sys_mq_open("joined", O_RDWR, 0, 0);
		sys_exit(r >= 0 ? 0 : 4);
	}
	UT_EXPECT_EQ(reap(pid), 0);
	/* Without CAP_SYS_ADMIN joining is refused. */
	pid = sys_fork();
	if (pid == 0) {
		long nsfd = sys_openat(AT_FDCWD, "/proc/self/ns/ipc", O_RDONLY, 0);
		if (nsfd < 0 || sys_unshare(CLONE_NEWIPC) || sys_setresuid(1000, 1000, 1000))
			sys_exit(1);
		sys_exit(sys_setns((int)nsfd, CLONE_NEWIPC) == -EPERM ? 0 : 2);
	}
	UT_EXPECT_EQ(reap(pid), 0);
	sys_close((int)q);
	sys_mq_unlink("joined");
}
