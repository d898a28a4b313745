// devpts: the "ptmx" node and the slave nodes of an instance, the system
// limit with and without the reserve, the per-instance maximum, the mount
// options with their refusals, and a remount that puts the modes back.
#include "debugfs_fixture.h"

#include "../../../fs/devpts/internal.h"

#include <ovrin/errno.h>
#include <ovrin/kdev_t.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

using debugfstest::mount;

namespace {

struct ptsmount : mount {
	explicit ptsmount(const char *options = nullptr) : mount(ensure(options), "devpts") {}
	static const char *ensure(const char *options)
	{
		struct file_system_type *type = get_fs_type("devpts");
		if (type)
			put_filesystem(type);
		else
			init_devpts_fs();
		return options;
	}
	struct pts_fs_info *fsi() const { return static_cast<struct pts_fs_info *>(mnt->mnt_sb->s_fs_info); }
};

// How many indexes the instance hands out before -ENOSPC (all freed
// again).
int indexes_until_full(struct pts_fs_info *fsi)
{
	static int got[4200];
	int n = 0;
	for (; n < 4200; n++) {
		got[n] = devpts_new_index(fsi);
		if (got[n] < 0)
			break;
	}
	int result = got[n] == -ENOSPC ? n : -1;
	while (n-- > 0)
		devpts_kill_index(fsi, got[n]);
	return result;
}

} // namespace

OVTEST(devpts, ptmx_and_slave_nodes)
{
	ptsmount m;
	ASSERT_EQ(m.error, 0);
	EXPECT_STREQ(m.shown(), ",mode=600,ptmxmode=000");
	struct kstat st;
	ASSERT_EQ(m.stat("ptmx", &st), 0);
	EXPECT_EQ(st.mode, umode_t(S_IFCHR));
	EXPECT_EQ(st.rdev, MKDEV(5, 2));
	EXPECT_EQ(st.ino, 2ULL);
	int idx = devpts_new_index(m.fsi());
	ASSERT_EQ(idx, 0);
	static int priv;
	struct dentry *slave = devpts_pty_new(m.fsi(), idx, &priv);
	ASSERT_TRUE(!IS_ERR(slave));
	ASSERT_EQ(m.stat("0", &st), 0);
	EXPECT_EQ(st.mode, umode_t(S_IFCHR | 0600));
	EXPECT_EQ(st.rdev, MKDEV(136, 0));
	EXPECT_EQ(st.ino, 3ULL);
	EXPECT_EQ(devpts_get_priv(slave), static_cast<void *>(&priv));
	devpts_pty_kill(slave);
	EXPECT_EQ(m.stat("0", &st), -ENOENT);
	devpts_kill_index(m.fsi(), idx);
}

// 4096 with 1024 kept back: an instance of the initial mount namespace
// gets 4095, any other 3071; "max=0" gets none.
OVTEST(devpts, limits)
{
	ptsmount m;
	EXPECT_EQ(indexes_until_full(m.fsi()), 4095);
	m.fsi()->mount_opts.reserve = 0;
	EXPECT_EQ(indexes_until_full(m.fsi()), 3071);
	ptsmount none("max=0");
	ASSERT_EQ(none.error, 0);
	EXPECT_EQ(devpts_new_index(none.fsi()), -ENOSPC);
	EXPECT_STREQ(none.shown(), ",mode=600,ptmxmode=000,max=0");
}

OVTEST(devpts, options_and_remount)
{
	EXPECT_EQ(ptsmount("max=1048577").error, -EINVAL);
	ovtest_capture_start();
	EXPECT_EQ(ptsmount("mode=620,bogus").error, -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("devpts: called with bogus options\n");
	ptsmount m("newinstance,uid=5,gid=7,mode=620,ptmxmode=666,max=10");
	ASSERT_EQ(m.error, 0);
	EXPECT_STREQ(m.shown(), ",uid=5,gid=7,mode=620,ptmxmode=666,max=10");
	struct kstat st;
	ASSERT_EQ(m.stat("ptmx", &st), 0);
	EXPECT_EQ(st.mode, umode_t(S_IFCHR | 0666));
	struct dentry *slave = devpts_pty_new(m.fsi(), 4, nullptr);
	ASSERT_TRUE(!IS_ERR(slave));
	ASSERT_EQ(m.stat("4", &st), 0);
	EXPECT_EQ(st.uid.val, 5U);
	EXPECT_EQ(st.gid.val, 7U);
	EXPECT_EQ(st.mode, umode_t(S_IFCHR | 0620));
	devpts_pty_kill(slave);
	// A remount without options puts every option back to its default,
	// the ptmx node's mode with it.
	int flags = 0;
	char none[] = "";
	EXPECT_EQ(m.mnt->mnt_sb->s_op->remount_fs(m.mnt->mnt_sb, &flags, none), 0);
	ASSERT_EQ(m.stat("ptmx", &st), 0);
	EXPECT_EQ(st.mode, umode_t(S_IFCHR));
	EXPECT_STREQ(m.shown(), ",mode=600,ptmxmode=000");
}
