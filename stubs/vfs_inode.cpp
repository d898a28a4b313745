// Stand-in for the file namespace core's inode helpers until they are
// built (attribute changes, times, the simple file-system
// library): the least the pseudo file systems call.
//
// An attribute change is always valid and is copied
// as asked.  A bad inode is unhashed and fails every operation.
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>

namespace {


struct dentry *empty_dir_lookup(struct inode *, struct dentry *, unsigned int)
{
	return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
}

int empty_dir_readdir(struct file *file, struct dir_context *ctx)
{
	if (!dir_emit_dots(file, ctx))
		return 0;
	return 0;
}

constinit const struct inode_operations empty_dir_inode_operations = {
	.lookup = empty_dir_lookup,
};

constinit const struct file_operations empty_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = empty_dir_readdir,
};

} // namespace

extern "C" struct timespec64 current_time(struct inode *)
{
	struct timespec64 now;
	ktime_get_real_ts64(&now);
	return now;
}

extern "C" void make_empty_dir_inode(struct inode *inode)
{
	set_nlink(inode, 2);
	inode->i_op = &empty_dir_inode_operations;
	inode->i_fop = &empty_dir_operations;
}

extern "C" void kfree_link(void *p)
{
	kfree(p);
}

extern "C" void generic_fillattr(struct user_namespace *, struct inode *inode, struct kstat *stat)
{
	stat->dev = inode->i_sb->s_dev;
	stat->ino = inode->i_ino;
	stat->mode = inode->i_mode;
	stat->nlink = inode->i_nlink;
	stat->uid = inode->i_uid;
	stat->gid = inode->i_gid;
	stat->size = inode->i_size;
	stat->atime = inode->i_atime;
	stat->mtime = inode->i_mtime;
	stat->ctime = inode->i_ctime;
	stat->blksize = 1U << inode->i_blkbits;
}

extern "C" int setattr_prepare(struct user_namespace *, struct dentry *, struct iattr *)
{
	return 0;
}

extern "C" void setattr_copy(struct user_namespace *, struct inode *inode, const struct iattr *attr)
{
	unsigned int ia_valid = attr->ia_valid;
	if (ia_valid & ATTR_UID)
		inode->i_uid = attr->ia_uid;
	if (ia_valid & ATTR_GID)
		inode->i_gid = attr->ia_gid;
	if (ia_valid & ATTR_ATIME)
		inode->i_atime = attr->ia_atime;
	if (ia_valid & ATTR_MTIME)
		inode->i_mtime = attr->ia_mtime;
	if (ia_valid & ATTR_CTIME)
		inode->i_ctime = attr->ia_ctime;
	if (ia_valid & ATTR_MODE)
		inode->i_mode = attr->ia_mode;
}

// The file system's setattr, or the change copied straight into the inode.
extern "C" __weak int notify_change(struct user_namespace *ns, struct dentry *dentry, struct iattr *attr,
				    struct inode **)
{
	struct inode *inode = dentry->d_inode;
	if (inode->i_op && inode->i_op->setattr)
		return inode->i_op->setattr(ns, dentry, attr);
	if (attr->ia_valid & ATTR_SIZE)
		i_size_write(inode, attr->ia_size);
	setattr_copy(ns, inode, attr);
	return 0;
}

extern "C" loff_t generic_file_llseek(struct file *file, loff_t offset, int whence)
{
	if (whence == SEEK_CUR)
		offset += file->f_pos;
	else if (whence == SEEK_END)
		offset += i_size_read(file_inode(file));
	else if (whence != SEEK_SET)
		return -EINVAL;
	if (offset < 0)
		return -EINVAL;
	file->f_pos = offset;
	return offset;
}

extern "C" ssize_t generic_read_dir(struct file *, user_ptr<char>, size_t, loff_t *)
{
	return -EISDIR;
}

extern "C" int noop_fsync(struct file *, loff_t, loff_t, int)
{
	return 0;
}

extern "C" int simple_statfs(struct dentry *dentry, struct kstatfs *buf)
{
	buf->f_type = long(dentry->d_sb->s_magic);
	buf->f_bsize = long(dentry->d_sb->s_blocksize);
	buf->f_namelen = 255;
	return 0;
}


namespace {
constinit const struct inode_operations bad_inode_ops = {};
constinit const struct file_operations bad_file_ops = {};
} // namespace

extern "C" void make_bad_inode(struct inode *inode)
{
	__remove_inode_hash(inode);
	inode->i_mode = S_IFREG;
	inode->i_op = &bad_inode_ops;
	inode->i_fop = &bad_file_ops;
}

extern "C" bool is_bad_inode(struct inode *inode)
{
	return inode->i_op == &bad_inode_ops;
}
