// AppArmor's mount rules: whether a confined task may mount, unmount,
// attach a tree or change its root.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct aa_label;
struct fs_context;
struct path;
struct vfsmount;

__BEGIN_DECLS
int aa_remount(struct aa_label *label, const struct path *path, unsigned long flags, void *data);
// fsconfig's reconfiguration of what fspick picked: the remount, with the
// flags it leaves, at the mount point fspick named (no options: its
// parameters came one by one).
int aa_reconfigure(struct aa_label *label, struct fs_context *fc);
int aa_bind_mount(struct aa_label *label, const struct path *path, const char *dev_name, unsigned long flags);
int aa_mount_change_type(struct aa_label *label, const struct path *path, unsigned long flags);
int aa_move_mount(struct aa_label *label, const struct path *path, const char *orig_name);
int aa_new_mount(struct aa_label *label, const char *dev_name, const struct path *path, const char *type,
		 unsigned long flags, void *data);
// A tree attached by move_mount, checked as the classic mount it stands for.
int aa_move_mount_tree(struct aa_label *label, const struct path *from_path, const struct path *to_path);
int aa_umount(struct aa_label *label, struct vfsmount *mnt, int flags);
int aa_pivotroot(struct aa_label *label, const struct path *old_path, const struct path *new_path);
__END_DECLS
