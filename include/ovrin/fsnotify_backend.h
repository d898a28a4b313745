// File notification: the event mask every backend (inotify, fanotify,
// dnotify, audit) and the user interfaces share, the marks a group puts on
// inodes, mounts and superblocks, and the dispatch that hands each event
// to the groups whose marks are interested.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/fs.h>
#include <ovrin/idr.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/refcount.h>
#include <ovrin/spinlock.h>
#include <ovrin/srcu.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>
#include <uapi/ovrin/statfs.h>

struct dentry;
struct inode;
struct path;
struct qstr;
struct super_block;
struct vfsmount;
struct fasync_struct;
struct ucounts;
struct mempool_s;
struct seq_file;
struct fsnotify_event;
struct fsnotify_group;
struct fsnotify_iter_info;
struct fsnotify_mark;
struct fsnotify_mark_connector;

#define FSN_ACCESS 0x00000001U
#define FSN_MODIFY 0x00000002U
#define FSN_ATTRIB 0x00000004U
#define FSN_CLOSE_WRITE 0x00000008U
#define FSN_CLOSE_NOWRITE 0x00000010U
#define FSN_OPEN 0x00000020U
#define FSN_MOVED_FROM 0x00000040U
#define FSN_MOVED_TO 0x00000080U
#define FSN_CREATE 0x00000100U
#define FSN_DELETE 0x00000200U
#define FSN_DELETE_SELF 0x00000400U
#define FSN_MOVE_SELF 0x00000800U
#define FSN_OPEN_EXEC 0x00001000U
#define FSN_UNMOUNT 0x00002000U
#define FSN_Q_OVERFLOW 0x00004000U
#define FSN_ERROR 0x00008000U
#define FSN_OPEN_PERM 0x00010000U
#define FSN_ACCESS_PERM 0x00020000U
#define FSN_OPEN_EXEC_PERM 0x00040000U
#define FSN_EXCL_UNLINK 0x04000000U
#define FSN_EVENT_ON_CHILD 0x08000000U
#define FSN_RENAME 0x10000000U
#define FSN_DN_MULTISHOT 0x20000000U
#define FSN_ISDIR 0x40000000U
#define FSN_IN_ONESHOT 0x80000000U

#define FSN_MOVE (FSN_MOVED_FROM | FSN_MOVED_TO)
#define FSN_CLOSE (FSN_CLOSE_WRITE | FSN_CLOSE_NOWRITE)
#define FSN_DIRENT_EVENTS (FSN_MOVED_FROM | FSN_MOVED_TO | FSN_CREATE | FSN_DELETE | FSN_RENAME)
#define FSN_PERM_EVENTS (FSN_OPEN_PERM | FSN_ACCESS_PERM | FSN_OPEN_EXEC_PERM)
// Events that happen to a directory's child and may be reported to it.
#define FSN_POSS_ON_CHILD                                                                                        \
	(FSN_ACCESS | FSN_MODIFY | FSN_ATTRIB | FSN_CLOSE_WRITE | FSN_CLOSE_NOWRITE | FSN_OPEN | FSN_OPEN_EXEC | \
	 FSN_PERM_EVENTS)
// Every event bit; flag bits are never compared as events.
#define FSN_ALL_EVENTS 0x1007ffffU

static_assert(FSN_DIRENT_EVENTS == 0x100003c0U && FSN_PERM_EVENTS == 0x70000U && FSN_POSS_ON_CHILD == 0x7103fU,
	      "derived notification masks");

// Mark flags.
#define FSN_MARK_ALIVE 0x1U
#define FSN_MARK_ATTACHED 0x2U
#define FSN_MARK_EXCL_UNLINK 0x10U
#define FSN_MARK_IN_ONESHOT 0x20U
#define FSN_MARK_IGNORED_SURV_MODIFY 0x100U
#define FSN_MARK_NO_IREF 0x200U
#define FSN_MARK_HAS_IGNORE_FLAGS 0x400U

// Connector flags: the fsid field is valid; the connector pins its inode.
#define FSN_CONN_HAS_FSID 0x1U
#define FSN_CONN_HAS_IREF 0x2U

// Group creation flags: made by a user's call (charged to it); several
// marks of the group may sit on one object; the mark lock forbids
// file-system reclaim.
#define FSN_GROUP_USER 0x1
#define FSN_GROUP_DUPS 0x2
#define FSN_GROUP_NOFS 0x4

// What inserting an event into a group's queue answered: dropped (the
// queue is shut down, or full with the overflow event queued).
#define FSN_INSERT_DROPPED 2

// What an event's data points to.
enum fsnotify_data_type {
	FSNOTIFY_EVENT_NONE = 0,
	FSNOTIFY_EVENT_PATH = 1,
	FSNOTIFY_EVENT_INODE = 2,
	FSNOTIFY_EVENT_DENTRY = 3,
	FSNOTIFY_EVENT_ERROR = 4,
};

struct fs_error_report {
	int error;
	struct inode *inode;
	struct super_block *sb;
};

// The objects marks hang on.
enum fsnotify_obj_type {
	FSNOTIFY_OBJ_TYPE_ANY = -1,
	FSNOTIFY_OBJ_TYPE_INODE = 0,
	FSNOTIFY_OBJ_TYPE_VFSMOUNT = 1,
	FSNOTIFY_OBJ_TYPE_SB = 2,
	FSNOTIFY_OBJ_TYPE_DETACHED = 3,
	FSNOTIFY_OBJ_TYPE_COUNT = 3,
};

// The slots of a dispatch walk.
enum fsnotify_iter_type {
	FSNOTIFY_ITER_TYPE_INODE = 0,
	FSNOTIFY_ITER_TYPE_VFSMOUNT = 1,
	FSNOTIFY_ITER_TYPE_SB = 2,
	FSNOTIFY_ITER_TYPE_PARENT = 3,
	FSNOTIFY_ITER_TYPE_INODE2 = 4,
	FSNOTIFY_ITER_TYPE_COUNT = 5,
};

// What a backend implements.  Every backend frees its marks; one without
// handle_event takes events per inode mark through handle_inode_event.
struct fsnotify_ops {
	int (*handle_event)(struct fsnotify_group *group, u32 mask, const void *data, int data_type, struct inode *dir,
			    const struct qstr *file_name, u32 cookie, struct fsnotify_iter_info *iter_info);
	int (*handle_inode_event)(struct fsnotify_mark *mark, u32 mask, struct inode *inode, struct inode *dir,
				  const struct qstr *file_name, u32 cookie);
	void (*free_group_priv)(struct fsnotify_group *group);
	void (*freeing_mark)(struct fsnotify_mark *mark, struct fsnotify_group *group);
	void (*free_event)(struct fsnotify_group *group, struct fsnotify_event *event);
	void (*free_mark)(struct fsnotify_mark *mark);
};

// A queued event: backends embed it first in their own records.
struct fsnotify_event {
	struct list_head list;
};

// inotify's part of a group: the watch descriptors and the owner's counts.
struct inotify_group_private_data {
	spinlock_t idr_lock;
	struct idr idr;
	struct ucounts *ucounts;
};

// fanotify's part of a group: the merge table's buckets, the flags it was
// made with, the open flags of the descriptors it hands out, the owner's
// counts and the error records' pool (made on first need).
#define FANOTIFY_HTABLE_BITS 7
#define FANOTIFY_HTABLE_SIZE (1U << FANOTIFY_HTABLE_BITS)
struct fanotify_group_private_data {
	struct hlist_head *merge_hash;
	int flags;
	int f_flags;
	struct ucounts *ucounts;
	struct mempool_s *error_events_pool;
};

// A listener: one backend instance with its marks and the queue of events
// its reader takes.  Higher priorities are served first.
struct fsnotify_group {
	const struct fsnotify_ops *ops;
	refcount_t refcnt;
	// Guards the queue, q_len and shutdown.
	spinlock_t notification_lock;
	struct list_head notification_list;
	wait_queue_head_t notification_waitq;
	unsigned int q_len;
	unsigned int max_events;
	unsigned int priority;
	bool shutdown;
	int flags;
	unsigned int owner_flags;
	struct mutex mark_mutex;
	// Marks of the group pinned across a sleep.
	atomic_t user_waits;
	// The attached marks, newest first.
	struct list_head marks_list;
	struct fasync_struct *fsn_fa;
	struct fsnotify_event *overflow_event;
	union {
		void *private_;
		struct inotify_group_private_data inotify_data;
		struct fanotify_group_private_data fanotify_data;
	};
};

// The marks on one object, kept in group order (highest first).  Once its
// object is gone (type DETACHED) it is on the destroy list instead.
struct fsnotify_mark_connector {
	spinlock_t lock;
	unsigned short type;
	unsigned short flags;
	__kernel_fsid_t fsid;
	union {
		struct fsnotify_mark_connector **obj;
		struct fsnotify_mark_connector *destroy_next;
	};
	struct hlist_head list;
};

// A group's watch on one object: the events it wants and, separately, the
// events it wants to hear nothing of.
struct fsnotify_mark {
	u32 mask;
	refcount_t refcnt;
	struct fsnotify_group *group;
	// On the group's list while attached, then on the destroy list.
	struct list_head g_list;
	spinlock_t lock;
	struct hlist_node obj_list;
	struct fsnotify_mark_connector *connector;
	u32 ignore_mask;
	unsigned int flags;
};

// The walk state the dispatch hands a backend.
struct fsnotify_iter_info {
	struct fsnotify_mark *marks[FSNOTIFY_ITER_TYPE_COUNT];
	struct fsnotify_group *current_group;
	unsigned int report_mask;
	int srcu_idx;
};

inline bool fsnotify_iter_should_report_type(struct fsnotify_iter_info *iter_info, int type)
{
	return iter_info->report_mask & (1U << type);
}

inline struct fsnotify_mark *fsnotify_iter_mark(struct fsnotify_iter_info *iter_info, int type)
{
	return fsnotify_iter_should_report_type(iter_info, type) ? iter_info->marks[type] : nullptr;
}

__BEGIN_DECLS
extern struct srcu_struct fsnotify_mark_srcu;

// Reports an event: mask is event bits and flags, dir the directory it is
// reported to (or NULL), file_name the child's name, inode the subject
// (NULL for a directory-entry event, whose subject is dir).  0, or the
// first backend's refusal of a permission event.
int fsnotify(u32 mask, const void *data, int data_type, struct inode *dir, const struct qstr *file_name,
	     struct inode *inode, u32 cookie);
// Reports an event on dentry to its parent directory (with the name) and
// to the dentry's own inode.
int __fsnotify_parent(struct dentry *dentry, u32 mask, const void *data, int data_type);
void __fsnotify_inode_delete(struct inode *inode);
void __fsnotify_vfsmount_delete(struct vfsmount *mnt);
// Unmount: FSN_UNMOUNT to every inode in use, then every mark goes.
void fsnotify_sb_delete(struct super_block *sb);
// A rename cookie: the first is 1.
u32 fsnotify_get_cookie(void);
// Marks every child dentry of a directory inode as watched by its parent.
void fsnotify_set_children_dentry_flags(struct inode *inode);

// ---- Marks and connectors ----
// A mark of group, not yet attached (one reference, the group held).
void fsnotify_init_mark(struct fsnotify_mark *mark, struct fsnotify_group *group);
// Attaches the mark to the object whose connector pointer is connp: 0,
// -EINVAL, -ENOMEM, -EEXIST (the group has a mark there), -EXDEV (another
// fsid) or -ENODEV (a zero fsid).  The _locked form is called with the
// group's mark lock held.
int fsnotify_add_mark(struct fsnotify_mark *mark, struct fsnotify_mark_connector **connp, unsigned int obj_type,
		      int add_flags, __kernel_fsid_t *fsid);
int fsnotify_add_mark_locked(struct fsnotify_mark *mark, struct fsnotify_mark_connector **connp, unsigned int obj_type,
			     int add_flags, __kernel_fsid_t *fsid);
// The group's mark on the object, with a reference, or NULL.
struct fsnotify_mark *fsnotify_find_mark(struct fsnotify_mark_connector **connp, struct fsnotify_group *group);
void fsnotify_get_mark(struct fsnotify_mark *mark);
void fsnotify_put_mark(struct fsnotify_mark *mark);
// Off the group's list (mark lock held); told it is no longer alive; both.
void fsnotify_detach_mark(struct fsnotify_mark *mark);
void fsnotify_free_mark(struct fsnotify_mark *mark);
void fsnotify_destroy_mark(struct fsnotify_mark *mark, struct fsnotify_group *group);
// Every mark on an object destroyed.
void fsnotify_destroy_marks(struct fsnotify_mark_connector **connp);
// The group's marks on objects of one kind, or every kind (ANY).
void fsnotify_clear_marks_by_group(struct fsnotify_group *group, int obj_type);
// Recomputes the object's interest from its marks.
void fsnotify_recalc_mask(struct fsnotify_mark_connector *conn);
// The object's interest (0 for a detached connector).
u32 fsnotify_conn_mask(struct fsnotify_mark_connector *conn);
// Pins the walk's marks so that the handler may sleep; re-enters after.
bool fsnotify_prepare_user_wait(struct fsnotify_iter_info *iter_info);
void fsnotify_finish_user_wait(struct fsnotify_iter_info *iter_info);
// Returns once every mark destroyed so far has been freed.
void fsnotify_wait_marks_destroyed(void);
void fsnotify_group_lock(struct fsnotify_group *group);
void fsnotify_group_unlock(struct fsnotify_group *group);

// ---- Groups and their queues ----
struct fsnotify_group *fsnotify_alloc_group(const struct fsnotify_ops *ops, int flags);
void fsnotify_get_group(struct fsnotify_group *group);
void fsnotify_put_group(struct fsnotify_group *group);
void fsnotify_group_stop_queueing(struct fsnotify_group *group);
void fsnotify_destroy_group(struct fsnotify_group *group);
int fsnotify_fasync(int fd, struct file *file, int on);
// 0 queued, FSN_INSERT_DROPPED, or merge's non-zero answer (merged): in
// both of the latter the caller frees the event.
int fsnotify_insert_event(struct fsnotify_group *group, struct fsnotify_event *event,
			  int (*merge)(struct fsnotify_group *, struct fsnotify_event *),
			  void (*insert)(struct fsnotify_group *, struct fsnotify_event *));
// With the queue lock held.
void fsnotify_remove_queued_event(struct fsnotify_group *group, struct fsnotify_event *event);
struct fsnotify_event *fsnotify_peek_first_event(struct fsnotify_group *group);
struct fsnotify_event *fsnotify_remove_first_event(struct fsnotify_group *group);
// Puts an event a reader took back at the head of the queue (its copy
// failed).
void fsnotify_requeue_first_event(struct fsnotify_group *group, struct fsnotify_event *event);
void fsnotify_destroy_event(struct fsnotify_group *group, struct fsnotify_event *event);
void fsnotify_flush_notify(struct fsnotify_group *group);
// The read of a notification descriptor (its private data is the group):
// fills buf with whole events until it is full, a signal comes, or the
// queue is empty, then waits unless O_NONBLOCK or something was read.
// take_one delivers the first event into buf (count bytes left): the
// bytes it wrote, 0 when it took none (the queue is looked at again), or
// an error, which ends the read.  Returns the bytes read, or the error
// when none were (or -EFAULT).
ssize_t fsnotify_read_queue(struct file *file, user_ptr<char> buf, size_t count,
			    ssize_t (*take_one)(struct fsnotify_group *group, user_ptr<char> buf, size_t count,
						void *arg),
			    void *arg);
// Readable while the queue holds an event.
__poll_t fsnotify_poll_queue(struct file *file, struct poll_table_struct *wait);
// The bytes a read would take for every queued event (the number to
// answer FIONREAD-style requests with).
int fsnotify_queued_bytes(struct fsnotify_group *group, size_t (*size)(struct fsnotify_event *event));
// The per-descriptor information of the two descriptor kinds.
void inotify_show_fdinfo(struct seq_file *m, struct file *f);
void fanotify_show_fdinfo(struct seq_file *m, struct file *f);
__END_DECLS

inline void fsnotify_init_event(struct fsnotify_event *event)
{
	INIT_LIST_HEAD(&event->list);
}

inline bool fsnotify_notify_queue_is_empty(const struct fsnotify_group *group)
{
	return list_empty(&group->notification_list);
}

// The inode, path and superblock an event's data names (or NULL).
inline struct inode *fsnotify_data_inode(const void *data, int data_type)
{
	switch (data_type) {
	case FSNOTIFY_EVENT_INODE:
		return const_cast<struct inode *>(static_cast<const struct inode *>(data));
	case FSNOTIFY_EVENT_DENTRY:
		return d_inode(static_cast<const struct dentry *>(data));
	case FSNOTIFY_EVENT_PATH:
		return d_inode(static_cast<const struct path *>(data)->dentry);
	case FSNOTIFY_EVENT_ERROR:
		return static_cast<const struct fs_error_report *>(data)->inode;
	default:
		return nullptr;
	}
}

inline struct dentry *fsnotify_data_dentry(const void *data, int data_type)
{
	switch (data_type) {
	case FSNOTIFY_EVENT_DENTRY:
		return const_cast<struct dentry *>(static_cast<const struct dentry *>(data));
	case FSNOTIFY_EVENT_PATH:
		return static_cast<const struct path *>(data)->dentry;
	default:
		return nullptr;
	}
}

inline const struct path *fsnotify_data_path(const void *data, int data_type)
{
	return data_type == FSNOTIFY_EVENT_PATH ? static_cast<const struct path *>(data) : nullptr;
}

inline struct super_block *fsnotify_data_sb(const void *data, int data_type)
{
	switch (data_type) {
	case FSNOTIFY_EVENT_INODE:
		return static_cast<const struct inode *>(data)->i_sb;
	case FSNOTIFY_EVENT_DENTRY:
		return static_cast<const struct dentry *>(data)->d_sb;
	case FSNOTIFY_EVENT_PATH:
		return static_cast<const struct path *>(data)->dentry->d_sb;
	case FSNOTIFY_EVENT_ERROR:
		return static_cast<const struct fs_error_report *>(data)->sb;
	default:
		return nullptr;
	}
}
