// Stand-in for the root file system (ramfs) until it is built: "rootfs"
// mounts a bare root directory in which nothing exists and nothing can be
// created.  One superblock per mount, torn down with its dentries.
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>

namespace {

constexpr unsigned long rootfs_magic = 0x858458f6;

constinit const struct super_operations rootfs_ops = {
	.statfs = simple_statfs,
};

int rootfs_fill_super(struct super_block *sb, struct fs_context *)
{
	sb->s_blocksize = 4096;
	sb->s_blocksize_bits = 12;
	sb->s_magic = rootfs_magic;
	sb->s_op = &rootfs_ops;
	sb->s_time_gran = 1;
	struct inode *inode = new_inode(sb);
	if (!inode)
		return -ENOMEM;
	inode->i_ino = get_next_ino();
	inode->i_mode = S_IFDIR | 0755;
	make_empty_dir_inode(inode);
	sb->s_root = d_make_root(inode);
	return sb->s_root ? 0 : -ENOMEM;
}

int rootfs_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, rootfs_fill_super);
}

constinit const struct fs_context_operations rootfs_context_ops = {
	.get_tree = rootfs_get_tree,
};

int rootfs_init_fs_context(struct fs_context *fc)
{
	fc->ops = &rootfs_context_ops;
	return 0;
}

} // namespace

extern "C" {
constinit struct file_system_type rootfs_fs_type = {
	.name = "rootfs",
	.init_fs_context = rootfs_init_fs_context,
	.kill_sb = kill_litter_super,
};

void init_rootfs(void)
{
	register_filesystem(&rootfs_fs_type);
}
}
