// /proc/N/ns: one link per namespace kind that has a namespace file.  No
// kind has one yet (the namespaces and their file system are still to
// come), so the directory lists only itself and its parent and every
// name in it is unknown.
#include "pid_entry.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>

namespace {

struct dentry *proc_ns_dir_lookup(struct inode *dir, struct dentry *, unsigned int)
{
	struct task_struct *task = get_proc_task(dir);
	if (task)
		put_task_struct(task);
	return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
}

int proc_ns_dir_readdir(struct file *file, struct dir_context *ctx)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ENOENT;
	dir_emit_dots(file, ctx);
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
