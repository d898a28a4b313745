// "efs": a flat test file system of programs for exec.  A scene lays out
// the files a test names (their modes and contents, which may be the
// image's own data or a buffer the test fills), mounts a fresh superblock
// on top of the start-up root and takes it
// down again.  The calling task's root and working directory are the
// scene's root meanwhile, so that "/name" and "name" find them.  Regular files read and map through the page cache; the
// directory "dir" is there to be refused.
#pragma once

#include "ovtest.h"
#include "../../../fs/mount_internal.h"

#include <asm/cacheflush.h>
#include <ovrin/binfmts.h>
#include <ovrin/dcache.h>
#include <ovrin/file.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_struct.h>
#include <ovrin/highmem.h>
#include <ovrin/mount.h>
#include <ovrin/pagemap.h>
#include <ovrin/string.h>
#include <ovrin/task_work.h>
#include <ovrin/workqueue.h>

namespace efs {

// The program handlers, registered once for every exec test (start-up
// would have).
inline void formats_registered()
{
	static bool done;
	if (done)
		return;
	done = true;
	init_script_binfmt();
	init_elf_binfmt();
}

struct file_spec {
	const char *name;
	umode_t mode; // S_IFREG | bits, or S_IFDIR
	const void *data;
	size_t size;
};

// The files of the mounted scene; inode i + 2 is files[i].
inline const file_spec *files;
inline unsigned nfiles;

inline int readpage(struct file *, struct page *page)
{
	const file_spec &f = files[page->mapping->host->i_ino - 2];
	u8 *p = static_cast<u8 *>(kmap(page));
	size_t off = size_t(page->index) * PAGE_SIZE;
	size_t n = off < f.size ? f.size - off : 0;
	if (n > PAGE_SIZE)
		n = PAGE_SIZE;
	memcpy(p, static_cast<const u8 *>(f.data) + off, n);
	memset(p + n, 0, PAGE_SIZE - n);
	flush_dcache_page(page);
	kunmap(page);
	SetPageUptodate(page);
	unlock_page(page);
	return 0;
}

inline constexpr struct address_space_operations aops = {.readpage = readpage};
inline constexpr struct file_operations fops = {
	.read_iter = generic_file_read_iter,
	.mmap = generic_file_readonly_mmap,
};

struct inode *get_inode(struct super_block *sb, unsigned long ino);

inline struct dentry *lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	for (unsigned i = 0; i < nfiles; i++)
		if (strlen(files[i].name) == dentry->d_name.len &&
		    !memcmp(files[i].name, dentry->d_name.name, dentry->d_name.len))
			return d_splice_alias(get_inode(dir->i_sb, i + 2), dentry);
	return d_splice_alias(nullptr, dentry);
}

inline constexpr struct inode_operations dir_iops = {.lookup = lookup};
inline constexpr struct inode_operations file_iops = {};

inline struct inode *get_inode(struct super_block *sb, unsigned long ino)
{
	struct inode *inode = iget_locked(sb, ino);
	if (!inode || !(inode->i_state & I_NEW))
		return inode;
	if (ino == 1) {
		inode->i_mode = S_IFDIR | 0755;
		inode->i_op = &dir_iops;
		set_nlink(inode, 2);
	} else {
		const file_spec &f = files[ino - 2];
		inode->i_mode = f.mode;
		inode->i_op = S_ISDIR(f.mode) ? &dir_iops : &file_iops;
		if (S_ISREG(f.mode)) {
			inode->i_fop = &fops;
			inode->i_size = loff_t(f.size);
			inode->i_mapping->a_ops = &aops;
		}
	}
	unlock_new_inode(inode);
	return inode;
}

inline void evict_inode(struct inode *inode)
{
	truncate_inode_pages_final(&inode->i_data);
	clear_inode(inode);
}

inline constexpr struct super_operations sops = {.evict_inode = evict_inode, .statfs = simple_statfs};

inline int fill_super(struct super_block *sb, struct fs_context *)
{
	sb->s_op = &sops;
	sb->s_root = d_make_root(get_inode(sb, 1));
	return sb->s_root ? 0 : -ENOMEM;
}

inline int get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, fill_super);
}

inline constexpr struct fs_context_operations context_ops = {.get_tree = get_tree};

inline int init_fs_context(struct fs_context *fc)
{
	fc->ops = &context_ops;
	return 0;
}

inline struct file_system_type type = {
	.name = "efs",
	.init_fs_context = init_fs_context,
	.kill_sb = kill_anon_super,
};

// The files mounted over the start-up root for one test.
class scene {
public:
	template <unsigned N>
	explicit scene(const file_spec (&f)[N])
	{
		files = f;
		nfiles = N;
		BUG_ON(register_filesystem(&type));
		mnt_ = vfs_kern_mount(&type, 0, "efs", nullptr);
		BUG_ON(IS_ERR(mnt_));
		struct path top = init_fs.root;
		BUG_ON(graft_mount(mntget(mnt_), &top));
		// The image's boot task has no file-system context of its own.
		old_fs_ = current->fs;
		if (!current->fs)
			current->fs = &init_fs;
		struct fs_struct *fs = current->fs;
		old_root_ = fs->root;
		old_pwd_ = fs->pwd;
		path_get(&old_root_);
		path_get(&old_pwd_);
		const struct path root = {mnt_, mnt_->mnt_root};
		set_fs_root(fs, &root);
		set_fs_pwd(fs, &root);
	}
	~scene()
	{
		// The programs' files (the executable an address space held, the
		// one exec opened) are released by task work the boot task runs
		// on no way back to user space, or by a work item a jiffy later:
		// both run here, so that the superblock goes with the mount and
		// takes its inodes and their page-cache pages along.
		task_work_run();
		flush_delayed_fput();
		set_fs_root(current->fs, &old_root_);
		set_fs_pwd(current->fs, &old_pwd_);
		path_put(&old_root_);
		path_put(&old_pwd_);
		current->fs = old_fs_;
		BUG_ON(detach_mount(mnt_));
		mntput(mnt_);
		task_work_run();
		flush_work(&delayed_mntput_work);
		unregister_filesystem(&type);
	}
	scene(const scene &) = delete;
	struct vfsmount *mnt() const { return mnt_; }

private:
	struct vfsmount *mnt_;
	struct path old_root_, old_pwd_;
	struct fs_struct *old_fs_;
};

} // namespace efs
