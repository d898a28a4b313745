// Extended attributes: the handlers a file system registers per name
// prefix, the generic layer the calls and file systems go through, and
// the in-memory attribute lists of pseudo file systems.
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
#define XATTR_SYSTEM_PREFIX "system."
#define XATTR_TRUSTED_PREFIX "trusted."
#define XATTR_USER_PREFIX "user."
#define XATTR_NAME_POSIX_ACL_ACCESS "system.posix_acl_access"
#define XATTR_NAME_POSIX_ACL_DEFAULT "system.posix_acl_default"

// The largest value and name list a call moves.
#define XATTR_SIZE_MAX 65536
#define XATTR_LIST_MAX 65536
#define XATTR_NAME_MAX 255

// One name space of a file system: a full name (name) or a prefix
// (prefix); list says whether a listing shows a full name.
struct xattr_handler {
	const char *name;
	const char *prefix;
	int flags;
	bool (*list)(struct dentry *dentry);
	int (*get)(const struct xattr_handler *handler, struct dentry *dentry, struct inode *inode, const char *name,
		   void *buffer, size_t size);
	int (*set)(const struct xattr_handler *handler, struct user_namespace *mnt_userns, struct dentry *dentry,
		   struct inode *inode, const char *name, const void *buffer, size_t size, int flags);
};

// An attribute a security module gives a new inode, for the file system
// to store (a list ends at the first record without a value).
struct xattr {
	const char *name;
	void *value;
	size_t value_len;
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

inline void simple_xattrs_init(struct simple_xattrs *xattrs)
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
int simple_xattr_set(struct simple_xattrs *xattrs, const char *name, const void *value, size_t size, int flags,
		     ssize_t *removed_size);
// The names, each NUL-terminated, into buffer (NULL: the size needed).
ssize_t simple_xattr_list(struct inode *inode, struct simple_xattrs *xattrs, char *buffer, size_t size);

// A record holding a copy of the value (its name is the caller's to
// set); NULL when out of memory.
struct simple_xattr *simple_xattr_alloc(const void *value, size_t size);
void simple_xattr_list_add(struct simple_xattrs *xattrs, struct simple_xattr *nw);

// 0 when a handler of the inode's super block serves the prefix.
int xattr_supported_namespace(struct inode *inode, const char *prefix);

// The checked operations: name-space rules and permission, the security
// hooks, delegations broken (set and remove run under the inode's lock).
int vfs_setxattr(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name, const void *value,
		 size_t size, int flags);
ssize_t vfs_getxattr(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name, void *value,
		     size_t size);
ssize_t vfs_listxattr(struct dentry *dentry, char *list, size_t size);
int vfs_removexattr(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name);
// The parts of set and remove that run with the inode locked; a
// delegation to wait for leaves its inode held in *delegated_inode.
int __vfs_setxattr_locked(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name, const void *value,
			  size_t size, int flags, struct inode **delegated_inode);
int __vfs_removexattr_locked(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name,
			     struct inode **delegated_inode);
// A set without permission checks, with the security module's fallback
// for "security." names and the change notification.
int __vfs_setxattr_noperm(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name, const void *value,
			  size_t size, int flags);
// Handler dispatch only.
int __vfs_setxattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct inode *inode, const char *name,
		   const void *value, size_t size, int flags);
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
// The full names of the super block's full-name handlers.
ssize_t generic_listxattr(struct dentry *dentry, char *buffer, size_t buffer_size);
__END_DECLS
