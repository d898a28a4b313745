// What the parts of kernfs share: the attribute block, the per-superblock
// record, the tree lock and the operation tables.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/fs.h>
#include <ovrin/kernfs.h>
#include <ovrin/limits.h>
#include <ovrin/mutex.h>
#include <ovrin/time64.h>
#include <ovrin/types.h>
#include <ovrin/xattr.h>

struct export_operations;
struct kmem_cache;

// Owner, times and extended attributes of a node, made on first need.
struct kernfs_iattrs {
	kuid_t ia_uid;
	kgid_t ia_gid;
	struct timespec64 ia_atime;
	struct timespec64 ia_mtime;
	struct timespec64 ia_ctime;
	struct simple_xattrs xattrs;
	atomic_t nr_user_xattrs;
	atomic_t user_xattr_size;
};

// One superblock showing a root in one namespace.
struct kernfs_super_info {
	struct super_block *sb;
	struct kernfs_root *root;
	const void *ns;
	struct list_head node;
};

// The node of a directory's tree entry.
inline struct kernfs_node *rb_to_kn(struct rb_node *rb)
{
	return rb_entry(rb, struct kernfs_node, rb);
}

// Added to active while a node is inactive: a drained inactive node holds
// exactly this.
#define KN_DEACTIVATED_BIAS (INT_MIN + 1)
static_assert(KN_DEACTIVATED_BIAS == int(0x80000001U), "deactivation bias");

// "user." attributes per node, and their total value size.
#define KERNFS_MAX_USER_XATTRS 128
#define KERNFS_USER_XATTR_SIZE_LIMIT (128 << 10)

__BEGIN_DECLS
extern struct mutex kernfs_mutex;
extern struct kmem_cache *kernfs_node_cache;
extern struct kmem_cache *kernfs_iattrs_cache;

extern const struct file_operations kernfs_dir_fops;
extern const struct file_operations kernfs_file_fops;
extern const struct inode_operations kernfs_dir_iops;
extern const struct inode_operations kernfs_iops;
extern const struct inode_operations kernfs_symlink_iops;
extern const struct dentry_operations kernfs_dops;
extern const struct super_operations kernfs_sops;
extern const struct xattr_handler *const kernfs_xattr_handlers[];
extern const struct export_operations kernfs_export_ops;

unsigned int kernfs_name_hash(const char *name, const void *ns);
struct kernfs_node *kernfs_new_node(struct kernfs_node *parent, const char *name, umode_t mode, kuid_t uid, kgid_t gid,
				    unsigned int flags);
struct kernfs_node *__kernfs_new_node(struct kernfs_root *root, struct kernfs_node *parent, const char *name,
				      umode_t mode, kuid_t uid, kgid_t gid, unsigned int flags);
int kernfs_add_one(struct kernfs_node *kn);
struct kernfs_node *kernfs_find_ns(struct kernfs_node *parent, const char *name, const void *ns);

// The open files of a node cut off after its active users drained.
void kernfs_drain_open_files(struct kernfs_node *kn);

// The node's attribute block, made (zeroed, owner root, times now) when
// alloc and there is none; NULL when there is none or no memory.
struct kernfs_iattrs *kernfs_iattrs(struct kernfs_node *kn, bool alloc);
int __kernfs_setattr(struct kernfs_node *kn, const struct iattr *iattr);
void kernfs_evict_inode(struct inode *inode);
int kernfs_iop_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask);
int kernfs_iop_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *iattr);
int kernfs_iop_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32 request_mask,
		       unsigned int query_flags);
ssize_t kernfs_iop_listxattr(struct dentry *dentry, char *buf, size_t size);
__END_DECLS

inline struct kernfs_root *kernfs_root_of(struct kernfs_node *kn)
{
	// A root's directory node has no parent; every other node's
	// directory root is its parent's.
	if (kn->parent)
		kn = kn->parent;
	return kn->dir.root;
}

inline struct kernfs_super_info *kernfs_info(struct super_block *sb)
{
	return static_cast<struct kernfs_super_info *>(sb->s_fs_info);
}

// The node behind a positive dentry of a kernfs superblock.
inline struct kernfs_node *kernfs_dentry_node(struct dentry *dentry)
{
	if (d_really_is_negative(dentry))
		return nullptr;
	return static_cast<struct kernfs_node *>(d_inode(dentry)->i_private);
}

inline bool kernfs_active(const struct kernfs_node *kn)
{
	return atomic_read(&kn->active) >= 0;
}
