// Inode times and attribute changes on a mounted ramfs: when an access
// updates the access time, set-id removal on write and on chown, the
// rules notify_change applies before the file system sees a change, and
// the order in which it refuses.
#include "ovtest.h"
#include "ramfs_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/fs_struct.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/syscalls.h>

using namespace ramfs_test;

namespace {

struct timespec64 at(time64_t sec, long nsec = 0)
{
	return {sec, nsec};
}

} // namespace

// The access-time decision on a relative-time mount and its neighbours.
OVTEST(attr, access_time_table)
{
	mounted m;
	ASSERT_TRUE(m.mnt);
	struct dentry *d = make(m.root(), "f", S_IFREG | 0644);
	ASSERT_TRUE(!(IS_ERR(d)));
	struct inode *inode = d_inode(d);
	struct timespec64 now = current_time(inode);
	time64_t now_s = now.tv_sec;
	constexpr time64_t day = 86400;
	static const struct {
		const char *row;
		time64_t atime_ago, mtime_ago, ctime_ago;
		int mnt_flags;
		unsigned long sb_flags;
		unsigned int i_flags;
		bool update;
	} cases[] = {
		{"relatime: read after the last change, an hour ago", 3600, 7200, 7200, MOUNT_RELATIME, 0, 0, false},
		{"relatime: atime 86399 s old", day - 1, day + 10, day + 10, MOUNT_RELATIME, 0, 0, false},
		{"relatime: atime a day old", day, day + 10, day + 10, MOUNT_RELATIME, 0, 0, true},
		{"relatime: written since (mtime after atime)", 3600, 60, 7200, MOUNT_RELATIME, 0, 0, true},
		{"relatime: mtime equal to atime", 3600, 3600, 7200, MOUNT_RELATIME, 0, 0, true},
		{"relatime: changed since (ctime after atime)", 3600, 7200, 60, MOUNT_RELATIME, 0, 0, true},
		{"strict: any access", 3600, 7200, 7200, 0, 0, 0, true},
		{"strict: atime already now", 0, 7200, 7200, 0, 0, 0, false},
		{"noatime mount", day * 2, 60, 60, MOUNT_NOATIME, 0, 0, false},
		{"read-only superblock", day * 2, 60, 60, 0, SBF_READONLY, 0, false},
		{"superblock without access times", day * 2, 60, 60, 0, SBF_NOATIME, 0, false},
		{"inode without access times", day * 2, 60, 60, 0, 0, IFLAG_NOATIME, false},
	};
	int saved_mnt = m.mnt->mnt_flags;
	unsigned long saved_sb = m.sb()->s_flags;
	struct path path = m.path(d);
	for (const auto &c : cases) {
		t->context = c.row;
		now_s = current_time(inode).tv_sec;
		inode->i_atime = at(now_s - c.atime_ago);
		inode->i_mtime = at(now_s - c.mtime_ago);
		inode->i_ctime = at(now_s - c.ctime_ago);
		if (!c.atime_ago)
			inode->i_atime = current_time(inode);
		m.mnt->mnt_flags = saved_mnt | c.mnt_flags;
		m.sb()->s_flags = saved_sb | c.sb_flags;
		inode->i_flags = c.i_flags;
		EXPECT_EQ(atime_needs_update(&path, inode), c.update);
		// touch_atime acts on the same decision and never fails.
		struct timespec64 before = inode->i_atime;
		touch_atime(&path);
		bool moved = before.tv_sec != inode->i_atime.tv_sec || before.tv_nsec != inode->i_atime.tv_nsec;
		EXPECT_EQ(moved, c.update);
	}
	t->context = nullptr;
	m.mnt->mnt_flags = saved_mnt;
	m.sb()->s_flags = saved_sb;
	inode->i_flags = 0;
	EXPECT_EQ(remove(m.root(), d), 0);
}

// Times are fitted to the superblock's granularity and range.
OVTEST(attr, timestamps_fit_the_superblock)
{
	mounted m;
	ASSERT_TRUE(m.mnt);
	struct super_block *sb = m.sb();
	struct inode *inode = d_inode(m.root());
	static const struct {
		u32 gran;
		time64_t sec;
		long nsec;
		time64_t want_sec;
		long want_nsec;
	} cases[] = {
		{1, 100, 123456789, 100, 123456789},
		{100, 100, 123456789, 100, 123456700},
		{1000000000, 100, 123456789, 100, 0},
		{1, 5000000000LL, 999, 4000000000LL, 0}, // past the maximum: the maximum, no fraction
		{1, -50, 999, -10, 0},			 // below the minimum
	};
	u32 gran = sb->s_time_gran;
	time64_t min = sb->s_time_min, max = sb->s_time_max;
	sb->s_time_min = -10;
	sb->s_time_max = 4000000000LL;
	for (const auto &c : cases) {
		sb->s_time_gran = c.gran;
		struct timespec64 got = timestamp_truncate(at(c.sec, c.nsec), inode);
		EXPECT_EQ(got.tv_sec, c.want_sec);
		EXPECT_EQ(got.tv_nsec, c.want_nsec);
	}
	sb->s_time_gran = gran;
	sb->s_time_min = min;
	sb->s_time_max = max;
}

// A write by an unprivileged caller strips set-user-ID always and
// set-group-ID when it marks mandatory locking only for outsiders.
OVTEST(attr, write_strips_set_id_bits)
{
	mounted m;
	ASSERT_TRUE(m.mnt);
	static const struct {
		const char *row;
		umode_t mode;
		unsigned int caller_gid;
		u64 caps;
		umode_t after;
	} cases[] = {
		{"set-user-ID", 04755, 200, 0, 0755},
		{"set-group-ID with group execute", 02755, 100, 0, 0755},
		{"set-group-ID without group execute, outsider", 02745, 200, 0, 0745},
		{"set-group-ID without group execute, group member", 02745, 100, 0, 02745},
		{"both, by a holder of fsetid", 06755, 200, 1ULL << CAP_FSETID, 06755},
		{"no set-id bit", 0755, 200, 0, 0755},
	};
	struct dentry *d = make(m.root(), "w", S_IFREG | 0644);
	ASSERT_TRUE(!(IS_ERR(d)));
	struct inode *inode = d_inode(d);
	open_file of(m, d);
	for (const auto &c : cases) {
		t->context = c.row;
		inode->i_mode = umode_t(S_IFREG | c.mode);
		inode->i_uid = {300};
		inode->i_gid = {100};
		inode->i_flags &= ~IFLAG_NOSEC;
		int err = -1;
		as_user(300, c.caller_gid, c.caps, [&] { err = file_remove_privs(&of.f); });
		EXPECT_EQ(err, 0);
		EXPECT_EQ(inode->i_mode, umode_t(S_IFREG | c.after));
	}
	t->context = nullptr;
	EXPECT_EQ(remove(m.root(), d), 0);
}

// chown as its callers ask for it: the owner may give the file to
// himself and to a group he is in; set-id bits go with the change.
OVTEST(attr, chown_rules_and_set_id_removal)
{
	mounted m;
	ASSERT_TRUE(m.mnt);
	struct dentry *d = make(m.root(), "c", S_IFREG | 0644);
	ASSERT_TRUE(!(IS_ERR(d)));
	struct inode *inode = d_inode(d);
	static const struct {
		const char *row;
		unsigned int uid, gid; // -1: unchanged
		u64 caps;
		int result;
		unsigned int want_uid, want_gid;
		umode_t want_mode;
	} cases[] = {
		{"to oneself", 300, ~0U, 0, 0, 300, 100, 0755},
		{"to another user", 301, ~0U, 0, -EPERM, 300, 100, 06755},
		{"to one's own group", ~0U, 300, 0, 0, 300, 300, 0755},
		{"to a group one is not in", ~0U, 555, 0, -EPERM, 300, 100, 06755},
		{"to another user with chown", 42, ~0U, 1ULL << CAP_CHOWN, 0, 42, 100, 0755},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		inode->i_mode = S_IFREG | 06755;
		inode->i_uid = {300};
		inode->i_gid = {100};
		struct iattr attr = {};
		attr.ia_valid = IA_CTIME | IA_KILL_SUID | IA_KILL_PRIV;
		if (c.uid != ~0U) {
			attr.ia_valid |= IA_UID;
			attr.ia_uid = {c.uid};
		}
		if (c.gid != ~0U) {
			attr.ia_valid |= IA_GID;
			attr.ia_gid = {c.gid};
		}
		int err = 1;
		as_user(300, 300, c.caps, [&] {
			attr.ia_valid |= unsigned(setattr_should_drop_sgid(nullptr, inode));
			err = notify_change(nullptr, d, &attr, nullptr);
		});
		EXPECT_EQ(err, c.result);
		EXPECT_EQ(inode->i_uid.val, c.want_uid);
		EXPECT_EQ(inode->i_gid.val, c.want_gid);
		EXPECT_EQ(inode->i_mode, umode_t(S_IFREG | c.want_mode));
	}
	t->context = nullptr;
	EXPECT_EQ(remove(m.root(), d), 0);
}

// What notify_change refuses, in its order: flags first, then the kind of
// inode, then the ids, then the file system's own checks; and a kill
// request with nothing to kill changes nothing.
OVTEST(attr, notify_change_refusals_in_order)
{
	mounted m;
	ASSERT_TRUE(m.mnt);
	struct dentry *f = make(m.root(), "f", S_IFREG | 0644);
	struct dentry *l = make(m.root(), "l", S_IFLNK, "f");
	ASSERT_TRUE(!(IS_ERR(f)));
	ASSERT_TRUE(!(IS_ERR(l)));
	static const struct {
		const char *row;
		bool link;
		unsigned int i_flags;
		unsigned int owner;
		unsigned int valid;
		unsigned int new_uid;
		int result;
	} cases[] = {
		{"immutable, chmod and unmapped owner", false, IFLAG_IMMUTABLE, 0, IA_MODE | IA_UID, ~0U, -EPERM},
		{"append-only, explicit times", false, IFLAG_APPEND, 0, IA_ATIME | IA_TIMES_SET, 0, -EPERM},
		{"immutable, touch", false, IFLAG_IMMUTABLE, 0, IA_ATIME | IA_MTIME | IA_TOUCH, 0, -EPERM},
		{"chmod of a link before the unmapped owner", true, 0, 0, IA_MODE | IA_UID, ~0U, -EOPNOTSUPP},
		{"new owner without a mapping", false, 0, 0, IA_UID, ~0U, -EOVERFLOW},
		{"inode owner without a mapping", false, 0, ~0U, IA_GID, 0, -EOVERFLOW},
		{"chmod by another user", false, 0, 7, IA_MODE, 0, -EPERM},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		struct dentry *d = c.link ? l : f;
		struct inode *inode = d_inode(d);
		umode_t mode = inode->i_mode;
		inode->i_flags = c.i_flags;
		inode->i_uid = {c.owner};
		struct iattr attr = {};
		attr.ia_valid = c.valid;
		attr.ia_mode = S_IFREG | 0600;
		attr.ia_uid = {c.new_uid};
		attr.ia_gid = {0};
		int err = 1;
		as_user(0, 0, 0, [&] { err = notify_change(nullptr, d, &attr, nullptr); });
		EXPECT_EQ(err, c.result);
		EXPECT_EQ(inode->i_mode, mode);
		inode->i_flags = 0;
		inode->i_uid = {0};
	}
	t->context = nullptr;
	// Nothing to kill: no change reaches the file system, times included.
	struct inode *inode = d_inode(f);
	inode->i_mode = S_IFREG | 0755;
	inode->i_ctime = at(5);
	struct iattr attr = {};
	attr.ia_valid = IA_KILL_SUID | IA_KILL_SGID;
	EXPECT_EQ(notify_change(nullptr, f, &attr, nullptr), 0);
	EXPECT_EQ(inode->i_ctime.tv_sec, time64_t(5));
	// A set-group-ID kill turns into a mode change.
	inode->i_mode = S_IFREG | 02755;
	attr = {};
	attr.ia_valid = IA_KILL_SGID;
	EXPECT_EQ(notify_change(nullptr, f, &attr, nullptr), 0);
	EXPECT_EQ(inode->i_mode, umode_t(S_IFREG | 0755));
	EXPECT_TRUE(attr.ia_valid & IA_MODE);
	// chmod of a link leaves it as it was.
	EXPECT_EQ(d_inode(l)->i_mode, umode_t(S_IFLNK | 0777));
	EXPECT_EQ(remove(m.root(), l), 0);
	EXPECT_EQ(remove(m.root(), f), 0);
}

// chmod 02755 by an owner outside the file's group stores 0755; the
// sizes a truncate may ask for.
OVTEST(attr, mode_and_size_checks)
{
	mounted m;
	ASSERT_TRUE(m.mnt);
	struct dentry *d = make(m.root(), "s", S_IFREG | 0644);
	ASSERT_TRUE(!(IS_ERR(d)));
	struct inode *inode = d_inode(d);
	inode->i_uid = {300};
	inode->i_gid = {100};
	struct iattr attr = {};
	attr.ia_valid = IA_MODE | IA_CTIME;
	attr.ia_mode = S_IFREG | 02755;
	int err = 1;
	as_user(300, 200, 0, [&] { err = notify_change(nullptr, d, &attr, nullptr); });
	EXPECT_EQ(err, 0);
	EXPECT_EQ(inode->i_mode, umode_t(S_IFREG | 0755));

	inode->i_size = 100;
	EXPECT_EQ(inode_newsize_ok(inode, -1), -EINVAL);
	EXPECT_EQ(inode_newsize_ok(inode, 50), 0);
	EXPECT_EQ(inode_newsize_ok(inode, m.sb()->s_maxbytes + 1), -EFBIG);
	inode->i_flags |= IFLAG_SWAPFILE;
	EXPECT_EQ(inode_newsize_ok(inode, 50), -ETXTBSY);
	inode->i_flags &= ~IFLAG_SWAPFILE;
	inode->i_size = 0;

	// Ownership of new inodes under a set-group-ID directory.
	struct dentry *dir = make(m.root(), "g", S_IFDIR | 0755);
	ASSERT_TRUE(!(IS_ERR(dir)));
	d_inode(dir)->i_mode = S_IFDIR | 02775;
	d_inode(dir)->i_gid = {77};
	struct dentry *sub = nullptr;
	as_user(300, 200, 0, [&] { sub = make(dir, "sub", S_IFDIR | 0755); });
	ASSERT_TRUE(!(IS_ERR(sub)));
	EXPECT_EQ(d_inode(sub)->i_gid.val, 77u);
	EXPECT_EQ(d_inode(sub)->i_uid.val, 300u);
	EXPECT_TRUE(d_inode(sub)->i_mode & S_ISGID);
	EXPECT_EQ(mode_strip_sgid(nullptr, d_inode(dir), S_IFREG | 02755), umode_t(S_IFREG | 02755));
	as_user(300, 200, 0, [&] {
		EXPECT_EQ(mode_strip_sgid(nullptr, d_inode(dir), S_IFREG | 02755), umode_t(S_IFREG | 0755));
		EXPECT_EQ(mode_strip_sgid(nullptr, d_inode(dir), S_IFREG | 02745), umode_t(S_IFREG | 02745));
	});
	EXPECT_EQ(remove(dir, sub), 0);
	EXPECT_EQ(remove(m.root(), dir), 0);
	EXPECT_EQ(remove(m.root(), d), 0);
}

// The mode and owner calls by name and descriptor, on names in the
// start-up root: chmod follows a link, lchown does not, and chown strips
// the set-id bits of a non-directory.
OVTEST(attr, chmod_and_chown_calls)
{
	struct dentry *root = init_fs.root.dentry;
	struct dentry *f = make(root, "ac_file", S_IFREG | 0644);
	struct dentry *l = make(root, "ac_link", S_IFLNK, "ac_file");
	ASSERT_TRUE(!IS_ERR(f) && !IS_ERR(l));
	struct inode *fi = d_inode(f), *li = d_inode(l);
	EXPECT_EQ(sys_chmod(ovtest_user("/ac_link"), 0172755), 0);
	EXPECT_EQ(fi->i_mode, umode_t(S_IFREG | 02755)); // the type bits are the file's own
	EXPECT_EQ(li->i_mode, umode_t(S_IFLNK | 0777));
	EXPECT_EQ(sys_fchmodat(DIRFD_CWD, ovtest_user("ac_none"), 0600), -ENOENT);

	EXPECT_EQ(sys_lchown(ovtest_user("/ac_link"), 5, 6), 0);
	EXPECT_EQ(li->i_uid.val, 5u);
	EXPECT_EQ(fi->i_uid.val, 0u);
	fi->i_mode = S_IFREG | 06755;
	// The start-up root is sticky and world-writable: a link there is
	// followed only when its owner is the follower's or the directory's.
	li->i_uid = GLOBAL_ROOT_UID;
	EXPECT_EQ(sys_chown(ovtest_user("/ac_link"), 300, ~0U), 0);
	EXPECT_EQ(fi->i_uid.val, 300u);
	EXPECT_EQ(fi->i_gid.val, 0u);
	// Root holds fsetid, but the bits go with any owner change.
	EXPECT_EQ(fi->i_mode, umode_t(S_IFREG | 0755));
	// A group-ID bit without group execute is a lock mark, kept for a
	// caller allowed to set it.
	fi->i_mode = S_IFREG | 02745;
	EXPECT_EQ(sys_fchownat(DIRFD_CWD, ovtest_user("/ac_file"), ~0U, 7, 0), 0);
	EXPECT_EQ(fi->i_mode, umode_t(S_IFREG | 02745));
	EXPECT_EQ(fi->i_gid.val, 7u);
	EXPECT_EQ(sys_fchownat(DIRFD_CWD, ovtest_user("/ac_file"), 1, 1, 0x2), -EINVAL);
	EXPECT_EQ(sys_fchown(400, 1, 1), -EBADF);
	EXPECT_EQ(sys_fchmod(400, 0600), -EBADF);

	// An unprivileged owner: chmod of another's file fails; chown of his
	// own file to himself strips the bits.
	fi->i_uid = {300};
	fi->i_gid = {100};
	fi->i_mode = S_IFREG | 06755;
	li->i_uid = {0};
	long r1 = 0, r2 = 0, r3 = 0, r4 = 0;
	umode_t after_chown = 0;
	as_user(300, 300, 0, [&] {
		r1 = sys_chown(ovtest_user("/ac_file"), 300, ~0U);
		after_chown = fi->i_mode;
		r2 = sys_chown(ovtest_user("/ac_file"), 301, ~0U);
		r3 = sys_chmod(ovtest_user("/ac_file"), 0700);
		r4 = sys_chmod(ovtest_user("/ac_link"), 0600); // the link's target is his
	});
	EXPECT_EQ(r1, 0);
	EXPECT_EQ(after_chown, umode_t(S_IFREG | 0755));
	EXPECT_EQ(r2, -EPERM);
	EXPECT_EQ(r3, 0);
	EXPECT_EQ(r4, 0);
	EXPECT_EQ(fi->i_mode, umode_t(S_IFREG | 0600));
	fi->i_uid = {0};
	as_user(300, 300, 0, [&] { r1 = sys_chmod(ovtest_user("/ac_file"), 0777); });
	EXPECT_EQ(r1, -EPERM);
	EXPECT_EQ(fi->i_mode, umode_t(S_IFREG | 0600));
	fi->i_uid = {0};
	fi->i_gid = {0};
	EXPECT_EQ(remove(root, l), 0);
	EXPECT_EQ(remove(root, f), 0);
}
