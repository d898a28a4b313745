// "tfs": a small test-only file system over a fixed tree (directories, a
// file, a symbolic link, a device node, a name longer than the inline
// limit), made through the real type registry, mount contexts, superblocks
// and the inode and dentry caches.  Its inodes come from iget_locked by
// number; its option "key" picks a keyed superblock, "shared" a single
// one, anything else makes an independent superblock.
#pragma once

#include "ovtest.h"

#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/mount.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace tfs {

struct node {
	unsigned long ino;
	unsigned long parent;
	const char *name;
	umode_t mode;
	dev_t rdev;
	const char *link;
};

inline constexpr const char *long_name = "a-name-of-more-than-thirty-nine-characters-that-lives-apart";

inline constexpr node tree[] = {
	{1, 1, "", S_IFDIR | 0755, 0, nullptr},	       {2, 1, "dir", S_IFDIR | 0755, 0, nullptr},
	{3, 2, "file", S_IFREG | 0644, 0, nullptr},    {4, 2, "sub", S_IFDIR | 0700, 0, nullptr},
	{5, 1, "link", S_IFLNK | 0777, 0, "dir/file"}, {6, 1, "null", S_IFCHR | 0666, (1 << 20) | 3, nullptr},
	{7, 2, long_name, S_IFREG | 0600, 0, nullptr},
};

// What the tests look at: the state of the last inode evicted.
struct stats {
	unsigned long evicted_ino;
	unsigned long state_at_evict;
	unsigned long state_after_clear;
	int evictions;
	int lookups;
};
inline stats seen;

enum { OPT_KEY, OPT_SHARED, OPT_MODE, OPT_VERBOSE };

inline constexpr struct fs_parameter_spec params[] = {
	fsparam_u32("key", OPT_KEY),
	fsparam_flag("shared", OPT_SHARED),
	fsparam_u32oct("mode", OPT_MODE),
	fsparam_flag_no("verbose", OPT_VERBOSE),
	{},
};

struct options {
	unsigned int key;
	bool keyed;
	bool shared;
	bool verbose;
};

inline const node *find(unsigned long ino)
{
	for (const node &n : tree)
		if (n.ino == ino)
			return &n;
	return nullptr;
}

struct inode *get_inode(struct super_block *sb, const node *n);

inline struct dentry *lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	seen.lookups++;
	for (const node &n : tree) {
		if (n.ino == 1 || n.parent != dir->i_ino)
			continue;
		if (strlen(n.name) == dentry->d_name.len && !memcmp(n.name, dentry->d_name.name, dentry->d_name.len))
			return d_splice_alias(get_inode(dir->i_sb, &n), dentry);
	}
	return d_splice_alias(nullptr, dentry);
}

inline const char *get_link(struct dentry *, struct inode *inode, struct delayed_call *)
{
	return find(inode->i_ino)->link;
}

inline constexpr struct inode_operations dir_iops = {.lookup = lookup};
inline constexpr struct inode_operations link_iops = {.get_link = get_link};
inline constexpr struct inode_operations file_iops = {};

inline struct inode *get_inode(struct super_block *sb, const node *n)
{
	struct inode *inode = iget_locked(sb, n->ino);
	if (!inode || !(inode->i_state & I_NEW))
		return inode;
	inode->i_mode = n->mode;
	inode->i_rdev = n->rdev;
	if (S_ISDIR(n->mode)) {
		inode->i_op = &dir_iops;
		set_nlink(inode, 2);
	} else if (S_ISLNK(n->mode)) {
		inode->i_op = &link_iops;
	} else {
		inode->i_op = &file_iops;
	}
	unlock_new_inode(inode);
	return inode;
}

inline void evict_inode(struct inode *inode)
{
	seen.evicted_ino = inode->i_ino;
	seen.state_at_evict = inode->i_state;
	seen.evictions++;
	truncate_inode_pages_final(&inode->i_data);
	clear_inode(inode);
	seen.state_after_clear = inode->i_state;
}

inline constexpr struct super_operations sops = {
	.evict_inode = evict_inode,
	.statfs = simple_statfs,
};

inline int fill_super(struct super_block *sb, struct fs_context *)
{
	sb->s_op = &sops;
	sb->s_magic = 0x74667321;
	sb->s_blocksize = 4096;
	sb->s_blocksize_bits = 12;
	sb->s_root = d_make_root(get_inode(sb, &tree[0]));
	return sb->s_root ? 0 : -ENOMEM;
}

inline int parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct fs_parse_result result;
	auto *opts = static_cast<options *>(fc->fs_private);
	int opt = fs_parse(fc, params, param, &result);
	if (opt < 0)
		return opt;
	switch (opt) {
	case OPT_KEY:
		opts->key = result.uint_32;
		opts->keyed = true;
		break;
	case OPT_SHARED:
		opts->shared = true;
		break;
	case OPT_VERBOSE:
		opts->verbose = result.boolean;
		break;
	}
	return 0;
}

// Keys live here so that a superblock can point at its own.
inline unsigned int keys[16];

inline int get_tree(struct fs_context *fc)
{
	auto *opts = static_cast<options *>(fc->fs_private);
	if (opts->keyed)
		return get_tree_keyed(fc, fill_super, &keys[opts->key % 16]);
	if (opts->shared)
		return get_tree_single(fc, fill_super);
	return get_tree_nodev(fc, fill_super);
}

inline void free_fc(struct fs_context *fc)
{
	kfree(fc->fs_private);
}

inline constexpr struct fs_context_operations context_ops = {
	.free = free_fc,
	.parse_param = parse_param,
	.get_tree = get_tree,
};

inline int init_fs_context(struct fs_context *fc)
{
	fc->fs_private = kzalloc(sizeof(options), GFP_KERNEL);
	if (!fc->fs_private)
		return -ENOMEM;
	fc->ops = &context_ops;
	return 0;
}

inline struct file_system_type type = {
	.name = "tfs",
	.init_fs_context = init_fs_context,
	.parameters = params,
	.kill_sb = kill_anon_super,
};

// Registers the type for the length of a test.
struct registered {
	registered() { BUG_ON(register_filesystem(&type)); }
	~registered() { unregister_filesystem(&type); }
	registered(const registered &) = delete;
};

// A mount of tfs made with the given option text (may be NULL).
inline struct vfsmount *mount(const char *options = nullptr)
{
	char buf[64] = "";
	if (options)
		strscpy(buf, options, sizeof(buf));
	return vfs_kern_mount(&type, 0, "tfs-source", options ? buf : nullptr);
}

// A referenced dentry under parent, looked up through the caches.
inline struct dentry *walk(struct dentry *parent, const char *name)
{
	return lookup_one_len(name, parent, int(strlen(name)));
}

} // namespace tfs
