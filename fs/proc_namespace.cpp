// The mount tables of /proc/N: "mounts", "mountinfo" and "mountstats",
// one line per mount of the process's namespace that its root can reach.
// A cursor record on the namespace's list keeps a reader's place, so a
// table read in pieces neither repeats nor skips mounts that stay.
#include "mount_internal.h"

#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/kdev_t.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/nsproxy.h>
#include <ovrin/pid.h>
#include <ovrin/poll.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/splice.h>

#include <uapi/ovrin/epoll.h>

#include "proc/internal.h"

namespace {

struct proc_mounts {
	struct mnt_namespace *ns;
	struct path root;
	int (*show)(struct seq_file *m, struct vfsmount *mnt);
	struct mount cursor;
};

constexpr const char ESCAPED[] = " \t\n\\";

struct proc_fs_opts {
	unsigned int flag;
	const char *str;
};

constexpr struct proc_fs_opts fs_opts[] = {
	{SBF_SYNCHRONOUS, ",sync"},
	{SBF_DIRSYNC, ",dirsync"},
	{SBF_MANDLOCK, ",mand"},
	{SBF_LAZYTIME, ",lazytime"},
};

constexpr struct proc_fs_opts mnt_opts[] = {
	{MOUNT_NOSUID, ",nosuid"},	     {MOUNT_NODEV, ",nodev"},		{MOUNT_NOEXEC, ",noexec"},
	{MOUNT_NOATIME, ",noatime"},	     {MOUNT_NODIRATIME, ",nodiratime"}, {MOUNT_RELATIME, ",relatime"},
	{MOUNT_NOSYMFOLLOW, ",nosymfollow"},
};

struct proc_mounts *proc_mounts_of(struct seq_file *m)
{
	return static_cast<struct proc_mounts *>(m->private_);
}

// The superblock's flags and what the security modules add.
int show_sb_opts(struct seq_file *m, struct super_block *sb)
{
	for (const auto &o : fs_opts)
		if (sb->s_flags & o.flag)
			seq_puts(m, o.str);
	return security_sb_show_options(m, sb);
}

void show_mnt_opts(struct seq_file *m, struct vfsmount *mnt)
{
	for (const auto &o : mnt_opts)
		if (mnt->mnt_flags & o.flag)
			seq_puts(m, o.str);
}

void show_type(struct seq_file *m, struct super_block *sb)
{
	seq_escape(m, sb->s_type->name, ESCAPED);
	if (sb->s_subtype) {
		seq_putc(m, '.');
		seq_escape(m, sb->s_subtype, ESCAPED);
	}
}

void mangle(struct seq_file *m, const char *s)
{
	seq_escape(m, s, ESCAPED);
}

// The device name: the file system's own, or the one given at mount.
int show_source(struct seq_file *m, struct mount *r, const char *none)
{
	struct super_block *sb = r->mnt.mnt_sb;
	if (sb->s_op->show_devname)
		return sb->s_op->show_devname(m, r->mnt.mnt_root);
	mangle(m, r->mnt_devname ? r->mnt_devname : none);
	return 0;
}

int show_vfsmnt(struct seq_file *m, struct vfsmount *mnt)
{
	struct proc_mounts *p = proc_mounts_of(m);
	struct mount *r = real_mount(mnt);
	struct path mnt_path = {mnt, mnt->mnt_root};
	struct super_block *sb = mnt_path.dentry->d_sb;
	int err = show_source(m, r, "none");
	if (err)
		return err;
	seq_putc(m, ' ');
	// A mount the reader's root cannot reach is not shown.
	err = seq_path_root(m, &mnt_path, &p->root, ESCAPED);
	if (err)
		return err;
	seq_putc(m, ' ');
	show_type(m, sb);
	seq_puts(m, (mnt->mnt_flags & MOUNT_READONLY) || (sb->s_flags & SBF_READONLY) ? " ro" : " rw");
	err = show_sb_opts(m, sb);
	if (err)
		return err;
	show_mnt_opts(m, mnt);
	if (sb->s_op->show_options)
		err = sb->s_op->show_options(m, mnt_path.dentry);
	seq_puts(m, " 0 0\n");
	return err;
}

int show_mountinfo(struct seq_file *m, struct vfsmount *mnt)
{
	struct proc_mounts *p = proc_mounts_of(m);
	struct mount *r = real_mount(mnt);
	struct super_block *sb = mnt->mnt_sb;
	struct path mnt_path = {mnt, mnt->mnt_root};
	seq_printf(m, "%i %i %u:%u ", r->mnt_id, r->mnt_parent->mnt_id, MAJOR(sb->s_dev), MINOR(sb->s_dev));
	int err;
	if (sb->s_op->show_path) {
		err = sb->s_op->show_path(m, mnt->mnt_root);
		if (err)
			return err;
	} else {
		seq_dentry(m, mnt->mnt_root, ESCAPED);
	}
	seq_putc(m, ' ');
	err = seq_path_root(m, &mnt_path, &p->root, ESCAPED);
	if (err)
		return err;
	seq_puts(m, mnt->mnt_flags & MOUNT_READONLY ? " ro" : " rw");
	show_mnt_opts(m, mnt);
	if (IS_MNT_SHARED(r))
		seq_printf(m, " shared:%i", r->mnt_group_id);
	if (IS_MNT_SLAVE(r)) {
		int master = r->mnt_master->mnt_group_id;
		int dom = get_dominating_id(r, &p->root);
		seq_printf(m, " master:%i", master);
		if (dom && dom != master)
			seq_printf(m, " propagate_from:%i", dom);
	}
	if (IS_MNT_UNBINDABLE(r))
		seq_puts(m, " unbindable");
	seq_puts(m, " - ");
	show_type(m, sb);
	seq_putc(m, ' ');
	err = show_source(m, r, "none");
	if (err)
		return err;
	seq_puts(m, sb->s_flags & SBF_READONLY ? " ro" : " rw");
	err = show_sb_opts(m, sb);
	if (err)
		return err;
	if (sb->s_op->show_options)
		err = sb->s_op->show_options(m, mnt->mnt_root);
	seq_putc(m, '\n');
	return err;
}

int show_vfsstat(struct seq_file *m, struct vfsmount *mnt)
{
	struct proc_mounts *p = proc_mounts_of(m);
	struct mount *r = real_mount(mnt);
	struct path mnt_path = {mnt, mnt->mnt_root};
	struct super_block *sb = mnt_path.dentry->d_sb;
	int err = 0;
	if (sb->s_op->show_devname) {
		seq_puts(m, "device ");
		err = sb->s_op->show_devname(m, mnt->mnt_root);
		if (err)
			return err;
	} else if (r->mnt_devname) {
		seq_puts(m, "device ");
		mangle(m, r->mnt_devname);
	} else {
		seq_puts(m, "no device");
	}
	seq_puts(m, " mounted on ");
	err = seq_path_root(m, &mnt_path, &p->root, ESCAPED);
	if (err)
		return err;
	seq_putc(m, ' ');
	seq_puts(m, "with fstype ");
	show_type(m, sb);
	if (sb->s_op->show_stats) {
		seq_putc(m, ' ');
		err = sb->s_op->show_stats(m, mnt_path.dentry);
	}
	seq_putc(m, '\n');
	return err;
}

// The next real mount from the list position at or after node.
struct mount *mnt_list_next(struct mnt_namespace *ns, struct list_head *node)
{
	for (; node != &ns->list; node = node->next) {
		struct mount *mnt = list_entry(node, struct mount, mnt_list);
		if (!(mnt->mnt.mnt_flags & MOUNT_CURSOR))
			return mnt;
	}
	return nullptr;
}

void *m_start(struct seq_file *m, loff_t *pos)
{
	struct proc_mounts *p = proc_mounts_of(m);
	down_read(&namespace_sem);
	if (!*pos)
		return mnt_list_next(p->ns, p->ns->list.next);
	// A cursor off the list means the last read reached the end.
	if (list_empty(&p->cursor.mnt_list))
		return nullptr;
	return mnt_list_next(p->ns, p->cursor.mnt_list.next);
}

void *m_next(struct seq_file *m, void *v, loff_t *pos)
{
	struct proc_mounts *p = proc_mounts_of(m);
	struct mount *mnt = static_cast<struct mount *>(v);
	++*pos;
	return mnt_list_next(p->ns, mnt->mnt_list.next);
}

void m_stop(struct seq_file *m, void *v)
{
	struct proc_mounts *p = proc_mounts_of(m);
	struct mount *mnt = static_cast<struct mount *>(v);
	// Park the cursor in front of the next mount to show.  Readers share
	// the semaphore, so cursors move under the mount hash lock.
	lock_mount_hash();
	if (mnt)
		list_move_tail(&p->cursor.mnt_list, &mnt->mnt_list);
	else
		list_del_init(&p->cursor.mnt_list);
	unlock_mount_hash();
	up_read(&namespace_sem);
}

int m_show(struct seq_file *m, void *v)
{
	struct proc_mounts *p = proc_mounts_of(m);
	struct mount *r = static_cast<struct mount *>(v);
	return p->show(m, &r->mnt);
}

constexpr struct seq_operations mounts_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = m_show,
};

// The task's mount namespace with a reference, or null once it has left
// its namespaces.  Under the task's alloc_lock.
struct mnt_namespace *task_mnt_namespace(struct task_struct *task)
{
	struct nsproxy *nsproxy = task->nsproxy;
	if (!nsproxy || !nsproxy->mnt_ns)
		return nullptr;
	get_mnt_ns(nsproxy->mnt_ns);
	return nsproxy->mnt_ns;
}

int mounts_open_common(struct inode *inode, struct file *file, int (*show)(struct seq_file *, struct vfsmount *))
{
	struct task_struct *task = get_pid_task(proc_pid(inode), PIDTYPE_PID);
	if (!task)
		return -EINVAL;
	spin_lock(&task->alloc_lock);
	struct mnt_namespace *ns = task->flags & PF_EXITING ? nullptr : task_mnt_namespace(task);
	struct path root;
	int ret = -ENOENT;
	if (ns && task->fs) {
		get_fs_root(task->fs, &root);
		ret = 0;
	} else if (!ns) {
		ret = -EINVAL;
	}
	spin_unlock(&task->alloc_lock);
	put_task_struct(task);
	if (ret) {
		put_mnt_ns(ns);
		return ret;
	}
	ret = seq_open_private(file, &mounts_op, sizeof(struct proc_mounts));
	if (ret) {
		path_put(&root);
		put_mnt_ns(ns);
		return ret;
	}
	auto *m = static_cast<struct seq_file *>(file->private_data);
	m->poll_event = int(ns->event);
	struct proc_mounts *p = proc_mounts_of(m);
	p->ns = ns;
	p->root = root;
	p->show = show;
	INIT_LIST_HEAD(&p->cursor.mnt_list);
	p->cursor.mnt.mnt_flags = MOUNT_CURSOR;
	return 0;
}

int mounts_release(struct inode *inode, struct file *file)
{
	auto *m = static_cast<struct seq_file *>(file->private_data);
	struct proc_mounts *p = proc_mounts_of(m);
	path_put(&p->root);
	down_read(&namespace_sem);
	lock_mount_hash();
	list_del(&p->cursor.mnt_list);
	unlock_mount_hash();
	up_read(&namespace_sem);
	put_mnt_ns(p->ns);
	return seq_release_private(inode, file);
}

__poll_t mounts_poll(struct file *file, poll_table *wait)
{
	auto *m = static_cast<struct seq_file *>(file->private_data);
	struct mnt_namespace *ns = proc_mounts_of(m)->ns;
	__poll_t res = EPOLLIN | EPOLLRDNORM;
	poll_wait(file, &ns->poll, wait);
	int event = int(ns->event);
	if (m->poll_event != event) {
		m->poll_event = event;
		res |= EPOLLERR | EPOLLPRI;
	}
	return res;
}

int mounts_open(struct inode *inode, struct file *file)
{
	return mounts_open_common(inode, file, show_vfsmnt);
}

int mountinfo_open(struct inode *inode, struct file *file)
{
	return mounts_open_common(inode, file, show_mountinfo);
}

int mountstats_open(struct inode *inode, struct file *file)
{
	return mounts_open_common(inode, file, show_vfsstat);
}

} // namespace

extern "C" {

constinit const struct file_operations proc_mounts_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.read_iter = seq_read_iter,
	.poll = mounts_poll,
	.open = mounts_open,
	.release = mounts_release,
	.splice_read = generic_file_splice_read,
};

constinit const struct file_operations proc_mountinfo_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.read_iter = seq_read_iter,
	.poll = mounts_poll,
	.open = mountinfo_open,
	.release = mounts_release,
	.splice_read = generic_file_splice_read,
};

constinit const struct file_operations proc_mountstats_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.read_iter = seq_read_iter,
	.open = mountstats_open,
	.release = mounts_release,
	.splice_read = generic_file_splice_read,
};

} // extern "C"
