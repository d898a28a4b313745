// The simple file-system library's directories: operations for file
// systems whose directories exist only in the dentry cache (look-ups that
// find nothing new, listings that walk the children with a cursor), the
// name operations of file systems whose whole state is the dentry tree,
// the trivial operations, and permanently empty directories.
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/libfs.h>
#include <ovrin/limits.h>
#include <ovrin/pagemap.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/truncate.h>

namespace {

constexpr unsigned int name_max = 255;

// The count-th positive child after p in the cursor's directory, with a
// reference, or NULL; last (the previous answer) is dropped.  A long walk
// parks the cursor where it is while it yields.
struct dentry *scan_positives(struct dentry *cursor, struct list_head *p, loff_t count, struct dentry *last)
{
	struct dentry *dentry = cursor->d_parent;
	struct dentry *found = nullptr;
	while ((p = p->next) != &dentry->d_subdirs) {
		struct dentry *d = list_entry(p, struct dentry, d_child);
		if (d->d_flags & DENTRY_CURSOR)
			continue;
		if (simple_positive(d) && !--count) {
			found = dget(d);
			break;
		}
		if (need_resched()) {
			list_move(&cursor->d_child, p);
			p = &cursor->d_child;
			cond_resched();
		}
	}
	dput(last);
	return found;
}

struct dentry *empty_dir_lookup(struct inode *, struct dentry *, unsigned int)
{
	return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
}

int empty_dir_setattr(struct user_namespace *, struct dentry *, struct iattr *)
{
	return -EPERM;
}

ssize_t empty_dir_listxattr(struct dentry *, char *, size_t)
{
	return -EOPNOTSUPP;
}

int empty_dir_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32, unsigned int)
{
	generic_fillattr(mnt_userns, d_inode(path->dentry), stat);
	return 0;
}

// An empty directory is two entries long.
loff_t empty_dir_llseek(struct file *file, loff_t offset, int whence)
{
	constexpr loff_t size = 2;
	if (whence == SEEK_CUR)
		offset += file->f_pos;
	else if (whence == SEEK_END)
		offset += size;
	else if (whence != SEEK_SET)
		return -EINVAL;
	if (offset < 0 || offset > size)
		return -EINVAL;
	file->f_pos = offset;
	return offset;
}

int empty_dir_readdir(struct file *file, struct dir_context *ctx)
{
	dir_emit_dots(file, ctx);
	return 0;
}

constinit const struct inode_operations empty_dir_inode_operations = {
	.lookup = empty_dir_lookup,
	.permission = generic_permission,
	.setattr = empty_dir_setattr,
	.getattr = empty_dir_getattr,
	.listxattr = empty_dir_listxattr,
};

constinit const struct file_operations empty_dir_operations = {
	.llseek = empty_dir_llseek,
	.read = generic_read_dir,
	.iterate_shared = empty_dir_readdir,
	.fsync = noop_fsync,
};

} // namespace

extern "C" {

int always_delete_dentry(const struct dentry *)
{
	return 1;
}

constinit const struct dentry_operations simple_dentry_operations = {
	.d_delete = always_delete_dentry,
};

ssize_t generic_read_dir(struct file *, user_ptr<char>, size_t, loff_t *)
{
	return -EISDIR;
}

int simple_open(struct inode *inode, struct file *file)
{
	if (inode->i_private)
		file->private_data = inode->i_private;
	return 0;
}

// For a file system that cannot keep a lease's promise (its files change
// behind the kernel's back): every lease request is refused.
int simple_nosetlease(struct file *, long, struct file_lock **, void **)
{
	return -EINVAL;
}

int noop_fsync(struct file *, loff_t, loff_t, int)
{
	return 0;
}

int noop_set_page_dirty(struct page *)
{
	return 0;
}

void noop_invalidatepage(struct page *, unsigned int, unsigned int)
{
}

ssize_t noop_direct_IO(struct kiocb *, struct iov_iter *)
{
	return -EINVAL;
}

const char *simple_get_link(struct dentry *, struct inode *inode, struct delayed_call *)
{
	return inode->i_link;
}

void kfree_link(void *p)
{
	kfree(p);
}

int simple_statfs(struct dentry *dentry, struct kstatfs *buf)
{
	buf->f_type = s32(dentry->d_sb->s_magic);
	buf->f_bsize = PAGE_SIZE;
	buf->f_namelen = name_max;
	return 0;
}

int simple_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32, unsigned int)
{
	struct inode *inode = d_inode(path->dentry);
	generic_fillattr(mnt_userns, inode, stat);
	stat->blocks = u64(inode->i_mapping->nrpages) << (PAGE_SHIFT - 9);
	return 0;
}

struct dentry *simple_lookup(struct inode *, struct dentry *dentry, unsigned int)
{
	if (dentry->d_name.len > name_max)
		return static_cast<struct dentry *>(ERR_PTR(-ENAMETOOLONG));
	// Whatever exists is in the cache already: a miss stays a miss, and
	// is not kept once nobody holds it.
	if (!dentry->d_sb->s_d_op)
		d_set_d_op(dentry, &simple_dentry_operations);
	d_add(dentry, nullptr);
	return nullptr;
}

int dcache_dir_open(struct inode *, struct file *file)
{
	file->private_data = d_alloc_cursor(file->f_path.dentry);
	return file->private_data ? 0 : -ENOMEM;
}

int dcache_dir_close(struct inode *, struct file *file)
{
	dput(static_cast<struct dentry *>(file->private_data));
	return 0;
}

loff_t dcache_dir_lseek(struct file *file, loff_t offset, int whence)
{
	struct dentry *dentry = file->f_path.dentry;
	if (whence == SEEK_CUR)
		offset += file->f_pos;
	else if (whence != SEEK_SET)
		return -EINVAL;
	if (offset < 0)
		return -EINVAL;
	if (offset != file->f_pos) {
		auto *cursor = static_cast<struct dentry *>(file->private_data);
		struct dentry *to = nullptr;
		if (offset > 2)
			to = scan_positives(cursor, &dentry->d_subdirs, offset - 2, nullptr);
		if (to)
			list_move(&cursor->d_child, &to->d_child);
		else
			list_del_init(&cursor->d_child);
		file->f_pos = offset;
		dput(to);
	}
	return offset;
}

int dcache_readdir(struct file *file, struct dir_context *ctx)
{
	struct dentry *dentry = file->f_path.dentry;
	auto *cursor = static_cast<struct dentry *>(file->private_data);
	struct list_head *anchor = &dentry->d_subdirs;
	struct dentry *next = nullptr;
	struct list_head *p;

	if (!dir_emit_dots(file, ctx))
		return 0;
	if (ctx->pos == 2)
		p = anchor;
	else if (!list_empty(&cursor->d_child))
		p = &cursor->d_child;
	else
		return 0;
	while ((next = scan_positives(cursor, p, 1, next)) != nullptr) {
		struct inode *inode = d_inode(next);
		if (!dir_emit(ctx, reinterpret_cast<const char *>(next->d_name.name), int(next->d_name.len),
			      inode->i_ino, dt_type(inode)))
			break;
		ctx->pos++;
		p = &next->d_child;
	}
	// The next read resumes right before the child not taken.
	if (next)
		list_move_tail(&cursor->d_child, &next->d_child);
	else
		list_del_init(&cursor->d_child);
	dput(next);
	return 0;
}

constinit const struct file_operations simple_dir_operations = {
	.llseek = dcache_dir_lseek,
	.read = generic_read_dir,
	.iterate_shared = dcache_readdir,
	.open = dcache_dir_open,
	.release = dcache_dir_close,
	.fsync = noop_fsync,
};

constinit const struct inode_operations simple_dir_inode_operations = {
	.lookup = simple_lookup,
};

constinit const struct inode_operations simple_symlink_inode_operations = {
	.get_link = simple_get_link,
};

int simple_empty(struct dentry *dentry)
{
	struct dentry *child;
	list_for_each_entry(child, &dentry->d_subdirs, d_child) {
		if (!(child->d_flags & DENTRY_CURSOR) && simple_positive(child))
			return 0;
	}
	return 1;
}

int simple_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(old_dentry);
	struct timespec64 now = current_time(inode);
	inode->i_ctime = dir->i_ctime = dir->i_mtime = now;
	inc_nlink(inode);
	ihold(inode);
	// The extra reference pins the new name in the cache.
	dget(dentry);
	d_instantiate(dentry, inode);
	return 0;
}

int simple_unlink(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);
	struct timespec64 now = current_time(inode);
	inode->i_ctime = dir->i_ctime = dir->i_mtime = now;
	drop_nlink(inode);
	dput(dentry);
	return 0;
}

int simple_rmdir(struct inode *dir, struct dentry *dentry)
{
	if (!simple_empty(dentry))
		return -ENOTEMPTY;
	drop_nlink(d_inode(dentry));
	simple_unlink(dir, dentry);
	drop_nlink(dir);
	return 0;
}

int simple_rename(struct user_namespace *, struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
		  struct dentry *new_dentry, unsigned int flags)
{
	struct inode *inode = d_inode(old_dentry);
	bool they_are_dirs = d_is_dir(old_dentry);
	if (flags & ~RENAMEF_NOREPLACE)
		return -EINVAL;
	if (!simple_empty(new_dentry))
		return -ENOTEMPTY;
	if (d_really_is_positive(new_dentry)) {
		struct inode *target = d_inode(new_dentry);
		simple_unlink(new_dir, new_dentry);
		if (they_are_dirs) {
			drop_nlink(target);
			drop_nlink(old_dir);
		}
	} else if (they_are_dirs) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}
	struct timespec64 now = current_time(old_dir);
	old_dir->i_ctime = old_dir->i_mtime = new_dir->i_ctime = new_dir->i_mtime = inode->i_ctime = now;
	return 0;
}

int simple_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	int error = setattr_prepare(mnt_userns, dentry, attr);
	if (error)
		return error;
	if (attr->ia_valid & IA_SIZE)
		truncate_setsize(inode, attr->ia_size);
	setattr_copy(mnt_userns, inode, attr);
	__mark_inode_dirty(inode, I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES);
	return 0;
}

void make_empty_dir_inode(struct inode *inode)
{
	set_nlink(inode, 2);
	inode->i_mode = S_IFDIR | 0555;
	inode->i_uid = GLOBAL_ROOT_UID;
	inode->i_gid = GLOBAL_ROOT_GID;
	inode->i_rdev = 0;
	inode->i_size = 0;
	inode->i_blkbits = PAGE_SHIFT;
	inode->i_blocks = 0;
	inode->i_op = &empty_dir_inode_operations;
	inode->i_opflags &= ~IOPF_XATTR;
	inode->i_fop = &empty_dir_operations;
}

bool is_empty_dir_inode(struct inode *inode)
{
	return inode->i_fop == &empty_dir_operations && inode->i_op == &empty_dir_inode_operations;
}

} // extern "C"
