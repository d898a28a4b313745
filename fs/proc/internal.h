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
struct pid;
struct pid_namespace;
struct task_struct;
struct ctl_table;
struct ctl_table_header;
struct proc_ns_operations;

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

// The first listing position of the process part of the root.
#define FIRST_PROCESS_ENTRY 256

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

struct proc_dir_entry *proc_register(struct proc_dir_entry *dir, struct proc_dir_entry *dp);
struct proc_dir_entry *pde_subdir_find(struct proc_dir_entry *dir, const char *name, unsigned int len);
void pde_free(struct proc_dir_entry *pde);
void pde_put(struct proc_dir_entry *pde);

struct dentry *proc_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
struct dentry *proc_lookup_de(struct inode *dir, struct dentry *dentry, struct proc_dir_entry *de);
int proc_readdir(struct file *file, struct dir_context *ctx);
int proc_readdir_de(struct file *file, struct dir_context *ctx, struct proc_dir_entry *de);
int proc_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32 request_mask,
		 unsigned int query_flags);
int proc_notify_change(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *iattr);

// Of the proc inodes and guarded file operations: the entry behind an
// inode, an inode built from an entry (NULL without memory), and the wait
// that lets an unlinked entry's callers leave and its open files go.
struct proc_dir_entry *PDE(const struct inode *inode);
struct inode *proc_get_inode(struct super_block *sb, struct proc_dir_entry *de);
void proc_entry_rundown(struct proc_dir_entry *de);
void proc_init_kmemcache(void);
void proc_invalidate_siblings_dcache(struct hlist_head *inodes, spinlock_t *lock);
extern const struct super_operations proc_sops;
extern const struct file_operations proc_reg_file_ops;
extern const struct file_operations proc_iter_file_ops;
// Whether the mount asked for process directories only ("subset=pid").
bool proc_fs_pid_only(const struct super_block *sb);
// The seek of files indexed by address or frame number (/proc/N/mem,
// /proc/kpageflags, ...): absolute and relative positions only, any value.
loff_t proc_mem_lseek(struct file *file, loff_t offset, int whence);
__END_DECLS

// The callback of a per-process file, chosen by its table row.
union proc_op {
	int (*proc_get_link)(struct dentry *dentry, struct path *path);
	int (*proc_show)(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
	const char *lsm;
};

// A proc inode: what it shows in front of the generic inode.
struct proc_inode {
	struct pid *pid;
	unsigned int fd;
	union proc_op op;
	struct proc_dir_entry *pde;
	struct ctl_table_header *sysctl;
	struct ctl_table *sysctl_entry;
	struct hlist_node sibling_inodes;
	const struct proc_ns_operations *ns_ops;
	struct inode vfs_inode;
};

inline struct proc_inode *PROC_I(const struct inode *inode)
{
	return container_of(const_cast<struct inode *>(inode), struct proc_inode, vfs_inode);
}

enum proc_hidepid {
	HIDEPID_OFF = 0,
	HIDEPID_NO_ACCESS = 1,
	HIDEPID_INVISIBLE = 2,
	HIDEPID_NOT_PTRACEABLE = 4,
};

enum proc_pidonly {
	PROC_PIDONLY_OFF = 0,
	PROC_PIDONLY_ON = 1,
};

// One mount of proc.
struct proc_fs_info {
	struct pid_namespace *pid_ns;
	struct dentry *proc_self;
	struct dentry *proc_thread_self;
	kgid_t pid_gid;
	enum proc_hidepid hide_pid;
	enum proc_pidonly pidonly;
};

inline struct proc_fs_info *proc_sb_info(const struct super_block *sb)
{
	return static_cast<struct proc_fs_info *>(sb->s_fs_info);
}

inline struct pid *proc_pid(const struct inode *inode)
{
	return PROC_I(inode)->pid;
}

__BEGIN_DECLS
// Of the per-process directories (base.cpp).
extern unsigned int self_inum;
extern unsigned int thread_self_inum;
struct task_struct *get_proc_task(const struct inode *inode);
struct dentry *proc_pid_lookup(struct dentry *dentry, unsigned int flags);
int proc_pid_readdir(struct file *file, struct dir_context *ctx);
void set_proc_pid_nlink(void);
void proc_pid_evict_inode(struct proc_inode *ei);
struct inode *proc_pid_make_inode(struct super_block *sb, struct task_struct *task, umode_t mode);
void pid_update_inode(struct task_struct *task, struct inode *inode);
void task_dump_owner(struct task_struct *task, umode_t mode, kuid_t *ruid, kgid_t *rgid);
bool has_pid_permissions(struct proc_fs_info *fs_info, struct task_struct *task, enum proc_hidepid hide_pid_min);
int pid_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32 request_mask,
		unsigned int query_flags);
int proc_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr);
int pid_revalidate(struct dentry *dentry, unsigned int flags);
int pid_delete_dentry(const struct dentry *dentry);
extern const struct dentry_operations pid_dentry_operations;
extern const struct inode_operations proc_pid_link_inode_operations;
typedef struct dentry *instantiate_t(struct dentry *dentry, struct task_struct *task, const void *ptr);
bool proc_fill_cache(struct file *file, struct dir_context *ctx, const char *name, unsigned int len,
		     instantiate_t instantiate, struct task_struct *task, const void *ptr);
struct mm_struct *proc_mem_open(struct inode *inode, unsigned int mode);
int proc_fd_access_allowed(struct inode *inode);

// Of /proc/N/net and the terminal files.
extern const struct inode_operations proc_net_inode_operations;
extern const struct file_operations proc_net_operations;
void proc_tty_init(void);

// The system files of the root, each made by its own initcall.
int proc_cmdline_init(void);
int proc_consoles_init(void);
int proc_cpuinfo_init(void);
int proc_interrupts_init(void);
int proc_loadavg_init(void);
int proc_meminfo_init(void);
int proc_stat_init(void);
int proc_uptime_init(void);
int proc_version_init(void);
int proc_softirqs_init(void);
int proc_kmsg_init(void);
int proc_page_init(void);

// Of self and thread-self (self.cpp).
int proc_setup_self(struct super_block *sb);
int proc_setup_thread_self(struct super_block *sb);
void proc_self_init(void);
void proc_thread_self_init(void);

// Of the descriptor directories (fd.cpp).
extern const struct file_operations proc_fd_operations;
extern const struct inode_operations proc_fd_inode_operations;
extern const struct file_operations proc_fdinfo_operations;
extern const struct inode_operations proc_fdinfo_inode_operations;

// Of the namespace links (namespaces.cpp).
extern const struct file_operations proc_ns_dir_operations;
extern const struct inode_operations proc_ns_dir_inode_operations;

// Of the stat files and memory views (array.cpp, task_mmu.cpp).
int proc_tid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_tgid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_pid_status(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_pid_statm(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
void proc_task_name(struct seq_file *m, struct task_struct *p, bool escape);
extern const struct file_operations proc_pid_maps_operations;
extern const struct file_operations proc_pid_smaps_operations;
extern const struct file_operations proc_pid_smaps_rollup_operations;
extern const struct file_operations proc_pagemap_operations;
extern const struct file_operations proc_clear_refs_operations;
void task_mem(struct seq_file *m, struct mm_struct *mm);
unsigned long task_vsize(struct mm_struct *mm);
unsigned long task_statm(struct mm_struct *mm, unsigned long *shared, unsigned long *text, unsigned long *data,
			 unsigned long *resident);
__END_DECLS

inline struct proc_dir_entry *pde_get(struct proc_dir_entry *pde)
{
	refcount_inc(&pde->refcnt);
	return pde;
}

inline bool pde_is_permanent(const struct proc_dir_entry *pde)
{
	return pde->flags & PROC_ENTRY_PERMANENT;
}

inline bool is_empty_pde(const struct proc_dir_entry *pde)
{
	return S_ISDIR(pde->mode) && !pde->proc_iops;
}
