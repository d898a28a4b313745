// Extended attributes: the twelve calls that set, get, list and remove
// them; the generic layer with the name-space rules, permission checks,
// security hooks, delegation breaking and change notification; the
// dispatch of a name to its super block's handler; and the in-memory
// attribute lists of pseudo file systems.
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/filelock.h>
#include <ovrin/fs.h>
#include <ovrin/fsnotify.h>
#include <ovrin/mm.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/posix_acl.h>
#include <ovrin/rwsem.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/xattr.h>
#include <uapi/ovrin/capability.h>

namespace {

constexpr size_t SECURITY_PREFIX_LEN = sizeof(XATTR_SECURITY_PREFIX) - 1;
constexpr size_t SYSTEM_PREFIX_LEN = sizeof(XATTR_SYSTEM_PREFIX) - 1;
constexpr size_t TRUSTED_PREFIX_LEN = sizeof(XATTR_TRUSTED_PREFIX) - 1;
constexpr size_t USER_PREFIX_LEN = sizeof(XATTR_USER_PREFIX) - 1;

// An owner of -1 maps to no user anywhere.
bool ids_valid(const struct inode *inode)
{
	return inode->i_uid.val != u32(-1) && inode->i_gid.val != u32(-1);
}

bool starts_with(const char *name, const char *prefix, size_t len)
{
	return !strncmp(name, prefix, len);
}

const char *handler_prefix(const struct xattr_handler *h)
{
	return h->prefix ? h->prefix : h->name;
}

// The suffix after a matching prefix, or nullptr.
const char *strcmp_prefix(const char *a, const char *a_prefix)
{
	while (*a_prefix && *a == *a_prefix) {
		a++;
		a_prefix++;
	}
	return *a_prefix ? nullptr : a;
}

// The handler of the name and, in *name, what it is given.
const struct xattr_handler *xattr_resolve_name(struct inode *inode, const char **name)
{
	if (!(inode->i_opflags & IOPF_XATTR)) {
		if (unlikely(is_bad_inode(inode)))
			return static_cast<const struct xattr_handler *>(ERR_PTR(-EIO));
		return static_cast<const struct xattr_handler *>(ERR_PTR(-EOPNOTSUPP));
	}
	const struct xattr_handler *const *handlers = inode->i_sb->s_xattr;
	for (const struct xattr_handler *h; handlers && (h = *handlers); handlers++) {
		const char *n = strcmp_prefix(*name, handler_prefix(h));
		if (!n)
			continue;
		if (h->prefix ? *n : !*n) {
			*name = n;
			return h;
		}
		if (h->prefix)
			return static_cast<const struct xattr_handler *>(ERR_PTR(-EINVAL));
	}
	return static_cast<const struct xattr_handler *>(ERR_PTR(-EOPNOTSUPP));
}

int xattr_permission(struct inode *inode, const char *name, int mask)
{
	if (mask & PERM_WRITE) {
		if (inode->i_flags & (IFLAG_IMMUTABLE | IFLAG_APPEND))
			return -EPERM;
		if (!ids_valid(inode))
			return -EPERM;
	}
	if (starts_with(name, XATTR_SECURITY_PREFIX, SECURITY_PREFIX_LEN) ||
	    starts_with(name, XATTR_SYSTEM_PREFIX, SYSTEM_PREFIX_LEN))
		return 0;
	if (starts_with(name, XATTR_TRUSTED_PREFIX, TRUSTED_PREFIX_LEN)) {
		if (!capable(CAP_SYS_ADMIN))
			return (mask & PERM_WRITE) ? -EPERM : -ENODATA;
		return 0;
	}
	if (starts_with(name, XATTR_USER_PREFIX, USER_PREFIX_LEN)) {
		if (!S_ISREG(inode->i_mode) && !S_ISDIR(inode->i_mode))
			return (mask & PERM_WRITE) ? -EPERM : -ENODATA;
		if (S_ISDIR(inode->i_mode) && (inode->i_mode & S_ISVTX) && (mask & PERM_WRITE) &&
		    !inode_owner_or_capable(&init_user_ns, inode))
			return -EPERM;
	}
	return inode_permission(inode, mask);
}

// A delegation break that does not wait: the inode is held for the wait.
int break_deleg_nowait(struct inode *inode, struct inode **delegated_inode)
{
	return try_break_deleg(inode, delegated_inode);
}

// A copied name: 1 to 255 bytes.
int import_name(char *kname, user_ptr<const char> name)
{
	long n = strncpy_from_user(kname, name, XATTR_NAME_MAX + 1);
	if (n == 0 || n == XATTR_NAME_MAX + 1)
		return -ERANGE;
	return n < 0 ? int(n) : 0;
}

long setxattr(struct dentry *d, user_ptr<const char> name, user_ptr<const void> value, size_t size, int flags)
{
	if (flags & ~(XATTR_CREATE | XATTR_REPLACE))
		return -EINVAL;
	char kname[XATTR_NAME_MAX + 1];
	int error = import_name(kname, name);
	if (error)
		return error;
	void *kvalue = nullptr;
	if (size) {
		if (size > XATTR_SIZE_MAX)
			return -E2BIG;
		kvalue = kvmalloc(size, GFP_KERNEL);
		if (!kvalue)
			return -ENOMEM;
		if (copy_from_user(kvalue, value.cast<const u8>(), size)) {
			kvfree(kvalue);
			return -EFAULT;
		}
	}
	if (!strcmp(kname, XATTR_NAME_POSIX_ACL_ACCESS) || !strcmp(kname, XATTR_NAME_POSIX_ACL_DEFAULT))
		posix_acl_fix_xattr_from_user(kvalue, size);
	error = vfs_setxattr(&init_user_ns, d, kname, kvalue, size, flags);
	kvfree(kvalue);
	return error;
}

long getxattr(struct dentry *d, user_ptr<const char> name, user_ptr<void> value, size_t size)
{
	char kname[XATTR_NAME_MAX + 1];
	int error = import_name(kname, name);
	if (error)
		return error;
	void *kvalue = nullptr;
	if (size) {
		if (size > XATTR_SIZE_MAX)
			size = XATTR_SIZE_MAX;
		kvalue = kvzalloc(size, GFP_KERNEL);
		if (!kvalue)
			return -ENOMEM;
	}
	long ret = vfs_getxattr(&init_user_ns, d, kname, kvalue, size);
	if (ret > 0 && (!strcmp(kname, XATTR_NAME_POSIX_ACL_ACCESS) || !strcmp(kname, XATTR_NAME_POSIX_ACL_DEFAULT)))
		posix_acl_fix_xattr_to_user(kvalue, size_t(ret));
	if (ret > 0 && size && copy_to_user(value.cast<u8>(), kvalue, size_t(ret)))
		ret = -EFAULT;
	else if (ret == -ERANGE && size >= XATTR_SIZE_MAX)
		ret = -E2BIG;
	kvfree(kvalue);
	return ret;
}

long listxattr(struct dentry *d, user_ptr<char> list, size_t size)
{
	char *klist = nullptr;
	if (size) {
		if (size > XATTR_LIST_MAX)
			size = XATTR_LIST_MAX;
		klist = static_cast<char *>(kvmalloc(size, GFP_KERNEL));
		if (!klist)
			return -ENOMEM;
	}
	long ret = vfs_listxattr(d, klist, size);
	if (ret > 0 && size && copy_to_user(list.cast<u8>(), klist, size_t(ret)))
		ret = -EFAULT;
	else if (ret == -ERANGE && size >= XATTR_LIST_MAX)
		ret = -E2BIG;
	kvfree(klist);
	return ret;
}

long removexattr(struct dentry *d, user_ptr<const char> name)
{
	char kname[XATTR_NAME_MAX + 1];
	int error = import_name(kname, name);
	if (error)
		return error;
	return vfs_removexattr(&init_user_ns, d, kname);
}

// The path forms: looked up (following or not), once more revalidating
// on -ESTALE; changes hold write access to the mount.
template <class Op>
long on_path(user_ptr<const char> pathname, unsigned int lookup_flags, bool change, Op op)
{
	struct path path;
	long error;
retry:
	error = user_path_at(DIRFD_CWD, pathname, lookup_flags, &path);
	if (error)
		return error;
	if (change) {
		error = mnt_want_write(path.mnt);
		if (!error) {
			error = op(path.dentry);
			mnt_drop_write(path.mnt);
		}
	} else {
		error = op(path.dentry);
	}
	path_put(&path);
	if (error == -ESTALE && !(lookup_flags & WALK_REVAL)) {
		lookup_flags |= WALK_REVAL;
		goto retry;
	}
	return error;
}

template <class Op>
long on_fd(int fd, bool change, Op op)
{
	struct fd f = fdget(unsigned(fd));
	if (!f.file)
		return -EBADF;
	long error;
	if (change) {
		error = mnt_want_write_file(f.file);
		if (!error) {
			error = op(f.file->f_path.dentry);
			mnt_drop_write_file(f.file);
		}
	} else {
		error = op(f.file->f_path.dentry);
	}
	fdput(f);
	return error;
}

} // namespace

extern "C" {

const char *xattr_full_name(const struct xattr_handler *handler, const char *name)
{
	return name - strlen(handler_prefix(handler));
}

int xattr_supported_namespace(struct inode *inode, const char *prefix)
{
	if (!(inode->i_opflags & IOPF_XATTR)) {
		if (unlikely(is_bad_inode(inode)))
			return -EIO;
		return -EOPNOTSUPP;
	}
	size_t len = strlen(prefix);
	const struct xattr_handler *const *handlers = inode->i_sb->s_xattr;
	for (const struct xattr_handler *h; handlers && (h = *handlers); handlers++)
		if (!strncmp(handler_prefix(h), prefix, len))
			return 0;
	return -EOPNOTSUPP;
}

int __vfs_setxattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct inode *inode, const char *name,
		   const void *value, size_t size, int flags)
{
	const struct xattr_handler *handler = xattr_resolve_name(inode, &name);
	if (IS_ERR(handler))
		return int(PTR_ERR(handler));
	if (!handler->set)
		return -EOPNOTSUPP;
	// An empty value is stored, not a removal.
	if (size == 0)
		value = "";
	return handler->set(handler, mnt_userns, dentry, inode, name, value, size, flags);
}

int __vfs_setxattr_noperm(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name, const void *value,
			  size_t size, int flags)
{
	struct inode *inode = dentry->d_inode;
	int error = -EAGAIN;
	bool issec = starts_with(name, XATTR_SECURITY_PREFIX, SECURITY_PREFIX_LEN);
	if (issec)
		inode->i_flags &= ~IFLAG_NOSEC;
	if (inode->i_opflags & IOPF_XATTR) {
		error = __vfs_setxattr(mnt_userns, dentry, inode, name, value, size, flags);
		if (!error) {
			fsnotify_xattr(dentry);
			security_inode_post_setxattr(dentry, name, value, size, flags);
		}
	} else if (unlikely(is_bad_inode(inode))) {
		return -EIO;
	}
	if (error == -EAGAIN) {
		error = -EOPNOTSUPP;
		if (issec) {
			error = security_inode_setsecurity(inode, name + SECURITY_PREFIX_LEN, value, size, flags);
			if (!error)
				fsnotify_xattr(dentry);
		}
	}
	return error;
}

int __vfs_setxattr_locked(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name, const void *value,
			  size_t size, int flags, struct inode **delegated_inode)
{
	struct inode *inode = dentry->d_inode;
	int error = xattr_permission(inode, name, PERM_WRITE);
	if (error)
		return error;
	error = security_inode_setxattr(dentry, name, value, size, flags);
	if (error)
		return error;
	error = break_deleg_nowait(inode, delegated_inode);
	if (error)
		return error;
	return __vfs_setxattr_noperm(mnt_userns, dentry, name, value, size, flags);
}

int vfs_setxattr(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name, const void *value,
		 size_t size, int flags)
{
	struct inode *inode = dentry->d_inode;
	struct inode *delegated_inode = nullptr;
	const void *orig_value = value;
	int error;
	if (size && !strcmp(name, XATTR_NAME_CAPS)) {
		error = cap_convert_nscap(dentry, &value, size);
		if (error < 0)
			return error;
		size = size_t(error);
	}
retry_deleg:
	down_write(&inode->i_rwsem);
	error = __vfs_setxattr_locked(mnt_userns, dentry, name, value, size, flags, &delegated_inode);
	up_write(&inode->i_rwsem);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	if (value != orig_value)
		kfree(value);
	return error;
}

int __vfs_getxattr(struct dentry *dentry, struct inode *inode, const char *name, void *value, size_t size)
{
	const struct xattr_handler *handler = xattr_resolve_name(inode, &name);
	if (IS_ERR(handler))
		return int(PTR_ERR(handler));
	if (!handler->get)
		return -EOPNOTSUPP;
	return handler->get(handler, dentry, inode, name, value, size);
}

ssize_t vfs_getxattr(struct user_namespace *, struct dentry *dentry, const char *name, void *value, size_t size)
{
	struct inode *inode = dentry->d_inode;
	int error = xattr_permission(inode, name, PERM_READ);
	if (error)
		return error;
	error = security_inode_getxattr(dentry, name);
	if (error)
		return error;
	if (starts_with(name, XATTR_SECURITY_PREFIX, SECURITY_PREFIX_LEN)) {
		const char *suffix = name + SECURITY_PREFIX_LEN;
		int ret;
		if (!value || !size) {
			ret = security_inode_getsecurity(inode, suffix, nullptr, false);
		} else {
			void *buffer = nullptr;
			ret = security_inode_getsecurity(inode, suffix, &buffer, true);
			if (ret >= 0) {
				if (size_t(ret) > size)
					ret = -ERANGE;
				else
					memcpy(value, buffer, size_t(ret));
			}
			kfree(buffer);
		}
		if (ret != -EOPNOTSUPP)
			return ret;
	}
	return __vfs_getxattr(dentry, inode, name, value, size);
}

ssize_t vfs_getxattr_alloc(struct user_namespace *, struct dentry *dentry, const char *name, char **xattr_value,
			   size_t xattr_size, gfp_t flags)
{
	struct inode *inode = dentry->d_inode;
	int error = xattr_permission(inode, name, PERM_READ);
	if (error)
		return error;
	const struct xattr_handler *handler = xattr_resolve_name(inode, &name);
	if (IS_ERR(handler))
		return PTR_ERR(handler);
	if (!handler->get)
		return -EOPNOTSUPP;
	error = handler->get(handler, dentry, inode, name, nullptr, 0);
	if (error < 0)
		return error;
	char *value = *xattr_value;
	if (!value || size_t(error) > xattr_size) {
		value = static_cast<char *>(krealloc(*xattr_value, size_t(error) + 1, flags));
		if (!value)
			return -ENOMEM;
		memset(value, 0, size_t(error) + 1);
	}
	error = handler->get(handler, dentry, inode, name, value, size_t(error));
	*xattr_value = value;
	return error;
}

ssize_t vfs_listxattr(struct dentry *dentry, char *list, size_t size)
{
	struct inode *inode = d_inode(dentry);
	int error = security_inode_listxattr(dentry);
	if (error)
		return error;
	if (inode->i_op->listxattr && (inode->i_opflags & IOPF_XATTR))
		return inode->i_op->listxattr(dentry, list, size);
	ssize_t n = security_inode_listsecurity(inode, list, size);
	if (size && n > ssize_t(size))
		return -ERANGE;
	return n;
}

ssize_t generic_listxattr(struct dentry *dentry, char *buffer, size_t buffer_size)
{
	const struct xattr_handler *const *handlers = dentry->d_sb->s_xattr;
	size_t remaining = buffer_size, total = 0;
	for (const struct xattr_handler *h; handlers && (h = *handlers); handlers++) {
		if (!h->name || (h->list && !h->list(dentry)))
			continue;
		size_t len = strlen(h->name) + 1;
		if (buffer) {
			if (len > remaining)
				return -ERANGE;
			memcpy(buffer, h->name, len);
			buffer += len;
			remaining -= len;
		}
		total += len;
	}
	return ssize_t(total);
}

int __vfs_removexattr(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name)
{
	struct inode *inode = d_inode(dentry);
	const struct xattr_handler *handler = xattr_resolve_name(inode, &name);
	if (IS_ERR(handler))
		return int(PTR_ERR(handler));
	if (!handler->set)
		return -EOPNOTSUPP;
	return handler->set(handler, mnt_userns, dentry, inode, name, nullptr, 0, XATTR_REPLACE);
}

int __vfs_removexattr_locked(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name,
			     struct inode **delegated_inode)
{
	struct inode *inode = dentry->d_inode;
	int error = xattr_permission(inode, name, PERM_WRITE);
	if (error)
		return error;
	error = security_inode_removexattr(dentry, name);
	if (error)
		return error;
	error = break_deleg_nowait(inode, delegated_inode);
	if (error)
		return error;
	error = __vfs_removexattr(mnt_userns, dentry, name);
	if (!error)
		fsnotify_xattr(dentry);
	return error;
}

int vfs_removexattr(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name)
{
	struct inode *inode = dentry->d_inode;
	struct inode *delegated_inode = nullptr;
	int error;
retry_deleg:
	down_write(&inode->i_rwsem);
	error = __vfs_removexattr_locked(mnt_userns, dentry, name, &delegated_inode);
	up_write(&inode->i_rwsem);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	return error;
}

// --- The calls ---

long sys_setxattr(user_ptr<const char> pathname, user_ptr<const char> name, user_ptr<const void> value, size_t size,
		  int flags)
{
	return on_path(pathname, WALK_FOLLOW, true,
		       [&](struct dentry *d) { return setxattr(d, name, value, size, flags); });
}

long sys_lsetxattr(user_ptr<const char> pathname, user_ptr<const char> name, user_ptr<const void> value, size_t size,
		   int flags)
{
	return on_path(pathname, 0, true, [&](struct dentry *d) { return setxattr(d, name, value, size, flags); });
}

long sys_fsetxattr(int fd, user_ptr<const char> name, user_ptr<const void> value, size_t size, int flags)
{
	return on_fd(fd, true, [&](struct dentry *d) { return setxattr(d, name, value, size, flags); });
}

long sys_getxattr(user_ptr<const char> pathname, user_ptr<const char> name, user_ptr<void> value, size_t size)
{
	return on_path(pathname, WALK_FOLLOW, false, [&](struct dentry *d) { return getxattr(d, name, value, size); });
}

long sys_lgetxattr(user_ptr<const char> pathname, user_ptr<const char> name, user_ptr<void> value, size_t size)
{
	return on_path(pathname, 0, false, [&](struct dentry *d) { return getxattr(d, name, value, size); });
}

long sys_fgetxattr(int fd, user_ptr<const char> name, user_ptr<void> value, size_t size)
{
	return on_fd(fd, false, [&](struct dentry *d) { return getxattr(d, name, value, size); });
}

long sys_listxattr(user_ptr<const char> pathname, user_ptr<char> list, size_t size)
{
	return on_path(pathname, WALK_FOLLOW, false, [&](struct dentry *d) { return listxattr(d, list, size); });
}

long sys_llistxattr(user_ptr<const char> pathname, user_ptr<char> list, size_t size)
{
	return on_path(pathname, 0, false, [&](struct dentry *d) { return listxattr(d, list, size); });
}

long sys_flistxattr(int fd, user_ptr<char> list, size_t size)
{
	return on_fd(fd, false, [&](struct dentry *d) { return listxattr(d, list, size); });
}

long sys_removexattr(user_ptr<const char> pathname, user_ptr<const char> name)
{
	return on_path(pathname, WALK_FOLLOW, true, [&](struct dentry *d) { return removexattr(d, name); });
}

long sys_lremovexattr(user_ptr<const char> pathname, user_ptr<const char> name)
{
	return on_path(pathname, 0, true, [&](struct dentry *d) { return removexattr(d, name); });
}

long sys_fremovexattr(int fd, user_ptr<const char> name)
{
	return on_fd(fd, true, [&](struct dentry *d) { return removexattr(d, name); });
}

// --- In-memory lists ---

struct simple_xattr *simple_xattr_alloc(const void *value, size_t size)
{
	size_t len = sizeof(struct simple_xattr) + size;
	if (len < sizeof(struct simple_xattr))
		return nullptr;
	auto *nw = static_cast<struct simple_xattr *>(kvmalloc(len, GFP_KERNEL));
	if (!nw)
		return nullptr;
	nw->size = size;
	memcpy(nw->value, value, size);
	return nw;
}

} // extern "C"

namespace {

struct simple_xattr *simple_find(struct simple_xattrs *xattrs, const char *name)
{
	struct simple_xattr *xattr;
	list_for_each_entry(xattr, &xattrs->head, list)
		if (!strcmp(name, xattr->name))
			return xattr;
	return nullptr;
}

void simple_free(struct simple_xattr *xattr)
{
	if (!xattr)
		return;
	kfree(xattr->name);
	kvfree(xattr);
}

int xattr_list_one(char **buffer, ssize_t *remaining_size, const char *name)
{
	size_t len = strlen(name) + 1;
	if (*buffer) {
		if (*remaining_size < ssize_t(len))
			return -ERANGE;
		memcpy(*buffer, name, len);
		*buffer += len;
	}
	*remaining_size -= ssize_t(len);
	return 0;
}

} // namespace

extern "C" {

void simple_xattrs_free(struct simple_xattrs *xattrs)
{
	struct simple_xattr *xattr, *next;
	list_for_each_entry_safe(xattr, next, &xattrs->head, list)
		simple_free(xattr);
	INIT_LIST_HEAD(&xattrs->head);
}

int simple_xattr_get(struct simple_xattrs *xattrs, const char *name, void *buffer, size_t size)
{
	ovrin::spin_lock_guard guard(xattrs->lock);
	struct simple_xattr *xattr = simple_find(xattrs, name);
	if (!xattr)
		return -ENODATA;
	if (buffer) {
		if (size < xattr->size)
			return -ERANGE;
		memcpy(buffer, xattr->value, xattr->size);
	}
	return int(xattr->size);
}

int simple_xattr_set(struct simple_xattrs *xattrs, const char *name, const void *value, size_t size, int flags,
		     ssize_t *removed_size)
{
	if (removed_size)
		*removed_size = -1;
	struct simple_xattr *nw = nullptr;
	if (value) {
		nw = simple_xattr_alloc(value, size);
		if (!nw)
			return -ENOMEM;
		nw->name = kstrdup(name, GFP_KERNEL);
		if (!nw->name) {
			kvfree(nw);
			return -ENOMEM;
		}
	}
	struct simple_xattr *gone = nullptr;
	int err = 0;
	{
		ovrin::spin_lock_guard guard(xattrs->lock);
		struct simple_xattr *old = simple_find(xattrs, name);
		if (old) {
			if (flags & XATTR_CREATE) {
				err = -EEXIST;
				gone = nw;
			} else {
				if (nw)
					list_replace(&old->list, &nw->list);
				else
					list_del(&old->list);
				if (removed_size)
					*removed_size = ssize_t(old->size);
				gone = old;
			}
		} else if ((flags & XATTR_REPLACE) || !value) {
			err = -ENODATA;
			gone = nw;
		} else {
			list_add(&nw->list, &xattrs->head);
		}
	}
	simple_free(gone);
	return err;
}

ssize_t simple_xattr_list(struct inode *inode, struct simple_xattrs *xattrs, char *buffer, size_t size)
{
	bool trusted = ns_capable_noaudit(&init_user_ns, CAP_SYS_ADMIN);
	ssize_t remaining = ssize_t(size);
	int err = 0;
	if (inode->i_sb->s_flags & SBF_POSIXACL) {
		if (inode->i_acl) {
			err = xattr_list_one(&buffer, &remaining, XATTR_NAME_POSIX_ACL_ACCESS);
			if (err)
				return err;
		}
		if (inode->i_default_acl) {
			err = xattr_list_one(&buffer, &remaining, XATTR_NAME_POSIX_ACL_DEFAULT);
			if (err)
				return err;
		}
	}
	ovrin::spin_lock_guard guard(xattrs->lock);
	struct simple_xattr *xattr;
	list_for_each_entry(xattr, &xattrs->head, list) {
		if (!trusted && starts_with(xattr->name, XATTR_TRUSTED_PREFIX, TRUSTED_PREFIX_LEN))
			continue;
		err = xattr_list_one(&buffer, &remaining, xattr->name);
		if (err)
			return err;
	}
	return ssize_t(size) - remaining;
}

void simple_xattr_list_add(struct simple_xattrs *xattrs, struct simple_xattr *nw)
{
	ovrin::spin_lock_guard guard(xattrs->lock);
	list_add(&nw->list, &xattrs->head);
}

} // extern "C"
