// kernfs: in-memory trees of named nodes (directories, files, symbolic
// links) shown through the file namespace.  sysfs is built on it.
//
// A node can be removed while its files are in use: every callback runs
// under an active reference on the node, and removal first makes new
// active references fail, then waits until the running ones are dropped,
// then cuts the open files off (unmapping them and calling release once).
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/idr.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/rbtree.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>

struct dentry;
struct file;
struct fs_context;
struct iattr;
struct inode;
struct kernfs_iattrs;
struct kernfs_open_node;
struct kernfs_ops;
struct kernfs_root;
struct lock_class_key;
struct poll_table_struct;
struct seq_file;
struct super_block;
struct vm_area_struct;
struct vm_operations_struct;

typedef unsigned int __poll_t;

// Node type (the low four bits) and state flags.
enum kernfs_node_type {
	KERNFS_DIR = 0x0001,
	KERNFS_FILE = 0x0002,
	KERNFS_LINK = 0x0004,
};

#define KERNFS_TYPE_MASK 0x000f
#define KERNFS_FLAG_MASK (~KERNFS_TYPE_MASK)

enum kernfs_node_flag {
	KERNFS_ACTIVATED = 0x0010,
	KERNFS_NS = 0x0020,
	KERNFS_HAS_SEQ_SHOW = 0x0040,
	KERNFS_HAS_MMAP = 0x0080,
	KERNFS_LOCKDEP = 0x0100,
	KERNFS_SUICIDAL = 0x0400,
	KERNFS_SUICIDED = 0x0800,
	KERNFS_EMPTY_DIR = 0x1000,
	KERNFS_HAS_RELEASE = 0x2000,
};

enum kernfs_root_flag {
	// New nodes stay invisible until kernfs_activate.
	KERNFS_ROOT_CREATE_DEACTIVATED = 0x0001,
	// Opening checks the mode bits against the file's callbacks, even
	// for the superuser.
	KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK = 0x0002,
	KERNFS_ROOT_SUPPORT_EXPORTOP = 0x0004,
	KERNFS_ROOT_SUPPORT_USER_XATTR = 0x0008,
};

struct kernfs_elem_dir {
	unsigned long subdirs;
	struct rb_root children;
	struct kernfs_root *root;
};

struct kernfs_elem_symlink {
	struct kernfs_node *target_kn;
};

struct kernfs_elem_attr {
	const struct kernfs_ops *ops;
	struct kernfs_open_node *open;
	loff_t size;
	// Link in the list of nodes waiting for change notification; NULL
	// while not queued.
	struct kernfs_node *notify_next;
};

struct kernfs_node {
	atomic_t count;
	atomic_t active;
	struct kernfs_node *parent;
	const char *name;
	struct rb_node rb;
	const void *ns;
	unsigned int hash;
	union {
		struct kernfs_elem_dir dir;
		struct kernfs_elem_symlink symlink;
		struct kernfs_elem_attr attr;
	};
	void *priv;
	// Low 32 bits: the inode number; high 32 bits: the generation.
	u64 id;
	unsigned short flags;
	umode_t mode;
	struct kernfs_iattrs *iattr;
};

// The directory operations a hierarchy offers to user space; a slot left
// empty (or no table) makes the call fail with -EPERM.
struct kernfs_syscall_ops {
	int (*show_options)(struct seq_file *sf, struct kernfs_root *root);
	int (*mkdir)(struct kernfs_node *parent, const char *name, umode_t mode);
	int (*rmdir)(struct kernfs_node *kn);
	int (*rename)(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name);
	int (*show_path)(struct seq_file *sf, struct kernfs_node *kn, struct kernfs_root *root);
};

struct kernfs_root {
	struct kernfs_node *kn;
	unsigned int flags;
	struct idr ino_idr;
	u32 last_id_lowbits;
	u32 id_highbits;
	struct kernfs_syscall_ops *syscall_ops;
	// The superblocks showing this root.
	struct list_head supers;
	// Removals wait here for the active users of a node to leave.
	wait_queue_head_t deactivate_waitq;
};

// One open file of a kernfs node.
struct kernfs_open_file {
	struct kernfs_node *kn;
	struct file *file;
	struct seq_file *seq_file;
	void *priv;
	struct mutex mutex;
	struct mutex prealloc_mutex;
	int event;
	struct list_head list;
	char *prealloc_buf;
	size_t atomic_write_len;
	bool mmapped : 1;
	bool released : 1;
	const struct vm_operations_struct *vm_ops;
};

// The callbacks of a file node, supplied by its user.
struct kernfs_ops {
	int (*open)(struct kernfs_open_file *of);
	void (*release)(struct kernfs_open_file *of);
	// Its presence selects reading through a seq_file.
	int (*seq_show)(struct seq_file *sf, void *v);
	void *(*seq_start)(struct seq_file *sf, loff_t *ppos);
	void *(*seq_next)(struct seq_file *sf, void *v, loff_t *ppos);
	void (*seq_stop)(struct seq_file *sf, void *v);
	ssize_t (*read)(struct kernfs_open_file *of, char *buf, size_t bytes, loff_t off);
	// Non-zero: a write must fit in this many bytes and is passed whole.
	size_t atomic_write_len;
	// The bounce buffer is allocated once at open.
	bool prealloc;
	// buf is NUL-terminated at bytes.
	ssize_t (*write)(struct kernfs_open_file *of, char *buf, size_t bytes, loff_t off);
	__poll_t (*poll)(struct kernfs_open_file *of, struct poll_table_struct *pt);
	int (*mmap)(struct kernfs_open_file *of, struct vm_area_struct *vma);
};

// A mount request of a kernfs user, handed to kernfs_get_tree.
struct kernfs_fs_context {
	struct kernfs_root *root;
	void *ns_tag;
	unsigned long magic;
	bool new_sb_created;
};

inline enum kernfs_node_type kernfs_type(const struct kernfs_node *kn)
{
	return static_cast<enum kernfs_node_type>(kn->flags & KERNFS_TYPE_MASK);
}

inline ino_t kernfs_id_ino(u64 id)
{
	return ino_t(id);
}

inline u32 kernfs_id_gen(u64 id)
{
	return u32(id >> 32);
}

inline ino_t kernfs_ino(const struct kernfs_node *kn)
{
	return kernfs_id_ino(kn->id);
}

inline u32 kernfs_gen(const struct kernfs_node *kn)
{
	return kernfs_id_gen(kn->id);
}

// Switches a directory to children tagged by namespace.
inline void kernfs_enable_ns(struct kernfs_node *kn)
{
	kn->flags |= KERNFS_NS;
}

inline bool kernfs_ns_enabled(const struct kernfs_node *kn)
{
	return kn->flags & KERNFS_NS;
}

__BEGIN_DECLS
struct kernfs_root *kernfs_create_root(struct kernfs_syscall_ops *scops, unsigned int flags, void *priv);
void kernfs_destroy_root(struct kernfs_root *root);

struct kernfs_node *kernfs_create_dir_ns(struct kernfs_node *parent, const char *name, umode_t mode, kuid_t uid,
					 kgid_t gid, void *priv, const void *ns);
struct kernfs_node *kernfs_create_empty_dir(struct kernfs_node *parent, const char *name);
struct kernfs_node *__kernfs_create_file(struct kernfs_node *parent, const char *name, umode_t mode, kuid_t uid,
					 kgid_t gid, loff_t size, const struct kernfs_ops *ops, void *priv,
					 const void *ns, struct lock_class_key *key);
struct kernfs_node *kernfs_create_link(struct kernfs_node *parent, const char *name, struct kernfs_node *target);
void kernfs_activate(struct kernfs_node *kn);

void kernfs_get(struct kernfs_node *kn);
void kernfs_put(struct kernfs_node *kn);
struct kernfs_node *kernfs_get_active(struct kernfs_node *kn);
void kernfs_put_active(struct kernfs_node *kn);
void kernfs_break_active_protection(struct kernfs_node *kn);
void kernfs_unbreak_active_protection(struct kernfs_node *kn);

void kernfs_remove(struct kernfs_node *kn);
int kernfs_remove_by_name_ns(struct kernfs_node *parent, const char *name, const void *ns);
bool kernfs_remove_self(struct kernfs_node *kn);
int kernfs_rename_ns(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name, const void *new_ns);

struct kernfs_node *kernfs_find_and_get_ns(struct kernfs_node *parent, const char *name, const void *ns);
struct kernfs_node *kernfs_walk_and_get_ns(struct kernfs_node *parent, const char *path, const void *ns);
struct kernfs_node *kernfs_find_and_get_node_by_id(struct kernfs_root *root, u64 id);
struct kernfs_node *kernfs_get_parent(struct kernfs_node *kn);
struct kernfs_node *kernfs_node_from_dentry(struct dentry *dentry);

int kernfs_name(struct kernfs_node *kn, char *buf, size_t buflen);
int kernfs_path_from_node(struct kernfs_node *to, struct kernfs_node *from, char *buf, size_t buflen);
void pr_cont_kernfs_name(struct kernfs_node *kn);
void pr_cont_kernfs_path(struct kernfs_node *kn);

void kernfs_notify(struct kernfs_node *kn);
__poll_t kernfs_generic_poll(struct kernfs_open_file *of, struct poll_table_struct *pt);

int kernfs_setattr(struct kernfs_node *kn, const struct iattr *iattr);
int kernfs_xattr_get(struct kernfs_node *kn, const char *name, void *value, size_t size);
int kernfs_xattr_set(struct kernfs_node *kn, const char *name, const void *value, size_t size, int flags);

int kernfs_get_tree(struct fs_context *fc);
void kernfs_free_fs_context(struct fs_context *fc);
void kernfs_kill_sb(struct super_block *sb);
struct kernfs_root *kernfs_root_from_sb(struct super_block *sb);
const void *kernfs_super_ns(struct super_block *sb);
struct dentry *kernfs_node_dentry(struct kernfs_node *kn, struct super_block *sb);
struct inode *kernfs_get_inode(struct super_block *sb, struct kernfs_node *kn);

void kernfs_init(void);
__END_DECLS

inline struct kernfs_node *kernfs_find_and_get(struct kernfs_node *kn, const char *name)
{
	return kernfs_find_and_get_ns(kn, name, nullptr);
}

inline struct kernfs_node *kernfs_walk_and_get(struct kernfs_node *kn, const char *path)
{
	return kernfs_walk_and_get_ns(kn, path, nullptr);
}

inline struct kernfs_node *kernfs_create_dir(struct kernfs_node *parent, const char *name, umode_t mode, void *priv)
{
	return kernfs_create_dir_ns(parent, name, mode, kuid_t{0}, kgid_t{0}, priv, nullptr);
}

inline int kernfs_path(struct kernfs_node *kn, char *buf, size_t buflen)
{
	return kernfs_path_from_node(kn, nullptr, buf, buflen);
}

inline int kernfs_remove_by_name(struct kernfs_node *parent, const char *name)
{
	return kernfs_remove_by_name_ns(parent, name, nullptr);
}

inline int kernfs_rename(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name)
{
	return kernfs_rename_ns(kn, new_parent, new_name, kn->ns);
}
