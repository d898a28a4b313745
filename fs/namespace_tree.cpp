// Whole trees of mounts: copies with their propagation settings, attaching
// a tree under the namespace's mount limit (and propagating it), detaching
// a tree, peer-group ids, the expiry of unused mounts, and the warning for
// a file system whose timestamps end within thirty years.
#include "mount_internal.h"

#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/idr.h>
#include <ovrin/list.h>
#include <ovrin/gfp.h>
#include <ovrin/namei.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/timekeeping.h>

namespace {

constinit DEFINE_IDA(mnt_group_ida);

int mnt_alloc_group_id(struct mount *mnt)
{
	int res = ida_alloc_min(&mnt_group_ida, 1, GFP_KERNEL);
	if (res < 0)
		return res;
	mnt->mnt_group_id = res;
	return 0;
}

// The last mount of p's subtree in walk order.
struct mount *skip_mnt_tree(struct mount *p)
{
	struct list_head *prev = p->mnt_mounts.prev;
	while (prev != &p->mnt_mounts) {
		p = list_entry(prev, struct mount, mnt_child);
		prev = p->mnt_mounts.prev;
	}
	return p;
}

bool disconnect_mount(struct mount *mnt, int how)
{
	if (how & UMOUNT_SYNC)
		return true;
	if (!mnt_has_parent(mnt))
		return true;
	if (!(mnt->mnt_parent->mnt.mnt_flags & MOUNT_UMOUNT))
		return true;
	if (how & UMOUNT_CONNECTED)
		return false;
	if (mnt->mnt.mnt_flags & MOUNT_LOCKED)
		return false;
	return true;
}

} // namespace

// Whether the caller's root is not its namespace's: the namespace root
// with everything mounted on top of it (the real root is mounted over the
// initial one) would be.
extern "C" bool current_chrooted(void)
{
	struct mnt_namespace *ns = current_mnt_ns();
	if (!ns || !ns->root)
		return false;
	struct path ns_root = {&ns->root->mnt, ns->root->mnt.mnt_root};
	path_get(&ns_root);
	while (d_mountpoint(ns_root.dentry) && follow_down_one(&ns_root))
		;
	struct path fs_root;
	get_fs_root(current_fs(), &fs_root);
	bool chrooted = fs_root.mnt != ns_root.mnt || fs_root.dentry != ns_root.dentry;
	path_put(&fs_root);
	path_put(&ns_root);
	return chrooted;
}

extern "C" bool check_mnt(const struct mount *mnt)
{
	return mnt->mnt_ns == current_mnt_ns();
}

extern "C" char *ns_absolute_name(const struct path *path)
{
	if (!check_mnt(real_mount(path->mnt)))
		return nullptr;
	char *buf = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	if (!buf)
		return nullptr;
	char *name = d_absolute_path(path, buf, int(PAGE_SIZE));
	char *copy = IS_ERR(name) ? nullptr : kstrdup(name, GFP_KERNEL);
	kfree(buf);
	return copy;
}

extern "C" struct mount *next_mnt(struct mount *p, struct mount *root)
{
	struct list_head *next = p->mnt_mounts.next;
	if (next == &p->mnt_mounts) {
		for (;;) {
			if (p == root)
				return nullptr;
			next = p->mnt_child.next;
			if (next != &p->mnt_parent->mnt_mounts)
				break;
			p = p->mnt_parent;
		}
	}
	return list_entry(next, struct mount, mnt_child);
}

extern "C" void attach_mnt(struct mount *mnt, struct mount *parent, struct mountpoint *mp)
{
	mnt_set_mountpoint(parent, mp, mnt);
	__attach_mnt(mnt, parent);
}

extern "C" void umount_mnt(struct mount *mnt)
{
	__put_mountpoint(unhash_mnt(mnt), &ex_mountpoints);
}

extern "C" void mnt_change_mountpoint(struct mount *parent, struct mountpoint *mp, struct mount *mnt)
{
	struct mountpoint *old_mp = mnt->mnt_mp;
	struct mount *old_parent = mnt->mnt_parent;
	list_del_init(&mnt->mnt_child);
	hlist_del_init(&mnt->mnt_mp_list);
	hlist_del_init(&mnt->mnt_hash);
	attach_mnt(mnt, parent, mp);
	__put_mountpoint(old_mp, &ex_mountpoints);
	old_parent->mnt_count--;
}

extern "C" void mnt_release_group_id(struct mount *mnt)
{
	ida_free(&mnt_group_ida, unsigned(mnt->mnt_group_id));
	mnt->mnt_group_id = 0;
}

extern "C" void cleanup_group_ids(struct mount *mnt, struct mount *end)
{
	for (struct mount *p = mnt; p != end; p = next_mnt(p, mnt))
		if (p->mnt_group_id && !IS_MNT_SHARED(p))
			mnt_release_group_id(p);
}

extern "C" int invent_group_ids(struct mount *mnt, bool recurse)
{
	for (struct mount *p = mnt; p; p = recurse ? next_mnt(p, mnt) : nullptr) {
		if (!p->mnt_group_id && !IS_MNT_SHARED(p)) {
			int err = mnt_alloc_group_id(p);
			if (err) {
				cleanup_group_ids(mnt, p);
				return err;
			}
		}
	}
	return 0;
}

extern "C" struct mount *clone_mnt(struct mount *old, struct dentry *root, int flag)
{
	struct super_block *sb = old->mnt.mnt_sb;
	struct mount *mnt = alloc_vfsmnt(old->mnt_devname);
	if (!mnt)
		return static_cast<struct mount *>(ERR_PTR(-ENOMEM));
	if (flag & (CL_SLAVE | CL_PRIVATE | CL_SHARED_TO_SLAVE))
		mnt->mnt_group_id = 0;
	else
		mnt->mnt_group_id = old->mnt_group_id;
	if ((flag & CL_MAKE_SHARED) && !mnt->mnt_group_id) {
		int err = mnt_alloc_group_id(mnt);
		if (err) {
			free_vfsmnt(mnt);
			return static_cast<struct mount *>(ERR_PTR(err));
		}
	}
	mnt->mnt.mnt_flags = old->mnt.mnt_flags & ~(MOUNT_WRITE_HOLD | MOUNT_MARKED | MOUNT_INTERNAL);
	atomic_inc(&sb->s_active);
	mnt->mnt.mnt_sb = sb;
	mnt->mnt.mnt_root = dget(root);
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	mnt->mnt_parent = mnt;
	lock_mount_hash();
	list_add_tail(&mnt->mnt_instance, &sb->s_mounts);
	unlock_mount_hash();

	if ((flag & CL_SLAVE) || ((flag & CL_SHARED_TO_SLAVE) && IS_MNT_SHARED(old))) {
		list_add(&mnt->mnt_slave, &old->mnt_slave_list);
		mnt->mnt_master = old;
		mnt->mnt.mnt_flags &= ~MOUNT_SHARED;
	} else if (!(flag & CL_PRIVATE)) {
		if ((flag & CL_MAKE_SHARED) || IS_MNT_SHARED(old))
			list_add(&mnt->mnt_share, &old->mnt_share);
		if (IS_MNT_SLAVE(old))
			list_add(&mnt->mnt_slave, &old->mnt_slave);
		mnt->mnt_master = old->mnt_master;
	} else {
		mnt->mnt.mnt_flags &= ~MOUNT_SHARED;
	}
	if (flag & CL_MAKE_SHARED)
		set_mnt_shared(mnt);
	if ((flag & CL_EXPIRE) && !list_empty(&old->mnt_expire))
		list_add(&mnt->mnt_expire, &old->mnt_expire);
	return mnt;
}

extern "C" struct mount *copy_tree(struct mount *mnt, struct dentry *dentry, int flag)
{
	if (!(flag & CL_COPY_UNBINDABLE) && IS_MNT_UNBINDABLE(mnt))
		return static_cast<struct mount *>(ERR_PTR(-EINVAL));
	// A mount namespace's file goes only where a bind asked for it: a
	// copy elsewhere (a new namespace, a propagated mount) could leave a
	// namespace holding itself.
	if (!(flag & CL_COPY_MNT_NS_FILE) && is_mnt_ns_file(dentry))
		return static_cast<struct mount *>(ERR_PTR(-EINVAL));
	struct mount *res, *p, *q, *r, *parent;
	res = q = clone_mnt(mnt, dentry, flag);
	if (IS_ERR(q))
		return q;
	q->mnt_mountpoint = mnt->mnt_mountpoint;
	p = mnt;
	list_for_each_entry(r, &mnt->mnt_mounts, mnt_child) {
		if (!is_subdir(r->mnt_mountpoint, dentry))
			continue;
		for (struct mount *s = r; s; s = next_mnt(s, r)) {
			if (!(flag & CL_COPY_UNBINDABLE) && IS_MNT_UNBINDABLE(s)) {
				if (s->mnt.mnt_flags & MOUNT_LOCKED) {
					// Leaving it out would reveal what it covers.
					q = static_cast<struct mount *>(ERR_PTR(-EPERM));
					goto out;
				}
				s = skip_mnt_tree(s);
				continue;
			}
			if (!(flag & CL_COPY_MNT_NS_FILE) && is_mnt_ns_file(s->mnt.mnt_root)) {
				s = skip_mnt_tree(s);
				continue;
			}
			while (p != s->mnt_parent) {
				p = p->mnt_parent;
				q = q->mnt_parent;
			}
			p = s;
			parent = q;
			q = clone_mnt(p, p->mnt.mnt_root, flag);
			if (IS_ERR(q))
				goto out;
			lock_mount_hash();
			list_add_tail(&q->mnt_list, &res->mnt_list);
			attach_mnt(q, parent, p->mnt_mp);
			unlock_mount_hash();
		}
	}
	return res;
out:
	lock_mount_hash();
	umount_tree(res, UMOUNT_SYNC);
	unlock_mount_hash();
	return q;
}

extern "C" void umount_tree(struct mount *mnt, int how)
{
	LIST_HEAD(tmp_list);
	struct mount *p;
	if (how & UMOUNT_PROPAGATE)
		propagate_mount_unlock(mnt);
	// Gathered in reverse walk order: children before their parents.
	for (p = mnt; p; p = next_mnt(p, mnt)) {
		p->mnt.mnt_flags |= MOUNT_UMOUNT;
		list_move(&p->mnt_list, &tmp_list);
	}
	list_for_each_entry(p, &tmp_list, mnt_list)
		list_del_init(&p->mnt_child);
	if (how & UMOUNT_PROPAGATE)
		propagate_umount(&tmp_list);

	while (!list_empty(&tmp_list)) {
		p = list_first_entry(&tmp_list, struct mount, mnt_list);
		list_del_init(&p->mnt_expire);
		list_del_init(&p->mnt_list);
		struct mnt_namespace *ns = p->mnt_ns;
		if (ns && ns != MNT_NS_INTERNAL) {
			ns->mounts--;
			touch_mnt_namespace(ns);
		}
		p->mnt_ns = nullptr;
		if (how & UMOUNT_SYNC)
			p->mnt.mnt_flags |= MOUNT_SYNC_UMOUNT;
		bool disconnect = disconnect_mount(p, how);
		if (mnt_has_parent(p)) {
			p->mnt_parent->mnt_count--;
			if (!disconnect)
				list_add_tail(&p->mnt_child, &p->mnt_parent->mnt_mounts);
			else
				umount_mnt(p);
		}
		change_mnt_propagation(p, MS_PRIVATE);
		if (disconnect)
			hlist_add_head(&p->mnt_umount, &unmounted);
	}
}

extern "C" int count_mounts(struct mnt_namespace *ns, struct mount *mnt)
{
	unsigned int max = unsigned(READ_ONCE(sysctl_mount_max));
	unsigned int mounts = 0;
	for (struct mount *p = mnt; p; p = next_mnt(p, mnt))
		mounts++;
	unsigned int old = ns->mounts, pending = ns->pending_mounts, sum = old + pending;
	if (old > sum || pending > sum || max < sum || mounts > max - sum)
		return -ENOSPC;
	ns->pending_mounts = pending + mounts;
	return 0;
}

extern "C" int attach_recursive_mnt(struct mount *source, struct mount *dest, struct mountpoint *dest_mp, bool moving)
{
	HLIST_HEAD(tree_list);
	struct mnt_namespace *ns = dest->mnt_ns;
	struct mount *child, *p;
	struct hlist_node *n;
	int err;

	// A mount point on the source's root, for mounts the source comes to
	// cover.
	struct mountpoint *smp = get_mountpoint(source->mnt.mnt_root);
	if (IS_ERR(smp))
		return int(PTR_ERR(smp));
	if (!moving) {
		err = count_mounts(ns, source);
		if (err)
			goto out;
	}
	if (IS_MNT_SHARED(dest)) {
		err = invent_group_ids(source, true);
		if (err)
			goto out;
		err = propagate_mnt(dest, dest_mp, source, &tree_list);
		lock_mount_hash();
		if (err)
			goto out_cleanup_ids;
		for (p = source; p; p = next_mnt(p, source))
			set_mnt_shared(p);
	} else {
		lock_mount_hash();
	}
	if (moving) {
		unhash_mnt(source);
		attach_mnt(source, dest, dest_mp);
		touch_mnt_namespace(source->mnt_ns);
	} else {
		if (source->mnt_ns) {
			// An anonymous namespace's list head leaves the tree.
			list_del_init(&source->mnt_ns->list);
		}
		mnt_set_mountpoint(dest, dest_mp, source);
		commit_tree(source);
	}
	hlist_for_each_entry_safe(child, n, &tree_list, mnt_hash) {
		hlist_del_init(&child->mnt_hash);
		struct mount *q = __lookup_mnt(&child->mnt_parent->mnt, child->mnt_mountpoint);
		if (q)
			mnt_change_mountpoint(child, smp, q);
		// A copy propagated into a less privileged namespace stays as
		// it came.
		if (child->mnt_parent->mnt_ns->user_ns != current_cred()->user_ns)
			lock_mnt_tree(child);
		child->mnt.mnt_flags &= ~MOUNT_LOCKED;
		commit_tree(child);
	}
	__put_mountpoint(smp, &ex_mountpoints);
	unlock_mount_hash();
	return 0;

out_cleanup_ids:
	while (!hlist_empty(&tree_list)) {
		child = hlist_entry(tree_list.first, struct mount, mnt_hash);
		child->mnt_parent->mnt_ns->pending_mounts = 0;
		umount_tree(child, UMOUNT_SYNC);
	}
	unlock_mount_hash();
	cleanup_group_ids(source, nullptr);
out:
	ns->pending_mounts = 0;
	lock_mount_hash();
	__put_mountpoint(smp, &ex_mountpoints);
	unlock_mount_hash();
	return err;
}

extern "C" int graft_tree(struct mount *mnt, struct mount *p, struct mountpoint *mp)
{
	if (mnt->mnt.mnt_sb->s_flags & SBF_NOUSER)
		return -EINVAL;
	if (d_is_dir(mp->m_dentry) != d_is_dir(mnt->mnt.mnt_root))
		return -ENOTDIR;
	return attach_recursive_mnt(mnt, p, mp, false);
}

extern "C" int do_add_mount(struct mount *newm, struct mountpoint *mp, const struct path *path, int mnt_flags)
{
	struct mount *parent = real_mount(path->mnt);
	mnt_flags &= ~MOUNT_INTERNAL_FLAGS;
	if (unlikely(!check_mnt(parent))) {
		// Only an automount may land outside the caller's namespace.
		if (!(mnt_flags & MOUNT_SHRINKABLE) || !parent->mnt_ns)
			return -EINVAL;
	}
	if (path->mnt->mnt_sb == newm->mnt.mnt_sb && path->mnt->mnt_root == path->dentry)
		return -EBUSY;
	if (d_is_symlink(newm->mnt.mnt_root))
		return -EINVAL;
	newm->mnt.mnt_flags = mnt_flags;
	return graft_tree(newm, parent, mp);
}

extern "C" bool has_locked_children(struct mount *mnt, struct dentry *dentry)
{
	struct mount *child;
	list_for_each_entry(child, &mnt->mnt_mounts, mnt_child) {
		if (!is_subdir(child->mnt_mountpoint, dentry))
			continue;
		if (child->mnt.mnt_flags & MOUNT_LOCKED)
			return true;
	}
	return false;
}

extern "C" bool is_path_reachable(struct mount *mnt, struct dentry *dentry, const struct path *root)
{
	while (&mnt->mnt != root->mnt && mnt_has_parent(mnt)) {
		dentry = mnt->mnt_mountpoint;
		mnt = mnt->mnt_parent;
	}
	return &mnt->mnt == root->mnt && is_subdir(dentry, root->dentry);
}

extern "C" bool may_umount_tree(struct vfsmount *m)
{
	struct mount *mnt = real_mount(m);
	int actual_refs = 0, minimum_refs = 0;
	lock_mount_hash();
	for (struct mount *p = mnt; p; p = next_mnt(p, mnt)) {
		actual_refs += p->mnt_count;
		minimum_refs += 2;
	}
	unlock_mount_hash();
	return actual_refs <= minimum_refs;
}

extern "C" bool may_umount(struct vfsmount *mnt)
{
	ovrin::read_guard lock(namespace_sem);
	lock_mount_hash();
	bool unused = !propagate_mount_busy(real_mount(mnt), 2);
	unlock_mount_hash();
	return unused;
}

extern "C" void mnt_warn_timestamp_expiry(const struct path *mountpoint, struct vfsmount *mnt)
{
	// Thirty years of 365 days.
	constexpr time64_t horizon = 946080000;
	struct super_block *sb = mnt->mnt_sb;
	if (__mnt_is_readonly(mnt) || (sb->s_iflags & SBI_TS_EXPIRY_WARNED))
		return;
	if (sb->s_time_max >= ktime_get_real_seconds() + horizon)
		return;
	char *buf = reinterpret_cast<char *>(__get_free_page(GFP_KERNEL));
	char *path = buf ? d_path(mountpoint, buf, PAGE_SIZE) : static_cast<char *>(ERR_PTR(-ENOMEM));
	struct mnt_namespace *ns = real_mount(mnt)->mnt_ns;
	pr_warn("%s filesystem being %s at %s supports timestamps until %ptTd (0x%llx)\n", sb->s_type->name,
		ns && !IS_ERR(ns) ? "remounted" : "mounted", IS_ERR(path) ? "(unknown)" : path, &sb->s_time_max,
		static_cast<unsigned long long>(sb->s_time_max));
	sb->s_iflags |= SBI_TS_EXPIRY_WARNED;
	if (buf)
		free_page(reinterpret_cast<unsigned long>(buf));
}

extern "C" void mnt_set_expiry(struct vfsmount *mnt, struct list_head *expiry_list)
{
	namespace_lock();
	list_add_tail(&real_mount(mnt)->mnt_expire, expiry_list);
	namespace_unlock();
}

extern "C" void mark_mounts_for_expiry(struct list_head *mounts)
{
	if (list_empty(mounts))
		return;
	LIST_HEAD(graveyard);
	struct mount *mnt, *next;
	namespace_lock();
	lock_mount_hash();
	// A mount goes on the second pass that finds it unused since the
	// first: any mntput in between clears the mark.
	list_for_each_entry_safe(mnt, next, mounts, mnt_expire) {
		int was = mnt->mnt_expiry_mark;
		mnt->mnt_expiry_mark = 1;
		if (!was || propagate_mount_busy(mnt, 1))
			continue;
		list_move(&mnt->mnt_expire, &graveyard);
	}
	while (!list_empty(&graveyard)) {
		mnt = list_first_entry(&graveyard, struct mount, mnt_expire);
		touch_mnt_namespace(mnt->mnt_ns);
		umount_tree(mnt, UMOUNT_PROPAGATE | UMOUNT_SYNC);
	}
	unlock_mount_hash();
	namespace_unlock();
}

extern "C" void __detach_mounts(struct dentry *dentry)
{
	namespace_lock();
	lock_mount_hash();
	struct mountpoint *mp = lookup_mountpoint(dentry);
	if (mp) {
		event++;
		while (!hlist_empty(&mp->m_list)) {
			struct mount *mnt = hlist_entry(mp->m_list.first, struct mount, mnt_mp_list);
			if (mnt->mnt.mnt_flags & MOUNT_UMOUNT) {
				umount_mnt(mnt);
				hlist_add_head(&mnt->mnt_umount, &unmounted);
			} else {
				umount_tree(mnt, UMOUNT_CONNECTED);
			}
		}
		__put_mountpoint(mp, &ex_mountpoints);
	}
	unlock_mount_hash();
	namespace_unlock();
}

extern "C" bool __is_local_mountpoint(struct dentry *dentry)
{
	// Nothing here sleeps, so on one CPU the list holds still.
	struct mnt_namespace *ns = current_mnt_ns();
	struct mount *mnt;
	list_for_each_entry(mnt, &ns->list, mnt_list) {
		if (mnt->mnt.mnt_flags & MOUNT_CURSOR)
			continue;
		if (mnt->mnt_mountpoint == dentry)
			return true;
	}
	return false;
}

// A private copy of the mount at path, outside every namespace, for the
// kernel's own long use (kern_unmount ends it).
extern "C" struct vfsmount *clone_private_mount(const struct path *path)
{
	struct mount *old_mnt = real_mount(path->mnt);
	struct mount *new_mnt;
	{
		ovrin::read_guard lock(namespace_sem);
		if (IS_MNT_UNBINDABLE(old_mnt) || !check_mnt(old_mnt) || has_locked_children(old_mnt, path->dentry))
			return static_cast<struct vfsmount *>(ERR_PTR(-EINVAL));
		new_mnt = clone_mnt(old_mnt, path->dentry, CL_PRIVATE);
	}
	if (IS_ERR(new_mnt))
		return reinterpret_cast<struct vfsmount *>(new_mnt);
	new_mnt->mnt_ns = MNT_NS_INTERNAL;
	return &new_mnt->mnt;
}
