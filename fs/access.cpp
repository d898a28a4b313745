// The access family (access, faccessat, faccessat2): may the caller's
// real ids read, write or run a name, as a set-id program asks before it
// acts for its user; and vhangup.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/binfmts.h>
#include <ovrin/fs.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/syscalls.h>
#include <ovrin/tty.h>

namespace {

constexpr int ACCESS_MODES = 0x7; // read, write, execute
constexpr int ACCESS_FLAGS = AT_FLAG_NO_FOLLOW | AT_FLAG_EACCESS | AT_FLAG_EMPTY_PATH;

// The caller's credentials with the file-system ids set to the real ids:
// the capabilities go with them unless the real user is root, whose
// permitted set stands in for the effective one.  Null when no copy can
// be made.
struct cred *access_override_creds()
{
	struct cred *override = prepare_creds();
	if (!override)
		return nullptr;
	override->fsuid = override->uid;
	override->fsgid = override->gid;
	if (!(override->securebits & (1U << SECURE_NO_SETUID_FIXUP))) {
		if (!uid_eq(override->uid, GLOBAL_ROOT_UID))
			override->cap_effective = {0};
		else
			override->cap_effective = override->cap_permitted;
	}
	return override;
}

bool special_file(umode_t mode)
{
	return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

int check_access(const struct path *path, int mode)
{
	struct inode *inode = d_inode(path->dentry);
	int res;
	if ((mode & MAY_EXEC) && S_ISREG(inode->i_mode) && path_noexec(path))
		return -EACCES;
	res = inode_permission(inode, mode | MAY_ACCESS);
	// A device, FIFO or socket written to does not write to its mount.
	if (!res && (mode & MAY_WRITE) && !special_file(inode->i_mode) && __mnt_is_readonly(path->mnt))
		res = -EROFS;
	return res;
}

} // namespace

extern "C" {

long do_faccessat(int dfd, user_ptr<const char> filename, int mode, int flags)
{
	if (mode & ~ACCESS_MODES)
		return -EINVAL;
	if (flags & ~ACCESS_FLAGS)
		return -EINVAL;
	unsigned int lookup_flags = (flags & AT_FLAG_NO_FOLLOW) ? 0 : WALK_FOLLOW;
	if (flags & AT_FLAG_EMPTY_PATH)
		lookup_flags |= WALK_EMPTY;

	const struct cred *old_cred = nullptr;
	if (!(flags & AT_FLAG_EACCESS)) {
		struct cred *override = access_override_creds();
		if (!override)
			return -ENOMEM;
		old_cred = override_creds(override);
		// The task holds the only reference now; the revert drops it.
		put_cred(override);
	}
	int res;
	for (;;) {
		struct path path;
		res = user_path_at(dfd, filename, lookup_flags, &path);
		if (!res) {
			res = check_access(&path, mode);
			path_put(&path);
		}
		if (res != -ESTALE || (lookup_flags & WALK_REVAL))
			break;
		lookup_flags |= WALK_REVAL;
	}
	if (old_cred)
		revert_creds(old_cred);
	return res;
}

long sys_access(user_ptr<const char> filename, int mode)
{
	return do_faccessat(DIRFD_CWD, filename, mode, 0);
}

long sys_faccessat(int dfd, user_ptr<const char> filename, int mode)
{
	return do_faccessat(dfd, filename, mode, 0);
}

long sys_faccessat2(int dfd, user_ptr<const char> filename, int mode, int flags)
{
	return do_faccessat(dfd, filename, mode, flags);
}

long sys_vhangup(void)
{
	if (!capable(CAP_SYS_TTY_CONFIG))
		return -EPERM;
	tty_vhangup_self();
	return 0;
}

} // extern "C"
