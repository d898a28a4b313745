// Splicing through descriptors: page-cache pages in a pipe are never
// written into, pipe-to-pipe moves and shares buffers without making them
// mergeable, tee keeps packet boundaries and the input's data, vmsplice
// drains into user memory, and every refusal has its exact error with
// nothing moved.
#include "ovtest.h"
#include "splice_fixture.h"
#include "../arch/arm/lib/user_window.h"

#include <ovrin/errno.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>

namespace {

using splice_test::rfs;

const char text[] = "The quick brown fox jumps over the lazy dog.";

long splice(long in, loff_t *off_in, long out, loff_t *off_out, size_t len, unsigned int flags)
{
	return sys_splice(int(in), off_in ? ovtest_user(off_in) : user_ptr<loff_t>(), int(out),
			  off_out ? ovtest_user(off_out) : user_ptr<loff_t>(), len, flags);
}

long write(long fd, const char *buf, size_t len)
{
	return sys_write(unsigned(fd), ovtest_user(buf), len);
}

long read(long fd, char *buf, size_t len)
{
	return sys_read(unsigned(fd), ovtest_user(buf), len);
}

} // namespace

OVTEST(splice, file_pages_in_a_pipe_are_never_written_into)
{
	rfs r;
	long fd = r.open(r.file("data", text));
	long p[2];
	rfs::pipe(p);
	ASSERT_TRUE(fd >= 0);
	// From an offset: the file position stays, the offset moves.
	loff_t off = 4;
	ASSERT_EQ(splice(fd, &off, p[1], nullptr, 5, 0), 5L);
	EXPECT_EQ(off, 9);
	EXPECT_EQ(rfs::file_of(fd)->f_pos, 0);
	struct pipe_inode_info *pipe = rfs::pipe_of(p[0]);
	ASSERT_EQ(pipe->head - pipe->tail, 1u);
	EXPECT_TRUE(rfs::buf(pipe, 0)->ops == &page_cache_pipe_buf_ops);
	EXPECT_EQ(rfs::buf(pipe, 0)->flags, 0u);
	// A write after it takes a slot of its own.
	EXPECT_EQ(write(p[1], "XYZ", 3), 3L);
	EXPECT_EQ(pipe->head - pipe->tail, 2u);
	char buf[64] = {};
	EXPECT_EQ(rfs::pread(fd, buf, sizeof buf, 0), long(sizeof text - 1));
	EXPECT_EQ(memcmp(buf, text, sizeof text - 1), 0);
	memset(buf, 0, sizeof buf);
	EXPECT_EQ(read(p[0], buf, sizeof buf), 8L);
	EXPECT_EQ(memcmp(buf, "quickXYZ", 8), 0);
	// From the file position: it moves; then the pipe drains into a file.
	EXPECT_EQ(splice(fd, nullptr, p[1], nullptr, 9, 0), 9L);
	EXPECT_EQ(rfs::file_of(fd)->f_pos, 9);
	long out = r.open(r.file("out", "0123456789"));
	loff_t at = 2;
	EXPECT_EQ(splice(p[0], nullptr, out, &at, 100, SPLICE_F_NONBLOCK), 9L);
	EXPECT_EQ(at, 11);
	EXPECT_EQ(rfs::pread(out, buf, sizeof buf, 0), 11L);
	EXPECT_EQ(memcmp(buf, "01The quick", 11), 0);
	EXPECT_EQ(rfs::pread(fd, buf, sizeof buf, 0), long(sizeof text - 1));
	EXPECT_EQ(memcmp(buf, text, sizeof text - 1), 0);
}

OVTEST(splice, refusals_move_nothing)
{
	rfs r;
	struct dentry *d = r.file("data", text);
	long rw = r.open(d), ro = r.open(d, O_RDONLY), wo = r.open(d, O_WRONLY);
	long app = r.open(r.file("log", "x"), O_WRONLY | O_APPEND);
	long p[2], q[2];
	rfs::pipe(p);
	rfs::pipe(q, O_NONBLOCK);
	ASSERT_EQ(write(p[1], "abc", 3), 3L);
	loff_t off = 0;
	const struct {
		const char *what;
		long got, expect;
	} cases[] = {
		{"len 0 before the flags", splice(ro, nullptr, p[1], nullptr, 0, 0x100), 0},
		{"unknown flag", splice(ro, nullptr, p[1], nullptr, 4, 0x10), -EINVAL},
		{"closed input", splice(40, nullptr, p[1], nullptr, 4, 0), -EBADF},
		{"closed output", splice(ro, nullptr, 40, nullptr, 4, 0), -EBADF},
		{"write-only input", splice(wo, nullptr, p[1], nullptr, 4, 0), -EBADF},
		{"read end as output", splice(ro, nullptr, p[0], nullptr, 4, 0), -EBADF},
		{"offset for the pipe end", splice(ro, nullptr, p[1], &off, 4, 0), -ESPIPE},
		{"offset for the input pipe", splice(p[0], &off, rw, nullptr, 4, 0), -ESPIPE},
		{"a pipe to itself", splice(p[0], nullptr, p[1], nullptr, 4, 0), -EINVAL},
		{"no pipe at all", splice(ro, nullptr, rw, nullptr, 4, 0), -EINVAL},
		{"into an append-only file", splice(p[0], nullptr, app, nullptr, 4, 0), -EINVAL},
		{"empty non-blocking pipe", splice(q[0], nullptr, rw, nullptr, 4, 0), -EAGAIN},
		{"tee: unknown flag before len 0", sys_tee(int(p[0]), int(q[1]), 0, 0x10), -EINVAL},
		{"tee: len 0", sys_tee(int(p[0]), int(q[1]), 0, 0), 0},
		{"tee: from a file", sys_tee(int(ro), int(q[1]), 4, 0), -EINVAL},
		{"tee: a pipe to itself", sys_tee(int(p[0]), int(p[1]), 4, 0), -EINVAL},
		{"tee: closed output", sys_tee(int(p[0]), 40, 4, 0), -EBADF},
		{"vmsplice: unknown flag", sys_vmsplice(int(p[1]), user_ptr<const struct iovec>(), 1, 0x10), -EINVAL},
		{"vmsplice: closed", sys_vmsplice(40, user_ptr<const struct iovec>(), 1, 0), -EBADF},
	};
	for (const auto &c : cases) {
		if (c.got != c.expect)
			ovtest_printf("  case: %s\n", c.what);
		EXPECT_EQ(c.got, c.expect);
	}
	// Nothing moved: the pipe holds its three bytes, the files are as made.
	EXPECT_EQ(rfs::pipe_of(p[0])->head - rfs::pipe_of(p[0])->tail, 1u);
	EXPECT_EQ(rfs::buf(rfs::pipe_of(p[0]), 0)->len, 3u);
	EXPECT_EQ(rfs::pipe_of(q[0])->head, rfs::pipe_of(q[0])->tail);
	EXPECT_EQ(off, 0);
	EXPECT_EQ(rfs::file_of(ro)->f_pos, 0);
	EXPECT_EQ(i_size_read(file_inode(rfs::file_of(app))), 1);
	EXPECT_EQ(i_size_read(file_inode(rfs::file_of(rw))), loff_t(sizeof text - 1));
}

OVTEST(splice, offsets_written_back_after_the_move)
{
	rfs r;
	long fd = r.open(r.file("data", text));
	long p[2];
	rfs::pipe(p);
	{
		user_window w;
		// A readable but not writable offset: the data moves, the caller
		// hears -EFAULT.
		memset(&backing[1][0], 0, sizeof(loff_t));
		auto ro_off = w.at<loff_t>(PG_RO, 0);
		EXPECT_EQ(sys_splice(int(fd), ro_off, int(p[1]), user_ptr<loff_t>(), 4, 0), long(-EFAULT));
		// An offset that cannot be read: nothing moves.
		EXPECT_EQ(sys_splice(int(fd), w.at<loff_t>(PG_HOLE, 0), int(p[1]), user_ptr<loff_t>(), 4, 0),
			  long(-EFAULT));
	}
	char buf[8] = {};
	EXPECT_EQ(read(p[0], buf, sizeof buf), 4L);
	EXPECT_EQ(memcmp(buf, "The ", 4), 0);
}

OVTEST(splice, pipe_to_pipe_moves_or_shares_buffers)
{
	rfs r;
	long a[2], b[2];
	rfs::pipe(a);
	rfs::pipe(b);
	static char page[4096];
	memset(page, 'p', sizeof page);
	ASSERT_EQ(write(a[1], page, sizeof page), 4096L);
	// Part of a buffer: shared, and the output's copy takes no merges.
	EXPECT_EQ(splice(a[0], nullptr, b[1], nullptr, 100, 0), 100L);
	struct pipe_inode_info *pa = rfs::pipe_of(a[0]), *pb = rfs::pipe_of(b[0]);
	EXPECT_EQ(rfs::buf(pa, 0)->len, 3996u);
	EXPECT_EQ(rfs::buf(pb, 0)->len, 100u);
	EXPECT_EQ(rfs::buf(pb, 0)->flags & PIPE_BUF_FLAG_CAN_MERGE, 0u);
	EXPECT_EQ(write(b[1], "x", 1), 1L);
	EXPECT_EQ(pb->head - pb->tail, 2u);
	// The rest: the whole buffer moves and the input is empty.
	EXPECT_EQ(splice(a[0], nullptr, b[1], nullptr, 5000, 0), 3996L);
	EXPECT_EQ(pa->head, pa->tail);
	EXPECT_EQ(pb->head - pb->tail, 3u);
	// No writer left on an empty input: the end of the data.
	sys_close(unsigned(a[1]));
	task_work_run();
	EXPECT_EQ(splice(a[0], nullptr, b[1], nullptr, 10, 0), 0L);
	// No reader on the output: -EPIPE and SIGPIPE.
	long c[2];
	rfs::pipe(c);
	ASSERT_EQ(write(c[1], "abc", 3), 3L);
	sys_close(unsigned(b[0]));
	task_work_run();
	flush_signals(current);
	// SIGPIPE is blocked so that it waits in the queue: unblocked, its
	// default action would mark the whole group as exiting.
	sigset_t blocked = current->blocked;
	sigaddset(&current->blocked, SIGPIPE);
	EXPECT_EQ(splice(c[0], nullptr, b[1], nullptr, 3, 0), long(-EPIPE));
	EXPECT_TRUE(sigismember(&current->signal->shared_pending.signal, SIGPIPE) ||
		    sigismember(&current->pending.signal, SIGPIPE));
	flush_signals(current);
	current->blocked = blocked;
	EXPECT_EQ(rfs::pipe_of(c[0])->head - rfs::pipe_of(c[0])->tail, 1u);
}

OVTEST(splice, tee_keeps_packets_and_the_input)
{
	rfs r;
	long a[2], b[2], c[2];
	rfs::pipe(a, O_DIRECT);
	rfs::pipe(b);
	rfs::pipe(c);
	ASSERT_EQ(write(a[1], "one", 3), 3L);
	ASSERT_EQ(write(a[1], "three", 5), 5L);
	EXPECT_EQ(sys_tee(int(a[0]), int(b[1]), 100, 0), 8L);
	// Cut to len: the second packet is not reached.
	EXPECT_EQ(sys_tee(int(a[0]), int(c[1]), 2, 0), 2L);
	struct pipe_inode_info *pb = rfs::pipe_of(b[0]);
	ASSERT_EQ(pb->head - pb->tail, 2u);
	for (unsigned int k = 0; k < 2; k++) {
		EXPECT_EQ(rfs::buf(pb, k)->flags & PIPE_BUF_FLAG_PACKET, u32(PIPE_BUF_FLAG_PACKET));
		EXPECT_EQ(rfs::buf(pb, k)->flags & (PIPE_BUF_FLAG_CAN_MERGE | PIPE_BUF_FLAG_GIFT), 0u);
	}
	// Each read of the output takes one packet; the input still has both.
	const struct {
		long fd;
		const char *expect;
	} reads[] = {{b[0], "one"}, {b[0], "three"}, {c[0], "on"}, {a[0], "one"}, {a[0], "three"}};
	for (const auto &rd : reads) {
		char buf[16] = {};
		EXPECT_EQ(read(rd.fd, buf, sizeof buf), long(strlen(rd.expect)));
		EXPECT_EQ(strcmp(buf, rd.expect), 0);
	}
}

OVTEST(splice, vmsplice_drains_into_user_memory)
{
	rfs r;
	long p[2];
	rfs::pipe(p);
	ASSERT_EQ(write(p[1], "hello world", 11), 11L);
	char x[6] = {}, y[4] = {};
	struct iovec iov[2] = {{ovtest_user(x).cast<void>(), 5}, {ovtest_user(y).cast<void>(), 3}};
	EXPECT_EQ(sys_vmsplice(int(p[0]), ovtest_user(static_cast<const struct iovec *>(iov)), 2, 0), 8L);
	EXPECT_EQ(strcmp(x, "hello"), 0);
	EXPECT_EQ(strcmp(y, " wo"), 0);
	char rest[8] = {};
	EXPECT_EQ(read(p[0], rest, sizeof rest), 3L);
	EXPECT_EQ(strcmp(rest, "rld"), 0);
	// An empty vector asks nothing of the pipe.
	EXPECT_EQ(sys_vmsplice(int(p[0]), ovtest_user(static_cast<const struct iovec *>(iov)), 0, 0), 0L);
	// A file is no pipe.
	long fd = r.open(r.file("data", text));
	EXPECT_EQ(sys_vmsplice(int(fd), ovtest_user(static_cast<const struct iovec *>(iov)), 2, 0), long(-EBADF));
}
