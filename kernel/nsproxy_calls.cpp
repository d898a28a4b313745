// unshare and setns: moving the caller into new namespaces (and out of
// the state it shares), or into the namespaces a namespace file or a
// pidfd names.  Everything is prepared first and committed only when all
// of it worked, so a failure leaves the caller as it was.
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/ipc.h>
#include <ovrin/net_namespace.h>
#include <ovrin/nsproxy.h>
#include <ovrin/perf_event.h>
#include <ovrin/pid.h>
#include <ovrin/proc_ns.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/spinlock.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <ovrin/user_namespace.h>
#include <ovrin/utsname.h>

#pragma weak proc_ns_file

namespace {

constexpr unsigned long UNSHARE_ALLOWED = CF_SAME_GROUP | CF_SHARE_FS | CF_SHARE_SIGHAND | CF_SHARE_VM |
					  CF_SHARE_FILES | CF_SHARE_SEMUNDO | CF_NEW_NAMESPACES | CF_NEW_USER_NS;

// The kinds a pidfd can enter (no time namespaces).
constexpr unsigned int SETNS_PIDFD_KINDS = CF_NEW_MOUNT_NS | CF_NEW_UTS_NS | CF_NEW_IPC_NS | CF_NEW_NET_NS |
					   CF_NEW_USER_NS | CF_NEW_PID_NS | CF_NEW_CGROUP_NS;

int check_unshare_flags(unsigned long flags)
{
	if (flags & ~UNSHARE_ALLOWED)
		return -EINVAL;
	// Leaving a thread group, a handler table or an address space is
	// only possible for a task that does not share them.
	if ((flags & (CF_SAME_GROUP | CF_SHARE_SIGHAND | CF_SHARE_VM)) && !thread_group_empty(current))
		return -EINVAL;
	if ((flags & (CF_SHARE_SIGHAND | CF_SHARE_VM)) && refcount_read(&current->sighand->count) > 1)
		return -EINVAL;
	if ((flags & CF_SHARE_VM) && !current_is_single_threaded())
		return -EINVAL;
	return 0;
}

int unshare_fs(unsigned long flags, struct fs_struct **new_fsp)
{
	struct fs_struct *fs = current->fs;
	if (!(flags & CF_SHARE_FS) || !fs)
		return 0;
	if (fs->users == 1)
		return 0;
	*new_fsp = copy_fs_struct(fs);
	return *new_fsp ? 0 : -ENOMEM;
}

void put_nsset(struct nsset *nsset)
{
	if ((nsset->flags & CF_NEW_USER_NS) && nsset->cred)
		put_cred(nsset->cred);
	if ((nsset->flags & CF_NEW_MOUNT_NS) && nsset->fs && nsset->fs != current->fs)
		free_fs_struct(nsset->fs);
	if (nsset->nsproxy)
		free_nsproxy(nsset->nsproxy);
}

int prepare_nsset(unsigned int flags, struct nsset *nsset)
{
	nsset->flags = flags;
	nsset->nsproxy = create_new_namespaces(0, current, current_cred()->user_ns, current->fs);
	if (IS_ERR(nsset->nsproxy)) {
		int err = int(PTR_ERR(nsset->nsproxy));
		nsset->nsproxy = nullptr;
		return err;
	}
	if (flags & CF_NEW_USER_NS) {
		nsset->cred = prepare_creds();
		if (!nsset->cred)
			return -ENOMEM;
	}
	// A mount namespace together with other kinds is entered on a copy
	// of the caller's root and working directory, committed at the end.
	if (flags == CF_NEW_MOUNT_NS)
		nsset->fs = current->fs;
	else if (flags & CF_NEW_MOUNT_NS) {
		nsset->fs = copy_fs_struct(current->fs);
		if (!nsset->fs)
			return -ENOMEM;
	}
	return 0;
}

// The kinds only their initial namespace exists of: every task is in it
// already, so entering the target's changes nothing, for a caller that
// could enter it at all.
int enter_only_namespace(struct nsset *nsset)
{
	const struct cred *cred = nsset->cred ? nsset->cred : current_cred();
	return ns_capable(cred->user_ns, CAP_SYS_ADMIN) ? 0 : -EPERM;
}

// Enters the namespaces of the pidfd's task, in a fixed order, stopping at
// the first refusal.
int validate_nsset(struct nsset *nsset, struct pid *pid)
{
	unsigned int flags = nsset->flags;
	struct task_struct *tsk = get_pid_task(pid, PIDTYPE_PID);
	if (!tsk)
		return -ESRCH;
	int ret = 0;
	struct nsproxy *nsp = nullptr;
	struct user_namespace *user_ns = nullptr;
	if (!ptrace_may_access(tsk, PTRACE_MODE_READ | PTRACE_MODE_REALCREDS)) {
		ret = -EPERM;
		goto out;
	}
	{
		ovrin::spin_lock_guard lock(tsk->alloc_lock);
		nsp = tsk->nsproxy;
		if (nsp)
			get_nsproxy(nsp);
		if (flags & CF_NEW_USER_NS)
			user_ns = get_user_ns((tsk->real_cred ? tsk->real_cred : &init_cred)->user_ns);
	}
	if (!nsp) {
		ret = -ESRCH;
		goto out;
	}
	if (flags & CF_NEW_USER_NS) {
		ret = userns_operations.install(nsset, &user_ns->ns);
		if (ret)
			goto out;
	}
	if (flags & CF_NEW_MOUNT_NS) {
		ret = mntns_operations.install(nsset, from_mnt_ns(nsp->mnt_ns));
		if (ret)
			goto out;
	}
	if (flags & CF_NEW_UTS_NS) {
		ret = utsns_operations.install(nsset, &nsp->uts_ns->ns);
		if (ret)
			goto out;
	}
	if (flags & CF_NEW_IPC_NS) {
		ret = enter_only_namespace(nsset);
		if (ret)
			goto out;
	}
	if (flags & CF_NEW_PID_NS) {
		struct pid_namespace *pid_ns = task_active_pid_ns(tsk);
		ret = pid_ns ? pidns_operations.install(nsset, &pid_ns->ns) : -ESRCH;
		if (ret)
			goto out;
	}
	if (flags & CF_NEW_CGROUP_NS) {
		ret = enter_only_namespace(nsset);
		if (ret)
			goto out;
	}
	if (flags & CF_NEW_NET_NS)
		ret = netns_operations.install(nsset, &nsp->net_ns->ns);
out:
	if (user_ns)
		put_user_ns(user_ns);
	if (nsp)
		put_nsproxy(nsp);
	put_task_struct(tsk);
	return ret;
}

void commit_nsset(struct nsset *nsset)
{
	unsigned int flags = nsset->flags;
	if (flags & CF_NEW_USER_NS) {
		commit_creds(nsset->cred);
		nsset->cred = nullptr;
	}
	if ((flags & CF_NEW_MOUNT_NS) && flags != CF_NEW_MOUNT_NS) {
		set_fs_root(current->fs, &nsset->fs->root);
		set_fs_pwd(current->fs, &nsset->fs->pwd);
	}
	if (flags & CF_NEW_IPC_NS)
		exit_sem(current);
	switch_task_namespaces(current, nsset->nsproxy);
	nsset->nsproxy = nullptr;
}

} // namespace

extern "C" int ksys_unshare(unsigned long unshare_flags)
{
	if (unshare_flags & CF_NEW_USER_NS)
		unshare_flags |= CF_SAME_GROUP | CF_SHARE_FS;
	if (unshare_flags & CF_SHARE_VM)
		unshare_flags |= CF_SHARE_SIGHAND;
	if (unshare_flags & CF_SHARE_SIGHAND)
		unshare_flags |= CF_SAME_GROUP;
	if (unshare_flags & CF_NEW_MOUNT_NS)
		unshare_flags |= CF_SHARE_FS;

	if ((unshare_flags & CF_NEW_USER_NS) && !unprivileged_userns_clone && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	int err = check_unshare_flags(unshare_flags);
	if (err)
		return err;

	struct fs_struct *new_fs = nullptr;
	struct files_struct *new_fd = nullptr;
	struct cred *new_cred = nullptr;
	struct nsproxy *new_nsproxy = nullptr;
	err = unshare_fs(unshare_flags, &new_fs);
	if (err)
		return err;
	err = unshare_fd(unshare_flags, ~0U, &new_fd);
	if (err)
		goto out_fs;
	err = unshare_userns(unshare_flags, &new_cred);
	if (err)
		goto out_fd;
	err = unshare_nsproxy_namespaces(unshare_flags, &new_nsproxy, new_cred, new_fs);
	if (err)
		goto out_cred;

	if (new_fs || new_fd || new_cred || new_nsproxy || (unshare_flags & (CF_SHARE_SEMUNDO | CF_NEW_IPC_NS))) {
		if (unshare_flags & (CF_SHARE_SEMUNDO | CF_NEW_IPC_NS)) {
			exit_sem(current);
			if (unshare_flags & CF_NEW_IPC_NS)
				exit_shm(current);
		}
		if (new_nsproxy)
			switch_task_namespaces(current, new_nsproxy);
		{
			ovrin::spin_lock_guard lock(current->alloc_lock);
			if (new_fs) {
				struct fs_struct *fs = current->fs;
				bool last;
				{
					ovrin::spin_lock_guard fs_lock(fs->lock);
					current->fs = new_fs;
					last = --fs->users == 0;
				}
				new_fs = last ? fs : nullptr;
			}
			if (new_fd) {
				struct files_struct *fd = current->files;
				current->files = new_fd;
				new_fd = fd;
			}
		}
		if (new_cred) {
			commit_creds(new_cred);
			new_cred = nullptr;
		}
		perf_event_namespaces(current);
	}

out_cred:
	if (new_cred)
		put_cred(new_cred);
out_fd:
	if (new_fd)
		put_files_struct(new_fd);
out_fs:
	if (new_fs)
		free_fs_struct(new_fs);
	return err;
}

extern "C" long sys_unshare(unsigned long unshare_flags)
{
	return ksys_unshare(unshare_flags);
}

extern "C" long sys_setns(int fd, int flags)
{
	struct file *file = fd < 0 ? nullptr : fget(unsigned(fd));
	if (!file)
		return -EBADF;
	struct nsset nsset = {};
	struct ns_common *ns = nullptr;
	struct pid *pid = nullptr;
	int err;
	if (proc_ns_file && proc_ns_file(file)) {
		ns = static_cast<struct ns_common *>(file_inode(file)->i_private);
		// A kind that cannot be entered yet is no namespace to join.
		if (!ns || !ns->ops->install || (flags && ns->ops->type != flags)) {
			err = -EINVAL;
			goto out;
		}
		flags = ns->ops->type;
	} else if (file->f_op == &pidfd_fops) {
		pid = static_cast<struct pid *>(file->private_data);
		if (!flags || (unsigned(flags) & ~SETNS_PIDFD_KINDS)) {
			err = -EINVAL;
			goto out;
		}
	} else {
		err = -EINVAL;
		goto out;
	}

	err = prepare_nsset(unsigned(flags), &nsset);
	if (!err)
		err = ns ? ns->ops->install(&nsset, ns) : validate_nsset(&nsset, pid);
	if (!err) {
		commit_nsset(&nsset);
		perf_event_namespaces(current);
	}
	put_nsset(&nsset);
out:
	fput(file);
	return err;
}
