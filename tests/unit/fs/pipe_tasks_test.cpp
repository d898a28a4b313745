// Pipes between two tasks (actors, kernel threads sharing the test's
// descriptors): a writer asleep on a full pipe woken by a read, a reader
// woken by the last writer's close, the FIFO open rendezvous and its
// non-blocking refusal, poll readiness and a poll woken by a write, and
// the per-user limits on pipe slots.
#include "ovtest.h"
#include "splice_fixture.h"
#include "../kernel/actors.h"

#include <ovrin/errno.h>
#include <ovrin/poll_types.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/epoll.h>

namespace {

using splice_test::rfs;

constexpr size_t PIPE_BYTES = PIPE_DEF_BUFFERS * PAGE_SIZE;

struct file *ends[2];
char big[PIPE_BYTES + 100];
char small[PAGE_SIZE];
ssize_t wrote, got;
struct path fifo;
struct file *opened[2];
long poll_result;
struct pollfd pfd;

ssize_t put(struct file *f, const char *buf, size_t len)
{
	return vfs_write(f, ovtest_user(buf), len, nullptr);
}

ssize_t take(struct file *f, char *buf, size_t len)
{
	return vfs_read(f, ovtest_user(buf), len, nullptr);
}

unsigned int queued(struct file *f)
{
	struct pipe_inode_info *pipe = get_pipe_info(f, false);
	return pipe->head - pipe->tail;
}

short poll_now(long fd, short events)
{
	struct pollfd one = {int(fd), events, 0};
	long n = sys_poll(ovtest_user(&one), 1, 0);
	return n < 0 ? short(n) : one.revents;
}

} // namespace

OVTEST(pipe_tasks, a_full_pipe_sleeps_the_writer_until_a_read)
{
	actors::scene s; // before the session: the actors are kernel threads
	rfs r;
	ASSERT_EQ(create_pipe_files(ends, 0), 0);
	wrote = got = 0;
	// 64 KiB fill the ring; the writer sleeps with the rest in hand.
	s.run(s.A, [] { wrote = put(ends[1], big, sizeof big); });
	EXPECT_TRUE(s.A.busy());
	EXPECT_EQ(queued(ends[0]), unsigned(PIPE_DEF_BUFFERS));
	// One page read makes room: the writer finishes.
	s.run(s.B, [] { got = take(ends[0], small, sizeof small); });
	EXPECT_EQ(got, ssize_t(PAGE_SIZE));
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(wrote, ssize_t(sizeof big));
	EXPECT_EQ(s.A.sleeps() >= 1, true);
	// Drain it; a reader of the empty pipe sleeps until the last writer
	// goes, then sees the end of the data.
	s.run(s.B, [] {
		while (take(ends[0], big, sizeof big) > 0 && queued(ends[0]))
			;
	});
	s.run(s.A, [] { got = take(ends[0], small, sizeof small); });
	EXPECT_TRUE(s.A.busy());
	__fput_sync(ends[1]);
	actors::settle();
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(got, 0);
	__fput_sync(ends[0]);
}

OVTEST(pipe_tasks, fifo_opens_wait_for_a_partner)
{
	actors::scene s;
	rfs r;
	fifo = r.m.path(r.make("fifo", S_IFIFO | 0666));
	// No reader: a non-blocking writer is refused, a non-blocking reader
	// is not.
	EXPECT_EQ(PTR_ERR(dentry_open(&fifo, O_WRONLY | O_NONBLOCK, current_cred())), long(-ENXIO));
	struct file *nb = dentry_open(&fifo, O_RDONLY | O_NONBLOCK, current_cred());
	ASSERT_TRUE(!IS_ERR(nb));
	__fput_sync(nb);
	opened[0] = opened[1] = nullptr;
	s.run(s.A, [] { opened[0] = dentry_open(&fifo, O_RDONLY, current_cred()); });
	EXPECT_TRUE(s.A.busy());
	s.run(s.B, [] { opened[1] = dentry_open(&fifo, O_WRONLY, current_cred()); });
	EXPECT_FALSE(s.A.busy());
	EXPECT_FALSE(s.B.busy());
	ASSERT_TRUE(!IS_ERR_OR_NULL(opened[0]) && !IS_ERR_OR_NULL(opened[1]));
	EXPECT_EQ(put(opened[1], "hi", 2), 2);
	char buf[4] = {};
	EXPECT_EQ(take(opened[0], buf, sizeof buf), 2);
	EXPECT_EQ(memcmp(buf, "hi", 2), 0);
	// With a reader present, a non-blocking writer opens.
	struct file *w = dentry_open(&fifo, O_WRONLY | O_NONBLOCK, current_cred());
	EXPECT_TRUE(!IS_ERR(w));
	if (!IS_ERR(w))
		__fput_sync(w);
	__fput_sync(opened[1]);
	__fput_sync(opened[0]);
}

OVTEST(pipe_tasks, poll_readiness_and_a_wake_up)
{
	actors::scene s;
	rfs r;
	long p[2];
	rfs::pipe(p);
	constexpr short IN = EPOLLIN | EPOLLRDNORM, OUT = EPOLLOUT | EPOLLWRNORM;
	EXPECT_EQ(poll_now(p[0], IN), 0);
	EXPECT_EQ(poll_now(p[1], OUT), OUT);
	// A poll of the empty read end sleeps until the other task writes.
	pfd = {int(p[0]), IN, 0};
	s.run(s.A, [] { poll_result = sys_poll(ovtest_user(&pfd), 1, -1); });
	EXPECT_TRUE(s.A.busy());
	ends[1] = rfs::file_of(p[1]);
	s.run(s.B, [] { wrote = put(ends[1], "x", 1); });
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(poll_result, 1);
	EXPECT_EQ(pfd.revents, IN);
	// A full pipe is not writable; no writer left reads as a hang-up, no
	// reader left as an error.
	static char fill[PIPE_BYTES];
	rfs::file_of(p[1])->f_flags |= O_NONBLOCK;
	while (sys_write(unsigned(p[1]), ovtest_user(static_cast<const char *>(fill)), sizeof fill) > 0)
		;
	EXPECT_EQ(poll_now(p[1], OUT), 0);
	sys_close(unsigned(p[1]));
	task_work_run();
	EXPECT_EQ(poll_now(p[0], IN) & EPOLLHUP, EPOLLHUP);
	long q[2];
	rfs::pipe(q);
	sys_close(unsigned(q[0]));
	task_work_run();
	EXPECT_EQ(poll_now(q[1], OUT), short(OUT | EPOLLERR));
}

OVTEST(pipe_tasks, per_user_slot_limits)
{
	rfs r;
	struct user_struct *user = current_cred()->user;
	unsigned long base = unsigned(atomic_long_read(&user->pipe_bufs));
	unsigned long soft = pipe_user_pages_soft, hard = pipe_user_pages_hard;
	pipe_user_pages_soft = base + PIPE_DEF_BUFFERS;
	pipe_user_pages_hard = base + PIPE_DEF_BUFFERS + 4;
	static long p[4][2];
	static int err;
	ramfs_test::as_user(1000, 1000, 0, [] {
		for (auto &fds : p) {
			int fd[2] = {-1, -1};
			err = do_pipe_flags(fd, 0);
			fds[0] = err ? err : fd[0];
			fds[1] = fd[1];
			if (err)
				break;
		}
	});
	// The first pipe is within the soft limit; above it an unprivileged
	// user gets two slots; above the hard limit none.
	EXPECT_EQ(rfs::pipe_of(p[0][0])->max_usage, unsigned(PIPE_DEF_BUFFERS));
	EXPECT_EQ(rfs::pipe_of(p[1][0])->max_usage, 2u);
	EXPECT_EQ(rfs::pipe_of(p[2][0])->max_usage, 2u);
	EXPECT_EQ(p[3][0], long(-ENFILE));
	// A privileged user is not held to them.
	long q[2];
	rfs::pipe(q);
	EXPECT_EQ(rfs::pipe_of(q[0])->max_usage, unsigned(PIPE_DEF_BUFFERS));
	pipe_user_pages_soft = soft;
	pipe_user_pages_hard = hard;
}
