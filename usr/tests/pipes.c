/* Pipes between processes: a write with no reader left (-EPIPE and
 * SIGPIPE under each disposition), the end of data once the last writer
 * has gone, non-blocking reads and writes on an empty and a full pipe,
 * small writes that go in whole or not at all, and a stream of many
 * pages carried across fork intact and in order. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/ioctl.h>
#include <ovrin/poll.h>
#include <ovrin/signal.h>
#include <ovrin/stat.h>
#include <ovrin/wait.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define PAGE 4096
#define PIPE_BUF 4096
/* What a new pipe holds: sixteen pages. */
#define CAPACITY (16 * PAGE)

static long fcntl(int fd, unsigned int cmd, unsigned long arg)
{
	return syscall3(__NR_fcntl64, fd, cmd, arg);
}

static long set_fl(int fd, int flags)
{
	return fcntl(fd, F_SETFL, (unsigned long)flags);
}

static long readable(int fd)
{
	int n = -1;
	long r = sys_ioctl(fd, FIONREAD, (unsigned long)&n);
	return r ? r : n;
}

/* What poll reports for one descriptor, without waiting. */
static int poll_now(int fd)
{
	struct pollfd pfd = {fd, POLLIN | POLLOUT, 0};
	long r = syscall3(__NR_poll, __SC(&pfd), 1, 0);
	return r < 0 ? (int)r : pfd.revents;
}

static void close_pair(int p[2])
{
	sys_close(p[0]);
	sys_close(p[1]);
}

/* Reads exactly n bytes unless the data ends first; the count read. */
static long read_full(int fd, char *buf, long n)
{
	long got = 0, r;
	while (got < n && (r = sys_read(fd, buf + got, (unsigned long)(n - got))) > 0)
		got += r;
	return got;
}

static int wait_child(long child)
{
	int status = -1;
	if (child <= 0 || sys_wait4((int)child, &status, 0, 0) != child)
		return -1;
	return status;
}

static volatile int handled;

static void on_sigpipe(int sig)
{
	handled = sig;
}

enum disposition { DEFAULT, IGNORED, HANDLED, BLOCKED };

/* In a child: SIGPIPE set up as asked, the read end closed, one write.
 * Exits 0 when the write and the signal went as they must under that
 * disposition (the default one never gets to exit). */
static void write_to_a_pipe_without_reader(enum disposition how)
{
	struct sigaction sa = {SIG_DFL, 0, 0, {{0, 0}}};
	unsigned long pipe_set[2] = {1UL << (SIGPIPE - 1), 0}, pending[2] = {0, 0};
	if (how == IGNORED)
		sa.sa_handler = SIG_IGN;
	if (how == HANDLED)
		sa.sa_handler = on_sigpipe;
	if (sys_rt_sigaction(SIGPIPE, &sa, 0))
		sys_exit(10);
	if (how == BLOCKED && sys_rt_sigprocmask(SIG_BLOCK, pipe_set, 0))
		sys_exit(11);
	int p[2];
	if (sys_pipe2(p, 0))
		sys_exit(12);
	sys_close(p[0]);
	/* Nothing to write is no write at all: no error, no signal. */
	if (sys_write(p[1], "", 0) != 0)
		sys_exit(16);
	long r = sys_write(p[1], "lost", 4);
	if (r != -EPIPE)
		sys_exit(13);
	if (how == HANDLED && handled != SIGPIPE)
		sys_exit(14);
	if (how == BLOCKED && (syscall2(__NR_rt_sigpending, __SC(pending), 8) || !(pending[0] & pipe_set[0])))
		sys_exit(15);
	sys_exit(0);
}

UTEST(a_write_without_reader_is_epipe_and_sigpipe)
{
	static const struct {
		const char *what;
		enum disposition how;
		int killed;
	} cases[] = {
		{"default action", DEFAULT, 1},
		{"ignored", IGNORED, 0},
		{"caught", HANDLED, 0},
		{"blocked", BLOCKED, 0},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		long child = sys_fork();
		if (child == 0)
			write_to_a_pipe_without_reader(cases[i].how);
		int status = wait_child(child);
		int ok = cases[i].killed ? WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE : status == 0;
		if (!ok)
			utest_fail(__FILE__, __LINE__, cases[i].what, "wait status %#x", status);
	}
}

/* The reader leaves while a writer waits for room: the writer gets the
 * count of what went in before. */
UTEST(a_blocked_writer_learns_the_reader_left)
{
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	const long total = 2 * CAPACITY;
	long child = sys_fork();
	if (child == 0) {
		struct sigaction ign = {SIG_IGN, 0, 0, {{0, 0}}};
		sys_rt_sigaction(SIGPIPE, &ign, 0);
		sys_close(p[0]);
		static char big[2 * CAPACITY];
		long r = sys_write(p[1], big, (unsigned long)total);
		sys_exit(r >= PAGE && r < total ? 0 : 1);
	}
	sys_close(p[1]);
	static char buf[PAGE];
	UT_EXPECT_EQ(read_full(p[0], buf, PAGE), PAGE);
	sys_close(p[0]);
	UT_EXPECT_EQ(wait_child(child), 0);
}

UTEST(the_reader_sees_the_end_after_the_last_writer_closes)
{
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long second = sys_dup(p[1]);
	UT_ASSERT(second >= 0);
	char buf[16];
	UT_EXPECT_EQ(sys_write(p[1], "xy", 2), 2);
	sys_close(p[1]);
	/* One writer is left: the data, then nothing yet rather than the end. */
	UT_EXPECT_EQ(set_fl(p[0], O_NONBLOCK), 0);
	UT_EXPECT_EQ(sys_read(p[0], buf, sizeof buf), 2);
	UT_EXPECT_EQ(sys_read(p[0], buf, sizeof buf), -EAGAIN);
	/* A child holds the last copy, writes and exits: a blocking reader
	 * gets its bytes, then the end, as often as it asks. */
	UT_EXPECT_EQ(set_fl(p[0], 0), 0);
	long child = sys_fork();
	if (child == 0) {
		sys_write((int)second, "from child", 10);
		sys_exit(0);
	}
	sys_close((int)second);
	UT_EXPECT_EQ(read_full(p[0], buf, 10), 10);
	UT_EXPECT(!memcmp(buf, "from child", 10));
	UT_EXPECT_EQ(sys_read(p[0], buf, sizeof buf), 0);
	UT_EXPECT_EQ(sys_read(p[0], buf, sizeof buf), 0);
	UT_EXPECT_EQ(poll_now(p[0]), POLLHUP);
	UT_EXPECT_EQ(wait_child(child), 0);
	sys_close(p[0]);
}

/* A FIFO opened for reading before any writer came has not been hung up
 * on: poll shows nothing until a writer has come and gone, and shows the
 * hang-up no longer once another writer is there. */
UTEST(a_fifo_is_hung_up_only_once_a_writer_has_left)
{
	static const char fifo[] = "/tmp/pipes.fifo";
	UT_ASSERT(syscall4(__NR_mknodat, AT_FDCWD, (long)fifo, S_IFIFO | 0600, 0) == 0);
	long r = sys_openat(AT_FDCWD, fifo, O_RDONLY | O_NONBLOCK, 0);
	UT_ASSERT(r >= 0);
	UT_EXPECT_EQ(poll_now((int)r), 0);
	char c;
	UT_EXPECT_EQ(sys_read((int)r, &c, 1), 0);
	long w = sys_openat(AT_FDCWD, fifo, O_WRONLY | O_NONBLOCK, 0);
	UT_ASSERT(w >= 0);
	UT_EXPECT_EQ(poll_now((int)r), 0);
	UT_EXPECT_EQ(poll_now((int)w), POLLOUT);
	sys_close((int)w);
	UT_EXPECT_EQ(poll_now((int)r), POLLHUP);
	w = sys_openat(AT_FDCWD, fifo, O_WRONLY | O_NONBLOCK, 0);
	UT_ASSERT(w >= 0);
	UT_EXPECT_EQ(poll_now((int)r), 0);
	sys_close((int)w);
	sys_close((int)r);
	sys_unlinkat(AT_FDCWD, fifo, 0);
}

/* poll's view of each end: data and room, a reader gone, a writer gone. */
UTEST(poll_reports_each_end)
{
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	UT_EXPECT_EQ(poll_now(p[0]), 0);
	UT_EXPECT_EQ(poll_now(p[1]), POLLOUT);
	UT_EXPECT_EQ(sys_write(p[1], "z", 1), 1);
	UT_EXPECT_EQ(poll_now(p[0]), POLLIN);
	sys_close(p[1]);
	UT_EXPECT_EQ(poll_now(p[0]), POLLIN | POLLHUP);
	sys_close(p[0]);

	UT_ASSERT(sys_pipe2(p, 0) == 0);
	sys_close(p[0]);
	UT_EXPECT_EQ(poll_now(p[1]), POLLOUT | POLLERR);
	sys_close(p[1]);
}

static char stream[CAPACITY + 3 * PAGE];

static void fill_stream(void)
{
	for (unsigned int i = 0; i < sizeof stream; i++)
		stream[i] = (char)(i % 251);
}

UTEST(non_blocking_reads_and_writes)
{
	fill_stream();
	int p[2];
	UT_ASSERT(sys_pipe2(p, O_NONBLOCK) == 0);
	char buf[PAGE];
	UT_EXPECT_EQ(sys_read(p[0], buf, 1), -EAGAIN);
	/* More than fits: the write takes what fits and says how much. */
	UT_EXPECT_EQ(sys_write(p[1], stream, sizeof stream), CAPACITY);
	UT_EXPECT_EQ(readable(p[0]), CAPACITY);
	UT_EXPECT_EQ(sys_write(p[1], stream, 1), -EAGAIN);
	/* A page read makes room for a page, no more. */
	UT_EXPECT_EQ(read_full(p[0], buf, PAGE), PAGE);
	UT_EXPECT(!memcmp(buf, stream, PAGE));
	UT_EXPECT_EQ(sys_write(p[1], stream + CAPACITY, 2 * PAGE), PAGE);
	UT_EXPECT_EQ(sys_write(p[1], stream, 1), -EAGAIN);
	/* Everything comes out once, in order. */
	static char back[CAPACITY];
	UT_EXPECT_EQ(read_full(p[0], back, CAPACITY), CAPACITY);
	UT_EXPECT(!memcmp(back, stream + PAGE, CAPACITY));
	UT_EXPECT_EQ(sys_read(p[0], buf, 1), -EAGAIN);
	close_pair(p);
}

/* A write of at most PIPE_BUF bytes goes in whole or not at all. */
UTEST(small_writes_are_atomic)
{
	fill_stream();
	int p[2];
	UT_ASSERT(sys_pipe2(p, O_NONBLOCK) == 0);
	/* Fifteen full pages and one with 96 bytes of room. */
	const long held = CAPACITY - 96;
	UT_ASSERT(sys_write(p[1], stream, CAPACITY - PAGE) == CAPACITY - PAGE);
	UT_ASSERT(sys_write(p[1], stream + CAPACITY - PAGE, PAGE - 96) == PAGE - 96);
	UT_EXPECT_EQ(readable(p[0]), held);
	UT_EXPECT_EQ(sys_write(p[1], stream, 200), -EAGAIN);
	UT_EXPECT_EQ(sys_write(p[1], stream, PIPE_BUF), -EAGAIN);
	UT_EXPECT_EQ(readable(p[0]), held);
	UT_EXPECT_EQ(sys_write(p[1], stream + held, 96), 96);
	static char back[CAPACITY];
	UT_EXPECT_EQ(read_full(p[0], back, CAPACITY), CAPACITY);
	UT_EXPECT(!memcmp(back, stream, CAPACITY));
	close_pair(p);

	/* Two writers of 512-byte records into one pipe: each record comes
	 * out whole, and each writer's in its order. */
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	enum { RECORD = 512, RECORDS = 96 };
	long children[2];
	for (int w = 0; w < 2; w++) {
		children[w] = sys_fork();
		if (children[w] == 0) {
			char rec[RECORD];
			for (int n = 0; n < RECORDS; n++) {
				memset(rec, 'a' + w, RECORD);
				rec[0] = (char)n;
				if (sys_write(p[1], rec, RECORD) != RECORD)
					sys_exit(1);
			}
			sys_exit(0);
		}
	}
	sys_close(p[1]);
	int next[2] = {0, 0}, whole = 1;
	char rec[RECORD];
	while (read_full(p[0], rec, RECORD) == RECORD) {
		int w = rec[1] - 'a';
		if (w < 0 || w > 1 || rec[0] != (char)next[w]) {
			whole = 0;
			break;
		}
		for (int i = 1; i < RECORD; i++)
			whole &= rec[i] == rec[1];
		next[w]++;
	}
	UT_EXPECT(whole);
	UT_EXPECT_EQ(next[0], RECORDS);
	UT_EXPECT_EQ(next[1], RECORDS);
	UT_EXPECT_EQ(wait_child(children[0]), 0);
	UT_EXPECT_EQ(wait_child(children[1]), 0);
	sys_close(p[0]);
}

/* The capacity changes with the bytes inside kept in order, also when
 * they wrap round the end of the ring; a capacity that cannot hold them
 * is refused. */
UTEST(resizing_keeps_the_bytes)
{
	fill_stream();
	int p[2];
	UT_ASSERT(sys_pipe2(p, O_NONBLOCK) == 0);
	static char back[CAPACITY];
	UT_EXPECT_EQ(fcntl(p[0], F_GETPIPE_SZ, 0), CAPACITY);
	/* Fifteen pages in, fourteen out: the next three pages wrap. */
	UT_ASSERT(sys_write(p[1], stream, 15 * PAGE) == 15 * PAGE);
	UT_ASSERT(read_full(p[0], back, 14 * PAGE) == 14 * PAGE);
	UT_ASSERT(sys_write(p[1], stream + 15 * PAGE, 3 * PAGE) == 3 * PAGE);
	UT_EXPECT_EQ(fcntl(p[1], F_SETPIPE_SZ, 2 * PAGE), -EBUSY);
	UT_EXPECT_EQ(fcntl(p[1], F_SETPIPE_SZ, 5 * PAGE), 8 * PAGE);
	UT_EXPECT_EQ(fcntl(p[0], F_GETPIPE_SZ, 0), 8 * PAGE);
	UT_EXPECT_EQ(readable(p[0]), 4 * PAGE);
	UT_EXPECT_EQ(read_full(p[0], back, 5 * PAGE), 4 * PAGE);
	UT_EXPECT(!memcmp(back, stream + 14 * PAGE, 4 * PAGE));
	/* The smallest is a page, and holds a page. */
	UT_EXPECT_EQ(fcntl(p[1], F_SETPIPE_SZ, 0x80000001ul), -EINVAL);
	UT_EXPECT_EQ(fcntl(p[1], F_SETPIPE_SZ, 1), PAGE);
	UT_EXPECT_EQ(sys_write(p[1], stream, 2 * PAGE), PAGE);
	UT_EXPECT_EQ(read_full(p[0], back, 2 * PAGE), PAGE);
	UT_EXPECT(!memcmp(back, stream, PAGE));
	close_pair(p);
}

/* A pipe in packet mode keeps each write apart: a read takes at most one,
 * and what does not fit the reader's buffer is dropped. */
UTEST(packet_mode_keeps_writes_apart)
{
	int p[2];
	UT_ASSERT(sys_pipe2(p, O_DIRECT | O_NONBLOCK) == 0);
	UT_EXPECT_EQ(sys_write(p[1], "abc", 3), 3);
	UT_EXPECT_EQ(sys_write(p[1], "defg", 4), 4);
	char buf[16];
	UT_EXPECT_EQ(sys_read(p[0], buf, 2), 2);
	UT_EXPECT(!memcmp(buf, "ab", 2));
	UT_EXPECT_EQ(sys_read(p[0], buf, sizeof buf), 4);
	UT_EXPECT(!memcmp(buf, "defg", 4));
	UT_EXPECT_EQ(sys_read(p[0], buf, sizeof buf), -EAGAIN);
	close_pair(p);
}

/* A child writes several pipes' worth in uneven pieces; the parent reads
 * in other uneven pieces and gets every byte once, in order. */
UTEST(data_crosses_fork_whole_and_in_order)
{
	enum { TOTAL = 5 * CAPACITY + 123 };
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long child = sys_fork();
	if (child == 0) {
		sys_close(p[0]);
		static char out[7777];
		long sent = 0;
		while (sent < TOTAL) {
			long n = TOTAL - sent < (long)sizeof out ? TOTAL - sent : (long)sizeof out;
			for (long i = 0; i < n; i++)
				out[i] = (char)((sent + i) * 13 + (sent + i) / 4096);
			if (sys_write(p[1], out, (unsigned long)n) != n)
				sys_exit(1);
			sent += n;
		}
		sys_exit(0);
	}
	sys_close(p[1]);
	static char in[1000];
	long got = 0, r, bad = -1;
	while ((r = sys_read(p[0], in, sizeof in)) > 0) {
		for (long i = 0; i < r && bad < 0; i++)
			if (in[i] != (char)((got + i) * 13 + (got + i) / 4096))
				bad = got + i;
		got += r;
	}
	UT_EXPECT_EQ(r, 0);
	UT_EXPECT_EQ(got, TOTAL);
	UT_EXPECT_EQ(bad, -1);
	UT_EXPECT_EQ(wait_child(child), 0);
	sys_close(p[0]);
}
