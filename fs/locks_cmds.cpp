// The user side of file locking: the test and set commands of file
// control with their records, the flock call, the removal of a closing
// descriptor table's locks and of a released file's locks, and
// mandatory locking, which makes reads, writes, truncations and mappings
// of files that ask for it respect other owners' POSIX locks.
#include "locks_internal.h"

#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/kdev_t.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/syscalls.h>

namespace {

// The range of a record, resolved against its base; the type is checked
// last.
int flock64_to_posix_lock(struct file *filp, struct file_lock *fl, const struct flock64 *l)
{
	loff_t start;
	switch (l->l_whence) {
	case SEEK_SET:
		start = 0;
		break;
	case SEEK_CUR:
		start = filp->f_pos;
		break;
	case SEEK_END:
		start = i_size_read(file_inode(filp));
		break;
	default:
		return -EINVAL;
	}
	if (l->l_start > LOCK_EOF - start)
		return -EOVERFLOW;
	fl->fl_start = start + l->l_start;
	if (fl->fl_start < 0)
		return -EINVAL;
	if (l->l_len > 0) {
		if (l->l_len - 1 > LOCK_EOF - fl->fl_start)
			return -EOVERFLOW;
		fl->fl_end = fl->fl_start + (l->l_len - 1);
	} else if (l->l_len < 0) {
		if (fl->fl_start + l->l_len < 0)
			return -EINVAL;
		fl->fl_end = fl->fl_start - 1;
		fl->fl_start += l->l_len;
	} else {
		fl->fl_end = LOCK_EOF;
	}
	fl->fl_owner = current_files();
	fl->fl_pid = unsigned(current->tgid);
	fl->fl_file = filp;
	fl->fl_flags = FL_POSIX;
	fl->fl_ops = nullptr;
	fl->fl_lmops = nullptr;
	if (unsigned(int(l->l_type)) > F_UNLCK)
		return -EINVAL;
	fl->fl_type = static_cast<unsigned char>(l->l_type);
	return 0;
}

struct flock64 widen(const struct flock *l)
{
	struct flock64 w = {};
	w.l_type = l->l_type;
	w.l_whence = l->l_whence;
	w.l_start = l->l_start;
	w.l_len = l->l_len;
	w.l_pid = l->l_pid;
	return w;
}

int check_fmode_for_setlk(struct file_lock *fl)
{
	switch (fl->fl_type) {
	case F_RDLCK:
		if (!(fl->fl_file->f_mode & FM_READ))
			return -EBADF;
		break;
	case F_WRLCK:
		if (!(fl->fl_file->f_mode & FM_WRITE))
			return -EBADF;
		break;
	}
	return 0;
}

struct lock_step {
	struct file *filp;
	unsigned int cmd;
	struct file_lock *fl;
};

int do_lock_file_wait(struct file *filp, unsigned int cmd, struct file_lock *fl)
{
	int error = security_file_lock(filp, fl->fl_type);
	if (error)
		return error;
	struct lock_step s = {filp, cmd, fl};
	return locks_wait_loop(
		fl,
		[](void *a) {
			auto *p = static_cast<struct lock_step *>(a);
			return vfs_lock_file(p->filp, p->cmd, p->fl, nullptr);
		},
		&s);
}

// The descriptor still names the file (else it was closed or replaced
// while the lock was being taken).
bool fd_still_names(unsigned int fd, struct file *filp)
{
	rcu_read_lock();
	struct file *f = task_lookup_fd_rcu(current, fd);
	rcu_read_unlock();
	return f == filp;
}

// The common part of the two set commands, with the widened record.
int setlk_common(unsigned int fd, struct file *filp, unsigned int cmd, struct flock64 *flock, unsigned int *vfs_cmd,
		 struct file_lock *fl)
{
	struct inode *inode = file_inode(filp);
	if (mandatory_lock(inode) && mapping_writably_mapped(filp->f_mapping))
		return -EAGAIN;
	int error = flock64_to_posix_lock(filp, fl, flock);
	if (error)
		return error;
	error = check_fmode_for_setlk(fl);
	if (error)
		return error;
	*vfs_cmd = cmd;
	switch (cmd) {
	case FCNTL_OFD_SET_LOCK:
	case FCNTL_OFD_SET_LOCK_WAIT:
		if (flock->l_pid != 0)
			return -EINVAL;
		fl->fl_flags |= FL_OFDLCK;
		fl->fl_owner = filp;
		*vfs_cmd = FCNTL_SET_LOCK64;
		if (cmd == FCNTL_OFD_SET_LOCK_WAIT) {
			fl->fl_flags |= FL_SLEEP;
			*vfs_cmd = FCNTL_SET_LOCK_WAIT64;
		}
		break;
	case FCNTL_SET_LOCK_WAIT:
	case FCNTL_SET_LOCK_WAIT64:
		fl->fl_flags |= FL_SLEEP;
		break;
	}
	error = do_lock_file_wait(filp, *vfs_cmd, fl);
	// Closed or replaced meanwhile: the lock goes again.
	if (!error && fl->fl_type != F_UNLCK && !(fl->fl_flags & FL_OFDLCK) && !fd_still_names(fd, filp)) {
		locks_remove_posix(filp, current_files());
		error = -EBADF;
	}
	return error;
}

// The test command with a widened record: the conflicting lock, if any,
// in the request.
int getlk_common(struct file *filp, unsigned int cmd, struct flock64 *flock, struct file_lock *fl)
{
	if (u16(flock->l_type) != F_RDLCK && u16(flock->l_type) != F_WRLCK)
		return -EINVAL;
	int error = flock64_to_posix_lock(filp, fl, flock);
	if (error)
		return error;
	if (cmd == FCNTL_OFD_GET_LOCK) {
		if (flock->l_pid != 0)
			return -EINVAL;
		fl->fl_flags |= FL_OFDLCK;
		fl->fl_owner = filp;
	}
	error = vfs_test_lock(filp, fl);
	if (error)
		return error;
	flock->l_type = fl->fl_type;
	if (fl->fl_type != F_UNLCK) {
		flock->l_pid = locks_translate_pid(fl, task_active_pid_ns(current));
		flock->l_start = fl->fl_start;
		flock->l_len = fl->fl_end == LOCK_EOF ? 0 : fl->fl_end - fl->fl_start + 1;
		flock->l_whence = 0;
	}
	return 0;
}

void locks_remove_flock(struct file *filp, struct file_lock_context *flctx)
{
	if (list_empty(&flctx->flc_flock))
		return;
	struct file_lock fl;
	locks_init_lock(&fl);
	fl.fl_file = filp;
	fl.fl_owner = filp;
	fl.fl_pid = unsigned(current->tgid);
	fl.fl_flags = FL_FLOCK | FL_CLOSE;
	fl.fl_type = F_UNLCK;
	fl.fl_end = LOCK_EOF;
	if (filp->f_op->flock)
		filp->f_op->flock(filp, FCNTL_SET_LOCK_WAIT, &fl);
	else
		flock_lock_inode(file_inode(filp), &fl);
	if (fl.fl_ops && fl.fl_ops->fl_release_private)
		fl.fl_ops->fl_release_private(&fl);
}

void check_leaked(struct list_head *list, struct file *filp, const char *kind)
{
	struct inode *inode = file_inode(filp);
	struct file_lock *fl;
	list_for_each_entry(fl, list, fl_list) {
		if (fl->fl_file == filp)
			pr_warn("Leaked %s lock on dev=0x%x:0x%x ino=0x%lx  fl_owner=%p fl_flags=0x%x fl_type=0x%x "
				"fl_pid=%u\n",
				kind, MAJOR(inode->i_sb->s_dev), MINOR(inode->i_sb->s_dev), inode->i_ino, fl->fl_owner,
				fl->fl_flags, fl->fl_type, fl->fl_pid);
	}
}

struct mandatory_step {
	struct inode *inode;
	struct file_lock *fl;
};

} // namespace

extern "C" {

int fcntl_getlk(struct file *filp, unsigned int cmd, struct flock *flock)
{
	struct file_lock *fl = locks_alloc_lock();
	if (!fl)
		return -ENOMEM;
	struct flock64 w = widen(flock);
	int error = getlk_common(filp, cmd, &w, fl);
	if (!error && w.l_type != F_UNLCK) {
		if (fl->fl_start > 0x7fffffffLL || (fl->fl_end != LOCK_EOF && fl->fl_end > 0x7fffffffLL))
			error = -EOVERFLOW;
	}
	if (!error) {
		flock->l_type = w.l_type;
		if (w.l_type != F_UNLCK) {
			flock->l_pid = w.l_pid;
			flock->l_start = long(w.l_start);
			flock->l_len = long(w.l_len);
			flock->l_whence = 0;
		}
	}
	locks_free_lock(fl);
	return error;
}

int fcntl_getlk64(struct file *filp, unsigned int cmd, struct flock64 *flock)
{
	struct file_lock *fl = locks_alloc_lock();
	if (!fl)
		return -ENOMEM;
	int error = getlk_common(filp, cmd, flock, fl);
	locks_free_lock(fl);
	return error;
}

int fcntl_setlk(unsigned int fd, struct file *filp, unsigned int cmd, struct flock *flock)
{
	struct file_lock fl;
	locks_init_lock(&fl);
	struct flock64 w = widen(flock);
	unsigned int vfs_cmd;
	int error = setlk_common(fd, filp, cmd, &w, &vfs_cmd, &fl);
	trace_fcntl_setlk(file_inode(filp), &fl, error);
	locks_release_private(&fl);
	return error;
}

int fcntl_setlk64(unsigned int fd, struct file *filp, unsigned int cmd, struct flock64 *flock)
{
	// The request lives on the stack: a held lock is always a copy.
	struct file_lock fl;
	locks_init_lock(&fl);
	unsigned int vfs_cmd;
	int error = setlk_common(fd, filp, cmd, flock, &vfs_cmd, &fl);
	trace_fcntl_setlk(file_inode(filp), &fl, error);
	locks_release_private(&fl);
	return error;
}

long sys_flock(unsigned int fd, unsigned int cmd)
{
	struct fd f = fdget(fd);
	if (!f.file)
		return -EBADF;
	long error;
	bool can_sleep = !(cmd & FLOCK_NONBLOCK);
	cmd &= ~unsigned(FLOCK_NONBLOCK);
	struct file_lock *fl = nullptr;
	unsigned char type;
	if (cmd != FLOCK_UNLOCK && !(cmd & FLOCK_MSNFS) && !(f.file->f_mode & (FM_READ | FM_WRITE))) {
		error = -EBADF;
		goto out;
	}
	if (cmd & FLOCK_MSNFS) {
		type = static_cast<unsigned char>(cmd & 0xe0);
	} else {
		switch (cmd) {
		case FLOCK_SHARED:
			type = F_RDLCK;
			break;
		case FLOCK_EXCLUSIVE:
			type = F_WRLCK;
			break;
		case FLOCK_UNLOCK:
			type = F_UNLCK;
			break;
		default:
			error = -EINVAL;
			goto out;
		}
	}
	fl = locks_alloc_lock();
	error = -ENOMEM;
	if (!fl)
		goto out;
	fl->fl_file = f.file;
	fl->fl_owner = f.file;
	fl->fl_pid = unsigned(current->tgid);
	fl->fl_flags = FL_FLOCK;
	fl->fl_type = type;
	fl->fl_end = LOCK_EOF;
	if (can_sleep)
		fl->fl_flags |= FL_SLEEP;
	error = security_file_lock(f.file, fl->fl_type);
	if (error)
		goto out;
	if (f.file->f_op->flock)
		error = f.file->f_op->flock(f.file, can_sleep ? FCNTL_SET_LOCK_WAIT : FCNTL_SET_LOCK, fl);
	else
		error = locks_lock_file_wait(f.file, fl);
out:
	if (fl)
		locks_free_lock(fl);
	fdput(f);
	return error;
}

void locks_remove_posix(struct file *filp, fl_owner_t owner)
{
	struct inode *inode = file_inode(filp);
	struct file_lock_context *ctx = locks_inode_context(inode);
	if (!ctx || list_empty(&ctx->flc_posix))
		return;
	struct file_lock lock;
	locks_init_lock(&lock);
	lock.fl_type = F_UNLCK;
	lock.fl_flags = FL_POSIX | FL_CLOSE;
	lock.fl_start = 0;
	lock.fl_end = LOCK_EOF;
	lock.fl_owner = owner;
	lock.fl_pid = unsigned(current->tgid);
	lock.fl_file = filp;
	int error = vfs_lock_file(filp, FCNTL_SET_LOCK, &lock, nullptr);
	if (lock.fl_ops && lock.fl_ops->fl_release_private)
		lock.fl_ops->fl_release_private(&lock);
	trace_locks_remove_posix(inode, &lock, error);
}

void locks_remove_file(struct file *filp)
{
	struct file_lock_context *ctx = locks_inode_context(file_inode(filp));
	if (!ctx)
		return;
	locks_remove_posix(filp, filp);
	locks_remove_flock(filp, ctx);
	locks_remove_lease(filp, ctx);
	check_leaked(&ctx->flc_posix, filp, "POSIX");
	check_leaked(&ctx->flc_flock, filp, "FLOCK");
	check_leaked(&ctx->flc_lease, filp, "LEASE");
}

bool mandatory_lock(struct inode *inode)
{
	return (inode->i_sb->s_flags & SBF_MANDLOCK) && (inode->i_mode & (S_ISGID | S_IXGRP)) == S_ISGID;
}

int locks_mandatory_area(struct inode *inode, struct file *filp, loff_t start, loff_t end, unsigned char type)
{
	struct file_lock fl;
	locks_init_lock(&fl);
	fl.fl_pid = unsigned(current->tgid);
	fl.fl_file = filp;
	fl.fl_flags = FL_POSIX | FL_ACCESS;
	if (filp && !(filp->f_flags & OPEN_NONBLOCK))
		fl.fl_flags |= FL_SLEEP;
	bool can_sleep = fl.fl_flags & FL_SLEEP;
	fl.fl_type = type;
	fl.fl_start = start;
	fl.fl_end = end;
	int error;
	for (;;) {
		if (filp) {
			// The file's own OFD locks never block its I/O.
			fl.fl_owner = filp;
			fl.fl_flags &= ~FL_SLEEP;
			error = posix_lock_inode(inode, &fl, nullptr);
			if (!error)
				break;
		}
		if (can_sleep)
			fl.fl_flags |= FL_SLEEP;
		fl.fl_owner = current_files();
		error = posix_lock_inode(inode, &fl, nullptr);
		if (error != LOCK_QUEUED)
			break;
		error = wait_event_interruptible(fl.fl_wait, list_empty(&fl.fl_blocked_member));
		if (!error) {
			// Still mandatory: test again.
			if ((inode->i_mode & (S_ISGID | S_IXGRP)) == S_ISGID)
				continue;
		}
		break;
	}
	locks_delete_block(&fl);
	return error;
}

int locks_mandatory_locked(struct file *filp)
{
	struct file_lock_context *ctx = locks_inode_context(file_inode(filp));
	if (!ctx || list_empty_careful(&ctx->flc_posix))
		return 0;
	fl_owner_t owner = current_files();
	int ret = 0;
	percpu_down_read(&file_rwsem);
	struct file_lock *fl;
	list_for_each_entry(fl, &ctx->flc_posix, fl_list) {
		if (fl->fl_owner != owner && fl->fl_owner != filp) {
			ret = -EAGAIN;
			break;
		}
	}
	percpu_up_read(&file_rwsem);
	return ret;
}

pid_t locks_translate_pid(struct file_lock *fl, struct pid_namespace *ns)
{
	if (fl->fl_flags & FL_OFDLCK)
		return -1;
	if (fl->fl_pid == 0)
		return 0;
	if (ns == &init_pid_ns)
		return pid_t(fl->fl_pid);
	rcu_read_lock();
	struct pid *pid = find_pid_ns(int(fl->fl_pid), &init_pid_ns);
	pid_t vnr = pid ? pid_nr_ns(pid, ns) : 0;
	rcu_read_unlock();
	return vnr;
}

} // extern "C"
