// ramfs: the simplest page-cache file system.  Every object is an inode,
// a dentry pinned in the cache and, for files, page-cache pages that are
// never written back nor reclaimed; nothing limits its size.  Its one
// option is the root directory's mode; any other is ignored, so that it
// can stand where a size-limited file system was asked for.
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/init.h>
#include <ovrin/libfs.h>
#include <ovrin/mm_struct.h>
#include <ovrin/namei.h>
#include <ovrin/pagemap.h>
#include <ovrin/ramfs.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/splice.h>
#include <ovrin/string.h>
#include <ovrin/writeback.h>

namespace {

struct ramfs_mount_opts {
	umode_t mode;
};

struct ramfs_fs_info {
	struct ramfs_mount_opts mount_opts;
};

enum ramfs_param { Opt_mode };

constinit const struct fs_parameter_spec ramfs_fs_parameters[] = {
	fsparam_u32oct("mode", Opt_mode),
	{},
};

constinit const struct address_space_operations ramfs_aops = {
	.readpage = simple_readpage,
	.set_page_dirty = __set_page_dirty_no_writeback,
	.write_begin = simple_write_begin,
	.write_end = simple_write_end,
};

int ramfs_show_options(struct seq_file *m, struct dentry *root)
{
	auto *fsi = static_cast<struct ramfs_fs_info *>(root->d_sb->s_fs_info);
	if (fsi->mount_opts.mode != RAMFS_DEFAULT_MODE)
		seq_printf(m, ",mode=%o", fsi->mount_opts.mode);
	return 0;
}

constinit const struct super_operations ramfs_ops = {
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
	.show_options = ramfs_show_options,
};

void set_dir_times(struct inode *dir)
{
	dir->i_mtime = dir->i_ctime = current_time(dir);
}

int ramfs_mknod(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	struct inode *inode = ramfs_get_inode(dir->i_sb, dir, mode, dev);
	if (!inode)
		return -ENOSPC;
	d_instantiate(dentry, inode);
	// The extra reference keeps the entry: the cache is all there is.
	dget(dentry);
	set_dir_times(dir);
	return 0;
}

int ramfs_mkdir(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	int retval = ramfs_mknod(mnt_userns, dir, dentry, umode_t(mode | S_IFDIR), 0);
	if (!retval)
		inc_nlink(dir);
	return retval;
}

int ramfs_create(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode, bool)
{
	return ramfs_mknod(mnt_userns, dir, dentry, umode_t(mode | S_IFREG), 0);
}

int ramfs_symlink(struct user_namespace *, struct inode *dir, struct dentry *dentry, const char *symname)
{
	struct inode *inode = ramfs_get_inode(dir->i_sb, dir, S_IFLNK | S_IRWXUGO, 0);
	if (!inode)
		return -ENOSPC;
	int error = page_symlink(inode, symname, int(strlen(symname)) + 1);
	if (error) {
		iput(inode);
		return error;
	}
	d_instantiate(dentry, inode);
	dget(dentry);
	set_dir_times(dir);
	return 0;
}

constinit const struct inode_operations ramfs_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = ramfs_create,
	.link = simple_link,
	.unlink = simple_unlink,
	.symlink = ramfs_symlink,
	.mkdir = ramfs_mkdir,
	.rmdir = simple_rmdir,
	.mknod = ramfs_mknod,
	.rename = simple_rename,
};

unsigned long ramfs_mmu_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
					  unsigned long flags)
{
	return current->mm->get_unmapped_area(file, addr, len, pgoff, flags);
}

int ramfs_fill_super(struct super_block *sb, struct fs_context *)
{
	auto *fsi = static_cast<struct ramfs_fs_info *>(sb->s_fs_info);
	sb->s_maxbytes = MAX_LFS_FILESIZE;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = RAMFS_MAGIC;
	sb->s_op = &ramfs_ops;
	sb->s_time_gran = 1;
	struct inode *inode = ramfs_get_inode(sb, nullptr, umode_t(S_IFDIR | fsi->mount_opts.mode), 0);
	sb->s_root = d_make_root(inode);
	return sb->s_root ? 0 : -ENOMEM;
}

int ramfs_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, ramfs_fill_super);
}

int ramfs_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct fs_parse_result result;
	auto *fsi = static_cast<struct ramfs_fs_info *>(fc->s_fs_info);
	int opt = fs_parse(fc, ramfs_fs_parameters, param, &result);
	if (opt == -ENOPARAM)
		return 0; // another file system's option: ignored
	if (opt < 0)
		return opt;
	if (opt == Opt_mode)
		fsi->mount_opts.mode = umode_t(result.uint_32 & S_IALLUGO);
	return 0;
}

void ramfs_free_fc(struct fs_context *fc)
{
	kfree(fc->s_fs_info);
}

constinit const struct fs_context_operations ramfs_context_ops = {
	.free = ramfs_free_fc,
	.parse_param = ramfs_parse_param,
	.get_tree = ramfs_get_tree,
};

int __init init_ramfs_fs()
{
	return register_filesystem(&ramfs_fs_type);
}
fs_initcall(init_ramfs_fs);

} // namespace

extern "C" {

constinit const struct inode_operations ramfs_file_inode_operations = {
	.setattr = simple_setattr,
	.getattr = simple_getattr,
};

constinit const struct file_operations ramfs_file_operations = {
	.llseek = generic_file_llseek,
	.read_iter = generic_file_read_iter,
	.write_iter = generic_file_write_iter,
	.mmap = generic_file_mmap,
	.fsync = noop_fsync,
	.get_unmapped_area = ramfs_mmu_get_unmapped_area,
	.splice_read = generic_file_splice_read,
	.splice_write = iter_file_splice_write,
};

struct inode *ramfs_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode, dev_t dev)
{
	struct inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	inode->i_ino = get_next_ino();
	inode_init_owner(nullptr, inode, dir, mode);
	inode->i_mapping->a_ops = &ramfs_aops;
	mapping_set_gfp_mask(inode->i_mapping, GFP_HIGHUSER);
	mapping_set_unevictable(inode->i_mapping);
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	switch (mode & S_IFMT) {
	case S_IFREG:
		inode->i_op = &ramfs_file_inode_operations;
		inode->i_fop = &ramfs_file_operations;
		break;
	case S_IFDIR:
		inode->i_op = &ramfs_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		// "." counts as a link.
		inc_nlink(inode);
		break;
	case S_IFLNK:
		inode->i_op = &page_symlink_inode_operations;
		inode_nohighmem(inode);
		break;
	default:
		init_special_inode(inode, mode, dev);
		break;
	}
	return inode;
}

int ramfs_init_fs_context(struct fs_context *fc)
{
	auto *fsi = static_cast<struct ramfs_fs_info *>(kzalloc(sizeof(struct ramfs_fs_info), GFP_KERNEL));
	if (!fsi)
		return -ENOMEM;
	fsi->mount_opts.mode = RAMFS_DEFAULT_MODE;
	fc->s_fs_info = fsi;
	fc->ops = &ramfs_context_ops;
	return 0;
}

void ramfs_kill_sb(struct super_block *sb)
{
	kfree(sb->s_fs_info);
	sb->s_fs_info = nullptr;
	kill_litter_super(sb);
}

constinit struct file_system_type ramfs_fs_type = {
	.name = "ramfs",
	.fs_flags = FSTYPE_USERNS_MOUNT,
	.init_fs_context = ramfs_init_fs_context,
	.parameters = ramfs_fs_parameters,
	.kill_sb = ramfs_kill_sb,
};

} // extern "C"
