// Mount propagation: peer groups (shared mounts that receive what is
// mounted under any of them), slaves (receive from a master's group, send
// nothing back), private and unbindable mounts; the type changes, and the
// walks that repeat a mount or an unmount along the propagation tree.
// Everything runs under namespace_sem held for writing.
#include "mount_internal.h"

#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/list.h>

namespace {

struct mount *next_peer(struct mount *p)
{
	return list_entry(p->mnt_share.next, struct mount, mnt_share);
}

struct mount *first_slave(struct mount *p)
{
	return list_entry(p->mnt_slave_list.next, struct mount, mnt_slave);
}

struct mount *last_slave(struct mount *p)
{
	return list_entry(p->mnt_slave_list.prev, struct mount, mnt_slave);
}

struct mount *next_slave(struct mount *p)
{
	return list_entry(p->mnt_slave.next, struct mount, mnt_slave);
}

// No namespace, or an anonymous one: nothing propagates to it.
bool is_new(const struct mount *m)
{
	return !m->mnt_ns || !m->mnt_ns->seq;
}

bool peers(const struct mount *m1, const struct mount *m2)
{
	return m1->mnt_group_id == m2->mnt_group_id && m1->mnt_group_id;
}

void do_make_slave(struct mount *mnt)
{
	struct mount *master, *slave_mnt;
	if (list_empty(&mnt->mnt_share)) {
		if (IS_MNT_SHARED(mnt)) {
			mnt_release_group_id(mnt);
			mnt->mnt.mnt_flags &= ~MOUNT_SHARED;
		}
		master = mnt->mnt_master;
		if (!master) {
			struct list_head *p = &mnt->mnt_slave_list;
			while (!list_empty(p)) {
				slave_mnt = list_first_entry(p, struct mount, mnt_slave);
				list_del_init(&slave_mnt->mnt_slave);
				slave_mnt->mnt_master = nullptr;
			}
			return;
		}
	} else {
		// A peer with the same root is the natural master.
		master = next_peer(mnt);
		for (struct mount *m = master; m != mnt; m = next_peer(m)) {
			if (m->mnt.mnt_root == mnt->mnt.mnt_root) {
				master = m;
				break;
			}
		}
		list_del_init(&mnt->mnt_share);
		mnt->mnt_group_id = 0;
		mnt->mnt.mnt_flags &= ~MOUNT_SHARED;
	}
	list_for_each_entry(slave_mnt, &mnt->mnt_slave_list, mnt_slave)
		slave_mnt->mnt_master = master;
	list_move(&mnt->mnt_slave, &master->mnt_slave_list);
	list_splice(&mnt->mnt_slave_list, master->mnt_slave_list.prev);
	INIT_LIST_HEAD(&mnt->mnt_slave_list);
	mnt->mnt_master = master;
}

// The next mount of the propagation tree below origin, in depth order.
struct mount *propagation_next(struct mount *m, struct mount *origin)
{
	if (!is_new(m) && !list_empty(&m->mnt_slave_list))
		return first_slave(m);
	for (;;) {
		struct mount *master = m->mnt_master;
		if (master == origin->mnt_master) {
			struct mount *next = next_peer(m);
			return next == origin ? nullptr : next;
		}
		if (m->mnt_slave.next != &master->mnt_slave_list)
			return next_slave(m);
		m = master;
	}
}

struct mount *skip_propagation_subtree(struct mount *m, struct mount *origin)
{
	// Past m's slaves: the walk goes on from their last one.
	if (!is_new(m) && !list_empty(&m->mnt_slave_list))
		return last_slave(m);
	return m;
}

// One member of each receiving peer group, once.
struct mount *next_group(struct mount *m, struct mount *origin)
{
	for (;;) {
		for (;;) {
			if (!is_new(m) && !list_empty(&m->mnt_slave_list))
				return first_slave(m);
			struct mount *next = next_peer(m);
			if (m->mnt_group_id == origin->mnt_group_id) {
				if (next == origin)
					return nullptr;
			} else if (m->mnt_slave.next != &next->mnt_slave) {
				break;
			}
			m = next;
		}
		for (;;) {
			struct mount *master = m->mnt_master;
			if (m->mnt_slave.next != &master->mnt_slave_list)
				return next_slave(m);
			m = next_peer(master);
			if (master->mnt_group_id == origin->mnt_group_id)
				break;
			if (master->mnt_slave.next == &m->mnt_slave)
				break;
			m = master;
		}
		if (m == origin)
			return nullptr;
	}
}

// The walk state of propagate_mnt; namespace_sem serialises its users.
struct mount *last_dest, *first_source, *last_source, *dest_master;
struct mountpoint *mp;
struct hlist_head *list;

int propagate_one(struct mount *m)
{
	if (is_new(m))
		return 0;
	if (!is_subdir(mp->m_dentry, m->mnt.mnt_root))
		return 0;
	int type;
	if (peers(m, last_dest)) {
		type = CL_MAKE_SHARED;
	} else {
		struct mount *n, *p;
		bool done;
		for (n = m;; n = p) {
			p = n->mnt_master;
			if (p == dest_master || IS_MNT_MARKED(p))
				break;
		}
		do {
			struct mount *parent = last_source->mnt_parent;
			if (peers(last_source, first_source))
				break;
			done = parent->mnt_master == p;
			if (done && peers(n, parent))
				break;
			last_source = last_source->mnt_master;
		} while (!done);
		type = CL_SLAVE;
		if (IS_MNT_SHARED(m))
			type |= CL_MAKE_SHARED;
	}
	struct mount *child = copy_tree(last_source, last_source->mnt.mnt_root, type);
	if (IS_ERR(child))
		return int(PTR_ERR(child));
	lock_mount_hash();
	mnt_set_mountpoint(m, mp, child);
	if (m->mnt_master != dest_master)
		SET_MNT_MARK(m->mnt_master);
	unlock_mount_hash();
	last_dest = m;
	last_source = child;
	hlist_add_head(&child->mnt_hash, list);
	return count_mounts(m->mnt_ns, child);
}

struct mount *find_topper(struct mount *mnt)
{
	// A single child mounted on the mount's own root.
	if (!list_is_singular(&mnt->mnt_mounts))
		return nullptr;
	struct mount *child = list_first_entry(&mnt->mnt_mounts, struct mount, mnt_child);
	if (child->mnt_mountpoint != mnt->mnt.mnt_root)
		return nullptr;
	return child;
}

bool do_refcount_check(struct mount *mnt, int count)
{
	return mnt->mnt_count > count;
}

// --- Unmount propagation ---

void umount_one(struct mount *mnt, struct list_head *to_umount)
{
	CLEAR_MNT_MARK(mnt);
	mnt->mnt.mnt_flags |= MOUNT_UMOUNT;
	list_del_init(&mnt->mnt_child);
	list_del_init(&mnt->mnt_umounting);
	list_move_tail(&mnt->mnt_list, to_umount);
}

bool __propagate_umount(struct mount *mnt, struct list_head *to_umount, struct list_head *to_restore)
{
	bool progress = false;
	if (mnt->mnt.mnt_flags & (MOUNT_UMOUNT | MOUNT_MARKED))
		goto out;
	struct mount *child;
	list_for_each_entry(child, &mnt->mnt_mounts, mnt_child) {
		if (child->mnt_mountpoint == mnt->mnt.mnt_root)
			continue;
		if (!list_empty(&child->mnt_umounting) && IS_MNT_MARKED(child))
			continue;
		// A submount stays: so does mnt.
		goto children;
	}
	SET_MNT_MARK(mnt);
	progress = true;
	if (!(mnt->mnt.mnt_flags & MOUNT_LOCKED)) {
		umount_one(mnt, to_umount);
	} else {
children:
		list_move_tail(&mnt->mnt_umounting, to_restore);
	}
out:
	return progress;
}

void umount_list(struct list_head *to_umount, struct list_head *to_restore)
{
	struct mount *mnt, *child, *tmp;
	list_for_each_entry(mnt, to_umount, mnt_list) {
		list_for_each_entry_safe(child, tmp, &mnt->mnt_mounts, mnt_child) {
			if (child->mnt_mountpoint == mnt->mnt.mnt_root)
				list_move_tail(&child->mnt_umounting, to_restore);
			else
				umount_one(child, to_umount);
		}
	}
}

void restore_mounts(struct list_head *to_restore)
{
	while (!list_empty(to_restore)) {
		struct mount *mnt = list_first_entry(to_restore, struct mount, mnt_umounting);
		CLEAR_MNT_MARK(mnt);
		list_del_init(&mnt->mnt_umounting);
		struct mountpoint *m = mnt->mnt_mp;
		struct mount *parent = mnt->mnt_parent;
		while (parent->mnt.mnt_flags & MOUNT_UMOUNT) {
			m = parent->mnt_mp;
			parent = parent->mnt_parent;
		}
		if (parent != mnt->mnt_parent)
			mnt_change_mountpoint(parent, m, mnt);
	}
}

void cleanup_umount_visitations(struct list_head *visited)
{
	while (!list_empty(visited)) {
		struct mount *mnt = list_first_entry(visited, struct mount, mnt_umounting);
		list_del_init(&mnt->mnt_umounting);
	}
}

// A peer of mnt in namespace ns that the path walk from root can reach.
struct mount *get_peer_under_root(struct mount *mnt, struct mnt_namespace *ns, const struct path *root)
{
	struct mount *m = mnt;
	do {
		if (m->mnt_ns == ns && is_path_reachable(m, m->mnt.mnt_root, root))
			return m;
		m = next_peer(m);
	} while (m != mnt);
	return nullptr;
}

} // namespace

extern "C" int get_dominating_id(struct mount *mnt, const struct path *root)
{
	for (struct mount *m = mnt->mnt_master; m; m = m->mnt_master) {
		struct mount *d = get_peer_under_root(m, mnt->mnt_ns, root);
		if (d)
			return d->mnt_group_id;
	}
	return 0;
}

extern "C" void change_mnt_propagation(struct mount *mnt, int type)
{
	if (type == MS_SHARED) {
		set_mnt_shared(mnt);
		return;
	}
	do_make_slave(mnt);
	if (type != MS_SLAVE) {
		list_del_init(&mnt->mnt_slave);
		mnt->mnt_master = nullptr;
		if (type == MS_UNBINDABLE)
			mnt->mnt.mnt_flags |= MOUNT_UNBINDABLE;
		else
			mnt->mnt.mnt_flags &= ~MOUNT_UNBINDABLE;
	}
}

extern "C" int propagate_mnt(struct mount *dest_mnt, struct mountpoint *dest_mp, struct mount *source_mnt,
			     struct hlist_head *tree_list)
{
	struct mount *m, *n;
	int ret = 0;
	last_dest = dest_mnt;
	first_source = source_mnt;
	last_source = source_mnt;
	mp = dest_mp;
	list = tree_list;
	dest_master = dest_mnt->mnt_master;

	for (n = next_peer(dest_mnt); n != dest_mnt; n = next_peer(n)) {
		ret = propagate_one(n);
		if (ret)
			goto out;
	}
	for (m = next_group(dest_mnt, dest_mnt); m; m = next_group(m, dest_mnt)) {
		n = m;
		do {
			ret = propagate_one(n);
			if (ret)
				goto out;
			n = next_peer(n);
		} while (n != m);
	}
out:
	lock_mount_hash();
	hlist_for_each_entry(n, tree_list, mnt_hash) {
		m = n->mnt_parent;
		if (m->mnt_master != dest_mnt->mnt_master)
			CLEAR_MNT_MARK(m->mnt_master);
	}
	unlock_mount_hash();
	return ret;
}

extern "C" int propagate_mount_busy(struct mount *mnt, int refcnt)
{
	struct mount *parent = mnt->mnt_parent;
	if (mnt == parent)
		return do_refcount_check(mnt, refcnt);
	if (!list_empty(&mnt->mnt_mounts) || do_refcount_check(mnt, refcnt))
		return 1;
	for (struct mount *m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
		struct mount *child = __lookup_mnt(&m->mnt, mnt->mnt_mountpoint);
		if (!child)
			continue;
		int count = 1;
		struct mount *topper = find_topper(child);
		if (topper)
			count += 1;
		else if (!list_empty(&child->mnt_mounts))
			continue;
		if (do_refcount_check(child, count))
			return 1;
	}
	return 0;
}

extern "C" void propagate_mount_unlock(struct mount *mnt)
{
	struct mount *parent = mnt->mnt_parent;
	BUG_ON(parent == mnt);
	for (struct mount *m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
		struct mount *child = __lookup_mnt(&m->mnt, mnt->mnt_mountpoint);
		if (child)
			child->mnt.mnt_flags &= ~MOUNT_LOCKED;
	}
}

extern "C" int propagate_umount(struct list_head *umount_list_head)
{
	LIST_HEAD(to_restore);
	LIST_HEAD(to_umount);
	LIST_HEAD(visited);
	struct mount *mnt;
	list_for_each_entry_reverse(mnt, umount_list_head, mnt_list) {
		struct mount *parent = mnt->mnt_parent;
		if (!list_empty(&mnt->mnt_umounting))
			continue;
		list_add_tail(&mnt->mnt_umounting, &visited);
		for (struct mount *m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
			struct mount *child = __lookup_mnt(&m->mnt, mnt->mnt_mountpoint);
			if (!child)
				continue;
			if (!list_empty(&child->mnt_umounting)) {
				// Seen already, with the whole propagation
				// subtree below it.
				m = skip_propagation_subtree(m, parent);
				continue;
			}
			if (child->mnt.mnt_flags & MOUNT_UMOUNT) {
				list_add_tail(&child->mnt_umounting, &visited);
				continue;
			}
			while (__propagate_umount(child, &to_umount, &to_restore)) {
				child = child->mnt_parent;
				if (list_empty(&child->mnt_umounting))
					break;
			}
		}
	}
	umount_list(&to_umount, &to_restore);
	restore_mounts(&to_restore);
	cleanup_umount_visitations(&visited);
	list_splice_tail(&to_umount, umount_list_head);
	return 0;
}
