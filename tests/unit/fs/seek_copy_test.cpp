// Seeking and copying between files: lseek's 32-bit result against
// _llseek, the seek helpers' limits and origins, sendfile's limits and
// positions, and copy_file_range's refusals, each exact and leaving files
// and positions as they were.
#include "ovtest.h"
#include "splice_fixture.h"
#include "../arch/arm/lib/user_window.h"

#include <ovrin/errno.h>
#include <ovrin/syscalls.h>

namespace {

using splice_test::rfs;

const char text[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr loff_t TEXT_LEN = sizeof text - 1;

long llseek(long fd, loff_t offset, loff_t *result, unsigned int whence)
{
	return sys_llseek(unsigned(fd), static_cast<unsigned long>(u64(offset) >> 32),
			  static_cast<unsigned long>(u64(offset)), ovtest_user(result), whence);
}

long copy_range(long in, loff_t *off_in, long out, loff_t *off_out, size_t len, unsigned int flags)
{
	return sys_copy_file_range(int(in), off_in ? ovtest_user(off_in) : user_ptr<loff_t>(), int(out),
				   off_out ? ovtest_user(off_out) : user_ptr<loff_t>(), len, flags);
}

loff_t pos_of(long fd)
{
	return rfs::file_of(fd)->f_pos;
}

} // namespace

OVTEST(seek, lseek_past_2g_moves_and_overflows)
{
	rfs r;
	long fd = r.open(r.file("data", text));
	long p[2];
	rfs::pipe(p);
	EXPECT_EQ(sys_lseek(unsigned(fd), 0x7fffffff, SEEK_SET), 0x7fffffffL);
	// 2^31 does not fit the result, but the position is there.
	EXPECT_EQ(sys_lseek(unsigned(fd), 1, SEEK_CUR), long(-EOVERFLOW));
	EXPECT_EQ(pos_of(fd), 0x80000000LL);
	loff_t res = 0;
	EXPECT_EQ(llseek(fd, 0, &res, SEEK_CUR), 0L);
	EXPECT_EQ(res, 0x80000000LL);
	EXPECT_EQ(llseek(fd, 0x100000005LL, &res, SEEK_SET), 0L);
	EXPECT_EQ(res, 0x100000005LL);
	sys_lseek(unsigned(fd), 10, SEEK_SET);
	const struct {
		const char *what;
		long got, expect;
	} cases[] = {
		{"position query", sys_lseek(unsigned(fd), 0, SEEK_CUR), 10},
		{"from the end", sys_lseek(unsigned(fd), -6, SEEK_END), TEXT_LEN - 6},
		{"data at the end", sys_lseek(unsigned(fd), TEXT_LEN, SEEK_DATA), -ENXIO},
		{"data inside", sys_lseek(unsigned(fd), 3, SEEK_DATA), 3},
		{"the hole at the end", sys_lseek(unsigned(fd), 0, SEEK_HOLE), TEXT_LEN},
		{"before the start", sys_lseek(unsigned(fd), -1, SEEK_SET), -EINVAL},
		{"origin 5", sys_lseek(unsigned(fd), 0, 5), -EINVAL},
		{"a pipe", sys_lseek(unsigned(p[0]), 0, SEEK_CUR), -ESPIPE},
		{"closed", sys_lseek(40, 0, SEEK_SET), -EBADF},
		{"_llseek origin 5", llseek(fd, 0, &res, 5), -EINVAL},
		{"_llseek before the start", llseek(fd, -1, &res, SEEK_SET), -EINVAL},
		{"_llseek beyond the largest file", llseek(fd, MAX_LFS_FILESIZE + 1, &res, SEEK_SET), -EINVAL},
	};
	for (const auto &c : cases) {
		if (c.got != c.expect)
			ovtest_printf("  case: %s\n", c.what);
		EXPECT_EQ(c.got, c.expect);
	}
	EXPECT_EQ(pos_of(fd), TEXT_LEN);
	{
		user_window w;
		EXPECT_EQ(sys_llseek(unsigned(fd), 0, 4, w.at<loff_t>(PG_RO, 0), SEEK_SET), long(-EFAULT));
	}
	// The seek itself happened.
	EXPECT_EQ(pos_of(fd), 4);
}

OVTEST(seek, helpers_limits_and_origins)
{
	rfs r;
	long fd = r.open(r.file("data", text));
	struct file *f = rfs::file_of(fd);
	const loff_t big = 1LL << 62;
	const struct {
		const char *what;
		loff_t got, expect;
	} cases[] = {
		{"default: no upper limit", default_llseek(f, big, WHENCE_SET), big},
		{"generic: the superblock's limit", generic_file_llseek(f, big, WHENCE_SET), -EINVAL},
		{"fixed size: no data origin", fixed_size_llseek(f, 0, WHENCE_DATA, 100), -EINVAL},
		{"fixed size: the end is the size", fixed_size_llseek(f, -10, WHENCE_END, 100), 90},
		{"fixed size: not past the size", fixed_size_llseek(f, 101, WHENCE_SET, 100), -EINVAL},
		{"no end: refused", no_seek_end_llseek(f, 0, WHENCE_END), -EINVAL},
		{"no end: far is fine", no_seek_end_llseek(f, big, WHENCE_SET), big},
		{"no end, sized: not past it", no_seek_end_llseek_size(f, 51, WHENCE_SET, 50), -EINVAL},
		{"no seek", no_llseek(f, 0, WHENCE_SET), -ESPIPE},
		{"noop keeps the position", noop_llseek(f, 7, WHENCE_SET), big},
		{"default: hole at 0", default_llseek(f, 0, WHENCE_HOLE), TEXT_LEN},
		{"default: data at the size", default_llseek(f, TEXT_LEN, WHENCE_DATA), -ENXIO},
	};
	for (const auto &c : cases) {
		if (c.got != c.expect)
			ovtest_printf("  case: %s\n", c.what);
		EXPECT_EQ(c.got, c.expect);
	}
	// Moving the position resets f_version; a query leaves it.
	f->f_version = 5;
	EXPECT_EQ(vfs_setpos(f, TEXT_LEN, TEXT_LEN), TEXT_LEN);
	EXPECT_EQ(f->f_version, 5ULL);
	EXPECT_EQ(vfs_setpos(f, 1, TEXT_LEN), 1);
	EXPECT_EQ(f->f_version, 0ULL);
	// Files that take unsigned offsets accept "negative" ones.
	f->f_mode |= FM_UNSIGNED_OFFSET;
	EXPECT_EQ(default_llseek(f, -2, WHENCE_SET), -2);
	f->f_mode &= ~FM_UNSIGNED_OFFSET;
	f->f_pos = 0;
}

OVTEST(sendfile, limits_and_positions)
{
	rfs r;
	static char block[100];
	memset(block, 'b', sizeof block);
	long in = r.open(r.file("high", block, sizeof block, 0x7ffffff0));
	long out = r.open(r.file("out", ""));
	long p[2];
	rfs::pipe(p);
	// The 32-bit call stops at 2^31 - 1: 15 bytes of the 100.
	s32 off32 = 0x7ffffff0;
	EXPECT_EQ(sys_sendfile(int(out), int(in), ovtest_user(&off32), 100), 15L);
	EXPECT_EQ(off32, 0x7fffffff);
	EXPECT_EQ(pos_of(out), 15);
	EXPECT_EQ(sys_sendfile(int(out), int(in), ovtest_user(&off32), 100), long(-EOVERFLOW));
	EXPECT_EQ(pos_of(out), 15);
	// The 64-bit call goes on to the end of the file.
	loff_t off64 = 0x7ffffff0;
	EXPECT_EQ(sys_sendfile64(int(out), int(in), ovtest_user(&off64), 1000), 100L);
	EXPECT_EQ(off64, 0x7ffffff0LL + 100);
	EXPECT_EQ(pos_of(out), 115);
	EXPECT_EQ(pos_of(in), 0);
	// Without an offset, both positions move; into a pipe as well.
	long src = r.open(r.file("src", text));
	EXPECT_EQ(sys_sendfile64(int(p[1]), int(src), user_ptr<loff_t>(), 10), 10L);
	EXPECT_EQ(pos_of(src), 10);
	char buf[16] = {};
	EXPECT_EQ(sys_read(unsigned(p[0]), ovtest_user(buf), sizeof buf), 10L);
	EXPECT_EQ(memcmp(buf, text, 10), 0);

	long wo = r.open(r.file("wo", "w"), O_WRONLY);
	long app = r.open(r.file("app", "a"), O_WRONLY | O_APPEND);
	off64 = 0;
	const struct {
		const char *what;
		long got, expect;
	} cases[] = {
		{"closed input", sys_sendfile64(int(out), 40, user_ptr<loff_t>(), 10), -EBADF},
		{"write-only input", sys_sendfile64(int(out), int(wo), user_ptr<loff_t>(), 10), -EBADF},
		{"closed output", sys_sendfile64(40, int(src), user_ptr<loff_t>(), 10), -EBADF},
		{"read end as output", sys_sendfile64(int(p[0]), int(src), user_ptr<loff_t>(), 10), -EBADF},
		{"offset on a pipe input", sys_sendfile64(int(out), int(p[0]), ovtest_user(&off64), 10), -ESPIPE},
		{"a pipe as input", sys_sendfile64(int(out), int(p[0]), user_ptr<loff_t>(), 10), -EINVAL},
		{"append-only output", sys_sendfile64(int(app), int(src), user_ptr<loff_t>(), 10), -EINVAL},
		{"negative offset",
		 [&] {
			 loff_t neg = -1;
			 return sys_sendfile64(int(out), int(src), ovtest_user(&neg), 10);
		 }(),
		 -EINVAL},
	};
	for (const auto &c : cases) {
		if (c.got != c.expect)
			ovtest_printf("  case: %s\n", c.what);
		EXPECT_EQ(c.got, c.expect);
	}
	EXPECT_EQ(pos_of(src), 10);
	EXPECT_EQ(i_size_read(file_inode(rfs::file_of(app))), 1);
	EXPECT_EQ(i_size_read(file_inode(rfs::file_of(out))), 115);
}

OVTEST(copy_file_range, refusals_then_a_copy)
{
	rfs r;
	struct dentry *d = r.file("data", text);
	long rw = r.open(d), ro = r.open(d, O_RDONLY);
	long out = r.open(r.file("out", "------------"));
	long app = r.open(r.file("app", "a"), O_WRONLY | O_APPEND);
	long dir = r.open(r.make("dir", S_IFDIR | 0755), O_RDONLY | O_DIRECTORY);
	long other = ofs::session::open("file", O_RDWR); // another superblock
	long p[2];
	rfs::pipe(p);
	ASSERT_TRUE(rw >= 0 && ro >= 0 && out >= 0 && app >= 0 && dir >= 0 && other >= 0);
	loff_t a = 0, b = 4, far = 1000;
	const struct {
		const char *what;
		long got, expect;
	} cases[] = {
		{"flag 1 from user space", copy_range(ro, &a, out, &b, 4, 1), -EINVAL},
		{"closed input", copy_range(40, &a, out, &b, 4, 0), -EBADF},
		{"closed output", copy_range(ro, &a, 40, &b, 4, 0), -EBADF},
		{"to a read-only file", copy_range(ro, &a, ro, &b, 4, 0), -EBADF},
		{"to an append-only file", copy_range(ro, &a, app, nullptr, 4, 0), -EBADF},
		{"a directory", copy_range(dir, nullptr, out, &b, 4, 0), -EISDIR},
		{"a pipe", copy_range(p[0], nullptr, out, &b, 4, 0), -EINVAL},
		{"another superblock", copy_range(ro, &a, other, &b, 4, 0), -EXDEV},
		{"overlapping in one file", copy_range(ro, &a, rw, &b, 8, 0), -EINVAL},
		{"from beyond the end", copy_range(ro, &far, out, &b, 4, 0), 0},
		{"a wrapping range",
		 [&] {
			 loff_t top = -256; // 2^64 - 256 as the range sees it
			 return copy_range(ro, &a, out, &top, ~size_t(0), 0);
		 }(),
		 -EOVERFLOW},
	};
	for (const auto &c : cases) {
		if (c.got != c.expect)
			ovtest_printf("  case: %s\n", c.what);
		EXPECT_EQ(c.got, c.expect);
	}
	char buf[32] = {};
	EXPECT_EQ(rfs::pread(out, buf, sizeof buf, 0), 12L);
	EXPECT_EQ(memcmp(buf, "------------", 12), 0);
	EXPECT_EQ(a, 0);
	EXPECT_EQ(b, 4);
	// Within one file without overlap, with offsets: they move, the
	// positions stay.
	a = 0;
	b = 20;
	EXPECT_EQ(copy_range(ro, &a, rw, &b, 4, 0), 4L);
	EXPECT_EQ(a, 4);
	EXPECT_EQ(b, 24);
	EXPECT_EQ(pos_of(rw), 0);
	EXPECT_EQ(rfs::pread(rw, buf, 4, 20), 4L);
	EXPECT_EQ(memcmp(buf, "0123", 4), 0);
	// Without offsets: the files' positions move; cut at the input's end.
	rfs::file_of(ro)->f_pos = TEXT_LEN - 3;
	EXPECT_EQ(copy_range(ro, nullptr, out, nullptr, 100, 0), 3L);
	EXPECT_EQ(pos_of(ro), TEXT_LEN);
	EXPECT_EQ(pos_of(out), 3);
	EXPECT_EQ(rfs::pread(out, buf, 12, 0), 12L);
	EXPECT_EQ(memcmp(buf, "xyz---------", 12), 0);
	{
		user_window w;
		EXPECT_EQ(sys_copy_file_range(int(ro), w.at<loff_t>(PG_HOLE, 0), int(out), user_ptr<loff_t>(), 4, 0),
			  long(-EFAULT));
	}
	EXPECT_EQ(pos_of(out), 3);
}
