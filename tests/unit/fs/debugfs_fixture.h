// debugfs for a test: registered (with the /sys/kernel it mounts on) if
// the image has not done it, and mounted for the test's scope; files are
// read, written and looked at by their names under the mount.
#pragma once

#include "ovtest.h"

#include "../../../fs/debugfs/internal.h"

#include <ovrin/dcache.h>
#include <ovrin/debugfs.h>
#include <ovrin/err.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/kobject.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

#include <uapi/ovrin/fcntl.h>

namespace debugfstest {

inline void ensure_registered()
{
	if (!kernel_kobj)
		kernel_kobj = kobject_create_and_add("kernel", nullptr);
	if (!debugfs_initialized())
		debugfs_init();
}

struct mount {
	struct vfsmount *mnt = nullptr;
	int error = 0;

	explicit mount(const char *options = nullptr, const char *type = "debugfs")
	{
		ensure_registered();
		char buf[64] = "";
		if (options)
			strscpy(buf, options, sizeof(buf));
		struct file_system_type *fs = get_fs_type(type);
		mnt = vfs_kern_mount(fs, 0, type, options ? buf : nullptr);
		put_filesystem(fs);
		if (IS_ERR(mnt)) {
			error = int(PTR_ERR(mnt));
			mnt = nullptr;
		}
	}
	~mount()
	{
		if (mnt)
			kern_unmount(mnt);
	}
	mount(const mount &) = delete;

	// The options the mount listing shows.
	const char *shown() const
	{
		static char buf[128];
		memset(buf, 0, sizeof(buf));
		struct seq_file seq = {};
		seq.buf = buf;
		seq.size = sizeof(buf);
		mnt->mnt_sb->s_op->show_options(&seq, mnt->mnt_root);
		return buf;
	}

	static void close(struct file *f)
	{
		filp_close(f, nullptr);
		flush_delayed_fput();
	}

	struct file *open(const char *name, int flags = O_RDONLY) const
	{
		struct path r = {mnt, mnt->mnt_root};
		return file_open_root(&r, name, flags, 0);
	}

	// The text of name (terminated) or the error.
	long read(const char *name, char *buf, size_t size) const
	{
		struct file *f = open(name);
		if (IS_ERR(f))
			return PTR_ERR(f);
		loff_t pos = 0;
		long n = vfs_read(f, ovtest_user(buf), size - 1, &pos);
		buf[n > 0 ? n : 0] = '\0';
		close(f);
		return n;
	}

	long write(const char *name, const char *text) const
	{
		struct file *f = open(name, O_WRONLY);
		if (IS_ERR(f))
			return PTR_ERR(f);
		loff_t pos = 0;
		long r = vfs_write(f, ovtest_user(text), strlen(text), &pos);
		close(f);
		return r;
	}

	int stat(const char *name, struct kstat *st) const
	{
		struct path p;
		int r = vfs_path_lookup(mnt->mnt_root, mnt, name, 0, &p);
		if (r)
			return r;
		r = vfs_getattr(&p, st, 0, 0);
		path_put(&p);
		return r;
	}
};

} // namespace debugfstest
