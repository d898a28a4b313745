// Walking a dentry subtree, and what is built on the walk: finding mount
// points below a dentry (to detach them when it is invalidated, or to
// tell whether a path has submounts), unpinning a tree and the unmount
// check.  A walk survives renames made while its callback sleeps by
// watching rename_lock and starting over.
#include "dcache_internal.h"
#include "mount_internal.h"

#include <ovrin/mount.h>
#include <ovrin/seqlock.h>

namespace {

struct dentry *child_of(struct list_head *link)
{
	return list_entry(link, struct dentry, d_child);
}

} // namespace

extern "C" void d_walk(struct dentry *start, void *data, enum d_walk_ret (*enter)(void *data, struct dentry *dentry))
{
	bool retry = true, exclusive = false;
	unsigned int seq = read_seqcount_begin(&rename_lock);
again:
	struct dentry *this_parent = start;
	switch (enter(data, this_parent)) {
	case D_WALK_CONTINUE:
		break;
	case D_WALK_QUIT:
	case D_WALK_SKIP:
		return;
	case D_WALK_NORETRY:
		retry = false;
		break;
	}
	struct list_head *next;
repeat:
	next = this_parent->d_subdirs.next;
resume:
	while (next != &this_parent->d_subdirs) {
		struct dentry *dentry = child_of(next);
		next = next->next;
		if (dentry->d_flags & DENTRY_CURSOR)
			continue;
		switch (enter(data, dentry)) {
		case D_WALK_CONTINUE:
			break;
		case D_WALK_QUIT:
			return;
		case D_WALK_NORETRY:
			retry = false;
			break;
		case D_WALK_SKIP:
			continue;
		}
		if (!list_empty(&dentry->d_subdirs)) {
			this_parent = dentry;
			goto repeat;
		}
	}
	if (this_parent != start) {
		struct dentry *child = this_parent;
		this_parent = child->d_parent;
		if (!exclusive && read_seqcount_retry(&rename_lock, seq))
			goto rename_retry;
		// A directory killed behind the walk's back no longer links to
		// its siblings: only a fresh walk knows where it stood.
		if ((child->d_flags & DENTRY_KILLED) || list_empty(&child->d_child))
			goto rename_retry;
		next = child->d_child.next;
		while (next != &this_parent->d_subdirs && (child_of(next)->d_flags & DENTRY_KILLED))
			next = next->next;
		goto resume;
	}
	if (exclusive || !read_seqcount_retry(&rename_lock, seq))
		return;
rename_retry:
	if (!retry || exclusive)
		return;
	// The second pass does not restart: with one processor and no
	// preemption, a rename can only come from a callback that sleeps.
	exclusive = true;
	goto again;
}

namespace {

struct check_mount {
	struct vfsmount *mnt;
	unsigned int mounted;
};

enum d_walk_ret path_check_mount(void *data, struct dentry *dentry)
{
	auto *info = static_cast<struct check_mount *>(data);
	if (!d_mountpoint(dentry))
		return D_WALK_CONTINUE;
	struct mount *mnt = __lookup_mnt(info->mnt, dentry);
	if (mnt && !(mnt->mnt.mnt_flags & MOUNT_SYNC_UMOUNT)) {
		info->mounted = 1;
		return D_WALK_QUIT;
	}
	return D_WALK_CONTINUE;
}

enum d_walk_ret find_submount(void *data, struct dentry *dentry)
{
	if (!d_mountpoint(dentry))
		return D_WALK_CONTINUE;
	*static_cast<struct dentry **>(data) = dget(dentry);
	return D_WALK_QUIT;
}

enum d_walk_ret genocide_one(void *data, struct dentry *dentry)
{
	if (dentry == data)
		return D_WALK_CONTINUE;
	// A removed or negative name pins nothing, nor does anything below it.
	if (d_unhashed(dentry) || d_is_negative(dentry))
		return D_WALK_SKIP;
	if (!(dentry->d_flags & DENTRY_GENOCIDE)) {
		dentry->d_flags |= DENTRY_GENOCIDE;
		dentry->d_lockref.count--;
	}
	return D_WALK_CONTINUE;
}

} // namespace

extern "C" int path_has_submounts(const struct path *parent)
{
	struct check_mount data = {parent->mnt, 0};
	d_walk(parent->dentry, &data, path_check_mount);
	return int(data.mounted);
}

extern "C" void d_invalidate(struct dentry *dentry)
{
	if (d_unhashed(dentry))
		return;
	__d_drop(dentry);
	if (!dentry->d_inode)
		return;
	shrink_dcache_parent(dentry);
	// Whatever is mounted below goes too: nothing can reach it by name.
	bool detached = false;
	for (;;) {
		struct dentry *victim = nullptr;
		d_walk(dentry, &victim, find_submount);
		if (!victim) {
			if (detached)
				shrink_dcache_parent(dentry);
			return;
		}
		detached = true;
		if (d_mountpoint(victim))
			__detach_mounts(victim);
		dput(victim);
	}
}

extern "C" void d_genocide(struct dentry *parent)
{
	d_walk(parent, parent, genocide_one);
}
