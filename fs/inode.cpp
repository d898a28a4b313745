// The inode cache: allocation and initialisation, the inode hash, lookups
// with the new-inode protocol (one inode per file however many callers
// race to read it), references, link counts and inode numbers.
//
// Lookup-or-create paths allocate outside any search and search again
// afterwards, so a racing creator wins and the loser destroys its copy.
#include "dcache_internal.h"

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/filelock.h>
#include <ovrin/fs.h>
#include <ovrin/fsnotify_backend.h>
#include <ovrin/init.h>
#include <ovrin/posix_acl.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/wait.h>
#include <ovrin/wait_bit.h>
#include <ovrin/sysctl.h>

extern "C" {
constinit long nr_inodes = 0;
constinit long nr_unused = 0;
constinit struct kmem_cache *inode_cachep = nullptr;
}

namespace {

constinit struct hlist_head *inode_hashtable = nullptr;
constinit unsigned int i_hash_shift = 0;
constinit unsigned int i_hash_mask = 0;
constinit unsigned long ihash_entries = 0;
constinit unsigned int last_ino = 0;
constinit unsigned long iunique_counter = 0;

int set_ihash_entries(char *str)
{
	if (!str)
		return 0;
	ihash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("ihash_entries=", set_ihash_entries);

int no_open(struct inode *, struct file *)
{
	return -ENXIO;
}

constinit const struct inode_operations empty_iops = {};
constinit const struct file_operations no_open_fops = {.open = no_open};

void init_once(void *foo)
{
	inode_init_once(static_cast<struct inode *>(foo));
}

struct hlist_head *inode_hash(struct super_block *sb, unsigned long hashval)
{
	u32 s = u32(reinterpret_cast<uintptr_t>(sb));
	u32 h = u32(hashval);
	u32 tmp = (h * s) ^ ((0x61C88647U + h) >> 5);
	tmp = tmp ^ ((tmp ^ 0x61C88647U) >> i_hash_shift);
	return inode_hashtable + (tmp & i_hash_mask);
}

void inode_wait_bit3(struct inode *inode)
{
	struct wait_queue_head *wq = bit_waitqueue(&inode->i_state, 3);
	DEFINE_WAIT(wait);
	prepare_to_wait(wq, &wait, TASK_UNINTERRUPTIBLE);
	schedule();
	finish_wait(wq, &wait);
}

// Sleeps until the new inode is set up (or given up).
void wait_on_inode(struct inode *inode)
{
	cond_resched();
	if (!(inode->i_state & I_NEW))
		return;
	struct wait_queue_head *wq = bit_waitqueue(&inode->i_state, 3);
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(wq, &wait, TASK_UNINTERRUPTIBLE);
		if (!(inode->i_state & I_NEW))
			break;
		schedule();
	}
	finish_wait(wq, &wait);
}

void __destroy_inode(struct inode *inode)
{
	security_inode_free(inode);
	__fsnotify_inode_delete(inode);
	locks_free_lock_context(inode);
	posix_acl_inode_release(inode);
	if (!inode->i_nlink) {
		WARN_ON(atomic_long_read(&inode->i_sb->s_remove_count) == 0);
		atomic_long_dec(&inode->i_sb->s_remove_count);
	}
	ovrin::irq_save_guard irq;
	nr_inodes--;
}

} // namespace

// An inode that never became visible goes back to its cache at once.
extern "C" void free_inode_nonrcu(struct inode *inode)
{
	kmem_cache_free(inode_cachep, inode);
}

namespace {

void i_callback(struct callback_head *head)
{
	struct inode *inode = container_of(head, struct inode, i_rcu);
	auto free_inode =
		reinterpret_cast<void (*)(struct inode *)>(const_cast<struct file_operations *>(inode->i_fop));
	if (free_inode)
		free_inode(inode);
	else
		kmem_cache_free(inode_cachep, inode);
}

// A lookup found an inode being freed: wait for the end of its eviction.
void __wait_on_freeing_inode(struct inode *inode)
{
	inode_wait_bit3(inode);
}

// The inode of the bucket that match accepts, referenced; waits out one
// being freed and looks again; -ESTALE for one still being created.
template <class Match>
struct inode *find_inode_by(struct hlist_head *head, Match match)
{
repeat:
	struct inode *inode;
	hlist_for_each_entry(inode, head, i_hash) {
		if (!match(inode))
			continue;
		if (inode->i_state & (I_FREEING | I_WILL_FREE)) {
			__wait_on_freeing_inode(inode);
			goto repeat;
		}
		if (unlikely(inode->i_state & I_IN_CREATION))
			return static_cast<struct inode *>(ERR_PTR(-ESTALE));
		__iget(inode);
		return inode;
	}
	return nullptr;
}

struct inode *find_inode(struct super_block *sb, struct hlist_head *head, int (*test)(struct inode *, void *),
			 void *data)
{
	return find_inode_by(head, [&](struct inode *inode) { return inode->i_sb == sb && test(inode, data); });
}

struct inode *find_inode_fast(struct super_block *sb, struct hlist_head *head, unsigned long ino)
{
	return find_inode_by(head, [&](struct inode *inode) { return inode->i_ino == ino && inode->i_sb == sb; });
}

bool inode_unhashed(const struct inode *inode)
{
	return hlist_unhashed(&inode->i_hash);
}

} // namespace

extern "C" void inode_wake_new(struct inode *inode)
{
	wake_up_bit(&inode->i_state, 3);
}

extern "C" void inode_init_once(struct inode *inode)
{
	memset(inode, 0, sizeof(*inode));
	INIT_HLIST_NODE(&inode->i_hash);
	INIT_LIST_HEAD(&inode->i_lru);
	INIT_LIST_HEAD(&inode->i_sb_list);
	INIT_LIST_HEAD(&inode->i_devices);
	INIT_LIST_HEAD(&inode->i_io_list);
	INIT_LIST_HEAD(&inode->i_wb_list);
	address_space_init_once(&inode->i_data);
}

extern "C" int inode_init_always(struct super_block *sb, struct inode *inode)
{
	struct address_space *const mapping = &inode->i_data;
	inode->i_sb = sb;
	inode->i_blkbits = sb->s_blocksize_bits;
	inode->i_flags = 0;
	inode->i_opflags = 0;
	atomic_set(&inode->i_count, 1);
	inode->i_op = &empty_iops;
	inode->i_fop = &no_open_fops;
	inode->i_nlink = 1;
	if (sb->s_xattr)
		inode->i_opflags |= IOPF_XATTR;
	inode->i_uid = {0};
	inode->i_gid = {0};
	inode->i_size = 0;
	inode->i_blocks = 0;
	atomic_set(&inode->i_writecount, 0);
	inode->i_bytes = 0;
	inode->i_generation = 0;
	inode->i_sequence = 0;
	inode->i_dir_seq = 0;
	inode->i_rdev = 0;
	inode->i_cdev = nullptr;
	inode->i_bdev = nullptr;
	inode->i_pipe = nullptr;
	// A reused inode object may still point at a freed in-memory link
	// target of its last life, which readlink would take for this one's.
	inode->i_link = nullptr;
	inode->i_flctx = nullptr;
	inode->i_acl = ACL_NOT_CACHED;
	inode->i_default_acl = ACL_NOT_CACHED;
	inode->dirtied_when = 0;
	init_rwsem(&inode->i_rwsem);
	spin_lock_init(&inode->i_lock);
	atomic64_set(&inode->i_version, 0);
	atomic_set(&inode->i_dio_count, 0);
	mapping->host = inode;
	mapping->flags = 0;
	// The memory may have been another inode's: its writeback error, its
	// file system's operations and private pointer are not this one's.
	mapping->wb_err = 0;
	mapping->a_ops = nullptr;
	mapping->private_data = nullptr;
	mapping->writeback_index = 0;
	atomic_set(&mapping->i_mmap_writable, 0);
	mapping->gfp_mask = GFP_HIGHUSER_MOVABLE;
	inode->i_private = nullptr;
	inode->i_mapping = mapping;
	INIT_HLIST_HEAD(&inode->i_dentry);
	inode->i_fsnotify_mask = 0;
	inode->i_fsnotify_marks = nullptr;
	if (security_inode_alloc(inode))
		return -ENOMEM;
	ovrin::irq_save_guard irq;
	nr_inodes++;
	return 0;
}

extern "C" struct inode *alloc_inode(struct super_block *sb)
{
	const struct super_operations *ops = sb->s_op;
	struct inode *inode;
	if (ops && ops->alloc_inode)
		inode = ops->alloc_inode(sb);
	else
		inode = static_cast<struct inode *>(kmem_cache_alloc(inode_cachep, GFP_KERNEL));
	if (!inode)
		return nullptr;
	if (unlikely(inode_init_always(sb, inode))) {
		if (ops && ops->destroy_inode) {
			ops->destroy_inode(inode);
			if (!ops->free_inode)
				return nullptr;
		}
		if (ops && ops->free_inode)
			ops->free_inode(inode);
		else
			kmem_cache_free(inode_cachep, inode);
		return nullptr;
	}
	return inode;
}

extern "C" void destroy_inode(struct inode *inode)
{
	const struct super_operations *ops = inode->i_sb->s_op;
	BUG_ON(!list_empty(&inode->i_lru));
	__destroy_inode(inode);
	if (ops && ops->destroy_inode) {
		ops->destroy_inode(inode);
		if (!ops->free_inode)
			return;
	}
	inode->i_fop = reinterpret_cast<const struct file_operations *>(ops ? ops->free_inode : nullptr);
	call_rcu(&inode->i_rcu, i_callback);
}

extern "C" struct inode *new_inode_pseudo(struct super_block *sb)
{
	struct inode *inode = alloc_inode(sb);
	if (inode) {
		inode->i_state = 0;
		INIT_LIST_HEAD(&inode->i_sb_list);
	}
	return inode;
}

extern "C" struct inode *new_inode(struct super_block *sb)
{
	struct inode *inode = new_inode_pseudo(sb);
	if (inode)
		inode_sb_list_add(inode);
	return inode;
}

extern "C" void inode_sb_list_add(struct inode *inode)
{
	list_add(&inode->i_sb_list, &inode->i_sb->s_inodes);
}

extern "C" void __insert_inode_hash(struct inode *inode, unsigned long hashval)
{
	hlist_add_head(&inode->i_hash, inode_hash(inode->i_sb, hashval));
}

extern "C" void __remove_inode_hash(struct inode *inode)
{
	if (inode_unhashed(inode))
		return;
	// The forward link stays for lock-free readers walking past it.
	__hlist_del(&inode->i_hash);
	inode->i_hash.pprev = nullptr;
}

extern "C" struct inode *ilookup5_nowait(struct super_block *sb, unsigned long hashval,
					 int (*test)(struct inode *, void *), void *data)
{
	struct inode *inode = find_inode(sb, inode_hash(sb, hashval), test, data);
	return IS_ERR(inode) ? nullptr : inode;
}

extern "C" struct inode *ilookup5(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
				  void *data)
{
	for (;;) {
		struct inode *inode = ilookup5_nowait(sb, hashval, test, data);
		if (!inode)
			return nullptr;
		wait_on_inode(inode);
		if (!inode_unhashed(inode))
			return inode;
		iput(inode);
	}
}

extern "C" struct inode *ilookup(struct super_block *sb, unsigned long ino)
{
	struct hlist_head *head = inode_hash(sb, ino);
	for (;;) {
		struct inode *inode = find_inode_fast(sb, head, ino);
		if (!inode || IS_ERR(inode))
			return nullptr;
		wait_on_inode(inode);
		if (!inode_unhashed(inode))
			return inode;
		iput(inode);
	}
}

extern "C" struct inode *iget_locked(struct super_block *sb, unsigned long ino)
{
	struct hlist_head *head = inode_hash(sb, ino);
again:
	struct inode *inode = find_inode_fast(sb, head, ino);
	if (inode) {
		if (IS_ERR(inode))
			return nullptr;
		wait_on_inode(inode);
		if (unlikely(inode_unhashed(inode))) {
			iput(inode);
			goto again;
		}
		return inode;
	}
	inode = alloc_inode(sb);
	if (!inode)
		return nullptr;
	// The allocation may have slept: someone may have got there first.
	struct inode *old = find_inode_fast(sb, head, ino);
	if (!old) {
		inode->i_ino = ino;
		inode->i_state = I_NEW;
		hlist_add_head(&inode->i_hash, head);
		inode_sb_list_add(inode);
		return inode;
	}
	destroy_inode(inode);
	if (IS_ERR(old))
		return nullptr;
	inode = old;
	wait_on_inode(inode);
	if (unlikely(inode_unhashed(inode))) {
		iput(inode);
		goto again;
	}
	return inode;
}

extern "C" struct inode *inode_insert5(struct inode *inode, unsigned long hashval, int (*test)(struct inode *, void *),
				       int (*set)(struct inode *, void *), void *data)
{
	struct hlist_head *head = inode_hash(inode->i_sb, hashval);
	bool creating = inode->i_state & I_IN_CREATION;
again:
	struct inode *old = find_inode(inode->i_sb, head, test, data);
	if (unlikely(old)) {
		if (IS_ERR(old))
			return nullptr;
		wait_on_inode(old);
		if (unlikely(inode_unhashed(old))) {
			iput(old);
			goto again;
		}
		return old;
	}
	if (set && unlikely(set(inode, data)))
		return nullptr;
	inode->i_state |= I_NEW;
	hlist_add_head(&inode->i_hash, head);
	if (!creating)
		inode_sb_list_add(inode);
	return inode;
}

extern "C" struct inode *iget5_locked(struct super_block *sb, unsigned long hashval,
				      int (*test)(struct inode *, void *), int (*set)(struct inode *, void *),
				      void *data)
{
	struct inode *inode = ilookup5(sb, hashval, test, data);
	if (!inode) {
		struct inode *new_inode = alloc_inode(sb);
		if (new_inode) {
			new_inode->i_state = 0;
			inode = inode_insert5(new_inode, hashval, test, set, data);
			if (unlikely(inode != new_inode))
				destroy_inode(new_inode);
		}
	}
	return inode;
}

extern "C" int insert_inode_locked(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	unsigned long ino = inode->i_ino;
	struct hlist_head *head = inode_hash(sb, ino);
	for (;;) {
		struct inode *old = nullptr;
		hlist_for_each_entry(old, head, i_hash) {
			if (old->i_ino != ino || old->i_sb != sb)
				continue;
			if (old->i_state & (I_FREEING | I_WILL_FREE))
				continue;
			break;
		}
		if (likely(!old)) {
			inode->i_state |= I_NEW | I_IN_CREATION;
			hlist_add_head(&inode->i_hash, head);
			return 0;
		}
		if (unlikely(old->i_state & I_IN_CREATION))
			return -EBUSY;
		__iget(old);
		wait_on_inode(old);
		if (unlikely(!inode_unhashed(old))) {
			iput(old);
			return -EBUSY;
		}
		iput(old);
	}
}

extern "C" int insert_inode_locked4(struct inode *inode, unsigned long hashval, int (*test)(struct inode *, void *),
				    void *data)
{
	inode->i_state |= I_IN_CREATION;
	struct inode *old = inode_insert5(inode, hashval, test, nullptr, data);
	if (old != inode) {
		iput(old);
		return -EBUSY;
	}
	return 0;
}

extern "C" void unlock_new_inode(struct inode *inode)
{
	WARN_ON(!(inode->i_state & I_NEW));
	inode->i_state &= ~(I_NEW | I_IN_CREATION);
	inode_wake_new(inode);
}

extern "C" void discard_new_inode(struct inode *inode)
{
	WARN_ON(!(inode->i_state & I_NEW));
	inode->i_state &= ~I_NEW;
	inode_wake_new(inode);
	iput(inode);
}

extern "C" void iget_failed(struct inode *inode)
{
	make_bad_inode(inode);
	unlock_new_inode(inode);
	iput(inode);
}

extern "C" struct inode *find_inode_nowait(struct super_block *sb, unsigned long hashval,
					   int (*match)(struct inode *, unsigned long, void *), void *data)
{
	struct inode *inode;
	hlist_for_each_entry(inode, inode_hash(sb, hashval), i_hash) {
		if (inode->i_sb != sb)
			continue;
		int mval = match(inode, hashval, data);
		if (mval == 0)
			continue;
		return mval == 1 ? inode : nullptr;
	}
	return nullptr;
}

extern "C" struct inode *find_inode_rcu(struct super_block *sb, unsigned long hashval,
					int (*test)(struct inode *, void *), void *data)
{
	struct inode *inode;
	hlist_for_each_entry(inode, inode_hash(sb, hashval), i_hash) {
		if (inode->i_sb == sb && !(READ_ONCE(inode->i_state) & (I_FREEING | I_WILL_FREE)) && test(inode, data))
			return inode;
	}
	return nullptr;
}

extern "C" struct inode *find_inode_by_ino_rcu(struct super_block *sb, unsigned long ino)
{
	struct inode *inode;
	hlist_for_each_entry(inode, inode_hash(sb, ino), i_hash) {
		if (inode->i_ino == ino && inode->i_sb == sb &&
		    !(READ_ONCE(inode->i_state) & (I_FREEING | I_WILL_FREE)))
			return inode;
	}
	return nullptr;
}

extern "C" void __iget(struct inode *inode)
{
	ovrin::irq_save_guard irq;
	atomic_inc(&inode->i_count);
}

extern "C" void ihold(struct inode *inode)
{
	ovrin::irq_save_guard irq;
	WARN_ON(atomic_inc_return(&inode->i_count) < 2);
}

extern "C" struct inode *igrab(struct inode *inode)
{
	if (inode->i_state & (I_FREEING | I_WILL_FREE))
		return nullptr;
	__iget(inode);
	return inode;
}

extern "C" void inc_nlink(struct inode *inode)
{
	if (unlikely(inode->i_nlink == 0)) {
		WARN_ON(!(inode->i_state & I_TMPFILE_LINKABLE));
		atomic_long_dec(&inode->i_sb->s_remove_count);
	}
	inode->i_nlink++;
}

extern "C" void drop_nlink(struct inode *inode)
{
	WARN_ON(inode->i_nlink == 0);
	inode->i_nlink--;
	if (!inode->i_nlink)
		atomic_long_inc(&inode->i_sb->s_remove_count);
}

extern "C" void clear_nlink(struct inode *inode)
{
	if (inode->i_nlink) {
		inode->i_nlink = 0;
		atomic_long_inc(&inode->i_sb->s_remove_count);
	}
}

extern "C" void set_nlink(struct inode *inode, unsigned int nlink)
{
	if (!nlink) {
		clear_nlink(inode);
		return;
	}
	if (inode->i_nlink == 0)
		atomic_long_dec(&inode->i_sb->s_remove_count);
	inode->i_nlink = nlink;
}

extern "C" unsigned int get_next_ino(void)
{
	unsigned int res = last_ino + 1;
	if (unlikely(!res))
		res++;
	last_ino = res;
	return res;
}

extern "C" unsigned long iunique(struct super_block *sb, unsigned long max_reserved)
{
	for (;;) {
		if (iunique_counter <= max_reserved)
			iunique_counter = max_reserved + 1;
		unsigned long res = iunique_counter++;
		bool used = false;
		struct inode *inode;
		hlist_for_each_entry(inode, inode_hash(sb, res), i_hash) {
			if (inode->i_ino == res && inode->i_sb == sb) {
				used = true;
				break;
			}
		}
		if (!used)
			return res;
	}
}

extern "C" void inode_init_early(void)
{
	inode_hashtable = static_cast<struct hlist_head *>(
		alloc_large_system_hash("Inode-cache", sizeof(struct hlist_head), ihash_entries, 14,
					HASHF_EARLY | HASHF_ZERO, &i_hash_shift, &i_hash_mask, 0, 0));
}

extern "C" void inode_init(void)
{
	inode_cachep =
		kmem_cache_create("inode_cache", sizeof(struct inode), 0, SLAB_RECLAIM_ACCOUNT | SLAB_PANIC, init_once);
	if (!inode_hashtable)
		inode_hashtable = static_cast<struct hlist_head *>(
			alloc_large_system_hash("Inode-cache", sizeof(struct hlist_head), ihash_entries, 14, HASHF_ZERO,
						&i_hash_shift, &i_hash_mask, 0, 0));
}

// What "inode-nr" and "inode-state" read: the inodes in memory, the unused
// ones, then five words kept for compatibility.
constinit struct inodes_stat_t inodes_stat = {};

extern "C" __cold int proc_nr_inodes(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	inodes_stat.nr_inodes = nr_inodes < 0 ? 0 : nr_inodes;
	inodes_stat.nr_unused = nr_unused < 0 ? 0 : nr_unused;
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}
