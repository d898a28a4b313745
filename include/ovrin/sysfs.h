// sysfs: the file-system view of kobjects, built on kernfs.  A kobject's
// directory holds one file per attribute; text attributes read and write
// through its type's sysfs_ops, binary attributes bring their own
// callbacks.  Groups place sets of attributes in the object's directory or
// a named subdirectory.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/kernfs.h>
#include <ovrin/types.h>

struct kobject;
struct file;
struct vm_area_struct;

struct attribute {
	const char *name;
	umode_t mode;
};

// The mode bit of a text attribute that reads through a buffer allocated
// once per open file (the file's show runs on every read).
#define SYSFS_PREALLOC 010000

struct bin_attribute;

struct attribute_group {
	const char *name;
	// Mode of the attribute at index n, 0 to hide it.
	umode_t (*is_visible)(struct kobject *kobj, struct attribute *attr, int n);
	umode_t (*is_bin_visible)(struct kobject *kobj, struct bin_attribute *attr, int n);
	struct attribute **attrs;
	struct bin_attribute **bin_attrs;
};

struct bin_attribute {
	struct attribute attr;
	// The file's size; 0 for unbounded.
	size_t size;
	void *private_;
	ssize_t (*read)(struct file *filp, struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t off,
			size_t count);
	ssize_t (*write)(struct file *filp, struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t off,
			 size_t count);
	int (*mmap)(struct file *filp, struct kobject *kobj, struct bin_attribute *attr, struct vm_area_struct *vma);
};

struct sysfs_ops {
	ssize_t (*show)(struct kobject *kobj, struct attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count);
};

__BEGIN_DECLS
// The sysfs root and its directory node, the parent of every object
// without a parent.
extern struct kernfs_root *sysfs_root;
extern struct kernfs_node *sysfs_root_kn;

int sysfs_create_dir_ns(struct kobject *kobj, const void *ns);
void sysfs_remove_dir(struct kobject *kobj);
int sysfs_rename_dir_ns(struct kobject *kobj, const char *new_name, const void *new_ns);
int sysfs_move_dir_ns(struct kobject *kobj, struct kobject *new_parent_kobj, const void *new_ns);
int sysfs_create_mount_point(struct kobject *parent_kobj, const char *name);
void sysfs_remove_mount_point(struct kobject *parent_kobj, const char *name);

int sysfs_create_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns);
int sysfs_create_files(struct kobject *kobj, const struct attribute *const *attr);
int sysfs_add_file_to_group(struct kobject *kobj, const struct attribute *attr, const char *group);
int sysfs_create_bin_file(struct kobject *kobj, const struct bin_attribute *attr);
int sysfs_add_file_mode_ns(struct kernfs_node *parent, const struct attribute *attr, bool is_bin, umode_t amode,
			   kuid_t uid, kgid_t gid, const void *ns);
void sysfs_remove_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns);
void sysfs_remove_files(struct kobject *kobj, const struct attribute *const *attr);
void sysfs_remove_bin_file(struct kobject *kobj, const struct bin_attribute *attr);
void sysfs_remove_file_from_group(struct kobject *kobj, const struct attribute *attr, const char *group);
bool sysfs_remove_file_self(struct kobject *kobj, const struct attribute *attr);
struct kernfs_node *sysfs_break_active_protection(struct kobject *kobj, const struct attribute *attr);
void sysfs_unbreak_active_protection(struct kernfs_node *kn);
int sysfs_chmod_file(struct kobject *kobj, const struct attribute *attr, umode_t mode);
void sysfs_notify(struct kobject *kobj, const char *dir, const char *attr);
int sysfs_file_change_owner(struct kobject *kobj, const char *name, kuid_t kuid, kgid_t kgid);
int sysfs_change_owner(struct kobject *kobj, kuid_t kuid, kgid_t kgid);
int sysfs_link_change_owner(struct kobject *kobj, struct kobject *targ, const char *name, kuid_t kuid, kgid_t kgid);
// Prints the duplicate-name warning for name in the directory parent.
void sysfs_warn_dup(struct kernfs_node *parent, const char *name);

// Formatting for show: into the page buf (at offset at), at most what is
// left of it.  The number of characters written.
__printf(2, 3) int sysfs_emit(char *buf, const char *fmt, ...);
__printf(3, 4) int sysfs_emit_at(char *buf, int at, const char *fmt, ...);

int sysfs_create_link(struct kobject *kobj, struct kobject *target, const char *name);
int sysfs_create_link_nowarn(struct kobject *kobj, struct kobject *target, const char *name);
int sysfs_create_link_sd(struct kernfs_node *kn, struct kobject *target, const char *name);
void sysfs_remove_link(struct kobject *kobj, const char *name);
void sysfs_delete_link(struct kobject *kobj, struct kobject *targ, const char *name);
int sysfs_rename_link_ns(struct kobject *kobj, struct kobject *targ, const char *old_name, const char *new_name,
			 const void *new_ns);
int sysfs_add_link_to_group(struct kobject *kobj, const char *group_name, struct kobject *target,
			    const char *link_name);
void sysfs_remove_link_from_group(struct kobject *kobj, const char *group_name, const char *link_name);
int compat_only_sysfs_link_entry_to_kobj(struct kobject *kobj, struct kobject *target_kobj, const char *target_name,
					 const char *symlink_name);

int sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp);
int sysfs_update_group(struct kobject *kobj, const struct attribute_group *grp);
int sysfs_create_groups(struct kobject *kobj, const struct attribute_group **groups);
int sysfs_update_groups(struct kobject *kobj, const struct attribute_group **groups);
void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp);
void sysfs_remove_groups(struct kobject *kobj, const struct attribute_group **groups);
int sysfs_merge_group(struct kobject *kobj, const struct attribute_group *grp);
void sysfs_unmerge_group(struct kobject *kobj, const struct attribute_group *grp);
int sysfs_group_change_owner(struct kobject *kobj, const struct attribute_group *groups, kuid_t kuid, kgid_t kgid);
int sysfs_groups_change_owner(struct kobject *kobj, const struct attribute_group **groups, kuid_t kuid, kgid_t kgid);

int sysfs_init(void);
__END_DECLS

inline void sysfs_enable_ns(struct kernfs_node *kn)
{
	kernfs_enable_ns(kn);
}

inline void sysfs_get(struct kernfs_node *kn)
{
	kernfs_get(kn);
}

inline void sysfs_put(struct kernfs_node *kn)
{
	kernfs_put(kn);
}

inline int sysfs_create_file(struct kobject *kobj, const struct attribute *attr)
{
	return sysfs_create_file_ns(kobj, attr, nullptr);
}

inline void sysfs_remove_file(struct kobject *kobj, const struct attribute *attr)
{
	sysfs_remove_file_ns(kobj, attr, nullptr);
}

inline struct kernfs_node *sysfs_get_dirent(struct kernfs_node *parent, const char *name)
{
	return kernfs_find_and_get(parent, name);
}

inline void sysfs_notify_dirent(struct kernfs_node *kn)
{
	kernfs_notify(kn);
}
