// The wrappers of the path hooks that name, remove and link directory
// entries: unlink, mkdir, rmdir, symlink and link.  Each asks nothing of
// the modules when the inode its rule names is private to the kernel.
#include <ovrin/dcache.h>
#include <ovrin/fs.h>
#include <ovrin/security.h>

#include "qfx_call.h"

using qfx::dentry_private;

extern "C" {

int security_path_unlink(const struct path *dir, struct dentry *dentry)
{
	if (dentry_private(dir->dentry))
		return 0;
	return INT_HOOK(path_unlink, 0, dir, dentry);
}

int security_path_mkdir(const struct path *dir, struct dentry *dentry, unsigned short mode)
{
	if (dentry_private(dir->dentry))
		return 0;
	return INT_HOOK(path_mkdir, 0, dir, dentry, mode);
}

int security_path_rmdir(const struct path *dir, struct dentry *dentry)
{
	if (dentry_private(dir->dentry))
		return 0;
	return INT_HOOK(path_rmdir, 0, dir, dentry);
}

int security_path_symlink(const struct path *dir, struct dentry *dentry, const char *old_name)
{
	if (dentry_private(dir->dentry))
		return 0;
	return INT_HOOK(path_symlink, 0, dir, dentry, old_name);
}

int security_path_link(struct dentry *old_dentry, const struct path *new_dir, struct dentry *new_dentry)
{
	if (dentry_private(old_dentry))
		return 0;
	return INT_HOOK(path_link, 0, old_dentry, new_dir, new_dentry);
}

} // extern "C"
