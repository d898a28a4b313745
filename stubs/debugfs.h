// The debugfs stand-in's test hooks (see debugfs.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct debugfs_attr_ops;
struct file_operations;

__BEGIN_DECLS
// A file created: its name, mode, operations and data.
struct stub_debugfs_file {
	const char *name;
	umode_t mode;
	const struct debugfs_attr_ops *fops;
	void *data;
};
// The file of that name, or null.
const struct stub_debugfs_file *stub_debugfs_find(const char *name);
// The same for files of other operations.
struct stub_debugfs_fops_file {
	const char *name;
	umode_t mode;
	const struct file_operations *fops;
	void *data;
};
const struct stub_debugfs_fops_file *stub_debugfs_find_fops(const char *name);
__END_DECLS
