// I/O control: the commands every open file answers (descriptor and file
// flags, readable bytes, space used, block size), -ENOTTY for what no
// layer serves, freezing with its capability check first, cloning and
// deduplication with their limits, extent maps, the block map and space
// reservation.
#include "../image/image.h"
#include "ovtest.h"
#include "call_args.h"
#include "ofs.h"

#include <ovrin/buffer_head.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/ioctl.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/remap_range.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/fs.h>
#include <uapi/ovrin/ioctl.h>
#include <stubs/sched.h>

namespace {

using ofs::session;

long ioctl(long fd, unsigned int cmd, unsigned long arg = 0)
{
	return sys_ioctl(unsigned(fd), cmd, arg);
}

using call_args::pipe_fds;
using call_args::uarg;

// A file system's extent map: three extents of 4 KiB, the last marked so.
int three_extents(struct inode *inode, struct fiemap_extent_info *info, u64 start, u64 len)
{
	int err = fiemap_prep(inode, info, start, &len, 0);
	if (err)
		return err;
	for (u64 i = 0; i < 3; i++) {
		err = fiemap_fill_next_extent(info, i * 4096, 0x100000 + i * 4096, 4096,
					      i == 2 ? FIEMAP_EXTENT_LAST : FIEMAP_EXTENT_DELALLOC);
		if (err)
			return err < 0 ? err : 0;
	}
	return 0;
}

constexpr struct inode_operations mapped_iops = {.fiemap = three_extents};

int fs_freezes, fs_thaws;
int fs_freeze(struct super_block *)
{
	fs_freezes++;
	return 0;
}

int fs_unfreeze(struct super_block *)
{
	fs_thaws++;
	return 0;
}

int own_freeze_calls;
int own_freeze_super(struct super_block *)
{
	own_freeze_calls++;
	return -EBUSY;
}

// A file system's remap operation as the clone and dedupe paths see it:
// it records the length and flags it was given and answers remap_answer.
loff_t remap_answer;
loff_t remap_last_len;
unsigned int remap_last_flags;
int remap_calls;
loff_t fixture_remap(struct file *, loff_t, struct file *, loff_t, loff_t len, unsigned int flags)
{
	remap_calls++;
	remap_last_len = len;
	remap_last_flags = flags;
	return remap_answer;
}

// Gives an open file's operations a remap slot while it lives.
struct with_remap {
	struct file *file;
	const struct file_operations *saved;
	struct file_operations ops;
	explicit with_remap(struct file *f) : file(f), saved(f->f_op), ops(*f->f_op)
	{
		ops.remap_file_range = fixture_remap;
		f->f_op = &ops;
		remap_calls = 0;
	}
	~with_remap() { file->f_op = saved; }
};

// A regular file whose allocation requests are recorded.
struct space_call {
	int calls, mode;
	loff_t offset, len;
} space;

long record_fallocate(struct file *, int mode, loff_t offset, loff_t len)
{
	space = {space.calls + 1, mode, offset, len};
	return 0;
}

constexpr struct file_operations space_fops = {.fallocate = record_fallocate};

} // namespace

OVTEST(ioctl, generic_commands_table)
{
	session s;
	long fd = session::open("file", O_RDWR);
	long path = session::open("file", O_PATH);
	pipe_fds p;
	struct file *f = session::file(fd);
	int one = 1, zero = 0, out = -1;
	EXPECT_EQ(sys_write(unsigned(p.fd[1]), ovtest_user("abc"), 3), 3L);
	const struct {
		const char *what;
		long fd;
		unsigned int cmd;
		unsigned long arg;
		long expect;
	} cases[] = {
		{"close-on-exec on", fd, FIOCLEX, 0, 0},
		{"close-on-exec off", fd, FIONCLEX, 0, 0},
		{"non-blocking on", fd, FIONBIO, uarg(&one), 0},
		// Turning async on needs a list the file can join.
		{"async on a file without a list", fd, FIOASYNC, uarg(&one), -ENOTTY},
		{"async already off", fd, FIOASYNC, uarg(&zero), 0},
		{"async on a pipe", p.fd[0], FIOASYNC, uarg(&one), 0},
		{"space used by a pipe", p.fd[0], FIOQSIZE, uarg(&out), -ENOTTY},
		// No layer knows it: never the internal "not mine".
		{"unknown on a file without its own ioctl", fd, 0x5401, 0, -ENOTTY},
		{"unknown on a pipe", p.fd[0], 0x5401, 0, -ENOTTY},
		{"a closed descriptor", 40, FIOCLEX, 0, -EBADF},
		{"a path-only descriptor", path, FIOCLEX, 0, -EBADF},
	};
	for (const auto &c : cases) {
		long got = ioctl(c.fd, c.cmd, c.arg);
		if (got != c.expect)
			ovtest_printf("  case: %s\n", c.what);
		EXPECT_EQ(got, c.expect);
	}
	EXPECT_EQ(sys_fcntl(unsigned(fd), F_GETFD, 0), 0L);
	EXPECT_TRUE(f->f_flags & O_NONBLOCK);
	EXPECT_FALSE(f->f_flags & FASYNC);
	EXPECT_TRUE(session::file(p.fd[0])->f_flags & FASYNC);
	EXPECT_EQ(ioctl(fd, FIOCLEX), 0L);
	EXPECT_EQ(sys_fcntl(unsigned(fd), F_GETFD, 0), long(FD_CLOEXEC));
	{
		// A value that cannot be read changes nothing.
		ofs::user_limit limit;
		EXPECT_EQ(ioctl(fd, FIONBIO, ofs::user_limit::bad<int>().addr()), long(-EFAULT));
		EXPECT_EQ(ioctl(p.fd[0], FIOASYNC, ofs::user_limit::bad<int>().addr()), long(-EFAULT));
	}
	EXPECT_TRUE(f->f_flags & O_NONBLOCK);
	EXPECT_TRUE(session::file(p.fd[0])->f_flags & FASYNC);

	// Readable bytes: the pipe answers for itself, a regular file is
	// size minus position (negative past the end).
	EXPECT_EQ(ioctl(p.fd[0], FIONREAD, uarg(&out)), 0L);
	EXPECT_EQ(out, 3);
	const struct {
		loff_t pos;
		int readable;
	} positions[] = {{0, 11}, {4, 7}, {11, 0}, {20, -9}};
	for (const auto &c : positions) {
		f->f_pos = c.pos;
		EXPECT_EQ(ioctl(fd, FIONREAD, uarg(&out)), 0L);
		EXPECT_EQ(out, c.readable);
	}

	// Block size (ofs has none) and space used.
	struct super_block *sb = f->f_inode->i_sb;
	EXPECT_EQ(sb->s_blocksize, 0ul);
	EXPECT_EQ(ioctl(fd, FIGETBSZ, uarg(&out)), long(-EINVAL));
	sb->s_blocksize = 1024;
	EXPECT_EQ(ioctl(fd, FIGETBSZ, uarg(&out)), 0L);
	EXPECT_EQ(out, 1024);
	sb->s_blocksize = 0;
	s64 used = -1;
	f->f_inode->i_blocks = 3;
	EXPECT_EQ(ioctl(fd, FIOQSIZE, uarg(&used)), 0L);
	EXPECT_EQ(used, 3 * 512LL);
}

OVTEST(ioctl, freeze_needs_the_capability_before_support)
{
	session s;
	long fd = session::open("file", O_RDONLY);
	struct super_block *sb = file_inode(session::file(fd))->i_sb;
	const struct super_operations *saved = sb->s_op;
	// ofs has no freeze support: a caller without the capability hears
	// -EPERM first.
	ofs::as_user(1000, [&] {
		EXPECT_EQ(ioctl(fd, FIFREEZE), long(-EPERM));
		EXPECT_EQ(ioctl(fd, FITHAW), long(-EPERM));
	});
	EXPECT_EQ(ioctl(fd, FIFREEZE), long(-EOPNOTSUPP));
	// A file system that can freeze goes through the generic freeze, or
	// through its own when it has one.
	static struct super_operations with_freeze;
	with_freeze = *saved;
	with_freeze.freeze_fs = fs_freeze;
	with_freeze.unfreeze_fs = fs_unfreeze;
	sb->s_op = &with_freeze;
	fs_freezes = fs_thaws = 0;
	EXPECT_EQ(ioctl(fd, FIFREEZE), 0L);
	EXPECT_EQ(sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	EXPECT_EQ(ioctl(fd, FIFREEZE), long(-EBUSY));
	EXPECT_EQ(ioctl(fd, FITHAW), 0L);
	EXPECT_EQ(sb->s_writers.frozen, SB_UNFROZEN);
	EXPECT_EQ(ioctl(fd, FITHAW), long(-EINVAL));
	EXPECT_EQ(fs_freezes, 1);
	EXPECT_EQ(fs_thaws, 1);
	with_freeze.freeze_super = own_freeze_super;
	own_freeze_calls = 0;
	EXPECT_EQ(ioctl(fd, FIFREEZE), long(-EBUSY));
	EXPECT_EQ(own_freeze_calls, 1);
	EXPECT_EQ(fs_freezes, 1);
	sb->s_op = saved;
}

OVTEST(ioctl, clone_checks_the_source_and_the_length)
{
	session s;
	long dst = session::open("file", O_RDWR), src = session::open("ro", O_RDONLY);
	pipe_fds p;
	EXPECT_EQ(ioctl(dst, FICLONE, unsigned(src)), long(-EOPNOTSUPP)); // no file system support
	with_remap remap(session::file(src));
	struct file_clone_range range = {src, 0, 10, 0};
	const struct {
		const char *what;
		loff_t fs_answer;
		unsigned int cmd;
		unsigned long arg;
		long expect;
	} cases[] = {
		{"a closed source", 0, FICLONE, 40, -EBADF},
		{"a source on another mount", 0, FICLONE, unsigned(p.fd[0]), -EXDEV},
		{"the file system refusing", -EOPNOTSUPP, FICLONE, unsigned(src), -EOPNOTSUPP},
		{"the whole file", 11, FICLONE, unsigned(src), 0},
		{"a range cut short", 5, FICLONERANGE, uarg(&range), -EINVAL},
		{"a range in full", 10, FICLONERANGE, uarg(&range), 0},
	};
	for (const auto &c : cases) {
		remap_answer = c.fs_answer;
		long got = ioctl(dst, c.cmd, c.arg);
		if (got != c.expect)
			ovtest_printf("  case: %s\n", c.what);
		EXPECT_EQ(got, c.expect);
	}
	EXPECT_EQ(remap_last_flags, 0u);
	// A length of 0 asks for the rest of the source, whatever comes back.
	range.src_length = 0;
	remap_answer = 3;
	EXPECT_EQ(ioctl(dst, FICLONERANGE, uarg(&range)), 0L);
	EXPECT_EQ(remap_last_len, 0);
	// A range whose end wraps is refused before the file system is asked.
	range.src_offset = 0x7fffffffffffff00ULL;
	range.src_length = 0x200;
	int calls = remap_calls;
	EXPECT_EQ(ioctl(dst, FICLONERANGE, uarg(&range)), long(-EINVAL));
	EXPECT_EQ(remap_calls, calls);
	ofs::user_limit limit;
	EXPECT_EQ(ioctl(dst, FICLONERANGE, ofs::user_limit::bad<char>().addr()), long(-EFAULT));
}

OVTEST(ioctl, dedupe_takes_at_most_one_page)
{
	session s;
	long fd = session::open("file", O_RDWR);
	with_remap remap(session::file(fd));
	remap_answer = 5;
	alignas(8) static u8 buf[sizeof(struct file_dedupe_range) + 128 * sizeof(struct file_dedupe_range_info)];
	auto *req = reinterpret_cast<struct file_dedupe_range *>(buf);
	const struct {
		u16 count;
		long expect;
	} cases[] = {{127, 0}, {128, -ENOMEM}, {0, 0}};
	for (const auto &c : cases) {
		memset(buf, 0, sizeof buf);
		req->src_length = 5;
		req->dest_count = c.count;
		for (unsigned int i = 0; i < c.count; i++)
			req->info[i].dest_fd = fd;
		remap_calls = 0;
		EXPECT_EQ(ioctl(fd, FIDEDUPERANGE, uarg(req)), c.expect);
		EXPECT_EQ(remap_calls, c.expect ? 0 : int(c.count));
		// The results come back in the caller's record.
		if (!c.expect && c.count)
			EXPECT_EQ(req->info[c.count - 1].bytes_deduped, 5ULL);
	}
	// A failing request copies nothing back.
	memset(buf, 0, sizeof buf);
	req->src_length = 5;
	req->dest_count = 2;
	req->reserved1 = 1;
	req->info[0].status = 77;
	EXPECT_EQ(ioctl(fd, FIDEDUPERANGE, uarg(req)), long(-EINVAL));
	EXPECT_EQ(req->info[0].status, 77);
	ofs::user_limit limit;
	EXPECT_EQ(ioctl(fd, FIDEDUPERANGE, ofs::user_limit::bad<char>().addr()), long(-EFAULT));
}

OVTEST(ioctl, dedupe_reports_each_destination)
{
	session s;
	long fd = session::open("file", O_RDWR);
	long ro = session::open("ro", O_RDONLY);
	with_remap remap(session::file(fd));
	alignas(8) static u8 buf[sizeof(struct file_dedupe_range) + 5 * sizeof(struct file_dedupe_range_info)];
	auto *req = reinterpret_cast<struct file_dedupe_range *>(buf);
	memset(buf, 0, sizeof buf);
	req->src_length = 8;
	req->dest_count = 5;
	req->info[0].dest_fd = fd;
	req->info[1].dest_fd = 40;
	req->info[2].dest_fd = fd;
	req->info[2].reserved = 1;
	req->info[3].dest_fd = ro; // no remap operation there
	req->info[4].dest_fd = fd;
	// The file system shares fewer bytes than asked: that is what is
	// reported.
	remap_answer = 4;
	EXPECT_EQ(ioctl(fd, FIDEDUPERANGE, uarg(req)), 0L);
	EXPECT_EQ(remap_last_flags, REMAP_FILE_DEDUP | REMAP_FILE_CAN_SHORTEN);
	const struct {
		int status;
		u64 bytes;
	} want[] = {{FILE_DEDUPE_RANGE_SAME, 4}, {-EBADF, 0}, {-EINVAL, 0}, {-EINVAL, 0}, {FILE_DEDUPE_RANGE_SAME, 4}};
	for (unsigned int i = 0; i < 5; i++) {
		EXPECT_EQ(req->info[i].status, want[i].status);
		EXPECT_EQ(req->info[i].bytes_deduped, want[i].bytes);
	}
	// Contents that differ.
	remap_answer = -EBADE;
	req->dest_count = 1;
	EXPECT_EQ(ioctl(fd, FIDEDUPERANGE, uarg(req)), 0L);
	EXPECT_EQ(req->info[0].status, FILE_DEDUPE_RANGE_DIFFERS);
	EXPECT_EQ(req->info[0].bytes_deduped, 0ULL);
	// Past the source's end, or from a file not open for reading.
	req->src_length = 12;
	EXPECT_EQ(ioctl(fd, FIDEDUPERANGE, uarg(req)), long(-EINVAL));
}

OVTEST(ioctl, extent_maps)
{
	session s;
	long fd = session::open("file", O_RDONLY);
	struct inode *inode = file_inode(session::file(fd));
	alignas(8) static u8 buf[sizeof(struct fiemap) + 4 * sizeof(struct fiemap_extent)];
	auto *fm = reinterpret_cast<struct fiemap *>(buf);
	auto request = [&](u32 count, u32 flags) {
		memset(buf, 0xee, sizeof buf);
		fm->fm_start = 0;
		fm->fm_length = ~0ULL;
		fm->fm_flags = flags;
		fm->fm_extent_count = count;
		return ioctl(fd, FS_IOC_FIEMAP, uarg(fm));
	};
	EXPECT_EQ(request(4, 0), long(-EOPNOTSUPP));
	const struct inode_operations *saved = inode->i_op;
	inode->i_op = &mapped_iops;
	const struct {
		const char *what;
		u32 count, flags;
		long expect;
		u32 mapped, flags_back;
	} cases[] = {
		{"counting only", 0, 0, 0, 3, 0},
		{"room for two", 2, 0, 0, 2, 0},
		{"room for all", 4, FIEMAP_FLAG_SYNC, 0, 3, FIEMAP_FLAG_SYNC},
		// Unsupported request flags come back as the answer.
		{"an unsupported flag", 4, 0x4 | FIEMAP_FLAG_SYNC, -EBADR, 0, 0x4},
		{"an extended-attribute map the file system does not offer", 4, FIEMAP_FLAG_XATTR, -EBADR, 0,
		 FIEMAP_FLAG_XATTR},
		// Refused before the file system is asked: nothing written back.
		{"too many extents", FIEMAP_MAX_EXTENTS + 1, 0, -EINVAL, 0xeeeeeeee, 0},
	};
	for (const auto &c : cases) {
		long got = request(c.count, c.flags);
		if (got != c.expect || fm->fm_mapped_extents != c.mapped)
			ovtest_printf("  case: %s\n", c.what);
		EXPECT_EQ(got, c.expect);
		EXPECT_EQ(fm->fm_mapped_extents, c.mapped);
		EXPECT_EQ(fm->fm_flags, c.flags_back);
	}
	// The extents as written: zeroed reserved fields, implied flags.
	EXPECT_EQ(request(4, 0), 0L);
	EXPECT_EQ(fm->fm_extents[1].fe_logical, 4096ULL);
	EXPECT_EQ(fm->fm_extents[1].fe_physical, 0x101000ULL);
	EXPECT_EQ(fm->fm_extents[1].fe_length, 4096ULL);
	EXPECT_EQ(fm->fm_extents[1].fe_flags, u32(FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN));
	EXPECT_EQ(fm->fm_extents[1].fe_reserved64[0], 0ULL);
	EXPECT_EQ(fm->fm_extents[2].fe_flags, u32(FIEMAP_EXTENT_LAST));
	EXPECT_EQ(fm->fm_extents[3].fe_flags, 0xeeeeeeeeu); // untouched
	inode->i_op = saved;

	// The request is clipped to the largest file; a start beyond it and
	// an empty request are refused.
	struct fiemap_extent_info info = {};
	u64 len = ~0ULL;
	EXPECT_EQ(fiemap_prep(inode, &info, 4096, &len, 0), 0);
	EXPECT_EQ(len, u64(inode->i_sb->s_maxbytes) - 4096);
	len = 1;
	EXPECT_EQ(fiemap_prep(inode, &info, u64(inode->i_sb->s_maxbytes), &len, 0), -EFBIG);
	len = 0;
	EXPECT_EQ(fiemap_prep(inode, &info, 0, &len, 0), -EINVAL);
}

OVTEST(ioctl, block_map_needs_raw_io_first)
{
	session s;
	long fd = session::open("file", O_RDONLY);
	int block = 5;
	{
		ofs::user_limit limit;
		// Refused before the unreadable number is looked at.
		unsigned long long denied = stub_caps_denied;
		stub_caps_denied = 1ULL << CAP_SYS_RAWIO;
		EXPECT_EQ(ioctl(fd, FIBMAP, ofs::user_limit::bad<int>().addr()), long(-EPERM));
		stub_caps_denied = denied;
		EXPECT_EQ(ioctl(fd, FIBMAP, ofs::user_limit::bad<int>().addr()), long(-EFAULT));
	}
	block = -1;
	EXPECT_EQ(ioctl(fd, FIBMAP, uarg(&block)), long(-EINVAL));
	// ofs cannot map blocks: the error, and 0 stored.
	block = 5;
	EXPECT_EQ(ioctl(fd, FIBMAP, uarg(&block)), long(-EINVAL));
	EXPECT_EQ(block, 0);
}

OVTEST(ioctl, space_requests_are_relative_to_their_whence)
{
	session s;
	pipe_fds p;
	struct inode *inode = new_inode(s.mnt->mnt_sb);
	inode->i_mode = S_IFREG | 0644;
	inode->i_size = 1000;
	struct file *f = alloc_file_pseudo(inode, s.mnt, "space", O_RDWR, &space_fops);
	ASSERT_TRUE(!IS_ERR(f));
	int fd = get_unused_fd_flags(0);
	fd_install(unsigned(fd), f);
	f->f_pos = 100;
	const struct {
		const char *what;
		unsigned int cmd;
		short whence;
		loff_t start;
		long expect;
		int mode;
		loff_t offset;
	} cases[] = {
		{"reserve from the start", FS_IOC_RESVSP, SEEK_SET, 10, 0, 0x1, 10},
		{"reserve from the position", FS_IOC_RESVSP64, SEEK_CUR, 10, 0, 0x1, 110},
		{"release before the end", FS_IOC_UNRESVSP, SEEK_END, -200, 0, 0x3, 800},
		{"release from the position", FS_IOC_UNRESVSP64, SEEK_CUR, 0, 0, 0x3, 100},
		{"zero a range", FS_IOC_ZERO_RANGE, SEEK_SET, 0, 0, 0x11, 0},
		{"an unknown whence", FS_IOC_RESVSP, 3, 0, -EINVAL, 0, 0},
	};
	for (const auto &c : cases) {
		struct space_resv sr = {};
		sr.l_whence = c.whence;
		sr.l_start = c.start;
		sr.l_len = 5;
		space = {};
		long got = ioctl(fd, c.cmd, uarg(&sr));
		if (got != c.expect || space.offset != c.offset)
			ovtest_printf("  case: %s\n", c.what);
		EXPECT_EQ(got, c.expect);
		EXPECT_EQ(space.calls, c.expect ? 0 : 1);
		EXPECT_EQ(space.mode, c.mode);
		EXPECT_EQ(space.offset, c.offset);
	}
	{
		ofs::user_limit limit;
		EXPECT_EQ(ioctl(fd, FS_IOC_RESVSP, ofs::user_limit::bad<char>().addr()), long(-EFAULT));
	}
	// Only regular files take them.
	struct space_resv sr = {};
	sr.l_len = 5;
	EXPECT_EQ(ioctl(p.fd[1], FS_IOC_RESVSP, uarg(&sr)), long(-ENOTTY));
}

namespace {

// A block-mapped file of six 4 KiB blocks: 0-1 on disk at 100, a hole,
// 3-4 at 200, a hole at the end.  The callback maps as much of a run as
// the request's size allows.
struct block_run {
	u64 first, count, disk;
};
constexpr block_run file_runs[] = {{0, 2, 100}, {3, 2, 200}};
int get_block_calls, get_block_error_at = -1;
bool get_block_kills;

int fixture_get_block(struct inode *inode, u64 iblock, struct buffer_head *bh, int create)
{
	if (create)
		return -EROFS;
	if (get_block_calls++ == get_block_error_at)
		return -EIO;
	if (get_block_kills)
		stub_set_signal(current, true, true);
	for (const auto &r : file_runs) {
		if (iblock < r.first || iblock >= r.first + r.count)
			continue;
		u64 blocks = r.first + r.count - iblock;
		u64 room = bh->b_size >> inode->i_blkbits;
		if (room && room < blocks)
			blocks = room;
		bh->b_blocknr = r.disk + (iblock - r.first);
		bh->b_size = size_t(blocks << inode->i_blkbits);
		bh->b_state |= 1UL << BH_Mapped;
		return 0;
	}
	return 0;
}

} // namespace

OVTEST(ioctl, extent_map_from_block_mapping)
{
	session s;
	long fd = session::open("file", O_RDONLY);
	struct inode *inode = file_inode(session::file(fd));
	const loff_t saved_size = i_size_read(inode);
	const u8 saved_bits = inode->i_blkbits;
	inode->i_blkbits = 12;
	i_size_write(inode, 6 * 4096);
	static struct fiemap_extent ext[4];
	const struct {
		const char *what;
		u64 start, len;
		unsigned int room;
		int error_at;
		int expect;
		unsigned int mapped;
		struct {
			u64 logical, physical, length;
			u32 flags;
		} want[2];
	} cases[] = {
		{"the whole file",
		 0,
		 ~0ULL,
		 4,
		 -1,
		 0,
		 2,
		 {{0, 100 * 4096, 8192, FIEMAP_EXTENT_MERGED},
		  {3 * 4096, 200 * 4096, 8192, FIEMAP_EXTENT_MERGED | FIEMAP_EXTENT_LAST}}},
		// A range inside the file ends at its last block, not marked last.
		{"one block", 3 * 4096, 4096, 4, -1, 0, 1, {{3 * 4096, 200 * 4096, 4096, FIEMAP_EXTENT_MERGED}}},
		{"shorter than a block", 4096, 1, 4, -1, 0, 1, {{4096, 101 * 4096, 4096, FIEMAP_EXTENT_MERGED}}},
		{"counting only", 0, ~0ULL, 0, -1, 0, 2, {}},
		{"room for one", 0, ~0ULL, 1, -1, 0, 1, {{0, 100 * 4096, 8192, FIEMAP_EXTENT_MERGED}}},
		{"the callback fails", 0, ~0ULL, 4, 1, -EIO, 0, {}},
	};
	for (const auto &c : cases) {
		memset(ext, 0xee, sizeof ext);
		struct fiemap_extent_info info = {};
		info.fi_extents_max = c.room;
		info.fi_extents_start = user_ptr<struct fiemap_extent>(uarg(ext));
		get_block_calls = 0;
		get_block_error_at = c.error_at;
		int got = generic_block_fiemap(inode, &info, c.start, c.len, fixture_get_block);
		if (got != c.expect || info.fi_extents_mapped != c.mapped)
			ovtest_printf("  case: %s\n", c.what);
		EXPECT_EQ(got, c.expect);
		EXPECT_EQ(info.fi_extents_mapped, c.mapped);
		for (unsigned int i = 0; c.room && i < c.mapped; i++) {
			EXPECT_EQ(ext[i].fe_logical, c.want[i].logical);
			EXPECT_EQ(ext[i].fe_physical, c.want[i].physical);
			EXPECT_EQ(ext[i].fe_length, c.want[i].length);
			EXPECT_EQ(ext[i].fe_flags, c.want[i].flags);
		}
	}
	get_block_error_at = -1;

	// Unsupported request flags are refused before any block is mapped.
	struct fiemap_extent_info info = {};
	info.fi_flags = FIEMAP_FLAG_XATTR;
	get_block_calls = 0;
	EXPECT_EQ(generic_block_fiemap(inode, &info, 0, ~0ULL, fixture_get_block), -EBADR);
	EXPECT_EQ(get_block_calls, 0);

	// A kill ends the walk.
	info = {};
	get_block_kills = true;
	EXPECT_EQ(generic_block_fiemap(inode, &info, 0, ~0ULL, fixture_get_block), -EINTR);
	get_block_kills = false;
	stub_set_signal(current, false, false);
	EXPECT_EQ(get_block_calls, 1);

	i_size_write(inode, saved_size);
	inode->i_blkbits = saved_bits;
}
