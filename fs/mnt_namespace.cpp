// Mount namespaces: copies of a namespace's tree for new namespace sets,
// their lifetime, entering one through its namespace file, and the checks
// that keep a less privileged namespace from seeing or changing more than
// its creator let it.
#include "mount_internal.h"

#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/libfs.h>
#include <ovrin/namei.h>
#include <ovrin/nsproxy.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/spinlock.h>
#include <ovrin/task.h>
#include <ovrin/user_namespace.h>

namespace {

constexpr unsigned long NSFS_MAGIC = 0x6e736673;

struct mnt_namespace *to_mnt_ns(struct ns_common *ns)
{
	return container_of(ns, struct mnt_namespace, ns);
}

__cold struct ns_common *mntns_get(struct task_struct *task)
{
	struct mnt_namespace *ns = nullptr;
	{
		ovrin::spin_lock_guard lock(task->alloc_lock);
		struct nsproxy *nsproxy = task->nsproxy;
		if (nsproxy && nsproxy->mnt_ns) {
			ns = nsproxy->mnt_ns;
			get_mnt_ns(ns);
		}
	}
	return ns ? &ns->ns : nullptr;
}

void mntns_put(struct ns_common *ns)
{
	put_mnt_ns(to_mnt_ns(ns));
}

struct user_namespace *mntns_owner(struct ns_common *ns)
{
	return to_mnt_ns(ns)->user_ns;
}

__cold int mntns_install(struct nsset *nsset, struct ns_common *ns)
{
	struct nsproxy *nsproxy = nsset->nsproxy;
	struct fs_struct *fs = nsset->fs;
	struct mnt_namespace *mnt_ns = to_mnt_ns(ns);
	struct user_namespace *user_ns = (nsset->cred ? nsset->cred : current_cred())->user_ns;
	if (!ns_capable(mnt_ns->user_ns, CAP_SYS_ADMIN) || !ns_capable(user_ns, CAP_SYS_CHROOT) ||
	    !ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (is_anon_ns(mnt_ns))
		return -EINVAL;
	// Another task sharing the root and working directory would be left
	// with paths into a namespace it is not in.
	if (!fs || fs->users != 1)
		return -EINVAL;
	get_mnt_ns(mnt_ns);
	struct mnt_namespace *old_mnt_ns = nsproxy->mnt_ns;
	nsproxy->mnt_ns = mnt_ns;
	struct path root;
	int err = vfs_path_lookup(mnt_ns->root->mnt.mnt_root, &mnt_ns->root->mnt, "/", WALK_DOWN, &root);
	if (err) {
		nsproxy->mnt_ns = old_mnt_ns;
		put_mnt_ns(mnt_ns);
		return err;
	}
	put_mnt_ns(old_mnt_ns);
	set_fs_pwd(fs, &root);
	set_fs_root(fs, &root);
	path_put(&root);
	return 0;
}

} // namespace

extern "C" {

constinit const struct proc_ns_operations mntns_operations = {
	.name = "mnt",
	.real_ns_name = nullptr,
	.type = int(CF_NEW_MOUNT_NS),
	.get = mntns_get,
	.put = mntns_put,
	.install = mntns_install,
	.owner = mntns_owner,
	.get_parent = nullptr,
};

struct mnt_namespace *current_mnt_ns(void)
{
	struct nsproxy *nsproxy = current->nsproxy;
	return nsproxy && nsproxy->mnt_ns ? nsproxy->mnt_ns : init_mnt_ns;
}

struct ns_common *from_mnt_ns(struct mnt_namespace *ns)
{
	return &ns->ns;
}

void lock_mnt_tree(struct mount *mnt)
{
	for (struct mount *p = mnt; p; p = next_mnt(p, mnt)) {
		unsigned int flags = p->mnt.mnt_flags;
		flags |= MOUNT_LOCK_ATIME;
		if (flags & MOUNT_READONLY)
			flags |= MOUNT_LOCK_READONLY;
		if (flags & MOUNT_NODEV)
			flags |= MOUNT_LOCK_NODEV;
		if (flags & MOUNT_NOSUID)
			flags |= MOUNT_LOCK_NOSUID;
		if (flags & MOUNT_NOEXEC)
			flags |= MOUNT_LOCK_NOEXEC;
		// A mount that may expire can go away on its own anyway.
		if (list_empty(&p->mnt_expire))
			flags |= MOUNT_LOCKED;
		p->mnt.mnt_flags = flags;
	}
}

struct mnt_namespace *copy_mnt_ns(unsigned long flags, struct mnt_namespace *ns, struct user_namespace *user_ns,
				  struct fs_struct *new_fs)
{
	if (!ns)
		return static_cast<struct mnt_namespace *>(ERR_PTR(-EINVAL));
	if (!(flags & CF_NEW_MOUNT_NS)) {
		get_mnt_ns(ns);
		return ns;
	}
	struct mnt_namespace *new_ns = alloc_mnt_ns(user_ns, false);
	if (IS_ERR(new_ns))
		return new_ns;
	bool less_privileged = user_ns != ns->user_ns;
	namespace_lock();
	int copy_flags = CL_COPY_UNBINDABLE | CL_EXPIRE;
	// Propagation into a less privileged namespace is one-way.
	if (less_privileged)
		copy_flags |= CL_SHARED_TO_SLAVE;
	struct mount *old = ns->root;
	struct mount *nw = copy_tree(old, old->mnt.mnt_root, copy_flags);
	if (IS_ERR(nw)) {
		namespace_unlock();
		free_mnt_ns(new_ns);
		return reinterpret_cast<struct mnt_namespace *>(nw);
	}
	if (less_privileged) {
		lock_mount_hash();
		lock_mnt_tree(nw);
		unlock_mount_hash();
	}
	new_ns->root = nw;
	list_add_tail(&new_ns->list, &nw->mnt_list);

	// Move the new root and working directory over to the copies.
	struct vfsmount *rootmnt = nullptr, *pwdmnt = nullptr;
	struct mount *p = old, *q = nw;
	while (p) {
		q->mnt_ns = new_ns;
		new_ns->mounts++;
		if (new_fs) {
			if (&p->mnt == new_fs->root.mnt) {
				new_fs->root.mnt = mntget(&q->mnt);
				rootmnt = &p->mnt;
			}
			if (&p->mnt == new_fs->pwd.mnt) {
				new_fs->pwd.mnt = mntget(&q->mnt);
				pwdmnt = &p->mnt;
			}
		}
		p = next_mnt(p, old);
		q = next_mnt(q, nw);
		if (!q)
			break;
		// The copy left out what was not copied (mounts outside the
		// root, for instance): catch the old walk up.
		while (p->mnt.mnt_root != q->mnt.mnt_root)
			p = next_mnt(p, old);
	}
	namespace_unlock();
	if (rootmnt)
		mntput(rootmnt);
	if (pwdmnt)
		mntput(pwdmnt);
	return new_ns;
}

void put_mnt_ns(struct mnt_namespace *ns)
{
	if (!ns || !refcount_dec_and_test(&ns->ns.count))
		return;
	drop_collected_mounts(&ns->root->mnt);
	free_mnt_ns(ns);
}

bool mnt_may_suid(struct vfsmount *mnt)
{
	// A mount of another namespace or one made by a less privileged user
	// namespace grants no identity or capability on exec.
	return !(mnt->mnt_flags & MOUNT_NOSUID) && check_mnt(real_mount(mnt)) &&
	       current_in_userns(mnt->mnt_sb->s_user_ns);
}

bool is_mnt_ns_file(struct dentry *dentry)
{
	return dentry->d_sb->s_magic == NSFS_MAGIC && dentry->d_fsdata == &mntns_operations && d_inode(dentry);
}

bool mnt_ns_loop(struct dentry *dentry)
{
	if (!is_mnt_ns_file(dentry))
		return false;
	auto *ns = static_cast<struct ns_common *>(d_inode(dentry)->i_private);
	return current_mnt_ns()->seq >= to_mnt_ns(ns)->seq;
}

bool mount_too_revealing(const struct super_block *sb, unsigned int *new_mnt_flags)
{
	const unsigned long required_iflags = SBI_NOEXEC | SBI_NODEV;
	struct mnt_namespace *ns = current_mnt_ns();
	if (ns->user_ns == &init_user_ns)
		return false;
	unsigned long s_iflags = sb->s_iflags;
	if (!(s_iflags & SBI_USERNS_VISIBLE))
		return false;
	if ((s_iflags & required_iflags) != required_iflags) {
		static bool warned;
		if (!warned) {
			warned = true;
			pr_warn("Expected s_iflags to contain 0x%lx\n", required_iflags);
		}
		return true;
	}
	bool visible = false;
	down_read(&namespace_sem);
	struct mount *mnt;
	list_for_each_entry(mnt, &ns->list, mnt_list) {
		if (mnt->mnt.mnt_flags & MOUNT_CURSOR)
			continue;
		if (mnt->mnt.mnt_sb->s_type != sb->s_type)
			continue;
		// Only a mount of the whole file system shows all of it.
		if (mnt->mnt.mnt_root != mnt->mnt.mnt_sb->s_root)
			continue;
		unsigned int mnt_flags = mnt->mnt.mnt_flags;
		if (mnt->mnt.mnt_sb->s_flags & SBF_READONLY)
			mnt_flags |= MOUNT_LOCK_READONLY;
		if ((mnt_flags & MOUNT_LOCK_READONLY) && !(*new_mnt_flags & MOUNT_READONLY))
			continue;
		if ((mnt_flags & MOUNT_LOCK_ATIME) &&
		    ((mnt_flags & MOUNT_ATIME_MASK) != (*new_mnt_flags & MOUNT_ATIME_MASK)))
			continue;
		// Something locked over a non-empty directory hides what is
		// under it; a fresh mount would reveal it.
		bool hidden = false;
		struct mount *child;
		list_for_each_entry(child, &mnt->mnt_mounts, mnt_child) {
			if (!(child->mnt.mnt_flags & MOUNT_LOCKED))
				continue;
			if (!is_empty_dir_inode(child->mnt_mountpoint->d_inode)) {
				hidden = true;
				break;
			}
		}
		if (hidden)
			continue;
		*new_mnt_flags |= mnt_flags & (MOUNT_LOCK_READONLY | MOUNT_LOCK_ATIME);
		visible = true;
		break;
	}
	up_read(&namespace_sem);
	return !visible;
}

} // extern "C"
