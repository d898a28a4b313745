// Pipes: the ring's 16 slots, merged writes against packet mode, a write
// with no reader, FIONREAD, the size controls and the flags pipe2 refuses.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>

#include <asm/current.h>
#include <asm/memory.h>

namespace {

// Both ends of a new pipe, made with flags; closed when done.
struct pipe_ends {
	struct file *f[2] = {};
	int made;

	explicit pipe_ends(int flags)
	{
		static bool mounted;
		if (!mounted) {
			mounted = true;
			init_pipe_fs();
		}
		made = create_pipe_files(f, flags);
	}
	~pipe_ends()
	{
		for (struct file *file : f)
			if (file)
				__fput_sync(file);
	}
	struct pipe_inode_info *pipe() { return get_pipe_info(f[0], false); }

	ssize_t io(int end, char *buf, size_t len)
	{
		struct kvec kv = {buf, len};
		struct iov_iter iter;
		iov_iter_kvec(&iter, end ? WRITE : READ, &kv, 1, len);
		struct kiocb kiocb;
		init_sync_kiocb(&kiocb, f[end]);
		return end ? f[end]->f_op->write_iter(&kiocb, &iter) : f[end]->f_op->read_iter(&kiocb, &iter);
	}
	ssize_t write(const char *buf, size_t len) { return io(1, const_cast<char *>(buf), len); }
	ssize_t read(char *buf, size_t len) { return io(0, buf, len); }
};

char big[16 * PAGE_SIZE + 1];

} // namespace

OVTEST(pipe, sixteen_slots_then_one_byte_more_would_block)
{
	pipe_ends p(OPEN_NONBLOCK);
	ASSERT_EQ(p.made, 0);
	EXPECT_EQ(p.pipe()->max_usage, 16u);
	EXPECT_EQ(p.write(big, 16 * PAGE_SIZE), ssize_t(16 * PAGE_SIZE));
	EXPECT_EQ(p.write(big, 1), -EAGAIN);
	int queued = -1;
	EXPECT_EQ(p.f[0]->f_op->unlocked_ioctl(p.f[0], 0x541B, ovtest_user(&queued).addr()), 0);
	EXPECT_EQ(queued, int(16 * PAGE_SIZE));
	EXPECT_EQ(p.f[0]->f_op->unlocked_ioctl(p.f[0], 0x5401, 0), -ENOIOCTLCMD);

	// An empty pipe with a writer: a non-blocking read gets -EAGAIN.
	EXPECT_EQ(p.read(big, sizeof big), ssize_t(16 * PAGE_SIZE));
	EXPECT_EQ(p.read(big, 1), -EAGAIN);
}

OVTEST(pipe, writes_merge_unless_packet_mode)
{
	static const struct {
		int flags;
		unsigned int buffers;
		ssize_t first_read;
	} cases[] = {
		{0, 1, 20},
		{int(OPEN_DIRECT), 2, 10},
	};
	for (const auto &c : cases) {
		pipe_ends p(c.flags);
		ASSERT_EQ(p.made, 0);
		EXPECT_EQ(p.write("0123456789", 10), 10);
		EXPECT_EQ(p.write("abcdefghij", 10), 10);
		EXPECT_EQ(p.pipe()->head - p.pipe()->tail, c.buffers);
		char buf[100];
		EXPECT_EQ(p.read(buf, sizeof buf), c.first_read);
		EXPECT_EQ(memcmp(buf, "0123456789", 10), 0);
	}
}

OVTEST(pipe, no_reader_is_a_broken_pipe_no_writer_the_end)
{
	pipe_ends p(0);
	ASSERT_EQ(p.made, 0);
	EXPECT_EQ(p.write("x", 1), 1);
	__fput_sync(p.f[1]);
	p.f[1] = nullptr;
	char c;
	// What was written is still read, then the end of the file.
	EXPECT_EQ(p.read(&c, 1), 1);
	EXPECT_EQ(p.read(&c, 1), 0);

	pipe_ends q(0);
	ASSERT_EQ(q.made, 0);
	__fput_sync(q.f[0]);
	q.f[0] = nullptr;
	// SIGPIPE is blocked so that it waits in the queue: unblocked, its
	// default action would mark the whole group as exiting.
	sigset_t blocked = current->blocked;
	sigaddset(&current->blocked, SIGPIPE);
	EXPECT_EQ(q.write("x", 1), -EPIPE);
	// The caller also got SIGPIPE; take it back off.
	EXPECT_TRUE(sigismember(&current->signal->shared_pending.signal, SIGPIPE) ||
		    sigismember(&current->pending.signal, SIGPIPE));
	flush_signals(current);
	current->blocked = blocked;
}

OVTEST(pipe, size_controls_round_and_refuse)
{
	pipe_ends p(OPEN_NONBLOCK);
	ASSERT_EQ(p.made, 0);
	static const struct {
		unsigned long arg;
		long result;
	} cases[] = {
		{1, 4096},
		{65537, 131072},
		{(1UL << 31) + 1, -EINVAL},
		{8192, 8192},
	};
	for (const auto &c : cases)
		EXPECT_EQ(pipe_fcntl(p.f[1], FCNTL_SET_PIPE_SIZE, c.arg), c.result);
	EXPECT_EQ(pipe_fcntl(p.f[0], FCNTL_GET_PIPE_SIZE, 0), 8192);
	EXPECT_EQ(pipe_fcntl(p.f[0], 1033, 0), -EINVAL);

	// Data held across a resize stays in order; shrinking below it fails.
	for (unsigned int i = 0; i < 2 * PAGE_SIZE; i++)
		big[i] = char(i / PAGE_SIZE + 'A');
	EXPECT_EQ(p.write(big, 2 * PAGE_SIZE), ssize_t(2 * PAGE_SIZE));
	EXPECT_EQ(pipe_fcntl(p.f[1], FCNTL_SET_PIPE_SIZE, 4096), -EBUSY);
	EXPECT_EQ(pipe_fcntl(p.f[1], FCNTL_SET_PIPE_SIZE, 4 * PAGE_SIZE), long(4 * PAGE_SIZE));
	char buf[2];
	EXPECT_EQ(p.read(buf, 1), 1);
	EXPECT_EQ(buf[0], 'A');
	EXPECT_EQ(p.read(big, sizeof big), ssize_t(2 * PAGE_SIZE - 1));
	EXPECT_EQ(big[PAGE_SIZE], 'B');
}

OVTEST(pipe, notification_pipes_are_not_built)
{
	pipe_ends p(int(OPEN_EXCLUSIVE));
	EXPECT_EQ(p.made, -ENOPKG);
}
