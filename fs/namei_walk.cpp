// The walk's steps and its callers: one component at a time (the cached
// entry, the lookup, the link or mount on the way), the whole name, the
// start and the end of a walk with its lockless first try (a lockless walk
// that finds something moved is run again with references, and a walk that
// meets a stale entry once more revalidating every entry), the lookups of
// a path and of a name's parent offered to the rest of the kernel, the
// mount point movements and the inode access checks.
#include <ovrin/audit.h>
#include <ovrin/binfmts.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/device_cgroup.h>
#include <ovrin/kdev_t.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fsnotify.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/wait.h>
#include <ovrin/init.h>

#include "mount_internal.h"
#include "open_internal.h"
#include "namei_internal.h"

namespace {

// ---- Components ----

const char *walk_component(struct nameidata *nd, int flags)
{
	if (nd->last_type != LAST_NORM) {
		if (!(flags & WALK_MORE) && nd->depth)
			put_link(nd);
		return handle_dots(nd, nd->last_type);
	}
	if (nd->flags & WALK_RCU) {
		// Lockless through cached entries, the mounts on them and the
		// links they are; an entry to revalidate, or a miss, is looked
		// up with references from where the walk stands.
		struct dentry *parent = nd->path.dentry;
		unsigned int seq;
		struct dentry *dentry = __d_lookup_rcu(parent, &nd->last, &seq);
		if (dentry && !(READ_ONCE(dentry->d_flags) & DENTRY_OP_REVALIDATE)) {
			struct inode *inode = dentry->d_inode;
			if (read_seqcount_retry(&dentry->d_seq, seq) || read_seqcount_retry(&parent->d_seq, nd->seq))
				return err_ptr<const char>(-ECHILD);
			if (!(flags & WALK_MORE) && nd->depth)
				put_link(nd);
			return step_into_rcu(nd, flags, dentry, inode, seq);
		}
		if (!try_to_unlazy(nd))
			return err_ptr<const char>(-ECHILD);
	}
	struct dentry *dentry = lookup_dcache(&nd->last, nd->path.dentry, nd->flags);
	if (IS_ERR(dentry))
		return reinterpret_cast<const char *>(dentry);
	if (!dentry) {
		if (nd->flags & WALK_CACHED)
			return err_ptr<const char>(-EAGAIN);
		dentry = lookup_slow(&nd->last, nd->path.dentry, nd->flags);
		if (IS_ERR(dentry))
			return reinterpret_cast<const char *>(dentry);
	}
	if (!(flags & WALK_MORE) && nd->depth)
		put_link(nd);
	return step_into(nd, flags, dentry);
}

// Hash of one component up to "/" or the end, salted with its parent.
u64 hash_name(const void *salt, const char *name)
{
	u32 hash = u32(reinterpret_cast<uintptr_t>(salt));
	u32 len = 0;
	for (unsigned char c; (c = static_cast<unsigned char>(name[len])) != 0 && c != '/'; len++)
		hash = (hash + (u32(c) << 4) + (c >> 4)) * 11;
	return hashlen_create(hash * 0x61C88647U, len);
}

// Search permission on the directory the walk stands in; a lockless walk
// asks without sleeping first.
int may_lookup(struct nameidata *nd)
{
	if (nd->flags & WALK_RCU) {
		int err = inode_permission(nd->inode, PERM_EXEC | PERM_NOT_BLOCK);
		if (err != -ECHILD)
			return err;
		if (!try_to_unlazy(nd))
			return -ECHILD;
	}
	return inode_permission(nd->inode, PERM_EXEC);
}

} // namespace

extern "C" int link_path_walk(const char *name, struct nameidata *nd)
{
	if (IS_ERR(name))
		return int(PTR_ERR(name));
	unsigned int depth = 0; // links entered by this call
	nd->last_type = LAST_ROOT;
	nd->flags |= WALK_PARENT;
	while (*name == '/')
		name++;
	if (!*name)
		return 0;
	for (;;) {
		int err = may_lookup(nd);
		if (err)
			return err;
		u64 hash_len = hash_name(nd->path.dentry, name);
		u32 len = u32(hash_len >> 32);
		int type = LAST_NORM;
		if (name[0] == '.' && len <= 2 && (len == 1 || name[1] == '.')) {
			type = len == 1 ? LAST_DOT : LAST_DOTDOT;
			if (type == LAST_DOTDOT)
				nd->flags |= WALK_JUMPED;
		} else {
			nd->flags &= ~WALK_JUMPED;
		}
		nd->last.hash_len = hash_len;
		nd->last.name = reinterpret_cast<const unsigned char *>(name);
		nd->last_type = type;
		if (type == LAST_NORM && (nd->path.dentry->d_flags & DENTRY_OP_HASH)) {
			err = nd->path.dentry->d_op->d_hash(nd->path.dentry, &nd->last);
			if (err < 0)
				return err;
		}
		name += len;
		const char *link;
		if (*name)
			while (*name == '/')
				name++;
		if (!*name) {
			// The last component of the caller's text, or of a trailing
			// link's body: the caller handles it.
			if (!depth) {
				nd->dir_uid = nd->inode->i_uid;
				nd->dir_mode = nd->inode->i_mode;
				nd->flags &= ~WALK_PARENT;
				return 0;
			}
			name = nd->stack[--depth].name;
			link = walk_component(nd, 0);
		} else {
			link = walk_component(nd, WALK_MORE);
		}
		if (link) {
			if (IS_ERR(link))
				return int(PTR_ERR(link));
			nd->stack[depth++].name = name;
			name = link;
			continue;
		}
		if (!d_can_lookup(nd->path.dentry)) {
			// Only a position the walk still holds is not a directory.
			if ((nd->flags & WALK_RCU) && !try_to_unlazy(nd))
				return -ECHILD;
			return -ENOTDIR;
		}
	}
}

namespace {

// The lockless start: the position and the task's root are only looked
// at, their sequence counts remembered for try_to_unlazy.
const char *path_init_rcu(struct nameidata *nd, unsigned int flags)
{
	const char *s = nd->name->name;
	nd->flags = flags | WALK_JUMPED;
	nd->depth = 0;
	rcu_read_lock();
	nd->m_seq = read_seqcount_begin(&mount_lock);
	if (flags & WALK_ROOT) {
		if (*s && !d_can_lookup(nd->root.dentry)) {
			nd->path = {};
			return err_ptr<const char>(-ENOTDIR);
		}
		nd->path = nd->root;
	} else {
		struct fs_struct *fs = current_fs();
		nd->root_seq = read_seqcount_begin(&fs->seq);
		nd->root = fs->root;
		nd->path = *s == '/' ? fs->root : fs->pwd;
	}
	nd->inode = nd->path.dentry->d_inode;
	nd->seq = read_seqcount_begin(&nd->path.dentry->d_seq);
	return s;
}

} // namespace

extern "C" const char *path_init(struct nameidata *nd, unsigned int flags)
{
	const char *s = nd->name->name;
	if ((flags & WALK_CACHED) && !(flags & WALK_RCU))
		return err_ptr<const char>(-EAGAIN);
	// Lockless from the caller's root, the task's root or its working
	// directory; walks from a descriptor or scoped ones take references
	// from the start.
	if ((flags & WALK_RCU) && (flags & WALK_ROOT || (nd->dfd == DIRFD_CWD && !(flags & WALK_SCOPED)) ||
				   (*s == '/' && !(flags & WALK_SCOPED))))
		return path_init_rcu(nd, flags);
	nd->flags = (flags & ~WALK_RCU) | WALK_JUMPED;
	nd->depth = 0;
	nd->m_seq = read_seqcount_begin(&mount_lock);
	if (flags & WALK_ROOT) {
		if (*s && !d_can_lookup(nd->root.dentry))
			return err_ptr<const char>(-ENOTDIR);
		nd->path = nd->root;
		path_get(&nd->path);
		nd->inode = nd->path.dentry->d_inode;
		return s;
	}
	nd->root = {};
	if (*s == '/' && !(flags & WALK_IN_ROOT)) {
		int err = nd_jump_root(nd);
		return err ? err_ptr<const char>(err) : s;
	}
	if (nd->dfd == DIRFD_CWD) {
		get_fs_pwd(current_fs(), &nd->path);
	} else {
		struct fd f = fdget_raw(unsigned(nd->dfd));
		if (!f.file)
			return err_ptr<const char>(-EBADF);
		if (*s && !d_can_lookup(f.file->f_path.dentry)) {
			fdput(f);
			return err_ptr<const char>(-ENOTDIR);
		}
		nd->path = f.file->f_path;
		path_get(&nd->path);
		fdput(f);
	}
	nd->inode = nd->path.dentry->d_inode;
	if (flags & WALK_SCOPED) {
		nd->root = nd->path;
		path_get(&nd->root);
		nd->flags |= WALK_ROOT_GRABBED;
	}
	return s;
}

namespace {

bool path_is_under(const struct path *p, const struct path *root)
{
	struct mount *m = real_mount(p->mnt);
	struct dentry *dentry = p->dentry;
	for (;;) {
		if (&m->mnt == root->mnt)
			return is_subdir(dentry, root->dentry);
		if (!mnt_has_parent(m))
			return false;
		dentry = m->mnt_mountpoint;
		m = m->mnt_parent;
	}
}

} // namespace

extern "C" int complete_walk(struct nameidata *nd)
{
	if ((nd->flags & WALK_RCU) && !try_to_unlazy(nd))
		return -ECHILD;
	nd->flags &= ~WALK_CACHED;
	if ((nd->flags & WALK_SCOPED) && !path_is_under(&nd->path, &nd->root))
		return -EXDEV;
	struct dentry *dentry = nd->path.dentry;
	if (!(nd->flags & WALK_JUMPED) || !(dentry->d_flags & DENTRY_OP_WEAK_REVALIDATE))
		return 0;
	int status = dentry->d_op->d_weak_revalidate(dentry, nd->flags);
	if (status > 0)
		return 0;
	return status ? status : -ESTALE;
}

namespace {

int handle_lookup_down(struct nameidata *nd)
{
	if ((nd->flags & WALK_RCU) && !try_to_unlazy(nd))
		return -ECHILD;
	const char *res = step_into(nd, WALK_NOFOLLOW, dget(nd->path.dentry));
	return IS_ERR(res) ? int(PTR_ERR(res)) : 0;
}

const char *lookup_last(struct nameidata *nd)
{
	if (nd->last_type == LAST_NORM && nd->last.name[nd->last.len])
		nd->flags |= WALK_FOLLOW | WALK_DIRECTORY;
	return walk_component(nd, WALK_TRAILING);
}

} // namespace

extern "C" int path_lookupat(struct nameidata *nd, unsigned int flags, struct path *result)
{
	const char *s = path_init(nd, flags);
	int err;
	if (!IS_ERR(s) && (flags & WALK_DOWN)) {
		err = handle_lookup_down(nd);
		if (err < 0)
			s = err_ptr<const char>(err);
	}
	while (!(err = link_path_walk(s, nd)) && (s = lookup_last(nd)) != nullptr)
		;
	if (!err && (nd->flags & WALK_MOUNTPOINT)) {
		err = handle_lookup_down(nd);
		nd->flags &= ~WALK_JUMPED;
	}
	if (!err)
		err = complete_walk(nd);
	if (!err && (nd->flags & WALK_DIRECTORY) && !d_can_lookup(nd->path.dentry))
		err = -ENOTDIR;
	if (!err) {
		*result = nd->path;
		nd->path = {};
	}
	terminate_walk(nd);
	return err;
}

namespace {

int path_parentat(struct nameidata *nd, unsigned int flags, struct path *parent)
{
	const char *s = path_init(nd, flags);
	int err = link_path_walk(s, nd);
	if (!err)
		err = complete_walk(nd);
	if (!err) {
		*parent = nd->path;
		nd->path = {};
	}
	terminate_walk(nd);
	return err;
}

} // namespace

// ---- Names ----

extern "C" struct filename *getname_flags(user_ptr<const char> filename, unsigned int flags, int *empty)
{
	struct filename *result = names_alloc();
	if (!result)
		return err_ptr<struct filename>(-ENOMEM);
	char *kname = result->iname;
	result->name = kname;
	long len = strncpy_from_user(kname, filename, long(FILENAME_INLINE_MAX));
	if (len < 0) {
		kfree(result);
		return err_ptr<struct filename>(len);
	}
	if (len == long(FILENAME_INLINE_MAX)) {
		// Too long for the inline layout: the text takes the whole buffer.
		struct filename *hdr = separate_header(result);
		if (!hdr) {
			kfree(result);
			return err_ptr<struct filename>(-ENOMEM);
		}
		kname = const_cast<char *>(hdr->name);
		len = strncpy_from_user(kname, filename, PATH_MAX);
		if (len < 0 || len == PATH_MAX) {
			kfree(result);
			kfree(hdr);
			return err_ptr<struct filename>(len < 0 ? len : -ENAMETOOLONG);
		}
		result = hdr;
	}
	result->refcnt = 1;
	if (!len) {
		if (empty)
			*empty = 1;
		if (!(flags & WALK_EMPTY)) {
			putname(result);
			return err_ptr<struct filename>(-ENOENT);
		}
	}
	result->uptr = reinterpret_cast<const char *>(filename.addr());
	result->aname = nullptr;
	audit_getname(result);
	return result;
}

extern "C" struct filename *getname(user_ptr<const char> filename)
{
	return getname_flags(filename, 0, nullptr);
}

extern "C" struct filename *getname_kernel(const char *filename)
{
	size_t len = strlen(filename) + 1;
	struct filename *result = names_alloc();
	if (!result)
		return err_ptr<struct filename>(-ENOMEM);
	if (len <= FILENAME_INLINE_MAX) {
		result->name = result->iname;
	} else if (len <= PATH_MAX) {
		struct filename *hdr = separate_header(result);
		if (!hdr) {
			kfree(result);
			return err_ptr<struct filename>(-ENOMEM);
		}
		result = hdr;
	} else {
		kfree(result);
		return err_ptr<struct filename>(-ENAMETOOLONG);
	}
	memcpy(const_cast<char *>(result->name), filename, len);
	result->uptr = nullptr;
	result->aname = nullptr;
	result->refcnt = 1;
	audit_getname(result);
	return result;
}

extern "C" void putname(struct filename *name)
{
	if (IS_ERR(name))
		return;
	BUG_ON(name->refcnt <= 0);
	if (--name->refcnt > 0)
		return;
	if (name->name != name->iname) {
		kfree(const_cast<char *>(name->name));
		kfree(name);
	} else {
		kfree(name);
	}
}

// ---- Walks ----

extern "C" int filename_lookup(int dfd, struct filename *name, unsigned int flags, struct path *result,
			       struct path *root)
{
	if (IS_ERR(name))
		return int(PTR_ERR(name));
	struct nameidata nd;
	set_nameidata(&nd, dfd, name, root);
	if (root)
		flags |= WALK_ROOT;
	int ret = path_lookupat(&nd, flags | WALK_RCU, result);
	if (ret == -ECHILD)
		ret = path_lookupat(&nd, flags, result);
	if (ret == -ESTALE)
		ret = path_lookupat(&nd, flags | WALK_REVAL, result);
	if (likely(!ret))
		audit_inode(name, result->dentry, 0);
	restore_nameidata(&nd);
	putname(name);
	return ret;
}

extern "C" struct filename *filename_parentat(int dfd, struct filename *name, unsigned int flags, struct path *parent,
					      struct qstr *last, int *type)
{
	if (IS_ERR(name))
		return name;
	struct nameidata nd;
	set_nameidata(&nd, dfd, name, nullptr);
	int ret = path_parentat(&nd, flags | WALK_RCU, parent);
	if (ret == -ECHILD)
		ret = path_parentat(&nd, flags, parent);
	if (ret == -ESTALE)
		ret = path_parentat(&nd, flags | WALK_REVAL, parent);
	if (!ret) {
		*last = nd.last;
		*type = nd.last_type;
		audit_inode(name, parent->dentry, 1);
	}
	restore_nameidata(&nd);
	if (ret) {
		putname(name);
		return err_ptr<struct filename>(ret);
	}
	return name;
}

extern "C" int kern_path(const char *name, unsigned int flags, struct path *path)
{
	return filename_lookup(DIRFD_CWD, getname_kernel(name), flags, path, nullptr);
}

extern "C" int vfs_path_lookup(struct dentry *dentry, struct vfsmount *mnt, const char *name, unsigned int flags,
			       struct path *path)
{
	struct path root = {mnt, dentry};
	return filename_lookup(DIRFD_CWD, getname_kernel(name), flags, path, &root);
}

extern "C" int user_path_at_empty(int dfd, user_ptr<const char> name, unsigned int flags, struct path *path, int *empty)
{
	return filename_lookup(dfd, getname_flags(name, flags, empty), flags, path, nullptr);
}

extern "C" int user_path_at(int dfd, user_ptr<const char> name, unsigned int flags, struct path *path)
{
	return user_path_at_empty(dfd, name, flags, path, nullptr);
}

extern "C" struct dentry *kern_path_locked(const char *name, struct path *path)
{
	struct qstr last;
	int type;
	struct filename *filename = filename_parentat(DIRFD_CWD, getname_kernel(name), 0, path, &last, &type);
	if (IS_ERR(filename))
		return reinterpret_cast<struct dentry *>(filename);
	if (type != LAST_NORM) {
		path_put(path);
		putname(filename);
		return err_ptr<struct dentry>(-EINVAL);
	}
	inode_lock(path->dentry->d_inode);
	struct dentry *d = __lookup_hash(&last, path->dentry, 0);
	if (IS_ERR(d)) {
		inode_unlock(path->dentry->d_inode);
		path_put(path);
	}
	putname(filename);
	return d;
}

extern "C" int path_pts(struct path *path)
{
	struct dentry *parent = dget_parent(path->dentry);
	if (!path_connected(path->mnt, parent)) {
		dput(parent);
		return -ENOENT;
	}
	dput(path->dentry);
	path->dentry = parent;
	struct qstr this_name = QSTR_INIT("pts", 3);
	struct dentry *child = d_hash_and_lookup(parent, &this_name);
	if (IS_ERR_OR_NULL(child))
		return -ENOENT;
	path->dentry = child;
	dput(parent);
	follow_down(path);
	return 0;
}

// ---- Single lookups ----

extern "C" unsigned int full_name_hash(const void *salt, const char *name, unsigned int len)
{
	u32 hash = u32(reinterpret_cast<uintptr_t>(salt));
	for (unsigned int i = 0; i < len; i++) {
		u32 c = static_cast<unsigned char>(name[i]);
		hash = (hash + (c << 4) + (c >> 4)) * 11;
	}
	return hash * 0x61C88647U;
}

extern "C" u64 hashlen_string(const void *salt, const char *name)
{
	unsigned int len = unsigned(strlen(name));
	return hashlen_create(full_name_hash(salt, name, len), len);
}

extern "C" struct dentry *try_lookup_one_len(const char *name, struct dentry *base, int len)
{
	struct qstr this_name;
	int err = lookup_one_len_common(name, base, len, &this_name);
	if (err)
		return err_ptr<struct dentry>(err);
	return lookup_dcache(&this_name, base, 0);
}

namespace {

// The named child of base, looked up by the file system on a miss; the
// caller holds base's lock (locked) or not.
struct dentry *lookup_one(const char *name, struct dentry *base, int len, bool locked)
{
	struct qstr this_name;
	int err = lookup_one_len_common(name, base, len, &this_name);
	if (err)
		return err_ptr<struct dentry>(err);
	struct dentry *dentry = lookup_dcache(&this_name, base, 0);
	if (dentry)
		return dentry;
	return locked ? lookup_slow_locked(&this_name, base, 0) : lookup_slow(&this_name, base, 0);
}

} // namespace

extern "C" struct dentry *lookup_one_len(const char *name, struct dentry *base, int len)
{
	return lookup_one(name, base, len, true);
}

extern "C" struct dentry *lookup_one_len_unlocked(const char *name, struct dentry *base, int len)
{
	return lookup_one(name, base, len, false);
}

extern "C" struct dentry *lookup_positive_unlocked(const char *name, struct dentry *base, int len)
{
	struct dentry *dentry = lookup_one_len_unlocked(name, base, len);
	if (!IS_ERR(dentry) && d_really_is_negative(dentry)) {
		dput(dentry);
		return err_ptr<struct dentry>(-ENOENT);
	}
	return dentry;
}

extern "C" struct dentry *__lookup_hash(const struct qstr *name, struct dentry *base, unsigned int flags)
{
	struct dentry *dentry = lookup_dcache(name, base, flags);
	if (dentry)
		return dentry;
	struct inode *dir = base->d_inode;
	if (dir->i_flags & IFLAG_DEAD)
		return err_ptr<struct dentry>(-ENOENT);
	dentry = d_alloc(base, name);
	if (!dentry)
		return err_ptr<struct dentry>(-ENOMEM);
	struct dentry *old = dir->i_op->lookup(dir, dentry, flags);
	if (old) {
		dput(dentry);
		return old;
	}
	return dentry;
}

extern "C" void path_get(const struct path *path)
{
	mntget(path->mnt);
	dget(path->dentry);
}

extern "C" void path_put(const struct path *path)
{
	dput(path->dentry);
	mntput(path->mnt);
}

// ---- Mount movement ----

extern "C" int follow_up(struct path *path)
{
	struct mount *m = real_mount(path->mnt);
	unsigned int seq;
	struct mount *parent;
	struct dentry *mountpoint;
	do {
		seq = read_seqcount_begin(&mount_lock);
		parent = m->mnt_parent;
		mountpoint = m->mnt_mountpoint;
	} while (read_seqcount_retry(&mount_lock, seq));
	if (parent == m)
		return 0;
	mntget(&parent->mnt);
	dget(mountpoint);
	dput(path->dentry);
	path->dentry = mountpoint;
	mntput(path->mnt);
	path->mnt = &parent->mnt;
	return 1;
}

extern "C" int follow_down_one(struct path *path)
{
	struct vfsmount *mounted = lookup_mnt(path);
	if (!mounted)
		return 0;
	dput(path->dentry);
	mntput(path->mnt);
	path->mnt = mounted;
	path->dentry = dget(mounted->mnt_root);
	return 1;
}

extern "C" int follow_down(struct path *path)
{
	struct vfsmount *mnt = path->mnt;
	bool jumped = false;
	int ret = traverse_mounts_locked(path, &jumped, nullptr, 0);
	if (path->mnt != mnt)
		mntput(mnt);
	return ret;
}

extern "C" int nd_jump_link(struct path *path)
{
	struct nameidata *nd = current->nameidata;
	int err = 0;
	if (nd->flags & WALK_NO_MAGICLINKS)
		err = -ELOOP;
	else if ((nd->flags & WALK_NO_XDEV) && nd->path.mnt != path->mnt)
		err = -EXDEV;
	else if (nd->flags & WALK_SCOPED)
		err = -EXDEV;
	if (err) {
		path_put(path);
		return err;
	}
	path_put(&nd->path);
	nd->path = *path;
	nd->inode = path->dentry->d_inode;
	nd->flags |= WALK_JUMPED;
	return 0;
}

namespace {
constinit DEFINE_SPINLOCK(opflags_lock);

// A device node's use is also the device control group's to allow.
int devcgroup_inode_permission(struct inode *inode, int mask)
{
	if (!inode->i_rdev)
		return 0;
	short type;
	if (S_ISBLK(inode->i_mode))
		type = DEVCG_DEV_BLOCK;
	else if (S_ISCHR(inode->i_mode))
		type = DEVCG_DEV_CHAR;
	else
		return 0;
	unsigned access = ((mask & PERM_WRITE) ? DEVCG_ACC_WRITE : 0) | ((mask & PERM_READ) ? DEVCG_ACC_READ : 0);
	return devcgroup_check_permission(type, MAJOR(inode->i_rdev), MINOR(inode->i_rdev), access);
}
} // namespace

// ---- Access checks ----

extern "C" int generic_permission(struct user_namespace *, struct inode *inode, int mask)
{
	int ret = acl_permission_check(inode, mask);
	if (ret != -EACCES)
		return ret;
	if (S_ISDIR(inode->i_mode)) {
		if (!(mask & PERM_WRITE) && capable_over_inode(CAP_DAC_READ_SEARCH))
			return 0;
		return capable_over_inode(CAP_DAC_OVERRIDE) ? 0 : -EACCES;
	}
	mask &= PERM_READ | PERM_WRITE | PERM_EXEC;
	if (mask == PERM_READ && capable_over_inode(CAP_DAC_READ_SEARCH))
		return 0;
	// Overriding never lets anyone run a file that nobody may run.
	if (!(mask & PERM_EXEC) || (inode->i_mode & S_IXUGO))
		if (capable_over_inode(CAP_DAC_OVERRIDE))
			return 0;
	return -EACCES;
}

extern "C" int inode_permission(struct inode *inode, int mask)
{
	if (mask & PERM_WRITE) {
		umode_t mode = inode->i_mode;
		if ((inode->i_sb->s_flags & SBF_READONLY) && (S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode)))
			return -EROFS;
		if (inode->i_flags & IFLAG_IMMUTABLE)
			return -EPERM;
		if (!uid_valid(inode->i_uid) || !gid_valid(inode->i_gid))
			return -EACCES;
	}
	int ret;
	if (!(inode->i_opflags & IOPF_FASTPERM) && inode->i_op && inode->i_op->permission) {
		ret = inode->i_op->permission(&init_user_ns, inode, mask);
	} else {
		if (!(inode->i_opflags & IOPF_FASTPERM)) {
			// Set once and never cleared; the lock keeps the other
			// operation flags sharing the word intact.
			spin_lock(&opflags_lock);
			inode->i_opflags |= IOPF_FASTPERM;
			spin_unlock(&opflags_lock);
		}
		ret = generic_permission(&init_user_ns, inode, mask);
	}
	if (!ret)
		ret = devcgroup_inode_permission(inode, mask);
	return ret ? ret : security_inode_permission(inode, mask);
}
