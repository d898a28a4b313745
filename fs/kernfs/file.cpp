// kernfs files: a node's callbacks turned into file operations.  Opening
// (with the optional permission cross-check), reading record by record
// through a seq_file or in one piece, writing in one piece, mapping with
// wrapped area operations, polling on a per-node change counter, change
// notification to pollers and file watchers, and cutting the open files
// off when a node is removed.
//
// Every callback runs under an active reference on the node, so removal
// waits for the running ones and then drains the open files: each gets
// its release exactly once, from close or from the drain, whichever comes
// first.
#include "kernfs-internal.h"

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fsnotify.h>
#include <ovrin/mm_fault.h>
#include <ovrin/poll.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/splice.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>
#include <ovrin/workqueue.h>

#include <asm/memory.h>

// What every open file of one node shares.
struct kernfs_open_node {
	atomic_t refcnt;
	// Bumped by kernfs_notify; an open file that read at an older value
	// polls as changed.
	atomic_t event;
	wait_queue_head_t poll;
	struct list_head files;
};

namespace {

// Guards the open-node lists and the release calls.
constinit DEFINE_MUTEX(kernfs_open_file_mutex);
// Guards every node's open pointer and its open node's count.
constinit DEFINE_SPINLOCK(kernfs_open_node_lock);
// Guards the list of nodes waiting for change notification.
constinit DEFINE_SPINLOCK(kernfs_notify_lock);

// Ends the list of nodes waiting for notification, so that a NULL link
// can mean "not queued".
constinit struct kernfs_node kernfs_notify_eol = {};
constinit struct kernfs_node *kernfs_notify_list = &kernfs_notify_eol;

struct kernfs_open_file *kernfs_of(struct file *file)
{
	return static_cast<struct kernfs_open_file *>(static_cast<struct seq_file *>(file->private_data)->private_);
}

const struct kernfs_ops *kernfs_ops(struct kernfs_node *kn)
{
	return kn->attr.ops;
}

constexpr __poll_t CHANGED = POLLMASK_DEFAULT | POLLMASK_ERR | POLLMASK_PRI;

// Ends an iteration the user's iterator started.
void kernfs_seq_stop_active(struct seq_file *sf, void *v)
{
	auto *of = static_cast<struct kernfs_open_file *>(sf->private_);
	const struct kernfs_ops *ops = kernfs_ops(of->kn);
	if (ops->seq_stop)
		ops->seq_stop(sf, v);
	kernfs_put_active(of->kn);
}

void *kernfs_seq_start(struct seq_file *sf, loff_t *ppos)
{
	auto *of = static_cast<struct kernfs_open_file *>(sf->private_);
	// Held until kernfs_seq_stop.
	mutex_lock(&of->mutex);
	if (!kernfs_get_active(of->kn))
		return ERR_PTR(-ENODEV);
	const struct kernfs_ops *ops = kernfs_ops(of->kn);
	if (ops->seq_start) {
		void *next = ops->seq_start(sf, ppos);
		if (next == ERR_PTR(-ENODEV))
			kernfs_seq_stop_active(sf, next);
		return next;
	}
	// Without an iterator the file is one record.
	return *ppos ? nullptr : SEQ_START_TOKEN;
}

void *kernfs_seq_next(struct seq_file *sf, void *v, loff_t *ppos)
{
	auto *of = static_cast<struct kernfs_open_file *>(sf->private_);
	const struct kernfs_ops *ops = kernfs_ops(of->kn);
	if (ops->seq_next) {
		void *next = ops->seq_next(sf, v, ppos);
		if (next == ERR_PTR(-ENODEV))
			kernfs_seq_stop_active(sf, next);
		return next;
	}
	++*ppos;
	return nullptr;
}

void kernfs_seq_stop(struct seq_file *sf, void *v)
{
	auto *of = static_cast<struct kernfs_open_file *>(sf->private_);
	if (v != ERR_PTR(-ENODEV))
		kernfs_seq_stop_active(sf, v);
	mutex_unlock(&of->mutex);
}

int kernfs_seq_show(struct seq_file *sf, void *v)
{
	auto *of = static_cast<struct kernfs_open_file *>(sf->private_);
	of->event = atomic_read(&of->kn->attr.open->event);
	return of->kn->attr.ops->seq_show(sf, v);
}

constinit const struct seq_operations kernfs_seq_ops = {
	.start = kernfs_seq_start,
	.stop = kernfs_seq_stop,
	.next = kernfs_seq_next,
	.show = kernfs_seq_show,
};

// The bounce buffer of one read or write: the open file's own, under its
// lock, or one allocated for the call.
class bounce {
public:
	bounce(struct kernfs_open_file *of, size_t len) : of_(of)
	{
		if (of->prealloc_buf) {
			mutex_lock(&of->prealloc_mutex);
			buf_ = of->prealloc_buf;
		} else {
			buf_ = static_cast<char *>(kmalloc(len, GFP_KERNEL));
		}
	}
	~bounce()
	{
		if (buf_ && buf_ == of_->prealloc_buf)
			mutex_unlock(&of_->prealloc_mutex);
		else
			kfree(buf_);
	}
	bounce(const bounce &) = delete;
	bounce &operator=(const bounce &) = delete;
	char *get() const { return buf_; }

private:
	struct kernfs_open_file *of_;
	char *buf_;
};

ssize_t kernfs_file_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	struct kernfs_open_file *of = kernfs_of(iocb->ki_filp);
	size_t len = iov_iter_count(iter);
	if (len > PAGE_SIZE)
		len = PAGE_SIZE;

	bounce buf(of, len);
	if (!buf.get())
		return -ENOMEM;

	ssize_t ret;
	{
		ovrin::mutex_guard guard(of->mutex);
		if (!kernfs_get_active(of->kn))
			return -ENODEV;
		of->event = atomic_read(&of->kn->attr.open->event);
		const struct kernfs_ops *ops = kernfs_ops(of->kn);
		ret = ops->read ? ops->read(of, buf.get(), len, iocb->ki_pos) : -EINVAL;
		kernfs_put_active(of->kn);
	}
	if (ret < 0)
		return ret;
	if (copy_to_iter(buf.get(), size_t(ret), iter) != size_t(ret))
		return -EFAULT;
	iocb->ki_pos += ret;
	return ret;
}

ssize_t kernfs_fop_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	if (kernfs_of(iocb->ki_filp)->kn->flags & KERNFS_HAS_SEQ_SHOW)
		return seq_read_iter(iocb, iter);
	return kernfs_file_read_iter(iocb, iter);
}

ssize_t kernfs_fop_write_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	struct kernfs_open_file *of = kernfs_of(iocb->ki_filp);
	size_t len = iov_iter_count(iter);
	if (of->atomic_write_len) {
		if (len > of->atomic_write_len)
			return -E2BIG;
	} else if (len > PAGE_SIZE) {
		// Longer writes go through in pieces of one page.
		len = PAGE_SIZE;
	}

	bounce buf(of, len + 1);
	if (!buf.get())
		return -ENOMEM;
	if (copy_from_iter(buf.get(), len, iter) != len)
		return -EFAULT;
	buf.get()[len] = '\0';

	ssize_t ret;
	{
		ovrin::mutex_guard guard(of->mutex);
		if (!kernfs_get_active(of->kn))
			return -ENODEV;
		const struct kernfs_ops *ops = kernfs_ops(of->kn);
		ret = ops->write ? ops->write(of, buf.get(), len, iocb->ki_pos) : -EINVAL;
		kernfs_put_active(of->kn);
	}
	if (ret > 0)
		iocb->ki_pos += ret;
	return ret;
}

void kernfs_vma_open(struct vm_area_struct *vma)
{
	struct kernfs_open_file *of = kernfs_of(vma->vm_file);
	if (!of->vm_ops)
		return;
	if (!kernfs_get_active(of->kn))
		return;
	if (of->vm_ops->open)
		of->vm_ops->open(vma);
	kernfs_put_active(of->kn);
}

vm_fault_t kernfs_vma_fault(struct vm_fault *vmf)
{
	struct kernfs_open_file *of = kernfs_of(vmf->vma->vm_file);
	if (!of->vm_ops)
		return VM_FAULT_SIGBUS;
	if (!kernfs_get_active(of->kn))
		return VM_FAULT_SIGBUS;
	vm_fault_t ret = VM_FAULT_SIGBUS;
	if (of->vm_ops->fault)
		ret = of->vm_ops->fault(vmf);
	kernfs_put_active(of->kn);
	return ret;
}

vm_fault_t kernfs_vma_page_mkwrite(struct vm_fault *vmf)
{
	struct file *file = vmf->vma->vm_file;
	struct kernfs_open_file *of = kernfs_of(file);
	if (!of->vm_ops)
		return VM_FAULT_SIGBUS;
	if (!kernfs_get_active(of->kn))
		return VM_FAULT_SIGBUS;
	vm_fault_t ret = 0;
	if (of->vm_ops->page_mkwrite)
		ret = of->vm_ops->page_mkwrite(vmf);
	else
		file_update_time(file);
	kernfs_put_active(of->kn);
	return ret;
}

int kernfs_vma_access(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write)
{
	struct kernfs_open_file *of = kernfs_of(vma->vm_file);
	if (!of->vm_ops)
		return -EINVAL;
	if (!kernfs_get_active(of->kn))
		return -EINVAL;
	int ret = -EINVAL;
	if (of->vm_ops->access)
		ret = of->vm_ops->access(vma, addr, buf, len, write);
	kernfs_put_active(of->kn);
	return ret;
}

constinit const struct vm_operations_struct kernfs_vm_ops = {
	.open = kernfs_vma_open,
	.fault = kernfs_vma_fault,
	.page_mkwrite = kernfs_vma_page_mkwrite,
	.access = kernfs_vma_access,
};

int kernfs_fop_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct kernfs_open_file *of = kernfs_of(file);
	// Checked before the lock: ordinary files never take it here.
	if (!(of->kn->flags & KERNFS_HAS_MMAP))
		return -ENODEV;

	ovrin::mutex_guard guard(of->mutex);
	if (!kernfs_get_active(of->kn))
		return -ENODEV;
	int rc = kernfs_ops(of->kn)->mmap(of, vma);
	// A callback that put another file behind the area keeps its own
	// operations unwrapped.
	if (!rc && vma->vm_file == file) {
		if (of->mmapped && of->vm_ops != vma->vm_ops)
			rc = -EINVAL;
		// A close cannot be wrapped: it would run after the node went.
		else if (vma->vm_ops && vma->vm_ops->close)
			rc = -EINVAL;
		else {
			of->mmapped = true;
			of->vm_ops = vma->vm_ops;
			vma->vm_ops = &kernfs_vm_ops;
		}
	}
	kernfs_put_active(of->kn);
	return rc;
}

// Joins the node's open node, making one for the first opener.
int kernfs_get_open_node(struct kernfs_node *kn, struct kernfs_open_file *of)
{
	struct kernfs_open_node *new_on = nullptr;
	for (;;) {
		struct kernfs_open_node *on;
		{
			ovrin::mutex_guard files(kernfs_open_file_mutex);
			ovrin::spin_lock_irqsave_guard guard(kernfs_open_node_lock);
			if (!kn->attr.open && new_on) {
				kn->attr.open = new_on;
				new_on = nullptr;
			}
			on = kn->attr.open;
			if (on) {
				atomic_inc(&on->refcnt);
				list_add_tail(&of->list, &on->files);
			}
		}
		if (on) {
			// A racing opener's node won: the spare goes.
			kfree(new_on);
			return 0;
		}
		new_on = static_cast<struct kernfs_open_node *>(kmalloc(sizeof(*new_on), GFP_KERNEL));
		if (!new_on)
			return -ENOMEM;
		atomic_set(&new_on->refcnt, 0);
		atomic_set(&new_on->event, 1);
		init_waitqueue_head(&new_on->poll);
		INIT_LIST_HEAD(&new_on->files);
	}
}

// Leaves the open node (of NULL: a temporary holder); the last one frees
// it.
void kernfs_put_open_node(struct kernfs_node *kn, struct kernfs_open_file *of)
{
	struct kernfs_open_node *on = kn->attr.open;
	{
		ovrin::mutex_guard files(kernfs_open_file_mutex);
		ovrin::spin_lock_irqsave_guard guard(kernfs_open_node_lock);
		if (of)
			list_del(&of->list);
		if (atomic_dec_and_test(&on->refcnt))
			kn->attr.open = nullptr;
		else
			on = nullptr;
	}
	kfree(on);
}

// Calls release once per open file; kernfs_open_file_mutex held.
void kernfs_release_file(struct kernfs_node *kn, struct kernfs_open_file *of)
{
	if (!of->released) {
		kn->attr.ops->release(of);
		of->released = true;
	}
}

int kernfs_fop_open(struct inode *inode, struct file *file)
{
	auto *kn = static_cast<struct kernfs_node *>(inode->i_private);
	struct kernfs_root *root = kernfs_root_of(kn);
	if (!kernfs_get_active(kn))
		return -ENODEV;

	const struct kernfs_ops *ops = kernfs_ops(kn);
	bool has_read = ops->seq_show || ops->read || ops->mmap;
	bool has_write = ops->write || ops->mmap;
	int error = -EACCES;
	struct kernfs_open_file *of = nullptr;

	// The mode bits and the callbacks must agree, whoever opens.
	if (root->flags & KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK) {
		if ((file->f_mode & FMODE_WRITE) && (!(inode->i_mode & S_IWUGO) || !has_write))
			goto err_out;
		if ((file->f_mode & FMODE_READ) && (!(inode->i_mode & S_IRUGO) || !has_read))
			goto err_out;
	}

	error = -ENOMEM;
	of = static_cast<struct kernfs_open_file *>(kzalloc(sizeof(*of), GFP_KERNEL));
	if (!of)
		goto err_out;
	__mutex_init(&of->mutex, "kernfs_open_file", nullptr);
	__mutex_init(&of->prealloc_mutex, "kernfs_prealloc", nullptr);
	of->kn = kn;
	of->file = file;
	of->atomic_write_len = ops->atomic_write_len;

	error = -EINVAL;
	if (ops->prealloc && ops->seq_show)
		goto err_free;
	if (ops->prealloc) {
		size_t len = of->atomic_write_len ? of->atomic_write_len : PAGE_SIZE;
		of->prealloc_buf = static_cast<char *>(kmalloc(len + 1, GFP_KERNEL));
		error = -ENOMEM;
		if (!of->prealloc_buf)
			goto err_free;
	}

	// Every kernfs file has a seq_file: it carries the open file.
	error = seq_open(file, ops->seq_show ? &kernfs_seq_ops : nullptr);
	if (error)
		goto err_free;
	of->seq_file = static_cast<struct seq_file *>(file->private_data);
	of->seq_file->private_ = of;
	// The seq_file open takes positional writes away; files keep them.
	if (file->f_mode & FMODE_WRITE)
		file->f_mode |= FMODE_PWRITE;

	error = kernfs_get_open_node(kn, of);
	if (error)
		goto err_seq_release;
	if (ops->open) {
		// Nobody else sees of yet: no mutex needed.
		error = ops->open(of);
		if (error)
			goto err_put_node;
	}
	kernfs_put_active(kn);
	return 0;

err_put_node:
	kernfs_put_open_node(kn, of);
err_seq_release:
	seq_release(inode, file);
err_free:
	kfree(of->prealloc_buf);
	kfree(of);
err_out:
	kernfs_put_active(kn);
	return error;
}

int kernfs_fop_release(struct inode *inode, struct file *filp)
{
	auto *kn = static_cast<struct kernfs_node *>(inode->i_private);
	struct kernfs_open_file *of = kernfs_of(filp);
	if (kn->flags & KERNFS_HAS_RELEASE) {
		ovrin::mutex_guard files(kernfs_open_file_mutex);
		kernfs_release_file(kn, of);
	}
	kernfs_put_open_node(kn, of);
	seq_release(inode, filp);
	kfree(of->prealloc_buf);
	kfree(of);
	return 0;
}

__poll_t kernfs_fop_poll(struct file *filp, struct poll_table_struct *wait)
{
	struct kernfs_open_file *of = kernfs_of(filp);
	struct kernfs_node *kn = of->kn;
	// A node that is gone reads as changed, so pollers look and fail.
	if (!kernfs_get_active(kn))
		return CHANGED;
	__poll_t ret = kn->attr.ops->poll ? kn->attr.ops->poll(of, wait) : kernfs_generic_poll(of, wait);
	kernfs_put_active(kn);
	return ret;
}

void kernfs_notify_workfn(struct work_struct *)
{
	for (;;) {
		struct kernfs_node *kn;
		{
			ovrin::spin_lock_irqsave_guard guard(kernfs_notify_lock);
			kn = kernfs_notify_list;
			if (kn == &kernfs_notify_eol)
				return;
			kernfs_notify_list = kn->attr.notify_next;
			kn->attr.notify_next = nullptr;
		}

		{
			ovrin::mutex_guard guard(kernfs_mutex);
			struct kernfs_super_info *info;
			list_for_each_entry(info, &kernfs_root_of(kn)->supers, node) {
				struct inode *inode = ilookup(info->sb, kernfs_ino(kn));
				if (!inode)
					continue;
				struct qstr name = QSTR_INIT(kn->name, u32(strlen(kn->name)));
				struct inode *p_inode = nullptr;
				struct kernfs_node *parent = kernfs_get_parent(kn);
				if (parent) {
					p_inode = ilookup(info->sb, kernfs_ino(parent));
					if (p_inode) {
						fsnotify(FSN_MODIFY | FSN_EVENT_ON_CHILD, inode, FSNOTIFY_EVENT_INODE,
							 p_inode, &name, inode, 0);
						iput(p_inode);
					}
					kernfs_put(parent);
				}
				if (!p_inode)
					fsnotify_inode(inode, FSN_MODIFY);
				iput(inode);
			}
		}
		kernfs_put(kn);
	}
}

constinit struct work_struct kernfs_notify_work = {
	.data = 0,
	.entry = LIST_HEAD_INIT(kernfs_notify_work.entry),
	.func = kernfs_notify_workfn,
};

} // namespace

extern "C" {

constinit const struct file_operations kernfs_file_fops = {
	.llseek = generic_file_llseek,
	.read_iter = kernfs_fop_read_iter,
	.write_iter = kernfs_fop_write_iter,
	.poll = kernfs_fop_poll,
	.mmap = kernfs_fop_mmap,
	.open = kernfs_fop_open,
	.release = kernfs_fop_release,
	.fsync = noop_fsync,
	.splice_read = generic_file_splice_read,
	.splice_write = iter_file_splice_write,
};

} // extern "C"

extern "C" void kernfs_drain_open_files(struct kernfs_node *kn)
{
	if (!(kn->flags & (KERNFS_HAS_MMAP | KERNFS_HAS_RELEASE)))
		return;

	struct kernfs_open_node *on;
	{
		ovrin::spin_lock_irqsave_guard guard(kernfs_open_node_lock);
		on = kn->attr.open;
		if (on)
			atomic_inc(&on->refcnt);
	}
	if (!on)
		return;

	{
		ovrin::mutex_guard files(kernfs_open_file_mutex);
		struct kernfs_open_file *of;
		list_for_each_entry(of, &on->files, list) {
			struct inode *inode = file_inode(of->file);
			if (kn->flags & KERNFS_HAS_MMAP)
				unmap_mapping_range(inode->i_mapping, 0, 0, 1);
			if (kn->flags & KERNFS_HAS_RELEASE)
				kernfs_release_file(kn, of);
		}
	}
	kernfs_put_open_node(kn, nullptr);
}

extern "C" __poll_t kernfs_generic_poll(struct kernfs_open_file *of, poll_table *wait)
{
	struct kernfs_open_node *on = of->kn->attr.open;
	poll_wait(of->file, &on->poll, wait);
	if (of->event != atomic_read(&on->event))
		return CHANGED;
	return POLLMASK_DEFAULT;
}

extern "C" void kernfs_notify(struct kernfs_node *kn)
{
	if (WARN_ON(kernfs_type(kn) != KERNFS_FILE))
		return;

	{
		ovrin::spin_lock_irqsave_guard guard(kernfs_open_node_lock);
		struct kernfs_open_node *on = kn->attr.open;
		if (on) {
			atomic_inc(&on->event);
			wake_up_interruptible(&on->poll);
		}
	}

	// One delivery covers every notification made before it runs.
	bool queue = false;
	{
		ovrin::spin_lock_irqsave_guard guard(kernfs_notify_lock);
		if (!kn->attr.notify_next) {
			kernfs_get(kn);
			kn->attr.notify_next = kernfs_notify_list;
			kernfs_notify_list = kn;
			queue = true;
		}
	}
	if (queue)
		schedule_work(&kernfs_notify_work);
}

extern "C" struct kernfs_node *__kernfs_create_file(struct kernfs_node *parent, const char *name, umode_t mode,
						    kuid_t uid, kgid_t gid, loff_t size, const struct kernfs_ops *ops,
						    void *priv, const void *ns, struct lock_class_key *)
{
	struct kernfs_node *kn = kernfs_new_node(parent, name, (mode & S_IALLUGO) | S_IFREG, uid, gid, KERNFS_FILE);
	if (!kn)
		return static_cast<struct kernfs_node *>(ERR_PTR(-ENOMEM));
	kn->attr.ops = ops;
	kn->attr.size = size;
	kn->ns = ns;
	kn->priv = priv;
	if (ops->seq_show)
		kn->flags |= KERNFS_HAS_SEQ_SHOW;
	if (ops->mmap)
		kn->flags |= KERNFS_HAS_MMAP;
	if (ops->release)
		kn->flags |= KERNFS_HAS_RELEASE;
	int rc = kernfs_add_one(kn);
	if (rc) {
		kernfs_put(kn);
		return static_cast<struct kernfs_node *>(ERR_PTR(rc));
	}
	return kn;
}
