// File-notification dispatch: an event on up to five objects (the inode,
// its parent directory or a rename's second directory, the mount, the
// superblock) goes to every group with a mark on them, each group once,
// highest priority first, after the marks' interest and ignore masks had
// their say.
//
// Every read and write passes through here, so the path is cut short
// before any locking: no connector on the superblock, none on the objects
// involved, or no interest in the event at all.
#include "fsnotify.h"

#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/fsnotify.h>
#include <ovrin/init.h>
#include <ovrin/mount.h>
#include <ovrin/panic.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/wait_bit.h>

extern "C" {
// Ready from the start, so that marks may go before the initcalls run.
constinit struct srcu_struct fsnotify_mark_srcu = __SRCU_STRUCT_INIT(fsnotify_mark_srcu);
constinit struct kmem_cache *fsnotify_mark_connector_cachep = nullptr;
}

namespace {

// Rename cookies; the first one handed out is 1.
constinit atomic_t fsnotify_sync_cookie = ATOMIC_INIT(0);

struct fsnotify_mark *fsnotify_first_mark(struct fsnotify_mark_connector *const *connp)
{
	struct fsnotify_mark_connector *conn = READ_ONCE(*connp);
	if (!conn)
		return nullptr;
	return hlist_entry_safe(conn->list.first, struct fsnotify_mark, obj_list);
}

struct fsnotify_mark *fsnotify_next_mark(struct fsnotify_mark *mark)
{
	if (!mark)
		return nullptr;
	return hlist_entry_safe(mark->obj_list.next, struct fsnotify_mark, obj_list);
}

// The ignore flags that take effect: the mark's own when it says so, else
// the old rule (ignore events on children when watching them, and on
// directories always).
u32 fsnotify_ignore_mask(const struct fsnotify_mark *mark)
{
	u32 ignore_mask = mark->ignore_mask;
	if (mark->flags & FSN_MARK_HAS_IGNORE_FLAGS)
		return ignore_mask;
	ignore_mask &= ~FSN_EVENT_ON_CHILD;
	ignore_mask |= mark->mask & FSN_EVENT_ON_CHILD;
	return ignore_mask | FSN_ISDIR;
}

u32 fsnotify_effective_ignore_mask(const struct fsnotify_mark *mark, bool is_dir, int iter_type)
{
	u32 ignore_mask = mark->ignore_mask & FSN_ALL_EVENTS;
	if (!ignore_mask)
		return 0;
	if (!is_dir && iter_type != FSNOTIFY_ITER_TYPE_PARENT)
		return ignore_mask;
	ignore_mask = fsnotify_ignore_mask(mark);
	if (is_dir && !(ignore_mask & FSN_ISDIR))
		return 0;
	if (iter_type == FSNOTIFY_ITER_TYPE_PARENT && !(ignore_mask & FSN_EVENT_ON_CHILD))
		return 0;
	return ignore_mask & FSN_ALL_EVENTS;
}

int fsnotify_handle_inode_event(struct fsnotify_group *group, struct fsnotify_mark *inode_mark, u32 mask,
				const void *data, int data_type, struct inode *dir, const struct qstr *name, u32 cookie)
{
	const struct path *path = fsnotify_data_path(data, data_type);
	struct inode *inode = fsnotify_data_inode(data, data_type);
	const struct fsnotify_ops *ops = group->ops;
	if (WARN_ON_ONCE(!ops->handle_inode_event))
		return 0;
	if (WARN_ON_ONCE(!inode && !dir))
		return 0;
	if ((inode_mark->flags & FSN_MARK_EXCL_UNLINK) && path && d_unlinked(path->dentry))
		return 0;
	// The event was sent for two marks; is this one interested?
	if (!(mask & inode_mark->mask & FSN_ALL_EVENTS))
		return 0;
	return ops->handle_inode_event(inode_mark, mask, inode, dir, name, cookie);
}

// Per-inode backends see the parent's mark (with the name) and the
// inode's own (without it) separately.
int fsnotify_handle_event(struct fsnotify_group *group, u32 mask, const void *data, int data_type, struct inode *dir,
			  const struct qstr *name, u32 cookie, struct fsnotify_iter_info *iter_info)
{
	struct fsnotify_mark *inode_mark = fsnotify_iter_mark(iter_info, FSNOTIFY_ITER_TYPE_INODE);
	struct fsnotify_mark *parent_mark = fsnotify_iter_mark(iter_info, FSNOTIFY_ITER_TYPE_PARENT);
	if (WARN_ON_ONCE(fsnotify_iter_mark(iter_info, FSNOTIFY_ITER_TYPE_SB)) ||
	    WARN_ON_ONCE(fsnotify_iter_mark(iter_info, FSNOTIFY_ITER_TYPE_VFSMOUNT)))
		return 0;

	// Only a rename inside one directory means something here.
	if (mask & FSN_RENAME) {
		struct dentry *moved = fsnotify_data_dentry(data, data_type);
		if (dir != moved->d_parent->d_inode)
			return 0;
	}

	if (parent_mark) {
		int ret = fsnotify_handle_inode_event(group, parent_mark, mask, data, data_type, dir, name, 0);
		if (ret)
			return ret;
	}
	if (!inode_mark)
		return 0;

	mask &= ~FSN_EVENT_ON_CHILD;
	if (!(mask & FSN_DIRENT_EVENTS)) {
		dir = nullptr;
		name = nullptr;
	}
	return fsnotify_handle_inode_event(group, inode_mark, mask, data, data_type, dir, name, cookie);
}

int send_to_group(u32 mask, const void *data, int data_type, struct inode *dir, const struct qstr *file_name,
		  u32 cookie, struct fsnotify_iter_info *iter_info)
{
	if (!iter_info->report_mask)
		return 0;

	bool is_dir = mask & FSN_ISDIR;
	// A write clears what the marks ignored, unless they asked to keep
	// it, before this very event is tested.
	if (mask & FSN_MODIFY) {
		for (int type = 0; type < FSNOTIFY_ITER_TYPE_COUNT; type++) {
			struct fsnotify_mark *mark = fsnotify_iter_mark(iter_info, type);
			if (mark && !(mark->flags & FSN_MARK_IGNORED_SURV_MODIFY))
				mark->ignore_mask = 0;
		}
	}

	struct fsnotify_group *group = nullptr;
	u32 marks_mask = 0;
	u32 marks_ignore_mask = 0;
	for (int type = 0; type < FSNOTIFY_ITER_TYPE_COUNT; type++) {
		struct fsnotify_mark *mark = fsnotify_iter_mark(iter_info, type);
		if (!mark)
			continue;
		group = mark->group;
		marks_mask |= mark->mask;
		marks_ignore_mask |= fsnotify_effective_ignore_mask(mark, is_dir, type);
	}
	if (!(mask & FSN_ALL_EVENTS & marks_mask & ~marks_ignore_mask))
		return 0;

	if (group->ops->handle_event)
		return group->ops->handle_event(group, mask, data, data_type, dir, file_name, cookie, iter_info);
	return fsnotify_handle_event(group, mask, data, data_type, dir, file_name, cookie, iter_info);
}

// Picks the highest-ranked group among the marks at hand and reports the
// marks that are that group's.
bool fsnotify_iter_select_report_types(struct fsnotify_iter_info *iter_info)
{
	struct fsnotify_group *max_prio_group = nullptr;
	for (int type = 0; type < FSNOTIFY_ITER_TYPE_COUNT; type++) {
		struct fsnotify_mark *mark = iter_info->marks[type];
		if (mark && fsnotify_compare_groups(max_prio_group, mark->group) > 0)
			max_prio_group = mark->group;
	}
	if (!max_prio_group)
		return false;

	iter_info->current_group = max_prio_group;
	iter_info->report_mask = 0;
	for (int type = 0; type < FSNOTIFY_ITER_TYPE_COUNT; type++) {
		struct fsnotify_mark *mark = iter_info->marks[type];
		if (!mark || mark->group != max_prio_group)
			continue;
		// The parent watches children, but does this mark?
		if (type == FSNOTIFY_ITER_TYPE_PARENT && !(mark->mask & FSN_EVENT_ON_CHILD) &&
		    !(fsnotify_ignore_mask(mark) & FSN_EVENT_ON_CHILD))
			continue;
		iter_info->report_mask |= 1U << type;
	}
	return true;
}

// Moves past every mark of the group just served, reported or not.
void fsnotify_iter_next(struct fsnotify_iter_info *iter_info)
{
	for (int type = 0; type < FSNOTIFY_ITER_TYPE_COUNT; type++) {
		struct fsnotify_mark *mark = iter_info->marks[type];
		if (mark && mark->group == iter_info->current_group)
			iter_info->marks[type] = fsnotify_next_mark(mark);
	}
}

// Only events that can happen to a child reach a parent's children marks.
u32 fsnotify_children_mask(u32 mask)
{
	if (!(mask & FSN_EVENT_ON_CHILD))
		return 0;
	return mask & FSN_POSS_ON_CHILD;
}

// Whether the inode, superblock or mount asked for the parent and name
// with this event (never for directories).
bool fsnotify_event_needs_parent(struct inode *inode, struct vfsmount *mnt, u32 mask)
{
	if (mask & FSN_ISDIR)
		return false;
	u32 marks_mask = fsnotify_children_mask(inode->i_fsnotify_mask);
	marks_mask |= fsnotify_children_mask(inode->i_sb->s_fsnotify_mask);
	if (mnt)
		marks_mask |= fsnotify_children_mask(mnt->mnt_fsnotify_mask);
	return mask & marks_mask;
}

void fsnotify_unmount_inodes(struct super_block *sb)
{
	struct inode *inode, *iput_inode = nullptr;
	list_for_each_entry(inode, &sb->s_inodes, i_sb_list) {
		// Inodes on their way in or out, and unused ones (they have no
		// marks), are left alone.
		if (inode->i_state & (I_FREEING | I_WILL_FREE | I_NEW))
			continue;
		if (!atomic_read(&inode->i_count))
			continue;
		ihold(inode);
		iput(iput_inode);
		fsnotify_inode(inode, FSN_UNMOUNT);
		__fsnotify_inode_delete(inode);
		iput_inode = inode;
		_cond_resched();
	}
	iput(iput_inode);
}

} // namespace

extern "C" int __init fsnotify_init(void)
{
	fsnotify_mark_connector_cachep =
		kmem_cache_create("fsnotify_mark_connector", sizeof(struct fsnotify_mark_connector), 0, 0, nullptr);
	if (!fsnotify_mark_connector_cachep)
		panic("no cache for file notification");
	return 0;
}

core_initcall(fsnotify_init);

extern "C" int fsnotify(u32 mask, const void *data, int data_type, struct inode *dir, const struct qstr *file_name,
			struct inode *inode, u32 cookie)
{
	const struct path *path = fsnotify_data_path(data, data_type);
	struct super_block *sb = fsnotify_data_sb(data, data_type);
	struct vfsmount *mnt = path ? path->mnt : nullptr;
	struct inode *inode2 = nullptr;
	int inode2_type = FSNOTIFY_ITER_TYPE_INODE2;

	if (!inode) {
		// A directory-entry event: the directory is the subject, and a
		// rename's new directory the second object.
		inode = dir;
		if (mask & FSN_RENAME) {
			struct dentry *moved = fsnotify_data_dentry(data, data_type);
			inode2 = moved->d_parent->d_inode;
		}
	} else if (mask & FSN_EVENT_ON_CHILD) {
		inode2 = dir;
		inode2_type = FSNOTIFY_ITER_TYPE_PARENT;
	}
	if (!sb && inode)
		sb = inode->i_sb;
	if (!sb)
		return 0;

	if (!sb->s_fsnotify_marks && (!mnt || !mnt->mnt_fsnotify_marks) && (!inode || !inode->i_fsnotify_marks) &&
	    (!inode2 || !inode2->i_fsnotify_marks))
		return 0;

	u32 marks_mask = sb->s_fsnotify_mask;
	if (mnt)
		marks_mask |= mnt->mnt_fsnotify_mask;
	if (inode)
		marks_mask |= inode->i_fsnotify_mask;
	if (inode2)
		marks_mask |= inode2->i_fsnotify_mask;
	if (!(mask & FSN_ALL_EVENTS & marks_mask))
		return 0;

	struct fsnotify_iter_info iter_info = {};
	iter_info.srcu_idx = srcu_read_lock(&fsnotify_mark_srcu);
	iter_info.marks[FSNOTIFY_ITER_TYPE_SB] = fsnotify_first_mark(&sb->s_fsnotify_marks);
	if (mnt)
		iter_info.marks[FSNOTIFY_ITER_TYPE_VFSMOUNT] = fsnotify_first_mark(&mnt->mnt_fsnotify_marks);
	if (inode)
		iter_info.marks[FSNOTIFY_ITER_TYPE_INODE] = fsnotify_first_mark(&inode->i_fsnotify_marks);
	if (inode2)
		iter_info.marks[inode2_type] = fsnotify_first_mark(&inode2->i_fsnotify_marks);

	int ret = 0;
	while (fsnotify_iter_select_report_types(&iter_info)) {
		ret = send_to_group(mask, data, data_type, dir, file_name, cookie, &iter_info);
		// The first refusal of a permission request ends the walk.
		if (ret && (mask & FSN_PERM_EVENTS))
			break;
		ret = 0;
		fsnotify_iter_next(&iter_info);
	}
	srcu_read_unlock(&fsnotify_mark_srcu, iter_info.srcu_idx);
	return ret;
}

extern "C" int __fsnotify_parent(struct dentry *dentry, u32 mask, const void *data, int data_type)
{
	const struct path *path = fsnotify_data_path(data, data_type);
	struct vfsmount *mnt = path ? path->mnt : nullptr;
	struct inode *inode = d_inode(dentry);
	bool parent_watched = dentry->d_flags & DENTRY_PARENT_WATCHED;

	if (!inode->i_fsnotify_marks && !inode->i_sb->s_fsnotify_marks && (!mnt || !mnt->mnt_fsnotify_marks) &&
	    !parent_watched)
		return 0;

	bool parent_needed = fsnotify_event_needs_parent(inode, mnt, mask);
	if (!parent_watched && !parent_needed)
		return fsnotify(mask, data, data_type, nullptr, nullptr, inode, 0);

	struct dentry *parent = dget_parent(dentry);
	struct inode *p_inode = parent->d_inode;
	u32 p_mask = fsnotify_children_mask(p_inode->i_fsnotify_mask);
	// The parent stopped watching: the flag goes, lazily.
	if (unlikely(parent_watched && !p_mask)) {
		if (!fsnotify_children_mask(p_inode->i_fsnotify_mask))
			dentry->d_flags &= ~DENTRY_PARENT_WATCHED;
	}

	bool parent_interested = mask & p_mask & FSN_ALL_EVENTS;
	struct name_snapshot name;
	const struct qstr *file_name = nullptr;
	if (parent_needed || parent_interested) {
		// The child is the data whichever object hears of it.
		WARN_ON_ONCE(inode != fsnotify_data_inode(data, data_type));
		take_dentry_name_snapshot(&name, dentry);
		file_name = &name.name;
		if (parent_interested)
			mask |= FSN_EVENT_ON_CHILD;
	}

	int ret = fsnotify(mask, data, data_type, p_inode, file_name, inode, 0);
	if (file_name)
		release_dentry_name_snapshot(&name);
	dput(parent);
	return ret;
}

extern "C" int fsnotify_compare_groups(struct fsnotify_group *a, struct fsnotify_group *b)
{
	if (a == b)
		return 0;
	if (!a)
		return 1;
	if (!b)
		return -1;
	if (a->priority < b->priority)
		return 1;
	if (a->priority > b->priority)
		return -1;
	return a < b ? 1 : -1;
}

extern "C" void __fsnotify_inode_delete(struct inode *inode)
{
	fsnotify_destroy_marks(&inode->i_fsnotify_marks);
}

extern "C" void __fsnotify_vfsmount_delete(struct vfsmount *mnt)
{
	fsnotify_destroy_marks(&mnt->mnt_fsnotify_marks);
}

extern "C" void fsnotify_sb_delete(struct super_block *sb)
{
	fsnotify_unmount_inodes(sb);
	fsnotify_destroy_marks(&sb->s_fsnotify_marks);
	// No connector may still point at the superblock.
	wait_var_event(&sb->s_fsnotify_connectors, !atomic_long_read(&sb->s_fsnotify_connectors));
}

extern "C" u32 fsnotify_get_cookie(void)
{
	return u32(atomic_inc_return(&fsnotify_sync_cookie));
}

extern "C" void fsnotify_set_children_dentry_flags(struct inode *inode)
{
	if (!S_ISDIR(inode->i_mode))
		return;
	struct dentry *alias;
	hlist_for_each_entry(alias, &inode->i_dentry, d_u.d_alias) {
		struct dentry *child;
		list_for_each_entry(child, &alias->d_subdirs, d_child) {
			if (!child->d_inode)
				continue;
			child->d_flags |= DENTRY_PARENT_WATCHED;
		}
	}
}
