// tracefs: the file system of tracing's control and data files (mounted on
// /sys/kernel/tracing).  Every creation failure gives null.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/fs.h>
#include <ovrin/types.h>

struct dentry;
struct file_operations;

__BEGIN_DECLS
// The lookup and attributes of a directory made with tracefs_create_lazy_dir.
struct dentry *tracefs_lazy_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
int tracefs_lazy_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat,
			 u32 request_mask, unsigned int query_flags);
__END_DECLS

// A directory whose entries are made when first looked up or listed (and
// then kept as every entry is, until removed with their directory).  lookup
// fills dentry, a negative entry of dir, with the entry of its name
// (tracefs_lazy_file, tracefs_lazy_dir), or answers -ENOENT; populate makes
// every entry not made yet, each into the dentry tracefs_lazy_child gives;
// dirs, when the directory can hold directories, counts those it shows,
// made or not (its link count is two more).  They run one at a time, never
// on a directory already removed (whose data may be gone), and may not
// make or remove entries through the locking calls below.  Made with
// TRACEFS_LAZY_OPS(lookup, populate, dirs).
struct tracefs_lazy_ops {
	struct inode_operations iops;
	int (*lookup)(struct dentry *dir, struct dentry *dentry, void *data);
	void (*populate)(struct dentry *dir, void *data);
	unsigned int (*dirs)(void *data);
};
#define TRACEFS_LAZY_OPS(lookup_fn, populate_fn, dirs_fn)                                                      \
	{                                                                                                      \
		.iops = {.lookup = tracefs_lazy_lookup, .getattr = tracefs_lazy_getattr}, .lookup = lookup_fn, \
		.populate = populate_fn, .dirs = dirs_fn                                                       \
	}

__BEGIN_DECLS
struct dentry *tracefs_create_lazy_dir(const char *name, struct dentry *parent, const struct tracefs_lazy_ops *ops,
				       void *data);
// Within a lazy directory's operations: the entry dentry made a file or a
// lazy directory (0, or -ENOMEM); the dentry for the entry name of dir
// that populate fills, dropped with tracefs_lazy_put (null when dir has an
// entry of that name already, or no memory).
int tracefs_lazy_file(struct dentry *dentry, umode_t mode, void *data, const struct file_operations *fops);
int tracefs_lazy_dir(struct dentry *dentry, const struct tracefs_lazy_ops *ops, void *data);
struct dentry *tracefs_lazy_child(struct dentry *dir, const char *name);
void tracefs_lazy_put(struct dentry *dentry);
// The files made so far in dir carry no data from now on: an open that
// reaches one late (through a descriptor that only names it) finds none.
// For a directory about to be removed whose files' data goes with it.
void tracefs_lazy_forget(struct dentry *dir);

struct dentry *tracefs_create_file(const char *name, umode_t mode, struct dentry *parent, void *data,
				   const struct file_operations *fops);
struct dentry *tracefs_create_dir(const char *name, struct dentry *parent);
// The one directory whose mkdir and rmdir call back into tracing (made
// once, at start-up).
struct dentry *tracefs_create_instance_dir(const char *name, struct dentry *parent, int (*mkdir)(const char *name),
					   int (*rmdir)(const char *name));
void tracefs_remove(struct dentry *dentry);
bool tracefs_initialized(void);
// Registers the file system with its mount point.
int tracefs_init(void);
__END_DECLS
