// ramfs: files and directories that live only in the inode and dentry
// caches and the page cache, never written back nor reclaimed.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct fs_context;
struct inode;
struct super_block;
struct file_system_type;

#define RAMFS_MAGIC 0x858458f6
#define RAMFS_DEFAULT_MODE 0755

__BEGIN_DECLS
extern struct file_system_type ramfs_fs_type;
extern const struct file_operations ramfs_file_operations;
extern const struct inode_operations ramfs_file_inode_operations;
// A mount context set up for ramfs (root mode 0755); 0 or -ENOMEM.
int ramfs_init_fs_context(struct fs_context *fc);
// A new ramfs inode under dir (NULL for the root), or NULL.
struct inode *ramfs_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode, dev_t dev);
void ramfs_kill_sb(struct super_block *sb);
__END_DECLS
