// Stand-in for the namespace file system until it is built: the files of
// namespaces live on an internal pseudo mount, one fresh dentry and inode
// (numbered like the namespace, holding it) per path asked for; nothing
// is stashed for reuse and the files have no ioctl.  The kinds whose
// namespaces are not built have one namespace each, the initial one,
// which is never freed and which every task shares.
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/libfs.h>
#include <ovrin/mount.h>
#include <ovrin/mutex.h>
#include <ovrin/panic.h>
#include <ovrin/proc_ns.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>

#include "../fs/proc/internal.h"

namespace {

constexpr unsigned long NSFS_MAGIC = 0x6e736673;

constinit struct vfsmount *nsfs_mnt = nullptr;
constinit DEFINE_MUTEX(nsfs_mutex);

char *ns_dname(struct dentry *dentry, char *buffer, int buflen)
{
	const auto *ns_ops = static_cast<const struct proc_ns_operations *>(dentry->d_fsdata);
	char temp[50];
	int sz = snprintf(temp, sizeof temp, "%s:[%u]", ns_ops->real_ns_name ? ns_ops->real_ns_name : ns_ops->name,
			  unsigned(d_inode(dentry)->i_ino)) + 1;
	if (sz > int(sizeof temp) || sz > buflen)
		return static_cast<char *>(ERR_PTR(-ENAMETOOLONG));
	buffer += buflen - sz;
	return static_cast<char *>(memcpy(buffer, temp, size_t(sz)));
}

constinit const struct dentry_operations ns_dentry_operations = {
	.d_delete = always_delete_dentry,
	.d_dname = ns_dname,
};

void nsfs_evict(struct inode *inode)
{
	auto *ns = static_cast<struct ns_common *>(inode->i_private);
	clear_inode(inode);
	ns->ops->put(ns);
}

constinit const struct super_operations nsfs_ops = {
	.evict_inode = nsfs_evict,
	.statfs = simple_statfs,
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

constinit const struct file_operations ns_file_operations = {
	.llseek = no_llseek,
};

// The mount, made on first use where start-up did not make it.
struct vfsmount *nsfs_mount(void)
{
	ovrin::mutex_guard lock(nsfs_mutex);
	if (!nsfs_mnt) {
		struct vfsmount *mnt = kern_mount(&nsfs);
		if (IS_ERR(mnt))
			return mnt;
		nsfs_mnt = mnt;
	}
	return nsfs_mnt;
}

struct ns_common *stub_ns_get_common(struct ns_common *ns, const struct proc_ns_operations *ops)
{
	ovrin::mutex_guard lock(nsfs_mutex);
	if (!ns->inum && proc_alloc_inum(&ns->inum))
		return nullptr;
	ns->ops = ops;
	return ns;
}

void stub_ns_put(struct ns_common *) {}

int stub_ns_install(struct nsset *, struct ns_common *)
{
	// Joining the only namespace of the kind changes nothing.
	return 0;
}

struct user_namespace *stub_ns_owner(struct ns_common *)
{
	return &init_user_ns;
}

#define STUB_KIND(table, number)                                                                   \
	constinit struct ns_common table##_init = {.inum = number};                                  \
	struct ns_common *table##_get(struct task_struct *)                                          \
	{                                                                                            \
		return stub_ns_get_common(&table##_init, &table);                                    \
	}

} // namespace

namespace {
STUB_KIND(ipcns_operations, PROC_IPC_INIT_INO)
STUB_KIND(cgroupns_operations, PROC_CGROUP_INIT_INO)
} // namespace

#define STUB_TABLE(table, kind_name, real, clone_flag)                                                 \
	constinit const struct proc_ns_operations table = {                                           \
		.name = kind_name,                                                                    \
		.real_ns_name = real,                                                                 \
		.type = clone_flag,                                                                   \
		.get = table##_get,                                                                   \
		.put = stub_ns_put,                                                                   \
		.install = stub_ns_install,                                                           \
		.owner = stub_ns_owner,                                                               \
	}

extern "C" {

STUB_TABLE(ipcns_operations, "ipc", nullptr, 0x08000000);
STUB_TABLE(cgroupns_operations, "cgroup", nullptr, 0x02000000);

void nsfs_init(void)
{
	struct vfsmount *mnt = nsfs_mount();
	if (IS_ERR(mnt))
		panic("can't set nsfs up\n");
}

int ns_get_path(struct path *path, struct task_struct *task, const struct proc_ns_operations *ns_ops)
{
	struct vfsmount *mnt = nsfs_mount();
	if (IS_ERR(mnt))
		return int(PTR_ERR(mnt));
	struct ns_common *ns = ns_ops->get(task);
	if (!ns)
		return -ENOENT;
	struct inode *inode = new_inode_pseudo(mnt->mnt_sb);
	if (!inode) {
		ns_ops->put(ns);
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
	dentry->d_fsdata = const_cast<struct proc_ns_operations *>(ns_ops);
	d_instantiate(dentry, inode);
	path->mnt = mntget(mnt);
	path->dentry = dentry;
	return 0;
}

int ns_get_name(char *buf, size_t size, struct task_struct *task, const struct proc_ns_operations *ns_ops)
{
	struct ns_common *ns = ns_ops->get(task);
	if (!ns)
		return -ENOENT;
	const char *name = ns_ops->real_ns_name ? ns_ops->real_ns_name : ns_ops->name;
	int res = snprintf(buf, size, "%s:[%u]", name, ns->inum);
	ns_ops->put(ns);
	return res;
}

bool proc_ns_file(const struct file *file)
{
	return file->f_op == &ns_file_operations;
}

} // extern "C"
