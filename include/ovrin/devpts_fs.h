// devpts: the file system of UNIX 98 pseudo-terminal slave nodes.  Every
// mount is an instance with its own indexes and "ptmx" node; the
// pseudo-terminal driver finds the instance of the "ptmx" it opened,
// allocates an index there and makes the slave node named after it.
#pragma once

#include <ovrin/compiler.h>

struct dentry;
struct file;
struct pts_fs_info;
struct vfsmount;

// Devices: the multiplexer (5,2) and the slaves (136,n).
#define TTYAUX_MAJOR 5
#define UNIX98_PTY_SLAVE_MAJOR 136
// The most indexes an instance may have.
#define NR_UNIX98_PTY_MAX (1 << 20)

__BEGIN_DECLS
// The instance of an opened "ptmx" (its own, or the one mounted at "pts"
// beside it), with an active reference; an error pointer otherwise.
struct pts_fs_info *devpts_acquire(struct file *filp);
void devpts_release(struct pts_fs_info *fsi);
// The referenced mount of that instance through which filp was opened, or
// -ENODEV.
struct vfsmount *devpts_mntget(struct file *filp, struct pts_fs_info *fsi);
// A free index (-ENOSPC at the limits), and its release.
int devpts_new_index(struct pts_fs_info *fsi);
void devpts_kill_index(struct pts_fs_info *fsi, int idx);
// The slave node of an index, holding priv; an error pointer without memory.
struct dentry *devpts_pty_new(struct pts_fs_info *fsi, int index, void *priv);
// What a node of devpts holds, or null for any other dentry.
void *devpts_get_priv(struct dentry *dentry);
void devpts_pty_kill(struct dentry *dentry);
int init_devpts_fs(void);
__END_DECLS
