// Anonymous inodes: one inode of an internal pseudo file system stands
// behind every file that has no inode of its own; each such file gets a
// dentry named after its kind, shown as "anon_inode:<kind>".
#include <ovrin/anon_inodes.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/init.h>
#include <ovrin/libfs.h>
#include <ovrin/module.h>
#include <ovrin/mount.h>
#include <ovrin/panic.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

char *anon_inodefs_dname(struct dentry *dentry, char *buffer, int buflen)
{
	char temp[64];
	int sz = snprintf(temp, sizeof(temp), "anon_inode:%s", dentry->d_name.name) + 1;
	if (sz > int(sizeof(temp)) || sz > buflen)
		return static_cast<char *>(ERR_PTR(-ENAMETOOLONG));
	buffer += buflen - sz;
	return static_cast<char *>(memcpy(buffer, temp, size_t(sz)));
}

constinit const struct dentry_operations anon_inodefs_dentry_operations = {
	.d_dname = anon_inodefs_dname,
};

int anon_inodefs_init_fs_context(struct fs_context *fc)
{
	struct pseudo_fs_context *ctx = init_pseudo(fc, ANON_INODE_FS_MAGIC);
	if (!ctx)
		return -ENOMEM;
	ctx->dops = &anon_inodefs_dentry_operations;
	return 0;
}

constinit struct file_system_type anon_inode_fs_type = {
	.name = "anon_inodefs",
	.init_fs_context = anon_inodefs_init_fs_context,
	.kill_sb = kill_anon_super,
};

} // namespace

extern "C" {

constinit struct vfsmount *anon_inode_mnt = nullptr;
constinit struct inode *anon_inode_inode = nullptr;

int __init anon_inode_init(void)
{
	anon_inode_mnt = kern_mount(&anon_inode_fs_type);
	if (IS_ERR(anon_inode_mnt))
		panic("anon_inode_init() kernel mount failed (%ld)\n", PTR_ERR(anon_inode_mnt));
	anon_inode_inode = alloc_anon_inode(anon_inode_mnt->mnt_sb);
	if (IS_ERR(anon_inode_inode))
		panic("anon_inode_init() inode allocation failed (%ld)\n", PTR_ERR(anon_inode_inode));
	return 0;
}

struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv, int flags)
{
	if (IS_ERR_OR_NULL(anon_inode_inode))
		return static_cast<struct file *>(ERR_PTR(-ENODEV));
	// Each file holds the shared inode, and through its operations the
	// module that owns them: released with the file.
	if (fops->owner && !try_module_get(fops->owner))
		return static_cast<struct file *>(ERR_PTR(-ENOENT));
	ihold(anon_inode_inode);
	struct file *file =
		alloc_file_pseudo(anon_inode_inode, anon_inode_mnt, name, flags & (O_ACCMODE | O_NONBLOCK), fops);
	if (IS_ERR(file)) {
		iput(anon_inode_inode);
		module_put(fops->owner);
		return file;
	}
	file->f_mapping = anon_inode_inode->i_mapping;
	file->private_data = priv;
	return file;
}

int anon_inode_getfd(const char *name, const struct file_operations *fops, void *priv, int flags)
{
	int fd = get_unused_fd_flags(unsigned(flags));
	if (fd < 0)
		return fd;
	struct file *file = anon_inode_getfile(name, fops, priv, flags);
	if (IS_ERR(file)) {
		put_unused_fd(unsigned(fd));
		return int(PTR_ERR(file));
	}
	fd_install(unsigned(fd), file);
	return fd;
}
EXPORT_SYMBOL_GPL(anon_inode_getfd);

} // extern "C"

fs_initcall(anon_inode_init);
