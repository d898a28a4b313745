// securityfs: the small in-memory file system through which the security
// modules publish their control and status files, mounted on
// /sys/kernel/security.  Only the kernel creates files in it; one
// superblock serves every mount.
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/libfs.h>
#include <ovrin/mount.h>
#include <ovrin/printk.h>
#include <ovrin/qfx_hooks.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <uapi/ovrin/stat.h>

extern "C" {
constinit struct dentry *qfx_dentry = nullptr;
}

namespace {
ssize_t qfx_read(struct file *, user_ptr<char> buf, size_t count, loff_t *ppos);
}

extern "C" {
const struct file_operations qfx_ops = {
	.llseek = generic_file_llseek,
	.read = qfx_read,
};
}

namespace {

constexpr unsigned long SECURITYFS_MAGIC = 0x73636673;

constinit struct vfsmount *mount;
constinit int mount_count;

// The inodes come from the general allocator so that their release can
// free a symbolic link's target with them.
struct inode *securityfs_alloc_inode(struct super_block *)
{
	auto *inode = static_cast<struct inode *>(kmalloc(sizeof(struct inode), GFP_KERNEL));
	if (inode)
		inode_init_once(inode);
	return inode;
}

void securityfs_free_inode(struct inode *inode)
{
	if (S_ISLNK(inode->i_mode))
		kfree(inode->i_link);
	kfree(inode);
}

const struct super_operations securityfs_super_operations = {
	.alloc_inode = securityfs_alloc_inode,
	.free_inode = securityfs_free_inode,
	.statfs = simple_statfs,
};

int securityfs_fill_super(struct super_block *sb, struct fs_context *)
{
	static const struct tree_descr files[] = {{""}};
	int error = simple_fill_super(sb, SECURITYFS_MAGIC, files);
	if (error)
		return error;
	sb->s_op = &securityfs_super_operations;
	return 0;
}

int securityfs_get_tree(struct fs_context *fc)
{
	return get_tree_single(fc, securityfs_fill_super);
}

const struct fs_context_operations securityfs_context_ops = {
	.get_tree = securityfs_get_tree,
};

int securityfs_init_fs_context(struct fs_context *fc)
{
	fc->ops = &securityfs_context_ops;
	return 0;
}

constinit struct file_system_type fs_type = {
	.name = "securityfs",
	.init_fs_context = securityfs_init_fs_context,
	.kill_sb = kill_litter_super,
};

struct dentry *securityfs_create_dentry(const char *name, umode_t mode, struct dentry *parent, void *data,
					const struct file_operations *fops, const struct inode_operations *iops)
{
	if (!(mode & S_IFMT))
		mode = umode_t(mode | S_IFREG);
	pr_debug("securityfs: creating file '%s'\n", name);

	int error = simple_pin_fs(&fs_type, &mount, &mount_count);
	if (error)
		return static_cast<struct dentry *>(ERR_PTR(error));
	if (!parent)
		parent = mount->mnt_root;
	struct inode *dir = d_inode(parent);
	inode_lock(dir);
	struct dentry *dentry = lookup_one_len(name, parent, int(strlen(name)));
	if (IS_ERR(dentry))
		goto out;
	if (d_really_is_positive(dentry)) {
		error = -EEXIST;
		goto out1;
	}
	{
		struct inode *inode = new_inode(dir->i_sb);
		if (!inode) {
			error = -ENOMEM;
			goto out1;
		}
		inode->i_ino = get_next_ino();
		inode->i_mode = mode;
		inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
		inode->i_private = data;
		if (S_ISDIR(mode)) {
			inode->i_op = &simple_dir_inode_operations;
			inode->i_fop = &simple_dir_operations;
			inc_nlink(inode);
			inc_nlink(dir);
		} else if (S_ISLNK(mode)) {
			inode->i_op = iops ? iops : &simple_symlink_inode_operations;
			inode->i_link = static_cast<char *>(data);
		} else {
			inode->i_fop = fops;
		}
		d_instantiate(dentry, inode);
		dget(dentry);
		inode_unlock(dir);
		return dentry;
	}
out1:
	dput(dentry);
	dentry = static_cast<struct dentry *>(ERR_PTR(error));
out:
	inode_unlock(dir);
	simple_release_fs(&mount, &mount_count);
	return dentry;
}

ssize_t qfx_read(struct file *, user_ptr<char> buf, size_t count, loff_t *ppos)
{
	const char *names = qfx_names ? qfx_names : "";
	return simple_read_from_buffer(buf.cast<void>(), count, ppos, names, strlen(names));
}

int securityfs_init(void)
{
	int retval = sysfs_create_mount_point(kernel_kobj, "security");
	if (retval)
		return retval;
	retval = register_filesystem(&fs_type);
	if (retval) {
		sysfs_remove_mount_point(kernel_kobj, "security");
		return retval;
	}
	qfx_dentry = securityfs_create_file("qfx", 0444, nullptr, nullptr, &qfx_ops);
	return 0;
}

} // namespace

// After the core level has made /sys/kernel, where the mount point goes.
core_initcall_sync(securityfs_init);

extern "C" struct dentry *securityfs_create_file(const char *name, umode_t mode, struct dentry *parent, void *data,
						 const struct file_operations *fops)
{
	return securityfs_create_dentry(name, mode, parent, data, fops, nullptr);
}

extern "C" struct dentry *securityfs_create_dir(const char *name, struct dentry *parent)
{
	return securityfs_create_file(name, S_IFDIR | 0755, parent, nullptr, nullptr);
}

extern "C" struct dentry *securityfs_create_symlink(const char *name, struct dentry *parent, const char *target,
						    const struct inode_operations *iops)
{
	char *link = nullptr;
	if (target) {
		link = kstrdup(target, GFP_KERNEL);
		if (!link)
			return static_cast<struct dentry *>(ERR_PTR(-ENOMEM));
	}
	struct dentry *dent = securityfs_create_dentry(name, S_IFLNK | 0444, parent, link, nullptr, iops);
	if (IS_ERR(dent))
		kfree(link);
	return dent;
}

extern "C" void securityfs_remove(struct dentry *dentry)
{
	if (IS_ERR_OR_NULL(dentry))
		return;
	struct inode *dir = d_inode(dentry->d_parent);
	bool removed = false;
	inode_lock(dir);
	if (d_really_is_positive(dentry) && !d_unhashed(dentry)) {
		dget(dentry);
		int err = d_is_dir(dentry) ? simple_rmdir(dir, dentry) : simple_unlink(dir, dentry);
		if (!err) {
			d_delete(dentry);
			// The creator's reference.
			dput(dentry);
			removed = true;
		}
		dput(dentry);
	}
	inode_unlock(dir);
	// Each file that exists holds the mount once: a directory that
	// could not go (not empty) keeps its hold.
	if (removed)
		simple_release_fs(&mount, &mount_count);
}
