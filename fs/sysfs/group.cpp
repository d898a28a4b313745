// sysfs attribute groups: sets of attributes shown in a kobject's own
// directory or in a named subdirectory, each attribute's visibility and
// mode decided by the group's callbacks.  Creating a group is all or
// nothing: a failure takes away every file of the group and a named
// group's directory.
#include "sysfs.h"

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/kobject.h>
#include <ovrin/printk.h>

namespace {

// Group files are never executable or writable by others.
constexpr umode_t GROUP_MODE_MASK = SYSFS_PREALLOC | 0664;

void remove_files(struct kernfs_node *parent, const struct attribute_group *grp)
{
	if (grp->attrs)
		for (struct attribute *const *attr = grp->attrs; *attr; attr++)
			kernfs_remove_by_name(parent, (*attr)->name);
	if (grp->bin_attrs)
		for (struct bin_attribute *const *bin_attr = grp->bin_attrs; *bin_attr; bin_attr++)
			kernfs_remove_by_name(parent, (*bin_attr)->attr.name);
}

umode_t checked_mode(const char *name, umode_t mode)
{
	WARN(mode & ~GROUP_MODE_MASK, "Attribute %s: Invalid permissions 0%o\n", name, mode);
	return mode & GROUP_MODE_MASK;
}

int create_files(struct kernfs_node *parent, struct kobject *kobj, kuid_t uid, kgid_t gid,
		 const struct attribute_group *grp, bool update)
{
	int error = 0;
	if (grp->attrs) {
		int i = 0;
		for (struct attribute *const *attr = grp->attrs; *attr && !error; i++, attr++) {
			umode_t mode = (*attr)->mode;
			// An update makes every file afresh, so that a changed
			// visibility or mode takes effect.
			if (update)
				kernfs_remove_by_name(parent, (*attr)->name);
			if (grp->is_visible) {
				mode = grp->is_visible(kobj, *attr, i);
				if (!mode)
					continue;
			}
			mode = checked_mode((*attr)->name, mode);
			error = sysfs_add_file_mode_ns(parent, *attr, false, mode, uid, gid, nullptr);
		}
		if (error) {
			remove_files(parent, grp);
			return error;
		}
	}
	if (grp->bin_attrs) {
		int i = 0;
		for (struct bin_attribute *const *bin_attr = grp->bin_attrs; *bin_attr && !error; i++, bin_attr++) {
			umode_t mode = (*bin_attr)->attr.mode;
			if (update)
				kernfs_remove_by_name(parent, (*bin_attr)->attr.name);
			if (grp->is_bin_visible) {
				mode = grp->is_bin_visible(kobj, *bin_attr, i);
				if (!mode)
					continue;
			}
			mode = checked_mode((*bin_attr)->attr.name, mode);
			error = sysfs_add_file_mode_ns(parent, &(*bin_attr)->attr, true, mode, uid, gid, nullptr);
		}
		if (error)
			remove_files(parent, grp);
	}
	return error;
}

int internal_create_group(struct kobject *kobj, bool update, const struct attribute_group *grp)
{
	if (WARN_ON(!kobj || (!update && !kobj->sd)))
		return -EINVAL;
	// Updating a group of an object that left sysfs is not an error.
	if (!kobj->sd)
		return -EINVAL;
	if (!grp->attrs && !grp->bin_attrs) {
		WARN(1, "sysfs: (bin_)attrs not set by subsystem for group: %s/%s\n", kobject_name(kobj),
		     grp->name ? grp->name : "");
		return -EINVAL;
	}

	kuid_t uid;
	kgid_t gid;
	kobject_get_ownership(kobj, &uid, &gid);

	struct kernfs_node *kn;
	if (grp->name) {
		if (update) {
			kn = kernfs_find_and_get(kobj->sd, grp->name);
			if (!kn) {
				pr_warn("Can't update unknown attr grp name: %s/%s\n", kobject_name(kobj), grp->name);
				return -EINVAL;
			}
		} else {
			kn = kernfs_create_dir_ns(kobj->sd, grp->name, S_IRWXU | S_IRUGO | S_IXUGO, uid, gid, kobj,
						  nullptr);
			if (IS_ERR(kn)) {
				if (PTR_ERR(kn) == -EEXIST)
					sysfs_warn_dup(kobj->sd, grp->name);
				return int(PTR_ERR(kn));
			}
			kernfs_get(kn);
		}
	} else {
		kn = kobj->sd;
		kernfs_get(kn);
	}

	int error = create_files(kn, kobj, uid, gid, grp, update);
	if (error && grp->name)
		kernfs_remove(kn);
	kernfs_put(kn);
	return error;
}

int internal_create_groups(struct kobject *kobj, bool update, const struct attribute_group **groups)
{
	if (!groups)
		return 0;
	for (int i = 0; groups[i]; i++) {
		int error = internal_create_group(kobj, update, groups[i]);
		if (error) {
			while (--i >= 0)
				sysfs_remove_group(kobj, groups[i]);
			return error;
		}
	}
	return 0;
}

int change_owner_by_name(struct kernfs_node *grp_kn, const char *name, struct iattr *newattrs)
{
	struct kernfs_node *kn = kernfs_find_and_get(grp_kn, name);
	if (!kn)
		return -ENOENT;
	int error = kernfs_setattr(kn, newattrs);
	kernfs_put(kn);
	return error;
}

int sysfs_group_attrs_change_owner(struct kernfs_node *grp_kn, const struct attribute_group *grp,
				   struct iattr *newattrs)
{
	if (grp->attrs) {
		for (struct attribute *const *attr = grp->attrs; *attr; attr++) {
			int error = change_owner_by_name(grp_kn, (*attr)->name, newattrs);
			if (error)
				return error;
		}
	}
	if (grp->bin_attrs) {
		for (struct bin_attribute *const *bin_attr = grp->bin_attrs; *bin_attr; bin_attr++) {
			int error = change_owner_by_name(grp_kn, (*bin_attr)->attr.name, newattrs);
			if (error)
				return error;
		}
	}
	return 0;
}

} // namespace

extern "C" int sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp)
{
	return internal_create_group(kobj, false, grp);
}

extern "C" int sysfs_update_group(struct kobject *kobj, const struct attribute_group *grp)
{
	return internal_create_group(kobj, true, grp);
}

extern "C" int sysfs_create_groups(struct kobject *kobj, const struct attribute_group **groups)
{
	return internal_create_groups(kobj, false, groups);
}

extern "C" int sysfs_update_groups(struct kobject *kobj, const struct attribute_group **groups)
{
	return internal_create_groups(kobj, true, groups);
}

extern "C" void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp)
{
	struct kernfs_node *parent = kobj->sd;
	struct kernfs_node *kn;
	if (grp->name) {
		kn = kernfs_find_and_get(parent, grp->name);
		if (!kn) {
			WARN(1, KERN_WARNING "sysfs group '%s' not found for kobject '%s'\n", grp->name,
			     kobject_name(kobj));
			return;
		}
	} else {
		kn = parent;
		kernfs_get(kn);
	}
	remove_files(kn, grp);
	if (grp->name)
		kernfs_remove(kn);
	kernfs_put(kn);
}

extern "C" void sysfs_remove_groups(struct kobject *kobj, const struct attribute_group **groups)
{
	if (!groups)
		return;
	for (int i = 0; groups[i]; i++)
		sysfs_remove_group(kobj, groups[i]);
}

extern "C" int sysfs_merge_group(struct kobject *kobj, const struct attribute_group *grp)
{
	struct kernfs_node *parent = kernfs_find_and_get(kobj->sd, grp->name);
	if (!parent)
		return -ENOENT;
	kuid_t uid;
	kgid_t gid;
	kobject_get_ownership(kobj, &uid, &gid);

	int error = 0;
	int i = 0;
	struct attribute *const *attr = grp->attrs;
	for (; *attr && !error; i++, attr++)
		error = sysfs_add_file_mode_ns(parent, *attr, false, (*attr)->mode, uid, gid, nullptr);
	if (error)
		while (--i >= 0)
			kernfs_remove_by_name(parent, (*--attr)->name);
	kernfs_put(parent);
	return error;
}

extern "C" void sysfs_unmerge_group(struct kobject *kobj, const struct attribute_group *grp)
{
	struct kernfs_node *parent = kernfs_find_and_get(kobj->sd, grp->name);
	if (parent) {
		for (struct attribute *const *attr = grp->attrs; *attr; attr++)
			kernfs_remove_by_name(parent, (*attr)->name);
		kernfs_put(parent);
	}
}

extern "C" int sysfs_add_link_to_group(struct kobject *kobj, const char *group_name, struct kobject *target,
				       const char *link_name)
{
	struct kernfs_node *parent = kernfs_find_and_get(kobj->sd, group_name);
	if (!parent)
		return -ENOENT;
	int error = sysfs_create_link_sd(parent, target, link_name);
	kernfs_put(parent);
	return error;
}

extern "C" void sysfs_remove_link_from_group(struct kobject *kobj, const char *group_name, const char *link_name)
{
	struct kernfs_node *parent = kernfs_find_and_get(kobj->sd, group_name);
	if (parent) {
		kernfs_remove_by_name(parent, link_name);
		kernfs_put(parent);
	}
}

extern "C" int sysfs_group_change_owner(struct kobject *kobj, const struct attribute_group *grp, kuid_t kuid,
					kgid_t kgid)
{
	if (!kobj->state_in_sysfs)
		return -EINVAL;
	struct kernfs_node *grp_kn;
	if (grp->name) {
		grp_kn = kernfs_find_and_get(kobj->sd, grp->name);
	} else {
		kernfs_get(kobj->sd);
		grp_kn = kobj->sd;
	}
	if (!grp_kn)
		return -ENOENT;

	struct iattr newattrs = {};
	newattrs.ia_valid = IA_UID | IA_GID;
	newattrs.ia_uid = kuid;
	newattrs.ia_gid = kgid;
	int error = kernfs_setattr(grp_kn, &newattrs);
	if (!error)
		error = sysfs_group_attrs_change_owner(grp_kn, grp, &newattrs);
	kernfs_put(grp_kn);
	return error;
}

extern "C" int sysfs_groups_change_owner(struct kobject *kobj, const struct attribute_group **groups, kuid_t kuid,
					 kgid_t kgid)
{
	if (!kobj->state_in_sysfs)
		return -EINVAL;
	if (!groups)
		return 0;
	for (int i = 0; groups[i]; i++) {
		int error = sysfs_group_change_owner(kobj, groups[i], kuid, kgid);
		if (error)
			return error;
	}
	return 0;
}
