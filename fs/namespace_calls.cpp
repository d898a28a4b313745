// The classic mount interface: mount with its flag word (new mounts,
// remounts, bind mounts, propagation changes, moves), umount with expiry,
// forcing and detaching, and pivot_root.
#include "mount_internal.h"

#include <ovrin/bitops.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_struct.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/namei.h>
#include <ovrin/printk.h>
#include <ovrin/rwsem.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/fcntl.h>
#include <ovrin/fs_services.h>
#include <ovrin/file.h>

namespace {

// The superblock flags a mount request carries, and those a remount may
// change.
constexpr unsigned long MS_SB_FLAGS = 0x28180D1;
constexpr unsigned long MS_PROPAGATION = MS_SHARED | MS_PRIVATE | MS_SLAVE | MS_UNBINDABLE;
constexpr unsigned long MS_NOUSER = 1ul << 31;

bool can_change_locked_flags(struct mount *mnt, unsigned int mnt_flags)
{
	unsigned int fl = mnt->mnt.mnt_flags;
	if ((fl & MOUNT_LOCK_READONLY) && !(mnt_flags & MOUNT_READONLY))
		return false;
	if ((fl & MOUNT_LOCK_NODEV) && !(mnt_flags & MOUNT_NODEV))
		return false;
	if ((fl & MOUNT_LOCK_NOSUID) && !(mnt_flags & MOUNT_NOSUID))
		return false;
	if ((fl & MOUNT_LOCK_NOEXEC) && !(mnt_flags & MOUNT_NOEXEC))
		return false;
	if ((fl & MOUNT_LOCK_ATIME) && ((fl & MOUNT_ATIME_MASK) != (mnt_flags & MOUNT_ATIME_MASK)))
		return false;
	return true;
}

void set_mount_attributes(struct mount *mnt, unsigned int mnt_flags)
{
	lock_mount_hash();
	mnt_flags |= mnt->mnt.mnt_flags & ~MOUNT_USER_SETTABLE_MASK;
	mnt->mnt.mnt_flags = mnt_flags;
	touch_mnt_namespace(mnt->mnt_ns);
	unlock_mount_hash();
}

int change_mount_ro_state(struct mount *mnt, unsigned int mnt_flags)
{
	bool readonly_request = mnt_flags & MOUNT_READONLY;
	if (readonly_request == __mnt_is_readonly(&mnt->mnt))
		return 0;
	if (readonly_request)
		return mnt_make_readonly(&mnt->mnt);
	mnt_make_writable(&mnt->mnt);
	return 0;
}

// Bind remount: the mount's own flags only.
int do_reconfigure_mnt(struct path *path, unsigned int mnt_flags)
{
	struct super_block *sb = path->mnt->mnt_sb;
	struct mount *mnt = real_mount(path->mnt);
	if (!check_mnt(mnt) || path->dentry != mnt->mnt.mnt_root)
		return -EINVAL;
	if (!can_change_locked_flags(mnt, mnt_flags))
		return -EPERM;
	down_write(&sb->s_umount);
	int ret = change_mount_ro_state(mnt, mnt_flags);
	if (!ret)
		set_mount_attributes(mnt, mnt_flags);
	up_write(&sb->s_umount);
	mnt_warn_timestamp_expiry(path, &mnt->mnt);
	return ret;
}

int do_remount(struct path *path, unsigned int sb_flags, unsigned int mnt_flags, void *data)
{
	struct super_block *sb = path->mnt->mnt_sb;
	struct mount *mnt = real_mount(path->mnt);
	if (!check_mnt(mnt) || path->dentry != path->mnt->mnt_root)
		return -EINVAL;
	if (!can_change_locked_flags(mnt, mnt_flags))
		return -EPERM;
	struct fs_context *fc = fs_context_for_reconfigure(path->dentry, sb_flags, SBF_REMOUNT_MASK);
	if (IS_ERR(fc))
		return int(PTR_ERR(fc));
	fc->oldapi = true;
	int err = parse_monolithic_mount_data(fc, data);
	if (!err) {
		down_write(&sb->s_umount);
		err = -EPERM;
		if (ns_capable(sb->s_user_ns, CAP_SYS_ADMIN)) {
			err = reconfigure_super(fc);
			if (!err)
				set_mount_attributes(mnt, mnt_flags);
		}
		up_write(&sb->s_umount);
	}
	mnt_warn_timestamp_expiry(path, &mnt->mnt);
	put_fs_context(fc);
	return err;
}

} // namespace

extern "C" struct mount *__do_loopback(struct path *old_path, bool recurse)
{
	struct mount *old = real_mount(old_path->mnt);
	if (IS_MNT_UNBINDABLE(old))
		return static_cast<struct mount *>(ERR_PTR(-EINVAL));
	// A namespace file lives on the internal mount of no namespace; it is
	// bound where "ip netns add" keeps a namespace (mount namespaces' own
	// files only where mnt_ns_loop let them through).
	if (!check_mnt(old) && old_path->dentry->d_op != &ns_dentry_operations)
		return static_cast<struct mount *>(ERR_PTR(-EINVAL));
	if (!recurse && has_locked_children(old, old_path->dentry))
		return static_cast<struct mount *>(ERR_PTR(-EINVAL));
	struct mount *mnt =
		recurse ? copy_tree(old, old_path->dentry, CL_COPY_MNT_NS_FILE) : clone_mnt(old, old_path->dentry, 0);
	if (!IS_ERR(mnt))
		mnt->mnt.mnt_flags &= ~MOUNT_LOCKED;
	return mnt;
}

namespace {

int do_loopback(struct path *path, const char *old_name, bool recurse)
{
	if (!old_name || !*old_name)
		return -EINVAL;
	struct path old_path;
	int err = kern_path(old_name, WALK_FOLLOW | WALK_AUTOMOUNT, &old_path);
	if (err)
		return err;
	if (mnt_ns_loop(old_path.dentry)) {
		path_put(&old_path);
		return -EINVAL;
	}
	struct mountpoint *mp = lock_mount(path);
	if (IS_ERR(mp)) {
		err = int(PTR_ERR(mp));
	} else {
		struct mount *parent = real_mount(path->mnt);
		struct mount *mnt = nullptr;
		if (!check_mnt(parent)) {
			err = -EINVAL;
		} else {
			mnt = __do_loopback(&old_path, recurse);
			if (IS_ERR(mnt))
				err = int(PTR_ERR(mnt));
			else
				err = graft_tree(mnt, parent, mp);
			if (err && !IS_ERR(mnt)) {
				lock_mount_hash();
				umount_tree(mnt, UMOUNT_SYNC);
				unlock_mount_hash();
			}
		}
		unlock_mount(mp);
	}
	path_put(&old_path);
	return err;
}

int flags_to_propagation_type(unsigned long ms_flags)
{
	unsigned long type = ms_flags & ~(MS_REC | MS_SILENT);
	if (!type || (type & (type - 1)) || (type & ~MS_PROPAGATION))
		return 0;
	return int(type);
}

int do_change_type(struct path *path, unsigned long ms_flags)
{
	struct mount *mnt = real_mount(path->mnt);
	bool recurse = ms_flags & MS_REC;
	if (path->dentry != path->mnt->mnt_root)
		return -EINVAL;
	int type = flags_to_propagation_type(ms_flags);
	if (!type)
		return -EINVAL;
	int err = 0;
	namespace_lock();
	if (type == MS_SHARED)
		err = invent_group_ids(mnt, recurse);
	if (!err) {
		lock_mount_hash();
		for (struct mount *m = mnt; m; m = recurse ? next_mnt(m, mnt) : nullptr)
			change_mnt_propagation(m, type);
		unlock_mount_hash();
	}
	namespace_unlock();
	return err;
}

bool tree_contains_unbindable(struct mount *mnt)
{
	for (struct mount *p = mnt; p; p = next_mnt(p, mnt))
		if (IS_MNT_UNBINDABLE(p))
			return true;
	return false;
}

} // namespace

extern "C" int do_move_mount(struct path *old_path, struct path *new_path)
{
	struct mountpoint *mp = lock_mount(new_path);
	if (IS_ERR(mp))
		return int(PTR_ERR(mp));
	struct mount *old = real_mount(old_path->mnt);
	struct mount *p = real_mount(new_path->mnt);
	struct mount *parent = old->mnt_parent;
	bool attached = mnt_has_parent(old);
	struct mountpoint *old_mp = old->mnt_mp;
	struct mnt_namespace *ns = old->mnt_ns;
	int err = -EINVAL;
	if (!check_mnt(p))
		goto out;
	if (!ns || ns == MNT_NS_INTERNAL)
		goto out;
	if (!(attached ? check_mnt(old) : !ns->seq))
		goto out;
	if (old->mnt.mnt_flags & MOUNT_LOCKED)
		goto out;
	if (old_path->dentry != old_path->mnt->mnt_root)
		goto out;
	if (d_is_dir(new_path->dentry) != d_is_dir(old_path->dentry))
		goto out;
	if (attached && IS_MNT_SHARED(parent))
		goto out;
	if (IS_MNT_SHARED(p) && tree_contains_unbindable(old))
		goto out;
	err = -ELOOP;
	for (struct mount *q = old; q; q = next_mnt(q, old))
		if (mnt_ns_loop(q->mnt.mnt_root))
			goto out;
	for (; mnt_has_parent(p); p = p->mnt_parent)
		if (p == old)
			goto out;
	err = attach_recursive_mnt(old, real_mount(new_path->mnt), mp, attached);
	if (err)
		goto out;
	list_del_init(&old->mnt_expire);
	if (attached)
		put_mountpoint(old_mp);
out:
	unlock_mount(mp);
	if (!err) {
		if (attached)
			mntput_no_expire(parent);
		else
			free_mnt_ns(ns); // the anonymous namespace it came in
	}
	return err;
}

namespace {

int do_move_mount_old(struct path *path, const char *old_name)
{
	if (!old_name || !*old_name)
		return -EINVAL;
	struct path old_path;
	int err = kern_path(old_name, WALK_FOLLOW, &old_path);
	if (err)
		return err;
	err = do_move_mount(&old_path, path);
	path_put(&old_path);
	return err;
}

int do_new_mount_fc(struct fs_context *fc, struct path *mountpoint, unsigned int mnt_flags)
{
	struct super_block *sb = fc->root->d_sb;
	int error = security_sb_kern_mount(sb);
	if (!error && mount_too_revealing(sb, &mnt_flags))
		error = -EPERM;
	if (error) {
		fc_drop_locked(fc);
		return error;
	}
	up_write(&sb->s_umount);
	struct vfsmount *mnt = vfs_create_mount(fc);
	if (IS_ERR(mnt))
		return int(PTR_ERR(mnt));
	mnt_warn_timestamp_expiry(mountpoint, mnt);
	struct mountpoint *mp = lock_mount(mountpoint);
	if (IS_ERR(mp)) {
		mntput(mnt);
		return int(PTR_ERR(mp));
	}
	error = do_add_mount(real_mount(mnt), mp, mountpoint, int(mnt_flags));
	unlock_mount(mp);
	if (error < 0)
		mntput(mnt);
	return error;
}

int do_new_mount(struct path *path, const char *fstype, unsigned int sb_flags, unsigned int mnt_flags, const char *name,
		 void *data)
{
	if (!fstype)
		return -EINVAL;
	struct file_system_type *type = get_fs_type(fstype);
	if (!type)
		return -ENODEV;
	const char *subtype = nullptr;
	if (type->fs_flags & FSTYPE_HAS_SUBTYPE) {
		subtype = strchr(fstype, '.');
		if (subtype && !*++subtype) {
			put_filesystem(type);
			return -EINVAL;
		}
	}
	struct fs_context *fc = fs_context_for_mount(type, sb_flags);
	put_filesystem(type);
	if (IS_ERR(fc))
		return int(PTR_ERR(fc));
	fc->oldapi = true;
	int err = 0;
	if (subtype)
		err = vfs_parse_fs_string(fc, "subtype", subtype, strlen(subtype));
	if (!err && name)
		err = vfs_parse_fs_string(fc, "source", name, strlen(name));
	if (!err)
		err = parse_monolithic_mount_data(fc, data);
	if (!err && !mount_capable(fc))
		err = -EPERM;
	if (!err)
		err = vfs_get_tree(fc);
	if (!err)
		err = do_new_mount_fc(fc, path, mnt_flags);
	put_fs_context(fc);
	return err;
}

// Bulk copy, then byte by byte from the first byte that faulted: the
// options may end just before an unmapped page.
long copy_mount_options(user_ptr<const void> data, void **where)
{
	*where = nullptr;
	if (!data)
		return 0;
	char *copy = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	if (!copy)
		return -ENOMEM;
	size_t left = copy_from_user(copy, data, PAGE_SIZE);
	if (left) {
		size_t offset = PAGE_SIZE - left;
		user_ptr<const char> c = data.cast<const char>() + long(offset);
		while (offset < PAGE_SIZE && !get_user(copy[offset], c)) {
			offset++;
			c = c + 1;
		}
		if (!offset) {
			kfree(copy);
			return -EFAULT;
		}
		memset(copy + offset, 0, PAGE_SIZE - offset);
	}
	*where = copy;
	return 0;
}

// Unmounting: the automounted submounts nobody uses go first.
int select_submounts(struct mount *parent, struct list_head *graveyard)
{
	struct mount *this_parent = parent;
	struct list_head *next;
	int found = 0;
repeat:
	next = this_parent->mnt_mounts.next;
resume:
	while (next != &this_parent->mnt_mounts) {
		struct mount *mnt = list_entry(next, struct mount, mnt_child);
		next = next->next;
		if (!(mnt->mnt.mnt_flags & MOUNT_SHRINKABLE))
			continue;
		if (!list_empty(&mnt->mnt_mounts)) {
			this_parent = mnt;
			goto repeat;
		}
		if (!propagate_mount_busy(mnt, 1)) {
			list_move_tail(&mnt->mnt_expire, graveyard);
			found++;
		}
	}
	if (this_parent != parent) {
		next = this_parent->mnt_child.next;
		this_parent = this_parent->mnt_parent;
		goto resume;
	}
	return found;
}

void shrink_submounts(struct mount *mnt)
{
	LIST_HEAD(graveyard);
	while (select_submounts(mnt, &graveyard)) {
		while (!list_empty(&graveyard)) {
			struct mount *m = list_first_entry(&graveyard, struct mount, mnt_expire);
			touch_mnt_namespace(m->mnt_ns);
			umount_tree(m, UMOUNT_PROPAGATE | UMOUNT_SYNC);
		}
	}
}

int do_umount_root(struct super_block *sb)
{
	struct fs_context *fc = fs_context_for_reconfigure(sb->s_root, SBF_READONLY, SBF_READONLY);
	if (IS_ERR(fc))
		return int(PTR_ERR(fc));
	int ret = parse_monolithic_mount_data(fc, nullptr);
	if (!ret)
		ret = reconfigure_super(fc);
	put_fs_context(fc);
	return ret;
}

int do_umount(struct mount *mnt, int flags)
{
	struct super_block *sb = mnt->mnt.mnt_sb;
	int retval = security_sb_umount(&mnt->mnt, flags);
	if (retval)
		return retval;
	bool own_root = &mnt->mnt == current_fs()->root.mnt;
	if (flags & MNT_EXPIRE) {
		if (own_root || (flags & (MNT_FORCE | MNT_DETACH)))
			return -EINVAL;
		// Only the tree's reference and the caller's.
		if (mnt->mnt_count != 2)
			return -EBUSY;
		int was = mnt->mnt_expiry_mark;
		mnt->mnt_expiry_mark = 1;
		if (!was)
			return -EAGAIN;
	}
	if ((flags & MNT_FORCE) && sb->s_op->umount_begin)
		sb->s_op->umount_begin(sb);
	if (own_root && !(flags & MNT_DETACH)) {
		// One's own root cannot go: it becomes read-only instead.
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		down_write(&sb->s_umount);
		if (!(sb->s_flags & SBF_READONLY))
			retval = do_umount_root(sb);
		up_write(&sb->s_umount);
		return retval;
	}
	namespace_lock();
	lock_mount_hash();
	retval = -EINVAL;
	if (!(mnt->mnt.mnt_flags & MOUNT_LOCKED)) {
		event++;
		if (flags & MNT_DETACH) {
			if (!list_empty(&mnt->mnt_list))
				umount_tree(mnt, UMOUNT_PROPAGATE);
			retval = 0;
		} else {
			shrink_submounts(mnt);
			retval = -EBUSY;
			if (!propagate_mount_busy(mnt, 2)) {
				if (!list_empty(&mnt->mnt_list))
					umount_tree(mnt, UMOUNT_PROPAGATE | UMOUNT_SYNC);
				retval = 0;
			}
		}
	}
	unlock_mount_hash();
	namespace_unlock();
	return retval;
}

int can_umount(const struct path *path, int flags)
{
	struct mount *mnt = real_mount(path->mnt);
	if (!may_mount())
		return -EPERM;
	if (path->dentry != path->mnt->mnt_root || !check_mnt(mnt) || (mnt->mnt.mnt_flags & MOUNT_LOCKED))
		return -EINVAL;
	if ((flags & MNT_FORCE) && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	return 0;
}

} // namespace

// Mandatory locking is on its way out: whoever asks is told once, and only
// the initial namespace's administrator gets it.
extern "C" bool may_mount(void)
{
	return ns_capable(current_mnt_ns()->user_ns, CAP_SYS_ADMIN);
}

extern "C" bool may_mandlock(void)
{
	pr_warn_once("======================================================\n"
		     "WARNING: the mand mount option is being deprecated and\n"
		     "         will be removed in v5.15!\n"
		     "======================================================\n");
	return capable(CAP_SYS_ADMIN);
}

extern "C" int path_mount(const char *dev_name, struct path *path, const char *type_page, unsigned long flags,
			  void *data_page)
{
	if ((flags & MS_MGC_MSK) == MS_MGC_VAL)
		flags &= ~MS_MGC_MSK;
	if (data_page)
		static_cast<char *>(data_page)[PAGE_SIZE - 1] = 0;
	if (flags & MS_NOUSER)
		return -EINVAL;
	int ret = security_sb_mount(dev_name, path, type_page, flags, data_page);
	if (ret)
		return ret;
	if (!may_mount())
		return -EPERM;
	if ((flags & MS_MANDLOCK) && !may_mandlock())
		return -EPERM;

	unsigned int mnt_flags = 0;
	if (!(flags & MS_NOATIME))
		mnt_flags |= MOUNT_RELATIME;
	if (flags & MS_NOSUID)
		mnt_flags |= MOUNT_NOSUID;
	if (flags & MS_NODEV)
		mnt_flags |= MOUNT_NODEV;
	if (flags & MS_NOEXEC)
		mnt_flags |= MOUNT_NOEXEC;
	if (flags & MS_NOATIME)
		mnt_flags |= MOUNT_NOATIME;
	if (flags & MS_NODIRATIME)
		mnt_flags |= MOUNT_NODIRATIME;
	if (flags & MS_STRICTATIME)
		mnt_flags &= ~(MOUNT_RELATIME | MOUNT_NOATIME);
	if (flags & MS_RDONLY)
		mnt_flags |= MOUNT_READONLY;
	if (flags & MS_NOSYMFOLLOW)
		mnt_flags |= MOUNT_NOSYMFOLLOW;
	// A remount that names no atime mode keeps the mount's.
	if ((flags & (MS_NOATIME | MS_NODIRATIME | MS_RELATIME | MS_STRICTATIME | MS_REMOUNT)) == MS_REMOUNT) {
		mnt_flags &= ~MOUNT_ATIME_MASK;
		mnt_flags |= path->mnt->mnt_flags & MOUNT_ATIME_MASK;
	}
	unsigned int sb_flags = unsigned(flags & MS_SB_FLAGS);

	if ((flags & (MS_REMOUNT | MS_BIND)) == (MS_REMOUNT | MS_BIND))
		return do_reconfigure_mnt(path, mnt_flags);
	if (flags & MS_REMOUNT)
		return do_remount(path, sb_flags, mnt_flags, data_page);
	if (flags & MS_BIND)
		return do_loopback(path, dev_name, flags & MS_REC);
	if (flags & MS_PROPAGATION)
		return do_change_type(path, flags);
	if (flags & MS_MOVE)
		return do_move_mount_old(path, dev_name);
	return do_new_mount(path, type_page, sb_flags, mnt_flags, dev_name, data_page);
}

extern "C" int do_mount(const char *dev_name, const char *dir_name, const char *type_page, unsigned long flags,
			void *data_page)
{
	struct path path;
	int ret = kern_path(dir_name, WALK_FOLLOW, &path);
	if (ret)
		return ret;
	ret = path_mount(dev_name, &path, type_page, flags, data_page);
	path_put(&path);
	return ret;
}

extern "C" int path_umount(struct path *path, int flags)
{
	struct mount *mnt = real_mount(path->mnt);
	int ret = can_umount(path, flags);
	if (!ret)
		ret = do_umount(mnt, flags);
	// The caller's reference goes without touching the expiry mark.
	dput(path->dentry);
	mntput_no_expire(mnt);
	return ret;
}

extern "C" long sys_mount(user_ptr<char> dev_name, user_ptr<char> dir_name, user_ptr<char> type, unsigned long flags,
			  user_ptr<void> data)
{
	char *kernel_type = nullptr, *kernel_dev = nullptr;
	void *options = nullptr;
	long ret = 0;
	if (type) {
		kernel_type = strndup_user(type, PAGE_SIZE);
		if (IS_ERR(kernel_type))
			return PTR_ERR(kernel_type);
	}
	if (dev_name) {
		kernel_dev = strndup_user(dev_name, PAGE_SIZE);
		if (IS_ERR(kernel_dev)) {
			ret = PTR_ERR(kernel_dev);
			kernel_dev = nullptr;
		}
	}
	if (!ret)
		ret = copy_mount_options(data, &options);
	if (!ret) {
		struct path path;
		ret = user_path_at(DIRFD_CWD, dir_name, WALK_FOLLOW, &path);
		if (!ret) {
			ret = path_mount(kernel_dev, &path, kernel_type, flags, options);
			path_put(&path);
		}
	}
	kfree(options);
	kfree(kernel_dev);
	kfree(kernel_type);
	return ret;
}

extern "C" long sys_umount(user_ptr<char> name, int flags)
{
	if (flags & ~(MNT_FORCE | MNT_DETACH | MNT_EXPIRE | UMOUNT_NOFOLLOW))
		return -EINVAL;
	unsigned int lookup_flags = WALK_MOUNTPOINT;
	if (!(flags & UMOUNT_NOFOLLOW))
		lookup_flags |= WALK_FOLLOW;
	struct path path;
	int ret = user_path_at(DIRFD_CWD, name, lookup_flags, &path);
	if (ret)
		return ret;
	return path_umount(&path, flags);
}

extern "C" long sys_pivot_root(user_ptr<const char> new_root, user_ptr<const char> put_old)
{
	struct path new_path, old, root;
	struct mount *new_mnt, *root_mnt, *old_mnt, *root_parent, *ex_parent;
	struct mountpoint *old_mp, *root_mp;
	if (!may_mount())
		return -EPERM;
	int error = user_path_at(DIRFD_CWD, new_root, WALK_FOLLOW | WALK_DIRECTORY, &new_path);
	if (error)
		return error;
	error = user_path_at(DIRFD_CWD, put_old, WALK_FOLLOW | WALK_DIRECTORY, &old);
	if (error)
		goto out1;
	error = security_sb_pivotroot(&old, &new_path);
	if (error)
		goto out2;
	get_fs_root(current_fs(), &root);
	old_mp = lock_mount(&old);
	error = int(PTR_ERR(old_mp));
	if (IS_ERR(old_mp))
		goto out3;

	error = -EINVAL;
	new_mnt = real_mount(new_path.mnt);
	root_mnt = real_mount(root.mnt);
	old_mnt = real_mount(old.mnt);
	ex_parent = new_mnt->mnt_parent;
	root_parent = root_mnt->mnt_parent;
	if (IS_MNT_SHARED(old_mnt) || IS_MNT_SHARED(ex_parent) || IS_MNT_SHARED(root_parent))
		goto out4;
	if (!check_mnt(root_mnt) || !check_mnt(new_mnt))
		goto out4;
	if (new_mnt->mnt.mnt_flags & MOUNT_LOCKED)
		goto out4;
	error = -ENOENT;
	if (d_unlinked(new_path.dentry))
		goto out4;
	error = -EBUSY;
	if (new_mnt == root_mnt || old_mnt == root_mnt)
		goto out4;
	error = -EINVAL;
	if (root.mnt->mnt_root != root.dentry || !mnt_has_parent(root_mnt))
		goto out4;
	if (new_path.mnt->mnt_root != new_path.dentry || !mnt_has_parent(new_mnt))
		goto out4;
	if (!is_path_reachable(old_mnt, old.dentry, &new_path))
		goto out4;
	if (!is_path_reachable(new_mnt, new_path.dentry, &root))
		goto out4;
	lock_mount_hash();
	umount_mnt(new_mnt);
	root_mp = unhash_mnt(root_mnt); // the mount point is kept for new_mnt
	if (root_mnt->mnt.mnt_flags & MOUNT_LOCKED) {
		new_mnt->mnt.mnt_flags |= MOUNT_LOCKED;
		root_mnt->mnt.mnt_flags &= ~MOUNT_LOCKED;
	}
	attach_mnt(root_mnt, old_mnt, old_mp);
	attach_mnt(new_mnt, root_parent, root_mp);
	root_parent->mnt_count--;
	touch_mnt_namespace(current_mnt_ns());
	list_del_init(&new_mnt->mnt_expire);
	put_mountpoint(root_mp);
	unlock_mount_hash();
	chroot_fs_refs(&root, &new_path);
	error = 0;
out4:
	unlock_mount(old_mp);
	if (!error)
		mntput_no_expire(ex_parent);
out3:
	path_put(&root);
out2:
	path_put(&old);
out1:
	path_put(&new_path);
	return error;
}
