// Stand-in for debugfs until the pseudo file systems are built: the
// attribute files created are only recorded (name, operations, data; up
// to 16), so that tests can find one by name and call its operations;
// files of other operations likewise (up to 8).  A directory is a handle
// that files can be made in, nothing more.
#include <ovrin/debugfs.h>
#include <ovrin/string.h>

#include "debugfs.h"

extern "C" {

constinit struct stub_debugfs_file stub_debugfs_files[16] = {};

struct dentry *debugfs_create_file_unsafe(const char *name, umode_t mode, struct dentry *, void *data,
					  const struct debugfs_attr_ops *fops)
{
	for (auto &f : stub_debugfs_files) {
		if (!f.name || !strcmp(f.name, name)) {
			f = {name, mode, fops, data};
			break;
		}
	}
	return nullptr;
}

constinit struct stub_debugfs_fops_file stub_debugfs_fops_files[8] = {};

struct dentry *debugfs_create_dir(const char *, struct dentry *)
{
	static char dir;
	return reinterpret_cast<struct dentry *>(&dir);
}

struct dentry *debugfs_create_file(const char *name, umode_t mode, struct dentry *, void *data,
				   const struct file_operations *fops)
{
	for (auto &f : stub_debugfs_fops_files) {
		if (!f.name || !strcmp(f.name, name)) {
			f = {name, mode, fops, data};
			break;
		}
	}
	return nullptr;
}

// The recorded files stay findable: nothing is made, so nothing goes.
void debugfs_remove_recursive(struct dentry *) {}

const struct stub_debugfs_fops_file *stub_debugfs_find_fops(const char *name)
{
	for (const auto &f : stub_debugfs_fops_files)
		if (f.name && !strcmp(f.name, name))
			return &f;
	return nullptr;
}

const struct stub_debugfs_file *stub_debugfs_find(const char *name)
{
	for (const auto &f : stub_debugfs_files)
		if (f.name && !strcmp(f.name, name))
			return &f;
	return nullptr;
}

} // extern "C"
