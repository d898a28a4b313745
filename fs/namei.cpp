// The path walk's machinery: names copied in from callers, the walk's
// record and its lockless mode (trusting cached entries, the mounts on
// them, their parents and the links they are only while their sequence
// counts and the mount table's hold, and taking references where it meets
// anything else), single lookups in the cache and through the file
// system, mounts crossed both ways, symbolic links followed on an explicit
// stack and ".." bounded by the walk's root.  The steps and the walks themselves are in
// namei_walk.cpp, opening by name in namei_open.cpp.
#include <ovrin/audit.h>
#include <ovrin/binfmts.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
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

#include "dcache_internal.h"
#include "mount_internal.h"
#include "open_internal.h"
#include "namei_internal.h"

constinit int sysctl_protected_symlinks = 1;

namespace {

constexpr unsigned int link_stack_entries = MAXSYMLINKS;

// ---- Names ----

} // namespace

// From the names cache, uncleared: the header is filled and the text
// copied in before either is read, and nothing reads past the text's end.
extern "C" struct filename *names_alloc()
{
	return static_cast<struct filename *>(kmem_cache_alloc(names_cachep, GFP_KERNEL));
}

// A separate header: the text fills the whole buffer.
extern "C" struct filename *separate_header(struct filename *buf)
{
	auto *hdr = static_cast<struct filename *>(kzalloc(sizeof(struct filename) + 1, GFP_KERNEL));
	if (hdr)
		hdr->name = reinterpret_cast<char *>(buf);
	return hdr;
}

// ---- Access ----

extern "C" bool capable_over_inode(int cap)
{
	return security_capable(current_cred(), &init_user_ns, cap, 0) == 0;
}

namespace {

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

} // namespace

extern "C" int acl_permission_check(struct inode *inode, int mask)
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

extern "C" void set_nameidata(struct nameidata *nd, int dfd, struct filename *name, const struct path *root)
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

extern "C" void restore_nameidata(struct nameidata *nd)
{
	current->nameidata = nd->saved;
	if (nd->saved)
		nd->saved->total_link_count = nd->total_link_count;
	if (nd->stack != nd->internal)
		kfree(nd->stack);
}

namespace {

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

} // namespace

extern "C" void terminate_walk(struct nameidata *nd)
{
	if (nd->flags & WALK_RCU) {
		// Nothing was taken but what the links' providers handed out:
		// the walk only looked.
		drop_links(nd);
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

namespace {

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

// References on every link the lockless walk is inside; on a failure the
// links referenced so far and the failing one stay for terminate_walk,
// the providers' releases already run.
bool legitimize_links(struct nameidata *nd)
{
	for (unsigned int i = 0; i < nd->depth; i++) {
		struct saved *last = &nd->stack[i];
		if (unlikely(!legitimize_path(nd, &last->link, last->seq))) {
			drop_links(nd);
			nd->depth = i + 1;
			return false;
		}
	}
	return true;
}

// A root read from the task is referenced only while the task's root is
// still the one read; a caller's root is the caller's.
bool legitimize_root(struct nameidata *nd)
{
	if (!nd->root.mnt || (nd->flags & WALK_ROOT))
		return true;
	if (read_seqcount_retry(&current_fs()->seq, nd->root_seq)) {
		nd->root = {};
		return false;
	}
	path_get(&nd->root);
	nd->flags |= WALK_ROOT_GRABBED;
	return true;
}

// try_to_unlazy, and a reference on dentry (a child of the position the
// lockless walk saw under seq) for the walk to go on from.
bool try_to_unlazy_next(struct nameidata *nd, struct dentry *dentry, unsigned int seq)
{
	nd->flags &= ~WALK_RCU;
	bool ok = false, drop = false;
	if (unlikely(!legitimize_links(nd))) {
		nd->path = {};
		goto out;
	}
	// What was taken of the position stays in it for terminate_walk.
	mntget(nd->path.mnt);
	if (read_seqcount_retry(&mount_lock, nd->m_seq) || !lockref_get_not_dead(&nd->path.dentry->d_lockref)) {
		nd->path.dentry = nullptr;
		goto out;
	}
	if (lockref_get_not_dead(&dentry->d_lockref)) {
		ok = !read_seqcount_retry(&dentry->d_seq, seq) && legitimize_root(nd);
		drop = !ok;
	}
out:
	rcu_read_unlock();
	// Dropped outside the read section: the last reference may free.
	if (drop)
		dput(dentry);
	return ok;
}

} // namespace

// Leaves lockless mode, keeping the walk where it is: references on the
// position and on a root the walk took from the task; false (the caller
// answers -ECHILD) when anything moved meanwhile.
extern "C" bool try_to_unlazy(struct nameidata *nd)
{
	nd->flags &= ~WALK_RCU;
	bool ok = legitimize_links(nd);
	if (!ok)
		nd->path = {};
	else
		ok = legitimize_path(nd, &nd->path, nd->seq) && legitimize_root(nd);
	rcu_read_unlock();
	return ok;
}

extern "C" void put_link(struct nameidata *nd)
{
	struct saved *last = &nd->stack[--nd->depth];
	do_delayed_call(&last->done);
	last->done = {};
	if (!(nd->flags & WALK_RCU))
		path_put(&last->link);
}

namespace {

int set_root(struct nameidata *nd)
{
	if (WARN_ON(nd->flags & WALK_SCOPED))
		return -ENOTRECOVERABLE;
	struct fs_struct *fs = current_fs();
	if (nd->flags & WALK_RCU) {
		nd->root_seq = read_seqcount_begin(&fs->seq);
		nd->root = fs->root;
		return 0;
	}
	get_fs_root(fs, &nd->root);
	nd->flags |= WALK_ROOT_GRABBED;
	return 0;
}

} // namespace

extern "C" int nd_jump_root(struct nameidata *nd)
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
	if (nd->flags & WALK_RCU) {
		// Trusted as the root when the walk leaves lockless mode.
		nd->path = nd->root;
		nd->seq = read_seqcount_begin(&nd->path.dentry->d_seq);
	} else {
		put_path_if(&nd->path);
		nd->path = nd->root;
		path_get(&nd->path);
	}
	nd->inode = nd->path.dentry->d_inode;
	nd->flags |= WALK_JUMPED;
	return 0;
}

// ---- Single lookups ----

extern "C" int d_revalidate(struct dentry *dentry, unsigned int flags)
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
extern "C" struct dentry *lookup_dcache(const struct qstr *name, struct dentry *dir, unsigned int flags)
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

extern "C" struct dentry *lookup_slow_locked(const struct qstr *name, struct dentry *dir, unsigned int flags)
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

extern "C" struct dentry *lookup_slow(const struct qstr *name, struct dentry *dir, unsigned int flags)
{
	struct inode *inode = dir->d_inode;
	inode_lock(inode);
	struct dentry *res = lookup_slow_locked(name, dir, flags);
	inode_unlock(inode);
	return res;
}

extern "C" int lookup_one_len_common(const char *name, struct dentry *base, int len, struct qstr *this_name)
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

extern "C" bool path_connected(struct vfsmount *mnt, struct dentry *dentry)
{
	if (mnt->mnt_root == mnt->mnt_sb->s_root)
		return true;
	return is_subdir(dentry, mnt->mnt_root);
}

namespace {

// The mount point ".." climbs to from the root of m: the first one that
// is not itself the root of its mount, in path (not referenced) with its
// sequence count; false when the climb reaches the walk's root or the
// top.  Valid only while the mount table's count stays what it was.
bool choose_mountpoint_rcu(struct mount *m, const struct path *root, struct path *path, unsigned int *seq)
{
	while (mnt_has_parent(m)) {
		struct dentry *mp = m->mnt_mountpoint;
		m = m->mnt_parent;
		if (unlikely(&m->mnt == root->mnt && mp == root->dentry))
			break;
		if (mp != m->mnt.mnt_root) {
			path->mnt = &m->mnt;
			path->dentry = mp;
			*seq = read_seqcount_begin(&mp->d_seq);
			return true;
		}
	}
	return false;
}

// The same climb, referenced in path, under a stable mount table.
bool choose_mountpoint(struct mount *m, const struct path *root, struct path *path)
{
	for (;;) {
		unsigned int mseq = read_seqcount_begin(&mount_lock), seq;
		bool found = choose_mountpoint_rcu(m, root, path, &seq);
		if (found)
			path_get(path);
		if (!read_seqcount_retry(&mount_lock, mseq))
			return found;
		if (found)
			path_put(path);
	}
}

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

} // namespace

extern "C" int traverse_mounts_locked(struct path *path, bool *jumped, int *count, unsigned int lookup_flags)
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

namespace {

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

int may_follow_link(struct nameidata *nd, const struct path *link)
{
	const struct inode *inode = link->dentry->d_inode;
	if (!sysctl_protected_symlinks)
		return 0;
	if (uid_eq(current_cred()->fsuid, inode->i_uid))
		return 0;
	if ((nd->dir_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
		return 0;
	if (uid_valid(nd->dir_uid) && uid_eq(nd->dir_uid, inode->i_uid))
		return 0;
	// Refused, and recorded, only by the walk with references.
	if (nd->flags & WALK_RCU)
		return -ECHILD;
	// The refused link goes into the call's names with the record.
	audit_inode(nd->name, link->dentry, 0);
	audit_log_path_denied(AUDIT_REC_ANOM_LINK, "follow_link");
	return -EACCES;
}

int reserve_stack(struct nameidata *nd, struct path *link, unsigned int seq)
{
	if (nd->depth != 2 || nd->stack != nd->internal)
		return 0;
	bool rcu = nd->flags & WALK_RCU;
	auto *p = static_cast<struct saved *>(
		kmalloc_array(link_stack_entries, sizeof(struct saved), rcu ? GFP_ATOMIC | __GFP_NOWARN : GFP_KERNEL));
	if (!p && rcu) {
		// Allowed to sleep once the link and the walk are referenced.
		bool ok = legitimize_path(nd, link, seq);
		if (!try_to_unlazy(nd) || !ok)
			return -ECHILD;
		p = static_cast<struct saved *>(kmalloc_array(link_stack_entries, sizeof(struct saved), GFP_KERNEL));
	}
	if (!p)
		return -ENOMEM;
	memcpy(p, nd->internal, sizeof(nd->internal));
	nd->stack = p;
	return 0;
}

// Follows the link in *link, its inode and sequence count as the walk
// saw them (a walk with references takes over the link's): the text to
// walk next, NULL when nothing is left, or an error.
const char *pick_link(struct nameidata *nd, struct path *link, struct inode *inode, unsigned int seq, int flags)
{
	int err = nd->total_link_count++ >= MAXSYMLINKS ? -ELOOP : reserve_stack(nd, link, seq);
	if (err) {
		if (!(nd->flags & WALK_RCU))
			put_path_if(link);
		return err_ptr<const char>(err);
	}
	struct saved *last = &nd->stack[nd->depth++];
	last->link = *link;
	last->done = {};
	last->name = nullptr;
	last->seq = seq;
	if (flags & WALK_TRAILING) {
		err = may_follow_link(nd, link);
		if (err)
			return err_ptr<const char>(err);
	}
	if ((nd->flags & WALK_NO_SYMLINKS) || (link->mnt->mnt_flags & MOUNT_NOSYMFOLLOW))
		return err_ptr<const char>(-ELOOP);
	// Following a link reads it; a lockless walk stays so unless the
	// access time must be written.
	if (!(nd->flags & WALK_RCU)) {
		touch_atime(link);
		cond_resched();
	} else if (atime_needs_update(link, inode)) {
		if (!try_to_unlazy(nd))
			return err_ptr<const char>(-ECHILD);
		touch_atime(link);
	}
	err = security_inode_follow_link(link->dentry, inode, nd->flags & WALK_RCU);
	if (err)
		return err_ptr<const char>(err);
	const char *res = inode->i_link;
	if (!res) {
		if (!inode->i_op || !inode->i_op->get_link)
			return err_ptr<const char>(-EINVAL);
		// Without a dentry the provider answers -ECHILD where it would
		// have to sleep.
		bool rcu = nd->flags & WALK_RCU;
		res = inode->i_op->get_link(rcu ? nullptr : link->dentry, inode, &last->done);
		if (rcu && res == err_ptr<const char>(-ECHILD) && try_to_unlazy(nd))
			res = inode->i_op->get_link(link->dentry, inode, &last->done);
	}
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

} // namespace

namespace {

// Crosses, without references, whatever is mounted on path's dentry, its
// inode and sequence count following; false when that cannot be done
// without references or the mount table changed.
bool __follow_mount_rcu(struct nameidata *nd, struct path *path, struct inode **inode, unsigned int *seq)
{
	struct dentry *dentry = path->dentry;
	unsigned int flags = READ_ONCE(dentry->d_flags);
	if (likely(!(flags & managed)))
		return true;
	if (nd->flags & WALK_NO_XDEV)
		return false;
	for (;;) {
		if (unlikely(flags & DENTRY_MANAGE_TRANSIT)) {
			int ret = dentry->d_op->d_manage(path, true);
			flags = READ_ONCE(dentry->d_flags);
			if (ret)
				return ret == -EISDIR;
		}
		if (flags & DENTRY_MOUNTED) {
			struct mount *mounted = __lookup_mnt(path->mnt, dentry);
			if (mounted) {
				path->mnt = &mounted->mnt;
				dentry = path->dentry = mounted->mnt.mnt_root;
				nd->flags |= WALK_JUMPED;
				*seq = read_seqcount_begin(&dentry->d_seq);
				*inode = dentry->d_inode;
				if (read_seqcount_retry(&mount_lock, nd->m_seq))
					return false;
				flags = READ_ONCE(dentry->d_flags);
				continue;
			}
			if (read_seqcount_retry(&mount_lock, nd->m_seq))
				return false;
		}
		return !(flags & DENTRY_NEED_AUTOMOUNT);
	}
}

} // namespace

// step_into for the lockless walk: dentry, its inode and sequence count as
// the walk saw them, nothing referenced.  Whatever cannot be done so goes
// on with references, from dentry.
extern "C" const char *step_into_rcu(struct nameidata *nd, int flags, struct dentry *dentry, struct inode *inode,
				     unsigned int seq)
{
	if (!inode)
		return err_ptr<const char>(-ENOENT);
	struct path path = {nd->path.mnt, dentry};
	unsigned int dseq = seq;
	if (unlikely(!__follow_mount_rcu(nd, &path, &inode, &seq))) {
		if (!try_to_unlazy_next(nd, dentry, dseq))
			return err_ptr<const char>(-ECHILD);
		return step_into(nd, flags, dentry);
	}
	if (likely(!d_is_symlink(path.dentry)) || ((flags & WALK_TRAILING) && !(nd->flags & WALK_FOLLOW)) ||
	    (flags & WALK_NOFOLLOW)) {
		nd->path = path;
		nd->inode = inode;
		nd->seq = seq;
		return nullptr;
	}
	if (read_seqcount_retry(&path.dentry->d_seq, seq))
		return err_ptr<const char>(-ECHILD);
	return pick_link(nd, &path, inode, seq, flags);
}

// Moves the walk to dentry (referenced by the caller), across mounts on
// it, or starts following it as a link.
extern "C" const char *step_into(struct nameidata *nd, int flags, struct dentry *dentry)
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
	return pick_link(nd, &path, path.dentry->d_inode, 0, flags);
}

namespace {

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

// ".." without references: the parent with its inode and sequence count,
// NULL at the walk's root or the top, -ECHILD where the walk with
// references must decide.  The walk may move up to a mount point first.
struct dentry *follow_dotdot_rcu(struct nameidata *nd, struct inode **inode, unsigned int *seq)
{
	if (path_equal(&nd->path, &nd->root))
		goto in_root;
	if (unlikely(nd->path.dentry == nd->path.mnt->mnt_root)) {
		struct path path;
		unsigned int mseq;
		if (!choose_mountpoint_rcu(real_mount(nd->path.mnt), &nd->root, &path, &mseq))
			goto in_root;
		if (unlikely(nd->flags & WALK_NO_XDEV))
			return err_ptr<struct dentry>(-ECHILD);
		nd->path = path;
		nd->inode = path.dentry->d_inode;
		nd->seq = mseq;
		if (read_seqcount_retry(&mount_lock, nd->m_seq))
			return err_ptr<struct dentry>(-ECHILD);
	}
	{
		struct dentry *old = nd->path.dentry;
		struct dentry *parent = old->d_parent;
		*inode = parent->d_inode;
		*seq = read_seqcount_begin(&parent->d_seq);
		// A rename of the position since it was reached changes its count.
		if (read_seqcount_retry(&old->d_seq, nd->seq) || !path_connected(nd->path.mnt, parent))
			return err_ptr<struct dentry>(-ECHILD);
		return parent;
	}
in_root:
	if (read_seqcount_retry(&mount_lock, nd->m_seq) || (nd->flags & WALK_BENEATH))
		return err_ptr<struct dentry>(-ECHILD);
	return nullptr;
}

} // namespace

extern "C" const char *handle_dots(struct nameidata *nd, int type)
{
	if (type != LAST_DOTDOT)
		return nullptr;
	if (!nd->root.mnt) {
		int err = set_root(nd);
		if (err)
			return err_ptr<const char>(err);
	}
	if (nd->flags & WALK_RCU) {
		struct inode *inode;
		unsigned int seq;
		struct dentry *parent = follow_dotdot_rcu(nd, &inode, &seq);
		if (IS_ERR(parent))
			return reinterpret_cast<const char *>(parent);
		if (!parent)
			return step_into_rcu(nd, WALK_NOFOLLOW, nd->path.dentry, nd->inode, nd->seq);
		return step_into_rcu(nd, WALK_NOFOLLOW, parent, inode, seq);
	}
	struct dentry *parent = follow_dotdot(nd);
	if (IS_ERR(parent))
		return reinterpret_cast<const char *>(parent);
	return step_into(nd, WALK_NOFOLLOW, parent);
}
