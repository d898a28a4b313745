// Notification marks and connectors: a mark is one group's watch on one
// inode, mount or superblock; the marks on one object hang off a
// connector the object points to, kept in group rank order so that the
// dispatch walks them merged.  This owns attaching (the connector made on
// demand, duplicates refused), the object's interest mask and the inode
// pin, detaching, and freeing marks and connectors only after an SRCU
// grace period, which is what lets the dispatch walk them without locks.
//
// A mark holds one reference from its creation, one while it is on its
// group's list, one per temporary user.  Its last put takes it off the
// object; the reaper frees it a grace period later.
#include "fsnotify.h"

#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fsnotify_backend.h>
#include <ovrin/jiffies.h>
#include <ovrin/mount.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/wait_bit.h>
#include <ovrin/workqueue.h>

namespace {

constinit struct fsnotify_mark_connector *connector_destroy_list = nullptr;
constinit LIST_HEAD(destroy_list);
constinit DEFINE_SPINLOCK(destroy_lock);
void fsnotify_mark_destroy_workfn(struct work_struct *);
void fsnotify_connector_destroy_workfn(struct work_struct *);
// Ready from the start: marks may go before any initcall has run.
constinit struct delayed_work reaper_work = {
	__WORK_INITIALIZER(reaper_work.work, fsnotify_mark_destroy_workfn),
	{{nullptr, nullptr}, 0, delayed_work_timer_fn, TIMER_IRQSAFE},
	nullptr,
	0,
};
constinit DECLARE_WORK(connector_reaper_work, fsnotify_connector_destroy_workfn);
DEFINE_RATELIMIT_STATE(fsid_mismatch_rs, 5 * HZ, 10);

// Many puts batch behind one grace period.
constexpr unsigned long FSNOTIFY_REAPER_DELAY = 1;

struct inode *fsnotify_conn_inode(struct fsnotify_mark_connector *conn)
{
	return container_of(conn->obj, struct inode, i_fsnotify_marks);
}

struct vfsmount *fsnotify_conn_mount(struct fsnotify_mark_connector *conn)
{
	return container_of(conn->obj, struct vfsmount, mnt_fsnotify_marks);
}

struct super_block *fsnotify_conn_sb(struct fsnotify_mark_connector *conn)
{
	return container_of(conn->obj, struct super_block, s_fsnotify_marks);
}

u32 *fsnotify_conn_mask_p(struct fsnotify_mark_connector *conn)
{
	switch (conn->type) {
	case FSNOTIFY_OBJ_TYPE_INODE:
		return &fsnotify_conn_inode(conn)->i_fsnotify_mask;
	case FSNOTIFY_OBJ_TYPE_VFSMOUNT:
		return &fsnotify_conn_mount(conn)->mnt_fsnotify_mask;
	case FSNOTIFY_OBJ_TYPE_SB:
		return &fsnotify_conn_sb(conn)->s_fsnotify_mask;
	default:
		return nullptr;
	}
}

struct super_block *fsnotify_connector_sb(struct fsnotify_mark_connector *conn)
{
	switch (conn->type) {
	case FSNOTIFY_OBJ_TYPE_INODE:
		return fsnotify_conn_inode(conn)->i_sb;
	case FSNOTIFY_OBJ_TYPE_VFSMOUNT:
		return fsnotify_conn_mount(conn)->mnt_sb;
	case FSNOTIFY_OBJ_TYPE_SB:
		return fsnotify_conn_sb(conn);
	default:
		return nullptr;
	}
}

void fsnotify_get_sb_connectors(struct super_block *sb)
{
	atomic_long_inc(&sb->s_fsnotify_connectors);
}

// Unmount waits for the count to reach zero.
void fsnotify_put_sb_connectors(struct super_block *sb)
{
	if (atomic_long_dec_and_test(&sb->s_fsnotify_connectors))
		wake_up_var(&sb->s_fsnotify_connectors);
}

// What one attached mark adds to its object's interest: a mark that
// ignores something must hear of writes, which clear its ignore mask.
u32 fsnotify_calc_mask(const struct fsnotify_mark *mark)
{
	u32 mask = mark->mask;
	if (!(mark->ignore_mask & FSN_ALL_EVENTS))
		return mask;
	mask |= mark->ignore_mask;
	if (!(mark->flags & FSN_MARK_IGNORED_SURV_MODIFY))
		mask |= FSN_MODIFY;
	return mask;
}

bool fsnotify_conn_watches_children(struct fsnotify_mark_connector *conn)
{
	if (conn->type != FSNOTIFY_OBJ_TYPE_INODE)
		return false;
	u32 mask = fsnotify_conn_inode(conn)->i_fsnotify_mask;
	return (mask & FSN_EVENT_ON_CHILD) && (mask & FSN_POSS_ON_CHILD);
}

// Recomputes the object's mask and its inode pin, connector locked: the
// inode whose pin goes, for the caller to release unlocked, or NULL.
struct inode *__fsnotify_recalc_mask(struct fsnotify_mark_connector *conn)
{
	u32 new_mask = 0;
	bool want_iref = false;
	struct fsnotify_mark *mark;
	hlist_for_each_entry(mark, &conn->list, obj_list) {
		if (!(mark->flags & FSN_MARK_ATTACHED))
			continue;
		new_mask |= fsnotify_calc_mask(mark);
		if (conn->type == FSNOTIFY_OBJ_TYPE_INODE && !(mark->flags & FSN_MARK_NO_IREF))
			want_iref = true;
	}
	*fsnotify_conn_mask_p(conn) = new_mask;
	if (conn->type != FSNOTIFY_OBJ_TYPE_INODE)
		return nullptr;
	struct inode *inode = fsnotify_conn_inode(conn);
	if (want_iref && !(conn->flags & FSN_CONN_HAS_IREF)) {
		ihold(inode);
		fsnotify_get_sb_connectors(inode->i_sb);
		conn->flags |= FSN_CONN_HAS_IREF;
	} else if (!want_iref && (conn->flags & FSN_CONN_HAS_IREF)) {
		conn->flags &= ~FSN_CONN_HAS_IREF;
		return inode;
	}
	return nullptr;
}

// Takes the connector off its object (locked): the pinned inode to
// release, or NULL.
struct inode *fsnotify_detach_connector_from_object(struct fsnotify_mark_connector *conn, unsigned int *type)
{
	*type = conn->type;
	if (conn->type == FSNOTIFY_OBJ_TYPE_DETACHED)
		return nullptr;
	struct inode *inode = nullptr;
	struct super_block *sb = fsnotify_connector_sb(conn);
	*fsnotify_conn_mask_p(conn) = 0;
	if (conn->type == FSNOTIFY_OBJ_TYPE_INODE && (conn->flags & FSN_CONN_HAS_IREF)) {
		inode = fsnotify_conn_inode(conn);
		conn->flags &= ~FSN_CONN_HAS_IREF;
	}
	fsnotify_put_sb_connectors(sb);
	WRITE_ONCE(*conn->obj, nullptr);
	conn->obj = nullptr;
	conn->type = FSNOTIFY_OBJ_TYPE_DETACHED;
	return inode;
}

void fsnotify_drop_object(unsigned int type, struct inode *inode)
{
	if (!inode)
		return;
	WARN_ON_ONCE(type != FSNOTIFY_OBJ_TYPE_INODE);
	struct super_block *sb = inode->i_sb;
	iput(inode);
	fsnotify_put_sb_connectors(sb);
}

void fsnotify_final_mark_destroy(struct fsnotify_mark *mark)
{
	struct fsnotify_group *group = mark->group;
	if (WARN_ON_ONCE(!group))
		return;
	group->ops->free_mark(mark);
	fsnotify_put_group(group);
}

void fsnotify_mark_destroy_workfn(struct work_struct *)
{
	LIST_HEAD(private_destroy_list);
	{
		ovrin::spin_lock_guard lock(destroy_lock);
		list_splice_init(&destroy_list, &private_destroy_list);
	}
	synchronize_srcu(&fsnotify_mark_srcu);
	struct fsnotify_mark *mark, *next;
	list_for_each_entry_safe(mark, next, &private_destroy_list, g_list) {
		list_del_init(&mark->g_list);
		fsnotify_final_mark_destroy(mark);
	}
}

void fsnotify_connector_destroy_workfn(struct work_struct *)
{
	struct fsnotify_mark_connector *conn;
	{
		ovrin::spin_lock_guard lock(destroy_lock);
		conn = connector_destroy_list;
		connector_destroy_list = nullptr;
	}
	synchronize_srcu(&fsnotify_mark_srcu);
	while (conn) {
		struct fsnotify_mark_connector *free = conn;
		conn = conn->destroy_next;
		kmem_cache_free(fsnotify_mark_connector_cachep, free);
	}
}

// The object's connector, locked, or NULL (none, or one whose object has
// gone).
struct fsnotify_mark_connector *fsnotify_grab_connector(struct fsnotify_mark_connector **connp)
{
	int idx = srcu_read_lock(&fsnotify_mark_srcu);
	struct fsnotify_mark_connector *conn = READ_ONCE(*connp);
	if (conn) {
		spin_lock(&conn->lock);
		if (conn->type == FSNOTIFY_OBJ_TYPE_DETACHED) {
			spin_unlock(&conn->lock);
			conn = nullptr;
		}
	}
	srcu_read_unlock(&fsnotify_mark_srcu, idx);
	return conn;
}

struct super_block *fsnotify_object_sb(struct fsnotify_mark_connector **connp, unsigned int type)
{
	switch (type) {
	case FSNOTIFY_OBJ_TYPE_INODE:
		return container_of(connp, struct inode, i_fsnotify_marks)->i_sb;
	case FSNOTIFY_OBJ_TYPE_VFSMOUNT:
		return container_of(connp, struct vfsmount, mnt_fsnotify_marks)->mnt_sb;
	default:
		return container_of(connp, struct super_block, s_fsnotify_marks);
	}
}

int fsnotify_attach_connector_to_object(struct fsnotify_mark_connector **connp, unsigned int obj_type,
					__kernel_fsid_t *fsid)
{
	struct fsnotify_mark_connector *conn = static_cast<struct fsnotify_mark_connector *>(
		kmem_cache_alloc(fsnotify_mark_connector_cachep, GFP_KERNEL));
	if (!conn)
		return -ENOMEM;
	spin_lock_init(&conn->lock);
	INIT_HLIST_HEAD(&conn->list);
	conn->flags = 0;
	conn->type = u16(obj_type);
	conn->obj = connp;
	if (fsid) {
		conn->fsid = *fsid;
		conn->flags = FSN_CONN_HAS_FSID;
	} else {
		conn->fsid = {};
	}
	struct super_block *sb = fsnotify_object_sb(connp, obj_type);
	fsnotify_get_sb_connectors(sb);
	// Two racing first marks make one connector.
	if (cmpxchg(connp, nullptr, conn)) {
		fsnotify_put_sb_connectors(sb);
		kmem_cache_free(fsnotify_mark_connector_cachep, conn);
	}
	return 0;
}

int fsnotify_add_mark_list(struct fsnotify_mark *mark, struct fsnotify_mark_connector **connp, unsigned int obj_type,
			   __kernel_fsid_t *fsid)
{
	if (WARN_ON(obj_type > FSNOTIFY_OBJ_TYPE_SB))
		return -EINVAL;
	if (fsid && WARN_ON_ONCE(!fsid->val[0] && !fsid->val[1]))
		return -ENODEV;

	struct fsnotify_mark_connector *conn;
	while ((conn = fsnotify_grab_connector(connp)) == nullptr) {
		int err = fsnotify_attach_connector_to_object(connp, obj_type, fsid);
		if (err)
			return err;
	}

	int err = 0;
	if (fsid && !(conn->flags & FSN_CONN_HAS_FSID)) {
		conn->fsid = *fsid;
		conn->flags |= FSN_CONN_HAS_FSID;
	} else if (fsid && (fsid->val[0] != conn->fsid.val[0] || fsid->val[1] != conn->fsid.val[1])) {
		if (__ratelimit(&fsid_mismatch_rs))
			printk(KERN_WARNING "%s: fsid mismatch on object of type %u: %x.%x != %x.%x\n", __func__,
			       obj_type, fsid->val[0], fsid->val[1], conn->fsid.val[0], conn->fsid.val[1]);
		err = -EXDEV;
		goto out;
	}

	if (hlist_empty(&conn->list)) {
		hlist_add_head(&mark->obj_list, &conn->list);
	} else {
		struct fsnotify_mark *lmark, *last = nullptr;
		hlist_for_each_entry(lmark, &conn->list, obj_list) {
			last = lmark;
			if (lmark->group == mark->group && (lmark->flags & FSN_MARK_ATTACHED) &&
			    !(mark->group->flags & FSN_GROUP_DUPS)) {
				err = -EEXIST;
				goto out;
			}
			if (fsnotify_compare_groups(lmark->group, mark->group) >= 0) {
				hlist_add_before(&mark->obj_list, &lmark->obj_list);
				goto added;
			}
		}
		hlist_add_behind(&mark->obj_list, &last->obj_list);
	}
added:
	WRITE_ONCE(mark->connector, conn);
out:
	spin_unlock(&conn->lock);
	return err;
}

void fsnotify_put_mark_wake(struct fsnotify_mark *mark)
{
	if (!mark)
		return;
	struct fsnotify_group *group = mark->group;
	fsnotify_put_mark(mark);
	// A group being torn down waits for its pinned marks.
	if (atomic_dec_and_test(&group->user_waits) && group->shutdown)
		wake_up(&group->notification_waitq);
}

} // namespace

extern "C" {

u32 fsnotify_conn_mask(struct fsnotify_mark_connector *conn)
{
	if (WARN_ON_ONCE(!conn || conn->type == FSNOTIFY_OBJ_TYPE_DETACHED))
		return 0;
	return *fsnotify_conn_mask_p(conn);
}

void fsnotify_recalc_mask(struct fsnotify_mark_connector *conn)
{
	if (!conn)
		return;
	spin_lock(&conn->lock);
	bool update_children = !fsnotify_conn_watches_children(conn);
	struct inode *drop = nullptr;
	unsigned int type = conn->type;
	if (conn->type != FSNOTIFY_OBJ_TYPE_DETACHED)
		drop = __fsnotify_recalc_mask(conn);
	update_children = update_children && fsnotify_conn_watches_children(conn);
	struct inode *inode = update_children ? fsnotify_conn_inode(conn) : nullptr;
	spin_unlock(&conn->lock);
	fsnotify_drop_object(type, drop);
	if (inode)
		fsnotify_set_children_dentry_flags(inode);
}

void fsnotify_init_mark(struct fsnotify_mark *mark, struct fsnotify_group *group)
{
	*mark = {};
	spin_lock_init(&mark->lock);
	INIT_LIST_HEAD(&mark->g_list);
	refcount_set(&mark->refcnt, 1);
	fsnotify_get_group(group);
	mark->group = group;
}

void fsnotify_get_mark(struct fsnotify_mark *mark)
{
	WARN_ON_ONCE(!refcount_read(&mark->refcnt));
	refcount_inc(&mark->refcnt);
}

void fsnotify_put_mark(struct fsnotify_mark *mark)
{
	struct fsnotify_mark_connector *conn = READ_ONCE(mark->connector);
	if (!conn) {
		if (refcount_dec_and_test(&mark->refcnt))
			fsnotify_final_mark_destroy(mark);
		return;
	}
	if (!refcount_dec_and_lock(&mark->refcnt, &conn->lock))
		return;

	hlist_del_init(&mark->obj_list);
	struct inode *drop;
	unsigned int type;
	bool free_conn = false;
	if (hlist_empty(&conn->list)) {
		drop = fsnotify_detach_connector_from_object(conn, &type);
		free_conn = true;
	} else {
		type = conn->type;
		drop = type == FSNOTIFY_OBJ_TYPE_DETACHED ? nullptr : __fsnotify_recalc_mask(conn);
	}
	WRITE_ONCE(mark->connector, nullptr);
	spin_unlock(&conn->lock);

	fsnotify_drop_object(type, drop);
	if (free_conn) {
		{
			ovrin::spin_lock_guard lock(destroy_lock);
			conn->destroy_next = connector_destroy_list;
			connector_destroy_list = conn;
		}
		queue_work(system_unbound_wq, &connector_reaper_work);
	}
	{
		ovrin::spin_lock_guard lock(destroy_lock);
		list_add(&mark->g_list, &destroy_list);
	}
	queue_delayed_work(system_unbound_wq, &reaper_work, FSNOTIFY_REAPER_DELAY);
}

void fsnotify_group_lock(struct fsnotify_group *group)
{
	mutex_lock(&group->mark_mutex);
	if (group->flags & FSN_GROUP_NOFS) {
		group->owner_flags = current->flags & PF_MEMALLOC_NOFS;
		current->flags |= PF_MEMALLOC_NOFS;
	}
}

void fsnotify_group_unlock(struct fsnotify_group *group)
{
	if (group->flags & FSN_GROUP_NOFS)
		current->flags = (current->flags & ~PF_MEMALLOC_NOFS) | group->owner_flags;
	mutex_unlock(&group->mark_mutex);
}

int fsnotify_add_mark_locked(struct fsnotify_mark *mark, struct fsnotify_mark_connector **connp, unsigned int obj_type,
			     int, __kernel_fsid_t *fsid)
{
	struct fsnotify_group *group = mark->group;
	WARN_ON_ONCE(!mutex_is_locked(&group->mark_mutex));
	{
		ovrin::spin_lock_guard lock(mark->lock);
		mark->flags |= FSN_MARK_ALIVE | FSN_MARK_ATTACHED;
		list_add(&mark->g_list, &group->marks_list);
	}
	fsnotify_get_mark(mark);

	int ret = fsnotify_add_mark_list(mark, connp, obj_type, fsid);
	if (ret) {
		{
			ovrin::spin_lock_guard lock(mark->lock);
			mark->flags &= ~(FSN_MARK_ALIVE | FSN_MARK_ATTACHED);
			list_del_init(&mark->g_list);
		}
		fsnotify_put_mark(mark);
		return ret;
	}
	fsnotify_recalc_mask(mark->connector);
	return 0;
}

int fsnotify_add_mark(struct fsnotify_mark *mark, struct fsnotify_mark_connector **connp, unsigned int obj_type,
		      int add_flags, __kernel_fsid_t *fsid)
{
	struct fsnotify_group *group = mark->group;
	fsnotify_group_lock(group);
	int ret = fsnotify_add_mark_locked(mark, connp, obj_type, add_flags, fsid);
	fsnotify_group_unlock(group);
	return ret;
}

struct fsnotify_mark *fsnotify_find_mark(struct fsnotify_mark_connector **connp, struct fsnotify_group *group)
{
	struct fsnotify_mark_connector *conn = fsnotify_grab_connector(connp);
	if (!conn)
		return nullptr;
	struct fsnotify_mark *mark, *found = nullptr;
	hlist_for_each_entry(mark, &conn->list, obj_list) {
		if (mark->group == group && (mark->flags & FSN_MARK_ATTACHED)) {
			fsnotify_get_mark(mark);
			found = mark;
			break;
		}
	}
	spin_unlock(&conn->lock);
	return found;
}

void fsnotify_detach_mark(struct fsnotify_mark *mark)
{
	WARN_ON_ONCE(!mutex_is_locked(&mark->group->mark_mutex));
	{
		ovrin::spin_lock_guard lock(mark->lock);
		if (!(mark->flags & FSN_MARK_ATTACHED))
			return;
		mark->flags &= ~FSN_MARK_ATTACHED;
		list_del_init(&mark->g_list);
	}
	// The group list's reference.
	fsnotify_put_mark(mark);
}

void fsnotify_free_mark(struct fsnotify_mark *mark)
{
	struct fsnotify_group *group = mark->group;
	{
		ovrin::spin_lock_guard lock(mark->lock);
		if (!(mark->flags & FSN_MARK_ALIVE))
			return;
		mark->flags &= ~FSN_MARK_ALIVE;
	}
	if (group->ops->freeing_mark)
		group->ops->freeing_mark(mark, group);
}

void fsnotify_destroy_mark(struct fsnotify_mark *mark, struct fsnotify_group *group)
{
	fsnotify_group_lock(group);
	fsnotify_detach_mark(mark);
	fsnotify_group_unlock(group);
	fsnotify_free_mark(mark);
}

void fsnotify_destroy_marks(struct fsnotify_mark_connector **connp)
{
	struct fsnotify_mark_connector *conn = fsnotify_grab_connector(connp);
	if (!conn)
		return;
	struct fsnotify_mark *mark, *old_mark = nullptr;
	// The reference taken on each mark keeps it, and its place in the
	// list, while the lock is dropped.
	hlist_for_each_entry(mark, &conn->list, obj_list) {
		fsnotify_get_mark(mark);
		spin_unlock(&conn->lock);
		if (old_mark)
			fsnotify_put_mark(old_mark);
		old_mark = mark;
		fsnotify_destroy_mark(mark, mark->group);
		spin_lock(&conn->lock);
	}
	// Off the object at once: the inode is not pinned until the last
	// mark reference goes.
	unsigned int type;
	struct inode *drop = fsnotify_detach_connector_from_object(conn, &type);
	spin_unlock(&conn->lock);
	if (old_mark)
		fsnotify_put_mark(old_mark);
	fsnotify_drop_object(type, drop);
}

void fsnotify_clear_marks_by_group(struct fsnotify_group *group, int obj_type)
{
	LIST_HEAD(private_list);
	struct list_head *head = &private_list;
	if (obj_type == FSNOTIFY_OBJ_TYPE_ANY) {
		head = &group->marks_list;
	} else {
		fsnotify_group_lock(group);
		struct fsnotify_mark *mark, *lmark;
		list_for_each_entry_safe(mark, lmark, &group->marks_list, g_list) {
			if (mark->connector->type == obj_type)
				list_move(&mark->g_list, &private_list);
		}
		fsnotify_group_unlock(group);
	}
	// Only the first mark is safe to take each time: the lock is dropped
	// while a mark is freed, and eviction may destroy others meanwhile.
	for (;;) {
		fsnotify_group_lock(group);
		if (list_empty(head)) {
			fsnotify_group_unlock(group);
			break;
		}
		struct fsnotify_mark *mark = list_first_entry(head, struct fsnotify_mark, g_list);
		fsnotify_get_mark(mark);
		fsnotify_detach_mark(mark);
		fsnotify_group_unlock(group);
		fsnotify_free_mark(mark);
		fsnotify_put_mark(mark);
	}
}

bool fsnotify_prepare_user_wait(struct fsnotify_iter_info *iter_info)
{
	int type;
	for (type = 0; type < FSNOTIFY_ITER_TYPE_COUNT; type++) {
		struct fsnotify_mark *mark = iter_info->marks[type];
		if (!mark)
			continue;
		if (!refcount_inc_not_zero(&mark->refcnt))
			goto fail;
		if (!(READ_ONCE(mark->flags) & FSN_MARK_ATTACHED)) {
			fsnotify_put_mark(mark);
			goto fail;
		}
		atomic_inc(&mark->group->user_waits);
	}
	srcu_read_unlock(&fsnotify_mark_srcu, iter_info->srcu_idx);
	return true;
fail:
	while (--type >= 0)
		fsnotify_put_mark_wake(iter_info->marks[type]);
	return false;
}

void fsnotify_finish_user_wait(struct fsnotify_iter_info *iter_info)
{
	iter_info->srcu_idx = srcu_read_lock(&fsnotify_mark_srcu);
	for (int type = 0; type < FSNOTIFY_ITER_TYPE_COUNT; type++)
		fsnotify_put_mark_wake(iter_info->marks[type]);
}

void fsnotify_wait_marks_destroyed(void)
{
	flush_delayed_work(&reaper_work);
}

} // extern "C"
