// Mounts: a superblock's tree attached somewhere in the namespace, the
// write-access protocol that makes a mount read-only, and kernel-internal
// mounts.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/dcache.h>

struct dentry;
struct file;
struct file_operations;
struct file_system_type;
struct fs_context;
struct fsnotify_mark_connector;
struct path;
struct super_block;

// Mount flags.
#define MOUNT_NOSUID 0x1
#define MOUNT_NODEV 0x2
#define MOUNT_NOEXEC 0x4
#define MOUNT_NOATIME 0x8
#define MOUNT_NODIRATIME 0x10
#define MOUNT_RELATIME 0x20
#define MOUNT_READONLY 0x40
#define MOUNT_NOSYMFOLLOW 0x80
#define MOUNT_SHRINKABLE 0x100
#define MOUNT_WRITE_HOLD 0x200
#define MOUNT_SHARED 0x1000
#define MOUNT_UNBINDABLE 0x2000
#define MOUNT_INTERNAL 0x4000
#define MOUNT_LOCK_ATIME 0x40000
#define MOUNT_LOCK_NOEXEC 0x80000
#define MOUNT_LOCK_NOSUID 0x100000
#define MOUNT_LOCK_NODEV 0x200000
#define MOUNT_LOCK_READONLY 0x400000
#define MOUNT_LOCKED 0x800000
#define MOUNT_DOOMED 0x1000000
#define MOUNT_SYNC_UMOUNT 0x2000000
#define MOUNT_MARKED 0x4000000
#define MOUNT_UMOUNT 0x8000000
#define MOUNT_CURSOR 0x10000000
#define MOUNT_ATIME_MASK 0x38
#define MOUNT_USER_SETTABLE_MASK 0xff
#define MOUNT_INTERNAL_FLAGS 0x17005200

struct vfsmount {
	struct dentry *mnt_root;
	struct super_block *mnt_sb;
	int mnt_flags;
	// Notification interest of the marks on this mount, and their list.
	u32 mnt_fsnotify_mask;
	struct fsnotify_mark_connector *mnt_fsnotify_marks;
};

struct kobject;

__BEGIN_DECLS
// /sys/fs, for file systems to hang their directories on.
extern struct kobject *fs_kobj;
// The most mounts a namespace may hold (fs.mount-max).
extern int sysctl_mount_max;
struct vfsmount *mntget(struct vfsmount *mnt);
void mntput(struct vfsmount *mnt);
int mnt_get_count(struct vfsmount *mnt);
bool __mnt_is_readonly(struct vfsmount *mnt);
int __mnt_want_write(struct vfsmount *mnt);
void __mnt_drop_write(struct vfsmount *mnt);
int mnt_want_write(struct vfsmount *mnt);
void mnt_drop_write(struct vfsmount *mnt);
int mnt_want_write_file(struct file *file);
void mnt_drop_write_file(struct file *file);
// Read-only switch of one mount: -EBUSY while it has writers.
int mnt_make_readonly(struct vfsmount *mnt);
void mnt_make_writable(struct vfsmount *mnt);
int sb_prepare_remount_readonly(struct super_block *sb);

// The newest mount on the path, referenced, or NULL.
struct vfsmount *lookup_mnt(const struct path *path);
bool path_is_mountpoint(const struct path *path);

struct vfsmount *vfs_create_mount(struct fs_context *fc);
struct vfsmount *fc_mount(struct fs_context *fc);
struct vfsmount *vfs_kern_mount(struct file_system_type *type, int flags, const char *name, void *data);
struct vfsmount *vfs_submount(const struct dentry *mountpoint, struct file_system_type *type, const char *name,
			      void *data);
struct vfsmount *kern_mount(struct file_system_type *type);
void kern_unmount(struct vfsmount *mnt);
// A private copy of the mount at path outside every namespace, or an
// error pointer (-EINVAL for an unbindable or foreign mount).
struct vfsmount *clone_private_mount(const struct path *path);
// A private clone of the path's mount for the kernel's own use, marked
// internal; an error pointer on failure.
struct vfsmount *mnt_clone_internal(const struct path *path);
// A private copy of the tree of mounts under the path, for walking
// (-EINVAL when the path's mount is not in the caller's namespace); each
// mount of it, the root first, given to f until one answers non-zero
// (that answer, else 0); and the copy let go.
struct vfsmount *collect_mounts(const struct path *path);
int iterate_mounts(int (*f)(struct vfsmount *, void *), void *arg, struct vfsmount *root);
void drop_collected_mounts(struct vfsmount *mnt);
// The dentry at name below the root of mnt (reached through a namespace
// of its own, symbolic links and automounts followed), with an active
// reference on its superblock held write-locked; consumes mnt.
struct dentry *mount_subtree(struct vfsmount *mnt, const char *name);
// Whether nothing but the namespace holds the mount (nor its peers).
bool may_umount(struct vfsmount *mnt);
// A warning, once per superblock, for a writable mount whose file system
// cannot store times thirty years from now.
void mnt_warn_timestamp_expiry(const struct path *mountpoint, struct vfsmount *mnt);
void kern_unmount_array(struct vfsmount *mnt[], unsigned int num);
void mnt_init(void);

// The mount call on kernel strings: path_mount on a resolved path (the
// caller keeps it), do_mount on a name resolved from the working
// directory.  flags are the request bits of the mount call; data a page
// of options or NULL.
int path_mount(const char *dev_name, struct path *path, const char *type_page, unsigned long flags, void *data_page);
int do_mount(const char *dev_name, const char *dir_name, const char *type_page, unsigned long flags, void *data_page);
// Unmounts; always consumes the path's references.
int path_umount(struct path *path, int flags);
// A dentry that is going away takes the mounts on it along.
void __detach_mounts(struct dentry *dentry);
// Whether something of the caller's namespace is mounted on the dentry.
bool __is_local_mountpoint(struct dentry *dentry);
// Whether exec from the mount may grant identities and capabilities: not
// nosuid, in the caller's namespace, its superblock's user namespace the
// caller's or an ancestor.
bool mnt_may_suid(struct vfsmount *mnt);
// The mount tables of a process (/proc/N/mounts, mountinfo, mountstats).
extern const struct file_operations proc_mounts_operations;
extern const struct file_operations proc_mountinfo_operations;
extern const struct file_operations proc_mountstats_operations;
__END_DECLS

inline void detach_mounts(struct dentry *dentry)
{
	if (d_mountpoint(dentry))
		__detach_mounts(dentry);
}

inline bool is_local_mountpoint(struct dentry *dentry)
{
	return d_mountpoint(dentry) && __is_local_mountpoint(dentry);
}
