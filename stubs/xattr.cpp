// Stand-in for the file namespace core's extended-attribute helpers until
// they are built: the handler prefixes, and the in-memory attribute lists
// of pseudo file systems (a plain list of name and value records).
#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/dcache.h>
#include <ovrin/xattr.h>

#include "xattr.h"

namespace {

struct simple_xattr *find(struct simple_xattrs *xattrs, const char *name)
{
	struct simple_xattr *xattr;
	list_for_each_entry(xattr, &xattrs->head, list)
		if (!strcmp(name, xattr->name))
			return xattr;
	return nullptr;
}

void free_xattr(struct simple_xattr *xattr)
{
	kfree(xattr->name);
	kfree(xattr);
}

} // namespace

extern "C" const char *xattr_full_name(const struct xattr_handler *handler, const char *name)
{
	// The suffix is the tail of the full name the caller looked up.
	size_t prefix_len = strlen(handler->prefix ? handler->prefix : handler->name);
	return name - prefix_len;
}

extern "C" void simple_xattrs_free(struct simple_xattrs *xattrs)
{
	struct simple_xattr *xattr, *next;
	list_for_each_entry_safe(xattr, next, &xattrs->head, list)
		free_xattr(xattr);
	INIT_LIST_HEAD(&xattrs->head);
}

extern "C" int simple_xattr_get(struct simple_xattrs *xattrs, const char *name, void *buffer, size_t size)
{
	ovrin::spin_lock_guard guard(xattrs->lock);
	struct simple_xattr *xattr = find(xattrs, name);
	if (!xattr)
		return -ENODATA;
	if (buffer) {
		if (size < xattr->size)
			return -ERANGE;
		memcpy(buffer, xattr->value, xattr->size);
	}
	return int(xattr->size);
}

extern "C" int simple_xattr_set(struct simple_xattrs *xattrs, const char *name, const void *value, size_t size,
				int flags, ssize_t *removed_size)
{
	if (removed_size)
		*removed_size = -1;
	struct simple_xattr *fresh = nullptr;
	if (value) {
		fresh = static_cast<struct simple_xattr *>(kmalloc(sizeof(*fresh) + size, GFP_KERNEL));
		if (!fresh)
			return -ENOMEM;
		fresh->name = kstrdup(name, GFP_KERNEL);
		if (!fresh->name) {
			kfree(fresh);
			return -ENOMEM;
		}
		fresh->size = size;
		memcpy(fresh->value, value, size);
	}

	struct simple_xattr *old;
	{
		ovrin::spin_lock_guard guard(xattrs->lock);
		old = find(xattrs, name);
		if (old && (flags & XATTR_CREATE)) {
			if (fresh)
				free_xattr(fresh);
			return -EEXIST;
		}
		if (!old && ((flags & XATTR_REPLACE) || !value)) {
			if (fresh)
				free_xattr(fresh);
			return -ENODATA;
		}
		if (old)
			list_del(&old->list);
		if (fresh)
			list_add_tail(&fresh->list, &xattrs->head);
	}
	if (old) {
		if (removed_size)
			*removed_size = ssize_t(old->size);
		free_xattr(old);
	}
	return 0;
}

extern "C" ssize_t simple_xattr_list(struct inode *, struct simple_xattrs *xattrs, char *buffer, size_t size)
{
	ssize_t total = 0;
	ovrin::spin_lock_guard guard(xattrs->lock);
	struct simple_xattr *xattr;
	list_for_each_entry(xattr, &xattrs->head, list) {
		size_t len = strlen(xattr->name) + 1;
		if (buffer) {
			if (size_t(total) + len > size)
				return -ERANGE;
			memcpy(buffer + total, xattr->name, len);
		}
		total += ssize_t(len);
	}
	return total;
}

// No file system stores attributes yet: the inodes' attributes are the
// ones a test put on them (a few, kept in a small table).
namespace {

constinit struct stub_inode_xattr {
	struct inode *inode;
	char name[32];
	u8 value[32];
	size_t size;
} inode_xattrs[4];

struct stub_inode_xattr *find_inode_xattr(struct inode *inode, const char *name)
{
	for (auto &x : inode_xattrs)
		if (x.inode && x.inode == inode && !strcmp(x.name, name))
			return &x;
	return nullptr;
}

} // namespace

extern "C" int stub_xattr_set(struct inode *inode, const char *name, const void *value, size_t size)
{
	struct stub_inode_xattr *x = find_inode_xattr(inode, name);
	if (!value) {
		if (x)
			x->inode = nullptr;
		return 0;
	}
	if (size > sizeof(x->value) || strlen(name) >= sizeof(x->name))
		return -ERANGE;
	for (auto &slot : inode_xattrs)
		if (!x && !slot.inode)
			x = &slot;
	if (!x)
		return -ENOSPC;
	x->inode = inode;
	strscpy(x->name, name, sizeof(x->name));
	memcpy(x->value, value, size);
	x->size = size;
	return 0;
}

extern "C" void stub_xattr_clear(void)
{
	for (auto &x : inode_xattrs)
		x.inode = nullptr;
}

extern "C" int __vfs_getxattr(struct dentry *, struct inode *inode, const char *name, void *value, size_t size)
{
	struct stub_inode_xattr *x = find_inode_xattr(inode, name);
	if (!x)
		return -ENODATA;
	if (value) {
		if (size < x->size)
			return -ERANGE;
		memcpy(value, x->value, x->size);
	}
	return int(x->size);
}

extern "C" int __vfs_removexattr(struct user_namespace *, struct dentry *dentry, const char *name)
{
	struct stub_inode_xattr *x = find_inode_xattr(dentry->d_inode, name);
	if (!x)
		return -ENODATA;
	x->inode = nullptr;
	return 0;
}

extern "C" ssize_t vfs_getxattr_alloc(struct user_namespace *, struct dentry *dentry, const char *name,
				      char **xattr_value, size_t, gfp_t flags)
{
	int size = __vfs_getxattr(dentry, dentry->d_inode, name, nullptr, 0);
	if (size < 0)
		return size;
	char *value = static_cast<char *>(krealloc(*xattr_value, size_t(size) + 1, flags));
	if (!value)
		return -ENOMEM;
	*xattr_value = value;
	return __vfs_getxattr(dentry, dentry->d_inode, name, value, size_t(size));
}
