// "ofs": a small test-only file system whose regular files hold their
// data in memory, for the open, descriptor and read/write tests.  Its
// root holds a file with text, a read-only file, a directory, links, a
// FIFO and a "loop" file served by plain read and write slots; files can
// be created and unnamed ones made.  A session mounts it, joins it to the
// namespace's root and opens its root as a path-only descriptor (ROOTFD)
// that tests open names against.
#pragma once

#include "ovtest.h"

#include "../../../fs/mount_internal.h"

#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_struct.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/panic.h>
#include <ovrin/resource.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>
#include <ovrin/task_work.h>

namespace ofs {

// A fixture step that cannot fail (a panic, not a BUG: these inline
// functions live in several objects).
inline void must(bool ok)
{
	if (!ok)
		panic("ofs fixture");
}

// Room of one file's data.
inline constexpr size_t CAP = 80 * 1024;
inline constexpr int ROOTFD = 20;

struct node {
	bool used;
	unsigned long ino;
	unsigned long parent;
	char name[40];
	umode_t mode;
	unsigned int uid;
	const char *link;
	char *data;
	size_t size;
};

// What the file operations saw.
struct stats {
	size_t last_read_count;
	int reads, writes, opens, releases;
	// The loop file's write slot takes at most this much per call.
	size_t loop_write_max;
	// The last request the fallocate slot was given.
	int fallocates, fallocate_mode;
	loff_t fallocate_offset, fallocate_len;
};
inline stats seen;
inline node nodes[32];

inline constexpr struct {
	unsigned long ino, parent;
	const char *name;
	umode_t mode;
	unsigned int uid;
	const char *link;
	const char *text;
} initial[] = {
	{1, 1, "", S_IFDIR | 0755, 0, nullptr, nullptr},
	{2, 1, "file", S_IFREG | 0644, 0, nullptr, "hello world"},
	{3, 1, "ro", S_IFREG | 0444, 0, nullptr, "read only"},
	{4, 1, "dir", S_IFDIR | 0755, 0, nullptr, nullptr},
	{5, 1, "link", S_IFLNK | 0777, 0, "file", nullptr},
	{6, 1, "dangling", S_IFLNK | 0777, 0, "missing", nullptr},
	{7, 1, "fifo", S_IFIFO | 0666, 0, nullptr, nullptr},
	{8, 1, "loop", S_IFREG | 0666, 0, nullptr, nullptr},
	{9, 1, "tmp", S_IFDIR | 01777, 0, nullptr, nullptr},
	{10, 9, "theirs", S_IFREG | 0666, 2000, nullptr, nullptr},
	{11, 4, "sub", S_IFDIR | 0755, 0, nullptr, nullptr},
	{12, 11, "x", S_IFREG | 0644, 0, nullptr, nullptr},
};

// Called by every permission check on a directory (mask as given) before
// the usual check, when a test sets it.
inline void (*permission_hook)(struct inode *dir, int mask);

inline node *find(unsigned long ino)
{
	for (node &n : nodes)
		if (n.used && n.ino == ino)
			return &n;
	return nullptr;
}

inline node *add(unsigned long parent, const char *name, umode_t mode, unsigned int uid)
{
	static unsigned long next_ino = 100;
	for (node &n : nodes) {
		if (n.used)
			continue;
		n = {};
		n.used = true;
		n.ino = next_ino++;
		n.parent = parent;
		strscpy(n.name, name, sizeof(n.name));
		n.mode = mode;
		n.uid = uid;
		return &n;
	}
	return nullptr;
}

inline ssize_t read_iter(struct kiocb *iocb, struct iov_iter *to)
{
	node *n = static_cast<node *>(file_inode(iocb->ki_filp)->i_private);
	seen.reads++;
	seen.last_read_count = iov_iter_count(to);
	if (iocb->ki_pos >= loff_t(n->size))
		return 0;
	size_t len = ovrin::min(n->size - size_t(iocb->ki_pos), iov_iter_count(to));
	size_t done = copy_to_iter(n->data + iocb->ki_pos, len, to);
	iocb->ki_pos += loff_t(done);
	return done ? ssize_t(done) : -EFAULT;
}

inline ssize_t write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct inode *inode = file_inode(iocb->ki_filp);
	node *n = static_cast<node *>(inode->i_private);
	seen.writes++;
	ssize_t ret = generic_write_checks(iocb, from);
	if (ret <= 0)
		return ret;
	if (iocb->ki_pos >= loff_t(CAP))
		return -ENOSPC;
	if (!n->data)
		n->data = static_cast<char *>(kvzalloc(CAP, GFP_KERNEL));
	size_t len = ovrin::min(CAP - size_t(iocb->ki_pos), iov_iter_count(from));
	size_t done = copy_from_iter(n->data + iocb->ki_pos, len, from);
	if (!done)
		return -EFAULT;
	iocb->ki_pos += loff_t(done);
	if (size_t(iocb->ki_pos) > n->size) {
		n->size = size_t(iocb->ki_pos);
		i_size_write(inode, loff_t(n->size));
	}
	return ssize_t(done);
}

inline long fallocate(struct file *, int mode, loff_t offset, loff_t len)
{
	seen.fallocates++;
	seen.fallocate_mode = mode;
	seen.fallocate_offset = offset;
	seen.fallocate_len = len;
	return 0;
}

inline int open(struct inode *, struct file *)
{
	seen.opens++;
	return 0;
}

inline int release(struct inode *, struct file *)
{
	seen.releases++;
	return 0;
}

// Plain slots only: a write moves at most loop_write_max bytes.
inline ssize_t loop_read(struct file *, user_ptr<char>, size_t count, loff_t *)
{
	seen.reads++;
	seen.last_read_count = count;
	return 0;
}

inline ssize_t loop_write(struct file *, user_ptr<const char>, size_t count, loff_t *pos)
{
	seen.writes++;
	size_t n = ovrin::min(count, seen.loop_write_max);
	if (pos)
		*pos += loff_t(n);
	return ssize_t(n);
}

// The loop file is a stream: no position, no positioned transfers.
inline int loop_open(struct inode *inode, struct file *file)
{
	seen.opens++;
	return stream_open(inode, file);
}

inline constexpr struct file_operations file_fops = {
	.read_iter = read_iter,
	.write_iter = write_iter,
	.open = open,
	.release = release,
	.fallocate = fallocate,
};
inline constexpr struct file_operations loop_fops = {
	.read = loop_read,
	.write = loop_write,
	.open = loop_open,
	.release = release,
};
inline constexpr struct file_operations dir_fops = {.open = open, .release = release};
inline constexpr struct file_operations fifo_fops = {.open = open, .release = release};

struct inode *get_inode(struct super_block *sb, node *n);

inline struct dentry *lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	for (node &n : nodes) {
		if (!n.used || n.ino == 1 || n.parent != dir->i_ino)
			continue;
		if (strlen(n.name) == dentry->d_name.len && !memcmp(n.name, dentry->d_name.name, dentry->d_name.len))
			return d_splice_alias(get_inode(dir->i_sb, &n), dentry);
	}
	return d_splice_alias(nullptr, dentry);
}

inline const char *get_link(struct dentry *, struct inode *inode, struct delayed_call *)
{
	return static_cast<node *>(inode->i_private)->link;
}

inline int make(struct inode *dir, struct dentry *dentry, umode_t mode, const char *name)
{
	node *n = add(dir->i_ino, name, mode, current_cred()->fsuid.val);
	if (!n)
		return -ENOSPC;
	struct inode *inode = get_inode(dir->i_sb, n);
	if (!inode)
		return -ENOMEM;
	d_instantiate(dentry, inode);
	return 0;
}

inline int create(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t mode, bool)
{
	char name[40];
	strscpy(name, reinterpret_cast<const char *>(dentry->d_name.name), sizeof(name));
	return make(dir, dentry, mode, name);
}

inline int tmpfile(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	return make(dir, dentry, mode, "");
}

inline int dir_permission(struct user_namespace *ns, struct inode *dir, int mask)
{
	if (permission_hook)
		permission_hook(dir, mask);
	return generic_permission(ns, dir, mask);
}

inline constexpr struct inode_operations dir_iops = {
	.lookup = lookup,
	.permission = dir_permission,
	.create = create,
	.tmpfile = tmpfile,
};
inline constexpr struct inode_operations link_iops = {.get_link = get_link};
inline constexpr struct inode_operations file_iops = {};

inline struct inode *get_inode(struct super_block *sb, node *n)
{
	struct inode *inode = iget_locked(sb, n->ino);
	if (!inode || !(inode->i_state & I_NEW))
		return inode;
	inode->i_mode = n->mode;
	inode->i_uid = {n->uid};
	inode->i_gid = {n->uid};
	inode->i_private = n;
	inode->i_size = loff_t(n->size);
	if (S_ISDIR(n->mode)) {
		inode->i_op = &dir_iops;
		inode->i_fop = &dir_fops;
		set_nlink(inode, 2);
	} else if (S_ISLNK(n->mode)) {
		inode->i_op = &link_iops;
	} else {
		inode->i_op = &file_iops;
		inode->i_fop = S_ISFIFO(n->mode) ? &fifo_fops : !strcmp(n->name, "loop") ? &loop_fops : &file_fops;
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
	sb->s_maxbytes = MAX_LFS_FILESIZE;
	sb->s_root = d_make_root(get_inode(sb, find(1)));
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
	.name = "ofs",
	.init_fs_context = init_fs_context,
	.kill_sb = kill_anon_super,
};

// A mounted ofs with its root at ROOTFD; everything is closed, released
// and unmounted at the end.
struct session {
	struct vfsmount *mnt;
	struct path root;
	unsigned int saved_flags;

	session()
	{
		// The test acts as a user task: its last references are released
		// as task work, which close() runs as the return to user would.
		saved_flags = current->flags;
		current->flags &= ~PF_KTHREAD;
		for (node &n : nodes) {
			if (n.used)
				kvfree(n.data);
			n = {};
		}
		for (size_t i = 0; i < ARRAY_SIZE(initial); i++) {
			node &n = nodes[i];
			n.used = true;
			n.ino = initial[i].ino;
			n.parent = initial[i].parent;
			strscpy(n.name, initial[i].name, sizeof(n.name));
			n.mode = initial[i].mode;
			n.uid = initial[i].uid;
			n.link = initial[i].link;
			if (initial[i].text) {
				n.size = strlen(initial[i].text);
				n.data = static_cast<char *>(kvzalloc(CAP, GFP_KERNEL));
				memcpy(n.data, initial[i].text, n.size);
			}
		}
		seen = {};
		seen.loop_write_max = ~size_t(0);
		permission_hook = nullptr;
		__close_range(0, ~0U, 0);
		task_work_run();
		must(!(register_filesystem(&type)));
		mnt = vfs_kern_mount(&type, 0, "ofs", nullptr);
		must(!(IS_ERR(mnt)));
		struct path top = init_fs.root;
		must(!(graft_mount(mntget(mnt), &top)));
		root = {mnt, mnt->mnt_root};
		struct file *f = dentry_open(&root, O_PATH, current_cred());
		must(!(IS_ERR(f)));
		must(!(replace_fd(ROOTFD, f, 0) != ROOTFD));
		fput(f);
	}
	~session()
	{
		__close_range(0, ~0U, 0);
		task_work_run();
		must(!(detach_mount(mnt)));
		mntput(mnt);
		task_work_run();
		flush_work(&delayed_mntput_work);
		unregister_filesystem(&type);
		current->flags = saved_flags;
	}
	session(const session &) = delete;

	// openat relative to the root.
	static long open(const char *name, int flags, umode_t mode = 0)
	{
		return sys_openat(ROOTFD, ovtest_user(name), flags, mode);
	}
	// The file at a descriptor (no reference kept).
	static struct file *file(long fd) { return fd < 0 ? nullptr : files_lookup(unsigned(fd)); }
	static struct file *files_lookup(unsigned int fd)
	{
		struct fdtable *fdt = current_fdtable();
		return fd < fdt->max_fds ? fdt->fd[fd] : nullptr;
	}
	// Closes and lets the release run, as the return to user would.
	static long close(long fd)
	{
		long ret = sys_close(unsigned(fd));
		task_work_run();
		return ret;
	}
};

// A session whose root is also the working directory, so that the calls
// by name without a directory descriptor reach its files.
struct cwd_session : session {
	struct path saved;
	cwd_session()
	{
		get_fs_pwd(current->fs, &saved);
		set_fs_pwd(current->fs, &root);
	}
	~cwd_session()
	{
		set_fs_pwd(current->fs, &saved);
		path_put(&saved);
	}
	cwd_session(const cwd_session &) = delete;
};

// The inode a name relative to the working directory leads to, without
// following a final link (no reference kept).
inline struct inode *inode_of(const char *name)
{
	struct path p;
	if (kern_path(name, 0, &p))
		return nullptr;
	struct inode *inode = p.dentry->d_inode;
	path_put(&p);
	return inode;
}

// Faults are only seen below the user address limit; above it is an
// address no user buffer may have.
struct user_limit {
	mm_segment_t old = get_fs();
	user_limit() { set_fs(USER_DS); }
	~user_limit() { set_fs(old); }
	user_limit(const user_limit &) = delete;
	template <class T>
	static user_ptr<T> bad()
	{
		return user_ptr<T>(0xfffff000UL);
	}
};

// Sets a soft resource limit of the calling task's process for one test.
struct rlimit_override {
	unsigned int which;
	unsigned long old;
	rlimit_override(unsigned int w, unsigned long n) : which(w), old(current->signal->rlim[w].rlim_cur)
	{
		current->signal->rlim[w].rlim_cur = n;
	}
	~rlimit_override() { current->signal->rlim[which].rlim_cur = old; }
	rlimit_override(const rlimit_override &) = delete;
};

// Runs body with the filesystem ids uid/gid and no capabilities.
template <class F>
void as_user(unsigned int uid, F body)
{
	struct cred *c = prepare_creds();
	must(!(!c));
	c->fsuid = {uid};
	c->fsgid = {uid};
	c->cap_effective = {0};
	const struct cred *old = override_creds(c);
	body();
	revert_creds(old);
	put_cred(c);
}

} // namespace ofs
