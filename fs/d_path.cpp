// Locations back into text: the path of a (mount, dentry) pair from the
// caller's root, from a given root or from the top of its mount tree, a
// dentry's path inside its own file system, the synthetic names of
// never-mounted file systems, and getcwd.  Every renderer writes backwards
// from the end of the caller's buffer and returns a pointer into it.
#include <ovrin/export.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/fs_struct.h>
#include <ovrin/namei.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>

#include "mount_internal.h"

namespace {

// The text grows towards the buffer's start: end is its first byte, len
// the room left in front of it.
struct prepend_buffer {
	char *end;
	int len;
};

bool prepend(struct prepend_buffer *p, const char *str, int n)
{
	p->len -= n;
	if (p->len < 0)
		return false;
	p->end -= n;
	memcpy(p->end, str, size_t(n));
	return true;
}

// "/" and the name; the name is read without locks and may be changing,
// so its copy stops at a NUL.
bool prepend_name(struct prepend_buffer *p, const struct qstr *name)
{
	const char *dname = reinterpret_cast<const char *>(READ_ONCE(name->name));
	u32 dlen = READ_ONCE(name->len);
	p->len -= int(dlen) + 1;
	if (p->len < 0)
		return false;
	char *s = p->end - dlen - 1;
	p->end = s;
	*s++ = '/';
	for (u32 i = 0; i < dlen; i++) {
		char c = dname[i];
		if (!c)
			break;
		*s++ = c;
	}
	return true;
}

// Where a walk ended: at the root asked for, at the top of a mounted tree,
// at the top of a detached tree, or nowhere (the path escaped its mount).
enum { WALK_AT_ROOT = 0, WALK_GLOBAL_ROOT = 1, WALK_DETACHED_ROOT = 2, WALK_ESCAPED = 3 };

int prepend_path_once(const struct path *path, const struct path *root, struct prepend_buffer *p)
{
	struct dentry *dentry = path->dentry;
	struct mount *mnt = real_mount(path->mnt);
	struct prepend_buffer b = *p;
	while (dentry != root->dentry || &mnt->mnt != root->mnt) {
		if (dentry == mnt->mnt.mnt_root || IS_ROOT(dentry)) {
			if (dentry != mnt->mnt.mnt_root)
				return WALK_ESCAPED; // b is dropped
			if (mnt_has_parent(mnt)) {
				dentry = READ_ONCE(mnt->mnt_mountpoint);
				mnt = READ_ONCE(mnt->mnt_parent);
				continue;
			}
			*p = b;
			struct mnt_namespace *ns = READ_ONCE(mnt->mnt_ns);
			if (!IS_ERR_OR_NULL(ns) && ns->seq)
				return WALK_GLOBAL_ROOT;
			return WALK_DETACHED_ROOT;
		}
		if (!prepend_name(&b, &dentry->d_name)) {
			*p = b;
			return -ENAMETOOLONG;
		}
		dentry = READ_ONCE(dentry->d_parent);
	}
	*p = b;
	return WALK_AT_ROOT;
}

// Walks from path towards root, prepending the names on the way.  Nothing
// sleeps here, so a walk interrupted by a rename or a mount change was
// only ever overtaken by an interrupt: one more walk settles it.
int prepend_path(const struct path *path, const struct path *root, struct prepend_buffer *p)
{
	struct prepend_buffer start = *p;
	int error = 0;
	for (int attempt = 0; attempt < 2; attempt++) {
		*p = start;
		unsigned int rseq = read_seqcount_begin(&rename_lock);
		unsigned int mseq = read_seqcount_begin(&mount_lock);
		error = prepend_path_once(path, root, p);
		if (!read_seqcount_retry(&rename_lock, rseq) && !read_seqcount_retry(&mount_lock, mseq))
			break;
	}
	if (error >= 0 && p->end == start.end && !prepend(p, "/", 1))
		error = -ENAMETOOLONG;
	return error;
}

char *error_text(int error)
{
	return static_cast<char *>(ERR_PTR(error));
}

struct prepend_buffer terminated(char *buf, int buflen)
{
	struct prepend_buffer b = {buf + buflen, buflen};
	if (!prepend(&b, "", 1))
		b.len = -1;
	return b;
}

// dentry_path_raw's walk: up to the file system's root, no mounts.
char *dentry_path_walk(struct dentry *d, struct prepend_buffer *p)
{
	struct prepend_buffer start = *p;
	for (int attempt = 0; attempt < 2; attempt++) {
		*p = start;
		unsigned int seq = read_seqcount_begin(&rename_lock);
		struct dentry *dentry = d;
		bool fits = true;
		while (!IS_ROOT(dentry) && fits) {
			fits = prepend_name(p, &dentry->d_name);
			dentry = READ_ONCE(dentry->d_parent);
		}
		if (!read_seqcount_retry(&rename_lock, seq)) {
			if (!fits)
				return error_text(-ENAMETOOLONG);
			break;
		}
	}
	if (p->end == start.end && !prepend(p, "/", 1))
		return error_text(-ENAMETOOLONG);
	return p->end;
}

} // namespace

extern "C" char *d_path(const struct path *path, char *buf, int buflen)
{
	struct dentry *dentry = path->dentry;
	if (dentry->d_op && dentry->d_op->d_dname && (!IS_ROOT(dentry) || dentry != path->mnt->mnt_root))
		return dentry->d_op->d_dname(dentry, buf, buflen);

	struct path root;
	get_fs_root(current_fs(), &root);
	struct prepend_buffer b = terminated(buf, buflen);
	int error = b.len < 0 ? -ENAMETOOLONG : 0;
	if (!error && d_unlinked(dentry) && !prepend(&b, " (deleted)", 10))
		error = -ENAMETOOLONG;
	if (!error)
		error = prepend_path(path, &root, &b);
	path_put(&root);
	return error < 0 ? error_text(error) : b.end;
}

extern "C" char *file_path(struct file *file, char *buf, int buflen)
{
	return d_path(&file->f_path, buf, buflen);
}

extern "C" char *__d_path(const struct path *path, const struct path *root, char *buf, int buflen)
{
	struct prepend_buffer b = terminated(buf, buflen);
	if (b.len < 0)
		return error_text(-ENAMETOOLONG);
	int error = prepend_path(path, root, &b);
	if (error < 0)
		return error_text(error);
	return error > 0 ? nullptr : b.end;
}

extern "C" char *d_absolute_path(const struct path *path, char *buf, int buflen)
{
	struct path root = {};
	struct prepend_buffer b = terminated(buf, buflen);
	if (b.len < 0)
		return error_text(-ENAMETOOLONG);
	int error = prepend_path(path, &root, &b);
	if (error > WALK_GLOBAL_ROOT)
		error = -EINVAL;
	return error < 0 ? error_text(error) : b.end;
}

extern "C" char *dentry_path_raw(const struct dentry *dentry, char *buf, int buflen)
{
	if (buflen < 2)
		return error_text(-ENAMETOOLONG);
	struct prepend_buffer b = terminated(buf, buflen);
	return dentry_path_walk(const_cast<struct dentry *>(dentry), &b);
}

extern "C" char *dentry_path(const struct dentry *dentry, char *buf, int buflen)
{
	if (!d_unlinked(dentry))
		return dentry_path_raw(dentry, buf, buflen);
	// "//deleted": the path's own NUL lands on the first "/", which is
	// written back afterwards.
	struct prepend_buffer b = {buf + buflen, buflen};
	if (!prepend(&b, "//deleted", 10))
		return error_text(-ENAMETOOLONG);
	char *p = dentry_path_raw(dentry, buf, b.len + 1);
	if (!IS_ERR(p))
		buf[b.len] = '/';
	return p;
}

extern "C" char *dynamic_dname(struct dentry *, char *buffer, int buflen, const char *fmt, ...)
{
	char temp[64];
	va_list args;
	va_start(args, fmt);
	int sz = vsnprintf(temp, sizeof(temp), fmt, args) + 1;
	va_end(args);
	if (sz > int(sizeof(temp)) || sz > buflen)
		return error_text(-ENAMETOOLONG);
	buffer += buflen - sz;
	return static_cast<char *>(memcpy(buffer, temp, size_t(sz)));
}

extern "C" char *simple_dname(struct dentry *dentry, char *buffer, int buflen)
{
	struct prepend_buffer b = {buffer + buflen, buflen};
	if (!prepend(&b, " (deleted)", 11) ||
	    !prepend(&b, reinterpret_cast<const char *>(dentry->d_name.name), int(dentry->d_name.len)) ||
	    !prepend(&b, "/", 1))
		return error_text(-ENAMETOOLONG);
	return b.end;
}

extern "C" long sys_getcwd(user_ptr<char> buf, unsigned long size)
{
	char *page = static_cast<char *>(kmalloc(PATH_MAX, GFP_KERNEL));
	if (!page)
		return -ENOMEM;
	struct path root, pwd;
	get_fs_root(current_fs(), &root);
	get_fs_pwd(current_fs(), &pwd);
	long error;
	if (d_unlinked(pwd.dentry)) {
		error = -ENOENT;
	} else {
		struct prepend_buffer b = terminated(page, PATH_MAX);
		error = prepend_path(&pwd, &root, &b);
		if (error > 0 && !prepend(&b, "(unreachable)", 13))
			error = -ENAMETOOLONG;
		if (error >= 0) {
			unsigned long len = unsigned(PATH_MAX - (b.end - page));
			if (len > size)
				error = -ERANGE;
			else if (copy_to_user(buf, b.end, len))
				error = -EFAULT;
			else
				error = long(len);
		}
	}
	path_put(&pwd);
	path_put(&root);
	kfree(page);
	return error;
}

EXPORT_SYMBOL(d_path);
EXPORT_SYMBOL(dentry_path_raw);
