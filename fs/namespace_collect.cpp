// Kernel-side copies of mounts: an internal clone of one mount, a private
// copy of the whole tree under a path to walk at leisure (what the audit's
// directory rules tag), a walk over such a copy, and a subtree's root
// reached through a namespace made for the lookup alone.
#include "mount_internal.h"

#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/namei.h>
#include <ovrin/nsproxy.h>
#include <ovrin/rwsem.h>
#include <ovrin/user_namespace.h>

extern "C" struct vfsmount *mnt_clone_internal(const struct path *path)
{
	struct mount *p = clone_mnt(real_mount(path->mnt), path->dentry, CL_PRIVATE);
	if (IS_ERR(p))
		return reinterpret_cast<struct vfsmount *>(p);
	p->mnt.mnt_flags |= MOUNT_INTERNAL;
	return &p->mnt;
}

extern "C" struct vfsmount *collect_mounts(const struct path *path)
{
	struct mount *tree;
	namespace_lock();
	if (!check_mnt(real_mount(path->mnt)))
		tree = static_cast<struct mount *>(ERR_PTR(-EINVAL));
	else
		tree = copy_tree(real_mount(path->mnt), path->dentry,
				 CL_COPY_UNBINDABLE | CL_COPY_MNT_NS_FILE | CL_PRIVATE);
	namespace_unlock();
	if (IS_ERR(tree))
		return reinterpret_cast<struct vfsmount *>(tree);
	return &tree->mnt;
}

extern "C" void drop_collected_mounts(struct vfsmount *mnt)
{
	namespace_lock();
	lock_mount_hash();
	umount_tree(real_mount(mnt), 0);
	unlock_mount_hash();
	namespace_unlock();
}

extern "C" int iterate_mounts(int (*f)(struct vfsmount *, void *), void *arg, struct vfsmount *root)
{
	int res = f(root, arg);
	if (res)
		return res;
	// A copy links every mount after its root on the root's list.
	struct mount *mnt;
	list_for_each_entry(mnt, &real_mount(root)->mnt_list, mnt_list) {
		res = f(&mnt->mnt, arg);
		if (res)
			return res;
	}
	return 0;
}

extern "C" struct dentry *mount_subtree(struct vfsmount *m, const char *name)
{
	struct mount *mnt = real_mount(m);
	// A namespace of its own, so that automounts met on the way have
	// somewhere to go; putting it unmounts the tree.
	struct mnt_namespace *ns = alloc_mnt_ns(&init_user_ns, true);
	if (IS_ERR(ns)) {
		mntput(m);
		return reinterpret_cast<struct dentry *>(ns);
	}
	mnt->mnt_ns = ns;
	ns->root = mnt;
	ns->mounts++;
	list_add(&mnt->mnt_list, &ns->list);

	struct path path;
	int err = vfs_path_lookup(m->mnt_root, m, name, WALK_FOLLOW | WALK_AUTOMOUNT, &path);
	put_mnt_ns(ns);
	if (err)
		return static_cast<struct dentry *>(ERR_PTR(err));
	// The superblock outlives the mounts: an active reference for the
	// path's mount one.
	struct super_block *s = path.mnt->mnt_sb;
	atomic_inc(&s->s_active);
	mntput(path.mnt);
	down_write(&s->s_umount);
	return path.dentry;
}
