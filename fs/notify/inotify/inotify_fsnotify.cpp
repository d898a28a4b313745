// The inotify backend: each event on a watched inode becomes a record in
// the group's queue (with the child's name for events reported to a
// directory), unless it repeats the last record queued; a one-shot watch
// goes after its first record, and every watch that goes leaves one
// removal record.
#include "inotify.h"

#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/fs.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/ucount.h>

namespace {

// A record that repeats the last one queued is absorbed by it; a removal
// record never absorbs.
int inotify_merge(struct fsnotify_group *group, struct fsnotify_event *event)
{
	struct fsnotify_event *last = list_last_entry(&group->notification_list, struct fsnotify_event, list);
	struct inotify_event_info *old = INOTIFY_E(last), *e = INOTIFY_E(event);
	if (old->mask & FSN_ERROR)
		return 0;
	if (old->mask != e->mask || old->wd != e->wd || old->name_len != e->name_len)
		return 0;
	return !old->name_len || !strcmp(old->name, e->name);
}

void inotify_free_group_priv(struct fsnotify_group *group)
{
	struct inotify_group_private_data *data = &group->inotify_data;
	int id;
	void *p;
	// Every watch should have left the table with its removal.
	idr_for_each_entry(&data->idr, p, id) {
		struct inotify_inode_mark *i_mark = static_cast<struct inotify_inode_mark *>(p);
		WARN_ONCE(1,
			  "inotify closing but id=%d for fsn_mark=%p in group=%p still in idr.  Probably leaking "
			  "memory\n",
			  id, static_cast<void *>(&i_mark->fsn_mark), static_cast<void *>(group));
		WARN(1, "fsn_mark->group=%p wd=%d\n", static_cast<void *>(i_mark->fsn_mark.group), i_mark->wd);
	}
	idr_destroy(&data->idr);
	if (data->ucounts)
		dec_ucount(data->ucounts, UCOUNT_INOTIFY_INSTANCES);
}

void inotify_free_event(struct fsnotify_group *, struct fsnotify_event *fsn_event)
{
	kfree(INOTIFY_E(fsn_event));
}

void inotify_freeing_mark(struct fsnotify_mark *fsn_mark, struct fsnotify_group *group)
{
	inotify_ignored_and_remove_idr(fsn_mark, group);
}

void inotify_free_mark(struct fsnotify_mark *fsn_mark)
{
	kmem_cache_free(inotify_inode_mark_cachep, container_of(fsn_mark, struct inotify_inode_mark, fsn_mark));
}

} // namespace

extern "C" {

constinit const struct fsnotify_ops inotify_fsnotify_ops = {
	.handle_inode_event = inotify_handle_inode_event,
	.free_group_priv = inotify_free_group_priv,
	.freeing_mark = inotify_freeing_mark,
	.free_event = inotify_free_event,
	.free_mark = inotify_free_mark,
};

int inotify_handle_inode_event(struct fsnotify_mark *inode_mark, u32 mask, struct inode *, struct inode *,
			       const struct qstr *file_name, u32 cookie)
{
	struct fsnotify_group *group = inode_mark->group;
	struct inotify_inode_mark *i_mark = container_of(inode_mark, struct inotify_inode_mark, fsn_mark);
	// Being removed: its records would name a descriptor that is gone.
	if (i_mark->wd == -1)
		return 0;

	int len = file_name ? int(file_name->len) : 0;
	size_t alloc_len = sizeof(struct inotify_event_info) + (len ? size_t(len) + 1 : 0);
	struct inotify_event_info *event = static_cast<struct inotify_event_info *>(kmalloc(alloc_len, GFP_KERNEL));
	if (unlikely(!event)) {
		// The reader learns that something was lost.
		fsnotify_insert_event(group, group->overflow_event, nullptr, nullptr);
		return -ENOMEM;
	}
	// The watch's own inode: whether it is a directory is no news.
	if (mask & (FSN_MOVE_SELF | FSN_DELETE_SELF))
		mask &= ~FSN_ISDIR;
	fsnotify_init_event(&event->fse);
	event->mask = mask;
	event->wd = i_mark->wd;
	event->sync_cookie = cookie;
	event->name_len = len;
	if (len)
		strscpy(event->name, reinterpret_cast<const char *>(file_name->name), size_t(len) + 1);

	if (fsnotify_insert_event(group, &event->fse, inotify_merge, nullptr))
		fsnotify_destroy_event(group, &event->fse);
	if (inode_mark->flags & FSN_MARK_IN_ONESHOT)
		fsnotify_destroy_mark(inode_mark, group);
	return 0;
}

} // extern "C"
