// File handles on the test file system "ofs", given export operations for
// the test (the generic two-word encoding, a decoder that finds the
// file): the size a too-small handle is told about, the limits, a handle
// opened again; and vm.drop_caches' bounds.
#include "ovtest.h"
#include "ofs.h"

#include <ovrin/errno.h>
#include <ovrin/exportfs.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/syscalls.h>

using ofs::session;

namespace {

struct dentry *known;

struct dentry *to_dentry(struct super_block *, struct fid *fid, int len, int type)
{
	if (len < 2 || type != FILEID_INO32_GEN || !known || fid->i32.ino != u32(known->d_inode->i_ino))
		return static_cast<struct dentry *>(ERR_PTR(-ESTALE));
	return dget(known);
}

constinit const struct export_operations test_export_ops = {.fh_to_dentry = to_dentry};

struct handle_buf {
	u32 handle_bytes;
	int handle_type;
	u32 words[33];
};

} // namespace

OVTEST(fhandle, name_to_handle_and_back)
{
	session s;
	long fd = session::open("file", O_RDONLY);
	struct super_block *sb = session::file(fd)->f_path.dentry->d_sb;
	known = session::file(fd)->f_path.dentry;
	handle_buf h = {};
	int mnt_id = -1;
	// Without export operations there are no handles.
	EXPECT_EQ(sys_name_to_handle_at(ofs::ROOTFD, ovtest_user("file"), ovtest_user(&h), ovtest_user(&mnt_id), 0),
		  long(-EOPNOTSUPP));
	sb->s_export_op = &test_export_ops;
	// No room: the size needed comes back, and the mount id all the same.
	EXPECT_EQ(sys_name_to_handle_at(ofs::ROOTFD, ovtest_user("file"), ovtest_user(&h), ovtest_user(&mnt_id), 0),
		  long(-EOVERFLOW));
	EXPECT_EQ(h.handle_bytes, 8u);
	EXPECT_TRUE(mnt_id > 0);
	h.handle_bytes = 129;
	EXPECT_EQ(sys_name_to_handle_at(ofs::ROOTFD, ovtest_user("file"), ovtest_user(&h), ovtest_user(&mnt_id), 0),
		  long(-EINVAL));
	EXPECT_EQ(sys_name_to_handle_at(ofs::ROOTFD, ovtest_user("file"), ovtest_user(&h), ovtest_user(&mnt_id), 0x2),
		  long(-EINVAL));
	h.handle_bytes = 128;
	EXPECT_EQ(sys_name_to_handle_at(ofs::ROOTFD, ovtest_user("file"), ovtest_user(&h), ovtest_user(&mnt_id), 0),
		  0L);
	EXPECT_EQ(h.handle_bytes, 8u);
	EXPECT_EQ(h.handle_type, FILEID_INO32_GEN);
	EXPECT_EQ(h.words[0], u32(known->d_inode->i_ino));

	// Opened again from the handle, on the mount of an open file (a
	// path-only descriptor names none).
	EXPECT_EQ(sys_open_by_handle_at(ofs::ROOTFD, ovtest_user(&h), O_RDONLY), long(-EBADF));
	long back = sys_open_by_handle_at(int(fd), ovtest_user(&h), O_RDONLY);
	ASSERT_TRUE(back >= 0);
	EXPECT_TRUE(session::file(back)->f_inode == known->d_inode);
	sys_close(unsigned(back));
	handle_buf bad = h;
	bad.handle_bytes = 0;
	EXPECT_EQ(sys_open_by_handle_at(int(fd), ovtest_user(&bad), O_RDONLY), long(-EINVAL));
	bad = h;
	bad.words[0] = 12345;
	EXPECT_EQ(sys_open_by_handle_at(int(fd), ovtest_user(&bad), O_RDONLY), long(-ESTALE));
	EXPECT_EQ(sys_open_by_handle_at(40, ovtest_user(&h), O_RDONLY), long(-EBADF));
	// Without the capability the handle is not even read.
	ofs::as_user(1000, [&] {
		EXPECT_EQ(sys_open_by_handle_at(int(fd), ovtest_user<handle_buf>(nullptr), O_RDONLY), long(-EPERM));
	});
	sb->s_export_op = nullptr;
	known = nullptr;
}
