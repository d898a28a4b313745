// syncfs reports a writeback error of the file system once to every open
// file that had not seen it, then nothing; fsync needs a file system
// that can flush.
#include "ovtest.h"
#include "ofs.h"

#include <ovrin/errno.h>
#include <ovrin/errseq.h>
#include <ovrin/fs.h>
#include <ovrin/syscalls.h>

using ofs::session;

OVTEST(sync, syncfs_reports_an_error_once_per_file)
{
	session s;
	long a = session::open("file", O_RDWR);
	long b = session::open("file", O_RDONLY);
	ASSERT_TRUE(a >= 0 && b >= 0);
	EXPECT_EQ(sys_syncfs(int(a)), 0L);
	struct super_block *sb = session::file(a)->f_path.dentry->d_sb;
	errseq_set(&sb->s_wb_err, -EIO);
	EXPECT_EQ(sys_syncfs(int(a)), long(-EIO));
	EXPECT_EQ(sys_syncfs(int(a)), 0L);
	EXPECT_EQ(sys_syncfs(int(b)), long(-EIO));
	// Opened after the error: nothing to report.
	long c = session::open("file", O_RDONLY);
	EXPECT_EQ(sys_syncfs(int(c)), 0L);
	// The test file system's files have no fsync.
	EXPECT_EQ(sys_fsync(unsigned(a)), long(-EINVAL));
	EXPECT_EQ(sys_fdatasync(unsigned(a)), long(-EINVAL));
}
