// /proc/self and /proc/thread-self: one link each per mount whose target,
// the caller's own process (and thread) directory, is computed every time
// it is followed.
#include "internal.h"

#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>

namespace {

const char *proc_self_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	struct pid_namespace *ns = proc_sb_info(inode->i_sb)->pid_ns;
	pid_t tgid = __task_pid_nr_ns(current, PIDTYPE_TGID, ns);
	if (!tgid)
		return static_cast<const char *>(ERR_PTR(-ENOENT));
	char *name = static_cast<char *>(kmalloc(11, dentry ? GFP_KERNEL : GFP_ATOMIC));
	if (unlikely(!name))
		return static_cast<const char *>(ERR_PTR(dentry ? -ENOMEM : -ECHILD));
	snprintf(name, 11, "%u", unsigned(tgid));
	set_delayed_call(done, kfree_link, name);
	return name;
}

const char *proc_thread_self_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	struct pid_namespace *ns = proc_sb_info(inode->i_sb)->pid_ns;
	pid_t tgid = __task_pid_nr_ns(current, PIDTYPE_TGID, ns);
	pid_t pid = __task_pid_nr_ns(current, PIDTYPE_PID, ns);
	if (!pid)
		return static_cast<const char *>(ERR_PTR(-ENOENT));
	char *name = static_cast<char *>(kmalloc(27, dentry ? GFP_KERNEL : GFP_ATOMIC));
	if (unlikely(!name))
		return static_cast<const char *>(ERR_PTR(dentry ? -ENOMEM : -ECHILD));
	snprintf(name, 27, "%u/task/%u", unsigned(tgid), unsigned(pid));
	set_delayed_call(done, kfree_link, name);
	return name;
}

constinit const struct inode_operations proc_self_inode_operations = {
	.get_link = proc_self_get_link,
};

constinit const struct inode_operations proc_thread_self_inode_operations = {
	.get_link = proc_thread_self_get_link,
};

// The link named name in the root of s, or NULL without memory.
struct dentry *setup_link(struct super_block *s, const char *name, unsigned int ino,
			  const struct inode_operations *iops)
{
	struct dentry *root = s->s_root;
	struct inode *root_inode = d_inode(root);
	inode_lock(root_inode);
	struct dentry *self = d_alloc_name(root, name);
	if (self) {
		struct inode *inode = new_inode(s);
		if (inode) {
			inode->i_ino = ino;
			inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
			inode->i_mode = S_IFLNK | S_IRWXUGO;
			inode->i_uid = GLOBAL_ROOT_UID;
			inode->i_gid = GLOBAL_ROOT_GID;
			inode->i_op = iops;
			d_add(self, inode);
		} else {
			dput(self);
			self = nullptr;
		}
	}
	inode_unlock(root_inode);
	return self;
}

} // namespace

extern "C" {

constinit unsigned int self_inum = 0;
constinit unsigned int thread_self_inum = 0;

int proc_setup_self(struct super_block *s)
{
	struct dentry *self = setup_link(s, "self", self_inum, &proc_self_inode_operations);
	if (!self) {
		pr_err("proc_fill_super: can't allocate /proc/self\n");
		return -ENOMEM;
	}
	proc_sb_info(s)->proc_self = self;
	return 0;
}

int proc_setup_thread_self(struct super_block *s)
{
	struct dentry *self = setup_link(s, "thread-self", thread_self_inum, &proc_thread_self_inode_operations);
	if (!self) {
		pr_err("proc_fill_super: can't allocate /proc/thread-self\n");
		return -ENOMEM;
	}
	proc_sb_info(s)->proc_thread_self = self;
	return 0;
}

void proc_self_init(void)
{
	proc_alloc_inum(&self_inum);
}

void proc_thread_self_init(void)
{
	proc_alloc_inum(&thread_self_inum);
}

} // extern "C"
