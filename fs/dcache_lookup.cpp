// Finding dentries by name and rearranging the tree: locked and lock-free
// lookups, the parallel-lookup protocol that lets one task ask the file
// system about a missing name while the others wait for its answer,
// splicing looked-up inodes (a directory keeps one dentry), moves and
// exchanges, ancestry and mount-point marks.
#include "dcache_internal.h"

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/jiffies.h>
#include <ovrin/slab.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/wait.h>

namespace {

struct hlist_head *in_lookup_hash(const struct dentry *parent, unsigned int hash)
{
	u32 t = (hash + u32(reinterpret_cast<uintptr_t>(parent) >> 5)) * 0x61C88647U;
	return in_lookup_hashtable + (t >> (32 - IN_LOOKUP_SHIFT));
}

bool dentry_string_cmp_equal(const unsigned char *cs, const unsigned char *ct, unsigned int tcount)
{
	return memcmp(cs, ct, tcount) == 0;
}

bool d_same_name(const struct dentry *dentry, const struct dentry *parent, const struct qstr *name)
{
	if (likely(!(parent->d_flags & DENTRY_OP_COMPARE))) {
		if (dentry->d_name.len != name->len)
			return false;
		return dentry_string_cmp_equal(dentry->d_name.name, name->name, name->len);
	}
	return parent->d_op->d_compare(dentry, dentry->d_name.len, reinterpret_cast<const char *>(dentry->d_name.name),
				       name) == 0;
}

unsigned int read_rename_begin()
{
	return read_seqcount_begin(&rename_lock);
}

void d_wait_lookup(struct dentry *dentry)
{
	if (!d_in_lookup(dentry))
		return;
	// The queue belongs to the owner of the lookup and is abandoned after
	// the wake-up, so the entry is never taken off it.
	struct wait_queue_entry wait;
	init_waitqueue_entry(&wait, current);
	add_wait_queue(dentry->d_wait, &wait);
	do {
		set_current_state(TASK_UNINTERRUPTIBLE);
		schedule();
	} while (d_in_lookup(dentry));
}

void copy_name(struct dentry *dentry, struct dentry *target)
{
	struct external_name *old_name = nullptr;
	if (dname_external(dentry))
		old_name = external_name_of(dentry);
	if (dname_external(target)) {
		atomic_inc(&external_name_of(target)->u.count);
		dentry->d_name = target->d_name;
	} else {
		memcpy(dentry->d_iname, target->d_name.name, target->d_name.len + 1);
		dentry->d_name.name = dentry->d_iname;
		dentry->d_name.hash_len = target->d_name.hash_len;
	}
	if (old_name)
		put_external_name(old_name);
}

void swap_names(struct dentry *dentry, struct dentry *target)
{
	if (dname_external(target)) {
		if (dname_external(dentry)) {
			const unsigned char *tmp = target->d_name.name;
			target->d_name.name = dentry->d_name.name;
			dentry->d_name.name = tmp;
		} else {
			memcpy(target->d_iname, dentry->d_name.name, dentry->d_name.len + 1);
			dentry->d_name.name = target->d_name.name;
			target->d_name.name = target->d_iname;
		}
	} else {
		if (dname_external(dentry)) {
			memcpy(dentry->d_iname, target->d_name.name, target->d_name.len + 1);
			target->d_name.name = dentry->d_name.name;
			dentry->d_name.name = dentry->d_iname;
		} else {
			unsigned char tmp[DNAME_INLINE_LEN];
			memcpy(tmp, dentry->d_iname, DNAME_INLINE_LEN);
			memcpy(dentry->d_iname, target->d_iname, DNAME_INLINE_LEN);
			memcpy(target->d_iname, tmp, DNAME_INLINE_LEN);
		}
	}
	u64 tmp = dentry->d_name.hash_len;
	dentry->d_name.hash_len = target->d_name.hash_len;
	target->d_name.hash_len = tmp;
}

void __d_move(struct dentry *dentry, struct dentry *target, bool exchange)
{
	WARN_ON(!dentry->d_inode);
	if (WARN_ON(dentry == target))
		return;
	struct dentry *old_parent = dentry->d_parent;
	BUG_ON(d_ancestor(target, dentry));
	BUG_ON(d_ancestor(dentry, target));

	struct inode *dir = nullptr;
	unsigned int n = 0;
	if (d_in_lookup(target)) {
		dir = target->d_parent->d_inode;
		n = start_dir_add(dir);
		__d_lookup_done(target);
	}
	write_seqcount_begin(&dentry->d_seq);
	write_seqcount_begin(&target->d_seq);

	if (!d_unhashed(dentry)) {
		__hlist_del(&dentry->d_hash);
		dentry->d_hash.pprev = nullptr;
	}
	if (!d_unhashed(target)) {
		__hlist_del(&target->d_hash);
		target->d_hash.pprev = nullptr;
	}

	dentry->d_parent = target->d_parent;
	if (!exchange) {
		copy_name(dentry, target);
		target->d_hash.pprev = nullptr;
		dentry->d_parent->d_lockref.count++;
		if (dentry != old_parent)
			WARN_ON(!--old_parent->d_lockref.count);
	} else {
		target->d_parent = old_parent;
		swap_names(dentry, target);
		list_move(&target->d_child, &target->d_parent->d_subdirs);
		__d_rehash(target);
		d_update_parent_watch(target);
	}
	list_move(&dentry->d_child, &dentry->d_parent->d_subdirs);
	__d_rehash(dentry);
	d_update_parent_watch(dentry);

	write_seqcount_end(&target->d_seq);
	write_seqcount_end(&dentry->d_seq);
	if (dir)
		dir->i_dir_seq = n + 2;
}

constinit struct ratelimit_state loop_rs = RATELIMIT_STATE_INIT(5 * HZ, 10);

} // namespace

extern "C" struct dentry *__d_lookup_rcu(const struct dentry *parent, const struct qstr *name, unsigned int *seqp)
{
	u64 hashlen = name->hash_len;
	struct hlist_head *b = d_hash(hashlen_hash(hashlen));
	struct dentry *dentry;
	hlist_for_each_entry(dentry, b, d_hash) {
		unsigned int seq;
seqretry:
		seq = raw_read_seqcount(&dentry->d_seq) & ~1U;
		if (dentry->d_parent != parent)
			continue;
		if (d_unhashed(dentry))
			continue;
		if (unlikely(parent->d_flags & DENTRY_OP_COMPARE)) {
			if (dentry->d_name.hash != hashlen_hash(hashlen))
				continue;
			unsigned int tlen = dentry->d_name.len;
			const char *tname = reinterpret_cast<const char *>(dentry->d_name.name);
			if (dentry->d_seq.sequence != seq)
				goto seqretry;
			if (parent->d_op->d_compare(dentry, tlen, tname, name))
				continue;
		} else {
			if (dentry->d_name.hash_len != hashlen)
				continue;
			if (!dentry_string_cmp_equal(dentry->d_name.name, name->name, hashlen_len(hashlen)))
				continue;
		}
		*seqp = seq;
		return dentry;
	}
	return nullptr;
}

extern "C" struct dentry *__d_lookup(const struct dentry *parent, const struct qstr *name)
{
	struct hlist_head *b = d_hash(name->hash);
	struct dentry *dentry;
	hlist_for_each_entry(dentry, b, d_hash) {
		if (dentry->d_name.hash != name->hash || dentry->d_parent != parent || d_unhashed(dentry))
			continue;
		if (!d_same_name(dentry, parent, name))
			continue;
		return dget(dentry);
	}
	return nullptr;
}

extern "C" struct dentry *d_lookup(const struct dentry *parent, const struct qstr *name)
{
	for (;;) {
		unsigned int seq = read_rename_begin();
		struct dentry *dentry = __d_lookup(parent, name);
		if (dentry || !read_seqcount_retry(&rename_lock, seq))
			return dentry;
	}
}

extern "C" struct dentry *d_hash_and_lookup(struct dentry *dir, struct qstr *name)
{
	name->hash = full_name_hash(dir, reinterpret_cast<const char *>(name->name), name->len);
	if (dir->d_flags & DENTRY_OP_HASH) {
		int err = dir->d_op->d_hash(dir, name);
		if (unlikely(err < 0))
			return static_cast<struct dentry *>(ERR_PTR(err));
	}
	return d_lookup(dir, name);
}

extern "C" struct dentry *d_alloc_parallel(struct dentry *parent, const struct qstr *name, struct wait_queue_head *wq)
{
	unsigned int hash = name->hash;
	struct hlist_head *b = in_lookup_hash(parent, hash);
	struct dentry *now = d_alloc(parent, name);
	if (unlikely(!now))
		return static_cast<struct dentry *>(ERR_PTR(-ENOMEM));
retry:
	unsigned int s = READ_ONCE(parent->d_inode->i_dir_seq);
	unsigned int r_seq = read_rename_begin();
	unsigned int d_seq;
	struct dentry *dentry = __d_lookup_rcu(parent, name, &d_seq);
	if (unlikely(dentry)) {
		if (dentry->d_lockref.count < 0)
			goto retry;
		dget(dentry);
		if (dentry->d_seq.sequence != d_seq) {
			dput(dentry);
			goto retry;
		}
		dput(now);
		return dentry;
	}
	if (read_seqcount_retry(&rename_lock, r_seq) || (s & 1) || parent->d_inode->i_dir_seq != s)
		goto retry;

	hlist_for_each_entry(dentry, b, d_u.d_in_lookup_hash) {
		if (dentry->d_name.hash != hash || dentry->d_parent != parent || !d_same_name(dentry, parent, name))
			continue;
		if (dentry->d_lockref.count < 0)
			goto retry;
		dget(dentry);
		d_wait_lookup(dentry);
		// The owner finished: use its answer if it still stands for this
		// name here, else look again.
		if (dentry->d_name.hash != hash || dentry->d_parent != parent || d_unhashed(dentry) ||
		    !d_same_name(dentry, parent, name)) {
			dput(dentry);
			goto retry;
		}
		dput(now);
		return dentry;
	}
	now->d_flags |= DENTRY_PAR_LOOKUP;
	now->d_wait = wq;
	hlist_add_head(&now->d_u.d_in_lookup_hash, b);
	return now;
}

extern "C" void __d_lookup_done(struct dentry *dentry)
{
	dentry->d_flags &= ~DENTRY_PAR_LOOKUP;
	__hlist_del(&dentry->d_u.d_in_lookup_hash);
	wake_up_all(dentry->d_wait);
	dentry->d_wait = nullptr;
	INIT_HLIST_NODE(&dentry->d_u.d_alias);
	INIT_LIST_HEAD(&dentry->d_lru);
}

extern "C" struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry)
{
	if (IS_ERR(inode))
		return reinterpret_cast<struct dentry *>(inode);
	BUG_ON(!d_unhashed(dentry));
	if (!inode)
		goto out;
	if (S_ISDIR(inode->i_mode)) {
		struct dentry *new_dentry = d_find_any_alias(inode);
		if (unlikely(new_dentry)) {
			write_seqcount_begin(&rename_lock);
			if (unlikely(d_ancestor(new_dentry, dentry))) {
				write_seqcount_end(&rename_lock);
				dput(new_dentry);
				new_dentry = static_cast<struct dentry *>(ERR_PTR(-ELOOP));
				if (__ratelimit(&loop_rs))
					printk("\x01"
					       "4VFS: Lookup of '%s' in %s %s would have caused loop\n",
					       dentry->d_name.name, inode->i_sb->s_type->name, inode->i_sb->s_id);
			} else if (!IS_ROOT(new_dentry)) {
				struct dentry *old_parent = dget(new_dentry->d_parent);
				int err = 0;
				if (old_parent == dentry->d_parent) {
					__d_move(new_dentry, dentry, false);
				} else if (!mutex_trylock(&inode->i_sb->s_vfs_rename_mutex)) {
					err = -ESTALE;
				} else if (!down_read_trylock(&old_parent->d_inode->i_rwsem)) {
					mutex_unlock(&inode->i_sb->s_vfs_rename_mutex);
					err = -ESTALE;
				} else {
					__d_move(new_dentry, dentry, false);
					up_read(&old_parent->d_inode->i_rwsem);
					mutex_unlock(&inode->i_sb->s_vfs_rename_mutex);
				}
				write_seqcount_end(&rename_lock);
				if (err) {
					dput(new_dentry);
					new_dentry = static_cast<struct dentry *>(ERR_PTR(err));
				}
				dput(old_parent);
			} else {
				__d_move(new_dentry, dentry, false);
				write_seqcount_end(&rename_lock);
			}
			iput(inode);
			return new_dentry;
		}
	}
out:
	__d_add(dentry, inode);
	return nullptr;
}

extern "C" struct dentry *d_add_ci(struct dentry *dentry, struct inode *inode, struct qstr *name)
{
	struct dentry *found = d_hash_and_lookup(dentry->d_parent, name);
	if (found) {
		iput(inode);
		return found;
	}
	if (d_in_lookup(dentry)) {
		found = d_alloc_parallel(dentry->d_parent, name, dentry->d_wait);
		if (IS_ERR(found) || !d_in_lookup(found)) {
			iput(inode);
			return found;
		}
	} else {
		found = d_alloc(dentry->d_parent, name);
		if (!found) {
			iput(inode);
			return static_cast<struct dentry *>(ERR_PTR(-ENOMEM));
		}
	}
	struct dentry *res = d_splice_alias(inode, found);
	if (res) {
		dput(found);
		return res;
	}
	return found;
}

extern "C" struct dentry *d_exact_alias(struct dentry *entry, struct inode *inode)
{
	struct dentry *alias;
	hlist_for_each_entry(alias, &inode->i_dentry, d_u.d_alias) {
		if (alias->d_name.hash != entry->d_name.hash || alias->d_parent != entry->d_parent ||
		    !d_same_name(alias, entry->d_parent, &entry->d_name))
			continue;
		if (!d_unhashed(alias))
			return nullptr;
		dget(alias);
		__d_rehash(alias);
		return alias;
	}
	return nullptr;
}

extern "C" void d_move(struct dentry *dentry, struct dentry *target)
{
	write_seqcount_begin(&rename_lock);
	__d_move(dentry, target, false);
	write_seqcount_end(&rename_lock);
}

extern "C" void d_exchange(struct dentry *dentry1, struct dentry *dentry2)
{
	write_seqcount_begin(&rename_lock);
	WARN_ON(!dentry1->d_inode);
	WARN_ON(!dentry2->d_inode);
	WARN_ON(IS_ROOT(dentry1));
	WARN_ON(IS_ROOT(dentry2));
	__d_move(dentry1, dentry2, true);
	write_seqcount_end(&rename_lock);
}

extern "C" struct dentry *d_ancestor(struct dentry *p1, struct dentry *p2)
{
	for (struct dentry *p = p2; !IS_ROOT(p); p = p->d_parent) {
		if (p->d_parent == p1)
			return p;
	}
	return nullptr;
}

extern "C" bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry)
{
	if (new_dentry == old_dentry)
		return true;
	unsigned int seq = read_rename_begin();
	bool result = d_ancestor(old_dentry, new_dentry) != nullptr;
	if (read_seqcount_retry(&rename_lock, seq))
		result = d_ancestor(old_dentry, new_dentry) != nullptr;
	return result;
}

extern "C" int d_set_mounted(struct dentry *dentry)
{
	int ret = -ENOENT;
	write_seqcount_begin(&rename_lock);
	for (struct dentry *p = dentry->d_parent; !IS_ROOT(p); p = p->d_parent) {
		if (d_unhashed(p))
			goto out;
	}
	if (!d_unlinked(dentry)) {
		ret = -EBUSY;
		if (!d_mountpoint(dentry)) {
			dentry->d_flags |= DENTRY_MOUNTED;
			ret = 0;
		}
	}
out:
	write_seqcount_end(&rename_lock);
	return ret;
}
