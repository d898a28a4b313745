// A devpts instance: its options and its indexes.
#pragma once

#include <ovrin/cred.h>
#include <ovrin/devpts_fs.h>
#include <ovrin/idr.h>

struct pts_mount_opts {
	int setuid;
	int setgid;
	kuid_t uid;
	kgid_t gid;
	umode_t mode;
	umode_t ptmxmode;
	// May take the reserved part of the system-wide limit: mounted from
	// the initial mount namespace.
	int reserve;
	int max;
};

struct pts_fs_info {
	struct ida allocated_ptys;
	struct pts_mount_opts mount_opts;
	struct super_block *sb;
	struct dentry *ptmx_dentry;
};
