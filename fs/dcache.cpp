// The dentry cache: allocation, binding and unbinding inodes, the global
// name hash, aliases, name snapshots and start-up.  Lookups by name, the
// parallel-lookup protocol and moves are in dcache_lookup.cpp; unused
// dentries and their reclaim in dcache_lru.cpp.
#include "dcache_internal.h"

#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/cdev.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fsnotify.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/kstrtox.h>
#include <ovrin/mm.h>
#include <ovrin/mount.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>

extern "C" {
constinit const struct qstr slash_name = QSTR_INIT("/", 1);
constinit const struct qstr empty_name = QSTR_INIT("", 0);
constinit seqcount_t rename_lock = SEQCNT_ZERO(rename_lock);
constinit long nr_dentry = 0;
constinit long nr_dentry_unused = 0;
constinit long nr_dentry_negative = 0;
constinit struct hlist_head *dentry_hashtable = nullptr;
constinit unsigned int d_hash_shift = 0;
constinit struct hlist_head in_lookup_hashtable[1 << IN_LOOKUP_SHIFT] = {};
constinit struct kmem_cache *names_cachep = nullptr;
}

namespace {

constinit struct kmem_cache *dentry_cache = nullptr;
constinit unsigned long dhash_entries = 0;

int set_dhash_entries(char *str)
{
	if (!str)
		return 0;
	dhash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("dhash_entries=", set_dhash_entries);

void free_external_name(struct callback_head *head)
{
	kfree(container_of(head, struct external_name, u.head));
}

void free_dentry_rcu(struct callback_head *head)
{
	struct dentry *dentry = container_of(head, struct dentry, d_u.d_rcu);
	kmem_cache_free(dentry_cache, dentry);
}

unsigned int d_flags_for_inode(struct inode *inode)
{
	unsigned int add_flags = DENTRY_TYPE_REGULAR;
	if (!inode)
		return DENTRY_TYPE_MISS;
	if (S_ISDIR(inode->i_mode)) {
		add_flags = DENTRY_TYPE_DIRECTORY;
		if (!(inode->i_opflags & IOPF_LOOKUP)) {
			if (!inode->i_op || !inode->i_op->lookup)
				add_flags = DENTRY_TYPE_AUTODIR;
			else
				inode->i_opflags |= IOPF_LOOKUP;
		}
	} else {
		if (!(inode->i_opflags & IOPF_NOFOLLOW)) {
			if (inode->i_op && inode->i_op->get_link)
				add_flags = DENTRY_TYPE_SYMLINK;
			else
				inode->i_opflags |= IOPF_NOFOLLOW;
		}
		if (add_flags != DENTRY_TYPE_SYMLINK && !S_ISREG(inode->i_mode))
			add_flags = DENTRY_TYPE_SPECIAL;
	}
	if (inode->i_flags & IFLAG_AUTOMOUNT)
		add_flags |= DENTRY_NEED_AUTOMOUNT;
	return add_flags;
}

void d_set_type(struct dentry *dentry, unsigned int type)
{
	dentry->d_flags = (dentry->d_flags & ~(DENTRY_TYPE_MASK | DENTRY_FALLTHRU)) | type;
}

void __d_set_inode_and_type(struct dentry *dentry, struct inode *inode, unsigned int type)
{
	dentry->d_inode = inode;
	d_set_type(dentry, type);
}

void __d_instantiate(struct dentry *dentry, struct inode *inode)
{
	unsigned int add_flags = d_flags_for_inode(inode);
	WARN_ON(d_in_lookup(dentry));
	if ((dentry->d_flags & (DENTRY_LRU_LIST | DENTRY_SHRINK_LIST)) == DENTRY_LRU_LIST) {
		ovrin::irq_save_guard irq;
		nr_dentry_negative--;
	}
	hlist_add_head(&dentry->d_u.d_alias, &inode->i_dentry);
	write_seqcount_begin(&dentry->d_seq);
	__d_set_inode_and_type(dentry, inode, add_flags);
	write_seqcount_end(&dentry->d_seq);
	d_update_parent_watch(dentry);
}

struct dentry *__d_find_any_alias(struct inode *inode)
{
	if (hlist_empty(&inode->i_dentry))
		return nullptr;
	struct dentry *alias = hlist_entry(inode->i_dentry.first, struct dentry, d_u.d_alias);
	return dget(alias);
}

struct dentry *__d_instantiate_anon(struct dentry *dentry, struct inode *inode, bool disconnected)
{
	struct dentry *res = __d_find_any_alias(inode);
	if (res) {
		dput(dentry);
		iput(inode);
		return res;
	}
	unsigned int add_flags = d_flags_for_inode(inode);
	if (disconnected)
		add_flags |= DENTRY_DISCONNECTED;
	dentry->d_inode = inode;
	dentry->d_flags |= add_flags;
	hlist_add_head(&dentry->d_u.d_alias, &inode->i_dentry);
	if (!disconnected)
		hlist_add_head(&dentry->d_hash, &inode->i_sb->s_roots);
	return dentry;
}

struct dentry *__d_obtain_alias(struct inode *inode, bool disconnected)
{
	if (!inode)
		return static_cast<struct dentry *>(ERR_PTR(-ESTALE));
	if (IS_ERR(inode))
		return reinterpret_cast<struct dentry *>(inode);
	struct dentry *res = d_find_any_alias(inode);
	if (res) {
		iput(inode);
		return res;
	}
	struct dentry *tmp = d_alloc_anon(inode->i_sb);
	if (!tmp) {
		iput(inode);
		return static_cast<struct dentry *>(ERR_PTR(-ENOMEM));
	}
	return __d_instantiate_anon(tmp, inode, disconnected);
}

} // namespace

// Names of up to 39 bytes live in d_iname; longer ones in a counted block
// shared with snapshots and moves.
extern "C" struct dentry *__d_alloc(struct super_block *sb, const struct qstr *name)
{
	auto *dentry = static_cast<struct dentry *>(kmem_cache_alloc(dentry_cache, GFP_KERNEL));
	if (!dentry)
		return nullptr;
	dentry->d_iname[DNAME_INLINE_LEN - 1] = 0;
	if (!name)
		name = &slash_name;
	unsigned char *dname;
	if (name->len > DNAME_INLINE_LEN - 1) {
		auto *p = static_cast<struct external_name *>(
			kmalloc(sizeof(struct external_name) + name->len + 1, GFP_KERNEL_ACCOUNT));
		if (!p) {
			kmem_cache_free(dentry_cache, dentry);
			return nullptr;
		}
		atomic_set(&p->u.count, 1);
		dname = p->name;
	} else {
		dname = dentry->d_iname;
	}
	dentry->d_name.len = name->len;
	dentry->d_name.hash = name->hash;
	memcpy(dname, name->name, name->len);
	dname[name->len] = 0;
	barrier();
	dentry->d_name.name = dname;

	dentry->d_lockref.count = 1;
	dentry->d_flags = 0;
	dentry->d_seq.sequence = 0;
	dentry->d_inode = nullptr;
	dentry->d_parent = dentry;
	dentry->d_sb = sb;
	dentry->d_op = nullptr;
	dentry->d_time = 0;
	dentry->d_fsdata = nullptr;
	INIT_HLIST_NODE(&dentry->d_hash);
	INIT_LIST_HEAD(&dentry->d_lru);
	INIT_LIST_HEAD(&dentry->d_subdirs);
	INIT_LIST_HEAD(&dentry->d_child);
	INIT_HLIST_NODE(&dentry->d_u.d_alias);
	d_set_d_op(dentry, sb->s_d_op);

	if (dentry->d_op && dentry->d_op->d_init && dentry->d_op->d_init(dentry)) {
		if (dname_external(dentry))
			kfree(external_name_of(dentry));
		kmem_cache_free(dentry_cache, dentry);
		return nullptr;
	}
	ovrin::irq_save_guard irq;
	nr_dentry++;
	return dentry;
}

extern "C" void put_external_name(struct external_name *p)
{
	if (atomic_dec_and_test(&p->u.count))
		call_rcu(&p->u.head, free_external_name);
}

extern "C" void dentry_free(struct dentry *dentry)
{
	WARN_ON(!hlist_unhashed(&dentry->d_u.d_alias));
	if (dname_external(dentry)) {
		put_external_name(external_name_of(dentry));
	}
	if (dentry->d_flags & DENTRY_NORCU)
		kmem_cache_free(dentry_cache, dentry);
	else
		call_rcu(&dentry->d_u.d_rcu, free_dentry_rcu);
}

extern "C" void d_update_parent_watch(struct dentry *dentry)
{
	struct inode *dir = dentry->d_parent->d_inode;
	bool watched = dir && (dir->i_fsnotify_mask & FSN_EVENT_ON_CHILD) && (dir->i_fsnotify_mask & FSN_POSS_ON_CHILD);
	if (IS_ROOT(dentry) || !watched)
		dentry->d_flags &= ~DENTRY_PARENT_WATCHED;
	else
		dentry->d_flags |= DENTRY_PARENT_WATCHED;
}

extern "C" struct dentry *d_alloc(struct dentry *parent, const struct qstr *name)
{
	struct dentry *dentry = __d_alloc(parent->d_sb, name);
	if (!dentry)
		return nullptr;
	dentry->d_parent = dget(parent);
	list_add(&dentry->d_child, &parent->d_subdirs);
	return dentry;
}

extern "C" struct dentry *d_alloc_anon(struct super_block *sb)
{
	return __d_alloc(sb, nullptr);
}

extern "C" struct dentry *d_alloc_name(struct dentry *parent, const char *name)
{
	struct qstr q;
	q.name = reinterpret_cast<const unsigned char *>(name);
	q.hash_len = hashlen_string(parent, name);
	return d_alloc(parent, &q);
}

extern "C" struct dentry *d_alloc_pseudo(struct super_block *sb, const struct qstr *name)
{
	struct dentry *dentry = __d_alloc(sb, name);
	if (dentry)
		dentry->d_flags |= DENTRY_NORCU;
	return dentry;
}

extern "C" struct dentry *d_alloc_cursor(struct dentry *parent)
{
	struct dentry *dentry = d_alloc_anon(parent->d_sb);
	if (dentry) {
		dentry->d_flags |= DENTRY_CURSOR;
		dentry->d_parent = dget(parent);
	}
	return dentry;
}

extern "C" struct dentry *d_make_root(struct inode *root_inode)
{
	if (!root_inode)
		return nullptr;
	struct dentry *res = d_alloc_anon(root_inode->i_sb);
	if (res)
		d_instantiate(res, root_inode);
	else
		iput(root_inode);
	return res;
}

extern "C" void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op)
{
	WARN_ON_ONCE(dentry->d_op);
	WARN_ON_ONCE(dentry->d_flags & (DENTRY_OP_HASH | DENTRY_OP_COMPARE | DENTRY_OP_REVALIDATE |
					DENTRY_OP_WEAK_REVALIDATE | DENTRY_OP_DELETE | DENTRY_OP_REAL));
	dentry->d_op = op;
	if (!op)
		return;
	if (op->d_hash)
		dentry->d_flags |= DENTRY_OP_HASH;
	if (op->d_compare)
		dentry->d_flags |= DENTRY_OP_COMPARE;
	if (op->d_revalidate)
		dentry->d_flags |= DENTRY_OP_REVALIDATE;
	if (op->d_weak_revalidate)
		dentry->d_flags |= DENTRY_OP_WEAK_REVALIDATE;
	if (op->d_delete)
		dentry->d_flags |= DENTRY_OP_DELETE;
	if (op->d_prune)
		dentry->d_flags |= DENTRY_OP_PRUNE;
	if (op->d_real)
		dentry->d_flags |= DENTRY_OP_REAL;
}

extern "C" void d_set_fallthru(struct dentry *dentry)
{
	dentry->d_flags |= DENTRY_FALLTHRU;
}

extern "C" void d_instantiate(struct dentry *entry, struct inode *inode)
{
	BUG_ON(!hlist_unhashed(&entry->d_u.d_alias));
	if (inode) {
		security_d_instantiate(entry, inode);
		__d_instantiate(entry, inode);
	}
}

extern "C" void d_instantiate_new(struct dentry *entry, struct inode *inode)
{
	BUG_ON(!hlist_unhashed(&entry->d_u.d_alias));
	BUG_ON(!inode);
	security_d_instantiate(entry, inode);
	__d_instantiate(entry, inode);
	WARN_ON(!(inode->i_state & I_NEW));
	inode->i_state &= ~(I_NEW | I_IN_CREATION);
	inode_wake_new(inode);
}

extern "C" unsigned int start_dir_add(struct inode *dir)
{
	for (;;) {
		unsigned int n = READ_ONCE(dir->i_dir_seq);
		if (!(n & 1)) {
			dir->i_dir_seq = n + 1;
			return n;
		}
		barrier();
	}
}

extern "C" void __d_add(struct dentry *dentry, struct inode *inode)
{
	struct inode *dir = nullptr;
	unsigned int n = 0;
	if (d_in_lookup(dentry)) {
		dir = dentry->d_parent->d_inode;
		n = start_dir_add(dir);
		__d_lookup_done(dentry);
	}
	if (inode) {
		unsigned int add_flags = d_flags_for_inode(inode);
		hlist_add_head(&dentry->d_u.d_alias, &inode->i_dentry);
		write_seqcount_begin(&dentry->d_seq);
		__d_set_inode_and_type(dentry, inode, add_flags);
		write_seqcount_end(&dentry->d_seq);
		d_update_parent_watch(dentry);
	}
	__d_rehash(dentry);
	if (dir)
		dir->i_dir_seq = n + 2;
}

extern "C" void d_add(struct dentry *entry, struct inode *inode)
{
	if (inode)
		security_d_instantiate(entry, inode);
	__d_add(entry, inode);
}

extern "C" struct dentry *d_instantiate_anon(struct dentry *root, struct inode *inode)
{
	return __d_instantiate_anon(root, inode, true);
}

extern "C" struct dentry *d_obtain_alias(struct inode *inode)
{
	return __d_obtain_alias(inode, true);
}

extern "C" struct dentry *d_obtain_root(struct inode *inode)
{
	return __d_obtain_alias(inode, false);
}

extern "C" void d_tmpfile(struct dentry *dentry, struct inode *inode)
{
	drop_nlink(inode);
	inode->i_state |= I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES;
	BUG_ON(dentry->d_name.name != dentry->d_iname || !hlist_unhashed(&dentry->d_u.d_alias) || !d_unlinked(dentry));
	dentry->d_name.len = u32(snprintf(reinterpret_cast<char *>(dentry->d_iname), DNAME_INLINE_LEN, "#%llu",
					  static_cast<unsigned long long>(inode->i_ino)));
	d_instantiate(dentry, inode);
}

extern "C" void __d_rehash(struct dentry *entry)
{
	hlist_add_head(&entry->d_hash, d_hash(entry->d_name.hash));
}

extern "C" void d_rehash(struct dentry *entry)
{
	__d_rehash(entry);
}

extern "C" void __d_drop(struct dentry *dentry)
{
	if (d_unhashed(dentry))
		return;
	__hlist_del(&dentry->d_hash);
	dentry->d_hash.pprev = nullptr;
	// Every lock-free reader holding an older count fails its re-check.
	dentry->d_seq.sequence += 2;
}

extern "C" void d_drop(struct dentry *dentry)
{
	__d_drop(dentry);
}

extern "C" void dentry_unlink_inode(struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;
	write_seqcount_begin(&dentry->d_seq);
	__d_set_inode_and_type(dentry, nullptr, DENTRY_TYPE_MISS);
	if ((dentry->d_flags & (DENTRY_LRU_LIST | DENTRY_SHRINK_LIST)) == DENTRY_LRU_LIST) {
		ovrin::irq_save_guard irq;
		nr_dentry_negative++;
	}
	hlist_del_init(&dentry->d_u.d_alias);
	write_seqcount_end(&dentry->d_seq);
	if (!inode->i_nlink) {
		if (fsnotify_sb_has_watchers(inode->i_sb))
			fsnotify_inode(inode, S_ISDIR(inode->i_mode) ? FSN_DELETE_SELF | FSN_ISDIR : FSN_DELETE_SELF);
		__fsnotify_inode_delete(inode);
	}
	if (dentry->d_op && dentry->d_op->d_iput)
		dentry->d_op->d_iput(dentry, inode);
	else
		iput(inode);
}

extern "C" void d_delete(struct dentry *dentry)
{
	if (dentry->d_lockref.count == 1) {
		dentry->d_flags &= ~DENTRY_CANT_MOUNT;
		if (dentry->d_inode)
			dentry_unlink_inode(dentry);
	} else {
		__d_drop(dentry);
	}
}

extern "C" struct dentry *d_find_any_alias(struct inode *inode)
{
	return __d_find_any_alias(inode);
}

extern "C" struct dentry *d_find_alias(struct inode *inode)
{
	if (hlist_empty(&inode->i_dentry))
		return nullptr;
	if (S_ISDIR(inode->i_mode))
		return __d_find_any_alias(inode);
	struct dentry *alias;
	hlist_for_each_entry(alias, &inode->i_dentry, d_u.d_alias) {
		if (!d_unhashed(alias))
			return dget(alias);
	}
	return nullptr;
}

extern "C" void d_mark_dontcache(struct inode *inode)
{
	struct dentry *de;
	hlist_for_each_entry(de, &inode->i_dentry, d_u.d_alias)
		de->d_flags |= DENTRY_DONTCACHE;
	inode->i_state |= I_DROP_UNUSED;
}

extern "C" void take_dentry_name_snapshot(struct name_snapshot *name, struct dentry *dentry)
{
	if (dname_external(dentry)) {
		atomic_inc(&external_name_of(dentry)->u.count);
		name->name = dentry->d_name;
	} else {
		memcpy(name->inline_name, dentry->d_iname, dentry->d_name.len + 1);
		name->name = dentry->d_name;
		name->name.name = name->inline_name;
	}
}

extern "C" void release_dentry_name_snapshot(struct name_snapshot *name)
{
	if (name->name.name == name->inline_name)
		return;
	put_external_name(container_of(const_cast<unsigned char *>(name->name.name), struct external_name, name[0]));
}

extern "C" struct dentry *dget_parent(struct dentry *dentry)
{
	unsigned int seq = raw_read_seqcount(&dentry->d_seq) & ~1U;
	struct dentry *ret = READ_ONCE(dentry->d_parent);
	if (ret->d_lockref.count > 0) {
		ret->d_lockref.count++;
		if (seq == dentry->d_seq.sequence)
			return ret;
		dput(ret);
	}
	ret = dentry->d_parent;
	BUG_ON(ret->d_lockref.count <= 0);
	ret->d_lockref.count++;
	return ret;
}

extern "C" void vfs_caches_init_early(void)
{
	for (auto &head : in_lookup_hashtable)
		INIT_HLIST_HEAD(&head);
	if (!dentry_hashtable)
		dentry_hashtable = static_cast<struct hlist_head *>(
			alloc_large_system_hash("Dentry cache", sizeof(struct hlist_head), dhash_entries, 13,
						HASHF_EARLY | HASHF_ZERO, &d_hash_shift, nullptr, 0, 0));
	d_hash_shift = 32 - d_hash_shift;
	inode_init_early();
}

extern "C" void vfs_caches_init(void)
{
	// Images that start without the early step size the tables now.
	if (!dentry_hashtable) {
		dentry_hashtable = static_cast<struct hlist_head *>(
			alloc_large_system_hash("Dentry cache", sizeof(struct hlist_head), dhash_entries, 13,
						HASHF_ZERO, &d_hash_shift, nullptr, 0, 0));
		d_hash_shift = 32 - d_hash_shift;
	}
	names_cachep = kmem_cache_create_usercopy("names_cache", PATH_MAX, 0,
						  SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_NO_INIT_ON_ALLOC, 0, PATH_MAX,
						  nullptr);
	dentry_cache = kmem_cache_create_usercopy("dentry", sizeof(struct dentry), 8, SLAB_RECLAIM_ACCOUNT | SLAB_PANIC,
						  offsetof(struct dentry, d_iname), DNAME_INLINE_LEN, nullptr);
	inode_init();
	files_init();
	files_maxfiles_init();
	mnt_init();
	bdev_cache_init();
	chrdev_init();
}
