// The "mqueue" file system: one instance per IPC namespace, mounted
// internally when the namespace is made (the queue calls work there) and
// mountable anywhere else to list or remove queues.  Its root is the only
// directory; every other file is a queue whose inode carries the messages,
// the sleepers and the notification registration.  Reading a queue gives
// a status line, polling it whether a receive or a send would go through.
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_services.h>
#include <ovrin/init.h>
#include <ovrin/ipc_namespace.h>
#include <ovrin/libfs.h>
#include <ovrin/math.h>
#include <ovrin/mount.h>
#include <ovrin/mqueue.h>
#include <ovrin/msg.h>
#include <ovrin/nsproxy.h>
#include <ovrin/pid.h>
#include <ovrin/poll.h>
#include <ovrin/printk.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/user_namespace.h>
#include <uapi/ovrin/resource.h>

#include "mqueue_internal.h"

extern "C" {
constinit DEFINE_SPINLOCK(mq_lock);
}

namespace {

template <typename T>
T *err_ptr(long err)
{
	return static_cast<T *>(ERR_PTR(err));
}

constexpr unsigned long MQUEUE_MAGIC = 0x19800202;
// What a directory's size grows by per queue, and a queue file's size.
constexpr loff_t DIRENT_SIZE = 20;
constexpr loff_t FILENT_SIZE = 80;
// Bytes charged per message header and per possible tree node.
constexpr u64 MQ_ITEM_SIZE = 24;

// A mount request: the namespace whose instance it mounts (referenced),
// and whether that namespace is being made (so no instance exists yet).
struct mqueue_fs_context {
	struct ipc_namespace *ipc_ns;
	bool newns;
};

constinit struct kmem_cache *mqueue_inode_cachep;
constinit struct ctl_table_header *mq_sysctl_table;

// The namespace a queue's superblock belongs to, referenced, or null once
// the namespace died.
struct ipc_namespace *get_ns_from_inode(struct inode *inode)
{
	ovrin::spin_lock_guard lock(mq_lock);
	return get_ipc_ns(static_cast<struct ipc_namespace *>(inode->i_sb->s_fs_info));
}

// The charge, or u64 above ULONG_MAX when it does not fit.
u64 mq_charge64(long maxmsg, long msgsize)
{
	u64 levels = u64(ovrin::min(maxmsg, long(MQ_PRIO_LIMIT)));
	return u64(maxmsg) * u64(msgsize) + MQ_ITEM_SIZE * (u64(maxmsg) + levels);
}

int mqueue_init_queue(struct mqueue_inode_info *info, struct ipc_namespace *ipc_ns, const struct mq_attr *attr)
{
	spin_lock_init(&info->lock);
	init_waitqueue_head(&info->wait_q);
	INIT_LIST_HEAD(&info->e_wait_q[MQ_SENDER].list);
	INIT_LIST_HEAD(&info->e_wait_q[MQ_RECEIVER].list);
	info->msg_tree = RB_ROOT;
	info->msg_tree_rightmost = nullptr;
	info->node_cache = nullptr;
	memset(&info->notify, 0, sizeof(info->notify));
	info->notify_owner = nullptr;
	info->notify_self_exec_id = 0;
	info->notify_sock = nullptr;
	info->notify_cookie = nullptr;
	info->user = nullptr;
	info->qsize = 0;
	memset(&info->attr, 0, sizeof(info->attr));
	long maxmsg = long(ovrin::min(ipc_ns->mq_msg_max, ipc_ns->mq_msg_default));
	long msgsize = long(ovrin::min(ipc_ns->mq_msgsize_max, ipc_ns->mq_msgsize_default));
	if (attr) {
		maxmsg = attr->mq_maxmsg;
		msgsize = attr->mq_msgsize;
	}
	if (maxmsg <= 0 || msgsize <= 0)
		return -EINVAL;
	if (capable(CAP_SYS_RESOURCE)) {
		if (maxmsg > HARD_MSGMAX || msgsize > HARD_MSGSIZEMAX)
			return -EINVAL;
	} else if (u64(maxmsg) > ipc_ns->mq_msg_max || u64(msgsize) > ipc_ns->mq_msgsize_max) {
		return -EINVAL;
	}
	if (u64(msgsize) > 0xFFFFFFFFULL / u64(maxmsg))
		return -EOVERFLOW;
	u64 charge = mq_charge64(maxmsg, msgsize);
	if (charge > ULONG_MAX)
		return -EOVERFLOW;
	info->attr.mq_maxmsg = s32(maxmsg);
	info->attr.mq_msgsize = s32(msgsize);

	struct user_struct *u = current_cred()->user;
	ovrin::spin_lock_guard lock(mq_lock);
	if (u->mq_bytes + charge < u->mq_bytes || u->mq_bytes + charge > rlimit(RLIMIT_MSGQUEUE))
		return -EMFILE;
	u->mq_bytes += static_cast<unsigned long>(charge);
	info->user = get_uid(u);
	return 0;
}

extern const struct inode_operations mqueue_dir_inode_operations;
extern const struct super_operations mqueue_super_ops;

struct inode *mqueue_get_inode(struct super_block *sb, struct ipc_namespace *ipc_ns, umode_t mode,
			       const struct mq_attr *attr)
{
	struct inode *inode = new_inode(sb);
	if (!inode)
		return err_ptr<struct inode>(-ENOMEM);
	inode->i_ino = get_next_ino();
	inode->i_mode = mode;
	inode->i_uid = current_cred()->fsuid;
	inode->i_gid = current_cred()->fsgid;
	inode->i_mtime = inode->i_ctime = inode->i_atime = current_time(inode);
	if (S_ISREG(mode)) {
		inode->i_fop = &mqueue_file_operations;
		inode->i_size = FILENT_SIZE;
		int err = mqueue_init_queue(MQUEUE_I(inode), ipc_ns, attr);
		if (err) {
			// Eviction finds no charged user and undoes nothing.
			iput(inode);
			return err_ptr<struct inode>(err);
		}
	} else if (S_ISDIR(mode)) {
		inc_nlink(inode);
		inode->i_size = 2 * DIRENT_SIZE;
		inode->i_op = &mqueue_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
	}
	return inode;
}

int mqueue_fill_super(struct super_block *sb, struct fs_context *)
{
	auto *ns = static_cast<struct ipc_namespace *>(sb->s_fs_info);
	sb->s_iflags |= SBI_NOEXEC | SBI_NODEV;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = MQUEUE_MAGIC;
	sb->s_op = &mqueue_super_ops;
	struct inode *inode = mqueue_get_inode(sb, ns, umode_t(S_IFDIR | S_ISVTX | S_IRWXUGO), nullptr);
	if (IS_ERR(inode))
		return int(PTR_ERR(inode));
	sb->s_root = d_make_root(inode);
	return sb->s_root ? 0 : -ENOMEM;
}

int mqueue_get_tree(struct fs_context *fc)
{
	auto *ctx = static_cast<struct mqueue_fs_context *>(fc->fs_private);
	// The namespace being made has no instance yet: no need to look.
	if (ctx->newns) {
		fc->s_fs_info = ctx->ipc_ns;
		return get_tree_nodev(fc, mqueue_fill_super);
	}
	return get_tree_keyed(fc, mqueue_fill_super, ctx->ipc_ns);
}

void mqueue_fs_context_free(struct fs_context *fc)
{
	auto *ctx = static_cast<struct mqueue_fs_context *>(fc->fs_private);
	put_ipc_ns(ctx->ipc_ns);
	kfree(ctx);
}

constinit const struct fs_context_operations mqueue_fs_context_ops = {
	.free = mqueue_fs_context_free,
	.get_tree = mqueue_get_tree,
};

int mqueue_init_fs_context(struct fs_context *fc)
{
	auto *ctx = static_cast<struct mqueue_fs_context *>(kzalloc(sizeof(struct mqueue_fs_context), GFP_KERNEL));
	if (!ctx)
		return -ENOMEM;
	ctx->ipc_ns = get_ipc_ns(current->nsproxy->ipc_ns);
	put_user_ns(fc->user_ns);
	fc->user_ns = get_user_ns(ctx->ipc_ns->user_ns);
	fc->fs_private = ctx;
	fc->ops = &mqueue_fs_context_ops;
	return 0;
}

constinit struct file_system_type mqueue_fs_type = {
	.name = "mqueue",
	.fs_flags = FSTYPE_USERNS_MOUNT,
	.init_fs_context = mqueue_init_fs_context,
	.kill_sb = kill_litter_super,
};

struct vfsmount *mq_create_mount(struct ipc_namespace *ns)
{
	struct fs_context *fc = fs_context_for_mount(&mqueue_fs_type, SBF_KERNMOUNT);
	if (IS_ERR(fc))
		return err_ptr<struct vfsmount>(int(PTR_ERR(fc)));
	auto *ctx = static_cast<struct mqueue_fs_context *>(fc->fs_private);
	ctx->newns = true;
	put_ipc_ns(ctx->ipc_ns);
	ctx->ipc_ns = get_ipc_ns(ns);
	put_user_ns(fc->user_ns);
	fc->user_ns = get_user_ns(ns->user_ns);
	struct vfsmount *mnt = fc_mount(fc);
	put_fs_context(fc);
	return mnt;
}

struct inode *mqueue_alloc_inode(struct super_block *)
{
	auto *ei = static_cast<struct mqueue_inode_info *>(kmem_cache_alloc(mqueue_inode_cachep, GFP_KERNEL));
	return ei ? &ei->vfs_inode : nullptr;
}

void mqueue_free_inode(struct inode *inode)
{
	kmem_cache_free(mqueue_inode_cachep, MQUEUE_I(inode));
}

void mqueue_evict_inode(struct inode *inode)
{
	clear_inode(inode);
	if (S_ISDIR(inode->i_mode))
		return;
	struct ipc_namespace *ipc_ns = get_ns_from_inode(inode);
	struct mqueue_inode_info *info = MQUEUE_I(inode);
	LIST_HEAD(tmp_msg);
	{
		ovrin::spin_lock_guard lock(info->lock);
		while (struct msg_msg *msg = msg_get(info))
			list_add_tail(&msg->m_list, &tmp_msg);
		kfree(info->node_cache);
		info->node_cache = nullptr;
		// A registrant that never closed a descriptor of the queue
		// itself (it handed its only one on) is let go here, so that
		// its pid and socket references do not outlive the queue.
		if (info->notify_owner)
			remove_notification(info);
	}
	struct msg_msg *msg, *nmsg;
	list_for_each_entry_safe(msg, nmsg, &tmp_msg, m_list) {
		list_del(&msg->m_list);
		free_msg(msg);
	}
	if (struct user_struct *user = info->user) {
		unsigned long charge = mq_charge(info->attr.mq_maxmsg, info->attr.mq_msgsize);
		{
			ovrin::spin_lock_guard lock(mq_lock);
			user->mq_bytes -= charge;
			// A dead namespace's count is gone with it.
			if (ipc_ns)
				ipc_ns->mq_queues_count--;
		}
		info->user = nullptr;
		free_uid(user);
	}
	if (ipc_ns)
		put_ipc_ns(ipc_ns);
}

constinit const struct super_operations mqueue_super_ops = {
	.alloc_inode = mqueue_alloc_inode,
	.free_inode = mqueue_free_inode,
	.evict_inode = mqueue_evict_inode,
	.statfs = simple_statfs,
};

int mqueue_create(struct user_namespace *, struct inode *, struct dentry *dentry, umode_t mode, bool)
{
	return mqueue_create_attr(dentry, mode, nullptr);
}

int mqueue_unlink(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);
	dir->i_ctime = dir->i_mtime = dir->i_atime = current_time(dir);
	dir->i_size -= DIRENT_SIZE;
	drop_nlink(inode);
	dput(dentry);
	return 0;
}

constinit const struct inode_operations mqueue_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = mqueue_create,
	.unlink = mqueue_unlink,
};

ssize_t mqueue_read_file(struct file *filp, user_ptr<char> u_data, size_t count, loff_t *off)
{
	struct inode *inode = file_inode(filp);
	struct mqueue_inode_info *info = MQUEUE_I(inode);
	char buffer[FILENT_SIZE];
	{
		ovrin::spin_lock_guard lock(info->lock);
		bool registered = info->notify_owner != nullptr;
		int kind = registered ? info->notify.sigev_notify : 0;
		snprintf(buffer, sizeof(buffer), "QSIZE:%-10lu NOTIFY:%-5d SIGNO:%-5d NOTIFY_PID:%-6d\n", info->qsize,
			 kind, (registered && kind == MQ_NOTIFY_SIGNAL) ? info->notify.sigev_signo : 0,
			 registered ? pid_vnr(info->notify_owner) : 0);
	}
	buffer[sizeof(buffer) - 1] = '\0';
	ssize_t ret = simple_read_from_buffer(u_data.cast<void>(), count, off, buffer, strlen(buffer));
	if (ret <= 0)
		return ret;
	inode->i_atime = inode->i_ctime = current_time(inode);
	return ret;
}

int mqueue_flush_file(struct file *filp, void *)
{
	struct mqueue_inode_info *info = MQUEUE_I(file_inode(filp));
	ovrin::spin_lock_guard lock(info->lock);
	if (info->notify_owner && task_tgid(current) == info->notify_owner)
		remove_notification(info);
	return 0;
}

__poll_t mqueue_poll_file(struct file *filp, struct poll_table_struct *poll_tab)
{
	struct mqueue_inode_info *info = MQUEUE_I(file_inode(filp));
	poll_wait(filp, &info->wait_q, poll_tab);
	__poll_t retval = 0;
	ovrin::spin_lock_guard lock(info->lock);
	if (info->attr.mq_curmsgs)
		retval = POLLMASK_IN | POLLMASK_RDNORM;
	if (info->attr.mq_curmsgs < info->attr.mq_maxmsg)
		retval |= POLLMASK_OUT | POLLMASK_WRNORM;
	return retval;
}

void init_once(void *foo)
{
	auto *p = static_cast<struct mqueue_inode_info *>(foo);
	inode_init_once(&p->vfs_inode);
}

int __init init_mqueue_fs()
{
	mqueue_inode_cachep = kmem_cache_create("mqueue_inode_cache", sizeof(struct mqueue_inode_info), 0,
						SLAB_HWCACHE_ALIGN, init_once);
	if (!mqueue_inode_cachep)
		return -ENOMEM;
	// The instances work without their sysctl files.
	mq_sysctl_table = mq_register_sysctl_table();
	int error = register_filesystem(&mqueue_fs_type);
	if (error)
		goto out_sysctl;
	error = mq_init_ns(&init_ipc_ns);
	if (error)
		goto out_filesystem;
	return 0;
out_filesystem:
	unregister_filesystem(&mqueue_fs_type);
out_sysctl:
	if (mq_sysctl_table)
		unregister_sysctl_table(mq_sysctl_table);
	kmem_cache_destroy(mqueue_inode_cachep);
	mqueue_inode_cachep = nullptr;
	return error;
}
device_initcall(init_mqueue_fs);

} // namespace

extern "C" {

constinit const struct file_operations mqueue_file_operations = {
	.llseek = default_llseek,
	.read = mqueue_read_file,
	.poll = mqueue_poll_file,
	.flush = mqueue_flush_file,
};

unsigned long mq_charge(long maxmsg, long msgsize)
{
	return static_cast<unsigned long>(mq_charge64(maxmsg, msgsize));
}

int mqueue_create_attr(struct dentry *dentry, umode_t mode, void *arg)
{
	struct inode *dir = dentry->d_parent->d_inode;
	struct ipc_namespace *ipc_ns;
	{
		ovrin::spin_lock_guard lock(mq_lock);
		ipc_ns = static_cast<struct ipc_namespace *>(dir->i_sb->s_fs_info);
		if (!ipc_ns)
			return -EACCES;
		if (ipc_ns->mq_queues_count >= ipc_ns->mq_queues_max && !capable(CAP_SYS_RESOURCE))
			return -ENOSPC;
		ipc_ns->mq_queues_count++;
		get_ipc_ns(ipc_ns);
	}
	struct inode *inode = mqueue_get_inode(dir->i_sb, ipc_ns, mode, static_cast<const struct mq_attr *>(arg));
	if (IS_ERR(inode)) {
		{
			ovrin::spin_lock_guard lock(mq_lock);
			ipc_ns->mq_queues_count--;
		}
		put_ipc_ns(ipc_ns);
		return int(PTR_ERR(inode));
	}
	put_ipc_ns(ipc_ns);
	dir->i_size += DIRENT_SIZE;
	dir->i_ctime = dir->i_mtime = dir->i_atime = current_time(dir);
	d_instantiate(dentry, inode);
	// The name stays until it is unlinked.
	dget(dentry);
	return 0;
}

int mq_init_ns(struct ipc_namespace *ns)
{
	ns->mq_queues_count = 0;
	ns->mq_queues_max = DFLT_QUEUESMAX;
	ns->mq_msg_max = DFLT_MSGMAX;
	ns->mq_msgsize_max = DFLT_MSGSIZEMAX;
	ns->mq_msg_default = DFLT_MSG;
	ns->mq_msgsize_default = DFLT_MSGSIZE;
	struct vfsmount *m = mq_create_mount(ns);
	if (IS_ERR(m))
		return int(PTR_ERR(m));
	ns->mq_mnt = m;
	return 0;
}

void mq_clear_sbinfo(struct ipc_namespace *ns)
{
	ns->mq_mnt->mnt_sb->s_fs_info = nullptr;
}

void mq_put_mnt(struct ipc_namespace *ns)
{
	kern_unmount(ns->mq_mnt);
}

} // extern "C"
