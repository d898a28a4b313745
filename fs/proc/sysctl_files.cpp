// /proc/sys: the sysctl tree as directories and files of proc.  Lookups
// and listings walk the tree of the caller's table set (through the links
// of the common tree), a file reads and writes its entry's value through
// the entry's handler, and can be polled for changes its owner signals.
// Every operation enters the entry's table first, so that a table's
// removal waits for it and it sees the entry whole or not at all.
// Permissions follow a rule of their own: the class is that of the
// superuser, of a member of group 0 or of everyone else, never the
// inode's owner, and no capability overrides the entry's mode.
#include "internal.h"
#include "sysctl_internal.h"

#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/mm.h>
#include <ovrin/moduleparam.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/panic.h>
#include <ovrin/sprintf.h>
#include <ovrin/poll.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/splice.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/uio.h>
#include <ovrin/wait.h>

#include <uapi/ovrin/fcntl.h>

namespace {

constexpr __poll_t DEFAULT_POLLMASK = POLLMASK_IN | POLLMASK_OUT | POLLMASK_RDNORM | POLLMASK_WRNORM;
// A request this large is refused before anything is allocated.
constexpr size_t SYSCTL_REQUEST_MAX = 4U << 20;

extern const struct inode_operations proc_sys_inode_operations;
extern const struct file_operations proc_sys_file_operations;
extern const struct inode_operations proc_sys_dir_operations;
extern const struct file_operations proc_sys_dir_file_operations;
extern const struct dentry_operations proc_sys_dentry_operations;

struct ctl_table_header *root_header()
{
	return &sysctl_table_root.default_set.dir.header;
}

// Enters the inode's table (the common root for /proc/sys itself).
struct ctl_table_header *grab_header(struct inode *inode)
{
	struct ctl_table_header *head = PROC_I(inode)->sysctl;
	return sysctl_head_grab(head ? head : root_header());
}

struct ctl_dir *dir_of(struct ctl_table_header *head)
{
	return container_of(head, struct ctl_dir, header);
}

// Made afresh for every dentry, never looked up by number.
struct inode *proc_sys_make_inode(struct super_block *sb, struct ctl_table_header *head, struct ctl_table *table)
{
	struct inode *inode = new_inode(sb);
	if (!inode)
		return static_cast<struct inode *>(ERR_PTR(-ENOMEM));
	inode->i_ino = get_next_ino();
	int err = sysctl_inode_attach(head, inode, table);
	if (err) {
		iput(inode);
		return static_cast<struct inode *>(ERR_PTR(err));
	}
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	inode->i_mode = table->mode;
	if (!S_ISDIR(table->mode)) {
		inode->i_mode |= S_IFREG;
		inode->i_op = &proc_sys_inode_operations;
		inode->i_fop = &proc_sys_file_operations;
	} else {
		inode->i_mode |= S_IFDIR;
		inode->i_op = &proc_sys_dir_operations;
		inode->i_fop = &proc_sys_dir_file_operations;
		if (sysctl_is_empty_dir(head))
			make_empty_dir_inode(inode);
	}
	struct ctl_table_root *root = head->root;
	if (root->set_ownership) {
		root->set_ownership(head, table, &inode->i_uid, &inode->i_gid);
	} else {
		inode->i_uid = GLOBAL_ROOT_UID;
		inode->i_gid = GLOBAL_ROOT_GID;
	}
	return inode;
}

struct dentry *proc_sys_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	struct ctl_table_header *head = grab_header(dir);
	if (IS_ERR(head))
		return reinterpret_cast<struct dentry *>(head);
	struct ctl_table_header *h = nullptr;
	const struct qstr *name = &dentry->d_name;
	struct dentry *err = static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	struct ctl_table *p =
		sysctl_lookup_entry(dir_of(head), reinterpret_cast<const char *>(name->name), int(name->len), &h);
	if (p) {
		int ret = S_ISLNK(p->mode) ? sysctl_follow_link(&h, &p) : 0;
		err = static_cast<struct dentry *>(ERR_PTR(ret));
		if (!ret) {
			struct inode *inode = proc_sys_make_inode(dir->i_sb, h, p);
			if (IS_ERR(inode)) {
				err = reinterpret_cast<struct dentry *>(inode);
			} else {
				d_set_d_op(dentry, &proc_sys_dentry_operations);
				err = d_splice_alias(inode, dentry);
			}
		}
		sysctl_head_finish(h);
	}
	sysctl_head_finish(head);
	return err;
}

// The mode the caller is held to: the owner bits for effective uid 0,
// the group bits for members of group 0, else the other bits.
int test_perm(int mode, int op)
{
	if (uid_eq(current_euid(), GLOBAL_ROOT_UID))
		mode >>= 6;
	else if (in_egroup_p(GLOBAL_ROOT_GID))
		mode >>= 3;
	if ((op & ~mode & (MAY_READ | MAY_WRITE | MAY_EXEC)) == 0)
		return 0;
	return -EACCES;
}

int sysctl_perm(struct ctl_table_header *head, struct ctl_table *table, int op)
{
	struct ctl_table_root *root = head->root;
	int mode = root->permissions ? root->permissions(head, table) : table->mode;
	return test_perm(mode, op);
}

ssize_t proc_sys_call_handler(struct kiocb *iocb, struct iov_iter *iter, int write)
{
	struct inode *inode = file_inode(iocb->ki_filp);
	struct ctl_table_header *head = grab_header(inode);
	if (IS_ERR(head))
		return PTR_ERR(head);
	struct ctl_table *table = PROC_I(inode)->sysctl_entry;
	size_t count = iov_iter_count(iter);
	char *kbuf = nullptr;
	ssize_t error = -EPERM;
	if (sysctl_perm(head, table, write ? MAY_WRITE : MAY_READ))
		goto out;
	error = -EINVAL;
	if (!table->proc_handler)
		goto out;
	error = -ENOMEM;
	if (count >= SYSCTL_REQUEST_MAX)
		goto out;
	kbuf = static_cast<char *>(kvzalloc(count + 1, GFP_KERNEL));
	if (!kbuf)
		goto out;
	if (write) {
		error = -EFAULT;
		if (!copy_from_iter_full(kbuf, count, iter))
			goto out;
		kbuf[count] = '\0';
	}
	error = table->proc_handler(table, write, kbuf, &count, &iocb->ki_pos);
	if (error)
		goto out;
	if (!write) {
		error = -EFAULT;
		if (copy_to_iter(kbuf, count, iter) < count)
			goto out;
	}
	error = ssize_t(count);
out:
	kvfree(kbuf);
	sysctl_head_finish(head);
	return error;
}

ssize_t proc_sys_read(struct kiocb *iocb, struct iov_iter *iter)
{
	return proc_sys_call_handler(iocb, iter, 0);
}

ssize_t proc_sys_write(struct kiocb *iocb, struct iov_iter *iter)
{
	return proc_sys_call_handler(iocb, iter, 1);
}

void *poll_event(struct ctl_table_poll *poll)
{
	return reinterpret_cast<void *>(static_cast<unsigned long>(atomic_read(&poll->event)));
}

int proc_sys_open(struct inode *inode, struct file *filp)
{
	struct ctl_table_header *head = grab_header(inode);
	if (IS_ERR(head))
		return int(PTR_ERR(head));
	struct ctl_table *table = PROC_I(inode)->sysctl_entry;
	if (table->poll)
		filp->private_data = poll_event(table->poll);
	sysctl_head_finish(head);
	return 0;
}

__poll_t proc_sys_poll(struct file *filp, struct poll_table_struct *wait)
{
	struct inode *inode = file_inode(filp);
	struct ctl_table_header *head = grab_header(inode);
	if (IS_ERR(head))
		return POLLMASK_ERR | POLLMASK_HUP;
	struct ctl_table *table = PROC_I(inode)->sysctl_entry;
	__poll_t ret = DEFAULT_POLLMASK;
	if (table->proc_handler && table->poll) {
		poll_wait(filp, &table->poll->wait, wait);
		if (filp->private_data != poll_event(table->poll)) {
			filp->private_data = poll_event(table->poll);
			ret = POLLMASK_IN | POLLMASK_RDNORM | POLLMASK_ERR | POLLMASK_PRI;
		}
	}
	sysctl_head_finish(head);
	return ret;
}

// Emits one entry, its dentry made in passing when it has none.
bool proc_sys_fill_cache(struct file *file, struct dir_context *ctx, struct ctl_table_header *head,
			 struct ctl_table *table)
{
	struct dentry *dir = file->f_path.dentry;
	struct qstr qname = {0, unsigned(strlen(table->procname)),
			     reinterpret_cast<const unsigned char *>(table->procname)};
	qname.hash = full_name_hash(dir, table->procname, qname.len);
	struct dentry *child = d_lookup(dir, &qname);
	if (!child) {
		struct wait_queue_head wq;
		init_waitqueue_head(&wq);
		child = d_alloc_parallel(dir, &qname, &wq);
		if (IS_ERR(child))
			return false;
		if (d_in_lookup(child)) {
			struct inode *inode = proc_sys_make_inode(dir->d_sb, head, table);
			if (IS_ERR(inode)) {
				__d_lookup_done(child);
				dput(child);
				return false;
			}
			d_set_d_op(child, &proc_sys_dentry_operations);
			struct dentry *res = d_splice_alias(inode, child);
			if (d_in_lookup(child))
				__d_lookup_done(child);
			if (unlikely(res)) {
				dput(child);
				if (IS_ERR(res))
					return false;
				child = res;
			}
		}
	}
	struct inode *inode = d_inode(child);
	ino_t ino = inode->i_ino;
	unsigned int type = inode->i_mode >> 12;
	dput(child);
	return dir_emit(ctx, table->procname, int(qname.len), ino, type);
}

// A link is listed as what it leads to in the caller's set; one that
// leads nowhere is left out.
bool proc_sys_link_fill_cache(struct file *file, struct dir_context *ctx, struct ctl_table_header *head,
			      struct ctl_table *table)
{
	head = sysctl_head_grab(head);
	if (IS_ERR(head))
		return false;
	bool ret = true;
	if (!sysctl_follow_link(&head, &table))
		ret = proc_sys_fill_cache(file, ctx, head, table);
	sysctl_head_finish(head);
	return ret;
}

bool scan(struct ctl_table_header *head, struct ctl_table *table, unsigned long *pos, struct file *file,
	  struct dir_context *ctx)
{
	if (loff_t((*pos)++) < ctx->pos)
		return true;
	bool res = S_ISLNK(table->mode) ? proc_sys_link_fill_cache(file, ctx, head, table)
					: proc_sys_fill_cache(file, ctx, head, table);
	if (res)
		ctx->pos = loff_t(*pos);
	return res;
}

int proc_sys_readdir(struct file *file, struct dir_context *ctx)
{
	struct ctl_table_header *head = grab_header(file_inode(file));
	if (IS_ERR(head))
		return int(PTR_ERR(head));
	if (dir_emit_dots(file, ctx)) {
		unsigned long pos = 2;
		struct ctl_table_header *h;
		for (struct ctl_table *entry = sysctl_first_entry(dir_of(head), &h); entry;
		     entry = sysctl_next_entry(&h, entry)) {
			if (!scan(h, entry, &pos, file, ctx)) {
				sysctl_head_finish(h);
				break;
			}
		}
	}
	sysctl_head_finish(head);
	return 0;
}

int proc_sys_permission(struct user_namespace *, struct inode *inode, int mask)
{
	if ((mask & MAY_EXEC) && S_ISREG(inode->i_mode))
		return -EACCES;
	struct ctl_table_header *head = grab_header(inode);
	if (IS_ERR(head))
		return int(PTR_ERR(head));
	struct ctl_table *table = PROC_I(inode)->sysctl_entry;
	int error;
	if (!table)
		error = (mask & MAY_WRITE) ? -EACCES : 0;
	else
		error = sysctl_perm(head, table, mask & ~MAY_NOT_BLOCK);
	sysctl_head_finish(head);
	return error;
}

int proc_sys_setattr(struct user_namespace *, struct dentry *dentry, struct iattr *attr)
{
	if (attr->ia_valid & (IA_MODE | IA_UID | IA_GID))
		return -EPERM;
	struct inode *inode = d_inode(dentry);
	int error = setattr_prepare(&init_user_ns, dentry, attr);
	if (error)
		return error;
	setattr_copy(&init_user_ns, inode, attr);
	__mark_inode_dirty(inode, I_DIRTY_SYNC);
	return 0;
}

int proc_sys_getattr(struct user_namespace *, const struct path *path, struct kstat *stat, u32, unsigned int)
{
	struct inode *inode = d_inode(path->dentry);
	struct ctl_table_header *head = grab_header(inode);
	if (IS_ERR(head))
		return int(PTR_ERR(head));
	struct ctl_table *table = PROC_I(inode)->sysctl_entry;
	generic_fillattr(&init_user_ns, inode, stat);
	if (table)
		stat->mode = umode_t((stat->mode & S_IFMT) | table->mode);
	sysctl_head_finish(head);
	return 0;
}

int proc_sys_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & WALK_RCU)
		return -ECHILD;
	return !PROC_I(d_inode(dentry))->sysctl->unregistering;
}

int proc_sys_delete(const struct dentry *dentry)
{
	return !!PROC_I(d_inode(dentry))->sysctl->unregistering;
}

// Equal names are still different entries when the cached one belongs to
// a set the caller does not see (another namespace's).
int proc_sys_compare(const struct dentry *dentry, unsigned int len, const char *str, const struct qstr *name)
{
	struct inode *inode = READ_ONCE(dentry->d_inode);
	if (!inode)
		return 1;
	if (name->len != len || memcmp(name->name, str, len))
		return 1;
	struct ctl_table_header *head = READ_ONCE(PROC_I(inode)->sysctl);
	return !head || !sysctl_is_seen(head);
}

constinit const struct file_operations proc_sys_file_operations = {
	.llseek = default_llseek,
	.read_iter = proc_sys_read,
	.write_iter = proc_sys_write,
	.poll = proc_sys_poll,
	.open = proc_sys_open,
	.splice_read = generic_file_splice_read,
	.splice_write = iter_file_splice_write,
};

constinit const struct file_operations proc_sys_dir_file_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_sys_readdir,
};

constinit const struct inode_operations proc_sys_inode_operations = {
	.permission = proc_sys_permission,
	.setattr = proc_sys_setattr,
	.getattr = proc_sys_getattr,
};

constinit const struct inode_operations proc_sys_dir_operations = {
	.lookup = proc_sys_lookup,
	.permission = proc_sys_permission,
	.setattr = proc_sys_setattr,
	.getattr = proc_sys_getattr,
};

constinit const struct dentry_operations proc_sys_dentry_operations = {
	.d_revalidate = proc_sys_revalidate,
	.d_compare = proc_sys_compare,
	.d_delete = proc_sys_delete,
};

// The old boot options that name a sysctl.
constexpr struct {
	const char *kernel_param;
	const char *sysctl_param;
} sysctl_aliases[] = {
	{"hardlockup_all_cpu_backtrace", "kernel.hardlockup_all_cpu_backtrace"},
	{"hung_task_panic", "kernel.hung_task_panic"},
	{"numa_zonelist_order", "vm.numa_zonelist_order"},
	{"softlockup_all_cpu_backtrace", "kernel.softlockup_all_cpu_backtrace"},
};

const char *sysctl_find_alias(const char *param)
{
	for (const auto &alias : sysctl_aliases)
		if (!strcmp(alias.kernel_param, param))
			return alias.sysctl_param;
	return nullptr;
}

// One boot word: "sysctl.a.b=v" or "sysctl/a/b=v" (or an alias) writes v
// to /proc/sys/a/b through an internal proc mount made on first use.
// Every failure is reported and the other words still applied.
int process_sysctl_arg(char *param, char *val, const char *, void *arg)
{
	auto **proc_mnt = static_cast<struct vfsmount **>(arg);
	if (!strncmp(param, "sysctl", sizeof("sysctl") - 1)) {
		param += sizeof("sysctl") - 1;
		if (param[0] != '/' && param[0] != '.')
			return 0;
		param++;
	} else {
		param = const_cast<char *>(sysctl_find_alias(param));
		if (!param)
			return 0;
	}
	if (!val)
		return -EINVAL;
	size_t len = strlen(val);
	if (!len)
		return -EINVAL;
	if (!*proc_mnt) {
		struct file_system_type *proc_type = get_fs_type("proc");
		if (!proc_type) {
			pr_err("Failed to find procfs to set sysctl from command line\n");
			return 0;
		}
		*proc_mnt = kern_mount(proc_type);
		put_filesystem(proc_type);
		if (IS_ERR(*proc_mnt)) {
			pr_err("Failed to mount procfs to set sysctl from command line\n");
			*proc_mnt = nullptr;
			return 0;
		}
	}
	char *path = kasprintf(GFP_KERNEL, "sys/%s", param);
	if (!path)
		panic("%s: Failed to allocate path for %s\n", "process_sysctl_arg", param);
	strreplace(path, '.', '/');
	struct path root = {*proc_mnt, (*proc_mnt)->mnt_root};
	struct file *file = file_open_root(&root, path, O_WRONLY, 0);
	if (IS_ERR(file)) {
		long err = PTR_ERR(file);
		if (err == -ENOENT)
			pr_err("Failed to set sysctl parameter '%s=%s': parameter not found\n", param, val);
		else if (err == -EACCES)
			pr_err("Failed to set sysctl parameter '%s=%s': permission denied (read-only?)\n", param, val);
		else
			pr_err("Error %pe opening proc file to set sysctl parameter '%s=%s'\n", file, param, val);
	} else {
		loff_t pos = 0;
		ssize_t wret = kernel_write(file, val, len, &pos);
		if (wret < 0) {
			if (wret == -EINVAL)
				pr_err("Failed to set sysctl parameter '%s=%s': invalid value\n", param, val);
			else
				pr_err("Error %pe writing to proc file to set sysctl parameter '%s=%s'\n",
				       ERR_PTR(wret), param, val);
		} else if (size_t(wret) != len) {
			pr_err("Wrote only %ld bytes of %d writing to proc file %s to set sysctl parameter '%s=%s\n",
			       (long)wret, int(len), path, param, val);
		}
		int err = filp_close(file, nullptr);
		if (err)
			pr_err("Error %pe closing proc file to set sysctl parameter '%s=%s\n", ERR_PTR(err), param,
			       val);
	}
	kfree(path);
	return 0;
}

} // namespace

extern "C" {

void proc_sys_poll_notify(struct ctl_table_poll *poll)
{
	if (!poll)
		return;
	atomic_inc(&poll->event);
	wake_up_interruptible(&poll->wait);
}

void __init proc_sys_init(void)
{
	struct proc_dir_entry *proc_sys_root = proc_mkdir("sys", nullptr);
	if (proc_sys_root) {
		proc_sys_root->proc_iops = &proc_sys_dir_operations;
		proc_sys_root->proc_dir_ops = &proc_sys_dir_file_operations;
		// Counted on demand.
		proc_sys_root->nlink = 0;
	}
	sysctl_init();
}

void do_sysctl_args(void)
{
	char *command_line = kstrdup(saved_command_line, GFP_KERNEL);
	if (!command_line)
		panic("%s: Failed to allocate copy of command line\n", "do_sysctl_args");
	struct vfsmount *proc_mnt = nullptr;
	parse_args("Setting sysctl args", command_line, nullptr, 0, -1, -1, &proc_mnt, process_sysctl_arg);
	if (proc_mnt)
		kern_unmount(proc_mnt);
	kfree(command_line);
}

} // extern "C"
