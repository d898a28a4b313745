// tmpfs: the file system of shmem files.  Its instances hold their names
// as pinned dentries and their data in shmem pages, under a page and an
// inode limit, and name their files by handle too (shmem_export.cpp); one
// internal instance, mounted at start-up, holds the unlinked files of
// shared anonymous mappings and memory files.  Its mount options are
// parsed in shmem_options.cpp.
#include "shmem_internal.h"
#include "shmem_options.h"

#include <ovrin/export.h>
#include <ovrin/cmdline.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/exportfs.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_services.h>
#include <ovrin/init.h>
#include <ovrin/libfs.h>
#include <ovrin/math.h>
#include <ovrin/lock_held.h>
#include <ovrin/mm.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/pagemap.h>
#include <ovrin/posix_acl.h>
#include <ovrin/prandom.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/shmem.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
#include <ovrin/truncate.h>
#include <ovrin/vm_area.h>
#include <ovrin/writeback.h>
#include <ovrin/xattr.h>
#include <uapi/ovrin/fcntl.h>

namespace {

constexpr umode_t SHMEM_DEFAULT_MODE = 01777;
constexpr loff_t BOGO_DIRENT_SIZE = 20;
constexpr int SHORT_SYMLINK_LEN = 128;

struct kmem_cache *shmem_inode_cachep;

unsigned long shmem_default_max_blocks()
{
	return totalram_pages() / 2;
}

unsigned long shmem_default_max_inodes()
{
	unsigned long nr_pages = totalram_pages();
	return ovrin::min(nr_pages - totalhigh_pages(), nr_pages / 2);
}

// Files charged for their whole size: the size in pages, rounded up.
int shmem_acct_size(unsigned long flags, loff_t size)
{
	if (flags & VM_NORESERVE)
		return 0;
	return security_vm_enough_memory_mm(current_mm(), long((size + PAGE_SIZE - 1) >> PAGE_SHIFT));
}

void shmem_unacct_size(unsigned long flags, loff_t size)
{
	if (!(flags & VM_NORESERVE))
		vm_unacct_memory(long((size + PAGE_SIZE - 1) >> PAGE_SHIFT));
}

// Re-charges a whole-size file for a size change.
int shmem_reacct_size(unsigned long flags, loff_t oldsize, loff_t newsize)
{
	if (flags & VM_NORESERVE)
		return 0;
	long oldpages = long((oldsize + PAGE_SIZE - 1) >> PAGE_SHIFT);
	long newpages = long((newsize + PAGE_SIZE - 1) >> PAGE_SHIFT);
	if (newpages > oldpages)
		return security_vm_enough_memory_mm(current_mm(), newpages - oldpages);
	if (newpages < oldpages)
		vm_unacct_memory(oldpages - newpages);
	return 0;
}

// Takes one inode (or hard link) from the instance and hands out a number.
int shmem_reserve_inode(struct super_block *sb, ino_t *inop)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(sb);
	ovrin::spin_lock_guard lock(sbinfo->stat_lock);
	if (!(sb->s_flags & SBF_KERNMOUNT)) {
		if (sbinfo->max_inodes) {
			if (!sbinfo->free_inodes)
				return -ENOSPC;
			sbinfo->free_inodes--;
		}
		if (inop) {
			ino_t ino = sbinfo->next_ino++;
			if (unlikely(!ino))
				ino = sbinfo->next_ino++;
			*inop = ino;
		}
	} else if (inop) {
		// The internal instance has no limit: its numbers come in
		// batches, so that the lock is rarely needed.
		ino_t ino = sbinfo->ino_batch;
		if (unlikely(ino % 1024 == 0)) {
			ino = sbinfo->next_ino;
			sbinfo->next_ino += 1024;
			if (unlikely(!ino))
				ino++;
		}
		*inop = ino;
		sbinfo->ino_batch = u32(ino + 1);
	}
	return 0;
}

void shmem_free_inode(struct super_block *sb)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(sb);
	if (sbinfo->max_inodes) {
		ovrin::spin_lock_guard lock(sbinfo->stat_lock);
		sbinfo->free_inodes++;
	}
}

extern const struct inode_operations shmem_dir_inode_operations;
extern const struct inode_operations shmem_special_inode_operations;
extern const struct inode_operations shmem_short_symlink_operations;
extern const struct inode_operations shmem_symlink_inode_operations;

struct inode *shmem_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode, dev_t dev,
			      unsigned long flags)
{
	ino_t ino;
	if (shmem_reserve_inode(sb, &ino))
		return nullptr;
	struct inode *inode = new_inode(sb);
	if (!inode) {
		shmem_free_inode(sb);
		return nullptr;
	}
	inode->i_ino = ino;
	inode_init_owner(&init_user_ns, inode, dir, mode);
	inode->i_blocks = 0;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	// The fast generator: a tmpfs root gets an inode for every file the
	// initramfs holds, before the random generator is seeded, when each
	// of its draws would take a fresh key from the input pool.
	inode->i_generation = prandom_u32();
	struct shmem_inode_info *info = SHMEM_I(inode);
	memset(info, 0, offsetof(struct shmem_inode_info, vfs_inode));
	spin_lock_init(&info->lock);
	atomic_set(&info->stop_eviction, 0);
	info->seals = F_SEAL_SEAL;
	info->flags = flags & VM_NORESERVE;
	INIT_LIST_HEAD(&info->shrinklist);
	INIT_LIST_HEAD(&info->swaplist);
	simple_xattrs_init(&info->xattrs);
	inode->i_mapping->a_ops = &shmem_aops;
	mapping_set_gfp_mask(inode->i_mapping, GFP_HIGHUSER_MOVABLE);
	switch (mode & S_IFMT) {
	case S_IFREG:
		inode->i_op = &shmem_inode_operations;
		inode->i_fop = &shmem_file_operations;
		break;
	case S_IFDIR:
		inc_nlink(inode);
		inode->i_size = 2 * BOGO_DIRENT_SIZE;
		inode->i_op = &shmem_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		break;
	case S_IFLNK:
		break;
	default:
		inode->i_op = &shmem_special_inode_operations;
		init_special_inode(inode, mode, dev);
		break;
	}
	return inode;
}

void dir_changed(struct inode *dir, loff_t size_delta)
{
	dir->i_size += size_delta;
	dir->i_ctime = dir->i_mtime = current_time(dir);
}

int shmem_mknod(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	struct inode *inode = shmem_get_inode(dir->i_sb, dir, mode, dev, VM_NORESERVE);
	if (!inode)
		return -ENOSPC;
	int error = simple_acl_create(dir, inode);
	if (!error)
		error = security_inode_init_security(inode, dir, &dentry->d_name, shmem_initxattrs, nullptr);
	if (error) {
		iput(inode);
		return error;
	}
	dir_changed(dir, BOGO_DIRENT_SIZE);
	d_instantiate(dentry, inode);
	// Names pin their dentries until they are unlinked.
	dget(dentry);
	return 0;
}

int shmem_create(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode, bool)
{
	return shmem_mknod(mnt_userns, dir, dentry, umode_t(mode | S_IFREG), 0);
}

int shmem_mkdir(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	int error = shmem_mknod(mnt_userns, dir, dentry, umode_t(mode | S_IFDIR), 0);
	if (!error)
		inc_nlink(dir);
	return error;
}

int shmem_tmpfile(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	struct inode *inode = shmem_get_inode(dir->i_sb, dir, mode, 0, VM_NORESERVE);
	if (!inode)
		return -ENOSPC;
	int error = security_inode_init_security(inode, dir, nullptr, shmem_initxattrs, nullptr);
	if (!error)
		error = simple_acl_create(dir, inode);
	if (error) {
		iput(inode);
		return error;
	}
	d_tmpfile(dentry, inode);
	return 0;
}

int shmem_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(old_dentry);
	// Every further name costs an inode; the first name of an unnamed
	// temporary file was paid for when it was made.
	if (inode->i_nlink) {
		int ret = shmem_reserve_inode(inode->i_sb, nullptr);
		if (ret)
			return ret;
	}
	dir_changed(dir, BOGO_DIRENT_SIZE);
	inode->i_ctime = dir->i_ctime;
	inc_nlink(inode);
	ihold(inode);
	dget(dentry);
	d_instantiate(dentry, inode);
	return 0;
}

int shmem_unlink(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);
	if (inode->i_nlink > 1 && !S_ISDIR(inode->i_mode))
		shmem_free_inode(inode->i_sb);
	dir_changed(dir, -BOGO_DIRENT_SIZE);
	inode->i_ctime = dir->i_ctime;
	drop_nlink(inode);
	dput(dentry);
	return 0;
}

int shmem_rmdir(struct inode *dir, struct dentry *dentry)
{
	if (!simple_empty(dentry))
		return -ENOTEMPTY;
	drop_nlink(d_inode(dentry));
	drop_nlink(dir);
	return shmem_unlink(dir, dentry);
}

int shmem_whiteout(struct user_namespace *mnt_userns, struct inode *old_dir, struct dentry *old_dentry)
{
	struct dentry *whiteout = d_alloc(old_dentry->d_parent, &old_dentry->d_name);
	if (!whiteout)
		return -ENOMEM;
	int error = shmem_mknod(mnt_userns, old_dir, whiteout, umode_t(S_IFCHR | 0), 0);
	dput(whiteout);
	if (error)
		return error;
	// The pinned whiteout must be found by name like any other entry.
	d_rehash(whiteout);
	return 0;
}

int shmem_rename2(struct user_namespace *mnt_userns, struct inode *old_dir, struct dentry *old_dentry,
		  struct inode *new_dir, struct dentry *new_dentry, unsigned int flags)
{
	struct inode *inode = d_inode(old_dentry);
	bool they_are_dirs = S_ISDIR(inode->i_mode);
	if (flags & ~(RENAMEF_NOREPLACE | RENAMEF_EXCHANGE | RENAMEF_WHITEOUT))
		return -EINVAL;
	if (flags & RENAMEF_EXCHANGE) {
		bool old_is_dir = d_is_dir(old_dentry);
		bool new_is_dir = d_is_dir(new_dentry);
		if (old_dir != new_dir && old_is_dir != new_is_dir) {
			if (old_is_dir) {
				drop_nlink(old_dir);
				inc_nlink(new_dir);
			} else {
				drop_nlink(new_dir);
				inc_nlink(old_dir);
			}
		}
		struct timespec64 now = current_time(old_dir);
		old_dir->i_ctime = old_dir->i_mtime = new_dir->i_ctime = new_dir->i_mtime = now;
		d_inode(old_dentry)->i_ctime = d_inode(new_dentry)->i_ctime = now;
		return 0;
	}
	if (!simple_empty(new_dentry))
		return -ENOTEMPTY;
	if (flags & RENAMEF_WHITEOUT) {
		int error = shmem_whiteout(mnt_userns, old_dir, old_dentry);
		if (error)
			return error;
	}
	if (d_really_is_positive(new_dentry)) {
		(void)shmem_unlink(new_dir, new_dentry);
		if (they_are_dirs) {
			drop_nlink(d_inode(new_dentry));
			drop_nlink(old_dir);
		}
	} else if (they_are_dirs) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}
	old_dir->i_size -= BOGO_DIRENT_SIZE;
	new_dir->i_size += BOGO_DIRENT_SIZE;
	struct timespec64 now = current_time(old_dir);
	old_dir->i_ctime = old_dir->i_mtime = new_dir->i_ctime = new_dir->i_mtime = inode->i_ctime = now;
	return 0;
}

void shmem_put_link(void *arg)
{
	auto *page = static_cast<struct page *>(arg);
	mark_page_accessed(page);
	put_page(page);
}

const char *shmem_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	struct page *page = nullptr;
	if (!dentry) {
		page = find_get_page(inode->i_mapping, 0);
		if (!page)
			return static_cast<const char *>(ERR_PTR(-ECHILD));
		if (!PageUptodate(page)) {
			put_page(page);
			return static_cast<const char *>(ERR_PTR(-ECHILD));
		}
	} else {
		int error = shmem_getpage(inode, 0, &page, SGP_READ);
		if (error)
			return static_cast<const char *>(ERR_PTR(error));
		if (!page)
			return static_cast<const char *>(ERR_PTR(-ECHILD));
		unlock_page(page);
	}
	set_delayed_call(done, shmem_put_link, page);
	return static_cast<const char *>(page_address(page));
}

int shmem_symlink(struct user_namespace *, struct inode *dir, struct dentry *dentry, const char *symname)
{
	size_t len = strlen(symname) + 1;
	if (len > PAGE_SIZE)
		return -ENAMETOOLONG;
	struct inode *inode = shmem_get_inode(dir->i_sb, dir, S_IFLNK | 0777, 0, VM_NORESERVE);
	if (!inode)
		return -ENOSPC;
	if (int error = security_inode_init_security(inode, dir, &dentry->d_name, shmem_initxattrs, nullptr)) {
		iput(inode);
		return error;
	}
	inode->i_size = loff_t(len - 1);
	if (len <= SHORT_SYMLINK_LEN) {
		inode->i_link = static_cast<char *>(kmemdup(symname, len, GFP_KERNEL));
		if (!inode->i_link) {
			iput(inode);
			return -ENOMEM;
		}
		inode->i_op = &shmem_short_symlink_operations;
	} else {
		inode_nohighmem(inode);
		struct page *page;
		int error = shmem_getpage(inode, 0, &page, SGP_WRITE);
		if (error) {
			iput(inode);
			return error;
		}
		inode->i_mapping->a_ops = &shmem_aops;
		inode->i_op = &shmem_symlink_inode_operations;
		// A page for a write comes uncleared: the rest of it too.
		memcpy(page_address(page), symname, len);
		memset(static_cast<char *>(page_address(page)) + len, 0, PAGE_SIZE - len);
		SetPageUptodate(page);
		set_page_dirty(page);
		unlock_page(page);
		put_page(page);
	}
	dir_changed(dir, BOGO_DIRENT_SIZE);
	d_instantiate(dentry, inode);
	dget(dentry);
	return 0;
}

int shmem_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	struct shmem_inode_info *info = SHMEM_I(inode);
	int error = setattr_prepare(mnt_userns, dentry, attr);
	if (error)
		return error;
	if (S_ISREG(inode->i_mode) && (attr->ia_valid & IA_SIZE)) {
		loff_t oldsize = inode->i_size;
		loff_t newsize = attr->ia_size;
		if ((newsize < oldsize && (info->seals & F_SEAL_SHRINK)) ||
		    (newsize > oldsize && (info->seals & F_SEAL_GROW)))
			return -EPERM;
		if (newsize != oldsize) {
			error = shmem_reacct_size(info->flags, oldsize, newsize);
			if (error)
				return error;
			i_size_write(inode, newsize);
			inode->i_ctime = inode->i_mtime = current_time(inode);
		}
		if (newsize <= oldsize) {
			loff_t holebegin = round_up(newsize, loff_t(PAGE_SIZE));
			if (oldsize > holebegin)
				unmap_mapping_range(inode->i_mapping, holebegin, 0, 1);
			if (info->alloced)
				shmem_truncate_range(inode, newsize, -1);
			// Copies made by racing faults go too.
			if (oldsize > holebegin)
				unmap_mapping_range(inode->i_mapping, holebegin, 0, 1);
		}
	}
	setattr_copy(mnt_userns, inode, attr);
	if (attr->ia_valid & IA_MODE)
		error = posix_acl_chmod(mnt_userns, inode, inode->i_mode);
	return error;
}

int shmem_xattr_handler_get(const struct xattr_handler *handler, struct dentry *, struct inode *inode, const char *name,
			    void *buffer, size_t size)
{
	return simple_xattr_get(&SHMEM_I(inode)->xattrs, xattr_full_name(handler, name), buffer, size);
}

int shmem_xattr_handler_set(const struct xattr_handler *handler, struct user_namespace *, struct dentry *,
			    struct inode *inode, const char *name, const void *value, size_t size, int flags)
{
	return simple_xattr_set(&SHMEM_I(inode)->xattrs, xattr_full_name(handler, name), value, size, flags, nullptr);
}

constinit const struct xattr_handler shmem_security_xattr_handler = {
	.prefix = XATTR_SECURITY_PREFIX,
	.get = shmem_xattr_handler_get,
	.set = shmem_xattr_handler_set,
};

constinit const struct xattr_handler shmem_trusted_xattr_handler = {
	.prefix = XATTR_TRUSTED_PREFIX,
	.get = shmem_xattr_handler_get,
	.set = shmem_xattr_handler_set,
};

constinit const struct xattr_handler *const shmem_xattr_handlers[] = {
	&posix_acl_access_xattr_handler,
	&posix_acl_default_xattr_handler,
	&shmem_security_xattr_handler,
	&shmem_trusted_xattr_handler,
	nullptr,
};

ssize_t shmem_listxattr(struct dentry *dentry, char *buffer, size_t size)
{
	struct inode *inode = d_inode(dentry);
	return simple_xattr_list(inode, &SHMEM_I(inode)->xattrs, buffer, size);
}

int shmem_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32, unsigned int)
{
	struct inode *inode = d_inode(path->dentry);
	struct shmem_inode_info *info = SHMEM_I(inode);
	if (info->alloced - info->swapped != inode->i_mapping->nrpages)
		shmem_recalc_inode(inode);
	generic_fillattr(mnt_userns, inode, stat);
	return 0;
}

struct inode *shmem_alloc_inode(struct super_block *)
{
	auto *info = static_cast<struct shmem_inode_info *>(kmem_cache_alloc(shmem_inode_cachep, GFP_KERNEL));
	return info ? &info->vfs_inode : nullptr;
}

void shmem_free_in_core_inode(struct inode *inode)
{
	if (S_ISLNK(inode->i_mode))
		kfree(inode->i_link);
	kmem_cache_free(shmem_inode_cachep, SHMEM_I(inode));
}

void shmem_init_inode(void *obj)
{
	auto *info = static_cast<struct shmem_inode_info *>(obj);
	inode_init_once(&info->vfs_inode);
}

void shmem_evict_inode(struct inode *inode)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	if (shmem_mapping(inode->i_mapping)) {
		shmem_unacct_size(info->flags, inode->i_size);
		inode->i_size = 0;
		shmem_truncate_range(inode, 0, -1);
		shmem_swaplist_leave(info);
	}
	simple_xattrs_free(&info->xattrs);
	WARN_ON(inode->i_blocks);
	shmem_free_inode(inode->i_sb);
	clear_inode(inode);
}

int shmem_statfs(struct dentry *dentry, struct kstatfs *buf)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(dentry->d_sb);
	buf->f_type = s32(TMPFS_MAGIC);
	buf->f_bsize = PAGE_SIZE;
	buf->f_namelen = 255;
	if (sbinfo->max_blocks) {
		buf->f_blocks = sbinfo->max_blocks;
		buf->f_bavail = buf->f_bfree = u64(s64(sbinfo->max_blocks) - sbinfo->used_blocks);
	}
	if (sbinfo->max_inodes) {
		buf->f_files = sbinfo->max_inodes;
		buf->f_ffree = sbinfo->free_inodes;
	}
	return 0;
}

int shmem_show_options(struct seq_file *seq, struct dentry *root)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(root->d_sb);
	if (sbinfo->max_blocks != shmem_default_max_blocks())
		seq_printf(seq, ",size=%luk", sbinfo->max_blocks << (PAGE_SHIFT - 10));
	if (sbinfo->max_inodes != shmem_default_max_inodes())
		seq_printf(seq, ",nr_inodes=%lu", sbinfo->max_inodes);
	if (sbinfo->mode != SHMEM_DEFAULT_MODE)
		seq_printf(seq, ",mode=%03ho", (unsigned short)sbinfo->mode);
	if (!uid_eq(sbinfo->uid, GLOBAL_ROOT_UID))
		seq_printf(seq, ",uid=%u", from_kuid_munged(&init_user_ns, sbinfo->uid));
	if (!gid_eq(sbinfo->gid, GLOBAL_ROOT_GID))
		seq_printf(seq, ",gid=%u", from_kgid_munged(&init_user_ns, sbinfo->gid));
	return 0;
}

void shmem_put_super(struct super_block *sb)
{
	kfree(sb->s_fs_info);
	sb->s_fs_info = nullptr;
}

constinit const struct super_operations shmem_ops = {
	.alloc_inode = shmem_alloc_inode,
	.free_inode = shmem_free_in_core_inode,
	.drop_inode = generic_delete_inode,
	.evict_inode = shmem_evict_inode,
	.put_super = shmem_put_super,
	.statfs = shmem_statfs,
	.show_options = shmem_show_options,
};

int shmem_reconfigure(struct fs_context *fc)
{
	auto *ctx = static_cast<struct shmem_options *>(fc->fs_private);
	struct shmem_sb_info *sbinfo = SHMEM_SB(fc->root->d_sb);
	const char *err;
	ovrin::spin_lock_guard lock(sbinfo->stat_lock);
	unsigned long inodes = sbinfo->max_inodes - sbinfo->free_inodes;
	if ((ctx->seen & SHMEM_SEEN_BLOCKS) && ctx->blocks) {
		if (!sbinfo->max_blocks) {
			err = "Cannot retroactively limit size";
			goto out;
		}
		if (sbinfo->used_blocks > s64(ctx->blocks)) {
			err = "Too small a size for current use";
			goto out;
		}
	}
	if ((ctx->seen & SHMEM_SEEN_INODES) && ctx->inodes) {
		if (!sbinfo->max_inodes) {
			err = "Cannot retroactively limit inodes";
			goto out;
		}
		if (ctx->inodes < inodes) {
			err = "Too few inodes for current use";
			goto out;
		}
	}
	// Nothing has changed so far; nothing below can fail.
	if (ctx->seen & SHMEM_SEEN_HUGE)
		sbinfo->huge = u8(ctx->huge);
	if (ctx->seen & SHMEM_SEEN_INUMS)
		sbinfo->full_inums = ctx->full_inums;
	if (ctx->seen & SHMEM_SEEN_BLOCKS)
		sbinfo->max_blocks = (unsigned long)(ctx->blocks);
	if (ctx->seen & SHMEM_SEEN_INODES) {
		sbinfo->max_inodes = (unsigned long)(ctx->inodes);
		sbinfo->free_inodes = ctx->inodes ? (unsigned long)(ctx->inodes) - inodes : 0;
	}
	return 0;
out:
	return invalfc(fc, "%s", err);
}

int shmem_fill_super(struct super_block *sb, struct fs_context *fc)
{
	auto *ctx = static_cast<struct shmem_options *>(fc->fs_private);
	auto *sbinfo = static_cast<struct shmem_sb_info *>(kzalloc(sizeof(struct shmem_sb_info), GFP_KERNEL));
	if (!sbinfo)
		return -ENOMEM;
	sb->s_fs_info = sbinfo;
	if (!(sb->s_flags & SBF_KERNMOUNT)) {
		if (!(ctx->seen & SHMEM_SEEN_BLOCKS))
			ctx->blocks = shmem_default_max_blocks();
		if (!(ctx->seen & SHMEM_SEEN_INODES))
			ctx->inodes = shmem_default_max_inodes();
		if (!(ctx->seen & SHMEM_SEEN_INUMS))
			ctx->full_inums = false;
	} else {
		sb->s_flags |= SBF_NOUSER;
	}
	sb->s_export_op = &shmem_export_ops;
	sb->s_flags |= SBF_NOSEC;
	sbinfo->max_blocks = (unsigned long)(ctx->blocks);
	sbinfo->free_inodes = sbinfo->max_inodes = (unsigned long)(ctx->inodes);
	if (sb->s_flags & SBF_KERNMOUNT)
		sbinfo->ino_batch = 0;
	sbinfo->uid = ctx->uid;
	sbinfo->gid = ctx->gid;
	sbinfo->full_inums = ctx->full_inums;
	sbinfo->mode = ctx->mode;
	sbinfo->huge = u8(ctx->huge);
	spin_lock_init(&sbinfo->stat_lock);
	INIT_LIST_HEAD(&sbinfo->shrinklist);

	sb->s_maxbytes = MAX_LFS_FILESIZE;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = TMPFS_MAGIC;
	sb->s_op = &shmem_ops;
	sb->s_time_gran = 1;
	sb->s_xattr = shmem_xattr_handlers;
	sb->s_flags |= SBF_POSIXACL;

	struct inode *inode = shmem_get_inode(sb, nullptr, umode_t(S_IFDIR | sbinfo->mode), 0, VM_NORESERVE);
	if (!inode)
		return -ENOMEM;
	inode->i_uid = sbinfo->uid;
	inode->i_gid = sbinfo->gid;
	sb->s_root = d_make_root(inode);
	// The superblock's teardown frees the instance's record.
	return sb->s_root ? 0 : -ENOMEM;
}

int shmem_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, shmem_fill_super);
}

void shmem_free_fc(struct fs_context *fc)
{
	kfree(fc->fs_private);
}

constinit const struct fs_context_operations shmem_fs_context_ops = {
	.free = shmem_free_fc,
	.parse_param = shmem_parse_one,
	.parse_monolithic = shmem_parse_options,
	.get_tree = shmem_get_tree,
	.reconfigure = shmem_reconfigure,
};

constinit const struct inode_operations shmem_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = shmem_create,
	.link = shmem_link,
	.unlink = shmem_unlink,
	.symlink = shmem_symlink,
	.mkdir = shmem_mkdir,
	.rmdir = shmem_rmdir,
	.mknod = shmem_mknod,
	.rename = shmem_rename2,
	.setattr = shmem_setattr,
	.listxattr = shmem_listxattr,
	.tmpfile = shmem_tmpfile,
	.set_acl = simple_set_acl,
};

constinit const struct inode_operations shmem_special_inode_operations = {
	.setattr = shmem_setattr,
	.listxattr = shmem_listxattr,
	.set_acl = simple_set_acl,
};

constinit const struct inode_operations shmem_short_symlink_operations = {
	.get_link = simple_get_link,
	.listxattr = shmem_listxattr,
};

constinit const struct inode_operations shmem_symlink_inode_operations = {
	.get_link = shmem_get_link,
	.listxattr = shmem_listxattr,
};

struct file *__shmem_file_setup(struct vfsmount *mnt, const char *name, loff_t size, unsigned long flags,
				unsigned int i_flags)
{
	if (IS_ERR(mnt))
		return static_cast<struct file *>(static_cast<void *>(mnt));
	if (size < 0 || size > SHMEM_MAX_BYTES)
		return static_cast<struct file *>(ERR_PTR(-EINVAL));
	if (shmem_acct_size(flags, size))
		return static_cast<struct file *>(ERR_PTR(-ENOMEM));
	struct inode *inode = shmem_get_inode(mnt->mnt_sb, nullptr, S_IFREG | 0777, 0, flags);
	if (unlikely(!inode)) {
		shmem_unacct_size(flags, size);
		return static_cast<struct file *>(ERR_PTR(-ENOSPC));
	}
	inode->i_flags |= i_flags;
	inode->i_size = size;
	clear_nlink(inode);
	struct file *res = alloc_file_pseudo(inode, mnt, name, O_RDWR, &shmem_file_operations);
	if (IS_ERR(res))
		iput(inode);
	return res;
}

} // namespace

extern "C" {

struct vfsmount *shm_mnt;

constinit const struct inode_operations shmem_inode_operations = {
	.setattr = shmem_setattr,
	.getattr = shmem_getattr,
	.listxattr = shmem_listxattr,
	.set_acl = simple_set_acl,
};

int shmem_init_fs_context(struct fs_context *fc)
{
	auto *ctx = static_cast<struct shmem_options *>(kzalloc(sizeof(struct shmem_options), GFP_KERNEL));
	if (!ctx)
		return -ENOMEM;
	ctx->mode = SHMEM_DEFAULT_MODE;
	ctx->uid = current_cred()->fsuid;
	ctx->gid = current_cred()->fsgid;
	fc->fs_private = ctx;
	fc->ops = &shmem_fs_context_ops;
	return 0;
}

constinit struct file_system_type shmem_fs_type = {
	.name = "tmpfs",
	.fs_flags = FSTYPE_USERNS_MOUNT,
	.init_fs_context = shmem_init_fs_context,
	.parameters = shmem_fs_parameters,
	.kill_sb = kill_litter_super,
};

struct file *shmem_kernel_file_setup(const char *name, loff_t size, unsigned long flags)
{
	return __shmem_file_setup(shm_mnt, name, size, flags, IFLAG_PRIVATE);
}

struct file *shmem_file_setup(const char *name, loff_t size, unsigned long flags)
{
	return __shmem_file_setup(shm_mnt, name, size, flags, 0);
}

struct file *shmem_file_setup_with_mnt(struct vfsmount *mnt, const char *name, loff_t size, unsigned long flags)
{
	return __shmem_file_setup(mnt, name, size, flags, 0);
}

int shmem_zero_setup(struct vm_area_struct *vma)
{
	loff_t size = loff_t(vma->vm_end - vma->vm_start);
	struct file *file = shmem_kernel_file_setup("dev/zero", size, vma->vm_flags);
	if (IS_ERR(file))
		return int(PTR_ERR(file));
	if (vma->vm_file)
		fput(vma->vm_file);
	vma->vm_file = file;
	vma->vm_ops = &shmem_vm_ops;
	return 0;
}

void __init shmem_init(void)
{
	shmem_inode_cachep = kmem_cache_create("shmem_inode_cache", sizeof(struct shmem_inode_info), 0, SLAB_PANIC,
					       shmem_init_inode);
	int error = register_filesystem(&shmem_fs_type);
	if (error) {
		pr_err("Could not register tmpfs\n");
		goto out;
	}
	shm_mnt = kern_mount(&shmem_fs_type);
	if (IS_ERR(shm_mnt)) {
		error = int(PTR_ERR(shm_mnt));
		pr_err("Could not kern_mount tmpfs\n");
		unregister_filesystem(&shmem_fs_type);
		goto out;
	}
	return;
out:
	kmem_cache_destroy(shmem_inode_cachep);
	shm_mnt = static_cast<struct vfsmount *>(ERR_PTR(error));
}

} // extern "C"

EXPORT_SYMBOL(shmem_file_setup);
EXPORT_SYMBOL(shmem_zero_setup);
