// Directory entries: the name cache of the file namespace.
//
// The dentry cache is not built yet: a dentry carries the fields its
// present users read, and the calls on dentries are stood in for
// (stubs/README.md).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/lockref.h>
#include <ovrin/types.h>

struct inode;
struct super_block;
struct vfsmount;
struct dentry;

struct qstr {
	u32 hash;
	u32 len;
	const unsigned char *name;
};

#define QSTR_INIT(n, l) {0, (l), (const unsigned char *)(n)}

// Dentry flags: the dentry is not known to be reachable from the root;
// its parent directory has a mark that wants events on its children.
#define DCACHE_DISCONNECTED 0x00000020U
#define DCACHE_FSNOTIFY_PARENT_WATCHED 0x00004000U

// Lookup flags a revalidation sees: the walk holds no references.
#define LOOKUP_RCU 0x0040U

struct dentry_operations {
	int (*d_revalidate)(struct dentry *dentry, unsigned int flags);
	int (*d_delete)(const struct dentry *dentry);
};

struct dentry {
	unsigned int d_flags;
	struct dentry *d_parent; // the root is its own parent
	struct qstr d_name;
	struct inode *d_inode;
	struct lockref d_lockref;
	const struct dentry_operations *d_op;
	struct super_block *d_sb;
	void *d_fsdata;
	// Place among the parent's children, the children, and the link in the
	// inode's list of names.
	struct list_head d_child;
	struct list_head d_subdirs;
	struct hlist_node d_alias;
	bool d_hashed;
};

struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};

// A stable copy of a dentry's name for a reader that drops its locks.
struct name_snapshot {
	struct qstr name;
	unsigned char inline_name[40];
};

static inline struct inode *d_inode(const struct dentry *dentry)
{
	return dentry->d_inode;
}

static inline bool d_really_is_negative(const struct dentry *dentry)
{
	return dentry->d_inode == nullptr;
}

static inline bool IS_ROOT(const struct dentry *dentry)
{
	return dentry == dentry->d_parent;
}

static inline bool d_unhashed(const struct dentry *dentry)
{
	return !dentry->d_hashed;
}

// Unhashed but still part of the tree: the name was removed.
static inline bool d_unlinked(const struct dentry *dentry)
{
	return d_unhashed(dentry) && !IS_ROOT(dentry);
}

static inline struct dentry *dget_dlock(struct dentry *dentry)
{
	if (dentry)
		dentry->d_lockref.count++;
	return dentry;
}

static inline struct dentry *dget(struct dentry *dentry)
{
	return dget_dlock(dentry);
}

__BEGIN_DECLS
void dput(struct dentry *dentry);
// The parent with a reference.
struct dentry *dget_parent(struct dentry *dentry);
// The root dentry of a new superblock over its root inode (the inode's
// reference goes to it; on failure it is dropped).  NULL without memory.
struct dentry *d_make_root(struct inode *root_inode);
// Joins a looked-up dentry to its inode (NULL leaves it negative).
struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry);
// A dentry for an inode found by a file handle; -ESTALE for NULL.
struct dentry *d_obtain_alias(struct inode *inode);
// Any dentry of the inode, with a reference, or NULL.
struct dentry *d_find_any_alias(struct inode *inode);
void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op);
// An existing positive child of that name, referenced, or an error pointer.
struct dentry *lookup_positive_unlocked(const char *name, struct dentry *base, int len);
struct dentry *lookup_one_len(const char *name, struct dentry *base, int len);
struct dentry *lookup_one_len_unlocked(const char *name, struct dentry *base, int len);
void take_dentry_name_snapshot(struct name_snapshot *name, struct dentry *dentry);
void release_dentry_name_snapshot(struct name_snapshot *name);
__END_DECLS
