// Extended attributes: the handlers a file system registers per name
// prefix, and the in-memory attribute lists of pseudo file systems.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

struct dentry;
struct inode;
struct user_namespace;

#define XATTR_CREATE 0x1
#define XATTR_REPLACE 0x2

#define XATTR_SECURITY_PREFIX "security."
#define XATTR_TRUSTED_PREFIX "trusted."
#define XATTR_USER_PREFIX "user."

// The largest value and name list a call moves.
#define XATTR_SIZE_MAX 65536
#define XATTR_LIST_MAX 65536
#define XATTR_NAME_MAX 255

struct xattr_handler {
	const char *name;
	const char *prefix;
	int flags;
	int (*get)(const struct xattr_handler *handler, struct dentry *dentry, struct inode *inode, const char *name,
		   void *buffer, size_t size);
	int (*set)(const struct xattr_handler *handler, struct user_namespace *mnt_userns, struct dentry *dentry,
		   struct inode *inode, const char *name, const void *buffer, size_t size, int flags);
};

// An inode's attributes kept in memory.
struct simple_xattrs {
	struct list_head head;
	spinlock_t lock;
};

struct simple_xattr {
	struct list_head list;
	char *name;
	size_t size;
	char value[];
};

static inline void simple_xattrs_init(struct simple_xattrs *xattrs)
{
	INIT_LIST_HEAD(&xattrs->head);
	spin_lock_init(&xattrs->lock);
}

__BEGIN_DECLS
// The handler's prefix followed by the name.
const char *xattr_full_name(const struct xattr_handler *handler, const char *name);

void simple_xattrs_free(struct simple_xattrs *xattrs);
// The value's size (copied when buffer is given), -ENODATA or -ERANGE.
int simple_xattr_get(struct simple_xattrs *xattrs, const char *name, void *buffer, size_t size);
// Sets (value), replaces or removes (value NULL) an attribute; the size of
// the value it replaced or removed goes to *removed_size (-1: none).  0,
// -EEXIST, -ENODATA or -ENOMEM.
int simple_xattr_set(struct simple_xattrs *xattrs, const char *name, const void *value, size_t size,
		     int flags, ssize_t *removed_size);
// The names, each NUL-terminated, into buffer (NULL: the size needed).
ssize_t simple_xattr_list(struct inode *inode, struct simple_xattrs *xattrs, char *buffer, size_t size);

// An inode's attribute by full name, without permission checks: its size
// (copied when value is given), -ENODATA, -ERANGE or -EOPNOTSUPP.
int __vfs_getxattr(struct dentry *dentry, struct inode *inode, const char *name, void *value, size_t size);
// Removes an attribute without permission checks: 0, -ENODATA or
// -EOPNOTSUPP.
int __vfs_removexattr(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name);
// Reads an attribute into *xattr_value, (re)allocated to fit (the caller
// frees it): the size or a negative errno.
ssize_t vfs_getxattr_alloc(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name,
			   char **xattr_value, size_t size, gfp_t flags);
__END_DECLS
