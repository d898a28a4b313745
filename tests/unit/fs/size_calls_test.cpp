// Changing a file's size and allocation on ofs: truncate by name and by
// descriptor with their refusals in order, the 32-bit length rules, the
// set-id bits a truncation drops, and fallocate's mode rules before the
// file system sees the request.
#include "../image/image.h"
#include "ovtest.h"
#include "ofs.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/namei.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/falloc.h>

namespace {

using ofs::cwd_session;
using ofs::inode_of;
using ofs::session;

} // namespace

OVTEST(size_calls, truncate_by_name)
{
	cwd_session s;
	struct inode *file = inode_of("file");
	ASSERT_TRUE(file);
	const struct {
		const char *name;
		long long length;
		long expect;
	} cases[] = {
		{"file", 3, 0},		 {"link", 2, 0}, // the link is followed
		{"file", -1, -EINVAL},	 {"dir", 0, -EISDIR},	 {"fifo", 0, -EINVAL},
		{"missing", 0, -ENOENT}, {"file/", 0, -ENOTDIR},
	};
	for (const auto &c : cases) {
		long got = sys_truncate64(ovtest_user(c.name), c.length);
		if (got != c.expect)
			ovtest_printf("  case: %s %lld\n", c.name, c.length);
		EXPECT_EQ(got, c.expect);
	}
	EXPECT_EQ(file->i_size, 2LL);
	// The 32-bit call widens the length with its sign.
	EXPECT_EQ(sys_truncate(ovtest_user("file"), long(0x80000000UL)), long(-EINVAL));
	EXPECT_EQ(sys_truncate64(ovtest_user("file"), 1LL << 31), 0L);
	EXPECT_EQ(file->i_size, 1LL << 31);
	EXPECT_EQ(sys_truncate(ovtest_user("file"), 5), 0L);
	EXPECT_EQ(file->i_size, 5LL);
	{
		ofs::user_limit limit;
		EXPECT_EQ(sys_truncate(ofs::user_limit::bad<const char>(), 0), long(-EFAULT));
	}

	// Refusals: permission, append-only, a running program, a read-only
	// mount; nothing changes.
	long r = 0;
	ofs::as_user(1000, [&] { r = sys_truncate(ovtest_user("ro"), 0); });
	EXPECT_EQ(r, long(-EACCES));
	file->i_flags |= IFLAG_APPEND;
	EXPECT_EQ(sys_truncate(ovtest_user("file"), 0), long(-EPERM));
	file->i_flags &= ~IFLAG_APPEND;
	long fd = session::open("file", O_RDONLY);
	ASSERT_TRUE(fd >= 0);
	ASSERT_EQ(deny_write_access(session::file(fd)), 0);
	EXPECT_EQ(sys_truncate(ovtest_user("file"), 0), long(-ETXTBSY));
	allow_write_access(session::file(fd));
	session::close(fd);
	ASSERT_EQ(mnt_make_readonly(s.mnt), 0);
	EXPECT_EQ(sys_truncate(ovtest_user("file"), 0), long(-EROFS));
	s.mnt->mnt_flags &= ~MOUNT_READONLY;
	EXPECT_EQ(file->i_size, 5LL);
}

// A truncation by an unprivileged writer drops the set-id bits, as a
// write would.
OVTEST(size_calls, truncate_drops_set_id_bits)
{
	cwd_session s;
	struct inode *loop = inode_of("loop");
	ASSERT_TRUE(loop);
	loop->i_mode = S_IFREG | 06777;
	long r = 0;
	stub_caps_denied = 1ULL << CAP_FSETID;
	ofs::as_user(1000, [&] { r = sys_truncate(ovtest_user("loop"), 0); });
	stub_caps_denied = 0;
	EXPECT_EQ(r, 0L);
	EXPECT_EQ(loop->i_mode, umode_t(S_IFREG | 0777));
}

OVTEST(size_calls, truncate_by_descriptor)
{
	cwd_session s;
	struct inode *file = inode_of("file");
	ASSERT_TRUE(file);
	long rw = session::open("file", O_RDWR);
	long large = session::open("file", O_RDWR | O_LARGEFILE);
	long ro = session::open("file", O_RDONLY);
	long dir = session::open("dir", O_RDONLY);
	long fifo = session::open("fifo", O_RDWR);
	ASSERT_TRUE(rw >= 0 && large >= 0 && ro >= 0 && dir >= 0 && fifo >= 0);
	const struct {
		const char *row;
		long fd;
		long long length;
		int small;
		long expect;
	} cases[] = {
		{"shorter", rw, 4, 1, 0},
		{"negative", rw, -1, 1, -EINVAL},
		{"2^31 through the 32-bit call", rw, 1LL << 31, 1, -EINVAL},
		{"2^31 through the 32-bit call, large file", large, 1LL << 31, 1, 0},
		{"2^31 through the 64-bit call", rw, 1LL << 31, 0, 0},
		{"read-only descriptor", ro, 0, 0, -EINVAL},
		{"directory", dir, 0, 0, -EINVAL},
		{"FIFO", fifo, 0, 0, -EINVAL},
		{"no descriptor", 300, 0, 0, -EBADF},
	};
	for (const auto &c : cases) {
		long got = do_sys_ftruncate(unsigned(c.fd), c.length, c.small);
		if (got != c.expect)
			ovtest_printf("  case: %s\n", c.row);
		EXPECT_EQ(got, c.expect);
	}
	EXPECT_EQ(file->i_size, 1LL << 31);
	// The calls: a 32-bit length is a signed one.
	EXPECT_EQ(sys_ftruncate(unsigned(rw), long(0x80000000UL)), long(-EINVAL));
	EXPECT_EQ(sys_ftruncate(unsigned(rw), 7), 0L);
	EXPECT_EQ(file->i_size, 7LL);
	EXPECT_EQ(sys_ftruncate64(unsigned(rw), 9), 0L);
	EXPECT_EQ(file->i_size, 9LL);
	file->i_flags |= IFLAG_APPEND;
	EXPECT_EQ(sys_ftruncate64(unsigned(rw), 0), long(-EPERM));
	file->i_flags &= ~IFLAG_APPEND;
	EXPECT_EQ(file->i_size, 9LL);
}

OVTEST(size_calls, fallocate_modes_and_refusals)
{
	cwd_session s;
	struct inode *file = inode_of("file");
	ASSERT_TRUE(file);
	long rw = session::open("file", O_RDWR);
	long ro = session::open("file", O_RDONLY);
	long fifo = session::open("fifo", O_RDWR);
	long loop = session::open("loop", O_RDWR); // no fallocate slot
	ASSERT_TRUE(rw >= 0 && ro >= 0 && fifo >= 0 && loop >= 0);
	const loff_t max = s.mnt->mnt_sb->s_maxbytes;
	const struct {
		const char *row;
		long fd;
		int mode;
		loff_t offset, len;
		unsigned int iflags;
		long expect;
	} cases[] = {
		{"plain", rw, 0, 0, 4096, 0, 0},
		{"keep size", rw, ALLOC_KEEP_SIZE, 10, 1, 0, 0},
		{"punch a hole, keeping the size", rw, ALLOC_KEEP_SIZE | ALLOC_PUNCH_HOLE, 0, 1, 0, 0},
		{"unshare, keeping the size", rw, ALLOC_UNSHARE_RANGE | ALLOC_KEEP_SIZE, 0, 1, 0, 0},
		{"collapse alone", rw, ALLOC_COLLAPSE_RANGE, 0, 1, 0, 0},
		{"up to the largest size", rw, 0, max - 1, 1, 0, 0},
		{"length 0", rw, 0, 0, 0, 0, -EINVAL},
		{"negative offset", rw, 0, -1, 1, 0, -EINVAL},
		{"no-hide-stale", rw, ALLOC_NO_HIDE_STALE, 0, 1, 0, -EOPNOTSUPP},
		{"unknown bit", rw, 0x80, 0, 1, 0, -EOPNOTSUPP},
		{"punch a hole alone", rw, ALLOC_PUNCH_HOLE, 0, 1, 0, -EOPNOTSUPP},
		{"punch and zero", rw, ALLOC_PUNCH_HOLE | ALLOC_ZERO_RANGE, 0, 1, 0, -EOPNOTSUPP},
		{"collapse with keep size", rw, ALLOC_COLLAPSE_RANGE | ALLOC_KEEP_SIZE, 0, 1, 0, -EINVAL},
		{"insert with zero", rw, ALLOC_INSERT_RANGE | ALLOC_ZERO_RANGE, 0, 1, 0, -EINVAL},
		{"unshare with zero", rw, ALLOC_UNSHARE_RANGE | ALLOC_ZERO_RANGE, 0, 1, 0, -EINVAL},
		{"read-only descriptor", ro, 0, 0, 1, 0, -EBADF},
		{"append-only, growing", rw, ALLOC_KEEP_SIZE, 0, 1, IFLAG_APPEND, 0},
		{"append-only, zeroing", rw, ALLOC_ZERO_RANGE, 0, 1, IFLAG_APPEND, -EPERM},
		{"immutable", rw, 0, 0, 1, IFLAG_IMMUTABLE, -EPERM},
		{"swap file", rw, 0, 0, 1, IFLAG_SWAPFILE, -ETXTBSY},
		{"FIFO", fifo, 0, 0, 1, 0, -ESPIPE},
		{"past the largest size", rw, 0, max, 1, 0, -EFBIG},
		{"a sum that wraps", rw, 0, 0x7ffffffffffffff0LL, 0x20, 0, -EFBIG},
		{"no slot", loop, 0, 0, 1, 0, -EOPNOTSUPP},
		{"no descriptor", 300, 0, 0, 1, 0, -EBADF},
	};
	for (const auto &c : cases) {
		ofs::seen.fallocates = 0;
		file->i_flags |= c.iflags;
		long got = sys_fallocate(int(c.fd), c.mode, c.offset, c.len);
		file->i_flags &= ~c.iflags;
		bool passed = ofs::seen.fallocates == 1 && ofs::seen.fallocate_mode == c.mode &&
			      ofs::seen.fallocate_offset == c.offset && ofs::seen.fallocate_len == c.len;
		if (got != c.expect || passed != (c.expect == 0))
			ovtest_printf("  case: %s\n", c.row);
		EXPECT_EQ(got, c.expect);
		EXPECT_EQ(passed, c.expect == 0);
	}
}
