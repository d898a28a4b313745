// The mount records behind struct vfsmount, mount points and namespaces,
// shared by the mount code and its tests.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/mount.h>
#include <ovrin/proc_ns.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rwsem.h>
#include <ovrin/seqlock.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/mount.h>

struct mnt_namespace {
	// Its number and, in ns.count, the namespace sets, proc mount tables
	// and namespace files holding it.
	struct ns_common ns;
	struct mount *root;
	// Every mount of the namespace, in attach order.
	struct list_head list;
	u64 seq;
	struct wait_queue_head poll;
	u64 event;
	unsigned int mounts;
	unsigned int pending_mounts;
	// The user namespace whose sys_admin may change the tree.
	struct user_namespace *user_ns;
	// The charge of its creator against the per-user namespace limit.
	struct ucounts *ucounts;
	// How a detached tree came about, for the security modules' check
	// where it is attached: a copy made by open_tree (with the absolute
	// name of what it copied as its copier saw it, none when that lay
	// outside the copier's namespace, and whether the mounts below came
	// along), or, with copied clear, a new mount made by fsmount.
	bool copied;
	bool copied_recursive;
	char *copied_from;
};

struct mountpoint {
	struct hlist_node m_hash;
	struct dentry *m_dentry;
	struct hlist_head m_list;
	int m_count;
};

struct mount {
	struct hlist_node mnt_hash;
	struct mount *mnt_parent;
	struct dentry *mnt_mountpoint;
	struct vfsmount mnt;
	struct rcu_head mnt_rcu;
	int mnt_count;
	int mnt_writers;
	struct list_head mnt_mounts;
	struct list_head mnt_child;
	struct list_head mnt_instance;
	const char *mnt_devname;
	struct list_head mnt_list;
	struct list_head mnt_expire;
	struct list_head mnt_share;
	struct list_head mnt_slave_list;
	struct list_head mnt_slave;
	struct mount *mnt_master;
	struct mnt_namespace *mnt_ns;
	struct mountpoint *mnt_mp;
	union {
		struct hlist_node mnt_mp_list;
		struct hlist_node mnt_umount;
	};
	struct list_head mnt_umounting;
	int mnt_id;
	int mnt_group_id;
	int mnt_expiry_mark;
	struct hlist_head mnt_pins;
	struct hlist_head mnt_stuck_children;
	// Link on the list of mounts whose cleanup is deferred.
	struct mount *mnt_delayed_next;
};

// Long-term kernel mounts belong to no namespace but are marked as if
// they did, so their puts stay cheap.
#define MNT_NS_INTERNAL (reinterpret_cast<struct mnt_namespace *>(-22L))

inline struct mount *real_mount(struct vfsmount *mnt)
{
	return container_of(mnt, struct mount, mnt);
}

inline bool mnt_has_parent(const struct mount *mnt)
{
	return mnt != mnt->mnt_parent;
}

// Copies of mounts (clone_mnt, copy_tree).
#define CL_EXPIRE 0x1
#define CL_SLAVE 0x2
#define CL_COPY_UNBINDABLE 0x4
#define CL_MAKE_SHARED 0x8
#define CL_PRIVATE 0x10
#define CL_SHARED_TO_SLAVE 0x20
#define CL_COPY_MNT_NS_FILE 0x40

// How umount_tree detaches.
#define UMOUNT_SYNC 1
#define UMOUNT_PROPAGATE 2
#define UMOUNT_CONNECTED 4

inline bool IS_MNT_SHARED(const struct mount *m)
{
	return m->mnt.mnt_flags & MOUNT_SHARED;
}
inline bool IS_MNT_SLAVE(const struct mount *m)
{
	return m->mnt_master != nullptr;
}
inline bool IS_MNT_UNBINDABLE(const struct mount *m)
{
	return m->mnt.mnt_flags & MOUNT_UNBINDABLE;
}
inline bool IS_MNT_MARKED(const struct mount *m)
{
	return m->mnt.mnt_flags & MOUNT_MARKED;
}
inline void SET_MNT_MARK(struct mount *m)
{
	m->mnt.mnt_flags |= MOUNT_MARKED;
}
inline void CLEAR_MNT_MARK(struct mount *m)
{
	m->mnt.mnt_flags &= ~MOUNT_MARKED;
}
inline void set_mnt_shared(struct mount *m)
{
	m->mnt.mnt_flags &= ~MOUNT_UNBINDABLE;
	m->mnt.mnt_flags |= MOUNT_SHARED;
}

__BEGIN_DECLS
// Whether the caller may change the mounts of its namespace: sys_admin
// over the user namespace that owns it.
bool may_mount(void);
// Whether the caller may mount with mandatory locking (warning once of
// the option's end).
bool may_mandlock(void);
extern seqcount_t mount_lock;
// The namespace event counter; detached mounts and mount points waiting
// for namespace_unlock to put them.
extern u64 event;
extern struct hlist_head unmounted;
extern struct hlist_head ex_mountpoints;
void lock_mount_hash(void);
void unlock_mount_hash(void);
struct mount *alloc_vfsmnt(const char *name);
void free_vfsmnt(struct mount *mnt);
void __put_mountpoint(struct mountpoint *mp, struct hlist_head *list);
// Takes a mount off its parent; returns its old mount point.
struct mountpoint *unhash_mnt(struct mount *mnt);
void __attach_mnt(struct mount *mnt, struct mount *parent);
// Joins a tree (its mounts linked through mnt_list) to the namespace of
// the parent it hangs on, with the count reserved by count_mounts.
void commit_tree(struct mount *mnt);
void mntput_no_expire(struct mount *mnt);
// The mount point record of a dentry, referenced, or NULL.
struct mountpoint *lookup_mountpoint(struct dentry *dentry);

// Trees of mounts (fs/namespace_tree.cpp).
// The caller's mount namespace (the initial one before the first task's
// namespace set has one).
struct mnt_namespace *current_mnt_ns(void);
bool check_mnt(const struct mount *mnt);
// The absolute name of path as the caller's namespace has it, allocated,
// for a check made later (where open_tree's copy is attached, where
// fspick's context reconfigures); none for a path outside the caller's
// namespace (or too long, or out of memory: the check then refuses what
// it cannot name).
char *ns_absolute_name(const struct path *path);
struct mount *next_mnt(struct mount *p, struct mount *root);
void attach_mnt(struct mount *mnt, struct mount *parent, struct mountpoint *mp);
void umount_mnt(struct mount *mnt);
void mnt_change_mountpoint(struct mount *parent, struct mountpoint *mp, struct mount *mnt);
struct mount *clone_mnt(struct mount *old, struct dentry *root, int flag);
struct mount *copy_tree(struct mount *mnt, struct dentry *dentry, int flag);
void umount_tree(struct mount *mnt, int how);
int count_mounts(struct mnt_namespace *ns, struct mount *mnt);
int invent_group_ids(struct mount *mnt, bool recurse);
void cleanup_group_ids(struct mount *mnt, struct mount *end);
void mnt_release_group_id(struct mount *mnt);
int attach_recursive_mnt(struct mount *source, struct mount *dest, struct mountpoint *dest_mp, bool moving);
int graft_tree(struct mount *mnt, struct mount *p, struct mountpoint *mp);
int do_add_mount(struct mount *newm, struct mountpoint *mp, const struct path *path, int mnt_flags);
bool has_locked_children(struct mount *mnt, struct dentry *dentry);
bool is_path_reachable(struct mount *mnt, struct dentry *dentry, const struct path *root);
void mnt_set_expiry(struct vfsmount *mnt, struct list_head *expiry_list);
void mark_mounts_for_expiry(struct list_head *mounts);
bool may_umount_tree(struct vfsmount *m);

// Propagation (fs/pnode.cpp).
void change_mnt_propagation(struct mount *mnt, int type);
// The peer group, nearest along the mount's masters, that has a member
// under root in the mount's namespace: its id, or 0.
int get_dominating_id(struct mount *mnt, const struct path *root);
int propagate_mnt(struct mount *dest_mnt, struct mountpoint *dest_mp, struct mount *source_mnt,
		  struct hlist_head *tree_list);
int propagate_mount_busy(struct mount *mnt, int refcnt);
void propagate_mount_unlock(struct mount *mnt);
int propagate_umount(struct list_head *list);

extern struct mnt_namespace *init_mnt_ns;
extern struct rw_semaphore namespace_sem;
// Runs the cleanups of mounts whose last reference went outside any
// namespace.
extern struct work_struct delayed_mntput_work;
struct mount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry);
struct mountpoint *get_mountpoint(struct dentry *dentry);
void put_mountpoint(struct mountpoint *mp);
struct mountpoint *lock_mount(struct path *path);
void unlock_mount(struct mountpoint *mp);
void namespace_lock(void);
void namespace_unlock(void);
void mnt_set_mountpoint(struct mount *mnt, struct mountpoint *mp, struct mount *child_mnt);
void touch_mnt_namespace(struct mnt_namespace *ns);
// A namespace with one reference, owned by user_ns; an anonymous one
// (holding a detached tree) has sequence number 0 and no file number.
struct mnt_namespace *alloc_mnt_ns(struct user_namespace *user_ns, bool anon);
void free_mnt_ns(struct mnt_namespace *ns);
inline void get_mnt_ns(struct mnt_namespace *ns)
{
	refcount_inc(&ns->ns.count);
}
inline bool is_anon_ns(const struct mnt_namespace *ns)
{
	return ns->seq == 0;
}
// Locks every mount of the tree to the copy's flags and to its place, as
// a copy for a less privileged user namespace must be.  Under mount_lock.
void lock_mnt_tree(struct mount *mnt);
// Whether a mount of sb (with the flags asked for, to which the locks of
// the existing mount are added) would show more of a kernel file system
// than the caller's namespace already does.
bool mount_too_revealing(const struct super_block *sb, unsigned int *new_mnt_flags);
// The last close of a file that holds a detached tree unmounts the tree,
// unless it has been attached since.
void dissolve_on_fput(struct vfsmount *mnt);
// Whether the dentry is the file of a mount namespace.
bool is_mnt_ns_file(struct dentry *dentry);
// Whether the dentry is the file of a mount namespace that is not newer
// than the caller's: binding it could make a reference loop.
bool mnt_ns_loop(struct dentry *dentry);
// Hangs mnt (a detached tree of one mount) on path in the caller's
// namespace, on top of anything mounted there; the mount's reference
// goes to the tree.
int graft_mount(struct vfsmount *mnt, struct path *path);
// Takes a leaf mount off its parent and out of its namespace; the tree's
// reference is dropped once the namespace lock is released.  -EBUSY if
// something is mounted on it.
int detach_mount(struct vfsmount *mnt);
// A copy of the mount at old_path (with the mounts under it when
// recurse), unlocked from its place, for a bind or a detached tree.
// Under the namespace lock.
struct mount *__do_loopback(struct path *old_path, bool recurse);
// Moves the mount at old_path, attached or detached, onto new_path.
int do_move_mount(struct path *old_path, struct path *new_path);
__END_DECLS
