// File-system statistics through the system calls: the record sizes the
// 64-bit calls take, the flags the mount adds, and the counts the 32-bit
// record refuses.
#include "ovtest.h"
#include "ramfs_fixture.h"
#include "../../../fs/mount_internal.h"

#include <asm/uaccess.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/mount.h>
#include <ovrin/ramfs.h>
#include <ovrin/shmem.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/statfs.h>

using namespace ramfs_test;

namespace {

// What the test file system's statfs reports; set per case.
struct kstatfs reported;

int report(struct dentry *, struct kstatfs *buf)
{
	*buf = reported;
	return 0;
}

} // namespace

// statfs64 takes its 84-byte record, or 88 (taken for 84) through the
// table's wrappers; any other size is refused before anything is looked up.
OVTEST(statfs, record_sizes)
{
	static const struct {
		size_t size;
		long result;
	} cases[] = {{84, 0}, {88, 0}, {86, -EINVAL}, {80, -EINVAL}, {0, -EINVAL}};
	for (const auto &c : cases) {
		struct statfs64 st;
		memset(&st, 0xa5, sizeof(st));
		EXPECT_EQ(sys_statfs64_wrapper(ovtest_user("/"), c.size, ovtest_user(&st).cast<void>()), c.result);
		if (!c.result) {
			EXPECT_EQ(st.f_type, u32(TMPFS_MAGIC));
			EXPECT_EQ(st.f_bsize, 4096u);
			EXPECT_EQ(st.f_frsize, 4096u);
			EXPECT_EQ(st.f_namelen, 255u);
			EXPECT_TRUE(st.f_flags & STATFS_VALID);
			EXPECT_EQ(st.f_spare[3], 0u);
		}
		EXPECT_EQ(sys_fstatfs64_wrapper(400, c.size, ovtest_user(&st).cast<void>()),
			  c.result ? c.result : -EBADF);
	}
	struct statfs64 st;
	EXPECT_EQ(sys_statfs64(ovtest_user("/no-such-name"), 84, ovtest_user(&st).cast<void>()), -ENOENT);
}

// The 32-bit record refuses counts it cannot hold, but "unknown" (all
// ones) passes; the 64-bit one takes everything.
OVTEST(statfs, counts_and_flags)
{
	mounted m;
	ASSERT_TRUE(m.mnt);
	static struct super_operations ops;
	ops = *m.sb()->s_op;
	ops.statfs = report;
	const struct super_operations *saved = m.sb()->s_op;
	m.sb()->s_op = &ops;
	static const struct {
		const char *row;
		u64 blocks, files;
		s32 frsize;
		long result;
		u32 shown_files;
	} cases[] = {
		{"small", 10, 20, 0, 0, 20},
		{"unknown file count", 10, ~0ULL, 0, 0, 0xffffffffu},
		{"2^32 + 5 files", 10, (1ULL << 32) + 5, 0, -EOVERFLOW, 0},
		{"2^32 blocks", 1ULL << 32, 20, 0, -EOVERFLOW, 0},
		{"negative fragment size", 10, 20, -1, -EOVERFLOW, 0},
	};
	// Mounted in the start-up root, read-only, so that names reach it.
	struct dentry *top = make(init_fs.root.dentry, "st_mnt", S_IFDIR | 0755);
	ASSERT_TRUE(!IS_ERR(top));
	struct path at = {init_fs.root.mnt, top};
	ASSERT_EQ(graft_mount(mntget(m.mnt), &at), 0);
	m.mnt->mnt_flags |= MOUNT_READONLY | MOUNT_NOEXEC;
	for (const auto &c : cases) {
		t->context = c.row;
		reported = {};
		reported.f_type = 0x1234;
		reported.f_bsize = 1024;
		reported.f_blocks = c.blocks;
		reported.f_files = c.files;
		reported.f_frsize = c.frsize;
		reported.f_flags = 0x7f00; // replaced by the mount's
		struct statfs st;
		memset(&st, 0xa5, sizeof(st));
		EXPECT_EQ(sys_statfs(ovtest_user("/st_mnt"), ovtest_user(&st)), c.result);
		if (!c.result) {
			EXPECT_EQ(st.f_files, c.shown_files);
			EXPECT_EQ(st.f_frsize, 1024u); // left at 0: the block size
			EXPECT_EQ(st.f_flags, u32(STATFS_VALID | STATFS_RDONLY | STATFS_NOEXEC));
			EXPECT_EQ(st.f_spare[0], 0u);
		}
		struct statfs64 st64;
		EXPECT_EQ(sys_statfs64(ovtest_user("/st_mnt"), 84, ovtest_user(&st64).cast<void>()), 0);
		EXPECT_EQ(st64.f_files, c.files);
		EXPECT_EQ(st64.f_blocks, c.blocks);
	}
	t->context = nullptr;
	m.mnt->mnt_flags &= ~(MOUNT_READONLY | MOUNT_NOEXEC);
	EXPECT_EQ(detach_mount(m.mnt), 0);
	flush_work(&delayed_mntput_work);
	m.sb()->s_op = saved;
	EXPECT_EQ(remove(init_fs.root.dentry, top), 0);
	// Through the calls: on the start-up root, the mount's flags are shown.
	struct statfs st;
	EXPECT_EQ(sys_statfs(ovtest_user("/"), ovtest_user(&st)), 0);
	EXPECT_EQ(st.f_type, u32(TMPFS_MAGIC));
	EXPECT_EQ(st.f_flags & STATFS_VALID, u32(STATFS_VALID));
	EXPECT_EQ(sys_fstatfs(400, ovtest_user(&st)), -EBADF);
	mm_segment_t fs = get_fs();
	set_fs(USER_DS);
	EXPECT_EQ(sys_statfs(ovtest_user("/"), user_ptr<struct statfs>(USER_DS)), -EFAULT);
	set_fs(fs);
	struct ustat us;
	EXPECT_EQ(sys_ustat(0xfff00, ovtest_user(&us)), -EINVAL);
}
