// Proc inodes and the file operations that guard a registered entry's
// callbacks: a removal waits for every caller inside them, every open is
// released exactly once (by the last close or by the removal), and calls
// that come after the removal began get fixed errors instead of reaching
// code that may be gone.
#include "internal.h"
#include "sysctl_internal.h"

#include <ovrin/bug.h>
#include <ovrin/completion.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/list.h>
#include <ovrin/mm_struct.h>
#include <ovrin/pid.h>
#include <ovrin/poll.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/splice.h>
#include <ovrin/uio.h>

namespace {

constinit struct kmem_cache *proc_inode_cachep = nullptr;
constinit struct kmem_cache *pde_opener_cache = nullptr;

// One open file whose release is still owed.
struct pde_opener {
	struct list_head lh;
	struct file *file;
	bool closing;
	struct completion *c;
};

constexpr __poll_t DEFAULT_POLLMASK = POLLMASK_IN | POLLMASK_OUT | POLLMASK_RDNORM | POLLMASK_WRNORM;
constexpr int PDE_RUNDOWN_BIAS = int(0x80000000U);

void init_once(void *foo)
{
	auto *ei = static_cast<struct proc_inode *>(foo);
	inode_init_once(&ei->vfs_inode);
}

struct inode *proc_alloc_inode(struct super_block *)
{
	auto *ei = static_cast<struct proc_inode *>(kmem_cache_alloc(proc_inode_cachep, GFP_KERNEL));
	if (!ei)
		return nullptr;
	ei->pid = nullptr;
	ei->fd = 0;
	ei->op.proc_get_link = nullptr;
	ei->pde = nullptr;
	ei->sysctl = nullptr;
	ei->sysctl_entry = nullptr;
	INIT_HLIST_NODE(&ei->sibling_inodes);
	ei->ns_ops = nullptr;
	return &ei->vfs_inode;
}

void proc_free_inode(struct inode *inode)
{
	kmem_cache_free(proc_inode_cachep, PROC_I(inode));
}

void proc_evict_inode(struct inode *inode)
{
	truncate_inode_pages_final(&inode->i_data);
	clear_inode(inode);
	struct proc_inode *ei = PROC_I(inode);
	if (ei->pid) {
		proc_pid_evict_inode(ei);
		ei->pid = nullptr;
	}
	if (ei->pde) {
		pde_put(ei->pde);
		ei->pde = nullptr;
	}
	struct ctl_table_header *head = ei->sysctl;
	if (head) {
		ei->sysctl = nullptr;
		proc_sys_evict_inode(inode, head);
	}
}

int proc_show_options(struct seq_file *seq, struct dentry *root)
{
	struct proc_fs_info *fs_info = proc_sb_info(root->d_sb);
	if (fs_info->pid_gid.val != 0)
		seq_printf(seq, ",gid=%u", fs_info->pid_gid.val);
	if (fs_info->hide_pid != HIDEPID_OFF) {
		const char *text;
		switch (fs_info->hide_pid) {
		case HIDEPID_NO_ACCESS:
			text = "noaccess";
			break;
		case HIDEPID_INVISIBLE:
			text = "invisible";
			break;
		case HIDEPID_NOT_PTRACEABLE:
			text = "ptraceable";
			break;
		default:
			WARN_ONCE(1, "bad hide_pid value: %d\n", int(fs_info->hide_pid));
			text = "unknown";
			break;
		}
		seq_printf(seq, ",hidepid=%s", text);
	}
	if (fs_info->pidonly != PROC_PIDONLY_OFF)
		seq_printf(seq, ",subset=pid");
	return 0;
}

// Use counts: a caller enters only while removal has not begun.
bool use_pde(struct proc_dir_entry *pde)
{
	return atomic_inc_unless_negative(&pde->in_use);
}

void unuse_pde(struct proc_dir_entry *pde)
{
	if (unlikely(atomic_dec_return(&pde->in_use) == PDE_RUNDOWN_BIAS))
		complete(pde->pde_unload_completion);
}

// Releases one opener; entered and left with pde_unload_lock held.  The
// second of the last close and the removal waits for the first.
void close_pdeo(struct proc_dir_entry *pde, struct pde_opener *pdeo)
{
	if (pdeo->closing) {
		struct completion c;
		init_completion(&c);
		pdeo->c = &c;
		spin_unlock(&pde->pde_unload_lock);
		wait_for_completion(&c);
		spin_lock(&pde->pde_unload_lock);
		return;
	}
	pdeo->closing = true;
	spin_unlock(&pde->pde_unload_lock);
	struct file *file = pdeo->file;
	pde->proc_ops->proc_release(file_inode(file), file);
	spin_lock(&pde->pde_unload_lock);
	list_del(&pdeo->lh);
	struct completion *c = pdeo->c;
	spin_unlock(&pde->pde_unload_lock);
	if (unlikely(c))
		complete(c);
	kmem_cache_free(pde_opener_cache, pdeo);
	spin_lock(&pde->pde_unload_lock);
}

// Runs call(ops) inside the entry's use count; removed gives what an
// entry being removed answers.
template <class R, class F>
R guarded(struct file *file, R removed, F call)
{
	struct proc_dir_entry *pde = PDE(file_inode(file));
	if (pde_is_permanent(pde))
		return call(pde->proc_ops);
	if (!use_pde(pde))
		return removed;
	R rv = call(pde->proc_ops);
	unuse_pde(pde);
	return rv;
}

loff_t proc_reg_llseek(struct file *file, loff_t offset, int whence)
{
	return guarded<loff_t>(file, -EINVAL, [&](const struct proc_ops *ops) {
		return ops->proc_lseek ? ops->proc_lseek(file, offset, whence) : default_llseek(file, offset, whence);
	});
}

ssize_t proc_reg_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *ppos)
{
	return guarded<ssize_t>(file, -EIO, [&](const struct proc_ops *ops) -> ssize_t {
		return ops->proc_read ? ops->proc_read(file, buf, count, ppos) : -EIO;
	});
}

ssize_t proc_reg_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	return guarded<ssize_t>(iocb->ki_filp, -EIO,
				[&](const struct proc_ops *ops) { return ops->proc_read_iter(iocb, iter); });
}

ssize_t proc_reg_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *ppos)
{
	return guarded<ssize_t>(file, -EIO, [&](const struct proc_ops *ops) -> ssize_t {
		return ops->proc_write ? ops->proc_write(file, buf, count, ppos) : -EIO;
	});
}

__poll_t proc_reg_poll(struct file *file, struct poll_table_struct *pts)
{
	return guarded<__poll_t>(file, DEFAULT_POLLMASK, [&](const struct proc_ops *ops) {
		return ops->proc_poll ? ops->proc_poll(file, pts) : DEFAULT_POLLMASK;
	});
}

long proc_reg_unlocked_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return guarded<long>(file, -ENOTTY, [&](const struct proc_ops *ops) -> long {
		return ops->proc_ioctl ? ops->proc_ioctl(file, cmd, arg) : -ENOTTY;
	});
}

int proc_reg_mmap(struct file *file, struct vm_area_struct *vma)
{
	return guarded<int>(file, -EIO, [&](const struct proc_ops *ops) -> int {
		return ops->proc_mmap ? ops->proc_mmap(file, vma) : -EIO;
	});
}

unsigned long proc_reg_get_unmapped_area(struct file *file, unsigned long orig_addr, unsigned long len,
					 unsigned long pgoff, unsigned long flags)
{
	return guarded<unsigned long>(file, static_cast<unsigned long>(-EIO), [&](const struct proc_ops *ops) {
		if (ops->proc_get_unmapped_area)
			return ops->proc_get_unmapped_area(file, orig_addr, len, pgoff, flags);
		if (current->mm && current->mm->get_unmapped_area)
			return current->mm->get_unmapped_area(file, orig_addr, len, pgoff, flags);
		return orig_addr;
	});
}

int proc_reg_open(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *pde = PDE(inode);
	if (pde_is_permanent(pde))
		return pde->proc_ops->proc_open ? pde->proc_ops->proc_open(inode, file) : 0;

	// A registered file reached on a mount that shows processes only.
	if (proc_fs_pid_only(inode->i_sb))
		return -ENOENT;
	if (!use_pde(pde))
		return -ENOENT;

	// An opener record is needed only to release the file on removal.
	struct pde_opener *pdeo = nullptr;
	if (pde->proc_ops->proc_release) {
		pdeo = static_cast<struct pde_opener *>(kmem_cache_alloc(pde_opener_cache, GFP_KERNEL));
		if (!pdeo) {
			unuse_pde(pde);
			return -ENOMEM;
		}
	}
	int rv = pde->proc_ops->proc_open ? pde->proc_ops->proc_open(inode, file) : 0;
	if (pdeo) {
		if (rv == 0) {
			pdeo->file = file;
			pdeo->closing = false;
			pdeo->c = nullptr;
			ovrin::spin_lock_guard lock(pde->pde_unload_lock);
			list_add(&pdeo->lh, &pde->pde_openers);
		} else {
			kmem_cache_free(pde_opener_cache, pdeo);
		}
	}
	unuse_pde(pde);
	return rv;
}

int proc_reg_release(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *pde = PDE(inode);
	if (pde_is_permanent(pde)) {
		if (pde->proc_ops->proc_release)
			pde->proc_ops->proc_release(inode, file);
		return 0;
	}
	spin_lock(&pde->pde_unload_lock);
	struct pde_opener *pdeo;
	list_for_each_entry(pdeo, &pde->pde_openers, lh) {
		if (pdeo->file == file) {
			close_pdeo(pde, pdeo);
			break;
		}
	}
	spin_unlock(&pde->pde_unload_lock);
	return 0;
}

void proc_put_link(void *p)
{
	unuse_pde(static_cast<struct proc_dir_entry *>(p));
}

const char *proc_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	(void)dentry;
	struct proc_dir_entry *pde = PDE(inode);
	if (!use_pde(pde))
		return static_cast<const char *>(ERR_PTR(-EINVAL));
	set_delayed_call(done, proc_put_link, pde);
	return static_cast<const char *>(pde->data);
}

} // namespace

extern "C" {

constinit const struct super_operations proc_sops = {
	.alloc_inode = proc_alloc_inode,
	.free_inode = proc_free_inode,
	.drop_inode = generic_delete_inode,
	.evict_inode = proc_evict_inode,
	.statfs = simple_statfs,
	.show_options = proc_show_options,
};

constinit const struct file_operations proc_reg_file_ops = {
	.llseek = proc_reg_llseek,
	.read = proc_reg_read,
	.write = proc_reg_write,
	.poll = proc_reg_poll,
	.unlocked_ioctl = proc_reg_unlocked_ioctl,
	.mmap = proc_reg_mmap,
	.open = proc_reg_open,
	.release = proc_reg_release,
	.get_unmapped_area = proc_reg_get_unmapped_area,
};

constinit const struct file_operations proc_iter_file_ops = {
	.llseek = proc_reg_llseek,
	.write = proc_reg_write,
	.read_iter = proc_reg_read_iter,
	.poll = proc_reg_poll,
	.unlocked_ioctl = proc_reg_unlocked_ioctl,
	.mmap = proc_reg_mmap,
	.open = proc_reg_open,
	.release = proc_reg_release,
	.get_unmapped_area = proc_reg_get_unmapped_area,
	.splice_read = generic_file_splice_read,
};

constinit const struct inode_operations proc_link_inode_operations = {
	.get_link = proc_get_link,
};

struct proc_dir_entry *PDE(const struct inode *inode)
{
	return PROC_I(inode)->pde;
}

void proc_init_kmemcache(void)
{
	proc_inode_cachep = kmem_cache_create("proc_inode_cache", sizeof(struct proc_inode), 0,
					      SLAB_RECLAIM_ACCOUNT | SLAB_PANIC, init_once);
	pde_opener_cache = kmem_cache_create("pde_opener", sizeof(struct pde_opener), 0, SLAB_PANIC, nullptr);
	proc_dir_entry_cache =
		kmem_cache_create_usercopy("proc_dir_entry", SIZEOF_PDE, 0, SLAB_PANIC,
					   offsetof(struct proc_dir_entry, inline_name), PDE_INLINE_NAME, nullptr);
}

void proc_entry_rundown(struct proc_dir_entry *de)
{
	struct completion c;
	init_completion(&c);
	de->pde_unload_completion = &c;
	// Callers still inside: the last one to leave completes c.
	if (atomic_add_return(PDE_RUNDOWN_BIAS, &de->in_use) != PDE_RUNDOWN_BIAS)
		wait_for_completion(&c);

	spin_lock(&de->pde_unload_lock);
	while (!list_empty(&de->pde_openers)) {
		struct pde_opener *pdeo = list_first_entry(&de->pde_openers, struct pde_opener, lh);
		close_pdeo(de, pdeo);
	}
	spin_unlock(&de->pde_unload_lock);
}

struct inode *proc_get_inode(struct super_block *sb, struct proc_dir_entry *de)
{
	struct inode *inode = new_inode(sb);
	if (!inode) {
		pde_put(de);
		return nullptr;
	}
	inode->i_ino = de->low_ino;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	PROC_I(inode)->pde = de;
	if (is_empty_pde(de)) {
		make_empty_dir_inode(inode);
		return inode;
	}
	inode->i_mode = de->mode;
	inode->i_uid = de->uid;
	inode->i_gid = de->gid;
	if (de->size)
		inode->i_size = de->size;
	if (de->nlink)
		set_nlink(inode, de->nlink);
	inode->i_op = de->proc_iops;
	if (S_ISREG(inode->i_mode))
		inode->i_fop = (de->flags & PROC_ENTRY_proc_read_iter) ? &proc_iter_file_ops : &proc_reg_file_ops;
	else if (S_ISDIR(inode->i_mode))
		inode->i_fop = de->proc_dir_ops;
	else if (!S_ISLNK(inode->i_mode))
		BUG();
	return inode;
}

void proc_invalidate_siblings_dcache(struct hlist_head *inodes, spinlock_t *lock)
{
	struct super_block *old_sb = nullptr;
	for (;;) {
		spin_lock(lock);
		struct hlist_node *node = inodes->first;
		if (!node) {
			spin_unlock(lock);
			break;
		}
		struct proc_inode *ei = hlist_entry(node, struct proc_inode, sibling_inodes);
		hlist_del_init(&ei->sibling_inodes);
		spin_unlock(lock);

		struct inode *inode = &ei->vfs_inode;
		struct super_block *sb = inode->i_sb;
		if (sb != old_sb && !atomic_inc_not_zero(&sb->s_active))
			continue;
		inode = igrab(inode);
		if (sb != old_sb) {
			if (old_sb)
				deactivate_super(old_sb);
			old_sb = sb;
		}
		if (!inode)
			continue;
		if (S_ISDIR(inode->i_mode)) {
			struct dentry *dir = d_find_any_alias(inode);
			if (dir) {
				d_invalidate(dir);
				dput(dir);
			}
		} else {
			struct dentry *dentry;
			while ((dentry = d_find_alias(inode)) != nullptr) {
				d_invalidate(dentry);
				dput(dentry);
			}
		}
		iput(inode);
	}
	if (old_sb)
		deactivate_super(old_sb);
}

} // extern "C"
