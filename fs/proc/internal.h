// The /proc entry record and what the parts of proc share about it.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/fs.h>
#include <ovrin/list.h>
#include <ovrin/proc_fs.h>
#include <ovrin/rbtree.h>
#include <ovrin/refcount.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

struct completion;
struct seq_operations;
struct kmem_cache;

// The entry's proc_ops has a proc_read_iter slot; it decides which file
// operations the entry's inodes get.
#define PROC_ENTRY_proc_read_iter 2U
// Defined, never set: there is no compatibility ioctl slot.
#define PROC_ENTRY_proc_compat_ioctl 4U

// Names up to this length (with the terminator) live inside the record.
#define PDE_INLINE_NAME 24

// One node of the /proc entry tree.  Fields are in the declared order but
// for size, moved up so that the record and its inline name fill exactly
// one 128-byte object.
struct proc_dir_entry {
	// Callers inside the entry's callbacks; negative (biased) once removal
	// has begun.
	atomic_t in_use;
	// 1 for the tree, 1 per inode built from it, 1 per listing step.
	refcount_t refcnt;
	// Open files whose release is still owed.
	struct list_head pde_openers;
	spinlock_t pde_unload_lock;
	struct completion *pde_unload_completion;
	const struct inode_operations *proc_iops;
	union {
		const struct proc_ops *proc_ops;
		const struct file_operations *proc_dir_ops;
	};
	const struct dentry_operations *proc_dops;
	union {
		const struct seq_operations *seq_ops;
		int (*single_show)(struct seq_file *, void *);
	};
	proc_write_t write;
	// The creator's data; for a symbolic link its target.
	void *data;
	s64 size;
	unsigned int state_size;
	unsigned int low_ino;
	unsigned int nlink;
	kuid_t uid;
	kgid_t gid;
	struct proc_dir_entry *parent;
	struct rb_root subdir;
	struct rb_node subdir_node;
	char *name;
	umode_t mode;
	u8 flags;
	u8 namelen;
	char inline_name[PDE_INLINE_NAME];
};

#define SIZEOF_PDE 128
static_assert(sizeof(struct proc_dir_entry) == SIZEOF_PDE, "a /proc entry and its inline name fill one object");

// Registered entries get inode numbers from here up: 0xF0000000 plus an
// id of 0..0x0FFFFFFF.
#define PROC_DYNAMIC_FIRST 0xF0000000U

__BEGIN_DECLS
extern struct proc_dir_entry proc_root;
extern struct kmem_cache *proc_dir_entry_cache;

extern const struct inode_operations proc_dir_inode_operations;
extern const struct inode_operations proc_file_inode_operations;
extern const struct inode_operations proc_link_inode_operations;
extern const struct file_operations proc_dir_operations;
extern const struct dentry_operations proc_misc_dentry_ops;
extern const struct dentry_operations proc_net_dentry_ops;
extern const struct proc_ops proc_seq_ops;
extern const struct proc_ops proc_single_ops;

// Of the proc root and per-process parts.
extern const struct inode_operations proc_root_inode_operations;
extern const struct file_operations proc_root_operations;
unsigned int name_to_int(const struct qstr *qstr);

int proc_alloc_inum(unsigned int *inum);
void proc_free_inum(unsigned int inum);
struct proc_dir_entry *proc_register(struct proc_dir_entry *dir, struct proc_dir_entry *dp);
struct proc_dir_entry *pde_subdir_find(struct proc_dir_entry *dir, const char *name, unsigned int len);
void pde_free(struct proc_dir_entry *pde);
void pde_put(struct proc_dir_entry *pde);

struct dentry *proc_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
struct dentry *proc_lookup_de(struct inode *dir, struct dentry *dentry, struct proc_dir_entry *de);
int proc_readdir(struct file *file, struct dir_context *ctx);
int proc_readdir_de(struct file *file, struct dir_context *ctx, struct proc_dir_entry *de);
int proc_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat,
		 u32 request_mask, unsigned int query_flags);
int proc_notify_change(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *iattr);

// Of the proc inodes and guarded file operations: the entry behind an
// inode, an inode built from an entry (NULL without memory), and the wait
// that lets an unlinked entry's callers leave and its open files go.
struct proc_dir_entry *PDE(const struct inode *inode);
struct inode *proc_get_inode(struct super_block *sb, struct proc_dir_entry *de);
void proc_entry_rundown(struct proc_dir_entry *de);
void proc_init_kmemcache(void);
// Whether the mount asked for process directories only ("subset=pid").
bool proc_fs_pid_only(const struct super_block *sb);
__END_DECLS

static inline struct proc_dir_entry *pde_get(struct proc_dir_entry *pde)
{
	refcount_inc(&pde->refcnt);
	return pde;
}

static inline bool pde_is_permanent(const struct proc_dir_entry *pde)
{
	return pde->flags & PROC_ENTRY_PERMANENT;
}

static inline bool is_empty_pde(const struct proc_dir_entry *pde)
{
	return S_ISDIR(pde->mode) && !pde->proc_iops;
}
