// What the dentry cache, the inode cache, superblocks and mounts share
// among themselves and nobody else needs.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/dcache.h>
#include <ovrin/fs.h>
#include <ovrin/list.h>
#include <ovrin/rcupdate.h>

#define IN_LOOKUP_SHIFT 10
#ifndef PATH_MAX
#define PATH_MAX 4096
#endif

// A name too long for d_iname, shared by reference.
struct external_name {
	union {
		atomic_t count;
		struct rcu_head head;
	} u;
	unsigned char name[];
};

inline struct external_name *external_name_of(const struct dentry *dentry)
{
	return container_of(const_cast<unsigned char *>(dentry->d_name.name), struct external_name, name[0]);
}

inline bool dname_external(const struct dentry *dentry)
{
	return dentry->d_name.name != dentry->d_iname;
}

__BEGIN_DECLS
extern struct hlist_head *dentry_hashtable;
extern unsigned int d_hash_shift;
extern struct hlist_head in_lookup_hashtable[1 << IN_LOOKUP_SHIFT];
extern struct kmem_cache *names_cachep;

struct dentry *__d_alloc(struct super_block *sb, const struct qstr *name);
void dentry_free(struct dentry *dentry);
void put_external_name(struct external_name *p);
void d_update_parent_watch(struct dentry *dentry);
unsigned int start_dir_add(struct inode *dir);
void __d_add(struct dentry *dentry, struct inode *inode);
void __d_rehash(struct dentry *entry);
void dentry_unlink_inode(struct dentry *dentry);
// Kills an unused dentry; its parent (whose reference it dropped) or NULL.
struct dentry *__dentry_kill(struct dentry *dentry);
void d_lru_del(struct dentry *dentry);

// What a subtree walk's callback tells it: go on (into this dentry's
// children), stop, go on but do not restart after a rename, or leave this
// dentry's children out.
enum d_walk_ret {
	D_WALK_CONTINUE,
	D_WALK_QUIT,
	D_WALK_NORETRY,
	D_WALK_SKIP,
};
// Depth first over start and everything below it, in list order.  A rename
// during the walk (the callback may sleep) restarts it once, then with
// restarts off.
void d_walk(struct dentry *start, void *data, enum d_walk_ret (*enter)(void *data, struct dentry *dentry));

// Inode cache start-up and the wake-up of the waiters for a new inode.
void inode_init_early(void);
void inode_init(void);
void inode_wake_new(struct inode *inode);
// Frees an evicted (or never used) inode after a grace period.
void destroy_inode(struct inode *inode);
__END_DECLS

inline struct hlist_head *d_hash(unsigned int hash)
{
	return dentry_hashtable + (hash >> d_hash_shift);
}
