// Directory entries: the name cache of the file namespace.
//
// A dentry binds one name in one parent directory to an inode (positive)
// or to nothing (negative).  Names are looked up in one global hash;
// d_seq, rename_lock and a directory's i_dir_seq are real sequence counts
// that lock-free readers validate against, while the per-dentry lock is
// empty on this uniprocessor build.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/lockref.h>
#include <ovrin/rcupdate.h>
#include <ovrin/seqlock.h>
#include <ovrin/types.h>

struct inode;
struct super_block;
struct vfsmount;
struct dentry;
struct path;
struct wait_queue_head;

struct qstr {
	union {
		struct {
			u32 hash;
			u32 len;
		};
		u64 hash_len;
	};
	const unsigned char *name;
};

#define QSTR_INIT(n, l)                                \
	{                                              \
		{{0, (l)}}, (const unsigned char *)(n) \
	}
#define hashlen_hash(hashlen) ((u32)(hashlen))
#define hashlen_len(hashlen) ((u32)((hashlen) >> 32))
#define hashlen_create(hash, len) ((u64)(len) << 32 | (u32)(hash))

// Inline names hold 39 bytes and a NUL; longer ones live in an
// external_name shared by snapshots and moves.
#define DNAME_INLINE_LEN 40

// Dentry flags.
#define DENTRY_OP_HASH 0x1U
#define DENTRY_OP_COMPARE 0x2U
#define DENTRY_OP_REVALIDATE 0x4U
#define DENTRY_OP_DELETE 0x8U
#define DENTRY_OP_PRUNE 0x10U
#define DENTRY_DISCONNECTED 0x20U
#define DENTRY_REFERENCED 0x40U
#define DENTRY_DONTCACHE 0x80U
#define DENTRY_CANT_MOUNT 0x100U
#define DENTRY_GENOCIDE 0x200U
#define DENTRY_SHRINK_LIST 0x400U
#define DENTRY_OP_WEAK_REVALIDATE 0x800U
// A network file system renamed the entry away while it was still open.
#define DENTRY_SILLY_RENAMED 0x1000U
#define DENTRY_PARENT_WATCHED 0x4000U
#define DENTRY_KILLED 0x8000U
#define DENTRY_MOUNTED 0x10000U
#define DENTRY_NEED_AUTOMOUNT 0x20000U
#define DENTRY_MANAGE_TRANSIT 0x40000U
#define DENTRY_LRU_LIST 0x80000U
#define DENTRY_TYPE_MASK 0x700000U
#define DENTRY_TYPE_MISS 0x000000U
#define DENTRY_TYPE_DIRECTORY 0x200000U
#define DENTRY_TYPE_AUTODIR 0x300000U
#define DENTRY_TYPE_REGULAR 0x400000U
#define DENTRY_TYPE_SPECIAL 0x500000U
#define DENTRY_TYPE_SYMLINK 0x600000U
#define DENTRY_MAY_FREE 0x800000U
#define DENTRY_FALLTHRU 0x1000000U
#define DENTRY_OP_REAL 0x4000000U
#define DENTRY_PAR_LOOKUP 0x10000000U
#define DENTRY_CURSOR 0x20000000U
#define DENTRY_NORCU 0x40000000U

// Lookup flags a revalidation sees: the walk holds no references.
#define LOOKUP_RCU 0x0040U

struct dentry_operations {
	int (*d_revalidate)(struct dentry *dentry, unsigned int flags);
	int (*d_weak_revalidate)(struct dentry *dentry, unsigned int flags);
	int (*d_hash)(const struct dentry *dir, struct qstr *name);
	int (*d_compare)(const struct dentry *dentry, unsigned int len, const char *str, const struct qstr *name);
	int (*d_delete)(const struct dentry *dentry);
	int (*d_init)(struct dentry *dentry);
	void (*d_release)(struct dentry *dentry);
	void (*d_prune)(struct dentry *dentry);
	void (*d_iput)(struct dentry *dentry, struct inode *inode);
	char *(*d_dname)(struct dentry *dentry, char *buf, int buflen);
	struct vfsmount *(*d_automount)(struct path *path);
	int (*d_manage)(const struct path *path, bool rcu);
	struct dentry *(*d_real)(struct dentry *dentry, const struct inode *inode);
};

struct dentry {
	unsigned int d_flags;
	seqcount_t d_seq;
	struct hlist_node d_hash;
	struct dentry *d_parent; // the root is its own parent
	struct qstr d_name;
	struct inode *d_inode;
	unsigned char d_iname[DNAME_INLINE_LEN];
	struct lockref d_lockref;
	const struct dentry_operations *d_op;
	struct super_block *d_sb;
	unsigned long d_time;
	void *d_fsdata;
	union {
		struct list_head d_lru;
		struct wait_queue_head *d_wait;
	};
	struct list_head d_child;
	struct list_head d_subdirs;
	union {
		struct hlist_node d_alias;
		struct hlist_node d_in_lookup_hash;
		struct rcu_head d_rcu;
	} d_u;
};

struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};

// A stable copy of a dentry's name for a reader that drops its locks.
struct name_snapshot {
	struct qstr name;
	unsigned char inline_name[DNAME_INLINE_LEN];
};

inline struct inode *d_inode(const struct dentry *dentry)
{
	return dentry->d_inode;
}

inline unsigned int __d_entry_type(const struct dentry *dentry)
{
	return dentry->d_flags & DENTRY_TYPE_MASK;
}

inline bool d_is_negative(const struct dentry *dentry)
{
	return __d_entry_type(dentry) == DENTRY_TYPE_MISS;
}

inline bool d_is_dir(const struct dentry *dentry)
{
	return __d_entry_type(dentry) == DENTRY_TYPE_DIRECTORY || __d_entry_type(dentry) == DENTRY_TYPE_AUTODIR;
}

inline bool d_is_symlink(const struct dentry *dentry)
{
	return __d_entry_type(dentry) == DENTRY_TYPE_SYMLINK;
}

inline bool d_really_is_negative(const struct dentry *dentry)
{
	return dentry->d_inode == nullptr;
}

inline bool d_really_is_positive(const struct dentry *dentry)
{
	return dentry->d_inode != nullptr;
}

inline bool IS_ROOT(const struct dentry *dentry)
{
	return dentry == dentry->d_parent;
}

inline bool d_unhashed(const struct dentry *dentry)
{
	return hlist_unhashed(&dentry->d_hash);
}

// Unhashed but still part of the tree: the name was removed.
inline bool d_unlinked(const struct dentry *dentry)
{
	return d_unhashed(dentry) && !IS_ROOT(dentry);
}

inline bool d_mountpoint(const struct dentry *dentry)
{
	return dentry->d_flags & DENTRY_MOUNTED;
}

inline bool d_in_lookup(const struct dentry *dentry)
{
	return dentry->d_flags & DENTRY_PAR_LOOKUP;
}

inline unsigned int d_count(const struct dentry *dentry)
{
	return unsigned(dentry->d_lockref.count);
}

inline struct dentry *dget_dlock(struct dentry *dentry)
{
	if (dentry)
		dentry->d_lockref.count++;
	return dentry;
}

inline struct dentry *dget(struct dentry *dentry)
{
	return dget_dlock(dentry);
}

inline void dont_mount(struct dentry *dentry)
{
	dentry->d_flags |= DENTRY_CANT_MOUNT;
}

__BEGIN_DECLS
extern const struct qstr slash_name;
extern const struct qstr empty_name;
// Sequence lock of tree changes (moves, exchanges, splices, mount marks).
extern seqcount_t rename_lock;
extern long nr_dentry, nr_dentry_unused, nr_dentry_negative;

void dput(struct dentry *dentry);
// The parent with a reference.
struct dentry *dget_parent(struct dentry *dentry);

// Allocation: unhashed, negative, count 1; NULL without memory.
struct dentry *d_alloc(struct dentry *parent, const struct qstr *name);
struct dentry *d_alloc_anon(struct super_block *sb);
struct dentry *d_alloc_name(struct dentry *parent, const char *name);
struct dentry *d_alloc_pseudo(struct super_block *sb, const struct qstr *name);
struct dentry *d_alloc_cursor(struct dentry *parent);
// The root dentry of a new superblock over its root inode (the inode's
// reference goes to it; on failure it is dropped).  NULL without memory.
struct dentry *d_make_root(struct inode *root_inode);
void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op);
void d_set_fallthru(struct dentry *dentry);

// Binding inodes.
void d_instantiate(struct dentry *dentry, struct inode *inode);
void d_instantiate_new(struct dentry *dentry, struct inode *inode);
void d_add(struct dentry *dentry, struct inode *inode);
struct dentry *d_instantiate_anon(struct dentry *root, struct inode *inode);
// A dentry for an inode found by a file handle; -ESTALE for NULL.
struct dentry *d_obtain_alias(struct inode *inode);
struct dentry *d_obtain_root(struct inode *inode);
void d_tmpfile(struct dentry *dentry, struct inode *inode);
void d_rehash(struct dentry *dentry);
void __d_drop(struct dentry *dentry);
void d_drop(struct dentry *dentry);
void d_delete(struct dentry *dentry);
// Any dentry of the inode, with a reference, or NULL.
struct dentry *d_find_any_alias(struct inode *inode);
struct dentry *d_find_alias(struct inode *inode);
void d_mark_dontcache(struct inode *inode);
void take_dentry_name_snapshot(struct name_snapshot *name, struct dentry *dentry);
void release_dentry_name_snapshot(struct name_snapshot *name);

// Lookups and tree changes.
// Joins a looked-up dentry to its inode (NULL leaves it negative); a
// directory keeps one dentry, so its existing alias may come back instead.
struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry);
struct dentry *d_add_ci(struct dentry *dentry, struct inode *inode, struct qstr *name);
struct dentry *d_exact_alias(struct dentry *entry, struct inode *inode);
struct dentry *__d_lookup_rcu(const struct dentry *parent, const struct qstr *name, unsigned int *seqp);
struct dentry *__d_lookup(const struct dentry *parent, const struct qstr *name);
struct dentry *d_lookup(const struct dentry *parent, const struct qstr *name);
struct dentry *d_hash_and_lookup(struct dentry *dir, struct qstr *name);
struct dentry *d_alloc_parallel(struct dentry *parent, const struct qstr *name, struct wait_queue_head *wq);
void __d_lookup_done(struct dentry *dentry);
void d_move(struct dentry *dentry, struct dentry *target);
void d_exchange(struct dentry *dentry1, struct dentry *dentry2);
struct dentry *d_ancestor(struct dentry *p1, struct dentry *p2);
bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry);
int d_set_mounted(struct dentry *dentry);

// Unused dentries: the superblock's LRU and its reclaim.
long prune_dcache_sb(struct super_block *sb, unsigned long nr_to_scan);
void shrink_dcache_sb(struct super_block *sb);
void shrink_dcache_parent(struct dentry *parent);
void shrink_dcache_for_umount(struct super_block *sb);
// Drops one reference; a dentry that would die goes on the caller's
// shrink list instead, for shrink_dentry_list to kill.
void dput_to_list(struct dentry *dentry, struct list_head *list);
void shrink_dentry_list(struct list_head *list);
// Kills every unused alias of the inode.
void d_prune_aliases(struct inode *inode);

// fs.dentry-state: counts raised to 0 when negative, age limit 45.
struct dentry_stat_t {
	long nr_dentry;
	long nr_unused;
	long age_limit;
	long want_pages;
	long nr_negative;
	long dummy;
};
extern struct dentry_stat_t dentry_stat;
// vm.vfs_cache_pressure: the cache shrinkers report value/100 of what
// they hold (100 by default, 0 reports nothing).
extern int sysctl_vfs_cache_pressure;
struct ctl_table;
int proc_nr_dentry(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
void d_invalidate(struct dentry *dentry);
void d_genocide(struct dentry *parent);
// 1 when something below the path's dentry is a live mount point of the
// path's mount, else 0.
int path_has_submounts(const struct path *parent);

// Name look-ups of the path walk.
void path_get(const struct path *path);
void path_put(const struct path *path);
// An existing positive child of that name, referenced, or an error pointer.
struct dentry *lookup_positive_unlocked(const char *name, struct dentry *base, int len);
struct dentry *lookup_one_len(const char *name, struct dentry *base, int len);
struct dentry *lookup_one_len_unlocked(const char *name, struct dentry *base, int len);
// The salted name hash and the hash with the length of a NUL-ended name.
unsigned int full_name_hash(const void *salt, const char *name, unsigned int len);
u64 hashlen_string(const void *salt, const char *name);

// Paths as text, written at the end of buf; a pointer into buf or an error
// pointer (-ENAMETOOLONG when it does not fit).  d_path: from the caller's
// root, " (deleted)" after an unlinked one; __d_path: from root, NULL when
// the path is not below it; d_absolute_path: from the top of its mount
// tree (-EINVAL for a detached or escaped one); dentry_path_raw: inside the
// file system, and dentry_path with "//deleted" after an unlinked one.
char *d_path(const struct path *path, char *buf, int buflen);
char *__d_path(const struct path *path, const struct path *root, char *buf, int buflen);
char *d_absolute_path(const struct path *path, char *buf, int buflen);
char *dentry_path_raw(const struct dentry *dentry, char *buf, int buflen);
char *dentry_path(const struct dentry *dentry, char *buf, int buflen);
// Synthetic names for the d_dname of never-mounted file systems.
char *dynamic_dname(struct dentry *dentry, char *buffer, int buflen, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));
char *simple_dname(struct dentry *dentry, char *buffer, int buflen);
__END_DECLS

namespace ovrin {

// Owns the references of a path a look-up filled in (its mount and its
// dentry) and drops them with path_put when the holder goes out of scope.
class [[nodiscard]] path_ref {
public:
	explicit path_ref(const struct path &path) : path_(path) {}
	~path_ref() { path_put(&path_); }
	path_ref(const path_ref &) = delete;
	path_ref &operator=(const path_ref &) = delete;
	struct path *get() { return &path_; }

private:
	struct path path_;
};

} // namespace ovrin
