// tracefs: entries take their directory's owner, directories are 0750, a
// remount changes only what it names (a group reaches the whole tree), a
// creation failure is a null result, and the one instance directory
// hands mkdir to its callback.
#include "debugfs_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/string.h>
#include <ovrin/tracefs.h>

using debugfstest::mount;

namespace {

struct tmount : mount {
	explicit tmount(const char *options = nullptr) : mount(ensure(options), "tracefs") {}
	static const char *ensure(const char *options)
	{
		debugfstest::ensure_registered();
		if (!tracefs_initialized())
			tracefs_init();
		return options;
	}
};

char made[16];
int mkdir_result;

int instance_mkdir(const char *name)
{
	strscpy(made, name, sizeof(made));
	return mkdir_result;
}

int instance_rmdir(const char *)
{
	return 0;
}

} // namespace

OVTEST(tracefs, owners_modes_and_remount)
{
	tmount m("uid=5,gid=7");
	ASSERT_EQ(m.error, 0);
	struct dentry *dir = tracefs_create_dir("ovt", nullptr);
	ASSERT_TRUE(dir != nullptr);
	struct dentry *file = tracefs_create_file("f", 0440, dir, nullptr, nullptr);
	ASSERT_TRUE(file != nullptr);
	EXPECT_TRUE(tracefs_create_file("f", 0440, dir, nullptr, nullptr) == nullptr);
	struct kstat st;
	ASSERT_EQ(m.stat("ovt", &st), 0);
	EXPECT_EQ(st.mode, umode_t(S_IFDIR | 0750));
	EXPECT_EQ(st.uid.val, 5U);
	EXPECT_EQ(st.gid.val, 7U);
	ASSERT_EQ(m.stat("ovt/f", &st), 0);
	EXPECT_EQ(st.uid.val, 5U);
	char text[8];
	EXPECT_EQ(m.read("ovt/f", text, sizeof(text)), 0);
	EXPECT_EQ(m.write("ovt/f", "xyz"), 3);

	// A remount with only a mode leaves owner and group; one with only a
	// group changes it everywhere.
	{
		tmount mode_only("mode=0755");
		ASSERT_EQ(m.stat(".", &st), 0);
		EXPECT_EQ(st.mode, umode_t(S_IFDIR | 0755));
		EXPECT_EQ(st.uid.val, 5U);
		tmount gid_only("gid=9");
		ASSERT_EQ(m.stat("ovt/f", &st), 0);
		EXPECT_EQ(st.gid.val, 9U);
		ASSERT_EQ(m.stat(".", &st), 0);
		EXPECT_EQ(st.mode, umode_t(S_IFDIR | 0755));
		tmount unknown("nosuch");
		EXPECT_EQ(unknown.error, 0);
		ASSERT_EQ(m.stat("ovt", &st), 0);
		EXPECT_EQ(st.gid.val, 9U);
	}
	tracefs_remove(dir);
	EXPECT_EQ(PTR_ERR(m.open("ovt/f")), -ENOENT);
	tmount reset("uid=0,gid=0,mode=0700");
}

OVTEST(tracefs, one_instance_directory)
{
	tmount m;
	struct dentry *inst = tracefs_create_instance_dir("instances", nullptr, instance_mkdir, instance_rmdir);
	ASSERT_TRUE(inst != nullptr);
	ovtest_capture_start();
	EXPECT_TRUE(tracefs_create_instance_dir("again", nullptr, instance_mkdir, instance_rmdir) == nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	struct path p;
	ASSERT_EQ(vfs_path_lookup(m.mnt->mnt_root, m.mnt, "instances", 0, &p), 0);
	struct dentry *d = lookup_one_len("foo", p.dentry, 3);
	ASSERT_TRUE(!IS_ERR(d));
	mkdir_result = -ENOSPC;
	inode_lock(d_inode(p.dentry));
	EXPECT_EQ(vfs_mkdir(&init_user_ns, d_inode(p.dentry), d, 0755), -ENOSPC);
	inode_unlock(d_inode(p.dentry));
	EXPECT_STREQ(made, "foo");
	dput(d);
	path_put(&p);
}
