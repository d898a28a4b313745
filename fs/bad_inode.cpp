// Bad inodes: an inode a file system could not read becomes one, stays a
// valid object for references and eviction, is no longer found by
// look-ups, and fails every operation with -EIO.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>

namespace {

template <typename T>
T *eio_ptr()
{
	return static_cast<T *>(ERR_PTR(-EIO));
}

struct dentry *bad_inode_lookup(struct inode *, struct dentry *, unsigned int)
{
	return eio_ptr<struct dentry>();
}

const char *bad_inode_get_link(struct dentry *, struct inode *, struct delayed_call *)
{
	return eio_ptr<const char>();
}

int bad_inode_permission(struct user_namespace *, struct inode *, int)
{
	return -EIO;
}

struct posix_acl *bad_inode_get_acl(struct inode *, int)
{
	return eio_ptr<struct posix_acl>();
}

int bad_inode_readlink(struct dentry *, user_ptr<char>, int)
{
	return -EIO;
}

int bad_inode_create(struct user_namespace *, struct inode *, struct dentry *, umode_t, bool)
{
	return -EIO;
}

int bad_inode_link(struct dentry *, struct inode *, struct dentry *)
{
	return -EIO;
}

int bad_inode_unlink(struct inode *, struct dentry *)
{
	return -EIO;
}

int bad_inode_symlink(struct user_namespace *, struct inode *, struct dentry *, const char *)
{
	return -EIO;
}

int bad_inode_mkdir(struct user_namespace *, struct inode *, struct dentry *, umode_t)
{
	return -EIO;
}

int bad_inode_rmdir(struct inode *, struct dentry *)
{
	return -EIO;
}

int bad_inode_mknod(struct user_namespace *, struct inode *, struct dentry *, umode_t, dev_t)
{
	return -EIO;
}

int bad_inode_rename2(struct user_namespace *, struct inode *, struct dentry *, struct inode *, struct dentry *,
		      unsigned int)
{
	return -EIO;
}

int bad_inode_setattr(struct user_namespace *, struct dentry *, struct iattr *)
{
	return -EIO;
}

int bad_inode_getattr(struct user_namespace *, const struct path *, struct kstat *, u32, unsigned int)
{
	return -EIO;
}

ssize_t bad_inode_listxattr(struct dentry *, char *, size_t)
{
	return -EIO;
}

int bad_inode_fiemap(struct inode *, struct fiemap_extent_info *, u64, u64)
{
	return -EIO;
}

int bad_inode_update_time(struct inode *, struct timespec64 *, int)
{
	return -EIO;
}

int bad_inode_atomic_open(struct inode *, struct dentry *, struct file *, unsigned int, umode_t)
{
	return -EIO;
}

int bad_inode_tmpfile(struct user_namespace *, struct inode *, struct dentry *, umode_t)
{
	return -EIO;
}

int bad_inode_set_acl(struct user_namespace *, struct inode *, struct posix_acl *, int)
{
	return -EIO;
}

int bad_file_open(struct inode *, struct file *)
{
	return -EIO;
}

constinit const struct inode_operations bad_inode_ops = {
	.lookup = bad_inode_lookup,
	.get_link = bad_inode_get_link,
	.permission = bad_inode_permission,
	.get_acl = bad_inode_get_acl,
	.readlink = bad_inode_readlink,
	.create = bad_inode_create,
	.link = bad_inode_link,
	.unlink = bad_inode_unlink,
	.symlink = bad_inode_symlink,
	.mkdir = bad_inode_mkdir,
	.rmdir = bad_inode_rmdir,
	.mknod = bad_inode_mknod,
	.rename = bad_inode_rename2,
	.setattr = bad_inode_setattr,
	.getattr = bad_inode_getattr,
	.listxattr = bad_inode_listxattr,
	.fiemap = bad_inode_fiemap,
	.update_time = bad_inode_update_time,
	.atomic_open = bad_inode_atomic_open,
	.tmpfile = bad_inode_tmpfile,
	.set_acl = bad_inode_set_acl,
};

constinit const struct file_operations bad_file_ops = {
	.open = bad_file_open,
};

} // namespace

extern "C" void make_bad_inode(struct inode *inode)
{
	// Look-ups must not find it any more; a fake-hashed inode (in no
	// chain) stays as it is.
	if (!hlist_unhashed(&inode->i_hash) && !hlist_fake(&inode->i_hash))
		__remove_inode_hash(inode);
	inode->i_mode = S_IFREG;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	inode->i_op = &bad_inode_ops;
	inode->i_opflags &= ~IOPF_XATTR;
	inode->i_fop = &bad_file_ops;
}

extern "C" bool is_bad_inode(struct inode *inode)
{
	return inode->i_op == &bad_inode_ops;
}
