// The mount records behind struct vfsmount, mount points and namespaces,
// shared by the mount code and its tests.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/mount.h>
#include <ovrin/rcupdate.h>
#include <ovrin/seqlock.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>

struct mnt_namespace {
	int count;
	struct mount *root;
	// Every mount of the namespace, in attach order.
	struct list_head list;
	u64 seq;
	struct wait_queue_head poll;
	u64 event;
	unsigned int mounts;
	unsigned int pending_mounts;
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

static inline struct mount *real_mount(struct vfsmount *mnt)
{
	return container_of(mnt, struct mount, mnt);
}

static inline bool mnt_has_parent(const struct mount *mnt)
{
	return mnt != mnt->mnt_parent;
}

__BEGIN_DECLS
extern seqcount_t mount_lock;
extern struct mnt_namespace *init_mnt_ns;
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
struct mnt_namespace *alloc_mnt_ns(bool anon);
// Hangs mnt (a detached tree of one mount) on path in the caller's
// namespace, on top of anything mounted there; the mount's reference
// goes to the tree.
int graft_mount(struct vfsmount *mnt, struct path *path);
// Takes a leaf mount off its parent and out of its namespace; the tree's
// reference is dropped once the namespace lock is released.  -EBUSY if
// something is mounted on it.
int detach_mount(struct vfsmount *mnt);
__END_DECLS
