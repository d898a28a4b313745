// Directory entries: the name cache of the file namespace.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/types.h>

struct qstr {
	u32 hash;
	u32 len;
	const unsigned char *name;
};

struct dentry {
	unsigned int d_flags;
	struct dentry *d_parent; // the root is its own parent
	struct qstr d_name;
	struct inode *d_inode;
};

struct vfsmount;

struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};

struct address_space;
struct file_operations;
struct cred;

struct file {
	struct path f_path;
	struct inode *f_inode;
	const struct file_operations *f_op;
	// FMODE_* bits: how the file was opened.
	unsigned int f_mode;
	// The pages of the file, and the areas that map them.
	struct address_space *f_mapping;
	atomic_long_t f_count;
	const struct cred *f_cred; // the opener's credentials
};

// One more reference on an open file (fput drops it).
static inline struct file *get_file(struct file *f)
{
	atomic_long_inc(&f->f_count);
	return f;
}
