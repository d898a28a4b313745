// debugfs: the ready-made value files (numbers with their widths and
// formats, atomics, booleans, blobs, arrays, register dumps), creation
// failures, a removal that waits for a read in progress and what an open
// file answers after it, and the mount options.
#include "debugfs_fixture.h"
#include "../kernel/actors.h"

#include <ovrin/atomic.h>
#include <ovrin/completion.h>
#include <ovrin/errno.h>
#include <ovrin/poll.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

using debugfstest::mount;

namespace {

char text[128];

struct values {
	u8 u8v = 0;
	u16 x16v = 48879;
	u32 u32v = 0;
	atomic_t av = ATOMIC_INIT(-1);
	bool flag = false;
	u32 arr[3] = {1, 22, 333};
	struct debugfs_u32_array array = {arr, 3};
	u32 regs_mem[4] = {0, 10, 0, 0xdeadbeef};
	struct debugfs_reg32 regs[2] = {{"first", 4}, {"second", 12}};
	struct debugfs_regset32 regset = {regs, 2, regs_mem, nullptr};
	char blob_bytes[5] = {'a', 'b', 0, 'c', 'd'};
	struct debugfs_blob_wrapper blob = {blob_bytes, 5};
};

} // namespace

// Each kind of value file reads and writes as its type says.
OVTEST(debugfs, typed_value_files)
{
	mount m;
	ASSERT_EQ(m.error, 0);
	static values v;
	struct dentry *dir = debugfs_create_dir("ovt", nullptr);
	ASSERT_TRUE(!IS_ERR(dir));
	debugfs_create_u8("u8", 0644, dir, &v.u8v);
	debugfs_create_x16("x16", 0644, dir, &v.x16v);
	debugfs_create_u32("ro", 0444, dir, &v.u32v);
	debugfs_create_u32("wo", 0200, dir, &v.u32v);
	debugfs_create_atomic_t("atomic", 0644, dir, &v.av);
	debugfs_create_bool("bool", 0644, dir, &v.flag);
	debugfs_create_u32_array("array", 0444, dir, &v.array);
	debugfs_create_regset32("regs", 0444, dir, &v.regset);
	debugfs_create_blob("blob", 0444, dir, &v.blob);

	EXPECT_EQ(m.write("ovt/u8", "300"), 3);
	EXPECT_EQ(v.u8v, 44);
	EXPECT_EQ(m.read("ovt/u8", text, sizeof(text)), 3);
	EXPECT_STREQ(text, "44\n");
	EXPECT_EQ(m.read("ovt/x16", text, sizeof(text)), 7);
	EXPECT_STREQ(text, "0xbeef\n");
	EXPECT_EQ(m.write("ovt/x16", "0x1f"), 4);
	EXPECT_EQ(v.x16v, 0x1f);
	EXPECT_EQ(m.read("ovt/atomic", text, sizeof(text)), 3);
	EXPECT_STREQ(text, "-1\n");
	EXPECT_EQ(m.write("ovt/atomic", "-5"), 2);
	EXPECT_EQ(atomic_read(&v.av), -5);
	// Read-only and write-only tables: the other direction is refused
	// even when the open was allowed.
	struct file *f = m.open("ovt/ro", O_RDWR);
	ASSERT_TRUE(!IS_ERR(f));
	loff_t pos = 0;
	EXPECT_EQ(vfs_write(f, ovtest_user("1"), 1, &pos), -EACCES);
	mount::close(f);
	f = m.open("ovt/wo", O_RDWR);
	ASSERT_TRUE(!IS_ERR(f));
	pos = 0;
	EXPECT_EQ(vfs_read(f, ovtest_user(text), 8, &pos), -EACCES);
	mount::close(f);

	EXPECT_EQ(m.write("ovt/bool", "yes"), 3);
	EXPECT_TRUE(v.flag);
	EXPECT_EQ(m.read("ovt/bool", text, sizeof(text)), 2);
	EXPECT_STREQ(text, "Y\n");
	// Text that is no boolean is refused and changes nothing.
	EXPECT_EQ(m.write("ovt/bool", "maybe"), -EINVAL);
	EXPECT_TRUE(v.flag);
	EXPECT_EQ(m.write("ovt/bool", "0"), 1);
	EXPECT_FALSE(v.flag);
	f = m.open("ovt/bool");
	ASSERT_TRUE(!IS_ERR(f));
	pos = 1;
	EXPECT_EQ(vfs_read(f, ovtest_user(text), 8, &pos), 1);
	EXPECT_EQ(text[0], '\n');
	mount::close(f);

	EXPECT_EQ(m.read("ovt/array", text, sizeof(text)), 9);
	EXPECT_STREQ(text, "1 22 333\n");
	EXPECT_EQ(m.read("ovt/regs", text, sizeof(text)), 39);
	EXPECT_STREQ(text, "first = 0x0000000a\nsecond = 0xdeadbeef\n");
	EXPECT_EQ(m.read("ovt/blob", text, sizeof(text)), 5);
	EXPECT_EQ(memcmp(text, v.blob_bytes, 5), 0);

	debugfs_remove(dir);
	EXPECT_EQ(PTR_ERR(m.open("ovt/u8")), -ENOENT);
}

// Creation failures: an existing name (with the message for a file or a
// directory), an error pointer as parent passed through unchanged.
OVTEST(debugfs, creation_failures)
{
	mount m;
	struct dentry *dir = debugfs_create_dir("ovt2", nullptr);
	ASSERT_TRUE(!IS_ERR(dir));
	static u32 x;
	debugfs_create_u32("x", 0644, dir, &x);
	ovtest_capture_start();
	struct dentry *again = debugfs_create_file("x", 0644, dir, nullptr, nullptr);
	struct dentry *dir_again = debugfs_create_dir("ovt2", nullptr);
	ovtest_capture_stop();
	EXPECT_EQ(PTR_ERR(again), -EEXIST);
	EXPECT_EQ(PTR_ERR(dir_again), -EEXIST);
	EXPECT_LOGGED("debugfs: File 'x' in directory 'ovt2' already present!\n");
	EXPECT_LOGGED("debugfs: Directory 'ovt2' with parent '/' already present!\n");
	struct dentry *bad = static_cast<struct dentry *>(ERR_PTR(-ENOMEM));
	EXPECT_EQ(debugfs_create_dir("y", bad), bad);
	EXPECT_EQ(debugfs_create_file("y", 0644, bad, nullptr, nullptr), bad);
	struct dentry *found = debugfs_lookup("x", dir);
	EXPECT_TRUE(found != nullptr);
	dput(found);
	debugfs_remove(dir);
	EXPECT_TRUE(debugfs_lookup("ovt2", nullptr) == nullptr);
}

namespace {

struct completion read_gate;
bool read_entered, removed;
long read_result;
struct dentry *slow_file;
int slow_data = 7;

ssize_t slow_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *ppos)
{
	read_entered = true;
	wait_for_completion(&read_gate);
	// The creator's data, still valid while the read is inside.
	int v = *static_cast<int *>(file->private_data);
	char c = char('0' + v);
	return simple_read_from_buffer(buf.cast<void>(), count, ppos, &c, 1);
}

__poll_t slow_poll(struct file *, struct poll_table_struct *)
{
	return POLLMASK_IN;
}

constinit const struct file_operations slow_fops = {
	.read = slow_read,
	.poll = slow_poll,
	.open = simple_open,
};

struct file *open_file;

} // namespace

// A removal waits for the read inside the file's operations; afterwards
// the open file's calls fail (-EIO, hang-up on poll) and it cannot be
// opened again.
OVTEST(debugfs, removal_waits_for_a_running_read)
{
	actors::scene s;
	mount m;
	init_completion(&read_gate);
	read_entered = removed = false;
	slow_file = debugfs_create_file("slow", 0444, nullptr, &slow_data, &slow_fops);
	ASSERT_TRUE(!IS_ERR(slow_file));
	open_file = m.open("slow");
	ASSERT_TRUE(!IS_ERR(open_file));
	s.run(s.A, [] {
		loff_t pos = 0;
		read_result = vfs_read(open_file, ovtest_user(text), 8, &pos);
	});
	EXPECT_TRUE(read_entered);
	s.run(s.B, [] {
		debugfs_remove(slow_file);
		removed = true;
	});
	EXPECT_TRUE(s.B.busy());
	EXPECT_FALSE(removed);
	complete(&read_gate);
	actors::settle();
	EXPECT_TRUE(removed);
	EXPECT_EQ(read_result, 1L);
	EXPECT_EQ(text[0], '7');
	loff_t pos = 0;
	EXPECT_EQ(vfs_read(open_file, ovtest_user(text), 8, &pos), -EIO);
	EXPECT_EQ(vfs_poll(open_file, nullptr), __poll_t(POLLMASK_HUP));
	mount::close(open_file);
	EXPECT_EQ(PTR_ERR(m.open("slow")), -ENOENT);
}

// Mount options: the mode is reset on every parse unless given, owner and
// group stay; the listing shows what differs from the defaults; a bad
// value fails the mount.
OVTEST(debugfs, mount_and_remount_options)
{
	mount m("mode=01777,uid=5");
	ASSERT_EQ(m.error, 0);
	struct kstat st;
	ASSERT_EQ(m.stat(".", &st), 0);
	EXPECT_EQ(st.mode, umode_t(S_IFDIR | 01777));
	EXPECT_EQ(st.uid.val, 5U);
	EXPECT_STREQ(m.shown(), ",uid=5,mode=1777");
	{
		mount again("gid=7");
		ASSERT_EQ(again.error, 0);
		ASSERT_EQ(m.stat(".", &st), 0);
		EXPECT_EQ(st.mode, umode_t(S_IFDIR | 0700));
		EXPECT_EQ(st.uid.val, 5U);
		EXPECT_EQ(st.gid.val, 7U);
		EXPECT_STREQ(m.shown(), ",uid=5,gid=7");
		{
			mount mode_with_type("mode=0170755");
			ASSERT_EQ(m.stat(".", &st), 0);
			EXPECT_EQ(st.mode, umode_t(S_IFDIR | 0755));
		}
		mount unknown("nosuch,mode=0700");
		EXPECT_EQ(unknown.error, 0);
		EXPECT_EQ(mount("uid=4294967295").error, -EINVAL);
	}
	// Back to the defaults for the tests after this one.
	mount reset("uid=0,gid=0");
	ASSERT_EQ(m.stat(".", &st), 0);
	EXPECT_EQ(st.mode, umode_t(S_IFDIR | 0700));
	EXPECT_EQ(st.uid.val, 0U);
	EXPECT_STREQ(m.shown(), "");
}

// With the boot option "off" nothing can be created or mounted.
OVTEST(debugfs, switched_off)
{
	debugfstest::ensure_registered();
	unsigned int saved = debugfs_allow;
	debugfs_allow = 0;
	EXPECT_EQ(PTR_ERR(debugfs_create_dir("off", nullptr)), -EPERM);
	EXPECT_EQ(PTR_ERR(debugfs_create_file("off", 0444, nullptr, nullptr, nullptr)), -EPERM);
	EXPECT_EQ(mount().error, -EPERM);
	debugfs_allow = saved;
}
