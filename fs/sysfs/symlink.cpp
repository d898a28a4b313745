// sysfs symbolic links between kobjects' directories.  A link holds its
// target node; taking that node is ordered against the target's removal,
// so no link is ever made into a directory on its way out.
#include "sysfs.h"

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/kobject.h>

namespace {

// The target's directory with a reference, or NULL when it has none.
struct kernfs_node *get_target_dir(struct kobject *target_kobj)
{
	ovrin::spin_lock_guard guard(sysfs_symlink_target_lock);
	struct kernfs_node *target = target_kobj->sd;
	kernfs_get(target);
	return target;
}

int sysfs_do_create_link_sd(struct kernfs_node *parent, struct kobject *target_kobj, const char *name, bool warn)
{
	if (WARN_ON(!name || !parent))
		return -EINVAL;
	struct kernfs_node *target = get_target_dir(target_kobj);
	if (!target)
		return -ENOENT;

	struct kernfs_node *kn = kernfs_create_link(parent, name, target);
	kernfs_put(target);
	if (!IS_ERR(kn))
		return 0;
	if (warn && PTR_ERR(kn) == -EEXIST)
		sysfs_warn_dup(parent, name);
	return int(PTR_ERR(kn));
}

int sysfs_do_create_link(struct kobject *kobj, struct kobject *target, const char *name, bool warn)
{
	struct kernfs_node *parent = kobj ? kobj->sd : sysfs_root_kn;
	if (!parent)
		return -EFAULT;
	return sysfs_do_create_link_sd(parent, target, name, warn);
}

} // namespace

extern "C" int sysfs_create_link_sd(struct kernfs_node *kn, struct kobject *target, const char *name)
{
	return sysfs_do_create_link_sd(kn, target, name, true);
}

extern "C" int sysfs_create_link(struct kobject *kobj, struct kobject *target, const char *name)
{
	return sysfs_do_create_link(kobj, target, name, true);
}

extern "C" int sysfs_create_link_nowarn(struct kobject *kobj, struct kobject *target, const char *name)
{
	return sysfs_do_create_link(kobj, target, name, false);
}

extern "C" void sysfs_delete_link(struct kobject *kobj, struct kobject *targ, const char *name)
{
	const void *ns = nullptr;
	{
		ovrin::spin_lock_guard guard(sysfs_symlink_target_lock);
		if (targ->sd && kernfs_ns_enabled(kobj->sd))
			ns = targ->sd->ns;
	}
	kernfs_remove_by_name_ns(kobj->sd, name, ns);
}

extern "C" void sysfs_remove_link(struct kobject *kobj, const char *name)
{
	kernfs_remove_by_name(kobj ? kobj->sd : sysfs_root_kn, name);
}

extern "C" int sysfs_rename_link_ns(struct kobject *kobj, struct kobject *targ, const char *old, const char *new_name,
				    const void *new_ns)
{
	struct kernfs_node *parent = kobj ? kobj->sd : sysfs_root_kn;
	const void *old_ns = targ->sd ? targ->sd->ns : nullptr;
	struct kernfs_node *kn = kernfs_find_and_get_ns(parent, old, old_ns);
	if (!kn)
		return -ENOENT;
	int result = -EINVAL;
	if (kernfs_type(kn) == KERNFS_LINK && kn->symlink.target_kn == targ->sd)
		result = kernfs_rename_ns(kn, parent, new_name, new_ns);
	kernfs_put(kn);
	return result;
}

extern "C" int compat_only_sysfs_link_entry_to_kobj(struct kobject *kobj, struct kobject *target_kobj,
						    const char *target_name, const char *symlink_name)
{
	struct kernfs_node *target = get_target_dir(target_kobj);
	if (!target)
		return -ENOENT;
	struct kernfs_node *entry = kernfs_find_and_get(target, target_name);
	if (!entry) {
		kernfs_put(target);
		return -ENOENT;
	}
	if (!symlink_name)
		symlink_name = target_name;

	struct kernfs_node *link = kernfs_create_link(kobj->sd, symlink_name, entry);
	if (PTR_ERR(link) == -EEXIST)
		sysfs_warn_dup(kobj->sd, symlink_name);
	kernfs_put(entry);
	kernfs_put(target);
	return IS_ERR(link) ? int(PTR_ERR(link)) : 0;
}
