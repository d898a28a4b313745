// /proc/N/ns: one link per kind of namespace, leading to the namespace
// file of the process's namespace of that kind; the text of the link
// names the kind and the namespace's number.
#include "pid_entry.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/namei.h>
#include <ovrin/proc_ns.h>
#include <ovrin/sched_mm.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

// A kind that is not part of this build leaves its row out.
#pragma weak netns_operations
#pragma weak utsns_operations
#pragma weak ipcns_operations
#pragma weak pidns_operations
#pragma weak pidns_for_children_operations
#pragma weak userns_operations
#pragma weak mntns_operations
#pragma weak cgroupns_operations

namespace {

// The rows, in listing order.
const struct proc_ns_operations *const ns_entries[] = {
	&netns_operations,  &utsns_operations, &ipcns_operations,    &pidns_operations, &pidns_for_children_operations,
	&userns_operations, &mntns_operations, &cgroupns_operations,
};
constexpr unsigned int NS_ENTRIES = sizeof(ns_entries) / sizeof(ns_entries[0]);

const char *proc_ns_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *)
{
	const struct proc_ns_operations *ns_ops = PROC_I(inode)->ns_ops;
	if (!dentry)
		return static_cast<const char *>(ERR_PTR(-ECHILD));
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return static_cast<const char *>(ERR_PTR(-EACCES));
	int error = -EACCES;
	if (ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS)) {
		struct path ns_path;
		error = ns_get_path(&ns_path, task, ns_ops);
		if (!error)
			error = nd_jump_link(&ns_path);
	}
	put_task_struct(task);
	return static_cast<const char *>(error ? ERR_PTR(error) : nullptr);
}

int proc_ns_readlink(struct dentry *dentry, user_ptr<char> buffer, int buflen)
{
	struct inode *inode = d_inode(dentry);
	const struct proc_ns_operations *ns_ops = PROC_I(inode)->ns_ops;
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return -EACCES;
	int res = -EACCES;
	char name[50];
	if (ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS)) {
		res = ns_get_name(name, sizeof name, task, ns_ops);
		if (res >= 0) {
			int len = int(strlen(name));
			if (len > buflen)
				len = buflen;
			res = copy_to_user(buffer, name, size_t(len)) ? -EFAULT : len;
		}
	}
	put_task_struct(task);
	return res;
}

constinit const struct inode_operations proc_ns_link_inode_operations = {
	.get_link = proc_ns_get_link,
	.readlink = proc_ns_readlink,
	.setattr = proc_setattr,
};

struct dentry *proc_ns_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	const auto *ns_ops = static_cast<const struct proc_ns_operations *>(ptr);
	struct inode *inode = proc_pid_make_inode(dentry->d_sb, task, S_IFLNK | S_IRWXUGO);
	if (!inode)
		return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	inode->i_op = &proc_ns_link_inode_operations;
	PROC_I(inode)->ns_ops = ns_ops;
	pid_update_inode(task, inode);
	d_set_d_op(dentry, &pid_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_ns_dir_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	struct task_struct *task = get_proc_task(dir);
	struct dentry *res = static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	if (!task)
		return res;
	for (const struct proc_ns_operations *ops : ns_entries) {
		if (!ops || strlen(ops->name) != dentry->d_name.len ||
		    memcmp(ops->name, dentry->d_name.name, dentry->d_name.len))
			continue;
		res = proc_ns_instantiate(dentry, task, ops);
		break;
	}
	put_task_struct(task);
	return res;
}

int proc_ns_dir_readdir(struct file *file, struct dir_context *ctx)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ENOENT;
	if (dir_emit_dots(file, ctx)) {
		while (ctx->pos >= 2 && ctx->pos < loff_t(NS_ENTRIES) + 2) {
			const struct proc_ns_operations *ops = ns_entries[ctx->pos - 2];
			if (ops && !proc_fill_cache(file, ctx, ops->name, unsigned(strlen(ops->name)),
						    proc_ns_instantiate, task, ops))
				break;
			ctx->pos++;
		}
	}
	put_task_struct(task);
	return 0;
}

} // namespace

extern "C" {

constinit const struct file_operations proc_ns_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_ns_dir_readdir,
};

constinit const struct inode_operations proc_ns_dir_inode_operations = {
	.lookup = proc_ns_dir_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

} // extern "C"
