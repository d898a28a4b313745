// Directory entries: the name cache of the file namespace, and the open
// file that names one.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/errseq.h>
#include <ovrin/fs.h>
#include <ovrin/spinlock.h>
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
	spinlock_t f_lock;
	// FMODE_* bits: how the file was opened.
	unsigned int f_mode;
	unsigned int f_flags;
	// The pages of the file, and the areas that map them.
	struct address_space *f_mapping;
	struct file_ra_state f_ra;
	// The writeback error this open file reported last.
	errseq_t f_wb_err;
	atomic_long_t f_count;
	const struct cred *f_cred; // the opener's credentials
};

// One more reference on an open file (fput drops it).
static inline struct file *get_file(struct file *f)
{
	atomic_long_inc(&f->f_count);
	return f;
}

static inline struct inode *file_inode(const struct file *f)
{
	return f->f_inode;
}
