// Directory listings through getdents and getdents64: the two record
// layouts with d_off filled in from the entry that follows, a buffer too
// small for the first entry, resuming after a full buffer, inode numbers
// beyond 32 bits, names no directory may offer, a pending signal, a
// removed directory and buffers that fault.
//
// The fixture is a directory on ofs whose walk hands out the entries of a
// table, entry i at position i, so each record's d_off can be checked
// against the position that came with the next entry.
#include "ovtest.h"
#include "ofs.h"
#include "../arch/arm/lib/user_window.h"

#include <stubs/sched.h>

#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/namei.h>
#include <ovrin/ramfs.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/dirent.h>

namespace {

using ofs::session;

struct entry {
	const char *name;
	u64 ino;
	unsigned char type;
};

// What a directory of the fixture lists (its inode's private data).
struct listing {
	const struct entry *entries;
	int len;
};
constinit struct listing listings[8];
constinit unsigned int next_listing;
constinit int walks;

int walk(struct file *file, struct dir_context *ctx)
{
	const auto *l = static_cast<const struct listing *>(file_inode(file)->i_private);
	walks++;
	for (; ctx->pos < l->len; ctx->pos++) {
		const struct entry &e = l->entries[ctx->pos];
		if (!dir_emit(ctx, e.name, int(strlen(e.name)), e.ino, e.type))
			break;
	}
	return 0;
}

constexpr struct file_operations shared_fops = {.iterate_shared = walk};
constexpr struct file_operations exclusive_fops = {.iterate = walk};

// A descriptor on a directory whose walk lists entries[].
template <size_t N>
long open_listing(const session &s, const struct entry (&entries)[N], const struct file_operations *fops = &shared_fops)
{
	struct listing *l = &listings[next_listing++ % ARRAY_SIZE(listings)];
	*l = {entries, int(N)};
	walks = 0;
	struct inode *inode = new_inode(s.mnt->mnt_sb);
	inode->i_mode = S_IFDIR | 0755;
	inode->i_private = l;
	inode->i_fop = fops;
	struct file *f = alloc_file_pseudo(inode, s.mnt, "listing", O_RDONLY, fops);
	if (IS_ERR(f)) {
		iput(inode);
		return PTR_ERR(f);
	}
	int fd = get_unused_fd_flags(0);
	fd_install(unsigned(fd), f);
	return fd;
}

long getdents(long fd, void *buf, unsigned int size)
{
	return sys_getdents(unsigned(fd), ovtest_user(static_cast<struct ovrin_dirent *>(buf)), size);
}

long getdents64(long fd, void *buf, unsigned int size)
{
	return sys_getdents64(unsigned(fd), ovtest_user(static_cast<struct dirent64 *>(buf)), size);
}

template <class T>
T load(const u8 *p)
{
	T v;
	memcpy(&v, p, sizeof v);
	return v;
}

constexpr struct entry five[] = {
	{"a", 11, DT_REG}, {"bc", 12, DT_DIR}, {"defghij", 13, DT_LNK}, {"klmnopqrstu", 14, DT_FIFO}, {"v", 15, DT_CHR},
};

} // namespace

OVTEST(readdir, records_of_both_layouts)
{
	session s;
	// Record lengths: 10 + name + 0 + type rounded to 4, and 19 + name +
	// 0 rounded to 8.
	static const struct {
		bool wide;
		unsigned int reclen[5];
	} layouts[] = {{false, {16, 16, 20, 24, 16}}, {true, {24, 24, 32, 32, 24}}};
	for (const auto &l : layouts) {
		long fd = open_listing(s, five);
		ASSERT_TRUE(fd >= 0);
		alignas(8) static u8 buf[256];
		memset(buf, 0xaa, sizeof buf);
		long got = l.wide ? getdents64(fd, buf, sizeof buf) : getdents(fd, buf, sizeof buf);
		unsigned int total = 0;
		for (unsigned int r : l.reclen)
			total += r;
		ASSERT_EQ(got, long(total));
		const u8 *p = buf;
		for (int i = 0; i < 5; i++) {
			const struct entry &e = five[i];
			size_t n = strlen(e.name);
			unsigned int reclen = l.reclen[i];
			// d_off: the position of the entry after it; the last one
			// the position the walk ended at.
			if (l.wide) {
				EXPECT_EQ(load<u64>(p), e.ino);
				EXPECT_EQ(load<s64>(p + 8), s64(i + 1));
				EXPECT_EQ(load<u16>(p + 16), u16(reclen));
				EXPECT_EQ(p[18], e.type);
				EXPECT_EQ(memcmp(p + 19, e.name, n), 0);
				EXPECT_EQ(p[19 + n], 0);
				// Padding keeps what the buffer held.
				for (size_t k = 20 + n; k < reclen; k++)
					EXPECT_EQ(p[k], 0xaa);
			} else {
				EXPECT_EQ(load<u32>(p), u32(e.ino));
				EXPECT_EQ(load<u32>(p + 4), u32(i + 1));
				EXPECT_EQ(load<u16>(p + 8), u16(reclen));
				EXPECT_EQ(memcmp(p + 10, e.name, n), 0);
				EXPECT_EQ(p[10 + n], 0);
				EXPECT_EQ(p[reclen - 1], e.type);
				for (size_t k = 11 + n; k < reclen - 1; k++)
					EXPECT_EQ(p[k], 0xaa);
			}
			p += reclen;
		}
		EXPECT_EQ(p[0], 0xaa); // nothing past the last record
		EXPECT_EQ(session::file(fd)->f_pos, 5);
		// The end of the directory.
		EXPECT_EQ(l.wide ? getdents64(fd, buf, sizeof buf) : getdents(fd, buf, sizeof buf), 0L);
		session::close(fd);
	}
}

OVTEST(readdir, full_buffer_resumes_at_the_entry_that_did_not_fit)
{
	session s;
	long fd = open_listing(s, five);
	ASSERT_TRUE(fd >= 0);
	alignas(8) u8 buf[64];
	struct file *f = session::file(fd);
	// 15 bytes hold no 16-byte record: nothing written, nothing moved.
	memset(buf, 0xaa, sizeof buf);
	EXPECT_EQ(getdents(fd, buf, 15), long(-EINVAL));
	EXPECT_EQ(getdents64(fd, buf, 23), long(-EINVAL));
	EXPECT_EQ(f->f_pos, 0);
	EXPECT_EQ(buf[0], 0xaa);
	// Room for "a", "bc" and 3 bytes more: two records; the next call
	// begins with "defghij", whose 20 bytes then fit.
	EXPECT_EQ(getdents(fd, buf, 35), 32L);
	EXPECT_EQ(f->f_pos, 2);
	EXPECT_EQ(load<u32>(buf + 16 + 4), 2u);
	EXPECT_EQ(getdents(fd, buf, 20), 20L);
	EXPECT_EQ(memcmp(buf + 10, "defghij", 8), 0);
	EXPECT_EQ(f->f_pos, 3);
	// A later entry that does not fit a non-empty buffer is not an error.
	EXPECT_EQ(getdents64(fd, buf, 40), 32L);
	EXPECT_EQ(getdents64(fd, buf, 40), 24L);
	EXPECT_EQ(getdents64(fd, buf, 40), 0L);
	session::close(fd);
}

OVTEST(readdir, inode_numbers_beyond_32_bits)
{
	session s;
	static const struct entry big_first[] = {{"huge", 1ULL << 32, DT_REG}, {"b", 2, DT_REG}};
	static const struct entry big_third[] = {{"a", 1, DT_REG}, {"b", 2, DT_REG}, {"huge", 1ULL << 32, DT_REG}};
	alignas(8) u8 buf[128];
	long fd = open_listing(s, big_first);
	EXPECT_EQ(getdents(fd, buf, sizeof buf), long(-EOVERFLOW));
	EXPECT_EQ(session::file(fd)->f_pos, 0);
	// The wide record carries it.
	EXPECT_EQ(getdents64(fd, buf, sizeof buf), 48L);
	EXPECT_EQ(load<u64>(buf), 1ULL << 32);
	session::close(fd);

	// Later in the listing it ends the call early with what came before,
	// and the next call reports it.
	fd = open_listing(s, big_third);
	EXPECT_EQ(getdents(fd, buf, sizeof buf), 32L);
	EXPECT_EQ(load<u32>(buf + 16 + 4), 2u);
	EXPECT_EQ(getdents(fd, buf, sizeof buf), long(-EOVERFLOW));
	EXPECT_EQ(session::file(fd)->f_pos, 2);
	session::close(fd);
}

OVTEST(readdir, refusals_table)
{
	session s;
	static const struct entry slash[] = {{"a/b", 5, DT_REG}};
	static const struct entry empty[] = {{"", 5, DT_REG}};
	alignas(8) u8 buf[64];
	long file = session::open("file", O_RDONLY), dir = session::open("dir", O_RDONLY);
	long bad_name = open_listing(s, slash);
	long no_name = open_listing(s, empty);
	long removed = open_listing(s, five);
	file_inode(session::file(removed))->i_flags |= IFLAG_DEAD;
	const struct {
		const char *what;
		long fd;
		long expect;
	} cases[] = {
		{"a closed descriptor", 40, -EBADF},
		{"a regular file", file, -ENOTDIR},
		{"a directory without a walk", dir, -ENOTDIR},
		{"a name with a slash", bad_name, -EIO},
		{"an empty name", no_name, -EIO},
		{"a removed directory", removed, -ENOENT},
	};
	for (const auto &c : cases) {
		for (int wide = 0; wide < 2; wide++) {
			long got = wide ? getdents64(c.fd, buf, sizeof buf) : getdents(c.fd, buf, sizeof buf);
			if (got != c.expect)
				ovtest_printf("  case: %s (%s)\n", c.what, wide ? "getdents64" : "getdents");
			EXPECT_EQ(got, c.expect);
		}
	}
	// The removed directory's walk was never run.
	EXPECT_EQ(session::file(removed)->f_pos, 0);
}

OVTEST(readdir, a_signal_cuts_the_listing_short_after_one_entry)
{
	session s;
	alignas(8) u8 buf[128];
	long fd = open_listing(s, five, &exclusive_fops);
	stub_set_signal(current, true, false);
	long got = getdents64(fd, buf, sizeof buf);
	stub_set_signal(current, false, false);
	// No error: the caller gets the one record and the rest next time.
	EXPECT_EQ(got, 24L);
	EXPECT_EQ(load<s64>(buf + 8), 1);
	EXPECT_EQ(getdents64(fd, buf, sizeof buf), 24L + 32 + 32 + 24);
	EXPECT_EQ(walks, 2);
	session::close(fd);
}

OVTEST(readdir, faulting_buffers)
{
	session s;
	long fd = open_listing(s, five);
	struct file *f = session::file(fd);
	user_window w;
	// Nothing writable: -EFAULT and the listing has not moved.
	EXPECT_EQ(sys_getdents(unsigned(fd), w.at<struct ovrin_dirent>(PG_HOLE, 0), 64), long(-EFAULT));
	EXPECT_EQ(sys_getdents64(unsigned(fd), w.at<struct dirent64>(PG_RO, 0), 64), long(-EFAULT));
	EXPECT_EQ(f->f_pos, 0);
	// One record fits before the hole: it is returned, and the entry
	// whose record would cross into the hole comes first next time.
	EXPECT_EQ(sys_getdents64(unsigned(fd), w.at<struct dirent64>(PG_RW0, PAGE - 40), 64), 24L);
	EXPECT_EQ(load<s64>(&backing[0][PAGE - 40 + 8]), 1);
	EXPECT_EQ(f->f_pos, 1);
	EXPECT_EQ(sys_getdents64(unsigned(fd), w.at<struct dirent64>(PG_RW0, 0), 64), 56L);
	EXPECT_EQ(memcmp(&backing[0][19], "bc", 3), 0);
	session::close(fd);
}

OVTEST(readdir, ramfs_directory_lists_every_name_once)
{
	session s;
	// A real directory, listed through libfs's cursor.
	struct vfsmount *mnt = vfs_kern_mount(&ramfs_fs_type, 0, "ramfs", nullptr);
	ASSERT_TRUE(!IS_ERR(mnt));
	static const char *const names[] = {"one", "two", "three", "four"};
	for (const char *n : names) {
		struct dentry *d = lookup_one_len(n, mnt->mnt_root, int(strlen(n)));
		ASSERT_TRUE(!IS_ERR(d));
		struct inode *dir = d_inode(mnt->mnt_root);
		EXPECT_EQ(dir->i_op->create(nullptr, dir, d, S_IFREG | 0644, false), 0);
		dput(d);
	}
	struct path root = {mnt, mnt->mnt_root};
	struct file *f = dentry_open(&root, O_RDONLY | O_DIRECTORY, current_cred());
	ASSERT_TRUE(!IS_ERR(f));
	int fd = get_unused_fd_flags(0);
	fd_install(unsigned(fd), f);
	// A buffer of two records at a time: every name once, "." and ".."
	// first.
	int seen = 0, dots = 0;
	alignas(8) u8 buf[64];
	long got;
	while ((got = getdents64(fd, buf, 48)) > 0) {
		for (long off = 0; off < got; off += load<u16>(buf + off + 16)) {
			const char *name = reinterpret_cast<const char *>(buf + off + 19);
			if (!strcmp(name, ".") || !strcmp(name, ".."))
				dots++;
			for (size_t i = 0; i < ARRAY_SIZE(names); i++)
				if (!strcmp(name, names[i]))
					seen |= 1 << i;
		}
	}
	EXPECT_EQ(got, 0L);
	EXPECT_EQ(dots, 2);
	EXPECT_EQ(seen, 0xf);
	session::close(fd);
	kern_unmount(mnt);
}
