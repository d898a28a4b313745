// The namespace file system: every namespace shows up as a file of an
// internal pseudo mount, one dentry per namespace cached in the namespace
// while anyone has it open, named "kind:[number]"; its descriptor is what
// setns takes, and answers the namespace queries.
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_services.h>
#include <ovrin/libfs.h>
#include <ovrin/lockref.h>
#include <ovrin/mount.h>
#include <ovrin/mutex.h>
#include <ovrin/panic.h>
#include <ovrin/proc_ns.h>
#include <ovrin/rcupdate.h>
#include <ovrin/start_kernel.h>
#include <ovrin/seq_file.h>
#include <ovrin/spinlock.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <ovrin/user_namespace.h>
#include <uapi/ovrin/fcntl.h>

namespace {

constexpr unsigned long NSFS_MAGIC = 0x6e736673;
constexpr unsigned int NS_GET_USERNS = 0xb701;
constexpr unsigned int NS_GET_PARENT = 0xb702;
constexpr unsigned int NS_GET_NSTYPE = 0xb703;
constexpr unsigned int NS_GET_OWNER_UID = 0xb704;
constexpr int CLONE_NEWUSER_TYPE = 0x10000000;

constinit struct vfsmount *nsfs_mnt = nullptr;
constinit DEFINE_MUTEX(nsfs_mutex);
// Guards the filling and clearing of every namespace's stashed dentry.
constinit DEFINE_SPINLOCK(stash_lock);

long ns_ioctl(struct file *filp, unsigned int ioctl, unsigned long arg);

constinit const struct file_operations ns_file_operations = {
	.llseek = no_llseek,
	.unlocked_ioctl = ns_ioctl,
};

const char *kind_name(const struct proc_ns_operations *ops)
{
	return ops->real_ns_name ? ops->real_ns_name : ops->name;
}

char *ns_dname(struct dentry *dentry, char *buffer, int buflen)
{
	const auto *ns_ops = static_cast<const struct proc_ns_operations *>(dentry->d_fsdata);
	char temp[50];
	int sz = snprintf(temp, sizeof temp, "%s:[%lu]", ns_ops->name, d_inode(dentry)->i_ino) + 1;
	if (sz > int(sizeof temp) || sz > buflen)
		return static_cast<char *>(ERR_PTR(-ENAMETOOLONG));
	buffer += buflen - sz;
	return static_cast<char *>(memcpy(buffer, temp, size_t(sz)));
}

void ns_prune_dentry(struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);
	if (inode) {
		auto *ns = static_cast<struct ns_common *>(inode->i_private);
		ovrin::spin_lock_guard lock(stash_lock);
		if (ns->stashed == dentry)
			ns->stashed = nullptr;
	}
}

void nsfs_evict(struct inode *inode)
{
	auto *ns = static_cast<struct ns_common *>(inode->i_private);
	clear_inode(inode);
	ns->ops->put(ns);
}

int nsfs_show_path(struct seq_file *seq, struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);
	const auto *ns_ops = static_cast<const struct proc_ns_operations *>(dentry->d_fsdata);
	seq_printf(seq, "%s:[%lu]", ns_ops->name, inode->i_ino);
	return 0;
}

constinit const struct super_operations nsfs_ops = {
	.evict_inode = nsfs_evict,
	.statfs = simple_statfs,
	.show_path = nsfs_show_path,
};

int nsfs_init_fs_context(struct fs_context *fc)
{
	struct pseudo_fs_context *ctx = init_pseudo(fc, NSFS_MAGIC);
	if (!ctx)
		return -ENOMEM;
	ctx->ops = &nsfs_ops;
	ctx->dops = &ns_dentry_operations;
	return 0;
}

constinit struct file_system_type nsfs = {
	.name = "nsfs",
	.init_fs_context = nsfs_init_fs_context,
	.kill_sb = kill_anon_super,
};

// The mount, made on first use where start-up did not make it.
struct vfsmount *nsfs_mount()
{
	ovrin::mutex_guard lock(nsfs_mutex);
	if (!nsfs_mnt) {
		struct vfsmount *mnt = kern_mount(&nsfs);
		if (IS_ERR(mnt))
			return mnt;
		mnt->mnt_sb->s_flags &= ~SBF_NOUSER;
		nsfs_mnt = mnt;
	}
	return nsfs_mnt;
}

// Turns a namespace (one reference, consumed) into the path of its file:
// the cached dentry while it lives, else a new one.  -EAGAIN when another
// caller cached one first.
int __ns_get_path(struct path *path, struct ns_common *ns)
{
	struct vfsmount *mnt = nsfs_mount();
	if (IS_ERR(mnt)) {
		ns->ops->put(ns);
		return int(PTR_ERR(mnt));
	}
	// Dentries are freed after a grace period, and a dying one is
	// marked dead before it leaves the stash.
	rcu_read_lock();
	struct dentry *stashed = READ_ONCE(ns->stashed);
	bool got = stashed && lockref_get_not_dead(&stashed->d_lockref);
	rcu_read_unlock();
	if (got) {
		ns->ops->put(ns);
		path->mnt = mntget(mnt);
		path->dentry = stashed;
		return 0;
	}
	struct inode *inode = new_inode_pseudo(mnt->mnt_sb);
	if (!inode) {
		ns->ops->put(ns);
		return -ENOMEM;
	}
	inode->i_ino = ns->inum;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	inode->i_flags |= IFLAG_IMMUTABLE;
	inode->i_mode = S_IFREG | S_IRUGO;
	inode->i_fop = &ns_file_operations;
	// The inode holds the namespace until it is evicted.
	inode->i_private = ns;
	struct qstr name = QSTR_INIT("", 0);
	struct dentry *dentry = d_alloc_pseudo(mnt->mnt_sb, &name);
	if (!dentry) {
		iput(inode);
		return -ENOMEM;
	}
	dentry->d_fsdata = const_cast<struct proc_ns_operations *>(ns->ops);
	d_instantiate(dentry, inode);
	bool won;
	{
		ovrin::spin_lock_guard lock(stash_lock);
		won = !ns->stashed;
		if (won)
			ns->stashed = dentry;
	}
	if (!won) {
		d_delete(dentry);
		dput(dentry);
		return -EAGAIN;
	}
	path->mnt = mntget(mnt);
	path->dentry = dentry;
	return 0;
}

// The owner of ns, when the caller may see it: its own namespace or one
// above it.
struct ns_common *nsfs_get_owner(struct ns_common *ns)
{
	struct user_namespace *owner = ns->ops->owner(ns);
	for (struct user_namespace *p = owner; p != current_cred()->user_ns; p = p->parent)
		if (!p)
			return static_cast<struct ns_common *>(ERR_PTR(-EPERM));
	return &get_user_ns(owner)->ns;
}

struct ns_common *nsfs_get_parent(struct ns_common *ns)
{
	if (!ns->ops->get_parent)
		return static_cast<struct ns_common *>(ERR_PTR(-EINVAL));
	return ns->ops->get_parent(ns);
}

long ns_ioctl(struct file *filp, unsigned int ioctl, unsigned long arg)
{
	auto *ns = static_cast<struct ns_common *>(file_inode(filp)->i_private);
	switch (ioctl) {
	case NS_GET_USERNS:
		return open_related_ns(ns, nsfs_get_owner);
	case NS_GET_PARENT:
		return open_related_ns(ns, nsfs_get_parent);
	case NS_GET_NSTYPE:
		return ns->ops->type;
	case NS_GET_OWNER_UID: {
		if (ns->ops->type != CLONE_NEWUSER_TYPE)
			return -EINVAL;
		auto *user_ns = container_of(ns, struct user_namespace, ns);
		u32 uid = from_kuid_munged(current_cred()->user_ns, user_ns->owner);
		return put_user(uid, user_ptr<u32>(arg)) ? -EFAULT : 0;
	}
	default:
		return -ENOTTY;
	}
}

} // namespace

extern "C" constinit const struct dentry_operations ns_dentry_operations = {
	.d_delete = always_delete_dentry,
	.d_prune = ns_prune_dentry,
	.d_dname = ns_dname,
};

extern "C" {

int ns_get_path_cb(struct path *path, ns_get_path_helper_t *get_ns, void *data)
{
	int ret;
	do {
		struct ns_common *ns = get_ns(data);
		if (!ns)
			return -ENOENT;
		ret = __ns_get_path(path, ns);
	} while (ret == -EAGAIN);
	return ret;
}

struct ns_common *ns_get_path_task(void *data)
{
	auto *args = static_cast<struct ns_get_path_task_args *>(data);
	return args->ns_ops->get(args->task);
}

int ns_get_path(struct path *path, struct task_struct *task, const struct proc_ns_operations *ns_ops)
{
	struct ns_get_path_task_args args = {.ns_ops = ns_ops, .task = task};
	return ns_get_path_cb(path, ns_get_path_task, &args);
}

int open_related_ns(struct ns_common *ns, struct ns_common *(*get_ns)(struct ns_common *ns))
{
	int fd = get_unused_fd_flags(O_CLOEXEC);
	if (fd < 0)
		return fd;
	struct path path;
	int err;
	do {
		struct ns_common *relative = get_ns(ns);
		if (IS_ERR(relative)) {
			put_unused_fd(unsigned(fd));
			return int(PTR_ERR(relative));
		}
		err = __ns_get_path(&path, relative);
	} while (err == -EAGAIN);
	if (err) {
		put_unused_fd(unsigned(fd));
		return err;
	}
	struct file *f = dentry_open(&path, O_RDONLY, current_cred());
	path_put(&path);
	if (IS_ERR(f)) {
		put_unused_fd(unsigned(fd));
		return int(PTR_ERR(f));
	}
	fd_install(unsigned(fd), f);
	return fd;
}

int ns_get_name(char *buf, size_t size, struct task_struct *task, const struct proc_ns_operations *ns_ops)
{
	struct ns_common *ns = ns_ops->get(task);
	if (!ns)
		return -ENOENT;
	int res = snprintf(buf, size, "%s:[%u]", kind_name(ns_ops), ns->inum);
	ns_ops->put(ns);
	return res;
}

bool proc_ns_file(const struct file *file)
{
	return file->f_op == &ns_file_operations;
}

struct file *proc_ns_fget(int fd)
{
	struct file *file = fget(unsigned(fd));
	if (!file)
		return static_cast<struct file *>(ERR_PTR(-EBADF));
	if (file->f_op != &ns_file_operations) {
		fput(file);
		return static_cast<struct file *>(ERR_PTR(-EINVAL));
	}
	return file;
}

bool ns_match(const struct ns_common *ns, dev_t dev, ino_t ino)
{
	return ns->inum == ino && nsfs_mnt && nsfs_mnt->mnt_sb->s_dev == dev;
}

void nsfs_init(void)
{
	if (IS_ERR(nsfs_mount()))
		panic("can't set nsfs up\n");
}

} // extern "C"
