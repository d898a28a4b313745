// Freezing and reconfiguring a live superblock (a mounted ramfs): the
// freeze and thaw table with its active reference given back, writers
// shut out while frozen, a failed freeze undone; reconfiguration refused
// for foreign flags and frozen superblocks, a failing file system that a
// forced read-only remount overrides.
#include "ovtest.h"
#include "ramfs_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/rwsem.h>

namespace {

int freeze_error;
int failing_freeze_fs(struct super_block *)
{
	return freeze_error;
}

int failing_reconfigure(struct fs_context *)
{
	return -EIO;
}

// A reconfiguration of the mount's superblock with the file system's
// reconfigure replaced by a failing one when asked.
int reconfigure(const ramfs_test::mounted &m, unsigned int flags, unsigned int mask, bool fail)
{
	struct fs_context *fc = fs_context_for_reconfigure(m.root(), flags, mask);
	if (IS_ERR(fc))
		return int(PTR_ERR(fc));
	static struct fs_context_operations ops;
	const struct fs_context_operations *saved = fc->ops;
	if (fail) {
		ops = *saved;
		ops.reconfigure = failing_reconfigure;
		fc->ops = &ops;
	}
	down_write(&m.sb()->s_umount);
	int ret = reconfigure_super(fc);
	up_write(&m.sb()->s_umount);
	fc->ops = saved;
	put_fs_context(fc);
	return ret;
}

} // namespace

OVTEST(super_freeze, freeze_and_thaw)
{
	ramfs_test::mounted m;
	ASSERT_TRUE(m.mnt != nullptr);
	struct super_block *sb = m.sb();
	int active = atomic_read(&sb->s_active);

	EXPECT_EQ(freeze_super(sb), 0);
	EXPECT_EQ(sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	EXPECT_FALSE(sb_start_write_trylock(sb));
	EXPECT_EQ(freeze_super(sb), -EBUSY);
	EXPECT_EQ(reconfigure(m, 0, SBF_SYNCHRONOUS, false), -EBUSY);
	EXPECT_EQ(thaw_super(sb), 0);
	EXPECT_EQ(sb->s_writers.frozen, SB_UNFROZEN);
	EXPECT_TRUE(sb_start_write_trylock(sb));
	sb_end_write(sb);
	EXPECT_EQ(thaw_super(sb), -EINVAL);
	EXPECT_EQ(atomic_read(&sb->s_active), active);

	// A read-only superblock is frozen at once.
	sb->s_flags |= SBF_READONLY;
	EXPECT_EQ(freeze_super(sb), 0);
	EXPECT_EQ(sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	EXPECT_EQ(thaw_super(sb), 0);
	EXPECT_EQ(sb->s_writers.frozen, SB_UNFROZEN);
	sb->s_flags &= ~SBF_READONLY;
	EXPECT_EQ(atomic_read(&sb->s_active), active);

	// The file system refusing: every level taken is let go.
	static struct super_operations ops;
	const struct super_operations *saved = sb->s_op;
	ops = *saved;
	ops.freeze_fs = failing_freeze_fs;
	sb->s_op = &ops;
	freeze_error = -EIO;
	ovtest_capture_start();
	EXPECT_EQ(freeze_super(sb), -EIO);
	ovtest_capture_stop();
	EXPECT_LOGGED("VFS:Filesystem freeze failed");
	EXPECT_EQ(sb->s_writers.frozen, SB_UNFROZEN);
	EXPECT_TRUE(sb_start_write_trylock(sb));
	sb_end_write(sb);
	EXPECT_EQ(atomic_read(&sb->s_active), active);
	sb->s_op = saved;
}

OVTEST(super_freeze, reconfiguration)
{
	ramfs_test::mounted m;
	ASSERT_TRUE(m.mnt != nullptr);
	struct super_block *sb = m.sb();
	unsigned int flags = sb->s_flags;
	// Only the remountable flags may change.
	EXPECT_EQ(reconfigure(m, SBF_POSIXACL, SBF_POSIXACL, false), -EINVAL);
	EXPECT_EQ(sb->s_flags, flags);
	// A failing file system keeps the flags, unless the change is forced.
	EXPECT_EQ(reconfigure(m, SBF_READONLY, SBF_READONLY, true), -EIO);
	EXPECT_EQ(sb->s_flags, flags);
	EXPECT_EQ(sb->s_readonly_remount, 0);
	ovtest_capture_start();
	EXPECT_EQ(reconfigure(m, SBF_READONLY | SBF_FORCE, SBF_READONLY, true), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("forced remount of a ramfs fs returned -5");
	EXPECT_TRUE(sb->s_flags & SBF_READONLY);
	EXPECT_EQ(sb->s_readonly_remount, 0);
	// Writable again, and a flag within the mask.
	EXPECT_EQ(reconfigure(m, SBF_SYNCHRONOUS, SBF_READONLY | SBF_SYNCHRONOUS, false), 0);
	EXPECT_EQ(sb->s_flags, flags | SBF_SYNCHRONOUS);
}
