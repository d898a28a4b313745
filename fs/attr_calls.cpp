// The calls that change a file's mode or owner by path or descriptor:
// chmod, fchmod, fchmodat, chown, lchown, fchown, fchownat, and the forms
// on an open file that start-up code uses.  Each takes
// write access to the mount and passes the change through notify_change
// under the inode's lock.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/filelock.h>
#include <ovrin/fs.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/security.h>
#include <ovrin/syscalls.h>

namespace {

constexpr unsigned int no_id = ~0U;

int user_lookup(int dfd, user_ptr<const char> filename, unsigned int lookup_flags, struct path *path)
{
	return user_path_at(dfd, filename, lookup_flags, path);
}

} // namespace

extern "C" {

int chmod_common(const struct path *path, umode_t mode)
{
	struct inode *inode = d_inode(path->dentry);
	struct inode *delegated_inode = nullptr;
	int error = mnt_want_write(path->mnt);
	if (error)
		return error;
retry_deleg:
	inode_lock(inode);
	error = security_path_chmod(path, mode);
	if (!error) {
		struct iattr newattrs = {};
		newattrs.ia_mode = umode_t((mode & S_IALLUGO) | (inode->i_mode & ~S_IALLUGO));
		newattrs.ia_valid = IA_MODE | IA_CTIME;
		error = notify_change(nullptr, path->dentry, &newattrs, &delegated_inode);
	}
	inode_unlock(inode);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	mnt_drop_write(path->mnt);
	return error;
}

int do_fchmodat(int dfd, user_ptr<const char> filename, umode_t mode)
{
	struct path path;
	unsigned int lookup_flags = WALK_FOLLOW;
	int error;
retry:
	error = user_lookup(dfd, filename, lookup_flags, &path);
	if (!error) {
		error = chmod_common(&path, mode);
		path_put(&path);
		if (error == -ESTALE && !(lookup_flags & WALK_REVAL)) {
			lookup_flags |= WALK_REVAL;
			goto retry;
		}
	}
	return error;
}

int chown_common(const struct path *path, uid_t user, gid_t group)
{
	struct inode *inode = d_inode(path->dentry);
	struct user_namespace *ns = current_cred()->user_ns ? current_cred()->user_ns : &init_user_ns;
	struct iattr newattrs = {};
	newattrs.ia_valid = IA_CTIME;
	if (user != no_id) {
		kuid_t uid = {user};
		if (!kuid_has_mapping(ns, uid))
			return -EINVAL;
		newattrs.ia_valid |= IA_UID;
		newattrs.ia_uid = uid;
	}
	if (group != no_id) {
		kgid_t gid = {group};
		if (!kgid_has_mapping(ns, gid))
			return -EINVAL;
		newattrs.ia_valid |= IA_GID;
		newattrs.ia_gid = gid;
	}
	struct inode *delegated_inode = nullptr;
	const unsigned int valid = newattrs.ia_valid;
	int error;
retry_deleg:
	newattrs.ia_valid = valid;
	inode_lock(inode);
	if (!S_ISDIR(inode->i_mode))
		newattrs.ia_valid |= IA_KILL_SUID | IA_KILL_PRIV | unsigned(setattr_should_drop_sgid(nullptr, inode));
	error = security_path_chown(path, newattrs.ia_uid, newattrs.ia_gid);
	if (!error)
		error = notify_change(nullptr, path->dentry, &newattrs, &delegated_inode);
	inode_unlock(inode);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	return error;
}

int do_fchownat(int dfd, user_ptr<const char> filename, uid_t user, gid_t group, int flag)
{
	if (flag & ~(AT_FLAG_NO_FOLLOW | AT_FLAG_EMPTY_PATH))
		return -EINVAL;
	unsigned int lookup_flags = (flag & AT_FLAG_NO_FOLLOW) ? 0 : WALK_FOLLOW;
	if (flag & AT_FLAG_EMPTY_PATH)
		lookup_flags |= WALK_EMPTY;
	struct path path;
	int error;
retry:
	error = user_lookup(dfd, filename, lookup_flags, &path);
	if (error)
		return error;
	error = mnt_want_write(path.mnt);
	if (!error) {
		error = chown_common(&path, user, group);
		mnt_drop_write(path.mnt);
	}
	path_put(&path);
	if (error == -ESTALE && !(lookup_flags & WALK_REVAL)) {
		lookup_flags |= WALK_REVAL;
		goto retry;
	}
	return error;
}

int vfs_fchown(struct file *file, uid_t user, gid_t group)
{
	int error = mnt_want_write_file(file);
	if (error)
		return error;
	error = chown_common(&file->f_path, user, group);
	mnt_drop_write_file(file);
	return error;
}

int ksys_fchown(unsigned int fd, uid_t user, gid_t group)
{
	struct fd f = fdget(fd);
	if (!f.file)
		return -EBADF;
	int error = vfs_fchown(f.file, user, group);
	fdput(f);
	return error;
}

int vfs_fchmod(struct file *file, umode_t mode)
{
	return chmod_common(&file->f_path, mode);
}

long sys_chmod(user_ptr<const char> filename, umode_t mode)
{
	return do_fchmodat(DIRFD_CWD, filename, mode);
}

long sys_fchmodat(int dfd, user_ptr<const char> filename, umode_t mode)
{
	return do_fchmodat(dfd, filename, mode);
}

long sys_fchmod(unsigned int fd, umode_t mode)
{
	struct fd f = fdget(fd);
	if (!f.file)
		return -EBADF;
	int error = vfs_fchmod(f.file, mode);
	fdput(f);
	return error;
}

long sys_chown(user_ptr<const char> filename, uid_t user, gid_t group)
{
	return do_fchownat(DIRFD_CWD, filename, user, group, 0);
}

long sys_lchown(user_ptr<const char> filename, uid_t user, gid_t group)
{
	return do_fchownat(DIRFD_CWD, filename, user, group, AT_FLAG_NO_FOLLOW);
}

long sys_fchownat(int dfd, user_ptr<const char> filename, uid_t user, gid_t group, int flag)
{
	return do_fchownat(dfd, filename, user, group, flag);
}

long sys_fchown(unsigned int fd, uid_t user, gid_t group)
{
	return ksys_fchown(fd, user, group);
}

} // extern "C"
