// Directory entries: the name cache of the file namespace.
#pragma once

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

struct cred;

struct file {
	struct path f_path;
	struct inode *f_inode;
	const struct cred *f_cred; // the opener's credentials
};
