// Stand-in for the file namespace core's inodes, superblocks and
// file-system types until they are built: the least the pseudo file
// systems call.
//
// The inode cache is each superblock's list of inodes: a look-up walks it,
// and an inode is evicted at its last reference (nothing is kept unused).
// Permission checks are the mode bits, with every capability of the
// credentials stand-in; an attribute change is always valid and is copied
// as asked.  Superblocks are a list per type, found by the request's test.
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>

namespace {

constinit struct file_system_type *file_systems = nullptr;
constinit unsigned int next_anon_dev = 1;

bool may_access(struct inode *inode, int mask)
{
	const struct cred *cred = current_cred();
	umode_t mode = inode->i_mode;
	if (uid_eq(cred->fsuid, inode->i_uid))
		mode >>= 6;
	else if (gid_eq(cred->fsgid, inode->i_gid))
		mode >>= 3;
	int want = mask & (MAY_READ | MAY_WRITE | MAY_EXEC);
	if ((want & ~int(mode & 7)) == 0)
		return true;
	// Overriding the bits lets anything but running a file nobody may run.
	if (!cap_raised(cred->cap_effective, CAP_DAC_OVERRIDE))
		return false;
	return !(want & MAY_EXEC) || S_ISDIR(inode->i_mode) || (inode->i_mode & S_IXUGO);
}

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

extern "C" struct inode *ilookup(struct super_block *sb, unsigned long ino)
{
	struct inode *inode;
	list_for_each_entry(inode, &sb->s_inodes, i_sb_list) {
		if (inode->i_ino == ino && !(inode->i_state & (I_FREEING | I_WILL_FREE))) {
			atomic_inc(&inode->i_count);
			return inode;
		}
	}
	return nullptr;
}

extern "C" struct inode *iget_locked(struct super_block *sb, unsigned long ino)
{
	struct inode *inode = ilookup(sb, ino);
	if (inode)
		return inode;
	inode = static_cast<struct inode *>(kzalloc(sizeof(struct inode), GFP_KERNEL));
	if (!inode)
		return nullptr;
	inode->i_sb = sb;
	inode->i_ino = ino;
	inode->i_state = I_NEW;
	inode->i_data.host = inode;
	inode->i_data.i_mmap = RB_ROOT_CACHED;
	init_rwsem(&inode->i_data.i_mmap_rwsem);
	inode->i_mapping = &inode->i_data;
	inode->i_blkbits = sb->s_blocksize_bits;
	atomic_set(&inode->i_count, 1);
	INIT_HLIST_HEAD(&inode->i_dentry);
	list_add(&inode->i_sb_list, &sb->s_inodes);
	return inode;
}

extern "C" void unlock_new_inode(struct inode *inode)
{
	inode->i_state &= ~I_NEW;
}

extern "C" struct inode *igrab(struct inode *inode)
{
	if (inode->i_state & (I_FREEING | I_WILL_FREE))
		return nullptr;
	atomic_inc(&inode->i_count);
	return inode;
}

extern "C" void ihold(struct inode *inode)
{
	atomic_inc(&inode->i_count);
}

extern "C" void iput(struct inode *inode)
{
	if (!inode || !atomic_dec_and_test(&inode->i_count))
		return;
	inode->i_state |= I_FREEING;
	const struct super_operations *op = inode->i_sb->s_op;
	if (op && op->evict_inode)
		op->evict_inode(inode);
	else
		clear_inode(inode);
	list_del(&inode->i_sb_list);
	kfree(inode);
}

extern "C" void clear_inode(struct inode *inode)
{
	inode->i_state = I_FREEING | I_CLEAR;
}

extern "C" void truncate_inode_pages_final(struct address_space *) {}

extern "C" int generic_delete_inode(struct inode *)
{
	return 1;
}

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

extern "C" int generic_permission(struct user_namespace *, struct inode *inode, int mask)
{
	return may_access(inode, mask) ? 0 : -EACCES;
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

extern "C" int register_filesystem(struct file_system_type *fs)
{
	for (struct file_system_type *p = file_systems; p; p = p->next)
		if (!strcmp(p->name, fs->name))
			return -EBUSY;
	INIT_LIST_HEAD(&fs->fs_supers);
	fs->next = file_systems;
	file_systems = fs;
	return 0;
}

extern "C" int unregister_filesystem(struct file_system_type *fs)
{
	for (struct file_system_type **p = &file_systems; *p; p = &(*p)->next) {
		if (*p == fs) {
			*p = fs->next;
			fs->next = nullptr;
			return 0;
		}
	}
	return -EINVAL;
}

extern "C" struct super_block *sget_fc(struct fs_context *fc, int (*test)(struct super_block *, struct fs_context *),
				       int (*set)(struct super_block *, struct fs_context *))
{
	struct file_system_type *type = fc->fs_type;
	struct super_block *sb;
	list_for_each_entry(sb, &type->fs_supers, s_list) {
		if (test && test(sb, fc)) {
			atomic_inc(&sb->s_active);
			return sb;
		}
	}
	sb = static_cast<struct super_block *>(kzalloc(sizeof(struct super_block), GFP_KERNEL));
	if (!sb)
		return static_cast<struct super_block *>(ERR_PTR(-ENOMEM));
	INIT_LIST_HEAD(&sb->s_inodes);
	sb->s_type = type;
	sb->s_user_ns = fc->global ? &init_user_ns : fc->user_ns;
	sb->s_fs_info = fc->s_fs_info;
	int err = set(sb, fc);
	if (err) {
		kfree(sb);
		return static_cast<struct super_block *>(ERR_PTR(err));
	}
	fc->s_fs_info = nullptr;
	atomic_set(&sb->s_active, 1);
	list_add(&sb->s_list, &type->fs_supers);
	return sb;
}

extern "C" int set_anon_super_fc(struct super_block *sb, struct fs_context *)
{
	sb->s_dev = next_anon_dev++;
	return 0;
}

extern "C" void deactivate_locked_super(struct super_block *sb)
{
	if (atomic_dec_and_test(&sb->s_active))
		sb->s_type->kill_sb(sb);
}

extern "C" void kill_anon_super(struct super_block *sb)
{
	dput(sb->s_root);
	sb->s_root = nullptr;
	list_del(&sb->s_list);
	kfree(sb);
}
