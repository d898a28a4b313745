// AppArmor's mount rules: whether a confined task may mount, unmount or
// change its root.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct aa_label;
struct path;
struct vfsmount;

__BEGIN_DECLS
int aa_remount(struct aa_label *label, const struct path *path, unsigned long flags, void *data);
int aa_bind_mount(struct aa_label *label, const struct path *path, const char *dev_name, unsigned long flags);
int aa_mount_change_type(struct aa_label *label, const struct path *path, unsigned long flags);
int aa_move_mount(struct aa_label *label, const struct path *path, const char *orig_name);
int aa_new_mount(struct aa_label *label, const char *dev_name, const struct path *path, const char *type,
		 unsigned long flags, void *data);
int aa_umount(struct aa_label *label, struct vfsmount *mnt, int flags);
int aa_pivotroot(struct aa_label *label, const struct path *old_path, const struct path *new_path);
__END_DECLS
