// Setting a file's access and modification times: to given values, to
// now, or leaving one as it is, by name or by descriptor.  The permission
// rule (explicit times need the owner, "now" only write access) is
// notify_change's.
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/filelock.h>
#include <ovrin/fs.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/syscalls.h>
#include <ovrin/time.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/stat.h>
#include <uapi/ovrin/time.h>

namespace {

constexpr long NSEC_PER_SEC_L = 1000000000L;

bool nsec_valid(long nsec)
{
	if (nsec == UTIME_OMIT || nsec == UTIME_NOW)
		return true;
	return nsec >= 0 && nsec < NSEC_PER_SEC_L;
}

// The change a time asks for: none (omitted), now, or the time given.
void time_change(const struct timespec64 &t, unsigned int attr, unsigned int attr_set, struct timespec64 *dst,
		 unsigned int *valid)
{
	if (t.tv_nsec == UTIME_OMIT) {
		*valid &= ~attr;
	} else if (t.tv_nsec != UTIME_NOW) {
		*dst = t;
		*valid |= attr_set;
	}
}

// The two 32-bit time values of utimes and futimesat as times; -EINVAL
// for microseconds out of range.
int get_timevals(user_ptr<const struct old_timeval32> utimes, struct timespec64 t[2])
{
	struct old_timeval32 tv[2];
	if (copy_from_user(tv, utimes, sizeof tv))
		return -EFAULT;
	for (int i = 0; i < 2; i++) {
		if (u32(tv[i].tv_usec) >= 1000000U)
			return -EINVAL;
		t[i].tv_sec = tv[i].tv_sec;
		t[i].tv_nsec = long(tv[i].tv_usec) * 1000;
	}
	return 0;
}

long do_futimesat(int dfd, user_ptr<const char> filename, user_ptr<const struct old_timeval32> utimes)
{
	struct timespec64 t[2];
	if (utimes) {
		int error = get_timevals(utimes, t);
		if (error)
			return error;
	}
	return do_utimes(dfd, filename, utimes ? t : nullptr, 0);
}

// Both times left as they are: nothing to do, and nothing is looked up.
bool both_omitted(const struct timespec64 t[2])
{
	return t[0].tv_nsec == UTIME_OMIT && t[1].tv_nsec == UTIME_OMIT;
}

} // namespace

extern "C" {

int vfs_utimes(const struct path *path, struct timespec64 *times)
{
	if (times) {
		if (!nsec_valid(times[0].tv_nsec) || !nsec_valid(times[1].tv_nsec))
			return -EINVAL;
		if (times[0].tv_nsec == UTIME_NOW && times[1].tv_nsec == UTIME_NOW)
			times = nullptr;
	}
	int error = mnt_want_write(path->mnt);
	if (error)
		return error;
	struct iattr newattrs = {};
	newattrs.ia_valid = IA_CTIME | IA_MTIME | IA_ATIME;
	if (times) {
		time_change(times[0], IA_ATIME, IA_ATIME_SET, &newattrs.ia_atime, &newattrs.ia_valid);
		time_change(times[1], IA_MTIME, IA_MTIME_SET, &newattrs.ia_mtime, &newattrs.ia_valid);
		newattrs.ia_valid |= IA_TIMES_SET;
	} else {
		newattrs.ia_valid |= IA_TOUCH;
	}
	struct inode *inode = path->dentry->d_inode;
	struct inode *delegated_inode = nullptr;
retry_deleg:
	inode_lock(inode);
	error = notify_change(nullptr, path->dentry, &newattrs, &delegated_inode);
	inode_unlock(inode);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	mnt_drop_write(path->mnt);
	return error;
}

long do_utimes(int dfd, user_ptr<const char> filename, struct timespec64 *times, int flags)
{
	if (!filename && dfd != DIRFD_CWD) {
		if (flags)
			return -EINVAL;
		struct fd f = fdget(unsigned(dfd));
		if (!f.file)
			return -EBADF;
		int error = vfs_utimes(&f.file->f_path, times);
		fdput(f);
		return error;
	}
	if (flags & ~(AT_FLAG_NO_FOLLOW | AT_FLAG_EMPTY_PATH))
		return -EINVAL;
	unsigned int lookup_flags = (flags & AT_FLAG_NO_FOLLOW) ? 0 : WALK_FOLLOW;
	if (flags & AT_FLAG_EMPTY_PATH)
		lookup_flags |= WALK_EMPTY;
	for (;;) {
		struct path path;
		int error = user_path_at(dfd, filename, lookup_flags, &path);
		if (error)
			return error;
		error = vfs_utimes(&path, times);
		path_put(&path);
		if (error != -ESTALE || (lookup_flags & WALK_REVAL))
			return error;
		lookup_flags |= WALK_REVAL;
	}
}

long sys_utimensat(int dfd, user_ptr<const char> filename, user_ptr<const struct __kernel_timespec> utimes, int flags)
{
	struct timespec64 t[2];
	if (utimes) {
		if (get_timespec64(&t[0], utimes) || get_timespec64(&t[1], utimes + 1))
			return -EFAULT;
		if (both_omitted(t))
			return 0;
	}
	return do_utimes(dfd, filename, utimes ? t : nullptr, flags);
}

long sys_utimensat_time32(int dfd, user_ptr<const char> filename, user_ptr<const struct old_timespec32> utimes,
			  int flags)
{
	struct timespec64 t[2];
	if (utimes) {
		if (get_old_timespec32(&t[0], utimes) || get_old_timespec32(&t[1], utimes + 1))
			return -EFAULT;
		if (both_omitted(t))
			return 0;
	}
	return do_utimes(dfd, filename, utimes ? t : nullptr, flags);
}

long sys_futimesat_time32(int dfd, user_ptr<const char> filename, user_ptr<const struct old_timeval32> utimes)
{
	return do_futimesat(dfd, filename, utimes);
}

long sys_utimes_time32(user_ptr<const char> filename, user_ptr<const struct old_timeval32> utimes)
{
	return do_futimesat(DIRFD_CWD, filename, utimes);
}

} // extern "C"
