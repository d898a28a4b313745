// File control: the fcntl calls and their commands, the owner of an open
// file, and the asynchronous-notification lists whose entries signal that
// owner when I/O becomes possible.
//
// Signals are sent from interrupt context (terminals, sockets), so the
// owner record and the list entries change with interrupts masked, and a
// list entry is freed only after a grace period: a walk that already
// reached it finds its file cleared and skips it.
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dnotify.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/filelock.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/memfd.h>
#include <ovrin/pid.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/printk.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>

#include <asm/current.h>

namespace {

constinit struct kmem_cache *fasync_cache = nullptr;

// The poll events each reason reports in si_band.
constexpr long band_table[] = {
	0x41,  // POLL_IN: input, normal read
	0x304, // POLL_OUT: output, normal and priority write
	0x441, // POLL_MSG: input, normal read, message
	0x8,   // POLL_ERR
	0x82,  // POLL_PRI: priority, priority read
	0x18,  // POLL_HUP: error, hang-up
};

// -------- Flags --------

int setfl(int fd, struct file *filp, unsigned long arg)
{
	struct inode *inode = file_inode(filp);
	unsigned int flags = unsigned(arg);

	// An append-only file stays append-only, whatever the open mode.
	if (((flags ^ filp->f_flags) & OPEN_APPEND) && (inode->i_flags & IFLAG_APPEND))
		return -EPERM;
	if ((flags & OPEN_NO_ATIME) && !(filp->f_flags & OPEN_NO_ATIME) &&
	    !inode_owner_or_capable(&init_user_ns, inode))
		return -EPERM;
	// On a FIFO the flag means packet mode, which the pipe code gives it.
	if ((flags & OPEN_DIRECT) && !S_ISFIFO(inode->i_mode)) {
		struct address_space *mapping = filp->f_mapping;
		if (!mapping || !mapping->a_ops || !mapping->a_ops->direct_IO)
			return -EINVAL;
	}
	if (filp->f_op->check_flags) {
		int error = filp->f_op->check_flags(int(flags));
		if (error)
			return error;
	}
	// The async flag follows the file's place on a notification list,
	// which its fasync operation changes.
	if (((flags ^ filp->f_flags) & OPEN_ASYNC) && filp->f_op->fasync) {
		int error = filp->f_op->fasync(fd, filp, (flags & OPEN_ASYNC) != 0);
		if (error < 0)
			return error;
	}
	ovrin::spin_lock_guard lock(filp->f_lock);
	filp->f_flags = (flags & SETFL_MASK) | (filp->f_flags & ~SETFL_MASK);
	return 0;
}

// -------- Owners --------

long f_setown_ex(struct file *filp, unsigned long arg)
{
	struct f_owner_ex owner;
	if (copy_from_user(&owner, user_ptr<const struct f_owner_ex>(arg), sizeof(owner)))
		return -EFAULT;
	enum pid_type type;
	switch (owner.type) {
	case FOWNER_THREAD:
		type = PIDTYPE_PID;
		break;
	case FOWNER_PROCESS:
		type = PIDTYPE_TGID;
		break;
	case FOWNER_GROUP:
		type = PIDTYPE_PGID;
		break;
	default:
		return -EINVAL;
	}
	struct pid *pid = owner.pid ? find_vpid(owner.pid) : nullptr;
	if (owner.pid && !pid)
		return -ESRCH;
	__f_setown(filp, pid, type, 1);
	return 0;
}

long f_getown_ex(struct file *filp, unsigned long arg)
{
	struct f_owner_ex owner = {};
	{
		ovrin::irq_save_guard irq;
		struct fown_struct *fown = &filp->f_owner;
		if (pid_task(fown->pid, fown->pid_type))
			owner.pid = pid_vnr(fown->pid);
		switch (fown->pid_type) {
		case PIDTYPE_PID:
			owner.type = FOWNER_THREAD;
			break;
		case PIDTYPE_TGID:
			owner.type = FOWNER_PROCESS;
			break;
		case PIDTYPE_PGID:
			owner.type = FOWNER_GROUP;
			break;
		default:
			WARN_ON(1);
			return -EINVAL;
		}
	}
	return copy_to_user(user_ptr<struct f_owner_ex>(arg), &owner, sizeof(owner)) ? -EFAULT : 0;
}

// -------- Write-lifetime hints --------

long rw_hint_cmd(struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct inode *inode = file_inode(filp);
	auto uhint = user_ptr<u64>(arg);
	u64 hint;
	switch (cmd) {
	case FCNTL_GET_RW_HINT:
		hint = inode->i_write_hint;
		return copy_to_user(uhint, &hint, sizeof(hint)) ? -EFAULT : 0;
	case FCNTL_GET_FILE_RW_HINT:
		hint = u64(filp->f_write_hint);
		if (hint == WRITE_LIFE_NOT_SET)
			hint = inode->i_write_hint;
		return copy_to_user(uhint, &hint, sizeof(hint)) ? -EFAULT : 0;
	default:
		break;
	}
	if (copy_from_user(&hint, uhint, sizeof(hint)))
		return -EFAULT;
	u32 h = u32(hint);
	if (h > WRITE_LIFE_EXTREME)
		return -EINVAL;
	if (cmd == FCNTL_SET_RW_HINT) {
		down_write(&inode->i_rwsem);
		inode->i_write_hint = u8(h);
		up_write(&inode->i_rwsem);
	} else {
		ovrin::spin_lock_guard lock(filp->f_lock);
		filp->f_write_hint = int(h);
	}
	return 0;
}

// -------- Lock records --------

long getlk(struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct flock fl;
	auto ufl = user_ptr<struct flock>(arg);
	if (copy_from_user(&fl, ufl, sizeof(fl)))
		return -EFAULT;
	int err = fcntl_getlk(filp, cmd, &fl);
	if (!err && copy_to_user(ufl, &fl, sizeof(fl)))
		return -EFAULT;
	return err;
}

long setlk(int fd, struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct flock fl;
	if (copy_from_user(&fl, user_ptr<const struct flock>(arg), sizeof(fl)))
		return -EFAULT;
	return fcntl_setlk(unsigned(fd), filp, cmd, &fl);
}

// Path-only descriptors know no more than their descriptor flags and
// their open flags.
bool check_fcntl_cmd(unsigned int cmd)
{
	switch (cmd) {
	case FCNTL_DUP:
	case FCNTL_DUP_CLOEXEC:
	case FCNTL_GET_FD_FLAGS:
	case FCNTL_SET_FD_FLAGS:
	case FCNTL_GET_FLAGS:
		return true;
	}
	return false;
}

// The commands only fcntl64 serves, with the 64-bit lock record; -ENOIOCTLCMD
// for every other command.
long fcntl64_lock(int fd, unsigned int cmd, unsigned long arg, struct file *filp)
{
	struct flock64 fl;
	auto ufl = user_ptr<struct flock64>(arg);
	switch (cmd) {
	case FCNTL_GET_LOCK64:
	case FCNTL_OFD_GET_LOCK: {
		if (copy_from_user(&fl, ufl, sizeof(fl)))
			return -EFAULT;
		int err = fcntl_getlk64(filp, cmd, &fl);
		if (!err && copy_to_user(ufl, &fl, sizeof(fl)))
			return -EFAULT;
		return err;
	}
	case FCNTL_SET_LOCK64:
	case FCNTL_SET_LOCK_WAIT64:
	case FCNTL_OFD_SET_LOCK:
	case FCNTL_OFD_SET_LOCK_WAIT:
		if (copy_from_user(&fl, ufl, sizeof(fl)))
			return -EFAULT;
		return fcntl_setlk64(unsigned(fd), filp, cmd, &fl);
	}
	return -ENOIOCTLCMD;
}

long fcntl_common(unsigned int fd, unsigned int cmd, unsigned long arg, bool wide)
{
	struct fd f = fdget_raw(fd);
	if (!f.file)
		return -EBADF;
	long err = -EBADF;
	if (unlikely(f.file->f_mode & FM_PATH) && !check_fcntl_cmd(cmd))
		goto out;
	err = security_file_fcntl(f.file, cmd, arg);
	if (err)
		goto out;
	err = wide ? fcntl64_lock(int(fd), cmd, arg, f.file) : -ENOIOCTLCMD;
	if (err == -ENOIOCTLCMD)
		err = do_fcntl(int(fd), cmd, arg, f.file);
out:
	fdput(f);
	return err;
}

// -------- Signals --------

// Whether the owner may signal p: the setter was root, or one of its ids
// matches the target's real or saved uid.
bool sigio_perm(struct task_struct *p, struct fown_struct *fown, int sig)
{
	const struct cred *cred = p->real_cred;
	bool ok = uid_eq(fown->euid, GLOBAL_ROOT_UID) || uid_eq(fown->euid, cred->suid) ||
		  uid_eq(fown->euid, cred->uid) || uid_eq(fown->uid, cred->suid) || uid_eq(fown->uid, cred->uid);
	return ok && !security_file_send_sigiotask(p, fown, sig);
}

// Signals whose codes mean something of their own: an I/O signal carries
// the generic code instead.
bool sig_specific_sicodes(int sig)
{
	switch (sig) {
	case SIGILL:
	case SIGTRAP:
	case SIGBUS:
	case SIGFPE:
	case SIGSEGV:
	case SIGCHLD:
	case SIGSYS:
		return true;
	}
	return false;
}

void send_sigio_to_task(struct task_struct *p, struct fown_struct *fown, int fd, int reason, enum pid_type type)
{
	int signum = READ_ONCE(fown->signum);
	if (!sigio_perm(p, fown, signum))
		return;
	if (signum) {
		BUG_ON(reason < POLL_IN || reason > POLL_HUP);
		kernel_siginfo_t si;
		memset(&si, 0, sizeof(si));
		si.si_signo = signum;
		si.si_errno = 0;
		si.si_code = sig_specific_sicodes(signum) ? SICODE_SIGIO : reason;
		si.si_band = band_table[reason - POLL_IN] & 0x27ff;
		si.si_fd = fd;
		if (!do_send_sig_info(signum, &si, p, type))
			return;
	}
	// No signal chosen, or the chosen one could not be queued.
	do_send_sig_info(SIGIO, SIG_INFO_KERNEL, p, type);
}

void send_sigurg_to_task(struct task_struct *p, struct fown_struct *fown, enum pid_type type)
{
	if (sigio_perm(p, fown, SIGURG))
		do_send_sig_info(SIGURG, SIG_INFO_KERNEL, p, type);
}

// Calls fn for each task the owner names: the thread or process of the
// pid, or every member of the process group.  Interrupts are masked.
template <class F>
void for_each_owner_task(struct pid *pid, enum pid_type type, F fn)
{
	if (type <= PIDTYPE_TGID) {
		struct task_struct *p = pid_task(pid, PIDTYPE_PID);
		if (p)
			fn(p);
		return;
	}
	struct task_struct *p;
	hlist_for_each_entry(p, &pid->tasks[PIDTYPE_PGID], pid_links[PIDTYPE_PGID]) {
		fn(p);
	}
}

// -------- Notification lists --------

void fasync_free_rcu(struct rcu_head *head)
{
	kmem_cache_free(fasync_cache, container_of(head, struct fasync_struct, fa_rcu));
}

int fasync_add_entry(int fd, struct file *filp, struct fasync_struct **fapp)
{
	struct fasync_struct *nw = fasync_alloc();
	if (!nw)
		return -ENOMEM;
	if (fasync_insert_entry(fd, filp, fapp, nw)) {
		fasync_free(nw);
		return 0;
	}
	return 1;
}

} // namespace

extern "C" int fcntl_init(void)
{
	fasync_cache = kmem_cache_create("fasync_cache", sizeof(struct fasync_struct), 0, SLAB_PANIC, nullptr);
	return 0;
}
device_initcall(fcntl_init);

extern "C" long do_fcntl(int fd, unsigned int cmd, unsigned long arg, struct file *filp)
{
	switch (cmd) {
	case FCNTL_DUP:
		return f_dupfd(unsigned(arg), filp, 0);
	case FCNTL_DUP_CLOEXEC:
		return f_dupfd(unsigned(arg), filp, OPEN_CLOSE_ON_EXEC);
	case FCNTL_GET_FD_FLAGS:
		return get_close_on_exec(unsigned(fd)) ? FD_CLOSE_ON_EXEC : 0;
	case FCNTL_SET_FD_FLAGS:
		set_close_on_exec(unsigned(fd), int(arg & FD_CLOSE_ON_EXEC));
		return 0;
	case FCNTL_GET_FLAGS:
		return long(filp->f_flags);
	case FCNTL_SET_FLAGS:
		return setfl(fd, filp, arg);
	case FCNTL_GET_LOCK:
		return getlk(filp, cmd, arg);
	case FCNTL_SET_LOCK:
	case FCNTL_SET_LOCK_WAIT:
		return setlk(fd, filp, cmd, arg);
	case FCNTL_SET_OWNER:
		return f_setown(filp, long(arg), 1);
	case FCNTL_GET_OWNER:
		return f_getown(filp);
	case FCNTL_SET_SIGNAL:
		if (arg > _NSIG)
			return -EINVAL;
		WRITE_ONCE(filp->f_owner.signum, int(arg));
		return 0;
	case FCNTL_GET_SIGNAL:
		return filp->f_owner.signum;
	case FCNTL_SET_OWNER_EX:
		return f_setown_ex(filp, arg);
	case FCNTL_GET_OWNER_EX:
		return f_getown_ex(filp, arg);
	case FCNTL_SET_LEASE:
		return fcntl_setlease(unsigned(fd), filp, long(arg));
	case FCNTL_GET_LEASE:
		return fcntl_getlease(filp);
	case FCNTL_NOTIFY:
		return fcntl_dirnotify(fd, filp, arg);
	case FCNTL_SET_PIPE_SIZE:
	case FCNTL_GET_PIPE_SIZE:
		return pipe_fcntl(filp, cmd, arg);
	case FCNTL_ADD_SEALS:
	case FCNTL_GET_SEALS:
		return memfd_fcntl(filp, cmd, arg);
	case FCNTL_GET_RW_HINT:
	case FCNTL_SET_RW_HINT:
	case FCNTL_GET_FILE_RW_HINT:
	case FCNTL_SET_FILE_RW_HINT:
		return rw_hint_cmd(filp, cmd, arg);
	}
	return -EINVAL;
}

extern "C" long sys_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	return fcntl_common(fd, cmd, arg, false);
}

extern "C" long sys_fcntl64(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	return fcntl_common(fd, cmd, arg, true);
}

extern "C" void __f_setown(struct file *filp, struct pid *pid, enum pid_type type, int force)
{
	ovrin::irq_save_guard irq;
	struct fown_struct *fown = &filp->f_owner;
	if (!force && fown->pid)
		return;
	put_pid(fown->pid);
	fown->pid = get_pid(pid);
	fown->pid_type = type;
	if (pid) {
		const struct cred *cred = current_cred();
		fown->uid = cred->uid;
		fown->euid = cred->euid;
		security_file_set_fowner(filp);
	}
}

extern "C" int f_setown(struct file *filp, long arg, int force)
{
	enum pid_type type = PIDTYPE_TGID;
	int who = int(arg);
	if (who < 0) {
		// Its negation names no group.
		if (who == int(0x80000000U))
			return -EINVAL;
		type = PIDTYPE_PGID;
		who = -who;
	}
	struct pid *pid = nullptr;
	if (who) {
		pid = find_vpid(who);
		if (!pid)
			return -ESRCH;
	}
	__f_setown(filp, pid, type, force);
	return 0;
}

extern "C" void f_delown(struct file *filp)
{
	__f_setown(filp, nullptr, PIDTYPE_TGID, 1);
}

extern "C" pid_t f_getown(struct file *filp)
{
	ovrin::irq_save_guard irq;
	struct fown_struct *fown = &filp->f_owner;
	pid_t pid = 0;
	if (pid_task(fown->pid, fown->pid_type)) {
		pid = pid_vnr(fown->pid);
		if (fown->pid_type == PIDTYPE_PGID)
			pid = -pid;
	}
	return pid;
}

extern "C" void send_sigio(struct fown_struct *fown, int fd, int band)
{
	ovrin::irq_save_guard irq;
	struct pid *pid = fown->pid;
	if (!pid)
		return;
	enum pid_type type = fown->pid_type;
	for_each_owner_task(pid, type, [&](struct task_struct *p) { send_sigio_to_task(p, fown, fd, band, type); });
}

extern "C" int send_sigurg(struct fown_struct *fown)
{
	ovrin::irq_save_guard irq;
	struct pid *pid = fown->pid;
	if (!pid)
		return 0;
	enum pid_type type = fown->pid_type;
	for_each_owner_task(pid, type, [&](struct task_struct *p) { send_sigurg_to_task(p, fown, type); });
	return 1;
}

extern "C" struct fasync_struct *fasync_alloc(void)
{
	return static_cast<struct fasync_struct *>(kmem_cache_alloc(fasync_cache, GFP_KERNEL));
}

extern "C" void fasync_free(struct fasync_struct *nw)
{
	kmem_cache_free(fasync_cache, nw);
}

extern "C" int fasync_remove_entry(struct file *filp, struct fasync_struct **fapp)
{
	struct fasync_struct *fa, **fp;
	for (fp = fapp; (fa = *fp) != nullptr; fp = &fa->fa_next) {
		if (fa->fa_file != filp)
			continue;
		{
			ovrin::irq_save_guard irq;
			fa->fa_file = nullptr;
			*fp = fa->fa_next;
		}
		call_rcu(&fa->fa_rcu, fasync_free_rcu);
		ovrin::spin_lock_guard lock(filp->f_lock);
		filp->f_flags &= ~OPEN_ASYNC;
		return 1;
	}
	return 0;
}

extern "C" struct fasync_struct *fasync_insert_entry(int fd, struct file *filp, struct fasync_struct **fapp,
						     struct fasync_struct *nw)
{
	for (struct fasync_struct *fa = *fapp; fa; fa = fa->fa_next) {
		if (fa->fa_file != filp)
			continue;
		ovrin::irq_save_guard irq;
		fa->fa_fd = fd;
		return fa;
	}
	spin_lock_init(&nw->fa_lock);
	nw->magic = FASYNC_MAGIC;
	nw->fa_file = filp;
	nw->fa_fd = fd;
	nw->fa_next = *fapp;
	{
		ovrin::irq_save_guard irq;
		*fapp = nw;
	}
	ovrin::spin_lock_guard lock(filp->f_lock);
	filp->f_flags |= OPEN_ASYNC;
	return nullptr;
}

extern "C" int fasync_helper(int fd, struct file *filp, int on, struct fasync_struct **fapp)
{
	if (!on)
		return fasync_remove_entry(filp, fapp);
	return fasync_add_entry(fd, filp, fapp);
}

extern "C" void kill_fasync(struct fasync_struct **fp, int sig, int band)
{
	// Most lists are empty: the read and write paths of pipes, terminals
	// and sockets pay one load.
	struct fasync_struct *fa = READ_ONCE(*fp);
	if (!fa)
		return;
	rcu_read_lock();
	for (; fa; fa = READ_ONCE(fa->fa_next)) {
		if (fa->magic != FASYNC_MAGIC) {
			pr_err("kill_fasync: bad magic number in fasync_struct!\n");
			break;
		}
		ovrin::irq_save_guard irq;
		struct file *filp = fa->fa_file;
		if (!filp)
			continue;
		struct fown_struct *fown = &filp->f_owner;
		// SIGURG goes only to owners that asked for a signal of their own.
		if (!(sig == SIGURG && fown->signum == 0))
			send_sigio(fown, fa->fa_fd, band);
	}
	rcu_read_unlock();
}
