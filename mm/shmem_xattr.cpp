// The attributes a security module gives a new tmpfs inode, stored in the
// inode's in-memory list under the "security." prefix.
#include "shmem_internal.h"
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/shmem.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/xattr.h>

extern "C" int shmem_initxattrs(struct inode *inode, const struct xattr *xattr_array, void *)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	constexpr size_t prefix_len = sizeof(XATTR_SECURITY_PREFIX) - 1;
	for (const struct xattr *xattr = xattr_array; xattr->value; xattr++) {
		struct simple_xattr *nw = simple_xattr_alloc(xattr->value, xattr->value_len);
		if (!nw)
			return -ENOMEM;
		size_t len = strlen(xattr->name) + 1;
		nw->name = static_cast<char *>(kmalloc(prefix_len + len, GFP_KERNEL));
		if (!nw->name) {
			kvfree(nw);
			return -ENOMEM;
		}
		memcpy(nw->name, XATTR_SECURITY_PREFIX, prefix_len);
		memcpy(nw->name + prefix_len, xattr->name, len);
		simple_xattr_list_add(&info->xattrs, nw);
	}
	return 0;
}
