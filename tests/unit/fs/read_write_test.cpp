// Reading and writing through descriptors on ofs: the access and range
// refusals and the order they come in, counts capped rather than refused,
// positions of the plain, positioned and vectored calls, the per-segment
// path stopping at a short transfer, the size limits, and a user buffer
// that faults half-way.
#include "ovtest.h"
#include "ofs.h"
#include "../arch/arm/lib/user_window.h"

#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/syscalls.h>
#include <ovrin/resource.h>
#include <ovrin/sched_signal.h>

namespace {

using ofs::session;

long preadv2(long fd, struct iovec *iov, int n, loff_t pos, int flags)
{
	return sys_preadv2(unsigned(fd), ovtest_user(static_cast<const struct iovec *>(iov)), unsigned(n),
			   static_cast<unsigned long>(u64(pos)), static_cast<unsigned long>(u64(pos) >> 32), flags);
}

} // namespace

OVTEST(read_write, refusals_table)
{
	session s;
	long rd = session::open("file", O_RDONLY), wr = session::open("file", O_WRONLY);
	long path = session::open("file", O_PATH), dir = session::open("dir", O_RDONLY);
	long loop = session::open("loop", O_RDWR);
	ASSERT_TRUE(rd >= 0 && wr >= 0 && path >= 0 && dir >= 0 && loop >= 0);
	char buf[16];
	auto ubuf = ovtest_user(buf);
	const struct {
		const char *what;
		long got, expect;
	} cases[] = {
		{"read of a write-only file", sys_read(unsigned(wr), ubuf, 4), -EBADF},
		{"write of a read-only file", sys_write(unsigned(rd), ubuf, 4), -EBADF},
		{"read of a path-only file", sys_read(unsigned(path), ubuf, 4), -EBADF},
		{"read of a closed descriptor", sys_read(40, ubuf, 4), -EBADF},
		{"read of a directory", sys_read(unsigned(dir), ubuf, 4), -EINVAL},
		// The offset is judged before the descriptor is looked up.
		{"pread at -1 of a closed descriptor", sys_pread64(40, ubuf, 4, -1), -EINVAL},
		{"pwrite at -1", sys_pwrite64(unsigned(wr), ubuf, 4, -1), -EINVAL},
		{"pread of a stream", sys_pread64(unsigned(loop), ubuf, 4, 0), -ESPIPE},
	};
	for (const auto &c : cases) {
		if (c.got != c.expect)
			ovtest_printf("  case: %s\n", c.what);
		EXPECT_EQ(c.got, c.expect);
	}
	struct iovec iov = {ubuf.cast<void>(), 4};
	EXPECT_EQ(preadv2(rd, &iov, 1, 0, 0x20), long(-EOPNOTSUPP));
	EXPECT_EQ(preadv2(rd, &iov, 1, 0, 0x8), long(-EOPNOTSUPP));    // no FM_NOWAIT
	EXPECT_EQ(preadv2(loop, &iov, 1, -1, 0x4), long(-EOPNOTSUPP)); // plain slots: only RW_HIPRI
	// Kernel reads need the iterator slot alone.
	char kbuf[16];
	loff_t pos = 0;
	EXPECT_EQ(kernel_read(session::file(loop), kbuf, sizeof(kbuf), &pos), -EINVAL);
	EXPECT_EQ(kernel_read(session::file(rd), kbuf, sizeof(kbuf), &pos), 11);
	EXPECT_EQ(pos, 11);
}

OVTEST(read_write, counts_capped_and_positions_moved)
{
	session s;
	long fd = session::open("file", O_RDWR);
	ASSERT_TRUE(fd >= 0);
	struct file *f = session::file(fd);
	char buf[32] = {};
	// A count negative as a signed size is reduced to the largest
	// transfer, not refused.
	EXPECT_EQ(sys_read(unsigned(fd), ovtest_user(buf), 0x80000000U), 11L);
	EXPECT_EQ(ofs::seen.last_read_count, size_t(MAX_IO_COUNT));
	EXPECT_EQ(f->f_pos, 11);
	EXPECT_EQ(sys_pread64(unsigned(fd), ovtest_user(buf), 5, 6), 5L);
	EXPECT_EQ(memcmp(buf, "world", 5), 0);
	EXPECT_EQ(f->f_pos, 11); // positioned calls leave it
	// preadv2 at -1 reads at the file position and moves it.
	f->f_pos = 2;
	struct iovec iov[2] = {{ovtest_user(buf).cast<void>(), 3}, {ovtest_user(buf + 3).cast<void>(), 2}};
	EXPECT_EQ(preadv2(fd, iov, 2, -1, 0), 5L);
	EXPECT_EQ(memcmp(buf, "llo w", 5), 0);
	EXPECT_EQ(f->f_pos, 7);
	// Empty vectors: nothing asked of the file.
	int reads = ofs::seen.reads;
	struct iovec empty[2] = {{ovtest_user(buf).cast<void>(), 0}, {ovtest_user(buf).cast<void>(), 0}};
	EXPECT_EQ(sys_readv(unsigned(fd), ovtest_user(static_cast<const struct iovec *>(empty)), 2), 0L);
	EXPECT_EQ(ofs::seen.reads, reads);
	// Writes move the position and the size.
	f->f_pos = 11;
	EXPECT_EQ(sys_write(unsigned(fd), ovtest_user("!!"), 2), 2L);
	EXPECT_EQ(i_size_read(file_inode(f)), 13);
	EXPECT_EQ(current->ioac.wchar > 0, true);
}

OVTEST(read_write, writev_stops_at_a_short_segment)
{
	session s;
	long fd = session::open("loop", O_WRONLY);
	ASSERT_TRUE(fd >= 0);
	const struct {
		size_t max;
		long expect;
		int calls;
	} cases[] = {{100, 10, 2}, {3, 3, 1}, {0, 0, 1}};
	char a[5] = "abcd", b[5] = "efgh";
	struct iovec iov[2] = {{ovtest_user(a).cast<void>(), 5}, {ovtest_user(b).cast<void>(), 5}};
	for (const auto &c : cases) {
		ofs::seen.loop_write_max = c.max;
		ofs::seen.writes = 0;
		EXPECT_EQ(sys_writev(unsigned(fd), ovtest_user(static_cast<const struct iovec *>(iov)), 2), c.expect);
		EXPECT_EQ(ofs::seen.writes, c.calls);
	}
	// Empty segments are stepped over without a call to the driver; they
	// neither end the transfer nor stall it.
	struct iovec gaps[4] = {{ovtest_user(a).cast<void>(), 0},
				{ovtest_user(a).cast<void>(), 5},
				{ovtest_user(b).cast<void>(), 0},
				{ovtest_user(b).cast<void>(), 5}};
	ofs::seen.loop_write_max = 100;
	ofs::seen.writes = 0;
	EXPECT_EQ(sys_writev(unsigned(fd), ovtest_user(static_cast<const struct iovec *>(gaps)), 4), 10L);
	EXPECT_EQ(ofs::seen.writes, 2);
	// Per-call flags other than RW_HIPRI need iterator operations.
	EXPECT_EQ(sys_pwritev2(unsigned(fd), ovtest_user(static_cast<const struct iovec *>(iov)), 2, ~0UL, ~0UL, 0x4),
		  long(-EOPNOTSUPP));
}

OVTEST(read_write, size_limits_and_sigxfsz)
{
	session s;
	long fd = session::open("file", O_WRONLY), big = session::open("file", O_WRONLY | O_LARGEFILE);
	ASSERT_TRUE(fd >= 0 && big >= 0);
	char buf[10] = "123456789";
	{
		ofs::rlimit_override fsize(RLIMIT_FSIZE, 100);
		struct task_struct *me = current;
		flush_signals(me);
		EXPECT_EQ(sys_pwrite64(unsigned(fd), ovtest_user(buf), 10, 95), 5L);
		EXPECT_FALSE(sigismember(&me->pending.signal, SIGXFSZ));
		EXPECT_EQ(sys_pwrite64(unsigned(fd), ovtest_user(buf), 10, 100), long(-EFBIG));
		EXPECT_TRUE(sigismember(&me->pending.signal, SIGXFSZ));
		flush_signals(me);
	}
	// Without O_LARGEFILE a file ends at 2^31 - 1.
	EXPECT_EQ(sys_pwrite64(unsigned(fd), ovtest_user(buf), 1, 0x7fffffff), long(-EFBIG));
	EXPECT_EQ(sys_pwrite64(unsigned(big), ovtest_user(buf), 1, 0x7fffffff), long(-ENOSPC));
}

OVTEST(read_write, buffer_faulting_half_way)
{
	session s;
	long fd = session::open("file", O_RDWR);
	ASSERT_TRUE(fd >= 0);
	struct file *f = session::file(fd);
	{
		user_window w;
		// Four bytes fit before the hole: those are moved and counted.
		auto edge = w.at<char>(PG_RW0, PAGE - 4);
		EXPECT_EQ(sys_read(unsigned(fd), edge, 11), 4L);
		EXPECT_EQ(f->f_pos, 4);
		f->f_pos = 0;
		memcpy(&backing[0][PAGE - 4], "WXYZ", 4);
		EXPECT_EQ(sys_write(unsigned(fd), edge, 11), 4L);
		EXPECT_EQ(f->f_pos, 4);
		// Nothing at all readable: -EFAULT, position kept.
		EXPECT_EQ(sys_read(unsigned(fd), w.at<char>(PG_HOLE, 0), 4), long(-EFAULT));
		EXPECT_EQ(sys_pread64(unsigned(fd), w.at<char>(PG_HOLE, 0), 4, 0), long(-EFAULT));
		EXPECT_EQ(f->f_pos, 4);
	}
	EXPECT_EQ(memcmp(ofs::find(2)->data, "WXYZo world", 11), 0);
	EXPECT_EQ(ofs::find(2)->size, 11U);
}
