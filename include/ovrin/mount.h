// Mounts: a superblock's tree attached somewhere in the namespace.
//
// The mount code is not built yet: a mount carries the fields its present
// users read (stubs/README.md).
#pragma once

#include <ovrin/types.h>

struct dentry;
struct fsnotify_mark_connector;
struct super_block;

struct vfsmount {
	struct dentry *mnt_root;
	struct super_block *mnt_sb;
	int mnt_flags;
	// Notification interest of the marks on this mount, and their list.
	u32 mnt_fsnotify_mask;
	struct fsnotify_mark_connector *mnt_fsnotify_marks;
};
