// File status through the system calls, on names made in the start-up
// root (a ramfs): what the 64-byte record refuses and the wider ones
// show, ids that do not fit, device numbers, flags, and byte accounting.
#include "ovtest.h"
#include "ramfs_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <asm/uaccess.h>
#include <ovrin/kdev_t.h>
#include <ovrin/namei.h>
#include <ovrin/syscalls.h>

using namespace ramfs_test;

namespace {

// A name in the start-up root, removed at the end of the test.
struct root_entry {
	struct dentry *root = init_fs.root.dentry;
	struct dentry *d;
	root_entry(const char *name, umode_t mode, const char *target = nullptr) : d(make(root, name, mode, target)) {}
	~root_entry()
	{
		if (!IS_ERR(d))
			remove(root, d);
	}
	root_entry(const root_entry &) = delete;
	struct inode *inode() const { return d_inode(d); }
};

template <class T>
user_ptr<T> u(T *p)
{
	return ovtest_user(p);
}

user_ptr<const char> name(const char *s)
{
	return ovtest_user(s);
}

} // namespace

// Sizes, link counts and ids the old record cannot hold.
OVTEST(stat, narrow_record_overflows_and_wide_records_do_not)
{
	root_entry e("st_file", S_IFREG | 0644);
	ASSERT_TRUE(!(IS_ERR(e.d)));
	struct inode *inode = e.inode();
	static const struct {
		const char *row;
		loff_t size;
		unsigned int nlink;
		unsigned int uid;
		long old_result;
		unsigned short old_uid;
	} cases[] = {
		{"small file", 100, 1, 0, 0, 0},
		{"3 GiB file", 3LL << 30, 1, 0, -EOVERFLOW, 0},
		{"2 GiB exactly", 1LL << 31, 1, 0, -EOVERFLOW, 0},
		{"just below 2 GiB", (1LL << 31) - 1, 1, 0, 0, 0},
		{"70000 links", 100, 70000, 0, -EOVERFLOW, 0},
		{"uid 100000", 100, 1, 100000, 0, 65534},
		{"uid 65535", 100, 1, 65535, 0, 65535},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		inode->i_size = c.size;
		set_nlink(inode, c.nlink);
		inode->i_uid = {c.uid};
		inode->i_gid = {c.uid};
		struct stat old;
		memset(&old, 0xa5, sizeof(old));
		EXPECT_EQ(sys_newstat(name("/st_file"), u(&old)), c.old_result);
		if (!c.old_result) {
			EXPECT_EQ(old.st_uid, c.old_uid);
			EXPECT_EQ(old.st_gid, c.old_uid);
			EXPECT_EQ(old.st_size, (unsigned long)c.size);
			EXPECT_EQ(old.__unused4, 0ul);
		}
		struct stat64 st;
		EXPECT_EQ(sys_stat64(name("/st_file"), u(&st)), 0);
		EXPECT_EQ(st.st_size, c.size);
		EXPECT_EQ(st.st_nlink, c.nlink);
		EXPECT_EQ(st.st_uid, c.uid);
		EXPECT_EQ(st.st_ino, u64(inode->i_ino));
		struct statx sx;
		EXPECT_EQ(sys_statx(DIRFD_CWD, name("/st_file"), 0, SXM_BASIC_STATS, u(&sx)), 0);
		EXPECT_EQ(sx.stx_size, u64(c.size));
		EXPECT_EQ(sx.stx_uid, c.uid);
		EXPECT_EQ(sx.stx_nlink, c.nlink);
	}
	t->context = nullptr;
	set_nlink(inode, 1);
	inode->i_uid = {0};
	inode->i_gid = {0};
	inode->i_size = 0;
}

// Device numbers in each record, links followed or not, the mount facts
// of statx, and the argument errors.
OVTEST(stat, devices_links_flags_and_errors)
{
	root_entry dev("st_dev", S_IFCHR | 0600);
	root_entry lnk("st_link", S_IFLNK, "st_dev");
	ASSERT_TRUE(!(IS_ERR(dev.d) || IS_ERR(lnk.d)));
	dev.inode()->i_rdev = MKDEV(8, 300);

	struct stat64 st;
	EXPECT_EQ(sys_stat64(name("/st_link"), u(&st)), 0);
	EXPECT_TRUE(S_ISCHR(st.st_mode));
	EXPECT_EQ(st.st_rdev, u64(ovrin_makedev(8u, 300u)));
	EXPECT_EQ(st.st_rdev, u64(0x10082c));
	EXPECT_EQ(sys_lstat64(name("/st_link"), u(&st)), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
	EXPECT_EQ(st.st_size, 6);
	struct stat old;
	EXPECT_EQ(sys_newlstat(name("/st_link"), u(&old)), 0);
	EXPECT_EQ(old.st_mode, (unsigned short)(S_IFLNK | 0777));
	EXPECT_EQ(sys_newstat(name("/st_dev"), u(&old)), 0);
	EXPECT_EQ(old.st_rdev, 0x10082cul);

	struct statx sx;
	EXPECT_EQ(sys_statx(DIRFD_CWD, name("/st_dev"), 0, SXM_BASIC_STATS, u(&sx)), 0);
	EXPECT_EQ(sx.stx_rdev_major, 8u);
	EXPECT_EQ(sx.stx_rdev_minor, 300u);
	EXPECT_TRUE(sx.stx_mask & SXM_MNT_ID);
	EXPECT_FALSE(sx.stx_attributes & SXA_MOUNT_ROOT);
	EXPECT_TRUE(sx.stx_attributes_mask & SXA_MOUNT_ROOT);
	EXPECT_EQ(sys_statx(DIRFD_CWD, name("/"), 0, SXM_BASIC_STATS, u(&sx)), 0);
	EXPECT_TRUE(sx.stx_attributes & SXA_MOUNT_ROOT);
	EXPECT_TRUE(S_ISDIR(sx.stx_mode));

	static const struct {
		const char *row;
		long result;
		long (*call)(struct statx *sx, struct stat64 *st);
	} errors[] = {
		{"statx with both sync bits", -EINVAL,
		 [](struct statx *s, struct stat64 *) {
			 return sys_statx(DIRFD_CWD, name("/st_dev"), AT_FLAG_SYNC_TYPE, SXM_BASIC_STATS, u(s));
		 }},
		{"fstatat64 with both sync bits", 0,
		 [](struct statx *, struct stat64 *t) {
			 return sys_fstatat64(DIRFD_CWD, name("/st_dev"), u(t), AT_FLAG_SYNC_TYPE);
		 }},
		{"statx asking for the reserved bit", -EINVAL,
		 [](struct statx *s, struct stat64 *) {
			 return sys_statx(DIRFD_CWD, name("/st_dev"), 0, SXM_RESERVED, u(s));
		 }},
		{"fstatat64 with an unknown flag", -EINVAL,
		 [](struct statx *, struct stat64 *t) { return sys_fstatat64(DIRFD_CWD, name("/st_dev"), u(t), 0x1); }},
		{"fstatat64 without following", 0,
		 [](struct statx *, struct stat64 *t) {
			 return sys_fstatat64(DIRFD_CWD, name("/st_link"), u(t), AT_FLAG_NO_FOLLOW);
		 }},
		{"a missing name", -ENOENT,
		 [](struct statx *, struct stat64 *t) { return sys_stat64(name("/st_none"), u(t)); }},
		{"an empty name without the flag", -ENOENT,
		 [](struct statx *, struct stat64 *t) { return sys_stat64(name(""), u(t)); }},
		{"a faulting record", -EFAULT,
		 [](struct statx *, struct stat64 *) {
			 return sys_stat64(name("/st_dev"), user_ptr<struct stat64>(USER_DS));
		 }},
		{"a faulting name", -EFAULT,
		 [](struct statx *, struct stat64 *t) { return sys_stat64(user_ptr<const char>(USER_DS), u(t)); }},
		{"fstat of a closed descriptor", -EBADF,
		 [](struct statx *, struct stat64 *t) { return sys_fstat64(400, u(t)); }},
	};
	mm_segment_t fs = get_fs();
	set_fs(USER_DS);
	for (const auto &e : errors) {
		t->context = e.row;
		struct statx s2;
		struct stat64 t2;
		EXPECT_EQ(e.call(&s2, &t2), e.result);
	}
	t->context = nullptr;
	set_fs(fs);
}

// Byte accounting keeps the remainder below one block.
OVTEST(stat, byte_accounting)
{
	struct inode inode = {};
	spin_lock_init(&inode.i_lock);
	inode_add_bytes(&inode, 511);
	inode_add_bytes(&inode, 511);
	EXPECT_EQ(inode.i_blocks, 1ull);
	EXPECT_EQ(inode.i_bytes, 510);
	EXPECT_EQ(inode_get_bytes(&inode), 1022);
	inode_sub_bytes(&inode, 600);
	EXPECT_EQ(inode_get_bytes(&inode), 422);
	EXPECT_EQ(inode.i_blocks, 0ull);
	inode_set_bytes(&inode, 5000);
	EXPECT_EQ(inode.i_blocks, 9ull);
	EXPECT_EQ(inode.i_bytes, 392);
}

// readlink copies the text without a zero, cut to the buffer; it refuses
// what is not a link and sizes that are not positive.
OVTEST(stat, readlink)
{
	root_entry f("rl_file", S_IFREG | 0644);
	root_entry l("rl_link", S_IFLNK, "rl_file");
	ASSERT_TRUE(!IS_ERR(f.d) && !IS_ERR(l.d));
	static const struct {
		const char *row;
		const char *name;
		int size;
		long result;
		const char *text;
	} cases[] = {
		{"whole", "/rl_link", 32, 7, "rl_file"},
		{"cut", "/rl_link", 3, 3, "rl_"},
		{"a regular file", "/rl_file", 32, -EINVAL, nullptr},
		{"size 0", "/rl_link", 0, -EINVAL, nullptr},
		{"negative size", "/rl_link", -1, -EINVAL, nullptr},
		{"missing", "/rl_none", 32, -ENOENT, nullptr},
		{"empty name", "", 32, -ENOENT, nullptr},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		char buf[32];
		memset(buf, '#', sizeof(buf));
		EXPECT_EQ(sys_readlink(name(c.name), u(static_cast<char *>(buf)), c.size), c.result);
		if (c.text) {
			EXPECT_EQ(memcmp(buf, c.text, strlen(c.text)), 0);
			EXPECT_EQ(buf[strlen(c.text)], '#');
		}
	}
	t->context = nullptr;
	char buf[8];
	EXPECT_EQ(sys_readlinkat(DIRFD_CWD, name("rl_link"), u(static_cast<char *>(buf)), 8), 7);
}
