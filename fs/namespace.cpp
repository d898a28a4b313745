// Mounts: the records joining a superblock's tree into the namespace, the
// two hashes that find them, mount points, the write-access protocol that
// makes a mount read-only, references with the deferred release of the
// last one, mounts made from contexts, kernel-internal mounts and the
// start-up of the mount machinery.
#include "dcache_internal.h"
#include "mount_internal.h"

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_struct.h>
#include <ovrin/fsnotify_backend.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/kernfs.h>
#include <ovrin/kobject.h>
#include <ovrin/mm.h>
#include <ovrin/nsproxy.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/shmem.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/spinlock.h>
#include <ovrin/sysfs.h>
#include <ovrin/task_work.h>
#include <ovrin/ucount.h>
#include <ovrin/user_namespace.h>

extern "C" {
constinit seqcount_t mount_lock = SEQCNT_ZERO(mount_lock);
constinit struct mnt_namespace *init_mnt_ns = nullptr;
constinit struct kobject *fs_kobj = nullptr;
constinit int sysctl_mount_max = 100000;
constinit u64 event = 0;
constinit HLIST_HEAD(unmounted);
constinit HLIST_HEAD(ex_mountpoints);
}

// Held for writing while the mount trees change, for reading while the
// mount tables are listed.
extern "C" {
constinit DECLARE_RWSEM(namespace_sem);
}

namespace {

constinit unsigned int m_hash_mask = 0, m_hash_shift = 0, mp_hash_mask = 0, mp_hash_shift = 0;
constinit struct hlist_head *mount_hashtable = nullptr;
constinit struct hlist_head *mountpoint_hashtable = nullptr;
constinit struct kmem_cache *mnt_cache = nullptr;
constinit DEFINE_IDA(mnt_id_ida);
constinit u64 mnt_ns_seq = 1;
constinit DEFINE_SPINLOCK(mnt_ns_seq_lock);
constinit unsigned long mhash_entries = 0, mphash_entries = 0;
// Mounts whose last reference went outside any namespace.
constinit struct mount *delayed_mntput_list = nullptr;

int set_mhash_entries(char *str)
{
	if (!str)
		return 0;
	mhash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("mhash_entries=", set_mhash_entries);

int set_mphash_entries(char *str)
{
	if (!str)
		return 0;
	mphash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("mphash_entries=", set_mphash_entries);

struct hlist_head *m_hash(struct vfsmount *mnt, struct dentry *dentry)
{
	unsigned long tmp = reinterpret_cast<unsigned long>(mnt) / 32;
	tmp += reinterpret_cast<unsigned long>(dentry) / 32;
	tmp = tmp + (tmp >> m_hash_shift);
	return &mount_hashtable[tmp & m_hash_mask];
}

struct hlist_head *mp_hash(struct dentry *dentry)
{
	unsigned long tmp = reinterpret_cast<unsigned long>(dentry) / 32;
	tmp = tmp + (tmp >> mp_hash_shift);
	return &mountpoint_hashtable[tmp & mp_hash_mask];
}

} // namespace

extern "C" void lock_mount_hash(void)
{
	write_seqcount_begin(&mount_lock);
}

extern "C" void unlock_mount_hash(void)
{
	write_seqcount_end(&mount_lock);
}

extern "C" struct mount *alloc_vfsmnt(const char *name)
{
	auto *mnt = static_cast<struct mount *>(kmem_cache_zalloc(mnt_cache, GFP_KERNEL));
	if (!mnt)
		return nullptr;
	int id = ida_alloc(&mnt_id_ida, GFP_KERNEL);
	if (id < 0) {
		kmem_cache_free(mnt_cache, mnt);
		return nullptr;
	}
	mnt->mnt_id = id;
	if (name) {
		mnt->mnt_devname = kstrdup_const(name, GFP_KERNEL);
		if (!mnt->mnt_devname) {
			ida_free(&mnt_id_ida, unsigned(id));
			kmem_cache_free(mnt_cache, mnt);
			return nullptr;
		}
	}
	mnt->mnt_count = 1;
	mnt->mnt_writers = 0;
	INIT_HLIST_NODE(&mnt->mnt_hash);
	INIT_LIST_HEAD(&mnt->mnt_child);
	INIT_LIST_HEAD(&mnt->mnt_mounts);
	INIT_LIST_HEAD(&mnt->mnt_list);
	INIT_LIST_HEAD(&mnt->mnt_expire);
	INIT_LIST_HEAD(&mnt->mnt_share);
	INIT_LIST_HEAD(&mnt->mnt_slave_list);
	INIT_LIST_HEAD(&mnt->mnt_slave);
	INIT_LIST_HEAD(&mnt->mnt_instance);
	INIT_HLIST_NODE(&mnt->mnt_mp_list);
	INIT_LIST_HEAD(&mnt->mnt_umounting);
	INIT_HLIST_HEAD(&mnt->mnt_pins);
	INIT_HLIST_HEAD(&mnt->mnt_stuck_children);
	return mnt;
}

extern "C" void free_vfsmnt(struct mount *mnt)
{
	kfree_const(mnt->mnt_devname);
	kmem_cache_free(mnt_cache, mnt);
}

namespace {

void delayed_free_vfsmnt(struct callback_head *head)
{
	free_vfsmnt(container_of(head, struct mount, mnt_rcu));
}

} // namespace

extern "C" struct mountpoint *lookup_mountpoint(struct dentry *dentry)
{
	struct mountpoint *mp;
	hlist_for_each_entry(mp, mp_hash(dentry), m_hash) {
		if (mp->m_dentry == dentry) {
			mp->m_count++;
			return mp;
		}
	}
	return nullptr;
}

namespace {

// The last use of a mount point: the record, still holding its dentry,
// moves to a dispose list; the dentry is put (and the record freed) once
// the namespace lock is released.
} // namespace

extern "C" void __put_mountpoint(struct mountpoint *mp, struct hlist_head *list)
{
	if (--mp->m_count)
		return;
	BUG_ON(!hlist_empty(&mp->m_list));
	mp->m_dentry->d_flags &= ~DENTRY_MOUNTED;
	hlist_del(&mp->m_hash);
	hlist_add_head(&mp->m_hash, list);
}

namespace {

void put_ex_mountpoints(struct hlist_head *list)
{
	while (!hlist_empty(list)) {
		struct mountpoint *mp = hlist_entry(list->first, struct mountpoint, m_hash);
		hlist_del(&mp->m_hash);
		dput(mp->m_dentry);
		kfree(mp);
	}
}

} // namespace

extern "C" struct mountpoint *unhash_mnt(struct mount *mnt)
{
	struct mountpoint *mp = mnt->mnt_mp;
	mnt->mnt_parent = mnt;
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	list_del_init(&mnt->mnt_child);
	hlist_del_init(&mnt->mnt_hash);
	hlist_del_init(&mnt->mnt_mp_list);
	mnt->mnt_mp = nullptr;
	return mp;
}

extern "C" void __attach_mnt(struct mount *mnt, struct mount *parent)
{
	hlist_add_head(&mnt->mnt_hash, m_hash(&parent->mnt, mnt->mnt_mountpoint));
	list_add_tail(&mnt->mnt_child, &parent->mnt_mounts);
}

extern "C" void commit_tree(struct mount *mnt)
{
	struct mount *parent = mnt->mnt_parent;
	struct mnt_namespace *n = parent->mnt_ns;
	BUG_ON(parent == mnt);
	// The tree's mounts are linked through mnt_list from its root.
	LIST_HEAD(head);
	list_add_tail(&head, &mnt->mnt_list);
	struct mount *m;
	list_for_each_entry(m, &head, mnt_list)
		m->mnt_ns = n;
	list_splice(&head, n->list.prev);
	n->mounts += n->pending_mounts;
	n->pending_mounts = 0;
	__attach_mnt(mnt, parent);
	touch_mnt_namespace(n);
}

namespace {

void cleanup_mnt(struct mount *mnt)
{
	WARN_ON(mnt->mnt_writers);
	if (unlikely(!hlist_empty(&mnt->mnt_pins)))
		mnt_pin_kill(&mnt->mnt);
	struct hlist_node *p, *n;
	hlist_for_each_safe(p, n, &mnt->mnt_stuck_children) {
		struct mount *m = hlist_entry(p, struct mount, mnt_umount);
		hlist_del(&m->mnt_umount);
		mntput(&m->mnt);
	}
	__fsnotify_vfsmount_delete(&mnt->mnt);
	dput(mnt->mnt.mnt_root);
	deactivate_super(mnt->mnt.mnt_sb);
	ida_free(&mnt_id_ida, unsigned(mnt->mnt_id));
	call_rcu(&mnt->mnt_rcu, delayed_free_vfsmnt);
}

// The queued cleanup of a task's last reference, on its way back to user
// space.
void __cleanup_mnt(struct callback_head *head)
{
	cleanup_mnt(container_of(head, struct mount, mnt_rcu));
}

void delayed_mntput(struct work_struct *)
{
	struct mount *list = delayed_mntput_list;
	delayed_mntput_list = nullptr;
	while (list) {
		struct mount *m = list;
		list = m->mnt_delayed_next;
		cleanup_mnt(m);
	}
}

} // namespace

extern "C" void mntput_no_expire(struct mount *mnt)
{
	if (likely(READ_ONCE(mnt->mnt_ns))) {
		// Inside a namespace the tree holds a reference: a plain drop.
		mnt->mnt_count--;
		return;
	}
	lock_mount_hash();
	mnt->mnt_count--;
	if (mnt->mnt_count) {
		WARN_ON(mnt->mnt_count < 0);
		unlock_mount_hash();
		return;
	}
	if (unlikely(mnt->mnt.mnt_flags & MOUNT_DOOMED)) {
		unlock_mount_hash();
		return;
	}
	mnt->mnt.mnt_flags |= MOUNT_DOOMED;
	list_del(&mnt->mnt_instance);
	HLIST_HEAD(list);
	if (unlikely(!list_empty(&mnt->mnt_mounts))) {
		struct mount *p, *tmp;
		list_for_each_entry_safe(p, tmp, &mnt->mnt_mounts, mnt_child) {
			__put_mountpoint(unhash_mnt(p), &list);
			hlist_add_head(&p->mnt_umount, &mnt->mnt_stuck_children);
		}
	}
	unlock_mount_hash();
	put_ex_mountpoints(&list);
	if (likely(!(mnt->mnt.mnt_flags & MOUNT_INTERNAL))) {
		// Never under the caller's locks: a task cleans up on its way
		// back to user space; a kernel thread, or a task that takes no
		// more work, leaves it to the system workqueue.
		struct task_struct *task = current;
		if (likely(!(task->flags & PF_KTHREAD))) {
			init_task_work(&mnt->mnt_rcu, __cleanup_mnt);
			if (!task_work_add(task, &mnt->mnt_rcu, TWA_RESUME))
				return;
		}
		bool first = !delayed_mntput_list;
		mnt->mnt_delayed_next = delayed_mntput_list;
		delayed_mntput_list = mnt;
		if (first)
			schedule_work(&delayed_mntput_work);
		return;
	}
	cleanup_mnt(mnt);
}

namespace {

bool legitimize_mnt(struct vfsmount *bastard, unsigned int seq)
{
	if (!bastard)
		return true;
	struct mount *mnt = real_mount(bastard);
	mnt->mnt_count++;
	if (likely(!read_seqcount_retry(&mount_lock, seq)))
		return true;
	if (bastard->mnt_flags & MOUNT_SYNC_UMOUNT) {
		mnt->mnt_count--;
		return false;
	}
	if (unlikely(bastard->mnt_flags & MOUNT_DOOMED)) {
		mnt->mnt_count--;
		return false;
	}
	mntput(bastard);
	return false;
}

} // namespace

extern "C" {
constinit struct work_struct delayed_mntput_work = {0, LIST_HEAD_INIT(delayed_mntput_work.entry), delayed_mntput};
}

extern "C" struct vfsmount *mntget(struct vfsmount *mnt)
{
	if (mnt)
		real_mount(mnt)->mnt_count++;
	return mnt;
}

extern "C" void mntput(struct vfsmount *mnt)
{
	if (mnt) {
		struct mount *m = real_mount(mnt);
		if (unlikely(m->mnt_expiry_mark))
			m->mnt_expiry_mark = 0;
		mntput_no_expire(m);
	}
}

extern "C" int mnt_get_count(struct vfsmount *mnt)
{
	return real_mount(mnt)->mnt_count;
}

extern "C" bool __mnt_is_readonly(struct vfsmount *mnt)
{
	return (mnt->mnt_flags & MOUNT_READONLY) || (mnt->mnt_sb->s_flags & SBF_READONLY);
}

extern "C" int __mnt_want_write(struct vfsmount *m)
{
	struct mount *mnt = real_mount(m);
	mnt->mnt_writers++;
	// The holder of the write hold never sleeps holding it.
	while (READ_ONCE(mnt->mnt.mnt_flags) & MOUNT_WRITE_HOLD)
		barrier();
	if (m->mnt_sb->s_readonly_remount || __mnt_is_readonly(m)) {
		mnt->mnt_writers--;
		return -EROFS;
	}
	return 0;
}

extern "C" void __mnt_drop_write(struct vfsmount *mnt)
{
	real_mount(mnt)->mnt_writers--;
}

// The superblock's freeze levels do not exist yet: a write is counted on
// the mount alone.
extern "C" int mnt_want_write(struct vfsmount *m)
{
	return __mnt_want_write(m);
}

extern "C" void mnt_drop_write(struct vfsmount *mnt)
{
	__mnt_drop_write(mnt);
}

extern "C" int mnt_want_write_file(struct file *file)
{
	return mnt_want_write(file->f_path.mnt);
}

extern "C" void mnt_drop_write_file(struct file *file)
{
	mnt_drop_write(file->f_path.mnt);
}

extern "C" int mnt_make_readonly(struct vfsmount *m)
{
	struct mount *mnt = real_mount(m);
	int ret = 0;
	lock_mount_hash();
	mnt->mnt.mnt_flags |= MOUNT_WRITE_HOLD;
	if (mnt->mnt_writers > 0)
		ret = -EBUSY;
	else
		mnt->mnt.mnt_flags |= MOUNT_READONLY;
	mnt->mnt.mnt_flags &= ~MOUNT_WRITE_HOLD;
	unlock_mount_hash();
	return ret;
}

extern "C" void mnt_make_writable(struct vfsmount *m)
{
	lock_mount_hash();
	m->mnt_flags &= ~MOUNT_READONLY;
	unlock_mount_hash();
}

extern "C" __cold int sb_prepare_remount_readonly(struct super_block *sb)
{
	if (atomic_long_read(&sb->s_remove_count))
		return -EBUSY;
	int err = 0;
	lock_mount_hash();
	struct mount *mnt;
	list_for_each_entry(mnt, &sb->s_mounts, mnt_instance) {
		if (!(mnt->mnt.mnt_flags & MOUNT_READONLY)) {
			mnt->mnt.mnt_flags |= MOUNT_WRITE_HOLD;
			if (mnt->mnt_writers > 0) {
				err = -EBUSY;
				break;
			}
		}
	}
	if (!err && atomic_long_read(&sb->s_remove_count))
		err = -EBUSY;
	if (!err)
		sb->s_readonly_remount = 1;
	list_for_each_entry(mnt, &sb->s_mounts, mnt_instance) {
		if (mnt->mnt.mnt_flags & MOUNT_WRITE_HOLD)
			mnt->mnt.mnt_flags &= ~MOUNT_WRITE_HOLD;
	}
	unlock_mount_hash();
	return err;
}

extern "C" struct mount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry)
{
	struct mount *p;
	hlist_for_each_entry(p, m_hash(mnt, dentry), mnt_hash) {
		if (&p->mnt_parent->mnt == mnt && p->mnt_mountpoint == dentry)
			return p;
	}
	return nullptr;
}

extern "C" struct vfsmount *lookup_mnt(const struct path *path)
{
	struct vfsmount *m;
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&mount_lock);
		struct mount *child = __lookup_mnt(path->mnt, path->dentry);
		m = child ? &child->mnt : nullptr;
	} while (!legitimize_mnt(m, seq));
	return m;
}

extern "C" bool path_is_mountpoint(const struct path *path)
{
	if (!d_mountpoint(path->dentry))
		return false;
	struct mount *m = __lookup_mnt(path->mnt, path->dentry);
	return m && !(m->mnt.mnt_flags & MOUNT_SYNC_UMOUNT);
}

extern "C" struct mountpoint *get_mountpoint(struct dentry *dentry)
{
	struct mountpoint *mp, *n = nullptr;
mountpoint:
	if (d_mountpoint(dentry)) {
		if (d_unlinked(dentry)) {
			kfree(n);
			return static_cast<struct mountpoint *>(ERR_PTR(-ENOENT));
		}
		lock_mount_hash();
		mp = lookup_mountpoint(dentry);
		unlock_mount_hash();
		if (mp) {
			kfree(n);
			return mp;
		}
	}
	if (!n) {
		n = static_cast<struct mountpoint *>(kmalloc(sizeof(struct mountpoint), GFP_KERNEL));
		if (!n)
			return static_cast<struct mountpoint *>(ERR_PTR(-ENOMEM));
	}
	int ret = d_set_mounted(dentry);
	if (ret == -EBUSY)
		goto mountpoint;
	if (ret) {
		kfree(n);
		return static_cast<struct mountpoint *>(ERR_PTR(ret));
	}
	lock_mount_hash();
	n->m_dentry = dget(dentry);
	n->m_count = 1;
	hlist_add_head(&n->m_hash, mp_hash(dentry));
	INIT_HLIST_HEAD(&n->m_list);
	unlock_mount_hash();
	return n;
}

extern "C" void put_mountpoint(struct mountpoint *mp)
{
	__put_mountpoint(mp, &ex_mountpoints);
}

extern "C" void namespace_lock(void)
{
	down_write(&namespace_sem);
}

extern "C" void namespace_unlock(void)
{
	HLIST_HEAD(head);
	HLIST_HEAD(list);
	hlist_move_list(&unmounted, &head);
	hlist_move_list(&ex_mountpoints, &list);
	up_write(&namespace_sem);
	put_ex_mountpoints(&list);
	if (hlist_empty(&head))
		return;
	synchronize_rcu();
	struct hlist_node *p, *n;
	hlist_for_each_safe(p, n, &head) {
		struct mount *m = hlist_entry(p, struct mount, mnt_umount);
		hlist_del(&m->mnt_umount);
		mntput(&m->mnt);
	}
}

extern "C" struct mountpoint *lock_mount(struct path *path)
{
	struct vfsmount *mnt;
	struct dentry *dentry = path->dentry;
retry:
	inode_lock(dentry->d_inode);
	if (unlikely(dentry->d_flags & DENTRY_CANT_MOUNT)) {
		inode_unlock(dentry->d_inode);
		return static_cast<struct mountpoint *>(ERR_PTR(-ENOENT));
	}
	namespace_lock();
	mnt = lookup_mnt(path);
	if (likely(!mnt)) {
		struct mountpoint *mp = get_mountpoint(dentry);
		if (IS_ERR(mp)) {
			namespace_unlock();
			inode_unlock(dentry->d_inode);
			return mp;
		}
		return mp;
	}
	namespace_unlock();
	inode_unlock(path->dentry->d_inode);
	path_put(path);
	path->mnt = mnt;
	dentry = path->dentry = dget(mnt->mnt_root);
	goto retry;
}

extern "C" void unlock_mount(struct mountpoint *where)
{
	struct dentry *dentry = where->m_dentry;
	lock_mount_hash();
	put_mountpoint(where);
	unlock_mount_hash();
	namespace_unlock();
	inode_unlock(dentry->d_inode);
}

extern "C" void mnt_set_mountpoint(struct mount *mnt, struct mountpoint *mp, struct mount *child_mnt)
{
	mp->m_count++;
	mnt->mnt_count++;
	child_mnt->mnt_mountpoint = mp->m_dentry;
	child_mnt->mnt_parent = mnt;
	child_mnt->mnt_mp = mp;
	hlist_add_head(&child_mnt->mnt_mp_list, &mp->m_list);
}

extern "C" void touch_mnt_namespace(struct mnt_namespace *ns)
{
	if (ns) {
		ns->event = ++event;
		wake_up_interruptible(&ns->poll);
	}
}

// Anonymous namespaces (a tree made by fsmount or open_tree) count
// against the creator's limit as well.
extern "C" struct mnt_namespace *alloc_mnt_ns(struct user_namespace *user_ns, bool anon)
{
	struct ucounts *ucounts = inc_ucount(user_ns, current_euid(), UCOUNT_MNT_NAMESPACES);
	if (!ucounts)
		return static_cast<struct mnt_namespace *>(ERR_PTR(-ENOSPC));
	auto *new_ns = static_cast<struct mnt_namespace *>(kzalloc(sizeof(struct mnt_namespace), GFP_KERNEL_ACCOUNT));
	if (!new_ns) {
		dec_ucount(ucounts, UCOUNT_MNT_NAMESPACES);
		return static_cast<struct mnt_namespace *>(ERR_PTR(-ENOMEM));
	}
	new_ns->ucounts = ucounts;
	if (!anon) {
		int err = ns_alloc_inum(&new_ns->ns.inum);
		if (err) {
			kfree(new_ns);
			dec_ucount(ucounts, UCOUNT_MNT_NAMESPACES);
			return static_cast<struct mnt_namespace *>(ERR_PTR(err));
		}
		ovrin::spin_lock_guard lock(mnt_ns_seq_lock);
		new_ns->seq = ++mnt_ns_seq;
	}
	new_ns->ns.ops = &mntns_operations;
	refcount_set(&new_ns->ns.count, 1);
	INIT_LIST_HEAD(&new_ns->list);
	init_waitqueue_head(&new_ns->poll);
	new_ns->user_ns = get_user_ns(user_ns);
	return new_ns;
}

extern "C" void free_mnt_ns(struct mnt_namespace *ns)
{
	if (!is_anon_ns(ns))
		ns_free_inum(ns->ns.inum);
	dec_ucount(ns->ucounts, UCOUNT_MNT_NAMESPACES);
	put_user_ns(ns->user_ns);
	kfree(ns->copied_from);
	kfree(ns);
}

extern "C" int graft_mount(struct vfsmount *m, struct path *path)
{
	struct mount *mnt = real_mount(m);
	struct path where = {mntget(path->mnt), dget(path->dentry)};
	struct mountpoint *mp = lock_mount(&where);
	int err = IS_ERR(mp) ? int(PTR_ERR(mp)) : 0;
	if (!err) {
		struct mount *parent = real_mount(where.mnt);
		if (!parent->mnt_ns || parent->mnt_ns == MNT_NS_INTERNAL) {
			err = -EINVAL;
		} else {
			err = count_mounts(parent->mnt_ns, mnt);
			if (!err) {
				lock_mount_hash();
				mnt_set_mountpoint(parent, mp, mnt);
				commit_tree(mnt);
				unlock_mount_hash();
			}
		}
		unlock_mount(mp);
	}
	path_put(&where);
	return err;
}

extern "C" int detach_mount(struct vfsmount *m)
{
	struct mount *mnt = real_mount(m);
	namespace_lock();
	int err = 0;
	if (!list_empty(&mnt->mnt_mounts)) {
		err = -EBUSY;
	} else if (!mnt_has_parent(mnt)) {
		err = -EINVAL;
	} else {
		struct mnt_namespace *ns = mnt->mnt_ns;
		lock_mount_hash();
		struct mount *parent = mnt->mnt_parent;
		__put_mountpoint(unhash_mnt(mnt), &ex_mountpoints);
		parent->mnt_count--;
		list_del_init(&mnt->mnt_list);
		ns->mounts--;
		mnt->mnt_ns = nullptr;
		mnt->mnt.mnt_flags |= MOUNT_SYNC_UMOUNT;
		hlist_add_head(&mnt->mnt_umount, &unmounted);
		touch_mnt_namespace(ns);
		unlock_mount_hash();
	}
	namespace_unlock();
	return err;
}

extern "C" struct vfsmount *vfs_create_mount(struct fs_context *fc)
{
	if (!fc->root)
		return static_cast<struct vfsmount *>(ERR_PTR(-EINVAL));
	struct mount *mnt = alloc_vfsmnt(fc->source ? fc->source : "none");
	if (!mnt)
		return static_cast<struct vfsmount *>(ERR_PTR(-ENOMEM));
	if (fc->sb_flags & SBF_KERNMOUNT)
		mnt->mnt.mnt_flags = MOUNT_INTERNAL;
	atomic_inc(&fc->root->d_sb->s_active);
	mnt->mnt.mnt_sb = fc->root->d_sb;
	mnt->mnt.mnt_root = dget(fc->root);
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	mnt->mnt_parent = mnt;
	lock_mount_hash();
	list_add_tail(&mnt->mnt_instance, &mnt->mnt.mnt_sb->s_mounts);
	unlock_mount_hash();
	return &mnt->mnt;
}

extern "C" struct vfsmount *fc_mount(struct fs_context *fc)
{
	int err = vfs_get_tree(fc);
	if (!err) {
		up_write(&fc->root->d_sb->s_umount);
		return vfs_create_mount(fc);
	}
	return static_cast<struct vfsmount *>(ERR_PTR(err));
}

extern "C" struct vfsmount *vfs_kern_mount(struct file_system_type *type, int flags, const char *name, void *data)
{
	if (!type)
		return static_cast<struct vfsmount *>(ERR_PTR(-EINVAL));
	struct fs_context *fc = fs_context_for_mount(type, unsigned(flags));
	if (IS_ERR(fc))
		return reinterpret_cast<struct vfsmount *>(fc);
	int ret = 0;
	if (name)
		ret = vfs_parse_fs_string(fc, "source", name, strlen(name));
	if (!ret)
		ret = parse_monolithic_mount_data(fc, data);
	struct vfsmount *mnt;
	if (!ret)
		mnt = fc_mount(fc);
	else
		mnt = static_cast<struct vfsmount *>(ERR_PTR(ret));
	put_fs_context(fc);
	return mnt;
}

extern "C" struct vfsmount *vfs_submount(const struct dentry *mountpoint, struct file_system_type *type,
					 const char *name, void *data)
{
	if (mountpoint->d_sb->s_user_ns != &init_user_ns)
		return static_cast<struct vfsmount *>(ERR_PTR(-EPERM));
	return vfs_kern_mount(type, int(SBF_SUBMOUNT), name, data);
}

extern "C" struct vfsmount *kern_mount(struct file_system_type *type)
{
	struct vfsmount *mnt = vfs_kern_mount(type, int(SBF_KERNMOUNT), type->name, nullptr);
	if (!IS_ERR(mnt))
		real_mount(mnt)->mnt_ns = MNT_NS_INTERNAL;
	return mnt;
}

extern "C" void kern_unmount(struct vfsmount *mnt)
{
	if (!IS_ERR_OR_NULL(mnt)) {
		real_mount(mnt)->mnt_ns = nullptr;
		synchronize_rcu();
		mntput(mnt);
	}
}

extern "C" void kern_unmount_array(struct vfsmount *mnt[], unsigned int num)
{
	for (unsigned int i = 0; i < num; i++)
		if (mnt[i])
			real_mount(mnt[i])->mnt_ns = nullptr;
	synchronize_rcu();
	for (unsigned int i = 0; i < num; i++)
		mntput(mnt[i]);
}

namespace {

void init_mount_tree()
{
	struct vfsmount *mnt = vfs_kern_mount(&rootfs_fs_type, 0, "rootfs", nullptr);
	if (IS_ERR(mnt))
		panic("Can't create rootfs");
	struct mnt_namespace *ns = alloc_mnt_ns(&init_user_ns, false);
	if (IS_ERR(ns))
		panic("Can't allocate initial namespace");
	struct mount *m = real_mount(mnt);
	m->mnt_ns = ns;
	ns->root = m;
	ns->mounts = 1;
	list_add(&m->mnt_list, &ns->list);
	init_mnt_ns = ns;
	// The initial namespace set's reference, and one that is never
	// dropped.
	init_nsproxy.mnt_ns = ns;
	get_mnt_ns(ns);
	m->mnt.mnt_flags |= MOUNT_LOCKED;
	struct path root = {mnt, mnt->mnt_root};
	set_fs_pwd(current_fs(), &root);
	set_fs_root(current_fs(), &root);
}

} // namespace

extern "C" void mnt_init(void)
{
	mnt_cache = kmem_cache_create("mnt_cache", sizeof(struct mount), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	mount_hashtable = static_cast<struct hlist_head *>(
		alloc_large_system_hash("Mount-cache", sizeof(struct hlist_head), mhash_entries, 19, HASHF_ZERO,
					&m_hash_shift, &m_hash_mask, 0, 0));
	mountpoint_hashtable = static_cast<struct hlist_head *>(
		alloc_large_system_hash("Mountpoint-cache", sizeof(struct hlist_head), mphash_entries, 19, HASHF_ZERO,
					&mp_hash_shift, &mp_hash_mask, 0, 0));
	if (!mount_hashtable || !mountpoint_hashtable)
		panic("Failed to allocate mount hash table\n");
	kernfs_init();
	int err = sysfs_init();
	if (err)
		pr_warn("%s: sysfs_init error: %d\n", __func__, err);
	fs_kobj = kobject_create_and_add("fs", nullptr);
	if (!fs_kobj)
		pr_warn("%s: kobj create error\n", __func__);
	shmem_init();
	init_rootfs();
	init_mount_tree();
}
