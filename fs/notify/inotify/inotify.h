// What the two halves of inotify share: the watch and event records, the
// backend operations (inotify_fsnotify.cpp) and the descriptor's side
// (inotify_user.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/fsnotify_backend.h>

// The events a watch can ask for (access through move-self), and the
// bits a record may report.
#define INO_ALL_EVENTS 0x00000fffU
#define INO_UNMOUNT FSN_UNMOUNT
#define INO_Q_OVERFLOW FSN_Q_OVERFLOW
#define INO_IGNORED FSN_ERROR
#define INO_ISDIR FSN_ISDIR
// Flags of inotify_add_watch.
#define INO_ONLYDIR 0x01000000U
#define INO_DONT_FOLLOW 0x02000000U
#define INO_EXCL_UNLINK 0x04000000U
#define INO_MASK_CREATE 0x10000000U
#define INO_MASK_ADD 0x20000000U
#define INO_ONESHOT 0x80000000U
// Everything a watch request may carry.
#define INO_VALID_MASK 0xf700efffU
// What a record shows of an event's mask.
#define INO_REPORTED_MASK 0x4000efffU
// Flags of inotify_init1: the open-file flags.
#define INO_CLOEXEC 0x80000
#define INO_NONBLOCK 0x800

static_assert((INO_ALL_EVENTS | INO_UNMOUNT | INO_Q_OVERFLOW | INO_IGNORED | INO_ISDIR | INO_ONLYDIR | INO_DONT_FOLLOW |
	       INO_EXCL_UNLINK | INO_MASK_CREATE | INO_MASK_ADD | INO_ONESHOT) == INO_VALID_MASK);

// One queued record, its name (with the NUL) allocated with it.
struct inotify_event_info {
	struct fsnotify_event fse;
	u32 mask;
	int wd;
	u32 sync_cookie;
	int name_len;
	char name[];
};

// One watch: a mark with its descriptor (-1 once out of the table).
struct inotify_inode_mark {
	struct fsnotify_mark fsn_mark;
	int wd;
};

inline struct inotify_event_info *INOTIFY_E(struct fsnotify_event *fse)
{
	return container_of(fse, struct inotify_event_info, fse);
}

__BEGIN_DECLS
extern const struct fsnotify_ops inotify_fsnotify_ops;
extern struct kmem_cache *inotify_inode_mark_cachep;
// The queue limit of new instances (fs.inotify.max_queued_events).
extern int inotify_max_queued_events;

int inotify_handle_inode_event(struct fsnotify_mark *inode_mark, u32 mask, struct inode *inode, struct inode *dir,
			       const struct qstr *name, u32 cookie);
// The removal record of a mark, its descriptor freed, its watch given
// back.
void inotify_ignored_and_remove_idr(struct fsnotify_mark *fsn_mark, struct fsnotify_group *group);
// Start-up: the mark cache and the initial namespace's limits.
int inotify_user_setup(void);
// The mask the user asked for, as fdinfo shows it.
u32 inotify_mark_user_mask(struct fsnotify_mark *fsn_mark);
__END_DECLS
