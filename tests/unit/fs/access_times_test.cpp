// The access family with real against effective ids, vhangup's
// capability, the time-setting calls (given times, now, omitted, their
// permission rules and errors) and the owner calls with 16-bit ids, on
// ofs.
#include "../image/image.h"
#include "ovtest.h"
#include "ofs.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/namei.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/stat.h>
#include <uapi/ovrin/time.h>

namespace {

using ofs::cwd_session;
using ofs::inode_of;

// Runs body with real ids ruid/rgid and effective (and file-system) ids
// euid/egid, the capabilities caps both effective and permitted.
template <class F>
void with_ids(unsigned int ruid, unsigned int euid, u64 caps, F body)
{
	struct cred *c = prepare_creds();
	ofs::must(c);
	c->uid = {ruid};
	c->gid = {ruid};
	c->euid = c->fsuid = {euid};
	c->egid = c->fsgid = {euid};
	c->cap_effective = c->cap_permitted = {caps};
	const struct cred *old = override_creds(c);
	body();
	revert_creds(old);
	put_cred(c);
}

constexpr u64 ALL_CAPS = (1ULL << (CAP_LAST_CAP + 1)) - 1;

struct access_case {
	const char *row;
	const char *name;
	int mode, flags;
	long expect;
};

} // namespace

// A set-id program (effective root) asks for its real user; AT_EACCESS
// asks for the effective ids.
OVTEST(access, real_and_effective_ids)
{
	cwd_session s;
	const access_case as_real_user[] = {
		{"exists", "file", F_OK, 0, 0},
		{"readable by all", "file", R_OK, 0, 0},
		{"owner's write bit", "file", W_OK, 0, -EACCES},
		{"no execute bit", "file", X_OK, 0, -EACCES},
		{"read-only file", "ro", W_OK, 0, -EACCES},
		{"through a link", "link", R_OK, 0, 0},
		{"a dangling link followed", "dangling", F_OK, 0, -ENOENT},
		{"a dangling link itself", "dangling", F_OK, AT_SYMLINK_NOFOLLOW, 0},
		{"effective ids", "file", W_OK, AT_EACCESS, 0},
		{"effective ids, read-only file", "ro", W_OK, AT_EACCESS, 0},
		{"missing", "missing", F_OK, 0, -ENOENT},
		{"mode 8", "file", 8, 0, -EINVAL},
		{"unknown flag", "file", F_OK, 0x1, -EINVAL},
		{"empty name without AT_EMPTY_PATH", "", F_OK, 0, -ENOENT},
	};
	const struct cred *before = current_cred();
	with_ids(1000, 0, ALL_CAPS, [&] {
		const struct cred *mine = current_cred();
		for (const auto &c : as_real_user) {
			long got = sys_faccessat2(DIRFD_CWD, ovtest_user(c.name), c.mode, c.flags);
			if (got != c.expect)
				ovtest_printf("  case: %s\n", c.row);
			EXPECT_EQ(got, c.expect);
			// The ids are always put back.
			EXPECT_EQ(current_cred(), mine);
		}
		EXPECT_EQ(sys_access(ovtest_user("ro"), W_OK), long(-EACCES));
		EXPECT_EQ(sys_faccessat(DIRFD_CWD, ovtest_user("ro"), R_OK), 0L);
	});
	EXPECT_EQ(current_cred(), before);

	// A real root keeps its permitted capabilities, but no capability
	// runs a file without any execute bit.  (The real user above lost
	// them: the read-only file stayed unwritable.)
	with_ids(0, 1000, ALL_CAPS, [&] {
		EXPECT_EQ(sys_access(ovtest_user("ro"), W_OK), 0L);
		EXPECT_EQ(sys_access(ovtest_user("file"), X_OK), long(-EACCES));
	});

	// The descriptor itself with an empty name.
	long fd = ofs::session::open("ro", O_RDONLY);
	ASSERT_TRUE(fd >= 0);
	EXPECT_EQ(sys_faccessat2(int(fd), ovtest_user(""), R_OK, AT_EMPTY_PATH), 0L);
	EXPECT_EQ(sys_faccessat2(int(fd), ovtest_user(""), R_OK, 0), long(-ENOENT));
	{
		ofs::user_limit limit;
		EXPECT_EQ(sys_access(ofs::user_limit::bad<const char>(), F_OK), long(-EFAULT));
	}

	// A read-only mount refuses writing to its files, not to a FIFO.
	ASSERT_EQ(mnt_make_readonly(s.mnt), 0);
	EXPECT_EQ(sys_access(ovtest_user("file"), W_OK), long(-EROFS));
	EXPECT_EQ(sys_access(ovtest_user("fifo"), W_OK), 0L);
	EXPECT_EQ(sys_access(ovtest_user("file"), R_OK), 0L);
	s.mnt->mnt_flags &= ~MOUNT_READONLY;
}

OVTEST(access, vhangup_needs_the_terminal_capability)
{
	stub_caps_denied = 1ULL << CAP_SYS_TTY_CONFIG;
	EXPECT_EQ(sys_vhangup(), long(-EPERM));
	stub_caps_denied = 0;
	EXPECT_EQ(sys_vhangup(), 0L);
}

namespace {

struct times_fixture {
	cwd_session s;
	struct inode *file = inode_of("file");
	struct inode *ro = inode_of("ro");
	struct inode *link = inode_of("link");
	const struct timespec64 old = {1000, 500};

	times_fixture()
	{
		ofs::must(file && ro && link);
		s.mnt->mnt_sb->s_time_gran = 1;
		reset();
	}
	void reset()
	{
		struct inode *const all[] = {file, ro, link};
		for (struct inode *i : all) {
			i->i_atime = i->i_mtime = i->i_ctime = old;
			i->i_flags = 0;
		}
		file->i_mode = S_IFREG | 0666; // anyone may write, only root owns it
	}
	static bool same(struct timespec64 a, struct timespec64 b)
	{
		return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
	}
};

} // namespace

OVTEST(utimes, given_now_and_omitted_times)
{
	times_fixture f;
	struct inode *file = f.file;
	struct __kernel_timespec given[2] = {{5000, 123456789}, {6000, 7}};
	EXPECT_EQ(sys_utimensat(DIRFD_CWD, ovtest_user("file"), ovtest_user(given), 0), 0L);
	EXPECT_TRUE(f.same(file->i_atime, {5000, 123456789}));
	EXPECT_TRUE(f.same(file->i_mtime, {6000, 7}));
	// The change time is always now.
	EXPECT_TRUE(f.same(file->i_ctime, current_time(file)));

	// Omitted access time, modification time now.
	f.reset();
	struct __kernel_timespec half[2] = {{1, UTIME_OMIT}, {2, UTIME_NOW}};
	EXPECT_EQ(sys_utimensat(DIRFD_CWD, ovtest_user("file"), ovtest_user(half), 0), 0L);
	EXPECT_TRUE(f.same(file->i_atime, f.old));
	EXPECT_TRUE(f.same(file->i_mtime, current_time(file)));

	// Both omitted: nothing at all, not even a look-up.
	struct __kernel_timespec none[2] = {{1, UTIME_OMIT}, {2, UTIME_OMIT}};
	EXPECT_EQ(sys_utimensat(DIRFD_CWD, ovtest_user("missing"), ovtest_user(none), 0), 0L);

	// The link's own times with AT_SYMLINK_NOFOLLOW, its target's without.
	f.reset();
	EXPECT_EQ(sys_utimensat(DIRFD_CWD, ovtest_user("link"), ovtest_user(given), AT_SYMLINK_NOFOLLOW), 0L);
	EXPECT_TRUE(f.same(f.link->i_mtime, {6000, 7}));
	EXPECT_TRUE(f.same(file->i_mtime, f.old));

	// Through a descriptor: a null name, or an empty one with AT_EMPTY_PATH.
	long fd = ofs::session::open("file", O_RDONLY);
	ASSERT_TRUE(fd >= 0);
	f.reset();
	EXPECT_EQ(sys_utimensat(int(fd), user_ptr<const char>(), ovtest_user(given), 0), 0L);
	EXPECT_TRUE(f.same(file->i_mtime, {6000, 7}));
	f.reset();
	EXPECT_EQ(sys_utimensat(int(fd), ovtest_user(""), ovtest_user(given), AT_EMPTY_PATH), 0L);
	EXPECT_TRUE(f.same(file->i_mtime, {6000, 7}));

	// The 32-bit records.
	f.reset();
	struct old_timeval32 tv[2] = {{7000, 999999}, {8000, 0}};
	EXPECT_EQ(sys_utimes_time32(ovtest_user("file"), ovtest_user(tv)), 0L);
	EXPECT_TRUE(f.same(file->i_atime, {7000, 999999000}));
	EXPECT_TRUE(f.same(file->i_mtime, {8000, 0}));
	f.reset();
	EXPECT_EQ(sys_futimesat_time32(ofs::ROOTFD, ovtest_user("file"), ovtest_user(tv)), 0L);
	EXPECT_TRUE(f.same(file->i_mtime, {8000, 0}));
	f.reset();
	struct old_timespec32 ts32[2] = {{9000, 1}, {9001, UTIME_OMIT}};
	EXPECT_EQ(sys_utimensat_time32(DIRFD_CWD, ovtest_user("file"), ovtest_user(ts32), 0), 0L);
	EXPECT_TRUE(f.same(file->i_atime, {9000, 1}));
	EXPECT_TRUE(f.same(file->i_mtime, f.old));
	// No times: both now.
	f.reset();
	EXPECT_EQ(sys_utimes_time32(ovtest_user("file"), user_ptr<const struct old_timeval32>()), 0L);
	EXPECT_TRUE(f.same(file->i_atime, current_time(file)) && f.same(file->i_mtime, current_time(file)));
}

OVTEST(utimes, bad_input_changes_nothing)
{
	times_fixture f;
	long fd = ofs::session::open("file", O_RDONLY);
	ASSERT_TRUE(fd >= 0);
	struct bad_case {
		const char *row;
		int dfd;
		const char *name; // null: no name
		struct __kernel_timespec t[2];
		int flags;
		long expect;
	};
	const bad_case cases[] = {
		{"a billion nanoseconds", DIRFD_CWD, "file", {{1, 1000000000}, {1, 0}}, 0, -EINVAL},
		{"negative nanoseconds", DIRFD_CWD, "file", {{1, 0}, {1, -1}}, 0, -EINVAL},
		{"an unknown flag", DIRFD_CWD, "file", {{1, 0}, {1, 0}}, 0x2, -EINVAL},
		{"a descriptor with AT_SYMLINK_NOFOLLOW",
		 int(fd),
		 nullptr,
		 {{1, 0}, {1, 0}},
		 AT_SYMLINK_NOFOLLOW,
		 -EINVAL},
		{"a bad descriptor", 300, nullptr, {{1, 0}, {1, 0}}, 0, -EBADF},
		{"a missing name", DIRFD_CWD, "missing", {{1, 0}, {1, 0}}, 0, -ENOENT},
	};
	for (const auto &c : cases) {
		long got = sys_utimensat(c.dfd, c.name ? ovtest_user(c.name) : user_ptr<const char>(), ovtest_user(c.t),
					 c.flags);
		if (got != c.expect)
			ovtest_printf("  case: %s\n", c.row);
		EXPECT_EQ(got, c.expect);
	}
	struct old_timeval32 usec[2] = {{1, 1000000}, {1, 0}};
	EXPECT_EQ(sys_utimes_time32(ovtest_user("file"), ovtest_user(usec)), long(-EINVAL));
	usec[0].tv_usec = -1;
	EXPECT_EQ(sys_futimesat_time32(DIRFD_CWD, ovtest_user("file"), ovtest_user(usec)), long(-EINVAL));
	{
		ofs::user_limit limit;
		auto bad_times = ofs::user_limit::bad<struct __kernel_timespec>();
		EXPECT_EQ(sys_utimensat(DIRFD_CWD, ovtest_user("file"), bad_times, 0), long(-EFAULT));
		EXPECT_EQ(sys_utimes_time32(ovtest_user("file"), ofs::user_limit::bad<struct old_timeval32>()),
			  long(-EFAULT));
		EXPECT_EQ(sys_utimensat(DIRFD_CWD, ofs::user_limit::bad<const char>(),
					user_ptr<const struct __kernel_timespec>(), 0),
			  long(-EFAULT));
	}
	EXPECT_TRUE(f.same(f.file->i_atime, f.old) && f.same(f.file->i_mtime, f.old) && f.same(f.file->i_ctime, f.old));
}

// Given times need the owner; "now" needs write permission only; an
// immutable file and a read-only mount refuse both.
OVTEST(utimes, permission_rules)
{
	times_fixture f;
	struct __kernel_timespec given[2] = {{5000, 0}, {6000, 0}};
	struct __kernel_timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
	const auto null_times = user_ptr<const struct __kernel_timespec>();
	struct perm_case {
		const char *row;
		const char *name;
		bool explicit_times, now_record;
		unsigned int uid;
		unsigned int iflags;
		long expect;
	};
	const perm_case cases[] = {
		{"now by a writer", "file", false, false, 1000, 0, 0},
		{"UTIME_NOW twice by a writer", "file", false, true, 1000, 0, 0},
		{"given times by a writer", "file", true, false, 1000, 0, -EPERM},
		{"now by a reader", "ro", false, false, 1000, 0, -EACCES},
		{"given times by the owner", "ro", true, false, 0, 0, 0},
		{"now on an immutable file", "file", false, false, 0, IFLAG_IMMUTABLE, -EPERM},
		{"given times on an append-only file", "file", true, false, 0, IFLAG_APPEND, -EPERM},
	};
	for (const auto &c : cases) {
		f.reset();
		struct inode *inode = inode_of(c.name);
		inode->i_flags = c.iflags;
		long got = 0;
		auto times = c.explicit_times ? ovtest_user(given) : c.now_record ? ovtest_user(now) : null_times;
		auto call = [&] { got = sys_utimensat(DIRFD_CWD, ovtest_user(c.name), times, 0); };
		if (c.uid) {
			stub_caps_denied = ~0ULL;
			ofs::as_user(c.uid, call);
			stub_caps_denied = 0;
		} else {
			call();
		}
		bool changed = !f.same(inode->i_mtime, f.old);
		if (got != c.expect || changed != (c.expect == 0))
			ovtest_printf("  case: %s\n", c.row);
		EXPECT_EQ(got, c.expect);
		EXPECT_EQ(changed, c.expect == 0);
	}
	f.reset();
	// A read-only mount answers first, before any permission check.
	ASSERT_EQ(mnt_make_readonly(f.s.mnt), 0);
	EXPECT_EQ(sys_utimensat(DIRFD_CWD, ovtest_user("file"), ovtest_user(given), 0), long(-EROFS));
	EXPECT_EQ(sys_utimensat(DIRFD_CWD, ovtest_user("file"), null_times, 0), long(-EROFS));
	f.s.mnt->mnt_flags &= ~MOUNT_READONLY;
}

// 0xffff leaves an id as it is; only the low 16 bits of each count.
OVTEST(chown16, ids_widened)
{
	cwd_session s;
	struct inode *file = inode_of("file"), *link = inode_of("link");
	ASSERT_TRUE(file && link);
	const struct {
		const char *row;
		long (*call)(unsigned int user, unsigned int group);
		unsigned int user, group;
		struct inode *inode;
		u32 uid, gid;
	} cases[] = {
		{"chown16 both", [](unsigned int u, unsigned int g) { return sys_chown16(ovtest_user("link"), u, g); },
		 5, 6, file, 5, 6},
		{"chown16 owner only",
		 [](unsigned int u, unsigned int g) { return sys_chown16(ovtest_user("file"), u, g); }, 7, 0xffff, file,
		 7, 6},
		{"lchown16 group only, the link itself",
		 [](unsigned int u, unsigned int g) { return sys_lchown16(ovtest_user("link"), u, g); }, 0xffff, 9,
		 link, 0, 9},
		{"fchown16 with high bits",
		 [](unsigned int u, unsigned int g) { return sys_fchown16(ofs::ROOTFD + 1, u, g); }, 0x10008,
		 0xabcd0003, file, 8, 3},
		{"fchown16, 65535 in the high bits only",
		 [](unsigned int u, unsigned int g) { return sys_fchown16(ofs::ROOTFD + 1, u, g); }, 0xffff0001, 0xffff,
		 file, 1, 3},
	};
	ASSERT_EQ(sys_dup2(unsigned(ofs::session::open("file", O_RDONLY)), ofs::ROOTFD + 1), long(ofs::ROOTFD + 1));
	for (const auto &c : cases) {
		long got = c.call(c.user, c.group);
		if (got || c.inode->i_uid.val != c.uid || c.inode->i_gid.val != c.gid)
			ovtest_printf("  case: %s\n", c.row);
		EXPECT_EQ(got, 0L);
		EXPECT_EQ(c.inode->i_uid.val, c.uid);
		EXPECT_EQ(c.inode->i_gid.val, c.gid);
	}
	EXPECT_EQ(sys_fchown16(300, 1, 1), long(-EBADF));
	EXPECT_EQ(sys_chown16(ovtest_user("missing"), 1, 1), long(-ENOENT));
}

// Following a symbolic link reads it: its access time moves (the target's
// does not, nothing read it); a link not followed keeps its time.
OVTEST(utimes, following_a_link_touches_it)
{
	times_fixture f;
	EXPECT_EQ(sys_faccessat2(DIRFD_CWD, ovtest_user("link"), F_OK, AT_SYMLINK_NOFOLLOW), 0L);
	EXPECT_TRUE(f.same(f.link->i_atime, f.old));
	EXPECT_EQ(sys_faccessat2(DIRFD_CWD, ovtest_user("link"), F_OK, 0), 0L);
	EXPECT_TRUE(!f.same(f.link->i_atime, f.old));
	EXPECT_TRUE(f.same(f.link->i_atime, current_time(f.link)));
	EXPECT_TRUE(f.same(f.file->i_atime, f.old));
}
