// Files of the pseudo file systems as the tests open them: a superblock
// of the test's own over the inode stand-in, kernfs inodes made from nodes
// on it, and open files read and written through their operations with
// kernel buffers.  The dentry a directory listing needs is made too.
#pragma once

#include "ovtest.h"

#include "../../../fs/kernfs/kernfs-internal.h"

#include <ovrin/fs.h>
#include <ovrin/kernfs.h>
#include <ovrin/poll.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>

namespace fstest {

// A superblock showing kernfs nodes; inodes go at their last reference.
struct kernfs_sb {
	struct super_block sb = {};
	struct kernfs_super_info info = {};
	explicit kernfs_sb(struct kernfs_root *root, const void *ns = nullptr)
	{
		INIT_LIST_HEAD(&sb.s_inodes);
		sb.s_op = &kernfs_sops;
		sb.s_time_gran = 1;
		sb.s_time_min = TIME64_MIN;
		sb.s_time_max = TIME64_MAX;
		sb.s_fs_info = &info;
		info.sb = &sb;
		info.root = root;
		info.ns = ns;
		INIT_LIST_HEAD(&info.node);
	}
	kernfs_sb(const kernfs_sb &) = delete;
};

// One open file of a node.
class kfile {
public:
	kfile(struct super_block *sb, struct kernfs_node *kn, fmode_t mode) : inode_(kernfs_get_inode(sb, kn))
	{
		file_.f_inode = inode_;
		file_.f_mode = mode;
		file_.f_op = inode_->i_fop;
		file_.f_mapping = inode_->i_mapping;
		atomic_long_set(&file_.f_count, 1);
		open_error_ = file_.f_op->open(inode_, &file_);
	}
	~kfile()
	{
		if (!open_error_ && !closed_)
			close();
		iput(inode_);
	}
	kfile(const kfile &) = delete;

	int open_error() const { return open_error_; }
	struct file *file() { return &file_; }
	struct kernfs_open_file *of()
	{
		return static_cast<struct kernfs_open_file *>(
			static_cast<struct seq_file *>(file_.private_data)->private_);
	}

	ssize_t read(char *buf, size_t len, loff_t pos)
	{
		struct kvec kv = {buf, len};
		struct iov_iter iter;
		iov_iter_kvec(&iter, READ, &kv, 1, len);
		struct kiocb iocb = {&file_, pos, 0};
		return file_.f_op->read_iter(&iocb, &iter);
	}
	ssize_t write(const char *buf, size_t len, loff_t pos = 0)
	{
		struct kvec kv = {const_cast<char *>(buf), len};
		struct iov_iter iter;
		iov_iter_kvec(&iter, WRITE, &kv, 1, len);
		struct kiocb iocb = {&file_, pos, 0};
		return file_.f_op->write_iter(&iocb, &iter);
	}
	__poll_t poll() { return file_.f_op->poll(&file_, nullptr); }
	void close()
	{
		closed_ = true;
		file_.f_op->release(inode_, &file_);
	}

private:
	struct inode *inode_;
	struct file file_ = {};
	int open_error_ = 0;
	bool closed_ = false;
};

// The names a directory listing emits, joined by spaces.
struct listing {
	struct dir_context ctx;
	char names[512];
	size_t len;
	int stop_after; // refuse the emit after this many names (-1: never)
	listing() : ctx{emit, 0}, names{}, len(0), stop_after(-1) {}
	static bool emit(struct dir_context *ctx, const char *name, int namelen, loff_t, u64, unsigned int)
	{
		auto *l = container_of(ctx, struct listing, ctx);
		if (l->stop_after == 0)
			return false;
		if (l->stop_after > 0)
			l->stop_after--;
		if (l->len)
			l->names[l->len++] = ' ';
		memcpy(l->names + l->len, name, size_t(namelen));
		l->len += size_t(namelen);
		l->names[l->len] = '\0';
		return true;
	}
};

// A directory dentry with a parent, enough for "." and "..".
struct dir_dentry {
	struct inode parent_inode = {};
	struct inode inode = {};
	struct dentry parent = {};
	struct dentry dentry = {};
	struct file file = {};
	dir_dentry(struct super_block *sb, void *priv, unsigned long ino)
	{
		parent_inode.i_ino = 1;
		inode.i_ino = ino;
		inode.i_private = priv;
		inode.i_sb = sb;
		parent.d_inode = &parent_inode;
		parent.d_parent = &parent;
		dentry.d_inode = &inode;
		dentry.d_parent = &parent;
		dentry.d_sb = sb;
		file.f_path.dentry = &dentry;
		file.f_inode = &inode;
	}
	dir_dentry(const dir_dentry &) = delete;
};

} // namespace fstest
