// The directory side of kernfs that the file namespace calls: look-up of
// a name in a directory and the revalidation of what it found, listing
// in hash order from a remembered position, and mkdir, rmdir and rename
// handed to the hierarchy's own operations.
#include "kernfs-internal.h"

#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/lock_held.h>

namespace {

// The first node to list at position hash: the remembered one while it is
// still the child listed there, else the child with that hash (or the
// last one visited looking for it); dying nodes and other tags skipped.
struct kernfs_node *kernfs_dir_pos(const void *ns, struct kernfs_node *parent, loff_t hash, struct kernfs_node *pos)
{
	if (pos) {
		bool valid = kernfs_active(pos) && pos->parent == parent && hash == pos->hash;
		kernfs_put(pos);
		if (!valid)
			pos = nullptr;
	}
	if (!pos && hash > 1 && hash < INT_MAX) {
		struct rb_node *node = parent->dir.children.rb_node;
		while (node) {
			pos = rb_to_kn(node);
			if (hash < pos->hash)
				node = node->rb_left;
			else if (hash > pos->hash)
				node = node->rb_right;
			else
				break;
		}
	}
	while (pos && (!kernfs_active(pos) || pos->ns != ns)) {
		struct rb_node *node = rb_next(&pos->rb);
		pos = node ? rb_to_kn(node) : nullptr;
	}
	return pos;
}

struct kernfs_node *kernfs_dir_next_pos(const void *ns, struct kernfs_node *parent, loff_t hash,
					struct kernfs_node *pos)
{
	pos = kernfs_dir_pos(ns, parent, hash, pos);
	if (pos) {
		do {
			struct rb_node *node = rb_next(&pos->rb);
			pos = node ? rb_to_kn(node) : nullptr;
		} while (pos && (!kernfs_active(pos) || pos->ns != ns));
	}
	return pos;
}

int kernfs_fop_readdir(struct file *file, struct dir_context *ctx)
{
	struct dentry *dentry = file->f_path.dentry;
	struct kernfs_node *parent = kernfs_dentry_node(dentry);
	if (!dir_emit_dots(file, ctx))
		return 0;

	mutex_lock(&kernfs_mutex);
	const void *ns = kernfs_ns_enabled(parent) ? kernfs_info(dentry->d_sb)->ns : nullptr;
	for (struct kernfs_node *pos =
		     kernfs_dir_pos(ns, parent, ctx->pos, static_cast<struct kernfs_node *>(file->private_data));
	     pos; pos = kernfs_dir_next_pos(ns, parent, ctx->pos, pos)) {
		const char *name = pos->name;
		unsigned int type = (pos->mode >> 12) & 15;
		int len = int(strlen(name));
		ino_t ino = kernfs_ino(pos);

		ctx->pos = pos->hash;
		file->private_data = pos;
		kernfs_get(pos);

		mutex_unlock(&kernfs_mutex);
		if (!dir_emit(ctx, name, len, ino, type))
			return 0;
		mutex_lock(&kernfs_mutex);
	}
	mutex_unlock(&kernfs_mutex);
	file->private_data = nullptr;
	ctx->pos = INT_MAX;
	return 0;
}

int kernfs_dir_fop_release(struct inode *, struct file *filp)
{
	kernfs_put(static_cast<struct kernfs_node *>(filp->private_data));
	return 0;
}

struct dentry *kernfs_iop_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	struct kernfs_node *parent = static_cast<struct kernfs_node *>(dir->i_private);
	struct inode *inode = nullptr;
	{
		ovrin::mutex_guard guard(kernfs_mutex);
		const void *ns = kernfs_ns_enabled(parent) ? kernfs_info(dir->i_sb)->ns : nullptr;
		struct kernfs_node *kn =
			kernfs_find_ns(parent, reinterpret_cast<const char *>(dentry->d_name.name), ns);
		// An absent or dying node leaves the name negative.
		if (kn && kernfs_active(kn)) {
			inode = kernfs_get_inode(dir->i_sb, kn);
			if (!inode)
				inode = static_cast<struct inode *>(ERR_PTR(-ENOMEM));
		}
	}
	return d_splice_alias(inode, dentry);
}

int kernfs_dop_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & LOOKUP_RCU)
		return -ECHILD;
	// Negative dentries are looked up afresh every time.
	if (d_really_is_negative(dentry))
		return 0;

	struct kernfs_node *kn = kernfs_dentry_node(dentry);
	ovrin::mutex_guard guard(kernfs_mutex);
	if (!kernfs_active(kn))
		return 0;
	if (kernfs_dentry_node(dentry->d_parent) != kn->parent)
		return 0;
	if (strcmp(reinterpret_cast<const char *>(dentry->d_name.name), kn->name) != 0)
		return 0;
	if (kn->parent && kernfs_ns_enabled(kn->parent) && kernfs_info(dentry->d_sb)->ns != kn->ns)
		return 0;
	return 1;
}

int kernfs_iop_mkdir(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	struct kernfs_node *parent = static_cast<struct kernfs_node *>(dir->i_private);
	struct kernfs_syscall_ops *scops = kernfs_root_of(parent)->syscall_ops;
	if (!scops || !scops->mkdir)
		return -EPERM;
	if (!kernfs_get_active(parent))
		return -ENODEV;
	int ret = scops->mkdir(parent, reinterpret_cast<const char *>(dentry->d_name.name), mode);
	kernfs_put_active(parent);
	return ret;
}

int kernfs_iop_rmdir(struct inode *, struct dentry *dentry)
{
	struct kernfs_node *kn = kernfs_dentry_node(dentry);
	struct kernfs_syscall_ops *scops = kernfs_root_of(kn)->syscall_ops;
	if (!scops || !scops->rmdir)
		return -EPERM;
	if (!kernfs_get_active(kn))
		return -ENODEV;
	int ret = scops->rmdir(kn);
	kernfs_put_active(kn);
	return ret;
}

int kernfs_iop_rename(struct user_namespace *, struct inode *, struct dentry *old_dentry, struct inode *new_dir,
		      struct dentry *new_dentry, unsigned int flags)
{
	if (flags)
		return -EINVAL;
	struct kernfs_node *kn = kernfs_dentry_node(old_dentry);
	struct kernfs_node *new_parent = static_cast<struct kernfs_node *>(new_dir->i_private);
	struct kernfs_syscall_ops *scops = kernfs_root_of(kn)->syscall_ops;
	if (!scops || !scops->rename)
		return -EPERM;
	if (!kernfs_get_active(kn))
		return -ENODEV;
	if (!kernfs_get_active(new_parent)) {
		kernfs_put_active(kn);
		return -ENODEV;
	}
	int ret = scops->rename(kn, new_parent, reinterpret_cast<const char *>(new_dentry->d_name.name));
	kernfs_put_active(new_parent);
	kernfs_put_active(kn);
	return ret;
}

} // namespace

extern "C" {

constinit const struct dentry_operations kernfs_dops = {
	.d_revalidate = kernfs_dop_revalidate,
};

constinit const struct inode_operations kernfs_dir_iops = {
	.lookup = kernfs_iop_lookup,
	.permission = kernfs_iop_permission,
	.mkdir = kernfs_iop_mkdir,
	.rmdir = kernfs_iop_rmdir,
	.rename = kernfs_iop_rename,
	.setattr = kernfs_iop_setattr,
	.getattr = kernfs_iop_getattr,
	.listxattr = kernfs_iop_listxattr,
};

constinit const struct file_operations kernfs_dir_fops = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = kernfs_fop_readdir,
	.release = kernfs_dir_fop_release,
};

} // extern "C"
