// kernfs inodes and node attributes: the attribute block (owner, times,
// extended attributes with the limits on "user." ones), inodes made from
// nodes and refreshed from them before every attribute or permission
// question, and the attribute and xattr operations.
#include "kernfs-internal.h"

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>

namespace {

// Serialises making attribute blocks.
constinit DEFINE_MUTEX(iattr_mutex);

void kernfs_refresh_inode(struct kernfs_node *kn, struct inode *inode)
{
	struct kernfs_iattrs *attrs = kn->iattr;
	inode->i_mode = kn->mode;
	if (attrs) {
		inode->i_uid = attrs->ia_uid;
		inode->i_gid = attrs->ia_gid;
		inode->i_atime = attrs->ia_atime;
		inode->i_mtime = attrs->ia_mtime;
		inode->i_ctime = attrs->ia_ctime;
	}
	if (kernfs_type(kn) == KERNFS_DIR)
		set_nlink(inode, unsigned(kn->dir.subdirs + 2));
}

void kernfs_init_inode(struct kernfs_node *kn, struct inode *inode)
{
	// Dropped at eviction.
	kernfs_get(kn);
	inode->i_private = kn;
	inode->i_op = &kernfs_iops;
	inode->i_generation = kernfs_gen(kn);

	inode->i_mode = kn->mode;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	kernfs_refresh_inode(kn, inode);

	switch (kernfs_type(kn)) {
	case KERNFS_DIR:
		inode->i_op = &kernfs_dir_iops;
		inode->i_fop = &kernfs_dir_fops;
		if (kn->flags & KERNFS_EMPTY_DIR)
			make_empty_dir_inode(inode);
		break;
	case KERNFS_FILE:
		inode->i_size = kn->attr.size;
		inode->i_fop = &kernfs_file_fops;
		break;
	case KERNFS_LINK:
		inode->i_op = &kernfs_symlink_iops;
		break;
	default:
		BUG();
	}
	unlock_new_inode(inode);
}

int kernfs_vfs_xattr_get(const struct xattr_handler *handler, struct dentry *, struct inode *inode, const char *suffix,
			 void *value, size_t size)
{
	const char *name = xattr_full_name(handler, suffix);
	return kernfs_xattr_get(static_cast<struct kernfs_node *>(inode->i_private), name, value, size);
}

int kernfs_vfs_xattr_set(const struct xattr_handler *handler, struct user_namespace *, struct dentry *,
			 struct inode *inode, const char *suffix, const void *value, size_t size, int flags)
{
	const char *name = xattr_full_name(handler, suffix);
	return kernfs_xattr_set(static_cast<struct kernfs_node *>(inode->i_private), name, value, size, flags);
}

// The counters move before the list does, so two writers never both pass
// a limit by more than their own sizes; a failure puts them back.
int kernfs_vfs_user_xattr_add(struct kernfs_node *kn, const char *full_name, struct simple_xattrs *xattrs,
			      const void *value, size_t size, int flags)
{
	atomic_t *sz = &kn->iattr->user_xattr_size;
	atomic_t *nr = &kn->iattr->nr_user_xattrs;
	ssize_t removed_size = -1;
	int ret;

	if (atomic_inc_return(nr) > KERNFS_MAX_USER_XATTRS) {
		ret = -ENOSPC;
		goto dec_count_out;
	}
	if (atomic_add_return(int(size), sz) > KERNFS_USER_XATTR_SIZE_LIMIT) {
		ret = -ENOSPC;
		goto dec_size_out;
	}
	ret = simple_xattr_set(xattrs, full_name, value, size, flags, &removed_size);
	if (ret)
		goto dec_size_out;
	if (removed_size < 0)
		return 0;
	// A replacement: the old value leaves, and the count stays.
	size = size_t(removed_size);
dec_size_out:
	atomic_sub(int(size), sz);
dec_count_out:
	atomic_dec(nr);
	return ret;
}

int kernfs_vfs_user_xattr_rm(struct kernfs_node *kn, const char *full_name, struct simple_xattrs *xattrs, int flags)
{
	ssize_t removed_size = -1;
	int ret = simple_xattr_set(xattrs, full_name, nullptr, 0, flags, &removed_size);
	if (removed_size >= 0) {
		atomic_sub(int(removed_size), &kn->iattr->user_xattr_size);
		atomic_dec(&kn->iattr->nr_user_xattrs);
	}
	return ret;
}

int kernfs_vfs_user_xattr_set(const struct xattr_handler *handler, struct user_namespace *, struct dentry *,
			      struct inode *inode, const char *suffix, const void *value, size_t size, int flags)
{
	const char *full_name = xattr_full_name(handler, suffix);
	auto *kn = static_cast<struct kernfs_node *>(inode->i_private);
	if (!(kernfs_root_of(kn)->flags & KERNFS_ROOT_SUPPORT_USER_XATTR))
		return -EOPNOTSUPP;
	struct kernfs_iattrs *attrs = kernfs_iattrs(kn, true);
	if (!attrs)
		return -ENOMEM;
	if (value)
		return kernfs_vfs_user_xattr_add(kn, full_name, &attrs->xattrs, value, size, flags);
	return kernfs_vfs_user_xattr_rm(kn, full_name, &attrs->xattrs, flags);
}

constinit const struct xattr_handler kernfs_trusted_xattr_handler = {
	.prefix = XATTR_TRUSTED_PREFIX,
	.get = kernfs_vfs_xattr_get,
	.set = kernfs_vfs_xattr_set,
};

constinit const struct xattr_handler kernfs_security_xattr_handler = {
	.prefix = XATTR_SECURITY_PREFIX,
	.get = kernfs_vfs_xattr_get,
	.set = kernfs_vfs_xattr_set,
};

constinit const struct xattr_handler kernfs_user_xattr_handler = {
	.prefix = XATTR_USER_PREFIX,
	.get = kernfs_vfs_xattr_get,
	.set = kernfs_vfs_user_xattr_set,
};

} // namespace

extern "C" {

constinit const struct inode_operations kernfs_iops = {
	.permission = kernfs_iop_permission,
	.setattr = kernfs_iop_setattr,
	.getattr = kernfs_iop_getattr,
	.listxattr = kernfs_iop_listxattr,
};

constinit const struct xattr_handler *const kernfs_xattr_handlers[] = {
	&kernfs_trusted_xattr_handler,
	&kernfs_security_xattr_handler,
	&kernfs_user_xattr_handler,
	nullptr,
};

} // extern "C"

extern "C" struct kernfs_iattrs *kernfs_iattrs(struct kernfs_node *kn, bool alloc)
{
	ovrin::mutex_guard guard(iattr_mutex);
	if (kn->iattr || !alloc)
		return kn->iattr;
	auto *attrs = static_cast<struct kernfs_iattrs *>(kmem_cache_zalloc(kernfs_iattrs_cache, GFP_KERNEL));
	if (!attrs)
		return nullptr;
	// Owner root; the times are the block's birth.
	ktime_get_real_ts64(&attrs->ia_atime);
	attrs->ia_mtime = attrs->ia_atime;
	attrs->ia_ctime = attrs->ia_atime;
	simple_xattrs_init(&attrs->xattrs);
	kn->iattr = attrs;
	return attrs;
}

extern "C" int __kernfs_setattr(struct kernfs_node *kn, const struct iattr *iattr)
{
	struct kernfs_iattrs *attrs = kernfs_iattrs(kn, true);
	if (!attrs)
		return -ENOMEM;
	unsigned int ia_valid = iattr->ia_valid;
	if (ia_valid & IA_UID)
		attrs->ia_uid = iattr->ia_uid;
	if (ia_valid & IA_GID)
		attrs->ia_gid = iattr->ia_gid;
	if (ia_valid & IA_ATIME)
		attrs->ia_atime = iattr->ia_atime;
	if (ia_valid & IA_MTIME)
		attrs->ia_mtime = iattr->ia_mtime;
	if (ia_valid & IA_CTIME)
		attrs->ia_ctime = iattr->ia_ctime;
	if (ia_valid & IA_MODE)
		kn->mode = iattr->ia_mode;
	return 0;
}

extern "C" int kernfs_setattr(struct kernfs_node *kn, const struct iattr *iattr)
{
	ovrin::mutex_guard guard(kernfs_mutex);
	return __kernfs_setattr(kn, iattr);
}

extern "C" int kernfs_iop_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *iattr)
{
	struct inode *inode = d_inode(dentry);
	auto *kn = static_cast<struct kernfs_node *>(inode->i_private);
	if (!kn)
		return -EINVAL;
	ovrin::mutex_guard guard(kernfs_mutex);
	int error = setattr_prepare(mnt_userns, dentry, iattr);
	if (error)
		return error;
	error = __kernfs_setattr(kn, iattr);
	if (error)
		return error;
	// The inode follows; a size change means nothing here.
	setattr_copy(mnt_userns, inode, iattr);
	return 0;
}

extern "C" ssize_t kernfs_iop_listxattr(struct dentry *dentry, char *buf, size_t size)
{
	struct kernfs_node *kn = kernfs_dentry_node(dentry);
	struct kernfs_iattrs *attrs = kernfs_iattrs(kn, true);
	if (!attrs)
		return -ENOMEM;
	return simple_xattr_list(d_inode(dentry), &attrs->xattrs, buf, size);
}

extern "C" int kernfs_iop_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32,
				  unsigned int)
{
	struct inode *inode = d_inode(path->dentry);
	auto *kn = static_cast<struct kernfs_node *>(inode->i_private);
	{
		ovrin::mutex_guard guard(kernfs_mutex);
		kernfs_refresh_inode(kn, inode);
	}
	generic_fillattr(mnt_userns, inode, stat);
	return 0;
}

extern "C" int kernfs_iop_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask)
{
	if (mask & MAY_NOT_BLOCK)
		return -ECHILD;
	auto *kn = static_cast<struct kernfs_node *>(inode->i_private);
	{
		ovrin::mutex_guard guard(kernfs_mutex);
		kernfs_refresh_inode(kn, inode);
	}
	return generic_permission(mnt_userns, inode, mask);
}

extern "C" struct inode *kernfs_get_inode(struct super_block *sb, struct kernfs_node *kn)
{
	struct inode *inode = iget_locked(sb, kernfs_ino(kn));
	if (inode && (inode->i_state & I_NEW))
		kernfs_init_inode(kn, inode);
	return inode;
}

extern "C" void kernfs_evict_inode(struct inode *inode)
{
	auto *kn = static_cast<struct kernfs_node *>(inode->i_private);
	truncate_inode_pages_final(&inode->i_data);
	clear_inode(inode);
	kernfs_put(kn);
}

extern "C" int kernfs_xattr_get(struct kernfs_node *kn, const char *name, void *value, size_t size)
{
	// Reading never makes an attribute block.
	struct kernfs_iattrs *attrs = kernfs_iattrs(kn, false);
	if (!attrs)
		return -ENODATA;
	return simple_xattr_get(&attrs->xattrs, name, value, size);
}

extern "C" int kernfs_xattr_set(struct kernfs_node *kn, const char *name, const void *value, size_t size, int flags)
{
	struct kernfs_iattrs *attrs = kernfs_iattrs(kn, true);
	if (!attrs)
		return -ENOMEM;
	return simple_xattr_set(&attrs->xattrs, name, value, size, flags, nullptr);
}
