// tracefs: the file system of tracing's control and data files (mounted on
// /sys/kernel/tracing).  Every creation failure gives null.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct dentry;
struct file_operations;

__BEGIN_DECLS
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
