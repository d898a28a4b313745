// sysfs directories: one per kobject in sysfs, renamed and moved with it,
// and the permanently empty directories other file systems mount on.
#include "sysfs.h"

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/kobject.h>

extern "C" {
constinit DEFINE_SPINLOCK(sysfs_symlink_target_lock);
}

extern "C" int sysfs_create_dir_ns(struct kobject *kobj, const void *ns)
{
	if (WARN_ON(!kobj))
		return -EINVAL;
	struct kernfs_node *parent = kobj->parent ? kobj->parent->sd : sysfs_root_kn;
	if (!parent)
		return -ENOENT;

	kuid_t uid;
	kgid_t gid;
	kobject_get_ownership(kobj, &uid, &gid);
	struct kernfs_node *kn =
		kernfs_create_dir_ns(parent, kobject_name(kobj), S_IRWXU | S_IRUGO | S_IXUGO, uid, gid, kobj, ns);
	if (IS_ERR(kn)) {
		if (PTR_ERR(kn) == -EEXIST)
			sysfs_warn_dup(parent, kobject_name(kobj));
		return int(PTR_ERR(kn));
	}
	kobj->sd = kn;
	return 0;
}

extern "C" void sysfs_remove_dir(struct kobject *kobj)
{
	struct kernfs_node *kn;
	{
		// From here on no new link can point into the directory.
		ovrin::spin_lock_guard guard(sysfs_symlink_target_lock);
		kn = kobj->sd;
		kobj->sd = nullptr;
	}
	if (kn) {
		WARN_ON_ONCE(kernfs_type(kn) != KERNFS_DIR);
		kernfs_remove(kn);
	}
}

extern "C" int sysfs_rename_dir_ns(struct kobject *kobj, const char *new_name, const void *new_ns)
{
	// An object outside sysfs has no directory to rename.
	if (!kobj->sd)
		return -ENOENT;
	struct kernfs_node *parent = kernfs_get_parent(kobj->sd);
	int ret = kernfs_rename_ns(kobj->sd, parent, new_name, new_ns);
	kernfs_put(parent);
	return ret;
}

extern "C" int sysfs_move_dir_ns(struct kobject *kobj, struct kobject *new_parent_kobj, const void *new_ns)
{
	struct kernfs_node *kn = kobj->sd;
	if (!kn)
		return -ENOENT;
	BUG_ON(!kn->parent);
	struct kernfs_node *new_parent = new_parent_kobj && new_parent_kobj->sd ? new_parent_kobj->sd : sysfs_root_kn;
	return kernfs_rename_ns(kn, new_parent, kn->name, new_ns);
}

extern "C" int sysfs_create_mount_point(struct kobject *parent_kobj, const char *name)
{
	struct kernfs_node *parent = parent_kobj->sd;
	struct kernfs_node *kn = kernfs_create_empty_dir(parent, name);
	if (IS_ERR(kn)) {
		if (PTR_ERR(kn) == -EEXIST)
			sysfs_warn_dup(parent, name);
		return int(PTR_ERR(kn));
	}
	return 0;
}

extern "C" void sysfs_remove_mount_point(struct kobject *parent_kobj, const char *name)
{
	kernfs_remove_by_name_ns(parent_kobj->sd, name, nullptr);
}
