// Stand-in header (see stubs/README.md) for debugfs: attribute files of a
// 64-bit value read and written as text through a getter and a setter.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct dentry;
struct file_operations;

struct debugfs_attr_ops {
	int (*get)(void *data, u64 *val);
	int (*set)(void *data, u64 val);
	const char *fmt; // how a read prints the value
};

#define DEFINE_DEBUGFS_ATTRIBUTE(name, getter, setter, format) \
	constexpr struct debugfs_attr_ops name = {getter, setter, format}

__BEGIN_DECLS
// A file in the debugfs root (parent null) or a directory of it.
struct dentry *debugfs_create_file_unsafe(const char *name, umode_t mode, struct dentry *parent, void *data,
					  const struct debugfs_attr_ops *fops);
// A directory in the debugfs root (parent null) or another directory.
struct dentry *debugfs_create_dir(const char *name, struct dentry *parent);
// A file of any operations (a sequential record file, say).
struct dentry *debugfs_create_file(const char *name, umode_t mode, struct dentry *parent, void *data,
				   const struct file_operations *fops);
// Removes a file or directory with everything below it; null is ignored.
void debugfs_remove_recursive(struct dentry *dentry);
__END_DECLS
