// kernfs superblocks: one per (root, namespace tag), shared by every mount
// of that pair, each listed on its root so that change notification finds
// the inodes to report on; the dentry of a node on a superblock; file
// handles for export; the object caches made at boot.
#include "kernfs-internal.h"

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/exportfs.h>
#include <ovrin/fs_context.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include <asm/memory.h>

extern "C" {
constinit struct kmem_cache *kernfs_node_cache = nullptr;
constinit struct kmem_cache *kernfs_iattrs_cache = nullptr;
}

namespace {

int kernfs_sop_show_options(struct seq_file *sf, struct dentry *dentry)
{
	struct kernfs_root *root = kernfs_root_of(kernfs_dentry_node(dentry));
	struct kernfs_syscall_ops *scops = root->syscall_ops;
	if (scops && scops->show_options)
		return scops->show_options(sf, root);
	return 0;
}

int kernfs_sop_show_path(struct seq_file *sf, struct dentry *dentry)
{
	struct kernfs_node *node = kernfs_dentry_node(dentry);
	struct kernfs_root *root = kernfs_root_of(node);
	struct kernfs_syscall_ops *scops = root->syscall_ops;
	if (scops && scops->show_path)
		return scops->show_path(sf, node, root);
	seq_dentry(sf, dentry, " \t\n\\");
	return 0;
}

int kernfs_encode_fh(struct inode *inode, u32 *fh, int *max_len, struct inode *)
{
	auto *kn = static_cast<struct kernfs_node *>(inode->i_private);
	if (*max_len < 2) {
		*max_len = 2;
		return FILEID_INVALID;
	}
	*max_len = 2;
	fh[0] = u32(kn->id);
	fh[1] = u32(kn->id >> 32);
	return FILEID_KERNFS;
}

struct dentry *kernfs_fh_to(struct super_block *sb, struct fid *fid, int fh_len, int fh_type, bool get_parent)
{
	if (fh_len < 2)
		return nullptr;
	u64 id;
	switch (fh_type) {
	case FILEID_KERNFS:
	case FILEID_INO32_GEN:
	case FILEID_INO32_GEN_PARENT:
		// The same two words, inode number then generation.
		id = (u64(fid->i32.gen) << 32) | fid->i32.ino;
		break;
	default:
		return nullptr;
	}

	struct kernfs_node *kn = kernfs_find_and_get_node_by_id(kernfs_info(sb)->root, id);
	if (!kn)
		return static_cast<struct dentry *>(ERR_PTR(-ESTALE));
	if (get_parent) {
		struct kernfs_node *parent = kernfs_get_parent(kn);
		kernfs_put(kn);
		kn = parent;
		if (!kn)
			return static_cast<struct dentry *>(ERR_PTR(-ESTALE));
	}
	struct inode *inode = kernfs_get_inode(sb, kn);
	kernfs_put(kn);
	if (!inode)
		return static_cast<struct dentry *>(ERR_PTR(-ESTALE));
	return d_obtain_alias(inode);
}

struct dentry *kernfs_fh_to_dentry(struct super_block *sb, struct fid *fid, int fh_len, int fh_type)
{
	return kernfs_fh_to(sb, fid, fh_len, fh_type, false);
}

struct dentry *kernfs_fh_to_parent(struct super_block *sb, struct fid *fid, int fh_len, int fh_type)
{
	return kernfs_fh_to(sb, fid, fh_len, fh_type, true);
}

struct dentry *kernfs_get_parent_dentry(struct dentry *child)
{
	struct kernfs_node *kn = kernfs_dentry_node(child);
	return d_obtain_alias(kernfs_get_inode(child->d_sb, kn->parent));
}

// The node below parent on the way from parent down to child.
struct kernfs_node *find_next_ancestor(struct kernfs_node *child, struct kernfs_node *parent)
{
	if (child == parent) {
		printk_once(KERN_CRIT "BUG in find_next_ancestor: called with parent == child");
		return nullptr;
	}
	while (child->parent != parent) {
		if (!child->parent)
			return nullptr;
		child = child->parent;
	}
	return child;
}

int kernfs_fill_super(struct super_block *sb, struct kernfs_fs_context *kfc)
{
	struct kernfs_super_info *info = kernfs_info(sb);
	info->sb = sb;
	// Neither programs nor device nodes ever work on kernfs.
	sb->s_iflags |= SBI_NOEXEC | SBI_NODEV;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = kfc->magic;
	sb->s_op = &kernfs_sops;
	sb->s_xattr = kernfs_xattr_handlers;
	if (info->root->flags & KERNFS_ROOT_SUPPORT_EXPORTOP)
		sb->s_export_op = &kernfs_export_ops;
	sb->s_time_gran = 1;
	// Inodes and dentries are cheap to rebuild from the tree.
	sb->s_shrink.seeks = 0;

	struct inode *inode;
	{
		ovrin::mutex_guard guard(kernfs_mutex);
		inode = kernfs_get_inode(sb, info->root->kn);
	}
	if (!inode) {
		pr_debug("kernfs: could not get root inode\n");
		return -ENOMEM;
	}
	struct dentry *root = d_make_root(inode);
	if (!root) {
		pr_debug("%s: could not get root dentry!\n", __func__);
		return -ENOMEM;
	}
	sb->s_root = root;
	sb->s_d_op = &kernfs_dops;
	return 0;
}

int kernfs_test_super(struct super_block *sb, struct fs_context *fc)
{
	struct kernfs_super_info *sb_info = kernfs_info(sb);
	auto *info = static_cast<struct kernfs_super_info *>(fc->s_fs_info);
	return sb_info->root == info->root && sb_info->ns == info->ns;
}

int kernfs_set_super(struct super_block *sb, struct fs_context *fc)
{
	// The namespace reference goes over to the new superblock.
	static_cast<struct kernfs_fs_context *>(fc->fs_private)->ns_tag = nullptr;
	return set_anon_super_fc(sb, fc);
}

} // namespace

extern "C" {

constinit const struct super_operations kernfs_sops = {
	.drop_inode = generic_delete_inode,
	.evict_inode = kernfs_evict_inode,
	.statfs = simple_statfs,
	.show_options = kernfs_sop_show_options,
	.show_path = kernfs_sop_show_path,
};

constinit const struct export_operations kernfs_export_ops = {
	.encode_fh = kernfs_encode_fh,
	.fh_to_dentry = kernfs_fh_to_dentry,
	.fh_to_parent = kernfs_fh_to_parent,
	.get_parent = kernfs_get_parent_dentry,
};

} // extern "C"

extern "C" struct kernfs_root *kernfs_root_from_sb(struct super_block *sb)
{
	if (sb->s_op == &kernfs_sops)
		return kernfs_info(sb)->root;
	return nullptr;
}

extern "C" const void *kernfs_super_ns(struct super_block *sb)
{
	return kernfs_info(sb)->ns;
}

extern "C" struct dentry *kernfs_node_dentry(struct kernfs_node *kn, struct super_block *sb)
{
	struct dentry *dentry = dget(sb->s_root);
	if (!kn->parent)
		return dentry;

	struct kernfs_node *knparent = find_next_ancestor(kn, nullptr);
	if (WARN_ON(!knparent)) {
		dput(dentry);
		return static_cast<struct dentry *>(ERR_PTR(-EINVAL));
	}
	do {
		struct kernfs_node *kntmp = find_next_ancestor(kn, knparent);
		if (WARN_ON(!kntmp)) {
			dput(dentry);
			return static_cast<struct dentry *>(ERR_PTR(-EINVAL));
		}
		struct dentry *dtmp = lookup_positive_unlocked(kntmp->name, dentry, int(strlen(kntmp->name)));
		dput(dentry);
		if (IS_ERR(dtmp))
			return dtmp;
		knparent = kntmp;
		dentry = dtmp;
	} while (knparent != kn);
	return dentry;
}

extern "C" int kernfs_get_tree(struct fs_context *fc)
{
	auto *kfc = static_cast<struct kernfs_fs_context *>(fc->fs_private);
	auto *info = static_cast<struct kernfs_super_info *>(kzalloc(sizeof(struct kernfs_super_info), GFP_KERNEL));
	if (!info)
		return -ENOMEM;
	info->root = kfc->root;
	info->ns = kfc->ns_tag;
	INIT_LIST_HEAD(&info->node);

	fc->s_fs_info = info;
	struct super_block *sb = sget_fc(fc, kernfs_test_super, kernfs_set_super);
	if (IS_ERR(sb))
		return int(PTR_ERR(sb));

	if (!sb->s_root) {
		kfc->new_sb_created = true;
		int error = kernfs_fill_super(sb, kfc);
		if (error) {
			deactivate_locked_super(sb);
			return error;
		}
		sb->s_flags |= SBF_ACTIVE;
		ovrin::mutex_guard guard(kernfs_mutex);
		struct kernfs_super_info *sb_info = kernfs_info(sb);
		list_add(&sb_info->node, &sb_info->root->supers);
	}
	fc->root = dget(sb->s_root);
	return 0;
}

extern "C" void kernfs_free_fs_context(struct fs_context *fc)
{
	// The record a reused superblock did not take.
	kfree(fc->s_fs_info);
	fc->s_fs_info = nullptr;
}

extern "C" void kernfs_kill_sb(struct super_block *sb)
{
	struct kernfs_super_info *info = kernfs_info(sb);
	{
		// Notification and id look-ups stop using the superblock.
		ovrin::mutex_guard guard(kernfs_mutex);
		list_del(&info->node);
	}
	kill_anon_super(sb);
	kfree(info);
}

extern "C" void kernfs_init(void)
{
	kernfs_node_cache = kmem_cache_create("kernfs_node_cache", sizeof(struct kernfs_node), 0, SLAB_PANIC, nullptr);
	kernfs_iattrs_cache =
		kmem_cache_create("kernfs_iattrs_cache", sizeof(struct kernfs_iattrs), 0, SLAB_PANIC, nullptr);
}
