// File objects: their cache, the system-wide limit on their number, and
// the release at the last reference.  A user task's last reference is
// released on its way back to user space (task work); interrupts, kernel
// threads and exiting tasks hand theirs to a work item a tick later.
#include "mount_internal.h"

#include <ovrin/cdev.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/eventpoll.h>
#include <ovrin/file.h>
#include <ovrin/filelock.h>
#include <ovrin/fs.h>
#include <ovrin/fsnotify.h>
#include <ovrin/llist.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/module.h>
#include <ovrin/mount.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/task_work.h>
#include <ovrin/vmstat.h>
#include <ovrin/workqueue.h>
#include <ovrin/init.h>
#include <ovrin/sysctl.h>

constinit struct files_stat_struct files_stat = {0, 0, 8192};

namespace {

constinit struct kmem_cache *filp_cachep = nullptr;
// Accounted file objects; a plain count on this uniprocessor.
constinit s64 nr_files = 0;
// The count when the limit message was last logged.
constinit long old_max = 0;
constinit struct llist_head delayed_fput_list = {};

void file_free_rcu(struct callback_head *head)
{
	struct file *f = container_of(head, struct file, f_u.fu_rcuhead);
	put_cred(f->f_cred);
	kmem_cache_free(filp_cachep, f);
}

void file_free(struct file *f)
{
	security_file_free(f);
	put_pid(f->f_owner.pid);
	if (!(f->f_mode & FM_NO_ACCOUNT))
		nr_files--;
	call_rcu(&f->f_u.fu_rcuhead, file_free_rcu);
}

struct file *__alloc_file(int flags, const struct cred *cred)
{
	auto *f = static_cast<struct file *>(kmem_cache_zalloc(filp_cachep, GFP_KERNEL));
	if (!f)
		return static_cast<struct file *>(ERR_PTR(-ENOMEM));
	f->f_cred = get_cred(cred);
	int error = security_file_alloc(f);
	if (error) {
		put_cred(f->f_cred);
		kmem_cache_free(filp_cachep, f);
		return static_cast<struct file *>(ERR_PTR(error));
	}
	atomic_long_set(&f->f_count, 1);
	spin_lock_init(&f->f_lock);
	__mutex_init(&f->f_pos_lock, "f_pos_lock", nullptr);
	INIT_LIST_HEAD(&f->f_ep_links);
	INIT_LIST_HEAD(&f->f_tfile_llink);
	f->f_flags = unsigned(flags);
	f->f_mode = ((unsigned(flags) + 1) & OPEN_ACCESS_MASK) | (unsigned(flags) & OPEN_NO_NOTIFY);
	return f;
}

void __fput(struct file *file)
{
	struct dentry *dentry = file->f_path.dentry;
	struct vfsmount *mnt = file->f_path.mnt;
	struct inode *inode = file->f_inode;
	fmode_t mode = file->f_mode;

	if (unlikely(!(mode & FM_OPENED)))
		goto out;
	cond_resched();
	fsnotify_close(file);
	// A file that epoll watches leaves no watch behind.
	eventpoll_release(file);
	locks_remove_file(file);
	if (file->f_op) {
		if ((file->f_flags & OPEN_ASYNC) && file->f_op->fasync)
			file->f_op->fasync(-1, file, 0);
		if (file->f_op->release)
			file->f_op->release(inode, file);
	}
	fops_put(file->f_op);
	// An open device file holds its driver's cdev.
	if (unlikely(S_ISCHR(inode->i_mode) && inode->i_cdev && !(mode & FM_PATH)))
		cdev_put(inode->i_cdev);
	if ((mode & (FM_READ | FM_WRITE)) == FM_READ)
		atomic_dec(&inode->i_readcount);
	if (mode & FM_WRITER) {
		atomic_dec(&inode->i_writecount);
		__mnt_drop_write(mnt);
	}
	if (unlikely(mode & FM_NEED_UNMOUNT))
		dissolve_on_fput(mnt);
	dput(dentry);
	mntput(mnt);
out:
	file_free(file);
}

void ____fput(struct callback_head *work)
{
	__fput(container_of(work, struct file, f_u.fu_rcuhead));
}

void delayed_fput(struct work_struct *)
{
	struct llist_node *node = llist_del_all(&delayed_fput_list);
	struct file *f, *t;
	llist_for_each_entry_safe(f, t, node, f_u.fu_llist)
		__fput(f);
}

// Set up by files_init.
constinit struct delayed_work delayed_fput_work = {};

} // namespace

extern "C" struct file *alloc_empty_file(int flags, const struct cred *cred)
{
	if (nr_files >= s64(files_stat.max_files) && !capable(CAP_SYS_ADMIN)) {
		if (long(nr_files) > old_max) {
			pr_info("VFS: file-max limit %lu reached\n", get_max_files());
			old_max = long(nr_files);
		}
		return static_cast<struct file *>(ERR_PTR(-ENFILE));
	}
	struct file *f = __alloc_file(flags, cred);
	if (!IS_ERR(f))
		nr_files++;
	return f;
}

extern "C" struct file *alloc_empty_file_noaccount(int flags, const struct cred *cred)
{
	struct file *f = __alloc_file(flags, cred);
	if (!IS_ERR(f))
		f->f_mode |= FM_NO_ACCOUNT;
	return f;
}

extern "C" const struct file_operations *fops_get(const struct file_operations *fops)
{
	return fops && !try_module_get(fops->owner) ? nullptr : fops;
}

extern "C" void fops_put(const struct file_operations *fops)
{
	if (fops)
		module_put(fops->owner);
}

extern "C" void replace_fops(struct file *file, const struct file_operations *fops)
{
	fops_put(file->f_op);
	file->f_op = fops;
}

// No reference on the owner of fop is taken: the caller hands its own over.
extern "C" struct file *alloc_file(const struct path *path, int flags, const struct file_operations *fop)
{
	struct file *file = alloc_empty_file(flags, current_cred());
	if (IS_ERR(file))
		return file;
	file->f_path = *path;
	file->f_inode = path->dentry->d_inode;
	file->f_mapping = file->f_inode->i_mapping;
	file->f_wb_err = errseq_sample(&file->f_mapping->wb_err);
	file->f_sb_err = errseq_sample(&path->dentry->d_sb->s_wb_err);
	if ((file->f_mode & FM_READ) && (fop->read || fop->read_iter))
		file->f_mode |= FM_CAN_READ;
	if ((file->f_mode & FM_WRITE) && (fop->write || fop->write_iter))
		file->f_mode |= FM_CAN_WRITE;
	file->f_mode |= FM_OPENED;
	file->f_op = fop;
	if ((file->f_mode & (FM_READ | FM_WRITE)) == FM_READ)
		atomic_inc(&path->dentry->d_inode->i_readcount);
	return file;
}

namespace {
// A pseudo file's dentry hangs under no directory: without a name of its
// own, its path would read "/".
const struct dentry_operations anon_ops = {
	.d_dname = simple_dname,
};
} // namespace

extern "C" struct file *alloc_file_pseudo(struct inode *inode, struct vfsmount *mnt, const char *name, int flags,
					  const struct file_operations *fops)
{
	struct qstr this_name = QSTR_INIT(name, unsigned(strlen(name)));
	struct path path;
	path.dentry = d_alloc_pseudo(mnt->mnt_sb, &this_name);
	if (!path.dentry)
		return static_cast<struct file *>(ERR_PTR(-ENOMEM));
	if (!mnt->mnt_sb->s_d_op)
		d_set_d_op(path.dentry, &anon_ops);
	path.mnt = mntget(mnt);
	d_instantiate(path.dentry, inode);
	struct file *file = alloc_file(&path, flags, fops);
	if (IS_ERR(file)) {
		ihold(inode);
		path_put(&path);
	}
	return file;
}

extern "C" struct file *alloc_file_clone(struct file *base, int flags, const struct file_operations *fops)
{
	struct file *f = alloc_file(&base->f_path, flags, fops);
	if (!IS_ERR(f)) {
		path_get(&f->f_path);
		f->f_mapping = base->f_mapping;
	}
	return f;
}

extern "C" void fput_many(struct file *file, unsigned int refs)
{
	if (!atomic_long_sub_and_test(long(refs), &file->f_count))
		return;
	struct task_struct *task = current;
	if (likely(!in_interrupt() && !(task->flags & PF_KTHREAD))) {
		file->f_u.fu_rcuhead.func = ____fput;
		if (!task_work_add(task, &file->f_u.fu_rcuhead, TWA_RESUME))
			return;
	}
	if (llist_add(&file->f_u.fu_llist, &delayed_fput_list))
		schedule_delayed_work(&delayed_fput_work, 1);
}

extern "C" void fput(struct file *file)
{
	fput_many(file, 1);
}

extern "C" void __fput_sync(struct file *file)
{
	if (atomic_long_dec_and_test(&file->f_count))
		__fput(file);
}

extern "C" void flush_delayed_fput(void)
{
	delayed_fput(nullptr);
	flush_delayed_work(&delayed_fput_work);
}

extern "C" unsigned long get_max_files(void)
{
	return files_stat.max_files;
}

extern "C" long get_nr_files(void)
{
	return long(nr_files);
}

extern "C" void files_init(void)
{
	filp_cachep = kmem_cache_create("filp", sizeof(struct file), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	files_cachep = kmem_cache_create("files_cache", sizeof(struct files_struct), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
					 nullptr);
	nr_files = 0;
	INIT_DELAYED_WORK(&delayed_fput_work, delayed_fput);
}

extern "C" void files_maxfiles_init(void)
{
	unsigned long total = totalram_pages();
	unsigned long free = global_zone_page_state(NR_FREE_PAGES);
	unsigned long reserve = ovrin::min((total - free) * 3 / 2, total - 1);
	unsigned long n = (total - reserve) * 4 / 10;
	files_stat.max_files = ovrin::max(n, 8192UL);
}

// The open files now, read as the first of the three numbers of
// "file-nr".
extern "C" int proc_nr_files(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	files_stat.nr_files = (unsigned long)get_nr_files();
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}
