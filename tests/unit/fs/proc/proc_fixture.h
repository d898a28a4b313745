// A proc mount of a test's own, with files opened, read, written, listed
// and looked at by their names under it.
#pragma once

#include "ovtest.h"

#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/proc_fs.h>
#include <ovrin/string.h>

#include <uapi/ovrin/fcntl.h>

namespace proctest {

// The names a directory listing emits, joined by spaces.
struct listing {
	struct dir_context ctx;
	char names[2048];
	size_t len;
	listing() : ctx{emit, 0}, names{}, len(0) {}
	static bool emit(struct dir_context *ctx, const char *name, int namelen, loff_t, u64, unsigned int)
	{
		auto *l = container_of(ctx, struct listing, ctx);
		if (l->len + size_t(namelen) + 2 > sizeof(l->names))
			return false;
		if (l->len)
			l->names[l->len++] = ' ';
		memcpy(l->names + l->len, name, size_t(namelen));
		l->len += size_t(namelen);
		l->names[l->len] = '\0';
		return true;
	}
	// Whether name is one of the listed names.
	bool has(const char *name) const
	{
		size_t n = strlen(name);
		for (const char *p = names; *p;) {
			const char *end = strchr(p, ' ');
			size_t len = end ? size_t(end - p) : strlen(p);
			if (len == n && !memcmp(p, name, n))
				return true;
			if (!end)
				break;
			p = end + 1;
		}
		return false;
	}
};

struct mount {
	struct vfsmount *mnt = nullptr;
	int error = 0;

	explicit mount(const char *options = nullptr)
	{
		char buf[96] = "";
		if (options)
			strscpy(buf, options, sizeof(buf));
		mnt = vfs_kern_mount(&proc_fs_type, 0, "proc", options ? buf : nullptr);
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

	struct path root() const { return {mnt, mnt->mnt_root}; }

	// Closes f and lets its release run now.
	static void close(struct file *f)
	{
		filp_close(f, nullptr);
		flush_delayed_fput();
	}

	// An open file, or an error pointer.
	struct file *open(const char *name, int flags = O_RDONLY) const
	{
		struct path r = root();
		return file_open_root(&r, name, flags, 0);
	}

	// The text of name read whole into buf (terminated), or the error of
	// the open or of a read.
	long read(const char *name, char *buf, size_t size) const
	{
		struct file *f = open(name);
		if (IS_ERR(f))
			return PTR_ERR(f);
		long r = read_all(f, buf, size);
		close(f);
		return r;
	}

	static long read_all(struct file *f, char *buf, size_t size)
	{
		loff_t pos = 0;
		size_t len = 0;
		for (;;) {
			ssize_t n = vfs_read(f, ovtest_user(buf + len), size - 1 - len, &pos);
			if (n < 0)
				return n;
			if (n == 0)
				break;
			len += size_t(n);
			if (len >= size - 1)
				break;
		}
		buf[len] = '\0';
		return long(len);
	}

	// Writes text to name: the count written or the error.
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

	// The names listed in directory name (NULL: the root), or the error.
	int list(const char *name, listing *l) const
	{
		struct file *f = open(name ? name : ".", O_RDONLY | O_DIRECTORY);
		if (IS_ERR(f))
			return int(PTR_ERR(f));
		int r = iterate_dir(f, &l->ctx);
		close(f);
		return r;
	}

	// The attributes of name, of the link itself unless follow.
	int stat(const char *name, struct kstat *st, bool follow = true) const
	{
		struct path p;
		int r = vfs_path_lookup(mnt->mnt_root, mnt, name, follow ? WALK_FOLLOW : 0, &p);
		if (r)
			return r;
		r = vfs_getattr(&p, st, 0, 0);
		path_put(&p);
		return r;
	}

	// The target of link name, or the error.
	int readlink(const char *name, char *buf, int size) const
	{
		struct path p;
		int r = vfs_path_lookup(mnt->mnt_root, mnt, name, 0, &p);
		if (r)
			return r;
		r = vfs_readlink(p.dentry, ovtest_user(buf), size - 1);
		if (r >= 0)
			buf[r] = '\0';
		path_put(&p);
		return r;
	}
};

// The mount a test's children reach through pm while it lives.
inline constinit const mount *pm = nullptr;
struct shared_mount {
	mount m;
	shared_mount() { pm = &m; }
	~shared_mount() { pm = nullptr; }
	shared_mount(const shared_mount &) = delete;
};

// What a child's step saw, checked by the test body once the child ended.
template <unsigned int RESULTS, unsigned int TEXTS, unsigned int LEN>
struct seen {
	long result[RESULTS];
	char text[TEXTS][LEN];
	void copy_text(unsigned int i, const char *s) { strscpy(text[i], s, LEN); }
};

} // namespace proctest
