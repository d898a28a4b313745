// The path walk: from a name to a {mount, dentry} pair, one component at a
// time, with search permission checked on every directory, symbolic links
// followed on an explicit stack, mounts crossed both ways and ".." bounded
// by the walk's root.  A walk first goes lockless through plain cached
// entries, trusting them only while their sequence counts hold, and takes
// references where it meets anything else; a lockless walk that finds
// something moved is run again with references, and a walk that meets a
// stale entry once more revalidating every entry.  Also opening by name:
// the last component looked up or created under the directory's lock and
// the open-time checks.
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/filelock.h>
#include <ovrin/fsnotify.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/posix_acl.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/wait.h>
#include <ovrin/init.h>

#include "mount_internal.h"
#include "open_internal.h"

constinit int sysctl_protected_symlinks = 1;

namespace {
constinit DEFINE_SPINLOCK(opflags_lock);
}

// Step flags of one component, apart from the lookup flags.
enum { WALK_TRAILING = 1, WALK_MORE = 2, WALK_NOFOLLOW = 4 };

struct saved {
	struct path link;
	struct delayed_call done;
	const char *name;
	unsigned int seq;
};

struct nameidata {
	struct path path;
	struct qstr last;
	struct path root;
	struct inode *inode;
	unsigned int flags;
	unsigned int seq, m_seq, r_seq;
	int last_type;
	unsigned int depth;
	int total_link_count;
	struct saved *stack;
	struct saved internal[2];
	struct filename *name;
	struct nameidata *saved;
	unsigned int root_seq;
	int dfd;
	kuid_t dir_uid;
	umode_t dir_mode;
};

namespace {

constexpr unsigned int link_stack_entries = MAXSYMLINKS;

template <typename T> T *err_ptr(long err)
{
	return static_cast<T *>(ERR_PTR(err));
}

bool uid_valid(kuid_t uid)
{
	return uid.val != INVALID_UID.val;
}

bool gid_valid(kgid_t gid)
{
	return gid.val != 0xffffffffU;
}

bool d_can_lookup(const struct dentry *dentry)
{
	return __d_entry_type(dentry) == DENTRY_TYPE_DIRECTORY;
}

bool path_equal(const struct path *a, const struct path *b)
{
	return a->mnt == b->mnt && a->dentry == b->dentry;
}

// ---- Names ----

struct filename *names_alloc()
{
	return static_cast<struct filename *>(kmalloc(PATH_MAX, GFP_KERNEL));
}

// A separate header: the text fills the whole buffer.
struct filename *separate_header(struct filename *buf)
{
	auto *hdr = static_cast<struct filename *>(kzalloc(sizeof(struct filename) + 1, GFP_KERNEL));
	if (hdr)
		hdr->name = reinterpret_cast<char *>(buf);
	return hdr;
}

// ---- Access ----

bool capable_over_inode(int cap)
{
	return security_capable(current_cred(), &init_user_ns, cap, 0) == 0;
}

// The access list's answer, or -EAGAIN when the inode has none; a walk
// that may not sleep uses only a cached list.
int check_acl(struct inode *inode, int mask, bool rcu_walk)
{
	if (rcu_walk) {
		struct posix_acl *acl = get_cached_acl_rcu(inode, ACL_TYPE_ACCESS);
		if (!acl)
			return -EAGAIN;
		if (is_uncached_acl(acl))
			return -ECHILD;
		return posix_acl_permission(inode, acl, mask);
	}
	struct posix_acl *acl = get_acl(inode, ACL_TYPE_ACCESS);
	if (IS_ERR(acl))
		return int(PTR_ERR(acl));
	if (!acl)
		return -EAGAIN;
	int error = posix_acl_permission(inode, acl, mask);
	posix_acl_release(acl);
	return error;
}

int acl_permission_check(struct inode *inode, int mask)
{
	unsigned int mode = inode->i_mode;
	bool rcu_walk = mask & PERM_NOT_BLOCK;
	mask &= PERM_READ | PERM_WRITE | PERM_EXEC;
	// The owner is judged by the owner bits alone.
	if (uid_eq(current_cred()->fsuid, inode->i_uid))
		return (mask & ~(mode >> 6)) ? -EACCES : 0;
	if ((inode->i_sb->s_flags & SBF_POSIXACL) && (mode & 0070)) {
		int error = check_acl(inode, mask, rcu_walk);
		if (error != -EAGAIN)
			return error;
	}
	if (((mode >> 3) ^ mode) & mask && in_group_p(inode->i_gid))
		mode >>= 3;
	return (mask & ~mode) ? -EACCES : 0;
}

// ---- Walk state ----

void set_nameidata(struct nameidata *nd, int dfd, struct filename *name, const struct path *root)
{
	struct nameidata *old = current->nameidata;
	memset(nd, 0, sizeof(*nd));
	nd->stack = nd->internal;
	nd->dfd = dfd;
	nd->name = name;
	nd->saved = old;
	nd->total_link_count = old ? old->total_link_count : 0;
	if (root) {
		nd->root = *root;
		nd->flags = WALK_ROOT;
	}
	current->nameidata = nd;
}

void restore_nameidata(struct nameidata *nd)
{
	current->nameidata = nd->saved;
	if (nd->saved)
		nd->saved->total_link_count = nd->total_link_count;
	if (nd->stack != nd->internal)
		kfree(nd->stack);
}

void put_path_if(struct path *path)
{
	if (path->dentry)
		dput(path->dentry);
	if (path->mnt)
		mntput(path->mnt);
}

void drop_links(struct nameidata *nd)
{
	for (unsigned int i = nd->depth; i-- > 0;) {
		do_delayed_call(&nd->stack[i].done);
		nd->stack[i].done = {};
	}
}

void terminate_walk(struct nameidata *nd)
{
	if (nd->flags & WALK_RCU) {
		// Nothing was taken: the walk only looked.
		nd->flags &= ~WALK_RCU;
		rcu_read_unlock();
		nd->depth = 0;
		nd->path = {};
		nd->inode = nullptr;
		return;
	}
	drop_links(nd);
	for (unsigned int i = 0; i < nd->depth; i++)
		put_path_if(&nd->stack[i].link);
	put_path_if(&nd->path);
	if (nd->flags & WALK_ROOT_GRABBED) {
		path_put(&nd->root);
		nd->flags &= ~WALK_ROOT_GRABBED;
	}
	nd->depth = 0;
	nd->path = {};
	nd->inode = nullptr;
}

// Takes references on a position the lockless walk reached; false when
// the mount tree or the dentry changed since it was seen (what was taken
// stays in *path for terminate_walk to drop).
bool legitimize_path(struct nameidata *nd, struct path *path, unsigned int seq)
{
	mntget(path->mnt);
	if (read_seqcount_retry(&mount_lock, nd->m_seq)) {
		path->dentry = nullptr;
		return false;
	}
	if (!lockref_get_not_dead(&path->dentry->d_lockref)) {
		path->dentry = nullptr;
		return false;
	}
	return !read_seqcount_retry(&path->dentry->d_seq, seq);
}

// Leaves lockless mode, keeping the walk where it is: references on the
// position and on a root the walk took from the task; false (the caller
// answers -ECHILD) when anything moved meanwhile.
bool try_to_unlazy(struct nameidata *nd)
{
	nd->flags &= ~WALK_RCU;
	bool ok = legitimize_path(nd, &nd->path, nd->seq);
	if (ok && nd->root.mnt && !(nd->flags & WALK_ROOT)) {
		if (read_seqcount_retry(&current_fs()->seq, nd->root_seq)) {
			nd->root = {};
			ok = false;
		} else {
			path_get(&nd->root);
			nd->flags |= WALK_ROOT_GRABBED;
		}
	}
	rcu_read_unlock();
	return ok;
}

void put_link(struct nameidata *nd)
{
	struct saved *last = &nd->stack[--nd->depth];
	do_delayed_call(&last->done);
	last->done = {};
	path_put(&last->link);
}

int set_root(struct nameidata *nd)
{
	if (WARN_ON(nd->flags & WALK_SCOPED))
		return -ENOTRECOVERABLE;
	get_fs_root(current_fs(), &nd->root);
	nd->flags |= WALK_ROOT_GRABBED;
	return 0;
}

int nd_jump_root(struct nameidata *nd)
{
	if (nd->flags & WALK_BENEATH)
		return -EXDEV;
	if (!nd->root.mnt) {
		int err = set_root(nd);
		if (err)
			return err;
	}
	if ((nd->flags & WALK_NO_XDEV) && nd->path.mnt && nd->path.mnt != nd->root.mnt)
		return -EXDEV;
	put_path_if(&nd->path);
	nd->path = nd->root;
	path_get(&nd->path);
	nd->inode = nd->path.dentry->d_inode;
	nd->flags |= WALK_JUMPED;
	return 0;
}

// ---- Single lookups ----

int d_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (dentry->d_flags & DENTRY_OP_REVALIDATE) {
		// The file system may wait; a cached-only walk may not.
		if (flags & WALK_CACHED)
			return -EAGAIN;
		return dentry->d_op->d_revalidate(dentry, flags);
	}
	return 1;
}

// A cached entry, revalidated: the dentry, NULL when absent or stale, or
// the file system's error.
struct dentry *lookup_dcache(const struct qstr *name, struct dentry *dir, unsigned int flags)
{
	struct dentry *dentry = d_lookup(dir, name);
	if (dentry) {
		int err = d_revalidate(dentry, flags);
		if (err <= 0) {
			if (!err)
				d_invalidate(dentry);
			dput(dentry);
			return err ? err_ptr<struct dentry>(err) : nullptr;
		}
	}
	return dentry;
}

struct dentry *lookup_slow_locked(const struct qstr *name, struct dentry *dir, unsigned int flags)
{
	struct inode *inode = dir->d_inode;
	if (inode->i_flags & IFLAG_DEAD)
		return err_ptr<struct dentry>(-ENOENT);
	for (;;) {
		struct wait_queue_head wq;
		init_waitqueue_head(&wq);
		struct dentry *dentry = d_alloc_parallel(dir, name, &wq);
		if (IS_ERR(dentry))
			return dentry;
		if (!d_in_lookup(dentry)) {
			int err = d_revalidate(dentry, flags);
			if (err > 0)
				return dentry;
			if (!err)
				d_invalidate(dentry);
			dput(dentry);
			if (err)
				return err_ptr<struct dentry>(err);
			continue;
		}
		struct dentry *old = inode->i_op && inode->i_op->lookup ? inode->i_op->lookup(inode, dentry, flags)
									: err_ptr<struct dentry>(-ENOTDIR);
		if (d_in_lookup(dentry))
			__d_lookup_done(dentry);
		if (old) {
			dput(dentry);
			return old;
		}
		return dentry;
	}
}

struct dentry *lookup_slow(const struct qstr *name, struct dentry *dir, unsigned int flags)
{
	struct inode *inode = dir->d_inode;
	inode_lock(inode);
	struct dentry *res = lookup_slow_locked(name, dir, flags);
	inode_unlock(inode);
	return res;
}

int lookup_one_len_common(const char *name, struct dentry *base, int len, struct qstr *this_name)
{
	// The length is checked before anything reads the name: a negative
	// one would hash 4 GiB.
	if (len <= 0)
		return -EACCES;
	this_name->name = reinterpret_cast<const unsigned char *>(name);
	this_name->len = u32(len);
	this_name->hash = full_name_hash(base, name, u32(len));
	if (name[0] == '.' && (len == 1 || (len == 2 && name[1] == '.')))
		return -EACCES;
	for (int i = 0; i < len; i++)
		if (name[i] == '/' || name[i] == '\0')
			return -EACCES;
	if (base->d_flags & DENTRY_OP_HASH) {
		int err = base->d_op->d_hash(base, this_name);
		if (err < 0)
			return err;
	}
	return inode_permission(base->d_inode, PERM_EXEC);
}

// ---- Mounts ----

bool path_connected(struct vfsmount *mnt, struct dentry *dentry)
{
	if (mnt->mnt_root == mnt->mnt_sb->s_root)
		return true;
	return is_subdir(dentry, mnt->mnt_root);
}

// The mount point ".." climbs to from the root of m: the first one that
// is not itself the root of its mount, referenced in path; false when the
// climb reaches the walk's root or the top.
bool choose_mountpoint(struct mount *m, const struct path *root, struct path *path)
{
	for (;;) {
		unsigned int seq = read_seqcount_begin(&mount_lock);
		struct mount *cur = m;
		bool found = false;
		while (mnt_has_parent(cur)) {
			struct dentry *mp = cur->mnt_mountpoint;
			cur = cur->mnt_parent;
			if (&cur->mnt == root->mnt && mp == root->dentry)
				break;
			if (mp != cur->mnt.mnt_root) {
				path->mnt = &cur->mnt;
				path->dentry = mp;
				path_get(path);
				found = true;
				break;
			}
		}
		if (!read_seqcount_retry(&mount_lock, seq))
			return found;
		if (found)
			path_put(path);
	}
}

constexpr unsigned int managed = DENTRY_MOUNTED | DENTRY_NEED_AUTOMOUNT | DENTRY_MANAGE_TRANSIT;

int follow_automount(struct path *path, int *count, unsigned int lookup_flags)
{
	struct dentry *dentry = path->dentry;
	// Only a walk that needs what lies behind the point triggers it.
	if (!(lookup_flags & (WALK_PARENT | WALK_DIRECTORY | WALK_OPEN | WALK_CREATE | WALK_AUTOMOUNT)) &&
	    dentry->d_inode)
		return -EISDIR;
	if (count && (*count)++ >= MAXSYMLINKS)
		return -ELOOP;
	// Mounting waits on the file system: not in a cached-only walk.
	if (lookup_flags & WALK_CACHED)
		return -EAGAIN;
	if (!dentry->d_op || !dentry->d_op->d_automount)
		return -EISDIR;
	struct vfsmount *mnt = dentry->d_op->d_automount(path);
	if (IS_ERR(mnt))
		return int(PTR_ERR(mnt));
	if (!mnt)
		return 0; // someone else mounted there: look again
	int err = graft_mount(mnt, path);
	return err == -EBUSY ? 0 : err;
}

int traverse_mounts_locked(struct path *path, bool *jumped, int *count, unsigned int lookup_flags)
{
	struct vfsmount *mnt = path->mnt;
	bool need_mntput = false;
	int ret = 0;
	unsigned int flags = READ_ONCE(path->dentry->d_flags);
	while (flags & managed) {
		if (flags & DENTRY_MANAGE_TRANSIT) {
			// The file system may hold the walk here until a
			// transit ends: not in a cached-only walk.
			if (lookup_flags & WALK_CACHED) {
				ret = -EAGAIN;
				break;
			}
			ret = path->dentry->d_op->d_manage(path, false);
			flags = READ_ONCE(path->dentry->d_flags);
			if (ret < 0)
				break;
		}
		if (flags & DENTRY_MOUNTED) {
			struct vfsmount *mounted = lookup_mnt(path);
			if (mounted) {
				dput(path->dentry);
				if (need_mntput)
					mntput(path->mnt);
				path->mnt = mounted;
				path->dentry = dget(mounted->mnt_root);
				need_mntput = true;
				flags = READ_ONCE(path->dentry->d_flags);
				continue;
			}
		}
		if (!(flags & DENTRY_NEED_AUTOMOUNT))
			break;
		ret = follow_automount(path, count, lookup_flags);
		flags = READ_ONCE(path->dentry->d_flags);
		if (ret < 0)
			break;
	}
	if (ret == -EISDIR)
		ret = 0;
	if (need_mntput && path->mnt == mnt)
		mntput(path->mnt);
	if (!ret && !path->dentry->d_inode)
		ret = -ENOENT;
	*jumped = need_mntput;
	return ret;
}

// The candidate {current mount, dentry} moved onto whatever is mounted
// on it; on error the candidate's references are gone.
int handle_mounts(struct nameidata *nd, struct path *path)
{
	if (!(path->dentry->d_flags & managed)) {
		if (path->dentry->d_inode)
			return 0;
		dput(path->dentry);
		return -ENOENT;
	}
	bool jumped = false;
	int ret = traverse_mounts_locked(path, &jumped, &nd->total_link_count, nd->flags);
	if (jumped) {
		if (nd->flags & WALK_NO_XDEV)
			ret = -EXDEV;
		else
			nd->flags |= WALK_JUMPED;
	}
	if (ret) {
		dput(path->dentry);
		if (path->mnt != nd->path.mnt)
			mntput(path->mnt);
	}
	return ret;
}

// ---- Links ----

int may_follow_link(struct nameidata *nd, const struct inode *inode)
{
	if (!sysctl_protected_symlinks)
		return 0;
	if (uid_eq(current_cred()->fsuid, inode->i_uid))
		return 0;
	if ((nd->dir_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
		return 0;
	if (uid_valid(nd->dir_uid) && uid_eq(nd->dir_uid, inode->i_uid))
		return 0;
	return -EACCES;
}

int reserve_stack(struct nameidata *nd)
{
	if (nd->depth != 2 || nd->stack != nd->internal)
		return 0;
	auto *p = static_cast<struct saved *>(kmalloc_array(link_stack_entries, sizeof(struct saved), GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	memcpy(p, nd->internal, sizeof(nd->internal));
	nd->stack = p;
	return 0;
}

// Follows the link in *link (whose references the walk takes over): the
// text to walk next, NULL when nothing is left, or an error.
const char *pick_link(struct nameidata *nd, struct path *link, int flags)
{
	if (nd->total_link_count++ >= MAXSYMLINKS) {
		path_put(link);
		return err_ptr<const char>(-ELOOP);
	}
	int err = reserve_stack(nd);
	if (err) {
		path_put(link);
		return err_ptr<const char>(err);
	}
	struct saved *last = &nd->stack[nd->depth++];
	last->link = *link;
	last->done = {};
	last->name = nullptr;
	last->seq = 0;
	struct inode *inode = link->dentry->d_inode;
	if (flags & WALK_TRAILING) {
		err = may_follow_link(nd, inode);
		if (err)
			return err_ptr<const char>(err);
	}
	if ((nd->flags & WALK_NO_SYMLINKS) || (link->mnt->mnt_flags & MOUNT_NOSYMFOLLOW))
		return err_ptr<const char>(-ELOOP);
	// Following a link reads it.
	touch_atime(link);
	cond_resched();
	err = security_inode_follow_link(link->dentry, inode, false);
	if (err)
		return err_ptr<const char>(err);
	if (!inode->i_op || !inode->i_op->get_link)
		return err_ptr<const char>(-EINVAL);
	const char *res = inode->i_op->get_link(link->dentry, inode, &last->done);
	if (!res) {
		// The provider moved the walk itself.
		put_link(nd);
		return nullptr;
	}
	if (IS_ERR(res))
		return res;
	if (*res == '/') {
		err = nd_jump_root(nd);
		if (err)
			return err_ptr<const char>(err);
		while (*++res == '/')
			;
	}
	if (*res)
		return res;
	put_link(nd);
	return nullptr;
}

// Moves the walk to dentry (referenced by the caller), across mounts on
// it, or starts following it as a link.
const char *step_into(struct nameidata *nd, int flags, struct dentry *dentry)
{
	struct path path = {nd->path.mnt, dentry};
	int err = handle_mounts(nd, &path);
	if (err)
		return err_ptr<const char>(err);
	if (!d_is_symlink(path.dentry) || ((flags & WALK_TRAILING) && !(nd->flags & WALK_FOLLOW)) ||
	    (flags & WALK_NOFOLLOW)) {
		dput(nd->path.dentry);
		if (nd->path.mnt != path.mnt)
			mntput(nd->path.mnt);
		nd->path = path;
		nd->inode = path.dentry->d_inode;
		return nullptr;
	}
	if (nd->path.mnt == path.mnt)
		mntget(path.mnt);
	return pick_link(nd, &path, flags);
}

// ---- ".." ----

struct dentry *follow_dotdot(struct nameidata *nd)
{
	if (path_equal(&nd->path, &nd->root))
		goto in_root;
	if (nd->path.dentry == nd->path.mnt->mnt_root) {
		struct path path;
		if (!choose_mountpoint(real_mount(nd->path.mnt), &nd->root, &path))
			goto in_root;
		path_put(&nd->path);
		nd->path = path;
		nd->inode = path.dentry->d_inode;
		if (nd->flags & WALK_NO_XDEV)
			return err_ptr<struct dentry>(-EXDEV);
	}
	{
		struct dentry *parent = dget_parent(nd->path.dentry);
		if (!path_connected(nd->path.mnt, parent)) {
			dput(parent);
			return err_ptr<struct dentry>(-ENOENT);
		}
		return parent;
	}
in_root:
	if (nd->flags & WALK_BENEATH)
		return err_ptr<struct dentry>(-EXDEV);
	return dget(nd->path.dentry);
}

const char *handle_dots(struct nameidata *nd, int type)
{
	if (type != LAST_DOTDOT)
		return nullptr;
	if (!nd->root.mnt) {
		int err = set_root(nd);
		if (err)
			return err_ptr<const char>(err);
	}
	struct dentry *parent = follow_dotdot(nd);
	if (IS_ERR(parent))
		return reinterpret_cast<const char *>(parent);
	return step_into(nd, WALK_NOFOLLOW, parent);
}

// ---- Components ----

const char *walk_component(struct nameidata *nd, int flags)
{
	if (nd->flags & WALK_RCU) {
		// Lockless, only through plain cached entries: anything else
		// (dots, links, mounts, revalidation, a miss) is done with
		// references from where the walk stands.
		if (nd->last_type == LAST_NORM) {
			struct dentry *parent = nd->path.dentry;
			unsigned int seq;
			struct dentry *dentry = __d_lookup_rcu(parent, &nd->last, &seq);
			if (dentry && !(READ_ONCE(dentry->d_flags) & (DENTRY_OP_REVALIDATE | managed)) &&
			    !d_is_symlink(dentry) && dentry->d_inode) {
				struct inode *inode = dentry->d_inode;
				if (read_seqcount_retry(&dentry->d_seq, seq) ||
				    read_seqcount_retry(&parent->d_seq, nd->seq))
					return err_ptr<const char>(-ECHILD);
				nd->path.dentry = dentry;
				nd->inode = inode;
				nd->seq = seq;
				return nullptr;
			}
		}
		if (!try_to_unlazy(nd))
			return err_ptr<const char>(-ECHILD);
	}
	if (nd->last_type != LAST_NORM) {
		if (!(flags & WALK_MORE) && nd->depth)
			put_link(nd);
		return handle_dots(nd, nd->last_type);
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

int link_path_walk(const char *name, struct nameidata *nd)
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
		if (!d_can_lookup(nd->path.dentry))
			return -ENOTDIR;
	}
}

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

const char *path_init(struct nameidata *nd, unsigned int flags)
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

int complete_walk(struct nameidata *nd)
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

int path_lookupat(struct nameidata *nd, unsigned int flags, struct path *result)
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
	restore_nameidata(&nd);
	putname(name);
	return ret;
}

extern "C" struct filename *filename_parentat(int dfd, struct filename *name, unsigned int flags,
					      struct path *parent, struct qstr *last, int *type)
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

extern "C" int user_path_at_empty(int dfd, user_ptr<const char> name, unsigned int flags, struct path *path,
				  int *empty)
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
	if (!(inode->i_opflags & IOPF_FASTPERM)) {
		if (inode->i_op && inode->i_op->permission) {
			int ret = inode->i_op->permission(&init_user_ns, inode, mask);
			return ret ? ret : security_inode_permission(inode, mask);
		}
		// Set once and never cleared; the lock keeps the other
		// operation flags sharing the word intact.
		spin_lock(&opflags_lock);
		inode->i_opflags |= IOPF_FASTPERM;
		spin_unlock(&opflags_lock);
	}
	int ret = generic_permission(&init_user_ns, inode, mask);
	return ret ? ret : security_inode_permission(inode, mask);
}

// ---- Opening by name ----

constinit int sysctl_protected_fifos = 0;
constinit int sysctl_protected_regular = 0;

namespace {

bool d_is_reg(const struct dentry *dentry)
{
	return __d_entry_type(dentry) == DENTRY_TYPE_REGULAR;
}

bool owner_or_capable(const struct inode *inode)
{
	return uid_eq(current_cred()->fsuid, inode->i_uid) || capable_over_inode(CAP_FOWNER);
}

bool path_forbids_exec(const struct path *path)
{
	return (path->mnt->mnt_flags & MOUNT_NOEXEC) || (path->mnt->mnt_sb->s_iflags & SBI_NOEXEC);
}

int may_o_create(const struct path *dir, struct dentry *dentry, umode_t mode)
{
	int error = security_path_mknod(dir, dentry, mode, 0);
	if (error)
		return error;
	error = inode_permission(dir->dentry->d_inode, PERM_WRITE | PERM_EXEC);
	if (error)
		return error;
	return security_inode_create(dir->dentry->d_inode, dentry, mode);
}

// The creation mode with the umask applied, unless the file system keeps
// access lists (which apply their own default).
umode_t prepare_mode(struct inode *dir, umode_t mode)
{
	if (!(dir->i_sb->s_flags & SBF_POSIXACL))
		mode &= umode_t(~current_umask());
	return mode;
}

// The sticky-directory rule for an existing FIFO or regular file opened
// with OPEN_CREATE.
int may_create_in_sticky(umode_t dir_mode, kuid_t dir_uid, struct inode *const inode)
{
	if ((!sysctl_protected_fifos && S_ISFIFO(inode->i_mode)) ||
	    (!sysctl_protected_regular && S_ISREG(inode->i_mode)) || likely(!(dir_mode & S_ISVTX)) ||
	    uid_eq(inode->i_uid, dir_uid) || uid_eq(current_cred()->fsuid, inode->i_uid))
		return 0;
	if (likely(dir_mode & 0002) ||
	    (dir_mode & 0020 && ((sysctl_protected_fifos >= 2 && S_ISFIFO(inode->i_mode)) ||
				 (sysctl_protected_regular >= 2 && S_ISREG(inode->i_mode)))))
		return -EACCES;
	return 0;
}

int handle_truncate(struct file *filp)
{
	const struct path *path = &filp->f_path;
	struct inode *inode = path->dentry->d_inode;
	int error = get_write_access(inode);
	if (error)
		return error;
	error = locks_verify_locked(filp);
	if (!error)
		error = security_path_truncate(path);
	if (!error)
		error = do_truncate(path->dentry, 0, IA_MTIME | IA_CTIME | IA_OPEN, filp);
	put_write_access(inode);
	return error;
}

// A file system's combined look-up, create and open.
struct dentry *atomic_open(struct nameidata *nd, struct dentry *dentry, struct file *file, int open_flag,
			   umode_t mode)
{
	struct dentry *const DENTRY_NOT_SET = reinterpret_cast<struct dentry *>(-1L);
	struct inode *dir = nd->path.dentry->d_inode;
	if (nd->flags & WALK_DIRECTORY)
		open_flag |= int(OPEN_DIRECTORY);
	file->f_path.dentry = DENTRY_NOT_SET;
	file->f_path.mnt = nd->path.mnt;
	unsigned int flags = unsigned(open_flag);
	if ((flags & OPEN_ACCESS_MASK) == 3)
		flags = (flags & ~OPEN_ACCESS_MASK) | O_RDWR;
	int error = dir->i_op->atomic_open(dir, dentry, file, flags, mode);
	if (d_in_lookup(dentry))
		__d_lookup_done(dentry);
	if (!error) {
		if (file->f_mode & FM_OPENED) {
			if (unlikely(dentry != file->f_path.dentry)) {
				dput(dentry);
				dentry = dget(file->f_path.dentry);
			}
		} else if (WARN_ON(file->f_path.dentry == DENTRY_NOT_SET)) {
			error = -EIO;
		} else {
			if (file->f_path.dentry) {
				dput(dentry);
				dentry = file->f_path.dentry;
			}
			if (unlikely(d_is_negative(dentry)))
				error = -ENOENT;
		}
	}
	if (error) {
		dput(dentry);
		dentry = err_ptr<struct dentry>(error);
	}
	return dentry;
}

// The last component under the directory's lock: looked up, and created
// when asked and allowed.
struct dentry *lookup_open(struct nameidata *nd, struct file *file, const struct open_flags *op, bool got_write)
{
	struct dentry *dir = nd->path.dentry;
	struct inode *dir_inode = dir->d_inode;
	int open_flag = op->open_flag;
	int error, create_error = 0;
	umode_t mode = op->mode;

	if (unlikely(dir_inode->i_flags & IFLAG_DEAD))
		return err_ptr<struct dentry>(-ENOENT);
	file->f_mode &= ~FM_CREATED;
	struct wait_queue_head wq;
	init_waitqueue_head(&wq);
	struct dentry *dentry = d_lookup(dir, &nd->last);
	for (;;) {
		if (!dentry) {
			dentry = d_alloc_parallel(dir, &nd->last, &wq);
			if (IS_ERR(dentry))
				return dentry;
		}
		if (d_in_lookup(dentry))
			break;
		error = d_revalidate(dentry, nd->flags);
		if (likely(error > 0))
			break;
		if (error)
			goto out_dput;
		d_invalidate(dentry);
		dput(dentry);
		dentry = nullptr;
	}
	if (dentry->d_inode)
		return dentry;

	if (unlikely(!got_write))
		open_flag &= ~int(OPEN_TRUNCATE);
	if (open_flag & int(OPEN_CREATE)) {
		if (open_flag & int(OPEN_EXCLUSIVE))
			open_flag &= ~int(OPEN_TRUNCATE);
		mode = prepare_mode(dir_inode, mode);
		create_error = likely(got_write) ? may_o_create(&nd->path, dentry, mode) : -EROFS;
	}
	if (create_error)
		open_flag &= ~int(OPEN_CREATE);
	if (dir_inode->i_op->atomic_open) {
		dentry = atomic_open(nd, dentry, file, open_flag, mode);
		if (unlikely(create_error) && dentry == err_ptr<struct dentry>(-ENOENT))
			dentry = err_ptr<struct dentry>(create_error);
		return dentry;
	}
	if (d_in_lookup(dentry)) {
		struct dentry *res = dir_inode->i_op->lookup(dir_inode, dentry, nd->flags);
		if (d_in_lookup(dentry))
			__d_lookup_done(dentry);
		if (unlikely(res)) {
			if (IS_ERR(res)) {
				error = int(PTR_ERR(res));
				goto out_dput;
			}
			dput(dentry);
			dentry = res;
		}
	}
	if (!dentry->d_inode && (open_flag & int(OPEN_CREATE))) {
		file->f_mode |= FM_CREATED;
		if (!dir_inode->i_op->create) {
			error = -EACCES;
			goto out_dput;
		}
		error = dir_inode->i_op->create(&init_user_ns, dir_inode, dentry, mode, open_flag & int(OPEN_EXCLUSIVE));
		if (error)
			goto out_dput;
	}
	if (unlikely(create_error) && !dentry->d_inode) {
		error = create_error;
		goto out_dput;
	}
	return dentry;

out_dput:
	dput(dentry);
	return err_ptr<struct dentry>(error);
}

const char *open_last_lookups(struct nameidata *nd, struct file *file, const struct open_flags *op)
{
	struct dentry *dir = nd->path.dentry;
	int open_flag = op->open_flag;
	bool got_write = false;
	struct dentry *dentry;

	nd->flags |= unsigned(op->intent);
	if ((nd->flags & WALK_RCU) && !try_to_unlazy(nd))
		return err_ptr<const char>(-ECHILD);
	if (nd->last_type != LAST_NORM) {
		if (nd->depth)
			put_link(nd);
		return handle_dots(nd, nd->last_type);
	}
	if (!(open_flag & int(OPEN_CREATE))) {
		if (nd->last.name[nd->last.len])
			nd->flags |= WALK_FOLLOW | WALK_DIRECTORY;
		dentry = lookup_dcache(&nd->last, dir, nd->flags);
		if (IS_ERR(dentry))
			return reinterpret_cast<const char *>(dentry);
		if (dentry)
			goto finish_lookup;
		if (nd->flags & WALK_CACHED)
			return err_ptr<const char>(-EAGAIN);
	} else if (unlikely(nd->last.name[nd->last.len])) {
		return err_ptr<const char>(-EISDIR);
	}

	if (open_flag & int(OPEN_CREATE | OPEN_TRUNCATE | O_WRONLY | O_RDWR))
		got_write = !mnt_want_write(nd->path.mnt);
	inode_lock(dir->d_inode);
	dentry = lookup_open(nd, file, op, got_write);
	if (!IS_ERR(dentry) && (file->f_mode & FM_CREATED))
		fsnotify_create(dir->d_inode, dentry);
	inode_unlock(dir->d_inode);
	if (got_write)
		mnt_drop_write(nd->path.mnt);
	if (IS_ERR(dentry))
		return reinterpret_cast<const char *>(dentry);
	if (file->f_mode & (FM_OPENED | FM_CREATED)) {
		dput(nd->path.dentry);
		nd->path.dentry = dentry;
		nd->inode = dentry->d_inode;
		return nullptr;
	}

finish_lookup:
	if (nd->depth)
		put_link(nd);
	const char *res = step_into(nd, WALK_TRAILING, dentry);
	if (unlikely(res))
		nd->flags &= ~(WALK_OPEN | WALK_CREATE | WALK_EXCLUSIVE);
	return res;
}

int do_open(struct nameidata *nd, struct file *file, const struct open_flags *op)
{
	int open_flag = op->open_flag;
	bool truncate = false;
	int acc_mode;
	int error;

	if (!(file->f_mode & (FM_OPENED | FM_CREATED))) {
		error = complete_walk(nd);
		if (error)
			return error;
	}
	if (open_flag & int(OPEN_CREATE)) {
		if ((open_flag & int(OPEN_EXCLUSIVE)) && !(file->f_mode & FM_CREATED))
			return -EEXIST;
		if (d_is_dir(nd->path.dentry))
			return -EISDIR;
		error = may_create_in_sticky(nd->dir_mode, nd->dir_uid, nd->path.dentry->d_inode);
		if (unlikely(error))
			return error;
	}
	if ((nd->flags & WALK_DIRECTORY) && !d_can_lookup(nd->path.dentry))
		return -ENOTDIR;

	acc_mode = op->acc_mode;
	if (file->f_mode & FM_CREATED) {
		open_flag &= ~int(OPEN_TRUNCATE);
		acc_mode = 0;
	} else if (d_is_reg(nd->path.dentry) && (open_flag & int(OPEN_TRUNCATE))) {
		error = mnt_want_write(nd->path.mnt);
		if (error)
			return error;
		truncate = true;
	}
	error = may_open(&nd->path, acc_mode, open_flag);
	if (!error && !(file->f_mode & FM_OPENED))
		error = vfs_open(&nd->path, file);
	if (!error && truncate)
		error = handle_truncate(file);
	if (unlikely(error > 0)) {
		WARN_ON(1);
		error = -EINVAL;
	}
	if (truncate)
		mnt_drop_write(nd->path.mnt);
	return error;
}

int do_tmpfile(struct nameidata *nd, unsigned int flags, const struct open_flags *op, struct file *file)
{
	struct path path;
	int error = path_lookupat(nd, flags | WALK_DIRECTORY, &path);
	if (unlikely(error))
		return error;
	error = mnt_want_write(path.mnt);
	if (unlikely(error))
		goto out;
	{
		struct dentry *child = vfs_tmpfile(path.dentry, op->mode, op->open_flag);
		if (unlikely(IS_ERR(child))) {
			error = int(PTR_ERR(child));
			goto out2;
		}
		dput(path.dentry);
		path.dentry = child;
	}
	error = may_open(&path, 0, op->open_flag);
	if (error)
		goto out2;
	file->f_path.mnt = path.mnt;
	error = finish_open(file, path.dentry, nullptr);
out2:
	mnt_drop_write(path.mnt);
out:
	path_put(&path);
	return error;
}

int do_o_path(struct nameidata *nd, unsigned int flags, struct file *file)
{
	struct path path;
	int error = path_lookupat(nd, flags, &path);
	if (!error) {
		error = vfs_open(&path, file);
		path_put(&path);
	}
	return error;
}

struct file *path_openat(struct nameidata *nd, const struct open_flags *op, unsigned int flags)
{
	struct file *file = alloc_empty_file(op->open_flag, current_cred());
	if (IS_ERR(file))
		return file;
	int error;
	if (unlikely(file->f_flags & OPEN_TEMP)) {
		error = do_tmpfile(nd, flags, op, file);
	} else if (unlikely(file->f_flags & OPEN_PATH)) {
		error = do_o_path(nd, flags, file);
	} else {
		const char *s = path_init(nd, flags);
		while (!(error = link_path_walk(s, nd)) && (s = open_last_lookups(nd, file, op)) != nullptr)
			;
		if (!error)
			error = do_open(nd, file, op);
		terminate_walk(nd);
	}
	if (likely(!error)) {
		if (likely(file->f_mode & FM_OPENED))
			return file;
		WARN_ON(1);
		error = -EINVAL;
	}
	fput(file);
	if (error == -EOPENSTALE)
		error = (flags & WALK_RCU) ? -ECHILD : -ESTALE;
	return err_ptr<struct file>(error);
}

// Lockless first, then with references, then revalidating every entry.
struct file *open_ladder(struct nameidata *nd, const struct open_flags *op, unsigned int flags)
{
	struct file *filp = path_openat(nd, op, flags | WALK_RCU);
	if (unlikely(filp == err_ptr<struct file>(-ECHILD)))
		filp = path_openat(nd, op, flags);
	if (unlikely(filp == err_ptr<struct file>(-ESTALE)))
		filp = path_openat(nd, op, flags | WALK_REVAL);
	return filp;
}

} // namespace

extern "C" bool may_open_dev(const struct path *path)
{
	return !(path->mnt->mnt_flags & MOUNT_NODEV) && !(path->mnt->mnt_sb->s_iflags & SBI_NODEV);
}

extern "C" int may_open(const struct path *path, int acc_mode, int flag)
{
	struct dentry *dentry = path->dentry;
	struct inode *inode = dentry->d_inode;
	if (!inode)
		return -ENOENT;
	switch (inode->i_mode & S_IFMT) {
	case S_IFLNK:
		return -ELOOP;
	case S_IFDIR:
		if (acc_mode & PERM_WRITE)
			return -EISDIR;
		if (acc_mode & PERM_EXEC)
			return -EACCES;
		break;
	case S_IFBLK:
	case S_IFCHR:
		if (!may_open_dev(path))
			return -EACCES;
		[[fallthrough]];
	case S_IFIFO:
	case S_IFSOCK:
		if (acc_mode & PERM_EXEC)
			return -EACCES;
		flag &= ~int(OPEN_TRUNCATE);
		break;
	case S_IFREG:
		if ((acc_mode & PERM_EXEC) && path_forbids_exec(path))
			return -EACCES;
		break;
	}
	int error = inode_permission(inode, PERM_OPEN | acc_mode);
	if (error)
		return error;
	if (inode->i_flags & IFLAG_APPEND) {
		if ((unsigned(flag) & OPEN_ACCESS_MASK) && !(flag & int(OPEN_APPEND)))
			return -EPERM;
		if (flag & int(OPEN_TRUNCATE))
			return -EPERM;
	}
	if ((flag & int(OPEN_NO_ATIME)) && !owner_or_capable(inode))
		return -EPERM;
	return 0;
}

extern "C" struct dentry *vfs_tmpfile(struct dentry *dentry, umode_t mode, int open_flag)
{
	static const struct qstr slash_name = QSTR_INIT("/", 1);
	struct inode *dir = dentry->d_inode;
	int error = inode_permission(dir, PERM_WRITE | PERM_EXEC);
	if (error)
		return err_ptr<struct dentry>(error);
	if (!dir->i_op->tmpfile)
		return err_ptr<struct dentry>(-EOPNOTSUPP);
	struct dentry *child = d_alloc(dentry, &slash_name);
	if (unlikely(!child))
		return err_ptr<struct dentry>(-ENOMEM);
	mode = prepare_mode(dir, mode);
	error = dir->i_op->tmpfile(&init_user_ns, dir, child, mode);
	if (!error && !child->d_inode)
		error = -ENOENT;
	if (error) {
		dput(child);
		return err_ptr<struct dentry>(error);
	}
	struct inode *inode = child->d_inode;
	if (!(open_flag & int(OPEN_EXCLUSIVE))) {
		inode->i_state |= I_TMPFILE_LINKABLE;
	}
	return child;
}

extern "C" struct file *do_filp_open(int dfd, struct filename *pathname, const struct open_flags *op)
{
	struct nameidata nd;
	unsigned int flags = unsigned(op->lookup_flags);
	set_nameidata(&nd, dfd, pathname, nullptr);
	struct file *filp = open_ladder(&nd, op, flags);
	restore_nameidata(&nd);
	return filp;
}

extern "C" struct file *do_file_open_root(const struct path *root, const char *name, const struct open_flags *op)
{
	struct nameidata nd;
	unsigned int flags = unsigned(op->lookup_flags) | WALK_ROOT;
	if (d_is_symlink(root->dentry) && (op->intent & int(WALK_OPEN)))
		return err_ptr<struct file>(-ELOOP);
	struct filename *filename = getname_kernel(name);
	if (IS_ERR(filename))
		return reinterpret_cast<struct file *>(filename);
	set_nameidata(&nd, -1, filename, root);
	struct file *file = open_ladder(&nd, op, flags);
	restore_nameidata(&nd);
	putname(filename);
	return file;
}
