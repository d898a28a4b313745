// Descriptors on a mounted ramfs (files that read through the page cache)
// and on pipes, inside an ofs session that provides the descriptor table,
// for the splice, seek and copy tests.
#pragma once

#include "ofs.h"
#include "ramfs_fixture.h"

#include <ovrin/file.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/splice.h>

namespace splice_test {

struct rfs {
	ofs::session s;
	ramfs_test::mounted m;
	struct dentry *made[8] = {};
	int nmade = 0;

	rfs() { init_pipe_fs(); } // mounted once; later calls are refused
	~rfs()
	{
		// Every file goes before the mount does.
		__close_range(0, ~0U, 0);
		task_work_run();
		for (int i = nmade - 1; i >= 0; i--)
			ramfs_test::remove(m.root(), made[i]);
	}
	rfs(const rfs &) = delete;

	// Installs an open file as a descriptor.
	static long install(struct file *f)
	{
		if (IS_ERR(f))
			return PTR_ERR(f);
		int fd = get_unused_fd_flags(0);
		if (fd < 0) {
			fput(f);
			return fd;
		}
		fd_install(unsigned(fd), f);
		return fd;
	}

	struct dentry *make(const char *name, umode_t mode = S_IFREG | 0644)
	{
		struct dentry *d = ramfs_test::make(m.root(), name, mode);
		ofs::must(!IS_ERR(d) && nmade < 8);
		made[nmade++] = d;
		return d;
	}

	// A new file holding len bytes of text at pos.
	struct dentry *file(const char *name, const char *text, size_t len, loff_t at = 0)
	{
		struct dentry *d = make(name);
		struct path p = m.path(d);
		struct file *f = dentry_open(&p, O_RDWR | O_LARGEFILE, current_cred());
		ofs::must(!IS_ERR(f));
		ofs::must(kernel_write(f, text, len, &at) == ssize_t(len));
		fput(f);
		task_work_run();
		return d;
	}
	struct dentry *file(const char *name, const char *text) { return file(name, text, strlen(text)); }

	long open(struct dentry *d, int flags = O_RDWR | O_LARGEFILE)
	{
		struct path p = m.path(d);
		return install(dentry_open(&p, flags, current_cred()));
	}

	// Both ends of a new pipe (read, write).
	static void pipe(long fds[2], int flags = 0)
	{
		int fd[2] = {-1, -1};
		ofs::must(do_pipe_flags(fd, flags) == 0);
		fds[0] = fd[0];
		fds[1] = fd[1];
	}

	// The file contents from pos, through the file's own read path.
	static ssize_t pread(long fd, char *buf, size_t len, loff_t pos)
	{
		return sys_pread64(unsigned(fd), ovtest_user(buf), len, pos);
	}
	static struct file *file_of(long fd) { return ofs::session::file(fd); }
	static struct pipe_inode_info *pipe_of(long fd) { return get_pipe_info(file_of(fd), false); }
	static struct pipe_buffer *buf(struct pipe_inode_info *pipe, unsigned int k)
	{
		return &pipe->bufs[(pipe->tail + k) & (pipe->ring_size - 1)];
	}
};

} // namespace splice_test
