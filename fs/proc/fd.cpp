// /proc/N/fd and /proc/N/fdinfo: one link per open descriptor, named by
// its number and leading to the open file, and one small text file per
// descriptor with its position, flags and mount.
#include "pid_entry.h"

#include "../mount_internal.h"

#include <ovrin/bitops.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/filelock.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>

#include <uapi/ovrin/fcntl.h>

namespace {

// A descriptor's file with a reference and its open flags (with
// O_CLOEXEC added when the descriptor has it), or NULL; the table it was
// found in, when asked.
struct file *get_task_fd_file(struct task_struct *task, unsigned int fd, unsigned int *flags,
			      struct files_struct **table = nullptr)
{
	struct file *file = nullptr;
	spin_lock(&task->alloc_lock);
	struct files_struct *files = task->files;
	if (table)
		*table = files;
	if (files) {
		spin_lock(&files->file_lock);
		file = task_lookup_fd_rcu(task, fd);
		if (file) {
			if (flags) {
				*flags = file->f_flags;
				if (test_bit(fd, files_fdtable(files)->close_on_exec))
					*flags |= O_CLOEXEC;
			}
			get_file(file);
		}
		spin_unlock(&files->file_lock);
	}
	spin_unlock(&task->alloc_lock);
	return file;
}

int seq_show(struct seq_file *m, void *)
{
	struct inode *inode = static_cast<struct inode *>(m->private_);
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return -ENOENT;
	unsigned int f_flags = 0;
	struct files_struct *files;
	struct file *file = get_task_fd_file(task, PROC_I(inode)->fd, &f_flags, &files);
	put_task_struct(task);
	if (!file)
		return -ENOENT;
	seq_printf(m, "pos:\t%lli\nflags:\t0%o\nmnt_id:\t%i\n", (long long)file->f_pos, f_flags,
		   real_mount(file->f_path.mnt)->mnt_id);
	// The table only names the owner of the locks: it is not used past
	// the comparison.
	show_fd_locks(m, file, files);
	if (!seq_has_overflowed(m) && file->f_op->show_fdinfo)
		file->f_op->show_fdinfo(m, file);
	fput(file);
	return 0;
}

int seq_fdinfo_open(struct inode *inode, struct file *file)
{
	return single_open(file, seq_show, inode);
}

constinit const struct file_operations proc_fdinfo_file_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = seq_fdinfo_open,
	.release = single_release,
};

// A link's permission bits follow the open mode of the file behind it.
void tid_fd_update_inode(struct task_struct *task, struct inode *inode, fmode_t f_mode)
{
	task_dump_owner(task, 0, &inode->i_uid, &inode->i_gid);
	if (S_ISLNK(inode->i_mode)) {
		unsigned int i_mode = S_IFLNK;
		if (f_mode & FMODE_READ)
			i_mode |= S_IRUSR | S_IXUSR;
		if (f_mode & FMODE_WRITE)
			i_mode |= S_IWUSR | S_IXUSR;
		inode->i_mode = umode_t(i_mode);
	}
	security_task_to_inode(task, inode);
}

int tid_fd_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & LOOKUP_RCU)
		return -ECHILD;
	struct inode *inode = d_inode(dentry);
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return 0;
	int valid = 0;
	struct file *file = get_task_fd_file(task, PROC_I(inode)->fd, nullptr);
	if (file) {
		tid_fd_update_inode(task, inode, file->f_mode);
		fput(file);
		valid = 1;
	}
	put_task_struct(task);
	return valid;
}

constinit const struct dentry_operations tid_fd_dentry_operations = {
	.d_revalidate = tid_fd_revalidate,
	.d_delete = pid_delete_dentry,
};

int proc_fd_link(struct dentry *dentry, struct path *path)
{
	struct task_struct *task = get_proc_task(d_inode(dentry));
	if (!task)
		return -ENOENT;
	struct file *fd_file = get_task_fd_file(task, PROC_I(d_inode(dentry))->fd, nullptr);
	put_task_struct(task);
	if (!fd_file)
		return -ENOENT;
	*path = fd_file->f_path;
	path_get(path);
	fput(fd_file);
	return 0;
}

struct fd_data {
	fmode_t mode;
	unsigned int fd;
};

struct dentry *proc_fd_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	const struct fd_data *data = static_cast<const struct fd_data *>(ptr);
	struct inode *inode = proc_pid_make_inode(dentry->d_sb, task, S_IFLNK);
	if (!inode)
		return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	struct proc_inode *ei = PROC_I(inode);
	ei->fd = data->fd;
	inode->i_op = &proc_pid_link_inode_operations;
	inode->i_size = 64;
	ei->op.proc_get_link = proc_fd_link;
	tid_fd_update_inode(task, inode, data->mode);
	d_set_d_op(dentry, &tid_fd_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_fdinfo_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	const struct fd_data *data = static_cast<const struct fd_data *>(ptr);
	struct inode *inode = proc_pid_make_inode(dentry->d_sb, task, S_IFREG | S_IRUSR);
	if (!inode)
		return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	PROC_I(inode)->fd = data->fd;
	inode->i_fop = &proc_fdinfo_file_operations;
	tid_fd_update_inode(task, inode, 0);
	d_set_d_op(dentry, &tid_fd_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_lookupfd_common(struct inode *dir, struct dentry *dentry, instantiate_t instantiate)
{
	struct task_struct *task = get_proc_task(dir);
	struct dentry *result = static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	if (!task)
		return result;
	struct fd_data data;
	data.fd = name_to_int(&dentry->d_name);
	if (data.fd != ~0U) {
		struct file *file = get_task_fd_file(task, data.fd, nullptr);
		if (file) {
			data.mode = file->f_mode;
			fput(file);
			result = instantiate(dentry, task, &data);
		}
	}
	put_task_struct(task);
	return result;
}

int proc_readfd_common(struct file *file, struct dir_context *ctx, instantiate_t instantiate)
{
	struct task_struct *p = get_proc_task(file_inode(file));
	if (!p)
		return -ENOENT;
	if (!dir_emit_dots(file, ctx))
		goto out;
	for (unsigned int fd = unsigned(ctx->pos - 2);; fd++) {
		struct fd_data data;
		spin_lock(&p->alloc_lock);
		struct file *f = task_lookup_next_fd_rcu(p, &fd);
		if (f)
			data.mode = f->f_mode;
		spin_unlock(&p->alloc_lock);
		// Past the last descriptor too, so that the next call ends the
		// listing instead of giving the last name again.
		ctx->pos = loff_t(fd) + 2;
		if (!f)
			break;
		data.fd = fd;
		char name[11];
		int len = snprintf(name, sizeof(name), "%u", fd);
		if (!proc_fill_cache(file, ctx, name, unsigned(len), instantiate, p, &data))
			break;
		cond_resched();
	}
out:
	put_task_struct(p);
	return 0;
}

int proc_readfd(struct file *file, struct dir_context *ctx)
{
	return proc_readfd_common(file, ctx, proc_fd_instantiate);
}

struct dentry *proc_lookupfd(struct inode *dir, struct dentry *dentry, unsigned int)
{
	return proc_lookupfd_common(dir, dentry, proc_fd_instantiate);
}

struct dentry *proc_lookupfdinfo(struct inode *dir, struct dentry *dentry, unsigned int)
{
	return proc_lookupfd_common(dir, dentry, proc_fdinfo_instantiate);
}

int proc_readfdinfo(struct file *file, struct dir_context *ctx)
{
	return proc_readfd_common(file, ctx, proc_fdinfo_instantiate);
}

} // namespace

extern "C" {

// A process may always look into its own descriptors.
int proc_fd_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask)
{
	int rv = generic_permission(mnt_userns, inode, mask);
	if (rv == 0)
		return 0;
	struct task_struct *p = get_proc_task(inode);
	if (p) {
		if (p->signal == current->signal)
			rv = 0;
		put_task_struct(p);
	}
	return rv;
}

constinit const struct file_operations proc_fd_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_readfd,
};

constinit const struct inode_operations proc_fd_inode_operations = {
	.lookup = proc_lookupfd,
	.permission = proc_fd_permission,
	.setattr = proc_setattr,
};

constinit const struct file_operations proc_fdinfo_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_readfdinfo,
};

constinit const struct inode_operations proc_fdinfo_inode_operations = {
	.lookup = proc_lookupfdinfo,
	.setattr = proc_setattr,
};

} // extern "C"
