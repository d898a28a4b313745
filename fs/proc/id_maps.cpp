// /proc/N/uid_map, gid_map, projid_map and setgroups: each open file holds
// the user namespace of the task's credentials at open time, so that what
// it shows and what a write changes do not move with the task.
#include "pid_entry.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/spinlock.h>
#include <ovrin/user_namespace.h>

namespace {

// The user namespace of the task behind inode, referenced, or null.
struct user_namespace *task_user_ns(struct inode *inode)
{
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return nullptr;
	struct user_namespace *ns;
	{
		ovrin::spin_lock_guard lock(task->alloc_lock);
		const struct cred *cred = task->real_cred ? task->real_cred : &init_cred;
		ns = get_user_ns(cred->user_ns);
	}
	put_task_struct(task);
	return ns;
}

int id_map_open(struct inode *inode, struct file *file, const struct seq_operations *seq_ops)
{
	struct user_namespace *ns = task_user_ns(inode);
	if (!ns)
		return -EINVAL;
	int ret = seq_open(file, seq_ops);
	if (ret) {
		put_user_ns(ns);
		return ret;
	}
	static_cast<struct seq_file *>(file->private_data)->private_ = ns;
	return 0;
}

int id_map_release(struct inode *inode, struct file *file)
{
	put_user_ns(static_cast<struct user_namespace *>(static_cast<struct seq_file *>(file->private_data)->private_));
	return seq_release(inode, file);
}

int uid_map_open(struct inode *inode, struct file *file)
{
	return id_map_open(inode, file, &proc_uid_seq_operations);
}

int gid_map_open(struct inode *inode, struct file *file)
{
	return id_map_open(inode, file, &proc_gid_seq_operations);
}

int projid_map_open(struct inode *inode, struct file *file)
{
	return id_map_open(inode, file, &proc_projid_seq_operations);
}

int setgroups_open(struct inode *inode, struct file *file)
{
	struct user_namespace *ns = task_user_ns(inode);
	if (!ns)
		return -ESRCH;
	// Whether a namespace may set groups is its administrator's call.
	if ((file->f_mode & FMODE_WRITE) && !ns_capable(ns, CAP_SYS_ADMIN)) {
		put_user_ns(ns);
		return -EACCES;
	}
	int ret = single_open(file, proc_setgroups_show, ns);
	if (ret)
		put_user_ns(ns);
	return ret;
}

int setgroups_release(struct inode *inode, struct file *file)
{
	put_user_ns(static_cast<struct user_namespace *>(static_cast<struct seq_file *>(file->private_data)->private_));
	return single_release(inode, file);
}

} // namespace

extern "C" {

constinit const struct file_operations proc_uid_map_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = proc_uid_map_write,
	.open = uid_map_open,
	.release = id_map_release,
};

constinit const struct file_operations proc_gid_map_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = proc_gid_map_write,
	.open = gid_map_open,
	.release = id_map_release,
};

constinit const struct file_operations proc_projid_map_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = proc_projid_map_write,
	.open = projid_map_open,
	.release = id_map_release,
};

constinit const struct file_operations proc_setgroups_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = proc_setgroups_write,
	.open = setgroups_open,
	.release = setgroups_release,
};

} // extern "C"
