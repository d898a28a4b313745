// The recording fake of the unpacker's file calls (fs_fake.h): the
// targets the unit image's link redirects the path operations to
// (--wrap); calls on files and paths that are not the fake's go on to the
// real operations.
#include "fs_fake.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/fs.h>
#include "../image/image.h"

namespace fsfake {
namespace {

constexpr unsigned NODES = 32, DATA = 16, DATA_SIZE = 512, FILES = 4;
// What a directory's time becomes when something is made inside it.
constexpr s64 NOW = 999999;

node nodes[NODES];
char data[DATA][DATA_SIZE + 1];
size_t data_len[DATA];
unsigned data_used;
char oplog[4096];
size_t oplog_len;
struct file files[FILES];

void note(const char *fmt, ...) __printf(1, 2);
void note(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	oplog_len += vscnprintf(oplog + oplog_len, sizeof(oplog) - oplog_len, fmt, args);
	va_end(args);
	oplog_len += scnprintf(oplog + oplog_len, sizeof(oplog) - oplog_len, "\n");
}

node *lookup(const char *path)
{
	for (node &n : nodes)
		if (n.used && !strcmp(n.path, path))
			return &n;
	return nullptr;
}

// The parent directory's time moves on, as a real one's would.
void touch_parent(const char *path)
{
	const char *slash = strrchr(path, '/');
	if (!slash)
		return;
	char parent[64];
	size_t len = size_t(slash - path);
	memcpy(parent, path, len);
	parent[len] = '\0';
	if (node *p = lookup(parent))
		p->mtime = NOW;
}

node *create(const char *path, umode_t mode)
{
	if (lookup(path))
		return nullptr;
	for (node &n : nodes)
		if (!n.used) {
			n = {};
			n.used = true;
			strscpy(n.path, path, sizeof(n.path));
			n.mode = mode;
			n.data = -1;
			touch_parent(path);
			return &n;
		}
	return nullptr;
}

} // namespace

void reset()
{
	for (node &n : nodes)
		n.used = false;
	data_used = 0;
	oplog_len = 0;
	oplog[0] = '\0';
}

const node *find(const char *path)
{
	return lookup(path);
}

const char *contents(const node *n, size_t *size)
{
	if (!n || n->data < 0)
		return nullptr;
	if (size)
		*size = data_len[n->data];
	return data[n->data];
}

const char *log()
{
	return oplog;
}

unsigned count()
{
	unsigned c = 0;
	for (const node &n : nodes)
		c += n.used;
	return c;
}

} // namespace fsfake

using namespace fsfake;

extern "C" {

int __wrap_init_mkdir(const char *path, umode_t mode)
{
	note("mkdir %s %o", path, mode);
	return create(path, S_IFDIR | (mode & 07777)) ? 0 : -EEXIST;
}

int __wrap_init_mknod(const char *path, umode_t mode, unsigned int dev)
{
	note("mknod %s %o %x", path, mode, dev);
	node *n = create(path, mode);
	if (!n)
		return -EEXIST;
	n->rdev = dev;
	return 0;
}

int __wrap_init_chown(const char *path, uid_t, gid_t, int)
{
	return lookup(path) ? 0 : -ENOENT;
}

int __wrap_init_chmod(const char *path, umode_t mode)
{
	node *n = lookup(path);
	if (!n)
		return -ENOENT;
	n->mode = umode_t((n->mode & S_IFMT) | (mode & 07777));
	return 0;
}

int __wrap_init_link(const char *oldname, const char *newname)
{
	note("link %s %s", oldname, newname);
	node *old = lookup(oldname);
	if (!old)
		return -ENOENT;
	node *n = create(newname, old->mode);
	if (!n)
		return -EEXIST;
	n->data = old->data;
	return 0;
}

int __wrap_init_symlink(const char *target, const char *path)
{
	note("symlink %s %s", target, path);
	node *n = create(path, S_IFLNK | 0777);
	if (!n)
		return -EEXIST;
	strscpy(n->target, target, sizeof(n->target));
	return 0;
}

int __wrap_init_unlink(const char *path)
{
	note("unlink %s", path);
	node *n = lookup(path);
	if (!n || S_ISDIR(n->mode))
		return -ENOENT;
	n->used = false;
	return 0;
}

int __wrap_init_rmdir(const char *path)
{
	note("rmdir %s", path);
	node *n = lookup(path);
	if (!n || !S_ISDIR(n->mode))
		return -ENOTDIR;
	n->used = false;
	return 0;
}

int __wrap_init_utimes(const char *path, struct timespec64 *ts)
{
	node *n = lookup(path);
	if (!n)
		return -ENOENT;
	n->mtime = ts[1].tv_sec;
	return 0;
}

int __wrap_init_stat(const char *path, struct kstat *st, int)
{
	node *n = lookup(path);
	if (!n)
		return -ENOENT;
	st->mode = n->mode;
	return 0;
}

struct file *__wrap_filp_open(const char *path, int flags, unsigned short mode)
{
	note("open %s%s", path, flags & O_TRUNC ? " trunc" : "");
	node *n = lookup(path);
	if (!n && (flags & O_CREAT))
		n = create(path, S_IFREG | (mode & 07777));
	if (!n || data_used == DATA)
		return static_cast<struct file *>(ERR_PTR(-ENOENT));
	if (n->data < 0) {
		n->data = int(data_used++);
		data_len[n->data] = 0;
	}
	if (flags & O_TRUNC)
		data_len[n->data] = 0;
	for (unsigned f = 0; f < FILES; f++)
		if (!files[f].f_inode) {
			files[f].f_inode = reinterpret_cast<struct inode *>(n);
			return &files[f];
		}
	return static_cast<struct file *>(ERR_PTR(-EMFILE));
}

void __wrap_fput(struct file *file)
{
	// Files of the other tests drop their reference as usual.
	if (file < &files[0] || file >= &files[FILES]) {
		__real_fput(file);
		return;
	}
	note("close %s", reinterpret_cast<node *>(file->f_inode)->path);
	file->f_inode = nullptr;
}

ssize_t __wrap_kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	if (file < &files[0] || file >= &files[FILES])
		return __real_kernel_write(file, buf, count, pos);
	node *n = reinterpret_cast<node *>(file->f_inode);
	if (*pos + loff_t(count) > DATA_SIZE)
		return -EFBIG;
	memcpy(data[n->data] + *pos, buf, count);
	*pos += loff_t(count);
	if (size_t(*pos) > data_len[n->data])
		data_len[n->data] = size_t(*pos);
	data[n->data][data_len[n->data]] = '\0';
	return ssize_t(count);
}

namespace {

struct file *fake_file(struct file *file)
{
	return file >= &files[0] && file < &files[FILES] && file->f_inode ? file : nullptr;
}

// The unpacker passes the path of a file it opened.
struct file *fake_file_of(const struct path *path)
{
	for (struct file &f : files)
		if (&f.f_path == path)
			return fake_file(&f);
	return nullptr;
}

} // namespace

int __wrap_vfs_fchown(struct file *file, uid_t user, gid_t group)
{
	return fake_file(file) ? 0 : __real_vfs_fchown(file, user, group);
}

int __wrap_vfs_fchmod(struct file *file, umode_t mode)
{
	return fake_file(file) ? 0 : __real_vfs_fchmod(file, mode);
}

int __wrap_vfs_truncate(const struct path *path, loff_t length)
{
	return fake_file_of(path) ? 0 : __real_vfs_truncate(path, length);
}

int __wrap_vfs_utimes(const struct path *path, struct timespec64 *ts)
{
	struct file *f = fake_file_of(path);
	if (!f)
		return __real_vfs_utimes(path, ts);
	reinterpret_cast<node *>(f->f_inode)->mtime = ts[1].tv_sec;
	return 0;
}

} // extern "C"
